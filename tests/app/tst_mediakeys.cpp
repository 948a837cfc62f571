// The keyboard's media keys: the key detector on its own, then the window running
// Next and Stop from key taps made with xdotool on the headless session's display.
#include "../player/PlayerTestSupport.h"
#include "app/TfrmMain.h"
#include "platform/MediaKeys.h"
#include "player/VlcPlayerUnit.h"
#include "tests/DeskTestSupport.h"
#include "tests/SessionSkip.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <memory>
#include <vector>
#include <xcb/xcb.h>

namespace {

constexpr uint32_t XF86AudioStop = 0x1008FF15;

// Taps a key in the background as a person does: count presses, each held for
// holdMs, the next one gapMs after the release.
class Tapper {
public:
    void Start(const QString& keysym, int count, int holdMs, int gapMs) {
        const QString script =
            QStringLiteral("for i in $(seq %1); do xdotool keydown %2 sleep %3 keyup %2 || exit 1; "
                           "sleep %4; done")
                .arg(count)
                .arg(keysym)
                .arg(holdMs / 1000.0)
                .arg(gapMs / 1000.0);
        m_process.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
    }
    // Waits for the last tap without blocking the event loop the keys are read by.
    bool Finish() {
        QElapsedTimer clock;
        clock.start();
        while (m_process.state() != QProcess::NotRunning && clock.elapsed() < 120000)
            QTest::qWait(20);
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
};

bool Xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// The keyboard mapping of the display, changed for one test and put back after it.
class KeyboardMapping {
public:
    KeyboardMapping() : m_c(xcb_connect(nullptr, nullptr)) {
        const xcb_setup_t* setup = xcb_get_setup(m_c);
        m_first = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
            m_c, xcb_get_keyboard_mapping(m_c, m_first, uint8_t(count)), nullptr);
        if (!reply)
            return;
        m_perCode = reply->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        m_original.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
        free(reply);
        m_current = m_original;
    }
    ~KeyboardMapping() {
        if (m_current != m_original)
            Write(m_original);
        xcb_disconnect(m_c);
    }
    bool Valid() const { return m_perCode > 0; }
    // The keycodes that carry the keysym in any column.
    QList<int> CodesOf(uint32_t sym) const {
        QList<int> codes;
        for (size_t i = 0; i < m_current.size(); ++i)
            if (m_current[i] == sym && !codes.contains(Code(i)))
                codes << Code(i);
        return codes;
    }
    // The highest keycode with no keysym at all.
    int SpareCode() const {
        for (int code = m_first + Rows() - 1; code >= m_first; --code)
            if (std::all_of(Row(code), Row(code) + m_perCode, [](xcb_keysym_t s) { return !s; }))
                return code;
        return -1;
    }
    void Set(int code, uint32_t sym) {
        std::fill(Row(code), Row(code) + m_perCode, 0);
        Row(code)[0] = sym;
        Write(m_current);
    }
    void Clear(int code) {
        std::fill(Row(code), Row(code) + m_perCode, 0);
        Write(m_current);
    }

private:
    int Rows() const { return int(m_current.size()) / m_perCode; }
    int Code(size_t index) const { return m_first + int(index) / m_perCode; }
    xcb_keysym_t* Row(int code) { return m_current.data() + (code - m_first) * m_perCode; }
    const xcb_keysym_t* Row(int code) const {
        return m_current.data() + (code - m_first) * m_perCode;
    }
    void Write(const std::vector<xcb_keysym_t>& syms) {
        xcb_generic_error_t* error = xcb_request_check(
            m_c, xcb_change_keyboard_mapping_checked(m_c, uint8_t(Rows()), m_first,
                                                     uint8_t(m_perCode), syms.data()));
        QVERIFY(!error);
        m_current = syms;
    }

    xcb_connection_t* m_c;
    xcb_keycode_t m_first = 0;
    int m_perCode = 0;
    std::vector<xcb_keysym_t> m_original, m_current;
};

using desktest::AddRow;

} // namespace

class TstMediaKeys : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    // The detector alone.
    void everyTapIsOnePress();
    void heldKeyIsOnePress_data();
    void heldKeyIsOnePress();
    void keyMovedToAnotherKeycode();

    // The window.
    void tapsRunNextOnceEach_data();
    void tapsRunNextOnceEach();
    void stopKeyStops();

private:
    void OpenWindow();

    QTemporaryDir m_media;
    QString m_clip;
};

void TstMediaKeys::initTestCase() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        TAVORIA_SKIP_WITHOUT_SESSION("the media keys are read from the X server");
    QVERIFY(m_media.isValid());
    m_clip = m_media.filePath(QStringLiteral("ten.mp4"));
    QVERIFY(MakeVideoClip(m_clip, 10));
}

void TstMediaKeys::everyTapIsOnePress() {
    MediaKeys keys;
    QCOMPARE(keys.ActiveSource(), MediaKeys::Source::RawKeyEvents);
    int next = 0, stop = 0;
    connect(&keys, &MediaKeys::Pressed, this,
            [&](MediaKey key) { ++(key == MediaKey::NextTrack ? next : stop); });
    // 40 ms taps: shorter than any poll of the key map could catch reliably.
    Tapper taps;
    taps.Start(QStringLiteral("XF86AudioNext"), 20, 40, 300);
    QTRY_COMPARE_WITH_TIMEOUT(next, 20, 60000);
    QVERIFY(taps.Finish());
    taps.Start(QStringLiteral("XF86AudioStop"), 5, 40, 300);
    QTRY_COMPARE_WITH_TIMEOUT(stop, 5, 60000);
    QVERIFY(taps.Finish());
    // Ordinary keys are no media keys.
    QVERIFY(Xdotool({"key", "a", "Return", "XF86AudioPlay"}));
    QTest::qWait(500);
    QCOMPARE(next, 20);
    QCOMPARE(stop, 5);

    // Taps made while the thread that reads the keys is busy are all reported
    // once it gets back to its events.
    QVERIFY(Xdotool({"key", "--delay", "40", "XF86AudioNext", "XF86AudioNext", "XF86AudioNext"}));
    QCOMPARE(next, 20);
    QTRY_COMPARE_WITH_TIMEOUT(next, 23, 30000);
}

void TstMediaKeys::heldKeyIsOnePress_data() {
    QTest::addColumn<bool>("rawEvents");
    QTest::addColumn<int>("holdMs");
    // Held well past the server's auto-repeat delay.
    QTest::newRow("raw key events") << true << 1500;
    // Where XInput2 is missing: only a key held across a poll is seen.
    QTest::newRow("key map poll") << false << 1500;
}

void TstMediaKeys::heldKeyIsOnePress() {
    QFETCH(bool, rawEvents);
    QFETCH(int, holdMs);
    MediaKeys keys(nullptr, rawEvents);
    QCOMPARE(keys.ActiveSource(),
             rawEvents ? MediaKeys::Source::RawKeyEvents : MediaKeys::Source::KeymapPoll);
    QList<MediaKey> pressed;
    connect(&keys, &MediaKeys::Pressed, this, [&](MediaKey key) { pressed << key; });
    for (int round = 1; round <= 3; ++round) {
        Tapper hold;
        hold.Start(QStringLiteral("XF86AudioNext"), 1, holdMs, 0);
        QVERIFY(hold.Finish());
        QTRY_COMPARE_WITH_TIMEOUT(pressed.size(), round, 30000);
        QTest::qWait(400);
        QCOMPARE(pressed, QList<MediaKey>(round, MediaKey::NextTrack));
    }
}

void TstMediaKeys::keyMovedToAnotherKeycode() {
    KeyboardMapping mapping;
    QVERIFY(mapping.Valid());
    const QList<int> original = mapping.CodesOf(XF86AudioStop);
    const int spare = mapping.SpareCode();
    QVERIFY(spare > 0);
    MediaKeys keys;
    int stop = 0;
    connect(&keys, &MediaKeys::Pressed, this, [&](MediaKey key) {
        if (key == MediaKey::Stop)
            ++stop;
    });
    // The stop keysym moves to a spare keycode while the detector runs; xdotool
    // presses the keycode that carries it now.
    for (int code : original)
        mapping.Clear(code);
    mapping.Set(spare, XF86AudioStop);
    QVERIFY(mapping.CodesOf(XF86AudioStop) == QList<int>{spare});
    Tapper taps;
    taps.Start(QStringLiteral("XF86AudioStop"), 5, 40, 200);
    QTRY_COMPARE_WITH_TIMEOUT(stop, 5, 30000);
    QVERIFY(taps.Finish());

    // With the keysym nowhere in the map, xdotool binds it to a spare keycode for
    // each press and release and clears it again a few milliseconds later. A press
    // is seen when the binding is read before it is undone: on an idle machine every
    // time, on a loaded one most times, so the count is only bounded here.
    mapping.Clear(spare);
    QVERIFY(mapping.CodesOf(XF86AudioStop).isEmpty());
    taps.Start(QStringLiteral("XF86AudioStop"), 5, 40, 200);
    QVERIFY(taps.Finish());
    QTRY_VERIFY_WITH_TIMEOUT(stop > 5, 30000);
    QTest::qWait(300);
    QVERIFY2(stop <= 10, qPrintable(QString::number(stop)));
    qInfo("presses seen with a momentary binding: %d of 5", stop - 5);
}

void TstMediaKeys::tapsRunNextOnceEach_data() {
    QTest::addColumn<bool>("errorBox");
    QTest::newRow("playing") << false;
    QTest::newRow("playing, error box open") << true;
}

void TstMediaKeys::tapsRunNextOnceEach() {
    QFETCH(bool, errorBox);
    QTemporaryDir work;
    QVERIFY(QDir::setCurrent(work.path()));
    auto w = std::make_unique<TfrmMain>();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->txtCurrentSong->setText(work.path());
    QCOMPARE(w->Keys()->ActiveSource(), MediaKeys::Source::RawKeyEvents);
    for (int i = 0; i < 25; ++i)
        AddRow(w.get(), m_clip);
    // No clip runs to its end during the test; should one, it may not move the list.
    w->cmdStopOnPlay->click();
    int playing = 0;
    connect(w->vlcPlayer, &TVlcPlayer::OnMediaPlayerPlaying, this, [&] { ++playing; });
    w->cmdNext->click();
    QTRY_COMPARE_WITH_TIMEOUT(playing, 1, 30000);
    QCOMPARE(w->CurrentIndex, 0);
    if (errorBox) {
        w->Errors().Report(QStringLiteral("No se pudo escribir"));
        QVERIFY(w->Errors().BoxVisible());
    }

    Tapper taps;
    taps.Start(QStringLiteral("XF86AudioNext"), 20, 40, 300);
    QTRY_COMPARE_WITH_TIMEOUT(w->CurrentIndex, 20, 90000);
    QVERIFY(taps.Finish());
    QTest::qWait(1000);
    QCOMPARE(w->CurrentIndex, 20);
    QCOMPARE(w->NextIndex, 21);
    QTRY_VERIFY_WITH_TIMEOUT(playing >= 2, 30000);
    QCOMPARE(w->Errors().BoxVisible(), errorBox);
    QCOMPARE(w->Errors().Count(), errorBox ? 1 : 0);
    w.reset();
    QDir::setCurrent(QDir::tempPath());
}

void TstMediaKeys::stopKeyStops() {
    QTemporaryDir work;
    QVERIFY(QDir::setCurrent(work.path()));
    auto w = std::make_unique<TfrmMain>();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->txtCurrentSong->setText(work.path());
    AddRow(w.get(), m_clip);
    AddRow(w.get(), m_clip);
    int playing = 0, stopped = 0;
    connect(w->vlcPlayer, &TVlcPlayer::OnMediaPlayerPlaying, this, [&] { ++playing; });
    connect(w->vlcPlayer, &TVlcPlayer::OnMediaPlayerStopped, this, [&] { ++stopped; });
    for (int round = 1; round <= 5; ++round) {
        w->cmdPlayPause->click(); // from idle: Next
        QTRY_COMPARE_WITH_TIMEOUT(playing, round, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(w->LastTimeMs > 0, 30000);
        const int current = w->CurrentIndex;
        Tapper tap;
        tap.Start(QStringLiteral("XF86AudioStop"), 1, 40, 0);
        QTRY_COMPARE_WITH_TIMEOUT(w->vlcPlayer->GetState(), vlcPlayer_Stopped, 30000);
        QVERIFY(tap.Finish());
        QTRY_COMPARE_WITH_TIMEOUT(stopped, round, 30000);
        // The bar and the last time go back to the start; the list stays.
        QTRY_COMPARE_WITH_TIMEOUT(w->ProgBar->value(), 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(w->LastTimeMs, 0, 30000);
        QCOMPARE(w->CurrentIndex, current);
    }
    QTest::qWait(500);
    QCOMPARE(playing, 5);
    QCOMPARE(stopped, 5);
    w.reset();
    QDir::setCurrent(QDir::tempPath());
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavoria 3 (beta)"));
    TstMediaKeys t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_mediakeys.moc"
