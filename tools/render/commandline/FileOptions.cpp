#include "commandline/FileOptions.h"

#include "files/LoudnessTags.h"
#include "files/Paths.h"
#include "job/Messages.h"

#include <algorithm>
#include <iterator>

namespace KorvanellRender
{
namespace
{
constexpr auto writableNames = ".wav, .aif, .aiff, .flac, .mp3 or .opus";

/** The format a path's extension names. JUCE is shown the extension alone: a name that is not UTF-8 throws its search for the dot off. */
std::optional<FileFormat> formatOf (const std::filesystem::path& path)
{
    return formatOfFile (juce::File ("/" + utf8Text (path.extension().string())));
}
/** Why the settings cannot be those of a delivery in the lossy format: a bit rate its codec does not write, or a rate it does not run at; empty when they can. */
juce::String whyCannotEncode (FileFormat format, const RenderSettings& settings)
{
    if (settings.rate.has_value())
        if (const auto why = whyCannotRun (format, *settings.rate); why.isNotEmpty())
            return why;
    const auto bitrate = settings.bitrate.value_or (0);
    if (format == FileFormat::opus)
    {
        if (settings.vbrQuality.has_value())
            return "an Opus file's bit rate varies around --bitrate already; leave out --vbr";
        if (settings.bitrate.has_value() && (bitrate < minimumOpusBitrate || bitrate > maximumOpusBitrate * 2))
            return "Opus is written at " + juce::String (minimumOpusBitrate) + " to " + juce::String (maximumOpusBitrate) + " kbit/s a channel (" + juce::String (maximumOpusBitrate * 2)
                 + " in stereo); give a --bitrate within it";
        return {};
    }
    if (settings.vbrQuality.has_value() && settings.bitrate.has_value())
        return "--vbr lets the bit rate vary, where --bitrate holds it constant; give one";
    if (settings.bitrate.has_value() && std::find (std::begin (mp3Bitrates), std::end (mp3Bitrates), bitrate) == std::end (mp3Bitrates))
        return "MP3 is written at 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320 kbit/s (below 64, LAME would lower the rate); give one of those to --bitrate";
    return {};
}
} // namespace

std::filesystem::path resolvePath (const std::filesystem::path& base, const std::string& given)
{
    const auto path = (base / given).lexically_normal();
    return path.has_filename() || path == path.root_path() ? path : path.parent_path();
}

juce::String makeJob (const std::filesystem::path& input,
                      const std::optional<std::filesystem::path>& output,
                      bool intoDirectory,
                      const std::optional<FileFormat>& format,
                      const RenderSettings& settings,
                      const std::filesystem::path& workingDirectory,
                      Job& job)
{
    job.input = input.empty() ? juce::File() : fileAt (input);

    if (output.has_value() && ! intoDirectory)
    {
        const auto named = formatOf (*output);
        if (! format.has_value() && ! named.has_value())
            return "cannot write " + quoted (fileAt (*output)) + ": name it " + writableNames + ", or choose a format with --format";

        job.output = fileAt (*output);
        job.format = format.value_or (named.value_or (FileFormat::wav));
    }
    else
    {
        // Each output keeps its input's format unless told otherwise, and its name, cut as bytes.
        job.format = format.value_or (formatOf (input).value_or (FileFormat::wav));
        const auto stem = input.empty() ? std::string ("korvanell-demo") : input.stem().string() + "-korvanell";
        const auto directory = intoDirectory ? *output : input.empty() ? workingDirectory
                                                                       : input.parent_path();
        job.output = fileAt (directory / (stem + extensionOf (job.format).toStdString()));
    }

    if (! isLossy (job.format) && (settings.bitrate.has_value() || settings.vbrQuality.has_value()))
        return "cannot write " + quoted (job.output) + ": " + (settings.bitrate.has_value() ? "--bitrate" : "--vbr") + " sets an MP3 or Opus file's bit rate, and " + nameOf (job.format)
             + " keeps every sample";
    auto why = isLossy (job.format) ? whyCannotEncode (job.format, settings) : whyCannotHold (job.format, settings.sampleFormat);
    if (why.isEmpty() && settings.loudnessTags && ! holdsLoudnessTags (job.format))
        why = "--loudness-tags go into FLAC, MP3 and Opus files, and " + nameOf (job.format) + " has no place players read them from";
    if (why.isEmpty() && job.format == FileFormat::opus && ! settings.rate.has_value())
    {
        // Opus runs at 48 kHz alone: the render is converted to it, as --rate 48000 converts it.
        job.settings = settings;
        job.settings->rate = opusRate;
    }
    return why.isEmpty() ? juce::String() : "cannot write " + quoted (job.output) + ": " + why;
}
} // namespace KorvanellRender
