#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>

namespace KorvanellRender
{
/**
    The bytes as a juce::String, as they are. Arguments and paths are bytes that need
    not be UTF-8, and JUCE's own conversions re-encode them, or count their characters
    one way when searching and another when cutting.
*/
juce::String bytesAsText (const std::string& bytes);

/** The bytes as text for JUCE's parsers when they are UTF-8; empty, and so no number or name, when they are not. */
juce::String utf8Text (const std::string& bytes);

/** The file at an absolute path, its bytes as they are. */
juce::File fileAt (const std::filesystem::path& path);

/** A file's path as the bytes it names, for cutting with std::filesystem rather than JUCE. */
std::filesystem::path pathOf (const juce::File& file);

/** Bytes as valid UTF-8 text, for where text must be UTF-8: each byte that is not part of UTF-8 written as \xNN. */
juce::String escapedText (const std::string& bytes);
} // namespace KorvanellRender
