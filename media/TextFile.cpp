#include "media/TextFile.h"

#include "media/TavoriaError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <atomic>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString ErrorText(const std::exception& e) {
    if (auto* t = dynamic_cast<const TavoriaError*>(&e))
        return t->message();
    return QString::fromUtf8(e.what());
}

namespace {

[[noreturn]] void ThrowWriteError(const QString& path, const QString& reason) {
    throw TavoriaError(QStringLiteral("No se pudo escribir \"%1\": %2")
                           .arg(QDir::toNativeSeparators(path), reason));
}

std::atomic<bool> g_unnamedAllowed{true};

} // namespace

void AllowUnnamedTemporaryFiles(bool allowed) {
    g_unnamedAllowed = allowed;
}

QString TemporarySiblingName(const QString& target) {
    return target + QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                  QLatin1Char('0'));
}

bool IsStaleTemporaryName(const QString& name, const QStringList& knownNames) {
    // "<known name>.<8 lowercase hex digits>.tmp", as TemporarySiblingName makes them.
    constexpr int kSuffix = 1 + 8 + 4;
    if (name.size() <= kSuffix || !name.endsWith(QLatin1String(".tmp")))
        return false;
    const qsizetype dot = name.size() - kSuffix;
    if (name.at(dot) != QLatin1Char('.'))
        return false;
    for (qsizetype i = dot + 1; i < dot + 9; ++i) {
        const QChar c = name.at(i);
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return knownNames.contains(name.left(dot));
}

int RemoveStaleTemporaryFiles(const QString& folder, const QStringList& knownNames) {
    if (folder.isEmpty())
        return 0;
    int removed = 0;
    const QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        if (IsStaleTemporaryName(entry.fileName(), knownNames) &&
            QFile::remove(entry.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

namespace {

#ifdef Q_OS_UNIX

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The bytes into an open file, then to the disk when asked; false with errno set.
bool WriteAll(int fd, const QByteArray& bytes, FileSync sync) {
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        at += n;
        left -= n;
    }
    if (sync == FileSync::Durable) {
        while (::fsync(fd) != 0) {
            if (errno != EINTR)
                return false;
        }
    }
    return true;
}

// The mode the new file gets from its first moment: private for a secret, the old
// file's when it replaces one, else what any new file gets (the umask applies).
struct NewFileMode {
    mode_t mode = 0666;
    bool exact = false; // set with fchmod, past the umask
};

NewFileMode ModeFor(const QString& target, FilePermissions permissions) {
    if (permissions == FilePermissions::OwnerOnly)
        return {S_IRUSR | S_IWUSR, true};
    struct stat st {};
    if (::stat(QFile::encodeName(target).constData(), &st) == 0 && S_ISREG(st.st_mode))
        return {mode_t(st.st_mode & 07777), true};
    return {};
}

// Gives an open file its mode before any byte is in it; false with errno set.
bool ApplyMode(int fd, const NewFileMode& mode) {
    return !mode.exact || ::fchmod(fd, mode.mode) == 0;
}

void RenameOver(const QByteArray& from, const QString& target) {
    if (::rename(from.constData(), QFile::encodeName(target).constData()) != 0) {
        const int error = errno;
        ::unlink(from.constData());
        ThrowWriteError(target, SystemReason(error));
    }
}

#ifdef O_TMPFILE
// Writes through a file without a name in the target's folder: a kill before it is
// complete leaves nothing behind. It then gets a unique sibling name (a name is
// needed: a link never replaces a file) and is renamed over the target at once.
// False when the folder's file system has no unnamed files (nothing was done).
bool WriteUnnamed(const QByteArray& bytes, const QString& target, const QString& path,
                  FileSync sync, const NewFileMode& mode) {
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode.mode);
    if (fd < 0) {
        const int error = errno;
        if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL)
            return false;
        ThrowWriteError(path, SystemReason(error));
    }
    if (!ApplyMode(fd, mode) || !WriteAll(fd, bytes, sync)) {
        const int error = errno;
        ::close(fd);
        ThrowWriteError(path, SystemReason(error));
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    QByteArray named;
    int error = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        named = QFile::encodeName(TemporarySiblingName(target));
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, named.constData(), AT_SYMLINK_FOLLOW) ==
            0) {
            error = 0;
            break;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    ::close(fd);
    if (error == ENOENT || error == EPERM || error == EACCES) {
        // No /proc to name the file by: written again with a name.
        return false;
    }
    if (error != 0)
        ThrowWriteError(path, SystemReason(error));
    RenameOver(named, target);
    return true;
}
#endif

// Writes a named sibling and renames it over the target.
void WriteNamed(const QByteArray& bytes, const QString& target, const QString& path, FileSync sync,
                const NewFileMode& mode) {
    QByteArray named;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        named = QFile::encodeName(TemporarySiblingName(target));
        fd = ::open(named.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        ThrowWriteError(path, SystemReason(errno));
    if (!ApplyMode(fd, mode) || !WriteAll(fd, bytes, sync)) {
        const int error = errno;
        ::close(fd);
        ::unlink(named.constData());
        ThrowWriteError(path, SystemReason(error));
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(named.constData());
        ThrowWriteError(path, SystemReason(error));
    }
    RenameOver(named, target);
}

void Replace(const QByteArray& bytes, const QString& path, FileSync sync,
             FilePermissions permissions) {
    // A link is followed: the file it names is replaced.
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.symLinkTarget() : path;
    const NewFileMode mode = ModeFor(target, permissions);
#ifdef O_TMPFILE
    if (g_unnamedAllowed && WriteUnnamed(bytes, target, path, sync, mode))
        return;
#endif
    WriteNamed(bytes, target, path, sync, mode);
}

#else

void Replace(const QByteArray& bytes, const QString& path, FileSync sync,
             FilePermissions permissions) {
    Q_UNUSED(sync);
    QSaveFile file(path);
    // Never fall back to writing the target in place: a reader must not see a
    // truncated file.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        ThrowWriteError(path, file.errorString());
    if (permissions == FilePermissions::OwnerOnly &&
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        ThrowWriteError(path, reason);
    }
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        ThrowWriteError(path, reason);
    }
    if (!file.commit())
        ThrowWriteError(path, file.errorString());
}

#endif

} // namespace

void WriteFileAtomically(const QByteArray& bytes, const QString& path, FileSync sync) {
    Replace(bytes, path, sync, FilePermissions::Default);
}

void WriteFileAtomically(const QByteArray& bytes, const QString& path) {
    Replace(bytes, path, FileSync::Durable, FilePermissions::Default);
}

void WriteFileAtomically(const QByteArray& bytes, const QString& path,
                         FilePermissions permissions) {
    Replace(bytes, path, FileSync::Durable, permissions);
}

void WriteTextFile(const QString& text, const QString& path) {
    WriteFileAtomically(text.toUtf8(), path);
}

void WriteTextFile(const QString& text, const QString& path, FileSync sync) {
    WriteFileAtomically(text.toUtf8(), path, sync);
}

QString ReadTextFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TavoriaError(QStringLiteral("No se pudo leer \"%1\": %2")
                               .arg(QDir::toNativeSeparators(path), file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw TavoriaError(QStringLiteral("No se pudo leer \"%1\": %2")
                               .arg(QDir::toNativeSeparators(path), file.errorString()));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

QString OutputPath(const QString& folder, const QString& fileName) {
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator()))
        return folder + fileName;
    return folder + QDir::separator() + fileName;
}
