#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
juce::MemoryBlock blockOf (const juce::String& xml)
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt (static_cast<int> (xml.getNumBytesAsUTF8()));
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** One setStateInformation per iteration: a block as the plug-in saves it, or a 64 KiB hostile one. */
void restoreState (benchmark::State& state)
{
    KorvanellAudioProcessor processor;
    juce::MemoryBlock block;
    if (state.range (0) == 0)
    {
        processor.apvts.getParameter ("drive")->setValueNotifyingHost (0.4f);
        processor.getStateInformation (block);
    }
    else
    {
        // Instructions followed by text inside the root: the shape that once hung JUCE's reader.
        block = blockOf ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Korvanell>"
                         + juce::String::repeatedString ("<?x?>y", 65536 / 6 - 12) + "</Korvanell>");
    }

    for (auto _ : state)
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    state.SetLabel (state.range (0) == 0 ? "saved block" : "64 KiB hostile block");
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations() * block.getSize()));
}
} // namespace

BENCHMARK (restoreState)->ArgName ("hostile")->DenseRange (0, 1)->Unit (benchmark::kMicrosecond);
