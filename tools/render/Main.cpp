#include "Batch.h"

#include <csignal>
#include <iostream>
#include <juce_events/juce_events.h>
#include <unistd.h>

namespace
{
std::atomic<bool> interrupted { false };

// Renders under way see the flag at their next block and remove their unfinished files.
extern "C" void onInterrupt (int)
{
    interrupted = true;
}
} // namespace

int main (int argc, char* argv[])
{
    static_assert (std::atomic<bool>::is_always_lock_free, "set from a signal handler");

    // The plug-in's parameter state runs a timer, which needs JUCE's message manager.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signal, onInterrupt);

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return KorvanellRender::run (arguments,
                                 juce::File::getCurrentWorkingDirectory(),
                                 std::cout,
                                 std::cerr,
                                 isatty (STDERR_FILENO) != 0,
                                 &interrupted);
}
