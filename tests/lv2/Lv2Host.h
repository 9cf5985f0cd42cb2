#pragma once

#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

/** What every LV2 host gives a plug-in, as Linux hosts on lilv do: the world with every bundle on
    LV2_PATH, URID mapping, the block-length and sample-rate options, and the features that carry
    them. Plain C++, so that the test host and the benchmark host share it. */
class Lv2Host final
{
public:
    /** How the host states its block lengths: as 32-bit integers with the bounded-length feature
        (most hosts), as 64-bit values typed atom:Int (Audacity), or not at all (lv2file). */
    enum class BlockLengths
    {
        int32,
        int64,
        none
    };

    /** Loads every bundle on LV2_PATH; `maxBlockSize` is the largest block the host says it will run. */
    Lv2Host (double sampleRate, int maxBlockSize, BlockLengths blockLengths = BlockLengths::int32);
    ~Lv2Host();

    Lv2Host (const Lv2Host&) = delete;
    Lv2Host& operator= (const Lv2Host&) = delete;

    /** The world that holds the loaded bundles, for queries. */
    LilvWorld* getWorld() const noexcept { return world; }

    /** The plug-in with this URI, or nullptr when no bundle on LV2_PATH has it. */
    const LilvPlugin* findPlugin (const char* uri) const;

    /** True when the port is of the class with this URI. */
    bool portIs (const LilvPlugin* plugin, const LilvPort* port, const char* classUri) const;

    /** Instantiates `plugin` with the host's features; work it schedules is done at once, as hosts
        do when they render offline. Nullptr when the plug-in refuses. */
    LilvInstance* instantiate (const LilvPlugin* plugin);

    /** The URID of a URI, as the plug-in sees it. */
    LV2_URID map (const char* uri) { return mapUri (this, uri); }

    /** The URID features themselves, for lilv's state functions and the atom forge. */
    LV2_URID_Map* getMap() noexcept { return &mapData; }
    LV2_URID_Unmap* getUnmap() noexcept { return &unmapData; }

    /** The null-terminated feature list. */
    const LV2_Feature* const* getFeatures() const noexcept { return features.data(); }

    /** The size of every atom port buffer the hosts connect. */
    static constexpr uint32_t atomCapacity = 65536;

private:
    static LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri);
    static const char* unmapUri (LV2_URID_Unmap_Handle, LV2_URID urid);
    static char* samePath (LV2_State_Map_Path_Handle, const char* path);
    static LV2_Worker_Status respond (LV2_Worker_Respond_Handle, uint32_t size, const void* data);
    static LV2_Worker_Status scheduleWork (LV2_Worker_Schedule_Handle, uint32_t size, const void* data);

    double sampleRate;
    int32_t minBlock = 1;
    int32_t maxBlock;
    int64_t minBlock64 = 1;
    int64_t maxBlock64;
    int32_t sequenceSize = static_cast<int32_t> (atomCapacity);
    float sampleRateOption;
    LilvWorld* world = nullptr;

    std::map<std::string, LV2_URID> uridOfUri;
    std::vector<std::unique_ptr<std::string>> uriOfUrid;
    const LV2_Worker_Interface* worker = nullptr;
    LV2_Handle workerHandle = nullptr;

    LV2_URID_Map mapData{ this, mapUri };
    LV2_URID_Unmap unmapData{ this, unmapUri };
    LV2_State_Map_Path mapPathData{ this, samePath, samePath };
    LV2_Worker_Schedule scheduleData{ this, scheduleWork };
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{ LV2_URID__map, &mapData };
    LV2_Feature unmapFeature{ LV2_URID__unmap, &unmapData };
    LV2_Feature optionsFeature{ LV2_OPTIONS__options, nullptr };
    LV2_Feature boundedFeature{ "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength", nullptr };
    LV2_Feature mapPathFeature{ LV2_STATE__mapPath, &mapPathData };
    LV2_Feature scheduleFeature{ LV2_WORKER__schedule, &scheduleData };
    std::vector<const LV2_Feature*> features;
};
