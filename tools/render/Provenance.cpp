#include "Provenance.h"

#include "Paths.h"
#include "SoundFile.h"
#include "Usage.h"

namespace KorvanellRender
{
namespace
{
constexpr auto outputPart = "; output ";

/** The line a render added last to a file's history: its own, where the file is a render's. Libsndfile's own line of a WAV file's format is passed over. */
juce::String lastRenderLine (const Tags& tags)
{
    const auto prefix = juce::String (programName) + " ";
    juce::String last;
    for (const auto& [name, value] : tags.fields)
        if (name == historyName (tags.format))
            for (const auto& line : juce::StringArray::fromLines (value))
            {
                // A WAV file's lines are BWF's, "A=PCM,T=text"; the other formats' the text alone.
                const auto text = line.startsWith (prefix) ? line : line.fromFirstOccurrenceOf (",T=", false, false);
                if (text.startsWith (prefix))
                    last = text.trim();
            }
    return last;
}
} // namespace

juce::String hashAudio (juce::PositionableAudioSource& source, int numChannels, const std::atomic<bool>* stop)
{
    constexpr int framesPerRead = 8192;
    AudioHash hash;
    juce::AudioBuffer<float> buffer (numChannels, framesPerRead);

    source.prepareToPlay (framesPerRead, 48000.0);
    source.setNextReadPosition (0);
    // The length is read afresh each time: a FLAC stream's can shrink to what it holds.
    for (juce::int64 position = 0; position < source.getTotalLength(); position += framesPerRead)
    {
        if (stop != nullptr && stop->load())
            return {};

        const auto numFrames = static_cast<int> (std::min<juce::int64> (framesPerRead, source.getTotalLength() - position));
        source.getNextAudioBlock ({ &buffer, 0, numFrames });
        hash.add (buffer.getArrayOfReadPointers(), numChannels, 0, static_cast<int> (std::min<juce::int64> (numFrames, source.getTotalLength() - position)));
    }
    source.setNextReadPosition (0);
    return hash.text();
}

juce::String provenanceOf (const Job& job, const RenderSettings& settings, std::optional<float> albumGainDb, const juce::String& inputHash)
{
    // Semicolons part the settings; a BWF coding history parts its own fields with commas.
    juce::StringArray parts { versionLine().trim() };
    const auto add = [&parts] (const juce::String& name, const auto& value, const juce::String& unit)
    {
        if (value.has_value())
            parts.add (name + " " + juce::String (*value) + unit);
    };
    add ("drive", settings.drive, "");
    add ("input-gain", settings.inputGain, " dB");
    add ("output-gain", settings.outputGain, " dB");
    add ("loudness", settings.loudness, " LUFS");
    add ("true-peak-max", settings.truePeakMax, " dBTP");
    if (settings.matchLoudness)
        parts.add ("match-loudness");
    if (settings.dualMono)
        parts.add ("dual-mono");
    add ("album gain", albumGainDb, " dB");
    add ("rate", settings.rate, " Hz");
    parts.add ("bits " + nameOf (settings.sampleFormat));
    parts.add ("dither " + nameOf (settings.dither));
    parts.add ("seed " + (settings.seed.has_value() ? juce::String (*settings.seed) : juce::String ("none")));

    // A name is bytes; the line is text, so bytes that are not UTF-8 are written escaped.
    const auto name = job.input == juce::File() ? juce::String ("the demo") : escapedText (pathOf (job.input).filename().native());
    parts.add ("from '" + name.replaceCharacters ("\r\n,", "   ") + "' audio " + inputHash);
    return parts.joinIntoString ("; ") + outputPart + pendingHash;
}

juce::Result completeProvenance (const juce::File& file, const juce::String& inputHash, const juce::String& outputHash)
{
    // The line sits in the tags, which every format keeps before its audio: the first
    // placeholders in the file are the line's, input first.
    juce::FileInputStream in (file);
    const std::string pending = pendingHash;
    std::vector<juce::int64> places;
    constexpr size_t window = 1 << 20;
    std::string text;
    for (juce::int64 start = 0; in.openedOk() && places.size() < 2 && ! in.isExhausted();)
    {
        text.resize (window);
        text.resize (static_cast<size_t> (std::max (0, in.read (text.data(), static_cast<int> (window)))));
        for (auto at = text.find (pending); at != std::string::npos && places.size() < 2; at = text.find (pending, at + 1))
            places.push_back (start + static_cast<juce::int64> (at));
        // Windows overlap by a placeholder's length, so one that straddles two is found.
        start += static_cast<juce::int64> (text.size() - pending.size());
        if (text.size() < window || ! in.setPosition (start))
            break;
    }
    if (places.size() != 2)
        return juce::Result::fail ("the line saying what made it could not be found to complete");

    juce::FileOutputStream out (file);
    for (const auto& [at, hash] : { std::pair (places[0], inputHash), std::pair (places[1], outputHash) })
        if (! out.openedOk() || ! out.setPosition (at) || ! out.write (hash.toRawUTF8(), pending.size()))
            return juce::Result::fail (out.getStatus().failed() ? out.getStatus().getErrorMessage().toLowerCase() : "its line could not be completed");
    out.flush();
    return out.getStatus().wasOk() ? juce::Result::ok() : juce::Result::fail (out.getStatus().getErrorMessage().toLowerCase());
}

bool isRenderedSo (const juce::File& output, const juce::String& provenance, const std::atomic<bool>* stop)
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::StringArray warnings;
    if (openAudioFile (output, reader, warnings, stop).failed() || ! warnings.isEmpty())
        return false;

    const auto line = lastRenderLine (static_cast<SoundFileReader&> (*reader).tags);
    const auto expected = provenance.upToLastOccurrenceOf (outputPart, true, false);
    if (! line.startsWith (expected))
        return false;

    juce::AudioFormatReaderSource source (reader.get(), false);
    // A stopped read has no hash, and a file read only in part no verdict.
    const auto hash = hashAudio (source, static_cast<int> (reader->numChannels), stop);
    return hash.isNotEmpty() && line.substring (expected.length()) == hash && finishReading (reader.get(), warnings).wasOk() && warnings.isEmpty();
}
} // namespace KorvanellRender
