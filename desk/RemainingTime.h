#pragma once
#include <QString>

// The time left of the media on air as the desk shows it: "mm:ss", or "h:mm:ss"
// from an hour on, counted in whole seconds rounded up (so "00:00" only at the
// end); the empty text when nothing plays or the length is unknown.
QString RemainingText(qint64 remainingMs);
// The time left from a length and a position; negative when unknown.
qint64 RemainingMs(qint64 lengthMs, qint64 positionMs);
