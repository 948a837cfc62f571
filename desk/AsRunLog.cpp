/*
 * Writes the as-run log, one CSV line (UTF-8, CR LF) per ended airing, in one file per local day.
 * Append formats the line on the caller's thread and queues it with its path under m_mutex. Run,
 * on the worker thread, pops one entry at a time and writes it with AppendAsRunLine outside the
 * lock. It then posts the outcome to the object's thread, where Report signals only the changes
 * between failing and writing. Flush waits until the queue is empty and no write is under way;
 * Read and Last parse the files back.
 */
#include "desk/AsRunLog.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Out-of-range values give an empty field.
QString AiringSourceText(AiringSource source) {
    switch (source) {
    case AiringSource::Playlist:
        return QStringLiteral("playlist");
    case AiringSource::Effect:
        return QStringLiteral("efecto");
    case AiringSource::Clock:
        return QStringLiteral("hora");
    }
    return {};
}

QString AiringEndText(AiringEnd end) {
    switch (end) {
    case AiringEnd::End:
        return QStringLiteral("fin");
    case AiringEnd::Next:
        return QStringLiteral("siguiente");
    case AiringEnd::Stop:
        return QStringLiteral("parada");
    case AiringEnd::Error:
        return QStringLiteral("error");
    case AiringEnd::Skipped:
        return QStringLiteral("saltada");
    case AiringEnd::Close:
        return QStringLiteral("cierre");
    }
    return {};
}

// Zero while the airing is open (no end) or was never started. A negative span, such as a clock
// set back, is clamped to zero.
qint64 Airing::AiredMs() const {
    if (!start.isValid() || !end.isValid())
        return 0;
    return std::max<qint64>(0, start.msecsTo(end));
}

QString NewAiringId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString AsRunFileName(QDate day) {
    return QStringLiteral("asrun-%1.csv").arg(day.toString(QStringLiteral("yyyy-MM-dd")));
}

const QStringList& AsRunColumns() {
    static const QStringList columns{
        QStringLiteral("id"),          QStringLiteral("fecha"),    QStringLiteral("inicio"),
        QStringLiteral("fin"),         QStringLiteral("duracion"), QStringLiteral("emitido"),
        QStringLiteral("origen"),      QStringLiteral("fila"),     QStringLiteral("nombre"),
        QStringLiteral("ruta"),        QStringLiteral("titulo"),   QStringLiteral("rotulo"),
        QStringLiteral("terminacion"),
    };
    return columns;
}

namespace {

// Only text holding a comma, quote, CR or LF is quoted, and its quotes are doubled: a"b,c becomes
// "a""b,c".
QString CsvField(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray CsvLine(const QStringList& fields) {
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(',');
        line += CsvField(fields[i]);
    }
    line += QStringLiteral("\r\n");
    return line.toUtf8();
}

// Local time to the millisecond with its offset from UTC, so that a log read
// after a change of summer time, or on another machine, means one instant.
QString LocalIso(const QDateTime& time) {
    if (!time.isValid())
        return {};
    const QDateTime local = time.toLocalTime();
    // The fixed offset makes the ISO text end with the zone offset, such as +01:00, beside the
    // milliseconds.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

} // namespace

// A negative length gives an empty field. Hours are not wrapped, so past 99 they take three
// digits. Example: 3723004 ms gives hours 1, 3723004 / 60000 = 62 % 60 = 2 minutes, 3723 % 60 = 3
// s and 4 ms, which is "01:02:03.004".
QString AsRunLength(qint64 ms) {
    if (ms < 0)
        return {};
    const qint64 hours = ms / 3600000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QByteArray AsRunHeader() {
    return CsvLine(AsRunColumns());
}

// The fields follow AsRunColumns in order. The date is the start's local date, and a row of zero
// or less leaves fila empty.
QByteArray AsRunLine(const Airing& airing) {
    return CsvLine({
        airing.id,
        airing.start.toLocalTime().date().toString(Qt::ISODate),
        LocalIso(airing.start),
        LocalIso(airing.end),
        AsRunLength(airing.plannedMs),
        AsRunLength(airing.AiredMs()),
        AiringSourceText(airing.source),
        airing.row > 0 ? QString::number(airing.row) : QString(),
        airing.name,
        airing.location,
        airing.title,
        airing.caption,
        AiringEndText(airing.ending),
    });
}

// A small state machine that reads back what CsvLine writes. A CR LF, a lone CR or a lone LF
// outside quotes each end a record.
QList<QStringList> ParseCsv(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool quoted = false;
    bool fieldStarted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Inside quotes a doubled quote is one literal quote, and a single quote closes
                // the quoting.
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        // A quote opens quoting only at the very start of a field; a quote in the middle of a
        // field is kept as text.
        if (c == QLatin1Char('"') && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
            fieldStarted = false;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            fields << field;
            records << fields;
            fields.clear();
            field.clear();
            fieldStarted = false;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    // What follows the last line break is a line not yet whole: left out.
    return records;
}

namespace {
// The length of the whole records at the start of a file whose end is not one: a
// writer killed inside its write leaves the first part of a line (the kernel stops a
// write between pages). Records end with CR LF outside quotes; a quoted field may
// hold line breaks of its own.
qint64 WholeRecordsLength(int fd, qint64 size) {
    // The whole file is read with pread, retrying on EINTR. An error or an early end of file gives
    // -1, so the caller leaves the file untouched.
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 read = 0;
    while (read < size) {
        const ssize_t n = ::pread(fd, bytes.data() + read, size_t(size - read), read);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        read += n;
    }
    qint64 whole = 0;
    bool quoted = false;
    // Flipping on every quote handles a doubled quote as two flips, so escaped quotes need no case
    // of their own. When no record is whole, whole stays 0, the file is emptied and it takes its
    // header again.
    for (qint64 i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == '\r' && i + 1 < size && bytes[i + 1] == '\n')
            whole = i + 2;
    }
    return whole;
}

bool EndsWithLineBreak(int fd, qint64 size) {
    char tail[2] = {0, 0};
    // A file shorter than two bytes counts as not ending with a break, so it goes through the
    // repair.
    return size >= 2 && ::pread(fd, tail, 2, size - 2) == 2 && tail[0] == '\r' && tail[1] == '\n';
}
} // namespace

QString AppendAsRunLine(const QString& path, const QByteArray& line) {
    const QByteArray name = QFile::encodeName(path);
    // O_APPEND puts every write at the file's current end, after any truncation made here.
    const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat st {};
    QString error;
    if (::fstat(fd, &st) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
    } else {
        // The part of a line a killed writer left is taken back before the next line
        // goes after it.
        if (st.st_size > 0 && !EndsWithLineBreak(fd, st.st_size)) {
            const qint64 whole = WholeRecordsLength(fd, st.st_size);
            // When the scan or the truncation fails, st_size keeps the old size and the line is
            // appended after what is there.
            if (whole >= 0 && ::ftruncate(fd, whole) == 0)
                st.st_size = whole;
        }
        // A new file takes its header in the same write as its first line.
        const QByteArray bytes = st.st_size == 0 ? AsRunHeader() + line : line;
        // The write is retried on EINTR. A short write with no errno is reported as ENOSPC.
        ssize_t written;
        do {
            written = ::write(fd, bytes.constData(), size_t(bytes.size()));
        } while (written < 0 && errno == EINTR);
        if (written != ssize_t(bytes.size())) {
            error = written < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                : QString::fromLocal8Bit(std::strerror(ENOSPC));
            // A part of a line (a full disk) is taken back: the file keeps whole
            // lines only.
            if (written > 0 && ::ftruncate(fd, st.st_size) != 0)
                error += QStringLiteral(" (quedó media línea)");
        }
    }
    ::close(fd);
    return error;
}

AsRunLog::AsRunLog(std::function<QString()> folder, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)) {
    // The worker runs Run from construction until the destructor stops it.
    m_thread = std::thread([this] { Run(); });
}

AsRunLog::~AsRunLog() {
    {
        // m_stop is set under the lock so that Run's wait cannot miss it between checking its
        // predicate and sleeping.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // Run returns only once the queue is empty, so join waits until every queued line is written.
    m_thread.join();
}

QString AsRunLog::PathFor(QDate day) const {
    // The folder is asked for on every call, so a change of folder applies from the next line on.
    return QDir(m_folder()).filePath(AsRunFileName(day));
}

void AsRunLog::Append(const Airing& airing) {
    // The file is chosen by the start's local date, so an airing that runs past midnight goes in
    // the file of the day it started.
    const QString path = PathFor(airing.start.toLocalTime().date());
    // Formatted here, not on the log's thread: the local time's conversion goes
    // through the C library's time zone state, which only this thread uses.
    QByteArray line = AsRunLine(airing);
    {
        std::lock_guard lock(m_mutex);
        m_queue.emplace_back(path, std::move(line));
    }
    m_wake.notify_one();
}

void AsRunLog::Flush() {
    std::unique_lock lock(m_mutex);
    // m_busy covers a line already popped but not yet written; an empty queue alone would let
    // Flush return too early.
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void AsRunLog::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Wakes for new work or to stop. With work queued it keeps writing even when stopping.
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
            return; // stopping with nothing left to write
        auto [path, line] = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        // The lock is released during the disk write, so Append never waits on the disk.
        lock.unlock();
        const QString error = AppendAsRunLine(path, line);
        // The message is built for every line but used only on failure. The queued call runs
        // Report on the object's thread, so the signals come from there.
        QMetaObject::invokeMethod(
            this,
            [this, ok = error.isEmpty(),
             message = QStringLiteral("No se pudo escribir el registro de emisión \"%1\": %2")
                           .arg(QDir::toNativeSeparators(path), error)] { Report(ok, message); },
            Qt::QueuedConnection);
        lock.lock();
        // m_idle is notified under the lock, after m_busy is cleared, so Flush's predicate sees
        // both.
        m_busy = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
}

// failed is emitted once when writing starts to fail, and recovered once on the first success
// after that. Repeated outcomes emit nothing.
void AsRunLog::Report(bool ok, const QString& message) {
    if (ok) {
        if (m_failing) {
            m_failing = false;
            emit recovered();
        }
        return;
    }
    if (m_failing)
        return;
    m_failing = true;
    emit failed(message);
}

QList<QStringList> AsRunLog::Read(QDate day) const {
    QFile file(PathFor(day));
    // A missing or unreadable file reads as no records.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QStringList> records = ParseCsv(file.readAll());
    // The header is dropped only when the first record equals the columns exactly.
    if (!records.isEmpty() && records.front() == AsRunColumns())
        records.removeFirst();
    return records;
}

// When today holds fewer than count records, the previous day's are put in front, then the newest
// count are kept. Example: count 5, with 3 records today and 4 yesterday, gives 7 records and
// keeps the last 2 of yesterday and all 3 of today.
QList<QStringList> AsRunLog::Last(int count, QDate today) const {
    QList<QStringList> records = Read(today);
    if (records.size() < count)
        records = Read(today.addDays(-1)) + records;
    if (records.size() > count)
        records = records.mid(records.size() - count);
    return records;
}
