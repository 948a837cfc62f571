// The as-run log: its lines as a spreadsheet reads them back, the day's file, a
// folder that cannot be written, a full disk and a kill in the middle of appends;
// the remaining-time text.
#include "desk/AiringRecorder.h"
#include "desk/AsRunLog.h"
#include "desk/RemainingTime.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// A fixed airing starting at 21:05:07.250 and lasting 83 125 ms, so it ends at 21:06:30.375,
// against 90 000 ms planned. Only the id differs between calls, and the row is 4 for playlist
// airings and 0 otherwise.
Airing Sample(AiringSource source, AiringEnd ending) {
    Airing a;
    a.id = NewAiringId();
    a.start = QDateTime(QDate(2026, 12, 13), QTime(21, 5, 7, 250));
    a.end = a.start.addMSecs(83'125);
    a.plannedMs = 90'000;
    a.source = source;
    a.row = source == AiringSource::Playlist ? 4 : 0;
    a.name = QStringLiteral("Cortinilla");
    a.location = QStringLiteral("/media/show/cortinilla.mp4");
    a.ending = ending;
    return a;
}

// The whole file, or an empty array when it cannot be opened.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Covers the line format, the per-day log files, the recorder and the remaining-time text. main
// doubles as the writer process that the kill test stops.
class TstAsRun : public QObject {
    Q_OBJECT
private slots:
    void lineFields_data();
    void lineFields();
    void quotingRoundTrips_data();
    void quotingRoundTrips();
    void headerOnceAndDayOfStart();
    void unwritableFolderReportedOnceThenRecovered();
    void fullDiskLeavesNoHalfLine();
    void killDuringAppendsLeavesWholeLines();
    void lastAiringsSpanYesterday();
    void recorderEndsEachSourcesAiring();
    void remainingText_data();
    void remainingText();
};

void TstAsRun::lineFields_data() {
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("ending");
    QTest::addColumn<QString>("sourceText");
    QTest::addColumn<QString>("endText");
    QTest::addColumn<QString>("row");
    // Every source crossed with every ending gives 3 × 6 = 18 rows. Only playlist airings expect a
    // row number in the line.
    const struct {
        AiringSource source;
        const char* text;
        const char* row;
    } sources[] = {{AiringSource::Playlist, "playlist", "4"},
                   {AiringSource::Effect, "efecto", ""},
                   {AiringSource::Clock, "hora", ""}};
    const struct {
        AiringEnd end;
        const char* text;
    } endings[] = {{AiringEnd::End, "fin"},         {AiringEnd::Next, "siguiente"},
                   {AiringEnd::Stop, "parada"},     {AiringEnd::Error, "error"},
                   {AiringEnd::Skipped, "saltada"}, {AiringEnd::Close, "cierre"}};
    for (const auto& s : sources)
        for (const auto& e : endings)
            QTest::addRow("%s/%s", s.text, e.text)
                << int(s.source) << int(e.end) << QString::fromLatin1(s.text)
                << QString::fromLatin1(e.text) << QString::fromLatin1(s.row);
}

void TstAsRun::lineFields() {
    QFETCH(int, source);
    QFETCH(int, ending);
    const Airing a = Sample(AiringSource(source), AiringEnd(ending));
    // One airing becomes one CSV record ending in CRLF.
    const QByteArray line = AsRunLine(a);
    QVERIFY(line.endsWith("\r\n"));
    const QList<QStringList> records = ParseCsv(line);
    QCOMPARE(records.size(), 1);
    const QStringList& f = records.front();
    // The field count matches the column list, so readers can index fields by position.
    QCOMPARE(f.size(), AsRunColumns().size());
    QCOMPARE(f[0], a.id);
    QCOMPARE(f[1], QStringLiteral("2026-12-13"));
    // Local time to the millisecond, with the offset that makes it one instant.
    QVERIFY2(f[2].startsWith(QStringLiteral("2026-12-13T21:05:07.250")), qPrintable(f[2]));
    QVERIFY2(f[3].startsWith(QStringLiteral("2026-12-13T21:06:30.375")), qPrintable(f[3]));
    // The start field parses back to the same instant.
    QCOMPARE(QDateTime::fromString(f[2], Qt::ISODateWithMs), a.start);
    // Planned 90 000 ms and aired 83 125 ms, written as hours:minutes:seconds.milliseconds.
    QCOMPARE(f[4], QStringLiteral("00:01:30.000"));
    QCOMPARE(f[5], QStringLiteral("00:01:23.125"));
    QTEST(f[6], "sourceText");
    // Empty for effects and the clock, 4 for the playlist.
    QTEST(f[7], "row");
    QCOMPARE(f[9], a.location);
    QTEST(f[12], "endText");
}

void TstAsRun::quotingRoundTrips_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("written");
    // Fields with a comma, quote or line break are quoted, with inner quotes doubled. The
    // surrounding commas show the name is a whole field.
    QTest::newRow("plain") << QStringLiteral("Apertura") << QByteArray(",Apertura,");
    QTest::newRow("comma") << QStringLiteral("Pérez, Ana") << QByteArray(",\"Pérez, Ana\",");
    QTest::newRow("quotes") << QStringLiteral("El \"gran\" día")
                            << QByteArray(",\"El \"\"gran\"\" día\",");
    QTest::newRow("line break") << QStringLiteral("uno\ndos") << QByteArray(",\"uno\ndos\",");
    QTest::newRow("cr lf") << QStringLiteral("uno\r\ndos") << QByteArray(",\"uno\r\ndos\",");
    // A lone quote is written as four quote characters: an opening quote, the doubled quote and a
    // closing quote.
    QTest::newRow("leading quote only") << QStringLiteral("\"") << QByteArray(",\"\"\"\",");
}

void TstAsRun::quotingRoundTrips() {
    QFETCH(QString, name);
    QFETCH(QByteArray, written);
    Airing a = Sample(AiringSource::Playlist, AiringEnd::End);
    a.name = name;
    // The caption carries the same characters around a non-ASCII dash and is checked in field 11.
    a.caption = name + QStringLiteral(" — ") + name;
    const QByteArray line = AsRunLine(a);
    QVERIFY2(line.contains(written), line.constData());
    // Two lines one after the other still read as two records.
    const QList<QStringList> records = ParseCsv(line + line);
    QCOMPARE(records.size(), 2);
    for (const QStringList& f : records) {
        QCOMPARE(f.size(), AsRunColumns().size());
        // Field 8 is the name and field 11 the caption.
        QCOMPARE(f[8], name);
        QCOMPARE(f[11], a.caption);
    }
}

void TstAsRun::headerOnceAndDayOfStart() {
    QTemporaryDir dir;
    AsRunLog log([&] { return dir.path(); });
    // An airing across midnight belongs to the day it started.
    Airing late = Sample(AiringSource::Playlist, AiringEnd::Next);
    late.start = QDateTime(QDate(2026, 12, 13), QTime(23, 59, 58));
    late.end = QDateTime(QDate(2026, 12, 14), QTime(0, 0, 3));
    Airing next = Sample(AiringSource::Effect, AiringEnd::End);
    next.start = late.end;
    next.end = next.start.addSecs(2);
    log.Append(late);
    log.Append(next);
    log.Append(Sample(AiringSource::Clock, AiringEnd::Stop));
    log.Flush();
    const QByteArray day13 = ReadAll(dir.filePath(QStringLiteral("asrun-2026-12-13.csv")));
    const QByteArray day14 = ReadAll(dir.filePath(QStringLiteral("asrun-2026-12-14.csv")));
    QVERIFY(day13.startsWith(AsRunHeader()));
    QVERIFY(day14.startsWith(AsRunHeader()));
    // The header is written once per day file, as its first line.
    QCOMPARE(day13.count(AsRunHeader()), 1);
    const QList<QStringList> read13 = log.Read(QDate(2026, 12, 13));
    // Read returns data records without the header: the late airing and the clock sample, in
    // append order.
    QCOMPARE(read13.size(), 2);
    QCOMPARE(read13[0][0], late.id);
    // 23:59:58 to 00:00:03 is 5 s aired.
    QCOMPARE(read13[0][5], QStringLiteral("00:00:05.000"));
    QCOMPARE(read13[1][6], QStringLiteral("hora"));
    const QList<QStringList> read14 = log.Read(QDate(2026, 12, 14));
    QCOMPARE(read14.size(), 1);
    QCOMPARE(read14[0][0], next.id);
}

void TstAsRun::unwritableFolderReportedOnceThenRecovered() {
    QTemporaryDir dir;
    // The output folder is a plain file: no log can be made inside it (whoever
    // runs the test, root included).
    const QString blocked = dir.filePath(QStringLiteral("salida"));
    {
        QFile f(blocked);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QString folder = blocked;
    AsRunLog log([&] { return folder; });
    QSignalSpy failed(&log, &AsRunLog::failed);
    QSignalSpy recovered(&log, &AsRunLog::recovered);
    for (int i = 0; i < 3; ++i)
        log.Append(Sample(AiringSource::Playlist, AiringEnd::End));
    log.Flush();
    // Three failed appends give a single failed signal, and processing further events adds none.
    // The message names the day file.
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY(failed.front().front().toString().contains(QStringLiteral("asrun-2026-12-13.csv")));
    QCoreApplication::processEvents();
    QCOMPARE(failed.size(), 1);
    // Replacing the file with a real folder lets the next append succeed.
    QVERIFY(QFile::remove(blocked));
    QVERIFY(QDir().mkdir(blocked));
    const Airing a = Sample(AiringSource::Effect, AiringEnd::End);
    log.Append(a);
    log.Flush();
    QTRY_COMPARE(recovered.size(), 1);
    // Only the line appended after recovery is in the file; the three earlier ones were not kept.
    QCOMPARE(log.Read(QDate(2026, 12, 13)).size(), 1);
    // Failing again is told again.
    QVERIFY(QDir(blocked).removeRecursively());
    // Turns the folder back into a plain file so the next append fails again.
    QFile(blocked).open(QIODevice::WriteOnly);
    log.Append(a);
    log.Flush();
    QTRY_COMPARE(failed.size(), 2);
}

void TstAsRun::fullDiskLeavesNoHalfLine() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("asrun-2026-12-13.csv"));
    const QByteArray first = AsRunLine(Sample(AiringSource::Playlist, AiringEnd::End));
    // An empty string means success. The first append also writes the header, so whole is the
    // header plus one line.
    QCOMPARE(AppendAsRunLine(path, first), QString());
    const qint64 whole = QFileInfo(path).size();
    // A file size limit stands in for a full disk: the next line fits only in part.
    struct rlimit old {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ would otherwise end the process when a write crosses the limit. Ignoring it turns
    // the write into a failure that is reported as an error.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Leaves 20 bytes of room, less than one line, so the append can only be partial.
    small.rlim_cur = rlim_t(whole + 20);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString error = AppendAsRunLine(path, first);
    // The limit and handler are restored before any check, so a failing comparison cannot leave
    // them in place.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    QVERIFY(!error.isEmpty());
    // The partial bytes are gone: the file is back to the header and one whole line.
    QCOMPARE(QFileInfo(path).size(), whole);
    QCOMPARE(ReadAll(path), AsRunHeader() + first);
}

void TstAsRun::killDuringAppendsLeavesWholeLines() {
    QTemporaryDir dir;
    {
        // The first part of a line whose quoted name holds a line break of its own:
        // only the whole records before it stay.
        const QString cut = dir.filePath(QStringLiteral("cut.csv"));
        Airing first = Sample(AiringSource::Playlist, AiringEnd::End);
        first.name = QStringLiteral("uno\r\ndos");
        const QByteArray whole = AsRunHeader() + AsRunLine(first);
        QFile f(cut);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Writes the whole file, then the same line up to and including the d of dos, which sits
        // inside an open quote, so the tail looks like a record still open.
        f.write(whole + AsRunLine(first).left(AsRunLine(first).indexOf("dos") + 1));
        f.close();
        const QByteArray next = AsRunLine(Sample(AiringSource::Effect, AiringEnd::Next));
        QCOMPARE(AppendAsRunLine(cut, next), QString());
        // The append drops the broken tail before writing, leaving the header, the whole line and
        // the new line.
        QCOMPARE(ReadAll(cut), whole + next);
    }
    const QString path = dir.filePath(QStringLiteral("asrun-2026-12-13.csv"));
    // Five runs of the writer from main, each killed once the file has grown past another 4 KiB.
    for (int round = 0; round < 5; ++round) {
        QProcess writer;
        writer.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--append-forever"), path});
        QVERIFY(writer.waitForStarted());
        // Killed once it has written something, at whatever point it then is.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 4096 * (round + 1), 30000);
        writer.kill();
        QVERIFY(writer.waitForFinished());
    }
    // A kill inside a write leaves the first part of its line: the next line
    // appended (here, as after the desk's next start) takes it back first.
    Airing next = Sample(AiringSource::Playlist, AiringEnd::End);
    next.name = QStringLiteral("después");
    QCOMPARE(AppendAsRunLine(path, AsRunLine(next)), QString());
    const QByteArray bytes = ReadAll(path);
    QVERIFY(bytes.endsWith(AsRunLine(next)));
    const QList<QStringList> records = ParseCsv(bytes);
    // More than ten records show the writers got well past the header.
    QVERIFY(records.size() > 10);
    QCOMPARE(records.front(), AsRunColumns());
    // A single header even though five writers opened the same file in turn.
    QCOMPARE(bytes.count(AsRunHeader()), 1);
    // Every data record has full width and the writer's ending, fin, so no cut line was read back
    // as a record.
    for (const QStringList& f : records.mid(1)) {
        QCOMPARE(f.size(), AsRunColumns().size());
        QCOMPARE(f[12], QStringLiteral("fin"));
    }
}

void TstAsRun::lastAiringsSpanYesterday() {
    QTemporaryDir dir;
    AsRunLog log([&] { return dir.path(); });
    QStringList ids;
    const QDate today(2026, 12, 13);
    // 25 airings the day before, from 20:00 to 20:24, then 3 on the day itself at 01:00 to 01:02,
    // giving 28 ids in append order.
    for (int i = 0; i < 25; ++i) {
        Airing a = Sample(AiringSource::Playlist, AiringEnd::Next);
        a.start = QDateTime(today.addDays(-1), QTime(20, 0).addSecs(i * 60));
        a.end = a.start.addSecs(30);
        ids << a.id;
        log.Append(a);
    }
    for (int i = 0; i < 3; ++i) {
        Airing a = Sample(AiringSource::Effect, AiringEnd::End);
        a.start = QDateTime(today, QTime(1, i));
        a.end = a.start.addSecs(5);
        ids << a.id;
        log.Append(a);
    }
    log.Flush();
    // Last reaches back into the previous day's file: the 3 from the day plus the 17 latest before
    // it, oldest first.
    const QList<QStringList> last = log.Last(20, today);
    QCOMPARE(last.size(), 20);
    QCOMPARE(last.front()[0], ids[ids.size() - 20]);
    QCOMPARE(last.back()[0], ids.back());
    QCOMPARE(log.Last(2, today).front()[0], ids[ids.size() - 2]);
    // Far from any written day, nothing is returned.
    QVERIFY(log.Last(20, today.addDays(5)).isEmpty());
}

void TstAsRun::recorderEndsEachSourcesAiring() {
    QTemporaryDir dir;
    AsRunLog log([&] { return dir.path(); });
    QDateTime now(QDate(2026, 12, 13), QTime(10, 0));
    // The recorder takes its time from the callable, so the test moves now by hand.
    AiringRecorder recorder(&log, [&] { return now; });
    auto row = [](const char* name, int number) {
        Airing a;
        a.source = AiringSource::Playlist;
        a.row = number;
        a.name = QString::fromLatin1(name);
        return a;
    };
    recorder.End(AiringSource::Playlist, AiringEnd::Stop); // nothing on air: no line
    recorder.Begin(row("A", 1));
    // The planned length attaches to the playlist airing open now, A, and only A shows 30 s below.
    recorder.SetPlanned(AiringSource::Playlist, 30'000);
    now = now.addSecs(12);
    recorder.Begin(row("B", 2)); // A ends as the list goes on
    now = now.addSecs(3);
    Airing jingle;
    jingle.source = AiringSource::Effect;
    jingle.name = QStringLiteral("Aplausos");
    // An effect opens alongside the playlist row; each source keeps its own open airing.
    recorder.Begin(jingle);
    now = now.addSecs(2);
    // B stops at 10:00:17 after 5 s, while the effect started at 10:00:15 stays open.
    recorder.End(AiringSource::Playlist, AiringEnd::Stop);
    Airing clock;
    clock.source = AiringSource::Clock;
    clock.name = QStringLiteral("10:00");
    recorder.Begin(clock);
    QVERIFY(recorder.Open(AiringSource::Clock).has_value());
    now = now.addSecs(1);
    // Closes every open airing as cierre: the effect after 3 s and the clock after 1 s.
    recorder.EndAll(AiringEnd::Close);
    QVERIFY(!recorder.Open(AiringSource::Effect).has_value());
    // A row that fails before it airs: no aired time, though the clock moves on
    // between any two looks at it; the row still open before it ends as the list
    // goes on.
    AiringRecorder ticking(&log, [&] { return now = now.addMSecs(1); });
    ticking.Begin(row("C", 3));
    // Failed closes C as siguiente after 1 ms, then writes D with no aired time and the ending
    // error, leaving nothing open.
    ticking.Failed(row("D", 4), AiringEnd::Error);
    QVERIFY(!ticking.Open(AiringSource::Playlist).has_value());
    log.Flush();
    const QList<QStringList> lines = log.Read(now.date());
    // name, aired, source, ending
    const QList<QStringList> expected{
        {"A", "00:00:12.000", "playlist", "siguiente", "00:00:30.000"},
        {"B", "00:00:05.000", "playlist", "parada", ""},
        {"Aplausos", "00:00:03.000", "efecto", "cierre", ""},
        {"10:00", "00:00:01.000", "hora", "cierre", ""},
        {"C", "00:00:00.001", "playlist", "siguiente", ""},
        {"D", "00:00:00.000", "playlist", "error", ""},
    };
    QCOMPARE(lines.size(), expected.size());
    QSet<QString> ids;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Picks the name, aired, source, ending and planned fields of each line.
        const QStringList got{lines[i][8], lines[i][5], lines[i][6], lines[i][12], lines[i][4]};
        QCOMPARE(got, expected[i]);
        ids.insert(lines[i][0]);
    }
    // Every airing got an id of its own.
    QCOMPARE(ids.size(), lines.size());
}

void TstAsRun::remainingText_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    // -1 means nothing is playing and gives an empty text.
    QTest::newRow("nothing plays") << qint64(-1) << QString();
    QTest::newRow("end") << qint64(0) << QStringLiteral("00:00");
    // Partial seconds round up, so 1 ms left shows as one second.
    QTest::newRow("part of a second rounds up") << qint64(1) << QStringLiteral("00:01");
    QTest::newRow("whole second") << qint64(59'000) << QStringLiteral("00:59");
    // 754 200 ms is 754.2 s, rounded up to 755 s, which is 12:35.
    QTest::newRow("minutes") << qint64(754'200) << QStringLiteral("12:35");
    QTest::newRow("just under an hour") << qint64(3'599'000) << QStringLiteral("59:59");
    // From one hour on, the hours appear without padding.
    QTest::newRow("an hour") << qint64(3'600'000) << QStringLiteral("1:00:00");
    QTest::newRow("hours") << qint64(2 * 3'600'000 + 5 * 60'000 + 9'000)
                           << QStringLiteral("2:05:09");
}

void TstAsRun::remainingText() {
    QFETCH(qint64, ms);
    QTEST(RemainingText(ms), "text");
    // By these cases the first argument is the length and the second the position. A length of 0
    // gives -1, a position past the end clamps to 0, and 10 000 − 2 500 gives 7 500.
    QCOMPARE(RemainingMs(0, 500), qint64(-1));
    QCOMPARE(RemainingMs(10'000, 12'000), qint64(0));
    QCOMPARE(RemainingMs(10'000, 2'500), qint64(7'500));
}

// The same binary runs as the kill test's writer when given --append-forever and a path, and as
// the test runner otherwise.
int main(int argc, char** argv) {
    // The writer a test kills: appends lines for as long as it lives.
    if (argc == 3 && qstrcmp(argv[1], "--append-forever") == 0) {
        QCoreApplication app(argc, argv);
        const QString path = QString::fromLocal8Bit(argv[2]);
        Airing a = Sample(AiringSource::Playlist, AiringEnd::End);
        // The name holds a comma, quotes and a line break, and the caption is 300 characters, so a
        // kill often lands inside a quoted field.
        a.name = QStringLiteral("Una fila, con \"comillas\" y\nsalto de línea");
        a.caption = QString(300, QLatin1Char('x'));
        const QByteArray line = AsRunLine(a);
        // Exits with status 1 only when an append fails; otherwise it runs until killed.
        for (;;)
            if (!AppendAsRunLine(path, line).isEmpty())
                return 1;
    }
    QCoreApplication app(argc, argv);
    TstAsRun test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_asrun.moc"
