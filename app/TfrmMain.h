#pragma once
#include "app/CaptionLogic.h"
#include "app/Countdown.h"
#include "app/ErrorReporter.h"
#include "app/PlayoutLogic.h"
#include "app/RepeatedFailure.h"
#include "app/SaveThrottle.h"
#include "app/SecondTimer.h"
#include "app/Widgets.h"
#include "desk/AiringRecorder.h"
#include "desk/PlaylistCursor.h"
#include "desk/Playout.h"
#include "media/TListView.h"

#include <QMainWindow>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTextEdit;
class QTimeEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TIniDocument;
class TVlcPlayer;
class VlcMediaPlayer;
class CuePlayer;
class TimeAnnouncer;
class MediaKeys;
enum class MediaKey;
class TPlaylistImport;
class TRowQueue;
class TRowFileCheck;
class TRemoteLink;
class TRecoveryFile;
class MprisService;
class RemoteServer;
struct RemoteServerConfig;
struct RemoteSettings;

// The desk's one window. Its handlers only read controls, call the logic that
// lives in small classes and free functions, and write controls. Every handler
// runs inside Guard(): an error is shown in the one error box and the desk runs on.
class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Start-up, shutdown and the status bar.
    void FormCreate();
    void FormClose();
    // Saves the settings and the window's lists (with captionPage, the caption page's
    // lists too) into config.ini in one write. A cell that config.ini cannot hold is
    // left as the file had it and its refusal returned; everything else is saved.
    QStringList WriteConfig(bool captionPage);
    void Salir1Click();
    void Mensaje(const QString& text, int panel);
    void barStatusResize();

    // Settings (section "CONFIG" of config.ini).
    // The file-name forms open the file themselves; the start-up and the close hand
    // their one open document to the document forms.
    void SaveConfig(const QString& fileName);
    void SaveConfig(TIniDocument& ini);
    void LoadConfig(const QString& fileName);
    void LoadConfig(const TIniDocument& ini);
    // Records a start-up failure in "debug.txt" (and on the standard error).
    void RecordStartUpError(const QString& text);
    void cmdCurrentFolderClick();

    // The list views whose rows are kept in config.ini.
    QList<TListView*> DirectListViews() const;
    QList<TListView*> CaptionPageListViews() const;

    // Effects folder and tabs.
    void txtFolderCunasChange();
    void tabEfectosChange(int index);
    void cmdSetCunasClick();
    void lstJinglesDblClick();
    // Plays the effects list's row (0-based) on the effects card; the list's
    // focus and selection stay as the operator left them.
    void PlayEffect(int row);
    void cmdStopCueClick();
    void tbCueChange();
    void cboSoundCueChange();
    void CueProgressTick();
    CuePlayer* Cue() const { return m_cue; }
    TimeAnnouncer* Announcer() const { return m_announcer; }

    // Explorer root.
    void txtRootFolderChange();
    void cmdRootExploradorClick();
    void SetExplorador(const QString& cRuta, QTreeWidgetItem* Nodo);
    void lstExplorerExpanding(QTreeWidgetItem* Node);
    void lstExplorerCollapsed(QTreeWidgetItem* Node);

    // Web addresses typed under the playlist: rows join in the order typed, each
    // when its title is known (the window keeps running meanwhile).
    void txtAddUrlKeyDown(int key);
    TRowQueue* UrlRows() const { return m_urlRows; }
    // The name of the effect started last (empty when its file could not be played).
    const QString& EffectName() const { return m_effectName; }

    // Playlist files ("Importar Lista", "Exportar Lista"). The import runs in the
    // event loop; RunningImport is it while it runs, else nullptr.
    void Abrir1Click();
    void GuardarComo1Click();
    TPlaylistImport* RunningImport() const { return m_import; }
    // The two dialogs as the operator sees them (filter, title, default extension).
    static std::unique_ptr<QFileDialog> PlaylistFileDialog(QWidget* parent, bool save);
    // The chosen file of those dialogs, replaceable in tests; the empty text on cancel.
    std::function<QString()> PickPlaylistToOpen;
    std::function<QString()> PickPlaylistToSave;

    // Playlist.
    void cmdNextClick();
    QColor lstPlayListCustomDrawItem(int row) const;
    void lstPlayListDblClick();
    void lstPlayListKeyDown(int key);
    void lstPlayListDeletion(int index);
    void lstPlayListRowsInserted(int first, int count, int rowsBefore);
    void lstPlayListMoved(int from, int to);
    void lstPlayListInsert(QTreeWidgetItem* item);
    // A row that could not be played, or whose file is missing, keeps a red text
    // until it plays or leaves the list; it is never painted as on air.
    static bool RowFailed(const QTreeWidgetItem* item);
    void MarkRowFailed(QTreeWidgetItem* item, bool failed);
    // The files of the rows are checked off the window's thread.
    TRowFileCheck* FileCheck() const { return m_fileCheck; }
    void lstPlayListSelectItem(QTreeWidgetItem* item, bool selected);
    void Nuevo1Click();
    void SoltarFichero(const QStringList& paths);
    // A drag from a list of the window dropped at point (playlist coordinates).
    void lstPlayListDragDrop(QObject* Source, QPoint point);
    // Files dropped from a file manager (local URLs); false when the drop holds none.
    bool HandleFileDrop(const QMimeData* mime);

    // Captions: the list, its editor, its menu and the links of the playlist rows.
    void PublishCaption(int row);
    // Writes speaker, talk and details into the three caption files, in this order.
    void WriteCaptionFiles(const std::array<QString, 3>& texts);
    void PublishLinkedCaption(const QString& link);
    // Adds a caption as a new last row, leaving the editor as it is (the remote's
    // way in): false, and nothing added, when speaker or talk has fewer than two
    // characters; a field longer than a lower third can show throws TavoriaError.
    bool AddCaption(const QString& speaker, const QString& talk, const QString& details);
    void cmdAddClick();
    void lstTextosDblClick();
    void lstTextosKeyDown(int key);
    void lstTextosResize();
    void lstTextosContextPopup();
    void sbmSendMesageClick();
    void sbmTitEditClick();
    void sbmTitDeleteClick();
    void sbmTitClearClick();
    // "Quitar de pantalla": takes the caption off air (the three files emptied).
    void sbmTitOffAirClick();
    void QuitarSubttulo1Click();
    void splResetLowerClick();

    // What the caption editor's button does now (its caption shows it).
    const CaptionEditorMode& CaptionEditor() const { return m_captionEditor; }

    // Clock, countdown and marquee.
    void tmrRegresivoTimer();
    void btnPlayConteoClick();
    // Starts the countdown from time, or from the picker's time when none is given;
    // the picker then shows the time left. The error text for the operator, empty
    // when it runs; an order refused leaves the picker as it was.
    QString StartCountdown(std::optional<QTime> time);
    // Whether the countdown runs (its button's caption shows it).
    const CountdownSwitch& Countdown() const { return m_countdown; }
    void btnSendMarquesinaClick();
    // Publishes text as the marquee (marquesina.txt, then config.ini), as the button
    // does with the editor's text. The editor shows it unless the operator is typing
    // in it (it has the focus): then their text and cursor stay as they are.
    void SendMarquee(const QString& text);
    // Off air for the clock, the countdown and the marquee. The clock off air
    // leaves hora.txt empty until it is put back (kept in config.ini); the
    // countdown off air stops its run and empties conteo.txt; the marquee off air
    // empties marquesina.txt and keeps the editor's text.
    void SetClockOnAir(bool onAir);
    bool ClockOnAir() const { return m_clockOnAir; }
    void CountdownOffAir();
    void btnQuitarMarquesinaClick();
    QToolButton* btnQuitarMarquesina = nullptr;
    QToolButton* cmdRelojEnPantalla = nullptr;
    // Writes the overlay pages as local files into the output folder's "overlay"
    // folder, for browser sources set to a local file; the error text or empty.
    QString WriteLocalOverlayPages();

private:
    void WriteCountdown(const QString& text);
    bool m_clockOnAir = true;

public:
    // The driver of tmrHora and tmrRegresivo (its clock is replaceable in tests).
    TSecondTimerDriver* SecondTimerDriver() const { return m_secondTimerDriver; }

    // Transport.
    void cmdPlayPauseClick();
    void cmdStopClick();
    void cmdRepeatClick();
    void cmdStopOnPlayClick();
    // Repeat and stop-after-this: turning one on turns the other off; the buttons
    // show them.
    void SetRepeat(bool on);
    void SetStopAfter(bool on);
    void ProgBarChange();
    // The operator let go of the seek bar's handle.
    void ProgBarRelease();
    void vlcPlayerMediaPlayerMediaChanged();
    void vlcPlayerMediaPlayerEsAdded();
    void vlcPlayerMediaPlayerPlaying();
    void vlcPlayerMediaPlayerPaused();
    void vlcPlayerMediaPlayerStopped();
    void vlcPlayerMediaPlayerEndReached();
    void vlcPlayerMediaPlayerEncounteredError();
    void vlcPlayerMediaPlayerTimeChanged(qint64 time);
    void vlcPlayerMediaPlayerLengthChanged(qint64 length);
    // When the current media ends, as "Termina a las" shows it; null before any and
    // for a media that failed.
    QTime MediaEndTime() const { return m_playout->EndTime().Time(); }
    // The player has just been created: it takes the level the sliders show.
    void vlcPlayerCreated();
    void tmrVumeterTimer();
    // A press of the keyboard's next-track or stop media key, from any window.
    void MediaKeyPress(MediaKey key);
    MediaKeys* Keys() const { return m_mediaKeys; }
    void tmrHoraTimer();
    // The time announcement (a click on the clock).
    void lblHoraClick();

    // Output settings.
    void volPrincipalChange();
    void volPisadorChange();
    void cmdPisadorClick();
    void chkVideoAdjustEnableClick();
    void volBassChange();
    void volMidChange();
    void volTrebleChange();
    void N240p1Click(QAction* item);
    void cboSoundMainChange();
    // Sends the main player's sound to the card the list shows; made on the window's
    // thread, runnable on the player's.
    std::function<void()> MainCardChoice();
    QString VlcDeviceIdForName(const QString& name);
    void chkNDIClick();

    // Remote control (HTTP, WebSocket, MPRIS): a thin layer that runs the handlers
    // above on this thread (main_remote.cpp).
    void WireRemote();
    void LoadRemoteConfig(const TIniDocument& ini);
    void SaveRemoteConfig(TIniDocument& ini) const;
    RemoteSettings RemoteSettingsFromControls() const;
    // Starts or stops the server as the controls say; a failure goes to the error box.
    void ApplyRemoteSettings();
    // The server's address as the tooltip of the remote's check box.
    void ShowRemoteAddress();
    // Starts the server with this configuration (tests, benchmarks).
    bool StartRemoteServer(const RemoteServerConfig& config, QString* error);
    RemoteServer* Remote() const;
    MprisService* Mpris() const;

    ErrorReporter& Errors() { return *m_errors; }
    // Runs f; an error it raises goes to the error box.
    template <typename F> void Guard(F&& f) noexcept { m_errors->Guard(std::forward<F>(f)); }
    // Connects a sender's signal to a handler that runs inside Guard(). The handler
    // gets the signal's arguments when it takes them, none otherwise.
    template <typename Sender, typename Object, typename... Args, typename Handler>
    void OnGuarded(Sender* sender, void (Object::*signal)(Args...), Handler handler) {
        connect(sender, signal, this, [this, handler](Args... args) {
            this->Guard([&] {
                if constexpr (std::is_invocable_v<const Handler&, Args&...>)
                    handler(args...);
                else
                    handler();
            });
        });
    }

    // A folder picker, replaceable in tests; returns the empty text on cancel.
    std::function<QString()> PickFolder;
    // The picker's folder, refused (TavoriaError) when it cannot be kept in
    // config.ini; the empty text on cancel.
    QString ChooseFolder();

    // ---- Controls (objectName = the member's name) ----
    // Top tool bar.
    QWidget* ToolBar1;
    QToolButton* btnSendMarquesina;
    QGroupBox* GroupBox1;
    QLineEdit* txtPonente;
    QLineEdit* txtPonencia;
    QLineEdit* txtDetalles;
    QPushButton* cmdAdd;
    QGroupBox* GroupBox3;
    QTimeEdit* spnCronoRegresivo;
    QPushButton* btnPlayConteo;
    QLineEdit* txtMensajeConteo;

    // Left column.
    QTabWidget* pgExplorerSubtitler;
    QWidget* tabSubtitler;
    TListView* lstTextos;
    QWidget* tabExplorer;
    TExplorerTree* lstExplorer;
    QWidget* tabNotas;
    QTextEdit* txtMarquesina;
    QTextEdit* txtApuntes;
    QProgressBar* progreso;

    // Centre column.
    QWidget* PanelMonitor;
    TVlcPlayer* vlcPlayer = nullptr;
    QSlider* ProgBar;
    QLabel* lblEndTime;
    QLabel* lblRestante;
    QLabel* lblDuracion;
    QWidget* tlbControles;
    QToolButton* cmdPlayPause;
    QToolButton* cmdNext;
    QToolButton* cmdStop;
    QToolButton* cmdStopOnPlay;
    TClickLabel* lblHora;
    QToolButton* cmdRepeat;
    QToolButton* cmdPisador;
    TListView* lstPlayList;
    QLineEdit* txtAddUrl;
    QLabel* Label11;
    QSpinBox* txtRepeat;

    // Right column.
    QTabWidget* PageControl1;
    QWidget* tabControles;
    QSlider* volPrincipal;
    QSlider* volPisador;
    QCheckBox* chkVideoAdjustEnable;
    QSlider* volBass;
    QSlider* volMid;
    QSlider* volTreble;
    QSlider* tbCue;
    QWidget* tabSonido;
    QComboBox* cboSoundMain;
    QComboBox* cboSoundCue;
    QComboBox* cboHoras;
    QCheckBox* chkHoraPistas;
    QComboBox* cboSoundInput;
    QLabel* lblSoundInput;
    QWidget* tabGeneral;
    QLineEdit* txtCurrentSong;
    QPushButton* cmdCurrentFolder;
    QLineEdit* txtFolderCunas;
    QPushButton* cmdSetCunas;
    QLineEdit* txtRootFolder;
    QPushButton* cmdRootExplorador;
    QCheckBox* chkNDI;
    QCheckBox* chkUdp;
    QLineEdit* txtUdp;
    QCheckBox* chkTopSubtitle;
    QCheckBox* chkSaltarError;
    QProgressBar* ledL;
    QProgressBar* ledR;
    TListView* lstEventos;
    TSelectionBar* trkCuePosition;
    QPushButton* cmdStopCue;
    TListView* lstJingles;
    TTabStrip* tabEfectos;
    QCheckBox* chkRemoto = nullptr;
    QSpinBox* spnRemotoPuerto = nullptr;
    QLineEdit* txtRemotoIP = nullptr;
    QLineEdit* txtRemotoToken = nullptr;
    QPushButton* cmdRemotoGenerar = nullptr;

    // Hidden controls without behaviour.
    QWidget* panAuxiliar;
    TListView* lstAuxPlayList;
    QLabel* lblSiguiente;
    QSpinBox* txtFader;
    QLineEdit* ctrlLocutor;

    // Status bar, menus, timers, image lists.
    TStatusBar* barStatus;
    QMenu* mnListaReproduccion;
    QAction* Nuevo1;
    QAction* Abrir1;
    QAction* GuardarComo1;
    QAction* Salir1;
    QMenu* mnResolucion;
    QActionGroup* grpResolucion;
    QAction* N240p1;
    QAction* N480p1;
    QAction* N720p1;
    QAction* N1080p1;
    QMenu* subMenuLista;
    QAction* sbmSendMesage;
    QAction* sbmTitEdit;
    QAction* sbmTitDelete;
    QAction* sbmTitClear;
    QAction* sbmTitOffAir;
    QMenu* smnPlayList;
    QAction* QuitarSubttulo1;
    QAction* splResetLower;
    TSecondTimer* tmrHora;
    QTimer* tmrVumeter;
    TSecondTimer* tmrRegresivo;
    TImageList imgControls;
    TImageList icons16;
    TImageList Icons48;

    // Window-wide state.
private:
    // The playout's rules; the window follows its signals and sets its settings from
    // the controls.
    const std::unique_ptr<Playout> m_playout = std::make_unique<Playout>();

public:
    Playout& ListPlayout() const { return *m_playout; }
    // The playlist's markers; CurrentIndex and NextIndex name its two fields.
    PlaylistCursor& Cursor = m_playout->Cursor();
    int& CurrentIndex = Cursor.CurrentIndex;
    int& NextIndex = Cursor.NextIndex;
    qint32 LastTimeMs = 0;
    QString ExplorerRoot;

signals:
    // A caption row was published (its three files written).
    void CaptionPublished(int row);
    // The caption was taken off air (its three files emptied).
    void CaptionCleared();
    // One of the overlay files now holds text: written by the desk, or found so at
    // start-up. file is its name ("hora.txt", "conteo.txt", "marquesina.txt",
    // "ponente.txt", ...).
    void OverlayTextWritten(const QString& file, const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildForm();
    void BuildTopBar(QWidget* parent);
    QWidget* BuildLeftColumn(QWidget* parent);
    QWidget* BuildCentreColumn(QWidget* parent);
    QWidget* BuildRightColumn(QWidget* parent);
    void BuildHidden(QWidget* parent);
    void BuildMenus();
    void BuildTimers();
    void WireHandlers();
    void WireCaptions();
    void WireClock();
    void FillSoundCardLists();
    void SetUpOutputsAtStart();
    void InitEffectsCard();
    void ShowSoundCardFailure();

    void SetProgBar(int position, int maximum);
    // Asks for a check of the files of rows added (batched) and of the next row.
    void QueueFileCheck(QTreeWidgetItem* item);
    void CheckNextRow();
    void RowFilesMissing(const QList<quint64>& ids, quint64 announce);
    void ShowEndTime(const QString& text);
    // The playout's rows, settings and signals.
    void WirePlayout();
    void PlayoutSettingsFromControls();
    void WirePlayer();
    void StartMediaKeys();
    void WireUrlEntry();
    void WirePlaylistFiles();
    void WireExplorer();
    // Adds local files at the end of the playlist, showing progress and keeping the
    // window painted through a long run.
    void AddFilesToPlayList(const QStringList& paths);

    ErrorReporter* m_errors;
    CuePlayer* m_cue = nullptr;
    TimeAnnouncer* m_announcer = nullptr;
    MediaKeys* m_mediaKeys = nullptr;
    TRowQueue* m_urlRows = nullptr;
    QString m_effectName;
    TPlaylistImport* m_import = nullptr;
    TRemoteLink* m_remote = nullptr;
    bool m_progBarAttached = true;
    // The player as the playout sees it, and the playlist's rows.
    VlcMediaPlayer* m_player = nullptr;
    std::unique_ptr<PlayoutRows> m_playoutRows;
    // The next row whose missing file is told when its check ends; 0 for none.
    quint64 m_announceNext = 0;
    TRowFileCheck* m_fileCheck = nullptr;
    QList<QTreeWidgetItem*> m_rowsToCheck;
    QTimer* m_checkTimer = nullptr;
    bool m_exiting = false;
    QStringList m_startUpErrors;
    TSecondTimerDriver* m_secondTimerDriver = nullptr;
    TRepeatedFailure m_clockFailure;
    TRepeatedFailure m_countdownFailure;
    CaptionEditorMode m_captionEditor;
    CountdownSwitch m_countdown;
    // config.ini after a marquee send: at most one write a second however often the
    // marquee is sent (a remote client may send it ten times a second).
    SaveThrottle* m_marqueeSave = nullptr;
    bool m_soundCardFailed = false; // told once the window is on screen

    // ---- Work kept across a crash and a restart; questions before work is lost ----
public:
    // Asks a Sí/No question (true: Sí); yesByDefault picks the default button.
    // Replaceable in tests; static because the start-up asks before the window exists.
    static std::function<bool(QWidget* parent, const QString& text, bool yesByDefault)> Ask;
    // The answer to "recover the last session?" given on the command line, if any.
    static std::optional<bool> RecoverAtStart;
    // The crash-recovery file ("config-recuperacion.ini").
    TRecoveryFile* Recovery() const { return m_recovery; }
    // What the close saves (the window's size aside), as INI bytes.
    QByteArray SessionState();
    // Whether anything the close saves changed since the start (a recovered session
    // counts as changed: config.ini does not hold it).
    bool ChangedSinceStart();
    // The name of the clip on air (playing or paused); empty when none.
    QString PlayingName() const;
    // The main player's state, a play or a stop asked counting from the moment it was
    // asked.
    MediaPlayer::State PlayerState() const;
    // The desk's own section of config.ini: the next row, the window (with window),
    // the countdown and the texts of "Notas".
    void SaveDeskState(TIniDocument& ini, bool window) const;
    void LoadDeskState(const TIniDocument& ini);
    // Closes as the close box does, without asking (a logout, a service stop).
    void CloseWithoutAsking();

private:
    // The question of an action that would end the clip on air or the show, when one
    // plays ("¿Cerrar Tavoria?" ...); true when it may go on.
    bool ConfirmWhilePlaying(const QString& question);
    void StartRecovery(bool recovered);
    QByteArray CaptionState() const;
    // config.ini was written (with the caption page or without it).
    void ConfigSaved(bool captionPage);
    TRecoveryFile* m_recovery = nullptr;
    QByteArray m_startState;
    QByteArray m_savedCaptions;
    bool m_recovered = false;
    bool m_closeAsked = false;

    // The as-run log: what aired, one line per airing of a row, an effect or the
    // talking clock, in the output folder.
public:
    AsRunLog* AsRun() const { return m_asRun; }
    const AiringRecorder& Airings() const { return *m_airings; }
    // The time left of the media on air; negative when nothing plays.
    qint64 RemainingNowMs() const;

private:
    void WireAsRun();
    // Next hands a row to the player: its airing starts once it is on air.
    void RowHandedForAiring(int index);
    // The row handed last went on air.
    void RowOnAirForAiring();
    // The row handed or on air failed; skipped: the list passes over it.
    void RowFailedForAiring(bool skipped);
    void EffectStartedForAiring(quint32 stream, QTreeWidgetItem* row);
    void AnnouncementStartedForAiring();
    AsRunLog* m_asRun = nullptr;
    std::unique_ptr<AiringRecorder> m_airings;
    // The row Next handed over, until it is on air or fails.
    std::optional<Airing> m_handedAiring;
    quint32 m_airedCue = 0;
    quint64 m_airedAnnouncement = 0;
};
