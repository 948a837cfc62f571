#pragma once
// The overlay pages for browser sources (OBS, vMix, CasparCG): their files, served
// under /overlay/ from the resources or, by file name, from a designer's folder,
// and the texts they show, which are what the desk's overlay files hold.
#include "desk/DeskState.h"
#include "remote/RemoteServer.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <optional>

// The texts of the overlay files as the desk last wrote them (or found them at
// start-up), for the overlay pages.
class OverlayTexts {
public:
    // Records what file (a name such as "hora.txt") now holds; false, and nothing
    // recorded, when the name is not one the pages show.
    bool Set(const QString& file, const QString& text);
    // clock: hora.txt, countdown: conteo.txt, marquee: marquesina.txt, remaining:
    // restante.txt, the caption: ponente.txt, ponencia.txt, detalles.txt. A file
    // never written is the empty text.
    OverlayState State() const;

private:
    QHash<QString, QString> m_texts;
};

// The file a path under /overlay/ names: "/overlay" and "/overlay/" are the page
// with every graphic, "/overlay/clock" the page "clock.html", "/overlay/x.css" the
// file itself. The empty text when the path names nothing that may be served.
QString OverlayFileName(const QString& path);

// The answer to a GET of path, or nullopt when there is no such overlay file. A
// page, font or picture of overrideFolder (when not empty) replaces the built-in
// one of the same name; a style sheet of the same name as a built-in one is added
// after the built-in rules; the script is always the built-in one. The font the
// pages name (Lato) comes from the system's fonts-lato. tokenQuery ("?token=..." or empty) is added
// to the links of a page, so that its style sheets and scripts reach a desk that needs a token.
std::optional<StaticFile> OverlayFile(const QString& path, const QString& overrideFolder,
                                      const QByteArray& tokenQuery);

// Each relative url(...) of a style sheet as prefix + target + query ("?token=…",
// joined with "&" to a target that has a query of its own).
QByteArray RewriteCssUrls(const QByteArray& css, const QString& prefix, const QByteArray& query);

// The page (a file name such as "clock.html") as a local file for a browser
// source: its style sheets and script inline, told where the desk is (deskUrl,
// "http://127.0.0.1:9020") and its token, with what else it names asked of the
// desk. Empty when there is no such page.
QByteArray OverlayLocalPage(const QString& page, const QString& overrideFolder,
                            const QString& deskUrl, const QByteArray& token);

// The files under /overlay/ for the server, from the resources and from
// overrideFolder, read at each request so a restyled file shows at the next load.
RemoteServer::FileSource OverlayFileSource(const QString& overrideFolder);
