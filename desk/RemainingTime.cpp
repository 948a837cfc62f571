/*
 * Derives the time left from a length and a position, clamped at zero, and formats it; an unknown
 * length gives -1, which formats as empty text.
 */
#include "desk/RemainingTime.h"

#include <algorithm>

QString RemainingText(qint64 remainingMs) {
    if (remainingMs < 0)
        return {};
    // Rounded up: 1 ms left shows "00:01".
    const qint64 seconds = (remainingMs + 999) / 1000;
    const QLatin1Char zero('0');
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, zero)
            .arg(seconds % 60, 2, 10, zero);
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, zero).arg(seconds % 60, 2, 10, zero);
}

qint64 RemainingMs(qint64 lengthMs, qint64 positionMs) {
    if (lengthMs <= 0)
        return -1;
    return std::max<qint64>(0, lengthMs - std::max<qint64>(0, positionMs));
}
