#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace test
{
/** How sharp an area of a picture is: the mean size of the brightness steps between
    neighbouring pixels, in levels. A stretched picture spreads each step over more pixels. */
inline double meanGradient (const juce::Image& image, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto level = [&pixels] (int x, int y)
    {
        const auto colour = pixels.getPixelColour (x, y);
        return 0.299 * colour.getRed() + 0.587 * colour.getGreen() + 0.114 * colour.getBlue();
    };

    area = area.getIntersection (image.getBounds().withTrimmedRight (1).withTrimmedBottom (1));
    auto sum = 0.0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum += std::hypot (level (x + 1, y) - level (x, y), level (x, y + 1) - level (x, y));

    return sum / juce::jmax (1, area.getWidth() * area.getHeight());
}

/** A picture drawn factor times its size, as the editor drew its pictures before it had larger ones. */
inline juce::Image stretched (const juce::Image& image, int factor)
{
    juce::Image result (juce::Image::ARGB, image.getWidth() * factor, image.getHeight() * factor, true);
    juce::Graphics g (result);
    g.addTransform (juce::AffineTransform::scale ((float) factor));
    g.drawImageAt (image, 0, 0);
    return result;
}

/** The mean difference, in levels per channel, between an area of two pictures of the same size. */
inline double meanDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData first (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData second (b, juce::Image::BitmapData::readOnly);
    area = area.getIntersection (a.getBounds()).getIntersection (b.getBounds());
    auto sum = 0.0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = first.getPixelColour (x, y), q = second.getPixelColour (x, y);
            sum += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue());
        }
    }

    return sum / (3.0 * juce::jmax (1, area.getWidth() * area.getHeight()));
}
} // namespace test
