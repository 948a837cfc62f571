/*
 * Maps resolution menu items to frame sizes and output levels to libVLC volumes, and adapts
 * PlayStartsNext to a raw state number.
 */
#include "app/PlayoutLogic.h"
#include "desk/MediaPlayer.h"

#include <cmath>

bool PlayStartsNext(int playerState) {
    // Forwards to the MediaPlayer::State overload, taking the int as that enum's ordinal.
    return PlayStartsNext(MediaPlayer::State(playerState));
}

QSize ResolutionSize(const QString& itemName) {
    if (itemName == QStringLiteral("N240p1"))
        return {426, 240};
    if (itemName == QStringLiteral("N480p1"))
        return {854, 480};
    if (itemName == QStringLiteral("N720p1"))
        return {1280, 720};
    if (itemName == QStringLiteral("N1080p1"))
        return {1920, 1080};
    return {};
}

int PlayerVolume(int level) {
    if (level <= 0)
        return 0;
    if (level >= 100)
        return 100;
    // Example: level 50 gives cbrt(0.5) ≈ 0.794, so volume 79, and level 10 gives 46.
    return int(std::lround(100.0 * std::cbrt(level / 100.0)));
}
