// The remote control's parts that need no window: the request parser and its
// limits, the access rules, the "REMOTO" section of config.ini, and the desk's
// state as the JSON and MPRIS show it.
#include "desk/AsRunLog.h"
#include "desk/CaptionLimits.h"
#include "media/TIniDocument.h"
#include "remote/HttpMessage.h"
#include "remote/Mpris.h"
#include "remote/OverlayFiles.h"
#include "remote/RemoteApi.h"
#include "remote/RemoteAuth.h"
#include "remote/RemoteServer.h"
#include "remote/RemoteSettings.h"
#include "remote/StateJson.h"

#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <utility>

// QtTest runs each private slot as one test; a slot ending in _data fills rows that the slot of
// the same name without the suffix reads one at a time through QFETCH.
class TstRemoteProtocol : public QObject {
    Q_OBJECT
private slots:
    void headsAreParsedOrRefused_data();
    void headsAreParsedOrRefused();
    void partialHeadsWait();
    void requestFields();
    void tokensAndHosts();
    void accessRules();
    void settingsRoundTrip();
    void minutesAndSeconds();
    void routesCallTheDesk();
    void asRunDaysAndLastAirings();
    void unknownPathsAndWrongMethods_data();
    void unknownPathsAndWrongMethods();
    void overlayFilesStayInsideTheirFolder();
    void captionFieldsHaveALimit();
    void webRemoteSpeaksSpanish();
    void stateJson_data();
    void stateJson();
    void transportNames_data();
    void transportNames();
    void mprisReadsTheSnapshot();
};

namespace {

// A desk that records what the routes ask of it.
class FakeDesk : public RemoteDesk {
public:
    // Each desk method that a route reaches appends one text line here, so the exact formats below
    // are what the tests compare against; getters such as Snapshot and Playlist record nothing.
    QStringList calls;
    // Reported as the playlist's size, so the route tests can name row 3 of the playlist and stay
    // in range.
    int playlist = 3;
    // Starts at 2 so that caption 2 exists for the publish route; every accepted AddCaption raises
    // it, and the reply to an added caption must name this count.
    int captionCount = 2;
    // When false, AddCaption reports a refusal, which the API must answer with 400.
    bool acceptCaption = true;
    // "Risas" sits at index 1, so a request that names that tab resolves to ChooseEffectTab(1).
    QStringList tabs{QStringLiteral("Jingles"), QStringLiteral("Risas")};
    // -1 means no tab is chosen yet; EffectNames gives the two-name list for every tab except 1.
    int tab = -1;
    // Returned by value from Snapshot; tests fill it before calling StateJson, the state route or
    // MprisService::Refresh.
    DeskState snapshot;
    DeskState Snapshot() override { return snapshot; }
    QJsonArray Playlist() override { return {}; }
    int PlaylistCount() override { return playlist; }
    void Next() override { calls << QStringLiteral("Next"); }
    void PlayPause() override { calls << QStringLiteral("PlayPause"); }
    void Stop() override { calls << QStringLiteral("Stop"); }
    // Fixed answers with no recorded call, because the tests only check that these routes exist
    // and which methods they take.
    bool ToggleRepeat() override { return true; }
    bool ToggleStopAfter() override { return false; }
    // Records the zero-based row; a request for playlist row 3 must arrive here as "MakeNext 2".
    void MakeNext(int row) override { calls << QStringLiteral("MakeNext %1").arg(row); }
    QJsonArray Captions() override { return {}; }
    int CaptionCount() override { return captionCount; }
    void PublishCaption(int row) override { calls << QStringLiteral("Publish %1").arg(row); }
    void ClearCaption() override { calls << QStringLiteral("ClearCaption"); }
    bool AddCaption(const QString& a, const QString& b, const QString& c) override {
        calls << QStringLiteral("Add %1|%2|%3").arg(a, b, c);
        if (acceptCaption)
            ++captionCount;
        return acceptCaption;
    }
    // With no time the line ends in "-"; with a time it is formatted as mm:ss, so a body of "7:05"
    // shows up as "Countdown 07:05".
    void StartCountdown(std::optional<QTime> time) override {
        calls << QStringLiteral("Countdown %1")
                     .arg(time ? time->toString(QStringLiteral("mm:ss")) : QStringLiteral("-"));
    }
    // Throws instead of recording, so the route test expects the 409 and its text to pass through
    // Handle as the reply, with nothing in calls.
    void StopCountdown() override { throw RemoteError(409, QStringLiteral("parado")); }
    void ClearCountdown() override { calls << QStringLiteral("ClearCountdown"); }
    void SendMarquee(const QString& text) override { calls << QStringLiteral("Marquee ") + text; }
    void ClearMarquee() override { calls << QStringLiteral("ClearMarquee"); }
    void SetClockOnAir(bool onAir) override {
        calls << (onAir ? QStringLiteral("ClockOn") : QStringLiteral("ClockOff"));
    }
    QStringList EffectTabs() override { return tabs; }
    int EffectTab() override { return tab; }
    // Switches the tab as well as recording it, so later EffectNames calls and later rows of the
    // same test see the new tab.
    void ChooseEffectTab(int t) override {
        calls << QStringLiteral("Tab %1").arg(t);
        tab = t;
    }
    // With tab 1 there is one name; otherwise there are two, and a request for "b.MP3" must
    // resolve to row 1 ("B.mp3"), so file names are matched without regard to case.
    QStringList EffectNames() override {
        return tab == 1 ? QStringList{QStringLiteral("Risa.mp3")}
                        : QStringList{QStringLiteral("a.mp3"), QStringLiteral("B.mp3")};
    }
    void PlayEffect(int row) override { calls << QStringLiteral("Effect %1").arg(row); }
    void StopEffect() override { calls << QStringLiteral("StopEffect"); }
    void AnnounceClock() override { calls << QStringLiteral("Clock"); }
    // Holds the stored CSV bytes of each day's log, header included, keyed by date.
    QMap<QDate, QByteArray> asrun;
    // A day that was never stored yields an empty QByteArray, which lets the API's no-log path be
    // exercised.
    QByteArray AsRunCsv(QDate day) override {
        calls << QStringLiteral("AsRun ") + day.toString(Qt::ISODate);
        return asrun.value(day);
    }
    // Joins every stored day in QMap order, that is by ascending date, then keeps the last count
    // records. Each CSV's first record is its header, so removeFirst drops it before joining.
    QList<QStringList> AsRunLast(int count) override {
        calls << QStringLiteral("Last %1").arg(count);
        QList<QStringList> all;
        for (const QByteArray& csv : asrun) {
            QList<QStringList> records = ParseCsv(csv);
            records.removeFirst();
            all += records;
        }
        // std::max keeps the start at 0 when fewer than count records exist: with 2 records and
        // count 20, mid(0) returns both.
        return all.mid(std::max<qsizetype>(0, all.size() - count));
    }
};

// Sends a request through the same head parser the server uses, with a Content-Length that matches
// the body. A head the parser refuses becomes the ErrorReply the server would send, so a bad
// target never reaches Handle.
HttpReply Call(RemoteApi& api, const QByteArray& method, const QByteArray& target,
               const QByteArray& body = {}) {
    HttpRequest r;
    const HeadParse p = ParseRequestHead(method + ' ' + target + " HTTP/1.1\r\nContent-Length: " +
                                             QByteArray::number(body.size()) + "\r\n\r\n",
                                         r);
    if (p.status != HeadParse::Complete)
        return ErrorReply(p.errorStatus, p.error);
    // The body is attached after parsing because ParseRequestHead reads only up to the blank line.
    r.body = body;
    return api.Handle(r);
}

} // namespace

void TstRemoteProtocol::headsAreParsedOrRefused_data() {
    QTest::addColumn<QByteArray>("head");
    // A nonzero value is the HTTP status that the parse error must carry.
    QTest::addColumn<int>("status"); // 0: complete
    const QByteArray ok = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:9020\r\n\r\n";
    QTest::newRow("plain") << ok << 0;
    QTest::newRow("http/1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << 0;
    // Only HTTP/1.0 and 1.1 are spoken; any other version gets 505 rather than 400.
    QTest::newRow("version") << QByteArray("GET / HTTP/2.0\r\n\r\n") << 505;
    // The request line must split into exactly three parts on single spaces, and the target must
    // begin with "/".
    QTest::newRow("two spaces") << QByteArray("GET  / HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("no slash") << QByteArray("GET api HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("method") << QByteArray("G(T / HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("control in path") << QByteArray("GET /a\x01 HTTP/1.1\r\n\r\n") << 400;
    // The path is checked again after percent-decoding, so an escaped NUL is refused just as a raw
    // control byte is.
    QTest::newRow("nul escaped") << QByteArray("GET /a%00b HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("no colon") << QByteArray("GET / HTTP/1.1\r\nHost\r\n\r\n") << 400;
    // A header line that begins with a space continues the one before it; such folded lines are
    // refused outright.
    QTest::newRow("folded") << QByteArray("GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n") << 400;
    // Chunked bodies are not read, so the request is told to send a length (411).
    QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                             << 411;
    // Content-Length must be plain decimal digits: exponents and signs are 400, and a value too
    // large to hold is also 400 rather than 413.
    QTest::newRow("length text") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n")
                                 << 400;
    QTest::newRow("length sign") << QByteArray("POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n")
                                 << 400;
    QTest::newRow("length huge")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n") << 400;
    // Repeated Content-Length headers are accepted only when they all agree.
    QTest::newRow("lengths differ")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n") << 400;
    QTest::newRow("lengths equal")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n") << 0;
    // A body of 65536 bytes is the largest accepted; one byte more is 413 before any of the body
    // is read.
    QTest::newRow("at the cap") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 65536\r\n\r\n")
                                << 0;
    QTest::newRow("over the cap") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n")
                                  << 413;
    // A single header line of 17000 bytes makes the head too large (431); the size of the head is
    // limited, not just the number of its lines.
    QTest::newRow("long head") << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(17000, 'a') +
                                             "\r\n\r\n")
                               << 431;
    // 101 header lines exceed the header count (431), although each line is short.
    QByteArray many = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 101; ++i)
        many += "X-" + QByteArray::number(i) + ": 1\r\n";
    QTest::newRow("many headers") << many + "\r\n" << 431;
}

void TstRemoteProtocol::headsAreParsedOrRefused() {
    QFETCH(QByteArray, head);
    QFETCH(int, status);
    HttpRequest r;
    const HeadParse p = ParseRequestHead(head, r);
    if (status == 0) {
        QCOMPARE(p.status, HeadParse::Complete);
        // A complete head must be consumed whole, down to its final blank line.
        QCOMPARE(p.headLength, int(head.size()));
    } else {
        QCOMPARE(p.status, HeadParse::Error);
        QCOMPARE(p.errorStatus, status);
        QVERIFY(!p.error.isEmpty());
    }
}

void TstRemoteProtocol::partialHeadsWait() {
    const QByteArray head =
        "POST /api/marquee?x=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\n";
    // Every proper prefix, the empty one included, is Incomplete, so the server keeps reading
    // instead of answering early.
    for (int n = 0; n < head.size(); ++n) {
        HttpRequest r;
        QCOMPARE(ParseRequestHead(head.left(n), r).status, HeadParse::Incomplete);
    }
    // A head that grows past the limit without ending is refused, not awaited.
    HttpRequest r;
    // Without this refusal a head that never ends would keep the read buffer growing; past the
    // size limit the parser reports Error even though no blank line has been seen.
    QCOMPARE(ParseRequestHead("GET / HTTP/1.1\r\nX: " + QByteArray(20000, 'a'), r).status,
             HeadParse::Error);
    // Bytes after the head (the body, a pipelined request) are not part of it.
    const HeadParse p = ParseRequestHead(head + "body", r);
    // headLength stops at the blank line, so the 4 bytes that follow are left for the caller to
    // read as the body, using contentLength.
    QCOMPARE(p.headLength, int(head.size()));
    QCOMPARE(r.contentLength, 4);
}

void TstRemoteProtocol::requestFields() {
    HttpRequest r;
    // The path's escapes are decoded as UTF-8 (%C3%B3 becomes "ó") and the query is cut off.
    // Header names match in any case, and values are trimmed of surrounding spaces.
    QCOMPARE(ParseRequestHead("GET /api/caption%C3%B3/1?token=a%2Bb&x HTTP/1.1\r\n"
                              "HOST:  127.0.0.1:9020 \r\nConnection: Upgrade, keep-alive\r\n"
                              "Upgrade: WebSocket\r\n\r\n",
                              r)
                 .status,
             HeadParse::Complete);
    QCOMPARE(r.path, QStringLiteral("/api/captionó/1"));
    QCOMPARE(r.Header("host"), QByteArray("127.0.0.1:9020"));
    // The token query value is percent-decoded with %2B giving "+", so a "+" is not read as a
    // space.
    QCOMPARE(RequestToken(r), QByteArray("a+b"));
    QVERIFY(r.KeepAlive());
    // Upgrade is one entry of a comma-separated Connection list, and "WebSocket" matches whatever
    // its case.
    QVERIFY(r.IsWebSocketUpgrade());
    // The same HttpRequest is reused, so each parse must reset the fields the one before it set:
    // HTTP/1.0 without a Connection header is not keep-alive, and neither is 1.1 with "close".
    QVERIFY(ParseRequestHead("GET / HTTP/1.0\r\n\r\n", r).status == HeadParse::Complete);
    QVERIFY(!r.KeepAlive());
    QVERIFY(ParseRequestHead("GET / HTTP/1.1\r\nConnection: close\r\n\r\n", r).status ==
            HeadParse::Complete);
    QVERIFY(!r.KeepAlive());

    // The wire form carries the reason phrase, a Content-Length that counts the body's bytes, and
    // a JSON body holding both error and status. Key order is left free, hence the two accepted
    // endings, and no CORS headers are added.
    const QByteArray wire = SerializeReply(ErrorReply(404, QStringLiteral("No existe")), true);
    QVERIFY(wire.startsWith("HTTP/1.1 404 Not Found\r\n"));
    const QByteArray body = wire.mid(wire.indexOf("\r\n\r\n") + 4);
    QVERIFY(wire.contains("Content-Length: " + QByteArray::number(body.size()) + "\r\n"));
    QVERIFY(wire.endsWith("{\"error\":\"No existe\",\"status\":404}") ||
            wire.endsWith("{\"status\":404,\"error\":\"No existe\"}"));
    QVERIFY(!wire.contains("Access-Control"));
    // With the third argument set, the serialized reply ends at the blank line, so no body bytes
    // follow the head.
    QVERIFY(SerializeReply(JsonReply(200, QByteArray("{}")), false, true).endsWith("\r\n\r\n"));
}

void TstRemoteProtocol::tokensAndHosts() {
    // The token must match byte for byte and in length. An empty token never matches, not even
    // another empty one, so an unset token admits nobody.
    QVERIFY(TokensEqual("abc", "abc"));
    QVERIFY(!TokensEqual("abd", "abc"));
    QVERIFY(!TokensEqual("ab", "abc"));
    QVERIFY(!TokensEqual("abcd", "abc"));
    QVERIFY(!TokensEqual("", ""));
    QVERIFY(!TokensEqual("x", ""));
    // Loopback means any address starting 127, "localhost" in any case, or the bracketed IPv6
    // loopback, each with or without a port.
    for (const char* host : {"127.0.0.1", "127.0.0.1:9020", "localhost:1", "LOCALHOST",
                             "[::1]:9020", "[::1]", "127.1.2.3"})
        QVERIFY2(IsLoopbackHostHeader(host), host);
    // Names that only begin or end with loopback text are refused, as are other addresses, text
    // after the closing bracket, and an empty Host.
    for (const char* host : {"evil.example", "evil.example:9020", "localhost.evil.example",
                             "127.0.0.1.evil.example", "[::2]", "192.168.1.5:9020", "[::1]x", ""})
        QVERIFY2(!IsLoopbackHostHeader(host), host);
}

void TstRemoteProtocol::accessRules() {
    // The parse status is ignored here; every head built below is complete because the headers
    // string ends each line and a final CRLF closes the head.
    auto request = [](const QByteArray& headers) {
        HttpRequest r;
        ParseRequestHead("GET /api/state HTTP/1.1\r\n" + headers + "\r\n", r);
        return r;
    };
    // A default AccessPolicy admits loopback clients with no token, as the first cases show;
    // network clears loopbackOnly to accept any host.
    const AccessPolicy loopback;
    AccessPolicy withToken;
    withToken.token = "t0ken";
    AccessPolicy network;
    network.token = "t0ken";
    network.loopbackOnly = false;
    // A missing Host is allowed on loopback. A foreign or "null" Origin, or a foreign Host, is 403
    // before any token check, while a missing or wrong token is 401. The token may come as a
    // Bearer credential, with the scheme in any case, or in the custom header; Basic is not read.
    const struct {
        const char* headers;
        const AccessPolicy* policy;
        int status; // 0: allowed
    } cases[] = {
        {"Host: 127.0.0.1:9020\r\n", &loopback, 0},
        {"", &loopback, 0},
        {"Host: 127.0.0.1:9020\r\nOrigin: http://127.0.0.1:9020\r\n", &loopback, 0},
        {"Host: 127.0.0.1:9020\r\nOrigin: http://evil.example\r\n", &loopback, 403},
        {"Host: 127.0.0.1:9020\r\nOrigin: null\r\n", &loopback, 403},
        {"Host: evil.example:9020\r\nOrigin: http://evil.example:9020\r\n", &loopback, 403},
        {"Host: 127.0.0.1\r\n", &withToken, 401},
        {"Host: 127.0.0.1\r\nAuthorization: Bearer t0ken\r\n", &withToken, 0},
        {"Host: 127.0.0.1\r\nAuthorization: bearer t0ken\r\n", &withToken, 0},
        {"Host: 127.0.0.1\r\nAuthorization: Basic t0ken\r\n", &withToken, 401},
        {"Host: 10.0.0.2:9020\r\nX-Tavoria-Token: t0ken\r\n", &network, 0},
        {"Host: 10.0.0.2:9020\r\nX-Tavoria-Token: t0ke\r\n", &network, 401},
        {"Host: 10.0.0.2:9020\r\n", &network, 401},
    };
    for (const auto& t : cases) {
        const auto refusal = CheckAccess(request(t.headers), *t.policy);
        QVERIFY2((refusal ? refusal->status : 0) == t.status, t.headers);
    }

    // The overlay pages' own files load without the token (a browser source that
    // lacks it still gets a page, which stays transparent); pictures, the live data
    // and every order still need it. A page opened as a local file (origin "null"
    // or "file://") may load those files and listen to the events, nothing else.
    const struct {
        const char* line;
        const char* headers;
        const AccessPolicy* policy;
        int status;
    } pages[] = {
        {"GET /overlay/lowerthird", "Host: 127.0.0.1\r\n", &withToken, 0},
        {"GET /overlay/", "Host: 127.0.0.1\r\n", &withToken, 0},
        {"GET /overlay", "Host: 127.0.0.1\r\n", &withToken, 0},
        {"HEAD /overlay/overlay.js", "Host: 127.0.0.1\r\n", &withToken, 0},
        {"GET /overlay/clock.css", "Host: 10.0.0.2:9020\r\n", &network, 0},
        {"GET /overlay/Lato-Bold.ttf", "Host: 10.0.0.2:9020\r\n", &network, 0},
        {"GET /overlay/logo.png", "Host: 10.0.0.2:9020\r\n", &network, 401},
        {"GET /overlay/logo.png?token=t0ken", "Host: 10.0.0.2:9020\r\n", &network, 0},
        {"GET /overlay/sub/clock.css", "Host: 127.0.0.1\r\n", &withToken, 401},
        {"GET /overlay/.clock.css", "Host: 127.0.0.1\r\n", &withToken, 401},
        {"POST /overlay/clock", "Host: 127.0.0.1\r\n", &withToken, 401},
        {"GET /overlayx/clock.css", "Host: 127.0.0.1\r\n", &withToken, 401},
        {"GET /api/events", "Host: 127.0.0.1\r\n", &withToken, 401},
        {"GET /api/events?token=t0ken", "Host: 127.0.0.1:9020\r\nOrigin: null\r\n", &withToken, 0},
        {"GET /api/events", "Host: 127.0.0.1:9020\r\nOrigin: file://\r\n", &loopback, 0},
        {"GET /api/events", "Host: 127.0.0.1:9020\r\nOrigin: http://evil.example\r\n", &loopback,
         403},
        {"GET /overlay/Lato-Regular.ttf", "Host: 127.0.0.1:9020\r\nOrigin: null\r\n", &withToken,
         0},
        {"GET /api/state?token=t0ken", "Host: 127.0.0.1:9020\r\nOrigin: null\r\n", &withToken, 403},
        {"POST /api/captions/clear?token=t0ken", "Host: 127.0.0.1:9020\r\nOrigin: file://\r\n",
         &withToken, 403},
    };
    // Each case is parsed the same way as the access cases above, with the request line taken from
    // the table instead of a fixed GET of the state route.
    for (const auto& t : pages) {
        HttpRequest r;
        ParseRequestHead(QByteArray(t.line) + " HTTP/1.1\r\n" + t.headers + "\r\n", r);
        const auto refusal = CheckAccess(r, *t.policy);
        QVERIFY2((refusal ? refusal->status : 0) == t.status, t.line);
    }
}

void TstRemoteProtocol::settingsRoundTrip() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("config.ini"));
    {
        // A TIniDocument opened on a file that does not exist yet reads as empty, so every setting
        // takes its default: disabled, the default port, a loopback bind and no token.
        const TIniDocument empty(file);
        const RemoteSettings s = LoadRemoteSettings(empty);
        QCOMPARE(s, RemoteSettings());
        QCOMPARE(s.enabled, false);
        QCOMPARE(s.port, 9020);
        QCOMPARE(s.bind, QStringLiteral("127.0.0.1"));
        QVERIFY(s.token.isEmpty());
    }
    TIniDocument ini(file);
    // Defaults are not written into a file that has no such section.
    ini.Parse(QStringLiteral("[CONFIG]\nA=1"));
    // Saving settings that are all defaults into a file without the section leaves the file as it
    // was.
    SaveRemoteSettings(ini, RemoteSettings());
    QVERIFY(!ini.SectionExists(QStringLiteral("REMOTO")));
    // A port above 65535 and an empty Bind each fall back to their defaults, while Enabled and the
    // token are still read.
    ini.Parse(QStringLiteral("[REMOTO]\nEnabled=1\nPort=70000\nBind=\nToken=a b"));
    RemoteSettings s = LoadRemoteSettings(ini);
    QCOMPARE(s.enabled, true);
    QCOMPARE(s.port, 9020);
    QCOMPARE(s.bind, QStringLiteral("127.0.0.1"));
    s.port = 9100;
    s.bind = QStringLiteral("0.0.0.0");
    // Save, then Update to write the file; a fresh TIniDocument on the same path must load the
    // same settings, the token with its space included.
    SaveRemoteSettings(ini, s);
    ini.Update();
    QCOMPARE(LoadRemoteSettings(TIniDocument(file)), s);

    RemoteServerConfig config;
    QString error;
    // Beyond loopback a token shorter than 16 characters is refused, by its length.
    QVERIFY(!RemoteServerConfigFor(s, config, &error));
    QVERIFY2(error.contains(QStringLiteral("16 caracteres")), qPrintable(error));
    s.token = QStringLiteral("a b-456789012345"); // 16, a space inside
    // The any-IPv4 bind becomes QHostAddress::AnyIPv4, and the token is passed on as its UTF-8
    // bytes, inner space kept.
    QVERIFY(RemoteServerConfigFor(s, config, &error));
    QCOMPARE(config.bind, QHostAddress(QHostAddress::AnyIPv4));
    QCOMPARE(config.token, QByteArray("a b-456789012345"));
    // The token is trimmed before counting: 19 characters with spaces, but 15 without them, so it
    // is refused.
    s.token = QStringLiteral("  a b-45678901234  "); // 15 once trimmed
    QVERIFY(!RemoteServerConfigFor(s, config, &error));
    // On loopback any token will do.
    s.bind = QStringLiteral("127.0.0.1");
    s.token = QStringLiteral("x");
    QVERIFY(RemoteServerConfigFor(s, config, &error));
    s.bind = QStringLiteral("0.0.0.0");
    // An empty token beyond loopback is refused with a message of its own that names the token.
    s.token.clear();
    QVERIFY(!RemoteServerConfigFor(s, config, &error));
    QVERIFY(error.contains(QStringLiteral("token")));
    // "localhost" is resolved to a loopback address, while a name that is not loopback is refused.
    s.bind = QStringLiteral("localhost");
    QVERIFY(RemoteServerConfigFor(s, config, &error));
    QVERIFY(config.bind.isLoopback());
    s.bind = QStringLiteral("desk.example");
    QVERIFY(!RemoteServerConfigFor(s, config, &error));

    // The 16 characters are counted as characters: 8 emoji (16 UTF-16 units) are 8.
    const QString emoji = QStringLiteral("\U0001F600");
    const struct {
        QString token;
        bool accepted;
    } lengths[] = {
        {emoji.repeated(8), false},
        {emoji.repeated(15), false},
        {emoji.repeated(16), true},
        {QStringLiteral("\u00f1").repeated(16), true},
        {QStringLiteral("\u00f1").repeated(15), false},
    };
    s.bind = QStringLiteral("0.0.0.0");
    // For each token, both the settings check and RemoteServer::Start are run. Only the refusals
    // are asserted for the server, on port 0 with no listen retries; each server is destroyed at
    // the end of its iteration.
    for (const auto& t : lengths) {
        s.token = t.token;
        QVERIFY2(RemoteServerConfigFor(s, config, &error) == t.accepted, qPrintable(t.token));
        // The server itself applies the same rule to what it is given.
        RemoteServerConfig direct;
        direct.bind = QHostAddress(QHostAddress::AnyIPv4);
        direct.port = 0;
        direct.token = t.token.toUtf8();
        direct.retryListenMs = 0;
        RemoteServer server;
        QString serverError;
        const bool started = server.Start(direct, &serverError);
        if (!t.accepted) {
            QVERIFY2(!started, qPrintable(t.token));
            QVERIFY2(serverError.contains(QStringLiteral("16 caracteres")),
                     qPrintable(serverError));
        }
    }
}

void TstRemoteProtocol::minutesAndSeconds() {
    // Minutes have one or two digits from 0 to 59, and seconds have exactly two digits from 0 to
    // 59. The result is a QTime with hour 0, or an empty optional for anything else.
    QCOMPARE(ParseMinutesSeconds(QStringLiteral("05:00")), QTime(0, 5, 0));
    QCOMPARE(ParseMinutesSeconds(QStringLiteral("7:09")), QTime(0, 7, 9));
    QCOMPARE(ParseMinutesSeconds(QStringLiteral("59:59")), QTime(0, 59, 59));
    for (const char* bad : {"60:00", "5:60", "5", "05:0", "aa:bb", "-1:00", "05:00:00", ""})
        QVERIFY2(!ParseMinutesSeconds(QString::fromLatin1(bad)), bad);
}

void TstRemoteProtocol::asRunDaysAndLastAirings() {
    FakeDesk desk;
    RemoteApi api(&desk);
    const QDate today = QDate::currentDate();
    // A fixed day next to today gives two separate logs, so the tests can ask for a day by date
    // and also read across days.
    const QDate day(2026, 12, 12);
    Airing a;
    a.id = QStringLiteral("id-1");
    // This airing begins one day and ends the next; it is stored under its start day.
    a.start = QDateTime(day, QTime(23, 59, 58, 5));
    a.end = QDateTime(day.addDays(1), QTime(0, 0, 1, 10));
    a.plannedMs = 4000;
    a.row = 3;
    // A comma, quotes and a line break in the name check that CSV quoting survives writing and
    // parsing.
    a.name = QStringLiteral("Clip, \"el bueno\"\nsegunda línea");
    a.location = QStringLiteral("/media/clip.mp4");
    a.ending = AiringEnd::Next;
    Airing b = a;
    b.id = QStringLiteral("id-2");
    b.start = QDateTime(today, QTime(10, 0));
    b.end = b.start.addSecs(5);
    b.source = AiringSource::Effect;
    b.ending = AiringEnd::End;
    // Each stored log is a header plus one line, in the same form the desk writes.
    desk.asrun[day] = AsRunHeader() + AsRunLine(a);
    desk.asrun[today] = AsRunHeader() + AsRunLine(b);

    // A day as JSON objects named by the columns, quotes and line breaks intact.
    HttpReply r = Call(api, "GET", "/api/asrun?date=2026-12-12");
    QCOMPARE(r.status, 200);
    QJsonObject body = QJsonDocument::fromJson(r.body).object();
    QCOMPARE(body.value("date").toString(), QStringLiteral("2026-12-12"));
    QJsonArray airings = body.value("airings").toArray();
    QCOMPARE(airings.size(), 1);
    // Records come back as objects keyed by column name, and every value is a string as read from
    // the CSV: row 3 becomes "3", and AiringEnd::Next becomes "siguiente".
    QCOMPARE(airings[0].toObject().value("nombre").toString(), a.name);
    QCOMPARE(airings[0].toObject().value("terminacion").toString(), QStringLiteral("siguiente"));
    QCOMPARE(airings[0].toObject().value("fila").toString(), QStringLiteral("3"));
    // Each object has exactly one key per column, no more and no fewer.
    QCOMPARE(airings[0].toObject().keys().size(), AsRunColumns().size());

    // Today by default; the file as written with format=csv.
    r = Call(api, "GET", "/api/asrun");
    QCOMPARE(r.status, 200);
    QCOMPARE(desk.calls.last(), QStringLiteral("AsRun ") + today.toString(Qt::ISODate));
    QCOMPARE(QJsonDocument::fromJson(r.body).object().value("airings").toArray().size(), 1);
    // format=csv returns the stored bytes unchanged, with a text/csv content type.
    r = Call(api, "GET", "/api/asrun?date=2026-12-12&format=csv");
    QCOMPARE(r.status, 200);
    QVERIFY(r.contentType.startsWith("text/csv"));
    QCOMPARE(r.body, desk.asrun[day]);
    // A day without a log: no airings, and a CSV of the header alone.
    r = Call(api, "GET", "/api/asrun?date=2020-01-01");
    QCOMPARE(QJsonDocument::fromJson(r.body).object().value("airings").toArray().size(), 0);
    QCOMPARE(Call(api, "GET", "/api/asrun?date=2020-01-01&format=csv").body, AsRunHeader());

    // The last airings, newest last, across the two days.
    r = Call(api, "GET", "/api/asrun?last=20");
    QCOMPARE(r.status, 200);
    QCOMPARE(desk.calls.last(), QStringLiteral("Last 20"));
    airings = QJsonDocument::fromJson(r.body).object().value("airings").toArray();
    QCOMPARE(airings.size(), 2);
    QCOMPARE(airings[1].toObject().value("origen").toString(), QStringLiteral("efecto"));

    // Refused before the desk is asked.
    for (const char* target : {"/api/asrun?date=2026-13-01", "/api/asrun?date=12/12/2026",
                               "/api/asrun?date=2026-1-1", "/api/asrun?last=0", "/api/asrun?last=x",
                               "/api/asrun?last=501", "/api/asrun?format=xml"}) {
        desk.calls.clear();
        r = Call(api, "GET", target);
        QVERIFY2(r.status == 400, target);
        QVERIFY2(desk.calls.isEmpty(), target);
    }
    QCOMPARE(Call(api, "POST", "/api/asrun").status, 405);
}

void TstRemoteProtocol::routesCallTheDesk() {
    FakeDesk desk;
    RemoteApi api(&desk);
    // Rows run in order against one FakeDesk, so its tab and captionCount carry over from one row
    // to the next.
    const struct {
        const char* method;
        const char* target;
        QByteArray body;
        int status;
        // Only the first recorded call is compared, so a route may make further calls after it.
        const char* call; // what the desk was asked, "" for nothing
    } cases[] = {
        {"POST", "/api/next/", {}, 200, "Next"},
        {"POST", "/api/playlist/3/next", {}, 200, "MakeNext 2"},
        {"POST", "/api/playlist/03/next", {}, 400, ""},
        {"POST", "/api/captions/2/publish", {}, 200, "Publish 1"},
        {"POST", "/api/captions/clear", {}, 200, "ClearCaption"},
        {"GET", "/api/captions/clear", {}, 405, ""},
        {"POST", "/api/captions", R"({"speaker":"Ana","talk":"Tema","details":"Sala"})", 201,
         "Add Ana|Tema|Sala"},
        {"POST", "/api/captions", R"({"speaker":"Ana","talk":"Tema"})", 201, "Add Ana|Tema|"},
        {"POST", "/api/captions", R"({"speaker":"Ana","talk":"Te"})", 201, "Add Ana|Te|"},
        {"POST", "/api/captions", R"({"speaker":"Ana","talk":"Tema","details":"a\tb"})", 400, ""},
        {"POST", "/api/countdown/start", {}, 200, "Countdown -"},
        {"POST", "/api/countdown/start", R"({"time":"7:05"})", 200, "Countdown 07:05"},
        {"POST", "/api/countdown/stop", {}, 409, ""},
        {"POST", "/api/countdown/clear", {}, 200, "ClearCountdown"},
        {"POST", "/api/marquee/clear", {}, 200, "ClearMarquee"},
        {"POST", "/api/clock/clear", {}, 200, "ClockOff"},
        {"POST", "/api/clock/show", {}, 200, "ClockOn"},
        {"GET", "/api/clock/show", {}, 405, ""},
        {"POST", "/api/marquee", R"({"text":"A\r\nB"})", 200, "Marquee A\r\nB"},
        {"POST", "/api/effects/play", R"({"file":"b.MP3"})", 200, "Effect 1"},
        {"POST", "/api/effects/play", R"({"tab":"Risas","row":1})", 200, "Tab 1"},
        {"POST", "/api/effects/play", R"({"tab":2,"row":1})", 200, "Effect 0"},
        {"POST", "/api/effects/tab", R"({"row":1})", 400, ""},
        {"POST", "/api/clock/announce", {}, 200, "Clock"},
        {"HEAD", "/api/state", {}, 200, ""},
    };
    for (const auto& t : cases) {
        desk.calls.clear();
        const HttpReply reply = Call(api, t.method, t.target, t.body);
        const QString what =
            QStringLiteral("%1 %2 %3 -> %4 %5 %6")
                .arg(QLatin1String(t.method), QLatin1String(t.target), QString::fromUtf8(t.body))
                .arg(reply.status)
                .arg(QString::fromUtf8(reply.body), desk.calls.join(u';'));
        QVERIFY2(reply.status == t.status, qPrintable(what));
        if (*t.call)
            QVERIFY2(!desk.calls.isEmpty() && desk.calls.first() == QString::fromUtf8(t.call),
                     qPrintable(what));
        else
            QVERIFY2(desk.calls.isEmpty(), qPrintable(what));
    }
    // The editor refusing a caption (its two-character rule) is bad input, and the
    // answer of an added one names its row.
    desk.acceptCaption = false;
    // With acceptCaption false, AddCaption returns false, and that must come back as 400.
    QCOMPARE(Call(api, "POST", "/api/captions", R"({"speaker":"Ana","talk":"T"})").status, 400);
    desk.acceptCaption = true;
    const HttpReply added =
        Call(api, "POST", "/api/captions", R"({"speaker":"Ana","talk":"Tema"})");
    // The reply's "number" equals captionCount after the add, which is the 1-based number of the
    // caption just added, whatever earlier rows left in the count.
    QCOMPARE(QJsonDocument::fromJson(added.body).object().value(QStringLiteral("number")).toInt(),
             desk.captionCount);
}

void TstRemoteProtocol::unknownPathsAndWrongMethods_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    // The expected value of the Allow header lists every method the path takes, such as "GET,
    // POST" for captions; empty means the reply must have no Allow header.
    QTest::addColumn<QByteArray>("allow"); // the Allow header of a 405, "" for none
    // Every route once with a method it does not take.
    const struct {
        const char* target;
        const char* wrongMethod;
        const char* allow;
    } routes[] = {
        {"/api/state", "POST", "GET"},
        {"/api/playlist", "POST", "GET"},
        {"/api/next", "GET", "POST"},
        {"/api/playpause", "HEAD", "POST"},
        {"/api/stop", "PUT", "POST"},
        {"/api/repeat", "GET", "POST"},
        {"/api/stop-after", "DELETE", "POST"},
        {"/api/playlist/2/next", "GET", "POST"},
        {"/api/captions", "PUT", "GET, POST"},
        {"/api/captions", "DELETE", "GET, POST"},
        {"/api/captions/clear", "GET", "POST"},
        {"/api/captions/1/publish", "GET", "POST"},
        {"/api/countdown/start", "GET", "POST"},
        {"/api/countdown/stop", "PATCH", "POST"},
        {"/api/marquee", "GET", "POST"},
        {"/api/effects", "POST", "GET"},
        {"/api/effects/tab", "GET", "POST"},
        {"/api/effects/play", "GET", "POST"},
        {"/api/effects/stop", "GET", "POST"},
        {"/api/clock/announce", "GET", "POST"},
    };
    // HEAD on a POST-only route is 405 as well; HEAD is answered only where GET is, as with the
    // state route.
    for (const auto& r : routes)
        QTest::addRow("%s %s", r.wrongMethod, r.target)
            << QByteArray(r.wrongMethod) << QByteArray(r.target) << 405 << QByteArray(r.allow);
    // A trailing "/" is the same route; the method is checked before the row number.
    QTest::newRow("trailing slash")
        << QByteArray("GET") << QByteArray("/api/captions/clear/") << 405 << QByteArray("POST");
    // The method is rejected before the row segment is parsed, so "x" in place of a number still
    // gives 405, not 400 or 404.
    QTest::newRow("row not a number")
        << QByteArray("GET") << QByteArray("/api/playlist/x/next") << 405 << QByteArray("POST");
    // Paths match exactly and in case: an empty segment, an extra segment, a missing row or
    // "/api/State" is 404 for every method.
    for (const char* target :
         {"/api/", "/api/nothing", "/api/playlist/1", "/api/playlist/1/next/now", "/api/captions/1",
          "/api/captions/publish", "/api/effects/tab/1", "/api/State", "/api/countdown",
          "/api//next"})
        for (const char* method : {"GET", "POST", "PUT"})
            QTest::addRow("%s %s", method, target)
                << QByteArray(method) << QByteArray(target) << 404 << QByteArray();
}

// A path no route has is 404; a route asked with a method it does not take is 405,
// and its Allow header names every method of that path.
void TstRemoteProtocol::unknownPathsAndWrongMethods() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, allow);
    FakeDesk desk;
    RemoteApi api(&desk);
    const HttpReply reply = Call(api, method, target);
    QVERIFY2(
        reply.status == status,
        qPrintable(QStringLiteral("%1: %2").arg(reply.status).arg(QString::fromUtf8(reply.body))));
    QByteArrayList allowHeaders;
    // The header name is compared without regard to case, and the result must be exactly one Allow
    // value, or none at all.
    for (const auto& [name, value] : reply.headers)
        if (name.compare("Allow", Qt::CaseInsensitive) == 0)
            allowHeaders << value;
    QCOMPARE(allowHeaders, allow.isEmpty() ? QByteArrayList() : QByteArrayList{allow});
    QVERIFY2(desk.calls.isEmpty(), qPrintable(desk.calls.join(u';')));
    // Error replies carry a JSON body whose status matches the HTTP status and whose error text is
    // never empty.
    const QJsonObject body = QJsonDocument::fromJson(reply.body).object();
    QCOMPARE(body.value(QStringLiteral("status")).toInt(), status);
    QVERIFY(!body.value(QStringLiteral("error")).toString().isEmpty());
}

// A designer's folder may hold links, but a file is served only when its real path
// lies inside the folder: links to the desk's config.ini (with the token) or to
// the system's files are refused, and nothing else is served in their place.
void TstRemoteProtocol::overlayFilesStayInsideTheirFolder() {
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString folder = work.filePath(QStringLiteral("overlays"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/fonts")));
    // Written through a lambda because QVERIFY returns from the enclosing function on failure,
    // which here ends only the lambda.
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(work.filePath(QStringLiteral("config.ini")), "[REMOTO]\nToken=secret\n");
    write(folder + QStringLiteral("/mine.css"), "#mine {}");
    write(folder + QStringLiteral("/fonts/face.woff2"), "font bytes");
    const struct {
        const char* link;   // a link made in the folder
        const char* target; // what it points to
    } links[] = {
        {"leak.css", "../config.ini"},
        {"passwd.css", "/etc/passwd"},
        {"environ.css", "/proc/self/environ"},
        {"clock.css", "../config.ini"}, // in place of a built-in file
        {"broken.css", "nowhere.css"},
        {"alias.css", "mine.css"},
        {"face.woff2", "fonts/face.woff2"},
        {"loop.css", "loop.css"},
    };
    // QFile::link creates a symbolic link whose target is resolved relative to the link's folder,
    // so "../config.ini" points just outside the overlay folder.
    for (const auto& l : links)
        QVERIFY(QFile::link(QString::fromLatin1(l.target),
                            folder + QLatin1Char('/') + QString::fromLatin1(l.link)));
    const struct {
        const char* path;
        const char* body; // nullptr: 404
    } cases[] = {
        {"/overlay/mine.css", "#mine {}"},     {"/overlay/alias.css", "#mine {}"},
        {"/overlay/face.woff2", "font bytes"}, {"/overlay/leak.css", nullptr},
        {"/overlay/passwd.css", nullptr},      {"/overlay/environ.css", nullptr},
        {"/overlay/clock.css", nullptr},       {"/overlay/broken.css", nullptr},
        {"/overlay/loop.css", nullptr},
    };
    for (const auto& t : cases) {
        const auto file = OverlayFile(QString::fromLatin1(t.path), folder, {});
        if (!t.body) {
            QVERIFY2(!file, qPrintable(QStringLiteral("%1 served: %2")
                                           .arg(QLatin1String(t.path),
                                                QString::fromUtf8(file->body.left(40)))));
            continue;
        }
        QVERIFY2(file, t.path);
        QCOMPARE(file->body, QByteArray(t.body));
    }
    // The folder reached through a link of its own is still the folder.
    const QString linkedFolder = work.filePath(QStringLiteral("linked"));
    // The folder is opened through a link to itself; the rule must hold against the folder's
    // resolved path, so inside files are still served and outside ones still refused.
    QVERIFY(QFile::link(folder, linkedFolder));
    QVERIFY(OverlayFile(QStringLiteral("/overlay/mine.css"), linkedFolder, {}));
    QVERIFY(!OverlayFile(QStringLiteral("/overlay/leak.css"), linkedFolder, {}));

    // A file is read once while it is unchanged: every answer shares its bytes,
    // so clients that ask for a large picture hold no copies of their own.
    write(folder + QStringLiteral("/big.png"), QByteArray(1 << 20, 'x'));
    const auto first = OverlayFile(QStringLiteral("/overlay/big.png"), folder, {});
    const auto second = OverlayFile(QStringLiteral("/overlay/big.png"), folder, {});
    QVERIFY(first && second);
    QCOMPARE(second->body.constData(), first->body.constData());
    // Changed, the new bytes are served.
    write(folder + QStringLiteral("/big.png"), QByteArray(1 << 19, 'y'));
    const auto changed = OverlayFile(QStringLiteral("/overlay/big.png"), folder, {});
    QVERIFY(changed);
    QCOMPARE(changed->body, QByteArray(1 << 19, 'y'));
}

// A caption's field longer than a lower third can show is refused with the
// field's name and the limit; up to it, in characters (emoji included), it is
// taken.
void TstRemoteProtocol::captionFieldsHaveALimit() {
    FakeDesk desk;
    RemoteApi api(&desk);
    // U+1F3A4 is two UTF-16 units but one character, so a field of kMaxCaptionFieldLength of them
    // must still be taken.
    const QString emoji = QStringLiteral("\U0001F3A4");
    const struct {
        const char* field;
        QString text;
        int status;
    } cases[] = {
        {"speaker", QString(kMaxCaptionFieldLength, QLatin1Char('a')), 201},
        {"speaker", QString(kMaxCaptionFieldLength + 1, QLatin1Char('a')), 400},
        {"talk", QString(30000, QLatin1Char('b')), 400},
        {"details", QString(kMaxCaptionFieldLength + 1, QLatin1Char('c')), 400},
        {"talk", emoji.repeated(kMaxCaptionFieldLength), 201},
        {"talk", emoji.repeated(kMaxCaptionFieldLength + 1), 400},
    };
    for (const auto& t : cases) {
        // Each case starts from a valid caption and overwrites only the field under test, so a
        // refusal can come from that field alone.
        QJsonObject body{{QStringLiteral("speaker"), QStringLiteral("Ana")},
                         {QStringLiteral("talk"), QStringLiteral("Tema")}};
        body.insert(QLatin1String(t.field), t.text);
        desk.calls.clear();
        const HttpReply reply =
            Call(api, "POST", "/api/captions", QJsonDocument(body).toJson(QJsonDocument::Compact));
        const QString what = QStringLiteral("%1 of %2: %3 %4")
                                 .arg(QLatin1String(t.field))
                                 .arg(t.text.size())
                                 .arg(reply.status)
                                 .arg(QString::fromUtf8(reply.body.left(200)));
        QVERIFY2(reply.status == t.status, qPrintable(what));
        if (t.status == 400) {
            QVERIFY2(desk.calls.isEmpty(), qPrintable(what));
            const QString error = QJsonDocument::fromJson(reply.body)
                                      .object()
                                      .value(QStringLiteral("error"))
                                      .toString();
            // A refusal names the field and the number 500, and the desk is never asked.
            QVERIFY2(error.contains(QLatin1String(t.field)) &&
                         error.contains(QStringLiteral("500")),
                     qPrintable(error));
        }
    }
}

// The web remote's own words are Spanish, like the window's.
void TstRemoteProtocol::webRemoteSpeaksSpanish() {
    // Registers the resource compiled under the name "remote", which the ":/remote/" paths below
    // need before they can be opened.
    Q_INIT_RESOURCE(remote);
    QByteArray page, script;
    // Each pair maps a resource path to the buffer it fills, so a single loop reads both files.
    for (auto [path, bytes] :
         {std::pair{":/remote/index.html", &page}, std::pair{":/remote/remote.js", &script}}) {
        QFile f(QString::fromLatin1(path));
        QVERIFY2(f.open(QIODevice::ReadOnly), path);
        *bytes = f.readAll();
    }
    for (const char* word : {">Reproducir / Pausa<", ">Detener<"})
        QVERIFY2(page.contains(word), word);
    for (const char* word : {"\"EN EL AIRE\"", "\"conectado\""})
        QVERIFY2(script.contains(word), word);
    // Besides the Spanish labels that must be present, these English texts must be absent, and the
    // script must use "EN EL AIRE" rather than "en directo".
    for (const char* english : {"Play /", ">Stop<"})
        QVERIFY2(!page.contains(english), english);
    for (const char* english : {"ON AIR", "en directo"})
        QVERIFY2(!script.contains(english), english);
}

namespace {

// Builds a playlist row with a zero-based index; the JSON shows it again as "number", index plus
// one.
RowInfo Row(int index, const QString& name, const QString& duration, const QString& path,
            const QString& caption = {}) {
    RowInfo row;
    row.index = index;
    row.name = name;
    row.duration = duration;
    row.path = path;
    row.caption = caption;
    return row;
}

// Only the version is set, so every other key of the state JSON shows its empty form.
DeskState Desk() {
    DeskState s;
    s.version = QStringLiteral("3.2");
    return s;
}

} // namespace

// Declared as a metatype so DeskState can be a QTest data column.
Q_DECLARE_METATYPE(DeskState)

// The state as the remote sends it, byte for byte: the web page, the overlay pages
// and the clients of the push channel read these keys.
void TstRemoteProtocol::stateJson_data() {
    QTest::addColumn<DeskState>("state");
    QTest::addColumn<QByteArray>("json");

    // Expected objects are parsed and then compacted before comparing. QJsonObject sorts keys, so
    // the spacing and order in these literals do not matter, but the keys and values must match
    // exactly.
    const QByteArray empty = R"({
        "caption": null, "clock": "", "clockOnAir": false,
        "countdown": {"onAir": false, "remaining": "", "running": false},
        "current": null, "effect": {"playing": false}, "end_time": "",
        "length": "", "length_ms": 0, "next": null,
        "overlay": {"caption": null, "clock": "", "countdown": "", "marquee": "", "remaining": ""},
        "player": "nothing", "position_ms": 0, "remaining": "", "remaining_ms": 0,
        "repeat": false, "state": "stopped", "stopAfter": false, "version": "3.2"})";
    QTest::newRow("empty desk") << Desk() << empty;

    // remaining_ms is length minus position: 205000 - 61000 = 144000. A row with an empty duration
    // still has the key, as "".
    DeskState playing = Desk();
    playing.player = MediaPlayer::State::Playing;
    playing.current = Row(2, QStringLiteral("Tema ñ"), QStringLiteral("03:25"),
                          QStringLiteral("/música/tema.mp3"), QStringLiteral("Ana"));
    playing.next = Row(3, QStringLiteral("Cierre"), QString(), QStringLiteral("http://radio/x"));
    playing.positionMs = 61000;
    playing.lengthMs = 205000;
    playing.remainingText = QStringLiteral("02:24");
    playing.lengthText = QStringLiteral("03:25");
    // The end time is written as hh:mm:ss; the JSON has no end time when the field is left unset.
    playing.endTime = QTime(21, 7, 5);
    playing.repeat = true;
    playing.clock = QStringLiteral("21:04:41");
    QTest::newRow("playing row with an end time") << playing << QByteArray(R"({
        "caption": null, "clock": "21:04:41", "clockOnAir": false,
        "countdown": {"onAir": false, "remaining": "", "running": false},
        "current": {"caption": "Ana", "duration": "03:25", "index": 2, "name": "Tema ñ",
                    "number": 3, "path": "/música/tema.mp3"},
        "effect": {"playing": false}, "end_time": "21:07:05",
        "length": "03:25", "length_ms": 205000,
        "next": {"caption": "", "duration": "", "index": 3, "name": "Cierre", "number": 4,
                 "path": "http://radio/x"},
        "overlay": {"caption": null, "clock": "", "countdown": "", "marquee": "", "remaining": ""},
        "player": "playing", "position_ms": 61000, "remaining": "02:24", "remaining_ms": 144000,
        "repeat": true, "state": "playing", "stopAfter": false, "version": "3.2"})");

    // A position reported past the length (the length was a guess) leaves no
    // remaining time, never a negative one; a paused row keeps its end time.
    DeskState past = Desk();
    past.player = MediaPlayer::State::Paused;
    past.current = Row(0, QStringLiteral("a"), QStringLiteral("00:05"), QStringLiteral("a.mp3"));
    // The position of 5400 is past the length of 5000, so remaining_ms is 0 and remaining is "",
    // never negative. "length" stays "" because the text comes from lengthText, which is unset
    // here.
    past.positionMs = 5400;
    past.lengthMs = 5000;
    // Midnight is still a valid QTime, so a paused row still shows "00:00:00" as its end time.
    past.endTime = QTime(0, 0, 0);
    past.stopAfter = true;
    QTest::newRow("position past the length") << past << QByteArray(R"({
        "caption": null, "clock": "", "clockOnAir": false,
        "countdown": {"onAir": false, "remaining": "", "running": false},
        "current": {"caption": "", "duration": "00:05", "index": 0, "name": "a", "number": 1,
                    "path": "a.mp3"},
        "effect": {"playing": false}, "end_time": "00:00:00",
        "length": "", "length_ms": 5000, "next": null,
        "overlay": {"caption": null, "clock": "", "countdown": "", "marquee": "", "remaining": ""},
        "player": "paused", "position_ms": 5400, "remaining": "", "remaining_ms": 0,
        "repeat": false, "state": "paused", "stopAfter": true, "version": "3.2"})");

    DeskState countdown = Desk();
    // Both flags are true, so countdown shows onAir and running true along with the remaining
    // text.
    countdown.countdown = {true, true, QStringLiteral("04:30")};
    countdown.clock = QStringLiteral("12:00:00");
    countdown.clockOnAir = true;
    countdown.overlay.clock = QStringLiteral("12:00:00");
    countdown.overlay.countdown = QStringLiteral("04:30");
    // The line break and quotes in the marquee are escaped by the JSON writer and come back
    // unchanged.
    countdown.overlay.marquee = QStringLiteral("Línea 1\nLínea \"2\"");
    countdown.overlay.remaining = QStringLiteral("-00:10");
    QTest::newRow("countdown on air") << countdown << QByteArray(R"({
        "caption": null, "clock": "12:00:00", "clockOnAir": true,
        "countdown": {"onAir": true, "remaining": "04:30", "running": true},
        "current": null, "effect": {"playing": false}, "end_time": "",
        "length": "", "length_ms": 0, "next": null,
        "overlay": {"caption": null, "clock": "12:00:00", "countdown": "04:30",
                    "marquee": "Línea 1\nLínea \"2\"", "remaining": "-00:10"},
        "player": "nothing", "position_ms": 0, "remaining": "", "remaining_ms": 0,
        "repeat": false, "state": "stopped", "stopAfter": false, "version": "3.2"})");

    // An effect on air brings its name and progress; a caption on air and the
    // overlay's caption (any one of its three texts) are objects, not null.
    DeskState effect = Desk();
    // An ended player shows "ended" as its player name but "stopped" as its state.
    effect.player = MediaPlayer::State::Ended;
    effect.effect = {true, QStringLiteral("Risa.mp3"), 0.25};
    effect.caption = CaptionInfo{2, QStringLiteral("Ana"), QStringLiteral("Tema"), QString()};
    // Setting only details makes the overlay's caption an object, with empty speaker and talk.
    effect.overlay.details = QStringLiteral("Sala 2");
    QTest::newRow("effect and caption on air") << effect << QByteArray(R"({
        "caption": {"details": "", "number": 2, "speaker": "Ana", "talk": "Tema"},
        "clock": "", "clockOnAir": false,
        "countdown": {"onAir": false, "remaining": "", "running": false},
        "current": null, "effect": {"name": "Risa.mp3", "playing": true, "progress": 0.25},
        "end_time": "", "length": "", "length_ms": 0, "next": null,
        "overlay": {"caption": {"details": "Sala 2", "speaker": "", "talk": ""}, "clock": "",
                    "countdown": "", "marquee": "", "remaining": ""},
        "player": "ended", "position_ms": 0, "remaining": "", "remaining_ms": 0,
        "repeat": false, "state": "stopped", "stopAfter": false, "version": "3.2"})");

    // A stopped effect says only that, whatever the desk last knew of it.
    DeskState stopped = Desk();
    // A stopped effect shows only playing false; its old name and progress are left out, so the
    // JSON equals the empty desk's.
    stopped.effect = {false, QStringLiteral("Risa.mp3"), 1.0};
    QTest::newRow("effect stopped") << stopped << empty;
}

void TstRemoteProtocol::stateJson() {
    QFETCH(DeskState, state);
    QFETCH(QByteArray, json);
    QJsonParseError error;
    const QJsonDocument expected = QJsonDocument::fromJson(json, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    // StateJson must give exactly the expected bytes once both sides are compacted.
    QCOMPARE(QJsonDocument(StateJson(state)).toJson(QJsonDocument::Compact),
             expected.toJson(QJsonDocument::Compact));
    // What the server sends: the answer of GET /api/state is these bytes.
    FakeDesk desk;
    desk.snapshot = state;
    RemoteApi api(&desk);
    const HttpReply reply = Call(api, "GET", "/api/state");
    QCOMPARE(reply.status, 200);
    // The state route sends those same compact bytes as its body, with nothing reformatted.
    QCOMPARE(reply.body, expected.toJson(QJsonDocument::Compact));
}

// "state" is the transport as the operator sees it, "player" the player's own state.
void TstRemoteProtocol::transportNames_data() {
    QTest::addColumn<int>("player");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mpris");
    using S = MediaPlayer::State;
    const struct {
        S player;
        const char *state, *name, *mpris;
    } table[] = {
        {S::Idle, "stopped", "nothing", "Stopped"},
        {S::Opening, "playing", "opening", "Playing"},
        {S::Buffering, "playing", "buffering", "Playing"},
        {S::Playing, "playing", "playing", "Playing"},
        {S::Paused, "paused", "paused", "Paused"},
        {S::Stopped, "stopped", "stopped", "Stopped"},
        {S::Ended, "stopped", "ended", "Stopped"},
        {S::Error, "stopped", "error", "Stopped"},
        {S(8), "stopped", "unknown", "Stopped"},
    };
    for (const auto& t : table)
        QTest::newRow(t.name) << int(t.player) << QString::fromLatin1(t.state)
                              << QString::fromLatin1(t.name) << QString::fromLatin1(t.mpris);
}

void TstRemoteProtocol::transportNames() {
    QFETCH(int, player);
    QFETCH(QString, state);
    QFETCH(QString, name);
    QFETCH(QString, mpris);
    FakeDesk desk;
    desk.snapshot.player = MediaPlayer::State(player);
    const QJsonObject json = StateJson(desk.snapshot);
    QCOMPARE(json.value(QStringLiteral("state")).toString(), state);
    QCOMPARE(json.value(QStringLiteral("player")).toString(), name);
    // Refresh reads the desk's snapshot, and PlaybackStatus maps the player state to one of the
    // three MPRIS words, following the same table.
    MprisService service(&desk, {});
    service.Refresh();
    QCOMPARE(service.PlaybackStatus(), mpris);
}

// MPRIS shows the row on air, its length and the position from the desk's snapshot.
void TstRemoteProtocol::mprisReadsTheSnapshot() {
    FakeDesk desk;
    MprisService mpris(&desk, {});
    mpris.Refresh();
    // With no current row, the metadata holds only a trackid pointing to the MPRIS "NoTrack"
    // object path, and the position is 0.
    QCOMPARE(
        mpris.Metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
        QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    QCOMPARE(mpris.Metadata().size(), qsizetype(1));
    QCOMPARE(mpris.PositionUs(), qint64(0));

    desk.snapshot.player = MediaPlayer::State::Playing;
    desk.snapshot.current =
        Row(4, QStringLiteral("Tema"), QStringLiteral("03:25"), QStringLiteral("/música/a b.mp3"));
    desk.snapshot.positionMs = 1500;
    desk.snapshot.lengthMs = 205000;
    mpris.Refresh();
    QCOMPARE(mpris.PlaybackStatus(), QStringLiteral("Playing"));
    QVariantMap metadata = mpris.Metadata();
    // The track id ends with the row's index, 4, not with the 1-based number the JSON shows.
    QCOMPARE(metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
             QStringLiteral("/org/tavoria/track/4"));
    QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Tema"));
    // A local path becomes a file URL with its UTF-8 and space percent-encoded.
    QCOMPARE(metadata.value(QStringLiteral("xesam:url")).toString(),
             QStringLiteral("file:///m%C3%BAsica/a%20b.mp3"));
    // MPRIS counts in microseconds: 205000 ms becomes 205000000 and 1500 ms becomes 1500000.
    QCOMPARE(metadata.value(QStringLiteral("mpris:length")).toLongLong(), 205000000LL);
    QCOMPARE(mpris.PositionUs(), qint64(1500000));

    // A stream keeps its address; a length not yet known is left out.
    desk.snapshot.current->path = QStringLiteral("http://radio.example/live");
    desk.snapshot.lengthMs = 0;
    mpris.Refresh();
    metadata = mpris.Metadata();
    QCOMPARE(metadata.value(QStringLiteral("xesam:url")).toString(),
             QStringLiteral("http://radio.example/live"));
    QVERIFY(!metadata.contains(QStringLiteral("mpris:length")));
}

// Runs the tests under a QCoreApplication, with no GUI, which suits parts that need no window.
QTEST_GUILESS_MAIN(TstRemoteProtocol)
#include "tst_remoteprotocol.moc"
