#include "chain/BackgroundOutput.h"

#include <cmath>

namespace KorvanellRender
{
BackgroundOutput::BackgroundOutput (LevelMeter* input, LevelMeter* output, juce::AudioFormatWriter* writerToUse, int numChannels, int blockSize, int outputBlockSize)
    : inputMeter (input), outputMeter (output), writer (writerToUse), blocksPerSlot (juce::jmax (1, framesPerSlot / blockSize))
{
    for (auto& slot : slots)
    {
        slot.input.setSize (numChannels, blocksPerSlot * blockSize);
        slot.output.setSize (numChannels, blocksPerSlot * outputBlockSize);
    }

    thread = std::thread ([this]
                          {
                              run();
                          });
}

BackgroundOutput::~BackgroundOutput()
{
    {
        const std::scoped_lock locked (lock);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

bool BackgroundOutput::addInput (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (blocksInSlot == 0)
    {
        std::unique_lock locked (lock);
        changed.wait (locked, [this]
                      {
                          return writeFailed || handedOver - measured < numSlots;
                      });
        if (writeFailed)
            return false;
        filling().inputLength = filling().outputLength = 0;
    }

    // The input is only measured here. A sample that is not a finite number would make its
    // loudness and peaks meaningless; it counts as silence, which the processor makes of it.
    auto& slot = filling();
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = slot.input.getWritePointer (channel, slot.inputLength);
        const auto* from = buffer.getReadPointer (channel);
        for (int i = 0; i < numSamples; ++i)
            samples[i] = std::isfinite (from[i]) ? from[i] : 0.0f;
    }
    slot.inputLength += numSamples;
    return true;
}

void BackgroundOutput::addOutput (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    append (filling().output, filling().outputLength, buffer, startSample, numSamples);
    if (++blocksInSlot == blocksPerSlot)
        handOver();
}

bool BackgroundOutput::finish()
{
    if (blocksInSlot > 0)
        handOver();

    std::unique_lock locked (lock);
    changed.wait (locked, [this]
                  {
                      return writeFailed || measured == handedOver;
                  });
    return ! writeFailed;
}

BackgroundOutput::Slot& BackgroundOutput::filling()
{
    // The thread reads only slots handed over, so this one is the loop's alone until then.
    return slots[handedOver % numSlots];
}

void BackgroundOutput::append (juce::AudioBuffer<float>& destination, int& length, const juce::AudioBuffer<float>& source, int startSample, int numSamples)
{
    for (int channel = 0; channel < source.getNumChannels(); ++channel)
        destination.copyFrom (channel, length, source, channel, startSample, numSamples);
    length += numSamples;
}

void BackgroundOutput::handOver()
{
    blocksInSlot = 0;
    {
        const std::scoped_lock locked (lock);
        ++handedOver;
    }
    changed.notify_all();
}

void BackgroundOutput::run()
{
    for (;;)
    {
        size_t next = 0;
        {
            std::unique_lock locked (lock);
            changed.wait (locked, [this]
                          {
                              return stopping || measured < handedOver;
                          });
            if (stopping)
                return;
            next = measured;
        }

        const auto& slot = slots[next % numSlots];
        if (inputMeter != nullptr)
            inputMeter->add (slot.input, 0, slot.inputLength);
        if (outputMeter != nullptr)
            outputMeter->add (slot.output, 0, slot.outputLength);
        else
            for (int channel = 0; channel < slot.output.getNumChannels(); ++channel)
                oversHandedOver += countOvers (slot.output.getReadPointer (channel), slot.outputLength);

        const auto written = writer == nullptr || slot.outputLength == 0 || writer->writeFromAudioSampleBuffer (slot.output, 0, slot.outputLength);

        {
            const std::scoped_lock locked (lock);
            writeFailed = ! written;
            ++measured;
        }
        changed.notify_all();

        // The file is lost: nothing more is worth measuring or writing.
        if (! written)
            return;
    }
}
} // namespace KorvanellRender
