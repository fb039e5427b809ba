/*
 * Turns a plot description into a picture and saves it as a PNG. Drawing builds one scale per axis
 * that maps values to pixels, and ticks, bands, series and notes are all placed through these two
 * scales, so they line up. Layers are painted from back to front: bands, grid and labels, then
 * series and notes clipped to the plot area, and at last the frame and legend. Tick positions and
 * their labels share one grid step, so the label precision follows the spacing. The legend reuses
 * the stroke and marker code of the series, which keeps its swatches true to the lines.
 */
#include "Plot.h"

#include <optional>

namespace KorvanellMeasure
{
namespace
{
const juce::Colour backgroundColour { 0xffffffff };
const juce::Colour gridColour { 0xffdcdcdc };
const juce::Colour frameColour { 0xff404040 };
const juce::Colour textColour { 0xff202020 };
const juce::Colour shadeColour { 0xffe8e4f0 };

constexpr float tickFontHeight = 13.0f;
constexpr float labelFontHeight = 15.0f;
constexpr float titleFontHeight = 18.0f;

juce::Font fontOf (float height, int style = juce::Font::plain)
{
    return juce::Font (juce::FontOptions (height, style));
}

/** A number without trailing zeros: "2", "0.25", "-1.5". */
juce::String plainNumber (double value, int maximumDecimals = 3)
{
    auto text = juce::String (value, maximumDecimals);
    // Only text with a decimal point is trimmed; otherwise "100" would lose its zeros and read
    // "1".
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    // A small negative value such as -0.0001 at three decimals is trimmed to "-0", and so is a
    // tick at negative zero.
    return text == "-0" ? "0" : text;
}

/** 1, 2 or 5 times a power of ten, the smallest at least as large as the rough step. */
double roundStep (double rough)
{
    // The power of ten at or below the rough step, which must be above 0. For 0.5 it is 0.1, and
    // the multiples 0.1, 0.2 and 0.5 are tried in turn; 0.6 passes all three and ends at 1.
    const auto power = std::pow (10.0, std::floor (std::log10 (rough)));
    // The slack of 1e-9 keeps a rough step that is a round number up to rounding error from being
    // pushed to the next multiple.
    for (auto multiple : { 1.0, 2.0, 5.0 })
        if (power * multiple >= rough * (1.0 - 1.0e-9))
            return power * multiple;
    return 10.0 * power;
}

double stepOf (const Axis& axis)
{
    constexpr double roughNumberOfTicks = 8.0;
    // Rounding up means a chosen step gives about eight intervals or fewer: a range of 60 asks for
    // 7.5 and gets 10.
    return axis.tickStep > 0.0 ? axis.tickStep : roundStep ((axis.maximum - axis.minimum) / roughNumberOfTicks);
}

std::vector<double> ticksOf (const Axis& axis)
{
    std::vector<double> ticks;
    // Relative to the range, so a tick that belongs exactly on either end of the axis survives
    // rounding error at any scale.
    const auto tolerance = 1.0e-9 * (axis.maximum - axis.minimum);

    if (axis.logarithmic)
    {
        // Starts at the decade at or below the minimum and filters each multiple: from 20 to 20000
        // it begins at 10, drops 10 and keeps 20, 50, 100 and so on. The minimum must be above 0,
        // since the decades grow by multiplication.
        for (auto decade = std::pow (10.0, std::floor (std::log10 (axis.minimum))); decade <= axis.maximum; decade *= 10.0)
            for (auto multiple : { 1.0, 2.0, 5.0 })
                if (const auto value = decade * multiple; value >= axis.minimum * (1.0 - 1.0e-9) && value <= axis.maximum + tolerance)
                    ticks.push_back (value);
        return ticks;
    }

    const auto step = stepOf (axis);
    // Ticks are whole multiples of the step, not offsets from the minimum: an axis from 3 with
    // step 5 has its first tick at 5. Multiplying a counter, rather than adding up steps, keeps
    // errors from accumulating.
    const auto first = std::ceil ((axis.minimum - tolerance) / step);
    for (auto i = first; i * step <= axis.maximum + tolerance; i += 1.0)
        ticks.push_back (i * step);
    return ticks;
}

juce::String tickLabel (const Axis& axis, double value)
{
    if (axis.format)
        return axis.format (value);

    // As many decimals as the grid spacing needs, so 0.25 steps read 0.25 and not 0.3.
    auto decimals = 0;
    // Counts how often the step must be multiplied by ten to become whole: 0.25, 2.5, 25 gives two
    // decimals. The limit of 6 ends the loop for steps such as a third, which never get there.
    for (auto scaled = axis.logarithmic ? 1.0 : stepOf (axis); decimals < 6 && std::abs (scaled - std::round (scaled)) > 1.0e-6 * scaled; scaled *= 10.0)
        ++decimals;

    return plainNumber (value, decimals);
}

/** Maps an axis' values onto pixels, from the minimum's position to the maximum's. */
struct Scale
{
    // Held by reference, so the axis must outlive the scale.
    const Axis& axis;
    // from may be larger than to: the y scale runs from the bottom edge to the top one, because
    // pixel rows count downwards.
    float from, to;

    float operator() (double value) const
    {
        // On a logarithmic axis from 20 to 20000, 200 lies at log 10 / log 1000, a third of the
        // way. Values at or below 0 have no logarithm; they get -1, which the limit below turns
        // into a spot just before the minimum.
        const auto proportion = axis.logarithmic ? (value > 0.0 ? std::log (value / axis.minimum) / std::log (axis.maximum / axis.minimum) : -1.0)
                                                 : (value - axis.minimum) / (axis.maximum - axis.minimum);

        // Values far off the scale, like silence in decibels, stay just outside the plot, where the clip hides them.
        return from + (to - from) * static_cast<float> (juce::jlimit (-0.05, 1.05, proportion));
    }
};

juce::Path seriesPath (const Series& series, const Scale& xScale, const Scale& yScale)
{
    juce::Path path;
    auto started = false;
    auto addPoint = [&path, &started] (juce::Point<float> point)
    {
        if (started)
            path.lineTo (point);
        else
            path.startNewSubPath (point);

        started = true;
    };

    if (series.style != Series::Style::peaks)
    {
        for (const auto& point : series.points)
            addPoint ({ xScale (point.x), yScale (point.y) });
        return path;
    }

    // The highest point of each pixel column; higher values sit at smaller y.
    std::optional<int> column;
    auto top = 0.0f;
    for (const auto& point : series.points)
    {
        const auto x = xScale (point.x);
        const auto y = yScale (point.y);
        const auto pointColumn = static_cast<int> (std::floor (x));

        if (column != pointColumn)
        {
            // Entering a new column completes the previous one. Points at (100.2, 300) and (100.7,
            // 250) become the single vertex (100.5, 250), at the column's centre.
            if (column.has_value())
                addPoint ({ static_cast<float> (*column) + 0.5f, top });
            column = pointColumn;
            top = y;
        }

        top = juce::jmin (top, y);
    }

    // No later point completes the last column, so it is added here. A series without points
    // leaves the path empty.
    if (column.has_value())
        addPoint ({ static_cast<float> (*column) + 0.5f, top });

    return path;
}

void strokeSeries (juce::Graphics& g, const Series& series, const juce::Path& path)
{
    constexpr float thickness = 1.6f;
    g.setColour (series.colour);

    if (series.style == Series::Style::dashed)
    {
        const float dashes[] = { 7.0f, 5.0f };
        juce::Path dashed;
        // The result is the outline of the dashes, already as wide as the line, so it is filled
        // rather than stroked. Dashes are 7 pixels long with gaps of 5.
        juce::PathStrokeType (thickness).createDashedStroke (dashed, path, dashes, 2);
        g.fillPath (dashed);
    }
    else
    {
        g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

void drawMarker (juce::Graphics& g, juce::Point<float> centre, juce::Colour colour)
{
    constexpr float radius = 4.0f;
    const auto bounds = juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre);
    g.setColour (colour);
    g.fillEllipse (bounds);
    g.setColour (colour.darker (0.5f));
    g.drawEllipse (bounds, 1.0f);
}

void drawSeries (juce::Graphics& g, const Series& series, const Scale& xScale, const Scale& yScale)
{
    if (series.style != Series::Style::markers)
    {
        strokeSeries (g, series, seriesPath (series, xScale, yScale));
        return;
    }

    for (const auto& point : series.points)
        drawMarker (g, { xScale (point.x), yScale (point.y) }, series.colour);
}

void drawNote (juce::Graphics& g, const Note& note, const Scale& xScale, const Scale& yScale, juce::Rectangle<float> area)
{
    const juce::Point<float> at { xScale (note.at.x), yScale (note.at.y) };
    g.setColour (textColour);
    g.drawEllipse (juce::Rectangle<float> (14.0f, 14.0f).withCentre (at), 1.5f);

    const auto font = fontOf (tickFontHeight);
    const auto width = juce::GlyphArrangement::getStringWidth (font, note.text) + 10.0f;
    // Up and to the right of the point: the box is 21 high, so its bottom edge ends 7 above the
    // point, level with the top of the ring.
    auto box = juce::Rectangle<float> (width, tickFontHeight + 8.0f).withPosition (at.translated (10.0f, -28.0f));

    // Towards the middle of the plot, and below the point near the top, so it stays inside.
    if (at.x > area.getCentreX())
        box.setX (at.x - 10.0f - width);
    if (box.getY() < area.getY())
        box.setY (at.y + 10.0f);

    g.setColour (backgroundColour.withAlpha (0.85f));
    g.fillRect (box);
    g.setColour (textColour);
    g.setFont (font);
    g.drawText (note.text, box, juce::Justification::centred);
}

void drawLegend (juce::Graphics& g, const Plot& plot, juce::Rectangle<float> area)
{
    struct Entry
    {
        juce::String name;
        const Series* series; // null for the shaded bands
    };

    std::vector<Entry> entries;
    // A series without a name is drawn but gets no legend row. The entries point into the plot's
    // own series, which stay put while the legend is drawn.
    for (const auto& series : plot.series)
        if (series.name.isNotEmpty())
            entries.push_back ({ series.name, &series });
    if (plot.shadedLabel.isNotEmpty())
        entries.push_back ({ plot.shadedLabel, nullptr });

    if (entries.empty())
        return;

    constexpr float rowHeight = 20.0f, swatchWidth = 28.0f, padding = 8.0f;
    const auto font = fontOf (tickFontHeight);

    auto textWidth = 0.0f;
    for (const auto& entry : entries)
        textWidth = juce::jmax (textWidth, juce::GlyphArrangement::getStringWidth (font, entry.name));

    // Three paddings across: left of the swatch, between swatch and text, and right of the text.
    // The height adds half a padding above and below the rows, so three entries take 68 pixels.
    const juce::Rectangle<float> size (swatchWidth + textWidth + 3.0f * padding, rowHeight * static_cast<float> (entries.size()) + padding);
    const auto box = plot.legendPosition.appliedToRectangle (size, area.reduced (10.0f));

    g.setColour (backgroundColour.withAlpha (0.9f));
    g.fillRect (box);
    g.setColour (frameColour);
    g.drawRect (box, 1.0f);
    g.setFont (font);

    auto row = box.reduced (padding, padding * 0.5f).withHeight (rowHeight);
    for (const auto& entry : entries)
    {
        const auto swatch = row.withWidth (swatchWidth);

        if (entry.series == nullptr)
        {
            g.setColour (shadeColour);
            g.fillRect (swatch.reduced (0.0f, 4.0f));
        }
        else if (entry.series->style == Series::Style::markers)
        {
            drawMarker (g, swatch.getCentre(), entry.series->colour);
        }
        else
        {
            juce::Path line;
            line.startNewSubPath (swatch.getX(), swatch.getCentreY());
            line.lineTo (swatch.getRight(), swatch.getCentreY());
            strokeSeries (g, *entry.series, line);
        }

        // Set again for each row, because drawing the swatch has changed the colour.
        g.setColour (textColour);
        g.drawText (entry.name, row.withTrimmedLeft (swatchWidth + padding), juce::Justification::centredLeft);
        row.translate (0.0f, rowHeight);
    }
}
} // namespace

juce::Image Plot::draw (int width, int height) const
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (backgroundColour);

    const auto bounds = image.getBounds().toFloat();
    // The margins hold the title, tick labels and axis labels. At 900 by 500 the plot area spans
    // 84 to 872 across and 44 to 440 down.
    const auto area = bounds.withTrimmedLeft (84.0f).withTrimmedRight (28.0f).withTrimmedTop (44.0f).withTrimmedBottom (60.0f);
    const Scale xScale { x, area.getX(), area.getRight() };
    const Scale yScale { y, area.getBottom(), area.getY() };

    g.setColour (textColour);
    g.setFont (fontOf (titleFontHeight, juce::Font::bold));
    g.drawText (title, bounds.withHeight (40.0f), juce::Justification::centred);

    for (const auto& band : shadedBands)
    {
        g.setColour (shadeColour);
        // The clip is not in place yet, and a scale can reach 5% past either end, so the band's
        // edges are limited to the plot area here.
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (juce::jmax (area.getX(), xScale (band.getStart())),
                                                                area.getY(),
                                                                juce::jmin (area.getRight(), xScale (band.getEnd())),
                                                                area.getBottom()));
    }

    // Grid and tick labels.
    g.setFont (fontOf (tickFontHeight));
    for (auto value : ticksOf (x))
    {
        const auto position = xScale (value);
        g.setColour (gridColour);
        g.drawVerticalLine (juce::roundToInt (position), area.getY(), area.getBottom());
        g.setColour (textColour);
        g.drawText (tickLabel (x, value), juce::Rectangle<float> (80.0f, 18.0f).withCentre ({ position, area.getBottom() + 14.0f }), juce::Justification::centred);
    }

    for (auto value : ticksOf (y))
    {
        const auto position = yScale (value);
        g.setColour (gridColour);
        g.drawHorizontalLine (juce::roundToInt (position), area.getX(), area.getRight());
        g.setColour (textColour);
        // The box ends 6 pixels left of the frame, and right alignment lines the numbers up along
        // it.
        g.drawText (tickLabel (y, value), juce::Rectangle<float> (area.getX() - 78.0f, position - 9.0f, 72.0f, 18.0f), juce::Justification::centredRight);
    }

    // Axis labels, the y one turned to read upwards.
    g.setFont (fontOf (labelFontHeight));
    g.drawText (x.label, bounds.withTop (bounds.getBottom() - 30.0f), juce::Justification::centred);
    {
        // Restores the unrotated state at the end of the block; without it everything drawn later
        // would be turned as well.
        const juce::Graphics::ScopedSaveState saved (g);
        const juce::Point<float> centre { 16.0f, area.getCentreY() };
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centre.x, centre.y));
        // As wide as the plot area is high, since the rotation about the centre turns its width
        // into the vertical extent.
        g.drawText (y.label, juce::Rectangle<float> (area.getHeight(), 24.0f).withCentre (centre), juce::Justification::centred);
    }

    {
        const juce::Graphics::ScopedSaveState saved (g);
        // Cuts off the overshoot of values beyond the axes. The clip ends with this block, so the
        // frame and legend are drawn without it.
        g.reduceClipRegion (area.toNearestInt());

        for (const auto& s : series)
            drawSeries (g, s, xScale, yScale);

        for (const auto& note : notes)
            drawNote (g, note, xScale, yScale, area);
    }

    g.setColour (frameColour);
    g.drawRect (area, 1.0f);
    drawLegend (g, *this, area);
    return image;
}

juce::Result writePng (const Plot& plot, const juce::File& file)
{
    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;

    // The whole image is encoded in memory first, so if encoding fails the existing file is not
    // touched.
    if (! format.writeImageToStream (plot.draw(), png) || ! file.replaceWithData (png.getData(), png.getDataSize()))
        return juce::Result::fail ("cannot write " + file.getFullPathName());

    return juce::Result::ok();
}

juce::String formatFrequency (double hertz)
{
    return hertz >= 1000.0 ? plainNumber (hertz / 1000.0) + "k" : plainNumber (hertz);
}

juce::Colour seriesColour (size_t index)
{
    static const juce::Colour colours[] = {
        juce::Colour (0xff1f5fa8), // blue
        juce::Colour (0xffc8322d), // red
        juce::Colour (0xff2b8c3a), // green
        juce::Colour (0xffe07b10), // orange
        juce::Colour (0xff7a4ab0), // purple
        juce::Colour (0xff1f9aa8), // teal
    };
    // Wraps around after the last colour, so index 6 is blue again.
    return colours[index % std::size (colours)];
}
} // namespace KorvanellMeasure
