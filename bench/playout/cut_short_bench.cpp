// Files cut short after their header (an MP4 with its index at the front, copied
// only a few bytes into its media data): libVLC opens them, reports them playing and
// ended almost at once. Two such rows in a loop: how many times the player starts
// one in 5 s after one Next, with "Saltar pistas con error" off and on. Run inside a
// display with a sound server:
//
//   cut_short_bench [seconds]        (default 5)
#include "app/TfrmMain.h"
#include "player/VlcPlayerUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <cstdio>

namespace {

void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The clip made by ffmpeg with its index first, cut 16 bytes into its "mdat" box.
bool MakeCutShort(const QString& path) {
    const QString whole = path + QStringLiteral(".whole.mp4");
    if (QProcess::execute(QStringLiteral("ffmpeg"), {"-v",
                                                     "error",
                                                     "-y",
                                                     "-f",
                                                     "lavfi",
                                                     "-i",
                                                     "testsrc=size=160x120:rate=25:d=6",
                                                     "-f",
                                                     "lavfi",
                                                     "-i",
                                                     "sine=f=440:d=6",
                                                     "-pix_fmt",
                                                     "yuv420p",
                                                     "-c:v",
                                                     "libx264",
                                                     "-preset",
                                                     "ultrafast",
                                                     "-c:a",
                                                     "aac",
                                                     "-movflags",
                                                     "+faststart",
                                                     whole}) != 0)
        return false;
    QFile in(whole);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    for (qsizetype at = 0; at + 8 <= bytes.size();) {
        const quint32 size = qFromBigEndian<quint32>(bytes.constData() + at);
        if (bytes.mid(at + 4, 4) == "mdat") {
            QFile out(path);
            return out.open(QIODevice::WriteOnly) && out.write(bytes.left(at + 8 + 16)) > 0;
        }
        if (size < 8)
            return false;
        at += size;
    }
    return false;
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
        if (!MakeCutShort(path)) {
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
