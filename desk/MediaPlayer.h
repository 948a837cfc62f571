#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

// The player the playout hands its rows to: play a media, pause, resume, stop, and
// its reports as signals. The desk's player plays through libVLC; the tests use one
// whose reports they send themselves.
class MediaPlayer : public QObject {
    Q_OBJECT
public:
    // The player's states, in libVLC's order.
    enum class State { Idle = 0, Opening, Buffering, Playing, Paused, Stopped, Ended, Error };

    using QObject::QObject;
    ~MediaPlayer() override;

    // Starts playing mrl with its media options; a media that cannot be opened is
    // told by the error report (possibly before Play returns).
    virtual void Play(const QString& mrl, const QStringList& options) = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void Stop() = 0;
    virtual bool IsPaused() const = 0;
    virtual State GetState() const = 0;
    // A seek, in milliseconds from the media's start (the time reports tell where
    // it plays).
    virtual void SetPositionMs(qint64 ms) = 0;
    // The media handed over last, as an MRL (a local file as a file URL).
    virtual QString MediaMrl() const = 0;
    // Whether the media gave a picture, a sound or a stream's worth of data.
    virtual bool ShowedSomething() const = 0;
    // Shows the video area black.
    virtual void BlankVideo() = 0;

signals:
    void MediaChanged();
    void StreamAdded();
    void Playing();
    void Paused();
    void Stopped();
    void EndReached();
    void EncounteredError();
    void TimeChanged(qint64 ms);
    void LengthChanged(qint64 ms);
};

// Play/Pause on a player in this state starts the next row: nothing loaded yet,
// stopped, or stood after an end or a failure.
bool PlayStartsNext(MediaPlayer::State state);
