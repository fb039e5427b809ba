#include "job/Settings.h"

namespace KorvanellRender
{
bool hasTarget (const RenderSettings& settings)
{
    return settings.matchLoudness || settings.loudness.has_value();
}
} // namespace KorvanellRender
