#pragma once

#include "files/LoudnessTags.h"
#include "job/Figures.h"

namespace KorvanellRender
{
/** The loudness ReplayGain 2.0's gains bring a file to, as loudgain and players take it. */
inline constexpr double replayGainReferenceLufs = -18.0;

/** The loudness Opus's R128 gains bring a file to, EBU R128's. */
inline constexpr double r128ReferenceLufs = -23.0;

/**
    The loudness tags for a delivered track from its own levels: the gain to the reference
    and the true peak as a factor of full scale, and the R128 gain in 1/256 dB to its own
    reference; with `album` (the album's loudness as one programme and its highest true
    peak), the album's too. A silent track, or album, has no gain and gets no tags of its own.
*/
LoudnessTags loudnessTagsFor (const Levels& track, const std::optional<Levels>& album = std::nullopt);
} // namespace KorvanellRender
