#pragma once

#include <complex>
#include <vector>

namespace KorvanellMeasure
{
/** Float channels, as the renderer's converter takes and gives them. */
using Channels = std::vector<std::vector<float>>;

/**
    The whole of a signal through KorvanellRender::RateConverter, handed over callFrames
    at a time, flushed with zeros and with the latency dropped: ceil (length x outputRate
    / inputRate) frames, output sample k at the input's time k / outputRate.
*/
Channels convertWhole (const Channels& input, double inputRate, double outputRate, int callFrames);

/**
    The complex amplitudes of sines at the frequencies (each its peak, and its phase
    against a sine starting at sample 0), through a Kaiser window of beta 20, in double:
    the window's sidelobes lie near -190 dB, so a tone 180 dB below another a dozen bins
    away still reads right.
*/
std::vector<std::complex<double>> windowedTones (const float* samples, int numSamples, const std::vector<double>& frequencies, double sampleRate);

/** Tones across a passband to hold it flat with, from 1 % of its edge to the edge itself, crowded towards the edge. */
std::vector<double> passbandFrequencies (double passbandEdge);

/** The RMS of the samples, in double. */
double rmsOf (const float* samples, int numSamples);
} // namespace KorvanellMeasure
