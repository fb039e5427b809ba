/*
    korvanell-measure-dither RENDERER [FOLDER]

    Measures korvanell-render's 16-bit dithers side by side with sox's on the same float
    renders, and writes shaped-dither.md and shaped-dither.png into FOLDER
    (docs/measurements by default). Each figure comes from the quantisation error: the
    16-bit file less the float render it was made from, in steps of the 16-bit word.
*/
#include "Analysis.h"
#include "ChildProgram.h"
#include "Plot.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>
#include <numeric>
#include <stdexcept>

namespace
{
using namespace KorvanellMeasure;

// A 16-bit word runs from -32768 to 32767, so a sample of 1.0 would be one step above the largest
// word.
constexpr double stepsPerUnit = 32768.0;
// Gives frames of 8192 points, with bins of about 5.4 Hz at 44.1 kHz and 5.9 Hz at 48 kHz.
constexpr int fftOrder = 13;

struct Tools
{
    juce::File renderer, work;

    /** Runs a command, failing loudly: a measurement from a file that was not made would mislead. */
    void run (const juce::StringArray& command) const
    {
        if (const auto ending = runProgram (command); ! ending.succeeded())
            throw std::runtime_error (command.joinIntoString (" ").toStdString() + " failed (" + ending.describe() + "): " + ending.output);
    }

    juce::String path (const juce::String& name) const { return work.getChildFile (name).getFullPathName(); }

    void synth (const juce::String& name, double rate, const juce::StringArray& effects) const
    {
        // -n means there is no input file, so the effects must start with a synth. -R makes sox's
        // random numbers repeat, so the noise is the same on every run.
        juce::StringArray command { "sox", "-R", "-n", "-r", juce::String (juce::roundToInt (rate)), "-c", "1", "-b", "32", "-e", "floating-point", path (name) };
        command.addArray (effects);
        run (command);
    }

    void render (const juce::String& input, const juce::StringArray& options, const juce::String& output) const
    {
        // The fixed seed gives the float render and each 16-bit render the same random values, so
        // the difference between them comes from the conversion and not from another noise
        // sequence.
        juce::StringArray command { renderer.getFullPathName(), path (input), "-f", "-o", path (output), "--seed", "1" };
        command.addArray (options);
        run (command);
    }

    void soxDither (const juce::String& input, const juce::StringArray& options, const juce::String& output) const
    {
        juce::StringArray command { "sox", "-R", path (input), "-b", "16", path (output), "dither" };
        command.addArray (options);
        run (command);
    }

    // Returns the first channel only, which is enough because synth makes mono files. The format
    // reader owns the stream, and the true flag deletes the stream if no reader can be made.
    std::vector<double> read (const juce::String& name) const
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (work.getChildFile (name)), true));
        if (reader == nullptr)
            throw std::runtime_error ("cannot read " + name.toStdString());
        juce::AudioBuffer<float> buffer (1, static_cast<int> (reader->lengthInSamples));
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
    }
};

/** The conversions of one float render: the renderer's dithers and sox's, then plain rounding, which shows what dither is for. */
struct Conversion
{
    // Labels the conversion in the tables and in the plot's legend.
    const char* name;
    // Chooses the path in errorsOf: sox converts the finished float render, while the renderer
    // starts again from the programme.
    bool bySox;
    juce::StringArray options;
};

// The order here sets the order of errorsOf's results, the table rows and columns and the curve
// colours. shapedConversions holds positions in this list, so the two must change together.
const Conversion conversions[] = {
    { "korvanell-render --dither tpdf", false, { "--bits", "16", "--dither", "tpdf" } },
    { "sox dither", true, {} },
    { "korvanell-render --dither shaped", false, { "--bits", "16", "--dither", "shaped" } },
    { "sox dither -s", true, { "-s" } },
    { "korvanell-render --dither none", false, { "--bits", "16", "--dither", "none" } },
};
// The positions, from 0, of the renderer's shaped dither and sox's -s, in the order of the columns
// in the full-scale table.
constexpr size_t shapedConversions[] { 2, 3 };

/** Converts float.wav each way; the errors, in steps. */
std::vector<std::vector<float>> errorsOf (const Tools& tools, const juce::String& input, const juce::StringArray& renderOptions)
{
    // The caller's options go into the float render and the renderer's 16-bit renders alike. An
    // input gain given to one alone would show up as error.
    auto floatOptions = renderOptions;
    floatOptions.add ("--float");
    tools.render (input, floatOptions, "float.wav");
    // The reference for every conversion below. float.wav stays in place afterwards, and
    // measureTone reads it again.
    const auto floats = tools.read ("float.wav");

    std::vector<std::vector<float>> errors;
    for (const auto& conversion : conversions)
    {
        if (conversion.bySox)
        {
            tools.soxDither ("float.wav", conversion.options, "16.wav");
        }
        else
        {
            auto options = renderOptions;
            options.addArray (conversion.options);
            tools.render (input, options, "16.wav");
        }
        // 16.wav is used again for each conversion, so it is read before the next one. It must be
        // at least as long as the float render, whose length sets the loop.
        const auto words = tools.read ("16.wav");
        auto& error = errors.emplace_back();
        // The float is clipped to the range of a 16-bit word first, so unavoidable clipping does
        // not count as error. A float of 1.5 against the word 32767 gives 0, where the unclipped
        // difference would be -16385 steps.
        for (size_t i = 0; i < floats.size(); ++i)
            error.push_back (static_cast<float> (stepsPerUnit * (words[i] - juce::jlimit (-1.0, 1.0 - 1.0 / stepsPerUnit, floats[i]))));
    }
    return errors;
}

// The samples must fill at least one frame of 8192. As they are in steps, the spectrum's power is
// in steps squared.
Spectrum spectrumOf (const std::vector<float>& samples, double rate)
{
    return SpectrumAnalyser (fftOrder).average (samples.data(), static_cast<int> (samples.size()), rate);
}

// Lets the unweighted level go through the same weightedPower sum as the weighted ones.
double flat (double)
{
    return 1.0;
}

juce::String dbfs (double powerInSteps)
{
    // Full scale is 32768 steps, or 90.3 dB above one step. Plain TPDF dither with rounding has an
    // error power of 1/4 step squared, which reads -96.3 dBFS.
    return juce::String (10.0 * std::log10 (powerInSteps) - 20.0 * std::log10 (stepsPerUnit), 1);
}

// Returns one table for the rate and, at 44.1 kHz only, also adds a curve for each conversion to
// the plot. The plot must therefore be written after this has run.
juce::String measureNoise (const Tools& tools, double rate, Plot& plot)
{
    tools.synth ("programme.wav", rate, { "synth", "10", "pinknoise", "gain", "-40" });
    const auto errors = errorsOf (tools, "programme.wav", {});

    juce::String table = "| " + juce::String (rate / 1000.0, 1) + " kHz | Unweighted | A-weighted | ITU-R 468-weighted |\n| --- | --- | --- | --- |\n";
    for (size_t i = 0; i < errors.size(); ++i)
    {
        const auto spectrum = spectrumOf (errors[i], rate);
        table << "| " << conversions[i].name << " | " << dbfs (weightedPower (spectrum, flat)) << " dBFS | " << dbfs (weightedPower (spectrum, aWeighting))
              << " dBFS | " << dbfs (weightedPower (spectrum, itu468Weighting)) << " dBFS |\n";

        if (rate == 44100.0)
        {
            // Smoothed over 1/6 octave, so the curves' shapes read through the noise.
            Series series { conversions[i].name, seriesColour (i), {}, Series::Style::line };
            // The points are 1/24 octave apart and each averages a band of 1/6 octave, so
            // neighbouring bands overlap. The band's width is 2^(1/12) - 2^(-1/12), about 0.116 of
            // its centre. Below some 46 Hz that is less than a bin, and a point rests on one or
            // two bins.
            for (auto frequency = 20.0; frequency < 0.5 * rate; frequency *= std::pow (2.0, 1.0 / 24.0))
                series.points.push_back ({ frequency, 10.0 * std::log10 (spectrum.densityAround (frequency, frequency * 0.116) / (stepsPerUnit * stepsPerUnit)) });
            plot.series.push_back (series);
        }
    }
    return table;
}

juce::String measureTone (const Tools& tools, double rate)
{
    // -84 dB is a peak of about 2.07 steps, low enough for plain rounding to turn the sine into a
    // coarse staircase with harmonics.
    tools.synth ("tone.wav", rate, { "synth", "10", "sine", "1000", "gain", "-84" });
    const auto errors = errorsOf (tools, "tone.wav", {});
    // Must follow errorsOf, which has just written float.wav from this tone.
    const auto floats = tools.read ("float.wav");

    juce::String row = "| " + juce::String (rate / 1000.0, 1) + " kHz |";
    for (const auto& error : errors)
    {
        // The output is the float render plus the error.
        std::vector<float> output;
        // Nothing clips at this level, so the float plus its error gives back the 16-bit word in
        // steps.
        for (size_t i = 0; i < error.size(); ++i)
            output.push_back (static_cast<float> (stepsPerUnit * floats[i]) + error[i]);
        // The 1000 Hz must match the tone made above. The 9th harmonic, at 9 kHz, leaves ample
        // room for the 45 bins read on each side, and the result is a ratio, so the unit of steps
        // drops out.
        const auto worst = worstHarmonicOverLocalFloorDb (spectrumOf (output, rate), 1000.0, 9);
        // juce::String writes a sign only for negative numbers, so the plus is added by hand.
        row << " " << (worst >= 0.0 ? "+" : "") << juce::String (worst, 1) << " dB |";
    }
    return row + "\n";
}

// The effects must make exactly two seconds of sound, since the sample ranges below take the
// silence to start there.
juce::String measureFullScale (const Tools& tools, double rate, const char* name, const juce::StringArray& effects, const juce::StringArray& renderOptions)
{
    // Two seconds loud, then two of silence, in which the noise must be the dither's own at once.
    auto withSilence = effects;
    // pad adds nothing before the sound and two seconds after it.
    withSilence.addArray ({ "pad", "0", "2" });
    tools.synth ("loud.wav", rate, withSilence);
    const auto errors = errorsOf (tools, "loud.wav", renderOptions);
    // At 48 kHz the loud part is samples 0 to 95999, and the stretch just after it is the 4800
    // samples from 96000.
    const auto loud = static_cast<size_t> (2.0 * rate), after = static_cast<size_t> (0.1 * rate);

    // Takes samples from start up to but not including end, and end must be greater than start.
    auto rmsOf = [] (const std::vector<float>& x, size_t start, size_t end)
    {
        double sum = 0.0;
        for (auto i = start; i < end; ++i)
            sum += static_cast<double> (x[i]) * x[i];
        return std::sqrt (sum / static_cast<double> (end - start));
    };

    juce::String row = juce::String ("| ") + name + ", " + juce::String (rate / 1000.0, 1) + " kHz |";
    for (const auto i : shapedConversions)
    {
        const auto& error = errors[i];
        // Covers the loud part only, so the silence cannot affect the figure.
        double worst = 0.0;
        for (size_t n = 0; n < loud; ++n)
            worst = std::max (worst, std::abs (static_cast<double> (error[n])));
        // The reference starts one second into the silence and runs to the end of the file, by
        // when any ringing from the loud part should have died away.
        const auto settled = rmsOf (error, loud + static_cast<size_t> (rate), error.size());
        // 0 dB means the noise is at its resting level from the first moment of silence, and a
        // positive figure means it starts out louder.
        row << " " << juce::String (worst, 1) << " | " << juce::String (20.0 * std::log10 (rmsOf (error, loud, loud + after) / settled), 2) << " dB |";
    }
    return row + "\n";
}

// Measures everything before writing anything, so a command that fails leaves the report's files
// in the folder as they were. The image goes first, then the text that links to it, and each
// failure is thrown for main to report.
void writeReport (const Tools& tools, const juce::File& folder)
{
    Plot plot { "Quantisation error of a 16-bit conversion, 44.1 kHz, 1/6-octave smoothed", { "frequency (Hz)", 20.0, 22050.0, true, 0.0, formatFrequency }, { "density (dB re full scale squared, per Hz)", -170.0, -100.0, false, 10.0, {} } };
    plot.legendPosition = juce::Justification::topLeft;

    juce::String noise;
    // Measuring the noise also fills the plot with its curves, so this loop has to come before
    // writePng.
    for (const auto rate : { 44100.0, 48000.0 })
        noise << measureNoise (tools, rate, plot) << "\n";

    juce::String tones = "| Rate |";
    juce::String rule = "| --- |";
    // The headings come from the same list that measureTone's cells follow, so the columns match
    // when a conversion is added.
    for (const auto& conversion : conversions)
    {
        tones << " " << conversion.name << " |";
        rule << " --- |";
    }
    tones << "\n"
          << rule << "\n";
    for (const auto rate : { 44100.0, 48000.0 })
        tones << measureTone (tools, rate);

    // Has two columns for each entry of shapedConversions, in that order, to match the cells
    // measureFullScale writes.
    juce::String fullScale = "| Programme | shaped: worst error (steps) | shaped: noise in the 0.1 s after | sox -s: worst error (steps) | sox -s: noise in the 0.1 s after |\n| --- | --- | --- | --- | --- |\n";
    for (const auto rate : { 44100.0, 48000.0 })
    {
        fullScale << measureFullScale (tools, rate, "full-scale 1 kHz square", { "synth", "2", "square", "1000" }, {});
        // The gain is applied by the renderer, in the float render and the 16-bit one alike. It
        // roughly doubles the sine, so the peaks lie well past full scale.
        fullScale << measureFullScale (tools, rate, "997 Hz sine driven 6 dB past full scale", { "synth", "2", "sine", "997" }, { "--input-gain", "6" });
    }

    if (const auto written = writePng (plot, folder.getChildFile ("shaped-dither.png")); written.failed())
        throw std::runtime_error (written.getErrorMessage().toStdString());

    // Only the tables, the FFT size and the lobe's width are filled in from the code. The
    // durations, levels and frequencies in the prose are typed by hand and have to be changed
    // along with the synth commands.
    juce::String doc;
    doc << "# Shaped dither for 16-bit files\n\n"
        << "Written by `korvanell-measure-dither`; regenerate with `scripts/measure.sh`, or once built:\n\n"
        << "```sh\nbuild/release/tools/measure/korvanell-measure-dither build/release/tools/render/korvanell-render docs/measurements\n```\n\n"
        << "Each programme is synthesised by sox as 32-bit float, rendered by korvanell-render to a float file (drive 0 %, seed 1), and that float render "
        << "converted to 16 bits by the renderer itself with `--dither tpdf`, `--dither shaped` and `--dither none` (same seed, so the same samples before the word "
        << "length), and by sox 14.4.2 with `dither` and with `dither -s` (Shibata's filters, its default shaping). The quantisation error is the 16-bit file less the "
        << "float render, in 16-bit steps; its spectrum is averaged over " << juce::String (1 << fftOrder) << "-point Blackman-Harris frames with half overlap "
        << "(Welch), and each level is its power summed over the bins through a weighting: none, A (IEC 61672-1) or ITU-R BS.468-4, both 0 dB at 1 kHz, taken as an "
        << "RMS level rather than with 468's quasi-peak meter. Levels are in dBFS, full scale being a 16-bit word's 32768 steps.\n\n"
        << "`--dither shaped` feeds each channel's rounding errors back through Gesemann's fourth-order IIR filters (sox's `gesemann` shaping: one filter for "
        << "44.1 kHz, one for 48 kHz). The A weighting barely falls above 10 kHz, so it counts the noise that any shaping moves up there almost at full weight and "
        << "rates every shaped dither below plain TPDF; 468, made for how loud noise sounds, falls 22 dB by 20 kHz and rates them the other way.\n\n"
        << "## Noise\n\n"
        << "Ten seconds of pink noise at -40 dBFS, mono.\n\n"
        << noise
        << "![Quantisation error density, 44.1 kHz](shaped-dither.png)\n\n"
        << "## A quiet tone\n\n"
        << "A 1 kHz sine at -84 dBFS, two steps high, for ten seconds. Each figure is the loudest of the 2nd to 9th harmonics of the output over the noise "
        << "close around it: the power in the " << juce::String (2 * toneHalfWidthBins + 1) << " bins of a tone's main lobe against the mean of the 40 bins on "
        << "each side, as many bins' worth. Noise alone reads about 0 dB. Plain rounding stands out least here, since the processor's own dither, first-differenced TPDF at -101 dBFS, "
        << "already blurs its error; rounding the bare tone, as the renderer's tests do, puts its harmonics 20 dB and more over the floor.\n\n"
        << tones << "\n"
        << "## At and past full scale\n\n"
        << "Two seconds loud, then two of silence. The worst error is the largest difference, in the loud part, between the 16-bit word and the float render "
        << "clipped to full scale; the noise after is the error's RMS in the first 0.1 s of silence against its RMS a second later: a loop left ringing or "
        << "oscillating would raise it. The processor's oversampling filters ring past full scale on the square's edges, so both programmes clip.\n\n"
        << fullScale;
    // The image link in the text is relative, so both files must stay in the same folder.
    if (! folder.getChildFile ("shaped-dither.md").replaceWithText (doc))
        throw std::runtime_error ("cannot write shaped-dither.md");
}
} // namespace

// Exits with 2 for wrong usage, 1 for a failure and 0 when the report is written.
int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cerr << "usage: korvanell-measure-dither RENDERER [FOLDER]\n";
        return 2;
    }
    // getChildFile returns an absolute path as it is, so both arguments may be relative to the
    // current folder or absolute.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 2 ? argv[2] : "docs/measurements");
    // createTempFile only picks an unused name in the temporary folder, and createDirectory below
    // turns it into the work folder.
    Tools tools { juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]), juce::File::createTempFile ("korvanell-measure-dither") };
    if (! tools.work.createDirectory())
        return 1;
    try
    {
        writeReport (tools, folder);
    }
    catch (const std::exception& failure)
    {
        std::cerr << "korvanell-measure-dither: " << failure.what() << "\n";
        // The work folder is removed on this path as well as after success, so a failed run leaves
        // no large audio files behind.
        tools.work.deleteRecursively();
        return 1;
    }
    tools.work.deleteRecursively();
    return 0;
}
