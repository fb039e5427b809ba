#include "Provenance.h"

#include "Usage.h"

namespace KorvanellRender
{
juce::String hashAudio (juce::PositionableAudioSource& source, int numChannels, const std::atomic<bool>* stop)
{
    // 64-bit FNV-1a over each sample's bits: quick, and enough to tell one audio from another.
    constexpr int framesPerRead = 8192;
    juce::uint64 hash = 0xcbf29ce484222325ull;
    juce::AudioBuffer<float> buffer (numChannels, framesPerRead);

    source.prepareToPlay (framesPerRead, 48000.0);
    source.setNextReadPosition (0);
    for (juce::int64 position = 0, length = source.getTotalLength(); position < length; position += framesPerRead)
    {
        if (stop != nullptr && stop->load())
            return {};

        const auto numFrames = static_cast<int> (std::min<juce::int64> (framesPerRead, length - position));
        source.getNextAudioBlock ({ &buffer, 0, numFrames });
        for (int frame = 0; frame < numFrames; ++frame)
            for (int channel = 0; channel < numChannels; ++channel)
            {
                const auto sample = buffer.getSample (channel, frame);
                juce::uint32 bits;
                std::memcpy (&bits, &sample, sizeof (bits));
                for (int byte = 0; byte < 4; ++byte)
                    hash = (hash ^ ((bits >> (8 * byte)) & 0xff)) * 0x100000001b3ull;
            }
    }
    source.setNextReadPosition (0);
    return "fnv1a64:" + juce::String::toHexString (static_cast<juce::int64> (hash)).paddedLeft ('0', 16);
}

juce::String provenanceOf (const Job& job, const RenderSettings& settings, const Input& input, std::optional<float> albumGainDb)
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
    parts.add ("bits " + nameOf (settings.sampleFormat));
    parts.add ("dither " + juce::String (settings.dither == Dither::tpdf ? "tpdf" : "none"));
    parts.add ("seed " + (settings.seed.has_value() ? juce::String (*settings.seed) : juce::String ("none")));

    const auto name = job.input == juce::File() ? juce::String ("the demo") : job.input.getFileName();
    parts.add ("from '" + name.replaceCharacters ("\r\n,", "   ") + "' audio " + input.audioHash);
    return parts.joinIntoString ("; ");
}
} // namespace KorvanellRender
