#include "StateReader.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// A saved state nests two deep, holds four elements and at most two attributes on each;
// these leave room for hand-made and future states while keeping what a damaged block
// can ask for small. Each attribute name becomes a pooled identifier, and setting an
// attribute searches those already set, so their number is what must stay small.
constexpr int maximumNesting = 8;
constexpr int maximumElements = 256;
constexpr int maximumAttributes = 32;

/** Builds the element tree from expat's events, as JUCE's XML reader would, without text. */
class TreeBuilder
{
public:
    explicit TreeBuilder (XML_Parser p) : parser (p)
    {
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        // Entity declarations are the one way a short text can ask for a huge one.
        XML_SetStartDoctypeDeclHandler (parser, refuseDoctype);
    }

    std::unique_ptr<juce::XmlElement> root;

private:
    static void startElement (void* user, const XML_Char* name, const XML_Char** attributes)
    {
        auto& builder = *static_cast<TreeBuilder*> (user);
        if (builder.stopped)
            return;

        if (builder.open.size() >= maximumNesting || ++builder.elements > maximumElements
            || XML_GetSpecifiedAttributeCount (builder.parser) > 2 * maximumAttributes)
        {
            builder.stop();
            return;
        }

        auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));
        for (auto* attribute = attributes; *attribute != nullptr; attribute += 2)
            element->setAttribute (juce::Identifier (juce::String::fromUTF8 (attribute[0])), juce::String::fromUTF8 (attribute[1]));

        auto* raw = element.get();
        if (builder.open.empty())
            builder.root = std::move (element);
        else
            builder.open.back()->addChildElement (element.release());
        builder.open.push_back (raw);
    }

    static void endElement (void* user, const XML_Char*)
    {
        // expat still reports the end of an empty element whose start stopped it, an
        // element that was never opened here.
        auto& builder = *static_cast<TreeBuilder*> (user);
        if (! builder.stopped)
            builder.open.pop_back();
    }

    static void refuseDoctype (void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<TreeBuilder*> (user)->stop();
    }

    /** Refuses the document; events that expat delivers after this are ignored. */
    void stop()
    {
        stopped = true;
        XML_StopParser (parser, XML_FALSE);
    }

    XML_Parser parser;
    std::vector<juce::XmlElement*> open;
    int elements = 0;
    bool stopped = false;
};

/** Parses the text as one complete document; nullptr unless it is well-formed and within our limits. */
std::unique_ptr<juce::XmlElement> parse (const char* text, int numBytes)
{
    // The text is always read as UTF-8, whatever its declaration says, as it is written.
    const std::unique_ptr<XML_ParserStruct, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"), XML_ParserFree);
    if (parser == nullptr)
        return {};

    TreeBuilder builder (parser.get());
    if (XML_Parse (parser.get(), text, numBytes, XML_TRUE) != XML_STATUS_OK)
        return {};

    return std::move (builder.root);
}
} // namespace

juce::ValueTree StateReader::read (const void* data, int sizeInBytes, const juce::Identifier& rootType)
{
    if (data == nullptr || sizeInBytes < 9 || std::memcmp (data, "VC2!", 4) != 0)
        return {};

    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    if (length <= 0)
        return {};

    // The text runs to its stated length, the end of the data or its first zero byte, whichever comes first.
    const auto* text = static_cast<const char*> (data) + 8;
    auto numBytes = juce::jmin (length, sizeInBytes - 8);
    if (const auto* zero = std::memchr (text, 0, static_cast<size_t> (numBytes)))
        numBytes = static_cast<int> (static_cast<const char*> (zero) - text);

    const auto xml = parse (text, numBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (rootType.toString()))
        return {};

    return juce::ValueTree::fromXml (*xml);
}

double StateReader::readNumber (const juce::String& text)
{
    const auto utf8 = text.trimStart().toStdString();
    const auto* begin = utf8.data();
    const auto* end = begin + utf8.size();

    // from_chars takes a leading '-' but not a '+'; the sign is applied at the end.
    const auto negative = begin != end && *begin == '-';
    if (begin != end && (*begin == '-' || *begin == '+'))
        ++begin;
    if (begin != end && (*begin == '-' || *begin == '+'))
        return 0.0;

    auto value = 0.0;
    const auto [next, error] = std::from_chars (begin, end, value);
    if (error == std::errc::result_out_of_range)
    {
        const auto* exponent = std::find_if (begin, next, [] (char c) { return c == 'e' || c == 'E'; });
        const auto tooSmall = exponent != next && exponent + 1 != next && exponent[1] == '-';
        value = tooSmall ? 0.0 : std::numeric_limits<double>::infinity();
    }
    else if (error != std::errc() || std::isnan (value))
    {
        return 0.0;
    }

    return negative ? -value : value;
}
