// User preset files of KlamProcessor: one XML file per preset in the user's Documents folder.

#include "processor/KlamProcessor.h"

namespace
{
constexpr const char* presetExtension = ".klam";
}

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

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + presetExtension))
    {
        const auto name = file.getFileNameWithoutExtension();

        if (name.isNotEmpty())
            names.add (name);
    }

    names.sort (true);
    return names;
}

juce::String KlamProcessor::normalisePresetName (const juce::String& typed)
{
    auto name = juce::File::createLegalFileName (typed.trim().toUpperCase());

    // A name made of dots alone ("." or "..") would name the folder itself or its parent.
    if (name.containsOnly ("."))
        return {};

    return name;
}

bool KlamProcessor::saveUserPreset (const juce::String& typed)
{
    const auto name = normalisePresetName (typed);

    if (name.isEmpty())
        return false;

    const auto xml = parameters.copyState().createXml();

    if (xml == nullptr)
        return false;

    const auto folder = getUserPresetFolder();

    if (!folder.createDirectory())
        return false;

    const auto file = folder.getChildFile (name + presetExtension);

    if (file.getParentDirectory() != folder || !xml->writeTo (file))
        return false;

    const juce::ScopedLock lock (presetLock);
    currentPresetName = name;
    recordPresetReference();
    return true;
}

void KlamProcessor::loadUserPreset (const juce::String& name)
{
    const auto folder = getUserPresetFolder();
    const auto file = folder.getChildFile (name + presetExtension);

    if (name.isEmpty() || file.getParentDirectory() != folder || !file.existsAsFile())
        return;

    const auto xml = juce::XmlDocument::parse (file);

    if (xml == nullptr || !xml->hasTagName (parameters.state.getType()))
        return;

    const juce::ScopedLock lock (presetLock);
    replaceParameterState (juce::ValueTree::fromXml (*xml));
    currentPresetName = name;
    recordPresetReference();
}
