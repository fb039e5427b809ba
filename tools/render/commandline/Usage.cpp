#include "commandline/Usage.h"

#include "commandline/Options.h"

namespace KorvanellRender
{
namespace
{
// Both count characters from the start of the line, which leaves the help 79 - 23 = 56 of them.
constexpr int helpColumn = 23, lineWidth = 79;

/** The help's words, with a number, a letter or "e.g." kept on the line of the word after it ("3 dB", "a header", "e.g. -14"). */
juce::StringArray wordsOf (const juce::String& help)
{
    juce::StringArray words;
    auto glued = false;
    // The quote character keeps a quoted phrase with spaces in it as one token, so it is never
    // wrapped in the middle.
    for (const auto& word : juce::StringArray::fromTokens (help, " ", "\""))
    {
        if (glued)
            words.getReference (words.size() - 1) << " " << word;
        else
            words.add (word);
        // Only pairs are made: a word just joined to the one before never holds the next. "e.g.
        // -14 LUFS" gives "e.g. -14" and "LUFS", though "-14" alone would have held "LUFS". As
        // nothing is glued at the first word, there is always an entry to append to.
        glued = ! glued && (word == "e.g." || word.length() == 1 || word.containsOnly ("+-.0123456789"));
    }
    return words;
}

/** Each option's names, and beside them its help, its words wrapped to the line. */
juce::String optionLines()
{
    juce::String lines;
    for (const auto& option : options())
    {
        juce::StringArray names;
        for (const auto& name : option.names)
            names.add (name);
        // A flag, whose value is null, gets neither a value nor the space before it.
        auto line = "  " + names.joinIntoString (", ") + (option.value != nullptr ? " " + juce::String (option.value) : juce::String());

        // Names too long to leave two spaces have the help start on the next line.
        if (line.length() + 2 > helpColumn)
        {
            lines << line << "\n";
            line.clear();
        }
        // "  --deliver PATH" has 16 characters and gets 7 spaces; a line just cleared becomes 23
        // spaces, so the help starts in the same column either way.
        line = line.paddedRight (' ', helpColumn);

        // The line's length cannot tell this, as names or padding already fill it up to the help
        // column.
        auto lineHasWords = false;
        for (const auto& word : wordsOf (option.help))
        {
            // A line may reach exactly 79 characters, the 1 being the space before the word. The
            // first word is placed whatever its length, so one over 56 runs past the width rather
            // than leaving an empty line before it.
            if (lineHasWords && line.length() + 1 + word.length() > lineWidth)
            {
                lines << line << "\n";
                line = juce::String::repeatedString (" ", helpColumn);
                lineHasWords = false;
            }
            line << (lineHasWords ? " " : "") << word;
            lineHasWords = true;
        }
        // The loop writes a line out only when the next word overflows it, so the last one is
        // still pending here.
        lines << line << "\n";
    }
    return lines;
}
} // namespace

juce::String usage()
{
    return "Usage: korvanell-render [options] [INPUT...]\n"
           "       korvanell-render [options] --manifest FILE [--row N]\n"
           "\n"
           "Runs WAV, AIFF or FLAC files (mono or stereo, "
         + juce::String (minimumSampleRate / 1000.0) + " to " + juce::String (maximumSampleRate / 1000.0) + " kHz) through Korvanell,\n"
                                                                                                            "the same processor the plug-in runs, lined up sample for sample with the input\n"
                                                                                                            "and followed by the processor's short tail. Prints the loudness and peaks of\n"
                                                                                                            "input and output for every file.\n"
                                                                                                            "Without INPUT, renders a built-in six-second stereo demo at 48 kHz.\n"
                                                                                                            "\n"
                                                                                                            "Options:\n"
         + optionLines()
         + "\n"
           "Examples:\n"
           "  korvanell-render mix.wav --drive 40% --input-gain \"-3 dB\" -o mix-warm.flac\n"
           "  korvanell-render *.flac -o masters/ -j 2 --bits 24 --report levels.json\n"
           "  korvanell-render mix.wav --drive 70 --match-loudness --float -o compare.wav\n"
           "  korvanell-render mix.wav --loudness -14 --true-peak-max -1 -o master.wav\n"
           "  korvanell-render mix.wav --loudness -14 --true-peak-max -1 --strict -o m.wav\n"
           "  korvanell-render album/*.wav --album --loudness -14 --true-peak-max -1 -o out/\n"
           "  korvanell-render master96.wav --drive 40% --seed 1 \\\n"
           "      --deliver cd.wav --rate 44100 --bits 16 --dither shaped --loudness -9 \\\n"
           "      --deliver stream.flac --rate 48000 --loudness -14 --true-peak-max -1\n"
           "  korvanell-render --manifest tracks.csv --drive 30 -o out/ --skip-existing\n"
           "  parallel korvanell-render --manifest tracks.csv --row {} --seed 1 \\\n"
           "      --skip-existing --report-lines - ::: $(seq 1 40) >> levels.jsonl\n"
           "  korvanell-render mix.aiff --seed 1 -o a.aiff\n"
           "  korvanell-render mix.aiff --seed 1 -o b.aiff && cmp a.aiff b.aiff\n"
           "\n"
           "Values are snapped to the parameters' 0.1 steps, as in a host. Options also take\n"
           "the form --drive=40. An output is never an input of the run, an existing one is\n"
           "only replaced with --overwrite (of two renders to one name, the second fails),\n"
           "and a file is only put in place once complete and on the disk. When integer\n"
           "output would clip, the render says how much; --no-clip makes it fail.\n"
           "With a loudness target the output figures are measured on the written file.\n"
           "\n"
           "Exit status: 0 on success (skipped files included), 1 if any render failed or\n"
           "a file could not meet its target, 2 for bad arguments or a manifest error;\n"
           "130 after a Ctrl-C (143 after a SIGTERM). A second Ctrl-C ends the program at\n"
           "once, removing the unfinished hidden files.\n";
}
} // namespace KorvanellRender
