#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

namespace KorvanellMeasure
{
struct Axis
{
    juce::String label;
    double minimum = 0.0, maximum = 1.0;
    bool logarithmic = false;                     // grid at 1, 2 and 5 times powers of ten
    double tickStep = 0.0;                        // linear axes: grid spacing; 0 picks a round one
    std::function<juce::String (double)> format;  // tick labels; plain numbers when empty
};

struct Series
{
    enum class Style
    {
        line,
        dashed,
        markers,
        peaks // a line through the highest point in each pixel column, so no spectral line is lost
    };

    juce::String name;
    juce::Colour colour;
    std::vector<juce::Point<double>> points;
    Style style = Style::line;
};

/** A labelled point drawn over the series, such as the component a figure refers to. */
struct Note
{
    juce::Point<double> at;
    juce::String text;
};

/** A line chart with a grid, labelled axes and a legend, drawn with JUCE's graphics classes. */
struct Plot
{
    Plot (juce::String titleToUse, Axis xAxis, Axis yAxis)
        : title (std::move (titleToUse)), x (std::move (xAxis)), y (std::move (yAxis))
    {
    }

    juce::String title;
    Axis x, y;
    std::vector<Series> series;

    std::vector<juce::Range<double>> shadedBands; // stretches of the x axis to grey out
    juce::String shadedLabel;                     // the legend's name for them
    std::vector<Note> notes;
    juce::Justification legendPosition = juce::Justification::topRight;

    juce::Image draw (int width = 900, int height = 500) const;
};

/** Draws a plot and writes it as a PNG file, replacing any file already there. */
juce::Result writePng (const Plot& plot, const juce::File& file);

/** Tick labels for a frequency axis: "500", "2k", "10k". */
juce::String formatFrequency (double hertz);

/** Line colours that tell apart on white and in print. */
juce::Colour seriesColour (size_t index);
} // namespace KorvanellMeasure
