#include "TubeStage.h"

void TubeStage::setDrive (float drivePercent) noexcept
{
    active = drivePercent >= 0.1f;
    d = drivePercent / 100.0f;
    g = constants.k * d + 1.0f;
    dry = (-constants.a) * d + 1.0f;
    wet = constants.b * d;
    norm = 1.0f / (constants.n * d + 1.0f);
}

void TubeStage::process (float* samples, size_t numSamples) const noexcept
{
    if (! active)
        return;

    for (size_t i = 0; i < numSamples; ++i)
        samples[i] = processSample (samples[i]);
}
