#include "media/TavoriaError.h"
#include "media/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}
} // namespace

class TstTextFile : public QObject {
    Q_OBJECT
private slots:
    void writesExactUtf8Bytes_data();
    void writesExactUtf8Bytes();
    void failureNamesPathAndReason();
    void readerNeverSeesPartialFile();
    void readTextSkipsBom();
    void transientWritesSameBytes_data();
    void transientWritesSameBytes();
    void transientFailuresAndLeftovers();
    void transientReaderNeverSeesPartialFile();
    void bothWaysReplaceWithTheRightMode_data();
    void bothWaysReplaceWithTheRightMode();
    void killMidWriteLeavesNoTemporary_data();
    void killMidWriteLeavesNoTemporary();
    void staleTemporaryNames_data();
    void staleTemporaryNames();
    void removesOnlyStaleTemporaries();
};

namespace {
// Whether the folder's file system gives files without a name.
bool UnnamedFilesIn(const QString& folder) {
#ifdef O_TMPFILE
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
#else
    Q_UNUSED(folder);
    return false;
#endif
}

// Restores the unnamed way when a test that turned it off ends.
struct NamedOnlyFor {
    explicit NamedOnlyFor(bool named) { AllowUnnamedTemporaryFiles(!named); }
    ~NamedOnlyFor() { AllowUnnamedTemporaryFiles(true); }
};

mode_t ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
} // namespace

void TstTextFile::writesExactUtf8Bytes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty gives 0 bytes") << QString() << QByteArray();
    QTest::newRow("clock") << QStringLiteral("09:05:03") << QByteArray("09:05:03");
    QTest::newRow("accents, no BOM") << QStringLiteral("Señor Ñúñez")
                                     << QByteArray("Se\xC3\xB1or \xC3\x91\xC3\xBA\xC3\xB1"
                                                   "ez");
    QTest::newRow("tab kept, no line break added") << QStringLiteral("A\tB") << QByteArray("A\tB");
}

void TstTextFile::writesExactUtf8Bytes() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    // A longer previous content must not survive.
    WriteTextFile(QString(500, QLatin1Char('z')), path);
    WriteTextFile(text, path);
    QCOMPARE(ReadAll(path), bytes);
}

void TstTextFile::failureNamesPathAndReason() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no/such/folder/hora.txt"));
    try {
        WriteTextFile(QStringLiteral("x"), path);
        QFAIL("write into a missing folder must fail");
    } catch (const TavoriaError& e) {
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(path)), qPrintable(e.message()));
        // The system's reason follows the path.
        QVERIFY2(e.message().size() > path.size() + 25, qPrintable(e.message()));
    }
    // A folder in place of the file.
    const QString folder = dir.filePath(QStringLiteral("ponente.txt"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY_THROWS_EXCEPTION(TavoriaError, WriteTextFile(QStringLiteral("x"), folder));
}

void TstTextFile::readerNeverSeesPartialFile() {
    // An overlay tool reads the caption file while the desk rewrites it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ponente.txt"));
    const QString a(64 * 1024, QLatin1Char('a'));
    const QString b(32 * 1024, QLatin1Char('b'));
    WriteTextFile(a, path);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, bad{0};
    std::thread reader([&] {
        const QByteArray ba = a.toUtf8(), bb = b.toUtf8();
        while (!stop) {
            const QByteArray got = ReadAll(path);
            if (got != ba && got != bb)
                ++bad;
            ++reads;
        }
    });
    for (int i = 0; i < 300; ++i)
        WriteTextFile(i % 2 ? a : b, path);
    stop = true;
    reader.join();
    QVERIFY(reads > 0);
    QCOMPARE(bad.load(), 0);
}

void TstTextFile::readTextSkipsBom() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.txt"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("\xEF\xBB\xBF"
            "A\tB");
    f.close();
    QCOMPARE(ReadTextFile(path), QStringLiteral("A\tB"));
}

void TstTextFile::transientWritesSameBytes_data() {
    writesExactUtf8Bytes_data();
}

void TstTextFile::transientWritesSameBytes() {
    // The overlay files rewritten every second skip the flush to disk but not the
    // atomic replacement: same bytes, same permissions as the file they replace.
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hora.txt"));
    WriteTextFile(QString(500, QLatin1Char('z')), path, FileSync::Transient);
    // A new file gets the permissions of any new file (the umask's), not the
    // private ones of a temporary file: an overlay tool may run as another user.
    const QString plain = dir.filePath(QStringLiteral("plain.txt"));
    {
        QFile f(plain);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QCOMPARE(QFile::permissions(path), QFile::permissions(plain));
    QVERIFY(QFile::remove(plain));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    WriteTextFile(text, path, FileSync::Transient);
    QCOMPARE(ReadAll(path), bytes);
    QCOMPARE(QFile::permissions(path) & 0x7077,
             (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther) & 0x7077);
    // A link is followed: the file it names gets the text.
    const QString real = dir.filePath(QStringLiteral("real.txt"));
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    WriteTextFile(QStringLiteral("old"), real, FileSync::Transient);
    QVERIFY(QFile::link(real, link));
    WriteTextFile(text, link, FileSync::Transient);
    QCOMPARE(ReadAll(real), bytes);
    QVERIFY(QFileInfo(link).isSymLink());
    // Nothing but the files themselves is left in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             (QStringList{QStringLiteral("hora.txt"), QStringLiteral("link.txt"),
                          QStringLiteral("real.txt")}));
}

void TstTextFile::transientFailuresAndLeftovers() {
    QTemporaryDir dir;
    // A missing folder: the path and the reason, as for a durable write.
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/hora.txt"));
    try {
        WriteTextFile(QStringLiteral("x"), missing, FileSync::Transient);
        QFAIL("write into a missing folder must fail");
    } catch (const TavoriaError& e) {
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(missing)), qPrintable(e.message()));
        QVERIFY2(e.message().size() > missing.size() + 25, qPrintable(e.message()));
    }
    // A folder in place of the file: the rename fails, and the temporary file is
    // removed again.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("conteo.txt"))));
    QVERIFY_THROWS_EXCEPTION(TavoriaError, WriteTextFile(QStringLiteral("x"),
                                                         dir.filePath(QStringLiteral("conteo.txt")),
                                                         FileSync::Transient));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    // A folder path that runs through a file.
    const QString file = dir.filePath(QStringLiteral("plain"));
    WriteTextFile(QStringLiteral("x"), file, FileSync::Transient);
    QVERIFY_THROWS_EXCEPTION(TavoriaError,
                             WriteTextFile(QStringLiteral("x"), file + QStringLiteral("/hora.txt"),
                                           FileSync::Transient));
}

void TstTextFile::transientReaderNeverSeesPartialFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("conteo.txt"));
    const QString a(64 * 1024, QChar(0x00F1)); // two bytes each in UTF-8
    const QString b = QStringLiteral("04:59");
    WriteTextFile(a, path, FileSync::Transient);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, bad{0};
    std::thread reader([&] {
        const QByteArray ba = a.toUtf8(), bb = b.toUtf8();
        while (!stop) {
            const QByteArray got = ReadAll(path);
            if (got != ba && got != bb)
                ++bad;
            ++reads;
        }
    });
    for (int i = 0; i < 1000; ++i)
        WriteTextFile(i % 2 ? a : b, path, FileSync::Transient);
    stop = true;
    reader.join();
    QVERIFY(reads > 0);
    QCOMPARE(bad.load(), 0);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TstTextFile::bothWaysReplaceWithTheRightMode_data() {
    QTest::addColumn<bool>("named");
    QTest::addColumn<int>("sync");
    QTest::addColumn<bool>("ownerOnly");
    for (const bool named : {false, true}) {
        const char* way = named ? "named" : "unnamed";
        QTest::addRow("%s, durable", way) << named << int(FileSync::Durable) << false;
        QTest::addRow("%s, transient", way) << named << int(FileSync::Transient) << false;
        QTest::addRow("%s, durable, owner only", way) << named << int(FileSync::Durable) << true;
    }
}

void TstTextFile::bothWaysReplaceWithTheRightMode() {
    QFETCH(bool, named);
    QFETCH(int, sync);
    QFETCH(bool, ownerOnly);
    QTemporaryDir dir;
    if (!named && !UnnamedFilesIn(dir.path()))
        QSKIP("this file system has no unnamed files");
    const NamedOnlyFor way(named);
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    const auto write = [&](const QByteArray& bytes) {
        if (ownerOnly)
            WriteFileAtomically(bytes, path, FilePermissions::OwnerOnly);
        else
            WriteFileAtomically(bytes, path, FileSync(sync));
    };
    // A new file: the umask's mode, or the owner's alone.
    const mode_t mask = ::umask(022);
    write(QByteArray(10000, 'x'));
    QCOMPARE(ReadAll(path), QByteArray(10000, 'x'));
    QCOMPARE(ModeOf(path), ownerOnly ? mode_t(0600) : mode_t(0644));
    // A file that others may read: kept so, unless the new one holds a secret.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0664) == 0);
    write("[CONFIG]\r\n");
    ::umask(mask);
    QCOMPARE(ReadAll(path), QByteArray("[CONFIG]\r\n"));
    QCOMPARE(ModeOf(path), ownerOnly ? mode_t(0600) : mode_t(0664));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("config.ini")});
    // A folder in place of the file: nothing left beside it.
    const QString folder = dir.filePath(QStringLiteral("hora.txt"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY_THROWS_EXCEPTION(TavoriaError, WriteFileAtomically("x", folder, FileSync(sync)));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("config.ini")});
}

void TstTextFile::killMidWriteLeavesNoTemporary_data() {
    QTest::addColumn<bool>("named");
    QTest::addColumn<int>("sync");
    QTest::newRow("unnamed, durable") << false << int(FileSync::Durable);
    QTest::newRow("unnamed, transient") << false << int(FileSync::Transient);
    // The named way shows that the check sees a leftover.
    QTest::newRow("named, transient") << true << int(FileSync::Transient);
}

namespace {
// A file the stopped process holds open in folder: its descriptor's target, and
// whether the file has a name (an unnamed file shows "<folder>/#<inode> (deleted)"
// and has no link; once linked under its temporary name it has one, although the
// descriptor still shows the old target).
struct OpenFile {
    QString target;
    bool linked;
};
QList<OpenFile> OpenIn(pid_t pid, const QString& folder) {
    QList<OpenFile> open;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        struct stat st {};
        if (target.startsWith(folder + QLatin1Char('/')) &&
            ::stat(QFile::encodeName(fds.filePath(fd)).constData(), &st) == 0)
            open.push_back({target, st.st_nlink > 0});
    }
    return open;
}
} // namespace

void TstTextFile::killMidWriteLeavesNoTemporary() {
    // A process that rewrites a big file over and over is stopped at random moments
    // until it is caught writing (its temporary file open: unnamed, or named), and
    // killed there. The file is then the old or the new content, and nothing else is
    // left by the unnamed way; the named way leaves its temporary file, which the
    // start-up cleanup removes.
    QFETCH(bool, named);
    QFETCH(int, sync);
    QTemporaryDir dir;
    if (!named && !UnnamedFilesIn(dir.path()))
        QSKIP("this file system has no unnamed files");
    const NamedOnlyFor way(named);
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    const QString path = folder + QStringLiteral("/marquesina.txt");
    const QByteArray a(8 * 1024 * 1024, 'a'), b(4 * 1024 * 1024, 'b');
    WriteFileAtomically(a, path, FileSync(sync));
    for (int round = 0; round < 6; ++round) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                try {
                    WriteFileAtomically(i % 2 ? a : b, path, FileSync(sync));
                } catch (...) {
                    ::_exit(3);
                }
            }
        }
        bool caught = false;
        QString writing;
        for (int attempt = 0; attempt < 5000 && !caught; ++attempt) {
            ::usleep(useconds_t(1000 + QRandomGenerator::global()->bounded(5000)));
            ::kill(child, SIGSTOP);
            int status = 0;
            if (::waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status))
                break; // it ended: the check below fails
            // Unnamed: caught while the file has no name yet (its content being
            // written); the instant between its link and its rename is the named
            // way's case, which the start-up cleanup covers.
            for (const OpenFile& file : OpenIn(child, folder))
                if (named ? IsStaleTemporaryName(QFileInfo(file.target).fileName(),
                                                 {QStringLiteral("marquesina.txt")})
                          : !file.linked)
                    writing = file.target;
            caught = !writing.isEmpty();
            if (caught)
                ::kill(child, SIGKILL);
            ::kill(child, SIGCONT);
        }
        int status = 0;
        if (!caught)
            ::kill(child, SIGKILL);
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(caught, "the writer was never caught writing");
        QVERIFY(WIFSIGNALED(status));
        const QByteArray got = ReadAll(path);
        QVERIFY2(got == a || got == b,
                 qPrintable(QStringLiteral("round %1: %2 bytes").arg(round).arg(got.size())));
        QStringList others = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        others.removeOne(QStringLiteral("marquesina.txt"));
        if (named) {
            QCOMPARE(others, QStringList{QFileInfo(writing).fileName()});
            QCOMPARE(RemoveStaleTemporaryFiles(folder, {QStringLiteral("marquesina.txt")}), 1);
        } else {
            QVERIFY2(others.isEmpty(), qPrintable(QStringLiteral("round %1, caught writing %2: %3")
                                                      .arg(round)
                                                      .arg(writing, others.join(' '))));
        }
    }
}

void TstTextFile::staleTemporaryNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("stale");
    QTest::newRow("clock") << "hora.txt.5629ae3d.tmp" << true;
    QTest::newRow("settings") << "config.ini.00000000.tmp" << true;
    QTest::newRow("all hex letters") << "ponente.txt.abcdef09.tmp" << true;
    QTest::newRow("the file itself") << "hora.txt" << false;
    QTest::newRow("upper-case hex") << "hora.txt.5629AE3D.tmp" << false;
    QTest::newRow("seven digits") << "hora.txt.5629ae3.tmp" << false;
    QTest::newRow("nine digits") << "hora.txt.5629ae3d0.tmp" << false;
    QTest::newRow("not hex") << "hora.txt.5629ae3g.tmp" << false;
    QTest::newRow("another file's") << "notas.txt.5629ae3d.tmp" << false;
    QTest::newRow("a known name's tail") << "xhora.txt.5629ae3d.tmp" << false;
    QTest::newRow("other suffix") << "hora.txt.5629ae3d.temp" << false;
    QTest::newRow("suffix only") << ".5629ae3d.tmp" << false;
    QTest::newRow("no dot before digits") << "hora.txt5629ae3d.tmp" << false;
    QTest::newRow("an editor's own") << "hora.txt.tmp" << false;
    QTest::newRow("Qt's save file") << "config.ini.aB3xYz" << false;
    QTest::newRow("twice") << "hora.txt.5629ae3d.tmp.5629ae3d.tmp" << false;
}

void TstTextFile::staleTemporaryNames() {
    QFETCH(QString, name);
    QFETCH(bool, stale);
    const QStringList known{QStringLiteral("hora.txt"), QStringLiteral("config.ini"),
                            QStringLiteral("ponente.txt")};
    QCOMPARE(IsStaleTemporaryName(name, known), stale);
}

void TstTextFile::removesOnlyStaleTemporaries() {
    QTemporaryDir dir;
    const QStringList known{QStringLiteral("hora.txt"), QStringLiteral("config.ini"),
                            QStringLiteral("ponente.txt")};
    QStringList stay, go;
    // Names that must go and names that must stay, as files.
    const QStringList names{
        "hora.txt.5629ae3d.tmp", "config.ini.00000000.tmp", "hora.txt",
        "hora.txt.5629AE3D.tmp", "notas.txt.5629ae3d.tmp",  "xhora.txt.5629ae3d.tmp",
        "hora.txt.tmp",          "config.ini.aB3xYz"};
    for (const QString& name : names) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        (IsStaleTemporaryName(name, known) ? go : stay) << name;
    }
    QCOMPARE(go.size(), 2);
    // A folder and a link by a stale name are not the desk's files.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("ponente.txt.11111111.tmp"))));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("hora.txt")),
                        dir.filePath(QStringLiteral("hora.txt.22222222.tmp"))));
    stay << QStringLiteral("hora.txt.22222222.tmp");
    QCOMPARE(RemoveStaleTemporaryFiles(dir.path(), known), int(go.size()));
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    left.sort();
    stay.sort();
    QCOMPARE(left, stay);
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("ponente.txt.11111111.tmp"))).isDir());
    // A missing or empty folder is nothing to do.
    QCOMPARE(RemoveStaleTemporaryFiles(dir.filePath(QStringLiteral("missing")), known), 0);
    QCOMPARE(RemoveStaleTemporaryFiles(QString(), known), 0);
}

QTEST_GUILESS_MAIN(TstTextFile)
#include "tst_textfile.moc"
