#pragma once
#include <QSize>

#include "desk/PlayoutRules.h"

// Play/Pause on a player in this state (the ordinals of TVlcPlayerState) starts the
// next row: nothing loaded yet, stopped, or stood after an end or a failure.
bool PlayStartsNext(int playerState);

// Output levels: 100 - position, so the bottom of a slider (100) is silence.
inline int MasterLevel(int position) {
    return 100 - position;
}
inline int DuckedLevel(int position) {
    return 100 - position;
}
// The player's volume that gives an output level: a level is the amplitude the
// operator hears, in percent of full (10 is 20 dB down, 50 about 6 dB down).
// libVLC's volume is cubic (the sound server's volume scale: gain = (volume/100)^3),
// so the level goes to it as its cube root.
int PlayerVolume(int level);
// The player's volume for the master fader and for the talk-over fader.
inline int MasterVolume(int position) {
    return PlayerVolume(MasterLevel(position));
}
inline int DuckedVolume(int position) {
    return PlayerVolume(DuckedLevel(position));
}
inline float AdjustValue(int position) {
    return float(double(position) / 100.0);
}

// Size of a resolution menu item by its component name; empty for any other name.
QSize ResolutionSize(const QString& itemName);
