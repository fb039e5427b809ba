#include "Analysis.h"
#include "RenderFixture.h"
#include "wordlength/WordLength.h"

#include <cmath>
#include <numeric>

namespace
{
using namespace RenderTesting;
using Channels = std::vector<std::vector<double>>;

constexpr double stepsPerUnit = 32768.0; // of a 16-bit word

/** Keeps the words a WordLengthWriter hands its file, as 16-bit steps. */
class Capture final : public juce::AudioFormatWriter
{
public:
    Capture (double rate, int numChannelsToKeep, Channels& stepsToFill)
        : juce::AudioFormatWriter (nullptr, "capture", rate, static_cast<unsigned int> (numChannelsToKeep), 16), steps (stepsToFill)
    {
        steps.assign (static_cast<size_t> (numChannelsToKeep), {});
    }

    bool write (const int** samples, int numSamples) override
    {
        for (size_t channel = 0; channel < steps.size(); ++channel)
            for (int i = 0; i < numSamples; ++i)
                steps[channel].push_back (samples[channel][i] / 65536.0);
        return true;
    }

private:
    Channels& steps;
};

/** The signal's 16-bit steps through the word-length pass, handed to it blockSize frames at a time. */
Channels quantise (const std::vector<std::vector<float>>& signal, double rate, Dither dither, juce::uint64 seed, int blockSize)
{
    Channels steps;
    WordLengthWriter writer (std::make_unique<Capture> (rate, static_cast<int> (signal.size()), steps), dither, seed);
    const auto length = static_cast<int> (signal[0].size());
    for (int start = 0; start < length; start += blockSize)
    {
        std::vector<const int*> channels;
        for (const auto& channel : signal)
            channels.push_back (reinterpret_cast<const int*> (channel.data() + start));
        EXPECT_TRUE (writer.write (channels.data(), std::min (blockSize, length - start)));
    }
    return steps;
}

/** What quantising a channel added to it, in steps, over [start, end). */
std::vector<float> errorOf (const std::vector<double>& steps, const std::vector<float>& signal, size_t start = 0, size_t end = SIZE_MAX)
{
    std::vector<float> error;
    for (auto i = start; i < std::min (end, signal.size()); ++i)
        error.push_back (static_cast<float> (steps[i] - stepsPerUnit * static_cast<double> (signal[i])));
    return error;
}

KorvanellMeasure::Spectrum averagedSpectrum (const std::vector<float>& samples, double rate)
{
    return KorvanellMeasure::SpectrumAnalyser (13).average (samples.data(), static_cast<int> (samples.size()), rate);
}

double one (double)
{
    return 1.0;
}

/** A noise's level through a weighting, in dB relative to one step. */
double levelDb (const std::vector<float>& noise, double rate, double (*weighting) (double) = one)
{
    return 10.0 * std::log10 (KorvanellMeasure::weightedPower (averagedSpectrum (noise, rate), weighting));
}

double rms (const std::vector<float>& x)
{
    return std::sqrt (std::inner_product (x.begin(), x.end(), x.begin(), 0.0) / static_cast<double> (x.size()));
}

/** Quiet white noise, about -64 dBFS RMS: a signal whose rounding errors are all different. */
std::vector<float> quietNoise (int length, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> noise;
    for (int i = 0; i < length; ++i)
        noise.push_back (0.001f * (2.0f * random.nextFloat() - 1.0f));
    return noise;
}

//==============================================================================
TEST (ShapedDither, WeightsItsNoiseBelowPlainTpdfsAndMovesItUp)
{
    // Gesemann's filters take about 7 dB (44.1 kHz) and 8 dB (48 kHz) off plain TPDF's
    // 468-weighted noise and add some 14 dB of noise in all, nearly all of it above 15 kHz.
    for (const auto rate : NoiseShaper::rates)
    {
        SCOPED_TRACE (rate);
        const std::vector<std::vector<float>> signal { quietNoise (4 * static_cast<int> (rate), 1) };
        const auto tpdf = errorOf (quantise (signal, rate, Dither::tpdf, 5, 512)[0], signal[0]);
        const auto shaped = errorOf (quantise (signal, rate, Dither::shaped, 5, 512)[0], signal[0]);

        EXPECT_LT (levelDb (shaped, rate, KorvanellMeasure::itu468Weighting), levelDb (tpdf, rate, KorvanellMeasure::itu468Weighting) - 5.0);
        EXPECT_GT (levelDb (shaped, rate), levelDb (tpdf, rate) + 10.0);
        // TPDF's error, dither and rounding, is a quarter of a step squared.
        EXPECT_NEAR (levelDb (tpdf, rate), 10.0 * std::log10 (0.25), 0.2);
    }
}

TEST (ShapedDither, StaysWithinItsBoundsAtAndPastFullScale)
{
    // Each rounding error the loop is fed lies within 1.5 steps, so what it takes from a
    // sample stays within 20 steps, and the word within 21.5 steps of the sample clipped
    // to full scale. A loop fed the clipping's error as well runs away on samples past
    // full scale and throws words to the opposite rail.
    constexpr double rate = 48000.0;
    struct Case
    {
        const char* name;
        float (*sample) (int i);
    };
    const Case cases[] = {
        { "a full-scale 1 kHz square", [] (int i)
          {
              return (i / 24) % 2 == 0 ? 1.0f : -1.0f;
          } },
        { "a master clipped at full scale", [] (int i)
          {
              return juce::jlimit (-1.0f, 1.0f, 2.0f * std::sin (0.13f * static_cast<float> (i)));
          } },
        { "a master 6 dB past full scale", [] (int i)
          {
              return 2.0f * std::sin (0.13f * static_cast<float> (i));
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A second loud, then quiet noise, in which the noise must be the shaper's own at once.
        const auto loud = static_cast<int> (rate);
        std::vector<std::vector<float>> signal { quietNoise (2 * loud, 2) };
        for (int i = 0; i < loud; ++i)
            signal[0][static_cast<size_t> (i)] = c.sample (i);
        const auto steps = quantise (signal, rate, Dither::shaped, 9, 512)[0];

        double worst = 0.0;
        for (int i = 0; i < loud; ++i)
        {
            const auto clipped = juce::jlimit (-stepsPerUnit, stepsPerUnit - 1.0, stepsPerUnit * static_cast<double> (signal[0][static_cast<size_t> (i)]));
            worst = std::max (worst, std::abs (steps[static_cast<size_t> (i)] - clipped));
        }
        EXPECT_LE (worst, 21.5);

        const auto justAfter = rms (errorOf (steps, signal[0], static_cast<size_t> (loud), static_cast<size_t> (loud) + 4096));
        const auto settled = rms (errorOf (steps, signal[0], static_cast<size_t> (loud) + 24000));
        EXPECT_NEAR (justAfter / settled, 1.0, 0.1);
    }
}

TEST (ShapedDither, LeavesAQuietToneNoHarmonicsAboveTheFloor)
{
    // A 1 kHz sine at -84 dBFS, two steps high. Its harmonics are held against the noise
    // close around them: the floor is shaped, so only a local one is fair. Rounded
    // without dither, the error is all harmonics, which shows the measurement sees them.
    struct Case
    {
        double rate;
        Dither dither;
        bool harmonicsStandOut;
    };
    const Case cases[] = {
        { 44100.0, Dither::shaped, false },
        { 48000.0, Dither::shaped, false },
        { 48000.0, Dither::none, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, dither " + nameOf (c.dither));
        std::vector<std::vector<float>> signal (1);
        const auto amplitude = juce::Decibels::decibelsToGain (-84.0);
        for (int i = 0; i < 8 * static_cast<int> (c.rate); ++i)
            signal[0].push_back (static_cast<float> (amplitude * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / c.rate)));
        const auto steps = quantise (signal, c.rate, c.dither, 3, 4096)[0];
        const auto spectrum = averagedSpectrum (std::vector<float> (steps.begin(), steps.end()), c.rate);

        const auto worstOverFloorDb = KorvanellMeasure::worstHarmonicOverLocalFloorDb (spectrum, 1000.0, 9);
        if (c.harmonicsStandOut)
            EXPECT_GT (worstOverFloorDb, 20.0);
        else
            EXPECT_LT (worstOverFloorDb, 3.0);
    }
}

TEST (ShapedDither, RepeatsBitForBitWhateverTheBlocksWithEachChannelItsOwn)
{
    // Both channels alike, so only their own generators can set their noise apart.
    constexpr double rate = 44100.0;
    const auto quiet = quietNoise (100000, 4);
    const std::vector<std::vector<float>> signal { quiet, quiet };
    const auto whole = quantise (signal, rate, Dither::shaped, 21, static_cast<int> (quiet.size()));

    for (const auto blockSize : { 1, 7, 4099 })
        EXPECT_EQ (quantise (signal, rate, Dither::shaped, 21, blockSize), whole) << "blocks of " << blockSize;
    EXPECT_NE (quantise (signal, rate, Dither::shaped, 22, 512), whole);

    const auto left = errorOf (whole[0], quiet), right = errorOf (whole[1], quiet);
    const auto correlation = std::inner_product (left.begin(), left.end(), right.begin(), 0.0) / static_cast<double> (left.size()) / (rms (left) * rms (right));
    EXPECT_LT (std::abs (correlation), 0.03);
}

//==============================================================================
TEST_F (RenderTest, ShapesItsDitherBelowSoxsShapedDitherThroughTheWeighting)
{
    // The same float render to 16 bits by the renderer and by sox's "dither -s", whose
    // Shibata filters put more noise above 15 kHz: through the 468 weighting, the
    // renderer's noise is at least 1.5 dB lower at both rates.
    for (const auto rate : NoiseShaper::rates)
    {
        SCOPED_TRACE (rate);
        const auto rateText = juce::String (juce::roundToInt (rate));
        soxSynth ("in.wav", { "-r", rateText, "-c", "1", "-b", "24" }, { "synth", "4", "pinknoise", "gain", "-40" });
        const auto floats = renderToFile ({ "in.wav", "--float", "--seed", "6" }, "float.wav");
        const auto shaped = renderToFile ({ "in.wav", "--bits", "16", "--dither", "shaped", "--seed", "6" }, "shaped.wav");
        const auto sox = runTool ({ "sox", "-R", file ("float.wav").getFullPathName(), "-b", "16", file ("sox.wav").getFullPathName(), "dither", "-s" });
        ASSERT_EQ (sox.exitCode, 0) << sox.text;
        const auto bySox = readAudio (file ("sox.wav"));
        ASSERT_EQ (shaped.samples.getNumSamples(), floats.samples.getNumSamples());
        ASSERT_EQ (bySox.samples.getNumSamples(), floats.samples.getNumSamples());

        auto weightedDb = [&floats, rate] (const Audio& converted)
        {
            std::vector<float> error;
            for (int i = 0; i < floats.samples.getNumSamples(); ++i)
                error.push_back (static_cast<float> (stepsPerUnit * (static_cast<double> (converted.samples.getSample (0, i)) - floats.samples.getSample (0, i))));
            return levelDb (error, rate, KorvanellMeasure::itu468Weighting);
        };
        EXPECT_LT (weightedDb (shaped), weightedDb (bySox) - 1.5);
    }
}

TEST_F (RenderTest, RefusesShapedDitherAtRatesItHasNoFilterFor)
{
    // At another rate the filter would move the noise to the wrong frequencies: a file is
    // refused rather than given other dither than asked for. A float file has no dither.
    soxSynth ("96k.wav", { "-r", "96000", "-c", "1", "-b", "24" }, { "synth", "0.5", "sine", "1000", "gain", "-20" });
    const auto refused = runRenderer ({ "96k.wav", "--bits", "16", "--dither", "shaped", "-o", "out.wav" });
    EXPECT_EQ (refused.exitCode, renderFailed);
    EXPECT_NE (refused.err.find ("it runs at 96000 Hz, and --dither shaped is made for 44100 and 48000 Hz alone; choose --dither tpdf"), std::string::npos)
        << refused.err;
    EXPECT_FALSE (file ("out.wav").exists());
    EXPECT_TRUE (temporaryFiles (directory).isEmpty());

    EXPECT_EQ (renderToFile ({ "96k.wav", "--float", "--dither", "shaped" }, "float.wav").sampleRate, 96000.0);
}
} // namespace
