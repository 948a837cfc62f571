/*
 * Parses the head of an HTTP/1.0 or 1.1 request out of a byte buffer and builds answer bytes, with
 * no I/O. ParseRequestHead fills an HttpRequest and returns Incomplete, Complete with the head's
 * length, or Error with a status and message that ErrorReply can turn into a JSON answer. After a
 * Complete result the caller reads contentLength body bytes starting at headLength. Header,
 * HasHeader, KeepAlive and IsWebSocketUpgrade query the headers the parser stored with lower-case
 * names. SerializeReplyHead writes the status line, framing and fixed headers, and SerializeReply
 * appends the body unless told not to.
 */
#include "remote/HttpMessage.h"

#include <QJsonDocument>
#include <QUrl>

// Linear search that returns the first match. Callers must pass the name in lower case, because
// the parser lowers names as it stores them, so "Connection" would never match.
QByteArray HttpRequest::Header(const QByteArray& lowerName) const {
    for (const auto& h : headers)
        if (h.first == lowerName)
            return h.second;
    return {};
}

bool HttpRequest::HasHeader(const QByteArray& lowerName) const {
    for (const auto& h : headers)
        if (h.first == lowerName)
            return true;
    return false;
}

namespace {

// Whether a comma-separated header value holds token (case-insensitive).
bool HasToken(const QByteArray& value, const QByteArray& token) {
    // Each trimmed part is compared as a whole, so "Keep-Alive, Upgrade" holds "upgrade" but
    // "upgrades" does not.
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The token characters of HTTP are letters, digits and the listed punctuation; they are used to
// check both methods and header names.
bool IsTokenChar(char c) {
    if (c >= 'a' && c <= 'z')
        return true;
    if (c >= 'A' && c <= 'Z')
        return true;
    if (c >= '0' && c <= '9')
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Builds an Error result whose headLength stays 0, so no bytes may be consumed on it.
HeadParse HeadFailure(int status, const QString& message) {
    HeadParse r;
    r.status = HeadParse::Error;
    r.errorStatus = status;
    r.error = message;
    return r;
}

} // namespace

// HTTP/1.0 closes unless the client listed keep-alive. Any other version stays open unless
// Connection lists close, and only 1.1 gets past the parser.
bool HttpRequest::KeepAlive() const {
    const QByteArray connection = Header("connection");
    if (version == "HTTP/1.0")
        return HasToken(connection, "keep-alive");
    return !HasToken(connection, "close");
}

// Both headers are required: Upgrade must hold websocket and Connection must hold upgrade, each
// matched case-insensitively as a token.
bool HttpRequest::IsWebSocketUpgrade() const {
    return method == "GET" && HasToken(Header("upgrade"), "websocket") &&
           HasToken(Header("connection"), "upgrade");
}

HeadParse ParseRequestHead(const QByteArray& buffer, HttpRequest& request,
                           const HttpLimits& limits) {
    // The head ends at the first blank line. Until one arrives the result is Incomplete, but only
    // while the buffer is within maxHeadBytes, so a client cannot grow it without bound.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > limits.maxHeadBytes)
            return HeadFailure(
                431, QStringLiteral("Las cabeceras de la petición son demasiado grandes"));
        return {};
    }
    // The count includes the four bytes of CRLFCRLF, so headLength is the offset where the body
    // starts. For example, "GET / HTTP/1.1\r\n\r\n" has end 14 and headLength 18.
    const int headLength = int(end + 4);
    if (headLength > limits.maxHeadBytes)
        return HeadFailure(431,
                           QStringLiteral("Las cabeceras de la petición son demasiado grandes"));

    // Splitting on LF alone also accepts bare LF line ends, and each trailing CR is removed below.
    // The request line is one of the lines, hence the +1 against maxHeaderLines.
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    if (lines.size() > limits.maxHeaderLines + 1)
        return HeadFailure(431, QStringLiteral("La petición tiene demasiadas cabeceras"));

    // Request line: method SP target SP version.
    const QByteArray requestLine = lines.first().chopped(lines.first().endsWith('\r') ? 1 : 0);
    const QList<QByteArray> parts = requestLine.split(' ');
    // Splitting on single spaces means any extra space yields more than three parts and is
    // refused.
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty())
        return HeadFailure(400, QStringLiteral("Línea de petición no válida"));
    for (char c : parts[0])
        if (!IsTokenChar(c))
            return HeadFailure(400, QStringLiteral("Método no válido"));
    // The version is checked before the target, so an unknown version gets 505 even when the
    // target is also bad.
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")
        return HeadFailure(505, QStringLiteral("Versión de HTTP no admitida"));
    // Only targets that begin with a slash are accepted. Control bytes, space and bytes from DEL
    // upward are refused before any decoding.
    if (!parts[1].startsWith('/'))
        return HeadFailure(400, QStringLiteral("Ruta no válida"));
    for (char c : parts[1])
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7f)
            return HeadFailure(400, QStringLiteral("Ruta no válida"));

    request.method = parts[0];
    request.target = parts[1];
    request.version = parts[2];
    // The query is split off before percent-decoding, so an encoded %3F stays part of the path.
    const qsizetype q = request.target.indexOf('?');
    const QByteArray rawPath = q < 0 ? request.target : request.target.left(q);
    const QByteArray decoded = QByteArray::fromPercentEncoding(rawPath);
    // Decoding %00 yields a NUL byte, which is refused. Other decoded bytes, slashes and dots
    // included, pass into path as they are.
    if (decoded.contains('\0'))
        return HeadFailure(400, QStringLiteral("Ruta no válida"));
    request.path = QString::fromUtf8(decoded);
    // Reset so that nothing from an earlier call on the same request object survives; the headers
    // are cleared for the same reason.
    request.query = QUrlQuery();
    if (q >= 0)
        request.query.setQuery(QString::fromUtf8(request.target.mid(q + 1)));

    request.headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        // An empty line inside the head, such as a bare LF pair before the final CRLFCRLF, is
        // refused.
        if (line.isEmpty())
            return HeadFailure(400, QStringLiteral("Cabecera no válida"));
        // Folded continuation lines are obsolete and refused.
        if (line.startsWith(' ') || line.startsWith('\t'))
            return HeadFailure(400, QStringLiteral("Cabecera no válida"));
        const qsizetype colon = line.indexOf(':');
        // A colon at position 0 or no colon at all is refused, so every header has a non-empty
        // name.
        if (colon <= 0)
            return HeadFailure(400, QStringLiteral("Cabecera no válida"));
        // A space before the colon stays in the name and fails the token check below.
        const QByteArray name = line.left(colon).toLower();
        for (char c : name)
            if (!IsTokenChar(c))
                return HeadFailure(400, QStringLiteral("Cabecera no válida"));
        request.headers.append({name, line.mid(colon + 1).trimmed()});
    }

    // Transfer codings are not decoded, so any Transfer-Encoding header is answered with 411,
    // asking for Content-Length instead.
    if (request.HasHeader("transfer-encoding"))
        return HeadFailure(411, QStringLiteral("Envíe el cuerpo con Content-Length"));
    request.contentLength = 0;
    bool seenLength = false;
    // Every Content-Length header is checked: digits only, at most 18 of them so the value fits in
    // qint64, and repeats must agree. For example, "10" twice passes as 10, "10" then "12" fails,
    // and "+5" fails the digit check.
    for (const auto& h : std::as_const(request.headers)) {
        if (h.first != "content-length")
            continue;
        bool ok = !h.second.isEmpty();
        for (char c : h.second)
            ok = ok && c >= '0' && c <= '9';
        const qint64 length = ok && h.second.size() <= 18 ? h.second.toLongLong(&ok) : -1;
        if (!ok || length < 0 || (seenLength && length != request.contentLength))
            return HeadFailure(400, QStringLiteral("Content-Length no válido"));
        request.contentLength = length;
        seenLength = true;
    }
    // The body limit is enforced before any body bytes are read. The message states the limit in
    // whole KiB, so 65536 bytes shows as 64.
    if (request.contentLength > limits.maxBodyBytes)
        return HeadFailure(413,
                           QStringLiteral("El cuerpo de la petición supera el límite de %1 KiB")
                               .arg(limits.maxBodyBytes / 1024));

    HeadParse r;
    r.status = HeadParse::Complete;
    r.headLength = headLength;
    return r;
}

// Unknown codes get the generic phrase "Status", so any number can still be sent.
QByteArray ReasonPhrase(int status) {
    switch (status) {
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

// A HEAD answer still carries the Content-Length of the full body, because the head is always
// built from reply.body.
QByteArray SerializeReply(const HttpReply& reply, bool keepAlive, bool headOnly) {
    QByteArray out = SerializeReplyHead(reply, keepAlive);
    if (!headOnly)
        out += reply.body;
    return out;
}

QByteArray SerializeReplyHead(const HttpReply& reply, bool keepAlive) {
    QByteArray out;
    out.reserve(256);
    out +=
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + ReasonPhrase(reply.status) + "\r\n";
    // Content-Type is left out when empty, but Content-Length is always written, as 0 for an empty
    // body.
    if (!reply.contentType.isEmpty())
        out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    // Answers are never cached, never sniffed as another type and never framed.
    out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
           "X-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n";
    // Extra headers follow the fixed ones and are written as given, with no check for repeats.
    for (const auto& h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "\r\n";
    return out;
}

HttpReply JsonReply(int status, const QByteArray& json) {
    HttpReply r;
    r.status = status;
    r.contentType = "application/json; charset=utf-8";
    r.body = json;
    return r;
}

HttpReply JsonReply(int status, const QJsonObject& object) {
    return JsonReply(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The status appears both in the status line and as a number in the JSON body.
HttpReply ErrorReply(int status, const QString& message) {
    return JsonReply(status, QJsonObject{{QStringLiteral("error"), message},
                                         {QStringLiteral("status"), status}});
}
