#include "Render.h"

#include <iostream>
#include <unistd.h>

int main (int argc, char* argv[])
{
    // The plug-in's parameter state runs a timer, which needs JUCE's message manager.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return KorvanellRender::run (arguments,
                                 juce::File::getCurrentWorkingDirectory(),
                                 std::cout,
                                 std::cerr,
                                 isatty (STDERR_FILENO) != 0);
}
