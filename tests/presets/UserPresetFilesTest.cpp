/*
 * Saves, lists and loads user presets as real files and checks the outcome both in the processor
 * and on disk. The fixture clears the preset folder's parent around each test, so tests that need
 * hand-made files create the folder first. Together the tests pin down how a typed name becomes a
 * file name, which files are listed and accepted, and that a refused load or a failed save leaves
 * the processor's state as it was. Some of them change settings of the whole process, the HOME
 * variable or the file size limit, and put them back.
 */
#include "presets/UserPresetFiles.h"
#include "ParameterAccess.h"
#include "processor/KlamProcessor.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
/** Each test starts with no preset folder (HOME is a scratch folder for the test run). */
class UserPresets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = KlamProcessor::getUserPresetFolder();
        ASSERT_TRUE (folder.getFullPathName().startsWith (
            juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName()));
        // The parent goes too, not just the preset folder, because one test puts a file beside the
        // folder and another counts what the parent holds.
        folder.getParentDirectory().deleteRecursively();
    }

    void TearDown() override { folder.getParentDirectory().deleteRecursively(); }

    juce::File folder;
};
} // namespace

TEST_F (UserPresets, TheFolderIsInDocumentsAndOnlyASaveCreatesIt)
{
    EXPECT_EQ (folder, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                           .getChildFile ("Ferrule Works/Klam Presets"));

    KlamProcessor p;
    // With no folder on disk the listing is empty and a load does nothing; neither may create the
    // folder as a side effect.
    EXPECT_TRUE (KlamProcessor::listUserPresets().isEmpty());
    p.loadUserPreset ("ANY");
    EXPECT_FALSE (folder.exists());

    EXPECT_TRUE (p.saveUserPreset ("first"));
    EXPECT_TRUE (folder.isDirectory());
}

TEST_F (UserPresets, TypedNamesAreTrimmedUpperCasedAndCleaned)
{
    struct Case
    {
        const char* typed;
        const char* saved; // empty: nothing is saved
    };

    // Separators and wildcard characters are dropped but dots stay: "../../escape" loses its two
    // slashes and becomes "....ESCAPE", an ordinary file name inside the folder. For the same
    // reason ".." can be saved, as the file "...klam". A name with nothing left after cleaning is
    // refused.
    const Case cases[] = {
        { "  my mix  ", "MY MIX" },
        { "a/b:c", "ABC" },
        { "V1.2", "V1.2" },
        { "   ", "" },
        { "/:*?|", "" },
        { "..", ".." },
        { ".", "." },
        { "../../escape", "....ESCAPE" },
        { "~/home", "~HOME" },
    };

    for (const auto& c : cases)
    {
        KlamProcessor p;
        // A known starting preset lets the checks below tell a refused save, which keeps the name
        // DRUM BUS PUNCH, from one that renames.
        p.applyPreset (2);
        const auto expected = juce::String::fromUTF8 (c.saved);

        EXPECT_EQ (KlamProcessor::normalisePresetName (juce::String::fromUTF8 (c.typed)), expected) << c.typed;
        EXPECT_EQ (p.saveUserPreset (juce::String::fromUTF8 (c.typed)), expected.isNotEmpty()) << c.typed;

        if (expected.isEmpty())
        {
            EXPECT_EQ (p.getCurrentPresetName(), "DRUM BUS PUNCH") << c.typed;
            continue;
        }

        // Not getChildFile: it would take the leading '~' as the home folder.
        EXPECT_TRUE (juce::File (folder.getFullPathName() + "/" + expected + ".klam").existsAsFile()) << c.typed;
        EXPECT_EQ (p.getCurrentPresetName(), expected) << c.typed;
        // Saving changes the name but not the program number, and the values just saved become the
        // ones that count as unmodified.
        EXPECT_EQ (p.getCurrentProgram(), 2) << c.typed;
        EXPECT_FALSE (p.isPresetModified()) << c.typed;
        EXPECT_TRUE (KlamProcessor::listUserPresets().contains (expected)) << c.typed;
    }

    // Nothing was written anywhere but the folder.
    EXPECT_EQ (folder.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
    // Taken as a path from the preset folder, "../../escape" would have ended up two levels
    // higher, which is where this looks.
    EXPECT_FALSE (folder.getParentDirectory().getParentDirectory().getChildFile ("ESCAPE.klam").exists());
}

TEST_F (UserPresets, AVeryLongNameIsShortenedToAFileNameThatWorks)
{
    KlamProcessor p;
    ASSERT_TRUE (p.saveUserPreset (juce::String::repeatedString ("x", 300)));

    const auto name = p.getCurrentPresetName();
    // The 300 characters are cut to 128. With the five of ".klam" that makes 133, well below the
    // 255 bytes that common Linux file systems allow for a name.
    EXPECT_EQ (name, juce::String::repeatedString ("X", 128));
    EXPECT_TRUE (KlamProcessor::listUserPresets().contains (name));
}

TEST_F (UserPresets, TheListingIsSortedWithoutRegardToCaseAndShowsOnlyPresetFiles)
{
    ASSERT_TRUE (folder.createDirectory());
    // The extension counts in either case and only the last one is removed, so "V1.2.klam" gives
    // "V1.2". A file called just ".klam" has nothing in front of the dot and is listed under its
    // full name. A case-sensitive sort would put GAMMA before beta.
    for (const auto* name : { "beta.klam", "Alpha.klam", "GAMMA.KLAM", "notes.txt", ".klam", "V1.2.klam" })
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("<KLAM/>"));
    // A folder with the right ending is not a preset and must be missing from the list.
    ASSERT_TRUE (folder.getChildFile ("sub.klam").createDirectory());

    const juce::StringArray expected{ ".klam", "Alpha", "beta", "GAMMA", "V1.2" };
    EXPECT_EQ (KlamProcessor::listUserPresets(), expected);
}

#if !JUCE_WINDOWS
TEST_F (UserPresets, AFileNameThatIsNotWellFormedUtf8IsLeftOutAndATildeNameStaysInTheFolder)
{
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("GOOD.klam").replaceWithText ("<KLAM/>"));
    ASSERT_TRUE (juce::File (folder.getFullPathName() + "/~HOME.klam")
                     .replaceWithText ("<KLAM><PARAM id=\"mix\" value=\"25\"/></KLAM>"));

    // Overlong forms, which the framework's own listing would copy past the end of a string's block.
    const std::string badName =
        folder.getFullPathName().toStdString() + "/\xC1\x81\xC1\x81\xC1\x81\xC1\x81\xC1\x81.klam";
    // Created through C stdio, so that the raw bytes of the name reach the file system without
    // passing through a juce::String.
    std::FILE* bad = std::fopen (badName.c_str(), "w");
    ASSERT_NE (bad, nullptr);
    std::fputs ("<KLAM/>", bad);
    std::fclose (bad);

    const juce::StringArray expected{ "GOOD", "~HOME" };
    EXPECT_EQ (KlamProcessor::listUserPresets(), expected);

    KlamProcessor p;
    // The default mix is 100, so a value of 25 can only come from the file in the preset folder.
    p.loadUserPreset ("~HOME");
    EXPECT_FLOAT_EQ (raw (p, ParameterIds::mix), 25.0f);
}
#endif

TEST_F (UserPresets, SaveAndLoadRoundTripTheValues)
{
    KlamProcessor p;
    // Preset 4 plus two edited values gives the file contents that differ from the defaults of the
    // processor that loads it.
    p.applyPreset (4);
    setRaw (p, ParameterIds::threshold, -31.4f);
    setRaw (p, ParameterIds::hpf, 77.0f);
    ASSERT_TRUE (p.saveUserPreset ("v1.2"));

    KlamProcessor other;
    other.loadUserPreset ("V1.2");

    for (const auto* id : ParameterIds::all)
        EXPECT_FLOAT_EQ (raw (other, id), raw (p, id)) << id;

    EXPECT_EQ (other.getCurrentPresetName(), "V1.2");
    // Loading a user preset leaves the program number alone: the file was saved on program 4, yet
    // the second processor stays on 0.
    EXPECT_EQ (other.getCurrentProgram(), 0);
    EXPECT_FALSE (other.isPresetModified());
}

TEST_F (UserPresets, TheFileIsTheParameterTreeAsDefaultXmlText)
{
    KlamProcessor p;
    ASSERT_TRUE (p.saveUserPreset ("plain"));

    // The text is compared exactly: CRLF line ends, entries in alphabetical order of their ids,
    // and defaults written out. The root carries no preset or program attribute, since no state
    // has been restored into this processor.
    EXPECT_EQ (folder.getChildFile ("PLAIN.klam").loadFileAsString(),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KLAM>\r\n"
               "  <PARAM id=\"attack\" value=\"5.0\"/>\r\n  <PARAM id=\"hpf\" value=\"0.0\"/>\r\n"
               "  <PARAM id=\"makeup\" value=\"0.0\"/>\r\n  <PARAM id=\"mix\" value=\"100.0\"/>\r\n"
               "  <PARAM id=\"ratio\" value=\"0.0\"/>\r\n  <PARAM id=\"release\" value=\"4.0\"/>\r\n"
               "  <PARAM id=\"threshold\" value=\"-12.5\"/>\r\n</KLAM>\r\n");
}

TEST_F (UserPresets, LoadingFollowsTheRestoreRules)
{
    struct Case
    {
        const char* what;
        const char* text;
        bool loads;
        // The hpf value expected after the load; 123 means that the value set beforehand was kept.
        float hpf;
    };

    // A file is taken or refused as a whole: in the case with bytes that are not UTF-8, a valid
    // hpf entry of 45 comes first and still must not be applied. The first case names preset X and
    // program 3 in its root, and both are ignored.
    const Case cases[] = {
        { "no entry for hpf keeps it", "<KLAM preset=\"X\" program=\"3\"><PARAM id=\"mix\" value=\"50\"/></KLAM>", true,
          123.0f },
        { "an entry without a value gives the default", "<KLAM><PARAM id=\"hpf\"/></KLAM>", true, 0.0f },
        { "a lower-case root loads", "<klam><PARAM id=\"hpf\" value=\"45\"/></klam>", true, 45.0f },
        { "another root is ignored", "<PRESET><PARAM id=\"hpf\" value=\"45\"/></PRESET>", false, 123.0f },
        { "text that is not XML is ignored", "hpf = 45", false, 123.0f },
        { "text that is not UTF-8 is ignored", "<KLAM><PARAM id=\"hpf\" value=\"45\"/>\xff\xfe<K\xff\xff</KLAM>", false,
          123.0f },
        { "an overlong UTF-8 form is ignored", "<KLAM preset=\"A\xC1\x87\"><PARAM id=\"hpf\" value=\"45\"/></KLAM>",
          false, 123.0f },
        { "a byte order mark is skipped", "\xEF\xBB\xBF<KLAM><PARAM id=\"hpf\" value=\"45\"/></KLAM>", true, 45.0f },
        { "an empty file is ignored", "", false, 123.0f },
    };

    ASSERT_TRUE (folder.createDirectory());

    for (const auto& c : cases)
    {
        // Written as raw bytes, because some cases hold sequences that are not valid UTF-8 and
        // must reach the file unchanged.
        ASSERT_TRUE (folder.getChildFile ("CASE.klam").replaceWithData (c.text, std::strlen (c.text)));
        KlamProcessor p;
        p.applyPreset (1);
        // Moves hpf away from preset 1, so the processor counts as modified before the load. A
        // refused file leaves it that way, and an accepted one clears the flag.
        setRaw (p, ParameterIds::hpf, 123.0f);
        p.loadUserPreset ("CASE");

        EXPECT_FLOAT_EQ (raw (p, ParameterIds::hpf), c.hpf) << c.what;
        EXPECT_EQ (p.getCurrentPresetName(), c.loads ? "CASE" : "MIX BUS KLAM") << c.what;
        EXPECT_EQ (p.getCurrentProgram(), 1) << c.what;
        EXPECT_EQ (p.isPresetModified(), !c.loads) << c.what;
    }
}

TEST_F (UserPresets, NoNameReadsAFileOutsideTheFolder)
{
    const auto outside = folder.getParentDirectory().getChildFile ("OUTSIDE.klam");
    ASSERT_TRUE (folder.createDirectory());
    // The mix of 5 differs from the default of 100, so reading this file would show in the checks
    // below.
    ASSERT_TRUE (outside.replaceWithText ("<KLAM><PARAM id=\"mix\" value=\"5\"/></KLAM>"));

    for (const auto* name : { "../OUTSIDE", "sub/../../OUTSIDE", "~/OUTSIDE", "" })
    {
        KlamProcessor p;
        p.loadUserPreset (outside.getFullPathName().dropLastCharacters (6));
        p.loadUserPreset (name);
        EXPECT_FLOAT_EQ (raw (p, ParameterIds::mix), 100.0f) << name;
        EXPECT_EQ (p.getCurrentPresetName(), "DEFAULT") << name;
    }
}

TEST_F (UserPresets, AListedNameWithTheExtensionInUpperCaseLoads)
{
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("LOUD.KLAM").replaceWithText ("<KLAM><PARAM id=\"mix\" value=\"5\"/></KLAM>"));

    KlamProcessor p;
    // On a case-sensitive file system, adding ".klam" to the name would miss LOUD.KLAM, so the
    // load has to accept the same spellings as the listing.
    p.loadUserPreset ("LOUD");
    EXPECT_FLOAT_EQ (raw (p, ParameterIds::mix), 5.0f);
}

TEST_F (UserPresets, AUserPresetWithABuiltInNameAimsAtThatTarget)
{
    KlamProcessor p;
    ASSERT_TRUE (p.saveUserPreset ("drum bus punch"));
    EXPECT_TRUE (KlamProcessor::listUserPresets().contains ("DRUM BUS PUNCH"));
    // The values are still the defaults, whose own target is 3; the 5 comes from the name alone.
    EXPECT_FLOAT_EQ (p.getListenTarget(), 5.0f);
}

TEST_F (UserPresets, AfterARestoreTheFileCarriesTheStateAttributesAndLoadingIgnoresThem)
{
    KlamProcessor p;
    p.applyPreset (3);
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    // Restoring a state, even the processor's own, brings the preset and program attributes into
    // the parameter tree, and the next save writes them to the file.
    p.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    ASSERT_TRUE (p.saveUserPreset ("restored"));

    const auto xml = juce::parseXML (folder.getChildFile ("RESTORED.klam"));
    ASSERT_NE (xml, nullptr);
    // The attribute still holds the name from the restored state, not the name the file was saved
    // under.
    EXPECT_EQ (xml->getStringAttribute ("preset"), "MASTER TOUCH");
    EXPECT_EQ (xml->getStringAttribute ("program"), "3");

    KlamProcessor other;
    other.loadUserPreset ("RESTORED");
    // The name comes from the file name and the program stays at the loading processor's 0,
    // although the file says MASTER TOUCH and 3.
    EXPECT_EQ (other.getCurrentPresetName(), "RESTORED");
    EXPECT_EQ (other.getCurrentProgram(), 0);
}

TEST_F (UserPresets, ASaveThatCannotWriteChangesNothing)
{
    KlamProcessor p;
    p.applyPreset (2);
    ASSERT_TRUE (p.saveUserPreset ("KEEP"));
    const auto file = folder.getChildFile ("KEEP.klam");
    const auto before = file.loadFileAsString();

    // Other values than those in the file, so a save that got through would change its contents.
    p.applyPreset (4);

    // A size limit of a few bytes makes the write come up short, even for root.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit returns an error; by default the signal would
    // end the process.
    rlimit previous{};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
    rlimit tiny = previous;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    tiny.rlim_cur = 16;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &tiny), 0);
    // The result is checked only after the limit is lifted, because the limit covers the whole
    // process and would also cut short other files, such as a test report.
    const bool saved = p.saveUserPreset ("KEEP");
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (saved);
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (p.getCurrentPresetName(), "PARALLEL SMASH");
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 1) << "a temporary file was left";
}

TEST_F (UserPresets, ASaveWhereAFileBlocksTheFolderReturnsFalse)
{
    ASSERT_TRUE (folder.getParentDirectory().createDirectory());
    // A plain file under the folder's own name makes it impossible to create the folder.
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));

    KlamProcessor p;
    EXPECT_FALSE (p.saveUserPreset ("MINE"));
    EXPECT_EQ (p.getCurrentPresetName(), "DEFAULT");
    // The file in the way must neither be replaced nor written to.
    EXPECT_EQ (folder.loadFileAsString(), "not a folder");
}

// A host scans the folder whenever the preset menu opens: a link there to a device (which never ends) or a FIFO
// (whose open waits for a writer) must neither be listed nor read, and must not stall or crash the host.
TEST_F (UserPresets, ALinkToADeviceOrAFifoInTheFolderIsSkippedNeverRead)
{
    // A home of its own: the other tests of this suite, run in parallel, clear the shared preset folder.
    struct ScopedHome
    {
        // Members are initialised in the order of their declaration, and home is built from saved,
        // so saved has to come first.
        juce::String saved = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        juce::File home = juce::File (saved).getNonexistentChildFile ("klam-home", {});

        ScopedHome()
        {
            home.createDirectory();
            ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        }

        // Runs on every return from the test, a failed ASSERT included, so HOME does not stay
        // pointed at the scratch folder.
        ~ScopedHome()
        {
            ::setenv ("HOME", saved.toRawUTF8(), 1);
            home.deleteRecursively();
        }
    } const scopedHome;

    // Looked up again now that HOME has changed; the fixture's folder was worked out before and
    // still points into the old home.
    const auto presets = KlamProcessor::getUserPresetFolder();
    ASSERT_TRUE (presets.getFullPathName().startsWith (scopedHome.home.getFullPathName()));
    ASSERT_TRUE (presets.createDirectory());
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (presets.getChildFile ("ZERO.klam"), false));
    ASSERT_EQ (mkfifo (presets.getChildFile ("PIPE.klam").getFullPathName().toRawUTF8(), 0600), 0);

    KlamProcessor p;
    // A real preset next to the two special files shows that the listing skips them and carries
    // on, rather than giving up.
    ASSERT_TRUE (p.saveUserPreset ("REAL"));
    EXPECT_EQ (KlamProcessor::listUserPresets(), juce::StringArray ({ "REAL" }));
    // The search itself must come back empty-handed, so that no caller receives a path to the
    // device.
    EXPECT_EQ (findUserPresetFile ("ZERO"), juce::File());

    for (const char* name : { "ZERO", "PIPE" })
    {
        // Asks for the names directly, as the listing never offers them; the current name staying
        // REAL shows that the load was refused.
        p.loadUserPreset (name);
        EXPECT_EQ (p.getCurrentPresetName(), "REAL") << name;
    }
}
