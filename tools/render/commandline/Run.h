#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

namespace KorvanellRender
{
/**
    The whole program: parses the arguments (the bytes they came in), renders, prints each file's levels on out
    and errors and warnings on err (one line each, prefixed with the program's name),
    and keeps a progress line on err when showProgress is set. Stops, leaving no
    partial file, once `interrupted` is set. `--manifest -` reads standardInput.
*/
int run (const std::vector<std::string>& arguments,
         const juce::File& workingDirectory,
         std::ostream& out,
         std::ostream& err,
         bool showProgress,
         const std::atomic<bool>* interrupted = nullptr,
         std::istream* standardInput = nullptr);
} // namespace KorvanellRender
