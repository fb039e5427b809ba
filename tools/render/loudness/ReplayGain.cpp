#include "loudness/ReplayGain.h"

namespace KorvanellRender
{
namespace
{
/** The gains to the references and the peak's factor of full scale, each into its tag; none for silence. */
void setGainAndPeak (const Levels& levels, std::optional<double>& gainDb, std::optional<double>& peak, std::optional<int>& r128)
{
    if (! std::isfinite (levels.integratedLufs))
        return;
    gainDb = replayGainReferenceLufs - levels.integratedLufs;
    peak = std::isfinite (levels.truePeakDb) ? std::pow (10.0, levels.truePeakDb / 20.0) : 0.0;
    // Q7.8 holds -128 to +127.996 dB.
    r128 = static_cast<int> (juce::jlimit (-32768.0, 32767.0, std::round ((r128ReferenceLufs - levels.integratedLufs) * 256.0)));
}
} // namespace

LoudnessTags loudnessTagsFor (const Levels& track, const std::optional<Levels>& album)
{
    LoudnessTags tags;
    setGainAndPeak (track, tags.trackGainDb, tags.trackPeak, tags.trackR128);
    if (album.has_value())
        setGainAndPeak (*album, tags.albumGainDb, tags.albumPeak, tags.albumR128);
    return tags;
}
} // namespace KorvanellRender
