#include "RenderFixture.h"
#include "wordlength/WordLength.h"

#include <cmath>
#include <numeric>

namespace
{
using namespace RenderTesting;

//==============================================================================
TEST (WordLength, RoundsToTheNearestStepAndClipsCleanly)
{
    constexpr auto lsb16 = 1.0f / 32768.0f;
    constexpr auto step16 = 1 << 16;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();

    struct Case
    {
        float sample;
        int bits;
        double dither; // in steps
        int word;
    };

    const Case cases[] = {
        { 0.0f, 16, 0.0, 0 },
        { 0.49f * lsb16, 16, 0.0, 0 },
        { 0.5f * lsb16, 16, 0.0, step16 },    // halves go up, as sox rounds
        { -0.5f * lsb16, 16, 0.0, 0 },        // and so do negative ones
        { -0.51f * lsb16, 16, 0.0, -step16 }, // not towards minus infinity, as a truncation would
        { -3.2f * lsb16, 16, 0.0, -3 * step16 },
        { 0.0f, 16, 0.99, step16 }, // the dither moves the step
        { 0.0f, 16, -0.99, -step16 },
        { 1.0f, 16, 0.0, 32767 * step16 },         // full scale is the highest step
        { 1.0f - lsb16, 16, 0.9, 32767 * step16 }, // dither does not wrap around
        { -1.0f, 16, -0.9, -32768 * step16 },
        { 4.0f, 24, 0.0, 8388607 * 256 },
        { -4.0f, 24, 0.0, -8388608 * 256 },
        { 1.5f / 8388608.0f, 24, 0.0, 2 * 256 },
        { nan, 16, 0.5, 0 }, // what is not a number is stored as silence
        { infinity, 24, 0.0, 0 },
        { -infinity, 16, 0.0, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (KorvanellRender::WordLengthWriter::toWord (c.sample, c.bits, c.dither), c.word)
            << c.sample << " at " << c.bits << " bits, dither " << c.dither;
}

/** The power of one frequency in a signal, by Goertzel's algorithm. */
double powerAt (const std::vector<double>& signal, double cyclesPerSample)
{
    const auto coefficient = 2.0 * std::cos (juce::MathConstants<double>::twoPi * cyclesPerSample);
    double previous = 0.0, beforeThat = 0.0;
    for (const auto x : signal)
    {
        const auto current = x + coefficient * previous - beforeThat;
        beforeThat = previous;
        previous = current;
    }
    return previous * previous + beforeThat * beforeThat - coefficient * previous * beforeThat;
}

/** A 16-bit file's first channel, in steps, after the processor's start. */
std::vector<double> stepsOf (const Audio& audio, int start, int length)
{
    std::vector<double> steps;
    for (int i = start; i < start + length; ++i)
        steps.push_back (static_cast<double> (audio.samples.getSample (0, i)) * 32768.0);
    return steps;
}

/** How a quiet sine's 16-bit render came out: its offset, and its loudest harmonic over the noise. */
struct Spectrum
{
    double offsetInSteps, worstHarmonicOverFloorDb;
};

Spectrum spectrumOf (const std::vector<double>& steps, double sineCyclesPerSample)
{
    Spectrum spectrum { std::accumulate (steps.begin(), steps.end(), 0.0) / static_cast<double> (steps.size()), -1000.0 };

    // The noise floor: the mean power of frequencies between the harmonics.
    double floor = 0.0;
    constexpr int numFloorBins = 200;
    for (int i = 0; i < numFloorBins; ++i)
        floor += powerAt (steps, sineCyclesPerSample * (1.37 + 0.1 * i));
    floor /= numFloorBins;

    for (int harmonic = 2; harmonic <= 9; ++harmonic)
        spectrum.worstHarmonicOverFloorDb = std::max (spectrum.worstHarmonicOverFloorDb,
                                                      10.0 * std::log10 (powerAt (steps, sineCyclesPerSample * harmonic) / floor));
    return spectrum;
}

TEST_F (RenderTest, DithersAQuietSineTo16BitsWithoutOffsetOrHarmonics)
{
    // A 1 kHz sine at -84 dBFS, two steps of a 16-bit word high: rounded plainly, its
    // error follows the waveform and lands on its harmonics; with one step of TPDF
    // dither at each side, it is noise, as sox's own conversion makes it.
    soxSynth ("quiet.wav", { "-r", "48000", "-c", "1", "-b", "32", "-e", "floating-point" },
              { "synth", "2", "sine", "1000", "gain", "-84" });
    const auto rounded = renderToFile ({ "quiet.wav", "--bits", "16", "--dither", "none", "--seed", "3" }, "rounded.wav");
    const auto dithered = renderToFile ({ "quiet.wav", "--bits", "16", "--seed", "3" }, "dithered.wav");
    ASSERT_EQ (dithered.bitsPerSample, 16u);

    // One second, exactly a thousand cycles, away from the file's ends.
    const auto ofRounded = spectrumOf (stepsOf (rounded, 24000, 48000), 1000.0 / 48000.0);
    const auto ofDithered = spectrumOf (stepsOf (dithered, 24000, 48000), 1000.0 / 48000.0);

    EXPECT_LT (std::abs (ofDithered.offsetInSteps), 0.05);
    EXPECT_LT (ofDithered.worstHarmonicOverFloorDb, 10.0);
    // The measurement sees the fault it is here for.
    EXPECT_GT (ofRounded.worstHarmonicOverFloorDb, 12.0);

    // The noise the conversion adds is sox's: the float render converted by sox with its
    // default TPDF dither adds as much.
    const auto floats = renderToFile ({ "quiet.wav", "--float", "--seed", "3" }, "float.wav");
    const auto sox = runTool ({ "sox", "-R", file ("float.wav").getFullPathName(), "-b", "16", file ("sox.wav").getFullPathName(), "dither" });
    ASSERT_EQ (sox.exitCode, 0) << sox.text;
    const auto bySox = readAudio (file ("sox.wav"));

    auto noiseRms = [&floats] (const Audio& converted)
    {
        double sum = 0.0;
        for (int i = 0; i < floats.samples.getNumSamples(); ++i)
            sum += juce::square (32768.0 * (static_cast<double> (converted.samples.getSample (0, i)) - floats.samples.getSample (0, i)));
        return std::sqrt (sum / floats.samples.getNumSamples());
    };
    ASSERT_EQ (bySox.samples.getNumSamples(), floats.samples.getNumSamples());
    EXPECT_NEAR (noiseRms (dithered), noiseRms (bySox), 0.05 * noiseRms (bySox));
}

TEST_F (RenderTest, DithersEachStereoChannelWithNoiseOfItsOwn)
{
    // Silence in, so each channel's words are the dither's noise and the processor's own
    // faint noise: correlated dither would give mid less noise than side, and the
    // noise floor a stereo image. Each channel's noise is sox's, as in mono.
    soxSynth ("silence.wav", { "-r", "48000", "-c", "2", "-b", "32", "-e", "floating-point" }, { "trim", "0", "5" });
    const auto floats = renderToFile ({ "silence.wav", "--float", "--seed", "7" }, "float.wav");
    const auto dithered = renderToFile ({ "silence.wav", "--bits", "16", "--seed", "7" }, "dithered.wav");
    const auto sox = runTool ({ "sox", "-R", file ("float.wav").getFullPathName(), "-b", "16", file ("sox.wav").getFullPathName(), "dither" });
    ASSERT_EQ (sox.exitCode, 0) << sox.text;
    const auto bySox = readAudio (file ("sox.wav"));
    ASSERT_EQ (dithered.samples.getNumChannels(), 2);
    ASSERT_EQ (dithered.samples.getNumSamples(), floats.samples.getNumSamples());
    ASSERT_EQ (bySox.samples.getNumSamples(), floats.samples.getNumSamples());

    // The noise each conversion added, in steps.
    auto noiseOf = [&floats] (const Audio& converted, int channel)
    {
        std::vector<double> noise;
        for (int i = 0; i < floats.samples.getNumSamples(); ++i)
            noise.push_back (32768.0 * (static_cast<double> (converted.samples.getSample (channel, i)) - floats.samples.getSample (channel, i)));
        return noise;
    };
    auto rms = [] (const std::vector<double>& x) { return std::sqrt (std::inner_product (x.begin(), x.end(), x.begin(), 0.0) / static_cast<double> (x.size())); };

    const auto left = noiseOf (dithered, 0), right = noiseOf (dithered, 1);
    const auto correlation = std::inner_product (left.begin(), left.end(), right.begin(), 0.0) / static_cast<double> (left.size()) / (rms (left) * rms (right));
    EXPECT_LT (std::abs (correlation), 0.02);
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_NEAR (rms (noiseOf (dithered, channel)), rms (noiseOf (bySox, channel)), 0.05 * rms (noiseOf (bySox, channel))) << "channel " << channel;
}

TEST_F (RenderTest, ASeedRepeatsTheDitheredWordsBitForBit)
{
    soxSynth ("in.wav", { "-r", "44100", "-c", "2", "-b", "24" }, { "synth", "1", "sine", "440", "vol", "0.3" });
    // The second render cuts the file into other blocks: the words must not depend on them.
    struct Case
    {
        const char* output;
        const char* bits;
        const char* dither;
    };
    for (const auto& c : { Case { "a.wav", "16", "tpdf" }, Case { "a.aiff", "24", "tpdf" }, Case { "a.flac", "16", "tpdf" }, Case { "b.wav", "16", "shaped" }, Case { "b.aiff", "24", "shaped" } })
    {
        SCOPED_TRACE (juce::String (c.output) + ", dither " + c.dither);
        const juce::StringArray arguments { "in.wav", "--bits", c.bits, "--dither", c.dither, "--drive", "40", "--seed", "11" };
        renderToFile (arguments, c.output);
        ASSERT_TRUE (file (c.output).moveFileTo (file ("first")));
        auto inOtherBlocks = arguments;
        inOtherBlocks.addArray ({ "--block-size", "37" });
        renderToFile (inOtherBlocks, c.output);
        EXPECT_EQ (contentsOf (file ("first")), contentsOf (file (c.output)));
        ASSERT_TRUE (file ("first").deleteFile());
    }
}

TEST_F (RenderTest, RefusesADitherItDoesNotKnow)
{
    const auto outcome = runRenderer ({ "--dither", "rpdf", "-o", "out.wav" });
    EXPECT_EQ (outcome.exitCode, badArguments);
    EXPECT_NE (outcome.err.find ("bad --dither value 'rpdf': expected tpdf, shaped or none"), std::string::npos) << outcome.err;
}
} // namespace
