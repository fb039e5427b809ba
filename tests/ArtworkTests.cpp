// Checks the committed pictures in resources/ against what the editor (and, for the
// icon, the desktop) relies on: their encoding, the dials' transparency and pointer
// directions, and where the panel keeps its wells and plain ground, at 1x and at the
// doubled size that screens scaled past 100 % show.

#include "Sharpness.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstring>

namespace
{
// The directory is compiled in through KORVANELL_RESOURCES_DIR, so the working directory of the
// test run doesn't matter. juce::File expects an absolute path, so the macro has to expand to one.
juce::File resourceFile (const juce::String& name)
{
    return juce::File (KORVANELL_RESOURCES_DIR).getChildFile (name);
}

// Gives a null image when the file is absent or can't be decoded; the fixtures test isValid() in
// SetUp before a test body reads a pixel.
juce::Image loadPicture (const juce::String& name)
{
    return juce::ImageFileFormat::loadFrom (resourceFile (name));
}

/** The pixel under a point given by its distance from a centre and its angle, clockwise from 12 o'clock. */
juce::Colour pixelAt (const juce::Image& image, juce::Point<float> centre, float radius, float degrees)
{
    // Pixel (x, y) covers x to x + 1, so rounding down finds the pixel that contains the point: 59
    // to the right of a centre at 60 is 119.0, the last column of a 120 pixel dial.
    const auto point = centre.getPointOnCircumference (radius, juce::degreesToRadians (degrees));
    return image.getPixelAt ((int) std::floor (point.x), (int) std::floor (point.y));
}

/** True if every channel lies within tolerance levels of the expected colour. */
bool near (juce::Colour actual, juce::Colour expected, int tolerance)
{
    return std::abs (actual.getRed() - expected.getRed()) <= tolerance
        && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
        && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
}

std::string describe (juce::Colour colour)
{
    return colour.toDisplayString (true).toStdString();
}

const juce::Colour ground { 0xff501a2e };
const juce::Colour wellFill { 0xff461124 };
// Ground and well fill differ by 9 or 10 levels in each channel (red 80 against 70), so with 3
// either way, 77 to 83 against 67 to 73, one can't pass for the other.
constexpr int grain = 3;   // the panel's grain is about 2 levels, plus rounding

//==============================================================================
struct PictureCase
{
    const char* file;
    int size;
};

std::ostream& operator<< (std::ostream& stream, const PictureCase& picture)
{
    return stream << picture.file;
}

class PictureFile : public ::testing::TestWithParam<PictureCase>
{
};

// Reads the header from the raw bytes because a decoded juce::Image no longer tells which bit
// depth, colour type or interlacing the file was stored with.
TEST_P (PictureFile, IsAnEightBitRgbaPngOfItsSize)
{
    const auto& [file, size] = GetParam();
    juce::MemoryBlock data;
    ASSERT_TRUE (resourceFile (file).loadFileAsData (data)) << file;
    // 33 bytes are the 8 byte signature plus the whole IHDR chunk: length 4, type 4, data 13,
    // checksum 4. The assertion ends the test on a shorter file, before the fixed offsets below,
    // up to 28, could read past its end.
    ASSERT_GT (data.getSize(), 33u);

    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    // PNG stores its integers most significant byte first, so 500 is 00 00 01 f4 whatever the byte
    // order of the machine.
    const auto bigEndian = [bytes] (int offset) { return (int) juce::ByteOrder::bigEndianInt (bytes + offset); };

    EXPECT_EQ (0, std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ (0, std::memcmp (bytes + 12, "IHDR", 4));
    EXPECT_EQ (size, bigEndian (16));
    EXPECT_EQ (size, bigEndian (20));
    EXPECT_EQ (8, bytes[24]) << "bit depth";
    EXPECT_EQ (6, bytes[25]) << "colour type: truecolour with alpha";
    EXPECT_EQ (0, bytes[28]) << "interlace";

    const auto image = juce::ImageFileFormat::loadFrom (data.getData(), data.getSize());
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (size, image.getWidth());
    EXPECT_EQ (size, image.getHeight());
}

INSTANTIATE_TEST_SUITE_P (Artwork, PictureFile,
                          ::testing::Values (PictureCase { "knob_small_a.png", 60 },
                                             PictureCase { "knob_small_b.png", 60 },
                                             PictureCase { "panel.png", 500 },
                                             PictureCase { "knob_large.png", 120 },
                                             PictureCase { "korvanell.png", 256 },
                                             PictureCase { "knob_small_a@2x.png", 120 },
                                             PictureCase { "knob_small_b@2x.png", 120 },
                                             PictureCase { "panel@2x.png", 1000 },
                                             PictureCase { "knob_large@2x.png", 240 }));

TEST (Artwork, SmallDialsHaveTheSameBytes)
{
    for (const juce::String suffix : { "", "@2x" })
    {
        juce::MemoryBlock a, b;
        ASSERT_TRUE (resourceFile ("knob_small_a" + suffix + ".png").loadFileAsData (a)) << suffix;
        ASSERT_TRUE (resourceFile ("knob_small_b" + suffix + ".png").loadFileAsData (b)) << suffix;
        EXPECT_TRUE (a == b) << suffix;
    }
}

TEST (Artwork, DoubledPicturesAreTheSamePicturesDrawnFiner)
{
    // Each pixel of a 1x picture covers 2 x 2 of its doubled one: averaged, they show the
    // same picture; and the doubled one is drawn with finer detail, not enlarged.
    for (const auto* name : { "panel", "knob_large", "knob_small_a" })
    {
        SCOPED_TRACE (name);
        const auto single = loadPicture (juce::String (name) + ".png");
        const auto doubled = loadPicture (juce::String (name) + "@2x.png");
        ASSERT_TRUE (single.isValid() && doubled.isValid());
        ASSERT_EQ (doubled.getWidth(), 2 * single.getWidth());

        const auto shrunk = doubled.rescaled (single.getWidth(), single.getHeight(), juce::Graphics::mediumResamplingQuality);
        EXPECT_LT (test::meanDifference (shrunk, single, single.getBounds()), 2.0);
    }

    // The dials' shading is smooth at any size; the panel's lettering and tube are not.
    const auto single = loadPicture ("panel.png");
    const auto doubled = loadPicture ("panel@2x.png");
    EXPECT_GT (test::meanGradient (doubled, doubled.getBounds()), 1.3 * test::meanGradient (test::stretched (single, 2), doubled.getBounds()));
}

//==============================================================================
struct DialCase
{
    const char* file;
    float pointerDegrees;
};

std::ostream& operator<< (std::ostream& stream, const DialCase& dial)
{
    return stream << dial.file;
}

class DialPicture : public ::testing::TestWithParam<DialCase>
{
protected:
    void SetUp() override
    {
        dial = loadPicture (GetParam().file);
        ASSERT_TRUE (dial.isValid());
        radius = 0.5f * (float) dial.getWidth();
        // Half the width is a pixel corner, not a pixel centre: (60, 60) in a 120 pixel dial is
        // where pixels 59 and 60 meet.
        centre = { radius, radius };
    }

    /** Degrees between a direction and the pointer's, 0 to 180. */
    float offPointer (float degrees) const
    {
        // Takes the shorter way round: 5 degrees against a pointer at 225 differ by 220, and 360 -
        // 220 gives 140.
        const auto difference = std::fmod (std::abs (degrees - GetParam().pointerDegrees), 360.0f);
        return juce::jmin (difference, 360.0f - difference);
    }

    float greyAt (float distance, float degrees) const
    {
        // Red stands for all three channels, which IsAnOpaqueGreyDiscOnTransparency requires to be
        // equal.
        return (float) pixelAt (dial, centre, distance, degrees).getRed();
    }

    juce::Image dial;
    float radius = 0.0f;
    juce::Point<float> centre;
};

TEST_P (DialPicture, IsAnOpaqueGreyDiscOnTransparency)
{
    for (int y = 0; y < dial.getHeight(); ++y)
    {
        for (int x = 0; x < dial.getWidth(); ++x)
        {
            const auto pixel = dial.getPixelAt (x, y);
            // Measured from the middle of the pixel, hence the 0.5. Between radius - 1 and radius
            // + 1 any alpha is accepted, which leaves a ring two pixels wide for the smoothed
            // edge.
            const auto distance = centre.getDistanceFrom ({ (float) x + 0.5f, (float) y + 0.5f });

            if (distance > radius + 1.0f)
            {
                ASSERT_EQ (0, pixel.getAlpha()) << x << ", " << y;
            }
            else if (distance < radius - 1.0f)
            {
                ASSERT_EQ (255, pixel.getAlpha()) << x << ", " << y;
            }

            if (pixel.getAlpha() > 0)
            {
                ASSERT_TRUE (pixel.getRed() == pixel.getGreen() && pixel.getGreen() == pixel.getBlue())
                    << x << ", " << y << ": " << describe (pixel);
            }
        }
    }
}

TEST_P (DialPicture, PointerShowsOnlyInItsDirection)
{
    // The editor's sweeps start from these directions, so any other dark ray is a fault.
    for (int degrees = 0; degrees < 360; degrees += 5)
    {
        float sum = 0.0f;
        int count = 0;

        // The loop's ++count keeps the divisor in step with the samples summed: at radius 60 the
        // ray runs from 18 to 48 in half pixels, clear of both the centre and the rim.
        for (auto distance = 0.3f * radius; distance <= 0.8f * radius; distance += 0.5f, ++count)
            sum += greyAt (distance, (float) degrees);

        const auto mean = sum / (float) count;

        // An exact comparison works because whole degrees are exact in a float and the pointers' 0
        // and 225 are multiples of the 5 degree step; a pointer angle off that grid would never
        // meet the dark check. Directions 5 to 15 degrees off fall under neither bound.
        if (offPointer ((float) degrees) == 0.0f)
        {
            EXPECT_LT (mean, 128.0f) << degrees << " degrees";
        }
        else if (offPointer ((float) degrees) >= 20.0f)
        {
            EXPECT_GT (mean, 185.0f) << degrees << " degrees";
        }
    }
}

TEST_P (DialPicture, ShadesLikeTurnedMetal)
{
    // Five bright sectors from 12 o'clock on, darker ones between them, and a rim
    // that darkens towards the edge.
    for (int sector = 0; sector < 5; ++sector)
    {
        const auto bright = 72.0f * (float) sector;
        const auto dark = bright + 36.0f;

        // The pointer would darken a bright sector beneath it, so that one is skipped: 216 degrees
        // for the pointer at 225, and 0 for the pointer at 0.
        if (offPointer (bright) > 15.0f)
        {
            EXPECT_GE (greyAt (0.6f * radius, bright), 245.0f) << bright << " degrees";
            EXPECT_LE (greyAt (radius - 1.0f, bright), 205.0f) << "rim at " << bright << " degrees";
        }

        if (offPointer (dark) > 15.0f)
        {
            EXPECT_LE (greyAt (0.6f * radius, dark), 200.0f) << dark << " degrees";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Artwork, DialPicture,
                          ::testing::Values (DialCase { "knob_large.png", 225.0f },
                                             DialCase { "knob_small_a.png", 0.0f },
                                             DialCase { "knob_small_b.png", 0.0f },
                                             DialCase { "knob_large@2x.png", 225.0f },
                                             DialCase { "knob_small_a@2x.png", 0.0f },
                                             DialCase { "knob_small_b@2x.png", 0.0f }));

//==============================================================================
/** The panel at 1x or doubled, read through the 500 x 500 layout's coordinates. */
class PanelPicture : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        scale = GetParam();
        panel = loadPicture (scale == 1 ? "panel.png" : "panel@" + juce::String (scale) + "x.png");
        ASSERT_TRUE (panel.isValid());
    }

    /** The pixel under a point of the layout given as in pixelAt. */
    juce::Colour at (juce::Point<float> centre, float radius, float degrees) const
    {
        return pixelAt (panel, centre * (float) scale, radius * (float) scale, degrees);
    }

    /** The pixel in the middle of a pixel of the layout. */
    juce::Colour at (juce::Point<int> pixel) const
    {
        return panel.getPixelAt (pixel.x * scale + scale / 2, pixel.y * scale + scale / 2);
    }

    int scale = 1;
    juce::Image panel;
};

INSTANTIATE_TEST_SUITE_P (Artwork, PanelPicture, ::testing::Values (1, 2));

TEST_P (PanelPicture, IsOpaqueEverywhere)
{
    for (int y = 0; y < panel.getHeight(); ++y)
        for (int x = 0; x < panel.getWidth(); ++x)
            ASSERT_EQ (255, panel.getPixelAt (x, y).getAlpha()) << x << ", " << y;
}

struct WellCase
{
    juce::Point<float> centre;
    float radius;
};

TEST_P (PanelPicture, WellsLieUnderTheDials)
{
    // The dials are drawn around (250, 245), (150, 328) and (350, 328) with the same
    // radii, so each well must be filled right up to its rim and outlined just there.
    const WellCase wells[] { { { 250.5f, 245.5f }, 60.0f },
                             { { 149.5f, 328.5f }, 30.0f },
                             { { 349.5f, 328.5f }, 30.0f } };

    for (const auto& [centre, radius] : wells)
    {
        for (int degrees = 0; degrees < 360; degrees += 15)
        {
            const auto angle = (float) degrees;

            for (auto distance = 0.0f; distance <= radius - 1.5f; distance += 1.0f)
            {
                const auto pixel = at (centre, distance, angle);
                ASSERT_TRUE (near (pixel, wellFill, grain))
                    << centre.toString() << " at " << distance << ", " << degrees << " degrees: " << describe (pixel);
            }

            // On the axes a pixel centre lies one pixel inside the rim: still fill, or
            // the well is off by half a pixel or more. The doubled outline's soft inner
            // edge reaches into the next of its pixels, so there the check stands one
            // of them (a quarter of a 1x pixel) further in.
            if (degrees % 90 == 0)
            {
                const auto pixel = at (centre, radius - (scale == 1 ? 1.0f : 1.25f), angle);
                EXPECT_TRUE (near (pixel, wellFill, grain))
                    << centre.toString() << " just inside the rim at " << degrees << " degrees: " << describe (pixel);
            }

            auto darkest = 255;

            for (auto distance = radius - 0.5f; distance <= radius + 1.5f; distance += 0.25f)
                darkest = juce::jmin (darkest, (int) at (centre, distance, angle).getRed());

            EXPECT_LE (darkest, 30) << "outline of " << centre.toString() << " at " << degrees << " degrees";

            // Beyond the drop shadow the ground is plain again; above the large well
            // the tube's glow still shows.
            if (degrees >= 60 && degrees <= 300)
            {
                const auto pixel = at (centre, radius + 22.0f, angle);
                EXPECT_TRUE (near (pixel, ground, grain))
                    << "beyond " << centre.toString() << " at " << degrees << " degrees: " << describe (pixel);
            }
        }
    }
}

TEST_P (PanelPicture, ValueBoxStripsHoldOnlyGroundAndShadow)
{
    // The gold value text is drawn here, so nothing may stand out: every pixel is the
    // ground, at most darkened towards black by a well's shadow.
    const juce::Rectangle<int> strips[] { { 210, 310, 80, 25 }, { 120, 363, 60, 20 }, { 320, 363, 60, 20 } };

    for (const auto& strip : strips)
    {
        for (int y = strip.getY() * scale; y < strip.getBottom() * scale; ++y)
        {
            for (int x = strip.getX() * scale; x < strip.getRight() * scale; ++x)
            {
                const auto pixel = panel.getPixelAt (x, y);
                const auto light = (float) pixel.getRed() / (float) ground.getRed();
                const auto expected = juce::Colour::fromFloatRGBA (light * ground.getFloatRed(),
                                                                   light * ground.getFloatGreen(),
                                                                   light * ground.getFloatBlue(), 1.0f);

                ASSERT_GE (light, 0.4f) << x << ", " << y << ": " << describe (pixel);
                ASSERT_LE (pixel.getRed(), ground.getRed() + grain) << x << ", " << y;
                ASSERT_TRUE (near (pixel, expected, grain + 1)) << x << ", " << y << ": " << describe (pixel);
            }
        }
    }
}

struct Landmark
{
    const char* what;
    juce::Point<int> pixel;
    juce::Colour colour;
    int tolerance;
};

TEST_P (PanelPicture, LandmarksHaveTheirColours)
{
    const Landmark landmarks[] {
        { "ground left of the tube", { 60, 150 }, ground, grain },
        { "ground right of the tube", { 440, 150 }, ground, grain },
        { "ground left of the wells", { 60, 300 }, ground, grain },
        { "ground right of the wells", { 440, 300 }, ground, grain },
        { "ground between the small wells", { 250, 370 }, ground, grain },
        { "ground above the title's ends", { 60, 8 }, ground, grain },
        { "ground between subtitle and credit", { 100, 460 }, ground, grain },
        { "ground where the glow has faded, left", { 180, 190 }, ground, grain },
        { "ground where the glow has faded, right", { 320, 190 }, ground, grain },
        { "top left slot", { 24, 41 }, juce::Colour (0xff080808), 8 },
        { "top right slot", { 473, 41 }, juce::Colour (0xff080808), 8 },
        { "bottom left slot", { 24, 472 }, juce::Colour (0xff080808), 8 },
        { "bottom right slot", { 473, 472 }, juce::Colour (0xff080808), 8 },
        { "glow above the glass", { 250, 88 }, juce::Colour (0xff774d2e), 12 },
        { "glow below the glass", { 250, 161 }, juce::Colour (0xff774d2e), 12 },
    };

    for (const auto& [what, pixel, colour, tolerance] : landmarks)
    {
        const auto actual = at (pixel);
        EXPECT_TRUE (near (actual, colour, tolerance)) << what << ": " << describe (actual);
    }
}

struct TextLine
{
    const char* what;
    // Half open, so row 450 belongs to the credit and not to the subtitle, whose bands meet there.
    juce::Range<int> rows;
    int left, right, capTop;
};

TEST_P (PanelPicture, LetteringSitsWhereTheLayoutLeavesRoom)
{
    // Orange ink only: red well above the ground's and the tube glow's, green well below it.
    const TextLine lines[] { { "title", { 5, 70 }, 81, 416, 17 },
                             { "subtitle", { 395, 450 }, 18, 482, 406 },
                             { "credit", { 450, 490 }, 153, 345, 455 } };

    for (const auto& [what, rows, left, right, capTop] : lines)
    {
        juce::Rectangle<int> ink;

        for (int y = rows.getStart() * scale; y < rows.getEnd() * scale; ++y)
        {
            for (int x = 0; x < panel.getWidth(); ++x)
            {
                const auto pixel = panel.getPixelAt (x, y);

                if (pixel.getRed() > 150 && pixel.getGreen() < 150)
                    ink = ink.getUnion ({ x, y, 1, 1 });
            }
        }

        ASSERT_FALSE (ink.isEmpty()) << what;
        EXPECT_NEAR (left * scale, ink.getX(), 2 * scale) << what;
        EXPECT_NEAR ((right + 1) * scale, ink.getRight(), 2 * scale) << what;
        EXPECT_NEAR (capTop * scale, ink.getY(), 3 * scale) << what;   // ascenders may stand a little above the capitals
    }
}
} // namespace
