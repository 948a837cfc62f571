/*
 * Builds the JSON objects the remote control answers with from a DeskState and its rows and
 * overlay. Small helpers turn the transport and player enums into lowercase names and an absent
 * row into null. RowJson and OverlayJson are reused inside StateJson, so a row or an overlay looks
 * the same wherever it appears. Optional parts, such as the caption, an absent row or an effect
 * that is not playing, become null or a reduced object instead of empty fields.
 */
#include "remote/StateJson.h"

#include <QJsonValue>

namespace {

QString TransportName(DeskState::Transport transport) {
    switch (transport) {
    case DeskState::Transport::Playing:
        return QStringLiteral("playing");
    case DeskState::Transport::Paused:
        return QStringLiteral("paused");
    case DeskState::Transport::Stopped:
        // Stopped breaks out to the shared return, so any value outside the three cases also
        // yields "stopped".
        break;
    }
    return QStringLiteral("stopped");
}

QString PlayerName(MediaPlayer::State state) {
    // Indexed by the enum's integer value, so the order here must follow MediaPlayer::State's own
    // order.
    static const char* names[] = {"nothing", "opening", "buffering", "playing",
                                  "paused",  "stopped", "ended",     "error"};
    const int i = int(state);
    // Values outside 0..7 give "unknown" instead of reading past the array.
    return i >= 0 && i < 8 ? QString::fromLatin1(names[i]) : QStringLiteral("unknown");
}

QJsonValue OptionalRow(const std::optional<RowInfo>& row) {
    // Both arms of the conditional are built as QJsonValue, so an absent row is a JSON null, not a
    // missing key.
    return row ? QJsonValue(RowJson(*row)) : QJsonValue(QJsonValue::Null);
}

} // namespace

QJsonObject RowJson(const RowInfo& row) {
    return {{QStringLiteral("index"), row.index}, {QStringLiteral("number"), row.Number()},
            {QStringLiteral("name"), row.name},   {QStringLiteral("duration"), row.duration},
            {QStringLiteral("path"), row.path},   {QStringLiteral("caption"), row.caption}};
}

QJsonObject OverlayJson(const OverlayState& overlay) {
    QJsonValue caption = QJsonValue::Null;
    // Three empty texts leave caption as null instead of an object of empty strings.
    if (overlay.HasCaption())
        caption = QJsonObject{{QStringLiteral("speaker"), overlay.speaker},
                              {QStringLiteral("talk"), overlay.talk},
                              {QStringLiteral("details"), overlay.details}};
    return {{QStringLiteral("clock"), overlay.clock},
            {QStringLiteral("countdown"), overlay.countdown},
            {QStringLiteral("marquee"), overlay.marquee},
            {QStringLiteral("remaining"), overlay.remaining},
            {QStringLiteral("caption"), caption}};
}

QJsonObject StateJson(const DeskState& s) {
    QJsonObject effect{{QStringLiteral("playing"), false}};
    // When nothing is playing the object holds only "playing": false, with no name or progress
    // keys. A client must check "playing" before reading them.
    if (s.effect.playing)
        effect = {{QStringLiteral("playing"), true},
                  {QStringLiteral("name"), s.effect.name},
                  {QStringLiteral("progress"), s.effect.progress}};
    QJsonValue caption = QJsonValue::Null;
    // No caption gives null. Unlike the overlay's caption, this one also carries its number.
    if (s.caption)
        caption = QJsonObject{{QStringLiteral("number"), s.caption->number},
                              {QStringLiteral("speaker"), s.caption->speaker},
                              {QStringLiteral("talk"), s.caption->talk},
                              {QStringLiteral("details"), s.caption->details}};
    return {
        {QStringLiteral("version"), s.version},
        {QStringLiteral("state"), TransportName(s.TransportState())},
        {QStringLiteral("player"), PlayerName(s.player)},
        {QStringLiteral("current"), OptionalRow(s.current)},
        {QStringLiteral("next"), OptionalRow(s.next)},
        {QStringLiteral("position_ms"), s.positionMs},
        {QStringLiteral("length_ms"), s.lengthMs},
        {QStringLiteral("remaining_ms"), s.RemainingMs()},
        {QStringLiteral("remaining"), s.remainingText},
        {QStringLiteral("length"), s.lengthText},
        {QStringLiteral("end_time"),
         s.endTime.isValid() ? s.endTime.toString(QStringLiteral("HH:mm:ss")) : QString()},
        {QStringLiteral("repeat"), s.repeat},
        {QStringLiteral("stopAfter"), s.stopAfter},
        {QStringLiteral("countdown"),
         QJsonObject{{QStringLiteral("running"), s.countdown.running},
                     {QStringLiteral("onAir"), s.countdown.onAir},
                     {QStringLiteral("remaining"), s.countdown.remaining}}},
        {QStringLiteral("caption"), caption},
        {QStringLiteral("effect"), effect},
        {QStringLiteral("clock"), s.clock},
        {QStringLiteral("clockOnAir"), s.clockOnAir},
        {QStringLiteral("overlay"), OverlayJson(s.overlay)},
    };
}
