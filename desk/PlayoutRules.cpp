/*
 * Rules behind the playout: the player options for a row, which row plays next, what an end of
 * media sets off, when a media counts as on air, and the clock time it ends. TOnAirMedia ignores
 * play, stream and time reports after Handed until MediaChanged resets it, then gathers them until
 * it comes on air; Ended and Failed close it. TEndTime keeps the end as epoch milliseconds, moved
 * by pauses and seeks.
 */
#include "desk/PlayoutRules.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

PlayOptions BuildPlayOptions(const QString& path, bool udp, const QString& udpTarget,
                             const QString& workDir) {
    PlayOptions result;
    if (udp)
        result.options << QStringLiteral(":sout=#udp{dst=") + udpTarget + QLatin1Char('}');
    const QFileInfo file(path);
    // Only an existing file ending in ".mp3" gets a cover: cover.png beside it, then cover.jpg,
    // then a bare cover.png.
    if (file.isFile() && path.endsWith(QStringLiteral(".mp3"))) {
        const QString folder = file.absolutePath() + QDir::separator();
        QString cover = folder + QStringLiteral("cover.png");
        if (!QFileInfo::exists(cover))
            cover = folder + QStringLiteral("cover.jpg");
        if (!QFileInfo::exists(cover))
            cover = QStringLiteral("cover.png");
        // A relative cover is taken from workDir; it is attached only when it is a file, but
        // status names the candidate either way.
        const QString absolute = QDir(workDir).absoluteFilePath(cover);
        if (QFileInfo(absolute).isFile()) {
            result.options << QStringLiteral(":input-slave=") +
                                  QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded);
            result.cover = cover;
        }
        result.status = cover;
    }
    return result;
}

int RowToPlay(int nextIndex, int rowCount) {
    // An out-of-range index, such as -1 after a clear or 7 in 5 rows, falls back to row 0.
    if (rowCount <= 0)
        return -1;
    return nextIndex >= 0 && nextIndex < rowCount ? nextIndex : 0;
}

int NextIndexAfter(int current, int rowCount, int repeatFrom) {
    // After the last row comes the 1-based repeatFrom made 0-based: 5 rows, current 4, repeatFrom
    // 2 gives 1.
    return current < rowCount - 1 ? current + 1 : repeatFrom - 1;
}

EndOfMediaPlan PlanEndOfMedia(bool mediaPlayed, bool announceBetween, bool repeatDown,
                              bool stopAfterDown, bool topSubtitle) {
    EndOfMediaPlan plan;
    if (!mediaPlayed)
        return plan;
    plan.act = true;
    plan.announce = announceBetween;
    plan.repeat = repeatDown;
    // Stop after this one blocks only the move on; announcement, repeat and caption still happen.
    plan.next = !stopAfterDown;
    plan.firstCaption = topSubtitle;
    return plan;
}

void TOnAirMedia::Handed() {
    m_awaiting = true;
    m_played = false;
}

void TOnAirMedia::MediaChanged() {
    *this = TOnAirMedia();
}

bool TOnAirMedia::CameOnAir() {
    // On air needs a play report, a stream and kShownMs of time reached, and is reported once per
    // media.
    if (m_onAir || m_done || !m_played || !m_streams || m_shownMs < kShownMs)
        return false;
    m_onAir = true;
    return true;
}

bool TOnAirMedia::Playing() {
    if (m_awaiting)
        return false;
    m_played = true;
    return CameOnAir();
}

bool TOnAirMedia::StreamAdded() {
    if (m_awaiting)
        return false;
    m_streams = true;
    return CameOnAir();
}

bool TOnAirMedia::Time(qint64 ms) {
    if (m_awaiting)
        return false;
    // m_shownMs keeps the furthest time, so a seek back does not undo progress toward kShownMs.
    m_shownMs = std::max(m_shownMs, ms);
    m_timeMs = ms;
    return CameOnAir();
}

TOnAirMedia::End TOnAirMedia::Ended(bool showedSomething) {
    if (m_awaiting || m_done)
        return End::Ignore;
    m_done = true;
    // A clip that ended before reaching kShownMs counts as aired when the caller saw it show
    // something.
    if (!m_onAir && m_played && showedSomething)
        m_onAir = true; // on air all along, seen only now
    return m_onAir ? End::Aired : End::Failed;
}

bool TOnAirMedia::Failed() {
    // A failure after an aired end is told; a second one, or one after a failed end, is not.
    if (m_done && !m_onAir)
        return false;
    m_done = true;
    m_onAir = false;
    return true;
}

void TEndTime::Start(qint64 lengthMs, qint64 playedMs, qint64 nowMs) {
    // The whole seconds of the length as "hh:mm:ss" shows them.
    const qint64 seconds = lengthMs < 0 ? 0 : (lengthMs / 1000) % 86400;
    m_endMs = nowMs + seconds * 1000 - std::max<qint64>(0, playedMs);
    m_known = true;
    // Paused: it stays so from now on.
    if (m_pausedAtMs >= 0)
        m_pausedAtMs = nowMs;
}

void TEndTime::Paused(qint64 nowMs) {
    if (m_known && m_pausedAtMs < 0)
        m_pausedAtMs = nowMs;
}

bool TEndTime::Resumed(qint64 nowMs) {
    if (m_pausedAtMs < 0)
        return false;
    const bool moved = m_known && nowMs > m_pausedAtMs;
    // Paused at 10,000 and resumed at 14,500 moves the end 4,500 ms later.
    if (moved)
        m_endMs += nowMs - m_pausedAtMs;
    m_pausedAtMs = -1;
    return moved;
}

bool TEndTime::Seeked(qint64 fromMs, qint64 toMs) {
    if (!m_known || toMs == fromMs)
        return false;
    // A seek forward by 30 s brings the end 30 s earlier.
    m_endMs -= toMs - fromMs;
    return true;
}

void TEndTime::Clear() {
    m_known = false;
    m_pausedAtMs = -1;
}

QTime TEndTime::Time() const {
    if (!m_known)
        return {};
    return QDateTime::fromMSecsSinceEpoch(m_endMs).time();
}

QString TEndTime::Text() const {
    return m_known ? EndTimeText(Time()) : QString();
}

QTime EndTimeOf(qint64 lengthMs, const QTime& now) {
    const qint64 seconds = lengthMs < 0 ? 0 : (lengthMs / 1000) % 86400;
    return now.addSecs(int(seconds));
}

QString EndTimeText(const QTime& end) {
    return QStringLiteral("Termina a las: ") + end.toString(QStringLiteral("HH:mm:ss"));
}

QString EndTimeText(qint64 lengthMs, const QTime& now) {
    return EndTimeText(EndTimeOf(lengthMs, now));
}
