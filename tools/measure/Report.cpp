/*
 * Measures the plug-in's processor and its TubeStage curves and writes the results as a Markdown
 * report with PNG plots. run checks the arguments and calls writeReport, which makes the folder
 * and hands one Document to a function per section. The sections take their figures from the
 * measuring functions, turn them into text with the small formatters at the top and append prose,
 * tables and pictures, so the order of the calls is the order of the report. Pictures are written
 * at once, the Markdown only in finish, and the first failure is kept in the Document until then.
 */
#include "Report.h"

#include "Dither.h"
#include "Measurements.h"
#include "Plot.h"

#include <ostream>

namespace KorvanellMeasure
{
namespace
{
constexpr float transferDrives[] = { 0.0f, 25.0f, 50.0f, 75.0f, 100.0f };
constexpr float harmonicDrives[] = { 0.0f, 50.0f, 100.0f };
constexpr float harmonicLevels[] = { 0.0f, -6.0f, -18.0f }; // loudest first, so the quieter spectra are drawn over it
constexpr float gainDriveStep = 10.0f;
constexpr float dcDrives[] = { 0.0f, 50.0f, 100.0f };
// The level below 0 is drawn dashed in writeDcOffset, the other solid.
constexpr float dcLevels[] = { -6.0f, 0.0f };
constexpr double ditherCheckFrequencies[] = { 100.0, 1000.0, 10000.0, 20000.0 };

// Spectra are drawn down to here, below the dither and the float signal path's own noise.
constexpr double spectrumFloorDb = -180.0;

/** A number with a fixed count of decimals, never as "-0.00". */
juce::String fixed (double value, int decimals)
{
    const auto text = juce::String (value, decimals);
    // -0.004 with two decimals formats as "-0.00", which holds only '-', '0' and '.', and loses
    // its sign; "-0.01" holds a 1 and keeps it.
    return text.containsOnly ("-0.") ? text.trimCharactersAtStart ("-") : text;
}

juce::String signedFixed (double value, int decimals)
{
    const auto text = fixed (value, decimals);
    // Relies on fixed for zeros without a minus. With two decimals, 0.5 gives "+0.50", 0.001 gives
    // "0.00" with no sign, and -0.5 keeps its own.
    return text.startsWithChar ('-') || text.containsOnly ("0.") ? text : "+" + text;
}

/** A value with the given number of significant digits, for figures spanning decades. */
juce::String significant (double value, int digits)
{
    // The logarithm of 0 is minus infinity, which cannot be converted to an int.
    if (value == 0.0)
        return "0";

    // The power of ten of the first digit sets the decimals: 0.01234 has -2, so three digits need
    // 4 decimals, "0.0123"; 123.4 has 2 and needs none, "123".
    const auto magnitude = static_cast<int> (std::floor (std::log10 (std::abs (value))));
    // Below 0.001 the leading zeros would crowd out the digits, so such values go in scientific
    // notation with one digit before the point.
    if (magnitude < -3)
        return juce::String (value, digits - 1, true);
    return fixed (value, juce::jmax (0, digits - 1 - magnitude));
}

juce::String decibels (double gain, int decimals = 1)
{
    return fixed (toDecibels (gain), decimals);
}

juce::String percent (float drive)
{
    return fixed (drive, 0) + " %";
}

juce::String hertz (double frequency)
{
    const auto text = formatFrequency (frequency);
    // A text ending in k has it moved into the unit: "20k" becomes "20 kHz", while "100" becomes
    // "100 Hz".
    return text.endsWithChar ('k') ? text.dropLastCharacters (1) + " kHz" : text + " Hz";
}

juce::String ordinal (int n)
{
    const auto lastTwo = n % 100;
    const auto last = n % 10;
    // 11, 12 and 13 take "th" whatever their last digit, and so does 111, hence the test on the
    // last two digits first; 22 falls through to "nd". n must not be negative.
    const auto suffix = (lastTwo >= 11 && lastTwo <= 13) ? "th" : last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th";
    return juce::String (n) + suffix;
}

std::vector<juce::Point<double>> levelsOf (const Spectrum& spectrum)
{
    std::vector<juce::Point<double>> points;
    for (size_t bin = 0; bin < spectrum.amplitude.size(); ++bin)
        points.push_back ({ spectrum.frequencyOf (bin), toDecibels (spectrum.amplitude[bin]) });
    return points;
}

/** Drive from 0 to 100 %, with room for the dots at either end. */
Axis driveAxis()
{
    return { "drive (%)", -2.0, 102.0, false, 10.0, {} };
}

Axis frequencyAxis()
{
    return { "frequency (Hz)", 0.0, 0.5 * sampleRate, false, 2000.0, formatFrequency };
}

Axis spectrumLevelAxis()
{
    return { "level (dBFS)", spectrumFloorDb, 10.0, false, 20.0, {} };
}

/** The Markdown text and the pictures it shows, written into one folder. */
class Document
{
public:
    explicit Document (const juce::File& folderToUse) : folder (folderToUse) {}

    // The newline added here only ends the line, so a blank line between paragraphs needs another
    // at the end of the text passed in. After a table, an empty string gives the blank line that
    // closes it.
    void add (const juce::String& markdown) { text << markdown << "\n"; }

    // Markdown takes the lines as a table only with a rule of as many cells under the heading, so
    // this must come before the rows.
    void tableHeader (const juce::StringArray& cells)
    {
        row (cells);
        juce::StringArray rule;
        for (int i = 0; i < cells.size(); ++i)
            rule.add ("---");
        row (rule);
    }

    void row (const juce::StringArray& cells) { text << "| " << cells.joinIntoString (" | ") << " |\n"; }

    /** Writes the plot beside the report and shows it there. */
    void picture (const Plot& plot, const juce::String& fileName)
    {
        // A failed picture does not stop the report: the first failure is kept for finish and
        // later ones do not replace it. The link is the bare file name, which works because
        // README.md lies in the same folder.
        const auto written = writePng (plot, folder.getChildFile (fileName));
        if (written.failed() && result.wasOk())
            result = written;

        add ("![" + plot.title + "](" + fileName + ")\n");
    }

    juce::Result finish()
    {
        // README.md is written only if no picture failed, so after such a failure an earlier
        // README.md stays as it was.
        if (result.wasOk() && ! folder.getChildFile ("README.md").replaceWithText (text, false, false, "\n"))
            result = juce::Result::fail ("cannot write " + folder.getChildFile ("README.md").getFullPathName());

        return result;
    }

private:
    juce::File folder;
    juce::String text;
    // The first failure, or ok; picture and finish set it, and finish hands it out.
    juce::Result result = juce::Result::ok();
};

//==============================================================================
void writeIntroduction (Document& doc)
{
    doc.add ("# Korvanell measurements\n");
    doc.add ("Measured on the plug-in's own processor, prepared as a host prepares it: 48 kHz, blocks of "
             + juce::String (blockSize) + " samples, parameters set through their normalised values. "
             "This file and the pictures beside it are written by `korvanell-measure`; regenerate them with\n");
    doc.add ("```sh\nscripts/measure.sh\n# or, once built:\nbuild/release/tools/measure/korvanell-measure docs/measurements\n```\n");
    doc.add ("Levels are in dBFS relative to 1.0, so a full-scale sine peaks at 0 dBFS. Every run drops its first "
             + juce::String (settleSamples) + " samples while the oversampler's filters settle. Spectra come from "
             "`juce::dsp::FFT` through a Blackman-Harris window normalised to unit coherent gain; a tone's level is "
             "the power of the " + juce::String (2 * toneHalfWidthBins + 1) + " bins around it, so it reads right "
             "wherever the tone falls between bins. The dither is seeded afresh whenever the processor is "
             "prepared, so noise figures move in their last digit from one run to the next.\n");
}

void writeTransferCurves (Document& doc)
{
    doc.add ("## Transfer curves\n");
    doc.add ("Each stage is memoryless, so its static curve is the whole story: these come straight from "
             "`TubeStage`, the same code the processor runs at 32 times the rate. Drive 0 is the identity. The "
             "second-power term lifts the positive half above the mirror image of the negative half.\n");

    // Odd, so that every input has its negative among the points too.
    constexpr int numPoints = 801;

    for (const auto& probe : stageProbes)
    {
        // One picture per stage, with the same range on both axes, so drive 0, the identity, is
        // the diagonal.
        Plot plot { juce::String (probe.name) + " stage: transfer curves",
                    { "input", -transferRange, transferRange, false, 0.5, {} },
                    { "output", -transferRange, transferRange, false, 0.5, {} } };
        plot.legendPosition = juce::Justification::topLeft;

        for (size_t i = 0; i < std::size (transferDrives); ++i)
            plot.series.push_back ({ "drive " + percent (transferDrives[i]),
                                     seriesColour (i),
                                     transferCurve (probe.constants, transferDrives[i], numPoints),
                                     Series::Style::line });

        // The probe's name is part of the file name, so two probes of one name would overwrite
        // each other's picture.
        doc.picture (plot, "transfer-" + juce::String (probe.name) + ".png");
    }

    doc.add ("The asymmetry on its own: the even part (f(x) + f(-x)) / 2, which a symmetric curve would keep at 0. "
             "It is what turns into second harmonic and into DC.\n");

    Plot evenPart { "Even part of the transfer curves",
                    { "input", 0.0, transferRange, false, 0.25, {} },
                    { "(f(x) + f(-x)) / 2", 0.0, 0.12, false, 0.02, {} } };
    evenPart.legendPosition = juce::Justification::topLeft;

    for (size_t s = 0; s < std::size (stageProbes); ++s)
    {
        // Both drives of a stage share its colour; 100 % is solid and 50 % dashed.
        for (auto drive : { 100.0f, 50.0f })
        {
            const auto curve = transferCurve (stageProbes[s].constants, drive, numPoints);
            std::vector<juce::Point<double>> even;
            // The points are symmetric about input 0, so the mirror of point i is point size - 1 -
            // i. Of 801 points, 400 is input 0 and its own mirror, and 800 pairs with 0; starting
            // at 400 covers the positive half once.
            for (size_t i = curve.size() / 2; i < curve.size(); ++i)
                even.push_back ({ curve[i].x, 0.5 * (curve[i].y + curve[curve.size() - 1 - i].y) });

            evenPart.series.push_back ({ juce::String (stageProbes[s].name) + ", drive " + percent (drive),
                                         seriesColour (s),
                                         even,
                                         drive < 100.0f ? Series::Style::dashed : Series::Style::line });
        }
    }

    doc.picture (evenPart, "transfer-even-part.png");

    doc.add ("At drive 100 %:\n");
    doc.tableHeader ({ "Stage", "f(1)", "f(-1)", "f(2)", "f(-2)", "slope at 0" });
    for (const auto& probe : stageProbes)
    {
        // Five points fall on these whole inputs only while transferRange is 2; another range
        // would need other headings or another count.
        const auto curve = transferCurve (probe.constants, 100.0f, 5); // -2, -1, 0, 1, 2
        // The cells follow the headings, not the curve: point 3 is f(1), 1 is f(-1), 4 is f(2) and
        // 0 is f(-2).
        doc.row ({ probe.name, fixed (curve[3].y, 4), fixed (curve[1].y, 4), fixed (curve[4].y, 4), fixed (curve[0].y, 4),
                   fixed (stageSlope (probe.constants, 100.0f), 4) });
    }
    doc.add ("");
}

/** A harmonic's level as the mono stage's static curve predicts it; below the floor of
    the float samples the curve is computed from, there is nothing to predict. */
juce::String curveLevel (float drive, float inputDb, int n)
{
    constexpr double floorDb = -150.0;
    // stageHarmonic is given a linear amplitude: -6 dB becomes about 0.501, 0 dB becomes 1.
    const auto level = toDecibels (stageHarmonic (monoStageConstants, drive, juce::Decibels::decibelsToGain (static_cast<double> (inputDb)), n));
    // A level of -162.3 dB shows as "below -150 dBFS", one of -42.31 dB as "-42.3 dBFS".
    return level < floorDb ? "below " + fixed (floorDb, 0) + " dBFS" : fixed (level, 1) + " dBFS";
}

void writeHarmonics (Document& doc)
{
    doc.add ("## Harmonic spectrum\n");
    doc.add ("A 1 kHz sine through the processor in mono, " + juce::String (1 << 16) + "-point FFT. THD adds up "
             "every harmonic below Nyquist (the 2nd to the 23rd); harmonics beyond it fold onto multiples of "
             "1 kHz too and are counted with them. \"From the curve\" is the harmonic of the mono stage's static "
             "curve driven by the same sine, computed without any oversampling or filters.\n");
    doc.tableHeader ({ "Drive", "Input", "Output at 1 kHz", "2nd harmonic", "from the curve", "3rd harmonic", "from the curve", "THD", "THD" });
    // The plots are kept until the table is finished, since a picture between two rows would split
    // it.
    std::vector<Plot> plots;

    for (auto drive : harmonicDrives)
    {
        // The reference holds only until the next emplace_back, which may move the plots; it is
        // not used beyond this pass.
        auto& plot = plots.emplace_back ("1 kHz sine, drive " + percent (drive) + ": output spectrum", frequencyAxis(), spectrumLevelAxis());

        for (size_t i = 0; i < std::size (harmonicLevels); ++i)
        {
            // One measurement feeds both the plot's series and the table's row, so they cannot
            // disagree.
            const auto measured = measureHarmonics (drive, harmonicLevels[i]);
            const auto& h = measured.harmonics;
            plot.series.push_back ({ fixed (harmonicLevels[i], 0) + " dBFS in", seriesColour (i), levelsOf (measured.spectrum), Series::Style::peaks });
            doc.row ({ percent (drive),
                       fixed (harmonicLevels[i], 0) + " dBFS",
                       decibels (h.amplitudeOf (1), 2) + " dBFS",
                       decibels (h.amplitudeOf (2)) + " dBFS",
                       curveLevel (drive, harmonicLevels[i], 2),
                       decibels (h.amplitudeOf (3)) + " dBFS",
                       curveLevel (drive, harmonicLevels[i], 3),
                       significant (100.0 * h.thd(), 3) + " %",
                       decibels (h.thd()) + " dB" });
        }
    }

    doc.add ("\nAt drive 0 % the stage is bypassed: all that is left besides the tone is the dither, rising "
             "towards Nyquist, and the float signal path's own noise, both far below -120 dBFS. The plots draw the "
             "highest bin in each pixel column, so floors of noise look a few dB higher than any one bin.\n");

    for (size_t d = 0; d < std::size (harmonicDrives); ++d)
        doc.picture (plots[d], "spectrum-drive-" + fixed (harmonicDrives[d], 0) + ".png");
}

void writeSmallSignalGain (Document& doc)
{
    doc.add ("## Small-signal gain\n");
    doc.add ("The gain a 1 kHz sine at -60 dBFS gets through each stage: mono in the mono layout, mid with L = R "
             "and side with L = -R in stereo, read from the left output. The expected gain is the stage's slope "
             "at 0, (dry + wet g) norm, taken from `TubeStage`.\n");

    Plot plot { "Small-signal gain against drive", driveAxis(), { "gain (dB)", -0.5, 8.5, false, 1.0, {} } };
    plot.legendPosition = juce::Justification::topLeft;

    // One row per drive, then a pair of columns per stage.
    std::vector<float> drives;
    // Built up by column: each row starts with its drive, every pass of the stage loop adds two
    // cells, and the rows are printed once all stages are in.
    std::vector<juce::StringArray> rows;
    // Steps of 10 are exact in float, so 100 is reached and there are 11 rows; a step such as 0.1
    // could miss the end.
    for (auto drive = 0.0f; drive <= 100.0f; drive += gainDriveStep)
    {
        drives.push_back (drive);
        rows.push_back ({ percent (drive) });
    }

    for (size_t s = 0; s < std::size (stageProbes); ++s)
    {
        const auto& probe = stageProbes[s];
        Series expected { juce::String (probe.name) + ": stage slope", seriesColour (s), {}, Series::Style::line };
        Series measured { juce::String (probe.name) + ": measured", seriesColour (s), {}, Series::Style::markers };

        // The line is computed at every whole per cent, the dots only at the 11 drives measured
        // through the processor.
        for (auto drive = 0.0f; drive <= 100.0f; drive += 1.0f)
            expected.points.push_back ({ drive, toDecibels (stageSlope (probe.constants, drive)) });

        for (size_t d = 0; d < drives.size(); ++d)
        {
            const auto drive = drives[d];
            const auto gain = measureSmallSignalGain (probe, drive);
            const auto slope = toDecibels (stageSlope (probe.constants, drive));
            measured.points.push_back ({ drive, gain });
            rows[d].addArray (juce::StringArray { signedFixed (gain, 3) + " dB", signedFixed (slope, 3) + " dB" });
        }

        // Later series are drawn over earlier ones, so the dots lie on top of the line.
        plot.series.push_back (expected);
        plot.series.push_back (measured);
    }

    doc.picture (plot, "small-signal-gain.png");

    // The headings are fixed, so they hold only while stageProbes lists mono, mid and side in this
    // order.
    doc.tableHeader ({ "Drive", "Mono measured", "Mono expected", "Mid measured", "Mid expected", "Side measured", "Side expected" });
    for (const auto& cells : rows)
        doc.row (cells);
    doc.add ("");
}

void writeAliasing (Document& doc)
{
    const auto measured = measureAliasing();
    const auto nyquist = 0.5 * sampleRate;
    const auto strongestDb = toDecibels (measured.strongest.amplitude);

    doc.add ("## Aliasing\n");
    doc.add ("A full-scale (amplitude 1.0) 10 kHz sine at drive 100 %, mono. Its harmonics below Nyquist are DC, "
             "10 kHz and 20 kHz; everything more than " + fixed (measured.guardHz, 0) + " Hz away from those is "
             "something the tone should not have made: harmonics above Nyquist that the oversampler's filters let "
             "fold back (the 3rd, at 30 kHz, lands on 18 kHz; the 4th on 8 kHz; and so on). Folded harmonics that "
             "land within the excluded bands (the 22nd on 20 kHz, the 23rd on 10 kHz, the 24th on DC) are not "
             "counted.\n");

    // A foldedHarmonic of 0 or less stands for no match. Otherwise the harmonic's own frequency is
    // shown, as it was before folding: 3 times 10 kHz is 30 kHz.
    const juce::String source = measured.foldedHarmonic > 0
                              ? "the " + ordinal (measured.foldedHarmonic) + " harmonic ("
                                    + hertz (measured.foldedHarmonic * measured.fundamental) + ") folded back"
                              : "not a folded harmonic";

    doc.tableHeader ({ "Strongest component away from the harmonics", "Frequency", "Where it comes from", "Fundamental out" });
    doc.row ({ fixed (strongestDb, 1) + " dBFS",
               fixed (measured.strongest.frequency, 0) + " Hz",
               source,
               decibels (toneAmplitude (measured.spectrum, measured.fundamental), 2) + " dBFS" });
    doc.add ("");

    Plot plot { "Full-scale 10 kHz sine, drive 100 %: output spectrum", frequencyAxis(), spectrumLevelAxis() };
    plot.series.push_back ({ "output", seriesColour (0), levelsOf (measured.spectrum), Series::Style::peaks });
    // Starts at DC: with a 10 kHz tone and a limit of 24 kHz, the bands lie about 0, 10 and 20
    // kHz, guardHz to either side.
    for (auto harmonic = 0.0; harmonic < nyquist; harmonic += measured.fundamental)
        plot.shadedBands.push_back ({ harmonic - measured.guardHz, harmonic + measured.guardHz });
    plot.shadedLabel = "harmonics, excluded";
    plot.notes.push_back ({ { measured.strongest.frequency, strongestDb }, "strongest: " + fixed (strongestDb, 1) + " dBFS" });
    doc.picture (plot, "aliasing.png");
}

void writeDelay (Document& doc)
{
    const auto measured = measureDelay (harmonicTestFrequency);

    doc.add ("## Delay\n");
    doc.add ("The group delay at 1 kHz comes from the phase of the output against the input at 990 Hz and 1010 Hz "
             "(drive 0 %, mono); the phase delay from the phase at 1 kHz itself. The processor reports the "
             "oversampler's delay rounded down to whole samples, and its tail is the oversampler's own, "
             "fractional figure.\n");
    doc.tableHeader ({ "Figure", "Samples at 48 kHz" });
    doc.row ({ "Measured group delay at 1 kHz", fixed (measured.groupDelay, 3) });
    doc.row ({ "Measured phase delay at 1 kHz", fixed (measured.phaseDelay, 3) });
    doc.row ({ "Reported latency, `getLatencySamples()`", juce::String (measured.reportedLatency) });
    doc.row ({ "Oversampler's delay, `getTailLengthSeconds()` times the rate", fixed (measured.oversamplerLatency, 3) });
    // Positive when the processor delays the signal by more than it reports, as a latency rounded
    // down would leave it.
    doc.row ({ "Measured group delay less the reported latency", signedFixed (measured.groupDelay - measured.reportedLatency, 3) });
    doc.add ("");
}

void writeDither (Document& doc)
{
    const auto measured = measureDither();

    doc.add ("## Dither\n");
    doc.add ("Silence through the processor at drive 0 %, mono, " + juce::String (1 << 18) + " samples. The dither "
             "is triangular noise of 2^-16 peak, first-differenced, so it should read about "
             + significant (expectedDitherRms, 3) + " RMS (" + decibels (expectedDitherRms) + " dBFS), never reach "
             "2^-15 (" + decibels (ditherPeak) + " dBFS), carry no DC, and rise towards Nyquist as "
             "|2 sin (pi f / fs)|.\n");

    doc.tableHeader ({ "Figure", "Measured", "Expected" });
    doc.row ({ "RMS", significant (measured.rms, 3) + " (" + decibels (measured.rms, 2) + " dBFS)",
               significant (expectedDitherRms, 3) + " (" + decibels (expectedDitherRms, 2) + " dBFS)" });
    // ditherPeak is a limit, not a target, so the column says "below".
    doc.row ({ "Peak", decibels (measured.peak) + " dBFS", "below " + decibels (ditherPeak) + " dBFS" });
    // The mean keeps its sign in the first figure; the dB figure needs its size, as a negative
    // number has no real logarithm.
    doc.row ({ "DC (mean)", significant (measured.dc, 2) + " (" + decibels (std::abs (measured.dc)) + " dBFS)", "0" });

    // Densities in a band a tenth of an octave wide, against the first-difference shape at the measured RMS.
    const auto bandwidthFactor = std::pow (2.0, 0.05);
    for (auto frequency : ditherCheckFrequencies)
    {
        // The band runs from f / 2^0.05 to f x 2^0.05, about 0.069 f wide: 69 Hz at 1 kHz but 6.9
        // Hz at 100 Hz, where the next line widens it to one bin if the bins are coarser.
        const auto bandwidth = frequency * (bandwidthFactor - 1.0 / bandwidthFactor);
        const auto density = measured.spectrum.densityAround (frequency, juce::jmax (bandwidth, measured.spectrum.binWidth()));
        // Densities are powers, hence 10 and not 20 times the logarithm.
        doc.row ({ "Density at " + hertz (frequency),
                   fixed (10.0 * std::log10 (density), 1) + " dB/Hz",
                   fixed (10.0 * std::log10 (firstDifferenceDensity (frequency, measured.rms)), 1) + " dB/Hz" });
    }
    doc.add ("");

    doc.add ("Densities are in dB relative to 1.0 squared per hertz, averaged over " + juce::String (measured.spectrum.fftSize)
             + "-point frames; the expected curve is white noise through 1 - z^-1, scaled to the measured RMS.\n");

    Plot plot { "Dither: output density with silence in", { "frequency (Hz)", 20.0, 0.5 * sampleRate, true, 0.0, formatFrequency },
                { "density (dB re 1/Hz)", -210.0, -130.0, false, 10.0, {} } };
    plot.legendPosition = juce::Justification::topLeft;

    Series density { "measured", seriesColour (0), {}, Series::Style::line };
    Series expected { "white noise through 1 - z^-1", seriesColour (1), {}, Series::Style::dashed };
    // Bin 0 is left out: the first-difference shape is 0 at 0 Hz, and its logarithm would be minus
    // infinity.
    for (size_t bin = 1; bin < measured.spectrum.power.size(); ++bin)
    {
        const auto frequency = measured.spectrum.frequencyOf (bin);
        // A bin's power divided by its width gives power per hertz, the unit of the expected
        // curve.
        density.points.push_back ({ frequency, 10.0 * std::log10 (measured.spectrum.power[bin] / measured.spectrum.binWidth()) });
        expected.points.push_back ({ frequency, 10.0 * std::log10 (firstDifferenceDensity (frequency, measured.rms)) });
    }
    plot.series = { density, expected };
    doc.picture (plot, "dither.png");
}

void writeDcOffset (Document& doc)
{
    doc.add ("## DC offset\n");
    doc.add ("The stages' asymmetry turns a symmetric signal into one with DC, and nothing after them removes it. "
             "A 1 kHz sine through each stage: mono in the mono layout; L = R reaches only the mid stage, whose DC "
             "lands on both channels alike; L = -R reaches only the side stage, whose DC lands on L and, with "
             "the opposite sign, on R. The prediction is the stage's static curve averaged over one period of the "
             "sine.\n");
    doc.tableHeader ({ "Stage", "Drive", "Input", "DC on L", "DC on L (dBFS)", "DC on R", "Predicted on L" });

    Plot plot { "DC offset against drive, 1 kHz sine", driveAxis(), { "DC on L (1.0 is full scale)", -0.01, 0.1, false, 0.01, {} } };
    plot.legendPosition = juce::Justification::topLeft;

    for (size_t s = 0; s < std::size (stageProbes); ++s)
    {
        const auto& probe = stageProbes[s];

        for (auto level : dcLevels)
        {
            const auto amplitude = juce::Decibels::decibelsToGain (static_cast<double> (level));
            Series predicted { juce::String (probe.name) + ", " + fixed (level, 0) + " dBFS",
                               seriesColour (s),
                               {},
                               level < 0.0f ? Series::Style::dashed : Series::Style::line };
            // Unnamed, as the one entry added after the loop stands for all the dots.
            Series measured { {}, seriesColour (s), {}, Series::Style::markers };

            // The prediction needs no run of the processor, so it is worked out at every whole per
            // cent; the processor is measured at the three dcDrives.
            for (auto drive = 0.0f; drive <= 100.0f; drive += 1.0f)
                predicted.points.push_back ({ drive, stageDc (probe.constants, drive, amplitude) });

            for (auto drive : dcDrives)
            {
                const auto dc = measureDc (probe, drive, level);
                measured.points.push_back ({ drive, dc.left });
                // The right channel is shown only for probes with more than one channel; otherwise
                // the cell stays empty so that the row keeps its seven cells. The dB column takes
                // the size of the DC, which may be negative.
                doc.row ({ probe.name,
                           percent (drive),
                           fixed (level, 0) + " dBFS",
                           signedFixed (dc.left, 5),
                           decibels (std::abs (dc.left)),
                           probe.numChannels > 1 ? signedFixed (dc.right, 5) : "",
                           signedFixed (stageDc (probe.constants, drive, amplitude), 5) });
            }

            plot.series.push_back (predicted);
            plot.series.push_back (measured);
        }
    }

    // The dots share their lines' colours; one legend entry, with no points of its own, says what they are.
    plot.series.push_back ({ "measured (dots)", juce::Colours::grey, {}, Series::Style::markers });
    doc.add ("");
    doc.picture (plot, "dc-offset.png");
}
} // namespace

juce::Result writeReport (const juce::File& folder)
{
    if (const auto created = folder.createDirectory(); created.failed())
        return juce::Result::fail ("cannot create " + folder.getFullPathName() + ": " + created.getErrorMessage());

    Document doc (folder);
    writeIntroduction (doc);
    writeTransferCurves (doc);
    writeHarmonics (doc);
    writeSmallSignalGain (doc);
    writeAliasing (doc);
    writeDelay (doc);
    writeDither (doc);
    writeDcOffset (doc);
    return doc.finish();
}

// The exit codes at the end describe success, writeFailed and badArguments, which run returns, so
// the text has to follow them.
juce::String usage()
{
    return "Usage: korvanell-measure [FOLDER]\n"
           "\n"
           "Measures Korvanell's processor (transfer curves, harmonics, small-signal gain,\n"
           "aliasing, delay, dither and DC offset) and writes a Markdown report, README.md,\n"
           "with its PNG plots into FOLDER (default: docs/measurements).\n"
           "\n"
           "Exit status: 0 on success, 1 if the report could not be written, 2 for bad arguments.\n";
}

// Returns the exit status instead of ending the process; the help and the closing message go to
// out, errors to err.
int run (const juce::StringArray& arguments, const juce::File& workingDirectory, std::ostream& out, std::ostream& err)
{
    // Help comes first, so that it wins over an error in the other arguments.
    if (arguments.contains ("-h") || arguments.contains ("--help"))
    {
        out << usage();
        return success;
    }

    // A lone argument that starts with '-' is refused as an unknown option, not taken for a
    // folder; a folder of such a name can be given as ./-name.
    if (arguments.size() > 1 || (arguments.size() == 1 && arguments[0].startsWithChar ('-')))
    {
        err << programName << ": expected at most one folder; see --help" << std::endl;
        return badArguments;
    }

    // A relative folder is resolved against workingDirectory; getChildFile takes an absolute path
    // as it is.
    const auto folder = workingDirectory.getChildFile (arguments.isEmpty() ? juce::String (defaultFolder) : arguments[0]);
    const auto result = writeReport (folder);

    if (result.failed())
    {
        err << programName << ": " << result.getErrorMessage() << std::endl;
        return writeFailed;
    }

    out << programName << ": wrote " << folder.getChildFile ("README.md").getFullPathName() << std::endl;
    return success;
}
} // namespace KorvanellMeasure
