#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace KorvanellMeasure
{
/**
    How a program this one started ended, and what it printed. A program ended by a
    signal never exited, so it never succeeded: juce::ChildProcess reads it as exit code 0.
*/
struct ProgramEnding
{
    int exitCode = -1;  // its exit status, or -1 when it did not exit
    int signal = 0;     // the signal that ended it, or 0
    std::string output; // what it printed on the streams it was asked for

    /** True only for a program that exited with status 0. */
    bool succeeded() const noexcept { return signal == 0 && exitCode == 0; }

    /** How it ended, for a message: "exit status 3", "signal 6 (Aborted)" or why it did not start. */
    std::string describe() const;
};

/** The streams of a started program that are read back; the others go to /dev/null, as its standard input always comes from there. */
enum class ProgramStreams
{
    output,
    outputAndErrors,
    none
};

/**
    A program (looked up on PATH) started with posix_spawn and waited for with waitpid,
    so that a signal that ends it is seen as one. Its output is read when it is finished.
*/
class RunningProgram
{
public:
    /** Starts the program; one that cannot start ends at once, with the reason as its output. */
    RunningProgram (const std::vector<std::string>& command, ProgramStreams streams);

    /** Waits for a program not yet finished, so that none is left a zombie. */
    ~RunningProgram();

    RunningProgram (const RunningProgram&) = delete;
    RunningProgram& operator= (const RunningProgram&) = delete;

    /** True once the program has ended; does not wait. */
    bool hasEnded();

    /** Sends the program a signal, unless it has ended. */
    void sendSignal (int signal);

    /** Reads what it prints to the end and waits for it to end. */
    ProgramEnding finish();

private:
    void wait (bool block);

    pid_t pid = -1;
    int outputDescriptor = -1;
    bool ended = false;
    ProgramEnding ending;
};

/** Runs a program to its end: its standard output, and its standard error when asked, are read. */
ProgramEnding runProgram (const std::vector<std::string>& command, ProgramStreams streams = ProgramStreams::outputAndErrors);

/** The same for a command held as JUCE strings, passed on as their UTF-8 bytes. */
ProgramEnding runProgram (const juce::StringArray& command, ProgramStreams streams = ProgramStreams::outputAndErrors);
} // namespace KorvanellMeasure
