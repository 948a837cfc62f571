/*
 * Tests the pure playout and output helpers. It checks which player states let Play start the next
 * row, and how a device id is picked from "id|description" lines. It also checks the master and
 * talk-over fader mappings, the adjust, resolution and NDI plugin path conversions, and how loud a
 * fader position sounds once libVLC cubes the volume. Each slot calls its helper with fixed
 * inputs, and the data-driven slots take their rows from the matching _data function.
 */
#include "app/OutputLogic.h"
#include "app/PlayoutLogic.h"
#include "player/VlcPlayerUnit.h"

#include <QtTest>

#include <cmath>

class TstPlayoutLogic : public QObject {
    Q_OBJECT
private slots:
    void playStartsNext();
    void deviceIdForName_data();
    void deviceIdForName();
    void outputValues();
    void faderGains_data();
    void faderGains();
};

void TstPlayoutLogic::playStartsNext() {
    // Idle, stopped, or stood after an end or a failure: Play starts the yellow row;
    // opening, buffering, playing or paused, it does not.
    const QList<QPair<TVlcPlayerState, bool>> states{
        {vlcPlayer_NothingSpecial, true}, {vlcPlayer_Opening, false}, {vlcPlayer_Buffering, false},
        {vlcPlayer_Playing, false},       {vlcPlayer_Paused, false},  {vlcPlayer_Stopped, true},
        {vlcPlayer_Ended, true},          {vlcPlayer_Error, true}};
    // Each state is checked on its own, and the failure message carries the state's number so the
    // failing row is named.
    for (const auto& [state, starts] : states)
        QVERIFY2(PlayStartsNext(state) == starts, qPrintable(QString::number(state)));
}

void TstPlayoutLogic::deviceIdForName_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("id");
    const QStringList lines{"main_out|MainOut", "jingle_out|JingleCard", "Ji|x Jingle"};
    // Names are compared exactly: a name that differs only in case, or an empty name, yields the
    // empty id.
    QTest::newRow("description holds the name") << lines << "JingleCard"
                                                << "jingle_out";
    QTest::newRow("case differs") << lines << "jinglecard"
                                  << "";
    QTest::newRow("empty name") << lines << ""
                                << "";
    QTest::newRow("only at the start of a line") << QStringList{"Ji|x"} << "Ji"
                                                 << "";
    QTest::newRow("first occurrence at start, later one ignored")
        << QStringList{"MainOut|MainOut", "b|MainOut"} << "MainOut"
        << "b";
    QTest::newRow("third character counts") << QStringList{"abMain|y"} << "Main"
                                            << "abMain";
    QTest::newRow("no match") << lines << "Nothing"
                              << "";
}

void TstPlayoutLogic::deviceIdForName() {
    QFETCH(QStringList, lines);
    QFETCH(QString, name);
    QFETCH(QString, id);
    QCOMPARE(DeviceIdForName(lines, name), id);
}

void TstPlayoutLogic::outputValues() {
    // In these cases the fader runs from top to bottom: position 1 gives level 99 and position 100
    // gives 0. Likewise DuckedLevel(75) gives 25, which is 100 minus the position.
    QCOMPARE(MasterLevel(1), 99);
    QCOMPARE(MasterLevel(100), 0);
    QCOMPARE(DuckedLevel(75), 25);
    QCOMPARE(DuckedLevel(90), 10);
    QCOMPARE(AdjustValue(0), 0.0f);
    QCOMPARE(AdjustValue(100), 1.0f);
    QCOMPARE(AdjustValue(300), 3.0f);
    QCOMPARE(ResolutionSize(QStringLiteral("N1080p1")), QSize(1920, 1080));
    QCOMPARE(ResolutionSize(QStringLiteral("N240p1")), QSize(426, 240));
    // A name with no known size gives an invalid QSize rather than a guess.
    QVERIFY(!ResolutionSize(QStringLiteral("N360p1")).isValid());
    QCOMPARE(NdiPluginPath(QStringLiteral("/usr/lib/vlc")),
             QStringLiteral("/usr/lib/vlc/plugins/video_output/libndi_plugin.so"));
    // An empty base folder still yields the suffix, so the path starts at "/plugins".
    QCOMPARE(NdiPluginPath(QString()), QStringLiteral("/plugins/video_output/libndi_plugin.so"));
}

void TstPlayoutLogic::faderGains_data() {
    // What the operator hears for a fader position, in dB below full: libVLC applies
    // its volume as a cubic gain, (volume / 100)^3. Its volume is a whole number: a
    // step near the middle is about half a dB, so a level is met within 0.3 dB.
    QTest::addColumn<bool>("ducking");
    QTest::addColumn<int>("position");
    QTest::addColumn<double>("expectedDb"); // -inf: silence
    QTest::addColumn<double>("toleranceDb");
    QTest::newRow("master top") << false << 1 << -0.09 << 0.3;
    // For example, volume 79 gives 60·log10(0.79) ≈ -6.14 dB, which is within 0.3 of -6.02.
    QTest::newRow("master at its middle") << false << 50 << -6.02 << 0.3;
    QTest::newRow("master three quarters down") << false << 75 << -12.04 << 0.3;
    QTest::newRow("master at 90") << false << 90 << -20.0 << 0.3;
    // Near the bottom, one volume step spans more than a dB: volume 21 gives about -40.67 dB and
    // volume 22 about -39.46 dB, so the nearest whole volume may miss by up to 0.6.
    QTest::newRow("master near the bottom") << false << 99 << -40.0 << 0.6;
    // The tolerance is unused here: faderGains requires the volume to be exactly 0, because
    // log10(0) is -inf.
    QTest::newRow("master bottom: silence") << false << 100 << -qInf() << 0.0;
    QTest::newRow("talk-over at 1") << true << 1 << -0.09 << 0.3;
    QTest::newRow("talk-over at 50") << true << 50 << -6.02 << 0.3;
    QTest::newRow("talk-over at its first default, 75") << true << 75 << -12.04 << 0.3;
    QTest::newRow("talk-over at its default, 90") << true << 90 << -20.0 << 0.3;
    QTest::newRow("talk-over bottom") << true << 98 << -33.98 << 0.3;
}

void TstPlayoutLogic::faderGains() {
    QFETCH(bool, ducking);
    QFETCH(int, position);
    QFETCH(double, expectedDb);
    QFETCH(double, toleranceDb);
    const int volume = ducking ? DuckedVolume(position) : MasterVolume(position);
    // The volume must lie in 0..100 before a logarithm is taken, which also rules out a negative
    // argument.
    QVERIFY2(volume >= 0 && volume <= 100, qPrintable(QString::number(volume)));
    if (qIsInf(expectedDb)) {
        QCOMPARE(volume, 0);
        return;
    }
    // The amplitude gain is (v/100)^3, so its dB value is 20·3·log10(v/100). For example, volume
    // 50 gives 60·log10(0.5) ≈ -18.06 dB.
    const double heardDb = 60.0 * std::log10(volume / 100.0);
    QVERIFY2(std::abs(heardDb - expectedDb) <= toleranceDb,
             qPrintable(QStringLiteral("volume %1 gives %2 dB, not %3 dB")
                            .arg(volume)
                            .arg(heardDb, 0, 'f', 2)
                            .arg(expectedDb, 0, 'f', 2)));
}

// The tests need no GUI, so a core application is enough to run them.
QTEST_GUILESS_MAIN(TstPlayoutLogic)
#include "tst_playoutlogic.moc"
