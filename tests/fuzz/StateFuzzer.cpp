// libFuzzer harness for restoring a saved state: whatever bytes a host hands over,
// the plug-in must not crash or hang, a block that is not ours must change nothing,
// and every parameter must end up inside its range, on its 0.1 step.

#include "Parameters.h"
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

namespace
{
juce::String savedText (KorvanellAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block.toString();
}

/** Whether an accepted block really was one of ours (asked only of blocks that changed the state). */
bool isOurs (const uint8_t* data, size_t size)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, static_cast<int> (size));
    return xml != nullptr && xml->getTagName().equalsIgnoreCase ("Korvanell");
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

    KorvanellAudioProcessor processor;
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (0.3f);
    const auto before = savedText (processor);

    processor.setStateInformation (data, static_cast<int> (size));

    if (savedText (processor) != before && ! isOurs (data, size))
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
