// The time announcer with voice files made at test time and a clock the test
// sets; what played is read from the audio layer's record.
#include "AudioTestSupport.h"
#include "app/TimeAnnouncer.h"
#include "tests/SessionSkip.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <mutex>

namespace {

// Gives the listed times one call after the other, then the last one again.
class ScriptedClock {
public:
    explicit ScriptedClock(QList<QTime> times) : m_times(std::move(times)) {}
    // Returns the time at the call count, clamped to the last entry, so calls past the list keep
    // repeating the final time. At least one time must be given, because an empty list makes the
    // clamped index -1.
    QTime Next() {
        // The mutex guards the call count, since the later reading, taken at the hour file's end,
        // need not come from the test's thread.
        std::lock_guard lock(m_mutex);
        const QTime t = m_times.at(std::min<qsizetype>(m_calls, m_times.size() - 1));
        ++m_calls;
        return t;
    }

private:
    std::mutex m_mutex;
    QList<QTime> m_times;
    // Number of readings so far, which is also the index into m_times until it passes the end.
    qsizetype m_calls = 0;
};

// Wraps the scripted clock in the announcer's Clock callable. The lambda captures a shared_ptr
// copy, so the script stays alive as long as the announcer holds the callable, even after the
// test's own pointer is gone.
TimeAnnouncer::Clock ClockOf(std::shared_ptr<ScriptedClock> clock) {
    return [clock] { return clock->Next(); };
}

// Bare file name of the stream's source, so checks compare against names like MIN00.mp3 whatever
// temporary folder holds them.
QString FileName(const AudioLayerEvent& e) {
    return QFileInfo(QString::fromStdString(e.path)).fileName();
}

// The streams created from files whose name begins with prefix, in order.
QList<AudioLayerEvent> Created(const QString& prefix) {
    QList<AudioLayerEvent> out;
    // An empty prefix matches every file, so Created("") counts all streams made since init
    // cleared the history.
    for (const AudioLayerEvent& e : AudioLayer_History())
        if (e.kind == AudioLayerEvent::Created && FileName(e).startsWith(prefix))
            out << e;
    return out;
}

// Position of the first event of that kind for the handle, or -1 if there is none. Tests compare
// two positions to tell which event came first.
int IndexOf(AudioLayerEvent::Kind kind, DWORD handle) {
    const auto h = AudioLayer_History();
    for (size_t i = 0; i < h.size(); ++i)
        if (h[i].kind == kind && h[i].handle == handle)
            return int(i);
    return -1;
}

// A stream counts as freed once the audio layer no longer knows a path for its handle.
bool Gone(DWORD handle) {
    return AudioLayer_StreamPath(handle).empty();
}

} // namespace

// Each test builds its own TimeAnnouncer and scripted clock. The shared history is cleared before
// every test, so indexes and counts only see that test's streams.
class TestTimeAnnouncer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void hourThenMinuteTakenAtItsEnd();
    void hourZeroPlaysAlone();
    void secondClickRestartsFromTheHour_data();
    void secondClickRestartsFromTheHour();
    void missingMinutesFileSpeaksTheHourOnly();
    void missingVoiceOrHourPlaysNothing();
    void timeFolderInAnyLetterCase_data();
    void timeFolderInAnyLetterCase();
    void destroyedWhileTheHourPlays();
    void minutesFollowOnTheCardTheHourWasMovedTo();
    void playsAtTheEffectsLevel();

private:
    QString MakeVoice(const QString& timeFolderName, const QString& voice, bool withMinutes,
                      const QString& clip = QString());

    // Holds the tone clip and every effects folder MakeVoice builds, all removed with the test
    // object.
    QTemporaryDir m_dir;
    QString m_clip;
    QString m_effects;
    // Numbers the effects folders so each MakeVoice call gets a folder of its own: efectos1,
    // efectos2 and so on.
    int m_count = 0;
};

void TestTimeAnnouncer::initTestCase() {
    QVERIFY(m_dir.isValid());
    // The tests announce on device 0 and expect the Played events to report that device.
    QVERIFY(BASS_Init(0, 44100, 0, nullptr, nullptr));
    // Recording must be on before any stream is made, since every check reads the history.
    AudioLayer_SetHistoryEnabled(true);
    m_clip = m_dir.filePath("clip.mp3");
    // A 0.4 s tone that every voice file copies. The second-click delays are chosen around this
    // length.
    QVERIFY(audiotest::MakeTone(m_clip, 0.4, 300, 44100, 1));
    // The default voice Ana, under a folder named Time, with minutes files, used by tests that
    // need no special layout.
    m_effects = MakeVoice("Time", "Ana", true);
    QVERIFY(!m_effects.isEmpty());
}

void TestTimeAnnouncer::init() {
    AudioLayer_ClearHistory();
}

// A fresh effects folder with one voice; returns the effects folder.
QString TestTimeAnnouncer::MakeVoice(const QString& timeFolderName, const QString& voice,
                                     bool withMinutes, const QString& clip) {
    // Pre-increment makes the first folder efectos1.
    const QString effects = m_dir.filePath(QStringLiteral("efectos%1").arg(++m_count));
    const QString folder = effects + "/" + timeFolderName + "/" + voice;
    if (!QDir().mkpath(folder))
        return {};
    // Hour 0 has its own name, HRS00_O. The other hours are zero-padded to two digits, so h = 7
    // gives HRS07.mp3, and minutes MIN00 to MIN59 are added only when withMinutes is set.
    QStringList names{"HRS00_O.mp3"};
    for (int h = 1; h < 24; ++h)
        names << QStringLiteral("HRS%1.mp3").arg(h, 2, 10, QLatin1Char('0'));
    if (withMinutes)
        for (int m = 0; m < 60; ++m)
            names << QStringLiteral("MIN%1.mp3").arg(m, 2, 10, QLatin1Char('0'));
    // Any failed copy returns an empty string, which callers check with isEmpty.
    for (const QString& name : names)
        if (!QFile::copy(clip.isEmpty() ? m_clip : clip, folder + "/" + name))
            return {};
    return effects;
}

void TestTimeAnnouncer::hourThenMinuteTakenAtItsEnd() {
    TimeAnnouncer announcer;
    // 10:59:58 at the click; 11:00:01 when the hour file ends.
    announcer.SetClock(
        ClockOf(std::make_shared<ScriptedClock>(QList<QTime>{QTime(10, 59, 58), QTime(11, 0, 1)})));
    const HSTREAM hour = announcer.PlayTimeAnnouncement("Ana", 0, m_effects);
    QVERIFY(hour != 0);
    QCOMPARE(announcer.AnnouncerStream(), hour);
    QCOMPARE(announcer.AnnouncerVoice(), QString("Ana"));
    // The hour comes from the first reading: 10:59:58 gives HRS10.
    QVERIFY(QString::fromStdString(AudioLayer_StreamPath(hour)).endsWith("/Time/Ana/HRS10.mp3"));

    // The minutes file comes from the second reading: 11:00:01 gives MIN00, not MIN59 from the
    // time of the click.
    QVERIFY(audiotest::WaitFor([] { return !Created("MIN").isEmpty(); }, 30000));
    const QList<AudioLayerEvent> minutes = Created("MIN");
    QCOMPARE(minutes.size(), 1);
    QCOMPARE(FileName(minutes[0]), QString("MIN00.mp3"));
    const DWORD minute = minutes[0].handle;
    // Started right after the hour file ended, on the same card.
    QVERIFY(IndexOf(AudioLayerEvent::Ended, hour) >= 0);
    QVERIFY(IndexOf(AudioLayerEvent::Ended, hour) < IndexOf(AudioLayerEvent::Created, minute));
    QVERIFY(
        audiotest::WaitFor([&] { return IndexOf(AudioLayerEvent::Played, minute) >= 0; }, 30000));
    // The Played event carries the device the stream started on, here the card given at the click.
    QCOMPARE(AudioLayer_History()[IndexOf(AudioLayerEvent::Played, minute)].device, 0);
    // Once the minutes file plays, AnnouncerStream reports it instead of the hour.
    QCOMPARE(announcer.AnnouncerStream(), minute);
    // The minutes file frees itself at its end; nothing else follows.
    QVERIFY(audiotest::WaitFor([&] { return Gone(minute); }, 30000));
    QCOMPARE(audiotest::CountEvents(AudioLayerEvent::Ended, minute), 1);
    QVERIFY(Gone(hour));
    // Exactly two streams in all: the hour and one minutes file.
    QCOMPARE(Created("").size(), 2);
}

void TestTimeAnnouncer::hourZeroPlaysAlone() {
    TimeAnnouncer announcer;
    // Only one time is scripted, so every reading gives 00:15.
    announcer.SetClock(ClockOf(std::make_shared<ScriptedClock>(QList<QTime>{QTime(0, 15)})));
    const HSTREAM hour = announcer.PlayTimeAnnouncement("Ana", 0, m_effects);
    QVERIFY(hour != 0);
    // Hour 0 plays HRS00_O.mp3, and no minutes file follows even though MIN15 exists.
    QVERIFY(QString::fromStdString(AudioLayer_StreamPath(hour)).endsWith("/HRS00_O.mp3"));
    QVERIFY(audiotest::WaitFor([&] { return Gone(hour); }, 30000));
    QCOMPARE(audiotest::CountEvents(AudioLayerEvent::Ended, hour), 1);
    // Waits past the end so that a late minutes stream would show up in the history.
    QTest::qWait(300);
    QCOMPARE(Created("").size(), 1);
    // After a lone hour 0 ends, AnnouncerStream still reports its handle, unlike the
    // missing-minutes case, where it goes to 0.
    QCOMPARE(announcer.AnnouncerStream(), hour);
}

void TestTimeAnnouncer::secondClickRestartsFromTheHour_data() {
    // The second click at various moments of the 0.4 s hour file, around its end too.
    QTest::addColumn<int>("delayMs");
    // The delays straddle the 400 ms clip: 360 and 390 land just before the hour ends, 400 at its
    // end, and 410 and 440 after it, when the first minutes file may already exist.
    for (int ms : {0, 150, 360, 390, 400, 410, 440})
        QTest::newRow(qPrintable(QStringLiteral("%1 ms").arg(ms))) << ms;
}

void TestTimeAnnouncer::secondClickRestartsFromTheHour() {
    QFETCH(int, delayMs);
    TimeAnnouncer announcer;
    announcer.SetClock(ClockOf(std::make_shared<ScriptedClock>(QList<QTime>{QTime(10, 20)})));
    const HSTREAM first = announcer.PlayTimeAnnouncement("Ana", 0, m_effects);
    QVERIFY(first != 0);
    // Blocks the test thread while the audio layer keeps playing the first hour.
    QThread::msleep(delayMs);
    const HSTREAM second = announcer.PlayTimeAnnouncement("Ana", 0, m_effects);
    // The second click makes a new hour stream rather than reusing the first.
    QVERIFY(second != 0 && second != first);
    // Whatever the first announcement had started is stopped now.
    for (const AudioLayerEvent& e : Created(""))
        if (e.handle != second)
            QVERIFY2(Gone(e.handle), qPrintable(FileName(e)));

    // Events after this index belong to the second announcement.
    const int secondAt = IndexOf(AudioLayerEvent::Created, second);
    // Until the minutes file after the second hour file has played out (the
    // count below then shows whether more than one followed).
    QVERIFY(audiotest::WaitFor(
        [&] {
            for (const AudioLayerEvent& e : Created("MIN"))
                if (IndexOf(AudioLayerEvent::Created, e.handle) > secondAt &&
                    audiotest::CountEvents(AudioLayerEvent::Ended, e.handle) > 0)
                    return true;
            return false;
        },
        30000));
    // A grace period, so a stray extra minutes file would have time to be created and counted.
    QTest::qWait(300);
    // No stream may remain alive once the second announcement has finished.
    QCOMPARE(AudioLayer_LiveStreams(), 0);
    int minutesAfter = 0;
    int minutesHeardToTheEnd = 0;
    for (const AudioLayerEvent& e : Created("MIN")) {
        // Every minutes file, from either click, is for 10:20.
        QCOMPARE(FileName(e), QString("MIN20.mp3"));
        if (IndexOf(AudioLayerEvent::Created, e.handle) > secondAt) {
            ++minutesAfter;
            QVERIFY(IndexOf(AudioLayerEvent::Ended, second) <
                    IndexOf(AudioLayerEvent::Created, e.handle));
        }
        minutesHeardToTheEnd += audiotest::CountEvents(AudioLayerEvent::Ended, e.handle);
    }
    // Exactly one minutes file follows the second hour. Only one minutes file in total reached its
    // end, so any started by the first click was cut short.
    QCOMPARE(minutesAfter, 1);
    QCOMPARE(minutesHeardToTheEnd, 1);
    QCOMPARE(audiotest::CountEvents(AudioLayerEvent::Ended, second), 1);
}

void TestTimeAnnouncer::missingMinutesFileSpeaksTheHourOnly() {
    const QString effects = MakeVoice("Time", "Luis", false);
    QVERIFY(!effects.isEmpty());
    TimeAnnouncer announcer;
    announcer.SetClock(ClockOf(std::make_shared<ScriptedClock>(QList<QTime>{QTime(14, 7)})));
    const HSTREAM hour = announcer.PlayTimeAnnouncement("Luis", 0, effects);
    QVERIFY(hour != 0);
    QVERIFY(audiotest::WaitFor([&] { return Gone(hour); }, 30000));
    QCOMPARE(audiotest::CountEvents(AudioLayerEvent::Ended, hour), 1);
    // The announcer clears its stream once the hour ends with no minutes file to follow.
    QVERIFY(audiotest::WaitFor([&] { return announcer.AnnouncerStream() == 0; }, 30000));
    QCOMPARE(Created("").size(), 1);
}

void TestTimeAnnouncer::missingVoiceOrHourPlaysNothing() {
    TimeAnnouncer announcer;
    announcer.SetClock(ClockOf(std::make_shared<ScriptedClock>(QList<QTime>{QTime(9, 30)})));
    // An empty voice name, an unknown voice and a missing effects folder each return 0 without
    // creating a stream.
    QCOMPARE(announcer.PlayTimeAnnouncement("", 0, m_effects), HSTREAM(0));
    QCOMPARE(announcer.PlayTimeAnnouncement("Nadie", 0, m_effects), HSTREAM(0));
    QCOMPARE(announcer.PlayTimeAnnouncement("Ana", 0, m_dir.filePath("missing")), HSTREAM(0));
    QCOMPARE(announcer.AnnouncerStream(), HSTREAM(0));
    QCOMPARE(AudioLayer_LiveStreams(), 0);
}

void TestTimeAnnouncer::timeFolderInAnyLetterCase_data() {
    QTest::addColumn<QString>("folderName");
    QTest::newRow("Time") << "Time";
    QTest::newRow("time") << "time";
    QTest::newRow("TIME") << "TIME";
}

void TestTimeAnnouncer::timeFolderInAnyLetterCase() {
    QFETCH(QString, folderName);
    const QString effects = MakeVoice(folderName, "Eva", true);
    QVERIFY(!effects.isEmpty());
    TimeAnnouncer announcer;
    announcer.SetClock(ClockOf(std::make_shared<ScriptedClock>(QList<QTime>{QTime(21, 45)})));
    // The effects folder with and without a trailing separator.
    const HSTREAM hour = announcer.PlayTimeAnnouncement("Eva", 0, effects + "/");
    QVERIFY(hour != 0);
    // The expected path keeps the folder's on-disk letter case and has a single separator after
    // the effects folder.
    QCOMPARE(QString::fromStdString(AudioLayer_StreamPath(hour)),
             effects + "/" + folderName + "/Eva/HRS21.mp3");
    QVERIFY(audiotest::WaitFor([] { return !Created("MIN45").isEmpty(); }, 30000));
    // Given the folder without a trailing slash, VoiceFolder returns the on-disk case and ends
    // with a separator.
    QCOMPARE(TimeAnnouncer::VoiceFolder(effects, "Eva"), effects + "/" + folderName + "/Eva/");
}

void TestTimeAnnouncer::destroyedWhileTheHourPlays() {
    HSTREAM hour = 0;
    {
        TimeAnnouncer announcer;
        announcer.SetClock(ClockOf(std::make_shared<ScriptedClock>(QList<QTime>{QTime(8, 5)})));
        hour = announcer.PlayTimeAnnouncement("Ana", 0, m_effects);
        QVERIFY(hour != 0);
        // Sleeps 380 ms into the 400 ms hour file, so the announcer is destroyed just before the
        // minutes would follow.
        QThread::msleep(380);
    }
    // Destruction frees the hour stream at once.
    QVERIFY(Gone(hour));
    // Waits past the hour's end to catch any minutes stream started after destruction.
    QTest::qWait(600);
    QCOMPARE(AudioLayer_LiveStreams(), 0);
    for (const AudioLayerEvent& e : Created("MIN"))
        QVERIFY(Gone(e.handle));
}

void TestTimeAnnouncer::minutesFollowOnTheCardTheHourWasMovedTo() {
    // Index of the output named JingleCard, or negative when the session has none, in which case
    // the test is skipped.
    const int card = audiotest::DeviceNamed("JingleCard");
    if (card < 0)
        TAVORIA_SKIP_WITHOUT_SESSION(
            "no PulseAudio sink \"JingleCard\" (run inside the headless session)");
    // Opens the second card so streams can be moved onto it.
    BASS_Init(card, 44100, 0, nullptr, nullptr);
    TimeAnnouncer announcer;
    announcer.SetClock(ClockOf(std::make_shared<ScriptedClock>(QList<QTime>{QTime(17, 33)})));
    const HSTREAM hour = announcer.PlayTimeAnnouncement("Ana", 0, m_effects);
    // Lets the hour start on card 0 before the move.
    QThread::msleep(100);
    announcer.MoveTo(card);
    // MoveTo takes the playing hour stream to the card.
    QCOMPARE(BASS_ChannelGetDevice(hour), DWORD(card));
    QVERIFY(audiotest::WaitFor([] { return !Created("MIN33").isEmpty(); }, 30000));
    const DWORD minute = Created("MIN33").first().handle;
    QVERIFY(
        audiotest::WaitFor([&] { return IndexOf(AudioLayerEvent::Played, minute) >= 0; }, 30000));
    // The minutes file plays on the card the hour was moved to, not on the card given at the
    // click.
    QCOMPARE(AudioLayer_History()[IndexOf(AudioLayerEvent::Played, minute)].device, card);
    // And a playing minutes file moves too.
    announcer.MoveTo(0);
    // Either the minutes file has already ended, or it was moved back to card 0.
    QVERIFY(Gone(minute) || BASS_ChannelGetDevice(minute) == 0);
}

void TestTimeAnnouncer::playsAtTheEffectsLevel() {
    // The hour and the minutes file play at the level set, from their first moment;
    // a change reaches the file that plays.
    const QString longClip = m_dir.filePath("long.mp3");
    // A 2 s clip, long enough for level changes to land while the hour still plays.
    QVERIFY(audiotest::MakeTone(longClip, 2.0, 300, 44100, 1));
    const QString effects = MakeVoice("Time", "Luz", true, longClip);
    QVERIFY(!effects.isEmpty());
    TimeAnnouncer announcer;
    announcer.SetClock(
        ClockOf(std::make_shared<ScriptedClock>(QList<QTime>{QTime(9, 10), QTime(9, 10)})));
    // Set before the click, so the new hour stream starts silent.
    announcer.SetVolume(0.0f);
    const HSTREAM hour = announcer.PlayTimeAnnouncement("Luz", 0, effects);
    QVERIFY(hour != 0);
    QCOMPARE(AudioLayer_StreamVolume(hour), 0.0f);
    announcer.SetVolume(0.25f);
    // The change reaches the stream that is already playing.
    QCOMPARE(AudioLayer_StreamVolume(hour), 0.25f);
    // Its level is set between its creation and its start, on the audio layer's
    // thread: read once it has started.
    QVERIFY(audiotest::WaitFor([] { return !Created("MIN").isEmpty(); }, 30000));
    const DWORD minute = Created("MIN").first().handle;
    QVERIFY(
        audiotest::WaitFor([&] { return IndexOf(AudioLayerEvent::Played, minute) >= 0; }, 30000));
    // The minutes stream takes the last level set, 0.25, not the 0 the hour started at.
    QCOMPARE(AudioLayer_StreamVolume(minute), 0.25f);
}

QTEST_GUILESS_MAIN(TestTimeAnnouncer)
#include "tst_timeannouncer.moc"
