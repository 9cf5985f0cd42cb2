// What the Windows build declares to Windows itself: the version resource of both deliverables, the program's
// icon, and the folders the plug-in and the standalone program keep their files in.
#if defined(_WIN32)

#include "Vst3Host.h"

#include "look/SharedSettings.h"

#include "processor/KlamProcessor.h"
#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <windows.h>

using namespace klamhost;

namespace
{
// The environment variable wins when it is set and not empty; otherwise the path compiled in
// through the macro of the same name is used, so one test build can be pointed at another program.
std::string standaloneProgramPath()
{
    const char* chosen = std::getenv ("KLAM_STANDALONE_PROGRAM");
    return chosen != nullptr && *chosen != 0 ? chosen : KLAM_STANDALONE_PROGRAM;
}

// The value found is a pointer into `info`, so it is copied up to its terminating null before
// returning. A key that is absent yields the text "(missing)", which makes the caller's comparison
// fail with a readable value instead of ending the test.
std::wstring queryString (const std::vector<char>& info, const std::wstring& key)
{
    void* value = nullptr;
    UINT length = 0;

    if (!VerQueryValueW (info.data(), key.c_str(), &value, &length) || value == nullptr)
        return L"(missing)";

    return std::wstring (static_cast<const wchar_t*> (value));
}

std::string narrow (const std::wstring& text)
{
    // Cuts each wide character down to one `char`, which keeps the text only for ASCII. The
    // strings compared here are ASCII; a company name with an accent would need a real conversion.
    return std::string (text.begin(), text.end());
}

juce::File fromEnvironment (const char* name)
{
    const char* value = std::getenv (name);
    // An unset variable becomes an empty File, which is no directory, so a caller can catch it
    // with isDirectory().
    return value != nullptr ? juce::File (juce::String::fromUTF8 (value)) : juce::File();
}
} // namespace

TEST (WindowsShell, BothDeliverablesCarryVersionOneZeroZeroZeroAndTheFiveStrings)
{
    for (const auto& path : { pluginLibraryPath(), standaloneProgramPath() })
    {
        SCOPED_TRACE (path);
        const auto wide = std::filesystem::path (path).wstring();
        DWORD ignored = 0;
        // Zero is how this call reports failure, and the size also sets the length of the buffer
        // below, so the test must stop here when it is zero.
        const auto size = GetFileVersionInfoSizeW (wide.c_str(), &ignored);
        ASSERT_GT (size, 0u) << "no version resource";

        std::vector<char> info (size);
        ASSERT_TRUE (GetFileVersionInfoW (wide.c_str(), 0, size, info.data()));

        // VerQueryValueW hands out pointers into `info` rather than copies: `fixed` and
        // `translation` hold good only while that vector lives and is not resized.
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE (VerQueryValueW (info.data(), L"\\", reinterpret_cast<void**> (&fixed), &length));
        ASSERT_NE (fixed, nullptr);
        // Each 32-bit half packs two version numbers, the first in the upper 16 bits. Version 1.0
        // in the MS half is therefore 0x00010000, and the trailing 0.0 in the LS half is 0.
        EXPECT_EQ (fixed->dwFileVersionMS, 0x00010000u);
        EXPECT_EQ (fixed->dwFileVersionLS, 0u);
        EXPECT_EQ (fixed->dwProductVersionMS, 0x00010000u);
        EXPECT_EQ (fixed->dwProductVersionLS, 0u);

        struct Translation
        {
            // Matches the resource's own layout, two 16-bit values with the language first.
            // Swapping them would build a block name that is not in the resource.
            WORD language, codePage;
        };

        Translation* translation = nullptr;
        ASSERT_TRUE (VerQueryValueW (info.data(), L"\\VarFileInfo\\Translation",
                                     reinterpret_cast<void**> (&translation), &length));
        // The length is in bytes here, so this makes sure that one whole entry is present before
        // it is read. The strings are then looked up under the first entry alone.
        ASSERT_GE (length, sizeof (Translation));
        wchar_t block[64];
        // The block name is the two values as four hexadecimal digits each, padded with zeros:
        // language 0x0409 with code page 0x04b0 gives \StringFileInfo\040904b0\. That is 25
        // characters and a null, well within the 64.
        swprintf (block, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language, translation->codePage);

        const std::pair<const wchar_t*, const char*> strings[] = {
            { L"CompanyName", "Ferrule Works" }, { L"FileDescription", "Klam" }, { L"FileVersion", "1.0.0" },
            { L"ProductName", "Klam" },          { L"ProductVersion", "1.0.0" },
        };

        for (const auto& [key, expected] : strings)
            EXPECT_EQ (narrow (queryString (info, block + std::wstring (key))), expected) << narrow (key);
    }
}

// Explorer, the taskbar and a Start-menu entry show the program's first icon.
TEST (WindowsShell, TheStandaloneProgramCarriesItsIcon)
{
    const auto wide = std::filesystem::path (standaloneProgramPath()).wstring();
    // Mapped as data, the program's resources can be read without running any of its code.
    auto* program = LoadLibraryExW (wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE (program, nullptr);
    // Looks for a group icon with the ID 1, so an icon stored under another number or a name does
    // not count. An expectation rather than an assertion, so that the library is freed after a
    // failure too.
    EXPECT_NE (FindResourceW (program, MAKEINTRESOURCEW (1), MAKEINTRESOURCEW (14)), nullptr) << "no icon group";
    FreeLibrary (program);
}

// The standalone program's audio settings offer the Windows device types the shared code is built with.
TEST (WindowsShell, TheAudioDevicesAreWasapiAndDirectSoundWithoutAsio)
{
    // The manager is only asked for its device types; no device is opened, so the test needs no
    // sound hardware.
    juce::AudioDeviceManager devices;
    juce::StringArray names;

    for (auto* type : devices.getAvailableDeviceTypes())
        names.add (type->getTypeName());

    // These are the names JUCE gives its device types, WASAPI being "Windows Audio". The first
    // check prints the whole list when it fails, which helps with the others as well.
    EXPECT_TRUE (names.contains ("Windows Audio")) << names.joinIntoString (", ").toStdString();
    EXPECT_TRUE (names.contains ("Windows Audio (Exclusive Mode)"));
    EXPECT_TRUE (names.contains ("DirectSound"));
    EXPECT_FALSE (names.contains ("ASIO"));
}

// The test runs under a Wine prefix of its own, whose folders stand for the user's.
TEST (WindowsShell, SettingsAndPresetsLiveInTheUsersWindowsFolders)
{
    // Taken from the environment, independently of JUCE's own folder lookup, so that the two can
    // be compared. The assertion keeps an unset variable from passing as an empty path.
    const auto appData = fromEnvironment ("APPDATA");
    ASSERT_TRUE (appData.isDirectory());
    EXPECT_EQ (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory), appData);

    const auto shared = openSharedSettings();
    EXPECT_EQ (shared->getFile(), appData.getChildFile ("Ferrule Works").getChildFile ("Klam.settings"));

    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    EXPECT_EQ (KlamProcessor::getUserPresetFolder(),
               documents.getChildFile ("Ferrule Works").getChildFile ("Klam Presets"));
    // The documents folder is checked only for lying somewhere below the user's profile, as its
    // own name is up to Windows.
    EXPECT_TRUE (documents.isAChildOf (fromEnvironment ("USERPROFILE"))) << documents.getFullPathName();
}

// Windows file names ignore case: a preset saved under one spelling is found, listed once and replaced under
// any other, and an extension in capitals counts.
TEST (WindowsShell, UserPresetFileNamesIgnoreCase)
{
    const auto folder = KlamProcessor::getUserPresetFolder();
    // Removes the preset folder of whichever user runs the test, with everything in it, here and
    // again at the end. The list checked below must hold nothing but what this test saves.
    folder.deleteRecursively();

    KlamProcessor processor;
    ASSERT_TRUE (processor.saveUserPreset ("Glue"));
    ASSERT_TRUE (folder.getChildFile ("GLUE.klam").existsAsFile());
    ASSERT_TRUE (folder.getChildFile ("glue.KLAM").existsAsFile());

    // Changes nothing but the case of the extension, so the file on disk is now GLUE.KLAM. Saving
    // "glue" must then replace that file: a second entry, or a listing that looks only for a
    // lower-case extension, would fail the comparison with the single name GLUE.
    ASSERT_TRUE (folder.getChildFile ("GLUE.klam").moveFileTo (folder.getChildFile ("GLUE.KLAM")));
    ASSERT_TRUE (processor.saveUserPreset ("glue"));
    EXPECT_EQ (processor.listUserPresets(), juce::StringArray ("GLUE"));

    // A second processor has saved nothing itself, so its current preset name can only come from
    // the load.
    KlamProcessor other;
    other.loadUserPreset ("GLUE");
    EXPECT_EQ (other.getCurrentPresetName(), "GLUE");
    folder.deleteRecursively();
}

#endif
