/*
 * Checks whether the session bus named in DBUS_SESSION_BUS_ADDRESS is alive by talking to it
 * directly over its local sockets. LocalAddresses turns the variable into socket paths, and Ask
 * tries one of them: it connects, logs in with EXTERNAL authentication as this user, then sends
 * the Hello that HelloMessage builds, using SendAll and ReadUntil for the socket traffic.
 * CheckSessionBus tries the addresses in order under one shared deadline and stops at the first
 * that answers. DisableSessionBus rewrites the variable so that later checks find no address.
 */
#include "platform/SessionBusCheck.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QStringList>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// One local address of a D-Bus address list: the socket path, abstract or not.
struct LocalAddress {
    QByteArray path;
    bool abstract = false;
};

// Only "unix:" entries count, and each path= or abstract= key gives one address with its value
// percent-decoded; other keys leave the path empty and are dropped. For example,
// "unix:path=/run/user/1000/bus,guid=ab" gives one non-abstract address, "/run/user/1000/bus".
QList<LocalAddress> LocalAddresses(const QByteArray& addresses) {
    QList<LocalAddress> out;
    for (const QByteArray& one : addresses.split(';')) {
        if (!one.startsWith("unix:"))
            continue;
        for (const QByteArray& pair : one.mid(5).split(',')) {
            LocalAddress a;
            if (pair.startsWith("path="))
                a.path = QByteArray::fromPercentEncoding(pair.mid(5));
            else if (pair.startsWith("abstract=")) {
                a.path = QByteArray::fromPercentEncoding(pair.mid(9));
                a.abstract = true;
            }
            if (!a.path.isEmpty())
                out << a;
        }
    }
    return out;
}

// Writes the four bytes of v, least significant byte first.
void AppendU32(QByteArray& b, quint32 v) {
    for (int i = 0; i < 4; ++i)
        b += char((v >> (8 * i)) & 0xff); // little-endian, as the 'l' flag says
}

// The method call org.freedesktop.DBus.Hello, the first message of every client.
QByteArray HelloMessage() {
    // Each field is a struct aligned to 8 bytes from the start of the message, and the fields
    // array begins at offset 16 (12 fixed header bytes plus its 4-byte length), so padding counts
    // from base 16; a field is its code, signature length 1, type, NUL, then the string's length,
    // the string and a NUL.
    QByteArray fields;
    const auto pad = [](QByteArray& b, int to, int base) {
        while ((base + b.size()) % to)
            b += '\0';
    };
    const auto field = [&](char code, char type, const QByteArray& value) {
        pad(fields, 8, 16);
        fields += code;
        fields += char(1);
        fields += type;
        fields += '\0';
        AppendU32(fields, quint32(value.size()));
        fields += value;
        fields += '\0';
    };
    field(1, 'o', "/org/freedesktop/DBus");
    field(2, 's', "org.freedesktop.DBus");
    field(3, 's', "Hello");
    field(6, 's', "org.freedesktop.DBus");
    // Fixed header in order: endianness flag, message type, flags, version, body length, serial,
    // fields length; the padding to 8 from offset 0 ends the header where a body would start.
    QByteArray m;
    m += 'l';
    m += char(1); // a method call
    m += char(0);
    m += char(1);    // protocol version
    AppendU32(m, 0); // no body
    AppendU32(m, 1); // serial
    AppendU32(m, quint32(fields.size()));
    m += fields;
    pad(m, 8, 0);
    return m;
}

// The socket is non-blocking, so each send first waits with poll for room; a timeout or poll
// failure gives false, while EAGAIN and EINTR just retry. MSG_NOSIGNAL keeps a closed peer from
// raising SIGPIPE.
bool SendAll(int fd, const QByteArray& bytes, const QDeadlineTimer& deadline) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, int(deadline.remainingTime())) <= 0)
            return false;
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (n > 0)
            sent += n;
    }
    return true;
}

// Reads until what came holds `until` (or, with an empty `until`, anything).
bool ReadUntil(int fd, QByteArray* in, const QByteArray& until, const QDeadlineTimer& deadline) {
    // False on an expired deadline, a closed peer (recv returns 0) or any other recv error.
    while (until.isEmpty() ? in->isEmpty() : !in->contains(until)) {
        pollfd p{fd, POLLIN, 0};
        if (deadline.hasExpired() || ::poll(&p, 1, int(deadline.remainingTime())) <= 0)
            return false;
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (n > 0)
            in->append(buffer, n);
    }
    return true;
}

QString Ask(const LocalAddress& address, const QDeadlineTimer& deadline) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // An abstract name sits after a leading NUL byte and its length counts no terminator, while a
    // path's terminating NUL is counted. For example, an 11-byte abstract name gives length
    // offsetof + 1 + 11, and an 18-byte path gives offsetof + 18 + 1.
    const qsizetype offset = address.abstract ? 1 : 0;
    if (address.path.size() + offset >= qsizetype(sizeof sa.sun_path))
        return QStringLiteral("la dirección del bus de sesión es demasiado larga");
    std::memcpy(sa.sun_path + offset, address.path.constData(), size_t(address.path.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset +
                                       address.path.size() + (offset ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QStringLiteral("no se pudo crear el socket (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    QString problem;
    // A non-blocking connect may return EINPROGRESS; the poll in SendAll then waits for it to
    // finish.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), length) < 0 && errno != EINPROGRESS) {
        problem = QStringLiteral("no se pudo conectar (%1)")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
    } else {
        // The login as this user, then Hello: a bus that answers both is alive.
        const QByteArray uid = QByteArray::number(qulonglong(::getuid())).toHex();
        QByteArray login;
        QByteArray hello;
        if (!SendAll(fd, QByteArray(1, '\0') + "AUTH EXTERNAL " + uid + "\r\n", deadline) ||
            !ReadUntil(fd, &login, "\r\n", deadline))
            problem = QStringLiteral("no contesta al inicio de sesión");
        else if (!login.startsWith("OK "))
            problem = QStringLiteral("rechaza el inicio de sesión");
        else if (!SendAll(fd, "BEGIN\r\n" + HelloMessage(), deadline) ||
                 !ReadUntil(fd, &hello, {}, deadline))
            problem = QStringLiteral("no contesta al saludo (Hello)");
    }
    ::close(fd);
    return problem;
}

} // namespace

// The deadline is shared, so timeoutMs bounds the whole check and not each address. With no local
// address the default check is returned unchanged.
SessionBusCheck CheckSessionBus(int timeoutMs) {
    SessionBusCheck check;
    const QList<LocalAddress> addresses = LocalAddresses(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    if (addresses.isEmpty())
        return check;
    const QDeadlineTimer deadline(timeoutMs);
    // The first address that answers is the one libdbus would use.
    QStringList problems;
    for (const LocalAddress& a : addresses) {
        const QString problem = Ask(a, deadline);
        if (problem.isEmpty())
            return check;
        problems << problem;
        if (deadline.hasExpired())
            break;
    }
    check.answered = false;
    check.problem = problems.join(QStringLiteral("; "));
    return check;
}

void DisableSessionBus() {
    // "disabled:" has no "unix:" entry, so a later CheckSessionBus finds no address to try.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}
