/*
 * Sets up a lilv world and one fixed feature list, then answers the plug-in's callbacks from the
 * same object. The options and features hold pointers to the host's own members, and each callback
 * gets the host back through its handle, so the host must outlive every instance it makes.
 * Scheduled work runs inside the scheduling call itself: scheduleWork calls the plug-in's work
 * function, whose answers pass through respond to its work_response before control returns.
 */
#include "Lv2Host.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>

#include <cstring>

Lv2Host::Lv2Host (double rate, int maxBlockSize, BlockLengths blockLengths)
    : sampleRate (rate), maxBlock (maxBlockSize), maxBlock64 (maxBlockSize),
      sampleRateOption (static_cast<float> (rate))
{
    world = lilv_world_new();
    lilv_world_load_all (world);

    // URIDs count up from 1 in order of first mapping, so here atom:Int gets 1 and the three
    // block-length keys 2, 3 and 4.
    const auto intType = map (LV2_ATOM__Int);
    const auto minKey = map (LV2_BUF_SIZE__minBlockLength);
    const auto maxKey = map (LV2_BUF_SIZE__maxBlockLength);
    const auto nominalKey = map (LV2_BUF_SIZE__nominalBlockLength);

    if (blockLengths == BlockLengths::int32)
        options = { { LV2_OPTIONS_INSTANCE, 0, minKey, sizeof (int32_t), intType, &minBlock },
                    { LV2_OPTIONS_INSTANCE, 0, maxKey, sizeof (int32_t), intType, &maxBlock },
                    { LV2_OPTIONS_INSTANCE, 0, nominalKey, sizeof (int32_t), intType, &maxBlock } };
    else if (blockLengths == BlockLengths::int64)
        options = { { LV2_OPTIONS_INSTANCE, 0, minKey, sizeof (int64_t), intType, &minBlock64 },
                    { LV2_OPTIONS_INSTANCE, 0, maxKey, sizeof (int64_t), intType, &maxBlock64 },
                    { LV2_OPTIONS_INSTANCE, 0, nominalKey, sizeof (int64_t), intType, &maxBlock64 } };

    options.push_back (
        { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSize });
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, map (LV2_PARAMETERS__sampleRate), sizeof (float),
                         map (LV2_ATOM__Float), &sampleRateOption });
    // The zero key and null value end the list. The pointer is taken only after this last
    // push_back, since growth can move the array.
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
    optionsFeature.data = options.data();
    features = { &mapFeature, &unmapFeature, &optionsFeature, &mapPathFeature, &scheduleFeature };
    if (blockLengths == BlockLengths::int32)
        features.push_back (&boundedFeature);
    features.push_back (nullptr);
}

Lv2Host::~Lv2Host()
{
    // Plug-ins found through the world belong to it, so callers must be finished with them and
    // have freed their instances by now.
    lilv_world_free (world);
}

const LilvPlugin* Lv2Host::findPlugin (const char* uri) const
{
    auto* node = lilv_new_uri (world, uri);
    const auto* found = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
    lilv_node_free (node);
    return found;
}

bool Lv2Host::portIs (const LilvPlugin* plugin, const LilvPort* port, const char* classUri) const
{
    auto* node = lilv_new_uri (world, classUri);
    const auto result = lilv_port_is_a (plugin, port, node);
    lilv_node_free (node);
    return result;
}

LilvInstance* Lv2Host::instantiate (const LilvPlugin* plugin)
{
    auto* instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());
    if (instance != nullptr)
    {
        // Stays null when the plug-in offers no worker interface, and scheduleWork then refuses.
        // Each successful instantiation replaces both fields, so work goes to the newest instance.
        worker = static_cast<const LV2_Worker_Interface*> (
            lilv_instance_get_extension_data (instance, LV2_WORKER__interface));
        workerHandle = lilv_instance_get_handle (instance);
    }
    return instance;
}

LV2_URID Lv2Host::mapUri (LV2_URID_Map_Handle handle, const char* uri)
{
    auto& self = *static_cast<Lv2Host*> (handle);
    // emplace keeps an existing entry: the first URI gets 1, the second 2, and mapping the first
    // again drops the candidate 3 and returns 1.
    const auto [it, inserted] = self.uridOfUri.emplace (uri, static_cast<LV2_URID> (self.uriOfUrid.size() + 1));
    if (inserted)
        self.uriOfUrid.push_back (std::make_unique<std::string> (uri));
    // Each string has its own allocation, so pointers given out by unmapUri stay valid as the
    // vector grows.
    return it->second;
}

const char* Lv2Host::unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    auto& self = *static_cast<Lv2Host*> (handle);
    // URID n sits at index n - 1; 0 and numbers not yet given out yield nullptr.
    return urid >= 1 && urid <= self.uriOfUrid.size() ? self.uriOfUrid[urid - 1]->c_str() : nullptr;
}

char* Lv2Host::samePath (LV2_State_Map_Path_Handle, const char* path)
{
    // Paths go through unchanged in both directions, as a malloc'd copy that the receiver must
    // free.
    return strdup (path);
}

LV2_Worker_Status Lv2Host::respond (LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
{
    auto& self = *static_cast<Lv2Host*> (handle);
    return self.worker->work_response (self.workerHandle, size, data);
}

LV2_Worker_Status Lv2Host::scheduleWork (LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
{
    auto& self = *static_cast<Lv2Host*> (handle);
    if (self.worker == nullptr || self.worker->work == nullptr)
        return LV2_WORKER_ERR_UNKNOWN;
    // The host's own handle is passed on, so respond can find the same worker and instance.
    return self.worker->work (self.workerHandle, respond, handle, size, data);
}
