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
#include <QTextDocument>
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
    // "Iniciar" at 00:00 starts nothing, and says nothing either.
    StartCountdown(std::nullopt);
}

QString TfrmMain::StartCountdown(std::optional<QTime> time) {
    if (m_countdown.Running())
        return QStringLiteral("El conteo ya está en marcha");
    // An order that cannot start leaves the picker as the operator has it.
    if (!CountdownCanStart(time ? *time : spnCronoRegresivo->time()))
        return QStringLiteral("El conteo está en 00:00: indique un tiempo");
    // The remaining time lives in the picker while the countdown runs.
    if (time)
        spnCronoRegresivo->setTime(*time);
    if (!m_countdown.Start(spnCronoRegresivo->time()))
        return QStringLiteral("El conteo está en 00:00: indique un tiempo");
    // A new run reports its first failure again.
    m_countdownFailure.Reset();
    tmrRegresivo->start();
    btnPlayConteo->setText(m_countdown.ButtonText());
    // The starting value is on air at once (over an end message still shown); the
    // first tick takes a second off.
    WriteCountdown(spnCronoRegresivo->time().toString(QStringLiteral("mm:ss")));
    return {};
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
    SendMarquee(txtMarquesina->toPlainText());
}

void TfrmMain::SendMarquee(const QString& text) {
    // The text as the editor holds it (its line breaks and spaces), so the file is
    // the same whether or not the editor shows it.
    QTextDocument document;
    document.setPlainText(text);
    const QString plain = document.toPlainText();
    // The editor shows what went on air, unless the operator is typing in it: their
    // text and cursor stay, and config.ini keeps their text as an edit made after
    // the send (a restart brings it back over the file's).
    if (!txtMarquesina->hasFocus() && txtMarquesina->toPlainText() != plain)
        txtMarquesina->setPlainText(text);
    const QString marquee = MarqueeFileText(plain);
    WriteTextFile(marquee, OutputPath(txtCurrentSong->text(), QStringLiteral("marquesina.txt")));
    emit OverlayTextWritten(QStringLiteral("marquesina.txt"), marquee);
    // Then config.ini: at once, or within a second when it was written less than a
    // second ago.
    m_marqueeSave->Request();
}
