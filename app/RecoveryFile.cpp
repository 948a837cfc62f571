/*
 * Turns change notices into delayed checks that compare the current state with what config.ini and
 * the file hold. Each resulting write or removal is queued to one worker object on a thread of its
 * own. Remove and Flush use a blocking queued call, so they return only after every job queued
 * before them has run, while Check queues without waiting. m_written mirrors the last state asked
 * for, m_failing lives on the worker's thread, and a write failure comes back to this object's
 * thread as Failed.
 */
#include "app/RecoveryFile.h"

#include "media/TavoriaError.h"
#include "media/TextFile.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

TRecoveryFile::TRecoveryFile(QString path, int delayMs, std::function<QByteArray()> state,
                             QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_state(std::move(state)), m_thread(new QThread),
      m_writer(new QObject) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(delayMs);
    connect(&m_timer, &QTimer::timeout, this, &TRecoveryFile::Check);
    m_thread->setObjectName(QStringLiteral("RecoveryFile"));
    m_writer->moveToThread(m_thread);
    m_thread->start();
}

TRecoveryFile::~TRecoveryFile() {
    // What was handed over is written before the thread ends; nothing waits on it.
    m_thread->quit();
    m_thread->wait();
    delete m_writer;
    delete m_thread;
}

void TRecoveryFile::Changed() {
    // A running timer is not restarted, so a steady stream of changes still gets its check one
    // delay after the first of them.
    if (!m_timer.isActive())
        m_timer.start();
}

void TRecoveryFile::SetSaved(const QByteArray& state) {
    m_saved = state;
}

void TRecoveryFile::Remove() {
    m_timer.stop();
    // Clearing m_written makes a later check with a changed state write the file again.
    m_written.clear();
    const QString path = m_path;
    OnWriter([path] { QFile::remove(path); }, true);
}

void TRecoveryFile::Flush() {
    if (m_timer.isActive()) {
        m_timer.stop();
        // A pending check runs first, so its write is queued ahead of the empty blocking job.
        Check();
    }
    // The empty job blocks until every job queued before it has run on the writer's thread.
    OnWriter([] {}, true);
}

void TRecoveryFile::Check() {
    const QByteArray state = m_state();
    if (state == m_saved) {
        // Back to what config.ini holds: nothing to recover.
        if (!m_written.isEmpty()) {
            m_written.clear();
            const QString path = m_path;
            OnWriter([path] { QFile::remove(path); }, false);
        }
        return;
    }
    // The same unsaved state as last asked writes nothing, so repeated checks cost no file work.
    if (state == m_written)
        return;
    m_written = state;
    ++m_writes;
    OnWriter(
        [this, path = m_path, state] {
            try {
                // Readable by the owner only: it may hold the remote control's key.
                WriteFileAtomically(state, path, FilePermissions::OwnerOnly);
                m_failing = false;
            } catch (const std::exception& e) {
                // Only the first failure in a row is reported. A later success clears m_failing,
                // so the next failure is told again.
                if (m_failing)
                    return;
                m_failing = true;
                const QString text = ErrorText(e);
                // Failed is emitted through a queued call on this object, so receivers get it on
                // this object's thread, not the writer's.
                QMetaObject::invokeMethod(
                    this, [this, text] { emit Failed(text); }, Qt::QueuedConnection);
            }
        },
        false);
}

void TRecoveryFile::OnWriter(std::function<void()> job, bool wait) {
    // Both modes go through the writer's event queue, so jobs run in the order asked. The blocking
    // mode must not be used from the writer's own thread, where it would wait on itself.
    QMetaObject::invokeMethod(m_writer, std::move(job),
                              wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

bool TRecoveryFile::Left(const QString& path, const QString& configPath) {
    const QFileInfo recovery(path);
    if (!recovery.isFile())
        return false;
    const QFileInfo config(configPath);
    // With no config.ini the recovery file counts as left. With both files, only a strictly newer
    // modification time does.
    return !config.exists() || recovery.lastModified() > config.lastModified();
}
