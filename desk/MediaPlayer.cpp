/*
 * Holds the player base's destructor and the rule for which states make Play/Pause start the next
 * row.
 */
#include "desk/MediaPlayer.h"

MediaPlayer::~MediaPlayer() = default;

bool PlayStartsNext(MediaPlayer::State state) {
    switch (state) {
    case MediaPlayer::State::Idle:
    case MediaPlayer::State::Stopped:
    case MediaPlayer::State::Ended:
    case MediaPlayer::State::Error:
        return true;
    default:
        return false;
    }
}
