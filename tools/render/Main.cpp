#include "commandline/Arguments.h"
#include "commandline/Interrupts.h"
#include "commandline/Run.h"
#include "files/HeaderReader.h"
#include "files/Paths.h"

#include <cstdlib>
#include <iostream>
#include <juce_events/juce_events.h>
#include <unistd.h>

int main (int argc, char* argv[])
{
    // The program reads each input's header in a process of its own first: itself, started
    // with the file open and a variable saying where, and with no argument a user could type.
    if (const auto* descriptor = std::getenv (KorvanellRender::headerReaderVariable);
        argc == 1 && descriptor != nullptr && std::string (descriptor) == std::to_string (KorvanellRender::headerDescriptor))
        return KorvanellRender::readHeaderAlone (KorvanellRender::headerDescriptor);
    KorvanellRender::setHeaderReader (KorvanellRender::headerReaderOf (juce::File::getSpecialLocation (juce::File::currentExecutableFile)));

    // The plug-in's parameter state runs a timer, which needs JUCE's message manager.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const auto& interrupted = KorvanellRender::catchInterrupts();

    // Arguments and the working directory are bytes, not always UTF-8: they reach JUCE as they are.
    std::error_code noWorkingDirectory;
    const auto status = KorvanellRender::run ({ argv + 1, argv + argc },
                                              KorvanellRender::fileAt (std::filesystem::current_path (noWorkingDirectory)),
                                              std::cout,
                                              std::cerr,
                                              isatty (STDERR_FILENO) != 0,
                                              &interrupted,
                                              &std::cin);

    // An interrupted run ends as a shell reports the signal that stopped it (130 for
    // Ctrl-C), so that scripts and job runners tell it from a failed render.
    return interrupted ? KorvanellRender::interruptedStatus() : status;
}
