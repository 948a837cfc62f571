// Remote control of the desk: the HTTP API, the WebSocket push channel, the web
// page and MPRIS2. Every action runs here, on the window's thread, through the
// window's own handler or command, or the desk's; nothing of the desk's logic is
// repeated.
#include "app/CuePlayer.h"
#include "app/PlayoutLogic.h"
#include "app/TfrmMain.h"
#include "media/TIniDocument.h"
#include "media/TavoriaError.h"
#include "media/TextFile.h"
#include "player/VlcPlayerUnit.h"
#include "remote/Mpris.h"
#include "remote/OverlayFiles.h"
#include "remote/RemoteApi.h"
#include "remote/RemoteServer.h"
#include "remote/RemoteSettings.h"
#include "remote/StateJson.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>

#ifndef TAVORIA_VERSION
#define TAVORIA_VERSION "3.2"
#endif

// The web page lives in the resources of a static library: they are registered
// explicitly, or the linker may leave them out.
static void InitRemoteResources() {
    Q_INIT_RESOURCE(remote);
}

namespace {

// A row of a list as the remote control shows it; nullopt when there is no such row.
std::optional<RowInfo> RowOf(TListView* list, int index) {
    QTreeWidgetItem* row = list->Row(index);
    if (!row)
        return std::nullopt;
    RowInfo info;
    info.index = index;
    info.name = TListView::SubItem(row, MediaColumn::Name);
    info.duration = TListView::SubItem(row, MediaColumn::Duration);
    info.path = TListView::SubItem(row, MediaColumn::Path);
    info.caption = TListView::SubItem(row, MediaColumn::Caption);
    return info;
}

// The files of the web remote, from the resources.
QHash<QString, StaticFile> WebFiles() {
    InitRemoteResources();
    QHash<QString, StaticFile> files;
    const QByteArray csp = "default-src 'none'; script-src 'self'; style-src 'self'; "
                           "img-src 'self' data:; connect-src 'self'; base-uri 'none'; "
                           "form-action 'none'; frame-ancestors 'none'";
    const struct {
        const char* path;
        const char* resource;
        const char* type;
    } table[] = {{"/", ":/remote/index.html", "text/html; charset=utf-8"},
                 {"/index.html", ":/remote/index.html", "text/html; charset=utf-8"},
                 {"/remote.css", ":/remote/remote.css", "text/css; charset=utf-8"},
                 {"/remote.js", ":/remote/remote.js", "text/javascript; charset=utf-8"}};
    for (const auto& entry : table) {
        QFile file(QString::fromLatin1(entry.resource));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        StaticFile f;
        f.contentType = entry.type;
        f.body = file.readAll();
        f.headers.append(qMakePair(QByteArray("Content-Security-Policy"), csp));
        files.insert(QString::fromLatin1(entry.path), f);
    }
    return files;
}

} // namespace

// The window as the remote control sees it, plus the server, the push channel and
// MPRIS. Lives and runs on the window's thread.
class TRemoteLink : public QObject, public RemoteDesk {
public:
    explicit TRemoteLink(TfrmMain* window);
    // The server stops first, while the timers its last signal reaches (no more event
    // clients) still exist: members go in reverse order, the server after them.
    ~TRemoteLink() override { m_server.Stop(); }

    // RemoteDesk
    DeskState Snapshot() override;
    QJsonArray Playlist() override;
    QByteArray PlaylistJson() override;
    int PlaylistCount() override { return m_w->lstPlayList->RowCount(); }
    void Next() override;
    void PlayPause() override;
    void Stop() override;
    bool ToggleRepeat() override;
    bool ToggleStopAfter() override;
    void MakeNext(int row) override;
    QJsonArray Captions() override;
    int CaptionCount() override { return m_w->lstTextos->RowCount(); }
    void PublishCaption(int row) override;
    void ClearCaption() override;
    bool AddCaption(const QString& speaker, const QString& talk, const QString& details) override;
    void StartCountdown(std::optional<QTime> time) override;
    void StopCountdown() override;
    void ClearCountdown() override;
    void SendMarquee(const QString& text) override;
    void ClearMarquee() override;
    void SetClockOnAir(bool onAir) override;
    QStringList EffectTabs() override { return m_w->tabEfectos->Tabs(); }
    int EffectTab() override { return m_w->tabEfectos->TabIndex(); }
    void ChooseEffectTab(int tab) override;
    QStringList EffectNames() override;
    void PlayEffect(int row) override;
    void StopEffect() override;
    void AnnounceClock() override;
    QByteArray AsRunCsv(QDate day) override;
    QList<QStringList> AsRunLast(int count) override;
    bool CountdownRunning() const;

    bool Start(const RemoteServerConfig& config, QString* error);
    void StopServer();
    // Builds the state now and sends it to the event clients when it changed.
    void Push();
    void SchedulePush();

    TfrmMain* m_w;
    RemoteApi m_api{this};
    RemoteServer m_server;
    MprisService m_mpris;
    QTimer m_pushTimer;
    QTimer m_pushSoon;
    QByteArray m_lastState;
    QJsonObject m_lastStateObject;
    QElapsedTimer m_sincePositionPush;
    qint64 m_lengthMs = 0;
    std::optional<CaptionInfo> m_caption;
    OverlayTexts m_overlay;
    // GET /api/playlist is answered from here while the list and its markers stay
    // as they were: a long list is turned into JSON once per change.
    quint64 m_playlistRevision = 1;
    quint64 m_playlistJsonRevision = 0;
    int m_playlistJsonCurrent = -1;
    int m_playlistJsonNext = -1;
    QByteArray m_playlistJson;

private:
    // Runs a handler; its failure is shown in the window's error box, as when the
    // operator runs it, and answered to the client as well.
    template <typename F> void Invoke(F&& f) {
        if (!m_w->vlcPlayer)
            throw RemoteError(409, QStringLiteral("La mesa se está cerrando"));
        try {
            f();
        } catch (const RemoteError&) {
            throw;
        } catch (const std::exception& e) {
            m_w->Errors().Report(ErrorText(e));
            throw;
        }
        SchedulePush();
    }
};

TRemoteLink::TRemoteLink(TfrmMain* window)
    : QObject(window), m_w(window), m_mpris(this, [window] {
          window->showNormal();
          window->raise();
          window->activateWindow();
      }) {
    m_server.SetHandler([this](const HttpRequest& r) { return m_api.Handle(r); });
    m_server.SetStaticFiles(WebFiles());
    // The state is compared every 50 ms while a client listens, so a change reaches
    // it within 100 ms of the window showing it.
    m_pushTimer.setInterval(50);
    connect(&m_pushTimer, &QTimer::timeout, this, [this] { Push(); });
    m_pushSoon.setSingleShot(true);
    m_pushSoon.setInterval(0);
    connect(&m_pushSoon, &QTimer::timeout, this, [this] { Push(); });
    connect(&m_server, &RemoteServer::EventClientsChanged, this, [this](int count) {
        if (count > 0 && !m_pushTimer.isActive()) {
            m_lastState.clear();
            m_pushTimer.start();
            Push();
        } else if (count == 0) {
            m_pushTimer.stop();
        }
    });
    m_sincePositionPush.start();
}

bool TRemoteLink::Start(const RemoteServerConfig& config, QString* error) {
    // The overlay pages; a folder "overlays" in the working folder restyles them.
    m_server.SetFileSource(
        OverlayFileSource(QDir::current().absoluteFilePath(QStringLiteral("overlays"))));
    return m_server.Start(config, error);
}

void TRemoteLink::StopServer() {
    m_server.Stop();
}

void TRemoteLink::SchedulePush() {
    if (!m_pushSoon.isActive())
        m_pushSoon.start();
}

void TRemoteLink::Push() {
    if (!m_w->vlcPlayer)
        return;
    m_mpris.Refresh();
    if (m_server.EventClients() == 0)
        return;
    const QJsonObject state = StateJson(Snapshot());
    const QByteArray bytes = QJsonDocument(state).toJson(QJsonDocument::Compact);
    if (bytes == m_lastState)
        return;
    QJsonArray changed;
    bool onlyTime = !m_lastState.isEmpty();
    for (auto it = state.begin(); it != state.end(); ++it) {
        if (m_lastStateObject.value(it.key()) == it.value())
            continue;
        changed.append(it.key());
        static const QStringList timeKeys = {QStringLiteral("position_ms"),
                                             QStringLiteral("remaining_ms"),
                                             QStringLiteral("remaining"), QStringLiteral("clock")};
        if (!timeKeys.contains(it.key()))
            onlyTime = false;
    }
    // The position alone is sent at most 4 times a second.
    if (onlyTime && m_sincePositionPush.elapsed() < 250)
        return;
    m_sincePositionPush.restart();
    m_lastState = bytes;
    m_lastStateObject = state;
    const QJsonObject message{{QStringLiteral("type"), QStringLiteral("state")},
                              {QStringLiteral("changed"), changed},
                              {QStringLiteral("state"), state}};
    m_server.Publish(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

// The player, the markers, the end time, repeat and stop-after come from the
// playout; the rest is read from the window as it shows it. The length is the
// player's last report of any media (a page's too), as the time labels follow it.
DeskState TRemoteLink::Snapshot() {
    const PlayoutState playout = m_w->ListPlayout().State();
    const Playout& settings = m_w->ListPlayout();
    DeskState s;
    s.version = QStringLiteral(TAVORIA_VERSION);
    s.player = playout.player;
    s.current = RowOf(m_w->lstPlayList, playout.currentIndex);
    s.next = RowOf(m_w->lstPlayList, playout.nextIndex);
    s.positionMs = m_w->ProgBar->value();
    s.lengthMs = m_lengthMs > 0 ? m_lengthMs : 0;
    s.remainingText = m_w->lblRestante->text();
    s.lengthText = m_w->lblDuracion->text();
    s.endTime = playout.endTime;
    s.repeat = settings.Repeat();
    s.stopAfter = settings.StopAfter();
    s.countdown.running = CountdownRunning();
    s.countdown.onAir = m_w->Countdown().OnAir();
    s.countdown.remaining = m_w->spnCronoRegresivo->time().toString(QStringLiteral("mm:ss"));
    s.caption = m_caption;
    const HSTREAM cue = m_w->Cue()->CueStream();
    if (cue != 0 && BASS_ChannelIsActive(cue) == BASS_ACTIVE_PLAYING) {
        const int maximum = m_w->Cue()->ProgressMaximum();
        s.effect.playing = true;
        s.effect.name = m_w->EffectName();
        s.effect.progress = maximum > 0 ? double(m_w->Cue()->ProgressPosition()) / maximum : 0.0;
    }
    s.clock = m_w->lblHora->text();
    s.clockOnAir = m_w->ClockOnAir();
    s.overlay = m_overlay.State();
    return s;
}

QByteArray TRemoteLink::AsRunCsv(QDate day) {
    // Read as it stands: a line still queued (ended a moment ago) comes with the next
    // request; the window never waits for the disk.
    QFile file(m_w->AsRun()->PathFor(day));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QList<QStringList> TRemoteLink::AsRunLast(int count) {
    return m_w->AsRun()->Last(count, QDate::currentDate());
}

QJsonArray TRemoteLink::Playlist() {
    QJsonArray rows;
    for (int i = 0; i < m_w->lstPlayList->RowCount(); ++i) {
        QJsonObject row = RowJson(*RowOf(m_w->lstPlayList, i));
        row.insert(QStringLiteral("playing"), i == m_w->CurrentIndex);
        row.insert(QStringLiteral("next"),
                   i == RowToPlay(m_w->NextIndex, m_w->lstPlayList->RowCount()));
        rows.append(row);
    }
    return rows;
}

QByteArray TRemoteLink::PlaylistJson() {
    const int next = RowToPlay(m_w->NextIndex, m_w->lstPlayList->RowCount());
    if (m_playlistJsonRevision != m_playlistRevision ||
        m_playlistJsonCurrent != m_w->CurrentIndex || m_playlistJsonNext != next ||
        m_playlistJson.isEmpty()) {
        m_playlistJson = RemoteDesk::PlaylistJson();
        m_playlistJsonRevision = m_playlistRevision;
        m_playlistJsonCurrent = m_w->CurrentIndex;
        m_playlistJsonNext = next;
    }
    return m_playlistJson;
}

void TRemoteLink::Next() {
    Invoke([this] { m_w->cmdNextClick(); });
}

void TRemoteLink::PlayPause() {
    Invoke([this] { m_w->cmdPlayPauseClick(); });
}

void TRemoteLink::Stop() {
    Invoke([this] { m_w->cmdStopClick(); });
}

bool TRemoteLink::ToggleRepeat() {
    bool on = false;
    Invoke([&] {
        on = !m_w->ListPlayout().Repeat();
        m_w->SetRepeat(on);
    });
    return on;
}

bool TRemoteLink::ToggleStopAfter() {
    bool on = false;
    Invoke([&] {
        on = !m_w->ListPlayout().StopAfter();
        m_w->SetStopAfter(on);
    });
    return on;
}

void TRemoteLink::MakeNext(int row) {
    // The desk's command, as a double-click gives it; the operator's selection and
    // current row in the list stay where they are.
    Invoke([this, row] {
        const QString error = m_w->ListPlayout().PlayRowNext(row);
        if (!error.isEmpty())
            throw TavoriaError(error);
    });
}

QJsonArray TRemoteLink::Captions() {
    QJsonArray rows;
    for (int i = 0; i < m_w->lstTextos->RowCount(); ++i) {
        QTreeWidgetItem* row = m_w->lstTextos->Row(i);
        rows.append(QJsonObject{
            {QStringLiteral("number"), i + 1},
            {QStringLiteral("speaker"), TListView::SubItem(row, CaptionColumn::Speaker)},
            {QStringLiteral("talk"), TListView::SubItem(row, CaptionColumn::Talk)},
            {QStringLiteral("details"), TListView::SubItem(row, CaptionColumn::Details)}});
    }
    return rows;
}

void TRemoteLink::PublishCaption(int row) {
    Invoke([this, row] { m_w->PublishCaption(row); });
}

void TRemoteLink::ClearCaption() {
    Invoke([this] { m_w->sbmTitOffAirClick(); });
}

bool TRemoteLink::AddCaption(const QString& speaker, const QString& talk, const QString& details) {
    // A row of its own at the end: the editor, and a row the operator edits in it,
    // stay as they are.
    bool added = false;
    Invoke([&] { added = m_w->AddCaption(speaker, talk, details); });
    return added;
}

bool TRemoteLink::CountdownRunning() const {
    return m_w->Countdown().Running();
}

void TRemoteLink::StartCountdown(std::optional<QTime> time) {
    // The window's command, as its button gives it.
    QString error;
    Invoke([&] { error = m_w->StartCountdown(time); });
    if (!error.isEmpty())
        throw RemoteError(409, error);
}

void TRemoteLink::StopCountdown() {
    // After the end its message is on air: stopping takes it off.
    if (!CountdownRunning() && !m_w->Countdown().OnAir())
        throw RemoteError(409, QStringLiteral("El conteo no está en marcha ni en pantalla"));
    Invoke([&] { m_w->CountdownOffAir(); });
}

void TRemoteLink::ClearCountdown() {
    Invoke([&] { m_w->CountdownOffAir(); });
}

void TRemoteLink::ClearMarquee() {
    Invoke([&] { m_w->btnQuitarMarquesinaClick(); });
}

void TRemoteLink::SetClockOnAir(bool onAir) {
    Invoke([&] { m_w->SetClockOnAir(onAir); });
}

void TRemoteLink::SendMarquee(const QString& text) {
    // Sent as by the button; an editor the operator is typing in keeps its text.
    Invoke([&] { m_w->SendMarquee(text); });
}

void TRemoteLink::ChooseEffectTab(int tab) {
    // As a click on the tab.
    Invoke([this, tab] {
        m_w->tabEfectos->SetTabIndex(tab);
        m_w->tabEfectosChange(tab);
    });
}

QStringList TRemoteLink::EffectNames() {
    QStringList names;
    for (int i = 0; i < m_w->lstJingles->RowCount(); ++i)
        names << TListView::SubItem(m_w->lstJingles->Row(i), MediaColumn::Name);
    return names;
}

void TRemoteLink::PlayEffect(int row) {
    // The desk's command, as a double-click gives it; the operator's place in the
    // list stays where it is.
    Invoke([this, row] { m_w->PlayEffect(row); });
}

void TRemoteLink::StopEffect() {
    Invoke([this] { m_w->cmdStopCueClick(); });
}

void TRemoteLink::AnnounceClock() {
    Invoke([this] { m_w->lblHoraClick(); });
}

// ---------------------------------------------------------------------------

void TfrmMain::WireRemote() {
    // Settings on "Configuración General".
    auto* grid = qobject_cast<QGridLayout*>(tabGeneral->layout());
    auto* row1 = new QHBoxLayout();
    chkRemoto = new QCheckBox(QStringLiteral("Control remoto (HTTP)"), tabGeneral);
    chkRemoto->setObjectName(QStringLiteral("chkRemoto"));
    spnRemotoPuerto = new QSpinBox(tabGeneral);
    spnRemotoPuerto->setObjectName(QStringLiteral("spnRemotoPuerto"));
    spnRemotoPuerto->setRange(1, 65535);
    spnRemotoPuerto->setValue(9020);
    spnRemotoPuerto->setToolTip(QStringLiteral("Puerto del control remoto"));
    txtRemotoIP = new QLineEdit(QStringLiteral("127.0.0.1"), tabGeneral);
    txtRemotoIP->setObjectName(QStringLiteral("txtRemotoIP"));
    txtRemotoIP->setToolTip(
        QStringLiteral("Dirección en la que escucha: 127.0.0.1 solo este equipo; 0.0.0.0 toda "
                       "la red (necesita token)"));
    txtRemotoToken = new QLineEdit(tabGeneral);
    txtRemotoToken->setObjectName(QStringLiteral("txtRemotoToken"));
    txtRemotoToken->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    txtRemotoToken->setPlaceholderText(QStringLiteral("Token"));
    txtRemotoToken->setToolTip(QStringLiteral("Token de acceso (obligatorio fuera de 127.0.0.1)"));
    row1->addWidget(chkRemoto);
    row1->addWidget(new QLabel(QStringLiteral("IP"), tabGeneral));
    row1->addWidget(txtRemotoIP, 2);
    row1->addWidget(new QLabel(QStringLiteral("Puerto"), tabGeneral));
    row1->addWidget(spnRemotoPuerto, 1);
    row1->addWidget(txtRemotoToken, 2);
    cmdRemotoGenerar = new QPushButton(QStringLiteral("Generar"), tabGeneral);
    cmdRemotoGenerar->setObjectName(QStringLiteral("cmdRemotoGenerar"));
    cmdRemotoGenerar->setToolTip(QStringLiteral("Crea un token aleatorio de 32 caracteres"));
    row1->addWidget(cmdRemotoGenerar);
    if (grid) {
        const int row = grid->rowCount();
        grid->setRowStretch(row - 1, 0);
        grid->addLayout(row1, row, 0, 1, 3);
        grid->setRowStretch(row + 1, 1);
    }

    m_remote = new TRemoteLink(this);
    // Any change of the list's rows or texts makes the playlist's JSON stale. The
    // list's model also reports its reset while the window is being destroyed (its
    // children go after its own destructor has run): the handler reaches the link
    // alone, never the window's members.
    QAbstractItemModel* playlistModel = lstPlayList->model();
    TRemoteLink* link = m_remote;
    const auto stale = [link] { ++link->m_playlistRevision; };
    connect(playlistModel, &QAbstractItemModel::rowsInserted, m_remote, stale);
    connect(playlistModel, &QAbstractItemModel::rowsRemoved, m_remote, stale);
    connect(playlistModel, &QAbstractItemModel::rowsMoved, m_remote, stale);
    connect(playlistModel, &QAbstractItemModel::dataChanged, m_remote, stale);
    connect(playlistModel, &QAbstractItemModel::layoutChanged, m_remote, stale);
    connect(playlistModel, &QAbstractItemModel::modelReset, m_remote, stale);
    connect(chkRemoto, &QCheckBox::toggled, this,
            [this] { Guard([&] { ApplyRemoteSettings(); }); });
    for (QLineEdit* edit : {txtRemotoIP, txtRemotoToken})
        connect(edit, &QLineEdit::editingFinished, this, [this] {
            if (chkRemoto->isChecked())
                Guard([&] { ApplyRemoteSettings(); });
        });
    connect(cmdRemotoGenerar, &QPushButton::clicked, this, [this] {
        Guard([&] {
            txtRemotoToken->setText(GenerateRemoteToken());
            if (chkRemoto->isChecked())
                ApplyRemoteSettings();
        });
    });
    connect(&m_remote->m_server, &RemoteServer::ListeningResumed, this,
            [this] { Guard([&] { ShowRemoteAddress(); }); });
    connect(spnRemotoPuerto, &QSpinBox::editingFinished, this, [this] {
        if (chkRemoto->isChecked())
            Guard([&] { ApplyRemoteSettings(); });
    });

    // What the remote clients and the desktop see follows the player's reports and
    // the captions published, at once.
    for (auto signal : {&TVlcPlayer::OnMediaPlayerPlaying, &TVlcPlayer::OnMediaPlayerPaused,
                        &TVlcPlayer::OnMediaPlayerStopped, &TVlcPlayer::OnMediaPlayerEndReached,
                        &TVlcPlayer::OnMediaPlayerEncounteredError})
        connect(vlcPlayer, signal, m_remote, [this] { m_remote->SchedulePush(); });
    connect(vlcPlayer, &TVlcPlayer::OnMediaPlayerLengthChanged, m_remote, [this](qint64 length) {
        m_remote->m_lengthMs = length;
        m_remote->SchedulePush();
    });
    connect(this, &TfrmMain::CaptionPublished, m_remote, [this](int row) {
        QTreeWidgetItem* item = lstTextos->Row(row);
        m_remote->m_caption = CaptionInfo{row + 1, TListView::SubItem(item, CaptionColumn::Speaker),
                                          TListView::SubItem(item, CaptionColumn::Talk),
                                          TListView::SubItem(item, CaptionColumn::Details)};
        m_remote->SchedulePush();
    });
    connect(this, &TfrmMain::CaptionCleared, m_remote, [this] {
        m_remote->m_caption.reset();
        m_remote->SchedulePush();
    });
    // The overlay pages show what the overlay files hold, as soon as they hold it.
    connect(this, &TfrmMain::OverlayTextWritten, m_remote,
            [this](const QString& file, const QString& text) {
                // Nothing else shows these texts: without event clients there is
                // nothing to send (the clock would otherwise wake MPRIS every second).
                if (m_remote->m_overlay.Set(file, text) && m_remote->m_server.EventClients() > 0)
                    m_remote->SchedulePush();
            });
    for (QToolButton* b : {cmdRepeat, cmdStopOnPlay})
        connect(b, &QToolButton::toggled, m_remote, [this] { m_remote->SchedulePush(); });
    // Edits of the playlist move the markers: the clients and MPRIS follow.
    connect(lstPlayList, &TListView::OnDeletion, m_remote, [link] { link->SchedulePush(); });
    connect(lstPlayList, &TListView::OnMoved, m_remote, [link] { link->SchedulePush(); });
    connect(lstPlayList, &TListView::OnRowsInserted, m_remote, [link] { link->SchedulePush(); });

    // MPRIS on the session bus, when there is one (never started on demand).
    QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    const QString runtimeBus = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus");
    if (address.isEmpty() && !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") &&
        QFileInfo::exists(runtimeBus))
        address = QStringLiteral("unix:path=") + runtimeBus;
    // The bus is never waited for on the window's thread: a bus that does not
    // answer within 5 s leaves the desk without MPRIS and one line in debug.txt.
    if (!address.isEmpty())
        m_remote->m_mpris.RegisterAsync(
            address, 5000, [this](const QString& error) { RecordStartUpError(error); });
}

void TfrmMain::LoadRemoteConfig(const TIniDocument& ini) {
    const RemoteSettings s = LoadRemoteSettings(ini);
    const QSignalBlocker b1(chkRemoto), b2(spnRemotoPuerto), b3(txtRemotoIP), b4(txtRemotoToken);
    chkRemoto->setChecked(s.enabled);
    spnRemotoPuerto->setValue(s.port);
    txtRemotoIP->setText(s.bind);
    txtRemotoToken->setText(s.token);
    // The server starts once the window runs, whatever the rest of the start-up does.
    if (s.enabled)
        QTimer::singleShot(0, this, [this] { Guard([&] { ApplyRemoteSettings(); }); });
}

void TfrmMain::SaveRemoteConfig(TIniDocument& ini) const {
    SaveRemoteSettings(ini, RemoteSettingsFromControls());
}

RemoteSettings TfrmMain::RemoteSettingsFromControls() const {
    RemoteSettings s;
    s.enabled = chkRemoto->isChecked();
    s.port = spnRemotoPuerto->value();
    s.bind = txtRemotoIP->text().trimmed();
    s.token = txtRemotoToken->text();
    return s;
}

void TfrmMain::ApplyRemoteSettings() {
    const RemoteSettings s = RemoteSettingsFromControls();
    if (!s.enabled) {
        m_remote->StopServer();
        chkRemoto->setToolTip(QString());
        return;
    }
    RemoteServerConfig config;
    QString error;
    if (!RemoteServerConfigFor(s, config, &error) || !m_remote->Start(config, &error)) {
        // A port held by another program is retried by the server on its own; told once.
        if (!m_remote->m_server.IsStarted())
            m_remote->StopServer();
        chkRemoto->setToolTip(error);
        if (m_remote->m_server.IsStarted())
            WriteLocalOverlayPages();
        throw TavoriaError(error);
    }
    ShowRemoteAddress();
    const QString pagesError = WriteLocalOverlayPages();
    if (!pagesError.isEmpty())
        RecordStartUpError(pagesError);
}

QString TfrmMain::WriteLocalOverlayPages() {
    const RemoteServerConfig& config = m_remote->m_server.Config();
    const QHostAddress bind = config.bind;
    QString host = QStringLiteral("127.0.0.1");
    if (!bind.isLoopback() && bind != QHostAddress(QHostAddress::Any) &&
        bind != QHostAddress(QHostAddress::AnyIPv4) && bind != QHostAddress(QHostAddress::AnyIPv6))
        host = bind.protocol() == QAbstractSocket::IPv6Protocol
                   ? QStringLiteral("[%1]").arg(bind.toString())
                   : bind.toString();
    const quint16 port = m_remote->m_server.Port() ? m_remote->m_server.Port() : config.port;
    const QString desk = QStringLiteral("http://%1:%2").arg(host).arg(port);
    const QString folder = OutputPath(txtCurrentSong->text(), QStringLiteral("overlay"));
    const QString theme = QDir::current().absoluteFilePath(QStringLiteral("overlays"));
    try {
        if (!QDir().mkpath(folder))
            throw TavoriaError(QStringLiteral("No se pudo crear la carpeta %1").arg(folder));
        // With the token in them, only their owner may read them.
        const FilePermissions permissions =
            config.token.isEmpty() ? FilePermissions::Default : FilePermissions::OwnerOnly;
        for (const char* page : {"index.html", "lowerthird.html", "clock.html", "countdown.html",
                                 "marquee.html", "remaining.html"}) {
            const QString name = QString::fromLatin1(page);
            WriteFileAtomically(OverlayLocalPage(name, theme, desk, config.token),
                                folder + QLatin1Char('/') + name, permissions);
        }
    } catch (const std::exception& e) {
        return ErrorText(e);
    }
    return {};
}

void TfrmMain::ShowRemoteAddress() {
    const QHostAddress bind = m_remote->m_server.Address();
    const QString host = bind.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(bind.toString())
                             : bind.toString();
    chkRemoto->setToolTip(QStringLiteral("http://%1:%2/").arg(host).arg(m_remote->m_server.Port()));
}

bool TfrmMain::StartRemoteServer(const RemoteServerConfig& config, QString* error) {
    return m_remote->Start(config, error);
}

RemoteServer* TfrmMain::Remote() const {
    return &m_remote->m_server;
}

MprisService* TfrmMain::Mpris() const {
    return &m_remote->m_mpris;
}
