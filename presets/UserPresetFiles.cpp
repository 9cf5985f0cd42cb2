// User preset files of KlamProcessor: one XML file per preset in the user's Documents folder.

#include "presets/UserPresetFiles.h"

#include "presets/PresetLocks.h"
#include "processor/KlamProcessor.h"
#include "readers/StoredXml.h"

#include <algorithm>
#include <cstring>
#include <memory>

#if !JUCE_WINDOWS
#include <dirent.h>
#endif

namespace
{
constexpr const char* presetExtension = ".klam";

/** The file of preset `name` directly inside `folder`, or an invalid File when the name could
    reach anywhere else. */
juce::File presetFileIn (const juce::File& folder, const juce::String& name)
{
    // The name must stay one path component. getChildFile is not used: it would resolve a
    // separator or a leading '~' (a home folder) in the name. The extension always follows the
    // name, so "." and ".." become ordinary file names ("..klam", "...klam").
    if (name.isEmpty() || name.containsAnyOf ("/\\"))
        return {};

    const juce::File file (folder.getFullPathName() + juce::File::getSeparatorString() + name + presetExtension);
    return file.getParentDirectory() == folder ? file : juce::File();
}

/** Writes `xml` to a temporary file beside `target` and moves it over the target only when every
    byte reached the disk. */
bool writeReplacing (const juce::XmlElement& xml, const juce::File& target)
{
    juce::MemoryOutputStream text;
    xml.writeTo (text);

    // A temporary name that the "*.klam" listing never shows, even when a crash leaves it behind.
    const juce::TemporaryFile temporary (
        target, target.getSiblingFile (target.getFileName() + ".tmp"
                                       + juce::String::toHexString (juce::Random::getSystemRandom().nextInt())));

    {
        juce::FileOutputStream out (temporary.getFile());

        if (!out.openedOk() || !out.write (text.getData(), text.getDataSize()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // The stream does not report a short write (a full disk, a size limit): check the length, so
    // that a truncated file never replaces a good one.
    if (temporary.getFile().getSize() != static_cast<juce::int64> (text.getDataSize()))
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}

/** The files directly inside `folder`. On Linux a file name is any bytes, and the framework's listing
    turns each into a string unchecked: an overlong UTF-8 form in a name overflows the string's heap
    block there. So the folder is read here, and a name that is not well-formed UTF-8 is left out
    (no preset could have written it). Windows names are UTF-16 and safe to convert. */
juce::Array<juce::File> filesIn (const juce::File& folder)
{
#if JUCE_WINDOWS
    return folder.findChildFiles (juce::File::findFiles, false, "*");
#else
    juce::Array<juce::File> files;
    const std::unique_ptr<DIR, int (*) (DIR*)> listing (opendir (folder.getFullPathName().toRawUTF8()), closedir);

    if (listing == nullptr)
        return files;

    while (const auto* entry = readdir (listing.get()))
    {
        const auto length = std::strlen (entry->d_name);

        if (!isWellFormedUtf8 (entry->d_name, length) || std::strcmp (entry->d_name, ".") == 0
            || std::strcmp (entry->d_name, "..") == 0)
            continue;

        // Not getChildFile, which would take a name starting with '~' for a path in the home folder.
        const juce::File file (folder.getFullPathName() + "/"
                               + juce::String::fromUTF8 (entry->d_name, static_cast<int> (length)));

        // Only regular files, through any link: a link to a device or a FIFO is never read.
        if (ForeignFile::describeUnreadable (file).isEmpty())
            files.add (file);
    }

    return files;
#endif
}
} // namespace

juce::File KlamProcessor::getUserPresetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Ferrule Works")
        .getChildFile ("Klam Presets");
}

juce::StringArray KlamProcessor::listUserPresets()
{
    juce::StringArray names;
    const auto folder = getUserPresetFolder();

    if (!folder.isDirectory())
        return names;

    // The extension is matched without regard to case on every platform, as on Windows.
    for (const auto& file : filesIn (folder))
    {
        if (!file.getFileName().endsWithIgnoreCase (presetExtension))
            continue;

        const auto name = file.getFileNameWithoutExtension();

        if (name.isNotEmpty())
            names.addIfNotAlreadyThere (name);
    }

    // Ties without regard to case fall back to the exact text so the order never varies.
    std::sort (names.begin(), names.end(),
               [] (const juce::String& a, const juce::String& b)
               {
                   const int order = a.compareIgnoreCase (b);
                   return order != 0 ? order < 0 : a.compare (b) < 0;
               });

    return names;
}

juce::String KlamProcessor::normalisePresetName (const juce::String& typed)
{
    return juce::File::createLegalFileName (typed.trim().toUpperCase());
}

bool KlamProcessor::saveUserPreset (const juce::String& typed)
{
    const auto name = normalisePresetName (typed);
    const auto folder = getUserPresetFolder();
    const auto file = presetFileIn (folder, name);

    if (file == juce::File())
        return false;

    const juce::ScopedLock change (presetLocks.forChanges());
    const auto xml = parameters.copyState().createXml();

    if (xml == nullptr || !folder.createDirectory() || !writeReplacing (*xml, file))
        return false;

    const juce::ScopedLock lock (presetLocks.forValues());
    currentPresetName = name;
    recordPresetReference();
    return true;
}

juce::File findUserPresetFile (const juce::String& name)
{
    auto file = presetFileIn (KlamProcessor::getUserPresetFolder(), name);

    // The listing takes the extension in any case; a case-sensitive file system needs the
    // file's own spelling.
    if (file != juce::File() && !file.existsAsFile())
        for (const auto& other : filesIn (file.getParentDirectory()))
            if (other.getFileNameWithoutExtension() == name
                && other.getFileExtension().equalsIgnoreCase (presetExtension))
                file = other;

    return ForeignFile::describeUnreadable (file).isEmpty() ? file : juce::File();
}

void KlamProcessor::loadUserPreset (const juce::String& name)
{
    const auto file = findUserPresetFile (name);

    if (file == juce::File())
        return;

    const auto xml = parseStoredXmlFile (file);

    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (stateType))
        return;

    xml->setTagName (stateType);

    const PresetLocks::ScopedChange change (presetLocks);
    replaceParameterState (juce::ValueTree::fromXml (*xml));

    const juce::ScopedLock lock (presetLocks.forValues());
    currentPresetName = name;
    recordPresetReference();
}
