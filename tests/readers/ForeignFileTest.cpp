/*
 * Checks how files of unknown origin are opened and read: the size bound, the kinds of path that
 * are refused and the reason given for each, and seeking within a large file. The fixture gives
 * each test an empty folder of its own and removes it afterwards, so the tests can create links
 * and pipes freely.
 */
#include "readers/ForeignFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
class ForeignFiles : public ::testing::Test
{
protected:
    // ctest runs each test in its own process, several at once: the process id keeps their folders apart.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("klam-foreign-file-test-" + juce::String (getpid()), "", false);

    // A failed ASSERT here keeps the test body from running without its folder.
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    // Builds the path without creating anything, so it also serves for files that must be missing.
    juce::File file (const char* name) const { return folder.getChildFile (name); }
};
} // namespace

TEST_F (ForeignFiles, ReadsARegularFileBoundedByTheBytesItHolds)
{
    ASSERT_TRUE (file ("ten").replaceWithText ("0123456789"));
    // The link is made from its target: the argument is the new link's path, and false forbids
    // overwriting.
    ASSERT_TRUE (file ("ten").createSymbolicLink (file ("link"), false));
    juce::MemoryBlock bytes;
    juce::String error;

    for (const char* name : { "ten", "link" })
    {
        EXPECT_TRUE (ForeignFile::readAll (file (name), 10, bytes, error)) << name << ": " << error;
        EXPECT_EQ (bytes.toString(), "0123456789") << name;
    }

    // The bound is inclusive: ten bytes pass with a limit of 10 and are refused with 9.
    EXPECT_FALSE (ForeignFile::readAll (file ("ten"), 9, bytes, error));
    EXPECT_EQ (error, "it is larger than 9 bytes");

    // A device reports no size at all and never ends: the bound is on what is read, and a device is not read.
    EXPECT_FALSE (ForeignFile::readAll (juce::File ("/dev/zero"), 1 << 20, bytes, error));
    EXPECT_EQ (error, "it is a device, not a file");
}

TEST_F (ForeignFiles, RefusesWhatIsNotARegularFileWithoutOpeningIt)
{
    ASSERT_EQ (mkfifo (file ("fifo").getFullPathName().toRawUTF8(), 0600), 0);
    // The link has to be judged by what it leads to, as a link to a regular file is accepted
    // above.
    ASSERT_TRUE (juce::File ("/dev/null").createSymbolicLink (file ("null-link"), false));

    const std::pair<juce::File, const char*> cases[] = {
        { file ("fifo"), "it is a FIFO (a named pipe), not a file" }, // an open would wait for a writer
        { file ("null-link"), "it is a device, not a file" },
        { folder, "it is a folder" },
        { file ("missing"), "no such file" },
        { file ("missing/below"), "no such file" },
    };

    for (const auto& [path, reason] : cases)
    {
        juce::String error;
        EXPECT_EQ (ForeignFile::open (path, error), nullptr) << path.getFullPathName();
        EXPECT_EQ (error, reason) << path.getFullPathName();
        // The description made without an open must match the error that open() gives.
        EXPECT_EQ (ForeignFile::describeUnreadable (path), reason);
    }
}

TEST_F (ForeignFiles, SeeksAndReadsAcrossItsBuffer)
{
    juce::MemoryBlock data (200000);
    // Since 31 is odd, the pattern takes 256 steps to repeat, so a read that is off by 1 to 255
    // bytes cannot match.
    for (size_t i = 0; i < data.getSize(); ++i)
        data[i] = static_cast<char> (i * 31);
    ASSERT_TRUE (file ("data").replaceWithData (data.getData(), data.getSize()));

    juce::String error;
    const auto in = ForeignFile::open (file ("data"), error);
    ASSERT_NE (in, nullptr) << error;
    EXPECT_EQ (in->getTotalLength(), 200000);

    char got[1000];
    // The reads at 65000 and 131000 straddle 65536 and 131072, the one at 0 goes backwards, and
    // the last has just 500 bytes left.
    for (const juce::int64 at : { juce::int64 (65000), juce::int64 (0), juce::int64 (131000), juce::int64 (199500) })
    {
        ASSERT_TRUE (in->setPosition (at));
        const auto n = in->read (got, sizeof (got));
        const auto expected = juce::jmin<juce::int64> (1000, 200000 - at);
        ASSERT_EQ (n, expected) << at;
        EXPECT_EQ (std::memcmp (got, static_cast<const char*> (data.getData()) + at, static_cast<size_t> (n)), 0) << at;
    }

    // The last read was cut short by the end of the file, which must count as exhausted and not as
    // an error.
    EXPECT_TRUE (in->isExhausted());
    EXPECT_EQ (in->getError(), "");
}
