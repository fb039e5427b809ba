// Whole transfers at an offset, which the spool, the output file and the input stream
// make through one helper: a read that meets the file's end is short and not a failure,
// so that a caller can tell a file cut short from one the system cannot read.

#include "RenderFixture.h"

#include "files/Descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace RenderTesting
{
namespace
{
using RenderDescriptorsTest = RenderTest;

TEST_F (RenderDescriptorsTest, ReadsUpToTheFileEndAndFailsOnlyWhereTheSystemDoes)
{
    ASSERT_TRUE (file ("ten").replaceWithText ("0123456789"));
    const auto path = file ("ten").getFullPathName().toStdString();
    const auto descriptor = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (descriptor, 0);

    struct Case
    {
        off_t offset;
        size_t numBytes;
        size_t done;
        const char* bytes;
    };
    for (const auto& [offset, numBytes, done, bytes] : { Case { 2, 5, 5, "23456" }, Case { 6, 8, 4, "6789" }, Case { 10, 3, 0, "" }, Case { 40, 3, 0, "" } })
    {
        char read[16] = {};
        const auto transfer = KorvanellRender::readAt (descriptor, read, numBytes, offset);
        EXPECT_FALSE (transfer.failed) << offset;
        EXPECT_EQ (transfer.done, done) << offset;
        EXPECT_EQ (std::string (read, transfer.done), bytes) << offset;
    }
    ::close (descriptor);

    const auto writeOnly = ::open (path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE (writeOnly, 0);
    char read[4] = {};
    errno = 0;
    const auto refused = KorvanellRender::readAt (writeOnly, read, sizeof (read), 0);
    EXPECT_TRUE (refused.failed);
    EXPECT_EQ (refused.done, 0u);
    EXPECT_EQ (errno, EBADF);
    ::close (writeOnly);
}

TEST_F (RenderDescriptorsTest, WritesAllAtTheOffsetAndFailsWhereTheSystemRefuses)
{
    ASSERT_TRUE (file ("ten").replaceWithText ("0123456789"));
    const auto path = file ("ten").getFullPathName().toStdString();

    const auto descriptor = ::open (path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE (descriptor, 0);
    const auto written = KorvanellRender::writeAt (descriptor, "abcdef", 6, 7);
    EXPECT_FALSE (written.failed);
    EXPECT_EQ (written.done, 6u);
    ::close (descriptor);
    EXPECT_EQ (file ("ten").loadFileAsString(), "0123456abcdef");

    const auto readOnly = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (readOnly, 0);
    errno = 0;
    const auto refused = KorvanellRender::writeAt (readOnly, "xy", 2, 0);
    EXPECT_TRUE (refused.failed);
    EXPECT_EQ (refused.done, 0u);
    EXPECT_EQ (errno, EBADF);
    ::close (readOnly);
    EXPECT_EQ (file ("ten").loadFileAsString(), "0123456abcdef");
}
} // namespace
} // namespace RenderTesting
