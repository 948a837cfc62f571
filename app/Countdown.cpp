/*
 * Implements the countdown's start test, its button caption and one second's tick, all driven by
 * the time picker's value.
 */
#include "app/Countdown.h"

#include <algorithm>

bool CountdownCanStart(const QTime& picker) {
    return picker.isValid() && picker.msecsSinceStartOfDay() != 0;
}

bool CountdownSwitch::Start(const QTime& picker) {
    // A Start while already running changes nothing and just reports true.
    if (!m_running && CountdownCanStart(picker)) {
        m_running = true;
        m_onAir = true;
        m_ending = false;
    }
    return m_running;
}

QString CountdownSwitch::ButtonText() const {
    if (m_running)
        return QStringLiteral("Detener");
    return m_onAir ? QStringLiteral("Quitar") : QStringLiteral("Iniciar");
}

CountdownStep CountdownTick(const QTime& picker) {
    const int before = picker.isValid() ? picker.msecsSinceStartOfDay() : 0;
    CountdownStep step;
    // Clamped at zero: 00:00:01 becomes 00:00:00 and sets finished. An invalid picker counts as
    // zero.
    step.remaining = QTime::fromMSecsSinceStartOfDay(std::max(0, before - 1000));
    step.text = step.remaining.toString(QStringLiteral("mm:ss"));
    step.finished = step.text == QStringLiteral("00:00");
    return step;
}
