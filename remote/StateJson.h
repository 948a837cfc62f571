#pragma once
// The desk's state as the remote control sends it: the body of GET /api/state, the
// "state" of every action's answer and of the push channel's messages.
#include "desk/DeskState.h"

#include <QJsonObject>

// {"version", "state" ("playing", "paused" or "stopped"), "player" (the player's
// own state name), "current" and "next" (a row or null), "position_ms",
// "length_ms", "remaining_ms", "remaining", "length", "end_time" ("HH:mm:ss" or
// ""), "repeat", "stopAfter", "countdown", "caption" (or null), "effect", "clock",
// "clockOnAir", "overlay"}.
QJsonObject StateJson(const DeskState& state);

// {"index", "number", "name", "duration", "path", "caption"}: a row of the playlist
// as the state and the list's answer show it.
QJsonObject RowJson(const RowInfo& row);

// The overlay pages' texts: {"clock", "countdown", "marquee", "remaining",
// "caption": {"speaker", "talk", "details"} or null when its three texts are empty}.
QJsonObject OverlayJson(const OverlayState& overlay);
