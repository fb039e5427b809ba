/*
    korvanell-measure-rate [FOLDER]

    Measures the renderer's rate converter side by side with sox's `rate -v` on the same
    float signals, and writes rate-conversion.md into FOLDER (docs/measurements by
    default). Each signal is made here in double and stored as float; sox reads it from a
    32-bit float WAV file and writes one, and the converter takes the same floats, so both
    start from the same data and end in the same format.
*/
#include "RateAnalysis.h"
#include "RateConverter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/resource.h>

#include <functional>
#include <iostream>
#include <stdexcept>

namespace
{
using namespace KorvanellMeasure;

struct Pair
{
    int from, to;

    int lower() const { return std::min (from, to); }
    double passband() const { return lower() * 20000.0 / 44100.0; }
    juce::String name() const { return juce::String (from / 1000.0, 1) + " → " + juce::String (to / 1000.0, 1) + " kHz"; }
};

const Pair qualityPairs[] = { { 48000, 44100 }, { 96000, 44100 }, { 192000, 44100 }, { 96000, 48000 }, { 88200, 48000 }, { 44100, 48000 }, { 48000, 96000 }, { 44100, 96000 } };
const Pair speedPairs[] = { { 96000, 44100 }, { 48000, 44100 }, { 192000, 44100 }, { 96000, 48000 }, { 44100, 48000 }, { 44100, 96000 } };

/** The CPU time this process's children and itself have used, in seconds. */
double cpuSeconds (int who)
{
    rusage usage {};
    getrusage (who, &usage);
    return static_cast<double> (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1.0e-6 * static_cast<double> (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct Sox
{
    juce::File work;

    /** Runs sox, failing loudly: a measurement from a file that was not made would mislead. */
    void run (const juce::StringArray& arguments) const
    {
        juce::StringArray command { "sox", "-D", "-V1" };
        command.addArray (arguments);
        juce::ChildProcess process;
        if (! process.start (command, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut))
            throw std::runtime_error ("cannot start sox");
        const auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (-1);
        if (process.getExitCode() != 0)
            throw std::runtime_error (command.joinIntoString (" ").toStdString() + " failed: " + output.toStdString());
    }

    juce::String path (const juce::String& name) const { return work.getChildFile (name).getFullPathName(); }

    void write (const juce::String& name, const Channels& signal, int rate) const
    {
        work.getChildFile (name).deleteFile();
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (work.getChildFile (name));
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, static_cast<unsigned int> (signal.size()), 32, {}, 0));
        if (writer == nullptr)
            throw std::runtime_error ("cannot write " + name.toStdString());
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

    Channels convert (const Channels& input, int from, int to) const
    {
        write ("in.wav", input, from);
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

/** A sum of sines, amplitude and frequency each, over a number of seconds, with a phase. */
Channels tones (const std::vector<std::pair<double, double>>& sines, int rate, double seconds, double phase = 0.0)
{
    std::vector<float> samples (static_cast<size_t> (seconds * rate));
    for (size_t n = 0; n < samples.size(); ++n)
    {
        auto sum = 0.0;
        for (const auto& [amplitude, frequency] : sines)
            sum += amplitude * std::sin (2.0 * M_PI * frequency * static_cast<double> (n) / rate + phase);
        samples[n] = static_cast<float> (sum);
    }
    return { samples };
}

double decibels (double ratio)
{
    return 20.0 * std::log10 (std::max (ratio, 1.0e-15));
}

/** A level in dB as the tables show it: below -200 dB is below what the measurements can read. */
juce::String level (double decibels)
{
    return decibels < -200.0 ? juce::String ("below -200 dB") : juce::String (decibels, 1) + " dB";
}

/** A frequency folded into the band from 0 to half the rate, as sampling at the rate folds it. */
double folded (double frequency, double rate)
{
    const auto f = std::fmod (std::abs (frequency), rate);
    return f > 0.5 * rate ? rate - f : f;
}

constexpr int stretch = 65536;

/** The tones' levels in the output, in dB re amplitude, over a stretch a quarter of a second in. */
std::vector<double> levels (const Channels& output, const std::vector<double>& frequencies, double amplitude, int rate)
{
    const auto start = rate / 4;
    if (output[0].size() < static_cast<size_t> (start + stretch))
        throw std::runtime_error ("output too short");
    std::vector<double> result;
    for (const auto& tone : windowedTones (output[0].data() + start, stretch, frequencies, rate))
        result.push_back (decibels (std::abs (tone) / amplitude));
    return result;
}

struct Quality
{
    double passbandWorst = 0.0, atPassbandEdge = 0.0; // dB
    double rejection = 0.0;                           // dB: the loudest image or alias of a tone
    double sweepOutput = 0.0;                         // dB: the loudest 50 ms of a swept sine's output, going down
    double sweep = 0.0;                               // dB: the same of the sweep's aliases, its rounding to float taken out
    double asymmetry = 0.0;                           // dB: the impulse response's sides against its peak
    double peakOffset = 0.0;                          // output samples between the peak and the input's impulse
    double delay = 0.0;                               // output samples by which a 997 Hz sine lags the input's
};

Quality measure (const Contender& contender, Pair pair)
{
    Quality quality;
    const double shares[] = { 0.01, 0.05, 0.2, 0.45, 0.7, 0.85, 0.93, 0.97, 1.0 };
    std::vector<std::pair<double, double>> sines;
    std::vector<double> frequencies;
    for (const auto share : shares)
    {
        sines.push_back ({ 0.1, share * pair.passband() });
        frequencies.push_back (share * pair.passband());
    }
    const auto passband = levels (contender.convert (tones (sines, pair.from, 2.0), pair.from, pair.to), frequencies, 0.1, pair.to);
    for (const auto level : passband)
        quality.passbandWorst = std::max (quality.passbandWorst, std::abs (level));
    quality.atPassbandEdge = passband.back();

    // Going down, tones between the new half rate and the old fold back; going up, tones
    // in the passband leave images about each multiple of the input rate (but those of
    // the output rate, which fall on the tone). The frequencies are detuned from simple
    // fractions of the rates, so that the float samples' rounding spreads as noise rather
    // than gathering in lines of its own where an image or an alias would be read.
    constexpr double detune = 1.0 + 0.0001 * M_SQRT2;
    std::vector<std::pair<double, double>> probes;
    std::vector<double> unwanted;
    if (pair.from > pair.to)
        for (const auto share : { 0.505, 0.55, 0.75, 0.995 })
        {
            probes.push_back ({ 0.25, detune * (share * 0.5 * pair.from + (1.0 - share) * 0.5 * pair.to) });
            unwanted.push_back (folded (probes.back().second, pair.to));
        }
    else
        for (const auto share : { 0.25, 0.9999 })
        {
            probes.push_back ({ 0.5, share * pair.passband() / detune });
            for (int k = 1; k * pair.from < pair.to + pair.from; ++k)
                if ((k * pair.from) % pair.to != 0)
                    for (const auto image : { k * pair.from - probes.back().second, k * pair.from + probes.back().second })
                        unwanted.push_back (folded (image, pair.to));
        }
    const auto rejected = levels (contender.convert (tones (probes, pair.from, 2.0), pair.from, pair.to), unwanted, probes[0].first, pair.to);
    quality.rejection = *std::max_element (rejected.begin(), rejected.end());

    if (pair.from > pair.to)
    {
        // A linear sweep, faded in and out over 50 ms, from just above the new half rate to just below the old.
        // Faded in and out over 50 ms by half a cosine each, whose spectrum falls too fast to reach the band below; the fades are not measured.
        const auto seconds = 4.0, low = 0.5 * pair.to * 1.005, high = 0.5 * pair.from * 0.999;
        // Its rounding to float, scaled up by 2^20, is converted apart: what the sweep
        // itself gives is the difference (the conversion is linear), without the rounding's
        // own part below the new half rate, which is the input's and rightly comes out.
        std::vector<float> sweep (static_cast<size_t> (seconds * pair.from)), rounding (sweep.size());
        for (size_t n = 0; n < sweep.size(); ++n)
        {
            const auto t = static_cast<double> (n) / pair.from;
            const auto fade = 0.5 - 0.5 * std::cos (M_PI * std::min ({ 1.0, t / 0.05, (seconds - t) / 0.05 }));
            const auto exact = 0.5 * fade * std::sin (2.0 * M_PI * (low * t + 0.5 * (high - low) * t * t / seconds));
            sweep[n] = static_cast<float> (exact);
            rounding[n] = static_cast<float> ((static_cast<double> (sweep[n]) - exact) * 0x1p20);
        }
        const auto output = contender.convert ({ sweep }, pair.from, pair.to)[0];
        const auto roundingOutput = contender.convert ({ rounding }, pair.from, pair.to)[0];
        std::vector<float> aliases;
        for (size_t n = 0; n < std::min (output.size(), roundingOutput.size()); ++n)
            aliases.push_back (static_cast<float> (static_cast<double> (output[n]) - 0x1p-20 * roundingOutput[n]));

        auto loudest = [&pair] (const std::vector<float>& samples)
        {
            const auto window = static_cast<size_t> (pair.to / 20);
            auto worst = 0.0;
            for (auto start = window * 2; start + window * 3 <= samples.size(); start += window)
                worst = std::max (worst, rmsOf (samples.data() + start, static_cast<int> (window)));
            return decibels (worst / (0.5 / std::sqrt (2.0)));
        };
        quality.sweepOutput = loudest (output);
        quality.sweep = loudest (aliases);
    }

    // An impulse on an input sample that falls on an output sample.
    const auto period = pair.from / std::gcd (pair.from, pair.to);
    const auto at = period * (pair.from / 4 / period + 1);
    std::vector<float> impulse (static_cast<size_t> (2 * at), 0.0f);
    impulse[static_cast<size_t> (at)] = 1.0f;
    const auto response = contender.convert ({ impulse }, pair.from, pair.to)[0];
    const auto peak = static_cast<size_t> (std::max_element (response.begin(), response.end()) - response.begin());
    quality.peakOffset = static_cast<double> (peak) - static_cast<double> (at) * pair.to / pair.from;
    auto worst = 0.0;
    for (size_t m = 1; m <= std::min (peak, response.size() - 1 - peak); ++m)
        worst = std::max (worst, static_cast<double> (std::abs (response[peak + m] - response[peak - m])));
    quality.asymmetry = decibels (worst / response[peak]);

    // A sine's phase against the same sine at the new rate, as a delay.
    const auto sine = contender.convert (tones ({ { 0.5, 997.0 } }, pair.from, 2.0, 0.7), pair.from, pair.to);
    const auto start = pair.to / 4;
    const auto tone = windowedTones (sine[0].data() + start, stretch, { 997.0 }, pair.to)[0];
    const auto expected = 0.7 + 2.0 * M_PI * 997.0 * start / pair.to;
    quality.delay = std::remainder (expected - std::arg (tone), 2.0 * M_PI) / (2.0 * M_PI * 997.0 / pair.to);
    return quality;
}

juce::String fixed (double value, int places)
{
    return juce::String (value, places);
}

juce::String qualityTable (const Contender (&contenders)[2])
{
    juce::String table = "| Conversion | by | passband: worst deviation | at the passband's edge | loudest image or alias | swept sine: output | swept sine: aliases | impulse asymmetry | peak offset | delay of a 997 Hz sine |\n"
                         "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n";
    for (const auto pair : qualityPairs)
        for (const auto& contender : contenders)
        {
            const auto q = measure (contender, pair);
            table << "| " << pair.name() << " | " << contender.name << " | " << fixed (q.passbandWorst, 6) << " dB | " << fixed (q.atPassbandEdge, 6) << " dB | "
                  << level (q.rejection) << " | " << (pair.from > pair.to ? level (q.sweepOutput) + " | " + level (q.sweep) : juce::String ("n/a | n/a")) << " | " << (q.asymmetry < -200.0 ? juce::String ("none") : level (q.asymmetry)) << " | "
                  << fixed (q.peakOffset, 3) << " | " << fixed (q.delay, 5) << " |\n";
        }
    return table;
}

/** The least CPU time of three runs. */
double bestOfThree (const std::function<void()>& run, int who)
{
    auto best = 1.0e9;
    for (int i = 0; i < 3; ++i)
    {
        const auto before = cpuSeconds (who);
        run();
        best = std::min (best, cpuSeconds (who) - before);
    }
    return best;
}

juce::String speedTable (const Sox& sox)
{
    juce::String table = "| Conversion | korvanell | sox rate -v | sox reading the file alone | sox's rate alone |\n| --- | --- | --- | --- | --- |\n";
    for (const auto pair : speedPairs)
    {
        auto input = tones ({ { 0.4, 1000.0 }, { 0.4, 3001.0 } }, pair.from, 60.0);
        input.push_back (input[0]);
        sox.write ("speed.wav", input, pair.from);

        KorvanellRender::RateConverter converter;
        converter.prepare (2, pair.from, pair.to);
        Channels output (2, std::vector<float> (static_cast<size_t> (converter.maximumOutputFor (4096))));
        const auto ours = bestOfThree ([&]
                                       {
                                           converter.reset();
                                           for (size_t start = 0; start < input[0].size(); start += 4096)
                                           {
                                               const float* from[] = { input[0].data() + start, input[1].data() + start };
                                               float* to[] = { output[0].data(), output[1].data() };
                                               converter.process (from, static_cast<int> (std::min<size_t> (4096, input[0].size() - start)), to);
                                           }
                                       },
                                       RUSAGE_SELF);
        const auto theirs = bestOfThree ([&]
                                         {
                                             sox.run ({ sox.path ("speed.wav"), "-t", "null", "-", "rate", "-v", juce::String (pair.to) });
                                         },
                                         RUSAGE_CHILDREN);
        const auto reading = bestOfThree ([&]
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
        << "symmetric, and every stage's delay is a whole number of its output samples. The converter's passband is flat to within 1e-6 dB up to its edge, "
        << "where sox's -v has fallen by 0.002 dB at 20 kHz.\n\n"
        << "## Speed\n\n"
        << "A 60 s stereo float file of two tones, converted in one process: the CPU time (user and system) of the converter on samples already in memory, in "
        << "calls of 4096 frames; of `sox -D in.wav -t null - rate -v RATE`, which reads the file and converts it; and of the same sox without `rate`, which only "
        << "reads it, so that the last column is sox's rate alone. Each is the least of three runs, on this machine, whose other work moves the figures by some "
        << "10 %. The converter takes the widest vector path the CPU has (AVX-512 here); every path gives the same bits.\n\n"
        << speedTable (sox) << "\n"
        << "Both filter their long stages by FFT convolution (sox in its src/rate.c), whose cost per sample grows with the logarithm of the filter's "
        << "length; the converter's stages after its sharp one are short polyphase filters, summed directly.\n";
    if (! folder.getChildFile ("rate-conversion.md").replaceWithText (doc))
        throw std::runtime_error ("cannot write rate-conversion.md");
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "docs/measurements");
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
