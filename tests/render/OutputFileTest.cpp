#include "render/OutputFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
class OutputFiles : public ::testing::Test
{
protected:
    // ctest runs each test in its own process, several at once: the process id keeps their folders apart.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("klam-output-file-test-" + juce::String (getpid()), "", false);

    void SetUp() override { ASSERT_TRUE (folder.getChildFile ("sub").createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    static bool writeFinished (OutputFile& file, const char* text)
    {
        return file.open() && file.getStream().writeText (text, false, false, nullptr) && file.finish();
    }
};
} // namespace

// When one output cannot be put in place, those already moved are put back: the old file returns, and a file
// that was new goes again.
TEST_F (OutputFiles, WhenOneCannotBePutInPlaceTheOthersArePutBack)
{
    const auto replaced = folder.getChildFile ("replaced.txt");
    ASSERT_TRUE (replaced.replaceWithText ("old"));

    OutputFile first (replaced, true), second (folder.getChildFile ("new.txt"), true),
        third (folder.getChildFile ("sub/lost.txt"), true);
    ASSERT_TRUE (writeFinished (first, "new first"));
    ASSERT_TRUE (writeFinished (second, "new second"));
    ASSERT_TRUE (writeFinished (third, "new third"));

    // The third's folder goes, with its finished temporary file, after every check at the start passed.
    ASSERT_TRUE (folder.getChildFile ("sub").deleteRecursively());

    juce::String error;
    EXPECT_FALSE (OutputFile::commitAll ({ &first, &second, &third }, error));
    EXPECT_TRUE (error.startsWith ("cannot move the finished file into place as ")) << error;
    EXPECT_EQ (replaced.loadFileAsString(), "old");
    EXPECT_FALSE (folder.getChildFile ("new.txt").exists());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1);
}

TEST_F (OutputFiles, AllInPlaceLeaveNoSecondLinkBehind)
{
    const auto replaced = folder.getChildFile ("replaced.txt");
    ASSERT_TRUE (replaced.replaceWithText ("old"));
    OutputFile first (replaced, true), second (folder.getChildFile ("new.txt"), false);
    ASSERT_TRUE (writeFinished (first, "new first"));
    ASSERT_TRUE (writeFinished (second, "new second"));

    juce::String error;
    ASSERT_TRUE (OutputFile::commitAll ({ &first, &second }, error)) << error;
    EXPECT_EQ (replaced.loadFileAsString(), "new first");
    EXPECT_EQ (folder.getChildFile ("new.txt").loadFileAsString(), "new second");
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 2);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
}
