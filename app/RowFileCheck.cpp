/*
 * Checks off the window's thread whether the local files of playlist rows exist, and reports
 * missing ones by row id. Each Check call gathers id and path pairs on the calling thread and runs
 * them as one job in a single-thread pool. The job sends the missing ids back in batches through
 * Missing, then signals Done. m_running counts outstanding jobs for Busy: Check raises it, and the
 * queued Done call lowers it.
 */
#include "app/RowFileCheck.h"

#include "media/TListView.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

namespace {
// Missing ids go out in batches of at most this many, so a long list reports before its check
// ends.
constexpr int BatchSize = 256;
} // namespace

TRowFileCheck::TRowFileCheck(QObject* parent) : QObject(parent) {
    m_pool.setMaxThreadCount(1); // requests are checked in order
}

TRowFileCheck::~TRowFileCheck() {
    // Jobs not yet started are dropped, and the running one is waited for, so the this it captured
    // stays valid while it runs.
    m_pool.clear();
    m_pool.waitForDone();
}

quint64 TRowFileCheck::RowId(QTreeWidgetItem* item) {
    return TListView::RowId(item);
}

bool TRowFileCheck::IsLocalPath(const QString& path) {
    return !path.isEmpty() && !path.contains(QStringLiteral("://"));
}

bool TRowFileCheck::Busy() const {
    return m_running > 0;
}

void TRowFileCheck::Check(const QList<QTreeWidgetItem*>& rows, quint64 announce) {
    QList<QPair<quint64, QString>> work;
    work.reserve(rows.size());
    for (QTreeWidgetItem* row : rows) {
        // Paths are read here on the calling thread, so the pool job never touches the tree items.
        const QString path = TListView::SubItem(row, MediaColumn::Path);
        if (IsLocalPath(path))
            work.push_back({RowId(row), path});
    }
    // With no local path nothing is queued, and neither Missing nor Done is emitted.
    if (work.isEmpty())
        return;
    ++m_running;
    // The pool is waited for before this object goes, so the queued calls below
    // reach a living object (or are dropped with it).
    m_pool.start([this, jobs = std::move(work), announce] {
        QList<quint64> missing;
        auto flush = [&] {
            if (missing.isEmpty())
                return;
            QMetaObject::invokeMethod(
                this, [this, missing, announce] { emit Missing(missing, announce); },
                Qt::QueuedConnection);
            missing.clear();
        };
        for (const auto& [id, path] : jobs) {
            if (!QFileInfo::exists(path))
                missing.push_back(id);
            if (missing.size() >= BatchSize)
                flush();
        }
        flush();
        // Done is queued after the last batch, so it arrives after every Missing of this request.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // m_running changes only inside queued calls on this object's thread, never on the
                // pool's.
                --m_running;
                emit Done();
            },
            Qt::QueuedConnection);
    });
}
