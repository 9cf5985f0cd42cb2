#pragma once

#include "Lv2Host.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>
#include <utility>
#include <vector>

/** One stereo instance of a plug-in on the shared Lv2Host, run in blocks as a host does. */
class Lv2TestHost final
{
public:
    /** Loads every bundle on LV2_PATH; `maxBlockSize` is the largest block `process` will run. */
    Lv2TestHost (double sampleRate, int maxBlockSize);
    ~Lv2TestHost();

    /** The world that holds the loaded bundles, for queries. */
    LilvWorld* getWorld() const noexcept { return host.getWorld(); }

    /** The plug-in with this URI, or nullptr when no bundle on LV2_PATH has it. */
    const LilvPlugin* findPlugin (const char* uri) const { return host.findPlugin (uri); }

    /** Instantiates and activates `plugin`; false when the plug-in refuses. */
    bool instantiate (const LilvPlugin* plugin);

    /** Restores the preset with this URI through lilv's state; false when there is none. */
    bool restorePreset (const char* presetUri);

    /** The instance's state as lilv writes it into a session file (Turtle). */
    std::string saveStateText();

    /** Saves the instance's state and restores it into `other`, as a session save and load do. */
    bool copyStateTo (Lv2TestHost& other);

    /** Queues a patch:Set of a parameter to its plain value for the next block, as hosts automate. */
    void setParameter (const char* parameterUri, float value);

    /** Runs the instance over `audio` (two channels) in place, in blocks of `blockSize` frames. */
    void process (juce::AudioBuffer<float>& audio, int blockSize);

    /** The URID of a URI, as the plug-in sees it. */
    LV2_URID map (const char* uri) { return host.map (uri); }

private:
    Lv2Host host;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;

    std::vector<std::pair<std::string, float>> pendingParameters;
    std::vector<float> controlValues;
    std::vector<std::vector<uint8_t>> atomBuffers;
    std::vector<int> atomInputs, atomOutputs, audioInputs, audioOutputs;

    JUCE_DECLARE_NON_COPYABLE (Lv2TestHost)
};
