// The offline renderer: one long file end to end, three deliveries of it from one pass or
// three, a batch on one and two threads, and the level meter alone, to set beside the
// processor's own figures in the same run.

#include "batch/Batch.h"
#include "chain/Render.h"
#include "files/Tags.h"
#include "loudness/Levels.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace KorvanellRender;

constexpr double sampleRate = 48000.0;

/** A directory of stereo 24-bit WAV files of a loud two-tone signal, and the long one as FLAC too, made once and removed at exit. */
class Material
{
public:
    static const Material& get()
    {
        static const Material material;
        return material;
    }

    juce::File longFile (FileFormat format = FileFormat::wav) const { return directory.getChildFile ("long" + extensionOf (format)); }
    std::vector<juce::File> batchFiles() const
    {
        std::vector<juce::File> files;
        for (int i = 0; i < batchSize; ++i)
            files.push_back (directory.getChildFile ("batch-" + juce::String (i) + ".wav"));
        return files;
    }

    juce::File outputDirectory() const { return directory.getChildFile ("out"); }

    static constexpr double longSeconds = 60.0;
    static constexpr double batchSeconds = 10.0;
    static constexpr int batchSize = 8;

private:
    Material()
    {
        directory.getChildFile ("out").createDirectory();
        write (longFile(), longSeconds);
        write (longFile (FileFormat::flac), longSeconds);
        for (const auto& file : batchFiles())
            write (file, batchSeconds);
    }

    ~Material() { directory.deleteRecursively(); }

    static void write (const juce::File& file, double seconds)
    {
        juce::AudioBuffer<float> signal (2, static_cast<int> (seconds * sampleRate));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                signal.setSample (ch, i, 0.5f * std::sin (0.057f * (float) i) + 0.3f * std::sin (0.0131f * (float) (i + ch * 7)));

        const auto format = formatOfFile (file).value_or (FileFormat::wav);
        const auto writer = createWriter (std::make_unique<juce::FileOutputStream> (file), format, SampleFormat::int24, sampleRate, 2, signal.getNumSamples(), Tags { format, {} }, nullptr);
        writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
    }

    const juce::File directory = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("korvanell-render-benchmark", {});
};

RenderSettings overwriting()
{
    RenderSettings settings;
    settings.overwrite = true;
    return settings;
}

/**
    One long stereo file through the renderer at drive 100, input to finished output file,
    WAV or FLAC in and out, plain or at a loudness target under a true-peak ceiling: the
    input read once (hashed, measured and, for FLAC, checked against its signature as it
    is read), the processor once, the unity-gain output kept and read back, then written
    and the written file measured. Set beside processBlock/channels:2/drive:100, the
    processor alone.
*/
void renderLongFile (benchmark::State& state)
{
    const auto& material = Material::get();
    const auto formatFor = [] (int64_t flac)
    {
        return flac == 0 ? FileFormat::wav : FileFormat::flac;
    };
    const auto output = formatFor (state.range (1));
    const Job job { material.longFile (formatFor (state.range (0))), material.outputDirectory().getChildFile ("long" + extensionOf (output)), output };
    auto settings = overwriting();
    settings.drive = 100.0f;
    if (state.range (2) != 0)
    {
        settings.target = LoudnessTarget { -14.0, -1.0 };
    }

    for (auto _ : state)
        if (const auto outcome = render (job, settings); outcome.exitCode != success)
            state.SkipWithError (outcome.error.toRawUTF8());

    const auto frames = static_cast<double> (state.iterations()) * Material::longSeconds * sampleRate;
    state.counters["per_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

/** Eight files on one or two threads; wall-clock time, since the point is the threads. */
void renderBatch (benchmark::State& state)
{
    const auto& material = Material::get();
    std::vector<Job> jobs;
    for (const auto& input : material.batchFiles())
        jobs.push_back ({ input, material.outputDirectory().getChildFile (input.getFileName()), FileFormat::wav });

    const auto settings = overwriting();
    for (auto _ : state)
        renderAll (jobs, settings, static_cast<int> (state.range (0)), {}, {}, nullptr);

    const auto seconds = static_cast<double> (state.iterations()) * Material::batchSize * Material::batchSeconds;
    state.counters["realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
}

/**
    Three deliveries of the long file at drive 100 (a CD master at 44.1 kHz, 16 bits,
    shaped, at -9 LUFS under -0.3 dBTP; a streaming master in FLAC at -14 LUFS under
    -1 dBTP; a 96 kHz float master) from one shared pass, or rendered one by one.
*/
void renderDeliveries (benchmark::State& state)
{
    const auto& material = Material::get();
    auto base = overwriting();
    base.drive = 100.0f;
    base.seed = 1;

    auto cd = base, stream = base, hires = base;
    cd.rate = 44100;
    cd.sampleFormat = SampleFormat::int16;
    cd.dither = Dither::shaped;
    cd.target = LoudnessTarget { -9.0, -0.3 };
    stream.target = LoudnessTarget { -14.0, -1.0 };
    hires.rate = 96000;
    hires.sampleFormat = SampleFormat::float32;

    std::vector<Job> jobs;
    for (const auto& [name, format, settings] : { std::tuple { "cd.wav", FileFormat::wav, cd }, { "stream.flac", FileFormat::flac, stream }, { "hires.wav", FileFormat::wav, hires } })
        jobs.push_back ({ material.longFile(), material.outputDirectory().getChildFile (name), format, settings });

    for (auto _ : state)
    {
        if (state.range (0) != 0)
            renderAll (jobs, base, 1, {}, {}, nullptr);
        else
            for (const auto& job : jobs)
                render (job, *job.settings);
    }

    state.counters["realtime"] = benchmark::Counter (static_cast<double> (state.iterations()) * Material::longSeconds, benchmark::Counter::kIsRate);
}

/** The loudness and peak analysis of one 512-sample stereo block: twice per block in a render, input and output. */
void measureLevels (benchmark::State& state)
{
    constexpr int blockSize = 512;
    juce::AudioBuffer<float> block (2, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            block.setSample (ch, i, 0.5f * std::sin (0.057f * (float) i) + 0.3f * std::sin (0.0131f * (float) (i + ch * 7)));

    LevelMeter meter;
    meter.prepare (2, sampleRate);

    for (auto _ : state)
        meter.add (block, 0, blockSize);

    const auto frames = static_cast<double> (state.iterations()) * blockSize;
    state.counters["per_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// The level meters run on a thread of their own: CPU time counts every thread of the process.
BENCHMARK (renderLongFile)->ArgNames ({ "flac_in", "flac_out", "target" })->ArgsProduct ({ { 0, 1 }, { 0, 1 }, { 0, 1 } })->Unit (benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK (renderBatch)->ArgName ("jobs")->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (renderDeliveries)->ArgName ("shared")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK (measureLevels)->Unit (benchmark::kMicrosecond);
