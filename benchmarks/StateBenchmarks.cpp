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
    else if (state.range (0) == 1)
    {
        // Instructions followed by text inside the root: the shape that once hung JUCE's reader.
        block = blockOf ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Korvanell>"
                         + juce::String::repeatedString ("<?x?>y", 65536 / 6 - 12) + "</Korvanell>");
    }
    else
    {
        // Thousands of distinct attribute names, each of which JUCE would pool as an identifier.
        juce::String attributes;
        for (int i = 0; attributes.length() < 65000; ++i)
            attributes << " a" << i << "=\"\"";
        block = blockOf ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Korvanell><PARAM" + attributes + "/></Korvanell>");
    }

    for (auto _ : state)
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    const char* labels[] = { "saved block", "64 KiB of instructions and text", "64 KiB of attribute names" };
    state.SetLabel (labels[state.range (0)]);
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations() * block.getSize()));
}
} // namespace

BENCHMARK (restoreState)->ArgName ("hostile")->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);
