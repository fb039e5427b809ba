// Draws the editor's pictures: the 500 x 500 panel and the dials that the editor
// paints rotated over its wells, each also at twice its size for screens scaled past
// 100 %, drawn from the same shapes rather than enlarged. The output is deterministic
// (fixed grain seed, fonts read straight from their files), so re-running it after a
// change gives a reviewable diff of exactly the pictures that changed.
//
//   korvanell-artwork <folder>     writes panel.png, knob_large.png,
//                                  knob_small_a.png and knob_small_b.png, the same
//                                  names with @2x at twice the size, and the
//                                  application's icon, korvanell.png

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>

namespace
{
//==============================================================================
const juce::Colour groundColour { 0xff501a2e };
const juce::Colour wellColour { 0xff461124 };
const juce::Colour titleColour { 0xfff08407 };
const juce::Colour subtitleColour { 0xffeb8006 };
const juce::Colour glowColour { 0xff774d2e };
const juce::Colour slotColour { 0xff080808 };

constexpr int panelSize = 500;

struct Well
{
    juce::Point<float> centre;
    float radius;

    juce::Rectangle<float> bounds() const
    {
        return juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre);
    }
};

// Centred on pixels (250, 245), (149, 328) and (349, 328): the dials are drawn
// around (250, 245), (150, 328) and (350, 328), within half a pixel of these.
const std::array<Well, 3> wells { { { { 250.5f, 245.5f }, 60.0f },
                                    { { 149.5f, 328.5f }, 30.0f },
                                    { { 349.5f, 328.5f }, 30.0f } } };

//==============================================================================
/** Paints something through a Gaussian blur: the shadows, glows and halos. The area
    and sigma are in the panel's units; the blur works on the target's own pixels,
    however many of them a unit covers. */
template <typename Painter>
void drawBlurred (juce::Graphics& g, juce::Rectangle<int> area, float sigma, Painter&& paint)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto margin = (int) std::ceil (3.0f * sigma);
    const auto bounds = area.expanded (margin);
    const auto pixels = (bounds.toFloat() * scale).getSmallestIntegerContainer();
    juce::Image layer (juce::Image::ARGB, pixels.getWidth(), pixels.getHeight(), true);

    {
        juce::Graphics lg (layer);
        lg.addTransform (juce::AffineTransform::scale (scale).translated (-pixels.getPosition()));
        paint (lg);
    }

    const auto pixelMargin = (int) std::ceil (3.0f * sigma * scale);
    juce::ImageConvolutionKernel kernel (2 * pixelMargin + 1);
    kernel.createGaussianBlur (sigma * scale);
    kernel.applyToImage (layer, layer.createCopy(), layer.getBounds());   // in place it would smear

    // Images are drawn with the context's current opacity, whatever colour was set last.
    g.setOpacity (1.0f);
    g.drawImageTransformed (layer, juce::AffineTransform::translation (pixels.getPosition()).scaled (1.0f / scale));
}

/** A gradient whose colour falls off from the first stop like a bell curve, so soft light has no visible edge. */
juce::ColourGradient bellGradient (juce::Colour colour, juce::Point<float> centre, juce::Point<float> edge, float plateau)
{
    juce::ColourGradient gradient (colour, centre, colour.withAlpha (0.0f), edge, true);

    for (int i = 1; i < 16; ++i)
    {
        const auto position = (float) i / 16.0f;
        const auto fall = juce::jmax (0.0f, position - plateau) / (1.0f - plateau);
        gradient.addColour (position, colour.withMultipliedAlpha (std::exp (-5.0f * fall * fall) * (1.0f - fall)));
    }

    return gradient;
}

//==============================================================================
// Fonts come from Debian's fonts-liberation2 (or the older fonts-liberation):
// reading the files ourselves keeps fontconfig's choices out of the pictures.
juce::Typeface::Ptr loadTypeface (const char* fileName)
{
    for (auto folder : { "/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/liberation" })
    {
        juce::MemoryBlock data;

        if (juce::File (folder).getChildFile (fileName).loadFileAsData (data))
            return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    }

    return nullptr;
}

struct Fonts
{
    juce::Typeface::Ptr serif = loadTypeface ("LiberationSerif-Regular.ttf");
    juce::Typeface::Ptr serifBold = loadTypeface ("LiberationSerif-Bold.ttf");
    juce::Typeface::Ptr sansBold = loadTypeface ("LiberationSans-Bold.ttf");

    bool areComplete() const
    {
        return serif != nullptr && serifBold != nullptr && sansBold != nullptr;
    }
};

juce::Path outlineOf (const juce::GlyphArrangement& glyphs)
{
    juce::Path outline;
    glyphs.createPath (outline);
    return outline;
}

/** A line of text whose capitals stand capHeight tall on the baseline and whose ink
    spans exactly the given columns, reached by spacing the letters rather than
    stretching them, whatever the font file's own metrics are. */
juce::Path fitText (const juce::Typeface::Ptr& typeface, const juce::String& text,
                    juce::Range<float> span, float baseline, float capHeight)
{
    constexpr float probeHeight = 100.0f;
    juce::GlyphArrangement probe;
    probe.addLineOfText (juce::Font (juce::FontOptions (typeface).withHeight (probeHeight)), "H", 0.0f, 0.0f);
    const auto fontHeight = probeHeight * capHeight / outlineOf (probe).getBounds().getHeight();

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (juce::Font (juce::FontOptions (typeface).withHeight (fontHeight)), text, 0.0f, baseline);
    const auto count = glyphs.getNumGlyphs();
    const auto tracking = (span.getLength() - outlineOf (glyphs).getBounds().getWidth()) / (float) (count - 1);

    for (int i = 1; i < count; ++i)
        glyphs.moveRangeOfGlyphs (i, 1, tracking * (float) i, 0.0f);

    auto outline = outlineOf (glyphs);
    outline.applyTransform (juce::AffineTransform::translation (span.getStart() - outline.getBounds().getX(), 0.0f));
    return outline;
}

/** Printed lettering with a slight shadow, so it reads as ink on the panel. */
void drawLettering (juce::Graphics& g, const juce::Path& text, juce::Colour colour, float shadowOffset)
{
    drawBlurred (g, text.getBounds().getSmallestIntegerContainer().translated (0, (int) shadowOffset), 1.2f,
                 [&] (juce::Graphics& lg)
                 {
                     lg.setColour (juce::Colours::black.withAlpha (0.55f));
                     lg.fillPath (text, juce::AffineTransform::translation (0.4f * shadowOffset, shadowOffset));
                 });
    g.setColour (colour);
    g.fillPath (text);
}

//==============================================================================
// Dials

struct Pointer
{
    float direction;   // degrees clockwise from 12 o'clock
    float coreWidth, outerWidth;
    float coreGrey, sideGrey;
    float endInset;    // how far inside the rim the line stops
};

constexpr float dialDarkest = 192.0f;
constexpr float dialBrightest = 255.0f;
constexpr float rimGrey = 166.0f;
constexpr float rimWidth = 5.0f;

/** The brightness of turned metal: five bright sectors at 0, 72, 144, 216 and 288 degrees. */
float surfaceGrey (float dx, float dy)
{
    const auto angle = std::atan2 (dx, -dy);
    return 0.5f * (dialDarkest + dialBrightest) + 0.5f * (dialBrightest - dialDarkest) * std::cos (5.0f * angle);
}

/** The grey at one point of a dial, given relative to its centre; the caller tests whether it lies on the disc. */
float dialGrey (float dx, float dy, float radius, const Pointer& pointer)
{
    const auto distance = std::hypot (dx, dy);
    const auto direction = juce::Point<float> (0.0f, 0.0f).getPointOnCircumference (1.0f, juce::degreesToRadians (pointer.direction));
    const auto along = dx * direction.x + dy * direction.y;
    const auto across = std::abs (dx * direction.y - dy * direction.x);

    if (along >= 0.0f && along <= radius - pointer.endInset)
    {
        if (across <= 0.5f * pointer.coreWidth)
            return pointer.coreGrey;

        if (across <= 0.5f * pointer.outerWidth)
            return pointer.sideGrey;
    }

    const auto rim = juce::jlimit (0.0f, 1.0f, (distance - (radius - rimWidth)) / rimWidth);
    return juce::jmap (rim, surfaceGrey (dx, dy), rimGrey);
}

/** A dial picture, size units across and scale pixels to the unit. The surface
    shades with the angle, which no JUCE gradient does, so each pixel is worked out
    here, from 8 x 8 samples for smooth edges. */
juce::Image makeDial (int size, const Pointer& pointer, int scale)
{
    constexpr int samplesPerSide = 8;
    const auto radius = 0.5f * (float) size;
    const auto pixels = size * scale;
    juce::Image dial (juce::Image::ARGB, pixels, pixels, true);

    for (int y = 0; y < pixels; ++y)
    {
        for (int x = 0; x < pixels; ++x)
        {
            float greySum = 0.0f;
            int covered = 0;

            for (int sy = 0; sy < samplesPerSide; ++sy)
            {
                for (int sx = 0; sx < samplesPerSide; ++sx)
                {
                    const auto dx = ((float) x + ((float) sx + 0.5f) / samplesPerSide) / (float) scale - radius;
                    const auto dy = ((float) y + ((float) sy + 0.5f) / samplesPerSide) / (float) scale - radius;

                    if (dx * dx + dy * dy <= radius * radius)
                    {
                        greySum += dialGrey (dx, dy, radius, pointer);
                        ++covered;
                    }
                }
            }

            if (covered > 0)
            {
                const auto grey = (juce::uint8) juce::roundToInt (greySum / (float) covered);
                const auto alpha = (float) covered / (float) (samplesPerSide * samplesPerSide);
                dial.setPixelAt (x, y, juce::Colour (grey, grey, grey).withAlpha (alpha));
            }
        }
    }

    return dial;
}

//==============================================================================
// Panel: the ground and the printed parts

void drawMountingSlots (juce::Graphics& g)
{
    for (auto centre : { juce::Point<float> (24.0f, 41.5f), { 473.0f, 41.5f }, { 24.0f, 472.5f }, { 473.0f, 472.5f } })
    {
        const auto slot = juce::Rectangle<float> (20.0f, 31.0f).withCentre (centre);

        // Worn edges catch the light from above, the hole itself falls off into the dark.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff8a5a68), slot.getTopLeft(),
                                                 juce::Colour (0xff2a0e18), slot.getBottomLeft(), false));
        g.fillRoundedRectangle (slot, 10.0f);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff141012), slot.getTopLeft(),
                                                 slotColour, slot.getCentre(), false));
        g.fillRoundedRectangle (slot.reduced (1.0f), 9.0f);
    }
}

void drawTitles (juce::Graphics& g, const Fonts& fonts)
{
    drawLettering (g, fitText (fonts.serifBold, "Korvanell", { 81.0f, 417.0f }, 57.0f, 40.0f), titleColour, 2.0f);
    drawLettering (g, fitText (fonts.serif, "Mastering Tube Preamp", { 18.0f, 483.0f }, 435.0f, 29.0f), subtitleColour, 1.5f);
    drawLettering (g, fitText (fonts.serif, "Made by Korvanell", { 153.0f, 346.0f }, 471.0f, 16.0f), subtitleColour, 1.0f);
}

void drawTubeGlow (juce::Graphics& g)
{
    // A round bell gradient squeezed into a 240 x 140 ellipse around the tube.
    const juce::Point<float> centre (250.0f, 125.0f);
    const auto squeeze = juce::AffineTransform::scale (1.0f, 140.0f / 240.0f, centre.x, centre.y);
    g.setFillType (juce::FillType (bellGradient (glowColour, centre, centre.translated (120.0f, 0.0f), 0.5f))
                       .transformed (squeeze));
    g.fillRect (juce::Rectangle<float> (240.0f, 140.0f).withCentre (centre));
}

void drawWellShadows (juce::Graphics& g)
{
    for (const auto& well : wells)
    {
        const auto disc = well.bounds();
        drawBlurred (g, disc.getSmallestIntegerContainer().withTrimmedBottom (-4), 5.5f,
                     [&] (juce::Graphics& lg)
                     {
                         lg.setColour (juce::Colours::black.withAlpha (0.8f));
                         lg.fillEllipse (disc.translated (0.0f, 4.0f));
                     });
    }
}

void drawWells (juce::Graphics& g)
{
    for (const auto& well : wells)
    {
        g.setColour (wellColour);
        g.fillEllipse (well.bounds());

        // The dial covers the fill; this black ring around its edge is what stays visible.
        g.setColour (juce::Colours::black);
        g.drawEllipse (well.bounds().expanded (0.25f), 1.5f);
    }

    // The tube's light catches the top of the large well's rim.
    const auto& large = wells.front();
    const auto top = large.centre.y - large.radius;
    g.setGradientFill (juce::ColourGradient (glowColour.brighter (0.6f).withAlpha (0.7f), { large.centre.x, top },
                                             glowColour.withAlpha (0.0f), { large.centre.x, top + 28.0f }, false));
    g.drawEllipse (large.bounds().expanded (2.0f), 1.4f);
}

/** A fine, even grain of up to two levels per channel over the whole panel. */
void addGrain (juce::Image& panel)
{
    juce::Random random (0x4b6f7276);
    const auto jitter = [&random] (juce::uint8 level)
    {
        return (juce::uint8) juce::jlimit (0, 255, (int) level + random.nextInt (5) - 2);
    };

    for (int y = 0; y < panel.getHeight(); ++y)
    {
        for (int x = 0; x < panel.getWidth(); ++x)
        {
            // One channel after the other: the draws must not depend on argument order.
            const auto pixel = panel.getPixelAt (x, y);
            const auto red = jitter (pixel.getRed());
            const auto green = jitter (pixel.getGreen());
            panel.setPixelAt (x, y, juce::Colour (red, green, jitter (pixel.getBlue())));
        }
    }
}

//==============================================================================
// Panel: the 12AX7, lying on its side with its pins to the left

namespace tube
{
constexpr float axis = 124.5f;
constexpr float top = 91.0f, bottom = 158.0f;
constexpr float pinTips = 165.0f;
constexpr float base = 187.0f;
constexpr float domeStart = 297.0f;
constexpr float domeEnd = 317.0f;
constexpr float tipEnd = 335.0f;

constexpr float radius = 0.5f * (bottom - top);
constexpr float pinCircle = 18.0f;

// Inside, between the two micas: one triode's plate above the axis, the other's below.
const juce::Rectangle<float> lowerMica { 203.0f, 95.0f, 3.5f, 59.0f };
const juce::Rectangle<float> upperMica { 287.0f, 95.0f, 3.5f, 59.0f };
const std::array<juce::Rectangle<float>, 2> plates { { { 213.0f, 98.0f, 71.0f, 22.0f },
                                                       { 213.0f, 129.0f, 71.0f, 22.0f } } };

juce::Path envelope()
{
    constexpr float corner = 7.0f;
    constexpr float kappa = 0.5523f;   // cubic approximation of a quarter ellipse
    constexpr float domeLength = domeEnd - domeStart;

    juce::Path path;
    path.startNewSubPath (base + corner, top);
    path.lineTo (domeStart, top);
    path.cubicTo (domeStart + kappa * domeLength, top, domeEnd, axis - kappa * radius, domeEnd, axis);
    path.cubicTo (domeEnd, axis + kappa * radius, domeStart + kappa * domeLength, bottom, domeStart, bottom);
    path.lineTo (base + corner, bottom);
    path.quadraticTo (base, bottom, base, bottom - corner);
    path.lineTo (base, top + corner);
    path.quadraticTo (base, top, base + corner, top);
    path.closeSubPath();
    return path;
}

/** The sealed-off exhaust tube at the top of the bulb. */
juce::Path exhaustTip()
{
    juce::Path path;
    path.startNewSubPath (domeEnd - 2.0f, axis - 5.0f);
    path.cubicTo (domeEnd + 4.0f, axis - 3.5f, tipEnd - 8.0f, axis - 3.0f, tipEnd - 3.5f, axis - 3.5f);
    path.cubicTo (tipEnd - 1.0f, axis - 3.5f, tipEnd, axis - 2.0f, tipEnd, axis);
    path.cubicTo (tipEnd, axis + 2.0f, tipEnd - 1.0f, axis + 3.5f, tipEnd - 3.5f, axis + 3.5f);
    path.cubicTo (tipEnd - 8.0f, axis + 3.0f, domeEnd + 4.0f, axis + 3.5f, domeEnd - 2.0f, axis + 5.0f);
    path.closeSubPath();
    return path;
}

/** A pin seen from the side: its height on screen, and how far towards us it stands (-1 to 1). */
struct Pin
{
    float y, depth;
};

/** Nine of ten places 36 degrees apart on the base's circle, sorted back to front. The
    circle is turned so that no two pins hide each other when seen from the side. */
std::array<Pin, 9> pins()
{
    std::array<Pin, 9> result {};

    for (size_t i = 0; i < result.size(); ++i)
    {
        const auto angle = juce::degreesToRadians (6.0f + 36.0f * (float) i);
        result[i] = { axis - pinCircle * std::cos (angle), std::sin (angle) };
    }

    std::sort (result.begin(), result.end(), [] (const Pin& a, const Pin& b) { return a.depth < b.depth; });
    return result;
}

void drawPins (juce::Graphics& g)
{
    for (const auto& pin : pins())
    {
        // Back pins stand in the base's shadow and look a little shorter.
        const auto light = juce::jmap (pin.depth, -1.0f, 1.0f, 0.45f, 1.0f);
        const auto shade = [light] (juce::uint32 argb) { return juce::Colour (argb).withMultipliedBrightness (light); };
        const auto tip = pinTips + 1.5f * (1.0f - pin.depth);
        const juce::Rectangle<float> rod (tip, pin.y - 1.0f, base + 2.0f - tip, 2.0f);

        juce::ColourGradient metal (shade (0xff2e2b28), 0.0f, rod.getY(), shade (0xff24211f), 0.0f, rod.getBottom(), false);
        metal.addColour (0.3, shade (0xffeee8de));
        metal.addColour (0.55, shade (0xffa39a90));
        metal.addColour (0.8, shade (0xff5a4a3e));
        g.setGradientFill (metal);
        g.fillRoundedRectangle (rod, 1.0f);
    }
}

/** A mica spacer seen edge-on, with the little teeth that hold it against the glass. */
void drawMica (juce::Graphics& g, juce::Rectangle<float> mica)
{
    juce::Path outline;
    outline.addRectangle (mica.reduced (0.0f, 2.0f));

    for (auto y : { mica.getY(), mica.getBottom() - 2.0f })
        for (int tooth = 0; tooth < 2; ++tooth)
            outline.addRectangle (mica.getX() + 2.0f * (float) tooth, y, 1.5f, 2.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xd0f4efe6), mica.getX(), 0.0f,
                                             juce::Colour (0x90b8b0a4), mica.getRight(), 0.0f, false));
    g.fillPath (outline);
    g.setColour (juce::Colour (0x80ffffff));
    g.fillRect (mica.withWidth (0.8f).reduced (0.0f, 2.0f));
}

void drawPlate (juce::Graphics& g, juce::Rectangle<float> plate, bool upper)
{
    // Dull grey nickel folded into a flat box: its bend catches a soft sheen, the
    // crimped flanges along both edges are lighter, and two pressed ribs run its length.
    const auto outer = upper ? plate.getY() : plate.getBottom();
    const auto inner = upper ? plate.getBottom() : plate.getY();
    juce::ColourGradient body (juce::Colour (0xff6a655f), 0.0f, outer, juce::Colour (0xff1e1c1b), 0.0f, inner, false);
    body.addColour (0.15, juce::Colour (0xff363330));
    body.addColour (0.4, juce::Colour (0xff4f4a46));
    body.addColour (0.55, juce::Colour (0xff7c766e));
    body.addColour (0.7, juce::Colour (0xff3a3633));
    g.setGradientFill (body);
    g.fillRoundedRectangle (plate, 1.5f);

    g.setColour (juce::Colour (0xff8e8880));
    for (auto edge : { plate.getY(), plate.getBottom() - 1.8f })
        g.fillRect (plate.getX(), edge, plate.getWidth(), 1.8f);

    for (auto fraction : { 0.36f, 0.68f })
    {
        const auto y = plate.getY() + fraction * plate.getHeight();
        g.setColour (juce::Colour (0x50ffffff));
        g.fillRect (plate.getX() + 4.0f, y - 0.8f, plate.getWidth() - 8.0f, 0.8f);
        g.setColour (juce::Colour (0x80000000));
        g.fillRect (plate.getX() + 4.0f, y, plate.getWidth() - 8.0f, 0.8f);
    }

    // Tabs through the micas hold the plate.
    g.setColour (juce::Colour (0xff8c867e));
    for (auto y : { plate.getY() + 3.0f, plate.getBottom() - 5.0f })
    {
        g.fillRect (juce::Rectangle<float> (lowerMica.getX() - 1.5f, y, plate.getX() - lowerMica.getX() + 1.5f, 2.0f));
        g.fillRect (juce::Rectangle<float> (plate.getRight(), y, upperMica.getRight() + 1.5f - plate.getRight(), 2.0f));
    }
}

/** The getter at the top: its ring on a wire, and the silver flash it left on the dome. */
void drawGetter (juce::Graphics& g)
{
    // The flash thickens towards the apex; squeezing a round gradient into the dome's
    // proportions makes its bands follow the glass.
    const juce::Point<float> apex (domeEnd, axis);
    constexpr float reach = domeEnd - domeStart + 8.0f;
    juce::ColourGradient flash (juce::Colour (0xf0322e2b), apex, juce::Colour (0x00807870), apex.translated (-reach, 0.0f), true);
    flash.addColour (0.35, juce::Colour (0xe0524c47));
    flash.addColour (0.6, juce::Colour (0xb0847c74));
    flash.addColour (0.8, juce::Colour (0x50908880));
    g.setFillType (juce::FillType (flash).transformed (juce::AffineTransform::scale (1.0f, radius / reach * 1.15f, apex.x, apex.y)));
    g.fillRect (juce::Rectangle<float> (domeEnd - reach, top, reach, bottom - top));

    g.setColour (juce::Colour (0xff9a948c));
    g.fillRect (juce::Rectangle<float> (upperMica.getRight(), axis - 0.5f, 6.0f, 1.0f));
    const auto ring = juce::Rectangle<float> (3.0f, 10.0f).withCentre ({ upperMica.getRight() + 7.0f, axis });
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffe0dad2), ring.getTopLeft(),
                                             juce::Colour (0xff3a3634), ring.getBottomRight(), false));
    g.fillRoundedRectangle (ring, 1.5f);
}

void drawInternals (juce::Graphics& g)
{
    // Lead wires run on from the pins through the pressed stem and fan out to the structure.
    g.setColour (juce::Colour (0xa0b8b2a8));
    for (const auto& pin : pins())
    {
        const auto target = axis + 1.4f * (pin.y - axis);
        juce::Path wire;
        wire.startNewSubPath (base, pin.y);
        wire.lineTo (base + 4.0f, pin.y);
        wire.cubicTo (base + 10.0f, pin.y, base + 10.0f, target, lowerMica.getX(), target);
        g.strokePath (wire, juce::PathStrokeType (0.7f));
    }

    // The pressed glass stem that the pins are sealed into.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x48ffffff), base, 0.0f, juce::Colour (0x00ffffff), base + 12.0f, 0.0f, false));
    g.fillRoundedRectangle (juce::Rectangle<float> (base, axis - 25.0f, 12.0f, 50.0f), 5.0f);

    // Support rods at the plates' outer edges and the grid's side rods between them.
    const auto rodStart = lowerMica.getX() - 4.0f;
    const auto rodLength = upperMica.getRight() + 5.0f - rodStart;
    g.setColour (juce::Colour (0xffa8a29a));
    for (auto y : { 96.5f, 152.5f })
        g.fillRect (juce::Rectangle<float> (rodStart, y - 0.6f, rodLength, 1.2f));

    g.setColour (juce::Colour (0xffb07840));
    for (auto y : { 122.5f, 126.5f })
        g.fillRect (juce::Rectangle<float> (rodStart, y - 0.5f, rodLength, 1.0f));

    // Cathode sleeves, seen only where they leave the plates.
    g.setColour (juce::Colour (0xffd8d1c6));
    for (const auto& plate : plates)
        g.fillRect (juce::Rectangle<float> (lowerMica.getX(), plate.getCentreY() - 1.5f,
                                            upperMica.getRight() - lowerMica.getX(), 3.0f));

    for (size_t i = 0; i < plates.size(); ++i)
        drawPlate (g, plates[i], i == 0);

    drawMica (g, lowerMica);
    drawMica (g, upperMica);
    drawGetter (g);
}

/** A soft elliptical patch of light. */
struct Halo
{
    float sigma;
    juce::uint32 argb;
    float width, height;
};

void drawHalo (juce::Graphics& g, juce::Point<float> centre, const Halo& halo)
{
    const auto patch = juce::Rectangle<float> (halo.width, halo.height).withCentre (centre);
    drawBlurred (g, patch.getSmallestIntegerContainer(), halo.sigma, [&] (juce::Graphics& lg)
                 {
                     lg.setColour (juce::Colour (halo.argb));
                     lg.fillEllipse (patch);
                 });
}

void drawHeaterGlow (juce::Graphics& g)
{
    // A warm spill over the pin end, then for each cathode the heater's glow where it
    // comes out of the sleeve: red halo, orange glow and a yellow-white core.
    const auto x = lowerMica.getRight() + 3.0f;
    drawHalo (g, { x, axis }, { 8.0f, 0x90ff3000, 22.0f, 60.0f });

    for (const auto& plate : plates)
        for (const auto& halo : { Halo { 4.5f, 0xe0ff2400, 13.0f, 11.0f },
                                  Halo { 1.8f, 0xf8ff6a10, 8.0f, 5.0f },
                                  Halo { 0.6f, 0xffffe2a0, 5.0f, 1.8f } })
            drawHalo (g, { x, plate.getCentreY() }, halo);
}

void drawMarking (juce::Graphics& g, const juce::Typeface::Ptr& typeface)
{
    const juce::Point<float> centre (248.5f, axis);
    const auto frame = juce::Rectangle<float> (44.0f, 16.0f).withCentre (centre);
    constexpr float chamfer = 4.0f;

    juce::Path octagon;
    octagon.startNewSubPath (frame.getX() + chamfer, frame.getY());
    octagon.lineTo (frame.getRight() - chamfer, frame.getY());
    octagon.lineTo (frame.getRight(), frame.getY() + chamfer);
    octagon.lineTo (frame.getRight(), frame.getBottom() - chamfer);
    octagon.lineTo (frame.getRight() - chamfer, frame.getBottom());
    octagon.lineTo (frame.getX() + chamfer, frame.getBottom());
    octagon.lineTo (frame.getX(), frame.getBottom() - chamfer);
    octagon.lineTo (frame.getX(), frame.getY() + chamfer);
    octagon.closeSubPath();

    // Screen-printed white, worn a little thin.
    g.setColour (juce::Colour (0xd0f2efe8));
    g.strokePath (octagon, juce::PathStrokeType (1.0f));
    g.fillPath (fitText (typeface, "12AX7", { frame.getX() + 6.0f, frame.getRight() - 6.0f }, centre.y + 4.5f, 9.0f));
}

/** Clear glass: a light film that thickens towards the silhouette, where we look through more of it. */
void drawGlass (juce::Graphics& g, const juce::Path& shape)
{
    juce::ColourGradient film (juce::Colour (0x70ffffff), 0.0f, top, juce::Colour (0x58fff4e8), 0.0f, bottom, false);
    film.addColour (0.08, juce::Colour (0x28ffffff));
    film.addColour (0.3, juce::Colour (0x06ffffff));
    film.addColour (0.7, juce::Colour (0x06ffffff));
    film.addColour (0.8, juce::Colour (0x14fff0e0));
    film.addColour (0.93, juce::Colour (0x30fff0e0));
    g.setGradientFill (film);
    g.fillPath (shape);
}

/** The heaters' light caught in the glass wall near the pin end. */
void drawHeaterInGlass (juce::Graphics& g, const juce::Path& shape)
{
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (shape);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x80ff5a10), base, 0.0f, juce::Colour (0x00ff5a10), base + 60.0f, 0.0f, false));

    for (auto edge : { top, bottom - 4.0f })
        g.fillRect (juce::Rectangle<float> (base, edge, 60.0f, 4.0f));
}

void drawReflections (juce::Graphics& g)
{
    // The window light: a long bright streak along the upper side, with a sharp core.
    drawBlurred (g, { 193, 96, 104, 7 }, 1.2f, [] (juce::Graphics& lg)
                 {
                     juce::ColourGradient streak (juce::Colour (0x00ffffff), 193.0f, 0.0f, juce::Colour (0x00ffffff), 297.0f, 0.0f, false);
                     streak.addColour (0.12, juce::Colour (0xd0ffffff));
                     streak.addColour (0.75, juce::Colour (0xb0ffffff));
                     lg.setGradientFill (streak);
                     lg.fillRoundedRectangle (193.0f, 97.0f, 104.0f, 4.5f, 2.2f);
                 });
    g.setColour (juce::Colour (0xf0ffffff));
    g.fillRoundedRectangle (juce::Rectangle<float> (205.0f, 98.3f, 76.0f, 1.2f), 0.6f);

    // A broad, faint reflection across the lower half and a warm one near the lower edge.
    g.setColour (juce::Colour (0x14ffffff));
    g.fillRoundedRectangle (juce::Rectangle<float> (196.0f, 136.0f, 96.0f, 7.0f), 3.5f);
    drawBlurred (g, { 195, 147, 98, 4 }, 1.4f, [] (juce::Graphics& lg)
                 {
                     lg.setColour (juce::Colour (0x70ffe8c8));
                     lg.fillRoundedRectangle (198.0f, 148.5f, 92.0f, 2.5f, 1.2f);
                 });

    // The curve of the dome, the tip and the rounded base each catch a highlight.
    drawBlurred (g, { 295, 93, 20, 30 }, 0.8f, [] (juce::Graphics& lg)
                 {
                     juce::Path arc;
                     arc.startNewSubPath (domeStart - 2.0f, top + 3.5f);
                     arc.cubicTo (domeStart + 7.0f, top + 4.0f, domeEnd - 5.0f, axis - 20.0f, domeEnd - 4.0f, axis - 9.0f);
                     lg.setColour (juce::Colour (0xd0ffffff));
                     lg.strokePath (arc, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
                 });
    g.setColour (juce::Colour (0xa0ffffff));
    g.fillRoundedRectangle (juce::Rectangle<float> (domeEnd + 2.0f, axis - 2.6f, tipEnd - domeEnd - 5.0f, 1.0f), 0.5f);
    drawBlurred (g, { 189, 97, 4, 55 }, 1.0f, [] (juce::Graphics& lg)
                 {
                     lg.setColour (juce::Colour (0x80ffffff));
                     lg.fillRoundedRectangle (190.0f, 100.0f, 1.6f, 49.0f, 0.8f);
                 });
}

void drawTube (juce::Graphics& g, const Fonts& fonts)
{
    const auto shape = envelope();
    const auto tip = exhaustTip();

    drawPins (g);

    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (shape);
        drawInternals (g);
        drawHeaterGlow (g);
    }

    drawGlass (g, shape);
    drawGlass (g, tip);
    drawHeaterInGlass (g, shape);
    drawMarking (g, fonts.sansBold);
    drawReflections (g);

    // The silhouette: a dark refraction edge with a bright line just inside it.
    for (const auto* outline : { &shape, &tip })
    {
        g.setColour (juce::Colour (0x80140808));
        g.strokePath (*outline, juce::PathStrokeType (1.0f));
        g.setColour (juce::Colour (0x58fff8f0));
        g.strokePath (*outline, juce::PathStrokeType (0.8f), juce::AffineTransform::scale (0.985f, 0.955f, 252.0f, axis));
    }
}
} // namespace tube

/** The panel, scale pixels to the unit. */
juce::Image makePanel (const Fonts& fonts, int scale)
{
    juce::Image panel (juce::Image::ARGB, panelSize * scale, panelSize * scale, true);

    {
        juce::Graphics g (panel);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        g.fillAll (groundColour);
        drawMountingSlots (g);
        drawTubeGlow (g);
        tube::drawTube (g, fonts);
        drawWellShadows (g);
        drawWells (g);
        drawTitles (g, fonts);
    }

    addGrain (panel);
    return panel;
}

//==============================================================================
/** The application's icon: the large dial in its well, on a plate of the panel's ground. */
juce::Image makeIcon()
{
    constexpr int size = 256;
    const auto plate = juce::Rectangle<float> ((float) size, (float) size).reduced (8.0f);
    const Well well { plate.getCentre(), 100.0f };
    juce::Image icon (juce::Image::ARGB, size, size, true);

    {
        juce::Graphics g (icon);
        g.setColour (groundColour);
        g.fillRoundedRectangle (plate, 40.0f);

        // The tube's warm light, as a halo around the well.
        g.setGradientFill (bellGradient (glowColour, well.centre, well.centre.translated (124.0f, 0.0f), 0.75f));
        g.fillRoundedRectangle (plate, 40.0f);

        drawBlurred (g, well.bounds().getSmallestIntegerContainer().withTrimmedBottom (-6), 7.0f,
                     [&] (juce::Graphics& lg)
                     {
                         lg.setColour (juce::Colours::black.withAlpha (0.8f));
                         lg.fillEllipse (well.bounds().translated (0.0f, 6.0f));
                     });
        g.setColour (juce::Colours::black);
        g.fillEllipse (well.bounds());

        // Thicker than the editor's dials, so that the pointer still reads at menu sizes.
        const auto dial = makeDial (188, { 45.0f, 6.0f, 12.0f, 41.0f, 74.0f, 8.0f }, 1);
        g.drawImageAt (dial, size / 2 - dial.getWidth() / 2, size / 2 - dial.getHeight() / 2);
    }

    return icon;
}

//==============================================================================
juce::MemoryBlock encodePng (const juce::Image& image)
{
    // JUCE writes an ARGB image as 8-bit RGBA even where it is fully opaque.
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat().writeImageToStream (image, stream);
    return stream.getMemoryBlock();
}

bool write (const juce::File& file, const juce::MemoryBlock& png)
{
    if (file.replaceWithData (png.getData(), png.getSize()))
        return true;

    std::cerr << "cannot write " << file.getFullPathName() << "\n";
    return false;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: korvanell-artwork <output folder>\n";
        return 2;
    }

    const Fonts fonts;

    if (! fonts.areComplete())
    {
        std::cerr << "the Liberation fonts are missing: apt-get install fonts-liberation2\n";
        return 1;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    // Each picture at the window's size and at twice it, for screens scaled to 200 %.
    const auto writePictures = [&folder, &fonts] (int scale)
    {
        const auto file = [&folder, scale] (const char* name)
        {
            return folder.getChildFile (juce::String (name) + (scale == 1 ? "" : "@" + juce::String (scale) + "x") + ".png");
        };

        // The two small dials are separate resources, one per knob, with the same bytes.
        const auto smallDial = encodePng (makeDial (60, { 0.0f, 1.0f, 2.0f, 82.0f, 110.0f, 1.0f }, scale));
        return write (file ("knob_small_a"), smallDial)
            && write (file ("knob_small_b"), smallDial)
            && write (file ("panel"), encodePng (makePanel (fonts, scale)))
            && write (file ("knob_large"), encodePng (makeDial (120, { 225.0f, 1.0f, 3.0f, 41.0f, 74.0f, 2.0f }, scale)));
    };

    const auto ok = writePictures (1) && writePictures (2) && write (folder.getChildFile ("korvanell.png"), encodePng (makeIcon()));
    return ok ? 0 : 1;
}
