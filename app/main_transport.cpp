// The transport: Play/Pause, Stop, Repeat, stop-after-this, the seek bar, the time
// labels, the media keys and the reactions to the player's reports.
#include "app/PlayoutLogic.h"
#include "app/TfrmMain.h"
#include "media/TextFile.h"
#include "platform/MediaKeys.h"
#include "player/VlcPlayerUnit.h"
#include "player/VlcUnit.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

void TfrmMain::cmdPlayPauseClick() {
    if (vlcPlayer->IsPause())
        vlcPlayer->Resume();
    else
        vlcPlayer->Pause();
    // Idle, stopped, or stood after an end or a failure: the yellow row starts.
    if (PlayStartsNext(vlcPlayer->GetState()))
        cmdNextClick();
}

void TfrmMain::cmdStopClick() {
    // A row passed over after a failure does not start after the stop either.
    m_skipTimer->stop();
    // The operator steps in: failures count again from here.
    m_failuresInARow = 0;
    m_handedAiring.reset();
    m_airings->End(AiringSource::Playlist, AiringEnd::Stop);
    vlcPlayer->Stop(1000);
}

void TfrmMain::cmdRepeatClick() {
    if (cmdRepeat->isChecked())
        cmdStopOnPlay->setChecked(false);
}

void TfrmMain::cmdStopOnPlayClick() {
    if (cmdStopOnPlay->isChecked())
        cmdRepeat->setChecked(false);
}

void TfrmMain::SetProgBar(int position, int maximum) {
    m_progBarAttached = false;
    if (maximum >= 0)
        ProgBar->setMaximum(maximum);
    if (position >= 0)
        ProgBar->setValue(position);
    m_progBarAttached = true;
}

void TfrmMain::ProgBarChange() {
    if (!m_progBarAttached)
        return;
    const TVlcPlayerState state = vlcPlayer->GetState();
    // While the operator drags the handle of a playing media, the seek waits for the
    // release: a seek at every step would send the picture and the stream back and
    // forth. Paused, the picture follows the handle.
    if (ProgBar->isSliderDown() && state == vlcPlayer_Playing)
        return;
    const qint64 from = LastTimeMs;
    vlcPlayer->SetVideoPosInMs(ProgBar->value());
    // The end of a media on air, playing or paused, follows the seek.
    if ((state == vlcPlayer_Playing || state == vlcPlayer_Paused) &&
        m_endTime.Seeked(from, ProgBar->value()))
        ShowEndTime();
}

void TfrmMain::ProgBarRelease() {
    ProgBarChange();
}

void TfrmMain::vlcPlayerMediaPlayerMediaChanged() {
    // A new media: its end moves the list on only once it has been on air. Reports
    // of the media before it were all delivered before this one.
    m_onAir.MediaChanged();
}

void TfrmMain::vlcPlayerMediaPlayerEsAdded() {
    if (m_onAir.StreamAdded())
        MediaAiring();
}

void TfrmMain::MediaAiring() {
    // The row plays: its failure mark goes, and the count of failures in a row
    // starts again.
    m_failuresInARow = 0;
    MarkRowFailed(lstPlayList->Row(CurrentIndex), false);
    RowOnAirForAiring();
}

void TfrmMain::vlcPlayerMediaPlayerPlaying() {
    cmdPlayPause->setIcon(imgControls.Icon(2));
    // Back from a pause: the end is later by the time paused.
    if (m_endTime.Resumed(QDateTime::currentMSecsSinceEpoch()))
        ShowEndTime();
    if (m_onAir.Playing())
        MediaAiring();
}

void TfrmMain::vlcPlayerMediaPlayerPaused() {
    cmdPlayPause->setIcon(imgControls.Icon(1));
    m_endTime.Paused(QDateTime::currentMSecsSinceEpoch());
}

void TfrmMain::vlcPlayerMediaPlayerStopped() {
    cmdPlayPause->setIcon(imgControls.Icon(1));
    const TVlcPlayerState state = vlcPlayer->GetState();
    if (state == vlcPlayer_Opening || state == vlcPlayer_Buffering || state == vlcPlayer_Playing ||
        state == vlcPlayer_Paused) {
        // The report of the media that Next stopped, handled once the next media
        // has started: a seek now would send the new media back to its start (and
        // its stream back in time). The bar starts again from 0 without seeking.
        SetProgBar(0, -1);
        LastTimeMs = 0;
        return;
    }
    // With the handler attached: a bar that was elsewhere seeks to 0.
    ProgBar->setValue(0);
}

void TfrmMain::vlcPlayerMediaPlayerEndReached() {
    // Ignored: the end of the media Next has just replaced, a second end report, or
    // the end of a media whose failure was shown already.
    const bool wasOnAir = m_onAir.OnAir();
    const TOnAirMedia::End end =
        m_onAir.Ended(!wasOnAir && !m_onAir.Awaiting() && vlcPlayer->MediaShowedSomething());
    if (end == TOnAirMedia::End::Ignore)
        return;
    if (end == TOnAirMedia::End::Aired && !wasOnAir)
        MediaAiring(); // a short clip that ended before any time report
    if (end == TOnAirMedia::End::Failed) {
        // Ended without having shown any picture or sound (bytes no decoder takes, a
        // file cut short after its header): a failed row, not one that aired.
        RowFailedOnAir();
        return;
    }
    // It aired to its end: its line goes to the log before the next row starts.
    m_airings->End(AiringSource::Playlist, AiringEnd::End);
    const EndOfMediaPlan plan =
        PlanEndOfMedia(true, chkHoraPistas->isChecked(), cmdRepeat->isChecked(),
                       cmdStopOnPlay->isChecked(), chkTopSubtitle->isChecked());
    LastTimeMs = 0;
    if (plan.announce)
        lblHoraClick();
    // The row that played may have left the list: then the list goes on.
    if (plan.repeat && CurrentIndex >= 0)
        NextIndex = CurrentIndex;
    if (plan.next)
        cmdNextClick();
    if (plan.firstCaption && lstTextos->RowCount() > 0)
        PublishCaption(0);
}

void TfrmMain::vlcPlayerMediaPlayerEncounteredError() {
    if (m_onAir.Awaiting() && m_startingRow < 0)
        return; // a failure of the media Next has just replaced
    if (!m_onAir.Failed())
        return; // shown already
    RowFailedOnAir();
}

void TfrmMain::RowFailedOnAir() {
    const QString mrl = vlcPlayer->GetMediaMrl();
    const QUrl url(mrl);
    const QString where = url.isLocalFile() ? url.toLocalFile() : mrl;
    // Inside Next's play call the row is not CurrentIndex yet.
    QTreeWidgetItem* row = lstPlayList->Row(m_startingRow >= 0 ? m_startingRow : CurrentIndex);
    MarkRowFailed(row, true);
    BlankMonitor();
    // A row that failed has no end time.
    m_endTime.Clear();
    ShowEndTime();
    // The failure on air is what the status bar keeps (the next row is marked red
    // if its file is missing).
    m_announceNext = 0;
    Mensaje(QStringLiteral("Error al reproducir este archivo: ") + where, 0);
    if (!chkSaltarError->isChecked() || m_startingRow >= 0) {
        RowFailedForAiring(false);
        return;
    }
    if (++m_failuresInARow >= 3) {
        RowFailedForAiring(false);
        m_failuresInARow = 0;
        Mensaje(
            QStringLiteral("Tres pistas seguidas no se pudieron reproducir: la lista se detuvo"),
            0);
        return;
    }
    // The failing row stays marked and the list goes on by itself.
    RowFailedForAiring(true);
    m_skipTimer->start();
}

void TfrmMain::BlankMonitor() {
    vlcPlayer->BlankVideo();
}

void TfrmMain::vlcPlayerMediaPlayerTimeChanged(qint64 time) {
    const int t = int(time);
    // A handle the operator holds stays where the operator put it.
    if (!ProgBar->isSliderDown())
        SetProgBar(t, -1);
    lblRestante->setText(
        TimeMsToStr(qint64(ProgBar->maximum()) - time, QStringLiteral("hh:mm:ss")));
    LastTimeMs = t;
    if (m_onAir.Time(time))
        MediaAiring();
}

void TfrmMain::vlcPlayerMediaPlayerLengthChanged(qint64 length) {
    if (QTreeWidgetItem* row = lstPlayList->Row(CurrentIndex)) {
        const QString duration = TListView::SubItem(row, 1);
        if (TListView::SubItemCount(row) >= 2 &&
            (duration.isEmpty() || duration == QStringLiteral("00:00:00")))
            lstPlayList->SetSubItem(row, 1, TimeMsToStr(length, QStringLiteral("hh:mm:ss")));
    }
    SetProgBar(-1, std::max(0, int(length)));
    lblDuracion->setText(TimeMsToStr(length, QStringLiteral("hh:mm:ss")));
    // A failed row keeps no end time, whatever it reports.
    if (!m_onAir.HasFailed()) {
        m_endTime.Start(length, m_onAir.TimeMs(), QDateTime::currentMSecsSinceEpoch());
        if (m_handedAiring)
            m_handedAiring->plannedMs = length;
        else
            m_airings->SetPlanned(AiringSource::Playlist, length);
    }
    ShowEndTime();
}

void TfrmMain::ShowEndTime() {
    lblEndTime->setText(m_endTime.Text());
}

void TfrmMain::tmrVumeterTimer() {
    CueProgressTick();
}

// The media keys are watched from the start until the window closes. Each press
// runs its action once; a key held down does not repeat it.
void TfrmMain::StartMediaKeys() {
    m_mediaKeys = new MediaKeys(this);
    connect(m_mediaKeys, &MediaKeys::Pressed, this,
            [this](MediaKey key) { Guard([&] { MediaKeyPress(key); }); });
}

void TfrmMain::MediaKeyPress(MediaKey key) {
    if (key == MediaKey::NextTrack)
        cmdNextClick();
    else if (key == MediaKey::Stop)
        cmdStopClick();
}
