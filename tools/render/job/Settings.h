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

/** How every file of a run is rendered. Parameters left unset keep the plug-in's defaults. */
struct RenderSettings
{
    std::optional<float> drive, inputGain, outputGain;

    SampleFormat sampleFormat = SampleFormat::int24;
    Dither dither = Dither::tpdf; // how an integer output's words are rounded
    int blockSize = defaultBlockSize;
    bool matchLoudness = false;        // choose the output gain that keeps the integrated loudness
    std::optional<double> loudness;    // choose the output gain that gives this integrated loudness, LUFS
    std::optional<double> truePeakMax; // and keep the true peak at or below this, dBTP
    bool strict = false;               // a loudness the ceiling keeps out of reach fails the render
    bool skipExisting = false;         // an output already in place is left as it is
    bool noClip = false;               // an integer output that would clip fails instead
    bool dualMono = false;             // a mono file's loudness as played from two loudspeakers
    bool loudnessTags = false;         // ReplayGain tags from the delivered audio, for players
    bool overwrite = false;
    std::optional<juce::int64> seed; // fixes the dither's generators
    std::optional<int> rate;         // the delivered file's sample rate, when not the input's
    std::optional<int> bitrate;      // an MP3 or Opus delivery's, kbit/s, when not its format's default
    std::optional<int> vbrQuality;   // MP3 at LAME's variable bit rate of this quality, 0 (best) to 9
};

/** One file to render: where it comes from (no file: the built-in demo), where it goes and as what. */
struct Job
{
    juce::File input, output;
    FileFormat format = FileFormat::wav;
    std::optional<RenderSettings> settings = std::nullopt; // a manifest row's own; otherwise the run's
    int row = 0;                                           // the manifest row it came from, from 1; 0 without a manifest
};

/** True when the settings have the output gain chosen for a loudness. */
bool hasTarget (const RenderSettings& settings);
} // namespace KorvanellRender
