#pragma once

#include "RateAnalysis.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace KorvanellMeasure
{
/** A conversion, from one rate to another. */
struct RatePair
{
    int from, to;

    int lower() const { return std::min (from, to); }
    double passband() const { return lower() * 20000.0 / 44100.0; }
    juce::String name() const { return juce::String (from / 1000.0, 1) + " → " + juce::String (to / 1000.0, 1) + " kHz"; }
};

/** Converts float channels from one rate to another: the renderer's converter, or sox. */
using Converter = std::function<Channels (const Channels&, int, int)>;

/** A sum of sines, amplitude and frequency each, over a number of seconds, with a phase, as float. */
Channels tones (const std::vector<std::pair<double, double>>& sines, int rate, double seconds, double phase = 0.0);

/** What the report shows of one converter on one conversion. */
struct RateQuality
{
    double passbandWorst = 0.0, atPassbandEdge = 0.0; // dB
    double rejection = 0.0;                           // dB: the loudest image or alias of a tone
    double sweepOutput = 0.0;                         // dB: the loudest 50 ms of a swept sine's output, going down
    double sweep = 0.0;                               // dB: the same of the sweep's aliases, its rounding to float taken out
    double asymmetry = 0.0;                           // dB: the impulse response's sides against its peak
    double peakOffset = 0.0;                          // output samples between the peak and the input's impulse
    double delay = 0.0;                               // output samples by which a 997 Hz sine lags the input's
};

/** A converter's passband, images and aliases, swept-sine aliases, impulse symmetry and delay on a conversion. */
RateQuality measureQuality (const Converter& convert, RatePair pair);
} // namespace KorvanellMeasure
