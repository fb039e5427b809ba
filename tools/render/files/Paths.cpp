#include "files/Paths.h"

#include "files/Tags.h"

namespace KorvanellRender
{
juce::String bytesAsText (const std::string& bytes)
{
    return { juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()) };
}

juce::String utf8Text (const std::string& bytes)
{
    // Invalid bytes give the same empty string as empty input, so the result alone cannot tell
    // them apart.
    return juce::CharPointer_UTF8::isValidString (bytes.data(), static_cast<int> (bytes.size())) ? bytesAsText (bytes) : juce::String();
}

juce::File fileAt (const std::filesystem::path& path)
{
    return juce::File (bytesAsText (path.native()));
}

std::filesystem::path pathOf (const juce::File& file)
{
    const auto& name = file.getFullPathName();
    return std::string (name.toRawUTF8(), name.getNumBytesAsUTF8());
}

juce::String escapedText (const std::string& bytes)
{
    std::string text;
    for (size_t i = 0; i < bytes.size();)
    {
        // A length of 0 means no sequence starts here: that one byte is escaped and stepped over,
        // so bytes 41 FF 42 become A\xFFB.
        const auto length = utf8SequenceAt (bytes.data(), bytes.size(), i);
        if (length > 0)
            text.append (bytes, i, length);
        else
            text += juce::String::formatted ("\\x%02X", static_cast<unsigned char> (bytes[i])).toStdString();
        i += length > 0 ? length : 1;
    }
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}
} // namespace KorvanellRender
