#include "RenderFixture.h"
#include "chain/Output.h"
#include "chain/Provenance.h"
#include "chain/Render.h"

namespace
{
using namespace RenderTesting;

/** A file decoded by ffmpeg, independent of libsndfile's decoders: its frames, interleaved. */
std::vector<float> decodeWithFfmpeg (const juce::File& file, int numChannels)
{
    const auto raw = file.getSiblingFile (file.getFileName() + ".f32");
    const auto ffmpeg = runTool ({ "ffmpeg", "-v", "error", "-y", "-i", file.getFullPathName(), "-ac", juce::String (numChannels), "-f", "f32le", raw.getFullPathName() });
    EXPECT_EQ (ffmpeg.exitCode, 0) << ffmpeg.text;
    juce::MemoryBlock bytes;
    raw.loadFileAsData (bytes);
    std::vector<float> samples (bytes.getSize() / sizeof (float));
    std::memcpy (samples.data(), bytes.getData(), samples.size() * sizeof (float));
    return samples;
}

/** The lag, within `range` frames either way, at which the first channel of `decoded` best matches the reference's. */
int bestLag (const std::vector<float>& decoded, const juce::AudioBuffer<float>& reference, int numChannels, int range)
{
    const auto* wanted = reference.getReadPointer (0);
    const auto length = reference.getNumSamples();
    auto best = 0;
    auto bestSum = -HUGE_VAL;
    for (auto lag = -range; lag <= range; ++lag)
    {
        double sum = 0.0;
        for (auto frame = std::max (0, -lag); frame < length && frame + lag < length; ++frame)
            sum += static_cast<double> (wanted[frame]) * decoded[static_cast<size_t> ((frame + lag) * numChannels)];
        if (sum > bestSum)
        {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

/** A tag of the file as ffprobe reads it, independent of libsndfile: an MP3 file's ID3v2 frames, an Opus file's comments. */
juce::String tagWithFfprobe (const juce::File& file, const juce::String& name)
{
    const auto probe = runTool ({ "ffprobe", "-v", "error", "-show_entries", "format_tags=" + name + ":stream_tags=" + name, "-of", "default=nw=1:nk=1", file.getFullPathName() }, false);
    EXPECT_EQ (probe.exitCode, 0) << probe.text;
    return probe.text.trim();
}

/** A tag of the file as mutagen reads it, a third reader: an ID3v2 frame's text (COMM's by its language, "COMM::eng"), or an Opus comment's. */
juce::String tagWithMutagen (const juce::File& file, const juce::String& name)
{
    const auto script = "import mutagen, sys\nm = mutagen.File(sys.argv[1])\nv = m.tags.get(sys.argv[2])\nprint(v.text[0] if hasattr(v, 'text') else v[0] if v else '')";
    const auto read = runTool ({ "/usr/bin/python3", "-c", script, file.getFullPathName(), name }, false);
    EXPECT_EQ (read.exitCode, 0) << read.text;
    return read.text.trim();
}

/** Clicks in quiet noise, for a cross-correlation with one clear peak, with title, artist and ISRC tags. */
void writeClicks (const juce::File& input, double sampleRate)
{
    juce::AudioBuffer<float> samples (2, static_cast<int> (sampleRate));
    juce::Random random (7);
    for (int channel = 0; channel < 2; ++channel)
        for (int frame = 0; frame < samples.getNumSamples(); ++frame)
            samples.setSample (channel, frame, 0.01f * (random.nextFloat() - 0.5f) + (frame % 9973 == 1234 ? 0.5f : 0.0f));
    juce::StringPairArray tags;
    tags.set ("INAM", "Clicks");
    tags.set ("IART", "Korvanell Tests");
    tags.set ("ISRC", "GBAAA2600001");
    writeAudio (input, samples, sampleRate, juce::WavAudioFormat(), 24, tags);
}

//==============================================================================
TEST_F (RenderTest, ALossyDeliveryDecodesToThePcmRendersFramesInPlaceWithItsTags)
{
    struct Case
    {
        double inputRate;
        const char* output;
        juce::StringArray options;
        int rate; // the delivery's, at which the PCM render is made to compare
    };
    const Case cases[] = {
        { 44100.0, "out.mp3", {}, 44100 },
        { 48000.0, "out.mp3", { "--vbr", "2" }, 48000 },
        { 48000.0, "out.opus", { "--bitrate", "96" }, 48000 },
        { 44100.0, "out.opus", {}, 48000 }, // converted to 48 kHz on its own
    };

    for (const auto& [inputRate, output, options, rate] : cases)
    {
        SCOPED_TRACE (juce::String (output) + " from " + juce::String (inputRate) + " Hz " + options.joinIntoString (" "));
        writeClicks (file ("in.wav"), inputRate);
        juce::StringArray settings { "in.wav", "--drive", "30", "--seed", "3" };
        settings.addArray (options);

        auto pcm = juce::StringArray { "in.wav", "--drive", "30", "--seed", "3", "--bits", "32f", "--rate", juce::String (rate) };
        const auto reference = renderToFile (pcm, "pcm.wav");
        ASSERT_EQ (reference.samples.getNumChannels(), 2);

        auto lossy = settings;
        lossy.addArray ({ "-o", output, "--overwrite" });
        const auto outcome = runRenderer (lossy);
        ASSERT_EQ (outcome.exitCode, success) << outcome.err;

        const auto decoded = decodeWithFfmpeg (file (output), 2);
        EXPECT_EQ (decoded.size(), static_cast<size_t> (reference.samples.getNumSamples() * 2));
        EXPECT_EQ (bestLag (decoded, reference.samples, 2, 1200), 0);
        EXPECT_EQ (runTool ({ "ffprobe", "-v", "error", "-show_entries", "stream=sample_rate", "-of", "default=nw=1:nk=1", file (output).getFullPathName() }, false).text.trim(),
                   juce::String (rate));

        EXPECT_EQ (tagWithFfprobe (file (output), "title"), "Clicks");
        const auto mp3 = juce::String (output).endsWith (".mp3");
        EXPECT_EQ (tagWithMutagen (file (output), mp3 ? "TSRC" : "isrc"), "GBAAA2600001");
        EXPECT_EQ (tagWithMutagen (file (output), mp3 ? "COMM::eng" : "comment"), tagWithFfprobe (file (output), "comment"));
        EXPECT_EQ (tagWithFfprobe (file (output), "artist"), "Korvanell Tests");
        // The line saying what made it, its hashes filled in: the output's is of the floats the encoder was handed.
        const auto line = tagWithFfprobe (file (output), "comment");
        EXPECT_TRUE (line.startsWith ("korvanell-render ")) << line;
        EXPECT_FALSE (line.contains (pendingHash)) << line;
        EXPECT_TRUE (line.contains ("; rate " + juce::String (rate) + " Hz;")) << line;

        // --skip-existing knows it; a render at other settings does not.
        auto again = lossy;
        again.add ("--skip-existing");
        const auto resumed = runRenderer (again);
        EXPECT_EQ (resumed.exitCode, success);
        EXPECT_TRUE (juce::String (resumed.out).startsWith ("korvanell-render: skipped")) << resumed.out;
        auto other = settings;
        other.addArray ({ "-o", output, "--skip-existing", "--output-gain", "-1" });
        EXPECT_EQ (runRenderer (other).exitCode, renderFailed);
    }
}

TEST_F (RenderTest, ALossyDeliveryIsRefusedAtWhatItsCodecCannotWrite)
{
    writeClicks (file ("in.wav"), 96000.0);
    const struct
    {
        juce::StringArray arguments;
        const char* error;
    } cases[] = {
        { { "-o", "out.opus", "--rate", "44100" }, "Opus is delivered at 48000 Hz; leave out --rate, and the render is converted to it" },
        { { "-o", "out.mp3" }, "MP3 is delivered at 32000, 44100 or 48000 Hz; give --rate 44100 or --rate 48000" },
        { { "-o", "out.mp3", "--bitrate", "100" }, "MP3 is written at 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320 kbit/s (below 64, LAME would lower the rate); give one of those to --bitrate" },
        { { "-o", "out.mp3", "--rate", "44100", "--bitrate", "32" }, "MP3 is written at 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320 kbit/s (below 64, LAME would lower the rate); give one of those to --bitrate" },
        { { "-o", "out.mp3", "--bitrate", "128", "--vbr", "2" }, "--vbr lets the bit rate vary, where --bitrate holds it constant; give one" },
        { { "-o", "out.opus", "--vbr", "2" }, "an Opus file's bit rate varies around --bitrate already; leave out --vbr" },
        { { "-o", "out.opus", "--bitrate", "600" }, "Opus is written at 6 to 256 kbit/s a channel (512 in stereo); give a --bitrate within it" },
        { { "-o", "out.flac", "--bitrate", "320" }, "--bitrate sets an MP3 or Opus file's bit rate, and FLAC keeps every sample" },
    };
    for (const auto& [arguments, error] : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        auto withInput = arguments;
        withInput.insert (0, "in.wav");
        const auto outcome = runRenderer (withInput);
        EXPECT_NE (outcome.exitCode, success);
        const auto output = file (arguments[1]).getFullPathName();
        EXPECT_EQ (outcome.err, "korvanell-render: cannot write '" + output + "': " + error + "\n");
    }

    // Opus's bit rate is a channel's: a mono file is refused what a stereo one takes.
    soxSynth ("mono.wav", { "-r", "48000", "-c", "1" }, { "synth", "0.5", "sine", "440" });
    EXPECT_EQ (runRenderer ({ "mono.wav", "-o", "mono.opus", "--bitrate", "300" }).err,
               "korvanell-render: cannot write '" + file ("mono.opus").getFullPathName() + "': Opus is written at 6 to 256 kbit/s in mono; give a --bitrate within it\n");
    EXPECT_EQ (snapshot().size(), 2u); // the inputs alone
}

/** Square bursts, clipped, on which a codec's ringing overshoots; made by ffmpeg's generator, at 44.1 kHz. */
void writeSquareBursts (const juce::File& input)
{
    const auto made = runTool ({ "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "aevalsrc=if(lt(mod(t\\,0.25)\\,0.06)\\,0.9*sgn(sin(2*PI*97*t))\\,0)|if(lt(mod(t\\,0.25)\\,0.06)\\,0.9*sgn(sin(2*PI*131*t))\\,0):s=44100:d=3",
                                 "-c:a", "pcm_s24le", input.getFullPathName() });
    ASSERT_EQ (made.exitCode, 0) << made.text;
}

TEST_F (RenderTest, TheTruePeakCeilingHoldsForWhatTheDecoderPutsOut)
{
    writeSquareBursts (file ("bursts.wav"));
    soxSynth ("drums.wav", { "-r", "48000", "-c", "2" }, { "synth", "3", "pinknoise", "tremolo", "4", "100", "overdrive", "20", "vol", "0.9" });

    const struct
    {
        const char *input, *output;
        juce::StringArray options;
    } cases[] = {
        { "bursts.wav", "out.mp3", {} },
        { "bursts.wav", "out.opus", { "--bitrate", "128" } },
        { "drums.wav", "out.mp3", { "--vbr", "0" } },
        { "drums.wav", "out.opus", {} },
    };
    const auto ceiling = -1.0;
    auto reencoded = 0;
    for (const auto& [input, output, options] : cases)
    {
        SCOPED_TRACE (juce::String (input) + " to " + output + " " + options.joinIntoString (" "));
        juce::StringArray arguments { input, "--loudness", "-8", "--true-peak-max", juce::String (ceiling), "-o", output, "--overwrite", "--report", "report.json" };
        arguments.addArray (options);
        const auto outcome = runRenderer (arguments);
        ASSERT_EQ (outcome.exitCode, success) << outcome.err;

        // ffmpeg, a meter and a decoder of its own, prints one decimal.
        EXPECT_LE (measureWithFfmpeg (file (output)).truePeak, ceiling);

        const auto report = readReport (file ("report.json"))["files"][0];
        const auto codec = report["codec"];
        ASSERT_TRUE (codec.isObject());
        const double before = codec["true_peak_before_dbtp"], after = codec["true_peak_after_dbtp"], overshoot = codec["overshoot_db"];
        EXPECT_LE (after, ceiling);
        EXPECT_NEAR (overshoot, after - before, 1.0e-9);
        EXPECT_DOUBLE_EQ (after, static_cast<double> (report["output_levels"]["true_peak_dbtp"]));
        EXPECT_NEAR (measureWithFfmpeg (file (output)).truePeak, after, 0.2);
        reencoded += static_cast<int> (codec["encodings"]) > 1 ? 1 : 0;
    }
    // The set holds material the codecs overshoot on, which took more than one encoding.
    EXPECT_GE (reencoded, 2);
}

TEST_F (RenderTest, AnAlbumKeepsOneGainWhenACodecPushesATrackOverTheCeiling)
{
    // At this loudness the album's gain leaves the bursts under the ceiling until the codec's overshoot crosses it.
    ASSERT_TRUE (file ("album").createDirectory());
    writeSquareBursts (file ("album/bursts.wav"));
    soxSynth ("album/quiet.wav", { "-r", "44100", "-c", "2", "-b", "24" }, { "synth", "1", "pinknoise", "vol", "0.3" });
    const auto outcome = runRenderer ({ "album/bursts.wav", "album/quiet.wav", "--album", "--loudness", "-10.2", "--true-peak-max", "-1", "--format", "opus",
                                        "-o", file ("album").getFullPathName(), "--report", "report.json" });
    ASSERT_EQ (outcome.exitCode, success) << outcome.err;

    const auto report = readReport (file ("report.json"));
    EXPECT_EQ (report["album"]["decided_by"].toString(), "true_peak");
    const auto* files = report["files"].getArray();
    ASSERT_EQ (files->size(), 2);
    for (const auto& track : *files)
    {
        EXPECT_EQ (static_cast<double> (track["output_gain_db"]), static_cast<double> (report["album"]["output_gain_db"]));
        EXPECT_LE (measureWithFfmpeg (juce::File (track["output"].toString())).truePeak, -1.0);
    }
}

TEST_F (RenderTest, ACodecThatKeepsTheFileOverTheCeilingFailsAsStrictDoes)
{
    // At this loudness the ceiling does not decide the gain, until the codec's overshoot crosses it.
    writeSquareBursts (file ("bursts.wav"));
    const auto outcome = runRenderer ({ "bursts.wav", "--loudness", "-10.3", "--true-peak-max", "-1", "--strict", "-o", "out.opus", "--bitrate", "128" });
    EXPECT_EQ (outcome.exitCode, renderFailed);
    EXPECT_TRUE (juce::String (outcome.err).contains ("(--strict): the true-peak ceiling of -1.0 dBTP holds it to")) << outcome.err;
    EXPECT_EQ (snapshot().size(), 1u); // the input alone
}

TEST_F (RenderTest, AStoppedLossyDeliveryLeavesNothing)
{
    // Stopped while it is rendered, and once it is all encoded, as it is decoded back.
    writeClicks (file ("in.wav"), 48000.0);
    for (const auto format : { FileFormat::mp3, FileFormat::opus })
        for (const auto matchLoudness : { false, true })
            for (const auto stopAt : { 0.7, 1.0 })
            {
                SCOPED_TRACE (nameOf (format) + (matchLoudness ? ", matching loudness" : "") + ", stopped at " + juce::String (stopAt));
                RenderSettings settings;
                if (matchLoudness)
                    settings.target.emplace();
                const auto output = file ("out" + extensionOf (format));
                std::atomic<bool> stop { false };
                const auto outcome = render (
                    { file ("in.wav"), output, format }, settings, [&stop, stopAt] (double fraction)
                    {
                        stop = stop || fraction >= stopAt;
                    },
                    &stop);
                EXPECT_EQ (outcome.exitCode, renderFailed);
                EXPECT_EQ (outcome.error, "interrupted; '" + output.getFullPathName() + "' was not written");
                EXPECT_EQ (snapshot().size(), 1u); // the input alone
            }
}
} // namespace

namespace
{
using namespace RenderTesting;

TEST_F (RenderTest, ALossyDeliveryDamagedBeforeItIsDecodedBackFailsAndLeavesNothing)
{
    writeClicks (file ("in.wav"), 48000.0);
    const auto before = snapshot();
    const struct
    {
        const char* name;
        std::function<void (std::vector<char>&)> damage;
    } faults[] = {
        { "cut in half", [] (std::vector<char>& bytes)
          {
              bytes.resize (bytes.size() / 2);
          } },
        { "its start zeroed", [] (std::vector<char>& bytes)
          {
              std::fill (bytes.begin(), bytes.begin() + 512, '\0');
          } },
    };

    struct Undamaged
    {
        ~Undamaged() { setDamageBeforeReadBack ({}); }
    } undamaged;
    for (const auto& fault : faults)
        for (const auto* output : { "out.mp3", "out.opus" })
        {
            SCOPED_TRACE (juce::String (output) + ", " + fault.name);
            setDamageBeforeReadBack ([&fault] (const juce::File& hidden)
                                     {
                                         auto bytes = contentsOf (hidden);
                                         fault.damage (bytes);
                                         EXPECT_TRUE (hidden.replaceWithData (bytes.data(), bytes.size()));
                                     });
            const auto outcome = runRenderer ({ "in.wav", "-o", output });
            EXPECT_EQ (outcome.exitCode, renderFailed);
            EXPECT_TRUE (juce::String (outcome.err).contains ("does not read back as it was written: ")) << outcome.err;
            EXPECT_TRUE (snapshot() == before) << outcome.err;
        }
}
} // namespace
