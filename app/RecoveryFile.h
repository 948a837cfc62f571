#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QThread;

// The file of crash recovery ("config-recuperacion.ini" beside config.ini): what the
// close would save, kept up to date while the desk holds changes that config.ini does
// not, so that a crash, a power cut or a kill costs at most the last moment's work.
//
// A change only asks for a check, which runs once the delay has passed: a burst of
// changes costs one check. The check takes the state (on the window's thread) and
// hands its bytes to a thread of its own, which replaces the file atomically; a state
// that config.ini already holds removes the file instead. Writes and removals happen
// in the order they were asked for.
class TRecoveryFile : public QObject {
    Q_OBJECT
public:
    // state: the bytes the close would write now (read from the window's controls).
    TRecoveryFile(QString path, int delayMs, std::function<QByteArray()> state,
                  QObject* parent = nullptr);
    ~TRecoveryFile() override;

    const QString& Path() const { return m_path; }
    // Something the close saves may have changed.
    void Changed();
    // config.ini holds this state now (the start, a save): the file is not needed
    // while the desk's state stays the same.
    void SetSaved(const QByteArray& state);
    const QByteArray& Saved() const { return m_saved; }
    // The file goes, and nothing waiting is written after it (the close, "Salir", a
    // save that holds everything). Returns when it is gone.
    void Remove();
    // A check that waits runs now; returns when the file is as that check left it.
    void Flush();
    bool Waiting() const { return m_timer.isActive(); }
    // Files written so far.
    int Writes() const { return m_writes; }

    // A recovery file at path that is newer than configPath (or with no configPath):
    // the last session ended without saving.
    static bool Left(const QString& path, const QString& configPath);

signals:
    // A write failed (told once until a write succeeds again).
    void Failed(const QString& text);

private:
    void Check();
    // Runs job on the writer's thread, in order; with wait, returns when it is done.
    void OnWriter(std::function<void()> job, bool wait);

    QString m_path;
    std::function<QByteArray()> m_state;
    QTimer m_timer;
    QThread* m_thread;
    QObject* m_writer;
    QByteArray m_saved;
    QByteArray m_written; // what the file holds (as last asked); empty: no file
    int m_writes = 0;
    bool m_failing = false; // touched on the writer's thread only
};
