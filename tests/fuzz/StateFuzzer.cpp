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
    Whether an accepted block could have been one of ours: our magic, and an element named
    Korvanell in any letter case. Checked on the raw bytes, apart from the reader under test.
*/
bool couldBeOurs (const uint8_t* data, size_t size)
{
    if (size < 9 || std::memcmp (data, "VC2!", 4) != 0)
        return false;

    const std::string_view tag = "<korvanell";
    const auto* end = data + size;
    const auto* found = std::search (data + 8, end, tag.begin(), tag.end(), [] (uint8_t a, char b)
                                     { return std::tolower (a) == b; });
    return static_cast<size_t> (end - found) > tag.size() && std::string_view (" \t\r\n/>").find (static_cast<char> (found[tag.size()])) != std::string_view::npos;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Never shut down: libFuzzer exits from inside its own loop, and JUCE's shutdown
    // would then run after JUCE's own statics are gone.
    static const auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);

    if (size > 1 << 20)
        return -1;

    // One processor for the whole run, put back into the same state before every input:
    // building a new one each time would cost most of the run.
    static auto& processor = *new KorvanellAudioProcessor();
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
