#pragma once
#include "desk/MediaPlayer.h"
#include "desk/PlaylistCursor.h"
#include "desk/PlayoutRules.h"

#include <QObject>
#include <QString>
#include <QTime>
#include <QTimer>

#include <functional>

// The playlist's rows as the playout needs them; the window implements it over its
// list, a test over a plain table.
class PlayoutRows {
public:
    virtual ~PlayoutRows();
    virtual int Count() const = 0;
    // The file or address a row plays.
    virtual QString Path(int row) const = 0;
    // The caption the row publishes when it starts ("" for none).
    virtual QString LinkedCaption(int row) const = 0;
    // A row that could not be played, or whose file is missing, keeps a mark.
    virtual bool Failed(int row) const = 0;
    virtual void SetFailed(int row, bool failed) = 0;
    // The row's duration as the player reported it, kept only where the row had none.
    virtual void SetDurationIfUnknown(int row, qint64 lengthMs) = 0;
};

// What the playout shows, in one piece.
struct PlayoutState {
    int currentIndex = -1;
    int nextIndex = -1; // the row Next plays (-1 for an empty list)
    MediaPlayer::State player = MediaPlayer::State::Idle;
    bool onAir = false;  // the media handed over last has shown something
    bool failed = false; // ... or it failed
    qint64 timeMs = 0;
    qint64 lengthMs = 0;
    QTime endTime; // "Termina a las"; null when none is known
    int failuresInARow = 0;
    bool skipPending = false; // a failed row is being passed over
};

// The playout: which row plays next and what the player's reports do to the list
// (repeat, stop after this one, "Repetir desde", passing over rows that fail, the
// end time). It owns no widget: the window and the tests drive it with commands
// and the player's reports, and follow its signals.
class Playout : public QObject {
    Q_OBJECT
public:
    // How long a failed row stays before the list goes on.
    static constexpr int kSkipDelayMs = 200;
    // Failures in a row that stop the list.
    static constexpr int kFailuresToStop = 3;

    explicit Playout(QObject* parent = nullptr);
    ~Playout() override;

    void SetRows(PlayoutRows* rows) { m_rows = rows; }
    void SetPlayer(MediaPlayer* player) { m_player = player; }
    // The player's report signals run the report handlers below (without it the
    // owner calls them).
    void FollowPlayer();

    // Settings.
    void SetRepeat(bool on) { m_repeat = on; }
    void SetStopAfter(bool on) { m_stopAfter = on; }
    bool Repeat() const { return m_repeat; }
    bool StopAfter() const { return m_stopAfter; }
    void SetSkipOnError(bool on) { m_skipOnError = on; }
    // "Repetir desde": the 1-based row the list goes back to after its last one.
    void SetRepeatFrom(int row) { m_repeatFrom = row; }
    void SetAnnounceBetween(bool on) { m_announceBetween = on; }
    void SetTopCaption(bool on) { m_topCaption = on; }
    void SetUdp(bool on, const QString& target) {
        m_udp = on;
        m_udpTarget = target;
    }
    // The folder a cover named without one is looked for in (the working folder when
    // empty).
    void SetWorkDir(const QString& dir) { m_workDir = dir; }
    // How long a failed row stays before the list goes on (kSkipDelayMs unless set).
    void SetSkipDelayMs(int ms) { m_skipTimer.setInterval(ms); }
    // Runs what the playout starts by itself (the next row after a failed one): the
    // window shows an error it raises in its error box. Without it an error raised
    // there goes to the status text.
    void SetGuard(std::function<void(const std::function<void()>&)> guard) {
        m_guard = std::move(guard);
    }

    // Commands: each returns the error text for the operator, empty when done.
    QString Next();
    QString PlayRowNext(int row);
    QString PlayPause();
    QString Stop();
    // The close: a row passed over does not start any more.
    void CancelSkip() { m_skipTimer.stop(); }
    // The operator moved the media from fromMs to toMs.
    void Seeked(qint64 fromMs, qint64 toMs);

    // Edits of the list (the markers follow their rows).
    void RowRemoved(int index, int rowsLeft);
    void RowsInserted(int first, int count, int rowsBefore);
    void RowMoved(int from, int to, int rowCount);
    void Cleared();

    // The player's reports.
    void MediaChanged();
    void StreamAdded();
    void Playing();
    void Paused();
    void EndReached();
    void EncounteredError();
    void TimeChanged(qint64 ms);
    void LengthChanged(qint64 ms);

    PlaylistCursor& Cursor() { return m_cursor; }
    const PlaylistCursor& Cursor() const { return m_cursor; }
    const TOnAirMedia& OnAirMedia() const { return m_onAir; }
    const TEndTime& EndTime() const { return m_endTime; }
    int FailuresInARow() const { return m_failuresInARow; }
    bool SkipPending() const { return m_skipTimer.isActive(); }
    PlayoutState State() const;

signals:
    // The status bar's text.
    void StatusText(const QString& text);
    // The rows' colours changed.
    void RowsChanged();
    // The row Next plays changed (its file is worth checking).
    void NextRowChanged();
    // The row Next started links a caption.
    void PublishLinkedCaption(const QString& link);
    // The time announcement between rows.
    void AnnounceTime();
    // The first caption goes on air (after a row that ended).
    void PublishFirstCaption();
    // "Termina a las" changed ("" for none).
    void EndTimeTextChanged(const QString& text);
    // The row that failed, as its failure is told.
    void RowFailedOnAir(int row);
    // The as-run log's hooks: a row handed to the player; the row handed last went on
    // air; the row handed or on air failed (skipped: the list passes over it); the
    // media on air ended; the operator stopped; the length of the media on air.
    void RowHanded(int row);
    void RowOnAir();
    void RowFailed(bool skipped);
    void RowEnded();
    void StoppedByOperator();
    void LengthKnown(qint64 lengthMs);

private:
    void Airing();
    void FailedOnAir();

    PlayoutRows* m_rows = nullptr;
    MediaPlayer* m_player = nullptr;
    PlaylistCursor m_cursor;
    TOnAirMedia m_onAir;
    TEndTime m_endTime;
    QTimer m_skipTimer;
    // The row handed to the player while its play call runs (an error raised inside
    // it names that row), else -1; it follows its row through edits.
    int m_startingRow = -1;
    bool m_inPlayCall = false;
    int m_failuresInARow = 0;
    qint64 m_lengthMs = 0;

    bool m_repeat = false;
    bool m_stopAfter = false;
    bool m_skipOnError = false;
    int m_repeatFrom = 1;
    bool m_announceBetween = false;
    bool m_topCaption = false;
    bool m_udp = false;
    QString m_udpTarget;
    QString m_workDir;
    std::function<void(const std::function<void()>&)> m_guard;
};
