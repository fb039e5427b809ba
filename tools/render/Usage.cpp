/*
 * Builds the two texts the program can show about itself, its help and its version, as strings
 * that end in a line break; printing them is left to the caller. The figures for sample rates,
 * drive, gain and block size are taken from the constants that define them, so the help follows
 * when those change. The rest is typed out by hand, including the default drive, bit depth and
 * gains, and has to be edited together with the behaviour it describes. The two functions share no
 * state and can be called in any order.
 */
#include "Arguments.h"

#include "Parameters.h"

namespace KorvanellRender
{
// Joins one long run of literals with the few values worked out first. Line breaks and the
// indentation of the option column are part of the literals, so a longer value lengthens its own
// line and nothing is wrapped again. A new option needs its description lined up by hand with the
// others.
juce::String usage()
{
    const auto& drive = ParameterRanges::drive;
    // One range serves both gain options: the text for --output-gain only says "the same range",
    // so giving the two gains different ranges would call for new wording there as well as a
    // second value here.
    const auto& gain = ParameterRanges::gain;
    // The ends go through the parameter's own value-to-text conversion, so that the help writes a
    // drive the way ParameterText does instead of in a format of its own.
    const auto driveRange = ParameterText::fromDrive (drive.start, 0) + " to " + ParameterText::fromDrive (drive.end, 0);
    const auto gainRange = ParameterText::fromGain (gain.start, 0) + " to " + ParameterText::fromGain (gain.end, 0);

    // Adjacent literals are joined by the compiler, and each + needs a juce::String on one side,
    // which is why the numbers are wrapped in one. Dividing by 1000.0 keeps the fraction of a
    // rate: 44100 would show as 44.1, not 44. The gain step is printed with one decimal, so a step
    // of 0.01 would read 0.0, and the "0.1 steps" near the end is fixed text that does not follow
    // it. The exit statuses are typed as digits too and must be kept in line with ExitCode.
    return "Usage: korvanell-render [options] [INPUT...]\n"
           "       korvanell-render [options] --manifest FILE [--row N]\n"
           "\n"
           "Runs WAV, AIFF or FLAC files (mono or stereo, " + juce::String (minimumSampleRate / 1000.0) + " to " + juce::String (maximumSampleRate / 1000.0) + " kHz) through Korvanell,\n"
           "the same processor the plug-in runs, lined up sample for sample with the input\n"
           "and followed by the processor's short tail. Prints the loudness and peaks of\n"
           "input and output for every file.\n"
           "Without INPUT, renders a built-in six-second stereo demo at 48 kHz.\n"
           "\n"
           "Options:\n"
           "  -o, --output PATH    the output file; with several inputs, an existing\n"
           "                       directory to write them into (default: INPUT-korvanell\n"
           "                       beside each INPUT, in INPUT's format; korvanell-demo.wav\n"
           "                       here for the demo)\n"
           "  --format FORMAT      wav, aiff or flac, whatever the output's name (default:\n"
           "                       the one its name ends in: .wav, .aif, .aiff or .flac)\n"
           "  --bits BITS          16, 24 or 32f (32-bit float, WAV only) (default 24)\n"
           "  --float              the same as --bits 32f\n"
           "  --drive TEXT         drive, " + driveRange + ", e.g. \"40%\" (default 0%)\n"
           "  --input-gain TEXT    gain before the tube stage, " + gainRange + ",\n"
           "                       e.g. \"-3.5 dB\"\n"
           "  --output-gain TEXT   gain after it, the same range (both default to 0 dB)\n"
           "  --match-loudness     choose the output gain, on its " + juce::String (gain.step, 1) + " dB steps, that gives\n"
           "                       the output the input's integrated loudness\n"
           "  --loudness LUFS      choose the output gain, on its " + juce::String (gain.step, 1) + " dB steps, that gives\n"
           "                       the output this integrated loudness, e.g. -14\n"
           "  --true-peak-max DBTP\n"
           "                       keep the output's true peak at or below this, e.g. -1:\n"
           "                       the gain is lowered, never limited, and the report says\n"
           "                       when the ceiling decided and by how much it missed\n"
           "  --strict             fail, writing nothing, when the ceiling keeps the output\n"
           "                       from the loudness asked for (with --album, the album's)\n"
           "  --album              one output gain for every file, chosen so that all of\n"
           "                       them as one programme meet --loudness and none crosses\n"
           "                       --true-peak-max; the tracks keep their relative levels\n"
           "  --no-clip            fail, writing nothing, when integer samples would clip\n"
           "  --seed N             fix the dither's noise so renders repeat bit for bit\n"
           "  --manifest FILE      render the rows of a CSV file (- for standard input):\n"
           "                       a header, then one row per file, with columns input,\n"
           "                       output and any of format, bits, drive, input-gain,\n"
           "                       output-gain, loudness, true-peak-max, seed; empty cells\n"
           "                       take the command line's options\n"
           "  --row N              render only row N of the manifest (1 is the first\n"
           "                       after the header), one job of a job runner\n"
           "  --skip-existing      leave an output that is already in place and report the\n"
           "                       file as skipped, to resume an interrupted run\n"
           "  --report FILE        also write every file's figures to FILE as JSON\n"
           "  --report-lines FILE  add one JSON line per file to FILE, which many runs may\n"
           "                       share; - prints the lines instead of the tables\n"
           "  -j, --jobs N         render N files at a time (default: one per core)\n"
           "  --block-size N       samples per processing block, 1 to " + juce::String (maximumBlockSize) + " (default " + juce::String (defaultBlockSize) + ")\n"
           "  -f, --overwrite      replace output files that exist\n"
           "  -h, --help           show this help\n"
           "  --version            show the version\n"
           "\n"
           "Examples:\n"
           "  korvanell-render mix.wav --drive 40% --input-gain \"-3 dB\" -o mix-warm.flac\n"
           "  korvanell-render *.flac -o masters/ -j 2 --bits 24 --report levels.json\n"
           "  korvanell-render mix.wav --drive 70 --match-loudness --float -o compare.wav\n"
           "  korvanell-render mix.wav --loudness -14 --true-peak-max -1 -o master.wav\n"
           "  korvanell-render mix.wav --loudness -14 --true-peak-max -1 --strict -o m.wav\n"
           "  korvanell-render album/*.wav --album --loudness -14 --true-peak-max -1 -o out/\n"
           "  korvanell-render --manifest tracks.csv --drive 30 -o out/ --skip-existing\n"
           "  parallel korvanell-render --manifest tracks.csv --row {} --seed 1 \\\n"
           "      --skip-existing --report-lines - ::: $(seq 1 40) > levels.jsonl\n"
           "  korvanell-render mix.aiff --seed 1 -o a.aiff\n"
           "  korvanell-render mix.aiff --seed 1 -o b.aiff && cmp a.aiff b.aiff\n"
           "\n"
           "Values are snapped to the parameters' 0.1 steps, as in a host. Options also take\n"
           "the form --drive=40. The output is never the input, an existing output is only\n"
           "replaced with --overwrite, and a file is only put in place once complete. When\n"
           "integer output would clip, the render says how much; --no-clip makes it fail.\n"
           "With a loudness target the output figures are measured on the written file.\n"
           "\n"
           "Exit status: 0 on success (skipped files included), 1 if any render failed,\n"
           "2 for bad arguments or a manifest error, or an output gain a target cannot\n"
           "reach. A second Ctrl-C ends the program at once, with status 130, removing the\n"
           "unfinished hidden files.\n";
}

juce::String versionLine()
{
    // Wrapping programName in a juce::String makes the + signs that follow join text. The line
    // break is included, as in usage, so a caller that adds its own would print an empty line.
    return juce::String (programName) + " " + KORVANELL_VERSION + "\n";
}
} // namespace KorvanellRender
