#include "desk/Playout.h"

#include <QDateTime>
#include <QDir>
#include <QUrl>

#include <algorithm>
#include <exception>

PlayoutRows::~PlayoutRows() = default;

namespace {
qint64 NowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Where a marker of one row goes through an edit: the row's new index, -1 once it
// has left the list.
template <typename Edit> int Follow(int row, Edit edit) {
    if (row < 0)
        return row;
    PlaylistCursor marker{row, -1};
    edit(marker);
    return marker.CurrentIndex;
}
} // namespace

Playout::Playout(QObject* parent) : QObject(parent) {
    m_skipTimer.setSingleShot(true);
    m_skipTimer.setInterval(kSkipDelayMs);
    connect(&m_skipTimer, &QTimer::timeout, this, [this] {
        const auto next = [this] { Next(); };
        if (m_guard) {
            m_guard(next);
            return;
        }
        try {
            next();
        } catch (const std::exception& e) {
            emit StatusText(QString::fromUtf8(e.what()));
        }
    });
}

Playout::~Playout() = default;

void Playout::FollowPlayer() {
    connect(m_player, &MediaPlayer::MediaChanged, this, &Playout::MediaChanged);
    connect(m_player, &MediaPlayer::StreamAdded, this, &Playout::StreamAdded);
    connect(m_player, &MediaPlayer::Playing, this, &Playout::Playing);
    connect(m_player, &MediaPlayer::Paused, this, &Playout::Paused);
    connect(m_player, &MediaPlayer::EndReached, this, &Playout::EndReached);
    connect(m_player, &MediaPlayer::EncounteredError, this, &Playout::EncounteredError);
    connect(m_player, &MediaPlayer::TimeChanged, this, &Playout::TimeChanged);
    connect(m_player, &MediaPlayer::LengthChanged, this, &Playout::LengthChanged);
}

QString Playout::Next() {
    emit StatusText(QString());
    m_skipTimer.stop();
    const int rows = m_rows ? m_rows->Count() : 0;
    if (rows == 0 || !m_player)
        return {};
    // When NextIndex names no row (after "Limpiar Lista", or a "Repetir desde:" row
    // beyond the end) the list starts again from its first row.
    m_cursor.NextIndex = RowToPlay(m_cursor.NextIndex, rows);
    const int row = m_cursor.NextIndex;
    const QString path = m_rows->Path(row);
    QString link = m_rows->LinkedCaption(row);
    const PlayOptions play = BuildPlayOptions(
        path, m_udp, m_udpTarget, m_workDir.isEmpty() ? QDir::currentPath() : m_workDir);
    emit RowHanded(row);
    m_startingRow = row;
    // Reports still queued for the media this play replaces are not about the new
    // row: they count again from the new media's "media changed" report.
    m_onAir.Handed();
    struct EndStart {
        Playout& p;
        ~EndStart() {
            p.m_startingRow = -1;
            p.m_inPlayCall = false;
        }
    } endStart{*this};
    m_inPlayCall = true;
    m_player->Play(path, play.options);
    // The row may have moved or left while the player started (an error shown from
    // inside the play call edits nothing, but keep to the row itself).
    m_cursor.CurrentIndex = m_startingRow;
    if (m_startingRow >= 0) {
        m_cursor.NextIndex = NextIndexAfter(m_startingRow, m_rows->Count(), m_repeatFrom);
        link = m_rows->LinkedCaption(m_startingRow);
    }
    emit RowsChanged();
    emit StatusText(play.status);
    emit NextRowChanged();
    // Last: the row is playing whatever happens to its caption, so a caption that
    // cannot be written must not leave the positions behind.
    emit PublishLinkedCaption(link);
    return {};
}

QString Playout::PlayRowNext(int row) {
    if (!m_rows || row < 0 || row >= m_rows->Count())
        return QStringLiteral("No existe esa fila en la lista");
    m_cursor.NextIndex = row;
    emit RowsChanged();
    emit NextRowChanged();
    return {};
}

QString Playout::PlayPause() {
    if (!m_player)
        return {};
    if (m_player->IsPaused())
        m_player->Resume();
    else
        m_player->Pause();
    // Idle, stopped, or stood after an end or a failure: the yellow row starts.
    if (PlayStartsNext(m_player->GetState()))
        return Next();
    return {};
}

QString Playout::Stop() {
    // A row passed over after a failure does not start after the stop either.
    m_skipTimer.stop();
    // The operator steps in: failures count again from here.
    m_failuresInARow = 0;
    emit StoppedByOperator();
    if (m_player)
        m_player->Stop();
    return {};
}

void Playout::Seeked(qint64 fromMs, qint64 toMs) {
    if (m_endTime.Seeked(fromMs, toMs))
        emit EndTimeTextChanged(m_endTime.Text());
}

void Playout::RowRemoved(int index, int rowsLeft) {
    m_cursor.RowRemoved(index, rowsLeft);
    m_startingRow =
        Follow(m_startingRow, [&](PlaylistCursor& c) { c.RowRemoved(index, rowsLeft); });
}

void Playout::RowsInserted(int first, int count, int rowsBefore) {
    m_cursor.RowsInserted(first, count, rowsBefore);
    m_startingRow =
        Follow(m_startingRow, [&](PlaylistCursor& c) { c.RowsInserted(first, count, rowsBefore); });
}

void Playout::RowMoved(int from, int to, int rowCount) {
    m_cursor.RowMoved(from, to, rowCount);
    m_startingRow =
        Follow(m_startingRow, [&](PlaylistCursor& c) { c.RowMoved(from, to, rowCount); });
}

void Playout::Cleared() {
    m_cursor.Clear();
    m_startingRow = -1;
}

void Playout::MediaChanged() {
    // A new media: its end moves the list on only once it has been on air. Reports
    // of the media before it were all delivered before this one.
    m_onAir.MediaChanged();
}

void Playout::StreamAdded() {
    if (m_onAir.StreamAdded())
        Airing();
}

void Playout::Airing() {
    // The row plays: its failure mark goes, and the count of failures in a row
    // starts again.
    m_failuresInARow = 0;
    if (m_rows && m_cursor.CurrentIndex >= 0 && m_cursor.CurrentIndex < m_rows->Count())
        m_rows->SetFailed(m_cursor.CurrentIndex, false);
    emit RowOnAir();
}

void Playout::Playing() {
    // Back from a pause: the end is later by the time paused.
    if (m_endTime.Resumed(NowMs()))
        emit EndTimeTextChanged(m_endTime.Text());
    if (m_onAir.Playing())
        Airing();
}

void Playout::Paused() {
    m_endTime.Paused(NowMs());
}

void Playout::EndReached() {
    // Ignored: the end of the media Next has just replaced, a second end report, or
    // the end of a media whose failure was shown already.
    const bool wasOnAir = m_onAir.OnAir();
    const TOnAirMedia::End end =
        m_onAir.Ended(!wasOnAir && !m_onAir.Awaiting() && m_player && m_player->ShowedSomething());
    if (end == TOnAirMedia::End::Ignore)
        return;
    if (end == TOnAirMedia::End::Aired && !wasOnAir)
        Airing(); // a short clip that ended before any time report
    if (end == TOnAirMedia::End::Failed) {
        // Ended without having shown any picture or sound (bytes no decoder takes, a
        // file cut short after its header): a failed row, not one that aired.
        FailedOnAir();
        return;
    }
    // It aired to its end: its line goes to the log before the next row starts.
    emit RowEnded();
    const EndOfMediaPlan plan =
        PlanEndOfMedia(true, m_announceBetween, m_repeat, m_stopAfter, m_topCaption);
    if (plan.announce)
        emit AnnounceTime();
    // The row that played may have left the list: then the list goes on.
    if (plan.repeat && m_cursor.CurrentIndex >= 0)
        m_cursor.NextIndex = m_cursor.CurrentIndex;
    if (plan.next)
        Next();
    if (plan.firstCaption)
        emit PublishFirstCaption();
}

void Playout::EncounteredError() {
    if (m_onAir.Awaiting() && !m_inPlayCall)
        return; // a failure of the media Next has just replaced
    if (!m_onAir.Failed())
        return; // shown already
    FailedOnAir();
}

void Playout::FailedOnAir() {
    const QString mrl = m_player ? m_player->MediaMrl() : QString();
    const QUrl url(mrl);
    const QString where = url.isLocalFile() ? url.toLocalFile() : mrl;
    // Inside Next's play call the row is not CurrentIndex yet.
    const int row = m_inPlayCall ? m_startingRow : m_cursor.CurrentIndex;
    if (m_rows && row >= 0 && row < m_rows->Count())
        m_rows->SetFailed(row, true);
    if (m_player)
        m_player->BlankVideo();
    // A row that failed has no end time.
    m_endTime.Clear();
    emit EndTimeTextChanged(m_endTime.Text());
    emit RowFailedOnAir(row);
    emit StatusText(QStringLiteral("Error al reproducir este archivo: ") + where);
    if (!m_skipOnError || m_inPlayCall) {
        emit RowFailed(false);
        return;
    }
    if (++m_failuresInARow >= kFailuresToStop) {
        emit RowFailed(false);
        m_failuresInARow = 0;
        emit StatusText(
            QStringLiteral("Tres pistas seguidas no se pudieron reproducir: la lista se detuvo"));
        return;
    }
    // The failing row stays marked and the list goes on by itself.
    emit RowFailed(true);
    m_skipTimer.start();
}

void Playout::TimeChanged(qint64 ms) {
    if (m_onAir.Time(ms))
        Airing();
}

void Playout::LengthChanged(qint64 ms) {
    if (m_rows && m_cursor.CurrentIndex >= 0 && m_cursor.CurrentIndex < m_rows->Count())
        m_rows->SetDurationIfUnknown(m_cursor.CurrentIndex, ms);
    m_lengthMs = std::max<qint64>(0, ms);
    // A failed row keeps no end time, whatever it reports.
    if (!m_onAir.HasFailed()) {
        m_endTime.Start(ms, m_onAir.TimeMs(), NowMs());
        emit LengthKnown(ms);
    }
    emit EndTimeTextChanged(m_endTime.Text());
}

PlayoutState Playout::State() const {
    PlayoutState s;
    s.currentIndex = m_cursor.CurrentIndex;
    s.nextIndex = RowToPlay(m_cursor.NextIndex, m_rows ? m_rows->Count() : 0);
    s.player = m_player ? m_player->GetState() : MediaPlayer::State::Idle;
    s.onAir = m_onAir.OnAir();
    s.failed = m_onAir.HasFailed();
    s.timeMs = m_onAir.TimeMs();
    s.lengthMs = m_lengthMs;
    s.endTime = m_endTime.Time();
    s.failuresInARow = m_failuresInARow;
    s.skipPending = m_skipTimer.isActive();
    return s;
}
