#include "files/HeaderReader.h"

#include "files/AudioFiles.h"
#include "files/InputFile.h"
#include "files/Paths.h"
#include "files/SoundFile.h"
#include "job/Messages.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace KorvanellRender
{
namespace
{
std::mutex commandLock;
std::vector<std::string> headerCommand; // under commandLock

// A header takes libsndfile milliseconds, emulated or under sanitizers well within a
// second; the limit is CPU time, not time on the clock, so a busy machine does not reach it.
constexpr rlim_t cpuSeconds = headerCpuSeconds;
} // namespace

void setHeaderReader (std::vector<std::string> command)
{
    const std::lock_guard<std::mutex> lock (commandLock);
    headerCommand = std::move (command);
}

std::vector<std::string> headerReaderOf (const juce::File& program)
{
    return { pathOf (program).native() };
}

juce::Result checkHeaderApart (const juce::File& file, int descriptor)
{
    std::vector<std::string> command;
    {
        const std::lock_guard<std::mutex> lock (commandLock);
        command = headerCommand;
    }
    if (command.empty())
        return juce::Result::ok();

    std::vector<char*> arguments;
    for (auto& argument : command)
        arguments.push_back (argument.data());
    arguments.push_back (nullptr);
    auto variable = std::string (headerReaderVariable) + "=" + std::to_string (headerDescriptor);
    std::vector<char*> environment;
    for (auto** entry = environ; *entry != nullptr; ++entry)
        environment.push_back (*entry);
    environment.push_back (variable.data());
    environment.push_back (nullptr);

    // A dup2 onto itself would leave the descriptor closed on exec: one already at the
    // reader's number is handed on through a copy.
    const auto copy = descriptor == headerDescriptor ? fcntl (descriptor, F_DUPFD_CLOEXEC, headerDescriptor + 1) : -1;
    const auto handed = copy >= 0 ? copy : descriptor;

    // The file goes to the reader first, in case it sits where a standard stream goes. The
    // reader says nothing: what is wrong with a file it gets through, the renderer finds
    // and says itself.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, handed, headerDescriptor);
    for (const auto standard : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        posix_spawn_file_actions_addopen (&actions, standard, "/dev/null", standard == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    pid_t reader = -1;
    const auto spawned = posix_spawn (&reader, arguments.front(), &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy (&actions);
    if (copy >= 0)
        close (copy);

    // Where the program cannot start itself (an emulator with no handler for its own
    // kind of program), the header is read here as it was before there was a reader.
    if (spawned != 0)
        return juce::Result::ok();

    int status = 0;
    while (waitpid (reader, &status, 0) < 0)
        if (errno != EINTR)
            return juce::Result::ok();

    if (! WIFSIGNALED (status))
        return juce::Result::ok();

    // The system ends a reader past its CPU time with SIGXCPU, past the hard limit with SIGKILL.
    const auto signal = WTERMSIG (status);
    return juce::Result::fail ("cannot read " + quoted (file) + ": "
                               + (signal == SIGXCPU || signal == SIGKILL
                                      ? "libsndfile does not get through its header (it was still reading it after " + juce::String (static_cast<int> (cpuSeconds)) + " s of CPU time)"
                                      : "libsndfile fails on its header (signal " + juce::String (signal) + ")"));
}

int readHeaderAlone (int descriptor)
{
    // Past the limit the system ends the process; a core of it is no use to anyone.
    const rlimit noCore { 0, 0 }, cpu { cpuSeconds, cpuSeconds + 1 };
    if (setrlimit (RLIMIT_CORE, &noCore) != 0 || setrlimit (RLIMIT_CPU, &cpu) != 0)
        return 2;

    struct stat status = {};
    if (fstat (descriptor, &status) != 0 || ! S_ISREG (status.st_mode))
        return 1;
    const auto stream = InputFile::streamOf (std::make_shared<InputFile> (descriptor));

    StreamIo io;
    io.input = stream.get();
    SF_INFO info {};
    juce::String whyNot;
    return openSoundFile (io, SFM_READ, info, whyNot) != nullptr ? 0 : 1;
}
} // namespace KorvanellRender
