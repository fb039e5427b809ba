#pragma once

#include "FloatRules.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <vector>

/**
    A 32x up- and down-sampler of five cascaded 2x half-band polyphase IIR stages, with
    the filters juce::dsp::Oversampling<float> designs for the same figures, and the same
    output, sample for sample and bit for bit.

    Each stage's up and down filter is two branches of first-order allpass sections in
    z^-2 (a direct branch and a delayed one), designed by JUCE's FilterDesign. Where the
    design has the shape the processor's table gives, a vector path runs both channels and
    both branches of a stage in one four-lane register and overlaps the five stages;
    elsewhere a plain path computes the same thing one channel and one stage at a time.
*/
class Oversampler
{
public:
    static constexpr int numStages = 5;
    static constexpr int factor = 1 << numStages;
    static constexpr int maxChannels = 2;

    /** One 2x stage's filter figures, as JUCE's addOversamplingStage takes them. */
    struct StageFigures
    {
        float upTransitionWidth, upStopbandDb, downTransitionWidth, downStopbandDb;
    };

    using Figures = std::array<StageFigures, numStages>;

    /** One direction of a 2x stage: each branch's allpass coefficients, in the order they run. */
    struct HalfBandFilter
    {
        std::vector<float> direct, delayed;
    };

    /** One 2x stage's filters and its latency in samples at the stage's raised rate. */
    struct StageFilters
    {
        HalfBandFilter up, down;
        float latency = 0.0f;
    };

    using Filters = std::array<StageFilters, numStages>;

    // Branch lengths (direct, delayed) of each stage, up then down, that the vector path is
    // built for: what JUCE's FilterDesign gives for the processor's figures.
    static constexpr size_t vectorUpLengths[numStages][2] = { { 4, 3 }, { 3, 2 }, { 2, 2 }, { 2, 2 }, { 2, 1 } };
    static constexpr size_t vectorDownLengths[numStages][2] = { { 3, 3 }, { 2, 2 }, { 2, 1 }, { 2, 1 }, { 1, 1 } };

    /** Which code runs the filters, where the design fits the vector path; both give the same bits. */
    enum class Path
    {
        vector,
        plain
    };

    /** Designs every stage's filters and latency exactly as JUCE's polyphase IIR stage does. */
    static Filters design (const Figures& figures);

    /** Takes all memory for blocks of up to maxBlockSize samples of numChannels (at most 2) and clears the filters. */
    void prepare (const Filters& stageFilters, int numChannels, int maxBlockSize, Path path = Path::vector);

    /** Clears the filters' state; the design and the buffers stay. */
    void reset() noexcept;

    /** The latency in host-rate samples, with its fraction, as JUCE reports it. */
    float getLatencyInSamples() const noexcept { return latency; }

    /** True when a vector path runs the filters. */
    bool isVectorised() const noexcept { return vectorised; }

    /**
        Up-samples a block of at most the prepared size and channels; returns the 32x block
        of every prepared channel. A larger block is refused: nothing runs and the returned
        block is empty. Like JUCE's, it rounds the filters' tiny states to zero at the end;
        a caller that wants its output not to depend on where blocks end asks for that only
        at fixed points (snapTinyStates false elsewhere).
    */
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& block, bool snapTinyStates = true) noexcept;

    /**
        Down-samples the 32x block processSamplesUp returned into a block of the same length,
        rounding tiny states as processSamplesUp does. A block larger than prepared is
        refused and comes back silent.
    */
    void processSamplesDown (juce::dsp::AudioBlock<float>& block, bool snapTinyStates = true) noexcept;

private:
    /**
        One direction's filter state, four floats per allpass section: left and right of the
        direct branch, then left and right of the delayed branch (the vector path's four
        lanes). The down direction also keeps each channel's last delayed-branch output.
    */
    struct HalfBandState
    {
        std::vector<float> sections;
        float delay[maxChannels] = {};
    };

    /** True when a block of this size fits the buffers prepared. */
    bool fits (size_t numChannels, size_t numSamples) const noexcept;

    /** True when the filters have the branch lengths the vector path is built for. */
    static bool fitsVectorPath (const Filters& stageFilters) noexcept;

    void upPlain (const juce::dsp::AudioBlock<const float>& block) noexcept;
    void downPlain (juce::dsp::AudioBlock<float>& block) noexcept;

#if KORVANELL_VECTOR_PATHS
    /** One direction's five stages as the vector path takes them. */
    struct VectorStages
    {
        std::array<const HalfBandFilter*, numStages> filters;
        std::array<float*, numStages> sections;
        std::array<float*, numStages> delays; // going down, each channel's last delayed-branch output
    };

    /** Where one direction's filters and states are, taken afresh for every block, so no pointer outlives what it points to. */
    VectorStages stagesOf (std::array<HalfBandState, numStages>& states, bool up) noexcept;

    /** Runs a block through one direction's five stages on the vector path, mono or stereo by the channels prepared. */
    void runVectorPath (bool goingUp, const float* left, const float* right, float* outLeft, float* outRight, size_t numSamples) noexcept;
#endif

    /** Rounds tiny filter states to zero, as JUCE's stages do at the end of a block on Intel CPUs, on every CPU. */
    static void snapStatesToZero (std::array<HalfBandState, numStages>& states) noexcept;

    Filters filters;
    std::array<HalfBandState, numStages> upStates, downStates;

    // The output of each stage per channel; the plain path needs every rate, the vector path the last.
    std::array<juce::AudioBuffer<float>, numStages> buffers;

    int channels = 0;
    float latency = 0.0f;
    bool vectorised = false;
};
