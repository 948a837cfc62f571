// The as-run log as the window feeds it: what each row, effect and time
// announcement leaves in the day's file, how each ended, and "restante.txt".
#include "../player/PlayerTestSupport.h"
#include "app/CuePlayer.h"
#include "app/TfrmMain.h"
#include "app/TimeAnnouncer.h"
#include "desk/AsRunLog.h"
#include "media/MediaFunctions.h"
#include "media/TextFile.h"
#include "player/VlcPlayerUnit.h"
#include "tests/DeskTestSupport.h"
#include "tests/SessionSkip.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <memory>

namespace {

// The columns of a line, by name.
enum Col {
    Id,
    Date,
    Start,
    End,
    Planned,
    Aired,
    Source,
    Row,
    Name,
    Location,
    Title,
    Caption,
    Ending
};

bool Tone(const QString& path, double seconds) {
    return QProcess::execute(QStringLiteral("ffmpeg"),
                             {"-v", "error", "-y", "-f", "lavfi", "-i",
                              QStringLiteral("sine=f=660:d=%1").arg(seconds), "-c:a", "libmp3lame",
                              "-b:a", "128k", path}) == 0;
}

qint64 Ms(const QString& length) {
    const QTime t = QTime::fromString(length, QStringLiteral("hh:mm:ss.zzz"));
    return t.isValid() ? t.msecsSinceStartOfDay() : -1;
}

QString ReadText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<none>");
}

} // namespace

class TstAsRunWiring : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void rowsThatAiredAndHowTheyEnded();
    void failedRowsAreLoggedAsFailures_data();
    void failedRowsAreLoggedAsFailures();
    void closeEndsWhatIsOnAir();
    void effectsAndTheTalkingClock();
    void remainingFileFollowsTheMediaOnAir();
    void unwritableFolderIsToldOnce();

private:
    QList<QStringList> Lines();
    // The name of the row whose airing is open, else empty.
    QString OnAir() const;
    std::unique_ptr<TfrmMain> m_w;
    std::unique_ptr<QTemporaryDir> m_work;
    QTemporaryDir m_media;
    QString m_one, m_six, m_ten, m_cut[2], m_fx;
};

void TstAsRunWiring::initTestCase() {
    QVERIFY(m_media.isValid());
    m_one = m_media.filePath(QStringLiteral("uno, \"el primero\".mp4"));
    QVERIFY(MakeVideoClip(m_one, 1));
    m_six = m_media.filePath(QStringLiteral("seis.mp4"));
    QVERIFY(MakeVideoClip(m_six, 6));
    m_ten = m_media.filePath(QStringLiteral("diez.mp4"));
    QVERIFY(MakeVideoClip(m_ten, 10));
    for (int i = 0; i < 2; ++i) {
        m_cut[i] = m_media.filePath(QStringLiteral("cortado%1.mp4").arg(i));
        QVERIFY(MakeCutShortClip(m_cut[i]));
    }
    m_fx = m_media.filePath(QStringLiteral("fx"));
    QVERIFY(QDir(m_fx).mkpath(QStringLiteral("Efx/Aplausos")));
    QVERIFY(QDir(m_fx).mkpath(QStringLiteral("Time/Ana")));
    QVERIFY(Tone(m_fx + QStringLiteral("/Efx/Aplausos/corto.mp3"), 1));
    QVERIFY(Tone(m_fx + QStringLiteral("/Efx/Aplausos/largo.mp3"), 6));
    // The hour files of now and of the next hour (the hour may turn meanwhile), and
    // the minutes: short, so the announcement ends soon.
    const QTime now = QTime::currentTime();
    for (int h : {now.hour(), (now.hour() + 1) % 24}) {
        const QString name = h == 0 ? QStringLiteral("HRS00_O.mp3")
                                    : QStringLiteral("HRS%1.mp3").arg(h, 2, 10, QLatin1Char('0'));
        QVERIFY(Tone(m_fx + QStringLiteral("/Time/Ana/") + name, 0.5));
    }
    for (int m = 0; m < 60; ++m)
        QVERIFY(QFile::copy(
            m_fx + QStringLiteral("/Efx/Aplausos/corto.mp3"),
            m_fx + QStringLiteral("/Time/Ana/MIN%1.mp3").arg(m, 2, 10, QLatin1Char('0'))));
}

void TstAsRunWiring::init() {
    QVERIFY(desktest::EnterNewWorkFolder(m_work));
    QVERIFY(desktest::OpenDesk(m_w, m_work->path()));
}

void TstAsRunWiring::cleanup() {
    desktest::CloseDesk(m_w, m_work);
}

QList<QStringList> TstAsRunWiring::Lines() {
    m_w->AsRun()->Flush();
    return m_w->AsRun()->Read(QDate::currentDate());
}

QString TstAsRunWiring::OnAir() const {
    const auto& open = m_w->Airings().Open(AiringSource::Playlist);
    return open ? open->name : QString();
}

void TstAsRunWiring::rowsThatAiredAndHowTheyEnded() {
    // A caption linked to the second row.
    QTreeWidgetItem* caption = m_w->lstTextos->AddItem();
    for (const char* text : {"Ana Pérez", "La charla, \"en vivo\"", "Sala 2"})
        m_w->lstTextos->AddSubItem(caption, QString::fromUtf8(text));
    desktest::AddRow(m_w.get(), m_one);
    desktest::AddRow(m_w.get(), m_ten, QStringLiteral("1"));
    desktest::AddRow(m_w.get(), m_six);
    m_w->cmdNext->click();
    // The first clip runs to its end and the second starts by itself.
    QTRY_COMPARE_WITH_TIMEOUT(Lines().size(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_w->CurrentIndex == 1 && m_w->LastTimeMs > 500, 20000);
    // The operator deletes the row on air: its line still names it as it started.
    m_w->lstPlayList->DeleteItem(1);
    m_w->cmdNext->click(); // the third row, now second
    QTRY_COMPARE_WITH_TIMEOUT(Lines().size(), 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(OnAir() == QFileInfo(m_six).fileName(), 20000);
    QTest::qWait(300);
    m_w->cmdStop->click();
    const QList<QStringList> lines = Lines();
    QCOMPARE(lines.size(), 3);

    const struct {
        QString name, location, caption, ending;
        int row;
        qint64 plannedMs;
    } expected[] = {
        {QFileInfo(m_one).fileName(), m_one, {}, QStringLiteral("fin"), 1, 1000},
        {QFileInfo(m_ten).fileName(), m_ten, QStringLiteral("Ana Pérez — La charla, \"en vivo\""),
         QStringLiteral("siguiente"), 2, 10000},
        {QFileInfo(m_six).fileName(), m_six, {}, QStringLiteral("parada"), 2, 6000},
    };
    QSet<QString> ids;
    for (int i = 0; i < 3; ++i) {
        const QStringList& line = lines[i];
        const auto& want = expected[i];
        QCOMPARE(line.size(), 13);
        QCOMPARE(line[Source], QStringLiteral("playlist"));
        QCOMPARE(line[Name], want.name);
        QCOMPARE(line[Location], want.location);
        QCOMPARE(line[Caption], want.caption);
        QCOMPARE(line[Ending], want.ending);
        QCOMPARE(line[Row].toInt(), want.row);
        QCOMPARE(line[Title], QString());
        QCOMPARE(line[Date], QDate::currentDate().toString(Qt::ISODate));
        // The clips' own lengths (the encoder may add a frame).
        QVERIFY2(std::abs(Ms(line[Planned]) - want.plannedMs) <= 200, qPrintable(line[Planned]));
        const QDateTime start = QDateTime::fromString(line[Start], Qt::ISODateWithMs);
        const QDateTime end = QDateTime::fromString(line[End], Qt::ISODateWithMs);
        QVERIFY2(start.isValid() && end.isValid() && start <= end, qPrintable(line.join('|')));
        QCOMPARE(Ms(line[Aired]), start.msecsTo(end));
        ids.insert(line[Id]);
    }
    QCOMPARE(ids.size(), 3);
    // Each aired for a while; the ones cut by Next and Stop less than their length.
    QVERIFY2(Ms(lines[0][Aired]) > 0, qPrintable(lines[0][Aired]));
    QVERIFY(Ms(lines[1][Aired]) > 0 && Ms(lines[1][Aired]) < 10000);
    QVERIFY(Ms(lines[2][Aired]) > 0 && Ms(lines[2][Aired]) < 6000);
    // One row on air at a time: each ended before the next one went on air.
    for (int i = 1; i < 3; ++i)
        QVERIFY2(QDateTime::fromString(lines[i - 1][End], Qt::ISODateWithMs) <=
                     QDateTime::fromString(lines[i][Start], Qt::ISODateWithMs),
                 qPrintable(lines[i - 1][End] + u' ' + lines[i][Start]));
    // A second Stop writes nothing more.
    m_w->cmdStop->click();
    QCOMPARE(Lines().size(), 3);
}

void TstAsRunWiring::failedRowsAreLoggedAsFailures_data() {
    QTest::addColumn<bool>("skip");
    QTest::addColumn<QStringList>("endings");
    // Off: the first row fails and the list stands. On: both fail, the first once
    // more, and the third failure in a row stops the list.
    QTest::newRow("\"Saltar pistas con error\" off") << false << QStringList{"error"};
    QTest::newRow("\"Saltar pistas con error\" on")
        << true << QStringList{"saltada", "saltada", "error"};
}

void TstAsRunWiring::failedRowsAreLoggedAsFailures() {
    QFETCH(bool, skip);
    QFETCH(QStringList, endings);
    m_w->chkSaltarError->setChecked(skip);
    desktest::AddRow(m_w.get(), m_cut[0]);
    desktest::AddRow(m_w.get(), m_cut[1]);
    m_w->txtRepeat->setValue(1);
    m_w->cmdNext->click();
    QTRY_COMPARE_WITH_TIMEOUT(Lines().size(), endings.size(), 20000);
    // Nothing further once the list stands.
    QTest::qWait(1500);
    const QList<QStringList> lines = Lines();
    QCOMPARE(lines.size(), endings.size());
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(lines[i][Ending], endings[i]);
        QCOMPARE(lines[i][Location], m_cut[i % 2]);
        QCOMPARE(lines[i][Row].toInt(), i % 2 + 1);
        // Nothing of it aired.
        QCOMPARE(Ms(lines[i][Aired]), 0);
    }
}

void TstAsRunWiring::closeEndsWhatIsOnAir() {
    desktest::AddRow(m_w.get(), m_ten);
    m_w->cmdNext->click();
    QTRY_VERIFY_WITH_TIMEOUT(OnAir() == QFileInfo(m_ten).fileName(), 20000);
    QTest::qWait(600);
    const QString path = m_w->AsRun()->PathFor(QDate::currentDate());
    // The close box asks first while a clip plays: the operator says Sí.
    const auto ask = TfrmMain::Ask;
    QString asked;
    TfrmMain::Ask = [&](QWidget*, const QString& text, bool) {
        asked = text;
        return true;
    };
    const bool closed = m_w->close();
    TfrmMain::Ask = ask;
    QVERIFY(closed);
    QVERIFY2(asked.startsWith(QStringLiteral("¿Cerrar Tavoria?")), qPrintable(asked));
    // On the disk by the time the window has gone.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QStringList> lines = ParseCsv(file.readAll());
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], AsRunColumns());
    QCOMPARE(lines[1][Ending], QStringLiteral("cierre"));
    QVERIFY2(Ms(lines[1][Aired]) >= 500, qPrintable(lines[1].join(u'|')));
}

void TstAsRunWiring::effectsAndTheTalkingClock() {
    m_w->txtFolderCunas->setText(m_fx);
    m_w->tabEfectos->ClickTab(0);
    QCOMPARE(m_w->lstJingles->RowCount(), 2);
    const int card = m_w->cboSoundCue->findText(QStringLiteral("JingleCard"));
    if (card <= 0)
        TAVORIA_SKIP_WITHOUT_SESSION("no JingleCard sink in this session");
    m_w->cboSoundCue->setCurrentIndex(card);
    m_w->cboSoundCueChange();
    auto play = [&](const QString& name) {
        for (int i = 0; i < m_w->lstJingles->RowCount(); ++i)
            if (TListView::SubItem(m_w->lstJingles->Row(i), 0) == name)
                m_w->lstJingles->setCurrentItem(m_w->lstJingles->Row(i));
        m_w->lstJinglesDblClick();
    };
    // The long effect is cut by the short one, which plays to its end; the long one
    // again, stopped by the operator.
    play(QStringLiteral("largo.mp3"));
    QTest::qWait(300);
    play(QStringLiteral("corto.mp3"));
    QTRY_COMPARE_WITH_TIMEOUT(Lines().size(), 2, 15000);
    play(QStringLiteral("largo.mp3"));
    QTest::qWait(300);
    m_w->cmdStopCue->click();
    // The talking clock plays its hour and its minutes, then ends.
    m_w->cboHoras->setCurrentIndex(m_w->cboHoras->findText(QStringLiteral("Ana")));
    m_w->lblHoraClick();
    QTRY_COMPARE_WITH_TIMEOUT(Lines().size(), 4, 15000);
    const QList<QStringList> lines = Lines();
    const struct {
        const char* source;
        const char* name;
        const char* ending;
    } expected[] = {{"efecto", "largo.mp3", "siguiente"},
                    {"efecto", "corto.mp3", "fin"},
                    {"efecto", "largo.mp3", "parada"},
                    {"hora", nullptr, "fin"}};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(lines[i][Source], QString::fromUtf8(expected[i].source));
        QCOMPARE(lines[i][Ending], QString::fromUtf8(expected[i].ending));
        QCOMPARE(lines[i][Row], QString()); // no row
        if (expected[i].name)
            QCOMPARE(lines[i][Name], QString::fromUtf8(expected[i].name));
    }
    QVERIFY(std::abs(Ms(lines[1][Planned]) - 1000) <= 150);
    QVERIFY(Ms(lines[1][Aired]) > 0);
    QVERIFY(lines[3][Name].startsWith(QStringLiteral("Hora ")));
    QVERIFY(lines[3][Location].contains(QStringLiteral("Ana")));
    // The hour (0.5 s) and the minutes (1 s) were both said; midnight's hour is said in
    // one file, without minutes.
    const bool midnight = lines[3][Name].mid(5, 2) == QStringLiteral("00");
    QVERIFY2(Ms(lines[3][Aired]) >= (midnight ? 400 : 1200),
             qPrintable(lines[3][Name] + QLatin1Char(' ') + lines[3][Aired]));
}

void TstAsRunWiring::remainingFileFollowsTheMediaOnAir() {
    const QString file = m_work->filePath(QStringLiteral("restante.txt"));
    desktest::AddRow(m_w.get(), m_ten);
    m_w->cmdNext->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_w->LastTimeMs > 1500, 20000);
    // Written on the second: mm:ss, never more than the clip, and going down.
    QTRY_VERIFY_WITH_TIMEOUT(ReadText(file).startsWith(QStringLiteral("00:0")), 3000);
    const QString first = ReadText(file);
    QVERIFY2(first >= QStringLiteral("00:01") && first <= QStringLiteral("00:09"),
             qPrintable(first));
    QTRY_VERIFY_WITH_TIMEOUT(ReadText(file) < first && !ReadText(file).isEmpty(), 5000);
    QVERIFY(m_w->RemainingNowMs() > 0 && m_w->RemainingNowMs() <= 10000);
    // Stopped: empty on the next second.
    m_w->cmdStop->click();
    QTRY_COMPARE_WITH_TIMEOUT(ReadText(file), QString(), 5000);
    QCOMPARE(m_w->RemainingNowMs(), -1);
}

void TstAsRunWiring::unwritableFolderIsToldOnce() {
    desktest::AddRow(m_w.get(), m_ten);
    desktest::AddRow(m_w.get(), m_ten);
    desktest::AddRow(m_w.get(), m_ten);
    m_w->cmdNext->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_w->LastTimeMs > 300, 20000);
    // The output folder becomes a path no folder can be made at (a file stands
    // there; root too is refused).
    const QString file = m_work->filePath(QStringLiteral("un archivo"));
    QVERIFY(QFile(file).open(QIODevice::WriteOnly));
    m_w->txtCurrentSong->setText(file);
    const QString message = QStringLiteral("asrun-") + QDate::currentDate().toString(Qt::ISODate);
    m_w->cmdNext->click(); // the first row's line cannot be written
    QTRY_VERIFY_WITH_TIMEOUT(m_w->barStatus->Panel(0)->text().contains(message), 10000);
    QCOMPARE(ReadText(QStringLiteral("debug.txt")).count(message), 1);
    // Told once: a second failure adds nothing while the folder stays wrong.
    QTRY_VERIFY_WITH_TIMEOUT(m_w->LastTimeMs > 300, 20000);
    m_w->cmdNext->click();
    m_w->AsRun()->Flush();
    QTest::qWait(300);
    QCOMPARE(ReadText(QStringLiteral("debug.txt")).count(message), 1);
    // The show went on: the third row plays.
    QTRY_VERIFY_WITH_TIMEOUT(m_w->CurrentIndex == 2 && m_w->LastTimeMs > 300, 20000);
    // The folder back: the next line is written again.
    m_w->txtCurrentSong->setText(m_work->path());
    m_w->cmdStop->click();
    QTRY_COMPARE(Lines().size(), 1);
    QCOMPARE(Lines()[0][Ending], QStringLiteral("parada"));
}

QTEST_MAIN(TstAsRunWiring)
#include "tst_asrunwiring.moc"
