#pragma once
#include "desk/MediaPlayer.h"

#include <QPointer>
#include <functional>

class TVlcPlayer;

// The window's libVLC player as the playout's player. Reports about a video-site
// page the player replaced by its first sub-item are not about the row that plays:
// they are not passed on.
class VlcMediaPlayer : public MediaPlayer {
    Q_OBJECT
public:
    explicit VlcMediaPlayer(TVlcPlayer* player, QObject* parent = nullptr);

    // Runs right after each play call (the window sends the sound to its card).
    void SetAfterPlay(std::function<void()> afterPlay) { m_afterPlay = std::move(afterPlay); }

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
    std::function<void()> m_afterPlay;
};
