#include "loudness/ReplayGain.h"

namespace KorvanellRender
{
namespace
{
/** The gain to the reference and the peak's factor of full scale, each into its tag; none for silence. */
void setGainAndPeak (const Levels& levels, std::optional<double>& gainDb, std::optional<double>& peak)
{
    if (! std::isfinite (levels.integratedLufs))
        return;
    gainDb = replayGainReferenceLufs - levels.integratedLufs;
    peak = std::isfinite (levels.truePeakDb) ? std::pow (10.0, levels.truePeakDb / 20.0) : 0.0;
}
} // namespace

LoudnessTags loudnessTagsFor (const Levels& track, const std::optional<Levels>& album)
{
    LoudnessTags tags;
    setGainAndPeak (track, tags.trackGainDb, tags.trackPeak);
    if (album.has_value())
        setGainAndPeak (*album, tags.albumGainDb, tags.albumPeak);
    return tags;
}
} // namespace KorvanellRender
