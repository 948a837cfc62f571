/*
 * Reads and writes the remote control's settings in the REMOTO section of the desk's ini document,
 * makes random tokens, and turns settings into a server configuration. Loading replaces an
 * out-of-range port or a blank bind with the defaults of a fresh RemoteSettings. Saving leaves an
 * untouched file alone. RemoteServerConfigFor refuses a bad address or port, and refuses a
 * non-loopback address without a long enough token, putting a Spanish message in error when one is
 * given.
 */
#include "remote/RemoteSettings.h"

#include "media/TIniDocument.h"

#include <QRandomGenerator>

namespace {
const QString kSection = QStringLiteral("REMOTO");
}

RemoteSettings LoadRemoteSettings(const TIniDocument& ini) {
    RemoteSettings s;
    s.enabled = ini.ReadBool(kSection, QStringLiteral("Enabled"), s.enabled);
    const int port = ini.ReadInteger(kSection, QStringLiteral("Port"), s.port);
    // A port outside 1..65535, such as 0 or 70000, falls back to the default of a fresh
    // RemoteSettings rather than to the value read.
    s.port = port >= 1 && port <= 65535 ? port : RemoteSettings().port;
    s.bind = ini.ReadString(kSection, QStringLiteral("Bind"), s.bind).trimmed();
    if (s.bind.isEmpty())
        s.bind = RemoteSettings().bind;
    s.token = ini.ReadString(kSection, QStringLiteral("Token"), s.token);
    return s;
}

QString GenerateRemoteToken() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    // sizeof counts the terminating NUL, so one is taken off: 24 capitals, 25 small letters and 8
    // digits give n = 57. The list has no I, O, l, 0 or 1.
    const int n = int(sizeof(alphabet)) - 1;
    QString token;
    // 32 characters, twice kMinNetworkTokenLength, so a generated token passes the network check
    // below.
    for (int i = 0; i < 32; ++i)
        token += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(n)]);
    return token;
}

void SaveRemoteSettings(TIniDocument& ini, const RemoteSettings& s) {
    // A desk that never used the remote control keeps its config.ini as it was.
    if (!ini.SectionExists(kSection) && s == RemoteSettings())
        return;
    ini.WriteBool(kSection, QStringLiteral("Enabled"), s.enabled);
    ini.WriteInteger(kSection, QStringLiteral("Port"), s.port);
    ini.WriteString(kSection, QStringLiteral("Bind"), s.bind);
    ini.WriteString(kSection, QStringLiteral("Token"), s.token);
    // A file that holds the token is for the desk's user alone.
    if (!s.token.isEmpty())
        ini.SetOwnerOnly();
}

bool RemoteServerConfigFor(const RemoteSettings& s, RemoteServerConfig& config, QString* error) {
    QHostAddress address;
    const QString bind = s.bind.trimmed();
    // Only "localhost", in any case, is taken as a name and maps to the IPv4 loopback. Any other
    // text must parse as a literal IP address, so host names are refused.
    if (bind.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(bind)) {
        if (error)
            *error = QStringLiteral("La dirección del control remoto '%1' no es válida").arg(bind);
        return false;
    }
    // Port 0 passes here, meaning any free port, even though loading never produces it.
    if (s.port < 0 || s.port > 65535) {
        if (error)
            *error = QStringLiteral("El puerto del control remoto %1 no es válido").arg(s.port);
        return false;
    }
    // Surrounding spaces are trimmed before encoding, so they never count. On loopback an empty
    // token is accepted and leaves config.token empty.
    const QByteArray token = s.token.trimmed().toUtf8();
    if (!address.isLoopback() && token.isEmpty()) {
        if (error)
            *error = QStringLiteral("Para escuchar fuera de 127.0.0.1 el control remoto necesita "
                                    "un token");
        return false;
    }
    // Counted in code points of the trimmed text: 15 characters plus a trailing space still fail.
    if (!address.isLoopback() && TokenCharacters(s.token.trimmed()) < kMinNetworkTokenLength) {
        if (error)
            *error = QStringLiteral("Para escuchar fuera de 127.0.0.1 el token del control remoto "
                                    "debe tener al menos %1 caracteres (pulse \"Generar\")")
                         .arg(kMinNetworkTokenLength);
        return false;
    }
    // config is only written once every check has passed. Its other fields keep whatever values
    // they had.
    config.bind = address;
    config.port = quint16(s.port);
    config.token = token;
    return true;
}
