#include "job/Settings.h"

namespace KorvanellRender
{
bool operator== (const LoudnessTarget& a, const LoudnessTarget& b)
{
    return a.loudness == b.loudness && a.truePeakMax == b.truePeakMax && a.strict == b.strict;
}

bool operator!= (const LoudnessTarget& a, const LoudnessTarget& b)
{
    return ! (a == b);
}
} // namespace KorvanellRender
