#include "PluginEditor.h"

#include "Parameters.h"

#include <BinaryData.h>

namespace
{
const juce::Colour gold { 0xFFFFD700 };

/** A picture to paint, and how many of its pixels span one of the window's. */
struct Picture
{
    const juce::Image& image;
    float density;
};

/** Above 100 % the picture drawn at twice the size, where there is one: a 150 % screen
    shrinks it rather than stretching the 1x one. */
Picture pictureFor (float physicalScale, const juce::Image& single, const juce::Image& doubled)
{
    if (physicalScale > 1.0f && doubled.isValid())
        return { doubled, 2.0f };

    return { single, 1.0f };
}

/** Draws a dial picture with its centre on the pivot, turned clockwise by the angle; skips an invalid picture. */
void drawDial (juce::Graphics& g, Picture picture, float angleDegrees, int pivotX, int pivotY)
{
    if (! picture.image.isValid())
        return;

    const auto radians = angleDegrees * juce::MathConstants<float>::pi / 180.0f;
    const auto x = static_cast<float> (pivotX);
    const auto y = static_cast<float> (pivotY);
    const auto width = static_cast<float> (picture.image.getWidth()) / picture.density;
    const auto height = static_cast<float> (picture.image.getHeight()) / picture.density;
    const auto transform = juce::AffineTransform::scale (1.0f / picture.density)
                               .translated (x - width * 0.5f, y - height * 0.5f)
                               .rotated (radians, x, y);
    g.drawImageTransformed (picture.image, transform);
}

// The whole travel of each dial picture: drive runs from 0 to 280 degrees, the gains from -140 to
// +140.
constexpr float dialSweepDegrees = 280.0f;

/** The drive dial starts upright at 0% and turns clockwise. */
float driveDialAngle (double value)
{
    // 37.5% gives 0.375 * 280 = 105 degrees.
    return ParameterRanges::drive.proportionOf (static_cast<float> (value)) * dialSweepDegrees;
}

/** The gain dials sweep either side of upright, which is the middle of the range (0 dB). */
float gainDialAngle (double value)
{
    // -4.5 dB lies at 25.5 / 60 = 0.425 of the range, so the angle is -0.075 * 280 = -21 degrees,
    // left of upright.
    return (ParameterRanges::gain.proportionOf (static_cast<float> (value)) - 0.5f) * dialSweepDegrees;
}
} // namespace

//==============================================================================
CustomKnobLookAndFeel::CustomKnobLookAndFeel()
{
    setColour (juce::Slider::textBoxTextColourId, gold);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
}

CustomKnobLookAndFeel::~CustomKnobLookAndFeel() = default;

juce::MouseCursor CustomKnobLookAndFeel::getMouseCursorFor (juce::Component& component)
{
    // Any input source holding a button on this knob hides the pointer; the framework
    // keeps the pressed slider under the mouse for the whole drag.
    if (dynamic_cast<juce::Slider*> (&component) != nullptr)
        for (const auto& source : juce::Desktop::getInstance().getMouseSources())
            if (source.getComponentUnderMouse() == &component && source.isDragging())
                return juce::MouseCursor::NoCursor;

    return LookAndFeel::getMouseCursorFor (component);
}

void CustomKnobLookAndFeel::drawRotarySlider (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider&)
{
}

juce::Label* CustomKnobLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    label->setJustificationType (juce::Justification::centred);
    label->setFont (juce::Font (juce::FontOptions (16.0f, juce::Font::bold)));
    return label;
}

//==============================================================================
EditorPictures EditorPictures::embedded()
{
    return { { juce::ImageCache::getFromMemory (BinaryData::panel_png, BinaryData::panel_pngSize),
               juce::ImageCache::getFromMemory (BinaryData::knob_large_png, BinaryData::knob_large_pngSize),
               juce::ImageCache::getFromMemory (BinaryData::knob_small_a_png, BinaryData::knob_small_a_pngSize),
               juce::ImageCache::getFromMemory (BinaryData::knob_small_b_png, BinaryData::knob_small_b_pngSize) },
             { juce::ImageCache::getFromMemory (BinaryData::panel2x_png, BinaryData::panel2x_pngSize),
               juce::ImageCache::getFromMemory (BinaryData::knob_large2x_png, BinaryData::knob_large2x_pngSize),
               juce::ImageCache::getFromMemory (BinaryData::knob_small_a2x_png, BinaryData::knob_small_a2x_pngSize),
               juce::ImageCache::getFromMemory (BinaryData::knob_small_b2x_png, BinaryData::knob_small_b2x_pngSize) } };
}

KorvanellAudioProcessorEditor::KorvanellAudioProcessorEditor (KorvanellAudioProcessor& owner)
    : KorvanellAudioProcessorEditor (owner, EditorPictures::embedded())
{
}

KorvanellAudioProcessorEditor::KorvanellAudioProcessorEditor (KorvanellAudioProcessor& owner, const EditorPictures& editorPictures)
    : AudioProcessorEditor (owner),
      audioProcessor (owner),
      pictures (editorPictures)
{
    setSize (500, 500);

    for (auto* slider : { &driveSlider, &inputGainSlider, &outputGainSlider })
        slider->setLookAndFeel (&knobLookAndFeel);

    auto configure = [this] (juce::Slider& slider, int textBoxWidth, int textBoxHeight)
    {
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setRotaryParameters (juce::MathConstants<float>::pi * 1.2f, juce::MathConstants<float>::pi * 2.8f, true);
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, textBoxWidth, textBoxHeight);
        slider.setDoubleClickReturnValue (true, 0.0);
        slider.setMouseDragSensitivity (200);
        slider.setColour (juce::Slider::textBoxTextColourId, gold);
        slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
        slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
        slider.addListener (this);
    };

    configure (driveSlider, 80, 25);
    addAndMakeVisible (driveSlider);
    configure (inputGainSlider, 60, 20);
    configure (outputGainSlider, 60, 20);
    addAndMakeVisible (inputGainSlider);
    addAndMakeVisible (outputGainSlider);

    auto& state = audioProcessor.apvts;
    driveAttachment = std::make_unique<SliderAttachment> (state, ParameterIDs::drive, driveSlider);
    inputGainAttachment = std::make_unique<SliderAttachment> (state, ParameterIDs::inputGain, inputGainSlider);
    outputGainAttachment = std::make_unique<SliderAttachment> (state, ParameterIDs::outputGain, outputGainSlider);
}

KorvanellAudioProcessorEditor::~KorvanellAudioProcessorEditor()
{
    for (auto* slider : { &driveSlider, &inputGainSlider, &outputGainSlider })
        slider->removeListener (this);

    // The look-and-feel is declared after the sliders and so is destroyed before them; without
    // this they would still point to it.
    for (auto* slider : { &driveSlider, &inputGainSlider, &outputGainSlider })
        slider->setLookAndFeel (nullptr);
}

//==============================================================================
void KorvanellAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto height = getHeight();

    // The scale the pixels are really drawn at, whichever format or desktop set it: the
    // host's scale and the desktop's, through the window and this component's transform.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto& [single, doubled] = pictures;
    const auto background = pictureFor (scale, single.background, doubled.background);

    g.setOpacity (1.0f);
    if (background.image.isValid())
        g.drawImage (background.image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    else
        paintReplacementPanel (g);

    drawDial (g, pictureFor (scale, single.largeKnob, doubled.largeKnob), driveDialAngle (driveSlider.getValue()), width / 2, height / 2 - 5);
    drawDial (g, pictureFor (scale, single.smallKnobA, doubled.smallKnobA), gainDialAngle (inputGainSlider.getValue()), width / 2 - 100, height / 2 + 78);
    drawDial (g, pictureFor (scale, single.smallKnobB, doubled.smallKnobB), gainDialAngle (outputGainSlider.getValue()), width / 2 + 100, height / 2 + 78);
}

// Stands in for the panel picture when that is invalid. Its colours are all opaque, so the dials
// painted afterwards keep full opacity.
void KorvanellAudioProcessorEditor::paintReplacementPanel (juce::Graphics& g) const
{
    const auto width = getWidth();
    const auto height = static_cast<float> (getHeight());

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF1A1A1A), 0.0f, 0.0f, juce::Colour (0xFF0D0D0D), 0.0f, height, false));
    g.fillAll();

    g.setColour (juce::Colour (0xFF252525));
    g.fillRect (0, 0, width, 80);

    g.setColour (juce::Colour (0xFFFF8800));
    g.setFont (juce::FontOptions (32.0f, juce::Font::bold));
    g.drawText ("KV 12AX7", 0, 15, width, 40, juce::Justification::centred, true);

    g.setColour (juce::Colour (0xFFAAAAAA));
    g.setFont (juce::FontOptions (13.0f, juce::Font::plain));
    g.drawText ("Tube Preamp", 0, 50, width, 20, juce::Justification::centred, true);

    g.setColour (juce::Colour (0xFF333333));
    g.drawLine (50.0f, 78.0f, static_cast<float> (width - 50), 78.0f, 2.0f);

    const auto circle = juce::Rectangle<int> (width / 2 - 80, getHeight() / 2 - 2 - 80, 160, 160).toFloat();
    g.setColour (juce::Colour (0xFF252525));
    g.fillEllipse (circle);
    g.setColour (juce::Colour (0xFF333333));
    g.drawEllipse (circle, 2.0f);
}

void KorvanellAudioProcessorEditor::resized()
{
    const auto cx = getWidth() / 2;
    const auto cy = getHeight() / 2;

    // Each height includes the value box: 150 leaves 125 for the drive dial, and 85 leaves 65 for
    // a gain dial. The gain sliders' middles fall at cx - 100 and cx + 100, the pivots' x
    // positions in paint.
    driveSlider.setBounds (cx - 60, cy - 65, 120, 150);
    inputGainSlider.setBounds (cx - 130, cy + 48, 60, 85);
    outputGainSlider.setBounds (cx + 70, cy + 48, 60, 85);
}

void KorvanellAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    // The dials belong to the editor's own painting, so a slider redrawing itself would not turn
    // them.
    if (slider == &driveSlider || slider == &inputGainSlider || slider == &outputGainSlider)
        repaint();
}
