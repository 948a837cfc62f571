#pragma once
#include "desk/MediaPlayer.h"

#include <QList>
#include <QUrl>
#include <functional>

// A player without libVLC: it records what it is asked to do, and sends the reports
// the test asks for, in the order libVLC sends them for each kind of media.
class FakePlayer : public MediaPlayer {
    Q_OBJECT
public:
    struct Call {
        QString mrl;
        QStringList options;
    };
    QList<Call> plays;
    QList<qint64> seeks;
    int pauses = 0;
    int resumes = 0;
    int stops = 0;
    int blanks = 0;
    State state = State::Idle;
    bool showed = false;
    QString mrl;
    // Runs inside the play call (a report the player raises before Play returns).
    std::function<void()> insidePlay;

    using MediaPlayer::MediaPlayer;

    void Play(const QString& media, const QStringList& options) override {
        plays.push_back({media, options});
        mrl = media.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(media).toString() : media;
        state = State::Opening;
        showed = false;
        if (insidePlay)
            insidePlay();
    }
    void Pause() override {
        ++pauses;
        if (state == State::Playing)
            state = State::Paused;
    }
    void Resume() override {
        ++resumes;
        if (state == State::Paused)
            state = State::Playing;
    }
    void Stop() override {
        ++stops;
        state = State::Stopped;
    }
    bool IsPaused() const override { return state == State::Paused; }
    State GetState() const override { return state; }
    void SetPositionMs(qint64 ms) override { seeks.push_back(ms); }
    QString MediaMrl() const override { return mrl; }
    bool ShowedSomething() const override { return showed; }
    void BlankVideo() override { ++blanks; }

    // The reports of the media handed over last:
    // it comes on air (a picture and a sound, its time past the first frame);
    void Airs(qint64 lengthMs = 60000) {
        state = State::Playing;
        emit MediaChanged();
        emit Playing();
        emit StreamAdded();
        emit TimeChanged(0);
        emit TimeChanged(500);
        emit LengthChanged(lengthMs);
    }
    // it plays to its end;
    void Ends() {
        state = State::Ended;
        emit EndReached();
    }
    // it cannot be opened or decoded (a missing file, a broken one);
    void Fails() {
        state = State::Error;
        emit MediaChanged();
        emit EncounteredError();
    }
    // it is reported playing and ends at once without any picture or sound (a file
    // cut short after its header).
    void EndsEmpty() {
        state = State::Playing;
        emit MediaChanged();
        emit Playing();
        emit StreamAdded();
        emit TimeChanged(0);
        state = State::Ended;
        emit EndReached();
    }
};
