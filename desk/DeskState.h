#pragma once
// The desk's state at one moment, in one value: what the remote control's JSON,
// its push channel and MPRIS show. The window fills it; every view reads it.
#include "desk/MediaPlayer.h"

#include <QString>
#include <QTime>
#include <QtGlobal>

#include <algorithm>
#include <optional>

// A row of the playlist as the list shows it.
struct RowInfo {
    int index = 0; // 0-based
    QString name;
    QString duration; // the list's text ("03:25")
    QString path;     // the file or address it plays
    QString caption;  // the caption it links ("" for none)

    int Number() const { return index + 1; }
    bool operator==(const RowInfo&) const = default;
};

// The caption on air, as published from the captions list.
struct CaptionInfo {
    int number = 0; // 1-based row of the captions list
    QString speaker;
    QString talk;
    QString details;

    bool operator==(const CaptionInfo&) const = default;
};

// The texts the overlay files hold, as last written.
struct OverlayState {
    QString clock;
    QString countdown;
    QString marquee;
    QString remaining;
    QString speaker;
    QString talk;
    QString details;

    // The overlay's caption shows while any of its three texts does.
    bool HasCaption() const { return !speaker.isEmpty() || !talk.isEmpty() || !details.isEmpty(); }
    bool operator==(const OverlayState&) const = default;
};

struct DeskState {
    // The transport as the operator sees it: opening and buffering count as playing;
    // idle, stopped, ended and failed as stopped.
    enum class Transport { Stopped, Playing, Paused };

    QString version;
    MediaPlayer::State player = MediaPlayer::State::Idle;
    std::optional<RowInfo> current; // the row on air (or last on air)
    std::optional<RowInfo> next;    // the row Next plays
    qint64 positionMs = 0;
    qint64 lengthMs = 0;   // 0 while unknown
    QString remainingText; // the window's remaining time, as shown
    QString lengthText;    // the window's duration, as shown
    QTime endTime;         // "Termina a las"; null when none is known
    bool repeat = false;
    bool stopAfter = false;
    struct Countdown {
        bool running = false;
        bool onAir = false;
        QString remaining; // "mm:ss"
        bool operator==(const Countdown&) const = default;
    } countdown;
    std::optional<CaptionInfo> caption;
    struct Effect {
        bool playing = false;
        QString name;
        double progress = 0.0; // 0..1
        bool operator==(const Effect&) const = default;
    } effect;
    QString clock; // the window's clock text
    bool clockOnAir = false;
    OverlayState overlay;

    qint64 RemainingMs() const { return std::max<qint64>(0, lengthMs - positionMs); }
    Transport TransportState() const {
        switch (player) {
        case MediaPlayer::State::Opening:
        case MediaPlayer::State::Buffering:
        case MediaPlayer::State::Playing:
            return Transport::Playing;
        case MediaPlayer::State::Paused:
            return Transport::Paused;
        default:
            return Transport::Stopped;
        }
    }
    bool operator==(const DeskState&) const = default;
};
