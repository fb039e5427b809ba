#include "commandline/FileOptions.h"

#include "files/LoudnessTags.h"
#include "files/Paths.h"
#include "job/Messages.h"

namespace KorvanellRender
{
namespace
{
constexpr auto writableNames = ".wav, .aif, .aiff or .flac";

/** The format a path's extension names. JUCE is shown the extension alone: a name that is not UTF-8 throws its search for the dot off. */
std::optional<FileFormat> formatOf (const std::filesystem::path& path)
{
    return formatOfFile (juce::File ("/" + utf8Text (path.extension().string())));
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

    auto why = whyCannotHold (job.format, settings.sampleFormat);
    if (why.isEmpty() && settings.loudnessTags && ! holdsLoudnessTags (job.format))
        why = "--loudness-tags go into FLAC files, and " + nameOf (job.format) + " has no place players read them from";
    return why.isEmpty() ? juce::String() : "cannot write " + quoted (job.output) + ": " + why;
}
} // namespace KorvanellRender
