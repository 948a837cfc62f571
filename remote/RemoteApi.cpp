/*
 * Answers the remote control's requests under /api/ by looking each one up in a fixed route table
 * and calling the matching member handler. Handle wraps Dispatch and turns any exception into a
 * JSON error answer: a RemoteError keeps its status, and anything else becomes 500. The handlers
 * read the body with RequestObject and check each value with Text, Line, Integer or PathNumber,
 * which throw RemoteError with status 400 or 404 before the desk is touched. Only then do they
 * call RemoteDesk, and they answer through Done. Done attaches a state snapshot taken after the
 * action, so the client sees what its action changed.
 */
#include "remote/RemoteApi.h"
#include "desk/AsRunLog.h"

#include "desk/CaptionLimits.h"
#include "remote/StateJson.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <cmath>

namespace {

// Validation helpers call this instead of returning an error value, so a handler stops at the
// first bad field; Handle catches the exception and turns it into the JSON answer.
[[noreturn]] void Fail(int status, const QString& message) {
    throw RemoteError(status, message);
}

// An absent key and a JSON null are treated alike. A number or boolean is refused with 400 rather
// than converted, so {"text": 5} fails instead of becoming "5".
QString Text(const QJsonObject& body, const QString& key, bool required) {
    const QJsonValue v = body.value(key);
    if (v.isUndefined() || v.isNull()) {
        if (required)
            Fail(400, QStringLiteral("Falta el campo '%1'").arg(key));
        return {};
    }
    if (!v.isString())
        Fail(400, QStringLiteral("El campo '%1' debe ser texto").arg(key));
    return v.toString();
}

// A single-line text: line breaks and other control characters are refused (a
// caption is one line in the list and in config.ini).
QString Line(const QJsonObject& body, const QString& key, bool required) {
    const QString s = Text(body, key, required);
    // Tab, carriage return and line feed are all in Other_Control, so any of them refuses the
    // whole field.
    for (const QChar c : s)
        if (c.category() == QChar::Other_Control)
            Fail(400, QStringLiteral("El campo '%1' no puede contener saltos de línea ni "
                                     "caracteres de control")
                          .arg(key));
    return s;
}

// A whole number written as a JSON number; nullopt when absent.
std::optional<int> Integer(const QJsonObject& body, const QString& key) {
    const QJsonValue v = body.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    // The NaN default only matters for non-numbers, which isDouble already refuses; a JSON string
    // such as "3" is refused too. The ±1e9 bounds keep the cast to int within range. For example,
    // 3.0 gives 3, while 2.5 fails the floor check.
    const double d = v.toDouble(std::nan(""));
    if (!v.isDouble() || std::floor(d) != d || d < -1e9 || d > 1e9)
        Fail(400, QStringLiteral("El campo '%1' debe ser un número entero").arg(key));
    return int(d);
}

// A row number of a path ("/api/captions/3/publish"), counted from 1.
int PathNumber(const QString& segment, int count, const QString& what) {
    // toInt alone would accept "+3", "-1" and "03", so the extra checks let only plain digits
    // through. "0" passes the format check and then fails the range check with 404. Example: "3"
    // with count 5 returns row 2, while "7" with count 5 is a 404 that names the count.
    bool ok = false;
    const int n = segment.toInt(&ok);
    if (!ok || segment.startsWith(QLatin1Char('+')) || segment.startsWith(QLatin1Char('-')) ||
        (segment.size() > 1 && segment.startsWith(QLatin1Char('0'))))
        Fail(400,
             QStringLiteral("'%1' no es un número de %2 (se cuenta desde 1)").arg(segment, what));
    if (n < 1 || n > count)
        Fail(404,
             QStringLiteral("No existe la fila %1 de %2 (hay %3)").arg(n).arg(what).arg(count));
    return n - 1;
}

} // namespace

std::optional<QTime> ParseMinutesSeconds(const QString& text) {
    // One or two minute digits and exactly two second digits, after trimming surrounding spaces.
    // "5:07" gives 00:05:07, "60:00" matches the pattern but is refused by the 59 limit, and "1:2"
    // does not match.
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const int minutes = m.captured(1).toInt();
    const int seconds = m.captured(2).toInt();
    if (minutes > 59 || seconds > 59)
        return std::nullopt;
    return QTime(0, minutes, seconds);
}

QJsonObject RequestObject(const HttpRequest& request) {
    // A missing or whitespace-only body counts as {}, so routes whose fields are all optional can
    // be posted with no body. Required fields then fail later in Text.
    if (request.body.trimmed().isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError)
        Fail(400, QStringLiteral("El cuerpo no es JSON válido (%1, posición %2)")
                      .arg(error.errorString())
                      .arg(error.offset));
    if (!doc.isObject())
        Fail(400, QStringLiteral("El cuerpo debe ser un objeto JSON"));
    return doc.object();
}

// The default builds the body from Playlist() on every call. A desk may override it to keep the
// bytes between changes to its list.
QByteArray RemoteDesk::PlaylistJson() {
    return QJsonDocument(QJsonObject{{QStringLiteral("rows"), Playlist()}})
        .toJson(QJsonDocument::Compact);
}

// These defaults mean a desk without a log yields no file and no airings. GetAsRun then answers
// with a header-only CSV or an empty list.
QByteArray RemoteDesk::AsRunCsv(QDate) {
    return {};
}

QList<QStringList> RemoteDesk::AsRunLast(int) {
    return {};
}

HttpReply RemoteApi::Handle(const HttpRequest& request) {
    // RemoteError derives from std::runtime_error, so its catch must come first. In the other
    // order, every 4xx would become a 500.
    try {
        return Dispatch(request);
    } catch (const RemoteError& e) {
        return ErrorReply(e.Status(), e.Message());
    } catch (const std::exception& e) {
        return ErrorReply(500, QString::fromUtf8(e.what()));
    } catch (...) {
        return ErrorReply(500, QStringLiteral("Error desconocido"));
    }
}

const QList<RemoteApi::Route>& RemoteApi::Routes() {
    // Built once on first use. Dispatch takes the first route whose pattern and method both fit,
    // so a pattern may repeat only with a different method, as "captions" does for GET and POST.
    static const QList<Route> routes{
        {"GET", "state", &RemoteApi::GetState},
        {"GET", "playlist", &RemoteApi::GetPlaylist},
        {"POST", "next", &RemoteApi::PostNext},
        {"POST", "playpause", &RemoteApi::PostPlayPause},
        {"POST", "stop", &RemoteApi::PostStop},
        {"POST", "repeat", &RemoteApi::PostRepeat},
        {"POST", "stop-after", &RemoteApi::PostStopAfter},
        {"POST", "playlist/*/next", &RemoteApi::PostPlaylistRowNext},
        {"GET", "captions", &RemoteApi::GetCaptions},
        {"POST", "captions", &RemoteApi::PostCaption},
        {"POST", "captions/clear", &RemoteApi::PostCaptionsClear},
        {"POST", "captions/*/publish", &RemoteApi::PostCaptionPublish},
        {"POST", "countdown/start", &RemoteApi::PostCountdownStart},
        {"POST", "countdown/stop", &RemoteApi::PostCountdownStop},
        {"POST", "countdown/clear", &RemoteApi::PostCountdownClear},
        {"POST", "marquee", &RemoteApi::PostMarquee},
        {"POST", "marquee/clear", &RemoteApi::PostMarqueeClear},
        {"POST", "clock/clear", &RemoteApi::PostClockClear},
        {"POST", "clock/show", &RemoteApi::PostClockShow},
        {"GET", "effects", &RemoteApi::GetEffects},
        {"POST", "effects/tab", &RemoteApi::PostEffectsTab},
        {"POST", "effects/play", &RemoteApi::PostEffectsPlay},
        {"POST", "effects/stop", &RemoteApi::PostEffectsStop},
        {"POST", "clock/announce", &RemoteApi::PostClockAnnounce},
        {"GET", "asrun", &RemoteApi::GetAsRun},
    };
    return routes;
}

namespace {

// "/api/x/y" -> "x", "y"; a trailing "/" is ignored.
QStringList ApiSegments(const QString& path) {
    // "/api/playlist/3/next" splits into "", "api", "playlist", "3", "next", and mid(2) keeps the
    // last three. Only one trailing empty segment is dropped, so "/api/state//" keeps an empty
    // segment and fits no route. "/api" gives no segments and ends as a 404.
    QStringList s = path.split(QLatin1Char('/'));
    if (s.size() > 2 && s.last().isEmpty())
        s.removeLast();
    return s.mid(2);
}

// The segment counts must be equal. A "*" fits any single segment, including an empty one, and
// every other segment must match exactly, case included.
bool PathFits(const char* pattern, const QStringList& path) {
    const QStringList p = QString::fromLatin1(pattern).split(QLatin1Char('/'));
    if (p.size() != path.size())
        return false;
    for (qsizetype i = 0; i < p.size(); ++i)
        if (p[i] != QStringLiteral("*") && p[i] != path[i])
            return false;
    return true;
}

bool MethodFits(const QByteArray& routeMethod, const QByteArray& method) {
    // HEAD is answered by the GET handler, and the reply is built the same way as for GET.
    return method == routeMethod || (routeMethod == "GET" && method == "HEAD");
}

} // namespace

HttpReply RemoteApi::Dispatch(const HttpRequest& request) {
    const QStringList path = ApiSegments(request.path);
    // Methods of routes whose path fits but whose method does not, kept once each in table order.
    // For example, GET /api/next finds only the POST route and answers 405 with "Allow: POST".
    QByteArrayList allowed;
    for (const Route& route : Routes()) {
        if (!PathFits(route.pattern, path))
            continue;
        if (MethodFits(route.method, request.method))
            return (this->*route.handler)(Call{request, path});
        if (!allowed.contains(route.method))
            allowed.append(route.method);
    }
    if (allowed.isEmpty())
        return ErrorReply(404, QStringLiteral("Ruta desconocida: %1 %2")
                                   .arg(QString::fromLatin1(request.method), request.path));
    HttpReply reply =
        ErrorReply(405, QStringLiteral("Método no permitido en %1 (use %2)")
                            .arg(request.path, QString::fromLatin1(allowed.join(" o "))));
    reply.AddHeader("Allow", allowed.join(", "));
    return reply;
}

HttpReply RemoteApi::Done(QJsonObject extra, int status) {
    // "ok" and "state" are inserted after the extra fields, so they replace any keys of the same
    // name. The snapshot is taken after the handler's desk call, so it reflects the action.
    extra.insert(QStringLiteral("ok"), true);
    extra.insert(QStringLiteral("state"), StateJson(m_desk->Snapshot()));
    return JsonReply(status, extra);
}

HttpReply RemoteApi::GetState(const Call&) {
    return JsonReply(200, StateJson(m_desk->Snapshot()));
}

// The list is answered as the desk keeps it, without parsing it again.
HttpReply RemoteApi::GetPlaylist(const Call&) {
    return JsonReply(200, m_desk->PlaylistJson());
}

HttpReply RemoteApi::PostNext(const Call&) {
    // Refused with 409 before Next is called, since there is no row to advance to.
    if (m_desk->PlaylistCount() == 0)
        Fail(409, QStringLiteral("La lista de reproducción está vacía"));
    m_desk->Next();
    return Done();
}

HttpReply RemoteApi::PostPlayPause(const Call&) {
    m_desk->PlayPause();
    return Done();
}

HttpReply RemoteApi::PostStop(const Call&) {
    m_desk->Stop();
    return Done();
}

HttpReply RemoteApi::PostRepeat(const Call&) {
    const bool on = m_desk->ToggleRepeat();
    return Done({{QStringLiteral("repeat"), on}});
}

HttpReply RemoteApi::PostStopAfter(const Call&) {
    const bool on = m_desk->ToggleStopAfter();
    return Done({{QStringLiteral("stopAfter"), on}});
}

HttpReply RemoteApi::PostPlaylistRowNext(const Call& call) {
    // path[1] is the segment the "*" matched. PathNumber turns it into the 0-based row that
    // RemoteDesk expects, already checked against the desk's count.
    const int row = PathNumber(call.path[1], m_desk->PlaylistCount(), QStringLiteral("la lista"));
    m_desk->MakeNext(row);
    return Done();
}

HttpReply RemoteApi::GetCaptions(const Call&) {
    return JsonReply(200, QJsonObject{{QStringLiteral("rows"), m_desk->Captions()}});
}

HttpReply RemoteApi::PostCaption(const Call& call) {
    // Line refuses control characters before any length check. An absent "details" becomes the
    // empty text, and the length loop reports only the first field that is too long.
    const QJsonObject body = RequestObject(call.request);
    const QString speaker = Line(body, QStringLiteral("speaker"), true);
    const QString talk = Line(body, QStringLiteral("talk"), true);
    const QString details = Line(body, QStringLiteral("details"), false);
    const QString names[] = {QStringLiteral("speaker"), QStringLiteral("talk"),
                             QStringLiteral("details")};
    const QString* fields[] = {&speaker, &talk, &details};
    for (int j = 0; j < 3; ++j)
        if (CaptionFieldTooLong(*fields[j]))
            Fail(400, QStringLiteral("El campo '%1' admite como mucho %2 caracteres (tiene %3)")
                          .arg(names[j])
                          .arg(kMaxCaptionFieldLength)
                          .arg(CaptionFieldLength(*fields[j])));
    // The editor's own rule decides (two characters of speaker and talk).
    if (!m_desk->AddCaption(speaker, talk, details))
        Fail(400, QStringLiteral("El ponente y la ponencia necesitan al menos 2 caracteres"));
    // The caption count after the add, answered with 201 because a row was created.
    return Done({{QStringLiteral("number"), m_desk->CaptionCount()}}, 201);
}

HttpReply RemoteApi::PostCaptionsClear(const Call&) {
    m_desk->ClearCaption();
    return Done();
}

HttpReply RemoteApi::PostCaptionPublish(const Call& call) {
    const int row = PathNumber(call.path[1], m_desk->CaptionCount(), QStringLiteral("subtítulos"));
    m_desk->PublishCaption(row);
    return Done();
}

HttpReply RemoteApi::PostCountdownStart(const Call& call) {
    const QJsonObject body = RequestObject(call.request);
    std::optional<QTime> time;
    // An absent "time" passes nullopt for the desk to handle. A present "time" of null or a
    // non-string value is refused by Text with 400.
    if (body.contains(QStringLiteral("time"))) {
        time = ParseMinutesSeconds(Text(body, QStringLiteral("time"), true));
        if (!time)
            Fail(400, QStringLiteral("El tiempo del conteo debe ser mm:ss (hasta 59:59)"));
    }
    m_desk->StartCountdown(time);
    return Done();
}

HttpReply RemoteApi::PostCountdownStop(const Call&) {
    m_desk->StopCountdown();
    return Done();
}

HttpReply RemoteApi::PostCountdownClear(const Call&) {
    m_desk->ClearCountdown();
    return Done();
}

HttpReply RemoteApi::PostMarqueeClear(const Call&) {
    m_desk->ClearMarquee();
    return Done();
}

HttpReply RemoteApi::PostClockClear(const Call&) {
    m_desk->SetClockOnAir(false);
    return Done();
}

HttpReply RemoteApi::PostClockShow(const Call&) {
    m_desk->SetClockOnAir(true);
    return Done();
}

HttpReply RemoteApi::PostMarquee(const Call& call) {
    const QJsonObject body = RequestObject(call.request);
    // Uses Text, not Line, so unlike caption fields the marquee text may contain line breaks. The
    // empty text is accepted.
    m_desk->SendMarquee(Text(body, QStringLiteral("text"), true));
    return Done();
}

HttpReply RemoteApi::GetEffects(const Call&) {
    QJsonArray tabs;
    for (const QString& t : m_desk->EffectTabs())
        tabs.append(t);
    QJsonArray rows;
    for (const QString& n : m_desk->EffectNames())
        rows.append(n);
    // The tab is reported counted from 1, so the desk's -1 for "none chosen" appears as 0.
    return JsonReply(200, QJsonObject{{QStringLiteral("tabs"), tabs},
                                      {QStringLiteral("tab"), m_desk->EffectTab() + 1},
                                      {QStringLiteral("rows"), rows}});
}

bool RemoteApi::ChooseTabOf(const QJsonObject& body) {
    // A string must equal a tab name exactly. Any other non-null value goes through Integer, which
    // refuses booleans and fractions with 400 and cannot return nullopt here because null and
    // absent already returned false.
    const QJsonValue tab = body.value(QStringLiteral("tab"));
    if (tab.isUndefined() || tab.isNull())
        return false;
    const QStringList tabs = m_desk->EffectTabs();
    int index = -1;
    if (tab.isString()) {
        index = int(tabs.indexOf(tab.toString()));
        if (index < 0)
            Fail(404, QStringLiteral("No existe la pestaña de efectos '%1'").arg(tab.toString()));
    } else {
        const int n = *Integer(body, QStringLiteral("tab"));
        if (n < 1 || n > tabs.size())
            Fail(404, QStringLiteral("No existe la pestaña de efectos %1 (hay %2)")
                          .arg(n)
                          .arg(tabs.size()));
        index = n - 1;
    }
    // ChooseEffectTab is called only when the tab actually changes, so naming the current tab does
    // nothing to the desk.
    if (index != m_desk->EffectTab())
        m_desk->ChooseEffectTab(index);
    return true;
}

HttpReply RemoteApi::PostEffectsTab(const Call& call) {
    // Here the tab is required, whereas PostEffectsPlay treats it as optional.
    if (!ChooseTabOf(RequestObject(call.request)))
        Fail(400, QStringLiteral("Falta el campo 'tab'"));
    return Done({{QStringLiteral("tab"), m_desk->EffectTab() + 1}});
}

// The effect: its row (from 1) or its file name, in the tab the body names or
// else in the current one.
HttpReply RemoteApi::PostEffectsPlay(const Call& call) {
    const QJsonObject body = RequestObject(call.request);
    // The tab is chosen first so that EffectNames below lists the rows of the named tab.
    ChooseTabOf(body);
    const QStringList names = m_desk->EffectNames();
    // When both "row" and "file" are given, "row" wins. A "row" that is not a whole number fails
    // with 400 before "file" is looked at.
    const std::optional<int> rowNumber = Integer(body, QStringLiteral("row"));
    const QString file = Text(body, QStringLiteral("file"), false);
    int row = -1;
    if (rowNumber) {
        if (*rowNumber < 1 || *rowNumber > names.size())
            Fail(404, QStringLiteral("No existe el efecto %1 (hay %2)")
                          .arg(*rowNumber)
                          .arg(names.size()));
        row = *rowNumber - 1;
    } else if (!file.isEmpty()) {
        // Only a row of the effects list: the name never reaches the file system.
        row = int(names.indexOf(file));
        // An exact match is tried first, then the first case-insensitive one, so "APLAUSO.wav"
        // finds "aplauso.wav" only when no exact match exists.
        for (int i = 0; i < names.size() && row < 0; ++i)
            if (names[i].compare(file, Qt::CaseInsensitive) == 0)
                row = i;
        if (row < 0)
            Fail(404, QStringLiteral("No existe el efecto '%1' en la pestaña").arg(file));
    } else {
        Fail(400, QStringLiteral("Indique 'row' (desde 1) o 'file'"));
    }
    m_desk->PlayEffect(row);
    // The name is read from the list taken before PlayEffect, which is the row that was asked for.
    return Done({{QStringLiteral("effect"), names[row]}});
}

HttpReply RemoteApi::PostEffectsStop(const Call&) {
    m_desk->StopEffect();
    return Done();
}

HttpReply RemoteApi::PostClockAnnounce(const Call&) {
    m_desk->AnnounceClock();
    return Done();
}

namespace {

// The airings as objects named by the log's columns.
QJsonArray AiringObjects(const QList<QStringList>& records) {
    // Fields are paired with column names up to the shorter of the two lists. Extra fields are
    // dropped, and a short record simply lacks the later keys.
    const QStringList& columns = AsRunColumns();
    QJsonArray airings;
    for (const QStringList& record : records) {
        QJsonObject airing;
        for (qsizetype i = 0; i < columns.size() && i < record.size(); ++i)
            airing.insert(columns[i], record[i]);
        airings.append(airing);
    }
    return airings;
}

} // namespace

// GET /api/asrun: today's airings; ?date=YYYY-MM-DD another day's; ?format=csv
// the day's file as it is written; ?last=N the last N airings (today's, and
// yesterday's when today holds fewer).
HttpReply RemoteApi::GetAsRun(const Call& call) {
    const QUrlQuery& query = call.request.query;
    // "last" takes precedence: "date" and "format" are ignored when it is present, and the answer
    // has no "date" key.
    if (query.hasQueryItem(QStringLiteral("last"))) {
        bool ok = false;
        const int last = query.queryItemValue(QStringLiteral("last")).toInt(&ok);
        if (!ok || last < 1 || last > 500)
            Fail(400, QStringLiteral("'last' debe ser un número de 1 a 500"));
        return JsonReply(
            200, QJsonObject{{QStringLiteral("airings"), AiringObjects(m_desk->AsRunLast(last))}});
    }
    QDate day = QDate::currentDate();
    if (query.hasQueryItem(QStringLiteral("date"))) {
        const QString text = query.queryItemValue(QStringLiteral("date"));
        day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        // fromString validates the calendar date, and the length check additionally demands the
        // full ten-character form.
        if (text.size() != 10 || !day.isValid())
            Fail(400, QStringLiteral("La fecha debe ser AAAA-MM-DD"));
    }
    // An absent or empty format means JSON.
    const QString format = query.queryItemValue(QStringLiteral("format"));
    if (!format.isEmpty() && format != QStringLiteral("json") && format != QStringLiteral("csv"))
        Fail(400, QStringLiteral("'format' debe ser json o csv"));
    const QByteArray csv = m_desk->AsRunCsv(day);
    if (format == QStringLiteral("csv")) {
        HttpReply reply;
        reply.contentType = "text/csv; charset=utf-8";
        // An empty day still answers with the header, so a spreadsheet opens it.
        reply.body = csv.isEmpty() ? AsRunHeader() : csv;
        reply.AddHeader("Content-Disposition",
                        "attachment; filename=\"" + AsRunFileName(day).toUtf8() + "\"");
        return reply;
    }
    // The first row is dropped only when it equals the log's columns exactly, so a file without a
    // header loses no airing.
    QList<QStringList> records = ParseCsv(csv);
    if (!records.isEmpty() && records.front() == AsRunColumns())
        records.removeFirst();
    return JsonReply(200, QJsonObject{{QStringLiteral("date"), day.toString(Qt::ISODate)},
                                      {QStringLiteral("airings"), AiringObjects(records)}});
}
