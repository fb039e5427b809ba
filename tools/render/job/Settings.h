#pragma once

#include "job/Formats.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace KorvanellRender
{
/** Samples per processing block: unless asked otherwise, and at most. */
inline constexpr int defaultBlockSize = 512;
inline constexpr int maximumBlockSize = 65536;

/** Files a run renders at a time, at most. */
inline constexpr int maximumJobs = 256;

/** What a CD image says of a track beside its audio (--isrc, --title, --performer, or a manifest's columns); unset, the input's tags say it. */
struct TrackText
{
    std::optional<juce::String> isrc, title, performer;
};

/** An album's CD image (--cd-image NAME) and what the disc says of itself. */
struct DiscSettings
{
    juce::File image;              // NAME: NAME.bin, NAME.cue, NAME.toc and NAME-pq.txt are written
    int gapFrames = 2 * 75;        // CD frames of silence before each track after the first (--gap)
    juce::String catalog;          // the disc's UPC/EAN; empty for none
    juce::String title, performer; // empty: the tracks' album tag, and the performer they share
};

/** What the output gain is chosen for, instead of given: a loudness, under a true-peak ceiling when asked. */
struct LoudnessTarget
{
    std::optional<double> loudness;    // the integrated loudness to give, LUFS; none: the input's own (--match-loudness)
    std::optional<double> truePeakMax; // and keep the true peak at or below this, dBTP
    bool strict = false;               // a loudness the ceiling keeps out of reach fails the render

    /** True when the output is to keep the input's own loudness. */
    bool matchesInput() const { return ! loudness.has_value(); }
};

/** True when two targets ask the same of the output gain. */
bool operator== (const LoudnessTarget& a, const LoudnessTarget& b);

/** True when they ask differently, as a manifest row's own target can of the album's. */
bool operator!= (const LoudnessTarget& a, const LoudnessTarget& b);

/** How every file of a run is rendered. Parameters left unset keep the plug-in's defaults. */
struct RenderSettings
{
    std::optional<float> drive, inputGain, outputGain;

    SampleFormat sampleFormat = SampleFormat::int24;
    Dither dither = Dither::tpdf; // how an integer output's words are rounded
    int blockSize = defaultBlockSize;
    std::optional<LoudnessTarget> target; // the output gain chosen for a loudness; none: the output gain as given
    bool skipExisting = false;            // an output already in place is left as it is
    bool noClip = false;                  // an integer output that would clip fails instead
    bool dualMono = false;                // a mono file's loudness as played from two loudspeakers
    bool loudnessTags = false;            // the tags players level by, from the delivered audio
    bool overwrite = false;
    std::optional<juce::int64> seed;  // fixes the dither's generators
    std::optional<int> rate;          // the delivered file's sample rate, when not the input's
    std::optional<int> bitrate;       // an MP3 or Opus delivery's, kbit/s, when not its format's default
    std::optional<int> vbrQuality;    // MP3 at LAME's variable bit rate of this quality, 0 (best) to 9
    std::optional<DiscSettings> disc; // an album's CD image, when asked for
    TrackText track;                  // what that image says of this file's track
};

/** One file to render: where it comes from (no file: the built-in demo), where it goes and as what. */
struct Job
{
    juce::File input, output;
    FileFormat format = FileFormat::wav;
    std::optional<RenderSettings> settings = std::nullopt; // a manifest row's own; otherwise the run's
    int row = 0;                                           // the manifest row it came from, from 1; 0 without a manifest
};
} // namespace KorvanellRender
