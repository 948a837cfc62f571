#pragma once
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// What aired: one line per airing of a playlist row, an effect (jingle) or the
// talking clock, appended to "asrun-YYYY-MM-DD.csv" in the output folder.

enum class AiringSource { Playlist, Effect, Clock };
// How an airing ended: its media ran to its end, the operator (or the list) went
// to the next row, Stop, a playback failure, a row skipped after a failure, the
// desk's close.
enum class AiringEnd { End, Next, Stop, Error, Skipped, Close };

QString AiringSourceText(AiringSource source);
QString AiringEndText(AiringEnd end);

struct Airing {
    // Unique and fixed when the airing starts (the file, the remote and any
    // later report name the airing by it).
    QString id;
    QDateTime start;
    QDateTime end;
    // The media's own length; negative when unknown (a live address).
    qint64 plannedMs = -1;
    AiringSource source = AiringSource::Playlist;
    // The playlist row's number as the operator sees it (from 1); 0 for none.
    int row = 0;
    QString name;
    // The file's path or the web address.
    QString location;
    // The title of an address row (a video site's page), else empty.
    QString title;
    // The linked caption as "speaker — talk", else empty.
    QString caption;
    AiringEnd ending = AiringEnd::End;

    // The time it was on air, from its start to its end (never negative).
    qint64 AiredMs() const;
};

// A new airing id: unique across desks and restarts.
QString NewAiringId();

// The day's file name: "asrun-2026-12-13.csv".
QString AsRunFileName(QDate day);
// The header line, with its line break.
QByteArray AsRunHeader();
// One airing as one CSV line (RFC 4180: fields with commas, quotes or line breaks
// quoted, quotes doubled), UTF-8, ending in CR LF.
QByteArray AsRunLine(const Airing& airing);
// The column names of the header, in order.
const QStringList& AsRunColumns();
// A length as the log writes it: "hh:mm:ss.zzz"; empty for a negative one.
QString AsRunLength(qint64 ms);

// Splits CSV text (RFC 4180) into records of fields. A last record without its
// line break (a line still being written by another process) is left out.
QList<QStringList> ParseCsv(const QByteArray& text);

// Appends a whole line to the file in one write: a kill leaves either the whole
// line or none of it. A new file gets the header in the same write. Returns the
// system's reason on failure, else the empty text.
QString AppendAsRunLine(const QString& path, const QByteArray& line);

// The as-run log of the desk: appends on a thread of its own, so a slow or full
// disk never holds the show. A failure is reported once (failed) until an append
// works again (recovered).
class AsRunLog : public QObject {
    Q_OBJECT
public:
    // folder gives the output folder, read on the caller's thread at each append.
    explicit AsRunLog(std::function<QString()> folder, QObject* parent = nullptr);
    ~AsRunLog() override;

    // Queues the airing's line for the file of the day it started.
    void Append(const Airing& airing);
    // Waits until every queued line has been written (tests, the close).
    void Flush();

    // The path of the log of a day in the current output folder.
    QString PathFor(QDate day) const;
    // The day's airings as written (header left out), oldest first; missing file:
    // none. Raises nothing: an unreadable file gives none.
    QList<QStringList> Read(QDate day) const;
    // The last count airings, newest last, from today's file and, when it holds
    // fewer, the day before.
    QList<QStringList> Last(int count, QDate today) const;

signals:
    // An append failed: the message names the file and the reason (once until an
    // append works again).
    void failed(const QString& message);
    void recovered();

private:
    void Run();
    void Report(bool ok, const QString& message);

    std::function<QString()> m_folder;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::pair<QString, QByteArray>> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    bool m_failing = false; // only read and written on the object's thread
    std::thread m_thread;
};
