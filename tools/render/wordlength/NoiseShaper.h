#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace KorvanellRender
{
/** The step nearest to a value counted in steps of the output word; halves go up, as sox rounds. */
inline double nearestStep (double value)
{
    return std::floor (value + 0.5);
}

/**
    Error feedback for a word-length reduction: before a sample is dithered and rounded,
    its past rounding errors, filtered, are taken from it, so that the noise the output
    word adds follows the filter's response: 10 dB below plain TPDF's at low frequencies,
    15 to 20 dB below it from 2 to 5 kHz, where the ear is most sensitive, and 20 dB
    above it past 17 kHz, where it is least.

    The filters are Gesemann's fourth-order IIR filters for 44.1 and 48 kHz, as sox
    tables them (ges44 and ges48 in sox's src/dither.c, its "gesemann" shaping). Against
    the ITU-R 468 weighting they leave less noise than sox's default shaping, Shibata's
    FIR filters, and add less noise in all (docs/measurements/shaped-dither.md).

    The loop is fed the error of the rounding alone, never that of clipping at full scale:
    the filter is stable, so with each error within 1.5 steps its output stays within 20
    steps however loud the programme, and a clipped master cannot drive it into oscillation.

    It works in steps of the output word, in plain double arithmetic in a fixed order,
    so that the same samples and dither give the same steps on every CPU.
*/
class NoiseShaper
{
public:
    /** The rates, in hertz, that filters are made for. */
    static constexpr std::array<double, 2> rates { 44100.0, 48000.0 };

    /** True when a filter is made for the rate. */
    static bool hasFilterFor (double sampleRate) noexcept;

    /** Takes the filter for the rate, which must have one, and forgets the past errors. */
    void prepare (double sampleRate) noexcept;

    /** Forgets the past errors. */
    void reset() noexcept;

    /** The step for a value counted in steps, with the dither, in steps, added before rounding; not clipped. */
    double process (double value, double dither) noexcept;

private:
    static constexpr size_t order = 4;

    struct Filter
    {
        double rate;
        std::array<double, order> feedforward, feedback;
    };

    static const Filter* filterFor (double sampleRate) noexcept;

    const Filter* filter = nullptr;
    std::array<double, order> errors {}, outputs {}; // the latest first
};
} // namespace KorvanellRender
