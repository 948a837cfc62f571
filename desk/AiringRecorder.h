#pragma once
#include "desk/AsRunLog.h"

#include <QDateTime>
#include <array>
#include <functional>
#include <optional>

// Keeps the airing of each source that is on air now (one playlist row, one
// effect, one time announcement) and hands each to the as-run log when it ends.
class AiringRecorder {
public:
    // now gives the wall-clock time (replaceable in tests).
    explicit AiringRecorder(AsRunLog* log,
                            std::function<QDateTime()> now = &QDateTime::currentDateTime);

    // An airing of what.source starts now: an airing of the same source still
    // open ends first, with previousEnding. Returns the new airing's id.
    QString Begin(Airing what, AiringEnd previousEnding = AiringEnd::Next);
    // The media's length, once known, for the open airing of the source.
    void SetPlanned(AiringSource source, qint64 plannedMs);
    // The open airing of the source ends now with ending (nothing when none is open).
    void End(AiringSource source, AiringEnd ending);
    // what failed before anything of it aired: a line of no aired time, its start
    // and end the same moment (an airing of the same source still open ends first,
    // with AiringEnd::Next).
    void Failed(Airing what, AiringEnd ending);
    // Every open airing ends (the desk's close).
    void EndAll(AiringEnd ending);
    // The open airing of the source, if any.
    const std::optional<Airing>& Open(AiringSource source) const;

private:
    AsRunLog* m_log;
    std::function<QDateTime()> m_now;
    std::array<std::optional<Airing>, 3> m_open;
};
