/*
 * Builds test media by running the ffmpeg command line, records a TVlcPlayer's signals with
 * timestamps, and reaches into the libVLC already loaded in the process. MakeVideoClip,
 * MakeAudioClip and MakeCutShortClip all go through MakeMedia, which adds quiet, overwrite flags
 * and puts the output path last. TEventRecorder appends to its public events vector from each
 * connected handler, so IndexOf, Count, Values and Names see events in handler order.
 * VlcAudioGetVolume and WatchMediaFreed open libvlc.so.5 with RTLD_NOLOAD, so they work only once
 * the player has loaded it.
 */
#include "PlayerTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <dlfcn.h>

bool MakeMedia(const QString& out, const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                        QStringLiteral("error"), QStringLiteral("-y")} +
                args + QStringList{out});
    // A run past 120 s, a non-zero exit, or a missing or empty file counts as failure; only the
    // first two log ffmpeg's error output.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning("ffmpeg failed: %s", p.readAllStandardError().constData());
        return false;
    }
    return QFileInfo(out).size() > 0;
}

bool MakeVideoClip(const QString& out, int seconds, int width, int height, const QString& colour) {
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    // An empty colour gives ffmpeg's testsrc pattern, any other a solid frame of that colour; both
    // at 25 frames per second for the given seconds.
    const QString video =
        colour.isEmpty()
            ? QStringLiteral("testsrc=size=%1:rate=25:duration=%2").arg(size).arg(seconds)
            : QStringLiteral("color=c=%1:size=%2:rate=25:duration=%3")
                  .arg(colour, size)
                  .arg(seconds);
    const QString audio = QStringLiteral("sine=frequency=440:duration=%1").arg(seconds);
    QStringList args{
        QStringLiteral("-f"),       QStringLiteral("lavfi"),  QStringLiteral("-i"), video,
        QStringLiteral("-f"),       QStringLiteral("lavfi"),  QStringLiteral("-i"), audio,
        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
    // H.264 video either way; a .mkv name gets Vorbis audio, any other AAC.
    if (out.endsWith(QStringLiteral(".mkv")))
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
             << QStringLiteral("ultrafast") << QStringLiteral("-c:a")
             << QStringLiteral("libvorbis");
    else
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
             << QStringLiteral("ultrafast") << QStringLiteral("-c:a") << QStringLiteral("aac");
    return MakeMedia(out, args);
}

bool MakeAudioClip(const QString& out, int seconds) {
    return MakeMedia(out, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=440:duration=%1").arg(seconds),
                           QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
}

bool MakeCutShortClip(const QString& out) {
    // The complete clip goes to a side file, read into memory and removed before the cut is
    // written.
    const QString whole = out + QStringLiteral(".whole.mp4");
    if (!MakeMedia(whole,
                   {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc=size=160x120:rate=25:duration=6"), QStringLiteral("-f"),
                    QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=440:duration=6"), QStringLiteral("-pix_fmt"),
                    QStringLiteral("yuv420p"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                    QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-c:a"),
                    QStringLiteral("aac"), QStringLiteral("-movflags"),
                    QStringLiteral("+faststart")}))
        return false;
    QFile in(whole);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    in.close();
    QFile::remove(whole);
    // The boxes in order: size (32 bits, big-endian) and type; the cut falls 16
    // bytes into "mdat".
    for (qsizetype at = 0; at + 8 <= bytes.size();) {
        // Each box's size comes from its own header, so the walk steps box by box: boxes of 32 and
        // 1000 bytes put mdat at 1032 and the cut at 1032 + 8 + 16 = 1056 bytes.
        const quint32 size = qFromBigEndian<quint32>(bytes.constData() + at);
        if (bytes.mid(at + 4, 4) == "mdat") {
            QFile cut(out);
            return cut.open(QIODevice::WriteOnly) && cut.write(bytes.left(at + 8 + 16)) > 0;
        }
        // A size under 8 ends the walk with false; 0 would never advance at.
        if (size < 8)
            return false;
        at += size;
    }
    // Without an mdat box out is never written.
    return false;
}

TEventRecorder::TEventRecorder(TVlcPlayer* p) {
    // Started here, so each atMs counts from construction; Clear does not restart it.
    clock.start();
    // With this as context, the handlers are disconnected when the recorder is destroyed.
    connect(p, &TVlcPlayer::OnMediaPlayerMediaChanged, this, [this](const QString& mrl) {
        lastMrl = mrl;
        Add(QStringLiteral("MediaChanged"));
    });
    connect(p, &TVlcPlayer::OnMediaPlayerOpening, this, [this] { Add(QStringLiteral("Opening")); });
    connect(p, &TVlcPlayer::OnMediaPlayerPlaying, this, [this] { Add(QStringLiteral("Playing")); });
    connect(p, &TVlcPlayer::OnMediaPlayerPaused, this, [this] { Add(QStringLiteral("Paused")); });
    connect(p, &TVlcPlayer::OnMediaPlayerStopped, this, [this] { Add(QStringLiteral("Stopped")); });
    connect(p, &TVlcPlayer::OnMediaPlayerEndReached, this,
            [this] { Add(QStringLiteral("EndReached")); });
    connect(p, &TVlcPlayer::OnMediaPlayerEncounteredError, this,
            [this] { Add(QStringLiteral("Error")); });
    connect(p, &TVlcPlayer::OnMediaPlayerTimeChanged, this,
            [this](qint64 t) { Add(QStringLiteral("Time"), t); });
    connect(p, &TVlcPlayer::OnMediaPlayerLengthChanged, this,
            [this](qint64 t) { Add(QStringLiteral("Length"), t); });
    connect(p, &TVlcPlayer::OnMediaPlayerAudioDevice, this, [this](const QString& d) {
        lastAudioDevice = d;
        Add(QStringLiteral("AudioDevice"));
    });
}

void TEventRecorder::Add(const QString& name, qint64 value) {
    events.push_back({name, value, clock.elapsed()});
}

// Linear search from index from; -1 when no event of that name lies at or after it, also when from
// is past the end.
int TEventRecorder::IndexOf(const QString& name, int from) const {
    for (int i = from; i < events.size(); ++i)
        if (events[i].name == name)
            return i;
    return -1;
}

int TEventRecorder::Count(const QString& name) const {
    int n = 0;
    for (const auto& e : events)
        n += e.name == name ? 1 : 0;
    return n;
}

QVector<qint64> TEventRecorder::Values(const QString& name) const {
    QVector<qint64> out;
    for (const auto& e : events)
        if (e.name == name)
            out << e.value;
    return out;
}

// Skips every "Time" event, leaving the sequence of the other events.
QStringList TEventRecorder::Names() const {
    QStringList out;
    for (const auto& e : events)
        if (e.name != QLatin1String("Time"))
            out << e.name;
    return out;
}

int VlcAudioGetVolume(libvlc_media_player_t* mp) {
    // RTLD_NOLOAD only finds a libvlc.so.5 already in the process and never loads one; -2 means it
    // is not loaded or lacks the function.
    void* lib = dlopen("libvlc.so.5", RTLD_LAZY | RTLD_NOLOAD);
    if (lib == nullptr)
        return -2;
    using F = int (*)(libvlc_media_player_t*);
    auto f = reinterpret_cast<F>(dlsym(lib, "libvlc_audio_get_volume"));
    const int v = f != nullptr ? f(mp) : -2;
    // Drops only the reference this dlopen took.
    dlclose(lib);
    return v;
}

bool WatchMediaFreed(libvlc_media_player_t* mp, std::atomic<int>* freed) {
    void* lib = dlopen("libvlc.so.5", RTLD_LAZY | RTLD_NOLOAD);
    if (lib == nullptr)
        return false;
    auto getMedia = reinterpret_cast<decltype(&libvlc_media_player_get_media)>(
        dlsym(lib, "libvlc_media_player_get_media"));
    auto eventManager = reinterpret_cast<decltype(&libvlc_media_event_manager)>(
        dlsym(lib, "libvlc_media_event_manager"));
    auto attach =
        reinterpret_cast<decltype(&libvlc_event_attach)>(dlsym(lib, "libvlc_event_attach"));
    auto release =
        reinterpret_cast<decltype(&libvlc_media_release)>(dlsym(lib, "libvlc_media_release"));
    bool ok = false;
    if (getMedia != nullptr && eventManager != nullptr && attach != nullptr && release != nullptr) {
        // get_media adds a reference, released below once the callback is attached; no media gives
        // false.
        if (libvlc_media_t* md = getMedia(mp)) {
            // A capture-less lambda converts to the plain function pointer attach takes; the
            // counter travels as user data, so *freed must outlive the media.
            auto count = [](const libvlc_event_t*, void* data) {
                static_cast<std::atomic<int>*>(data)->fetch_add(1);
            };
            ok = attach(eventManager(md), libvlc_MediaFreed, count, freed) == 0;
            release(md); // the reference taken by get_media
        }
    }
    dlclose(lib);
    return ok;
}
