#pragma once

#include "files/Tags.h"

#include <optional>

namespace KorvanellRender
{
/** The figures players read to play a file at a reference loudness: ReplayGain 2.0's, for the track and, when it belongs to one, its album. */
struct LoudnessTags
{
    std::optional<double> trackGainDb, trackPeak; // none for a silent track, which has no loudness
    std::optional<double> albumGainDb, albumPeak; // none outside an album
};

/** Whether --loudness-tags writes into a file of the format. */
bool holdsLoudnessTags (FileFormat format);

/** The bytes a file of the format keeps free for its loudness tags, which are known only once its audio is written and read back. */
size_t loudnessTagRoom (FileFormat format);

/**
    Writes the loudness tags into a finished file of the format, in place, into the room it
    kept for them, as loudgain writes them ("REPLAYGAIN_TRACK_GAIN=-3.20 dB"), before the
    line saying what made the file, which stays the last; no byte of its audio changes.
    The loudness tags it held (ReplayGain's, R128's), which an input may have handed down
    from other audio, are gone.
    Fails, changing nothing, when the file kept no room for them.
*/
juce::Result writeLoudnessTags (const juce::File& file, FileFormat format, const LoudnessTags& tags);
} // namespace KorvanellRender
