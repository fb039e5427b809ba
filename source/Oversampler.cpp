/*
 * Designs the five half-band stages, sizes their memory and runs audio up to 32 times the host
 * rate and back. design turns figures into coefficients and latencies; prepare takes these,
 * allocates the buffers and picks vector or plain code for both directions. processSamplesUp
 * leaves its result in the last buffer and hands out a view of it. processSamplesDown reads that
 * same buffer, so whatever the caller changes in the view is what comes down. Filter states carry
 * over from block to block until reset or prepare clears them.
 */
#include "Oversampler.h"

namespace
{
using Structure = juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure;

/**
    The polyphase structure multiplied out into one IIR filter, term by term as JUCE's
    stage does it, so that the latency measured from it is JUCE's to the last bit.
*/
juce::dsp::IIR::Coefficients<float> combinedFilter (const Structure& structure)
{
    using Polynomial = juce::dsp::Polynomial<float>;
    constexpr auto one = 1.0f;

    // A section's raw coefficients are normalised, so the leading 1 of its denominator is not
    // stored and has to be put back: first order holds b0, b1, a1, second order b0, b1, b2, a1,
    // a2.
    auto multiplyOut = [] (const auto& path, Polynomial& numerator, Polynomial& denominator)
    {
        for (auto* section : path)
        {
            const auto* c = section->getRawCoefficients();
            if (section->getFilterOrder() == 1)
            {
                numerator = numerator.getProductWith (Polynomial ({ c[0], c[1] }));
                denominator = denominator.getProductWith (Polynomial ({ one, c[2] }));
            }
            else
            {
                numerator = numerator.getProductWith (Polynomial ({ c[0], c[1], c[2] }));
                denominator = denominator.getProductWith (Polynomial ({ one, c[3], c[4] }));
            }
        }
    };

    // Starting from 1, the neutral factor, makes an empty path a plain pass-through.
    Polynomial numerator1 ({ one }), denominator1 ({ one }), numerator2 ({ one }), denominator2 ({ one });
    multiplyOut (structure.directPath, numerator1, denominator1);
    multiplyOut (structure.delayedPath, numerator2, denominator2);

    // The paths run in parallel, so their fractions add over a common denominator: N1/D1 + N2/D2 =
    // (N1 D2 + N2 D1) / (D1 D2).
    auto numerator = numerator1.getProductWith (denominator2).getSumWith (numerator2.getProductWith (denominator1));
    auto denominator = denominator1.getProductWith (denominator2);

    juce::dsp::IIR::Coefficients<float> combined;
    combined.coefficients.clear();
    const auto inversion = one / denominator[0];

    for (int i = 0; i <= numerator.getOrder(); ++i)
        combined.coefficients.add (numerator[i] * inversion);

    // Starts at 1 because term 0 is 1 after the scaling, and JUCE's coefficient layout leaves it
    // out.
    for (int i = 1; i <= denominator.getOrder(); ++i)
        combined.coefficients.add (denominator[i] * inversion);

    return combined;
}

/** The phase delay near DC, in samples at the filter's own rate, as JUCE measures a stage's latency. */
float phaseDelay (const Structure& structure)
{
    // In cycles per sample, since the sample rate passed below is 1. A phase of -0.00628 rad gives
    // 0.00628 / (0.0001 * 2 pi), about 10 samples.
    constexpr auto frequency = 0.0001;
    return static_cast<float> (-(combinedFilter (structure).getPhaseForFrequency (frequency, 1.0))
                               / (frequency * juce::MathConstants<double>::twoPi));
}

/** One direction's branches: JUCE lists the direct sections, then the delayed ones after the pure delay, and splits the list in two. */
Oversampler::HalfBandFilter halfBandFilter (const Structure& structure)
{
    std::vector<float> all;
    for (auto* section : structure.directPath)
        all.push_back (section->coefficients[0]);
    // Index 0 is the pure delay, which the polyphase loops realise by giving the delayed branch
    // the odd samples.
    for (auto i = 1; i < structure.delayedPath.size(); ++i)
        all.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);

    // The direct branch gets the extra one of an odd count: 7 coefficients split into 4 and 3.
    const auto numDirect = static_cast<std::ptrdiff_t> (all.size() - all.size() / 2);
    return { { all.begin(), all.begin() + numDirect }, { all.begin() + numDirect, all.end() } };
}

/** Runs a sample through a branch of allpass sections whose states sit four floats apart, in JUCE's order of operations. */
inline float allpassBranch (const std::vector<float>& coefficients, float* state, float input) noexcept
{
    // Each section computes y = alpha x + s, then s = x - alpha y, with x still the section's own
    // input. With alpha 0.5, a zero state and an input of 1, y is 0.5 and the state becomes 0.75.
    // The step of 4 skips the lanes of the other channel and branch.
    for (size_t n = 0; n < coefficients.size(); ++n)
    {
        const auto alpha = coefficients[n];
        const auto output = alpha * input + state[4 * n];
        state[4 * n] = input - alpha * output;
        input = output;
    }
    return input;
}
} // namespace

Oversampler::Filters Oversampler::design (const Figures& figures)
{
    Filters result;
    for (size_t s = 0; s < figures.size(); ++s)
    {
        const auto& f = figures[s];
        const auto up = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (f.upTransitionWidth, f.upStopbandDb);
        const auto down = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (f.downTransitionWidth, f.downStopbandDb);

        result[s].up = halfBandFilter (up);
        result[s].down = halfBandFilter (down);
        // A signal passes through both directions, so their delays add; the sum stays at the
        // raised rate until prepare scales it.
        result[s].latency = phaseDelay (up);
        result[s].latency += phaseDelay (down);
    }
    return result;
}

void Oversampler::prepare (const Filters& stageFilters, int numChannels, int maxBlockSize, Path path)
{
    jassert (maxBlockSize >= 0);

    filters = stageFilters;
    // 0 channels become 1 and 6 become 2; fits then refuses blocks with more channels than this.
    channels = juce::jlimit (1, maxChannels, numChannels);

    // Each stage's latency is in samples at its raised rate; JUCE sums them in single precision from the host rate up.
    latency = 0.0f;
    // Runs through 2, 4, 8, 16, 32. Latencies of 3 samples at 2x and 4 at 4x make 3/2 + 4/4 = 2.5
    // host samples.
    auto order = 1;
    for (const auto& stage : filters)
    {
        order *= 2;
        latency += stage.latency / static_cast<float> (order);
    }

    for (size_t s = 0; s < numStages; ++s)
    {
        // Sized by the longer branch, because the vector path loads and stores all four lanes of a
        // section even where the delayed branch has none: branches of 4 and 3 take 16 floats.
        const auto sizeFor = [] (const HalfBandFilter& f) { return 4 * std::max (f.direct.size(), f.delayed.size()); };
        upStates[s].sections.assign (sizeFor (filters[s].up), 0.0f);
        downStates[s].sections.assign (sizeFor (filters[s].down), 0.0f);
        // Stage s puts out 2^(s+1) samples per host sample: a maximum of 512 needs 1024 in the
        // first buffer and 16384 in the last.
        buffers[s].setSize (channels, maxBlockSize << (s + 1));
    }

    // Needs the filters copied above. Decided once for both directions; filters of other lengths
    // take the plain path even when the vector path is asked for.
    vectorised = KORVANELL_VECTOR_PATHS && path != Path::plain && fitsVectorPath (filters);
    reset();
}

void Oversampler::reset() noexcept
{
    for (auto* states : { &upStates, &downStates })
    {
        for (auto& state : *states)
        {
            std::fill (state.sections.begin(), state.sections.end(), 0.0f);
            // A value left here would be averaged into the first sample that comes down after the
            // reset.
            std::fill (std::begin (state.delay), std::end (state.delay), 0.0f);
        }
    }
}

bool Oversampler::fits (size_t numChannels, size_t numSamples) const noexcept
{
    // The last buffer's length gives the block limit back: 16384 / 32 = 512. Before prepare,
    // channels is 0, so a block with any channel is refused.
    return numChannels <= static_cast<size_t> (channels) && numSamples <= static_cast<size_t> (buffers.back().getNumSamples()) / factor;
}

juce::dsp::AudioBlock<float> Oversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& block, bool snapTinyStates) noexcept
{
    if (! fits (block.getNumChannels(), block.getNumSamples()))
        return {};

    // An empty block has no channel pointers to take, but still rounds the states as JUCE does.
    if (block.getNumSamples() > 0)
    {
#if KORVANELL_VECTOR_PATHS
        // A block short of a channel leaves that channel's filters as they are, which only the plain path does.
        if (vectorised && block.getNumChannels() == static_cast<size_t> (channels))
        {
            // In mono both sides point at channel 0: the right lanes compute a duplicate, and the
            // mono code never writes through the right output.
            const auto right = channels == 2 ? 1 : 0;
            auto& high = buffers.back();
            runVectorPath (true,
                           block.getChannelPointer (0),
                           block.getChannelPointer (static_cast<size_t> (right)),
                           high.getWritePointer (0),
                           high.getWritePointer (right),
                           block.getNumSamples());
        }
        else
#endif
            upPlain (block);
    }

    if (snapTinyStates)
        snapStatesToZero (upStates);
    // Cuts the view to this block's length, as the buffer is sized for the longest one. The next
    // call overwrites what it shows.
    return juce::dsp::AudioBlock<float> (buffers.back()).getSubBlock (0, block.getNumSamples() * factor);
}

void Oversampler::processSamplesDown (juce::dsp::AudioBlock<float>& block, bool snapTinyStates) noexcept
{
    if (! fits (block.getNumChannels(), block.getNumSamples()))
    {
        // Silence rather than the caller's old samples, which would otherwise pass for output.
        block.clear();
        return;
    }

    if (block.getNumSamples() > 0)
    {
#if KORVANELL_VECTOR_PATHS
        if (vectorised && block.getNumChannels() == static_cast<size_t> (channels))
        {
            // The input is the last buffer, not the block, which only supplies the length and the
            // destination.
            const auto right = channels == 2 ? 1 : 0;
            const auto& high = buffers.back();
            runVectorPath (false,
                           high.getReadPointer (0),
                           high.getReadPointer (right),
                           block.getChannelPointer (0),
                           block.getChannelPointer (static_cast<size_t> (right)),
                           block.getNumSamples());
        }
        else
#endif
            downPlain (block);
    }

    if (snapTinyStates)
        snapStatesToZero (downStates);
}

void Oversampler::upPlain (const juce::dsp::AudioBlock<const float>& block) noexcept
{
    for (size_t s = 0; s < numStages; ++s)
    {
        const auto& filter = filters[s].up;
        // The stage's input length: 64 host samples are 64 at the first stage and 1024 at the
        // fifth, which writes 2048.
        const auto numSamples = block.getNumSamples() << s;

        for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
        {
            const auto channel = static_cast<int> (ch);
            const auto* input = s == 0 ? block.getChannelPointer (ch) : buffers[s - 1].getReadPointer (channel);
            auto* output = buffers[s].getWritePointer (channel);
            // Channel ch starts at lane ch, and its delayed branch two lanes on, so the right
            // channel's second delayed section sits at 1 + 2 + 4 = 7.
            auto* state = upStates[s].sections.data() + ch;

            for (size_t i = 0; i < numSamples; ++i)
            {
                // Each branch runs once per input sample, so one state per section does for its
                // z^-2. No halving here: both branches pass DC at unity, so a steady 1 settles to
                // 1 in even and odd samples alike.
                output[2 * i] = allpassBranch (filter.direct, state, input[i]);
                output[2 * i + 1] = allpassBranch (filter.delayed, state + 2, input[i]);
            }
        }
    }
}

void Oversampler::downPlain (juce::dsp::AudioBlock<float>& block) noexcept
{
    // s is a signed int, which lets the loop run from 4 to 0 and stop at -1; an unsigned index
    // would wrap and never end.
    for (auto s = numStages; --s >= 0;)
    {
        const auto& filter = filters[static_cast<size_t> (s)].down;
        auto& states = downStates[static_cast<size_t> (s)];
        const auto numSamples = block.getNumSamples() << s;

        for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
        {
            const auto channel = static_cast<int> (ch);
            const auto* input = buffers[static_cast<size_t> (s)].getReadPointer (channel);
            // Writes over the lower-rate buffers that upPlain filled, which nothing needs by then;
            // the last step goes to the caller's block.
            auto* output = s == 0 ? block.getChannelPointer (ch) : buffers[static_cast<size_t> (s - 1)].getWritePointer (channel);
            auto* state = states.sections.data() + ch;
            auto delay = states.delay[ch];

            for (size_t i = 0; i < numSamples; ++i)
            {
                const auto direct = allpassBranch (filter.direct, state, input[2 * i]);
                // Must come before delay is renewed: the mean pairs this direct output with the
                // delayed output of the step before. A delay of 0.2 and a direct output of 0.6
                // give 0.4.
                output[i] = (delay + direct) * 0.5f;
                delay = allpassBranch (filter.delayed, state + 2, input[2 * i + 1]);
            }

            // Carries the waiting value into the next block; without it the output would jump at
            // block boundaries.
            states.delay[ch] = delay;
        }
    }
}

#if KORVANELL_VECTOR_PATHS
// up must match the states passed, upStates with true and downStates with false, or filters would
// run on the other direction's states.
Oversampler::VectorStages Oversampler::stagesOf (std::array<HalfBandState, numStages>& states, bool up) noexcept
{
    VectorStages stages;
    for (size_t s = 0; s < numStages; ++s)
    {
        stages.filters[s] = up ? &filters[s].up : &filters[s].down;
        stages.sections[s] = states[s].sections.data();
        stages.delays[s] = states[s].delay;
    }
    return stages;
}
#endif

// The vector code has these lengths compiled in and would read past the end of a shorter branch,
// so one mismatch among the ten filters rules it out for all.
bool Oversampler::fitsVectorPath (const Filters& stageFilters) noexcept
{
    auto fits = [] (const HalfBandFilter& filter, const size_t (&lengths)[2])
    {
        return filter.direct.size() == lengths[0] && filter.delayed.size() == lengths[1];
    };

    for (size_t s = 0; s < numStages; ++s)
        if (! fits (stageFilters[s].up, vectorUpLengths[s]) || ! fits (stageFilters[s].down, vectorDownLengths[s]))
            return false;
    return true;
}

// Leaves the down direction's delay alone: it is not fed back, and the next step replaces it. A
// state of 5e-9 becomes 0, one of 2e-8 stays.
void Oversampler::snapStatesToZero (std::array<HalfBandState, numStages>& states) noexcept
{
    // JUCE applies its rule on Intel CPUs only (its snapToZero does nothing elsewhere),
    // which would give ARM other bits.
    for (auto& state : states)
        for (auto& value : state.sections)
            value = snappedToZero (value);
}
