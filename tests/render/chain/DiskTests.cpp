#include "chain/Output.h"
#include "chain/Render.h"
#include "commandline/Arguments.h"
#include "files/Tags.h"
#include "render/RenderFixture.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace
{
using namespace RenderTesting;

/** Renders onto a disk that fills up: a tmpfs mounted for the test, resized to hold so many pages. */
class RenderOnASmallDisk : public RenderTest
{
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        ASSERT_TRUE (disk().createDirectory());
        diskPath = disk().getFullPathName().toStdString();

        if (mount ("tmpfs", diskPath.c_str(), "tmpfs", 0, "size=4k") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs to fill (" << std::strerror (errno)
                         << "): these tests need root, or a container allowed to mount (CAP_SYS_ADMIN)";
        mounted = true;
    }

    void TearDown() override
    {
        if (mounted)
        {
            EXPECT_EQ (umount (diskPath.c_str()), 0) << std::strerror (errno);
        }
        RenderTest::TearDown();
    }

    /** Sizes the disk to hold so many pages; it must hold less than that already. */
    void resize (juce::int64 pages) const
    {
        const auto options = "size=" + std::to_string (pages * pageSize);
        ASSERT_EQ (mount ("tmpfs", diskPath.c_str(), "tmpfs", MS_REMOUNT, options.c_str()), 0) << std::strerror (errno);
    }

    /** The pages a file takes up on a tmpfs. */
    static juce::int64 pagesFor (const juce::File& f) { return (f.getSize() + pageSize - 1) / pageSize; }

    juce::File disk() const { return file ("disk"); }

    /** Empties the disk, returning the names of the files it held, hidden ones included. */
    juce::String clearDisk() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (disk(), false, "*", juce::File::findFilesAndDirectories))
        {
            names.add (entry.getFile().getFileName());
            entry.getFile().deleteRecursively();
        }
        return names.joinIntoString (" ");
    }

    static inline const juce::int64 pageSize = sysconf (_SC_PAGESIZE);
    std::string diskPath;
    bool mounted = false;
};

//==============================================================================
TEST_F (RenderOnASmallDisk, AFileThatDoesNotFitFailsWithTheSystemsReasonAndLeavesNothing)
{
    writeWav (file ("in.wav"), sine (2, 2 * 48000));

    for (const auto* name : { "out.wav", "out.aiff", "out.flac", "out.mp3", "out.opus" })
    {
        // The same seed gives the same dither, so the file has the same bytes, and size, wherever it is written.
        const juce::StringArray settings { "in.wav", "--seed", "5", "--drive", "30" };
        auto reference = settings;
        reference.addArray ({ "-o", name });
        ASSERT_EQ (runRenderer (reference).exitCode, success);
        const auto pages = pagesFor (file (name));

        // The last pages are what JUCE's writers write as they are destroyed: the last
        // buffered samples, the AIFF header, the FLAC stream information.
        for (const auto shortfall : { 0, 1, 2, 4 })
        {
            SCOPED_TRACE (juce::String (name) + ", " + juce::String (shortfall) + " pages short");
            resize (pages - shortfall);

            const auto output = disk().getChildFile (name);
            auto arguments = settings;
            arguments.addArray ({ "-o", output.getFullPathName() });
            const auto outcome = runRenderer (arguments);

            if (shortfall == 0)
            {
                EXPECT_EQ (outcome.exitCode, success) << outcome.err;
                // libsndfile gives each Ogg stream a serial number of its own: an Opus file is the same size alone.
                if (output.hasFileExtension ("opus"))
                    EXPECT_EQ (output.getSize(), file (name).getSize());
                else
                    EXPECT_EQ (contentsOf (output), contentsOf (file (name)));
                EXPECT_EQ (clearDisk(), juce::String (name));
            }
            else
            {
                EXPECT_EQ (outcome.exitCode, renderFailed);
                EXPECT_EQ (outcome.out, "");
                EXPECT_EQ (outcome.err, "korvanell-render: cannot write '" + output.getFullPathName() + "': no space left on device\n");
                EXPECT_EQ (clearDisk(), "");
            }
        }

        // A disk with no room at all: FLAC's writer fails as it is made, writing the stream's start.
        resize (1);
        ASSERT_TRUE (disk().getChildFile ("full").replaceWithData (juce::HeapBlock<char> (pageSize, true), static_cast<size_t> (pageSize)));
        const auto output = disk().getChildFile (name);
        EXPECT_EQ (runRenderer ({ "in.wav", "-o", output.getFullPathName() }).err,
                   "korvanell-render: cannot write '" + output.getFullPathName() + "': no space left on device\n");
        EXPECT_EQ (clearDisk(), "full");
    }
}

TEST_F (RenderOnASmallDisk, ADeliveryThatDoesNotFitFailsAloneAndLeavesTheOneThatDid)
{
    writeWav (file ("in.wav"), sine (2, 48000));
    const juce::StringArray run { "in.wav", "--seed", "5" };
    const std::pair<const char*, juce::StringArray> deliveries[] = { { "first.wav", {} }, { "second.flac", { "--loudness", "-20" } } };

    auto together = run;
    juce::int64 pages = -1;
    for (const auto& [name, options] : deliveries)
    {
        auto alone = run;
        alone.addArray (options);
        alone.addArray ({ "-o", name });
        ASSERT_EQ (runRenderer (alone).exitCode, success);
        pages += pagesFor (file (name));
        together.addArray ({ "--deliver", disk().getChildFile (name).getFullPathName() });
        together.addArray (options);
    }
    resize (pages);

    const auto outcome = runRenderer (together);
    EXPECT_EQ (outcome.exitCode, renderFailed);
    EXPECT_TRUE (juce::String (outcome.err).contains ("cannot write '" + disk().getChildFile ("second.flac").getFullPathName() + "': no space left on device")) << outcome.err;
    EXPECT_EQ (contentsOf (disk().getChildFile ("first.wav")), contentsOf (file ("first.wav")));
    EXPECT_EQ (clearDisk(), "first.wav");
}

TEST_F (RenderOnASmallDisk, StopsRenderingAtTheFirstFailedWrite)
{
    writeWav (file ("long.wav"), sine (2, 20 * 48000));
    resize (16);

    for (const auto matchLoudness : { false, true })
    {
        SCOPED_TRACE (matchLoudness ? "matching loudness" : "plain");
        auto settings = parseArguments ({}, directory).settings;
        if (matchLoudness)
            settings.target.emplace();

        // The loop runs at most a few slots ahead of the writing, a small part of this file.
        auto reached = 0.0;
        const auto output = disk().getChildFile ("out.wav");
        const auto outcome = render ({ file ("long.wav"), output, FileFormat::wav }, settings, [&reached] (double fraction) { reached = fraction; });

        EXPECT_EQ (outcome.exitCode, renderFailed);
        EXPECT_EQ (outcome.error, "cannot write '" + output.getFullPathName() + "': no space left on device");
        EXPECT_LT (reached, matchLoudness ? 0.75 : 0.25);
        EXPECT_EQ (clearDisk(), "");
    }
}

TEST_F (RenderOnASmallDisk, ATargetWhoseKeptOutputDoesNotFitFailsAndLeavesNothing)
{
    // A target keeps the processor's output in $TMPDIR until its gain is chosen; here that fills.
    writeWav (file ("in.wav"), sine (2, 4 * 48000));
    resize (16);
    const auto* previous = std::getenv ("TMPDIR");
    const std::string restore = previous != nullptr ? previous : "";
    ASSERT_EQ (setenv ("TMPDIR", diskPath.c_str(), 1), 0);

    const auto before = snapshot();
    const auto outcome = runRenderer ({ "in.wav", "--loudness", "-14", "-o", "out.wav" });

    if (previous != nullptr)
        setenv ("TMPDIR", restore.c_str(), 1);
    else
        unsetenv ("TMPDIR");

    EXPECT_EQ (outcome.exitCode, renderFailed);
    EXPECT_EQ (outcome.err,
               "korvanell-render: cannot render '" + file ("in.wav").getFullPathName()
                   + "': cannot keep the output in a temporary file: no space left on device\n");
    EXPECT_EQ (snapshot(), before);
    EXPECT_EQ (clearDisk(), ""); // the kept output had no name, and is gone
}

TEST_F (RenderOnASmallDisk, ADiskThatFillsOnceTheAudioIsWrittenStillTakesTheLoudnessTags)
{
    // The tags are known once the file is read back, and go into the room it kept for them, which the disk gave it as the audio was written.
    writeWav (file ("in.wav"), sine (2, 48000));
    struct Undamaged
    {
        ~Undamaged() { setDamageBeforeReadBack ({}); }
    } undamaged;

    for (const auto& target : { juce::StringArray {}, juce::StringArray { "--loudness", "-16" } })
    {
        SCOPED_TRACE (target.joinIntoString (" "));
        juce::StringArray settings { "in.wav", "--seed", "5", "--loudness-tags", "-f" };
        settings.addArray (target);
        auto reference = settings;
        reference.addArray ({ "-o", "reference.flac" });
        ASSERT_EQ (runRenderer (reference).exitCode, success);
        resize (pagesFor (file ("reference.flac")) + 8);

        // Another program takes what is left of the disk as the file is finished.
        const auto filler = disk().getChildFile ("filler").getFullPathName().toStdString();
        setDamageBeforeReadBack ([&filler] (const juce::File&)
                                 {
                                     const auto fd = ::open (filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                                     ASSERT_GE (fd, 0) << std::strerror (errno);
                                     const std::vector<char> page (static_cast<size_t> (pageSize));
                                     while (::write (fd, page.data(), page.size()) > 0)
                                     {
                                     }
                                     EXPECT_EQ (errno, ENOSPC);
                                     ::close (fd);
                                 });
        auto arguments = settings;
        arguments.addArray ({ "-o", disk().getChildFile ("out.flac").getFullPathName() });
        const auto outcome = runRenderer (arguments);
        setDamageBeforeReadBack ({});

        EXPECT_EQ (outcome.exitCode, success) << outcome.err;
        EXPECT_EQ (contentsOf (disk().getChildFile ("out.flac")), contentsOf (file ("reference.flac")));
        const auto tags = readTags (disk().getChildFile ("out.flac")).fields;
        EXPECT_TRUE (std::any_of (tags.begin(), tags.end(), [] (const auto& field)
                                  {
                                      return field.first == "REPLAYGAIN_TRACK_GAIN";
                                  }));
        clearDisk();
    }
}
} // namespace

// A report that does not fit fails the run with the system's reason and leaves no hidden
// file behind, while the output it reports on stays in place, whole.
TEST_F (RenderOnASmallDisk, ACdImageThatDoesNotFitFailsTheAlbumAndLeavesNothing)
{
    for (const auto* name : { "one.wav", "two.wav" })
        soxSynth ("in-" + juce::String (name), { "-r", "44100", "-c", "2" }, { "synth", "4.1", "sine", "300", "vol", "0.3" });
    ASSERT_TRUE (file ("album.csv").replaceWithText ("input,output\nin-one.wav,one.wav\nin-two.wav,two.wav\n"));
    auto album = [this] (const juce::File& into)
    {
        return runRenderer ({ "--manifest", "album.csv", "--album", "--loudness", "-16", "--bits", "16", "--seed", "3", "-o", into.getFullPathName(),
                              "--cd-image", into.getChildFile ("disc").getFullPathName() });
    };
    ASSERT_TRUE (file ("reference").createDirectory());
    ASSERT_EQ (album (file ("reference")).exitCode, success);
    const auto tracks = pagesFor (file ("reference/one.wav")) + pagesFor (file ("reference/two.wav"));
    const auto image = pagesFor (file ("reference/disc.bin"));

    // Short of the image's samples, and then of its CUE sheet: the tracks, written first, go with it.
    for (const auto& [pages, failing] : { std::pair (tracks + image / 2, "disc.bin"), std::pair (tracks + image, "disc.cue") })
    {
        SCOPED_TRACE (failing);
        resize (pages);
        const auto outcome = album (disk());
        EXPECT_EQ (outcome.exitCode, renderFailed);
        EXPECT_TRUE (juce::String (outcome.err).contains ("not written: the album is put in place whole, with its CD image, and cannot write the CD image's '" + disk().getChildFile (failing).getFullPathName() + "': no space left on device\n"))
            << outcome.err;
        EXPECT_EQ (clearDisk(), "");
    }

    // With room for all of it, the same bytes as on a disk with room to spare.
    resize (tracks + image + 4);
    ASSERT_EQ (album (disk()).exitCode, success);
    for (const auto* name : { "one.wav", "two.wav", "disc.bin", "disc.cue", "disc.toc", "disc-pq.txt" })
        EXPECT_EQ (contentsOf (disk().getChildFile (name)), contentsOf (file ("reference").getChildFile (name))) << name;
}

TEST_F (RenderOnASmallDisk, AReportThatDoesNotFitFailsAndLeavesNothingOfItself)
{
    writeWav (file ("in.wav"), sine (2, 4800));
    resize (1);
    ASSERT_TRUE (disk().getChildFile ("full").replaceWithData (juce::HeapBlock<char> (pageSize, true), static_cast<size_t> (pageSize)));

    const auto report = disk().getChildFile ("report.json");
    const auto outcome = runRenderer ({ "in.wav", "-o", "out.wav", "--report", report.getFullPathName() });
    EXPECT_EQ (outcome.exitCode, renderFailed);
    EXPECT_NE (outcome.err.find ("cannot write the report '" + report.getFullPathName().toStdString() + "': no space left on device"), std::string::npos) << outcome.err;
    EXPECT_EQ (readAudio (file ("out.wav")).samples.getNumChannels(), 2);
    EXPECT_EQ (clearDisk(), "full");
}
