#pragma once
#include "desk/MediaPlayer.h"

#include <QPointer>
#include <functional>

class TVlcPlayer;

// The window's libVLC player as the playout's player. Its calls run on the player's
// own thread and return at once: until they have run, the state is the one they
// lead to (opening after a play, stopped after a stop). Reports about a video-site
// page the player replaced by its first sub-item are not about the row that plays:
// they are not passed on.
class VlcMediaPlayer : public MediaPlayer {
    Q_OBJECT
public:
    explicit VlcMediaPlayer(TVlcPlayer* player, QObject* parent = nullptr);

    // Asked on the window's thread as each play is asked: what runs right after the
    // play, on the player's thread (the window sends the sound to its card; it reads
    // its controls here, never there).
    using AfterPlay = std::function<std::function<void()>()>;
    void SetAfterPlay(AfterPlay afterPlay) { m_afterPlay = std::move(afterPlay); }

    void Play(const QString& mrl, const QStringList& options) override;
    void Pause() override;
    void Resume() override;
    void Stop() override;
    bool IsPaused() const override;
    State GetState() const override;
    void SetPositionMs(qint64 ms) override;
    QString MediaMrl() const override;
    bool ShowedSomething() const override;
    void BlankVideo() override;

private:
    QPointer<TVlcPlayer> m_vlc;
    AfterPlay m_afterPlay;
};
