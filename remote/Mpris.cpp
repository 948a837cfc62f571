/*
 * Exposes the remote desk as an MPRIS media player on D-Bus. The two adaptors forward root and
 * player calls to MprisService, which drives the desk and pushes PlaybackStatus and Metadata
 * changes as PropertiesChanged signals. Registration happens either directly on a given connection
 * or on a worker thread with a timeout. m_attempt numbers each asynchronous attempt, so the
 * timeout or thread result of a superseded attempt is ignored. Refresh caches the last status and
 * metadata and signals only what changed, and only while registered.
 */
#include "remote/Mpris.h"

#include "remote/RemoteApi.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
} // namespace

// m_bus starts as a named connection that was never opened, so it stays unconnected until a
// registration replaces it. The adaptors are children of this object and are exported through
// ExportAdaptors.
MprisService::MprisService(RemoteDesk* desk, std::function<void()> raise, QObject* parent)
    : QObject(parent), m_desk(desk), m_raise(std::move(raise)),
      m_bus(QStringLiteral("tavoria-mpris-none")) {
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
}

MprisService::~MprisService() {
    Unregister();
}

// Any earlier registration is dropped first. The object is exported before a name is claimed, so
// the path already exists when clients see the name.
bool MprisService::Register(const QDBusConnection& bus, QString* error) {
    Unregister();
    if (!bus.isConnected()) {
        if (error)
            *error = QStringLiteral("No hay bus de sesión de D-Bus");
        return false;
    }
    m_bus = bus;
    if (!m_bus.registerObject(kPath, this, QDBusConnection::ExportAdaptors)) {
        if (error)
            *error = m_bus.lastError().message();
        return false;
    }
    const QString base = QStringLiteral("org.mpris.MediaPlayer2.tavoria");
    // The plain name is tried first; if another process holds it, a name with this process's PID
    // is tried. Refresh then seeds the cache and, now that the service is registered, announces
    // the state.
    for (const QString& name :
         {base, base + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid())}) {
        if (m_bus.registerService(name)) {
            m_service = name;
            m_registered = true;
            Refresh();
            return true;
        }
    }
    if (error)
        *error = m_bus.lastError().message();
    // Neither name could be claimed, so the export is undone and the bus's last error is reported.
    m_bus.unregisterObject(kPath);
    return false;
}

// Connecting and claiming the name run on a worker thread; the object is exported on this object's
// thread only after the worker finishes. failed is called at most once, either on timeout or on a
// failed result.
void MprisService::RegisterAsync(const QString& address, int timeoutMs,
                                 std::function<void(const QString&)> failed) {
    Unregister();
    struct Outcome {
        QDBusConnection bus{QStringLiteral("tavoria-mpris-none")};
        QString service;
        QString error;
    };
    // Shared between the worker and the finished handler, so it lives until the later of the two
    // lets go.
    auto outcome = std::make_shared<Outcome>();
    const QStringList names = {QStringLiteral("org.mpris.MediaPlayer2.tavoria"),
                               QStringLiteral("org.mpris.MediaPlayer2.tavoria.instance%1")
                                   .arg(QCoreApplication::applicationPid())};
    // Not parented: a thread stuck on a bus that never answers must outlive this
    // object without being waited for.
    QThread* thread = QThread::create([address, names, outcome] {
        QDBusConnection bus =
            QDBusConnection::connectToBus(address, QStringLiteral("tavoria-session ") + address);
        if (!bus.isConnected()) {
            outcome->error = bus.lastError().message();
            if (outcome->error.isEmpty())
                outcome->error = QStringLiteral("No hay bus de sesión de D-Bus");
            return;
        }
        outcome->bus = bus;
        for (const QString& name : names) {
            if (bus.registerService(name)) {
                outcome->service = name;
                return;
            }
        }
        outcome->error = bus.lastError().message();
    });
    thread->setObjectName(QStringLiteral("MprisConnect"));
    // Whichever of the timer and the finished handler runs first increments m_attempt, so the
    // other finds a mismatch and returns.
    const quint64 attempt = ++m_attempt;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // The timeout is reported in seconds, so 2500 ms reads as 2.5.
    connect(timer, &QTimer::timeout, this, [this, attempt, timeoutMs, failed, timer] {
        timer->deleteLater();
        if (m_attempt != attempt)
            return;
        ++m_attempt;
        if (failed)
            failed(QStringLiteral("MPRIS: el bus de sesión no respondió en %1 s; sin MPRIS")
                       .arg(timeoutMs / 1000.0));
    });
    connect(thread, &QThread::finished, this, [this, attempt, outcome, failed, timer] {
        // A name claimed by a worker that finished after the timeout or after a newer attempt is
        // released rather than held.
        if (m_attempt != attempt) {
            // Given up, or started again: a name claimed too late is let go.
            if (!outcome->service.isEmpty())
                outcome->bus.unregisterService(outcome->service);
            return;
        }
        ++m_attempt;
        timer->stop();
        timer->deleteLater();
        // The object is exported only once a name is held. If export fails, the claimed name is
        // released and the bus's error is passed to failed.
        if (outcome->service.isEmpty() ||
            !outcome->bus.registerObject(kPath, this, QDBusConnection::ExportAdaptors)) {
            const QString error =
                outcome->service.isEmpty() ? outcome->error : outcome->bus.lastError().message();
            if (!outcome->service.isEmpty())
                outcome->bus.unregisterService(outcome->service);
            if (failed)
                failed(QStringLiteral("MPRIS: %1").arg(error));
            return;
        }
        m_bus = outcome->bus;
        m_service = outcome->service;
        m_registered = true;
        Refresh();
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The timer starts before the thread, so a worker that never returns still ends in failure.
    timer->start(timeoutMs);
    thread->start();
}

void MprisService::Unregister() {
    if (!m_registered)
        return;
    m_bus.unregisterService(m_service);
    m_bus.unregisterObject(kPath);
    m_registered = false;
    m_service.clear();
}

// MPRIS positions are in microseconds, so 1500 ms becomes 1500000. A desk exception reads as
// position 0.
qint64 MprisService::PositionUs() const {
    try {
        return m_desk->Snapshot().positionMs * 1000;
    } catch (...) {
        return 0;
    }
}

// Playback is possible only with a non-empty playlist; an exception counts as not playable.
bool MprisService::CanPlay() const {
    try {
        return m_desk->PlaylistCount() > 0;
    } catch (...) {
        return false;
    }
}

// If the snapshot throws, the cache is left as it was and no signal is sent.
void MprisService::Refresh() {
    DeskState state;
    try {
        state = m_desk->Snapshot();
    } catch (...) {
        return;
    }
    QString status;
    switch (state.TransportState()) {
    case DeskState::Transport::Playing:
        status = QStringLiteral("Playing");
        break;
    case DeskState::Transport::Paused:
        status = QStringLiteral("Paused");
        break;
    case DeskState::Transport::Stopped:
        status = QStringLiteral("Stopped");
        break;
    }
    QVariantMap metadata;
    // With no current row, the track id is the MPRIS NoTrack path and no other metadata is set.
    if (!state.current) {
        metadata.insert(
            QStringLiteral("mpris:trackid"),
            QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/"
                                                               "NoTrack"))));
    } else {
        const RowInfo& current = *state.current;
        // Track ids come from the row index, so the same file at another index gets a different
        // id.
        metadata.insert(QStringLiteral("mpris:trackid"),
                        QVariant::fromValue(QDBusObjectPath(
                            QStringLiteral("/org/tavoria/track/%1").arg(current.index))));
        metadata.insert(QStringLiteral("xesam:title"), current.name);
        // Absolute file paths become file URLs; anything else is parsed as a URL as it stands.
        const QUrl url = QDir::isAbsolutePath(current.path) ? QUrl::fromLocalFile(current.path)
                                                            : QUrl(current.path);
        metadata.insert(QStringLiteral("xesam:url"), url.toString(QUrl::FullyEncoded));
        if (state.lengthMs > 0)
            metadata.insert(QStringLiteral("mpris:length"), qlonglong(state.lengthMs * 1000));
    }
    QVariantMap changed;
    if (status != m_status)
        changed.insert(QStringLiteral("PlaybackStatus"), status);
    if (metadata != m_metadata)
        changed.insert(QStringLiteral("Metadata"), metadata);
    // The cache is updated even while unregistered, so after registering only properties that
    // differ from the last snapshot are signalled.
    m_status = status;
    m_metadata = metadata;
    if (changed.isEmpty() || !m_registered)
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // PropertiesChanged carries the interface, the changed properties and an empty list of
    // invalidated ones.
    signal << kPlayerInterface << changed << QStringList();
    m_bus.send(signal);
}

// Runs a desk action, swallows any exception, then refreshes so D-Bus sees the state the action
// left.
template <typename F> void MprisService::Run(F&& f) {
    // The desk reports a failure in its own error box; D-Bus only learns that the
    // call returned.
    try {
        f();
    } catch (...) {
    }
    Refresh();
}

void MprisService::Next() {
    Run([this] {
        // Next is skipped on an empty playlist.
        if (m_desk->PlaylistCount() > 0)
            m_desk->Next();
    });
}

void MprisService::PlayPause() {
    Run([this] { m_desk->PlayPause(); });
}

void MprisService::Play() {
    // Refreshing first makes m_status match the desk now. Play then toggles only when the desk is
    // not playing, so both paused and stopped start playback.
    Refresh();
    Run([this] {
        if (m_status != QStringLiteral("Playing"))
            m_desk->PlayPause();
    });
}

void MprisService::Pause() {
    // Pause toggles only while playing; when paused or stopped it leaves the desk alone.
    Refresh();
    Run([this] {
        if (m_status == QStringLiteral("Playing"))
            m_desk->PlayPause();
    });
}

void MprisService::Stop() {
    Run([this] { m_desk->Stop(); });
}

// Does nothing when no raise callback was given.
void MprisService::Raise() {
    if (m_raise)
        m_raise();
}

// Each adaptor keeps a pointer to the service that is its QObject parent and owns it.
MprisRootAdaptor::MprisRootAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), m_service(service) {}

void MprisRootAdaptor::Raise() {
    m_service->Raise();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), m_service(service) {}

// Each player method forwards unchanged to the service, which refreshes the signalled state
// afterwards.
void MprisPlayerAdaptor::Next() {
    m_service->Next();
}
void MprisPlayerAdaptor::Pause() {
    m_service->Pause();
}
void MprisPlayerAdaptor::PlayPause() {
    m_service->PlayPause();
}
void MprisPlayerAdaptor::Stop() {
    m_service->Stop();
}
void MprisPlayerAdaptor::Play() {
    m_service->Play();
}
