#include "Report.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char* argv[])
{
    // The plug-in's parameter state runs a timer, which needs JUCE's message manager.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return KorvanellMeasure::run (arguments, juce::File::getCurrentWorkingDirectory(), std::cout, std::cerr);
}
