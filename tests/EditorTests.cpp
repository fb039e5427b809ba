#include "BackgroundAudio.h"
#include "HostedEditor.h"
#include "PluginEditor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>


namespace
{
using Editor = KorvanellAudioProcessorEditor;

const juce::Colour testPanel { 0xFF2060A0 };
const juce::Colour testDial { 0xFFC8C8C8 };
// The doubled test pictures have colours of their own, so every pixel tells which set it came from.
const juce::Colour doubledPanel { 0xFF30A050 };
const juce::Colour doubledDial { 0xFF909090 };

/** A plain disc with a black pointer towards the given angle (degrees clockwise from 12 o'clock), density pixels to the unit. */
juce::Image makeDial (int size, float pointerDegrees, juce::Colour colour, int density)
{
    juce::Image image (juce::Image::ARGB, size * density, size * density, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (static_cast<float> (density)));
    const auto centre = static_cast<float> (size) * 0.5f;
    g.setColour (colour);
    g.fillEllipse (0.0f, 0.0f, static_cast<float> (size), static_cast<float> (size));
    const auto radians = juce::degreesToRadians (pointerDegrees);
    g.setColour (juce::Colours::black);
    g.drawLine (centre, centre, centre + std::sin (radians) * (centre - 2.0f), centre - std::cos (radians) * (centre - 2.0f), 3.0f);
    return image;
}

/** The editor's four pictures at a density: a plain panel (or none) and plain dials. */
EditorPictureSet testPictureSet (int density, juce::Colour panel, juce::Colour dial, bool withBackground = true)
{
    juce::Image background;
    if (withBackground)
    {
        background = juce::Image (juce::Image::ARGB, 500 * density, 500 * density, false);
        background.clear (background.getBounds(), panel);
    }
    return { background, makeDial (120, 225.0f, dial, density), makeDial (60, 0.0f, dial, density), makeDial (60, 0.0f, dial, density) };
}

EditorPictures testPictures (bool withBackground)
{
    return { testPictureSet (1, testPanel, testDial, withBackground), {} };
}

/** The editor as a screen at the given scale shows it, scale pixels to the unit. */
juce::Image snapshot (Editor& editor, float scale = 1.0f)
{
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, scale);
}

/** The direction (degrees clockwise from 12 o'clock) of the darkest ray around a pivot. */
int darkestDirection (const juce::Image& image, int pivotX, int pivotY, float innerRadius, float outerRadius)
{
    auto best = 0;
    auto bestBrightness = std::numeric_limits<float>::max();
    // Each ray takes the same number of samples, so the sums compare without averaging. The strict
    // comparison below keeps the first of equal rays, so a ring of one colour gives 0 rather than
    // an error.
    for (int degrees = 0; degrees < 360; ++degrees)
    {
        const auto radians = juce::degreesToRadians (static_cast<float> (degrees));
        auto brightness = 0.0f;
        for (auto r = innerRadius; r <= outerRadius; r += 1.0f)
            brightness += image.getPixelAt (juce::roundToInt (static_cast<float> (pivotX) + std::sin (radians) * r),
                                            juce::roundToInt (static_cast<float> (pivotY) - std::cos (radians) * r))
                              .getBrightness();
        if (brightness < bestBrightness)
        {
            bestBrightness = brightness;
            best = degrees;
        }
    }
    return best;
}

int angleBetween (int a, int b)
{
    // Adding 360 brings a negative remainder back into range: for 2 and 358, -356 becomes 4, and
    // the shorter way round is 4.
    const auto difference = std::abs (((a - b) % 360 + 360) % 360);
    return std::min (difference, 360 - difference);
}

juce::Label& valueBox (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;
    throw std::runtime_error ("slider has no value box");
}

juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition, int clicks)
{
    const auto now = juce::Time::getCurrentTime();
    // The component is both target and originator, so the positions are local to it. The last
    // argument marks a drag whenever the pointer has left its press position.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys::leftButtonModifier,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now,
                             downPosition, now, clicks, position != downPosition);
}

/**
    A window of the test's own, as the windowing system would give one, with no display
    behind it: the mouse events it is handed reach the components through JUCE's own
    mouse source, as a user's do.
*/
class TestPeer final : public juce::ComponentPeer
{
public:
    explicit TestPeer (juce::Component& window) : ComponentPeer (window, 0) {}

    /** The mouse at a point of the window, its left button held or not. */
    void mouse (juce::Point<float> position, bool buttonDown)
    {
        handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position,
                          buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                          juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    // A native handle is only passed back to the window system, which has no display here.
    void* getNativeHandle() const override { return const_cast<TestPeer*> (this); }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>&, bool) override {}
    juce::Rectangle<int> getBounds() const override { return component.getLocalBounds(); }
    juce::Point<float> localToGlobal (juce::Point<float> position) override { return position; }
    juce::Point<float> globalToLocal (juce::Point<float> position) override { return position; }
    using ComponentPeer::globalToLocal;
    using ComponentPeer::localToGlobal;
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    bool isShowing() const override { return true; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> position, bool) const override { return component.getLocalBounds().contains (position); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (ComponentPeer*) override {}
    bool isFocused() const override { return false; }
    void grabFocus() override {}
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {}; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}
};

/** A top-level component that goes on the desktop in a TestPeer. */
class TestWindow final : public juce::Component
{
    juce::ComponentPeer* createNewPeer (int, void*) override { return new TestPeer (*this); }
};

class EditorTest : public testing::Test
{
protected:
    // Built anew for each test and destroyed after the test body, so after the editors that are
    // local to it.
    KorvanellAudioProcessor processor;

    std::vector<juce::Slider*> sliders (Editor& editor)
    {
        std::vector<juce::Slider*> result;
        for (auto* child : editor.getChildren())
            if (auto* slider = dynamic_cast<juce::Slider*> (child))
                result.push_back (slider);
        return result;
    }
};
} // namespace

TEST_F (EditorTest, HasAFixedPanelWithThreeKnobsAroundTheCentre)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (dynamic_cast<Editor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 500);
    EXPECT_EQ (editor->getHeight(), 500);
    EXPECT_FALSE (editor->isResizable());

    auto knobs = sliders (*dynamic_cast<Editor*> (editor.get()));
    ASSERT_EQ (knobs.size(), 3u);
    // Half a width in from the left and top of each knob lies its dial's centre: (190 + 60, 185 +
    // 60) is (250, 245), and the small ones give (150, 328) and (350, 328), the pivots
    // DialsTurnWithTheirKnobs measures from.
    const juce::Rectangle<int> bounds[] = { { 190, 185, 120, 150 }, { 120, 298, 60, 85 }, { 320, 298, 60, 85 } };
    const char* texts[] = { "0.0%", "0.0 dB", "0.0 dB" };
    for (size_t i = 0; i < 3; ++i)
    {
        auto& knob = *knobs[i];
        EXPECT_EQ (knob.getBounds(), bounds[i]);
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (knob.isTextBoxEditable());

        auto& box = valueBox (knob);
        EXPECT_EQ (box.getText(), texts[i]);
        EXPECT_EQ (box.findColour (juce::Label::textColourId), juce::Colour (0xFFFFD700));
        EXPECT_EQ (box.findColour (juce::Label::backgroundColourId), juce::Colours::transparentBlack);
        EXPECT_EQ (box.findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack);
        EXPECT_EQ (box.getJustificationType(), juce::Justification::centred);
        EXPECT_FLOAT_EQ (box.getFont().getHeight(), 16.0f);
        EXPECT_TRUE (box.getFont().isBold());
    }
}

TEST_F (EditorTest, KnobsReachTheParametersByTypingDoubleClickAndDrag)
{
    Editor editor (processor);
    auto knobs = sliders (editor);
    auto& drive = *knobs[0];
    auto& inputGain = *knobs[1];

    // Typing into a value box goes through the parameter's own text conversion.
    for (auto [knob, text, id, expected] : { std::tuple { &drive, "42 %", ParameterIDs::drive, 42.0f },
                                             { &inputGain, "-3.5 dB", ParameterIDs::inputGain, -3.5f },
                                             { &inputGain, "-45db", ParameterIDs::inputGain, -30.0f } })
    {
        // What a value box's text editor hands back when the user commits the typing.
        valueBox (*knob).setText (text, juce::sendNotificationSync);
        // The last entry lies below the range and comes back as its lower limit, -30.
        EXPECT_NEAR (test::getParameter (processor, id), expected, 1e-4f) << text;
    }

    // Drive still holds the 42 typed above, so the reset to 0 is a visible change.
    drive.mouseDoubleClick (mouseEvent (drive, { 60, 60 }, { 60, 60 }, 2));
    EXPECT_EQ (test::getParameter (processor, ParameterIDs::drive), 0.0f);

    // 200 pixels of drag, up or to the right, cover the whole range.
    struct Drag
    {
        juce::Point<float> by;
        float drive;
    };
    for (auto drag : { Drag { { 0, -100 }, 50.0f }, Drag { { 0, -200 }, 100.0f }, Drag { { 200, 0 }, 100.0f }, Drag { { -50, 0 }, 0.0f } })
    {
        // Each drag starts from 0, so its distance alone gives the value: 100 of 200 pixels is 50,
        // and 50 pixels to the left stays at 0, the lower limit.
        test::setParameter (processor, ParameterIDs::drive, 0.0f);
        const juce::Point<float> start { 60, 60 };
        drive.mouseDown (mouseEvent (drive, start, start, 1));
        drive.mouseDrag (mouseEvent (drive, start + drag.by, start, 1));
        drive.mouseUp (mouseEvent (drive, start + drag.by, start, 1));
        EXPECT_NEAR (test::getParameter (processor, ParameterIDs::drive), drag.drive, 0.11f) << drag.by.toString();
    }
}

TEST_F (EditorTest, DialsTurnWithTheirKnobs)
{
    struct Case
    {
        float drive, inputGain, outputGain;
        int driveAngle, inputAngle, outputAngle; // where the pointers end up
    };

    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, 225, 0, 0 },
        { 50.0f, -30.0f, 30.0f, 5, 220, 140 },
        { 100.0f, 30.0f, -30.0f, 145, 140, 220 },
        { 25.0f, -15.0f, 15.0f, 295, 290, 70 },
    };

    // At 200 % the doubled dials turn about the same pivots, twice as many pixels out.
    Editor editor (processor, { testPictureSet (1, testPanel, testDial), testPictureSet (2, testPanel, testDial) });
    for (const auto scale : { 1, 2 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "scale " << scale << ", drive " << c.drive << ", gains " << c.inputGain << " / " << c.outputGain);
            // As host automation does: the attachments move the sliders, which repaint.
            test::setParameter (processor, ParameterIDs::drive, c.drive);
            test::setParameter (processor, ParameterIDs::inputGain, c.inputGain);
            test::setParameter (processor, ParameterIDs::outputGain, c.outputGain);

            const auto image = snapshot (editor, static_cast<float> (scale));
            const auto s = static_cast<float> (scale);
            EXPECT_LE (angleBetween (darkestDirection (image, 250 * scale, 245 * scale, 15.0f * s, 50.0f * s), c.driveAngle), 2);
            EXPECT_LE (angleBetween (darkestDirection (image, 150 * scale, 328 * scale, 8.0f * s, 24.0f * s), c.inputAngle), 3);
            EXPECT_LE (angleBetween (darkestDirection (image, 350 * scale, 328 * scale, 8.0f * s, 24.0f * s), c.outputAngle), 3);
        }
}

TEST_F (EditorTest, PaintsThePicturesMadeForTheScaleItIsShownAt)
{
    const EditorPictures both { testPictureSet (1, testPanel, testDial), testPictureSet (2, doubledPanel, doubledDial) };
    const EditorPictures singleOnly { testPictureSet (1, testPanel, testDial), {} };

    struct Case
    {
        float scale;
        const EditorPictures* pictures;
        juce::Colour panel, dial;
    };
    const Case cases[] = {
        { 1.0f, &both, testPanel, testDial },
        { 1.25f, &both, doubledPanel, doubledDial },
        { 1.5f, &both, doubledPanel, doubledDial },
        { 2.0f, &both, doubledPanel, doubledDial },
        { 2.0f, &singleOnly, testPanel, testDial }, // without doubled pictures, the 1x ones stretched
    };

    struct Dial
    {
        juce::Point<float> pivot;
        float radius;
    };
    const Dial dials[] = { { { 250.0f, 245.0f }, 60.0f }, { { 150.0f, 328.0f }, 30.0f }, { { 350.0f, 328.0f }, 30.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "scale " << c.scale << (c.pictures == &both ? "" : ", no doubled pictures"));
        Editor editor (processor, *c.pictures);
        const auto image = snapshot (editor, c.scale);
        ASSERT_EQ (image.getWidth(), juce::roundToInt (500.0f * c.scale));
        const auto at = [&] (juce::Point<float> point)
        {
            return image.getPixelAt ((int) (point.x * c.scale), (int) (point.y * c.scale));
        };

        EXPECT_EQ (at ({ 60.0f, 150.0f }), c.panel);

        // Each dial the size it has at 100 %, around its pivot: filled just inside its rim,
        // the panel just outside, off the pointers' directions.
        for (const auto& [pivot, radius] : dials)
            for (const auto degrees : { 90.0f, 180.0f, 270.0f })
            {
                const auto radians = juce::degreesToRadians (degrees);
                EXPECT_EQ (at (pivot.getPointOnCircumference (radius - 3.0f, radians)), c.dial) << pivot.toString() << " at " << degrees;
                EXPECT_EQ (at (pivot.getPointOnCircumference (radius + 3.0f, radians)), c.panel) << pivot.toString() << " at " << degrees;
            }
    }
}

TEST_F (EditorTest, PaintsAtTheScaleAHostSetsThroughItsEditor)
{
    // Where the formats hand the host's scale over (VST3's content scale, LV2's scale
    // factor): the editor stays 500 x 500 and is shown that much larger in the host's window.
    Editor editor (processor, { testPictureSet (1, testPanel, testDial), testPictureSet (2, doubledPanel, doubledDial) });
    juce::Component hostWindow;
    hostWindow.setSize (1000, 1000);
    hostWindow.addAndMakeVisible (editor);

    for (const auto scale : { 1.0f, 1.5f, 2.0f })
    {
        SCOPED_TRACE (scale);
        editor.setScaleFactor (scale);
        EXPECT_EQ (editor.getLocalBounds(), juce::Rectangle<int> (500, 500));

        const auto image = hostWindow.createComponentSnapshot (hostWindow.getLocalBounds(), true, 1.0f);
        const auto expected = scale > 1.0f ? doubledPanel : testPanel;
        EXPECT_EQ (image.getPixelAt (juce::roundToInt (60.0f * scale), juce::roundToInt (150.0f * scale)), expected);
        EXPECT_EQ (image.getPixelAt (juce::roundToInt (490.0f * scale), juce::roundToInt (490.0f * scale)), expected);
        EXPECT_EQ (image.getPixelAt (juce::roundToInt (250.0f * scale), juce::roundToInt (200.0f * scale)), scale > 1.0f ? doubledDial : testDial);
    }
}

TEST_F (EditorTest, ValueBoxesAreGoldTextOnThePanel)
{
    Editor editor (processor, testPictures (true));
    const auto image = snapshot (editor);
    const juce::Colour panel (0xFF2060A0);

    // Inside each value box: the panel shows through, and some pixels carry the gold text.
    for (auto box : { juce::Rectangle<int> (210, 310, 80, 25), juce::Rectangle<int> (120, 363, 60, 20), juce::Rectangle<int> (320, 363, 60, 20) })
    {
        auto goldish = 0, panelPixels = 0;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                panelPixels += pixel == panel ? 1 : 0;
                // Full gold is (255, 215, 0); the limits also admit smoothed glyph edges close to
                // it, while the panel's (32, 96, 160) fails all three.
                goldish += (pixel.getRed() > 200 && pixel.getGreen() > 170 && pixel.getBlue() < 90) ? 1 : 0;
            }
        EXPECT_GT (goldish, 10) << box.toString();
        EXPECT_GT (panelPixels, box.getWidth() * box.getHeight() / 2) << box.toString();
    }
}

TEST_F (EditorTest, DrawsAReplacementPanelWhenThePanelPictureIsMissing)
{
    Editor editor (processor, testPictures (false));
    const auto image = snapshot (editor);

    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour (0xFF252525));      // header band
    EXPECT_EQ (image.getPixelAt (100, 78), juce::Colour (0xFF333333));   // divider
    EXPECT_EQ (image.getPixelAt (250, 322), juce::Colour (0xFF252525));  // circle, outside the dial
    EXPECT_EQ (image.getPixelAt (250, 168), juce::Colour (0xFF333333));  // circle outline at the top
    EXPECT_EQ (image.getPixelAt (250, 245 + 40), juce::Colour (0xFFC8C8C8)); // drive dial on top

    // The ground darkens from top to bottom.
    EXPECT_GT (image.getPixelAt (5, 100).getBrightness(), image.getPixelAt (5, 495).getBrightness());

    // Only exact matches count, so smoothed glyph edges don't; the wide band assumes no position
    // for the letters.
    auto orange = 0;
    for (int y = 15; y < 55; ++y)
        for (int x = 0; x < 500; ++x)
            orange += image.getPixelAt (x, y) == juce::Colour (0xFFFF8800) ? 1 : 0;
    EXPECT_GT (orange, 50);
}

TEST_F (EditorTest, SkipsADialWhosePictureIsMissing)
{
    auto pictures = testPictures (true);
    pictures.single.smallKnobA = {};
    Editor editor (processor, pictures);
    const auto image = snapshot (editor);

    EXPECT_EQ (image.getPixelAt (140, 328), juce::Colour (0xFF2060A0));
    EXPECT_EQ (image.getPixelAt (340, 328), juce::Colour (0xFFC8C8C8));
}

TEST_F (EditorTest, HidesThePointerOnlyWhileAKnobIsDragged)
{
    TestWindow window;
    Editor editor (processor);
    window.setSize (editor.getWidth(), editor.getHeight());
    window.addAndMakeVisible (editor);
    window.setVisible (true);
    window.addToDesktop (0);
    auto& peer = *dynamic_cast<TestPeer*> (window.getPeer());

    auto& drive = *sliders (editor)[0];
    auto& lookAndFeel = drive.getLookAndFeel();
    juce::Component plain;
    plain.setMouseCursor (juce::MouseCursor::CrosshairCursor);
    const juce::MouseCursor normal (juce::MouseCursor::NormalCursor), hidden (juce::MouseCursor::NoCursor);

    // The mouse over the knob, no button held: the ordinary cursor.
    const auto onKnob = drive.getBounds().getCentre().toFloat().translated (0.0f, -10.0f);
    peer.mouse (onKnob, false);
    ASSERT_EQ (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(), &drive);
    EXPECT_EQ (lookAndFeel.getMouseCursorFor (drive), normal);

    // Pressed and dragged upwards, even out of the knob, the pointer is hidden and the knob turns.
    peer.mouse (onKnob, true);
    for (const auto rise : { 20.0f, 60.0f, 200.0f })
    {
        SCOPED_TRACE (rise);
        peer.mouse (onKnob.translated (0.0f, -rise), true);
        EXPECT_EQ (lookAndFeel.getMouseCursorFor (drive), hidden);
    }
    EXPECT_GT (drive.getValue(), 0.0);
    // Another component keeps its own cursor meanwhile.
    EXPECT_EQ (lookAndFeel.getMouseCursorFor (plain), juce::MouseCursor (juce::MouseCursor::CrosshairCursor));

    // Released, the pointer comes back.
    peer.mouse (onKnob.translated (0.0f, -200.0f), false);
    peer.mouse (onKnob, false);
    EXPECT_EQ (lookAndFeel.getMouseCursorFor (drive), normal);
}

TEST_F (EditorTest, OpensAndClosesWhileAudioRuns)
{
    // Comes first because the audio thread starts calling processBlock as soon as it is
    // constructed; 256 is also BackgroundAudio's default block size.
    test::prepare (processor, 2, 48000.0, 256);
    test::BackgroundAudio audio (processor);

    for (int i = 0; i < 50; ++i)
    {
        auto editor = test::openEditor (processor);
        test::setParameter (processor, ParameterIDs::drive, static_cast<float> (i));
        snapshot (*dynamic_cast<Editor*> (editor.get()));
    }
    // stop() joins the thread, so the count is final; above 0 it shows that audio really ran.
    EXPECT_GT (audio.stop(), 0);
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    EXPECT_NEAR (test::getParameter (processor, ParameterIDs::drive), 49.0f, 1e-4f);
}
