#include "ExpectedValues.h"
#include "Measurements.h"
#include "Report.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <sstream>

using namespace KorvanellMeasure;

namespace
{
struct Tone
{
    double frequency;
    float amplitude;
};

// Sums the listed sines into one channel. The buffer is cleared first because addFrom accumulates
// and a new AudioBuffer holds undefined samples.
juce::AudioBuffer<float> tones (std::initializer_list<Tone> list, int numSamples)
{
    juce::AudioBuffer<float> buffer (1, numSamples);
    buffer.clear();
    for (const auto& tone : list)
        buffer.addFrom (0, 0, test::sine (1, numSamples, sampleRate, tone.frequency, tone.amplitude), 0, 0, numSamples);
    return buffer;
}

// Compares the text rather than the pointers, as equal literals need not share an address. The
// name must be one of those in stageProbes, and the reference returned points into that table.
const StageProbe& probeNamed (const char* name)
{
    return *std::find_if (std::begin (stageProbes), std::end (stageProbes), [name] (const auto& probe) { return std::strcmp (name, probe.name) == 0; });
}
} // namespace

//==============================================================================
TEST (MeasureAnalysis, ReadsHarmonicsAndThdOfKnownSignals)
{
    struct Case
    {
        const char* name;
        double fundamental;
        float a1, a2, a3;
        size_t numHarmonics; // those below Nyquist, which itself is left out
    };

    // 750 Hz falls on a bin of the 65536-point FFT; the others fall between bins.
    const Case cases[] = {
        { "2nd at -40 dB, on a bin", 750.0, 0.5f, 0.005f, 0.0f, 31 },
        { "2nd and 3rd, between bins", 1000.0, 1.0f, 0.1f, 0.03f, 23 },
        { "quiet, half a bin off", 1000.0 + 0.5 * sampleRate / 65536.0, 0.01f, 1.0e-5f, 3.0e-5f, 23 },
        { "high fundamental", 7000.0, 0.8f, 0.008f, 0.0008f, 3 },
    };

    const SpectrumAnalyser analyser (16);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The analyser is handed a bare pointer with no length, so the signal is made exactly
        // getSize() samples long.
        const auto signal = tones ({ { c.fundamental, c.a1 }, { 2.0 * c.fundamental, c.a2 }, { 3.0 * c.fundamental, c.a3 } }, analyser.getSize());
        const auto harmonics = analyseHarmonics (analyser.analyse (signal.getReadPointer (0), sampleRate), c.fundamental);

        EXPECT_NEAR (toDecibels (harmonics.amplitudeOf (1)), toDecibels (c.a1), 0.01);
        EXPECT_NEAR (toDecibels (harmonics.amplitudeOf (2)), toDecibels (c.a2), 0.01);
        // An amplitude of zero has no finite level in decibels to compare with; it still counts,
        // as zero, in the expected THD below.
        if (c.a3 > 0.0f)
        {
            EXPECT_NEAR (toDecibels (harmonics.amplitudeOf (3)), toDecibels (c.a3), 0.01);
        }

        // THD is relative to the fundamental, not to the whole signal: the second case gives hypot
        // (0.1, 0.03) / 1.0, about 0.104. Testing the ratio to 1 makes the tolerance 0.5 % of the
        // value in every case, however small the distortion.
        const auto expectedThd = std::hypot (c.a2, c.a3) / c.a1;
        EXPECT_NEAR (harmonics.thd() / expectedThd, 1.0, 0.005);
        // The counts follow from a Nyquist frequency of 24 kHz: the 32nd harmonic of 750 Hz and
        // the 24th of 1000 Hz land right on it and drop out, while 7000 Hz has its last harmonic
        // at 21 kHz.
        EXPECT_EQ (harmonics.amplitudes.size(), c.numHarmonics);
    }
}

TEST (MeasureAnalysis, FindsTheStrongestComponentAwayFromTheHarmonics)
{
    const SpectrumAnalyser analyser (16);

    // A louder tone within the guard band of the 2nd harmonic must be passed over.
    const auto signal = tones ({ { 1000.0, 1.0f }, { 2000.0, 0.1f }, { 2030.0, 1.0e-3f }, { 3333.0, 3.0e-5f } }, analyser.getSize());
    // With a guard of 50 Hz, the tone at 2030 Hz is only 30 Hz from a harmonic and is skipped,
    // though it is some 30 dB stronger than the one at 3333 Hz, which lies 333 Hz from the nearest
    // harmonic.
    const auto strongest = strongestNonHarmonic (analyser.analyse (signal.getReadPointer (0), sampleRate), 1000.0, 50.0);

    // The frequency need only be right to one bin, about 0.73 Hz here.
    EXPECT_NEAR (strongest.frequency, 3333.0, sampleRate / analyser.getSize());
    EXPECT_NEAR (toDecibels (strongest.amplitude), toDecibels (3.0e-5), 0.05);
}

TEST (MeasureAnalysis, NoisePowerAddsUpToItsVariance)
{
    // Uniform noise from -a to a has a variance of a^2 / 3.
    constexpr float a = 0.1f;
    constexpr int numSamples = 1 << 17;
    std::vector<float> noise (numSamples);
    // The fixed seed gives the same noise on each run, so the statistical tolerances below cannot
    // fail by chance.
    juce::Random random (42);
    for (auto& sample : noise)
        sample = a * (2.0f * random.nextFloat() - 1.0f);

    // Order 10 means 1024-point transforms, so the 131072 samples hold 128 such lengths to average
    // over, which steadies the estimate.
    const auto spectrum = SpectrumAnalyser (10).average (noise.data(), numSamples, sampleRate);
    // The bins must add up to the mean square of the signal, here 0.01 / 3 or about 0.00333; a
    // wrong window or bin-width scaling would show as a constant factor.
    const auto total = std::accumulate (spectrum.power.begin(), spectrum.power.end(), 0.0);
    EXPECT_NEAR (total / (a * a / 3.0), 1.0, 0.02);

    // White: the same density low and high.
    EXPECT_NEAR (spectrum.densityAround (2000.0, 2000.0) / spectrum.densityAround (20000.0, 2000.0), 1.0, 0.1);
}

//==============================================================================
TEST (MeasureAnalysis, WeightingsFollowTheirStandardsTables)
{
    // Points of IEC 61672-1's A-weighting table and of ITU-R BS.468-4's, in dB, given at
    // nominal frequencies (31.5 Hz stands for 31.62 Hz) and to a tenth of a dB.
    struct Case
    {
        // A plain function pointer lets one loop check both curves; each returns a linear gain,
        // which the loop turns into decibels.
        double (*weighting) (double);
        const char* name;
        double frequency, decibels;
    };
    const Case cases[] = {
        { aWeighting, "A", 31.5, -39.4 },
        { aWeighting, "A", 100.0, -19.1 },
        { aWeighting, "A", 1000.0, 0.0 },
        { aWeighting, "A", 4000.0, 1.0 },
        { aWeighting, "A", 10000.0, -2.5 },
        { aWeighting, "A", 20000.0, -9.3 },
        { itu468Weighting, "468", 31.5, -29.9 },
        { itu468Weighting, "468", 1000.0, 0.0 },
        { itu468Weighting, "468", 6300.0, 12.2 },
        { itu468Weighting, "468", 12500.0, 0.0 },
        { itu468Weighting, "468", 20000.0, -22.2 },
    };
    // The 0.2 dB allowed covers the rounding of the tables and the curves being evaluated at the
    // nominal frequency instead of the exact one.
    for (const auto& c : cases)
        EXPECT_NEAR (toDecibels (c.weighting (c.frequency)), c.decibels, 0.2) << c.name << " at " << c.frequency << " Hz";
}

TEST (MeasureProcessor, SmallSignalGainsFollowTheStageSlopes)
{
    for (const auto& c : expected::stageSlopes)
    {
        SCOPED_TRACE (juce::String (c.stage) + " at drive " + juce::String (c.drive));
        const auto& probe = probeNamed (c.stage);
        EXPECT_NEAR (toDecibels (stageSlope (probe.constants, c.drive)), c.decibels(), 0.001);
        EXPECT_NEAR (measureSmallSignalGain (probe, c.drive), c.decibels(), 0.05);
    }
}

TEST (MeasureProcessor, HarmonicsMatchTheStaticCurve)
{
    struct Case
    {
        float drive, inputDb;
    };

    // With 32x oversampling the low harmonics come out as the memoryless curve makes them.
    for (const auto& c : { Case { 50.0f, -6.0f }, Case { 100.0f, 0.0f }, Case { 100.0f, -18.0f } })
    {
        SCOPED_TRACE ("drive " + juce::String (c.drive) + ", " + juce::String (c.inputDb) + " dBFS");
        const auto measured = measureHarmonics (c.drive, c.inputDb);
        // The curve is evaluated for a linear amplitude, so the level is converted first: -6 dBFS
        // becomes about 0.501 and -18 dBFS about 0.126.
        const auto amplitude = juce::Decibels::decibelsToGain (static_cast<double> (c.inputDb));

        for (int n = 1; n <= 3; ++n)
            EXPECT_NEAR (toDecibels (measured.harmonics.amplitudeOf (n)), toDecibels (stageHarmonic (monoStageConstants, c.drive, amplitude, n)), 0.05)
                << "harmonic " << n;
    }

    // At drive 0 the stage is bypassed: only the float signal path's noise is left.
    EXPECT_LT (measureHarmonics (0.0f, 0.0f).harmonics.thd(), 1.0e-5);
}

TEST (MeasureProcessor, DcOffsetMatchesTheStaticCurveWithTheSideStagesMirrored)
{
    for (const auto& probe : stageProbes)
    {
        for (auto inputDb : { -6.0f, 0.0f })
        {
            SCOPED_TRACE (juce::String (probe.name) + ", " + juce::String (inputDb) + " dBFS");
            const auto dc = measureDc (probe, 100.0f, inputDb);
            EXPECT_NEAR (dc.left, stageDc (probe.constants, 100.0f, juce::Decibels::decibelsToGain (static_cast<double> (inputDb))), 1.0e-4);
            // Demands a real offset, since with zeros on both sides the comparison of the two
            // channels below would hold whatever the sign.
            EXPECT_GT (dc.left, 0.01);

            // L = R keeps both channels' DC alike; L = -R gives R the opposite DC.
            if (probe.numChannels > 1)
            {
                EXPECT_NEAR (dc.right, probe.rightSign * dc.left, 1.0e-6);
            }
        }
    }
}

TEST (MeasureProcessor, GroupDelayAtOneKilohertzIsTheReportedLatency)
{
    const auto delay = measureDelay (1000.0);
    // The latency reported to a host is a whole number of samples, so up to one sample of
    // difference is allowed; the oversampler's own figure can be fractional and is held to 0.05.
    EXPECT_NEAR (delay.groupDelay, delay.reportedLatency, 1.0);
    EXPECT_NEAR (delay.groupDelay, delay.oversamplerLatency, 0.05);
    // Phase and group delay agree only where phase is nearly proportional to frequency, so this
    // shows that 1 kHz lies in that region.
    EXPECT_NEAR (delay.phaseDelay, delay.groupDelay, 0.05);
}

TEST (MeasureProcessor, DitherIsAtItsLevelWithoutDcAndRisesTowardsNyquist)
{
    const auto dither = measureDither();
    EXPECT_NEAR (dither.rms / expected::ditherRms, 1.0, 0.03);
    // The report gives the level it holds the dither to in three significant digits.
    EXPECT_NEAR (expectedDitherRms / expected::ditherRms, 1.0, 0.001);
    EXPECT_LT (dither.peak, test::ditherPeak);
    EXPECT_LT (std::abs (dither.dc), 1.0e-3 * dither.rms);

    // Bands wide enough to average out the noise, narrow enough for the shape to hold across them.
    for (auto frequency : { 2000.0, 6000.0, 12000.0 })
    {
        SCOPED_TRACE (frequency);
        const auto density = dither.spectrum.densityAround (frequency, 0.4 * frequency);
        EXPECT_NEAR (10.0 * std::log10 (density / firstDifferenceDensity (frequency, expectedDitherRms)), 0.0, 0.5);
    }
}

TEST (MeasureProcessor, AliasingStaysWellBelowTheSignal)
{
    const auto aliasing = measureAliasing();
    EXPECT_LT (toDecibels (aliasing.strongest.amplitude), -90.0);

    // What is found is a harmonic folded back, not noise.
    EXPECT_GT (aliasing.foldedHarmonic, 2);
}

//==============================================================================
TEST (MeasureReport, WritesTheReportAndEveryPictureItShows)
{
    const juce::TemporaryFile folder;
    std::ostringstream out, err;
    ASSERT_EQ (run ({ folder.getFile().getFullPathName() }, juce::File(), out, err), success) << err.str();

    const auto report = folder.getFile().getChildFile ("README.md").loadFileAsString();
    EXPECT_TRUE (report.contains ("korvanell-measure docs/measurements"));

    juce::StringArray pictures;
    // Takes the target of each Markdown link, cutting the text behind every match so that the loop
    // ends. A link to anything but a picture, or a picture shown twice, would upset the count
    // compared below.
    for (auto rest = report; rest.contains ("](");)
    {
        rest = rest.fromFirstOccurrenceOf ("](", false, false);
        pictures.add (rest.upToFirstOccurrenceOf (")", false, false));
    }

    // Every picture shown is there, and nothing else was written.
    const auto written = folder.getFile().findChildFiles (juce::File::findFiles, false, "*.png");
    EXPECT_EQ (written.size(), pictures.size());
    EXPECT_GT (pictures.size(), 0);

    for (const auto& name : pictures)
    {
        SCOPED_TRACE (name);
        // A missing or unreadable file loads as a null image of width and height 0, so the size
        // checks also prove that the picture exists.
        const auto image = juce::ImageFileFormat::loadFrom (folder.getFile().getChildFile (name));
        EXPECT_EQ (image.getWidth(), 900);
        EXPECT_EQ (image.getHeight(), 500);
    }

    // TemporaryFile's own clean-up does not remove a folder that still has files in it, so the
    // folder is emptied and deleted here.
    folder.getFile().deleteRecursively();
}

TEST (MeasureReport, CommandLine)
{
    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        bool printsUsage;
    };

    const Case cases[] = {
        { { "--help" }, success, true },
        { { "-h" }, success, true },
        { { "--float" }, badArguments, false },
        { { "one", "two" }, badArguments, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        std::ostringstream out, err;
        EXPECT_EQ (run (c.arguments, juce::File(), out, err), c.exitCode);
        // Usage must be the whole of the standard output when help is asked for. Refused arguments
        // must instead leave a message on the error stream, which stays empty on success.
        EXPECT_EQ (out.str() == usage().toStdString(), c.printsUsage);
        EXPECT_EQ (err.str().empty(), c.exitCode == success);
    }
}
