// The as-run log: each airing of a playlist row, an effect and the talking clock
// becomes one line of the day's "asrun-YYYY-MM-DD.csv" in the output folder, and
// the time left of the media on air goes to "restante.txt".
#include "app/CaptionLogic.h"
#include "app/CuePlayer.h"
#include "app/TfrmMain.h"
#include "app/TimeAnnouncer.h"
#include "desk/RemainingTime.h"
#include "media/TextFile.h"
#include "player/VlcPlayerUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QUrl>

void TfrmMain::WireAsRun() {
    // The folder is read at each append: a change of "CurrentSong Folder" moves the
    // log with the other output files.
    m_asRun = new AsRunLog([this] { return txtCurrentSong->text(); }, this);
    m_airings = std::make_unique<AiringRecorder>(m_asRun);
    // A failure is told once (status bar and debug.txt) until an append works again;
    // the show never waits for the disk.
    connect(m_asRun, &AsRunLog::failed, this, [this](const QString& message) {
        Guard([&] {
            Mensaje(message, 0);
            RecordStartUpError(message);
        });
    });
    connect(m_cue, &CuePlayer::CueEnded, this, [this](quint32 stream) {
        Guard([&] {
            if (stream == m_airedCue) {
                m_airedCue = 0;
                m_airings->End(AiringSource::Effect, AiringEnd::End);
            }
        });
    });
    connect(m_announcer, &TimeAnnouncer::AnnouncementEnded, this, [this](quint64 announcement) {
        Guard([&] {
            if (announcement == m_airedAnnouncement) {
                m_airedAnnouncement = 0;
                m_airings->End(AiringSource::Clock, AiringEnd::End);
            }
        });
    });
}

void TfrmMain::RowHandedForAiring(int index) {
    // The row on air until now ends here (an end of its own was recorded already).
    m_airings->End(AiringSource::Playlist, AiringEnd::Next);
    QTreeWidgetItem* row = lstPlayList->Row(index);
    if (!row) {
        m_handedAiring.reset();
        return;
    }
    // Read now: the row may be edited, moved or deleted while it plays.
    Airing airing;
    airing.source = AiringSource::Playlist;
    airing.row = index + 1;
    airing.name = TListView::SubItem(row, MediaColumn::Name);
    airing.location = TListView::SubItem(row, MediaColumn::Path);
    const QUrl url(airing.location);
    if (!url.scheme().isEmpty() && url.scheme().size() > 1 && !url.isLocalFile())
        airing.title = airing.name; // an address row shows its page's title
    try {
        const int caption =
            CaptionRowForLink(TListView::SubItem(row, MediaColumn::Caption), lstTextos->RowCount());
        if (QTreeWidgetItem* c = lstTextos->Row(caption))
            airing.caption = TListView::SubItem(c, CaptionColumn::Speaker) + QStringLiteral(" — ") +
                             TListView::SubItem(c, CaptionColumn::Talk);
    } catch (const std::exception&) {
        // A link that names no caption: the play goes on and tells it (after the
        // row has started); the log names no caption.
    }
    m_handedAiring = airing;
}

void TfrmMain::RowOnAirForAiring() {
    if (!m_handedAiring)
        return;
    m_airings->Begin(*m_handedAiring, AiringEnd::Next);
    m_handedAiring.reset();
}

void TfrmMain::RowFailedForAiring(bool skipped) {
    const AiringEnd ending = skipped ? AiringEnd::Skipped : AiringEnd::Error;
    if (m_handedAiring) {
        // Failed before anything of it aired: a line of no aired time.
        m_airings->Failed(*m_handedAiring, ending);
        m_handedAiring.reset();
        return;
    }
    m_airings->End(AiringSource::Playlist, ending);
}

void TfrmMain::EffectStartedForAiring(quint32 stream, QTreeWidgetItem* row) {
    if (stream == 0 || !row) {
        // Nothing plays now: the effect that played was stopped by this start.
        m_airings->End(AiringSource::Effect, AiringEnd::Stop);
        m_airedCue = 0;
        return;
    }
    Airing airing;
    airing.source = AiringSource::Effect;
    airing.name = TListView::SubItem(row, MediaColumn::Name);
    airing.location = TListView::SubItem(row, MediaColumn::Path);
    // An effect that starts over another ends that one.
    m_airings->Begin(airing, AiringEnd::Next);
    m_airedCue = stream;
    const QWORD bytes = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    if (bytes != QWORD(-1) && bytes > 0)
        m_airings->SetPlanned(AiringSource::Effect,
                              qint64(BASS_ChannelBytes2Seconds(stream, QWORD(bytes)) * 1000.0));
}

void TfrmMain::AnnouncementStartedForAiring() {
    const quint32 stream = m_announcer->AnnouncerStream();
    if (stream == 0) {
        m_airings->End(AiringSource::Clock, AiringEnd::Stop);
        m_airedAnnouncement = 0;
        return;
    }
    Airing airing;
    airing.source = AiringSource::Clock;
    airing.name = QStringLiteral("Hora ") + lblHora->text();
    airing.location = TimeAnnouncer::VoiceFolder(txtFolderCunas->text(), cboHoras->currentText());
    m_airings->Begin(airing, AiringEnd::Next);
    m_airedAnnouncement = m_announcer->Announcement();
}

qint64 TfrmMain::RemainingNowMs() const {
    if (!vlcPlayer)
        return -1;
    const auto state = TVlcPlayerState(PlayerState());
    if (state != vlcPlayer_Playing && state != vlcPlayer_Paused)
        return -1;
    if (m_playout->OnAirMedia().HasFailed())
        return -1;
    return RemainingMs(ProgBar->maximum(), LastTimeMs);
}
