/*
 * Pins down what a host and a user see of the parameters: order, ids, ranges, displayed and typed
 * text, and the gain factor a knob value leads to. Typed text is tested twice: first straight
 * through the ParameterText functions, which apply no limits, then through the parameter, which
 * clamps and snaps. Hosts work with values from 0 to 1, so the tests convert between that scale
 * and real units throughout.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
struct ParameterShape
{
    const char* id;
    const char* name;
    float start, end;
};

// Entry i is compared with the host's parameter i, so the order here matters as much as the
// contents.
const ParameterShape parameterShapes[] = {
    { ParameterIDs::drive, "Drive", 0.0f, 100.0f },
    { ParameterIDs::inputGain, "Input Gain", -30.0f, 30.0f },
    { ParameterIDs::outputGain, "Output Gain", -30.0f, 30.0f },
};
} // namespace

TEST (Parameters, HostSeesThreeParametersInOrderWithTheirRanges)
{
    KorvanellAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // An assertion, not an expectation: the loop below indexes both lists up to 2.
    ASSERT_EQ (parameters.size(), 3);

    for (int i = 0; i < 3; ++i)
    {
        const auto& expected = parameterShapes[i];
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        SCOPED_TRACE (expected.id);
        EXPECT_EQ (parameter->getParameterID(), expected.id);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_EQ (parameter->getName (100), expected.name);
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->range.start, expected.start);
        EXPECT_EQ (parameter->range.end, expected.end);
        EXPECT_FLOAT_EQ (parameter->range.interval, 0.1f);
        EXPECT_EQ (parameter->get(), 0.0f);
        // The default comes back on the 0 to 1 scale, so 0 dB in a range of -30 to 30 is stored as
        // 0.5. The cast is needed because AudioParameterFloat keeps its override private.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (parameter)->getDefaultValue()), 0.0f);
        // Holds only for a range without skew: half travel gives 50 for drive and 0 for the gains.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (0.5f), (expected.start + expected.end) / 2);
    }
}

TEST (Parameters, ValueTextsHaveOneDecimalAndIgnoreTheMaximumLength)
{
    KorvanellAudioProcessor processor;
    auto text = [&] (const char* id, float value, int maximumLength = 100)
    {
        auto* parameter = processor.apvts.getParameter (id);
        return parameter->getText (parameter->convertTo0to1 (value), maximumLength);
    };

    EXPECT_EQ (text (ParameterIDs::drive, 0.0f), "0.0%");
    EXPECT_EQ (text (ParameterIDs::drive, 37.5f), "37.5%");
    EXPECT_EQ (text (ParameterIDs::drive, 100.0f), "100.0%");
    EXPECT_EQ (text (ParameterIDs::inputGain, 0.0f), "0.0 dB");
    EXPECT_EQ (text (ParameterIDs::inputGain, -4.5f), "-4.5 dB");
    // The limit of 4 is shorter than the 8 characters expected, so this fails if the text is ever
    // cut.
    EXPECT_EQ (text (ParameterIDs::outputGain, -30.0f, 4), "-30.0 dB");
    EXPECT_EQ (text (ParameterIDs::outputGain, 30.0f), "30.0 dB");
}

TEST (Parameters, TypedTextsAreReadLikeTheValueBoxReadsThem)
{
    struct Case
    {
        const char* text;
        float drive, gain;
    };

    // Both parsers read the same text, and differ only at "%50", where drive finds 50 and gain
    // gives 0. Values outside the range pass through: "150%" stays 150.
    const Case cases[] = {
        { "50", 50.0f, 50.0f },
        { "50%", 50.0f, 50.0f },
        { " 50 % ", 50.0f, 50.0f },
        { "50%%", 50.0f, 50.0f },
        { "%50", 50.0f, 0.0f },
        { "abc", 0.0f, 0.0f },
        { "150%", 150.0f, 150.0f },
        { "1e1", 10.0f, 10.0f },
        { "-3.5dB", -3.5f, -3.5f },
        { "-3.5 dB", -3.5f, -3.5f },
        { "-3.5db", -3.5f, -3.5f },
        { "  -3.5  ", -3.5f, -3.5f },
        { "-3.5 DB", -3.5f, -3.5f },
        { "dB", 0.0f, 0.0f },
        { "-45 dB", -45.0f, -45.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_FLOAT_EQ (ParameterText::toDrive (c.text), c.drive);
        EXPECT_FLOAT_EQ (ParameterText::toGain (c.text), c.gain);
    }
}

TEST (Parameters, TypedValuesAreClampedAndSnappedByTheParameter)
{
    struct Case
    {
        const char* id;
        const char* text;
        float value;
        const char* shown;
    };

    // With a step of 0.1, 12.34 snaps down to 12.3 and 1.26 up to 1.3; 150 and -45 stop at the
    // ends of their ranges.
    const Case cases[] = {
        { ParameterIDs::drive, "150%", 100.0f, "100.0%" },
        { ParameterIDs::drive, "12.34", 12.3f, "12.3%" },
        { ParameterIDs::inputGain, "-45 dB", -30.0f, "-30.0 dB" },
        { ParameterIDs::inputGain, "1.26", 1.3f, "1.3 dB" },
        { ParameterIDs::outputGain, "+6 dB", 6.0f, "6.0 dB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        KorvanellAudioProcessor processor;
        auto* parameter = processor.apvts.getParameter (c.id);
        parameter->setValueNotifyingHost (parameter->getValueForText (c.text));
        // The value has been through the 0 to 1 scale and back in floats, hence a tolerance
        // instead of equality.
        EXPECT_NEAR (test::getParameter (processor, c.id), c.value, 1e-4f);
        EXPECT_EQ (parameter->getCurrentValueAsText(), c.shown);
    }
}

// A gain's float decides every output bit; it must not depend on which pow the machine's
// C library picks. Each knob value's exact gain must lie far enough from a float rounding
// boundary that a pow off by a few double ulps still rounds to the same float.
TEST (Parameters, EveryGainStepRoundsToTheSameFloatWhateverThePow)
{
    KorvanellAudioProcessor processor;
    auto* parameter = processor.apvts.getParameter (ParameterIDs::outputGain);
    // Rounded because a step such as 0.1 has no exact float, and truncating the quotient could
    // lose the last step. A span of 60 gives 600 steps, so 601 values with both ends.
    const auto steps = juce::roundToInt ((ParameterRanges::gain.end - ParameterRanges::gain.start) / ParameterRanges::gain.step);

    for (int step = 0; step <= steps; ++step)
    {
        parameter->setValueNotifyingHost (static_cast<float> (step) / static_cast<float> (steps));
        // Read back after snapping, so both gains below start from the very float the parameter
        // holds.
        const auto decibels = test::getParameter (processor, ParameterIDs::outputGain);
        const auto exact = std::pow (10.0L, static_cast<long double> (decibels) / 20.0L);
        const auto gain = decibelsToGain (decibels);
        ASSERT_EQ (gain, static_cast<float> (exact)) << decibels << " dB";

        // The rounding boundaries either side of the gain, against the exact value.
        for (auto neighbour : { std::nextafter (gain, 0.0f), std::nextafter (gain, 100.0f) })
        {
            // Halfway to the next float is where rounding switches to that neighbour. Float
            // arithmetic could not represent this midpoint, so the sum is made in long double.
            const auto boundary = (static_cast<long double> (gain) + static_cast<long double> (neighbour)) / 2.0L;
            // The distance is relative to the gain; 1e-13 is several hundred double ulps, far more
            // than a pow should be off.
            ASSERT_GT (std::abs (exact - boundary) / exact, 1.0e-13L) << decibels << " dB";
        }
    }
}
