#include "job/Messages.h"

namespace KorvanellRender
{
juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

juce::Result interrupted (const Job& job)
{
    return juce::Result::fail ("interrupted; " + quoted (job.output) + " was not written");
}

juce::Result notRenderedSo (const Job& job)
{
    return juce::Result::fail (quoted (job.output) + " is in place, but was not rendered from this input at these settings; use --overwrite to render it again");
}
} // namespace KorvanellRender
