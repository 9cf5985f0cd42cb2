#include "look/SharedSettings.h"

#include "readers/NumberText.h"
#include "readers/StoredXml.h"

namespace
{
const char* const themeKey = "theme";

int clampThemeIndex (int index)
{
    return juce::jlimit (0, static_cast<int> (themes.size()) - 1, index);
}

juce::PropertiesFile::Options sharedSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Klam";
#if JUCE_LINUX || JUCE_BSD
    // The framework's Linux default is a folder directly in the home folder; keep the file with the
    // other per-user application data instead.
    options.folderName = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                             .getChildFile ("Ferrule Works")
                             .getFullPathName();
#else
    options.folderName = "Ferrule Works";
#endif
    options.filenameSuffix = ".settings";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

bool isReadable (const juce::File& file)
{
    return !file.exists() || isReadableStoredXmlFile (file);
}
} // namespace

std::unique_ptr<juce::PropertiesFile> openSharedSettings()
{
    const auto options = sharedSettingsOptions();
    const auto file = options.getDefaultFile();

    // A file the framework's reader would hang or overrun on is kept beside the new one, unread.
    if (!isReadable (file))
        file.moveFileTo (file.withFileExtension (".settings-unreadable"));

    return std::make_unique<juce::PropertiesFile> (options);
}

const Theme& loadSavedTheme()
{
    const auto options = sharedSettingsOptions();

    // Reading never touches the file: one the framework cannot read counts as no file.
    if (!isReadable (options.getDefaultFile()))
        return themes[0];

    // Checked just above, so not through openSharedSettings, which would read and check it again.
    // Nothing is changed, so the file object writes nothing when it goes.
    const juce::PropertiesFile settings (options);
    return themes[static_cast<size_t> (clampThemeIndex (readWholeNumberText (settings.getValue (themeKey, "0"))))];
}

void saveThemeIndex (int index)
{
    const auto settings = openSharedSettings();
    settings->setValue (themeKey, clampThemeIndex (index));

    // Written now rather than after the object's save delay, which would never come.
    const juce::ScopedLock lock (settings->getLock());
    settings->saveIfNeeded();
}

int themeIndexOf (const Theme& theme)
{
    for (size_t i = 0; i < themes.size(); ++i)
        if (&themes[i] == &theme)
            return static_cast<int> (i);

    return 0;
}
