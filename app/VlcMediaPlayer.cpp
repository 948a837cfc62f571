/*
 * Wraps a libVLC-backed player so the playout can drive it through the MediaPlayer interface. The
 * player is held by a QPointer, so once it is destroyed every control call does nothing, GetState
 * reports Idle, and the MRL is empty. Player signals are relayed as this object's own signals
 * unless the player says the report is about a replaced page. Play asks the after-play hook on the
 * calling thread and runs its result on the player's thread.
 */
#include "app/VlcMediaPlayer.h"
#include "player/VlcPlayerUnit.h"

#include <QThread>

// GetState turns the player's state into State with a plain cast, so matching numbers are needed
// for the states to keep their meaning.
static_assert(int(MediaPlayer::State::Idle) == vlcPlayer_NothingSpecial &&
                  int(MediaPlayer::State::Playing) == vlcPlayer_Playing &&
                  int(MediaPlayer::State::Paused) == vlcPlayer_Paused &&
                  int(MediaPlayer::State::Error) == vlcPlayer_Error,
              "the playout's player states follow libVLC's");

VlcMediaPlayer::VlcMediaPlayer(TVlcPlayer* player, QObject* parent)
    : MediaPlayer(parent), m_vlc(player) {
    // report: the player's signal; tell: what this player says of it.
    auto pass = [this](auto report, auto tell) {
        // With m_vlc as the context object, the connection goes away with the player; the lambda's
        // own null check covers a report arriving while it is being destroyed.
        connect(m_vlc, report, this, [this, tell](auto... args) {
            if (m_vlc && !m_vlc->PageReport())
                tell(args...);
        });
    };
    pass(&TVlcPlayer::OnMediaPlayerMediaChanged, [this](const QString&) { emit MediaChanged(); });
    pass(&TVlcPlayer::OnMediaPlayerEsAdded, [this](int, int) { emit StreamAdded(); });
    pass(&TVlcPlayer::OnMediaPlayerPlaying, [this] { emit Playing(); });
    pass(&TVlcPlayer::OnMediaPlayerPaused, [this] { emit Paused(); });
    pass(&TVlcPlayer::OnMediaPlayerStopped, [this] { emit Stopped(); });
    pass(&TVlcPlayer::OnMediaPlayerEndReached, [this] { emit EndReached(); });
    pass(&TVlcPlayer::OnMediaPlayerEncounteredError, [this] { emit EncounteredError(); });
    pass(&TVlcPlayer::OnMediaPlayerTimeChanged, [this](qint64 ms) { emit TimeChanged(ms); });
    pass(&TVlcPlayer::OnMediaPlayerLengthChanged, [this](qint64 ms) { emit LengthChanged(ms); });
}

void VlcMediaPlayer::Play(const QString& mrl, const QStringList& options) {
    if (!m_vlc)
        return;
    // Called here rather than inside the async callback, so the hook reads the window's controls
    // on this thread; only its result crosses to the player's thread.
    std::function<void()> after = m_afterPlay ? m_afterPlay() : std::function<void()>();
    m_vlc->PlayAsync(mrl, options, [after = std::move(after)] {
        // libVLC makes its sound output as the media starts.
        QThread::msleep(10);
        if (after)
            after();
    });
}

void VlcMediaPlayer::Pause() {
    if (m_vlc)
        m_vlc->PauseAsync();
}

void VlcMediaPlayer::Resume() {
    if (m_vlc)
        m_vlc->ResumeAsync();
}

void VlcMediaPlayer::Stop() {
    if (m_vlc)
        m_vlc->StopAsync();
}

bool VlcMediaPlayer::IsPaused() const {
    if (!m_vlc || m_vlc->AskedState())
        return false;
    return m_vlc->IsPause();
}

MediaPlayer::State VlcMediaPlayer::GetState() const {
    if (!m_vlc)
        return State::Idle;
    // A state still pending from an async call wins over the player's current one, so a stop just
    // asked already reads as stopped.
    if (const std::optional<TVlcPlayerState> asked = m_vlc->AskedState())
        return State(*asked);
    return State(m_vlc->GetState());
}

void VlcMediaPlayer::SetPositionMs(qint64 ms) {
    if (m_vlc)
        m_vlc->SetVideoPosInMs(ms);
}

QString VlcMediaPlayer::MediaMrl() const {
    return m_vlc ? m_vlc->GetMediaMrl() : QString();
}

bool VlcMediaPlayer::ShowedSomething() const {
    return m_vlc && m_vlc->MediaShowedSomething();
}

void VlcMediaPlayer::BlankVideo() {
    if (m_vlc)
        m_vlc->BlankVideo();
}
