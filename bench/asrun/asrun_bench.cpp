// The as-run log: 10,000 airings appended as the desk appends them (each line in a
// write of its own, on the log's thread), the time per line and the file's size;
// then the same lines appended directly, for the cost of one append alone; then
// how late a clock ticking on the appending thread is, with the log idle and with
// a line handed over at each tick (the desk's "hora.txt" is written by such a tick
// on the window's thread, which also hands the log its lines).
// Usage: asrun_bench [airings, 10000] [folder, a temporary one]
#include "desk/AsRunLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Ticks every 20 ms for the given time on this thread and returns how much later
// than 20 ms after the one before each tick came, in microseconds; during() runs at
// every tick.
std::vector<double> TickLateness(int ms, const std::function<void()>& during) {
    std::vector<double> late;
    QElapsedTimer clock;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(20);
    // Each tick against the one before: a timer's ticks are counted from the last.
    qint64 previous = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        late.push_back(std::max<qint64>(0, now - previous - 20'000'000) / 1000.0);
        previous = now;
        during();
        if (clock.elapsed() >= ms)
            QCoreApplication::quit();
    });
    clock.start();
    timer.start();
    QCoreApplication::exec();
    return late;
}

void PrintLateness(const char* what, std::vector<double> late) {
    std::sort(late.begin(), late.end());
    if (late.empty())
        return;
    std::printf("  %s: median %.0f us, 99th %.0f us, max %.0f us (%zu ticks)\n", what,
                late[late.size() / 2], late[late.size() * 99 / 100], late.back(), late.size());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    QTemporaryDir temp;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();

    std::vector<Airing> airings;
    airings.reserve(size_t(count));
    const QDateTime first(QDate(2026, 12, 13), QTime(8, 0));
    for (int i = 0; i < count; ++i) {
        Airing a;
        a.id = NewAiringId();
        a.start = first.addSecs(i * 3);
        a.end = a.start.addMSecs(2'950);
        a.plannedMs = 3'000;
        a.source = i % 10 == 0 ? AiringSource::Effect : AiringSource::Playlist;
        a.row = i % 10 == 0 ? 0 : i % 500 + 1;
        a.name = QStringLiteral("Clip %1, toma \"buena\"").arg(i);
        a.location = QStringLiteral("/srv/evento/media/clip-%1.mp4").arg(i);
        a.caption = QStringLiteral("María José Fernández — Producción en directo");
        a.ending = i % 7 == 0 ? AiringEnd::Next : AiringEnd::End;
        airings.push_back(std::move(a));
    }

    {
        AsRunLog log([&] { return folder; });
        QElapsedTimer queued;
        queued.start();
        for (const Airing& a : airings)
            log.Append(a);
        const qint64 queueNs = queued.nsecsElapsed();
        log.Flush();
        const qint64 totalNs = queued.nsecsElapsed();
        const QFileInfo file(log.PathFor(first.date()));
        std::printf("as-run log, %d airings through the log's thread:\n", count);
        std::printf("  caller's time per append (queued): %.2f us\n", queueNs / 1000.0 / count);
        std::printf("  written, per line:                 %.2f us (%.1f ms in all)\n",
                    totalNs / 1000.0 / count, totalNs / 1e6);
        std::printf("  file: %lld bytes, %.0f bytes a line\n", static_cast<long long>(file.size()),
                    double(file.size()) / count);
        QFile::remove(file.filePath());
    }
    {
        const QString path = QDir(folder).filePath(AsRunFileName(first.date()));
        std::vector<QByteArray> lines;
        lines.reserve(airings.size());
        for (const Airing& a : airings)
            lines.push_back(AsRunLine(a));
        QElapsedTimer direct;
        direct.start();
        for (const QByteArray& line : lines)
            if (!AppendAsRunLine(path, line).isEmpty())
                return 1;
        std::printf("  one append (open, write, close):   %.2f us\n",
                    direct.nsecsElapsed() / 1000.0 / count);
        QFile::remove(path);
    }
    {
        // The clock alone, then with the log writing beside it: one line handed over
        // at each tick, 50 a second, far more than a show's one per airing.
        std::printf("a 20 ms clock on the thread that hands the log its lines:\n");
        PrintLateness("log idle   ", TickLateness(3000, [] {}));
        AsRunLog log([&] { return folder; });
        size_t next = 0;
        PrintLateness("log writing", TickLateness(3000, [&] {
                          if (next < airings.size())
                              log.Append(airings[next++]);
                      }));
        log.Flush();
        std::printf("  (%zu lines written meanwhile)\n", next);
        QFile::remove(log.PathFor(first.date()));
    }
    return 0;
}
