// The transport: Play/Pause, Stop, Repeat, stop-after-this, the seek bar, the time
// labels, the media keys and the reactions to the player's reports.
#include "app/PlayoutLogic.h"
#include "app/TfrmMain.h"
#include "app/VlcMediaPlayer.h"
#include "media/TavoriaError.h"
#include "media/TextFile.h"
#include "platform/MediaKeys.h"
#include "player/VlcPlayerUnit.h"
#include "player/VlcUnit.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTime>
#include <QTimer>
#include <QToolButton>

namespace {
// The playlist's rows as the playout reads and marks them.
class TPlaylistRows : public PlayoutRows {
public:
    explicit TPlaylistRows(TfrmMain* w) : m_w(w) {}
    int Count() const override { return m_w->lstPlayList->RowCount(); }
    QString Path(int row) const override {
        return TListView::SubItem(m_w->lstPlayList->Row(row), MediaColumn::Path);
    }
    QString LinkedCaption(int row) const override {
        return TListView::SubItem(m_w->lstPlayList->Row(row), MediaColumn::Caption);
    }
    bool Failed(int row) const override { return TfrmMain::RowFailed(m_w->lstPlayList->Row(row)); }
    void SetFailed(int row, bool failed) override {
        m_w->MarkRowFailed(m_w->lstPlayList->Row(row), failed);
    }
    void SetDurationIfUnknown(int row, qint64 lengthMs) override {
        QTreeWidgetItem* item = m_w->lstPlayList->Row(row);
        if (!item)
            return;
        const QString duration = TListView::SubItem(item, MediaColumn::Duration);
        if (TListView::SubItemCount(item) >= 2 &&
            (duration.isEmpty() || duration == QStringLiteral("00:00:00")))
            m_w->lstPlayList->SetSubItem(item, MediaColumn::Duration,
                                         TimeMsToStr(lengthMs, QStringLiteral("hh:mm:ss")));
    }

private:
    TfrmMain* m_w;
};
} // namespace

void TfrmMain::WirePlayout() {
    m_player = new VlcMediaPlayer(vlcPlayer, this);
    // Right after the play the sound goes to the card chosen when it was asked.
    m_player->SetAfterPlay([this] { return MainCardChoice(); });
    m_playoutRows = std::make_unique<TPlaylistRows>(this);
    Playout& p = *m_playout;
    p.SetRows(m_playoutRows.get());
    p.SetPlayer(m_player);
    p.SetGuard([this](const std::function<void()>& f) { Guard(f); });

    // Settings: the controls, whoever changes them (the operator, config.ini).
    PlayoutSettingsFromControls();
    const auto settings = [this] { PlayoutSettingsFromControls(); };
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(cmdRepeat), static_cast<QAbstractButton*>(cmdStopOnPlay),
          static_cast<QAbstractButton*>(chkSaltarError),
          static_cast<QAbstractButton*>(chkHoraPistas),
          static_cast<QAbstractButton*>(chkTopSubtitle), static_cast<QAbstractButton*>(chkUdp)})
        connect(b, &QAbstractButton::toggled, this, settings);
    connect(txtRepeat, &QSpinBox::valueChanged, this, settings);
    connect(txtUdp, &QLineEdit::textChanged, this, settings);

    // What the window shows and does. Each runs in its own Guard: an error (a caption
    // file that cannot be written) shows in the error box and the playout goes on.
    const auto on = [this](auto signal, auto handler) {
        this->OnGuarded(m_playout.get(), signal, handler);
    };
    on(&Playout::StatusText, [this](const QString& text) { Mensaje(text, 0); });
    on(&Playout::RowsChanged, [this] { lstPlayList->viewport()->update(); });
    on(&Playout::NextRowChanged, [this] { CheckNextRow(); });
    on(&Playout::PublishLinkedCaption, [this](const QString& link) { PublishLinkedCaption(link); });
    on(&Playout::AnnounceTime, [this] { lblHoraClick(); });
    on(&Playout::PublishFirstCaption, [this] {
        if (lstTextos->RowCount() > 0)
            PublishCaption(0);
    });
    on(&Playout::EndTimeTextChanged, [this](const QString& text) { ShowEndTime(text); });
    // The failure on air is what the status bar keeps (the next row is marked red
    // if its file is missing).
    on(&Playout::RowFailedOnAir, [this](int) { m_announceNext = 0; });
    // The as-run log.
    on(&Playout::RowHanded, [this](int row) { RowHandedForAiring(row); });
    on(&Playout::RowOnAir, [this] { RowOnAirForAiring(); });
    on(&Playout::RowFailed, [this](bool skipped) { RowFailedForAiring(skipped); });
    on(&Playout::RowEnded, [this] {
        m_airings->End(AiringSource::Playlist, AiringEnd::End);
        LastTimeMs = 0;
    });
    on(&Playout::StoppedByOperator, [this] {
        m_handedAiring.reset();
        m_airings->End(AiringSource::Playlist, AiringEnd::Stop);
    });
    on(&Playout::LengthKnown, [this](qint64 length) {
        if (m_handedAiring)
            m_handedAiring->plannedMs = length;
        else
            m_airings->SetPlanned(AiringSource::Playlist, length);
    });
}

void TfrmMain::PlayoutSettingsFromControls() {
    Playout& p = *m_playout;
    p.SetRepeat(cmdRepeat->isChecked());
    p.SetStopAfter(cmdStopOnPlay->isChecked());
    p.SetSkipOnError(chkSaltarError->isChecked());
    p.SetRepeatFrom(txtRepeat->value());
    p.SetAnnounceBetween(chkHoraPistas->isChecked());
    p.SetTopCaption(chkTopSubtitle->isChecked());
    p.SetUdp(chkUdp->isChecked(), txtUdp->text());
}

void TfrmMain::cmdPlayPauseClick() {
    const QString error = m_playout->PlayPause();
    if (!error.isEmpty())
        throw TavoriaError(error);
}

void TfrmMain::cmdStopClick() {
    const QString error = m_playout->Stop();
    if (!error.isEmpty())
        throw TavoriaError(error);
}

void TfrmMain::cmdRepeatClick() {
    SetRepeat(cmdRepeat->isChecked());
}

void TfrmMain::cmdStopOnPlayClick() {
    SetStopAfter(cmdStopOnPlay->isChecked());
}

void TfrmMain::SetRepeat(bool on) {
    // The playout follows the buttons' toggles.
    cmdRepeat->setChecked(on);
    if (on)
        cmdStopOnPlay->setChecked(false);
}

void TfrmMain::SetStopAfter(bool on) {
    cmdStopOnPlay->setChecked(on);
    if (on)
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

MediaPlayer::State TfrmMain::PlayerState() const {
    // A play or a stop asked counts from the moment it is asked: the player's own
    // thread may not have reached it yet.
    if (m_player)
        return m_player->GetState();
    return vlcPlayer ? MediaPlayer::State(vlcPlayer->GetState()) : MediaPlayer::State::Idle;
}

void TfrmMain::ProgBarChange() {
    if (!m_progBarAttached)
        return;
    const auto state = TVlcPlayerState(PlayerState());
    // While the operator drags the handle of a playing media, the seek waits for the
    // release: a seek at every step would send the picture and the stream back and
    // forth. Paused, the picture follows the handle.
    if (ProgBar->isSliderDown() && state == vlcPlayer_Playing)
        return;
    const qint64 from = LastTimeMs;
    vlcPlayer->SetVideoPosInMs(ProgBar->value());
    // The end of a media on air, playing or paused, follows the seek.
    if (state == vlcPlayer_Playing || state == vlcPlayer_Paused)
        m_playout->Seeked(from, ProgBar->value());
}

void TfrmMain::ProgBarRelease() {
    ProgBarChange();
}

void TfrmMain::vlcPlayerMediaPlayerMediaChanged() {
    m_playout->MediaChanged();
}

void TfrmMain::vlcPlayerMediaPlayerEsAdded() {
    m_playout->StreamAdded();
}

void TfrmMain::vlcPlayerMediaPlayerPlaying() {
    cmdPlayPause->setIcon(imgControls.Icon(2));
    m_playout->Playing();
}

void TfrmMain::vlcPlayerMediaPlayerPaused() {
    cmdPlayPause->setIcon(imgControls.Icon(1));
    m_playout->Paused();
}

void TfrmMain::vlcPlayerMediaPlayerStopped() {
    cmdPlayPause->setIcon(imgControls.Icon(1));
    const auto state = TVlcPlayerState(PlayerState());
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
    m_playout->EndReached();
}

void TfrmMain::vlcPlayerMediaPlayerEncounteredError() {
    m_playout->EncounteredError();
}

void TfrmMain::vlcPlayerMediaPlayerTimeChanged(qint64 time) {
    const int t = int(time);
    // A handle the operator holds stays where the operator put it.
    if (!ProgBar->isSliderDown())
        SetProgBar(t, -1);
    lblRestante->setText(
        TimeMsToStr(qint64(ProgBar->maximum()) - time, QStringLiteral("hh:mm:ss")));
    LastTimeMs = t;
    m_playout->TimeChanged(time);
}

void TfrmMain::vlcPlayerMediaPlayerLengthChanged(qint64 length) {
    SetProgBar(-1, std::max(0, int(length)));
    lblDuracion->setText(TimeMsToStr(length, QStringLiteral("hh:mm:ss")));
    // The row's duration where it had none, and the end time.
    m_playout->LengthChanged(length);
}

void TfrmMain::ShowEndTime(const QString& text) {
    lblEndTime->setText(text);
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
