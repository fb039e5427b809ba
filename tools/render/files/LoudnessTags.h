#pragma once

#include "files/Tags.h"

#include <optional>

namespace KorvanellRender
{
/** The figures players read to play a file at a reference loudness, for the track and, when it belongs to one, its album: ReplayGain 2.0's, and Opus's R128 gains. */
struct LoudnessTags
{
    std::optional<double> trackGainDb, trackPeak; // none for a silent track, which has no loudness
    std::optional<double> albumGainDb, albumPeak; // none outside an album
    std::optional<int> trackR128, albumR128;      // the gains to -23 LUFS in 1/256 dB (Q7.8), as Opus takes them
};

/** Whether --loudness-tags writes into a file of the format. */
bool holdsLoudnessTags (FileFormat format);

/** The bytes a file of the format keeps free for its loudness tags, which are known only once its audio is written and read back. */
size_t loudnessTagRoom (FileFormat format);

/**
    Writes the loudness tags into a finished file of the format, in place, into the room it
    kept for them, as loudgain writes them: Vorbis comments in FLAC
    ("REPLAYGAIN_TRACK_GAIN=-3.20 dB"), before the line saying what made the file, which
    stays the last; ID3v2 TXXX frames in MP3; R128_TRACK_GAIN and R128_ALBUM_GAIN comments
    in Opus, whose header's output gain stays 0. No byte of its audio changes.
    The loudness tags it held (ReplayGain's, R128's), which an input may have handed down
    from other audio, are gone.
    Fails, changing nothing, when the file kept no room for them.
*/
juce::Result writeLoudnessTags (const juce::File& file, FileFormat format, const LoudnessTags& tags);
} // namespace KorvanellRender
