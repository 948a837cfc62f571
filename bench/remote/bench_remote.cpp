// Request -> handler -> answer latency of the remote control under 200 requests
// a second, against a static file served by python3's http.server on the same
// machine (and against single curl runs), with the longest gap between two paints
// of the desk's window meanwhile. Every connection goes to 127.0.0.1. Run inside
// a display with a sound server:
//
//   bench_remote [seconds-per-run]        (default 10)
//   bench_remote --attacks                 (the attacks alone)
//
// The attacks: a ping flood on the push channel (the desk's resident memory), idle
// and slow connections, floods of reads and orders from 127.0.0.2 with probes from
// 127.0.0.1 (their latency, and how long hora.txt goes unchanged), and token
// guessing; then the wait after wrong tokens of clients long gone, a large overlay
// picture asked by clients that never read (memory per client), every place taken
// by strangers (the operator's answers meanwhile), orders of many addresses (what
// each one had answered) and the end of a "Connection: close" answer.
#include "app/TfrmMain.h"
#include "remote/RemoteServer.h"

#include "player/VlcPlayerUnit.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Picks the nearest-rank value from a sorted copy: the index is p*(n-1) rounded half up and
// clamped to the last element. p=1.0 gives the maximum, and an empty vector gives 0. For ten
// values and p=0.5, 0.5*9+0.5 = 5.0 selects the sixth value, the upper of the two middle ones. For
// 100 values and p=0.99, 98.51 truncates to index 98.
double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Paints itself whenever it can; the longest time between two paints is the
// longest the window's thread went without painting.
class PaintProbe : public QWidget {
public:
    // Asks for a repaint every 5 ms, so while the window's thread is free the gap between paints
    // stays near 5 ms; any longer gap is time that thread spent on other work. The clock starts
    // here, so the first gap counts from construction unless Reset is called.
    explicit PaintProbe(QWidget* parent) : QWidget(parent) {
        setFixedSize(4, 4);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] { update(); });
        m_timer.start();
        m_clock.start();
    }
    // Called before each measured stretch so gaps from earlier work, such as building the window
    // or the previous run, are not counted.
    void Reset() {
        m_longest = 0;
        m_clock.restart();
    }
    qint64 Longest() const { return m_longest; }

protected:
    // restart() returns the time since the previous paint or Reset and starts the next interval,
    // so m_longest keeps the largest interval. The colour flips on each paint so every paint
    // changes the pixels.
    void paintEvent(QPaintEvent*) override {
        m_longest = std::max(m_longest, m_clock.restart());
        QPainter(this).fillRect(rect(), (m_flip = !m_flip) ? Qt::red : Qt::blue);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
    bool m_flip = false;
};

// One load target: the port, plus the method and path written as they are into the request line.
// The same shape serves the desk and the python3 server.
struct Target {
    quint16 port;
    QByteArray method;
    QByteArray path;
};

struct RunResult {
    std::vector<double> latencyMs; // all answers
    std::vector<double> okMs;      // answers 200
    // Complete answers counted by the status parsed from their status line.
    std::map<int, int> statuses;
    // Connections that ended in a disconnect or socket error before a complete answer was read.
    // This includes answers that had no Content-Length header.
    int failed = 0;
    // Requests started, counted when sent whether or not they finish.
    int sent = 0;
};

// Sends requests on a fixed schedule (rate per second), each on a new connection
// as curl does, from a thread of its own, and records the time to the whole answer.
class LoadClient : public QObject {
public:
    // Built on the caller's thread and moved afterwards; no timer exists until Start runs.
    LoadClient(Target target, int rate, int seconds)
        : m_target(std::move(target)), m_rate(rate), m_seconds(seconds) {}

    // Must run on the thread the client was moved to: the timer is made here as its child, so it
    // lives and fires on that thread. The 1 ms precise interval only sets how often the schedule
    // is checked, not the request rate.
    void Start() {
        m_clock.start();
        m_tick = new QTimer(this);
        m_tick->setTimerType(Qt::PreciseTimer);
        m_tick->setInterval(1);
        connect(m_tick, &QTimer::timeout, this, [this] { Tick(); });
        m_tick->start();
    }
    // Load reads this only through blocking calls queued to the client's thread, so those reads
    // never overlap the worker's writes.
    RunResult result;
    bool done = false;

private:
    // Sends every request whose due time has passed: request n is due at n*1e9/rate ns, which at
    // 200 a second is one every 5 ms. After a late tick the loop sends the whole backlog at once.
    // With rate 200 and 10 seconds the total is 2000. done is set only when all are sent and none
    // are still open, so the last answers are waited for.
    void Tick() {
        const qint64 now = m_clock.nsecsElapsed();
        const int total = m_rate * m_seconds;
        while (result.sent < total && qint64(result.sent) * 1000000000 / m_rate <= now)
            Send();
        if (result.sent >= total && m_open == 0) {
            m_tick->stop();
            done = true;
        }
    }
    // Each request gets its own socket and heap buffer, and m_open counts them until finish runs.
    // finish can be reached from a complete answer, a disconnect or an error, and a server that
    // closes after answering fires more than one of these. The "done" property on the socket makes
    // only the first call count.
    void Send() {
        ++result.sent;
        ++m_open;
        auto* socket = new QTcpSocket(this);
        auto* buffer = new QByteArray();
        const qint64 start = m_clock.nsecsElapsed();
        auto finish = [this, socket, buffer, start](bool ok) {
            if (socket->property("done").toBool())
                return;
            socket->setProperty("done", true);
            const double ms = (m_clock.nsecsElapsed() - start) / 1e6;
            if (ok) {
                // The status code sits at bytes 9 to 11 of a status line such as "HTTP/1.1 200
                // OK", giving 200.
                const int status = buffer->mid(9, 3).toInt();
                ++result.statuses[status];
                result.latencyMs.push_back(ms);
                if (status == 200)
                    result.okMs.push_back(ms);
            } else {
                ++result.failed;
            }
            --m_open;
            delete buffer;
            socket->deleteLater();
        };
        connect(socket, &QTcpSocket::connected, this, [this, socket] {
            socket->write(m_target.method + ' ' + m_target.path +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        });
        // An answer is complete once the header end is seen and the bytes after it reach
        // Content-Length. The header is searched in lower case so any spelling of its name
        // matches; the offsets still fit the original because lowering keeps the length. Without
        // that header the answer can only end through a disconnect, which counts as failed.
        connect(socket, &QTcpSocket::readyRead, this, [socket, buffer, finish] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const qsizetype at = buffer->toLower().indexOf("content-length:");
            if (at < 0)
                return;
            const qsizetype eol = buffer->indexOf("\r\n", at);
            // 15 is the length of "content-length:". The text up to the next CRLF is trimmed
            // before conversion, so "Content-Length: 400" gives 400.
            const int length = buffer->mid(at + 15, eol - at - 15).trimmed().toInt();
            if (buffer->size() >= end + 4 + length)
                finish(true);
        });
        connect(socket, &QTcpSocket::disconnected, this, [finish] { finish(false); });
        connect(socket, &QTcpSocket::errorOccurred, this, [finish] { finish(false); });
        socket->connectToHost(QHostAddress::LocalHost, m_target.port);
    }

    Target m_target;
    int m_rate;
    int m_seconds;
    // Both the due times of requests and the start time of each request are read from this clock,
    // which Start starts.
    QElapsedTimer m_clock;
    QTimer* m_tick = nullptr;
    // Sockets whose finish has not run yet.
    int m_open = 0;
};

// Runs one load with the client on its own thread while this thread keeps turning the event loop,
// so the desk, which answers on this thread, can serve the requests and the probe can paint. Each
// turn asks the client whether it is done through a blocking call, and the wait gives up
// seconds+30 s after the start. The result is copied by another blocking call, and the client is
// deleted only after its thread has stopped.
RunResult Load(const Target& target, int rate, int seconds, PaintProbe* probe, qint64* gap) {
    QThread thread;
    auto* client = new LoadClient(target, rate, seconds);
    client->moveToThread(&thread);
    thread.start();
    probe->Reset();
    QMetaObject::invokeMethod(client, [client] { client->Start(); });
    QElapsedTimer limit;
    limit.start();
    bool done = false;
    while (!done && limit.elapsed() < (seconds + 30) * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QMetaObject::invokeMethod(
            client, [client, &done] { done = client->done; }, Qt::BlockingQueuedConnection);
    }
    *gap = probe->Longest();
    RunResult r;
    QMetaObject::invokeMethod(
        client, [client, &r] { r = client->result; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    delete client;
    return r;
}

// One row per run. It shows percentiles over all answers and over 200 answers only, the status
// counts in ascending order, failures only when there were any, and the longest paint gap.
void Print(const char* name, const RunResult& r, qint64 gap) {
    QStringList statuses;
    for (const auto& [status, count] : r.statuses)
        statuses << QStringLiteral("%1 x%2").arg(status).arg(count);
    std::printf("%-34s sent %5d  p50 %7.2f ms  p99 %7.2f ms  (200 only: p50 %7.2f p99 %7.2f)  "
                "answers: %s%s  longest paint gap %lld ms\n",
                name, r.sent, Percentile(r.latencyMs, 0.5), Percentile(r.latencyMs, 0.99),
                Percentile(r.okMs, 0.5), Percentile(r.okMs, 0.99),
                qPrintable(statuses.join(QStringLiteral(", "))),
                r.failed ? qPrintable(QStringLiteral(", failed x%1").arg(r.failed)) : "", gap);
    // Flushed at once so each row appears while later runs, which take seconds each, are still
    // going.
    std::fflush(stdout);
}

// Single curl runs, one after another: the time curl reports for the whole exchange.
void Curl(const char* name, const QString& url, const QStringList& extra = {}) {
    std::vector<double> ms;
    // Twenty separate curl processes, one after another.
    for (int i = 0; i < 20; ++i) {
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   QStringList{"-s", "-o", "/dev/null", "-w", "%{time_total}"} + extra +
                       QStringList{url});
        // The desk answers on this thread: wait with its event loop running.
        QElapsedTimer t;
        t.start();
        while (curl.state() != QProcess::NotRunning && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // curl prints time_total in seconds, so 0.0012 becomes 1.2 ms. A run that printed nothing
        // or was abandoned after 10 s converts to 0 ms and still counts as a sample.
        ms.push_back(curl.readAllStandardOutput().toDouble() * 1000);
    }
    std::printf("%-34s curl x20  p50 %7.2f ms  max %7.2f ms\n", name, Percentile(ms, 0.5),
                Percentile(ms, 1.0));
}

bool MakeClip(const QString& path, int seconds) {
    // Returns true only when ffmpeg exits with 0. It produces a generated picture and a 440 Hz
    // tone of the given length in H.264 and AAC, cut to the shorter stream.
    return QProcess::execute(
               QStringLiteral("ffmpeg"),
               {"-v",
                "error",
                "-y",
                "-f",
                "lavfi",
                "-i",
                QStringLiteral("testsrc=size=320x240:rate=25:duration=%1").arg(seconds),
                "-f",
                "lavfi",
                "-i",
                QStringLiteral("sine=f=440:duration=%1").arg(seconds),
                "-c:v",
                "libx264",
                "-preset",
                "ultrafast",
                "-pix_fmt",
                "yuv420p",
                "-c:a",
                "aac",
                "-shortest",
                path}) == 0;
}

// ---- Attacks: the clients run on threads of their own (blocking sockets), the
// window's thread only runs its event loop meanwhile.

qint64 ResidentKiB() {
    // Reads VmRSS from this process's status file, in KiB: a line "VmRSS:   123456 kB" gives
    // 123456. Returns 0 when the file cannot be read or has no such line, and the memory figures
    // below would then start from 0.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

std::unique_ptr<QTcpSocket> BlockingConnect(quint16 port, const QHostAddress& from = {}) {
    auto s = std::make_unique<QTcpSocket>();
    if (!from.isNull())
        s->bind(from);
    s->connectToHost(QHostAddress::LocalHost, port);
    if (!s->waitForConnected(5000))
        return nullptr;
    return s;
}

// One request on a connection; the status (0: none within 10 s).
int BlockingRequest(QTcpSocket& s, const QByteArray& request) {
    // The write is waited for up to 5 s. The answer is then collected for up to 10 s in 100 ms
    // waits; a wait that gets nothing on a socket no longer connected ends the request with 0.
    s.write(request);
    s.waitForBytesWritten(5000);
    QByteArray in;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        if (!s.waitForReadyRead(100) && s.state() != QAbstractSocket::ConnectedState)
            break;
        in += s.readAll();
        const qsizetype end = in.indexOf("\r\n\r\n");
        if (end < 0)
            continue;
        // Here the header name must match with exact case and one space, 16 characters. With no
        // such header the length is 0, so the answer ends at the blank line.
        const qsizetype at = in.indexOf("Content-Length: ");
        const qint64 length =
            at >= 0 ? in.mid(at + 16, in.indexOf('\r', at) - at - 16).toLongLong() : 0;
        if (in.size() >= end + 4 + length)
            return in.mid(9, 3).toInt();
    }
    return 0;
}

// Runs the clients on their threads; the window's thread turns its event loop
// (and calls between, when given, after each turn).
void RunClients(const std::vector<std::function<void()>>& clients,
                const std::function<void()>& between = {}) {
    // Each client runs on a std::thread and decrements the counter when it returns. This thread
    // keeps the desk's event loop turning until every client has finished, calling between after
    // each turn, and joins the threads only then. The clients are copied into their threads; state
    // they capture by reference is only read here after the joins.
    std::atomic<int> running{int(clients.size())};
    std::vector<std::thread> threads;
    for (const auto& c : clients)
        threads.emplace_back([&running, c] {
            c();
            --running;
        });
    while (running > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (between)
            between();
    }
    for (auto& t : threads)
        t.join();
}

// A plain socket from an address (any when null), blocking, with a small receive
// buffer when rcvbuf > 0 (so what the desk queues is not hidden in this side's
// buffer); -1 when the connection fails.
int RawConnect(quint16 port, const QHostAddress& from, int rcvbuf) {
    // The receive buffer is set before connecting. A failed bind is ignored, and the connection
    // then leaves from the default address.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (rcvbuf > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (!from.isNull()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(from.toIPv4Address());
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The destination is always 127.0.0.1. A failed connect closes the descriptor; on success the
    // caller owns it and must close it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The upgrade request for the push channel. It is sent by the held event clients in run 7 and by
// the operator's upgrade attempts.
const QByteArray kUpgrade = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n";

// Always sends Content-Length, 0 for an empty body, so GET requests carry it too; for the body
// {"text":"x"} it is 12.
QByteArray Req(const QByteArray& method, const QByteArray& path, const QByteArray& body = {}) {
    return method + ' ' + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// Probes from 127.0.0.1 every 100 ms until stop: a new connection per probe.
void Probe(quint16 port, const std::atomic<bool>& stop, const QList<QByteArray>& requests,
           std::vector<double>* ms, QMap<int, int>* statuses) {
    // Cycles through the requests in order, so with two requests the probes alternate. Each
    // probe's time includes connecting, and a failed connection or no answer within 10 s is
    // recorded as status 0. stop is read only between probes, so one probe can still finish after
    // it is set.
    int i = 0;
    while (!stop) {
        QElapsedTimer t;
        t.start();
        auto s = BlockingConnect(port);
        const int status = s ? BlockingRequest(*s, requests[i++ % requests.size()]) : 0;
        ms->push_back(t.nsecsElapsed() / 1e6);
        ++(*statuses)[status];
        QThread::msleep(100);
    }
}

// The QMap keeps statuses in ascending order, giving for example "0 x2, 200 x48".
QString StatusText(const QMap<int, int>& statuses) {
    QStringList parts;
    for (auto it = statuses.begin(); it != statuses.end(); ++it)
        parts << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    return parts.join(QStringLiteral(", "));
}

// Runs nine measures in turn on the same window, restarting the remote server with a changed
// config where a measure needs one and reading each new port back from Remote(). The results of
// these starts are not checked here.
void Attacks(TfrmMain& w, const QString& work) {
    const QHostAddress other(QStringLiteral("127.0.0.2"));
    QString error;
    RemoteServerConfig config;
    config.port = 0;
    w.StartRemoteServer(config, &error);
    const quint16 port = w.Remote()->Port();
    std::printf("\nattacks (the desk's own limits)\n");

    // 1. Ping flood: one client pings and never reads, up to 400 MB. The player
    // settles first (its own memory is not the remote's).
    {
        // Four seconds of event loop in 20 ms turns before the baseline memory is taken.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 4000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const qint64 before = ResidentKiB();
        qint64 peak = before, sent = 0;
        bool dropped = false;
        // A plain socket that never reads (a Qt socket would read into its buffer
        // while it waits to write, and its memory would count as the desk's).
        RunClients({[&] {
            // The receive buffer is cut to 16 KiB before connecting, and the answer to the upgrade
            // is read once. An answer that does not start "HTTP/1.1 101" ends the client with sent
            // still 0.
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const int small = 16 * 1024;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
                return;
            const QByteArray hello =
                "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\n\r\n";
            ::send(fd, hello.constData(), hello.size(), MSG_NOSIGNAL);
            char answer[256];
            const ssize_t got101 = ::recv(fd, answer, sizeof answer - 1, 0);
            if (got101 < 12 || QByteArray(answer, 12) != "HTTP/1.1 101")
                return;
            // Each frame is 2 header bytes, 4 mask bytes and 125 payload bytes, 131 bytes in all.
            // 2048 frames make a chunk of 268,288 bytes, so about 1,491 full chunks reach 400 MB.
            // Resident memory is sampled after each send, so peak follows the desk's growth while
            // it queues.
            QByteArray ping;
            ping += char(0x89);
            ping += char(0x80 | 125);
            ping += QByteArray(4, '\0');
            ping += QByteArray(125, 'p');
            const QByteArray chunk = ping.repeated(2048);
            while (sent < 400LL * 1000 * 1000) {
                const ssize_t n = ::send(fd, chunk.constData(), chunk.size(), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
                peak = std::max(peak, ResidentKiB());
            }
            // Dropped: the desk closes the connection (a reset or the end of the stream).
            timeval wait{15, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char sink[65536];
            ssize_t got;
            while ((got = ::recv(fd, sink, sizeof sink, 0)) > 0) {
            }
            // After sending stops, the socket is read with 15 s waits until it ends. The client
            // counts as dropped when the stream ended, the connection was reset, or a send failed
            // before 400 MB.
            dropped = got == 0 || (got < 0 && errno == ECONNRESET) || sent < 400LL * 1000 * 1000;
            ::close(fd);
        }});
        // A last sample after the client has finished; sent and peak were written on its thread
        // and are read only after RunClients joined it.
        peak = std::max(peak, ResidentKiB());
        std::printf("%-34s %lld MB of pings sent until the drop, client %s; resident %lld -> "
                    "%lld MB (+%lld MB)\n",
                    "ping flood (never reads)", sent / 1000000, dropped ? "dropped" : "NOT dropped",
                    before / 1024, peak / 1024, (peak - before) / 1024);
    }

    // 2. 64 idle connections and a reconnecting slow client from 127.0.0.2.
    {
        std::atomic<bool> stop{false};
        std::vector<double> ms;
        QMap<int, int> statuses;
        int idleHeld = 0;
        RunClients({[&] {
                        std::vector<std::unique_ptr<QTcpSocket>> idle;
                        for (int i = 0; i < 64; ++i)
                            if (auto s = BlockingConnect(port, other))
                                idle.push_back(std::move(s));
                        QElapsedTimer t;
                        t.start();
                        while (t.elapsed() < 8000) {
                            auto slow = BlockingConnect(port, other);
                            if (slow) {
                                slow->write("GET /api/st");
                                slow->waitForBytesWritten(1000);
                                slow->waitForDisconnected(1000);
                            }
                        }
                        for (auto& s : idle)
                            idleHeld += s->state() == QAbstractSocket::ConnectedState &&
                                        s->bytesAvailable() == 0;
                        stop = true;
                    },
                    [&] {
                        QThread::msleep(500);
                        Probe(port, stop, {Req("GET", "/api/state")}, &ms, &statuses);
                    }});
        std::printf("%-34s probes from 127.0.0.1: %s; max %.1f ms, p50 %.1f ms\n",
                    "64 idle + slow client (127.0.0.2)", qPrintable(StatusText(statuses)),
                    Percentile(ms, 1.0), Percentile(ms, 0.5));
    }

    // 3. Floods of reads (state, a 3,000-row playlist) and of orders from 127.0.0.2.
    for (int i = 0; i < 3000; ++i) {
        // Three thousand rows with a name, "00:01:00", a path, "60" and an empty last column, so
        // GET /api/playlist has a long answer to build.
        QTreeWidgetItem* row = w.lstPlayList->AddItem();
        for (const QString& t :
             {QStringLiteral("fila %1.mp4").arg(i), QStringLiteral("00:01:00"),
              QStringLiteral("/nada/fila %1.mp4").arg(i), QStringLiteral("60"), QString()})
            w.lstPlayList->AddSubItem(row, t);
    }
    const QString clockFile = QDir(work).filePath(QStringLiteral("hora.txt"));
    const struct {
        const char* name;
        QByteArray request;
    } floods[] = {{"flood GET /api/state", Req("GET", "/api/state")},
                  {"flood GET /api/playlist (3,000)", Req("GET", "/api/playlist")},
                  {"flood POST /api/marquee", Req("POST", "/api/marquee", "{\"text\":\"x\"}")}};
    for (const auto& flood : floods) {
        std::atomic<bool> stop{false};
        std::vector<double> ms;
        QMap<int, int> statuses;
        std::atomic<qint64> answered{0}, refused{0};
        std::vector<std::function<void()>> clients;
        for (int c = 0; c < 8; ++c)
            clients.push_back([&] {
                auto s = BlockingConnect(port, other);
                while (s && !stop) {
                    const int status = BlockingRequest(*s, flood.request);
                    ++answered;
                    refused += status == 429 || status == 503;
                    if (status == 0)
                        s = BlockingConnect(port, other);
                }
            });
        clients.push_back([&] {
            Probe(port, stop,
                  {Req("GET", "/api/state"), Req("POST", "/api/marquee", "{\"text\":\"y\"}")}, &ms,
                  &statuses);
        });
        // The clock file is watched from the window's thread between events.
        qint64 longestClock = 0;
        QElapsedTimer run, sinceChange;
        run.start();
        sinceChange.start();
        QByteArray lastClock;
        std::thread timer([&] {
            QThread::msleep(8000);
            stop = true;
        });
        // Checked after each event-loop turn, it keeps the longest time between two changes of the
        // file's contents. The first change only starts the clock. A run in which the file never
        // opens or never changes reports 0.
        RunClients(clients, [&] {
            QFile f(clockFile);
            if (!f.open(QIODevice::ReadOnly))
                return;
            const QByteArray now = f.readAll();
            if (now != lastClock) {
                if (!lastClock.isEmpty())
                    longestClock = std::max(longestClock, sinceChange.elapsed());
                lastClock = now;
                sinceChange.restart();
            }
        });
        timer.join();
        std::printf("%-34s 127.0.0.2: %lld answers, %lld refused; probes from 127.0.0.1: %s; "
                    "max %.1f ms, p50 %.1f ms; hora.txt longest unchanged %lld ms\n",
                    flood.name, qint64(answered), qint64(refused), qPrintable(StatusText(statuses)),
                    Percentile(ms, 1.0), Percentile(ms, 0.5), longestClock);
    }

    // 4. Token guessing from 127.0.0.2 on 8 connections for 5 s.
    {
        // With a token set, every request below carries a wrong one, "g" and the client's number.
        // Only 401 answers are counted, so answers of any other kind lower the printed rate.
        config.token = "bench-token-0123456789abcdef";
        w.StartRemoteServer(config, &error);
        const quint16 guarded = w.Remote()->Port();
        std::atomic<int> guesses{0};
        std::atomic<bool> stop{false};
        std::vector<std::function<void()>> clients;
        for (int c = 0; c < 8; ++c)
            clients.push_back([&, c] {
                while (!stop) {
                    auto s = BlockingConnect(guarded, other);
                    if (s && BlockingRequest(*s, Req("GET", "/api/state?token=g" +
                                                                QByteArray::number(c))) == 401)
                        ++guesses;
                }
            });
        // This client only times the run: it sets stop after 5 s, and guesses/5 gives the rate per
        // second.
        clients.push_back([&] {
            QThread::msleep(5000);
            stop = true;
        });
        RunClients(clients);
        std::printf("%-34s %d answered in 5 s (%.1f per second)\n", "wrong tokens (127.0.0.2)",
                    int(guesses), guesses / 5.0);
    }

    // 5. 300 wrong tokens from 127.0.0.3, each client gone at once, then one more
    // that waits: how long until its answer.
    {
        // Still the server with the token from run 4.
        const quint16 guarded = w.Remote()->Port();
        const QHostAddress gone(QStringLiteral("127.0.0.3"));
        double waitedMs = 0;
        int status = 0;
        RunClients({[&] {
            // Each of the 300 connections sends a wrong token and closes about 2 ms later without
            // reading. The last client, from the same address, waits up to 400 s for the first 12
            // bytes of its answer. Its status comes from those bytes, 0 if none arrived, and the
            // time includes connecting.
            for (int i = 0; i < 300; ++i) {
                const int fd = RawConnect(guarded, gone, 0);
                if (fd < 0)
                    continue;
                const QByteArray r = Req("GET", "/api/state?token=gone");
                ::send(fd, r.constData(), r.size(), MSG_NOSIGNAL);
                QThread::msleep(2);
                ::close(fd);
            }
            QElapsedTimer t;
            t.start();
            auto s = BlockingConnect(guarded, gone);
            if (s) {
                s->write(Req("GET", "/api/state?token=last"));
                s->waitForBytesWritten(1000);
                while (t.elapsed() < 400000 && s->state() == QAbstractSocket::ConnectedState &&
                       s->bytesAvailable() < 12)
                    s->waitForReadyRead(100);
                status = s->peek(12).mid(9, 3).toInt();
            }
            waitedMs = t.nsecsElapsed() / 1e6;
        }});
        std::printf("%-34s next answer (%d) after %.0f ms\n", "300 wrong tokens, clients gone",
                    status, waitedMs);
    }
    // Back to no token; the remaining runs use this port.
    config.token.clear();
    w.StartRemoteServer(config, &error);
    const quint16 open = w.Remote()->Port();

    // 6. A 4 MB overlay picture asked by 16 addresses x 8 sockets that never read.
    {
        // The path is relative, and the current directory is the work directory set in main. The
        // file is 4 MiB of 'p' bytes, not a real picture.
        QDir().mkpath(QStringLiteral("overlays"));
        QFile big(QStringLiteral("overlays/big.png"));
        big.open(QIODevice::WriteOnly);
        big.write(QByteArray(4 * 1024 * 1024, 'p'));
        big.close();
        const qint64 before = ResidentKiB();
        std::vector<int> fds;
        RunClients({[&] {
            for (int a = 0; a < 16; ++a)
                for (int i = 0; i < 8; ++i) {
                    const int fd = RawConnect(
                        open, QHostAddress(QStringLiteral("127.0.1.%1").arg(a + 1)), 16 * 1024);
                    if (fd < 0)
                        continue;
                    const QByteArray r = Req("GET", "/overlay/big.png");
                    ::send(fd, r.constData(), r.size(), MSG_NOSIGNAL);
                    fds.push_back(fd);
                }
            QThread::msleep(3000);
        }});
        const qint64 after = ResidentKiB();
        std::printf("%-34s %d clients; resident %lld -> %lld MB (%.0f KiB per client)\n",
                    "4 MB picture, 16x8 never read", int(fds.size()), before / 1024, after / 1024,
                    fds.empty() ? 0.0 : double(after - before) / double(fds.size()));
        for (int fd : fds)
            ::close(fd);
        QFile::remove(QStringLiteral("overlays/big.png"));
    }

    // 7. Every place taken by strangers: 16 addresses x 8 silent sockets (kept
    // open, reconnecting when dropped) and 4 addresses x 8 held event clients;
    // meanwhile the operator (127.0.0.1) reads, orders and opens the push channel.
    {
        std::atomic<bool> stop{false};
        std::vector<double> ms;
        QMap<int, int> statuses;
        QMap<int, int> upgrades;
        std::vector<std::function<void()>> clients;
        for (int a = 0; a < 16; ++a)
            clients.push_back([&, a] {
                const QHostAddress from(QStringLiteral("127.0.2.%1").arg(a + 1));
                std::vector<int> fds(8, -1);
                while (!stop) {
                    for (int& fd : fds) {
                        // Answered (refused) or closed: dropped, and back at once.
                        char c;
                        if (fd >= 0 &&
                            (::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) != -1 || errno != EAGAIN)) {
                            ::close(fd);
                            fd = -1;
                        }
                        if (fd < 0)
                            fd = RawConnect(open, from, 0);
                    }
                    QThread::msleep(20);
                }
                for (int fd : fds)
                    if (fd >= 0)
                        ::close(fd);
            });
        for (int a = 0; a < 4; ++a)
            clients.push_back([&, a] {
                const QHostAddress from(QStringLiteral("127.0.3.%1").arg(a + 1));
                std::vector<std::unique_ptr<QTcpSocket>> held;
                for (int i = 0; i < 8; ++i)
                    if (auto s = BlockingConnect(open, from)) {
                        s->write(kUpgrade);
                        s->waitForBytesWritten(1000);
                        held.push_back(std::move(s));
                    }
                while (!stop)
                    QThread::msleep(50);
            });
        // The operator starts after 1.5 s so the other clients are in place. It makes ten upgrade
        // attempts, each counted by the status in its first 12 bytes, or 0 when the connection
        // failed or nothing came in 5 s. It then probes for 5 s, alternating a read and POST
        // /api/next. Setting stop at the end releases every other thread.
        clients.push_back([&] {
            QThread::msleep(1500);
            for (int i = 0; i < 10; ++i) {
                auto s = BlockingConnect(open);
                if (!s) {
                    ++upgrades[0];
                    continue;
                }
                s->write(kUpgrade);
                s->waitForBytesWritten(1000);
                s->waitForReadyRead(5000);
                ++upgrades[s->peek(12).mid(9, 3).toInt()];
            }
            std::atomic<bool> probing{false};
            std::thread stopper([&] {
                QThread::msleep(5000);
                probing = true;
            });
            Probe(open, probing, {Req("GET", "/api/state"), Req("POST", "/api/next")}, &ms,
                  &statuses);
            stopper.join();
            stop = true;
        });
        RunClients(clients);
        std::printf("%-34s operator's reads and orders: %s (p50 %.1f ms); its upgrades: %s\n",
                    "caps full of strangers", qPrintable(StatusText(statuses)), Percentile(ms, 0.5),
                    qPrintable(StatusText(upgrades)));
    }

    // 8. Orders: 8 addresses x 2 connections at 3 orders a second each, and the
    // operator's orders; what each address had answered, and how fast refusals go.
    {
        config.actionsPerSecond = 0; // the window's own pace alone
        w.StartRemoteServer(config, &error);
        const quint16 orders = w.Remote()->Port();
        std::atomic<bool> stop{false};
        std::mutex lock;
        QMap<QString, QMap<int, int>> perAddress;
        std::vector<double> ms;
        QMap<int, int> operatorStatuses;
        std::vector<std::function<void()>> clients;
        for (int a = 0; a < 8; ++a)
            for (int c = 0; c < 2; ++c)
                clients.push_back([&, a] {
                    const QString name = QStringLiteral("127.0.4.%1").arg(a + 1);
                    auto s = BlockingConnect(orders, QHostAddress(name));
                    while (s && !stop) {
                        const int status =
                            BlockingRequest(*s, Req("POST", "/api/marquee", "{\"text\":\"o\"}"));
                        {
                            // Sixteen threads write this map, and two of them share each address's
                            // entry.
                            const std::lock_guard<std::mutex> g(lock);
                            ++perAddress[name][status];
                        }
                        if (status == 0)
                            s = BlockingConnect(orders, QHostAddress(name));
                        QThread::msleep(333);
                    }
                });
        // The operator's probes start 1 s in and run for 6 s, and their end stops the address
        // clients too.
        clients.push_back([&] {
            QThread::msleep(1000);
            std::atomic<bool> done{false};
            std::thread stopper([&] {
                QThread::msleep(6000);
                done = true;
            });
            Probe(orders, done, {Req("POST", "/api/marquee", "{\"text\":\"op\"}")}, &ms,
                  &operatorStatuses);
            stopper.join();
            stop = true;
        });
        RunClients(clients);
        std::printf("%-34s operator (127.0.0.1): %s, p50 %.1f ms, max %.1f ms\n",
                    "orders, 8 addresses x 2 at 3/s", qPrintable(StatusText(operatorStatuses)),
                    Percentile(ms, 0.5), Percentile(ms, 1.0));
        for (auto it = perAddress.begin(); it != perAddress.end(); ++it)
            std::printf("%-34s %s: %s\n", "", qPrintable(it.key()),
                        qPrintable(StatusText(it.value())));
    }

    // 9. "Connection: close": from sending the request to the end of the stream.
    {
        const quint16 last = w.Remote()->Port();
        std::vector<double> ms;
        // Twenty connections from the default address. Each time runs from the send until recv
        // reports the end of the stream or an error.
        RunClients({[&] {
            for (int i = 0; i < 20; ++i) {
                const int fd = RawConnect(last, {}, 0);
                if (fd < 0)
                    continue;
                QElapsedTimer t;
                t.start();
                const QByteArray r = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "Connection: close\r\n\r\n";
                ::send(fd, r.constData(), r.size(), MSG_NOSIGNAL);
                char buffer[65536];
                while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
                }
                ms.push_back(t.nsecsElapsed() / 1e6);
                ::close(fd);
                QThread::msleep(120); // the read budget of 127.0.0.1
            }
        }});
        std::printf("%-34s end of stream after p50 %.1f ms, max %.1f ms\n",
                    "\"Connection: close\" answers", Percentile(ms, 0.5), Percentile(ms, 1.0));
    }
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Any first argument other than "--attacks" is read as seconds per run. atoi gives 0 for text,
    // which is raised to 1, so "abc" runs for 1 s.
    const bool attacksOnly = argc > 1 && QByteArray(argv[1]) == "--attacks";
    const int seconds = argc > 1 && !attacksOnly ? std::max(1, atoi(argv[1])) : 10;
    const int rate = 200;
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QStringList clips;
    // Three 60 s clips in the work directory; the program exits with 1 if ffmpeg fails for any of
    // them.
    for (int i = 0; i < 3; ++i) {
        clips << work.filePath(QStringLiteral("clip%1.mp4").arg(i));
        if (!MakeClip(clips.last(), 60)) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
    }
    {
        // The 400-byte file python3 serves for comparison. It sits in the work directory, which is
        // python3's working directory below.
        QFile f(work.filePath(QStringLiteral("static.json")));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(400, 'x'));
    }

    TfrmMain w;
    w.show();
    // The probe sits at the central widget's top-left corner, so its paints wait on the same
    // thread as the desk's.
    auto* probe = new PaintProbe(w.centralWidget());
    probe->move(0, 0);
    probe->show();
    // Each row takes five sub-items: file name, "00:01:00", full path, "60" and an empty last
    // column.
    for (const QString& clip : clips) {
        QTreeWidgetItem* row = w.lstPlayList->AddItem();
        for (const QString& s : {QFileInfo(clip).fileName(), QStringLiteral("00:01:00"), clip,
                                 QStringLiteral("60"), QString()})
            w.lstPlayList->AddSubItem(row, s);
    }
    w.txtCurrentSong->setText(work.path());
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    // With --attacks, one Next starts playing, and the load, push-channel and curl measures are
    // skipped.
    if (attacksOnly) {
        w.cmdNextClick();
        Attacks(w, work.path());
        return 0;
    }
    QString error;
    RemoteServerConfig config;
    config.port = 0;
    // The config asks for port 0, and the port actually used is read back from Remote(). A failed
    // start prints the error and exits with 1.
    if (!w.StartRemoteServer(config, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const quint16 port = w.Remote()->Port();

    // The static file's server on a free port.
    QTcpServer probePort;
    // Listening without a port lets the system choose a free one. It is read and closed again,
    // then handed to python3.
    probePort.listen(QHostAddress::LocalHost);
    const quint16 staticPort = probePort.serverPort();
    probePort.close();
    QProcess python;
    python.setWorkingDirectory(work.path());
    python.start(QStringLiteral("python3"),
                 {"-m", "http.server", QString::number(staticPort), "--bind", "127.0.0.1"});
    python.waitForStarted(5000);
    QElapsedTimer wait;
    wait.start();
    // Polls for up to 10 s until python3 accepts a connection. If it never does, the run against
    // it reports failures.
    while (wait.elapsed() < 10000) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, staticPort);
        if (s.waitForConnected(200))
            break;
        QThread::msleep(100);
    }

    std::printf("remote control benchmark: %d requests/s for %d s per run, a new connection per "
                "request\n",
                rate, seconds);
    // Playing while measured, as on air.
    w.cmdNextClick();
    settle.restart();
    while (settle.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    qint64 gap = 0;
    // Four runs at the default limits: a state read, python3's static file for comparison, one of
    // the desk's own static files, and the Next order.
    RunResult r = Load({port, "GET", "/api/state"}, rate, seconds, probe, &gap);
    Print("GET /api/state", r, gap);
    r = Load({staticPort, "GET", "/static.json"}, rate, seconds, probe, &gap);
    Print("python3 http.server static file", r, gap);
    r = Load({port, "GET", "/remote.css"}, rate, seconds, probe, &gap);
    Print("GET /remote.css (desk, static)", r, gap);
    r = Load({port, "POST", "/api/next"}, rate, seconds, probe, &gap);
    Print("POST /api/next (default limits)", r, gap);

    // The handler path without the rate limit: every order the desk can take.
    config.actionsPerSecond = 0;
    // Restarts with no action limit; the rest of main, including the push channel and curl, uses
    // this port.
    w.StartRemoteServer(config, &error);
    const quint16 unlimited = w.Remote()->Port();
    r = Load({unlimited, "POST", "/api/next"}, rate, seconds, probe, &gap);
    Print("POST /api/next (no rate limit)", r, gap);
    // The push channel: from the window showing a change to the client seeing it.
    {
        QWebSocket events;
        QElapsedTimer clock;
        clock.start();
        QList<QPair<qint64, QJsonObject>> received;
        // Keeps the arrival time of each message with its "state" member. A message whose JSON
        // does not parse gives an empty object, which never matches the checks below.
        QObject::connect(&events, &QWebSocket::textMessageReceived, [&](const QString& text) {
            received.append({clock.nsecsElapsed(), QJsonDocument::fromJson(text.toUtf8())
                                                       .object()
                                                       .value(QStringLiteral("state"))
                                                       .toObject()});
        });
        events.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/events").arg(unlimited)));
        settle.restart();
        while (settle.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTreeWidgetItem* caption = w.lstTextos->AddItem();
        for (const QString& t : {QStringLiteral("Ana"), QStringLiteral("Charla"), QString()})
            w.lstTextos->AddSubItem(caption, t);
        std::vector<double> nextDelay, captionDelay;
        qint64 shown = 0;
        // shown is the time the player reports playing, the start of each Next delay.
        auto conn = QObject::connect(w.vlcPlayer, &TVlcPlayer::OnMediaPlayerPlaying,
                                     [&] { shown = clock.nsecsElapsed(); });
        for (int i = 0; i < 5; ++i) {
            shown = 0;
            const int from = int(received.size());
            w.cmdNextClick();
            const int row = w.CurrentIndex;
            settle.restart();
            while (settle.elapsed() < 2500)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // A Next counts when a message after it arrived no earlier than shown, its nested
            // "state" is "playing", and its current index is the row cmdNextClick made current.
            // Only the first such message is used. If the player never reported playing, shown
            // stays 0, the loop does not run, and that Next adds no sample.
            for (int k = from; k < received.size() && shown; ++k)
                if (received[k].second.value(QStringLiteral("state")).toString() ==
                        QStringLiteral("playing") &&
                    received[k]
                            .second.value(QStringLiteral("current"))
                            .toObject()
                            .value(QStringLiteral("index")) == row &&
                    received[k].first >= shown) {
                    nextDelay.push_back((received[k].first - shown) / 1e6);
                    break;
                }
            const int before = int(received.size());
            // The caption delay runs from just after PublishCaption returns to the first message
            // after it within 500 ms, whatever that message contains. Work done inside the call is
            // not part of the delay.
            w.PublishCaption(0);
            const qint64 published = clock.nsecsElapsed();
            settle.restart();
            while (settle.elapsed() < 500)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (received.size() > before)
                captionDelay.push_back((received[before].first - published) / 1e6);
            // Renames the caption so the next publish carries different text.
            w.lstTextos->SetSubItem(caption, 0, QStringLiteral("Ana %1").arg(i));
        }
        QObject::disconnect(conn);
        std::printf("%-34s Next: %zu seen, max %6.2f ms; caption: %zu seen, max %6.2f ms\n",
                    "push channel delay", nextDelay.size(), Percentile(nextDelay, 1.0),
                    captionDelay.size(), Percentile(captionDelay, 1.0));
    }

    // What one Next costs the window's thread by itself (a click of the button).
    std::vector<double> nextMs;
    // Each click is timed only until cmdNextClick returns. The 1.5 s of event loop that follows
    // lets the player start before the next click.
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        w.cmdNextClick();
        nextMs.push_back(t.nsecsElapsed() / 1e6);
        settle.restart();
        while (settle.elapsed() < 1500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::printf("%-34s x5  p50 %7.2f ms  max %7.2f ms\n", "cmdNextClick itself (playing)",
                Percentile(nextMs, 0.5), Percentile(nextMs, 1.0));
    // Idle, for reference: the window only playing.
    probe->Reset();
    // Reference with no requests: as long as one load run, with the clip still playing.
    settle.restart();
    while (settle.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::printf("%-34s longest paint gap %lld ms\n", "no requests (playing)", probe->Longest());

    // Both curl comparisons run before python3 is stopped; the desk's uses the server without an
    // action limit.
    Curl("curl /api/state", QStringLiteral("http://127.0.0.1:%1/api/state").arg(unlimited));
    Curl("curl python3 static file",
         QStringLiteral("http://127.0.0.1:%1/static.json").arg(staticPort));
    python.terminate();
    python.waitForFinished(3000);
    // Attacks builds its own config from defaults, so the zero action limit set here does not
    // carry into its first runs.
    Attacks(w, work.path());
    return 0;
}
