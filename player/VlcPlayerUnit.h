#pragma once

// TVlcPlayer: the windowed video player control over libVLC. libVLC's events
// arrive on its own threads; the callback copies their values and posts them
// to the control, whose event() raises the matching signal on the UI thread.

#include <QEvent>
#include <QMutex>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <vlc/vlc.h>

#include "player/VlcClassUnit.h"
#include "player/VlcHandles.h"

enum TVlcPlayerState {
    vlcPlayer_NothingSpecial = 0,
    vlcPlayer_Opening,
    vlcPlayer_Buffering,
    vlcPlayer_Playing,
    vlcPlayer_Paused,
    vlcPlayer_Stopped,
    vlcPlayer_Ended,
    vlcPlayer_Error
};

enum TVlcPlayerMouseEventsHandler { mehComponent, mehVideoLAN };

enum TVlcTitlePosition {
    vlcPosCenter,
    vlcPosLeft,
    vlcPosRight,
    vlcPosTop,
    vlcPosTopLeft,
    vlcPosTopRight,
    vlcPosBottom,
    vlcPosBottomLeft,
    vlcPosBottomRight
};

// True when the address is a page of the video-sharing site (http or https,
// host "youtube.com" or "www.youtube.com" without a port), compared after
// lower-casing and trimming; Play sends those to PlayYoutube.
bool IsVideoSitePage(const QString& mrl);

// One libVLC event, carried from libVLC's thread to the control.
class TVlcEvent : public QEvent {
public:
    TVlcEvent(int libvlcType, qint64 wParam, qint64 lParam, const QString& text = {})
        : QEvent(static_cast<QEvent::Type>(QEvent::User + libvlcType)), WParam(wParam),
          LParam(lParam), Text(text) {}
    qint64 WParam;
    qint64 LParam;
    QString Text; // copied inside the callback (snapshot file name, audio device)
};

// The transparent mouse overlay above the video window.
class TVlcMouseEventWinCtrl : public QWidget {
    Q_OBJECT
public:
    explicit TVlcMouseEventWinCtrl(QWidget* parent = nullptr);

    // Raises the overlay's events for a mouse event that reached the video
    // window (X delivers the pointer to the native window under it).
    bool eventFilter(QObject* watched, QEvent* e) override;

signals:
    void Click();
    void DblClick();
    void MouseDown(Qt::MouseButton button, QPoint pos);
    void MouseUp(Qt::MouseButton button, QPoint pos);
    void MouseMove(QPoint pos);
    void MouseEnter();
    void MouseLeave();

protected:
    void paintEvent(QPaintEvent*) override {}
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
};

// The reports the player listens to, in the order it attaches them (detached in
// reverse).
inline constexpr libvlc_event_e kPlayerEventTypes[] = {libvlc_MediaPlayerMediaChanged,
                                                       libvlc_MediaPlayerNothingSpecial,
                                                       libvlc_MediaPlayerOpening,
                                                       libvlc_MediaPlayerBuffering,
                                                       libvlc_MediaPlayerPlaying,
                                                       libvlc_MediaPlayerPaused,
                                                       libvlc_MediaPlayerStopped,
                                                       libvlc_MediaPlayerForward,
                                                       libvlc_MediaPlayerBackward,
                                                       libvlc_MediaPlayerEndReached,
                                                       libvlc_MediaPlayerEncounteredError,
                                                       libvlc_MediaPlayerTimeChanged,
                                                       libvlc_MediaPlayerPositionChanged,
                                                       libvlc_MediaPlayerSeekableChanged,
                                                       libvlc_MediaPlayerPausableChanged,
                                                       libvlc_MediaPlayerTitleChanged,
                                                       libvlc_MediaPlayerSnapshotTaken,
                                                       libvlc_MediaPlayerLengthChanged,
                                                       libvlc_MediaPlayerVout,
                                                       libvlc_MediaPlayerScrambledChanged,
                                                       libvlc_MediaPlayerCorked,
                                                       libvlc_MediaPlayerUncorked,
                                                       libvlc_MediaPlayerMuted,
                                                       libvlc_MediaPlayerUnmuted,
                                                       libvlc_MediaPlayerAudioVolume,
                                                       libvlc_MediaPlayerESAdded,
                                                       libvlc_MediaPlayerESDeleted,
                                                       libvlc_MediaPlayerESSelected,
                                                       libvlc_MediaPlayerAudioDevice,
                                                       libvlc_MediaPlayerChapterChanged,
                                                       libvlc_RendererDiscovererItemAdded,
                                                       libvlc_RendererDiscovererItemDeleted};

struct TVlcEventSink;
class TVlcCallQueue;

class TVlcPlayer : public QWidget {
    Q_OBJECT
public:
    explicit TVlcPlayer(QWidget* parent = nullptr);
    ~TVlcPlayer() override;

    void Play(const QString& mrl, const QStringList& mediaOptions = {},
              const QString& audioOutput = {}, const QString& audioOutputDeviceId = {},
              quint32 audioSetTimeOut = 1000);
    virtual void PlayNormal(const QString& mrl, const QStringList& mediaOptions = {},
                            const QString& audioOutput = {},
                            const QString& audioOutputDeviceId = {},
                            quint32 audioSetTimeOut = 1000);
    virtual void PlayYoutube(const QString& mrl, const QStringList& mediaOptions = {},
                             const QString& audioOutput = {},
                             const QString& audioOutputDeviceId = {},
                             quint32 audioSetTimeOut = 1000, quint32 youtubeTimeout = 10000);
    // Plays the first sub-item of the current media; false when it has none.
    bool PlayFirstSubItem(const QStringList& mediaOptions = {}, const QString& audioOutput = {},
                          const QString& audioOutputDeviceId = {}, quint32 audioSetTimeOut = 1000);
    // Hands the media to the player and starts it; the media is released once the
    // player holds it.
    void Play(std::unique_ptr<TVlcMedia> media, const QString& audioOutput,
              const QString& audioOutputDeviceId, quint32 audioSetTimeOut);

    void Pause();
    void Resume();
    bool IsPlay();
    bool IsPause();
    void Stop(quint32 stopTimeOut = 1000);

    TVlcPlayerState GetState();

    // The same calls on the player's own thread: libVLC's stop, the opening of a
    // media and the wait for it to play take tens to hundreds of milliseconds (a
    // page of the video-sharing site up to seconds), and the window must not wait
    // for them. Each returns at once; the calls run one after another in the order
    // they were asked. A play or a stop asked cuts short the waits of the call
    // running (the media it waits for is replaced anyway). then runs right after the
    // play, on the player's thread (the sound goes to its card once libVLC has an
    // output).
    void PlayAsync(const QString& mrl, const QStringList& mediaOptions = {},
                   std::function<void()> then = {});
    void StopAsync();
    void PauseAsync();
    void ResumeAsync();
    // The state the last play or stop asked leads to while it has not run (opening
    // for a play, stopped for a stop); nullopt once it has, and libVLC's state tells.
    std::optional<TVlcPlayerState> AskedState() const;
    // Waits until every call asked has run; false when timeoutMs passed first.
    bool WaitForCalls(int timeoutMs);
    // Runs a call of one's own on the player's thread, in turn with the others.
    void RunOnPlayerThread(std::function<void()> call) { Post(std::move(call), std::nullopt); }

    void SetVideoPosInMs(qint64 newPos);
    void SetAudioVolume(qint32 volumeLevel);

    QStringList GetAudioOutputDeviceEnum(bool withDescription, const QString& separator);
    void SetAudioOutputDevice(const QString& aOutDeviceId);
    void SetAudioOutputDevice(const QString& aOut, const QString& aOutDeviceId);

    void SetVideoAdjustEnable(bool value);
    void SetVideoAdjustContrast(float value);
    void SetVideoAdjustBrightness(float value);
    void SetVideoAdjustSaturation(float value);

    QString GetMediaMrl();
    // Whether the media on air gave anything to see or hear so far: a picture or a
    // sound decoded or, sent out as a stream (where nothing is decoded), more than
    // a header's worth of its data read. A file cut short after its header gives
    // nothing; a clip shorter than libVLC's read-ahead may end before any time
    // report and still give its whole length.
    bool MediaShowedSomething();
    libvlc_media_player_t* GetPlayerHandle();
    void EventsEnable();
    void EventsDisable();

    // The addresses Play takes for pages of the video-sharing site (played, then
    // replaced by their first sub-item): IsVideoSitePage unless replaced (a test can
    // stand a local playlist file in for a page).
    std::function<bool(const QString&)> IsPage = IsVideoSitePage;
    // True while the report being raised is about a page that the player replaced by
    // its first sub-item (the page's opening, playing, end without a stream, ...), not
    // about the media that plays.
    bool PageReport() const { return FPageReport; }

    QStringList& StartOptions() { return FStartOptions; }
    QString LastError() const { return FError; }
    QString LastAudioOutput() const {
        QMutexLocker locker(&FLock);
        return FLastAudioOutput;
    }
    QString LastAudioOutputDeviceId() const {
        QMutexLocker locker(&FLock);
        return FLastAudioOutputDeviceId;
    }

    // The instance (created at the first need); its Arguments() show what libvlc_new gets.
    TVlcInstance* GetVLC();

    bool TitleShow() const { return FTitleShow; }
    void SetTitleShow(bool v) { FTitleShow = v; }
    TVlcTitlePosition TitleShowPos() const { return FTitleShowPos; }
    void SetTitleShowPos(TVlcTitlePosition v) { FTitleShowPos = v; }
    quint32 TitleShowTimeOut() const { return FTitleShowTimeOut; }
    void SetTitleShowTimeOut(quint32 v) { FTitleShowTimeOut = v; }
    bool SnapshotPrv() const { return FSnapshotPrv; }
    void SetSnapshotPrv(bool v) { FSnapshotPrv = v; }
    bool VideoOnTop() const { return FVideoOnTop; }
    void SetVideoOnTop(bool v) { FVideoOnTop = v; }
    bool UseOverlay() const { return FUseOverlay; }
    void SetUseOverlay(bool v) { FUseOverlay = v; }
    bool SpuShow() const { return FSpuShow; }
    void SetSpuShow(bool v) { FSpuShow = v; }
    bool OsdShow() const { return FOsdShow; }
    void SetOsdShow(bool v) { FOsdShow = v; }
    TDeinterlaceFilter DeinterlaceFilter() const { return FDeinterlaceFilter; }
    void SetDeinterlaceFilter(TDeinterlaceFilter v) { FDeinterlaceFilter = v; }
    TDeinterlaceMode DeinterlaceMode() const { return FDeinterlaceMode; }
    void SetDeinterlaceMode(TDeinterlaceMode v) { FDeinterlaceMode = v; }
    bool UseEvents() const { return FUseEvents; }
    void SetUseEvents(bool v) { FUseEvents = v; }
    TVlcPlayerMouseEventsHandler MouseEventsHandler() const { return FMouseEventsHandler; }
    void SetMouseEventsHandler(TVlcPlayerMouseEventsHandler value);

    QWidget* PlayerWinCtrl() const { return FPlayerWinCtrl; }
    // Paints the video window black: after a media that failed, nothing of the one
    // before stays on the monitor.
    void BlankVideo();
    TVlcMouseEventWinCtrl* MouseEventWinCtrl() const { return FMouseEventWinCtrl; }

signals:
    void OnMediaPlayerMediaChanged(const QString& mrl);
    void OnMediaPlayerNothingSpecial();
    void OnMediaPlayerOpening();
    void OnMediaPlayerBuffering(float val);
    void OnMediaPlayerPlaying();
    void OnMediaPlayerPaused();
    void OnMediaPlayerStopped();
    void OnMediaPlayerForward();
    void OnMediaPlayerBackward();
    void OnMediaPlayerEndReached();
    void OnMediaPlayerEncounteredError();
    void OnMediaPlayerTimeChanged(qint64 time);
    void OnMediaPlayerPositionChanged(float position);
    void OnMediaPlayerSeekableChanged(bool val);
    void OnMediaPlayerPausableChanged(bool val);
    void OnMediaPlayerTitleChanged(int title);
    void OnMediaPlayerSnapshotTaken(const QString& fileName);
    void OnMediaPlayerLengthChanged(qint64 time);
    void OnMediaPlayerVideoOutChanged(int video_out);
    void OnMediaPlayerScrambledChanged(int scrambled);
    void OnMediaPlayerEsAdded(int i_type, int i_id);
    void OnMediaPlayerEsDeleted(int i_type, int i_id);
    void OnMediaPlayerEsSelected(int i_type, int i_id);
    void OnMediaPlayerCorked();
    void OnMediaPlayerUnCorked();
    void OnMediaPlayerMuted();
    void OnMediaPlayerUnMuted();
    void OnMediaPlayerAudioVolumeChanged(float volume);
    void OnMediaPlayerAudioDevice(const QString& audio_device);
    void OnMediaPlayerChapterChanged(int chapter);
    void OnRendererDiscoveredItemAdded(void* item);
    void OnRendererDiscoveredItemDeleted(void* item);
    // The libVLC media player has just been created (at its first need): settings
    // that libVLC keeps per player, such as the volume, can be applied from here on.
    void OnPlayerCreated();

    // The overlay's mouse events, raised as the control's own.
    void Click();
    void DblClick();
    void MouseDown(Qt::MouseButton button, QPoint pos);
    void MouseUp(Qt::MouseButton button, QPoint pos);
    void MouseMove(QPoint pos);
    void MouseEnter();
    void MouseLeave();

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void ReleasePlayer();
    void Post(std::function<void()> call, std::optional<TVlcPlayerState> leadsTo,
              std::function<void()> then = {});
    // A wait inside a call gives up: the player is going, or a newer play or stop
    // was asked.
    bool WaitCut() const;
    void PrepareVideoWindow();
    void BindVideoWindow();
    void UpdateTitleShow();
    void LayoutChildren();
    // Holds the reports of a page the player's thread is resolving until it tells
    // what became of it, then hands them on (or not) to HandleVlcEvent.
    void ReceiveVlcEvent(const TVlcEvent& e);
    void HandleVlcEvent(const TVlcEvent& e);
    template <typename Sig> bool Bound(Sig signal) const;

    std::unique_ptr<TVlcInstance> FVLC;
    libvlc_media_player_t* p_mi = nullptr;
    libvlc_event_manager_t* p_mi_ev_mgr = nullptr;
    std::unique_ptr<TVlcEventSink> FSink;
    QString FError;
    bool FTitleShow = false;
    TVlcTitlePosition FTitleShowPos = vlcPosCenter;
    quint32 FTitleShowTimeOut = 2000;
    bool FSnapshotPrv = false;
    bool FVideoOnTop = false;
    bool FUseOverlay = false;
    bool FSpuShow = true;
    bool FOsdShow = true;
    TDeinterlaceFilter FDeinterlaceFilter = deOFF;
    TDeinterlaceMode FDeinterlaceMode = dmDISCARD;
    QString FLastAudioOutput;
    QString FLastAudioOutputDeviceId;
    bool FUseEvents = true;
    QWidget* FPlayerWinCtrl = nullptr;
    TVlcMouseEventWinCtrl* FMouseEventWinCtrl = nullptr;
    TVlcPlayerMouseEventsHandler FMouseEventsHandler = mehComponent;
    QStringList FStartOptions;
    // Pages replaced by their sub-item whose "media changed" report has not been
    // handled yet; held, so that no later media can have the same handle meanwhile.
    // (Guarded by FLock, as are the last audio output and device: the player's
    // thread writes them.)
    std::vector<TVlcMediaRef> FReplacedPages;
    bool FPageReport = false;
    mutable QMutex FLock;
    // The video window's X id, taken on the window's thread before each play.
    std::atomic<quint64> FVideoWindowId{0};
    // A page opened on the player's thread: its handle while it is being resolved
    // (0 for none); the reports the window holds meanwhile.
    std::atomic<bool> FOpeningPage{false}; // set by the player's thread
    std::atomic<qint64> FResolvingPage{0};
    struct THeldReport {
        int type;
        qint64 w;
        qint64 l;
        QString text;
    };
    // Plays asked on the player's thread (the window's count), the last one the player
    // has begun to hand to libVLC, and whether its "media changed" is still to come.
    quint64 FPlaysAsked = 0;
    std::atomic<quint64> FRunningPlay{0}; // the player's thread
    quint64 FPlayStarted = 0;
    bool FAwaitingMediaChange = false;
    qint64 FHeldPage = 0;
    std::vector<THeldReport> FHeldReports;
    std::unique_ptr<TVlcCallQueue> FCalls;
};
