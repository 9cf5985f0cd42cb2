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
    /** Loads every bundle on LV2_PATH; `maxBlockSize` is the largest block the host says it will run. */
    Lv2TestHost (double sampleRate, int maxBlockSize,
                 Lv2Host::BlockLengths blockLengths = Lv2Host::BlockLengths::int32);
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

    /** Restores a state from session text (Turtle) as a host loading a session does; false when it does not parse. */
    bool restoreStateText (const std::string& text);

    /** The running instance, for a UI that asks for instance access. */
    LilvInstance* getInstance() const noexcept { return instance; }

    /** The value connected to the control port with this symbol, or nullptr when there is none: an
        input is read at the next block, as hosts automate; an output holds the last block's value. */
    float* control (const char* symbol);

    /** Runs the instance over `audio` (two channels) in place, in blocks of `blockSize` frames. */
    void process (juce::AudioBuffer<float>& audio, int blockSize);

    /** The URID of a URI, as the plug-in sees it. */
    LV2_URID map (const char* uri) { return host.map (uri); }

    /** The URID mapping, for lilv's state functions. */
    LV2_URID_Map* getMap() noexcept { return host.getMap(); }

private:
    Lv2Host host;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;

    int portIndex (const char* symbol) const;

    std::vector<float> controlValues;
    std::vector<int> audioInputs, audioOutputs;

    JUCE_DECLARE_NON_COPYABLE (Lv2TestHost)
};
