#pragma once

#include "briskoplatform_export.h"

#include <QString>

class QSoundEffect;

// The process's looping alert sound. BRISKO_SOUND_RECORD=<file> appends "play <path>" and
// "stop" lines to that file instead of playing (stations without a sound card, tests).
class PLATFORM_EXPORT LoopingSound
{
public:
    // Starts looping the file. Fails when a sound already plays or the file is not a
    // readable WAVE file.
    static bool play(const QString &path);
    // Stops whatever this process plays.
    static void stop();
    static bool isPlaying();

private:
    static QSoundEffect *effect();
};
