#include "remote/OverlayFiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonValue>
#include <QMutex>
#include <QRegularExpression>
#include <QUrl>

namespace {

// The pages' own files and a designer's fonts and pictures; nothing else is served.
const struct {
    const char* suffix;
    const char* type;
} kTypes[] = {{"html", "text/html; charset=utf-8"},
              {"css", "text/css; charset=utf-8"},
              {"js", "text/javascript; charset=utf-8"},
              {"woff2", "font/woff2"},
              {"woff", "font/woff"},
              {"ttf", "font/ttf"},
              {"otf", "font/otf"},
              {"png", "image/png"},
              {"jpg", "image/jpeg"},
              {"jpeg", "image/jpeg"},
              {"webp", "image/webp"},
              {"svg", "image/svg+xml"}};

constexpr qint64 kMaxOverrideBytes = 16 * 1024 * 1024;

QByteArray ContentType(const QString& name) {
    const QString suffix = QFileInfo(name).suffix().toLower();
    for (const auto& t : kTypes)
        if (suffix == QLatin1String(t.suffix))
            return t.type;
    return {};
}

// Files read once and kept while unchanged (the same size and time of change):
// every answer shares one copy of the bytes, so clients that ask for a large
// picture and never read it hold no copies of their own. Bounded in all.
constexpr qint64 kMaxCachedBytes = 64 * 1024 * 1024;

struct CachedFile {
    QDateTime modified;
    qint64 size = -1;
    QByteArray bytes;
};

QMutex g_cacheMutex;
QHash<QString, CachedFile> g_cache;
qint64 g_cachedBytes = 0;

bool ReadFile(const QString& path, QByteArray* body) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxOverrideBytes)
        return false;
    const QFileInfo info(file);
    const QDateTime modified = info.lastModified();
    const qint64 size = file.size();
    {
        const QMutexLocker lock(&g_cacheMutex);
        const auto it = g_cache.constFind(path);
        if (it != g_cache.constEnd() && it->size == size && it->modified == modified) {
            *body = it->bytes;
            return true;
        }
    }
    *body = file.readAll();
    const QMutexLocker lock(&g_cacheMutex);
    if (const auto old = g_cache.constFind(path); old != g_cache.constEnd()) {
        g_cachedBytes -= old->bytes.size();
        g_cache.erase(old);
    }
    if (g_cachedBytes + body->size() > kMaxCachedBytes) {
        g_cache.clear();
        g_cachedBytes = 0;
    }
    if (body->size() == size) {
        g_cache.insert(path, CachedFile{modified, size, *body});
        g_cachedBytes += body->size();
    }
    return true;
}

// The real path of file when it is a regular file lying inside folder (links
// resolved on both sides); the empty text otherwise.
QString InsideFolder(const QString& file, const QString& folder) {
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    const QFileInfo info(file);
    const QString real = info.canonicalFilePath();
    if (realFolder.isEmpty() || real.isEmpty() || !QFileInfo(real).isFile())
        return {};
    if (!real.startsWith(realFolder + QLatin1Char('/')))
        return {};
    return real;
}

} // namespace

bool OverlayTexts::Set(const QString& file, const QString& text) {
    static const QStringList known = {
        QStringLiteral("hora.txt"),       QStringLiteral("conteo.txt"),
        QStringLiteral("marquesina.txt"), QStringLiteral("ponente.txt"),
        QStringLiteral("ponencia.txt"),   QStringLiteral("detalles.txt")};
    if (!known.contains(file))
        return false;
    m_texts.insert(file, text);
    return true;
}

QJsonObject OverlayTexts::Json() const {
    const QString speaker = m_texts.value(QStringLiteral("ponente.txt"));
    const QString talk = m_texts.value(QStringLiteral("ponencia.txt"));
    const QString details = m_texts.value(QStringLiteral("detalles.txt"));
    QJsonValue caption = QJsonValue::Null;
    if (!speaker.isEmpty() || !talk.isEmpty() || !details.isEmpty())
        caption = QJsonObject{{QStringLiteral("speaker"), speaker},
                              {QStringLiteral("talk"), talk},
                              {QStringLiteral("details"), details}};
    return {{QStringLiteral("clock"), m_texts.value(QStringLiteral("hora.txt"))},
            {QStringLiteral("countdown"), m_texts.value(QStringLiteral("conteo.txt"))},
            {QStringLiteral("marquee"), m_texts.value(QStringLiteral("marquesina.txt"))},
            {QStringLiteral("caption"), caption}};
}

QString OverlayFileName(const QString& path) {
    if (path == QStringLiteral("/overlay") || path == QStringLiteral("/overlay/"))
        return QStringLiteral("index.html");
    if (!path.startsWith(QStringLiteral("/overlay/")))
        return {};
    const QString name = path.mid(9);
    // One plain name: no folders, nothing hidden.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_.-]{0,99}$"));
    if (!plain.match(name).hasMatch())
        return {};
    if (!name.contains(QLatin1Char('.')))
        return name + QStringLiteral(".html");
    return ContentType(name).isEmpty() ? QString() : name;
}

std::optional<StaticFile> OverlayFile(const QString& path, const QString& overrideFolder,
                                      const QByteArray& tokenQuery) {
    const QString name = OverlayFileName(path);
    if (name.isEmpty())
        return std::nullopt;
    StaticFile f;
    const QString own =
        overrideFolder.isEmpty() ? QString() : overrideFolder + QLatin1Char('/') + name;
    bool overridden = false;
    if (!own.isEmpty() && (QFileInfo(own).exists() || QFileInfo(own).isSymLink())) {
        // A link is followed only to a file inside the folder itself: one that
        // leads elsewhere (config.ini with its token, the system's files) is
        // refused, and so is a broken one, rather than served or replaced by the
        // built-in file.
        const QString real = InsideFolder(own, overrideFolder);
        if (real.isEmpty() || !ReadFile(real, &f.body))
            return std::nullopt;
        overridden = true;
    }
    if (!overridden && !ReadFile(QStringLiteral(":/remote/overlay/") + name, &f.body))
        return std::nullopt;
    f.contentType = ContentType(name);
    if (name.endsWith(QStringLiteral(".html")))
        f.body.replace("{{query}}", tokenQuery);
    // Read-only pages: they may be framed (a preview of the graphics) but load
    // nothing from beyond the desk.
    f.headers.append(
        qMakePair(QByteArray("Content-Security-Policy"),
                  QByteArray("default-src 'none'; script-src 'self'; style-src 'self'; "
                             "font-src 'self' data:; img-src 'self' data:; connect-src 'self'; "
                             "base-uri 'none'; form-action 'none'")));
    return f;
}

RemoteServer::FileSource OverlayFileSource(const QString& overrideFolder) {
    return [overrideFolder](const HttpRequest& request) -> std::optional<StaticFile> {
        QByteArray query;
        const QString token =
            request.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        if (!token.isEmpty())
            query = "?token=" + QUrl::toPercentEncoding(token);
        return OverlayFile(request.path, overrideFolder, query);
    };
}
