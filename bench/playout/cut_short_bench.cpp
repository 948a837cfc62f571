// Files cut short after their header (an MP4 with its index at the front, copied
// only a few bytes into its media data): libVLC opens them, reports them playing and
// ended almost at once. Two such rows in a loop: how many times the player starts
// one in 5 s after one Next, with "Saltar pistas con error" off and on. Run inside a
// display with a sound server:
//
//   cut_short_bench [seconds]        (default 5)
#include "../../tests/player/PlayerTestSupport.h"
#include "app/TfrmMain.h"
#include "player/VlcPlayerUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavoria 3 (beta)"));
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    const QString cut[2] = {work.filePath(QStringLiteral("cut1.mp4")),
                            work.filePath(QStringLiteral("cut2.mp4"))};
    for (const QString& path : cut)
        if (!MakeCutShortClip(path)) {
            std::printf("could not make %s\n", qPrintable(path));
            return 1;
        }

    TfrmMain w;
    w.show();
    Settle(500);
    w.txtCurrentSong->setText(work.path());
    int starts = 0;
    QObject::connect(w.vlcPlayer, &TVlcPlayer::OnMediaPlayerPlaying, [&] { ++starts; });
    for (const bool skip : {false, true}) {
        w.vlcPlayer->Stop(1000);
        Settle(300);
        w.Nuevo1Click();
        for (const QString& path : cut) {
            QTreeWidgetItem* row = w.lstPlayList->AddItem();
            for (const QString& s : {QFileInfo(path).fileName(), QStringLiteral("00:00:00"), path,
                                     QStringLiteral("0"), QString()})
                w.lstPlayList->AddSubItem(row, s);
        }
        w.txtRepeat->setValue(1);
        w.chkSaltarError->setChecked(skip);
        starts = 0;
        w.cmdNextClick();
        Settle(seconds * 1000);
        std::printf("two cut-short rows, \"Saltar pistas con error\" %s: %d starts in %d s; "
                    "marked: %s, %s; status: \"%s\"\n",
                    skip ? "on" : "off", starts, seconds,
                    TfrmMain::RowFailed(w.lstPlayList->Row(0)) ? "yes" : "no",
                    TfrmMain::RowFailed(w.lstPlayList->Row(1)) ? "yes" : "no",
                    qPrintable(w.barStatus->Panel(0)->text()));
    }
    w.vlcPlayer->Stop(1000);
    return 0;
}
