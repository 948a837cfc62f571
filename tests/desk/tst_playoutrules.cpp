// The playout's rules one by one: the options of a media, the order of the rows, the
// markers through edits, the end-of-media plan, when a media is on air and its end
// time.
#include "desk/PlaylistCursor.h"
#include "desk/PlayoutRules.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {
void Touch(const QString& path) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}
} // namespace

class TstPlayoutRules : public QObject {
    Q_OBJECT
private slots:
    void playOptions_data();
    void playOptions();
    void sequencing();
    void markersFollowTheirRows_data();
    void markersFollowTheirRows();
    void endOfMedia_data();
    void endOfMedia();
    void endTime();
    void onAirMedia_data();
    void onAirMedia();
    void endTimeFollowsTheMedia_data();
    void endTimeFollowsTheMedia();
};

void TstPlayoutRules::playOptions_data() {
    QTest::addColumn<QString>("file");       // created under the media folder ("" = none)
    QTest::addColumn<QStringList>("covers"); // created beside it
    QTest::addColumn<bool>("workDirCover");  // "cover.png" in the working folder
    QTest::addColumn<bool>("udp");
    QTest::addColumn<QString>("expectedCover"); // relative to the media folder, or "cover.png"
    QTest::addColumn<QString>("expectedStatus");
    QTest::newRow("mp4, udp") << "clip.mp4" << QStringList{"cover.png"} << false << true << ""
                              << "";
    QTest::newRow("mp3 with png and jpg takes png")
        << "song.mp3" << QStringList{"cover.png", "cover.jpg"} << false << false << "cover.png"
        << "media/cover.png";
    QTest::newRow("mp3 with jpg only")
        << "song.mp3" << QStringList{"cover.jpg"} << false << false << "cover.jpg"
        << "media/cover.jpg";
    QTest::newRow("mp3 without cover, working folder has one")
        << "song.mp3" << QStringList{} << true << false << "<work>"
        << "cover.png";
    QTest::newRow("mp3 without any cover") << "song.mp3" << QStringList{} << false << false << ""
                                           << "cover.png";
    QTest::newRow("upper-case MP3 gets no cover")
        << "SONG.MP3" << QStringList{"cover.png"} << false << false << ""
        << "";
    QTest::newRow("mp3 that does not exist")
        << "" << QStringList{"cover.png"} << false << false << ""
        << "";
    QTest::newRow("awkward folder name")
        << "a b #1 %20/song.mp3" << QStringList{"cover.jpg"} << false << true << "cover.jpg"
        << "media/a b #1 %20/cover.jpg";
}

void TstPlayoutRules::playOptions() {
    QFETCH(QString, file);
    QFETCH(QStringList, covers);
    QFETCH(bool, workDirCover);
    QFETCH(bool, udp);
    QFETCH(QString, expectedCover);
    QFETCH(QString, expectedStatus);
    QTemporaryDir dir;
    const QString work = dir.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    const QString media = dir.filePath(QStringLiteral("media"));
    const QString path = media + QLatin1Char('/') + (file.isEmpty() ? "gone.mp3" : file);
    const QString folder = QFileInfo(path).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    if (!file.isEmpty())
        Touch(path);
    for (const QString& c : covers)
        Touch(folder + QLatin1Char('/') + c);
    if (workDirCover)
        Touch(work + QStringLiteral("/cover.png"));

    const PlayOptions p = BuildPlayOptions(path, udp, QStringLiteral("127.0.0.1:9010"), work);
    QStringList expected;
    if (udp)
        expected << QStringLiteral(":sout=#udp{dst=127.0.0.1:9010}");
    if (!expectedCover.isEmpty()) {
        const QString coverPath = expectedCover == QStringLiteral("<work>")
                                      ? work + QStringLiteral("/cover.png")
                                      : folder + QLatin1Char('/') + expectedCover;
        // libVLC gets a file URL that names the picture exactly, whatever the path.
        expected << QStringLiteral(":input-slave=") +
                        QUrl::fromLocalFile(coverPath).toString(QUrl::FullyEncoded);
        QVERIFY(QUrl(expected.last().mid(13)).toLocalFile() == coverPath);
    }
    QCOMPARE(p.options, expected);
    QString status = expectedStatus;
    if (status.startsWith(QStringLiteral("media/")))
        status = dir.filePath(status);
    QCOMPARE(p.status, status);
}

void TstPlayoutRules::sequencing() {
    // Three rows, "Repetir desde:" 1: 0, 1, 2, 0, ...
    int next = 0;
    QList<int> played;
    for (int i = 0; i < 4; ++i) {
        const int row = RowToPlay(next, 3);
        played << row;
        next = NextIndexAfter(row, 3, 1);
    }
    QCOMPARE(played, (QList<int>{0, 1, 2, 0}));
    // One row: after Next, NextIndex is "Repetir desde:" - 1.
    QCOMPARE(NextIndexAfter(0, 1, 3), 2);
    // A NextIndex naming no row starts the list again from its first row.
    QCOMPARE(RowToPlay(-1, 5), 0);
    QCOMPARE(RowToPlay(7, 5), 0);
    QCOMPARE(RowToPlay(0, 0), -1);
}

// Markers are written "current/next"; the edits act on a list of rows rows.
void TstPlayoutRules::markersFollowTheirRows_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("edit"); // d<i>: delete row i; i<at>x<n>: insert n; m<f>t<t>: move
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("expectedCurrent");
    QTest::addColumn<int>("expectedNext");
    // Five rows, row 2 playing, row 3 next.
    QTest::newRow("delete above both") << 5 << "d0" << 2 << 3 << 1 << 2;
    QTest::newRow("delete the playing row") << 5 << "d2" << 2 << 3 << -1 << 2;
    QTest::newRow("delete the next row: the one below takes its place")
        << 5 << "d3" << 2 << 3 << 2 << 3;
    QTest::newRow("delete below both") << 5 << "d4" << 2 << 3 << 2 << 3;
    QTest::newRow("delete the next row when it is the last") << 5 << "d4" << 3 << 4 << 3 << 0;
    QTest::newRow("next wrapped to the top, delete above the playing row")
        << 5 << "d1" << 4 << 0 << 3 << 0;
    QTest::newRow("nothing named stays so") << 5 << "d0" << -1 << -1 << -1 << -1;
    QTest::newRow("a \"Repetir desde:\" row beyond the list stays")
        << 2 << "d0" << 1 << 8 << 0 << 8;
    QTest::newRow("beyond the list, the playing last row deleted")
        << 5 << "d4" << 4 << 7 << -1 << 7;
    QTest::newRow("insert above both") << 5 << "i0x2" << 2 << 3 << 4 << 5;
    QTest::newRow("insert between") << 5 << "i3x1" << 2 << 3 << 2 << 4;
    QTest::newRow("insert at the playing row") << 5 << "i2x1" << 2 << 3 << 3 << 4;
    QTest::newRow("append") << 5 << "i5x3" << 2 << 3 << 2 << 3;
    QTest::newRow("append after a next row not there yet: it names the new row")
        << 2 << "i2x2" << 1 << 2 << 1 << 2;
    QTest::newRow("move the playing row down") << 5 << "m2t4" << 2 << 3 << 4 << 2;
    QTest::newRow("move a row from above to below") << 5 << "m0t4" << 2 << 3 << 1 << 2;
    QTest::newRow("move a row from below to above") << 5 << "m4t0" << 2 << 3 << 3 << 4;
    QTest::newRow("move the next row to the top") << 5 << "m3t0" << 2 << 3 << 3 << 0;
    QTest::newRow("move below both") << 5 << "m4t4" << 2 << 3 << 2 << 3;
}

void TstPlayoutRules::markersFollowTheirRows() {
    QFETCH(int, rows);
    QFETCH(QString, edit);
    QFETCH(int, current);
    QFETCH(int, next);
    QFETCH(int, expectedCurrent);
    QFETCH(int, expectedNext);
    // A model of the list: each row is its original number, so the markers can be
    // checked against the rows they named.
    QList<int> list;
    for (int i = 0; i < rows; ++i)
        list << i;
    PlaylistCursor cursor{current, next};
    const QChar kind = edit.at(0);
    const QStringList n = edit.mid(1).split(QRegularExpression(QStringLiteral("[xt]")));
    if (kind == QLatin1Char('d')) {
        list.removeAt(n[0].toInt());
        cursor.RowRemoved(n[0].toInt(), int(list.size()));
    } else if (kind == QLatin1Char('i')) {
        const int before = int(list.size());
        for (int k = 0; k < n[1].toInt(); ++k)
            list.insert(n[0].toInt(), 100 + k);
        cursor.RowsInserted(n[0].toInt(), n[1].toInt(), before);
    } else {
        list.move(n[0].toInt(), n[1].toInt());
        cursor.RowMoved(n[0].toInt(), n[1].toInt(), int(list.size()));
    }
    QCOMPARE(cursor.CurrentIndex, expectedCurrent);
    QCOMPARE(cursor.NextIndex, expectedNext);
    // A marker that still names a row names the same row as before the edit.
    if (expectedCurrent >= 0 && current >= 0 && current < rows)
        QCOMPARE(list.at(cursor.CurrentIndex), current);
    if (next >= 0 && next < rows && list.contains(next) && expectedNext < list.size())
        QCOMPARE(list.at(cursor.NextIndex), next);
}

void TstPlayoutRules::endOfMedia_data() {
    QTest::addColumn<bool>("played");
    QTest::addColumn<bool>("announce");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<bool>("stopAfter");
    QTest::addColumn<bool>("top");
    QTest::addColumn<QString>("plan"); // a r n c, or "-" for nothing
    QTest::newRow("never played: nothing") << false << true << true << false << true << "-";
    QTest::newRow("end already acted on: nothing")
        << false << false << false << false << false << "-";
    QTest::newRow("plain end runs Next") << true << false << false << false << false << "n";
    QTest::newRow("repeat") << true << false << true << false << false << "rn";
    QTest::newRow("stop after this") << true << false << false << true << false << "";
    QTest::newRow("announce and first caption") << true << true << false << false << true << "anc";
}

void TstPlayoutRules::endOfMedia() {
    QFETCH(bool, played);
    QFETCH(bool, announce);
    QFETCH(bool, repeat);
    QFETCH(bool, stopAfter);
    QFETCH(bool, top);
    QFETCH(QString, plan);
    const EndOfMediaPlan p = PlanEndOfMedia(played, announce, repeat, stopAfter, top);
    QString got;
    if (!p.act)
        got = QStringLiteral("-");
    else {
        if (p.announce)
            got += QLatin1Char('a');
        if (p.repeat)
            got += QLatin1Char('r');
        if (p.next)
            got += QLatin1Char('n');
        if (p.firstCaption)
            got += QLatin1Char('c');
    }
    QCOMPARE(got, plan);
}

void TstPlayoutRules::endTime() {
    QCOMPARE(EndTimeText(90 * 60 * 1000, QTime(10, 0, 0)),
             QStringLiteral("Termina a las: 11:30:00"));
    // A length of 25 h shows as 01:00:00 and ends an hour later.
    QCOMPARE(EndTimeText(25LL * 3600 * 1000, QTime(10, 0, 0)),
             QStringLiteral("Termina a las: 11:00:00"));
    QCOMPARE(EndTimeText(1999, QTime(23, 59, 59)), QStringLiteral("Termina a las: 00:00:00"));
}

// The reports of one media, in the order the player delivers them: h (Next handed it
// over), c (media changed), p (playing), s (a stream added), t<ms> (time), e (end),
// x (error). The outcome: A when a report brings the media on air; for an end i
// (ignored), a (aired) or f (failed); for an error x (acted on) or . (already shown).
void TstPlayoutRules::onAirMedia_data() {
    QTest::addColumn<QString>("reports");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("a clip that plays to its end") << "h c p s t0 t250 t500 e"
                                                  << "Aa";
    QTest::newRow("time first, playing last") << "h c t300 s p e"
                                              << "Aa";
    QTest::newRow("cut short after its header: playing and ended at once") << "h c p s t0 e"
                                                                           << "f";
    QTest::newRow("time never past the first frame") << "h c p s t0 t40 e"
                                                     << "f";
    QTest::newRow("no sound or picture stream") << "h c p t300 e"
                                                << "f";
    QTest::newRow("never reported playing") << "h c s t300 e"
                                            << "f";
    QTest::newRow("a second end report") << "h c p s t300 e e"
                                         << "Aai";
    QTest::newRow("the replaced media's end before the new one's change") << "h e c p s t300 e"
                                                                          << "iAa";
    QTest::newRow("an error, then an end") << "h c x e"
                                           << "xi";
    QTest::newRow("two error reports") << "h c x x"
                                       << "x.";
    QTest::newRow("a failed end, then an error") << "h c p s e x"
                                                 << "f.";
    QTest::newRow("an error on air") << "h c p s t300 x e"
                                     << "Axi";
    // E: an end after which the player saw the media give something (decoded, or
    // its data read when it only went out as a stream).
    QTest::newRow("a short clip sent as a stream: its end before any time") << "h c p s E"
                                                                            << "a";
    QTest::newRow("gave something, but never reported playing") << "h c s E"
                                                                << "f";
    QTest::newRow("the replaced media's end, with data read") << "h E c p s t300 e"
                                                              << "iAa";
    QTest::newRow("a second end of a short clip") << "h c p s E E"
                                                  << "ai";
}

void TstPlayoutRules::onAirMedia() {
    QFETCH(QString, reports);
    QFETCH(QString, outcome);
    TOnAirMedia media;
    QString got;
    auto aired = [&](bool cameOnAir) {
        if (cameOnAir)
            got += QLatin1Char('A');
    };
    for (const QString& r : reports.split(QLatin1Char(' '))) {
        switch (r.at(0).toLatin1()) {
        case 'h':
            media.Handed();
            break;
        case 'c':
            media.MediaChanged();
            break;
        case 'p':
            aired(media.Playing());
            break;
        case 's':
            aired(media.StreamAdded());
            break;
        case 't':
            aired(media.Time(r.mid(1).toLongLong()));
            break;
        case 'e':
        case 'E': {
            const TOnAirMedia::End end = media.Ended(r == QStringLiteral("E"));
            got += end == TOnAirMedia::End::Ignore  ? QLatin1Char('i')
                   : end == TOnAirMedia::End::Aired ? QLatin1Char('a')
                                                    : QLatin1Char('f');
            break;
        }
        case 'x':
            got += media.Failed() ? QLatin1Char('x') : QLatin1Char('.');
            break;
        default:
            QFAIL(qPrintable(r));
        }
    }
    QCOMPARE(got, outcome);
}

// What the end time goes through: s<length ms> (its length is reported at the start),
// l<length ms> (reported again after 60 s of play), p (paused), r (resumed), k<ms> (a
// seek by that many ms), f (the media failed), w<ms> (time passes).
void TstPlayoutRules::endTimeFollowsTheMedia_data() {
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("shown");
    QTest::newRow("90 minutes started at 10:00:00") << "s5400000"
                                                    << "Termina a las: 11:30:00";
    QTest::newRow("a pause of 3.45 s") << "s5400000 w1000 p w3450 r"
                                       << "Termina a las: 11:30:03";
    QTest::newRow("two pauses add up") << "s5400000 p w2000 r w500 p w61000 r"
                                       << "Termina a las: 11:31:03";
    QTest::newRow("still paused: moved when it plays again") << "s5400000 p w2000"
                                                             << "Termina a las: 11:30:00";
    QTest::newRow("a resume without a pause") << "s5400000 w3000 r"
                                              << "Termina a las: 11:30:00";
    QTest::newRow("a seek forward and one back") << "s5400000 w1000 k60000 k-5000"
                                                 << "Termina a las: 11:29:05";
    QTest::newRow("the length reported again after a minute and a pause")
        << "s5400000 p w2000 r w60000 l5400000"
        << "Termina a las: 11:30:02";
    QTest::newRow("the length reported again while paused")
        << "s5400000 w60000 p w1000 l5400000 w2000 r"
        << "Termina a las: 11:30:03";
    QTest::newRow("a failed media has none") << "s5400000 f"
                                             << "";
    QTest::newRow("a failure during a pause") << "s5400000 p f w2000 r"
                                              << "";
    QTest::newRow("the next media after a failure") << "s5400000 f w5000 s60000"
                                                    << "Termina a las: 10:01:05";
    QTest::newRow("25 h shown as 1 h") << "s90000000"
                                       << "Termina a las: 11:00:00";
    QTest::newRow("past midnight") << "w50399000 s1999"
                                   << "Termina a las: 00:00:00";
}

void TstPlayoutRules::endTimeFollowsTheMedia() {
    QFETCH(QString, events);
    QFETCH(QString, shown);
    qint64 now = QDateTime(QDate(2026, 1, 1), QTime(10, 0, 0)).toMSecsSinceEpoch();
    TEndTime end;
    for (const QString& e : events.split(QLatin1Char(' '))) {
        const qint64 value = e.mid(1).toLongLong();
        switch (e.at(0).toLatin1()) {
        case 's':
            end.Start(value, 0, now);
            break;
        case 'l':
            end.Start(value, 60000, now);
            break;
        case 'p':
            end.Paused(now);
            break;
        case 'r':
            end.Resumed(now);
            break;
        case 'k':
            end.Seeked(1000, 1000 + value);
            break;
        case 'f':
            end.Clear();
            break;
        case 'w':
            now += value;
            break;
        default:
            QFAIL(qPrintable(e));
        }
    }
    QCOMPARE(end.Text(), shown);
    QCOMPARE(end.Time().isValid(), !shown.isEmpty());
    if (end.Known())
        QCOMPARE(EndTimeText(end.Time()), shown);
}

QTEST_GUILESS_MAIN(TstPlayoutRules)
#include "tst_playoutrules.moc"
