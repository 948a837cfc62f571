// The clock, the countdown and the marquee: the overlay files written every
// second and the one the operator sends.
#include "app/CaptionLogic.h"
#include "app/Countdown.h"
#include "app/TfrmMain.h"
#include "desk/RemainingTime.h"
#include "media/MediaFunctions.h"
#include "media/TIniDocument.h"
#include "media/TavoriaError.h"
#include "media/TextFile.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QTimeEdit>
#include <QToolButton>
#include <limits>

// The clock and countdown files are rewritten every second and are stale a second
// later: they are replaced atomically but not flushed to the disk, so a slow disk
// never holds up the window. The marquee, which is read back at start-up, is.

void TfrmMain::WireClock() {
    const auto on = [this](auto* sender, auto signal, auto handler) {
        this->OnGuarded(sender, signal, handler);
    };
    txtMensajeConteo->setMaxLength(std::numeric_limits<int>::max());
    // tmrHora is wired with the transport; the countdown ticks right after it.
    on(tmrRegresivo, &TSecondTimer::timeout, [this] { tmrRegresivoTimer(); });
    on(btnPlayConteo, &QPushButton::clicked, [this] { btnPlayConteoClick(); });
    on(btnSendMarquesina, &QToolButton::clicked, [this] { btnSendMarquesinaClick(); });
    on(btnQuitarMarquesina, &QToolButton::clicked, [this] { btnQuitarMarquesinaClick(); });
    on(cmdRelojEnPantalla, &QToolButton::toggled,
       [this] { SetClockOnAir(cmdRelojEnPantalla->isChecked()); });
}

void TfrmMain::tmrHoraTimer() {
    // One reading of the clock for the label and the file, so they never differ.
    const QString now = ClockText(m_secondTimerDriver->Now());
    lblHora->setText(now);
    // Off air the label keeps time; hora.txt stays empty.
    if (!m_clockOnAir)
        return;
    m_clockFailure.Run([&] {
        WriteTextFile(now, OutputPath(txtCurrentSong->text(), QStringLiteral("hora.txt")),
                      FileSync::Transient);
        emit OverlayTextWritten(QStringLiteral("hora.txt"), now);
        // The time left of the media on air, read at the same tick (empty when
        // nothing plays).
        const QString remaining = RemainingText(RemainingNowMs());
        WriteTextFile(remaining, OutputPath(txtCurrentSong->text(), QStringLiteral("restante.txt")),
                      FileSync::Transient);
        emit OverlayTextWritten(QStringLiteral("restante.txt"), remaining);
    });
}

void TfrmMain::SetClockOnAir(bool onAir) {
    m_clockOnAir = onAir;
    {
        const QSignalBlocker block(cmdRelojEnPantalla);
        cmdRelojEnPantalla->setChecked(onAir);
    }
    if (onAir) {
        m_clockFailure.Reset();
        tmrHoraTimer();
    } else {
        WriteTextFile(QString(), OutputPath(txtCurrentSong->text(), QStringLiteral("hora.txt")),
                      FileSync::Transient);
        emit OverlayTextWritten(QStringLiteral("hora.txt"), QString());
    }
    // Kept in config.ini, so a restart leaves the clock as the operator left it.
    m_marqueeSave->Request();
}

void TfrmMain::WriteCountdown(const QString& text) {
    m_countdownFailure.Run([&] {
        WriteTextFile(text, OutputPath(txtCurrentSong->text(), QStringLiteral("conteo.txt")),
                      FileSync::Transient);
        emit OverlayTextWritten(QStringLiteral("conteo.txt"), text);
    });
}

void TfrmMain::btnPlayConteoClick() {
    if (m_countdown.OnAir() || m_countdown.Running()) {
        // "Detener" or "Quitar": off air.
        CountdownOffAir();
        return;
    }
    if (!m_countdown.Start(spnCronoRegresivo->time()))
        return;
    // A new run reports its first failure again.
    m_countdownFailure.Reset();
    tmrRegresivo->start();
    btnPlayConteo->setText(m_countdown.ButtonText());
    // The starting value is on air at once; the first tick takes a second off.
    WriteCountdown(spnCronoRegresivo->time().toString(QStringLiteral("mm:ss")));
}

void TfrmMain::CountdownOffAir() {
    const bool wasOnAir = m_countdown.OnAir();
    m_countdown.TakeOffAir();
    tmrRegresivo->stop();
    btnPlayConteo->setText(m_countdown.ButtonText());
    if (wasOnAir)
        WriteCountdown(QString());
}

void TfrmMain::tmrRegresivoTimer() {
    if (m_countdown.Ending()) {
        // A second after "00:00": the end message, on air until taken off.
        m_countdown.Finish();
        tmrRegresivo->stop();
        btnPlayConteo->setText(m_countdown.ButtonText());
        WriteCountdown(txtMensajeConteo->text());
        return;
    }
    const CountdownStep step = CountdownTick(spnCronoRegresivo->time());
    spnCronoRegresivo->setTime(step.remaining);
    if (step.finished)
        m_countdown.ReachedZero();
    WriteCountdown(step.text);
}

void TfrmMain::btnQuitarMarquesinaClick() {
    // The file emptied; the editor keeps the text for a later send.
    WriteTextFile(QString(), OutputPath(txtCurrentSong->text(), QStringLiteral("marquesina.txt")));
    emit OverlayTextWritten(QStringLiteral("marquesina.txt"), QString());
}

void TfrmMain::btnSendMarquesinaClick() {
    const QString marquee = MarqueeFileText(txtMarquesina->toPlainText());
    WriteTextFile(marquee, OutputPath(txtCurrentSong->text(), QStringLiteral("marquesina.txt")));
    emit OverlayTextWritten(QStringLiteral("marquesina.txt"), marquee);
    // Then config.ini: at once, or within a second when it was written less than a
    // second ago.
    m_marqueeSave->Request();
}
