#pragma once

#include "job/Formats.h"
#include "wordlength/NoiseShaper.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace KorvanellRender
{
/**
    Stores a render's float samples as the integer words of a 16 or 24-bit file. JUCE's
    writers would round to 32 bits and then drop the low bits, a truncation that leaves
    half an LSB of offset and distortion on quiet material; here each sample is scaled to
    the output word, given TPDF dither of one LSB at each side (the sum of two uniform
    values), rounded to the nearest step and clipped to the word's range, as sox does by
    default. Shaped dither takes each channel's past rounding errors, filtered by a
    NoiseShaper, from its samples first. The file's writer then only stores the words.
    Each channel has a generator, and a shaper, of its own, the generator seeded from the
    render's seed, so the bits depend only on the samples and the seed, not on how the
    render was cut into blocks.
*/
class WordLengthWriter final : public juce::AudioFormatWriter
{
public:
    /** Takes over an integer file writer; the float samples handed to write() end up in it.
        Shaped dither needs a rate NoiseShaper has a filter for. */
    WordLengthWriter (std::unique_ptr<juce::AudioFormatWriter> fileWriter, Dither dither, juce::uint64 seed);

    /** Quantises the float channels (a float writer is handed floats as ints) and writes them to the file. */
    bool write (const int** samples, int numSamples) override;

    /** Flushes the file writer. */
    bool flush() override;

    /** One sample as the word a writer stores for a file of these bits: the step in the top bits of an int. */
    static int toWord (float sample, int bits, double dither);

    /** A step, counted from 0, as the word of a file of these bits, clipped to the word's range. */
    static int wordOf (double step, int bits);

private:
    /** splitmix64: small, fast and the same on every platform. */
    struct Generator
    {
        juce::uint64 state;

        /** 64 uniform bits. */
        juce::uint64 nextBits();

        /** A uniform value in [0, 1). */
        double next();
    };

    std::unique_ptr<juce::AudioFormatWriter> file;
    Dither dither;
    std::vector<Generator> generators;
    std::vector<NoiseShaper> shapers;
    std::vector<int> words;
    std::vector<int*> channels;

    JUCE_DECLARE_NON_COPYABLE (WordLengthWriter)
};

/** Why a file at this rate cannot have the dither (shaped dither has filters for 44.1 and 48 kHz alone); empty when it can. */
juce::String whyCannotDither (Dither dither, double sampleRate);
} // namespace KorvanellRender
