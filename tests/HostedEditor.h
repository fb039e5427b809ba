#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace test
{
/** Closes an editor as a plug-in wrapper does: the processor hears of it before it goes. */
struct EditorCloser
{
    juce::AudioProcessor* processor;

    void operator() (juce::AudioProcessorEditor* editor) const
    {
        processor->editorBeingDeleted (editor);
        delete editor;
    }
};

using HostedEditor = std::unique_ptr<juce::AudioProcessorEditor, EditorCloser>;

/** Opens the processor's editor as a host does, to be closed as a host does. */
inline HostedEditor openEditor (juce::AudioProcessor& processor)
{
    return HostedEditor (processor.createEditorIfNeeded(), EditorCloser { &processor });
}
} // namespace test
