#pragma once

#include <juce_core/juce_core.h>

/** The readable file of the user preset `name` in KlamProcessor's user preset folder, in the file's own spelling
    of the extension, or an invalid File when there is none. */
juce::File findUserPresetFile (const juce::String& name);
