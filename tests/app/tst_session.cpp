// Work kept across a crash and a restart, and the questions asked before work is
// lost: the recovery file beside config.ini, the desk's own section of config.ini,
// and the confirmations of "Salir", the close box, "Limpiar Lista" and "Importar
// Lista".
#include "../player/PlayerTestSupport.h"
#include "app/RecoveryFile.h"
#include "app/TfrmMain.h"
#include "media/TIniDocument.h"
#include "tests/DeskTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest>
#include <memory>

namespace {

// A relative name, so it resolves in the current folder, where init also writes config.ini; every
// check on the recovery file therefore looks beside config.ini.
const QString kRecovery = QStringLiteral("config-recuperacion.ini");

// Returns an empty array when the file cannot be opened, so a missing file compares as empty
// instead of failing the test here.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Comparing the write's count with the size makes a short write fail the test, not only a failed
// open.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The file must be open for setFileTime, hence ReadWrite; the tests use this to order the recovery
// file and config.ini in time.
void SetModified(const QString& path, const QDateTime& when) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// Collects column 0 of each row in row order, so a caption list compares as a plain list of
// speakers, e.g. {"Ana", "Luis"} after one added caption.
QStringList Speakers(TListView* lv) {
    QStringList out;
    for (int i = 0; i < lv->RowCount(); ++i)
        out << TListView::SubItem(lv->Row(i), 0);
    return out;
}

// One question the stubbed TfrmMain::Ask received, with whether its default answer was yes.
struct Question {
    QString text;
    bool yesByDefault;
};

} // namespace

// Each test starts in a fresh work folder whose config.ini holds one caption row ("Ana"), with
// TfrmMain::Ask replaced by a stub that records the question and answers m_answer.
class TstSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void recoveryFollowsEachKindOfChange_data();
    void recoveryFollowsEachKindOfChange();
    void burstOfChangesCostsOneWrite();
    void recoveryFileGoesWhenTheWorkIsSaved_data();
    void recoveryFileGoesWhenTheWorkIsSaved();
    void startAsksToRecover_data();
    void startAsksToRecover();
    void salirAsksWhenSomethingChanged_data();
    void salirAsksWhenSomethingChanged();
    void questionsWhileAClipPlays_data();
    void questionsWhileAClipPlays();
    void restartKeepsTheOperatorsPlace_data();
    void restartKeepsTheOperatorsPlace();

private:
    // Builds and shows a desk that reads the current folder's files; tests that restart call it
    // twice.
    void Open();
    // The recovery file once it holds value under section/key.
    bool RecoveryHolds(const QString& section, const QString& key, const QString& value);
    // Owned here so a test can destroy the desk without closing it (a kill) and build a new one.
    std::unique_ptr<TfrmMain> m_w;
    // Replaced in each init, so every test gets its own work folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Lives for the whole run: the clip made in initTestCase is shared by all tests.
    QTemporaryDir m_media;
    QString m_clip, m_out;
    // Filled by the Ask stub in call order; cleared in init so counts are per test row.
    QList<Question> m_asked;
    // The answer the stub gives; set before the action that should ask.
    bool m_answer = false;
    // Saved in initTestCase and put back in cleanupTestCase, so the stub never outlives this test
    // case.
    std::function<bool(QWidget*, const QString&, bool)> m_originalAsk;
};

// The clip is made once, since only questionsWhileAClipPlays plays it and making it per row would
// only cost time.
void TstSession::initTestCase() {
    QVERIFY(m_media.isValid());
    m_clip = m_media.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(MakeVideoClip(m_clip, 30));
    m_originalAsk = TfrmMain::Ask;
}

void TstSession::cleanupTestCase() {
    TfrmMain::Ask = m_originalAsk;
}

void TstSession::init() {
    QVERIFY(desktest::EnterNewWorkFolder(m_dir));
    m_out = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(m_out));
    // config.ini names the out folder and one caption row: speaker "Ana" at celda00, with celda01
    // and celda02 in the same row, so lstTextos starts with one row and a new caption lands in row
    // 1.
    WriteAll(QStringLiteral("config.ini"),
             "[CONFIG]\nOutTextos=" + m_out.toUtf8() +
                 "\n[lstTextos]\ntotalX=4\ntotalY=1\ncelda00=Ana\ncelda01=Charla\ncelda02=Sala\n");
    // An hour ago: a file the desk writes now is newer.
    SetModified(QStringLiteral("config.ini"), QDateTime::currentDateTime().addSecs(-3600));
    m_asked.clear();
    m_answer = false;
    // The stub never shows a dialog, so no question can block the test; it only records and
    // returns m_answer.
    TfrmMain::Ask = [this](QWidget*, const QString& text, bool yesByDefault) {
        m_asked.push_back({text, yesByDefault});
        return m_answer;
    };
}

void TstSession::cleanup() {
    desktest::CloseDesk(m_w, m_dir);
}

void TstSession::Open() {
    m_w = std::make_unique<TfrmMain>();
    m_w->tmrHora->stop();
    m_w->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
}

bool TstSession::RecoveryHolds(const QString& section, const QString& key, const QString& value) {
    return QFile::exists(kRecovery) &&
           TIniDocument(kRecovery).ReadString(section, key, QStringLiteral("<none>")) == value;
}

// Each row names one change and the section/key/value where the recovery file must show it. For "a
// caption", "Ana" is row 0, so the added speaker is row 1 column 0, celda10 = "Luis"; the notes'
// newline is stored as the two characters backslash and n.
void TstSession::recoveryFollowsEachKindOfChange_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("a playlist row") << "row"
                                    << "lstPlayList"
                                    << "celda02"
                                    << "/m/a.mp4";
    QTest::newRow("a caption") << "caption"
                               << "lstTextos"
                               << "celda10"
                               << "Luis";
    QTest::newRow("a caption edited") << "caption-edit"
                                      << "lstTextos"
                                      << "celda00"
                                      << "Ana María";
    QTest::newRow("a link") << "link"
                            << "lstPlayList"
                            << "celda04"
                            << "1";
    QTest::newRow("a volume") << "volume"
                              << "CONFIG"
                              << "VolPrincipal"
                              << "42";
    QTest::newRow("a check box") << "check"
                                 << "CONFIG"
                                 << "TOPSubTitle"
                                 << "1";
    QTest::newRow("the restart row") << "repeat"
                                     << "CONFIG"
                                     << "RepetirDesde"
                                     << "4";
    QTest::newRow("a folder") << "folder"
                              << "CONFIG"
                              << "OutTextos"
                              << "/tmp";
    QTest::newRow("the notes") << "notes"
                               << "TAVORIA"
                               << "Apuntes"
                               << "uno\\ndos";
}

// After each single change, the recovery file must hold the change and the whole state a close
// would save, while config.ini stays untouched and nothing is asked.
void TstSession::recoveryFollowsEachKindOfChange() {
    QFETCH(QString, change);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    Open();
    // Loading is no change: no file while nothing changed.
    QTest::qWait(1500);
    QVERIFY(!QFile::exists(kRecovery));
    // The link is set on a row, so that case first needs a row to exist.
    if (change == QLatin1String("row") || change == QLatin1String("link"))
        desktest::AddRow(m_w.get(), QStringLiteral("/m/a.mp4"));
    if (change == QLatin1String("link")) {
        // The row is kept first; the link alone then makes a new file.
        QTRY_VERIFY_WITH_TIMEOUT(RecoveryHolds("lstPlayList", "celda02", "/m/a.mp4"), 10000);
        m_w->lstPlayList->SetSubItem(m_w->lstPlayList->Row(0), 4, QStringLiteral("1"));
    } else if (change == QLatin1String("caption")) {
        m_w->txtPonente->setText(QStringLiteral("Luis"));
        m_w->txtPonencia->setText(QStringLiteral("Cierre"));
        m_w->cmdAdd->click();
    } else if (change == QLatin1String("caption-edit")) {
        // Selecting row 0 and triggering sbmTitEdit loads "Ana" into the fields; cmdAdd must then
        // replace row 0, since celda00 must read "Ana María".
        m_w->lstTextos->Row(0)->setSelected(true);
        m_w->lstTextos->setCurrentItem(m_w->lstTextos->Row(0));
        m_w->sbmTitEdit->trigger();
        m_w->txtPonente->setText(QStringLiteral("Ana María"));
        m_w->cmdAdd->click();
    } else if (change == QLatin1String("volume")) {
        m_w->volPrincipal->setValue(42);
    } else if (change == QLatin1String("check")) {
        m_w->chkTopSubtitle->setChecked(true);
    } else if (change == QLatin1String("repeat")) {
        m_w->txtRepeat->setValue(4);
    } else if (change == QLatin1String("folder")) {
        m_w->txtCurrentSong->setText(QStringLiteral("/tmp"));
    } else if (change == QLatin1String("notes")) {
        m_w->txtApuntes->setPlainText(QStringLiteral("uno\ndos"));
    }
    // Polled for up to 10 s, so a delayed write still passes.
    QTRY_VERIFY_WITH_TIMEOUT(RecoveryHolds(section, key, value), 10000);
    // config.ini is left as it was; the recovery file holds all the close would save.
    QVERIFY(!ReadAll(QStringLiteral("config.ini")).contains("VolPrincipal"));
    const TIniDocument recovery(kRecovery);
    // These keys and sections are all expected whatever the one change was, so the file holds the
    // full set, not just the changed value.
    for (const char* k : {"RootFolder", "OutTextos", "VolPisador", "TOPSubTitle", "SaltarError"})
        QVERIFY2(recovery.ValueExists(QStringLiteral("CONFIG"), QString::fromLatin1(k)), k);
    for (const char* s : {"lstJingles", "lstPlayList", "lstEventos", "lstTextos"})
        QVERIFY2(recovery.SectionExists(QString::fromLatin1(s)), s);
    QVERIFY(m_asked.isEmpty());
}

// One hundred volume changes and one hundred rows must cost exactly one write; after the first
// write shows up, Flush pushes out anything still pending, and the count must be before + 1.
void TstSession::burstOfChangesCostsOneWrite() {
    Open();
    TRecoveryFile* r = m_w->Recovery();
    const int before = r->Writes();
    for (int i = 0; i < 100; ++i) {
        m_w->volPrincipal->setValue(i);
        desktest::AddRow(m_w.get(), QStringLiteral("/m/%1.mp4").arg(i));
    }
    QTRY_VERIFY_WITH_TIMEOUT(r->Writes() > before, 10000);
    r->Flush();
    QCOMPARE(r->Writes(), before + 1);
    const TIniDocument recovery(kRecovery);
    // The single write holds the last state: 100 rows (totalY) and the last volume set, i = 99.
    QCOMPARE(recovery.ReadInteger(QStringLiteral("lstPlayList"), QStringLiteral("totalY"), 0), 100);
    QCOMPARE(recovery.ReadInteger(QStringLiteral("CONFIG"), QStringLiteral("VolPrincipal"), 0), 99);
    // Changed back to the state config.ini holds: the file goes.
    m_w->lstPlayList->ClearItems();
    // The test relies on a volume of 1 and an empty playlist matching what the desk loaded from
    // config.ini.
    m_w->volPrincipal->setValue(1);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(kRecovery), 10000);
}

// Rows give the action that saves and whether the recovery file must survive it.
void TstSession::recoveryFileGoesWhenTheWorkIsSaved_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("fileStays");
    QTest::newRow("the close") << "close" << false;
    QTest::newRow("Salir") << "salir" << false;
    QTest::newRow("a marquee send") << "marquee" << false;
    // The marquee send leaves the caption list out of config.ini: the file keeps it.
    QTest::newRow("a marquee send after a new caption") << "marquee-caption" << true;
}

void TstSession::recoveryFileGoesWhenTheWorkIsSaved() {
    QFETCH(QString, action);
    QFETCH(bool, fileStays);
    Open();
    // Yes, so "Salir", which asks after a change, goes on and exits.
    m_answer = true;
    m_w->volPrincipal->setValue(42);
    if (action == QLatin1String("marquee-caption")) {
        m_w->txtPonente->setText(QStringLiteral("Luis"));
        m_w->txtPonencia->setText(QStringLiteral("Cierre"));
        m_w->cmdAdd->click();
    }
    // Waiting for the file first means its absence afterwards can only come from the action.
    QTRY_VERIFY_WITH_TIMEOUT(RecoveryHolds("CONFIG", "VolPrincipal", "42"), 10000);
    if (action == QLatin1String("close"))
        QVERIFY(m_w->close());
    else if (action == QLatin1String("salir"))
        m_w->Salir1->trigger();
    else
        m_w->btnSendMarquesina->click();
    // Checked right after the action, so the removal must already have happened within it.
    QCOMPARE(QFile::exists(kRecovery), fileStays);
    // Nothing writes it again while nothing changes.
    QTest::qWait(1500);
    QCOMPARE(QFile::exists(kRecovery), fileStays);
    // Only the marquee case keeps the file, and it must still carry the caption "Luis" at celda10.
    if (fileStays)
        QCOMPARE(TIniDocument(kRecovery).ReadString(QStringLiteral("lstTextos"),
                                                    QStringLiteral("celda10"), QString()),
                 QStringLiteral("Luis"));
}

// Rows: a newer recovery file answered yes or no, one older than config.ini (no question), and one
// with no config.ini at all (asked and recovered).
void TstSession::startAsksToRecover_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<bool>("fileStays");
    QTest::newRow("Sí") << "newer" << true << true << QStringList{"Ana", "Luis"} << true;
    QTest::newRow("No") << "newer" << false << true << QStringList{"Ana"} << false;
    QTest::newRow("older than config.ini")
        << "older" << true << false << QStringList{"Ana"} << false;
    QTest::newRow("no config.ini") << "alone" << true << true << QStringList{"Ana", "Luis"} << true;
}

// A first desk adds caption "Luis" and is destroyed without a close; a second desk then starts
// over the same folder and must ask or not, as the row says.
void TstSession::startAsksToRecover() {
    QFETCH(QString, situation);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(QStringList, captions);
    QFETCH(bool, fileStays);
    // The session before: a caption added, then a kill.
    Open();
    m_w->txtPonente->setText(QStringLiteral("Luis"));
    m_w->txtPonencia->setText(QStringLiteral("Cierre"));
    m_w->cmdAdd->click();
    QTRY_VERIFY_WITH_TIMEOUT(RecoveryHolds("lstTextos", "celda10", "Luis"), 10000);
    // Flush leaves nothing pending, so the bytes read next are final.
    m_w->Recovery()->Flush();
    const QByteArray recovery = ReadAll(kRecovery);
    m_w.reset(); // no close: as a kill leaves it
    // Destroying without a close must leave the recovery file exactly as written.
    QCOMPARE(ReadAll(kRecovery), recovery);
    // Two minutes ago; the question shows this time as HH:mm, e.g. a file from 10:58 gives
    // "(10:58)".
    const QDateTime when = QDateTime::currentDateTime().addSecs(-120);
    SetModified(kRecovery, when);
    if (situation == QLatin1String("older"))
        SetModified(QStringLiteral("config.ini"), when.addSecs(60));
    else if (situation == QLatin1String("alone"))
        QVERIFY(QFile::remove(QStringLiteral("config.ini")));

    m_answer = answer;
    Open();
    QCOMPARE(m_asked.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(m_asked[0].text, QStringLiteral("La sesión anterior terminó sin guardar (%1). "
                                                 "¿Recuperar los cambios?")
                                      .arg(when.toString(QStringLiteral("HH:mm"))));
        QVERIFY(m_asked[0].yesByDefault);
    }
    QCOMPARE(Speakers(m_w->lstTextos), captions);
    QCOMPARE(QFile::exists(kRecovery), fileStays);
    if (fileStays) {
        // The recovered session is not in config.ini yet: "Salir" asks, the close
        // keeps it.
        QVERIFY(m_w->ChangedSinceStart());
        // The close saves the recovered caption into config.ini and removes the recovery file.
        QVERIFY(m_w->close());
        QVERIFY(!QFile::exists(kRecovery));
        QCOMPARE(TIniDocument(QStringLiteral("config.ini"))
                     .ReadString(QStringLiteral("lstTextos"), QStringLiteral("celda10"), QString()),
                 QStringLiteral("Luis"));
    }
}

// "back" changes the volume and restores it: a return to the loaded state counts as no change, so
// nothing is asked.
void TstSession::salirAsksWhenSomethingChanged_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("exits");
    QTest::newRow("nothing changed") << "" << false << false << true;
    QTest::newRow("a row added, No") << "row" << false << true << false;
    QTest::newRow("a row added, Sí") << "row" << true << true << true;
    QTest::newRow("a setting, No") << "volume" << false << true << false;
    QTest::newRow("changed and changed back") << "back" << false << false << true;
}

void TstSession::salirAsksWhenSomethingChanged() {
    QFETCH(QString, change);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(bool, exits);
    // The bytes before the desk opens, to tell whether anything saved over config.ini.
    const QByteArray before = ReadAll(QStringLiteral("config.ini"));
    Open();
    if (change == QLatin1String("row"))
        desktest::AddRow(m_w.get(), QStringLiteral("/m/a.mp4"));
    else if (change == QLatin1String("volume"))
        m_w->volPrincipal->setValue(42);
    else if (change == QLatin1String("back")) {
        const int v = m_w->volPrincipal->value();
        m_w->volPrincipal->setValue(42);
        m_w->volPrincipal->setValue(v);
    }
    m_answer = answer;
    m_w->Salir1->trigger();
    QCOMPARE(m_asked.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(m_asked[0].text,
                 QStringLiteral(
                     "Se perderán los cambios desde el inicio de la sesión. ¿Salir sin guardar?"));
        // Losing work defaults to No.
        QVERIFY(!m_asked[0].yesByDefault);
    }
    // After "Salir" the window goes without saving; a declined "Salir" leaves the desk
    // running, and its close saves.
    QVERIFY(m_w->close());
    // Equal bytes mean nothing was saved: true after an exit without saving, false when a declined
    // "Salir" let the later close save the change.
    QCOMPARE(ReadAll(QStringLiteral("config.ini")) == before, exits);
}

// Nine rows: each of the three actions while a clip plays answered No, answered Yes, and with
// nothing playing (no answer needed, so that combination is skipped).
void TstSession::questionsWhileAClipPlays_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("question");
    for (const bool playing : {true, false}) {
        for (const bool answer : {false, true}) {
            if (!playing && answer)
                continue;
            const char* state = !playing ? "nothing plays" : answer ? "Sí" : "No";
            QTest::addRow("close box, %s", state)
                << "close" << playing << answer
                << "¿Cerrar Tavoria? Se está reproduciendo «clip.mp4»";
            QTest::addRow("Limpiar Lista, %s", state)
                << "clear" << playing << answer
                << "¿Limpiar la lista? Se está reproduciendo «clip.mp4»";
            QTest::addRow("Importar Lista, %s", state)
                << "import" << playing << answer
                << "¿Importar una lista en lugar de la actual? Se está reproduciendo «clip.mp4»";
        }
    }
}

// Two rows of the clip give cmdNext something to play, and the list something to clear.
void TstSession::questionsWhileAClipPlays() {
    QFETCH(QString, action);
    QFETCH(bool, playing);
    QFETCH(bool, answer);
    QFETCH(QString, question);
    Open();
    desktest::AddRow(m_w.get(), m_clip);
    desktest::AddRow(m_w.get(), m_clip);
    if (playing) {
        m_w->cmdNext->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_w->vlcPlayer && m_w->vlcPlayer->IsPlay(), 20000);
    }
    bool picked = false;
    // Returns an empty path as a cancelled pick; picked shows whether "Importar Lista" got as far
    // as the picker.
    m_w->PickPlaylistToOpen = [&picked] {
        picked = true;
        return QString(); // cancelled
    };
    m_answer = answer;
    if (action == QLatin1String("close"))
        m_w->close();
    else if (action == QLatin1String("clear"))
        m_w->Nuevo1->trigger();
    else
        m_w->Abrir1->trigger();
    // The action goes ahead when nothing plays or the operator said yes.
    const bool goesOn = !playing || answer;
    if (playing) {
        QCOMPARE(m_asked.size(), 1);
        QCOMPARE(m_asked[0].text, question);
        QVERIFY(!m_asked[0].yesByDefault);
    } else {
        QVERIFY(m_asked.isEmpty());
    }
    // Each action's visible result: the window hidden, the list emptied (0 of 2 rows) or the
    // picker opened.
    if (action == QLatin1String("close"))
        QCOMPARE(m_w->isVisible(), !goesOn);
    else if (action == QLatin1String("clear"))
        QCOMPARE(m_w->lstPlayList->RowCount(), goesOn ? 0 : 2);
    else
        QCOMPARE(picked, goesOn);
    // Declined, the clip plays on.
    if (playing && !answer)
        QVERIFY(m_w->vlcPlayer->IsPlay());
    // Stops a clip still playing so the next row starts quiet.
    if (m_w->vlcPlayer)
        m_w->vlcPlayer->Stop(1000);
}

// Covers both window states, since a maximised window's own size is not the one to restore.
void TstSession::restartKeepsTheOperatorsPlace_data() {
    QTest::addColumn<bool>("maximised");
    QTest::newRow("a window of its own size") << false;
    QTest::newRow("maximised") << true;
}

void TstSession::restartKeepsTheOperatorsPlace() {
    QFETCH(bool, maximised);
    // Literal backslashes, a backslash followed by n and a doubled backslash must survive the save
    // as text and not become newlines or lose a backslash.
    const QString notes = QStringLiteral("línea 1\nc:\\temp\\n\n\\\\ fin\n");
    // A tab and a newline in the marquee must come back unchanged.
    const QString marquee = QStringLiteral("Bienvenidos\ta todos\nsegunda línea");
    Open();
    for (int i = 0; i < 5; ++i)
        desktest::AddRow(m_w.get(), QStringLiteral("/m/%1.mp4").arg(i));
    // Set directly, so the restart must restore 3 rather than work it out from the playlist.
    m_w->NextIndex = 3;
    if (maximised)
        m_w->setWindowState(Qt::WindowMaximized);
    else
        m_w->resize(1250, 700);
    m_w->spnCronoRegresivo->setTime(QTime(0, 12, 34));
    m_w->txtMensajeConteo->setText(QStringLiteral("¡Empezamos! \\ ya"));
    m_w->txtMarquesina->setPlainText(marquee);
    m_w->txtApuntes->setPlainText(notes);
    QVERIFY(m_w->close());
    // Destroyed after a close, so everything the close saved is in config.ini.
    m_w.reset();
    // The specified keys keep their order; the desk's own come after them.
    const QByteArray config = ReadAll(QStringLiteral("config.ini"));
    QVERIFY(config.indexOf("[TAVORIA]") > config.indexOf("[lstTextos]"));

    // Built without showing it: all of the state below is read when the desk is constructed.
    m_w = std::make_unique<TfrmMain>();
    QCOMPARE(m_w->lstPlayList->RowCount(), 5);
    QCOMPARE(m_w->NextIndex, 3);
    QCOMPARE(m_w->isMaximized(), maximised);
    if (!maximised)
        QCOMPARE(m_w->size(), QSize(1250, 700));
    QCOMPARE(m_w->spnCronoRegresivo->time(), QTime(0, 12, 34));
    QCOMPARE(m_w->txtMensajeConteo->text(), QStringLiteral("¡Empezamos! \\ ya"));
    QCOMPARE(m_w->txtMarquesina->toPlainText(), marquee);
    QCOMPARE(m_w->txtApuntes->toPlainText(), notes);
    // After a proper close there is nothing to recover, so the restart asks nothing.
    QVERIFY(m_asked.isEmpty());
}

QTEST_MAIN(TstSession)
#include "tst_session.moc"
