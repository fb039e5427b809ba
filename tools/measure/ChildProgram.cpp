#include "ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace KorvanellMeasure
{
std::string ProgramEnding::describe() const
{
    if (signal != 0)
        return "signal " + std::to_string (signal) + " (" + strsignal (signal) + ")";
    if (exitCode >= 0)
        return "exit status " + std::to_string (exitCode);
    return output;
}

RunningProgram::RunningProgram (const std::vector<std::string>& command, ProgramStreams streams)
{
    std::vector<char*> arguments;
    for (const auto& argument : command)
        arguments.push_back (const_cast<char*> (argument.c_str()));
    arguments.push_back (nullptr);

    int pipeEnds[2] = { -1, -1 };
    if (streams != ProgramStreams::none && pipe2 (pipeEnds, O_CLOEXEC) != 0)
    {
        ended = true;
        ending.output = "cannot start " + command.front() + ": " + std::strerror (errno);
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const auto connect = [&] (int descriptor, bool read)
    {
        if (read)
            posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], descriptor);
        else
            posix_spawn_file_actions_addopen (&actions, descriptor, "/dev/null", O_WRONLY, 0);
    };
    connect (STDOUT_FILENO, streams != ProgramStreams::none);
    connect (STDERR_FILENO, streams == ProgramStreams::outputAndErrors);

    const auto spawned = posix_spawnp (&pid, arguments.front(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (pipeEnds[1] >= 0)
        close (pipeEnds[1]);
    outputDescriptor = pipeEnds[0];

    if (spawned != 0)
    {
        pid = -1;
        ended = true;
        ending.output = "cannot start " + command.front() + ": " + std::strerror (spawned);
    }
}

RunningProgram::~RunningProgram()
{
    finish();
}

void RunningProgram::wait (bool block)
{
    if (ended)
        return;

    int status = 0;
    pid_t waited;
    while ((waited = waitpid (pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR)
    {
    }

    if (waited == 0)
        return;

    ended = true;
    if (waited < 0)
        ending.output += "cannot wait for the program: " + std::string (std::strerror (errno));
    else if (WIFSIGNALED (status))
        ending.signal = WTERMSIG (status);
    else if (WIFEXITED (status))
        ending.exitCode = WEXITSTATUS (status);
}

bool RunningProgram::hasEnded()
{
    wait (false);
    return ended;
}

void RunningProgram::sendSignal (int signal)
{
    if (! hasEnded())
        kill (pid, signal);
}

ProgramEnding RunningProgram::finish()
{
    if (outputDescriptor >= 0)
    {
        char buffer[4096];
        for (;;)
        {
            const auto got = read (outputDescriptor, buffer, sizeof (buffer));
            if (got > 0)
                ending.output.append (buffer, static_cast<size_t> (got));
            else if (got == 0 || errno != EINTR)
                break;
        }
        close (outputDescriptor);
        outputDescriptor = -1;
    }

    wait (true);
    return ending;
}

ProgramEnding runProgram (const std::vector<std::string>& command, ProgramStreams streams)
{
    return RunningProgram (command, streams).finish();
}

ProgramEnding runProgram (const juce::StringArray& command, ProgramStreams streams)
{
    std::vector<std::string> bytes;
    for (const auto& argument : command)
        bytes.push_back (argument.toStdString());
    return runProgram (bytes, streams);
}
} // namespace KorvanellMeasure
