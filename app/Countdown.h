#pragma once
#include <QString>
#include <QTime>

// The countdown before a programme: its remaining time lives in the time picker
// (minutes and seconds), and each tick of its timer takes one second off.

// "Iniciar" starts the countdown only when the picker is not at 00:00:00.
bool CountdownCanStart(const QTime& picker);

// One tick: the picker's new time, the text for "conteo.txt" (two-digit minutes and
// seconds) and whether the countdown has reached its end ("00:00"). The time never
// goes below zero: a picker set to 00:00 while running ends the countdown at the
// next tick instead of wrapping round to 59:59.
struct CountdownStep {
    QTime remaining;
    QString text;
    bool finished = false;
};
CountdownStep CountdownTick(const QTime& picker);

// Whether the countdown runs and whether it is on air. A run shows its starting
// value at once, counts down to "00:00", and a second later shows the end
// message, which stays on air until the operator takes it off. Stopping a run
// takes it off air as well. The button's caption shows the state; the remote
// control asks it too.
class CountdownSwitch {
public:
    bool Running() const { return m_running; }
    // Something of the countdown is on air (a running value or the end message).
    bool OnAir() const { return m_onAir; }
    // "00:00" is on air: the next tick shows the end message.
    bool Ending() const { return m_ending; }
    // Starts a run when the picker allows it (CountdownCanStart); whether it runs.
    bool Start(const QTime& picker);
    // "00:00" has been shown.
    void ReachedZero() { m_ending = true; }
    // The end message is on air; the run is over.
    void Finish() {
        m_running = false;
        m_ending = false;
    }
    // Stopped and off air.
    void TakeOffAir() {
        m_running = false;
        m_ending = false;
        m_onAir = false;
    }
    // "Detener" while running, "Quitar" while the end message is on air, "Iniciar"
    // otherwise.
    QString ButtonText() const;

private:
    bool m_running = false;
    bool m_onAir = false;
    bool m_ending = false;
};
