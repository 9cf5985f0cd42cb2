#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

/** A small LV2 host on lilv, as Linux hosts load plug-ins: the world, URID mapping, the options and
    block-length features, and one stereo instance run in blocks. */
class Lv2TestHost final
{
public:
    /** Loads every bundle on LV2_PATH; `maxBlockSize` is the largest block `process` will run. */
    Lv2TestHost (double sampleRate, int maxBlockSize);
    ~Lv2TestHost();

    /** The world that holds the loaded bundles, for queries. */
    LilvWorld* getWorld() const noexcept { return world; }

    /** The plug-in with this URI, or nullptr when no bundle on LV2_PATH has it. */
    const LilvPlugin* findPlugin (const char* uri) const;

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
    LV2_URID map (const char* uri);

private:
    static LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri);
    static const char* unmapUri (LV2_URID_Unmap_Handle, LV2_URID urid);

    double sampleRate;
    int32_t maxBlock;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;

    std::map<std::string, LV2_URID> uridOfUri;
    std::vector<std::unique_ptr<std::string>> uriOfUrid;
    LV2_URID_Map mapFeatureData{ this, mapUri };
    LV2_URID_Unmap unmapFeatureData{ this, unmapUri };
    std::vector<LV2_Options_Option> options;
    int32_t minBlock = 1;
    float sampleRateOption = 0.0f;
    int32_t sequenceSize = 0;
    LV2_Feature mapFeature{ LV2_URID__map, &mapFeatureData };
    LV2_Feature unmapFeature{ LV2_URID__unmap, &unmapFeatureData };
    LV2_Feature optionsFeature{ LV2_OPTIONS__options, nullptr };
    LV2_Feature boundedFeature{ "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength", nullptr };
    std::vector<const LV2_Feature*> features;

    std::vector<std::pair<std::string, float>> pendingParameters;
    std::vector<float> controlValues;
    std::vector<std::vector<uint8_t>> atomBuffers;
    std::vector<int> atomInputs, atomOutputs, audioInputs, audioOutputs;
    static constexpr uint32_t atomCapacity = 65536;

    JUCE_DECLARE_NON_COPYABLE (Lv2TestHost)
};
