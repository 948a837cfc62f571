// What crash recovery costs the window's thread: the state the close would save,
// taken after a burst of changes, for a playlist of many rows (the write itself runs
// on the recovery file's own thread). Prints the median and the worst of the state
// taken, the bytes, and the time until the file is on disk after a change. Run
// inside a display (scripts/headless.sh):
//
//   bench_recovery [rows]        (default 10000)
#include "app/RecoveryFile.h"
#include "app/TfrmMain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path()))
        return 1;
    TfrmMain w;
    TListView* pl = w.lstPlayList;
    QList<QTreeWidgetItem*> made;
    for (int i = 0; i < rows; ++i)
        made << pl->MakeRow({QStringLiteral("clip%1.mp4").arg(i), QStringLiteral("00:03:20"),
                             QStringLiteral("/media/show/clip%1.mp4").arg(i), QStringLiteral("200"),
                             QString()},
                            1);
    pl->AppendRows(made);

    std::vector<double> ms;
    QByteArray state;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        state = w.SessionState();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());

    // A change, then the time until the recovery file holds it.
    TRecoveryFile* r = w.Recovery();
    r->Flush();
    const int before = r->Writes();
    QElapsedTimer onDisk;
    onDisk.start();
    w.volPrincipal->setValue(w.volPrincipal->value() == 42 ? 43 : 42);
    while (r->Writes() == before && onDisk.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    r->Flush();
    const double toDiskMs = onDisk.nsecsElapsed() / 1e6;
    std::printf("rows=%d\nstate-bytes=%lld\nstate-ms-median=%.2f\nstate-ms-max=%.2f\n"
                "change-to-file-ms=%.1f (the check waits 700 ms to gather a burst)\n"
                "file-bytes=%lld\n",
                rows, qlonglong(state.size()), ms[ms.size() / 2], ms.back(), toDiskMs,
                qlonglong(QFile(r->Path()).size()));
    return 0;
}
