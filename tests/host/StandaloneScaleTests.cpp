// The Standalone on a headless screen set to 100 % and to 200 %, as a desktop sets it:
// the X server's DPI, the work area a window manager publishes, and GNOME's scaling
// factor, which JUCE reads through gsettings. Its window is read back from the X server
// and held to the pictures drawn for that scale.

#include "Sharpness.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <limits>
#include <memory>
#include <optional>
#include <thread>

namespace
{
/** Runs a command to its end and tells whether it succeeded. */
bool run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    return process.start (command, 0) && process.waitForProcessToFinish (60000) && process.getExitCode() == 0;
}

/** A headless X server of its own, with a desktop's size and DPI. */
class ScaledScreen
{
public:
    ScaledScreen (int number, int scale) : number (juce::String (number))
    {
        started = run ({ "bash", KORVANELL_XVFB_SCRIPT, "start", this->number, "1400x1400", juce::String (96 * scale) });
    }

    ~ScaledScreen() { run ({ "bash", KORVANELL_XVFB_SCRIPT, "stop", number }); }

    juce::String name() const { return ":" + number; }

    juce::String number;
    bool started = false;
};

/** A folder deleted with everything in it when it goes. */
struct TemporaryFolder
{
    juce::File folder = juce::File::createTempFile ("korvanell-standalone");

    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }
};

/** The shown window of the given class among the root's children, if there is one. */
std::optional<Window> findWindow (Display* display, const char* windowClass)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
        return std::nullopt;

    std::optional<Window> found;

    for (unsigned int i = 0; i < count && ! found; ++i)
    {
        XClassHint hint {};
        XWindowAttributes attributes {};

        if (XGetClassHint (display, children[i], &hint) != 0)
        {
            if (juce::String (hint.res_class) == windowClass && XGetWindowAttributes (display, children[i], &attributes) != 0
                && attributes.map_state == IsViewable)
                found = children[i];

            XFree (hint.res_name);
            XFree (hint.res_class);
        }
    }

    if (children != nullptr)
        XFree (children);

    return found;
}

/** What the X server shows of a window, as the screen's pixels; invalid if it cannot be read. */
juce::Image capture (Display* display, Window window)
{
    XWindowAttributes attributes {};

    if (XGetWindowAttributes (display, window, &attributes) == 0)
        return {};

    const auto destroy = [] (XImage* image)
    {
        XDestroyImage (image);
    };
    std::unique_ptr<XImage, decltype (destroy)> pixels (
        XGetImage (display, window, 0, 0, (unsigned int) attributes.width, (unsigned int) attributes.height, AllPlanes, ZPixmap),
        destroy);

    if (pixels == nullptr || pixels->red_mask != 0xff0000 || pixels->green_mask != 0xff00 || pixels->blue_mask != 0xff)
        return {};

    juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false);
    juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
            out.setPixelColour (x, y, juce::Colour ((juce::uint32) XGetPixel (pixels.get(), x, y) | 0xff000000u));

    return image;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    return a.isValid() && b.isValid() && a.getBounds() == b.getBounds()
        && test::meanDifference (a, b, a.getBounds()) == 0.0;
}

/** True if every pixel has one colour, as a window has before its first paint. */
bool isPlain (const juce::Image& image)
{
    const auto first = image.getPixelAt (0, 0);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != first)
                return false;

    return true;
}

/**
    The Standalone's window once it has painted: read until two readings a moment apart
    are the same, and not plain. Waits at most a minute, which only a hung program takes.
*/
juce::Image paintedWindow (const juce::String& displayName)
{
    std::unique_ptr<Display, decltype (&XCloseDisplay)> display (XOpenDisplay (displayName.toRawUTF8()), &XCloseDisplay);

    if (display == nullptr)
        return {};

    juce::Image previous;

    for (int attempt = 0; attempt < 600; ++attempt)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));

        if (const auto window = findWindow (display.get(), "Korvanell"))
        {
            auto image = capture (display.get(), *window);

            if (samePixels (image, previous) && ! isPlain (image))
                return image;

            previous = image;
        }
    }

    return {};
}

juce::Image loadPicture (const juce::String& name)
{
    return juce::ImageFileFormat::loadFrom (juce::File (KORVANELL_RESOURCES_DIR).getChildFile (name));
}

/** An area of the layout at a scale's pixels. */
juce::Rectangle<int> scaled (juce::Rectangle<int> area, int scale)
{
    return { area.getX() * scale, area.getY() * scale, area.getWidth() * scale, area.getHeight() * scale };
}

// Where the panel shows with nothing over it: the title and the tube above the knobs,
// the lettering below them.
const juce::Rectangle<int> plainBands[] { { 0, 0, 500, 175 }, { 0, 390, 500, 110 } };

struct DialCase
{
    const char* picture;
    juce::Point<int> pivot;
};

// At their defaults (0 %, 0 dB) the dials stand as drawn, unturned.
const DialCase dials[] { { "knob_large", { 250, 245 } }, { "knob_small_a", { 150, 328 } }, { "knob_small_b", { 350, 328 } } };

class StandaloneOnAScaledScreen : public testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        scale = GetParam();
        screen = std::make_unique<ScaledScreen> (93 + scale, scale);
        ASSERT_TRUE (screen->started);

        // GNOME's setting, kept in a settings file of the test's own.
        const auto config = home.folder.getChildFile ("config");
        ASSERT_TRUE (config.getChildFile ("glib-2.0/settings").createDirectory());
        ASSERT_TRUE (config.getChildFile ("glib-2.0/settings/keyfile")
                         .replaceWithText ("[org/gnome/desktop/interface]\nscaling-factor=uint32 " + juce::String (scale) + "\n"));

        ASSERT_TRUE (standalone.start ({ "env", "DISPLAY=" + screen->name(), "HOME=" + home.folder.getFullPathName(),
                                         "XDG_CONFIG_HOME=" + config.getFullPathName(), "GSETTINGS_BACKEND=keyfile",
                                         KORVANELL_STANDALONE },
                                       juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    }

    void TearDown() override
    {
        // What it printed until it was stopped: a JUCE assertion or a sanitizer's report fails the test.
        standalone.kill();
        const auto output = standalone.readAllProcessOutput();
        screen.reset();

        for (const auto* failure : { "JUCE Assertion failure", "Sanitizer", "runtime error" })
            EXPECT_FALSE (output.contains (failure)) << output;
    }

    /** The editor's part of the window, found where the window best matches the panel's
        title: the Standalone draws its own title bar, border and notices around it. */
    juce::Image editorIn (const juce::Image& window, const juce::Image& panel) const
    {
        const auto probe = scaled ({ 80, 15, 120, 45 }, scale);
        juce::Point<int> best;
        auto bestDifference = std::numeric_limits<double>::max();

        for (int y = 0; y + panel.getHeight() <= window.getHeight(); ++y)
        {
            for (int x = 0; x + panel.getWidth() <= window.getWidth(); ++x)
            {
                const auto difference = test::meanDifference (window.getClippedImage (probe + juce::Point<int> (x, y)),
                                                              panel.getClippedImage (probe), probe.withZeroOrigin());

                if (difference < bestDifference)
                {
                    bestDifference = difference;
                    best = { x, y };
                }
            }
        }

        return window.getClippedImage (panel.getBounds() + best);
    }

    int scale = 1;
    TemporaryFolder home;
    std::unique_ptr<ScaledScreen> screen;
    juce::ChildProcess standalone;
};

TEST_P (StandaloneOnAScaledScreen, ShowsThePicturesDrawnForTheScale)
{
    const auto window = paintedWindow (screen->name());
    ASSERT_TRUE (window.isValid()) << "no window painted on " << screen->name();
    ASSERT_GE (window.getHeight(), 500 * scale);
    ASSERT_LE (std::abs (window.getWidth() - 500 * scale), 2 * scale) << "the window is " << window.getWidth() << " wide";

    const auto suffix = scale == 1 ? juce::String() : "@" + juce::String (scale) + "x";
    const auto panel = loadPicture ("panel" + suffix + ".png");
    ASSERT_EQ (panel.getWidth(), 500 * scale);
    const auto editor = editorIn (window, panel);
    const auto stretchedSingle = test::stretched (loadPicture ("panel.png"), scale);

    for (const auto& band : plainBands)
    {
        const auto area = scaled (band, scale);
        SCOPED_TRACE (testing::Message() << "band " << band.toString());
        EXPECT_LT (test::meanDifference (editor, panel, area), 0.5);

        if (scale > 1)
        {
            // Not the 1x panel stretched, which is what a window drawn from the 1x
            // pictures shows: it differs from that, and is clearly sharper.
            EXPECT_GT (test::meanDifference (editor, stretchedSingle, area), 2.0);
            EXPECT_GT (test::meanGradient (editor, area), 1.3 * test::meanGradient (stretchedSingle, area))
                << "window " << test::meanGradient (editor, area) << ", stretched " << test::meanGradient (stretchedSingle, area);
        }
    }

    // The dials too: each disc, inside its rim, holds the dial picture's own pixels.
    for (const auto& [name, pivot] : dials)
    {
        SCOPED_TRACE (name);
        const auto dial = loadPicture (name + suffix + ".png");
        ASSERT_TRUE (dial.isValid());
        const auto topLeft = pivot * scale - juce::Point<int> (dial.getWidth(), dial.getHeight()) / 2;
        const auto shown = editor.getClippedImage (dial.getBounds() + topLeft);
        const auto centre = dial.getBounds().toFloat().getCentre();
        auto worst = 0;

        for (int y = 0; y < dial.getHeight(); ++y)
            for (int x = 0; x < dial.getWidth(); ++x)
                if (centre.getDistanceFrom ({ (float) x + 0.5f, (float) y + 0.5f }) < 0.5f * (float) dial.getWidth() - 2.0f)
                    worst = juce::jmax (worst, std::abs (shown.getPixelAt (x, y).getRed() - dial.getPixelAt (x, y).getRed()));

        EXPECT_LE (worst, 1);
    }
}

INSTANTIATE_TEST_SUITE_P (Scales, StandaloneOnAScaledScreen, testing::Values (1, 2));
} // namespace
