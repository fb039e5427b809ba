#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The knobs' look: no rotary body (the editor paints the dial pictures underneath),
    gold bold value boxes on a transparent ground, and a hidden pointer while a knob
    is dragged.
*/
class CustomKnobLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    CustomKnobLookAndFeel();
    ~CustomKnobLookAndFeel() override;

    juce::MouseCursor getMouseCursorFor (juce::Component& component) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

    juce::Label* createSliderTextBox (juce::Slider& slider) override;
};

/** The four pictures the editor paints, at one size: the panel and the three dials. */
struct EditorPictureSet
{
    juce::Image background, largeKnob, smallKnobA, smallKnobB;
};

/** The pictures at the window's own size and at twice it, for screens scaled past 100 %. */
struct EditorPictures
{
    EditorPictureSet single, doubled;

    /** The pictures compiled into the plug-in, decoded once through the image cache. */
    static EditorPictures embedded();
};

/** The plug-in's fixed 500 x 500 window: a painted panel with three knobs over rotating dial pictures. */
class KorvanellAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                            public juce::Slider::Listener
{
public:
    explicit KorvanellAudioProcessorEditor (KorvanellAudioProcessor& owner);
    KorvanellAudioProcessorEditor (KorvanellAudioProcessor& owner, const EditorPictures& editorPictures);
    ~KorvanellAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged (juce::Slider* slider) override;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    void paintReplacementPanel (juce::Graphics& g) const;

    KorvanellAudioProcessor& audioProcessor;

    EditorPictures pictures;

    // The sliders outlive the look-and-feel and the attachments that refer to them.
    juce::Slider driveSlider, inputGainSlider, outputGainSlider;
    CustomKnobLookAndFeel knobLookAndFeel;
    std::unique_ptr<SliderAttachment> driveAttachment, inputGainAttachment, outputGainAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvanellAudioProcessorEditor)
};
