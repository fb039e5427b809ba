#include "wordlength/NoiseShaper.h"

#include <juce_core/juce_core.h>

namespace KorvanellRender
{
namespace
{
/*
    The error filter's output is sum b[j] e[n-1-j] - sum a[j] y[n-1-j]: the rounding
    errors e come back through B(z) / (1 + A(z)), so the noise in the output word is the
    errors through 1 - B(z) / (1 + A(z)). Gesemann's coefficients, from sox's
    src/dither.c (ges44, ges48), b first, then a.
*/
constexpr std::array<double, 4> gesemann44b { 2.2061, -0.4706, -0.2534, -0.6214 };
constexpr std::array<double, 4> gesemann44a { 1.0587, 0.0676, -0.6054, -0.2738 };
constexpr std::array<double, 4> gesemann48b { 2.2374, -0.7339, -0.1251, -0.6033 };
constexpr std::array<double, 4> gesemann48a { 0.903, 0.0116, -0.5853, -0.2571 };
} // namespace

const NoiseShaper::Filter* NoiseShaper::filterFor (double sampleRate) noexcept
{
    static constexpr Filter filters[] { { rates[0], gesemann44b, gesemann44a }, { rates[1], gesemann48b, gesemann48a } };
    for (const auto& candidate : filters)
        if (candidate.rate == sampleRate)
            return &candidate;
    return nullptr;
}

bool NoiseShaper::hasFilterFor (double sampleRate) noexcept
{
    return filterFor (sampleRate) != nullptr;
}

void NoiseShaper::prepare (double sampleRate) noexcept
{
    filter = filterFor (sampleRate);
    jassert (filter != nullptr);
    reset();
}

void NoiseShaper::reset() noexcept
{
    errors.fill (0.0);
    outputs.fill (0.0);
}

double NoiseShaper::process (double value, double dither) noexcept
{
    double output = 0.0;
    for (size_t j = 0; j < order; ++j)
        output = output + filter->feedforward[j] * errors[j] - filter->feedback[j] * outputs[j];

    const auto shaped = value - output;
    const auto step = nearestStep (shaped + dither);

    for (size_t j = order - 1; j > 0; --j)
    {
        errors[j] = errors[j - 1];
        outputs[j] = outputs[j - 1];
    }
    errors[0] = step - shaped;
    outputs[0] = output;
    return step;
}
} // namespace KorvanellRender
