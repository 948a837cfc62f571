// The desk as a process: a termination request saves as the close box does, and a
// kill in the middle of a save never leaves a broken or mixed config.ini, nor
// stray temporary files.
#include "media/TIniDocument.h"
#include "media/TextFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

QString Program() {
    return qEnvironmentVariable("TAVORIA_BUILD_DIR") + QStringLiteral("/tavoria");
}

// A config.ini with a playlist of `rows` rows and only the output folder of the
// settings: a save by the desk writes every setting, so old and new files are told
// apart.
QByteArray OldConfig(int rows, const QString& out) {
    QByteArray b = "\xEF\xBB\xBF[Other]\r\nkeep=me\r\n\r\n[lstPlayList]\r\n";
    for (int i = 0; i < rows; ++i) {
        const QByteArray n = QByteArray::number(i);
        b += "iconindex" + n + "=1\r\ncelda" + n + "0=clip" + n + ".mp4\r\ncelda" + n +
             "1=00:00:00\r\ncelda" + n + "2=/media/clip" + n + ".mp4\r\ncelda" + n +
             "3=0\r\ncelda" + n + "4=\r\n";
    }
    b += "totalY=" + QByteArray::number(rows) + "\r\ntotalX=6\r\n\r\n";
    b += "[CONFIG]\r\nOutTextos=" + out.toUtf8() + "\r\n\r\n";
    return b;
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Starts the desk in folder and waits until its window is up (its clock file appears).
bool StartDesk(QProcess& p, const QString& folder) {
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(Program(), {});
    return p.waitForStarted(10000);
}

const QStringList kConfigKeys{"RootFolder",   "CunhasFolder", "OutTextos",  "SoundMain",
                              "SoundCue",     "SoundInput",   "SoundHoras", "RepetirDesde",
                              "EfectosIndex", "VolPrincipal", "VolEfectos", "VolPisador",
                              "NDIMode",      "UDPMode",      "TOPSubTitle"};

// Sends a signal to the desk only: never to pid 0 (the whole process group).
void Signal(const QProcess& p, int number) {
    const qint64 pid = p.processId();
    if (pid > 0)
        ::kill(pid_t(pid), number);
}

// Reads a whole small file, or the empty array when it is not there.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One POST to the desk's remote control on the loopback: the answer's status, 0 when
// none came.
int PostStatus(quint16 port, const QByteArray& path, const QByteArray& json) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(2000))
        return 0;
    s.write("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
            "\r\nContent-Type: application/json\r\nContent-Length: " +
            QByteArray::number(json.size()) + "\r\nConnection: close\r\n\r\n" + json);
    if (!s.waitForReadyRead(3000))
        return 0;
    const QByteArray line = s.readLine();
    return line.startsWith("HTTP/1.1 ") ? line.mid(9, 3).toInt() : 0;
}

// One POST to the desk's remote control on the loopback; true once an answer's status
// line arrived (any status: a busy desk answers 429 or 503).
bool Post(quint16 port, const QByteArray& path, const QByteArray& json) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(2000))
        return false;
    s.write("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
            "\r\nContent-Type: application/json\r\nContent-Length: " +
            QByteArray::number(json.size()) + "\r\nConnection: close\r\n\r\n" + json);
    return s.waitForReadyRead(3000) && s.readLine().startsWith("HTTP/1.1 ");
}

// config.ini after a kill: the old bytes, or a whole new file (every setting, every
// row, the foreign section kept).
void CheckOldOrWholeNew(const QString& ini, const QByteArray& old, int rows, int round, int& sawOld,
                        int& sawNew) {
    QFile f(ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    if (bytes == old) {
        ++sawOld;
        return;
    }
    const TIniDocument doc(ini);
    for (const QString& key : kConfigKeys)
        QVERIFY2(doc.ValueExists(QStringLiteral("CONFIG"), key),
                 qPrintable(QStringLiteral("round %1: %2 missing").arg(round).arg(key)));
    QCOMPARE(doc.ReadInteger(QStringLiteral("lstPlayList"), QStringLiteral("totalY"), 0), rows);
    QCOMPARE(doc.ReadString(QStringLiteral("lstPlayList"),
                            QStringLiteral("celda%1%2").arg(rows - 1).arg(2), QString()),
             QStringLiteral("/media/clip%1.mp4").arg(rows - 1));
    QCOMPARE(doc.ReadString(QStringLiteral("Other"), QStringLiteral("keep"), QString()),
             QStringLiteral("me"));
    QVERIFY(bytes.endsWith("\r\n\r\n"));
    ++sawNew;
}

// The names the desk writes whole (app/OutputLogic.h), and their temporary siblings.
const QStringList kWrittenNames{"config.ini",   "config-recuperacion.ini",
                                "debug.txt",    "hora.txt",
                                "conteo.txt",   "marquesina.txt",
                                "ponente.txt",  "ponencia.txt",
                                "detalles.txt", "restante.txt"};

// Nothing beside config.ini but the desk's own text files, and at most a temporary
// file of the desk's that a kill caught between its naming and its rename (a
// moment of two system calls: the file is written without a name); those are
// returned, for the next start to remove.
QStringList CheckNoStrayFiles(const QString& folder, int round) {
    QStringList temporaries;
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : entries) {
        if (IsStaleTemporaryName(name, kWrittenNames)) {
            temporaries << name;
            continue;
        }
        [&] {
            QVERIFY2(name == QStringLiteral("config.ini") ||
                         name == QStringLiteral("config-recuperacion.ini") ||
                         name.endsWith(QStringLiteral(".txt")),
                     qPrintable(QStringLiteral("round %1: stray file %2").arg(round).arg(name)));
        }();
    }
    return temporaries;
}

// Starts the desk in folder and waits until the given files are gone (its start-up
// removes them), then ends it.
void CheckStartRemoves(const QString& folder, const QStringList& names) {
    QProcess p;
    QVERIFY2(StartDesk(p, folder), qPrintable(p.errorString()));
    const auto gone = [&] {
        for (const QString& name : names)
            if (QFileInfo::exists(QDir(folder).filePath(name)))
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(gone() || p.state() != QProcess::Running, 60000);
    const bool removed = gone();
    Signal(p, SIGKILL);
    p.waitForFinished(10000);
    QVERIFY2(removed,
             qPrintable(names.join(QLatin1Char(' ')) + QStringLiteral(" left; the desk said:\n") +
                        QString::fromLocal8Bit(p.readAll())));
}

} // namespace

class TstProcess : public QObject {
    Q_OBJECT
private slots:
    void terminationSavesLikeTheCloseBox();
    void killDuringSavesLeavesOldOrNew();
    void killDuringMarqueeSendsAndCaptions();
    void startUpRemovesOnlyItsOwnTemporaries();
    void killASecondAfterChangesLosesNothing();
};

void TstProcess::terminationSavesLikeTheCloseBox() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("config.ini"));
    Write(ini, OldConfig(3, dir.path()));
    QProcess p;
    QVERIFY2(StartDesk(p, dir.path()), qPrintable(p.errorString()));
    // Up once its clock file is written (a fixed wait may end before a loaded machine
    // has started it, and the request would then find no handler).
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir.filePath(QStringLiteral("hora.txt"))) ||
                                 p.state() != QProcess::Running,
                             60000);
    QCOMPARE(p.state(), QProcess::Running);
    Signal(p, SIGTERM);
    QVERIFY2(p.waitForFinished(20000), p.readAll().constData());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const TIniDocument doc(ini);
    for (const QString& key : kConfigKeys)
        QVERIFY2(doc.ValueExists(QStringLiteral("CONFIG"), key), qPrintable(key));
    QCOMPARE(doc.ReadInteger(QStringLiteral("lstPlayList"), QStringLiteral("totalY"), 0), 3);
    QCOMPARE(doc.ReadString(QStringLiteral("lstPlayList"), QStringLiteral("celda22"), QString()),
             QStringLiteral("/media/clip2.mp4"));
    QCOMPARE(doc.ReadString(QStringLiteral("Other"), QStringLiteral("keep"), QString()),
             QStringLiteral("me"));
}

// Rounds of a kill test: TAVORIA_CRASH_ROUNDS (the suite runs a few dozen; 200 by hand).
static int CrashRounds(int inTheSuite) {
    return qEnvironmentVariableIsSet("TAVORIA_CRASH_ROUNDS")
               ? qEnvironmentVariableIntValue("TAVORIA_CRASH_ROUNDS")
               : inTheSuite;
}

// The random kill moments come from a seed that the test prints, so a failing run
// can be replayed with TAVORIA_CRASH_SEED=<seed>.
QRandomGenerator KillMoments() {
    const quint32 seed = qEnvironmentVariableIsSet("TAVORIA_CRASH_SEED")
                             ? quint32(qEnvironmentVariableIntValue("TAVORIA_CRASH_SEED"))
                             : QRandomGenerator::global()->generate();
    qInfo("kill moments: TAVORIA_CRASH_SEED=%u", seed);
    return QRandomGenerator(seed);
}

void TstProcess::killDuringSavesLeavesOldOrNew() {
    const int rounds = CrashRounds(30);
    const int rows = 5000;
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("config.ini"));
    const QByteArray old = OldConfig(rows, dir.path());
    int sawOld = 0, sawNew = 0, caught = 0;
    QRandomGenerator moments = KillMoments();
    auto* rng = &moments;
    for (int round = 0; round < rounds; ++round) {
        Write(ini, old);
        QProcess p;
        QVERIFY2(StartDesk(p, dir.path()), qPrintable(p.errorString()));
        // Let it start, ask it to close (it saves), then kill it at a random moment
        // of the start, the save or the exit.
        QTest::qWait(int(rng->bounded(400, 1500)));
        Signal(p, SIGTERM);
        QTest::qWait(int(rng->bounded(0, 400)));
        Signal(p, SIGKILL);
        QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(10000));

        CheckOldOrWholeNew(ini, old, rows, round, sawOld, sawNew);
        if (QTest::currentTestFailed())
            return;
        const QStringList temporaries = CheckNoStrayFiles(dir.path(), round);
        if (QTest::currentTestFailed())
            return;
        if (!temporaries.isEmpty()) {
            ++caught;
            CheckStartRemoves(dir.path(), temporaries);
            if (QTest::currentTestFailed())
                return;
        }
        // The clock file, when there, holds a whole time.
        QFile clock(dir.filePath(QStringLiteral("hora.txt")));
        if (clock.open(QIODevice::ReadOnly)) {
            const QByteArray t = clock.readAll();
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"))
                         .match(QString::fromLatin1(t))
                         .hasMatch(),
                     t.constData());
        }
    }
    qInfo("%d rounds: %d left the old file, %d the new one, %d a temporary file", rounds, sawOld,
          sawNew, caught);
}

void TstProcess::killDuringMarqueeSendsAndCaptions() {
    // The marquee send writes "marquesina.txt" and config.ini (the settings and the
    // playlist); a caption publish writes the three caption files. Orders come through
    // the remote control while the desk is killed at a random moment.
    const int rounds = CrashRounds(20);
    const int rows = 5000;
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("config.ini"));
    QRandomGenerator moments = KillMoments();
    auto* rng = &moments;
    const QByteArray oldMarquee = "marquesina de antes";
    int sawOld = 0, sawNew = 0, sends = 0, caught = 0;
    for (int round = 0; round < rounds; ++round) {
        // Ports of this test only, a new one each round: the desk killed in the
        // previous round may leave its port in use for a moment.
        const quint16 port = quint16(9600 + round % 20);
        QByteArray old = OldConfig(rows, dir.path());
        old += "[lstTextos]\r\ncelda00=Ana Pérez\r\ncelda01=Charla uno\r\ncelda02=Sala A\r\n"
               "totalY=1\r\ntotalX=3\r\n\r\n[REMOTO]\r\nEnabled=1\r\nPort=" +
               QByteArray::number(port) + "\r\nBind=127.0.0.1\r\nToken=\r\n\r\n";
        Write(ini, old);
        Write(dir.filePath(QStringLiteral("marquesina.txt")), oldMarquee);
        for (const char* name : {"ponente.txt", "ponencia.txt", "detalles.txt"})
            QFile::remove(dir.filePath(QString::fromLatin1(name)));

        QProcess p;
        QVERIFY2(StartDesk(p, dir.path()), qPrintable(p.errorString()));
        // Sends until the kill, which comes at a random moment after the desk took
        // its first order.
        QSet<QByteArray> sent{oldMarquee};
        QElapsedTimer up;
        up.start();
        bool first = false;
        while (!first && up.elapsed() < 30000 && p.state() == QProcess::Running) {
            first = Post(port, "/api/marquee",
                         R"({"text":"primera )" + QByteArray::number(round) + "\"}");
            if (first)
                sent.insert("primera " + QByteArray::number(round));
            else
                QTest::qWait(100);
        }
        const bool exitedEarly = p.state() != QProcess::Running;
        if (!first) {
            Signal(p, SIGKILL);
            p.waitForFinished(10000);
        }
        QVERIFY2(first, qPrintable(QStringLiteral("round %1: the desk's remote control never "
                                                  "answered on port %2 (%3, exit status %4, "
                                                  "code %5); the desk said:\n%6")
                                       .arg(round)
                                       .arg(port)
                                       .arg(exitedEarly ? QStringLiteral("the desk ended first")
                                                        : QStringLiteral("the desk ran"))
                                       .arg(int(p.exitStatus()))
                                       .arg(p.exitCode())
                                       .arg(QString::fromLocal8Bit(p.readAll()))));
        QElapsedTimer sending;
        sending.start();
        const int killAfter = int(rng->bounded(0, 1500));
        for (int k = 0; sending.elapsed() < killAfter; ++k) {
            const QByteArray text =
                "ronda " + QByteArray::number(round) + " envío " + QByteArray::number(k) + " ñ";
            sent.insert(text);
            Post(port, "/api/marquee", R"({"text":")" + text + "\"}");
            Post(port, "/api/captions/1/publish", "{}");
            ++sends;
        }
        Signal(p, SIGKILL);
        QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(10000));

        CheckOldOrWholeNew(ini, old, rows, round, sawOld, sawNew);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(
            TIniDocument(ini).ReadBool(QStringLiteral("REMOTO"), QStringLiteral("Enabled"), false));
        // The marquee file holds one of the texts as a whole, never a part of one.
        const QByteArray marquee = ReadAll(dir.filePath(QStringLiteral("marquesina.txt")));
        QVERIFY2(sent.contains(marquee), qPrintable(QStringLiteral("round %1: marquee \"%2\"")
                                                        .arg(round)
                                                        .arg(QString::fromUtf8(marquee))));
        // Each caption file is absent or the caption's whole text.
        const QList<QPair<const char*, QByteArray>> captions{{"ponente.txt", "Ana Pérez"},
                                                             {"ponencia.txt", "Charla uno"},
                                                             {"detalles.txt", "Sala A"}};
        for (const auto& [name, text] : captions) {
            const QString path = dir.filePath(QString::fromLatin1(name));
            if (QFile::exists(path))
                QCOMPARE(ReadAll(path), text);
        }
        const QStringList temporaries = CheckNoStrayFiles(dir.path(), round);
        if (QTest::currentTestFailed())
            return;
        if (!temporaries.isEmpty()) {
            ++caught;
            CheckStartRemoves(dir.path(), temporaries);
            if (QTest::currentTestFailed())
                return;
        }
    }
    qInfo("%d rounds, %d marquee sends: %d left the old config.ini, %d a new one, %d a temporary "
          "file",
          rounds, sends, sawOld, sawNew, caught);
}

void TstProcess::startUpRemovesOnlyItsOwnTemporaries() {
    // Temporary files that kills left in the working folder and in the output folder
    // go at the next start; anything that is not exactly one of the desk's stays.
    QTemporaryDir dir, out;
    Write(dir.filePath(QStringLiteral("config.ini")), OldConfig(2, out.path()));
    const QStringList go{"config.ini.5629ae3d.tmp", "debug.txt.00000000.tmp",
                         "hora.txt.abcdef01.tmp", "marquesina.txt.12345678.tmp"};
    const QStringList goOut{"hora.txt.5629ae3d.tmp", "ponente.txt.0a0b0c0d.tmp",
                            "ponencia.txt.ffffffff.tmp", "detalles.txt.10203040.tmp",
                            "conteo.txt.99999999.tmp"};
    const QStringList stay{
        "notas.txt.5629ae3d.tmp", "hora.txt.5629AE3D.tmp",     "hora.txt.tmp",
        "hora.txt.5629ae3.tmp",   "hora.txt.5629ae3d.tmp.bak", "config.ini.aB3xYz",
        "video.mp4.5629ae3d.tmp", "xhora.txt.5629ae3d.tmp"};
    for (const QString& name : go + stay)
        Write(dir.filePath(name), "x");
    for (const QString& name : goOut + stay)
        Write(out.filePath(name), "x");
    QProcess p;
    QVERIFY2(StartDesk(p, dir.path()), qPrintable(p.errorString()));
    const auto goneFrom = [](const QTemporaryDir& d, const QStringList& names) {
        for (const QString& name : names)
            if (QFileInfo::exists(d.filePath(name)))
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        (goneFrom(dir, go) && goneFrom(out, goOut)) || p.state() != QProcess::Running, 60000);
    Signal(p, SIGKILL);
    p.waitForFinished(10000);
    QVERIFY2(goneFrom(dir, go) && goneFrom(out, goOut), p.readAll().constData());
    for (const QString& name : stay) {
        QVERIFY2(QFileInfo::exists(dir.filePath(name)), qPrintable(name));
        QVERIFY2(QFileInfo::exists(out.filePath(name)), qPrintable(name));
    }
}

void TstProcess::killASecondAfterChangesLosesNothing() {
    // Captions added through the remote control, a kill a second after the last one,
    // and the desk started again: what it starts with is what was lost.
    // A port free now: two suites side by side on one machine must not send their
    // captions to each other's desk.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("config.ini"));
    const QString recovery = dir.filePath(QStringLiteral("config-recuperacion.ini"));
    Write(ini, "\xEF\xBB\xBF[CONFIG]\r\nOutTextos=" + dir.path().toUtf8() +
                   "\r\n\r\n[lstTextos]\r\ncelda00=Ana Pérez\r\ncelda01=Charla uno\r\n"
                   "celda02=Sala A\r\ntotalY=1\r\ntotalX=3\r\n\r\n[REMOTO]\r\nEnabled=1\r\n"
                   "Port=" +
                   QByteArray::number(port) + "\r\nBind=127.0.0.1\r\nToken=\r\n\r\n");
    const int changes = 5;
    auto waitForRemote = [&](QProcess& p) {
        QElapsedTimer up;
        up.start();
        while (up.elapsed() < 30000 && p.state() == QProcess::Running) {
            if (PostStatus(port, "/api/ninguna", "{}") != 0)
                return true;
            QTest::qWait(100);
        }
        return false;
    };
    {
        QProcess p;
        QVERIFY2(StartDesk(p, dir.path()), qPrintable(p.errorString()));
        QVERIFY2(waitForRemote(p), p.readAll().constData());
        for (int i = 1; i <= changes; ++i) {
            const QByteArray body = R"({"speaker":"Ponente )" + QByteArray::number(i) +
                                    R"(","talk":"Charla","details":""})";
            int status = 0;
            for (int attempt = 0; attempt < 50 && (status < 200 || status > 299); ++attempt) {
                status = PostStatus(port, "/api/captions", body);
                if (status < 200 || status > 299)
                    QTest::qWait(100);
            }
            QVERIFY2(status >= 200 && status <= 299, qPrintable(QString::number(status)));
        }
        QTest::qWait(1000);
        Signal(p, SIGKILL);
        QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(10000));
    }
    const bool left = QFile::exists(recovery);
    {
        // Started again, answering the recovery question on its command line, then
        // closed as a logout closes it.
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(Program(), {QStringLiteral("--recuperar")});
        QVERIFY(p.waitForStarted(10000));
        QVERIFY2(waitForRemote(p), p.readAll().constData());
        Signal(p, SIGTERM);
        QVERIFY2(p.waitForFinished(20000), p.readAll().constData());
    }
    const TIniDocument doc(ini);
    const int kept = doc.ReadInteger(QStringLiteral("lstTextos"), QStringLiteral("totalY"), 0) - 1;
    qInfo("SIGKILL 1 s after %d captions added: %d lost (recovery file left: %s)", changes,
          changes - kept, left ? "yes" : "no");
    QCOMPARE(kept, changes);
    QCOMPARE(doc.ReadString(QStringLiteral("lstTextos"),
                            QStringLiteral("celda%1").arg(changes) + QLatin1Char('0'), QString()),
             QStringLiteral("Ponente %1").arg(changes));
    // The close took the recovered work into config.ini and removed the file.
    QVERIFY(!QFile::exists(recovery));
}

int main(int argc, char** argv) {
    // Two hundred rounds by hand take longer than QtTest's five minutes a test; the
    // suite's own time limit still holds.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "7200000");
    QCoreApplication app(argc, argv);
    TstProcess test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_process.moc"
