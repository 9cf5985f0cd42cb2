#pragma once

#include <juce_core/juce_core.h>

/** Writes the LV2 bundle's data files (manifest, plug-in, UI and the built-in presets as port
    values) from the processor's own parameters and presets, so the two never disagree. */
class KlamLv2Turtle final
{
public:
    /** Writes manifest.ttl, dsp.ttl and ui.ttl into `bundle` for the library `binaryName` and the
        version `minorVersion`.`microVersion`; false when a file cannot be written. */
    static bool writeBundle (const juce::File& bundle, const juce::String& binaryName, int minorVersion,
                             int microVersion);

    static juce::String manifest (const juce::String& binaryName);
    static juce::String plugin (int minorVersion, int microVersion);
    static juce::String ui();
};
