/*
    korvanell-measure-rate [FOLDER]

    Measures the renderer's rate converter side by side with sox's `rate -v` on the same
    float signals, and writes rate-conversion.md into FOLDER (docs/measurements by
    default). Each signal is made here in double and stored as float; sox reads it from a
    32-bit float WAV file and writes one, and the converter takes the same floats, so both
    start from the same data and end in the same format.
*/
#include "ChildProgram.h"
#include "RateQuality.h"
#include "rate/RateConverter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/resource.h>

#include <functional>
#include <iostream>
#include <stdexcept>

namespace
{
using namespace KorvanellMeasure;

// The direction picks the test in measureQuality: going down it reads aliases and runs the sweep,
// otherwise it reads images. An output rate must leave room for 65536 samples after the first
// quarter second of a 2 s signal: at 44100 Hz that is 11025 + 65536 = 76561 of 88200, while a rate
// much under 37.5 kHz would throw.
const RatePair qualityPairs[] = { { 48000, 44100 }, { 96000, 44100 }, { 192000, 44100 }, { 96000, 48000 }, { 88200, 48000 }, { 44100, 48000 }, { 48000, 96000 }, { 44100, 96000 } };
const RatePair speedPairs[] = { { 96000, 44100 }, { 48000, 44100 }, { 192000, 44100 }, { 96000, 48000 }, { 44100, 48000 }, { 44100, 96000 } };

/** The CPU time, user and system, of this process (RUSAGE_SELF) or of its children that have ended (RUSAGE_CHILDREN), in seconds. */
double cpuSeconds (int who)
{
    rusage usage {};
    getrusage (who, &usage);
    // Whole seconds and microseconds are summed apart: 1 s + 250000 us of user time and 0 s +
    // 500000 us of system time give 1.75 s.
    return static_cast<double> (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1.0e-6 * static_cast<double> (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct Sox
{
    // The scratch folder. main makes it before the first use and deletes it with its contents
    // afterwards, so nothing in this struct cleans up.
    juce::File work;

    /** Runs sox, failing loudly: a measurement from a file that was not made would mislead. */
    void run (const juce::StringArray& arguments) const
    {
        juce::StringArray command { "sox", "-D", "-V1" };
        command.addArray (arguments);
        if (const auto ending = runProgram (command); ! ending.succeeded())
            throw std::runtime_error (command.joinIntoString (" ").toStdString() + " failed (" + ending.describe() + "): " + ending.output);
    }

    juce::String path (const juce::String& name) const { return work.getChildFile (name).getFullPathName(); }

    void write (const juce::String& name, const Channels& signal, int rate) const
    {
        // FileOutputStream appends to a file that exists, and convert reuses the same name each
        // time, so the old file must go first.
        work.getChildFile (name).deleteFile();
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (work.getChildFile (name));
        // With 32 bits JUCE's WAV writer stores floats, so the samples go into the file unrounded.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, static_cast<unsigned int> (signal.size()), 32, {}, 0));
        if (writer == nullptr)
            throw std::runtime_error ("cannot write " + name.toStdString());
        // A writer that was made owns the stream; it is released only now, after the null check,
        // so that on failure the unique_ptr still deletes it. The writer completes the file's
        // header when it is destroyed at the end of this method, before sox opens the file.
        stream.release();
        std::vector<const float*> channels;
        for (const auto& channel : signal)
            channels.push_back (channel.data());
        // A float writer takes the floats' bits handed over as ints.
        writer->write (reinterpret_cast<const int**> (channels.data()), static_cast<int> (signal[0].size()));
    }

    Channels read (const juce::String& name) const
    {
        juce::WavAudioFormat wav;
        // The reader owns the stream; `true` has it deleted if no reader can be made.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (work.getChildFile (name)), true));
        if (reader == nullptr)
            throw std::runtime_error ("cannot read " + name.toStdString());
        juce::AudioBuffer<float> buffer (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        Channels channels;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            channels.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
        return channels;
    }

    // One conversion by sox, with the signature of Converter. Each call overwrites the same two
    // files, so calls on one Sox must not overlap.
    Channels convert (const Channels& input, int from, int to) const
    {
        write ("in.wav", input, from);
        // sox applies format options to the file named after them, so these set out.wav's format;
        // the effect and its target rate follow the files.
        run ({ path ("in.wav"), "-b", "32", "-e", "floating-point", path ("out.wav"), "rate", "-v", juce::String (to) });
        return read ("out.wav");
    }
};

using Converter = std::function<Channels (const Channels&, int, int)>;

struct Contender
{
    const char* name;
    Converter convert;
};

/** A level in dB as the tables show it: below -200 dB is below what the measurements can read. */
juce::String level (double decibels)
{
    // -175.26 gives "-175.3 dB"; silence, which the quality code holds at -300 dB, gives "below
    // -200 dB".
    return decibels < -200.0 ? juce::String ("below -200 dB") : juce::String (decibels, 1) + " dB";
}

juce::String fixed (double value, int places)
{
    return juce::String (value, places);
}

// Two rows for each pair, one under the other, in the order of the array. What is streamed for a
// row must keep to the ten columns of the header.
juce::String qualityTable (const Contender (&contenders)[2])
{
    juce::String table = "| Conversion | by | passband: worst deviation | at the passband's edge | loudest image or alias | swept sine: output | swept sine: aliases | impulse asymmetry | peak offset | delay of a 997 Hz sine |\n"
                         "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n";
    for (const auto pair : qualityPairs)
        for (const auto& contender : contenders)
        {
            const auto q = measureQuality (contender.convert, pair);
            // Going up, the sweep is not run and its two fields still hold 0, so two "n/a" cells
            // stand in for them. An asymmetry below -200 dB, such as the -300 dB of two identical
            // sides, shows as "none".
            table << "| " << pair.name() << " | " << contender.name << " | " << fixed (q.passbandWorst, 6) << " dB | " << fixed (q.atPassbandEdge, 6) << " dB | "
                  << level (q.rejection) << " | " << (pair.from > pair.to ? level (q.sweepOutput) + " | " + level (q.sweep) : juce::String ("n/a | n/a")) << " | " << (q.asymmetry < -200.0 ? juce::String ("none") : level (q.asymmetry)) << " | "
                  << fixed (q.peakOffset, 3) << " | " << fixed (q.delay, 5) << " |\n";
        }
    return table;
}

/** The least CPU time of five runs. */
double leastOfFive (const std::function<void()>& run, int who)
{
    auto best = 1.0e9;
    for (int i = 0; i < 5; ++i)
    {
        // The counter only grows, so the difference is this run's share. Other load on the machine
        // tends to add time, which is why the least is kept.
        const auto before = cpuSeconds (who);
        run();
        best = std::min (best, cpuSeconds (who) - before);
    }
    return best;
}

// Times both converters on the same minute of stereo sound. The file is written and the converter
// prepared outside the timed functions, so neither counts.
juce::String speedTable (const Sox& sox)
{
    juce::String table = "| Conversion | korvanell | sox rate -v | sox reading the file alone | sox's rate alone |\n| --- | --- | --- | --- | --- |\n";
    for (const auto pair : speedPairs)
    {
        // The two amplitudes add up to at most 0.8, so the signal stays below full scale. The
        // second channel is a copy of the first.
        auto input = tones ({ { 0.4, 1000.0 }, { 0.4, 3001.0 } }, pair.from, 60.0);
        input.push_back (input[0]);
        sox.write ("speed.wav", input, pair.from);

        KorvanellRender::RateConverter converter;
        converter.prepare (2, pair.from, pair.to);
        // Room for one call's output only: each call overwrites the last one's, since the samples
        // are not looked at.
        Channels output (2, std::vector<float> (static_cast<size_t> (converter.maximumOutputFor (4096))));
        const auto ours = leastOfFive ([&]
                                       {
                                           // The input starts over on every run, so the converter
                                           // must not carry the previous run's end into it.
                                           converter.reset();
                                           for (size_t start = 0; start < input[0].size(); start += 4096)
                                           {
                                               const float* from[] = { input[0].data() + start, input[1].data() + start };
                                               float* to[] = { output[0].data(), output[1].data() };
                                               // At 96000 Hz the 5760000 frames take 1407 calls,
                                               // the last one of 1024 frames.
                                               converter.process (from, static_cast<int> (std::min<size_t> (4096, input[0].size() - start)), to);
                                           }
                                       },
                                       RUSAGE_SELF);
        const auto theirs = leastOfFive ([&]
                                         {
                                             // The null output discards the samples, so no writing
                                             // of a file is timed.
                                             sox.run ({ sox.path ("speed.wav"), "-t", "null", "-", "rate", "-v", juce::String (pair.to) });
                                         },
                                         RUSAGE_CHILDREN);
        const auto reading = leastOfFive ([&]
                                          {
                                              sox.run ({ sox.path ("speed.wav"), "-t", "null", "-" });
                                          },
                                          RUSAGE_CHILDREN);
        table << "| " << pair.name() << " | " << fixed (ours, 3) << " s | " << fixed (theirs, 3) << " s | " << fixed (reading, 3) << " s | " << fixed (theirs - reading, 3) << " s |\n";
    }
    return table;
}

void writeReport (const Sox& sox, const juce::File& folder)
{
    // The order here is the order of the rows. The second lambda refers to the caller's sox, so
    // the contenders must not outlive it.
    const Contender contenders[] = {
        { "korvanell", [] (const Channels& input, int from, int to)
          {
              return convertWhole (input, from, to, 4096);
          } },
        { "sox -v", [&sox] (const Channels& input, int from, int to)
          {
              return sox.convert (input, from, to);
          } },
    };

    // Only the two tables are computed, while the text is put together; the sentences on their
    // results are fixed and have to be revised by hand when the figures move. The document grows
    // in memory, so an exception from a measurement leaves an earlier report in place.
    juce::String doc;
    doc << "# Sample-rate conversion\n\n"
        << "The renderer's rate converter (`tools/render/files/RateConverter.h`) side by side with sox 14.4.2's `rate -v` (\"very high\" quality: 95 % of the "
        << "lower half rate kept, 175 dB of rejection aimed at, linear phase), on the same float signals. This file is written by `korvanell-measure-rate`; "
        << "regenerate it with\n\n```sh\nscripts/measure.sh\n# or, once built:\nbuild/release/tools/measure/korvanell-measure-rate docs/measurements\n```\n\n"
        << "Each signal is made in double and stored as float. sox reads it from a 32-bit float WAV file and writes its output as one; the converter takes the "
        << "same floats in calls of 4096 frames, is flushed with `inputFramesToFlush()` zeros, and has its latency dropped. So both outputs are float samples as a "
        << "float file holds them. Levels come from a Kaiser window of beta 20 (sidelobes near -190 dB) over 65536 output samples a quarter of a second in, "
        << "in double.\n\n"
        << "The converter's passband reaches 20 kHz at 44.1 kHz: 0.4535 of the lower of the two rates (21.77 kHz when 48 kHz is the lower, 40 kHz at 88.2 kHz), "
        << "where sox -v keeps 0.475 of it; both reject from half the lower rate up.\n\n"
        << "## Quality\n\n"
        << "- **Passband**: nine tones of amplitude 0.1 at once, from 1 % of the converter's passband edge to the edge itself: the worst level's distance from "
        << "0 dB, and the level at the edge (20 kHz for a 44.1 kHz output).\n"
        << "- **Loudest image or alias**, in dB re the tone: going down, four tones of 0.25 between the new half rate and the old (0.5 %, 5 %, 25 % and 99.5 % "
        << "of the way up) and the levels where each folds to; going up, tones of 0.5 at a quarter of the passband and at its edge and the levels at their "
        << "images about each multiple of the input rate, folded into the output band.\n"
        << "- **Swept sine**, going down: a linear sweep of amplitude 0.5 over 4 s from 0.5 % above the new half rate to 0.1 % below the old, faded in and out "
        << "over 50 ms (not measured), every bit of which must vanish: the loudest 50 ms of the output, in dB re the sweep's RMS. The float sweep holds its own "
        << "rounding, some -150 dB below it and spread over the whole band, and the part of that below the new half rate is the input's, which a linear "
        << "converter keeps: **aliases** is the same reading with it taken out, by converting the rounding apart (scaled up by 2^20, then down) and "
        << "subtracting.\n"
        << "- **Impulse asymmetry**: an impulse on an input sample that falls on an output sample; the largest difference between samples at equal distances "
        << "either side of the output's peak, in dB re the peak. A linear-phase filter is symmetric: what is left is the float output's rounding. The **peak "
        << "offset** is where the peak landed against the impulse's time, in output samples.\n"
        << "- **Delay of a 997 Hz sine**: its phase in the output against the same sine computed at the new rate, as a delay in output samples: 0 when output "
        << "sample k is the input's signal at k / output rate.\n\n"
        << qualityTable (contenders) << "\n"
        << "Both keep rejection past 175 dB. The converter's output for the swept sine is the sweep's own rounding below the new half rate, and what is left "
        << "once that is taken out lies near -180 dB; sox's output there is silence, so the rounding taken out of it shows as sox's \"aliases\": "
        << "sox passes that rounding when it is converted alone, but not beside the sweep, so it is not linear at that level, where the converter is. Where an "
        << "impulse falls on an output sample, both responses are symmetric to the bit, and both line up with the input: the converter's filters are "
        << "symmetric, and every stage's delay is a whole number of its output samples. The converter's passband is flat to within 1e-6 dB up to its edge; "
        << "for a 44.1 kHz output, sox's -v has fallen by 0.002 dB at 20 kHz.\n\n"
        << "## Speed\n\n"
        << "A 60 s stereo float file of two tones, converted in one process: the CPU time (user and system) of the converter on samples already in memory, in "
        << "calls of 4096 frames; of `sox -D in.wav -t null - rate -v RATE`, which reads the file and converts it; and of the same sox without `rate`, which only "
        << "reads it, so that the last column is sox's rate alone. Each is the least of five runs on this machine, which is shared: "
        << "its other work moves the figures from one run of the tool to the next, by a third or more when it is busy, but each pair's runs come one "
        << "after another, under much the same load. The converter takes the widest vector path the CPU has (AVX-512 here); every path gives the same bits.\n\n"
        << speedTable (sox) << "\n"
        << "Both filter their long stages by FFT convolution (sox in its src/rate.c), whose cost per sample grows with the logarithm of the filter's "
        << "length; the converter's stages after its sharp one are short polyphase filters, summed directly.\n";
    if (! folder.getChildFile ("rate-conversion.md").replaceWithText (doc))
        throw std::runtime_error ("cannot write rate-conversion.md");
}
} // namespace

int main (int argc, char* argv[])
{
    // getChildFile resolves a relative argument against the current folder and takes an absolute
    // path as it is.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "docs/measurements");
    // createTempFile only picks an unused name; the folder itself is made below, and a Result
    // tests true with `!` when that failed.
    Sox sox { juce::File::createTempFile ("korvanell-measure-rate") };
    if (! sox.work.createDirectory())
        return 1;
    try
    {
        writeReport (sox, folder);
    }
    catch (const std::exception& failure)
    {
        std::cerr << "korvanell-measure-rate: " << failure.what() << "\n";
        sox.work.deleteRecursively();
        return 1;
    }
    sox.work.deleteRecursively();
    return 0;
}
