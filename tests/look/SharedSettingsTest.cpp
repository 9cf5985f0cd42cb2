/*
 * Checks how the theme choice is read from and written to a settings file below the home folder,
 * including files that are absent, out of range, malformed or not regular files. The fixture
 * points HOME at a fresh folder before a test and puts the old value back afterwards; as the
 * environment belongs to the whole process, these tests must not run on parallel threads. A test
 * plants a file, calls loadSavedTheme or saveThemeIndex, and then judges the result by the file's
 * own content as well as by the theme returned.
 */
#include "look/SharedSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace
{
// Every test gets its own home folder, so the file starts absent and nothing real is touched.
class SharedSettingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Read before HOME is changed below, so that TearDown can put it back.
        savedHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        // Below this process's own home: parallel test processes racing for one name in the shared
        // temporary folder made the creation fail now and then.
        const auto base = savedHome.isNotEmpty() ? juce::File (savedHome)
                                                 : juce::File::getSpecialLocation (juce::File::tempDirectory);
        home = base.getNonexistentChildFile ("klam-home", {});
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with the
        // real home folder.
        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        ::setenv ("HOME", savedHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    // Spelled out here instead of asked from openSharedSettings, so that a change of folder or
    // file name shows as a failure.
    juce::File settingsFile() const { return home.getChildFile (".config/Ferrule Works/Klam.settings"); }

    void writeSettings (const juce::String& content) const
    {
        // A failed ASSERT leaves only this helper: the calling test is marked as failed but runs
        // on.
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        // Plain UTF-8 without a byte order mark and with "\n" line ends, so the file can later be
        // compared with `content` as text.
        ASSERT_TRUE (settingsFile().replaceWithText (content, false, false, "\n"));
    }

    // The value goes in unescaped, so it must not hold quotes or other XML syntax. The second key
    // stands for settings that a theme change must not lose.
    static juce::String propertiesWith (const juce::String& themeValue)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"theme\" val=\"" + themeValue
               + "\"/>\n  <VALUE name=\"window\" val=\"kept\"/>\n</PROPERTIES>\n";
    }

    // Parses the file directly, because loadSavedTheme clamps on reading and would hide a wrong
    // number on disk. The two marker texts tell an unreadable file from a missing key in a failure
    // message.
    juce::String valueInFile (const juce::String& key) const
    {
        const auto xml = juce::XmlDocument::parse (settingsFile());
        if (xml == nullptr)
            return "<no xml>";
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == key)
                return value->getStringAttribute ("val");
        return "<absent>";
    }

    juce::String savedHome;
    juce::File home;
};
} // namespace

TEST_F (SharedSettingsTest, TheFileLivesInTheApplicationDataFolderUnderFerruleWorks)
{
    const auto settings = openSharedSettings();
    EXPECT_EQ (settings->getFile(), settingsFile());
    EXPECT_EQ (settings->getFile().getParentDirectory().getParentDirectory(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
}

TEST_F (SharedSettingsTest, AFirstRunGivesGoldAndWritesNoFile)
{
    // Compares addresses: the result must be the table's own entry, not a copy with equal content.
    EXPECT_EQ (&loadSavedTheme(), &themes[0]);
    EXPECT_FALSE (settingsFile().exists());
    EXPECT_FALSE (settingsFile().getParentDirectory().exists());
}

TEST_F (SharedSettingsTest, AStoredValueIsClampedOnReadingAndTheFileIsLeftAsItWas)
{
    // The last index is 5, so 7 gives LIGHT and -2 gives GOLD, while text without a number counts
    // as 0. 4294967299 is 2^32 + 3: cut to 32 bits it would become 3 and give MINT, so LIGHT shows
    // that it is clamped before it is narrowed.
    const struct
    {
        const char* stored;
        const char* expected;
    } cases[] = {
        { "3", "MINT" }, { "7", "LIGHT" }, { "-2", "GOLD" },          { "abc", "GOLD" },
        { "", "GOLD" },  { "5", "LIGHT" }, { "-2147483648", "GOLD" }, { "4294967299", "LIGHT" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        const auto content = propertiesWith (c.stored);
        writeSettings (content);
        EXPECT_STREQ (loadSavedTheme().name, c.expected);
        EXPECT_EQ (settingsFile().loadFileAsString(), content);
    }
}

TEST_F (SharedSettingsTest, AFileThatIsNotXmlGivesGoldAndIsNotRewrittenOnReading)
{
    writeSettings ("not a settings file {");
    EXPECT_EQ (&loadSavedTheme(), &themes[0]);
    EXPECT_EQ (settingsFile().loadFileAsString(), "not a settings file {");
}

TEST_F (SharedSettingsTest, AFileInTheFrameworksBinaryFormatIsNeverReadAndIsKeptAsideOnSaving)
{
    // The binary tag, then the lowest int as the count of values: the framework's reader overflows on it.
    const char bytes[] = { 'P', 'R', 'O', 'P', 0, 0, 0, '\x80', 0 };
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
    // Written as data with an explicit size, since text functions would stop at the first zero
    // byte.
    ASSERT_TRUE (settingsFile().replaceWithData (bytes, sizeof (bytes)));

    EXPECT_EQ (&loadSavedTheme(), &themes[0]);
    // Reading alone must leave the file in place; it is moved aside by the save that follows.
    EXPECT_EQ (settingsFile().getSize(), static_cast<juce::int64> (sizeof (bytes)));

    saveThemeIndex (2);
    EXPECT_EQ (valueInFile ("theme"), "2");
    juce::MemoryBlock keptAside;
    ASSERT_TRUE (settingsFile().withFileExtension (".settings-unreadable").loadFileAsData (keptAside));
    EXPECT_EQ (keptAside, juce::MemoryBlock (bytes, sizeof (bytes)));
}

TEST_F (SharedSettingsTest, AValueWithTextBesideNestedElementsIsNeverReadAndIsKeptAsideOnSaving)
{
    // The framework's reader would write the inner element out with a null line break and crash.
    const juce::String content = "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"theme\" val=\"3\"/>\n"
                                 "  <VALUE name=\"x\"><A>text<B><C/></B></A></VALUE>\n</PROPERTIES>\n";
    writeSettings (content);

    // The file is well-formed and its theme entry of 3 would give MINT. Getting the first theme
    // shows that the file is refused as a whole, not just its odd entry.
    EXPECT_EQ (&loadSavedTheme(), &themes[0]);
    saveThemeIndex (2);
    EXPECT_EQ (valueInFile ("theme"), "2");
    EXPECT_EQ (settingsFile().withFileExtension (".settings-unreadable").loadFileAsString(), content);
}

TEST_F (SharedSettingsTest, AThemeChoiceIsWrittenBeforeTheCallReturnsAndOtherKeysSurvive)
{
    writeSettings (propertiesWith ("1"));

    saveThemeIndex (4);
    EXPECT_EQ (valueInFile ("theme"), "4");
    EXPECT_EQ (valueInFile ("window"), "kept");
    EXPECT_STREQ (loadSavedTheme().name, "VIOLET");

    // The index is clamped on writing too: 9 is stored as 5.
    saveThemeIndex (9);
    EXPECT_EQ (valueInFile ("theme"), "5");
}

TEST_F (SharedSettingsTest, AThemeChoiceCreatesTheFolderAndFileWhenAbsent)
{
    saveThemeIndex (2);
    EXPECT_EQ (valueInFile ("theme"), "2");
    EXPECT_EQ (&loadSavedTheme(), &themes[2]);
}

TEST_F (SharedSettingsTest, AFailedWriteLeavesWhatIsThereUntouched)
{
    // A plain file where the folder should be: the folder cannot be created.
    const auto blocker = home.getChildFile (".config/Ferrule Works");
    ASSERT_TRUE (blocker.getParentDirectory().createDirectory());
    ASSERT_TRUE (blocker.replaceWithText ("someone else's file"));

    saveThemeIndex (3);

    EXPECT_TRUE (blocker.existsAsFile());
    EXPECT_EQ (blocker.loadFileAsString(), "someone else's file");
    EXPECT_EQ (&loadSavedTheme(), &themes[0]);
}

TEST_F (SharedSettingsTest, ThemeIndexOfFindsTheTableEntry)
{
    for (size_t i = 0; i < themes.size(); ++i)
        EXPECT_EQ (themeIndexOf (themes[i]), static_cast<int> (i));

    // Equal content at another address: the lookup goes by identity, so the copy is not found as 3
    // and the result falls back to 0.
    const Theme copy = themes[3];
    EXPECT_EQ (themeIndexOf (copy), 0);
}

// A settings file that is a FIFO or links to a device is never read: the theme is the first one, at once.
TEST_F (SharedSettingsTest, ASettingsFileThatIsAFifoOrADeviceIsNeverRead)
{
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());

    // Opening a FIFO for reading waits for a writer, and /dev/zero has no end, so an attempt to
    // read either would hang the test instead of failing it.
    for (const bool fifo : { true, false })
    {
        if (fifo)
            ASSERT_EQ (mkfifo (settingsFile().getFullPathName().toRawUTF8(), 0600), 0);
        else
            ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (settingsFile(), true));

        EXPECT_EQ (&loadSavedTheme(), &themes[0]) << fifo;
        saveThemeIndex (3);
        EXPECT_EQ (valueInFile ("theme"), "3") << fifo;
        // The next pass creates its own entry under this name, and a leftover kept-aside file must
        // not influence it.
        ASSERT_TRUE (settingsFile().deleteFile());
        settingsFile().withFileExtension (".settings-unreadable").deleteFile();
    }
}
