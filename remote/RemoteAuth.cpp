/*
 * Decides whether an HTTP request may proceed. CheckAccess applies three checks in order (the
 * browser origin, then the Host name when the policy is loopback-only, then the token) and returns
 * the first refusal as a ready reply, or nullopt. The other functions are its helpers: they pull
 * out the token, recognise loopback Host values, and identify public overlay files and local-file
 * origins.
 */
#include "remote/RemoteAuth.h"

#include <QCryptographicHash>

bool TokensEqual(const QByteArray& given, const QByteArray& expected) {
    // With no token configured, no token matches, not even an empty one.
    if (expected.isEmpty())
        return false;
    // Equal-length digests compared without an early exit: the time tells nothing
    // about how much of the token was right, nor how long it is.
    const QByteArray a = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
    unsigned char diff = 0;
    // Both SHA-256 digests are always 32 bytes, so indexing b by a's size stays in range.
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= uchar(a[i]) ^ uchar(b[i]);
    return diff == 0;
}

QByteArray RequestToken(const HttpRequest& request) {
    const QByteArray auth = request.Header("authorization");
    // The size test needs at least one byte after "Bearer ", and the scheme is matched
    // case-insensitively. The header is checked first, then the custom header, then the query
    // item; a missing token yields an empty array.
    if (auth.size() > 7 && auth.left(7).compare("Bearer ", Qt::CaseInsensitive) == 0)
        return auth.mid(7).trimmed();
    const QByteArray header = request.Header("x-tavoria-token");
    if (!header.isEmpty())
        return header;
    return request.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
}

bool IsLoopbackHostHeader(const QByteArray& hostHeader) {
    QByteArray host = hostHeader.trimmed().toLower();
    if (host.startsWith('[')) {
        const qsizetype close = host.indexOf(']');
        if (close < 0)
            return false;
        // Only nothing or a port may follow "]": "[::1]:8080" passes, "[::1]x" does not; "::1"
        // must be written exactly.
        const QByteArray rest = host.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(':'))
            return false;
        return host.mid(1, close - 1) == "::1";
    }
    // Cutting at the first colon turns an unbracketed IPv6 host into text that fails to parse, so
    // it is refused.
    const qsizetype colon = host.indexOf(':');
    if (colon >= 0)
        host = host.left(colon);
    if (host == "localhost")
        return true;
    QHostAddress address;
    return address.setAddress(QString::fromLatin1(host)) &&
           address.protocol() == QAbstractSocket::IPv4Protocol && address.isLoopback();
}

bool IsPublicPageFile(const HttpRequest& request) {
    if (request.method != "GET" && request.method != "HEAD")
        return false;
    const QString& path = request.path;
    if (path == QStringLiteral("/overlay") || path == QStringLiteral("/overlay/"))
        return true;
    if (!path.startsWith(QStringLiteral("/overlay/")))
        return false;
    // 9 is the length of "/overlay/". For "/overlay/app.js" the name is "app.js", so the suffix
    // "js" is accepted. Subfolders and dot-files are refused.
    const QString name = path.mid(9);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return false;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return true; // a page by its name: "/overlay/clock"
    static const QStringList suffixes = {QStringLiteral("html"), QStringLiteral("css"),
                                         QStringLiteral("js"),   QStringLiteral("woff2"),
                                         QStringLiteral("woff"), QStringLiteral("ttf"),
                                         QStringLiteral("otf")};
    return suffixes.contains(name.mid(dot + 1).toLower());
}

bool IsLocalFileOrigin(const QByteArray& origin) {
    return origin == "null" || origin == "file://" || origin == "http://absolute";
}

std::optional<HttpReply> CheckAccess(const HttpRequest& request, const AccessPolicy& policy) {
    const QByteArray host = request.Header("host");
    // A browser names the page that sent the request; only the desk's own page
    // (same scheme, host and port) may drive it.
    const QByteArray origin = request.Header("origin");
    const bool publicFile = IsPublicPageFile(request);
    const bool events = request.path == QStringLiteral("/api/events") && request.method == "GET";
    const bool localPage = IsLocalFileOrigin(origin) && (publicFile || events);
    if (!origin.isEmpty() && origin != "http://" + host && !localPage)
        return ErrorReply(403, QStringLiteral("Origen no permitido"));
    // An empty Host header is not checked here.
    if (policy.loopbackOnly && !host.isEmpty() && !IsLoopbackHostHeader(host))
        return ErrorReply(403, QStringLiteral("Nombre de equipo no permitido"));
    if (policy.TokenRequired() && !publicFile &&
        !TokensEqual(RequestToken(request), policy.token)) {
        HttpReply r = ErrorReply(401, QStringLiteral("Falta el token de acceso o no es válido"));
        r.AddHeader("WWW-Authenticate", "Bearer realm=\"tavoria\"");
        return r;
    }
    return std::nullopt;
}
