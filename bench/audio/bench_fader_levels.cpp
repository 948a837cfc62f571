// What the operator hears for the master and talk-over ("Pisador") faders: a tone
// plays through the desk's player on the session's "MainOut" sink, and its monitor
// is recorded (parec) at each fader setting. Each setting is measured twice: with
// the fader's level handed to libVLC as its volume as it stands (libVLC applies its
// volume as a cubic gain) and with the volume the desk sends (PlayerVolume).
// Run inside the headless session (scripts/headless.sh).
// Usage: bench_fader_levels [seconds recorded per setting, 2]
#include "app/PlayoutLogic.h"
#include "player/VlcPlayerUnit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr int kRate = 22050;

// Waits inside the event loop until the condition holds or the time is up.
bool WaitFor(const std::function<bool()>& cond, int ms) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

// RMS of the sink's monitor (both channels) over the given time, the first 300 ms
// left out (the volume's change reaching the sound server).
double MonitorRms(int ms) {
    QProcess rec;
    rec.start(QStringLiteral("parec"),
              {"-d", "main_out.monitor", "--format=s16le", QStringLiteral("--rate=%1").arg(kRate),
               "--channels=2", "--latency-msec=20"});
    if (!rec.waitForStarted(5000))
        return -1;
    QByteArray data;
    WaitFor(
        [&] {
            data += rec.readAllStandardOutput();
            return false;
        },
        ms + 300);
    rec.terminate();
    rec.waitForFinished(5000);
    data += rec.readAllStandardOutput();
    const auto* s = reinterpret_cast<const qint16*>(data.constData());
    const qsizetype samples = data.size() / 2;
    const qsizetype skip = qsizetype(kRate) * 2 * 300 / 1000;
    double sum = 0;
    qsizetype n = 0;
    for (qsizetype i = skip; i < samples; ++i, ++n)
        sum += (s[i] / 32768.0) * (s[i] / 32768.0);
    return n > 0 ? std::sqrt(sum / double(n)) : -1;
}

double Db(double rms, double reference) {
    return rms > 0 && reference > 0 ? 20.0 * std::log10(rms / reference) : -INFINITY;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    QProcess ff;
    ff.start(QStringLiteral("ffmpeg"),
             {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=600", "-af",
              "volume=0.5", "-ac", "2", "-ar", "44100", "-c:a", "pcm_s16le", tone});
    if (!ff.waitForFinished(120000) || ff.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg could not make the tone\n");
        return 1;
    }
    TVlcPlayer player;
    player.StartOptions() = {QStringLiteral("--vout=dummy"), QStringLiteral("--no-video")};
    player.SetAudioOutputDevice(QStringLiteral("main_out"));
    player.Play(tone);
    if (!WaitFor([&] { return player.IsPlay(); }, 20000)) {
        std::fprintf(stderr, "the tone does not play\n");
        return 1;
    }
    struct Setting {
        const char* fader;
        int position;
        int level;
    };
    const Setting settings[] = {{"master", 1, MasterLevel(1)},
                                {"master", 50, MasterLevel(50)},
                                {"master", 75, MasterLevel(75)},
                                {"talk-over", 75, DuckedLevel(75)},
                                {"talk-over", 90, DuckedLevel(90)}};
    // Full volume: the reference every level is measured against, once the output
    // has settled (its first second can be quieter).
    player.SetAudioVolume(100);
    MonitorRms(1500);
    const double reference = MonitorRms(seconds * 1000);
    std::printf("tone at full volume on MainOut: RMS %.4f\n", reference);
    std::printf("%-10s %8s %6s | %-22s | %-22s | %s\n", "fader", "position", "level",
                "volume = level (cubic)", "desk's volume", "aimed at");
    for (const Setting& s : settings) {
        player.SetAudioVolume(s.level);
        const double before = MonitorRms(seconds * 1000);
        const int volume = PlayerVolume(s.level);
        player.SetAudioVolume(volume);
        const double after = MonitorRms(seconds * 1000);
        std::printf("%-10s %8d %6d | %3d: RMS %.6f %6.1f dB | %3d: RMS %.6f %6.1f dB | %6.1f dB\n",
                    s.fader, s.position, s.level, s.level, before, Db(before, reference), volume,
                    after, Db(after, reference), Db(s.level, 100));
        std::fflush(stdout);
    }
    player.SetAudioVolume(100);
    std::printf("tone at full volume again: RMS %.4f\n", MonitorRms(seconds * 1000));
    player.Stop(2000);
    return 0;
}
