// Where the time of a cut goes. Eight solid-colour clips (640x360, 4 s, 25 frames a
// second), each with a tone of its own, and a white box at the top that moves one
// step a frame, are played by the desk's own window. The monitor is read from the X
// server about 200 times a second (its centre: which clip is on; the box: which
// frame), libVLC's reports are timed on libVLC's own threads, and the sound card's
// monitor (main_out) is recorded. Run inside the headless session
// (scripts/headless.sh):
//
//   cut_bench [--cuts N] [--caching LIST] [--no-sound]
//
// 1. Today's way: N cuts mid-clip through the remote control (POST /api/next), N with
//    the window's Next, then three clips left to end by themselves.
// 2. With the playlist emptied, the bench makes the player calls the window's Next
//    makes, its libVLC media option ":file-caching=MS" set to each value of LIST
//    (default "default,300,100,30,0"; "default" passes no option, as the window does),
//    and also hands the new media to the player without the stop before it (no option,
//    and the lowest value). The variants take turns, N cuts mid-clip each, then three
//    clips each that start when the one before ends.
//
// Per cut it prints the time from the order to libVLC's reports (the old media
// stopped, the new media set, opening, playing, video output, first time report), to
// the old picture's last change and to the new clip's first picture on the monitor;
// the black (or anything else) shown between the two clips; how long the window's
// thread was held; and the new tone's start and the old tone's end against the
// picture. Per variant: how long the first picture stayed before the next frame,
// frames skipped and the longest frame held on the monitor, and libVLC's own count of
// lost pictures and sound buffers.
#include "app/TfrmMain.h"
#include "player/VlcPlayerUnit.h"
#include "player/VlcUnit.h"
#include "remote/RemoteServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <xcb/xcb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One clock for every thread of the bench, in milliseconds.
double NowMs() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

constexpr int kClips = 8;
constexpr int kClipSeconds = 4;
constexpr int kWidth = 640, kHeight = 360;
constexpr int kBand = 48, kBox = 24, kFps = 25;
constexpr int kRate = 48000;   // the recording's sample rate
constexpr int kWindow = 480;   // 10 ms of sound per tone measure
constexpr double kNone = -1e9; // a time that was not seen

struct Colour {
    int r, g, b;
    const char* name;
};
const Colour kColours[kClips] = {{224, 32, 32, "red"},      {32, 192, 32, "green"},
                                 {32, 64, 224, "blue"},     {224, 224, 32, "yellow"},
                                 {224, 32, 224, "magenta"}, {32, 224, 224, "cyan"},
                                 {240, 128, 0, "orange"},   {128, 128, 128, "grey"}};

int ToneHz(int clip) {
    return 400 + 200 * clip; // whole periods in a 10 ms window
}

bool MakeClip(const QString& out, int clip) {
    const Colour& c = kColours[clip];
    const QString colour = QStringLiteral("0x%1%2%3")
                               .arg(c.r, 2, 16, QLatin1Char('0'))
                               .arg(c.g, 2, 16, QLatin1Char('0'))
                               .arg(c.b, 2, 16, QLatin1Char('0'));
    const QString graph =
        QStringLiteral("color=c=%1:s=%2x%3:r=%4:d=%5[bg];"
                       "color=c=black:s=%2x%6:r=%4:d=%5[bar];"
                       "color=c=white:s=%7x%6:r=%4:d=%5[box];"
                       "[bar][box]overlay=x='mod(n,%4)*%7':y=0:eval=frame[band];"
                       "[bg][band]overlay=0:0[v];sine=f=%8:d=%5:sample_rate=%9[a]")
            .arg(colour)
            .arg(kWidth)
            .arg(kHeight)
            .arg(kFps)
            .arg(kClipSeconds)
            .arg(kBand)
            .arg(kBox)
            .arg(ToneHz(clip))
            .arg(kRate);
    return QProcess::execute(QStringLiteral("ffmpeg"),
                             {"-v",        "error",   "-y",      "-nostdin",  "-filter_complex",
                              graph,       "-map",    "[v]",     "-map",      "[a]",
                              "-c:v",      "libx264", "-preset", "ultrafast", "-pix_fmt",
                              "yuv420p",   "-g",      "25",      "-c:a",      "aac",
                              "-shortest", out}) == 0;
}

// --- The monitor, read from the X server -------------------------------------------

struct Sample {
    double t;
    int colour; // a clip, -1 black, -2 anything else
    int frame;  // the box's step (frame number modulo 25), -1 when none is seen
};

int Classify(int r, int g, int b) {
    if (r < 40 && g < 40 && b < 40)
        return -1;
    int best = -2, bestDistance = 60 * 60;
    for (int i = 0; i < kClips; ++i) {
        const int dr = r - kColours[i].r, dg = g - kColours[i].g, db = b - kColours[i].b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

class MonitorSampler {
public:
    // Reads the window's centre and the row through the box every periodMs, on a
    // thread and an X connection of its own.
    bool Start(quint32 window, double periodMs) {
        m_conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_conn))
            return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
            m_conn, xcb_translate_coordinates(m_conn, window, m_root, 0, 0), nullptr);
        xcb_get_geometry_reply_t* size =
            xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, window), nullptr);
        if (at == nullptr || size == nullptr) {
            free(at);
            free(size);
            return false;
        }
        // The picture keeps its shape inside the window: bars above and below or
        // at the sides.
        const double scale = std::min(double(size->width) / kWidth, double(size->height) / kHeight);
        m_scale = scale;
        m_left = at->dst_x + int((size->width - kWidth * scale) / 2);
        m_top = at->dst_y + int((size->height - kHeight * scale) / 2);
        m_centreX = at->dst_x + size->width / 2;
        m_centreY = m_top + int((kBand + (kHeight - kBand) / 2) * scale);
        m_bandY = m_top + int(kBand * scale / 2);
        m_span = int(kWidth * scale);
        std::printf("monitor: %dx%d at %d,%d; picture scaled %.2f\n", size->width, size->height,
                    at->dst_x, at->dst_y, scale);
        free(at);
        free(size);
        m_running = true;
        m_thread = std::thread([this, periodMs] { Run(periodMs); });
        return true;
    }
    void Stop() {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        if (m_conn != nullptr)
            xcb_disconnect(m_conn);
        m_conn = nullptr;
    }
    std::vector<Sample> Samples() {
        std::lock_guard<std::mutex> locked(m_lock);
        return m_samples;
    }
    // The latest sample's colour.
    int Current() {
        std::lock_guard<std::mutex> locked(m_lock);
        return m_samples.empty() ? -2 : m_samples.back().colour;
    }

private:
    void Run(double periodMs) {
        double next = NowMs();
        while (m_running) {
            const xcb_get_image_cookie_t centre =
                xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, qint16(m_centreX),
                              qint16(m_centreY), 1, 1, ~0u);
            const xcb_get_image_cookie_t row =
                xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, qint16(m_left),
                              qint16(m_bandY), quint16(m_span), 1, ~0u);
            xcb_get_image_reply_t* c = xcb_get_image_reply(m_conn, centre, nullptr);
            xcb_get_image_reply_t* r = xcb_get_image_reply(m_conn, row, nullptr);
            const double t = NowMs();
            Sample s{t, -2, -1};
            if (c != nullptr && xcb_get_image_data_length(c) >= 4) {
                const uint8_t* p = xcb_get_image_data(c); // 32 bits a pixel: B, G, R, -
                s.colour = Classify(p[2], p[1], p[0]);
            }
            if (r != nullptr && xcb_get_image_data_length(r) >= 4 * m_span) {
                const uint8_t* p = xcb_get_image_data(r);
                double sum = 0;
                int count = 0;
                for (int x = 0; x < m_span; ++x)
                    if (p[4 * x] > 160 && p[4 * x + 1] > 160 && p[4 * x + 2] > 160) {
                        sum += x;
                        ++count;
                    }
                if (count >= kBox * m_scale / 3)
                    s.frame = std::clamp(int(sum / count / (kBox * m_scale)), 0, kFps - 1);
            }
            free(c);
            free(r);
            {
                std::lock_guard<std::mutex> locked(m_lock);
                m_samples.push_back(s);
            }
            next += periodMs;
            const double wait = next - NowMs();
            if (wait > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(qint64(wait * 1000)));
            else
                next = NowMs();
        }
    }

    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0;
    double m_scale = 1;
    int m_left = 0, m_top = 0, m_centreX = 0, m_centreY = 0, m_bandY = 0, m_span = 0;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<Sample> m_samples;
};

// --- libVLC's reports, timed where libVLC raises them ------------------------------

struct VlcReport {
    int type;
    double t;
    qint64 value;
};

std::mutex g_reportLock;
std::vector<VlcReport> g_reports;

void OnVlcReport(const libvlc_event_t* ev, void*) {
    qint64 value = 0;
    if (ev->type == libvlc_MediaPlayerVout)
        value = ev->u.media_player_vout.new_count;
    else if (ev->type == libvlc_MediaPlayerTimeChanged)
        value = ev->u.media_player_time_changed.new_time;
    const double t = NowMs();
    std::lock_guard<std::mutex> locked(g_reportLock);
    g_reports.push_back({int(ev->type), t, value});
}

const libvlc_event_e kTimedReports[] = {
    libvlc_MediaPlayerMediaChanged, libvlc_MediaPlayerOpening,         libvlc_MediaPlayerPlaying,
    libvlc_MediaPlayerStopped,      libvlc_MediaPlayerEndReached,      libvlc_MediaPlayerVout,
    libvlc_MediaPlayerTimeChanged,  libvlc_MediaPlayerEncounteredError};

// The first report of the type in [from, to), or kNone.
double FirstReport(const std::vector<VlcReport>& reports, int type, double from, double to,
                   qint64 minValue = 0) {
    for (const VlcReport& r : reports)
        if (r.type == type && r.t >= from && r.t < to && r.value >= minValue)
            return r.t;
    return kNone;
}

double LastReport(const std::vector<VlcReport>& reports, int type, double from, double to) {
    double last = kNone;
    for (const VlcReport& r : reports)
        if (r.type == type && r.t >= from && r.t < to)
            last = r.t;
    return last;
}

// --- The sound card's monitor ---------------------------------------------------------

class SoundRecorder {
public:
    // Records the source on a thread of its own: the window's thread may be held while
    // a clip starts, and data read late there would carry the wrong time.
    void Start(const QString& source) {
        m_running = true;
        m_thread = std::thread([this, source] { Run(source); });
    }
    void Finish() {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool Recorded() const { return m_pcm.size() > size_t(kRate); }
    // The time of a sample: each read is timed, and the read least late against the
    // samples before it sets the clock (a read is never early).
    double TimeOfSample(qint64 n) const { return m_offset + double(n) * 1000.0 / kRate; }
    const std::vector<qint16>& Pcm() const { return m_pcm; }

private:
    void Run(const QString& source) {
        QProcess parec;
        parec.start(QStringLiteral("parec"),
                    {QStringLiteral("-d"), source, QStringLiteral("--format=s16le"),
                     QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=1"),
                     QStringLiteral("--latency-msec=10")});
        if (!parec.waitForStarted(5000))
            return;
        QByteArray carry;
        m_offset = 1e18;
        while (m_running) {
            if (!parec.waitForReadyRead(100)) {
                if (parec.state() != QProcess::Running)
                    break;
                continue;
            }
            const double t = NowMs();
            carry += parec.readAllStandardOutput();
            const qsizetype whole = carry.size() / 2;
            for (qsizetype i = 0; i < whole; ++i) {
                qint16 v;
                std::memcpy(&v, carry.constData() + 2 * i, 2);
                m_pcm.push_back(v);
            }
            carry.remove(0, whole * 2);
            m_offset = std::min(m_offset, t - double(m_pcm.size()) * 1000.0 / kRate);
        }
        parec.terminate();
        if (!parec.waitForFinished(3000))
            parec.kill();
        parec.waitForFinished(3000);
    }

    std::atomic<bool> m_running{false};
    std::thread m_thread;
    std::vector<qint16> m_pcm;
    double m_offset = 0;
};

// The tone's amplitude (0..1) in the window of samples starting at n (Goertzel).
double ToneAmplitude(const std::vector<qint16>& pcm, size_t n, int hz) {
    const double w = 2 * M_PI * hz / kRate, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = n; i < n + kWindow && i < pcm.size(); ++i) {
        const double s0 = pcm[i] / 32768.0 + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 2 * std::sqrt(std::max(0.0, power)) / kWindow;
}

} // namespace

namespace {

// --- The remote control ------------------------------------------------------------

// Sends POST /api/next on a connection opened beforehand; returns when the order
// was written, with the time it was sent, and reads the answer to the end.
double PostNext(quint16 port, int* status) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    *status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return kNone;
    }
    static const char request[] = "POST /api/next HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "Content-Length: 0\r\nConnection: close\r\n\r\n";
    const double sent = NowMs();
    if (::send(fd, request, sizeof request - 1, 0) != ssize_t(sizeof request - 1)) {
        ::close(fd);
        return kNone;
    }
    QByteArray answer;
    char buffer[1024];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, int(got));
    ::close(fd);
    const QList<QByteArray> words = answer.left(answer.indexOf('\r')).split(' ');
    *status = words.size() > 1 ? words[1].toInt() : 0;
    return sent;
}

// --- The cuts ----------------------------------------------------------------------

struct Cut {
    QString way;           // remote, window, end (of the clip), bench, bench end
    int caching = -1;      // the media option's value; -1: none (libVLC's default)
    bool keep = false;     // the new media handed over without stopping the old one
    double press = kNone;  // the order; for an end, libVLC's end report of the clip before
    double callMs = kNone; // the play call on the window's thread, when the bench made it
    int from = -1, to = -1;
    // Found afterwards, in ms from the order.
    double stopped = kNone, media = kNone, opening = kNone, playing = kNone, vout = kNone,
           firstTime = kNone, picture = kNone, lastOld = kNone, oldFrozen = kNone, other = 0,
           stall = 0;
    // The sound, in ms from the picture.
    double toneOn = kNone, toneOff = kNone;
    // The clip that followed, on the monitor.
    double firstHeld = kNone, longestHeld = kNone;
    int skipped = -1, unseen = 0;
    libvlc_media_stats_t stats{};
    bool haveStats = false, whole = false;
};

double Median(std::vector<double> v) {
    v.erase(std::remove(v.begin(), v.end(), kNone), v.end());
    if (v.empty())
        return kNone;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Max(const std::vector<double>& v) {
    double m = kNone;
    for (double x : v)
        if (x != kNone)
            m = std::max(m, x);
    return m;
}

QString Ms(double v, int width = 5) {
    return v == kNone ? QStringLiteral("-").rightJustified(width)
                      : QString::number(v, 'f', 0).rightJustified(width);
}

void Wait(double ms) {
    QEventLoop loop;
    QTimer::singleShot(int(ms), &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Cond> bool WaitFor(Cond cond, double timeoutMs) {
    const double end = NowMs() + timeoutMs;
    while (!cond()) {
        if (NowMs() > end)
            return false;
        Wait(5);
    }
    return true;
}

struct Stats {
    double seen;
    libvlc_media_stats_t stats;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavoria 3 (beta)"));
    int cutsPerWay = 7;
    bool sound = true;
    QList<int> cachings{-1, 300, 100, 30, 0};
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--cuts") && i + 1 < args.size())
            cutsPerWay = std::max(1, args[++i].toInt());
        else if (args[i] == QStringLiteral("--no-sound"))
            sound = false;
        else if (args[i] == QStringLiteral("--caching") && i + 1 < args.size()) {
            cachings.clear();
            for (const QString& v : args[++i].split(QLatin1Char(',')))
                cachings << (v == QStringLiteral("default") ? -1 : v.toInt());
        }
    }
    NowMs();
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QString clips[kClips];
    for (int i = 0; i < kClips; ++i) {
        clips[i] = work.filePath(QStringLiteral("%1.mp4").arg(kColours[i].name));
        if (!MakeClip(clips[i], i)) {
            std::printf("ffmpeg failed\n");
            return 1;
        }
    }

    TfrmMain w;
    w.show();
    w.txtCurrentSong->setText(work.path());
    TListView* pl = w.lstPlayList;
    for (int i = 0; i < kClips; ++i)
        pl->AppendRows({pl->MakeRow({QFileInfo(clips[i]).fileName(), QStringLiteral("00:00:04"),
                                     clips[i], QStringLiteral("0"), QString()},
                                    1)});
    w.txtRepeat->setValue(1); // after the last row, the first
    Wait(1500);
    QString error;
    RemoteServerConfig config;
    config.port = 0;
    if (!w.StartRemoteServer(config, &error)) {
        std::printf("remote: %s\n", qPrintable(error));
        return 1;
    }
    const quint16 port = w.Remote()->Port();

    TVlcPlayer* player = w.vlcPlayer;
    libvlc_media_player_t* mp = player->GetPlayerHandle();
    if (mp == nullptr) {
        std::printf("no libVLC player\n");
        return 1;
    }
    libvlc_event_manager_t* events = vlc::libvlc_media_player_event_manager(mp);
    for (libvlc_event_e type : kTimedReports)
        vlc::libvlc_event_attach(events, type, &OnVlcReport, nullptr);

    MonitorSampler monitor;
    if (!monitor.Start(quint32(player->PlayerWinCtrl()->winId()), 5.0)) {
        std::printf("the monitor cannot be read from the X server\n");
        return 1;
    }
    SoundRecorder recorder;
    if (sound)
        recorder.Start(QStringLiteral("main_out.monitor"));

    // The window's thread: a tick every 2 ms; a gap between ticks is the time it was held.
    std::vector<double> ticks;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(2);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ticks.push_back(NowMs()); });
    heartbeat.start();
    // libVLC's counts per media, read as it plays (the last reading before the next
    // media replaces it).
    std::vector<Stats> stats;
    libvlc_media_t* lastMedia = nullptr;
    QTimer statsTimer;
    statsTimer.setInterval(50);
    QObject::connect(&statsTimer, &QTimer::timeout, [&] {
        libvlc_media_t* md = vlc::libvlc_media_player_get_media(mp);
        if (md == nullptr)
            return;
        if (md != lastMedia) {
            stats.push_back({NowMs(), {}});
            lastMedia = md;
        }
        vlc::libvlc_media_get_stats(md, &stats.back().stats);
        vlc::libvlc_media_release(md);
    });
    statsTimer.start();

    std::vector<Cut> cuts;
    int onAir = -1;
    auto seen = [&](int clip) { return [&monitor, clip] { return monitor.Current() == clip; }; };

    // 1. Today's way.
    std::printf("today's way: %d cuts through the remote, %d with the window's Next, 3 ends\n",
                cutsPerWay, cutsPerWay);
    w.cmdNextClick();
    if (!WaitFor(seen(0), 10000)) {
        std::printf("the first clip never showed on the monitor\n");
        return 1;
    }
    onAir = 0;
    Wait(1500);
    for (int i = 0; i < 2 * cutsPerWay; ++i) {
        Cut cut;
        cut.way = i < cutsPerWay ? QStringLiteral("remote") : QStringLiteral("window");
        cut.from = onAir;
        cut.to = w.NextIndex >= 0 && w.NextIndex < kClips ? w.NextIndex : 0;
        if (i < cutsPerWay) {
            int status = 0;
            double sent = kNone;
            std::atomic<bool> answered{false};
            std::thread client([&] {
                sent = PostNext(port, &status);
                answered = true;
            });
            WaitFor(seen(cut.to), 5000);
            // The answer is written by the window's thread: it must keep running meanwhile.
            WaitFor([&] { return answered.load(); }, 10000);
            client.join();
            cut.press = sent;
            if (status != 200)
                std::printf("  POST /api/next answered %d\n", status);
        } else {
            cut.press = NowMs();
            QElapsedTimer call;
            call.start();
            w.cmdNextClick();
            cut.callMs = call.nsecsElapsed() / 1e6;
            WaitFor(seen(cut.to), 5000);
        }
        onAir = cut.to;
        cuts.push_back(cut);
        Wait(1500);
    }
    for (int i = 0; i < 3; ++i) {
        Cut cut;
        cut.way = QStringLiteral("end");
        cut.from = onAir;
        cut.to = (onAir + 1) % kClips;
        WaitFor(seen(cut.to), 8000);
        onAir = cut.to;
        cuts.push_back(cut);
    }
    Wait(1500);
    w.cmdStopClick();
    while (pl->RowCount() > 0)
        pl->DeleteItem(0);
    Wait(1000);

    // 2. The bench's own play calls, with the caching option.
    int caching = -1;
    bool keep = false;
    auto playClip = [&](int clip) {
        QStringList options;
        if (caching >= 0)
            options << QStringLiteral(":file-caching=%1").arg(caching);
        // The window's Next makes these calls, and only these, on the player; with
        // "keep" the media goes to the player without the stop before it.
        QElapsedTimer call;
        call.start();
        if (keep) {
            auto media = std::make_unique<TVlcMedia>(player->GetVLC(), clips[clip]);
            for (const QString& option : std::as_const(options))
                media->AddOption(option);
            player->Play(std::move(media), QString(), QString(), 1000);
        } else {
            player->Play(clips[clip], options, QString(), QString(), 1000);
        }
        QThread::msleep(10);
        w.cboSoundMainChange();
        return call.nsecsElapsed() / 1e6;
    };
    // Each caching value the window's way (stop, then play), then the new media handed
    // over without the stop, with no option and with the lowest value. The variants
    // take turns, cut after cut, so that the machine's load weighs on all alike.
    std::vector<std::pair<int, bool>> variants;
    for (int c : cachings)
        variants.push_back({c, false});
    variants.push_back({-1, true});
    int lowest = -1;
    for (int c : cachings)
        if (c >= 0 && (lowest < 0 || c < lowest))
            lowest = c;
    if (lowest >= 0)
        variants.push_back({lowest, true});
    auto use = [&](const std::pair<int, bool>& variant) {
        caching = variant.first;
        keep = variant.second;
    };
    // The clips that end by themselves: three a variant, each started in the end
    // report's handler (as the window does).
    std::vector<std::pair<int, bool>> ends;
    for (const auto& variant : variants)
        ends.insert(ends.end(), 3, variant);
    size_t endsDone = ends.size();
    QObject::connect(player, &TVlcPlayer::OnMediaPlayerEndReached, [&] {
        if (endsDone >= ends.size())
            return;
        use(ends[endsDone++]);
        Cut cut;
        cut.way = keep ? QStringLiteral("keep end") : QStringLiteral("bench end");
        cut.caching = caching;
        cut.keep = keep;
        cut.from = onAir;
        cut.to = (onAir + 1) % kClips;
        cut.callMs = playClip(cut.to);
        onAir = cut.to;
        cuts.push_back(cut);
    });
    std::printf("bench's play calls, taking turns:");
    for (const auto& [c, k] : variants)
        std::printf(" [%s%s]",
                    c < 0 ? "no caching option"
                          : qPrintable(QStringLiteral(":file-caching=%1").arg(c)),
                    k ? ", no stop before" : "");
    std::printf("\n");
    use(variants.front());
    onAir = (onAir + 1) % kClips;
    playClip(onAir);
    WaitFor(seen(onAir), 10000);
    Wait(1500);
    for (int i = 0; i < cutsPerWay; ++i)
        for (const auto& variant : variants) {
            use(variant);
            Cut cut;
            cut.way = keep ? QStringLiteral("keep") : QStringLiteral("bench");
            cut.caching = caching;
            cut.keep = keep;
            cut.from = onAir;
            cut.to = (onAir + 1) % kClips;
            cut.press = NowMs();
            cut.callMs = playClip(cut.to);
            WaitFor(seen(cut.to), 5000);
            onAir = cut.to;
            cuts.push_back(cut);
            Wait(1500);
        }
    endsDone = 0;
    WaitFor([&] { return endsDone == ends.size(); }, 6000.0 * double(ends.size()));
    WaitFor([&] { return player->GetState() == vlcPlayer_Ended; }, 8000);
    Wait(500);
    heartbeat.stop();
    statsTimer.stop();
    monitor.Stop();
    recorder.Finish();
    for (auto it = std::rbegin(kTimedReports); it != std::rend(kTimedReports); ++it)
        vlc::libvlc_event_detach(events, *it, &OnVlcReport, nullptr);
    std::vector<VlcReport> reports;
    {
        std::lock_guard<std::mutex> locked(g_reportLock);
        reports = g_reports;
    }
    const std::vector<Sample> samples = monitor.Samples();

    // --- Analysis ----------------------------------------------------------------------
    auto firstSample = [&](int clip, double from) {
        for (const Sample& s : samples)
            if (s.t >= from && s.colour == clip)
                return s.t;
        return kNone;
    };
    // A clip's order: the end of the clip before (the last end report before its
    // picture) when it came by itself.
    for (Cut& cut : cuts)
        if (cut.press == kNone) {
            const double previousPress = &cut == &cuts.front() ? 0 : (&cut - 1)->press;
            const double picture = firstSample(cut.to, previousPress + 500);
            cut.press = LastReport(reports, libvlc_MediaPlayerEndReached, previousPress, picture);
        }
    // The tones' usual level: the median of the strongest tone in the windows with sound.
    double toneLevel = 0;
    if (recorder.Recorded()) {
        std::vector<double> levels;
        const std::vector<qint16>& pcm = recorder.Pcm();
        for (size_t n = 0; n + kWindow <= pcm.size(); n += 10 * kWindow) {
            double strongest = 0;
            for (int i = 0; i < kClips; ++i)
                strongest = std::max(strongest, ToneAmplitude(pcm, n, ToneHz(i)));
            if (strongest > 0.003)
                levels.push_back(strongest);
        }
        toneLevel = Median(levels) == kNone ? 1.0 : Median(levels);
        std::printf("\ntones' level on the card: %.3f of full scale\n", toneLevel);
    }
    for (size_t k = 0; k < cuts.size(); ++k) {
        Cut& cut = cuts[k];
        if (cut.press == kNone)
            continue;
        const double next = k + 1 < cuts.size() && cuts[k + 1].press != kNone ? cuts[k + 1].press
                                                                              : cut.press + 30000;
        const double p = cut.press;
        auto rel = [p](double t) { return t == kNone ? kNone : t - p; };
        const double picture = firstSample(cut.to, p);
        cut.picture = rel(picture);
        const double horizon = picture == kNone ? next : picture;
        cut.stopped = rel(FirstReport(reports, libvlc_MediaPlayerStopped, p, horizon));
        cut.media = rel(FirstReport(reports, libvlc_MediaPlayerMediaChanged, p, next));
        cut.opening = rel(FirstReport(reports, libvlc_MediaPlayerOpening, p, next));
        cut.playing = rel(FirstReport(reports, libvlc_MediaPlayerPlaying, p, next));
        cut.vout = rel(FirstReport(reports, libvlc_MediaPlayerVout, p, next, 1));
        cut.firstTime =
            rel(FirstReport(reports, libvlc_MediaPlayerTimeChanged,
                            p + std::max(0.0, cut.media == kNone ? 0 : cut.media), next));
        // On the monitor between the old clip's last sample and the new one's first.
        // The old clip's last frame change: from there on its picture stood still.
        double lastOld = kNone, firstOther = kNone, oldFrozen = kNone;
        int oldFrame = -1;
        for (const Sample& s : samples) {
            if (s.t < p - 2000 || (picture != kNone && s.t >= picture) || s.t >= next)
                continue;
            if (s.colour == cut.from) {
                lastOld = s.t;
                firstOther = kNone;
                if (s.frame >= 0 && s.frame != oldFrame) {
                    oldFrame = s.frame;
                    oldFrozen = s.t;
                }
            } else if (s.t >= p && firstOther == kNone) {
                firstOther = s.t;
            }
        }
        cut.lastOld = rel(lastOld);
        cut.oldFrozen = rel(oldFrozen);
        cut.other = firstOther != kNone && picture != kNone ? picture - firstOther : 0;
        // The window's thread: the longest gap between two ticks from the order on.
        double last = kNone;
        for (double t : ticks) {
            if (t < p - 20)
                continue;
            if (t > p + 3000)
                break;
            if (last != kNone)
                cut.stall = std::max(cut.stall, t - last);
            last = t;
        }
        // The new clip on the monitor until the next order: how long its first frame
        // stayed, frames skipped, the longest frame held (its last frame aside). Where
        // the sampler itself paused for most of a frame, a missing frame may have been
        // shown unseen: counted apart, and a frame held across such a pause is not
        // counted at all.
        if (picture != kNone) {
            const double until = next;
            int frame = -1, skipped = 0, unseen = 0, changes = 0;
            double since = picture, longest = 0, previous = picture, pause = 0;
            for (const Sample& s : samples) {
                if (s.t < picture || s.t >= until)
                    continue;
                const double gap = s.t - previous;
                previous = s.t;
                pause = std::max(pause, gap);
                if (s.colour != cut.to || s.frame < 0)
                    continue;
                if (frame < 0) {
                    frame = s.frame;
                    since = s.t;
                    pause = 0;
                    continue;
                }
                if (s.frame == frame)
                    continue;
                const int step = (s.frame - frame + kFps) % kFps;
                (gap > 30 ? unseen : skipped) += step - 1;
                if (changes == 0)
                    cut.firstHeld = s.t - picture;
                else if (pause <= 30)
                    longest = std::max(longest, s.t - since);
                ++changes;
                frame = s.frame;
                since = s.t;
                pause = 0;
            }
            cut.skipped = skipped;
            cut.unseen = unseen;
            cut.longestHeld = changes > 1 ? longest : kNone;
            cut.whole = until - picture > kClipSeconds * 1000 - 300;
        }
        // libVLC's counts: the media first seen after the order.
        for (const Stats& s : stats)
            if (s.seen >= p && s.seen < next) {
                cut.stats = s.stats;
                cut.haveStats = true;
                break;
            }
        // The sound: the new tone's first 10 ms and the old tone's last, near the cut.
        if (recorder.Recorded() && picture != kNone) {
            const std::vector<qint16>& pcm = recorder.Pcm();
            const auto at = [&](double t) {
                return qint64(std::max(0.0, (t - recorder.TimeOfSample(0)) * kRate / 1000.0));
            };
            const qint64 from = at(p - 500),
                         to = std::min<qint64>(at(picture + 1500), qint64(pcm.size()));
            // A tone sounds in a window when it holds most of the window's sound and
            // is at least a third of the tones' usual level (a click at a cut is
            // heard at every frequency, never as one tone).
            const auto sounds = [&](qint64 n, int clip) {
                double energy = 0;
                for (qint64 i = n; i < n + kWindow; ++i)
                    energy += double(pcm[size_t(i)]) * pcm[size_t(i)] / (32768.0 * 32768.0);
                const double rms = std::sqrt(energy / kWindow);
                const double a = ToneAmplitude(pcm, size_t(n), ToneHz(clip));
                return a > toneLevel / 3 && a > 0.7 * std::sqrt(2.0) * rms;
            };
            double on = kNone, off = kNone;
            for (qint64 n = from; n + kWindow <= to; n += kWindow) {
                const double t = recorder.TimeOfSample(n);
                if (on == kNone && t >= p && sounds(n, cut.to))
                    on = t;
                if (t < picture + 1000 && sounds(n, cut.from))
                    off = t + 1000.0 * kWindow / kRate;
            }
            cut.toneOn = on == kNone ? kNone : on - picture;
            cut.toneOff = off == kNone ? kNone : off - picture;
        }
    }

    // --- Figures -----------------------------------------------------------------------
    auto cachingText = [](int c) { return c < 0 ? QStringLiteral("-") : QString::number(c); };
    std::printf("\nper cut, ms from the order (libVLC's reports as libVLC raised them, the "
                "monitor as the X server showed it):\n");
    std::printf("  #  way        cache clips            stopped media  open  play  vout time1 "
                "old-still  pict  other window | tone on  off (from the picture) | 1st frame "
                "held, skipped, longest held\n");
    for (size_t k = 0; k < cuts.size(); ++k) {
        const Cut& c = cuts[k];
        const QString clipsText =
            QStringLiteral("%1->%2").arg(kColours[c.from].name, kColours[c.to].name);
        std::printf("%3d  %-10s %5s %-16s %5s %5s %5s %5s %5s %5s %6s %6s %6s %6s | %6s %5s | "
                    "%5s %3d %5s%s\n",
                    int(k + 1), qPrintable(c.way), qPrintable(cachingText(c.caching)),
                    qPrintable(clipsText), qPrintable(Ms(c.stopped)), qPrintable(Ms(c.media)),
                    qPrintable(Ms(c.opening)), qPrintable(Ms(c.playing)), qPrintable(Ms(c.vout)),
                    qPrintable(Ms(c.firstTime)), qPrintable(Ms(c.oldFrozen, 6)),
                    qPrintable(Ms(c.picture, 6)), qPrintable(Ms(c.other, 6)),
                    qPrintable(Ms(c.callMs != kNone ? c.callMs : c.stall, 6)),
                    qPrintable(Ms(c.toneOn, 6)), qPrintable(Ms(c.toneOff)),
                    qPrintable(Ms(c.firstHeld)), c.skipped, qPrintable(Ms(c.longestHeld)),
                    c.whole ? " (whole clip)" : "");
    }

    struct Group {
        QString way;
        int caching;
    };
    std::vector<Group> groups;
    for (const Cut& c : cuts) {
        const bool known = std::any_of(groups.begin(), groups.end(), [&](const Group& g) {
            return g.way == c.way && g.caching == c.caching;
        });
        if (!known)
            groups.push_back({c.way, c.caching});
    }
    std::printf("\nby way of cutting (ms from the order; median, and max where marked):\n");
    std::printf("  way        cache   n  picture med/max  stopped media   play   vout  time1 "
                "still med  other max  window med/max | tone on med/max  off med/max (from "
                "the picture)\n");
    for (const Group& g : groups) {
        std::vector<double> picture, stopped, media, playing, vout, firstTime, still, other, window,
            on, off;
        for (const Cut& c : cuts) {
            if (c.way != g.way || c.caching != g.caching)
                continue;
            picture.push_back(c.picture);
            stopped.push_back(c.stopped);
            media.push_back(c.media);
            playing.push_back(c.playing);
            vout.push_back(c.vout);
            firstTime.push_back(c.firstTime);
            // The old picture standing still on the monitor until the new one.
            still.push_back(c.oldFrozen == kNone || c.picture == kNone ? kNone
                                                                       : c.picture - c.oldFrozen);
            other.push_back(c.other);
            window.push_back(c.callMs != kNone ? c.callMs : c.stall);
            on.push_back(c.toneOn);
            off.push_back(c.toneOff);
        }
        std::printf("  %-10s %5s %3d  %6s / %-6s %6s %6s %6s %6s %6s %9s %10s  %5s / %-5s | "
                    "%6s / %-6s %6s / %-6s\n",
                    qPrintable(g.way), qPrintable(cachingText(g.caching)), int(picture.size()),
                    qPrintable(Ms(Median(picture))), qPrintable(Ms(Max(picture))),
                    qPrintable(Ms(Median(stopped))), qPrintable(Ms(Median(media))),
                    qPrintable(Ms(Median(playing))), qPrintable(Ms(Median(vout))),
                    qPrintable(Ms(Median(firstTime))), qPrintable(Ms(Median(still), 9)),
                    qPrintable(Ms(Max(other), 10)), qPrintable(Ms(Median(window))),
                    qPrintable(Ms(Max(window))), qPrintable(Ms(Median(on), 6)),
                    qPrintable(Ms(Max(on))), qPrintable(Ms(Median(off), 6)),
                    qPrintable(Ms(Max(off))));
    }

    // The same cuts in parts, each the median of the cuts' own differences.
    std::printf("\nwhere the time goes (median ms): the old media stopped and the new one set "
                "-> opened and playing -> video output made -> first picture on the monitor\n");
    std::printf("  way        cache   n  stop+set  open->playing  playing->vout  "
                "vout->picture  = picture\n");
    for (const Group& g : groups) {
        std::vector<double> set, open, vout, shown, picture;
        auto diff = [](double a, double b) { return a == kNone || b == kNone ? kNone : a - b; };
        for (const Cut& c : cuts) {
            if (c.way != g.way || c.caching != g.caching)
                continue;
            set.push_back(c.media);
            open.push_back(diff(c.playing, c.media));
            vout.push_back(diff(c.vout, c.playing));
            shown.push_back(diff(c.picture, c.vout));
            picture.push_back(c.picture);
        }
        std::printf("  %-10s %5s %3d  %8s  %13s  %13s  %13s  %8s\n", qPrintable(g.way),
                    qPrintable(cachingText(g.caching)), int(picture.size()),
                    qPrintable(Ms(Median(set), 8)), qPrintable(Ms(Median(open), 13)),
                    qPrintable(Ms(Median(vout), 13)), qPrintable(Ms(Median(shown), 13)),
                    qPrintable(Ms(Median(picture), 8)));
    }

    std::printf("\nsmoothness (the clips that followed the cuts; a frame lasts 40 ms):\n");
    std::printf("  cache stop  clips  1st frame held med/max  skipped (unseen)  longest held  "
                "libVLC: shown  lost pictures  lost sound buffers\n");
    std::map<std::pair<int, bool>, std::vector<const Cut*>> byCaching;
    for (const Cut& c : cuts)
        byCaching[{c.caching, c.keep}].push_back(&c);
    for (const auto& [key, list] : byCaching) {
        std::vector<double> first, longest;
        int skipped = 0, unseen = 0, shown = 0, lost = 0, lostSound = 0;
        for (const Cut* cut : list) {
            first.push_back(cut->firstHeld);
            longest.push_back(cut->longestHeld);
            skipped += std::max(0, cut->skipped);
            unseen += cut->unseen;
            if (cut->haveStats) {
                shown += cut->stats.i_displayed_pictures;
                lost += cut->stats.i_lost_pictures;
                lostSound += cut->stats.i_lost_abuffers;
            }
        }
        std::printf("  %5s %4s  %5d  %6s / %-6s          %5d (%3d)     %8s      %9d  %13d  "
                    "%18d\n",
                    qPrintable(cachingText(key.first)), key.second ? "no" : "yes", int(list.size()),
                    qPrintable(Ms(Median(first))), qPrintable(Ms(Max(first))), skipped, unseen,
                    qPrintable(Ms(Max(longest))), shown, lost, lostSound);
    }
    double longestGap = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        longestGap = std::max(longestGap, samples[i].t - samples[i - 1].t);
    const double span = samples.empty() ? 0 : samples.back().t - samples.front().t;
    std::printf("\nmonitor samples: %d in %.1f s (%.0f a second), longest gap %.0f ms\n",
                int(samples.size()), span / 1000.0, span > 0 ? samples.size() * 1000.0 / span : 0,
                longestGap);
    std::printf("sound: %s\n",
                recorder.Recorded()
                    ? qPrintable(QStringLiteral("%1 s recorded from main_out")
                                     .arg(recorder.Pcm().size() / double(kRate), 0, 'f', 1))
                    : "not recorded");
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf("load average: %s", load.readAll().constData());
    player->Stop(1000);
    return 0;
}
