/*
 * Keeps at most one open airing per source in m_open, indexed by the source, with times taken from
 * the injected clock. Begin closes the source's previous airing, then stamps a new id and start.
 * End moves the airing out, stamps its end and ending, and hands it to the log. Failed logs a
 * zero-length line.
 */
#include "desk/AiringRecorder.h"

AiringRecorder::AiringRecorder(AsRunLog* log, std::function<QDateTime()> now)
    : m_log(log), m_now(std::move(now)) {}

QString AiringRecorder::Begin(Airing what, AiringEnd previousEnding) {
    End(what.source, previousEnding);
    what.id = NewAiringId();
    what.start = m_now();
    what.end = QDateTime();
    auto& slot = m_open[size_t(what.source)];
    slot = std::move(what);
    return slot->id;
}

void AiringRecorder::SetPlanned(AiringSource source, qint64 plannedMs) {
    auto& slot = m_open[size_t(source)];
    if (slot)
        slot->plannedMs = plannedMs;
}

void AiringRecorder::End(AiringSource source, AiringEnd ending) {
    auto& slot = m_open[size_t(source)];
    if (!slot)
        return;
    // The slot is emptied before Append, so a later End on the same source does nothing and the
    // airing is logged once only.
    Airing done = std::move(*slot);
    slot.reset();
    done.end = m_now();
    done.ending = ending;
    if (m_log)
        m_log->Append(done);
}

void AiringRecorder::Failed(Airing what, AiringEnd ending) {
    End(what.source, AiringEnd::Next);
    what.id = NewAiringId();
    what.start = what.end = m_now();
    what.ending = ending;
    if (m_log)
        m_log->Append(what);
}

void AiringRecorder::EndAll(AiringEnd ending) {
    for (AiringSource source : {AiringSource::Playlist, AiringSource::Effect, AiringSource::Clock})
        End(source, ending);
}

const std::optional<Airing>& AiringRecorder::Open(AiringSource source) const {
    return m_open[size_t(source)];
}
