#pragma once
#include <QString>
#include <QStringList>
#include <QTime>
#include <QtGlobal>

// The media options of one Next: a UDP output target and a cover picture for an
// ".mp3" file, and the cover path the status bar shows.
struct PlayOptions {
    QStringList options; // non-empty options only, in slot order
    QString cover;       // the cover as the operator knows it; empty when none
    QString status;      // the status text at the end of Next
};

// Builds the options for playing path. The cover of an existing ".mp3" file (the
// extension in lower case exactly) is "cover.png" beside it, else "cover.jpg" beside
// it, else "cover.png" in workDir; it is passed to libVLC as a proper file URL, so
// paths with spaces, "#" or "%" open too.
PlayOptions BuildPlayOptions(const QString& path, bool udp, const QString& udpTarget,
                             const QString& workDir);

// The row Next plays: NextIndex when it names a row, otherwise the first row;
// -1 for an empty list.
int RowToPlay(int nextIndex, int rowCount);
// NextIndex after playing current: the following row, or the "Repetir desde:" row
// (1-based) after the last one.
int NextIndexAfter(int current, int rowCount, int repeatFrom);

// What the end-of-media handler does.
struct EndOfMediaPlan {
    bool act = false;          // false: the media never played, or its end was acted on
    bool announce = false;     // play the time announcement
    bool repeat = false;       // NextIndex := CurrentIndex
    bool next = false;         // run Next
    bool firstCaption = false; // publish the first caption
};
// mediaPlayed: the media that ended reported Playing and no end of it was acted on
// yet. Its length does not matter: a 1 s clip moves the list on as a long one does,
// while a media that never played (or a second end report) cannot run through the
// list by itself.
EndOfMediaPlan PlanEndOfMedia(bool mediaPlayed, bool announceBetween, bool repeatDown,
                              bool stopAfterDown, bool topSubtitle);

// What the player's reports tell about the media Next handed over last. It is on air
// once libVLC has reported it playing with a sound or picture stream and its time
// has gone past its first frame. One that ends before that never showed anything
// (a file cut short after its header is reported playing and ended almost at once):
// it failed, as a media that reports an error does.
class TOnAirMedia {
public:
    // How far the time must go for the media to have shown something: past the
    // first frame of a video at 10 frames a second or more.
    static constexpr qint64 kShownMs = 100;

    enum class End {
        Ignore, // not about the media handed over, or its end or failure was acted on
        Aired,  // it was on air: the list goes on as after any clip
        Failed  // it ended without showing anything
    };

    // Next has handed a new media to the player: reports still queued for the one it
    // replaced are not about it; they count again from the new media's "media
    // changed" report.
    void Handed();
    bool Awaiting() const { return m_awaiting; }
    void MediaChanged();
    // Each of these returns true when the media has just come on air (once a media).
    bool Playing();
    bool StreamAdded();
    bool Time(qint64 ms);
    // An end report: what it means for the row. showedSomething: the player saw
    // the media give a picture, a sound or a stream's worth of data (a clip shorter
    // than libVLC's read-ahead, sent out as a stream, ends before any time report).
    End Ended(bool showedSomething = false);
    // An error report about the media: false when its failure was acted on already.
    bool Failed();
    bool OnAir() const { return m_onAir; }
    // The media's time as last reported; 0 before any report.
    qint64 TimeMs() const { return m_timeMs; }
    // Its failure was acted on.
    bool HasFailed() const { return m_done && !m_onAir; }

private:
    bool CameOnAir();

    bool m_awaiting = false;
    bool m_played = false;
    bool m_streams = false;
    bool m_onAir = false;
    bool m_done = false; // its end or its failure was acted on
    qint64 m_shownMs = 0;
    qint64 m_timeMs = 0;
};

// "Termina a las": when the media on air ends if it plays on. Set when its length is
// reported (the length's whole seconds as "hh:mm:ss" shows them, less the time
// already played); a pause moves it later by the time paused and a seek by the
// distance sought; a failed media has none. Times are milliseconds since the epoch.
class TEndTime {
public:
    void Start(qint64 lengthMs, qint64 playedMs, qint64 nowMs);
    void Paused(qint64 nowMs);
    // Each returns true when the end moved.
    bool Resumed(qint64 nowMs);
    bool Seeked(qint64 fromMs, qint64 toMs);
    void Clear();
    bool Known() const { return m_known; }
    // The end as a local time of day; null when none is known.
    QTime Time() const;
    // "Termina a las: hh:nn:ss", or empty when no end is known.
    QString Text() const;

private:
    bool m_known = false;
    qint64 m_endMs = 0;
    qint64 m_pausedAtMs = -1;
};

// When a media of the given length started now ends: now plus the length's whole
// seconds as its "hh:mm:ss" form shows them (hours taken modulo 24).
QTime EndTimeOf(qint64 lengthMs, const QTime& now);
// "Termina a las: hh:nn:ss" of an end time.
QString EndTimeText(const QTime& end);
// "Termina a las: hh:nn:ss" of a media of the given length started now.
QString EndTimeText(qint64 lengthMs, const QTime& now);
