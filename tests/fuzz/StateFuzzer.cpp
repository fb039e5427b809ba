// libFuzzer harness for restoring a saved state: whatever bytes a host hands over,
// the plug-in must not crash or hang, a block that is not ours must change nothing,
// and every parameter must end up inside its range, on its 0.1 step.

#include "Parameters.h"
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace
{
juce::MemoryBlock saved (KorvanellAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/**
    Whether an accepted block is one of ours as the reader judges it: our magic, and a
    document whose root element, after the prolog (a byte-order mark, white space, the XML
    declaration, processing instructions and comments), is named Korvanell in any letter
    case. Checked on the raw bytes, apart from the reader under test; that the document is
    well-formed is expat's to judge.
*/
bool couldBeOurs (const uint8_t* data, size_t size)
{
    if (size < 9 || std::memcmp (data, "VC2!", 4) != 0)
        return false;

    auto rest = std::string_view (reinterpret_cast<const char*> (data) + 8, size - 8);
    const auto startsWith = [&] (std::string_view prefix) { return rest.substr (0, prefix.size()) == prefix; };
    const auto skipPast = [&] (std::string_view end)
    {
        const auto at = rest.find (end);
        rest.remove_prefix (at == std::string_view::npos ? rest.size() : at + end.size());
    };

    if (startsWith ("\xef\xbb\xbf"))
        rest.remove_prefix (3);
    for (;;)
    {
        rest.remove_prefix (std::min (rest.find_first_not_of (" \t\r\n"), rest.size()));
        if (startsWith ("<?"))
            skipPast ("?>");
        else if (startsWith ("<!--"))
            skipPast ("-->");
        else
            break;
    }

    const std::string_view tag = "<korvanell";
    return rest.size() > tag.size()
           && std::equal (tag.begin(), tag.end(), rest.begin(), [] (char a, char b) { return a == std::tolower (static_cast<unsigned char> (b)); })
           && std::string_view (" \t\r\n/>").find (rest[tag.size()]) != std::string_view::npos;
}

/**
    JUCE and one processor for the whole run, put back into the same state before every
    input: building a new one each time would cost most of the run.
*/
struct Harness
{
    juce::ScopedJuceInitialiser_GUI juce;
    KorvanellAudioProcessor processor;
};

Harness* harness = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    harness = new Harness();
    // libFuzzer leaves through exit(). Registered after JUCE's statics were built, this
    // runs before their destructors, so JUCE shuts down in order, as in a host.
    std::atexit ([] { delete harness; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return -1;

    auto& processor = harness->processor;
    static const auto start = [&]
    {
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (0.3f);
        return saved (processor);
    }();
    processor.setStateInformation (start.getData(), static_cast<int> (start.getSize()));
    const auto before = saved (processor);

    processor.setStateInformation (data, static_cast<int> (size));

    if (saved (processor) != before && ! couldBeOurs (data, size))
        __builtin_trap();

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto range = ranged->getNormalisableRange();
        const auto value = range.convertFrom0to1 (ranged->getValue());
        const auto steps = (value - range.start) / range.interval;

        if (! std::isfinite (value) || value < range.start || value > range.end || std::abs (steps - std::round (steps)) > 1.0e-3f)
            __builtin_trap();
    }
    return 0;
}
