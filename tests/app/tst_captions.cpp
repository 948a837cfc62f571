// The lower-third captions in the real window: the editor, the list and its menu,
// the three files a publication writes, and the links from playlist rows.
#include "../player/PlayerTestSupport.h"
#include "app/TfrmMain.h"
#include "desk/CaptionLimits.h"
#include "media/TIniDocument.h"
#include "tests/DeskTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

namespace {

const QByteArray kMissing("<missing>");

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : kMissing;
}

QStringList Row(TListView* lv, int i) {
    QStringList out;
    for (int j = 0; j < 3; ++j)
        out << TListView::SubItem(lv->Row(i), j);
    return out;
}

QStringList Speakers(TListView* lv) {
    QStringList out;
    for (int i = 0; i < lv->RowCount(); ++i)
        out << TListView::SubItem(lv->Row(i), 0);
    return out;
}

// Selects rows and makes focus the focused (current) row, as clicks would.
void Select(TListView* lv, const QList<int>& rows, int focus) {
    lv->clearSelection();
    if (focus >= 0)
        lv->selectionModel()->setCurrentIndex(lv->indexFromItem(lv->Row(focus)),
                                              QItemSelectionModel::NoUpdate);
    for (int r : rows)
        lv->Row(r)->setSelected(true);
}

// Types text into a widget key by key, as a keyboard with any layout would
// (QTest::keyClicks takes ASCII only).
void Type(QWidget* widget, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int n = text.at(i).isHighSurrogate() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, n), Qt::NoModifier);
        i += n - 1;
    }
}

using desktest::AddRow;

} // namespace

class TstCaptions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void typeAddAndDoubleClickThroughTheWidgets();
    void filesHoldExactBytes_data();
    void filesHoldExactBytes();
    void editorModes();
    void deleteEditAndPublishFollowSelection();
    void columnsFollowTheListWidth();
    void failedWriteStopsThePublication();
    void readerNeverSeesAPartialCaption();
    void linksPublishedByNextAndCleared();
    void linksFollowTheirCaptions_data();
    void linksFollowTheirCaptions();
    void firstCaptionAtTheEndOfMedia();
    void pastedLineBreakBecomesASpace();
    void cellWithALineBreakCostsOnlyItself();
    void offAirEmptiesTheThreeFiles();
    void overlongFieldIsRefused();

private:
    QString Out(const QString& name) const { return m_out + QLatin1Char('/') + name; }
    void AddCaption(const QString& a, const QString& b, const QString& c);
    void RemoveOutputs();
    std::unique_ptr<TfrmMain> m_w;
    std::unique_ptr<QTemporaryDir> m_dir;
    QTemporaryDir m_media;
    QString m_out, m_clip;
};

void TstCaptions::initTestCase() {
    QVERIFY(m_media.isValid());
    m_clip = m_media.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(MakeVideoClip(m_clip, 8));
}

void TstCaptions::init() {
    QVERIFY(desktest::EnterNewWorkFolder(m_dir));
    m_out = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(m_out));
    QFile config(QStringLiteral("config.ini"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[CONFIG]\nOutTextos=" + m_out.toUtf8() + "\n");
    config.close();
    m_w = std::make_unique<TfrmMain>();
    QCOMPARE(m_w->txtCurrentSong->text(), m_out);
    // The clock's file would only add noise to the output folder here.
    m_w->tmrHora->stop();
    m_w->resize(1176, 800);
    m_w->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
    m_w->pgExplorerSubtitler->setCurrentWidget(m_w->tabSubtitler);
}

void TstCaptions::cleanup() {
    desktest::CloseDesk(m_w, m_dir);
}

void TstCaptions::AddCaption(const QString& a, const QString& b, const QString& c) {
    const int before = m_w->lstTextos->RowCount();
    m_w->txtPonente->setText(a);
    m_w->txtPonencia->setText(b);
    m_w->txtDetalles->setText(c);
    m_w->cmdAdd->click();
    QCOMPARE(m_w->lstTextos->RowCount(), before + 1);
}

void TstCaptions::RemoveOutputs() {
    for (const char* f : {"ponente.txt", "ponencia.txt", "detalles.txt"})
        QFile::remove(Out(QString::fromLatin1(f)));
}

void TstCaptions::typeAddAndDoubleClickThroughTheWidgets() {
    Type(m_w->txtPonente, QStringLiteral("Ana Pérez"));
    Type(m_w->txtPonencia, QStringLiteral("Señales y ruido"));
    Type(m_w->txtDetalles, QStringLiteral("Sala 2 \U0001F3A4"));
    QTest::mouseClick(m_w->cmdAdd, Qt::LeftButton);
    QCOMPARE(m_w->lstTextos->RowCount(), 1);
    QCOMPARE(Row(m_w->lstTextos, 0),
             (QStringList{QStringLiteral("Ana Pérez"), QStringLiteral("Señales y ruido"),
                          QStringLiteral("Sala 2 \U0001F3A4")}));
    QVERIFY(m_w->txtPonente->text().isEmpty() && m_w->txtPonencia->text().isEmpty() &&
            m_w->txtDetalles->text().isEmpty());
    QVERIFY(!QFile::exists(Out(QStringLiteral("ponente.txt"))));

    QWidget* viewport = m_w->lstTextos->viewport();
    const QPoint at = m_w->lstTextos->visualItemRect(m_w->lstTextos->Row(0)).center();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    QCOMPARE(ReadAll(Out(QStringLiteral("ponente.txt"))), QByteArray("Ana P\xC3\xA9rez"));
    QCOMPARE(ReadAll(Out(QStringLiteral("ponencia.txt"))), QByteArray("Se\xC3\xB1"
                                                                      "ales y ruido"));
    QCOMPARE(ReadAll(Out(QStringLiteral("detalles.txt"))), QByteArray("Sala 2 \xF0\x9F\x8E\xA4"));
    QCOMPARE(m_w->Errors().Count(), 0);

    // A right-click opens the caption menu; its default item sends the caption.
    RemoveOutputs();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &menuEvent);
    QTRY_VERIFY(m_w->subMenuLista->isVisible());
    QCOMPARE(m_w->subMenuLista->defaultAction(), m_w->sbmSendMesage);
    QStringList items;
    for (QAction* a : m_w->subMenuLista->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(items,
             (QStringList{QStringLiteral("Enviar Subtítulo"), QStringLiteral("Quitar de pantalla"),
                          QStringLiteral("-"), QStringLiteral("Editar"), QStringLiteral("Eliminar"),
                          QStringLiteral("Borrar Todo")}));
    m_w->sbmSendMesage->trigger();
    m_w->subMenuLista->hide();
    QCOMPARE(ReadAll(Out(QStringLiteral("ponente.txt"))), QByteArray("Ana P\xC3\xA9rez"));

    // The playlist's menu holds the two link items.
    QWidget* playlist = m_w->lstPlayList->viewport();
    QContextMenuEvent playlistMenu(QContextMenuEvent::Mouse, QPoint(5, 5),
                                   playlist->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(playlist, &playlistMenu);
    QTRY_VERIFY(m_w->smnPlayList->isVisible());
    QCOMPARE(m_w->smnPlayList->actions(),
             (QList<QAction*>{m_w->QuitarSubttulo1, m_w->splResetLower}));
    m_w->smnPlayList->hide();
}

void TstCaptions::filesHoldExactBytes_data() {
    QTest::addColumn<QString>("speaker");
    QTest::addColumn<QString>("talk");
    QTest::addColumn<QString>("details");
    QTest::newRow("empty details give a 0-byte file")
        << QStringLiteral("Ana") << QStringLiteral("Charla") << QString();
    QTest::newRow("accents") << QStringLiteral("José Núñez") << QStringLiteral("Ñandú")
                             << QStringLiteral("Açaí, 3.º piso");
    QTest::newRow("emoji") << QStringLiteral("\U0001F3A4 Mic")
                           << QStringLiteral("\U0001F600\U0001F600")
                           << QStringLiteral("\U0001F44D\U0001F3FD");
    QTest::newRow("right to left") << QStringLiteral("\u05E9\u05DC\u05D5\u05DD")
                                   << QStringLiteral("\u0645\u0631\u062D\u0628\u0627")
                                   << QStringLiteral("mixed \u05D0 abc \u0628");
    // The longest fields the editor takes: 500 characters each (the emoji are 1,000
    // UTF-16 units, 2,000 bytes).
    QTest::newRow("500 characters")
        << QString(kMaxCaptionFieldLength, QChar(0x00E9))
        << QString(kMaxCaptionFieldLength, QLatin1Char('t'))
        << QStringLiteral("\U0001F600").repeated(kMaxCaptionFieldLength);
}

void TstCaptions::filesHoldExactBytes() {
    QFETCH(QString, speaker);
    QFETCH(QString, talk);
    QFETCH(QString, details);
    AddCaption(QStringLiteral("zz"), QStringLiteral("zz"), QStringLiteral("long before"));
    AddCaption(speaker, talk, details);
    Select(m_w->lstTextos, {0}, 0);
    m_w->sbmSendMesage->trigger();
    Select(m_w->lstTextos, {1}, 1);
    m_w->sbmSendMesage->trigger();
    QCOMPARE(m_w->Errors().Count(), 0);
    QCOMPARE(ReadAll(Out(QStringLiteral("ponente.txt"))), speaker.toUtf8());
    QCOMPARE(ReadAll(Out(QStringLiteral("ponencia.txt"))), talk.toUtf8());
    QCOMPARE(ReadAll(Out(QStringLiteral("detalles.txt"))), details.toUtf8());
    QCOMPARE(QDir(m_out).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral("detalles.txt"), QStringLiteral("ponencia.txt"),
                          QStringLiteral("ponente.txt")}));
    // The editor keeps every character through an edit.
    Select(m_w->lstTextos, {1}, 1);
    m_w->sbmTitEdit->trigger();
    QCOMPARE(m_w->txtPonente->text(), speaker);
    QCOMPARE(m_w->txtDetalles->text(), details);
    m_w->cmdAdd->click();
    QCOMPARE(Row(m_w->lstTextos, 1), (QStringList{speaker, talk, details}));
}

void TstCaptions::editorModes() {
    TListView* list = m_w->lstTextos;
    struct Case {
        const char* speaker;
        const char* talk;
        bool added;
    };
    const Case cases[] = {
        {"J", "Charla", false},         {"Jo", "C", false}, {"\xF0\x9F\x98\x80", "Charla", false},
        {"e\xCC\x81", "Charla", false}, {"Jo", "Ch", true}, {"  ", "Ch", true},
    };
    for (const Case& c : cases) {
        const int before = list->RowCount();
        m_w->txtPonente->setText(QString::fromUtf8(c.speaker));
        m_w->txtPonencia->setText(QString::fromUtf8(c.talk));
        m_w->txtDetalles->clear();
        m_w->cmdAdd->click();
        QVERIFY2(list->RowCount() == before + (c.added ? 1 : 0), c.speaker);
        // A refusal keeps what was typed, without a message.
        QCOMPARE(m_w->txtPonente->text().isEmpty(), c.added);
        QCOMPARE(m_w->cmdAdd->text(), QStringLiteral("Add"));
    }
    QCOMPARE(m_w->Errors().Count(), 0);
    m_w->txtPonente->clear();
    m_w->txtPonencia->clear();
    m_w->sbmTitClear->trigger();
    AddCaption(QStringLiteral("Uno"), QStringLiteral("Tema 1"), QStringLiteral("d1"));
    AddCaption(QStringLiteral("Dos"), QStringLiteral("Tema 2"), QStringLiteral("d2"));
    AddCaption(QStringLiteral("Tres"), QStringLiteral("Tema 3"), QString());

    // No row selected: "Editar" does nothing.
    list->clearSelection();
    m_w->sbmTitEdit->trigger();
    QCOMPARE(m_w->cmdAdd->text(), QStringLiteral("Add"));
    QVERIFY(list->isEnabled());

    // Edit row 2: its texts in the editor, the list locked until the commit.
    Select(list, {1}, 1);
    m_w->sbmTitEdit->trigger();
    QCOMPARE(m_w->txtPonente->text(), QStringLiteral("Dos"));
    QCOMPARE(m_w->txtPonencia->text(), QStringLiteral("Tema 2"));
    QCOMPARE(m_w->txtDetalles->text(), QStringLiteral("d2"));
    QCOMPARE(m_w->cmdAdd->text(), QStringLiteral("Edit"));
    QVERIFY(m_w->CaptionEditor().Editing());
    QVERIFY(!list->isEnabled());
    // Nothing changes the list meanwhile, whoever asks.
    m_w->sbmTitDelete->trigger();
    m_w->sbmTitClear->trigger();
    m_w->lstTextosKeyDown(Qt::Key_Delete);
    QCOMPARE(list->RowCount(), 3);
    // A 1-character speaker: refused, still editing.
    m_w->txtPonente->setText(QStringLiteral("D"));
    m_w->cmdAdd->click();
    QCOMPARE(m_w->cmdAdd->text(), QStringLiteral("Edit"));
    QVERIFY(!list->isEnabled());
    QCOMPARE(Row(list, 1),
             (QStringList{QStringLiteral("Dos"), QStringLiteral("Tema 2"), QStringLiteral("d2")}));
    // Exactly two characters: the row is replaced in place, not appended.
    m_w->txtPonente->setText(QStringLiteral("Do"));
    m_w->txtDetalles->clear();
    m_w->cmdAdd->click();
    QCOMPARE(list->RowCount(), 3);
    QCOMPARE(Row(list, 1),
             (QStringList{QStringLiteral("Do"), QStringLiteral("Tema 2"), QString()}));
    QCOMPARE(m_w->cmdAdd->text(), QStringLiteral("Add"));
    QVERIFY(!m_w->CaptionEditor().Editing());
    QVERIFY(list->isEnabled());
    QVERIFY(m_w->txtPonente->text().isEmpty() && m_w->txtPonencia->text().isEmpty());

    // An edit whose row went away meanwhile (a remote command, say): the texts
    // become a new row instead of being lost or landing on another row.
    Select(list, {2}, 2);
    m_w->sbmTitEdit->trigger();
    list->setEnabled(true);
    m_w->sbmTitClear->trigger();
    QCOMPARE(list->RowCount(), 0);
    m_w->txtPonente->setText(QStringLiteral("Tres bis"));
    m_w->cmdAdd->click();
    QCOMPARE(Speakers(list), QStringList{QStringLiteral("Tres bis")});
}

void TstCaptions::deleteEditAndPublishFollowSelection() {
    TListView* list = m_w->lstTextos;
    for (const char* s : {"Aa", "Bb", "Cc", "Dd", "Ee"})
        AddCaption(QString::fromLatin1(s), QStringLiteral("t ") + QString::fromLatin1(s),
                   QString());

    // Nothing selected: nothing is published, edited or deleted.
    list->clearSelection();
    m_w->lstTextosDblClick();
    m_w->sbmTitDelete->trigger();
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(list->RowCount(), 5);
    QVERIFY(!QFile::exists(Out(QStringLiteral("ponente.txt"))));

    // Two rows selected, the lower one focused: a double-click publishes the upper.
    Select(list, {1, 3}, 3);
    QWidget* viewport = list->viewport();
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(2, viewport->height() - 2),
                    viewport->mapToGlobal(QPointF(2, viewport->height() - 2)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &dbl);
    QCOMPARE(ReadAll(Out(QStringLiteral("ponente.txt"))), QByteArray("Bb"));
    // "Eliminar" deletes only the focused row.
    m_w->sbmTitDelete->trigger();
    QCOMPARE(Speakers(list), (QStringList{QStringLiteral("Aa"), QStringLiteral("Bb"),
                                          QStringLiteral("Cc"), QStringLiteral("Ee")}));
    // Other keys do nothing; Delete removes every selected row.
    Select(list, {0, 2}, 2);
    QTest::keyClick(list, Qt::Key_Backspace);
    QCOMPARE(list->RowCount(), 4);
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(Speakers(list), (QStringList{QStringLiteral("Bb"), QStringLiteral("Ee")}));
    // "Borrar Todo", without a question.
    m_w->sbmTitClear->trigger();
    QCOMPARE(list->RowCount(), 0);
    QCOMPARE(m_w->Errors().Count(), 0);
}

void TstCaptions::columnsFollowTheListWidth() {
    TListView* list = m_w->lstTextos;
    QCOMPARE(list->columnCount(), 4);
    QCOMPARE(list->headerItem()->text(1), QStringLiteral("Nombre del Ponente"));
    QCOMPARE(list->headerItem()->text(2), QStringLiteral("Tema de Ponencia"));
    QCOMPARE(list->headerItem()->text(3), QStringLiteral("Detalles"));
    QVERIFY(list->isColumnHidden(0));
    // The window's own layout: the columns already follow the list's width.
    const int w = list->width();
    QCOMPARE(list->columnWidth(1), qRound(w / 3.0));
    QCOMPARE(list->columnWidth(3), qRound(w / 3.0) - 25);
    // Resized to 300 pixels: 100, 100 and 75.
    list->resize(300, list->height());
    QCOMPARE(list->columnWidth(0), 0);
    QCOMPARE(list->columnWidth(1), 100);
    QCOMPARE(list->columnWidth(2), 100);
    QCOMPARE(list->columnWidth(3), 75);
    // Narrower than 75 pixels: the details column shrinks to nothing, not below.
    list->resize(60, list->height());
    QCOMPARE(list->columnWidth(1), 20);
    QCOMPARE(list->columnWidth(3), 0);
}

void TstCaptions::failedWriteStopsThePublication() {
    AddCaption(QStringLiteral("Ana"), QStringLiteral("Charla"), QStringLiteral("Sala"));
    Select(m_w->lstTextos, {0}, 0);
    // "ponencia.txt" cannot be replaced (a folder stands in its place): the speaker
    // is written, the details are not, and one error box names the file.
    QVERIFY(QDir().mkpath(Out(QStringLiteral("ponencia.txt"))));
    m_w->sbmSendMesage->trigger();
    QCOMPARE(ReadAll(Out(QStringLiteral("ponente.txt"))), QByteArray("Ana"));
    QVERIFY(!QFile::exists(Out(QStringLiteral("detalles.txt"))));
    QCOMPARE(m_w->Errors().Count(), 1);
    QVERIFY(m_w->Errors().BoxVisible());
    QVERIFY2(m_w->Errors().LastText().contains(QStringLiteral("ponencia.txt")),
             qPrintable(m_w->Errors().LastText()));
    // The output folder missing: reported; created again: the caption goes out.
    QVERIFY(QDir(m_out).removeRecursively());
    m_w->Guard([&] { m_w->lstTextosDblClick(); });
    QVERIFY(!m_w->Errors().LastText().isEmpty());
    QVERIFY(QDir().mkpath(m_out));
    const int errors = m_w->Errors().Count();
    m_w->sbmSendMesage->trigger();
    QCOMPARE(m_w->Errors().Count(), errors);
    QCOMPARE(ReadAll(Out(QStringLiteral("detalles.txt"))), QByteArray("Sala"));
}

void TstCaptions::readerNeverSeesAPartialCaption() {
    // An overlay tool reads "ponente.txt" while the operator publishes caption after
    // caption: every read is one whole caption, in valid UTF-8.
    QString longer;
    for (int i = 0; i < 3000; ++i)
        longer += QStringLiteral("Ñ\U0001F3A4\u05D0");
    const QStringList speakers{QStringLiteral("Ana"), longer, QStringLiteral("José")};
    // The long one (27 KB, longer than the editor takes) as a list restored from
    // an older config.ini may hold it.
    for (const QString& s : speakers) {
        QTreeWidgetItem* row = m_w->lstTextos->AddItem();
        for (const QString& text : {s, QStringLiteral("Charla"), QString()})
            m_w->lstTextos->AddSubItem(row, text);
    }
    QList<QByteArray> expected;
    for (const QString& s : speakers)
        expected << s.toUtf8();
    const QString path = Out(QStringLiteral("ponente.txt"));
    m_w->PublishCaption(0);
    std::atomic<int> reads{0}, bad{0}, invalid{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop || reads < 20000) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) {
                ++bad;
            } else {
                const QByteArray got = f.readAll();
                if (!expected.contains(got))
                    ++bad;
                QStringDecoder utf8(QStringDecoder::Utf8);
                (void)QString(utf8.decode(got));
                if (utf8.hasError())
                    ++invalid;
            }
            ++reads;
        }
    });
    int published = 0;
    while (published < 2000 || reads < 20000) {
        m_w->PublishCaption(published % 3);
        ++published;
    }
    stop = true;
    reader.join();
    QVERIFY(published >= 2000);
    QVERIFY(reads >= 20000);
    QCOMPARE(bad.load(), 0);
    QCOMPARE(invalid.load(), 0);
    QCOMPARE(m_w->Errors().Count(), 0);
}

void TstCaptions::linksPublishedByNextAndCleared() {
    for (int i = 1; i <= 5; ++i)
        AddCaption(QStringLiteral("P%1").arg(i), QStringLiteral("T%1").arg(i), QString());
    TListView* pl = m_w->lstPlayList;
    const QStringList links{QStringLiteral("2"),  QStringLiteral("0"), QStringLiteral("-3"),
                            QStringLiteral("99"), QString(),           QStringLiteral("abc"),
                            QStringLiteral("4"),  QStringLiteral("5")};
    for (const QString& link : links)
        AddRow(m_w.get(), m_clip, link);

    auto nextRow = [&](int row) {
        RemoveOutputs();
        m_w->NextIndex = row;
        m_w->cmdNext->click();
    };
    // A link publishes its caption as the row starts.
    nextRow(0);
    QCOMPARE(ReadAll(Out(QStringLiteral("ponente.txt"))), QByteArray("P2"));
    QCOMPARE(ReadAll(Out(QStringLiteral("ponencia.txt"))), QByteArray("T2"));
    QCOMPARE(ReadAll(Out(QStringLiteral("detalles.txt"))), QByteArray());
    QCOMPARE(m_w->CurrentIndex, 0);
    // Links naming no caption (0, -3, 99) and no link: nothing is published and
    // Next goes on.
    for (int row = 1; row <= 4; ++row) {
        nextRow(row);
        QVERIFY2(!QFile::exists(Out(QStringLiteral("ponente.txt"))), qPrintable(links[row]));
        QCOMPARE(m_w->CurrentIndex, row);
        QCOMPARE(m_w->NextIndex, row + 1);
    }
    QCOMPARE(m_w->Errors().Count(), 0);
    // A link that is not a number: one conversion error, nothing published.
    nextRow(5);
    QCOMPARE(m_w->Errors().Count(), 1);
    QVERIFY2(m_w->Errors().LastText().contains(QStringLiteral("\"abc\" no es un número entero")),
             qPrintable(m_w->Errors().LastText()));
    QVERIFY(!QFile::exists(Out(QStringLiteral("ponente.txt"))));

    // Deleting caption 2 of 5: the rows linked to captions 4 and 5 still publish them;
    // the row linked to caption 2 has no link any more.
    Select(m_w->lstTextos, {1}, 1);
    m_w->sbmTitDelete->trigger();
    QCOMPARE(TListView::SubItem(pl->Row(0), 4), QString());
    nextRow(6);
    QCOMPARE(ReadAll(Out(QStringLiteral("ponente.txt"))), QByteArray("P4"));
    nextRow(7);
    QCOMPARE(ReadAll(Out(QStringLiteral("ponente.txt"))), QByteArray("P5"));
    QCOMPARE(m_w->CurrentIndex, 7);
    m_w->vlcPlayer->Stop(1000);

    // "Quitar Subtítulo" clears the focused row's link only, and only with a row
    // selected; "Quitar todos los Subtítulos" clears every link.
    pl->clearSelection();
    pl->selectionModel()->setCurrentIndex(pl->indexFromItem(pl->Row(6)),
                                          QItemSelectionModel::NoUpdate);
    m_w->QuitarSubttulo1->trigger();
    QCOMPARE(TListView::SubItem(pl->Row(6), 4), QStringLiteral("3"));
    Select(pl, {6, 7}, 7);
    m_w->QuitarSubttulo1->trigger();
    QCOMPARE(TListView::SubItem(pl->Row(7), 4), QString());
    QCOMPARE(TListView::SubItem(pl->Row(6), 4), QStringLiteral("3"));
    m_w->splResetLower->trigger();
    for (int i = 0; i < pl->RowCount(); ++i)
        QCOMPARE(TListView::SubItem(pl->Row(i), 4), QString());
    // Every row keeps its shape (five sub-items).
    for (int i = 0; i < pl->RowCount(); ++i)
        QCOMPARE(TListView::SubItemCount(pl->Row(i)), 5);
}

void TstCaptions::linksFollowTheirCaptions_data() {
    // Five captions P1..P5; the playlist's links before the change are
    // 1, 2, 3, 4, 5, none, 0, 9 (no such caption) and "x" (not a number).
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("links");
    const QString n; // no link
    QTest::newRow("Eliminar caption 2")
        << "delete-menu" << QStringList{"1", n, "2", "3", "4", n, "0", "9", "x"};
    QTest::newRow("Supr on captions 2 and 4")
        << "delete-key" << QStringList{"1", n, "2", n, "3", n, "0", "9", "x"};
    QTest::newRow("Borrar Todo") << "clear" << QStringList{n, n, n, n, n, n, "0", "9", "x"};
    QTest::newRow("Add at the end")
        << "add" << QStringList{"1", "2", "3", "4", "5", n, "0", "9", "x"};
    QTest::newRow("insert before caption 1")
        << "insert-0" << QStringList{"2", "3", "4", "5", "6", n, "0", "9", "x"};
    QTest::newRow("insert before caption 3")
        << "insert-2" << QStringList{"1", "2", "4", "5", "6", n, "0", "9", "x"};
    QTest::newRow("move caption 1 to 4")
        << "move-0-3" << QStringList{"4", "1", "2", "3", "5", n, "0", "9", "x"};
    QTest::newRow("move caption 5 to 1")
        << "move-4-0" << QStringList{"2", "3", "4", "5", "1", n, "0", "9", "x"};
}

void TstCaptions::linksFollowTheirCaptions() {
    QFETCH(QString, change);
    QFETCH(QStringList, links);
    for (int i = 1; i <= 5; ++i)
        AddCaption(QStringLiteral("P%1").arg(i), QStringLiteral("T%1").arg(i), QString());
    for (const char* link : {"1", "2", "3", "4", "5", "", "0", "9", "x"})
        AddRow(m_w.get(), m_clip, QString::fromLatin1(link));
    // Which caption each link names before the change.
    TListView* captions = m_w->lstTextos;
    QStringList speakersBefore;
    for (int i = 0; i < 5; ++i)
        speakersBefore << TListView::SubItem(captions->Row(i), 0);

    if (change == QLatin1String("delete-menu")) {
        Select(captions, {1}, 1);
        m_w->sbmTitDelete->trigger();
    } else if (change == QLatin1String("delete-key")) {
        Select(captions, {1, 3}, 3);
        QTest::keyClick(captions, Qt::Key_Delete);
    } else if (change == QLatin1String("clear")) {
        m_w->sbmTitClear->trigger();
    } else if (change == QLatin1String("add")) {
        AddCaption(QStringLiteral("P6"), QStringLiteral("T6"), QString());
    } else if (change.startsWith(QLatin1String("insert-"))) {
        QTreeWidgetItem* row = captions->InsertItem(change.section(QLatin1Char('-'), 1).toInt());
        for (const char* text : {"nuevo", "tema", ""})
            captions->AddSubItem(row, QString::fromLatin1(text));
    } else {
        captions->MoveItem(change.section(QLatin1Char('-'), 1, 1).toInt(),
                           change.section(QLatin1Char('-'), 2, 2).toInt());
    }

    TListView* pl = m_w->lstPlayList;
    QStringList after;
    for (int i = 0; i < pl->RowCount(); ++i)
        after << TListView::SubItem(pl->Row(i), 4);
    QCOMPARE(after, links);
    // A link that still names a caption names the one it named before.
    for (int i = 0; i < 5; ++i) {
        bool ok = false;
        const int n = after[i].toInt(&ok);
        if (ok)
            QCOMPARE(TListView::SubItem(captions->Row(n - 1), 0), speakersBefore[i]);
    }
    // Stored as numbers, as before.
    m_w->close();
    const TIniDocument ini(QStringLiteral("config.ini"));
    for (int i = 0; i < links.size(); ++i)
        QCOMPARE(ini.ReadString(QStringLiteral("lstPlayList"),
                                QStringLiteral("celda%1").arg(i) + QLatin1Char('4'),
                                QStringLiteral("<none>")),
                 links[i]);
}

void TstCaptions::firstCaptionAtTheEndOfMedia() {
    auto endOfMedia = [&] {
        // Through the player's reports, as libVLC delivers them for a media that
        // played: a new media, a stream, playing, some time, the end.
        emit m_w->vlcPlayer->OnMediaPlayerMediaChanged(QString());
        emit m_w->vlcPlayer->OnMediaPlayerEsAdded(0, 0);
        emit m_w->vlcPlayer->OnMediaPlayerPlaying();
        emit m_w->vlcPlayer->OnMediaPlayerTimeChanged(500);
        QMetaObject::invokeMethod(m_w->vlcPlayer, "OnMediaPlayerEndReached", Qt::DirectConnection);
    };
    m_w->cmdStopOnPlay->setChecked(true); // no Next: only the caption step
    m_w->chkTopSubtitle->setChecked(true);
    // An empty caption list: nothing is published, no error.
    endOfMedia();
    QVERIFY(!QFile::exists(Out(QStringLiteral("ponente.txt"))));
    AddCaption(QStringLiteral("Primero"), QStringLiteral("Apertura"), QStringLiteral("d"));
    AddCaption(QStringLiteral("Segundo"), QStringLiteral("Cierre"), QString());
    endOfMedia();
    QCOMPARE(ReadAll(Out(QStringLiteral("ponente.txt"))), QByteArray("Primero"));
    QCOMPARE(ReadAll(Out(QStringLiteral("detalles.txt"))), QByteArray("d"));
    // The option off: nothing.
    RemoveOutputs();
    m_w->chkTopSubtitle->setChecked(false);
    endOfMedia();
    QVERIFY(!QFile::exists(Out(QStringLiteral("ponente.txt"))));
    // With Next: the linked caption goes out first, then the first caption
    // replaces it.
    m_w->chkTopSubtitle->setChecked(true);
    m_w->cmdStopOnPlay->setChecked(false);
    AddRow(m_w.get(), m_clip, QStringLiteral("2"));
    m_w->NextIndex = 0;
    endOfMedia();
    QCOMPARE(m_w->CurrentIndex, 0);
    QCOMPARE(ReadAll(Out(QStringLiteral("ponente.txt"))), QByteArray("Primero"));
    QCOMPARE(ReadAll(Out(QStringLiteral("ponencia.txt"))), QByteArray("Apertura"));
    QCOMPARE(m_w->Errors().Count(), 0);
    m_w->vlcPlayer->Stop(1000);
}

void TstCaptions::pastedLineBreakBecomesASpace() {
    // A name pasted from a document with its line break: the edit keeps one line,
    // so the caption published and saved is the one the operator sees.
    QGuiApplication::clipboard()->setText(QStringLiteral("Ana\nPérez"));
    m_w->txtPonente->setFocus();
    m_w->txtPonente->paste();
    QCOMPARE(m_w->txtPonente->text(), QStringLiteral("Ana Pérez"));
    m_w->txtPonencia->setText(QStringLiteral("Apertura\r\ndel acto"));
    QCOMPARE(m_w->txtPonencia->text(), QStringLiteral("Apertura del acto"));
    m_w->txtDetalles->setText(QStringLiteral("Sala\u2028A"));
    QCOMPARE(m_w->txtDetalles->text(), QStringLiteral("Sala A"));
    m_w->cmdAdd->click();
    QCOMPARE(m_w->lstTextos->RowCount(), 1);
    m_w->PublishCaption(0);
    QCOMPARE(ReadAll(Out(QStringLiteral("ponente.txt"))), QByteArray("Ana P\xC3\xA9rez"));
    QCOMPARE(ReadAll(Out(QStringLiteral("ponencia.txt"))), QByteArray("Apertura del acto"));
    QCOMPARE(ReadAll(Out(QStringLiteral("detalles.txt"))), QByteArray("Sala A"));
    QVERIFY(m_w->close());
    const TIniDocument ini(QStringLiteral("config.ini"));
    QCOMPARE(ini.ReadString(QStringLiteral("lstTextos"), QStringLiteral("celda00"), QString()),
             QStringLiteral("Ana Pérez"));
}

void TstCaptions::cellWithALineBreakCostsOnlyItself() {
    // A cell that config.ini cannot hold (set behind the editor's back) is named in
    // debug.txt; the close still ends and saves every other cell and setting.
    AddCaption(QStringLiteral("Ana"), QStringLiteral("Apertura"), QString());
    AddCaption(QStringLiteral("Luis"), QStringLiteral("Cierre"), QStringLiteral("Sala B"));
    m_w->lstTextos->SetSubItem(m_w->lstTextos->Row(0), 0, QStringLiteral("Ana\nPérez"));
    m_w->txtRepeat->setValue(7);
    m_w->chkUdp->setChecked(true);
    QVERIFY(m_w->close());
    const QByteArray debug = ReadAll(QStringLiteral("debug.txt"));
    QVERIFY2(debug.contains("lstTextos") && debug.contains("celda00"), debug);
    const TIniDocument ini(QStringLiteral("config.ini"));
    const QString t = QStringLiteral("lstTextos"), c = QStringLiteral("CONFIG");
    QCOMPARE(ini.ReadInteger(t, QStringLiteral("totalY"), -1), 2);
    QVERIFY(!ini.ValueExists(t, QStringLiteral("celda00")));
    QCOMPARE(ini.ReadString(t, QStringLiteral("celda01"), QString()), QStringLiteral("Apertura"));
    QCOMPARE(ini.ReadString(t, QStringLiteral("celda10"), QString()), QStringLiteral("Luis"));
    QCOMPARE(ini.ReadString(t, QStringLiteral("celda12"), QString()), QStringLiteral("Sala B"));
    QCOMPARE(ini.ReadInteger(c, QStringLiteral("RepetirDesde"), -1), 7);
    QCOMPARE(ini.ReadInteger(c, QStringLiteral("UDPMode"), -1), 1);
    QCOMPARE(ini.ReadString(c, QStringLiteral("OutTextos"), QString()), m_out);
}

void TstCaptions::offAirEmptiesTheThreeFiles() {
    AddCaption(QStringLiteral("Ana"), QStringLiteral("Charla"), QStringLiteral("Sala"));
    Select(m_w->lstTextos, {0}, 0);
    m_w->sbmSendMesage->trigger();
    QCOMPARE(ReadAll(Out(QStringLiteral("ponente.txt"))), QByteArray("Ana"));
    QSignalSpy cleared(m_w.get(), &TfrmMain::CaptionCleared);
    QSignalSpy written(m_w.get(), &TfrmMain::OverlayTextWritten);

    // From the list's menu, with nothing selected too: the three files are emptied
    // (0 bytes), the list keeps its rows.
    m_w->lstTextos->clearSelection();
    m_w->sbmTitOffAir->trigger();
    QCOMPARE(m_w->Errors().Count(), 0);
    for (const char* f : {"ponente.txt", "ponencia.txt", "detalles.txt"})
        QCOMPARE(ReadAll(Out(QString::fromLatin1(f))), QByteArray());
    QCOMPARE(m_w->lstTextos->RowCount(), 1);
    QCOMPARE(cleared.size(), 1);
    QCOMPARE(written.size(), 3);
    QCOMPARE(written[0][0].toString(), QStringLiteral("ponente.txt"));
    QCOMPARE(written[2][1].toString(), QString());

    // A write that fails stops there, as a publication does: one error box names
    // the file, the earlier file is empty, the later one keeps its text, and the
    // caption is not reported as taken off.
    Select(m_w->lstTextos, {0}, 0);
    m_w->sbmSendMesage->trigger();
    QCOMPARE(ReadAll(Out(QStringLiteral("detalles.txt"))), QByteArray("Sala"));
    QVERIFY(QFile::remove(Out(QStringLiteral("ponencia.txt"))));
    QVERIFY(QDir().mkpath(Out(QStringLiteral("ponencia.txt"))));
    m_w->sbmTitOffAir->trigger();
    QCOMPARE(m_w->Errors().Count(), 1);
    QVERIFY2(m_w->Errors().LastText().contains(QStringLiteral("ponencia.txt")),
             qPrintable(m_w->Errors().LastText()));
    QCOMPARE(ReadAll(Out(QStringLiteral("ponente.txt"))), QByteArray());
    QCOMPARE(ReadAll(Out(QStringLiteral("detalles.txt"))), QByteArray("Sala"));
    QCOMPARE(cleared.size(), 1);
}

// A field longer than a lower third can show is refused, by "Add" and by the
// edit of a row alike, with one error box; the editor keeps the texts.
void TstCaptions::overlongFieldIsRefused() {
    const QString limit(kMaxCaptionFieldLength, QLatin1Char('a'));
    const QString over(kMaxCaptionFieldLength + 1, QLatin1Char('b'));
    const QString emojiOver = QStringLiteral("\U0001F3A4").repeated(kMaxCaptionFieldLength + 1);
    const struct {
        QString speaker, talk, details;
        bool added;
    } cases[] = {
        {limit, QStringLiteral("Tema"), limit, true},
        {over, QStringLiteral("Tema"), QString(), false},
        {QStringLiteral("Ana"), QString(30000, QLatin1Char('c')), QString(), false},
        {QStringLiteral("Ana"), QStringLiteral("Tema"), emojiOver, false},
    };
    for (const auto& t : cases) {
        m_w->Errors().ResetForTests();
        const int before = m_w->lstTextos->RowCount();
        m_w->txtPonente->setText(t.speaker);
        m_w->txtPonencia->setText(t.talk);
        m_w->txtDetalles->setText(t.details);
        m_w->cmdAdd->click();
        QCOMPARE(m_w->lstTextos->RowCount(), before + (t.added ? 1 : 0));
        QCOMPARE(m_w->Errors().Count(), t.added ? 0 : 1);
        if (!t.added) {
            QVERIFY2(m_w->Errors().LastText().contains(QStringLiteral("demasiado largo")),
                     qPrintable(m_w->Errors().LastText()));
            QCOMPARE(m_w->txtPonente->text(), t.speaker);
            QCOMPARE(m_w->txtDetalles->text(), t.details);
        }
    }
    // Editing the row: a too long text leaves the row as it was.
    m_w->Errors().ResetForTests();
    m_w->txtPonente->clear();
    m_w->txtPonencia->clear();
    m_w->txtDetalles->clear();
    Select(m_w->lstTextos, {0}, 0);
    m_w->sbmTitEdit->trigger();
    m_w->txtPonencia->setText(over);
    m_w->cmdAdd->click();
    QCOMPARE(m_w->Errors().Count(), 1);
    QCOMPARE(TListView::SubItem(m_w->lstTextos->Row(0), 1), QStringLiteral("Tema"));
}

QTEST_MAIN(TstCaptions)
#include "tst_captions.moc"
