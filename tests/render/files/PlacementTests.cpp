// Where the renderer may write: every file it writes (outputs, deliveries, reports) is
// held to one rule. None may be a file the run reads or another of its outputs, compared
// as files, whatever names lead there; a link is written through and stays a link; a FIFO
// or a character device is written into as a stream, or refused when the file needs seeks.

#include "render/RenderFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace RenderTesting
{
namespace
{
class RenderPlacementTest : public RenderTest
{
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        writeWav (file ("in.wav"), sine (2, 4800));
        ASSERT_TRUE (file ("out").createDirectory());
        ASSERT_TRUE (file ("in.wav").createSymbolicLink (file ("link.wav"), false));
        ASSERT_TRUE (file ("out").createSymbolicLink (file ("alias"), false));
        ASSERT_TRUE (file ("loop.json").createSymbolicLink (file ("loop.json"), false));
        ASSERT_TRUE (file ("old.json").replaceWithText ("{ \"mine\": true }"));
        ASSERT_TRUE (file ("m.csv").replaceWithText ("input\nin.wav\n"));
    }

    std::string path (const juce::String& name) const { return file (name).getFullPathName().toStdString(); }

    /** What is at a path itself, not through its links. */
    mode_t typeAt (const juce::String& name) const
    {
        struct stat status;
        return ::lstat (path (name).c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
    }

    /**
        A character device to write to: as root, a node made in the test's folder, so that a
        renderer that replaced it would replace the test's own; otherwise the system's, which
        no one else may replace. Empty when root may make no node here (a container without
        CAP_MKNOD): the system's own is never put at risk.
    */
    juce::String device (const char* name, unsigned int minor) const
    {
        if (::geteuid() != 0)
            return "/dev/" + juce::String (name);
        return ::mknod (path (name).c_str(), S_IFCHR | 0666, makedev (1, minor)) == 0 ? juce::String (name) : juce::String();
    }

    /** Opens the FIFO's reading end first, so that the renderer finds a reader; it reads what was written once the run is over. */
    struct FifoReader
    {
        explicit FifoReader (const std::string& fifo) : descriptor (::open (fifo.c_str(), O_RDONLY | O_NONBLOCK)) {}
        ~FifoReader() { ::close (descriptor); }

        std::string readAll() const
        {
            std::string text;
            char buffer[4096];
            for (ssize_t got; (got = ::read (descriptor, buffer, sizeof (buffer))) > 0;)
                text.append (buffer, static_cast<size_t> (got));
            return text;
        }

        int descriptor;
    };
};

TEST_F (RenderPlacementTest, RefusesAnyFileTheRunReadsOrWritesElsewhereBeforeRendering)
{
    std::filesystem::create_hard_link (path ("in.wav"), path ("hard.wav"));
    ASSERT_TRUE (file ("in.wav").createSymbolicLink (file ("report-link.json"), false));
    ASSERT_TRUE (file ("a-dir.json").createDirectory());

    struct Case
    {
        juce::StringArray arguments;
        const char* message;
    };
    const Case cases[] = {
        { { "in.wav", "-o", "out/a.wav", "--report", "in.wav" }, "in.wav' is the same file as the input '" },
        { { "in.wav", "-o", "out/a.wav", "--report", "hard.wav", "--overwrite" }, "is the same file as the input '" },
        { { "in.wav", "-o", "out/a.wav", "--report", "report-link.json", "--overwrite" }, "is the same file as the input '" },
        { { "in.wav", "-o", "out/a.wav", "--report-lines", "in.wav" }, "--report-lines '" },
        { { "in.wav", "-o", "out/a.wav", "--report-lines", "link.wav" }, "is the same file as the input '" },
        { { "in.wav", "-o", "out/a.wav", "--report", "alias/a.wav" }, "is the same file as the output '" },
        { { "in.wav", "-o", "out/a.wav", "--report", "r.json", "--report-lines", "r.json" }, "is the same file as --report-lines '" },
        { { "--manifest", "m.csv", "-o", "out", "--report", "m.csv", "--overwrite" }, "is the same file as the manifest '" },
        { { "in.wav", "--deliver", "out/a.wav", "--deliver", "alias/a.wav", "--bits", "16" }, "two deliveries would both be written to" },
        { { "in.wav", "-o", "link.wav", "--overwrite" }, "is the input file '" },
        { { "in.wav", "-o", "out/a.wav", "--report", "old.json" }, "already exists; use --overwrite to replace it" },
        { { "in.wav", "-o", "out/a.wav", "--report", "old.json", "--skip-existing" }, "already exists; use --overwrite to replace it" },
        { { "in.wav", "-o", "out/a.wav", "--report", "a-dir.json" }, "it is a directory" },
        { { "in.wav", "-o", "out/a.wav", "--report", "loop.json" }, "it is a loop of symbolic links" },
        { { "in.wav", "-o", "out/a.wav", "--report-lines", "loop.json" }, "it is a loop of symbolic links" },
    };

    const auto before = snapshot();
    for (const auto& [arguments, message] : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto outcome = runRenderer (arguments);
        EXPECT_EQ (outcome.exitCode, badArguments);
        EXPECT_NE (outcome.err.find (message), std::string::npos) << outcome.err;
        EXPECT_TRUE (snapshot() == before) << "a refused run touched the folder";
    }
    EXPECT_EQ (typeAt ("report-link.json"), S_IFLNK);
}

TEST_F (RenderPlacementTest, WritesThroughLinksAndLeavesThemLinks)
{
    ASSERT_TRUE (file ("out/real.wav").replaceWithText ("an older render"));
    ASSERT_TRUE (file ("out/real.wav").createSymbolicLink (file ("to-real.wav"), false));
    ASSERT_TRUE (file ("out/new.wav").createSymbolicLink (file ("dangling.wav"), false));
    ASSERT_TRUE (file ("old.json").createSymbolicLink (file ("to-old.json"), false));

    auto outcome = runRenderer ({ "in.wav", "-o", "to-real.wav", "--overwrite", "--report", "to-old.json" });
    ASSERT_EQ (outcome.exitCode, success) << outcome.err;
    outcome = runRenderer ({ "in.wav", "-o", "dangling.wav" });
    ASSERT_EQ (outcome.exitCode, success) << outcome.err;

    for (const auto* link : { "to-real.wav", "dangling.wav", "to-old.json" })
        EXPECT_EQ (typeAt (link), S_IFLNK) << link;
    for (const auto* target : { "out/real.wav", "out/new.wav" })
        EXPECT_EQ (readAudio (file (target)).samples.getNumSamples(), 4800 + processorTailSamples (2, 48000.0)) << target;
    EXPECT_TRUE (readReport (file ("old.json"))["files"].isArray());
}

TEST_F (RenderPlacementTest, WritesReportsIntoStreamsAndRefusesAudioThere)
{
    ASSERT_EQ (::mkfifo (path ("fifo").c_str(), 0644), 0);
    {
        const FifoReader reader (path ("fifo"));
        const auto outcome = runRenderer ({ "in.wav", "-o", "out/a.wav", "--report", "fifo" });
        EXPECT_EQ (outcome.exitCode, success) << outcome.err;
        EXPECT_TRUE (juce::JSON::parse (juce::String (reader.readAll()))["files"].isArray());
    }
    {
        const FifoReader reader (path ("fifo"));
        const auto outcome = runRenderer ({ "in.wav", "-o", "out/b.wav", "--report-lines", "fifo" });
        EXPECT_EQ (outcome.exitCode, success) << outcome.err;
        EXPECT_EQ (juce::JSON::parse (juce::String (reader.readAll()))["status"].toString(), "written");
    }

    struct Case
    {
        juce::StringArray arguments;
        ExitCode exitCode;
        const char* message; // empty: none
    };
    const auto null = device ("null", 3), full = device ("full", 7);
    if (null.isEmpty() || full.isEmpty())
        GTEST_SKIP() << "as root, the devices written to are nodes made in the test's folder, and none can be made here: " << std::strerror (errno);
    const Case cases[] = {
        { { "in.wav", "-o", "out/c.wav", "--report", null }, success, "" },
        { { "in.wav", "-o", "out/d.wav", "--report-lines", null }, success, "" },
        // A FIFO no one reads fails at once, rather than waiting for a reader for good.
        { { "in.wav", "-o", "out/e.wav", "--report", "fifo" }, renderFailed, "cannot write the report" },
        { { "in.wav", "-o", "out/f.wav", "--report", full }, renderFailed, "no space left on device" },
        { { "in.wav", "-o", "out/g.wav", "--report-lines", full }, renderFailed, "no space left on device" },
        { { "in.wav", "-o", "fifo", "--format", "wav", "--overwrite" }, renderFailed, "it is a stream (a FIFO, a device or a file open as /dev/stdout), and WAV is written with seeks" },
        { { "in.wav", "-o", null, "--format", "flac", "--overwrite" }, renderFailed, "it is a stream" },
    };
    for (const auto& [arguments, exitCode, message] : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto outcome = runRenderer (arguments);
        EXPECT_EQ (outcome.exitCode, exitCode) << outcome.err;
        EXPECT_NE (outcome.err.find (message), std::string::npos) << outcome.err;
    }

    EXPECT_EQ (typeAt ("fifo"), S_IFIFO);
    for (const auto& node : { null, full })
    {
        struct stat status;
        ASSERT_EQ (::lstat (file (node).getFullPathName().toRawUTF8(), &status), 0);
        EXPECT_TRUE (S_ISCHR (status.st_mode)) << node;
    }
    for (const auto& entry : juce::RangedDirectoryIterator (directory, true, ".*.tmp", juce::File::findFiles))
        ADD_FAILURE() << "left behind: " << entry.getFile().getFullPathName();
}

// The program itself, its standard output a pipe, writes the report through a link to
// /proc/self/fd/1, as /dev/stdout is one, into the pipe, and leaves the link a link. The
// link is the test's own: a renderer that replaced it would not replace the system's.
TEST_F (RenderPlacementTest, TheProgramWritesItsReportToStandardOutputThroughItsLink)
{
    ASSERT_EQ (::symlink ("/proc/self/fd/1", path ("stdout").c_str()), 0);
    const auto program = juce::File (KORVANELL_RENDER_PROGRAM).getFullPathName();
    const auto piped = runTool ({ program, path ("in.wav"), "-o", path ("out/a.wav"), "--report", path ("stdout") }, false);
    EXPECT_EQ (piped.exitCode, 0) << piped.text;
    // The tables come first, then the report.
    EXPECT_TRUE (juce::JSON::parse ("{" + piped.text.fromFirstOccurrenceOf ("\n{", false, false))["files"].isArray()) << piped.text;
    EXPECT_EQ (typeAt ("stdout"), S_IFLNK);

    // Standard output a file the shell opened: the report goes into that file after the
    // tables, which stay, and the file is the one the shell opened, not a new one.
    ASSERT_TRUE (file ("printed.txt").replaceWithText ({}));
    const auto inode = [this]
    {
        struct stat status;
        return ::stat (path ("printed.txt").c_str(), &status) == 0 ? status.st_ino : 0;
    };
    const auto before = inode();
    const auto redirect = "exec \"$0\" \"$@\" >> '" + path ("printed.txt") + "'"; // the folder's name is mkdtemp's: no quotes in it
    const auto redirected = runTool ({ "sh", "-c", redirect.c_str(), program, path ("in.wav"), "-o", path ("out/b.wav"), "--report", path ("stdout") }, false);
    EXPECT_EQ (redirected.exitCode, 0) << redirected.text;
    const auto printed = file ("printed.txt").loadFileAsString();
    EXPECT_TRUE (printed.startsWith ("korvanell-render: wrote")) << printed;
    EXPECT_TRUE (juce::JSON::parse ("{" + printed.fromFirstOccurrenceOf ("\n{", false, false))["files"].isArray()) << printed;
    EXPECT_EQ (inode(), before);
}
} // namespace
} // namespace RenderTesting
