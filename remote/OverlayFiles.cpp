#include "remote/OverlayFiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMutex>
#include <QRegularExpression>
#include <QUrl>
#include <functional>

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
        QStringLiteral("ponencia.txt"),   QStringLiteral("detalles.txt"),
        QStringLiteral("restante.txt")};
    if (!known.contains(file))
        return false;
    m_texts.insert(file, text);
    return true;
}

OverlayState OverlayTexts::State() const {
    OverlayState s;
    s.clock = m_texts.value(QStringLiteral("hora.txt"));
    s.countdown = m_texts.value(QStringLiteral("conteo.txt"));
    s.marquee = m_texts.value(QStringLiteral("marquesina.txt"));
    s.remaining = m_texts.value(QStringLiteral("restante.txt"));
    s.speaker = m_texts.value(QStringLiteral("ponente.txt"));
    s.talk = m_texts.value(QStringLiteral("ponencia.txt"));
    s.details = m_texts.value(QStringLiteral("detalles.txt"));
    return s;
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

namespace {

// The pages' built-in style sheets: a designer's file of the same name is added
// after the built-in rules, never in their place, so a broken one leaves the
// built-in look. The script is the desk's own and is never replaced.
bool IsBuiltInStyleSheet(const QString& name) {
    static const QStringList names = {
        QStringLiteral("overlay.css"), QStringLiteral("lowerthird.css"),
        QStringLiteral("clock.css"),   QStringLiteral("countdown.css"),
        QStringLiteral("marquee.css"), QStringLiteral("remaining.css")};
    return names.contains(name);
}

// The font the pages name, served from the system's copy (Debian's fonts-lato).
QString SystemFontPath(const QString& name) {
    if (name != QStringLiteral("Lato-Regular.ttf") && name != QStringLiteral("Lato-Bold.ttf"))
        return {};
    return QStringLiteral("/usr/share/fonts/truetype/lato/") + name;
}

// A url(...) of a style sheet: its target without quotes in group 2.
const QRegularExpression& CssUrl() {
    static const QRegularExpression re(QStringLiteral(R"re(url\(\s*(['"]?)([^'")\s]+)\1\s*\))re"));
    return re;
}

bool IsRelativeUrl(const QString& target) {
    return !target.startsWith(QLatin1Char('/')) && !target.startsWith(QLatin1Char('#')) &&
           !target.contains(QLatin1Char(':'));
}

// text with each match of re replaced by what with gives for it (nullopt: the
// match stays as it is).
QString
ReplaceMatches(const QString& text, const QRegularExpression& re,
               const std::function<std::optional<QString>(const QRegularExpressionMatch&)>& with) {
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const std::optional<QString> replacement = with(m);
        if (!replacement)
            continue;
        out += QStringView(text).mid(at, m.capturedStart(0) - at);
        out += *replacement;
        at = m.capturedEnd(0);
    }
    out += QStringView(text).mid(at);
    return out;
}

} // namespace

QByteArray RewriteCssUrls(const QByteArray& css, const QString& prefix, const QByteArray& query) {
    if (prefix.isEmpty() && query.isEmpty())
        return css;
    return ReplaceMatches(QString::fromUtf8(css), CssUrl(),
                          [&](const QRegularExpressionMatch& m) -> std::optional<QString> {
                              const QString target = m.captured(2);
                              if (!IsRelativeUrl(target))
                                  return std::nullopt;
                              QString url = prefix + target;
                              if (!query.isEmpty())
                                  url += (target.contains(QLatin1Char('?')) ? QStringLiteral("&")
                                                                            : QStringLiteral("?")) +
                                         QString::fromLatin1(query.mid(1));
                              return QStringLiteral("url(\"") + url + QStringLiteral("\")");
                          })
        .toUtf8();
}

std::optional<StaticFile> OverlayFile(const QString& path, const QString& overrideFolder,
                                      const QByteArray& tokenQuery) {
    const QString name = OverlayFileName(path);
    if (name.isEmpty())
        return std::nullopt;
    StaticFile f;
    const QString own =
        overrideFolder.isEmpty() ? QString() : overrideFolder + QLatin1Char('/') + name;
    // A file of the folder counts only when its real path lies inside it: a link
    // that leads elsewhere (config.ini with its token, the system's files) is
    // refused, and so is a broken one, rather than served or replaced by the
    // built-in file.
    QString ownReal;
    if (!own.isEmpty() && (QFileInfo(own).exists() || QFileInfo(own).isSymLink())) {
        ownReal = InsideFolder(own, overrideFolder);
        if (ownReal.isEmpty())
            return std::nullopt;
    }
    const bool hasOwn = !ownReal.isEmpty() && QFileInfo(ownReal).isFile();
    const QString builtIn = QStringLiteral(":/remote/overlay/") + name;
    if (IsBuiltInStyleSheet(name)) {
        if (!ReadFile(builtIn, &f.body))
            return std::nullopt;
        QByteArray added;
        if (hasOwn && ReadFile(ownReal, &added))
            f.body += "\n/* The designer's rules, after the built-in ones. */\n" + added;
    } else if (name == QStringLiteral("overlay.js")) {
        if (!ReadFile(builtIn, &f.body))
            return std::nullopt;
    } else if (!(hasOwn && ReadFile(ownReal, &f.body)) && !ReadFile(builtIn, &f.body) &&
               (SystemFontPath(name).isEmpty() || !ReadFile(SystemFontPath(name), &f.body))) {
        return std::nullopt;
    }
    f.contentType = ContentType(name);
    if (name.endsWith(QStringLiteral(".html")))
        f.body.replace("{{query}}", tokenQuery);
    // A designer's fonts and pictures named by a style sheet get the token too.
    if (name.endsWith(QStringLiteral(".css")))
        f.body = RewriteCssUrls(f.body, QString(), tokenQuery);
    if (f.contentType.startsWith("font/"))
        // Fonts are loaded with CORS: a page opened as a local file may use them.
        f.headers.append(qMakePair(QByteArray("Access-Control-Allow-Origin"), QByteArray("*")));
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

QByteArray OverlayLocalPage(const QString& page, const QString& overrideFolder,
                            const QString& deskUrl, const QByteArray& token) {
    const std::optional<StaticFile> file =
        OverlayFile(QStringLiteral("/overlay/") + page, overrideFolder, QByteArray());
    if (!file)
        return {};
    const QByteArray query = token.isEmpty()
                                 ? QByteArray()
                                 : "?token=" + QUrl::toPercentEncoding(QString::fromUtf8(token));
    const QString files = deskUrl + QStringLiteral("/overlay/");
    QString html = QString::fromUtf8(file->body);
    // Style sheets and scripts of the desk inline: the page exists while the desk
    // does not, and connects as soon as it answers.
    static const QRegularExpression link(
        QStringLiteral(R"re(<link rel="stylesheet" href="/overlay/([A-Za-z0-9_.-]+\.css)">)re"));
    static const QRegularExpression script(
        QStringLiteral(R"re(<script src="/overlay/([A-Za-z0-9_.-]+\.js)"( defer)?></script>)re"));
    html = ReplaceMatches(html, link, [&](const QRegularExpressionMatch& m) {
        const auto css =
            OverlayFile(QStringLiteral("/overlay/") + m.captured(1), overrideFolder, {});
        return css ? QStringLiteral("<style>\n") +
                         QString::fromUtf8(RewriteCssUrls(css->body, files, query)) +
                         QStringLiteral("</style>")
                   : QString();
    });
    bool configured = false;
    QString out = ReplaceMatches(html, script, [&](const QRegularExpressionMatch& m) {
        QString inline_;
        if (!configured) {
            // Where the desk is, and its token; "<" escaped so nothing ends the script.
            QString where = QString::fromUtf8(
                QJsonDocument(QJsonObject{{QStringLiteral("base"), deskUrl},
                                          {QStringLiteral("token"), QString::fromUtf8(token)}})
                    .toJson(QJsonDocument::Compact));
            where.replace(QLatin1Char('<'), QStringLiteral("\\u003c"));
            inline_ = QStringLiteral("<script>window.tavoriaDesk = ") + where +
                      QStringLiteral(";</script>\n");
            configured = true;
        }
        if (const auto js =
                OverlayFile(QStringLiteral("/overlay/") + m.captured(1), overrideFolder, {})) {
            QString code = QString::fromUtf8(js->body);
            code.replace(QStringLiteral("</"), QStringLiteral("<\\/"));
            inline_ += QStringLiteral("<script>\n") + code + QStringLiteral("</script>");
        }
        return inline_;
    });
    // What else the page names on the desk (a designer's pictures) is asked of it.
    out.replace(QStringLiteral("=\"/overlay/"), QStringLiteral("=\"") + files);
    return out.toUtf8();
}
