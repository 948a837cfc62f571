/*
 * Helpers for audio output and file housekeeping: they pick a libVLC device id from its
 * "id|description" lines, build the NDI plugin's path and list the files the desk writes whole.
 */
#include "app/OutputLogic.h"

#include <QDir>

QString DeviceIdForName(const QStringList& lines, const QString& name) {
    if (name.isEmpty())
        return QString();
    for (const QString& line : lines) {
        const qsizetype at = line.indexOf(name); // 0-based: the third character is 2
        // A line whose first occurrence is at 0 or 1 is skipped, and the search goes on with the
        // next line.
        if (at >= 2)
            return line.left(line.indexOf(QLatin1Char('|')));
    }
    return QString();
}

QString DefaultOutputDeviceId(const QStringList& lines) {
    if (lines.isEmpty())
        return QString();
    for (const QString& line : lines)
        if (line.left(line.indexOf(QLatin1Char('|'))) == QLatin1String("default"))
            return QStringLiteral("default");
    return QStringLiteral("@DEFAULT_SINK@");
}

QString NdiPluginPath(const QString& vlcFolder) {
    QString folder = vlcFolder;
    // The separator is added only when missing, so a folder with or without a trailing separator
    // gives the same path.
    if (!folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return folder + QStringLiteral("plugins") + QDir::separator() + QStringLiteral("video_output") +
           QDir::separator() + QStringLiteral("libndi_plugin.so");
}

QStringList DeskWrittenFileNames() {
    return {QStringLiteral("config.ini"),   QStringLiteral("config-recuperacion.ini"),
            QStringLiteral("debug.txt"),    QStringLiteral("hora.txt"),
            QStringLiteral("conteo.txt"),   QStringLiteral("marquesina.txt"),
            QStringLiteral("ponente.txt"),  QStringLiteral("ponencia.txt"),
            QStringLiteral("detalles.txt"), QStringLiteral("restante.txt")};
}
