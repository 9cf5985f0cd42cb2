#include "Lv2TestHost.h"

#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>

#include <cstring>

namespace
{
bool portIs (const LilvPlugin* plugin, const LilvPort* port, LilvWorld* world, const char* classUri)
{
    auto* node = lilv_new_uri (world, classUri);
    const auto result = lilv_port_is_a (plugin, port, node);
    lilv_node_free (node);
    return result;
}
} // namespace

Lv2TestHost::Lv2TestHost (double rate, int maxBlockSize) : sampleRate (rate), maxBlock (maxBlockSize)
{
    world = lilv_world_new();
    lilv_world_load_all (world);

    sampleRateOption = static_cast<float> (sampleRate);
    sequenceSize = static_cast<int32_t> (atomCapacity);
    const auto intType = map (LV2_ATOM__Int);
    options = {
        { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock },
        { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSize },
        { LV2_OPTIONS_INSTANCE, 0, map (LV2_PARAMETERS__sampleRate), sizeof (float), map (LV2_ATOM__Float),
          &sampleRateOption },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    optionsFeature.data = options.data();
    features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
}

Lv2TestHost::~Lv2TestHost()
{
    if (instance != nullptr)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
    lilv_world_free (world);
}

const LilvPlugin* Lv2TestHost::findPlugin (const char* uri) const
{
    auto* node = lilv_new_uri (world, uri);
    const auto* found = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
    lilv_node_free (node);
    return found;
}

bool Lv2TestHost::instantiate (const LilvPlugin* toLoad)
{
    plugin = toLoad;
    instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());
    if (instance == nullptr)
        return false;

    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    controlValues.assign (numPorts, 0.0f);
    atomBuffers.assign (numPorts, {});

    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        const auto isInput = portIs (plugin, port, world, LV2_CORE__InputPort);

        if (portIs (plugin, port, world, LV2_CORE__ControlPort))
        {
            LilvNode* defaultValue = nullptr;
            lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
            controlValues[i] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
            lilv_node_free (defaultValue);
            lilv_instance_connect_port (instance, i, &controlValues[i]);
        }
        else if (portIs (plugin, port, world, LV2_ATOM__AtomPort))
        {
            atomBuffers[i].assign (atomCapacity, 0);
            lilv_instance_connect_port (instance, i, atomBuffers[i].data());
            (isInput ? atomInputs : atomOutputs).push_back (static_cast<int> (i));
        }
        else if (portIs (plugin, port, world, LV2_CORE__AudioPort))
        {
            (isInput ? audioInputs : audioOutputs).push_back (static_cast<int> (i));
        }
    }

    lilv_instance_activate (instance);
    return true;
}

bool Lv2TestHost::restorePreset (const char* presetUri)
{
    auto* node = lilv_new_uri (world, presetUri);
    auto* state = lilv_state_new_from_world (world, &mapFeatureData, node);
    lilv_node_free (node);
    if (state == nullptr)
        return false;

    lilv_state_restore (state, instance, nullptr, nullptr, 0, features.data());
    lilv_state_free (state);
    return true;
}

std::string Lv2TestHost::saveStateText()
{
    auto* state = lilv_state_new_from_instance (plugin, instance, &mapFeatureData, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, 0, features.data());
    if (state == nullptr)
        return {};

    auto* text =
        lilv_state_to_string (world, &mapFeatureData, &unmapFeatureData, state, "urn:klam-test:state", nullptr);
    lilv_state_free (state);
    std::string result (text != nullptr ? text : "");
    lilv_free (text);
    return result;
}

bool Lv2TestHost::copyStateTo (Lv2TestHost& other)
{
    // Through text, as a session file carries it between two runs of a host.
    const auto text = saveStateText();
    auto* restored =
        text.empty() ? nullptr : lilv_state_new_from_string (other.world, &other.mapFeatureData, text.c_str());
    if (restored == nullptr)
        return false;

    lilv_state_restore (restored, other.instance, nullptr, nullptr, 0, other.features.data());
    lilv_state_free (restored);
    return true;
}

void Lv2TestHost::setParameter (const char* parameterUri, float value)
{
    pendingParameters.emplace_back (parameterUri, value);
}

void Lv2TestHost::process (juce::AudioBuffer<float>& audio, int blockSize)
{
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &mapFeatureData);

    const auto sequenceType = map (LV2_ATOM__Sequence);
    const auto chunkType = map (LV2_ATOM__Chunk);

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const auto length = std::min (blockSize, audio.getNumSamples() - start);

        for (auto index : atomInputs)
        {
            auto* buffer = atomBuffers[(size_t) index].data();
            lv2_atom_forge_set_buffer (&forge, buffer, atomCapacity);
            LV2_Atom_Forge_Frame sequenceFrame;
            lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
            for (const auto& [uri, value] : pendingParameters)
            {
                LV2_Atom_Forge_Frame objectFrame;
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_object (&forge, &objectFrame, 0, map (LV2_PATCH__Set));
                lv2_atom_forge_key (&forge, map (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, map (uri.c_str()));
                lv2_atom_forge_key (&forge, map (LV2_PATCH__value));
                lv2_atom_forge_float (&forge, value);
                lv2_atom_forge_pop (&forge, &objectFrame);
            }
            pendingParameters.clear();
            lv2_atom_forge_pop (&forge, &sequenceFrame);
            reinterpret_cast<LV2_Atom*> (buffer)->type = sequenceType;
        }
        for (auto index : atomOutputs)
        {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atomBuffers[(size_t) index].data());
            sequence->atom.size = atomCapacity - sizeof (LV2_Atom);
            sequence->atom.type = chunkType;
        }
        for (size_t c = 0; c < audioInputs.size(); ++c)
            lilv_instance_connect_port (instance, (uint32_t) audioInputs[c],
                                        audio.getWritePointer ((int) std::min<size_t> (c, 1), start));
        for (size_t c = 0; c < audioOutputs.size(); ++c)
            lilv_instance_connect_port (instance, (uint32_t) audioOutputs[c],
                                        audio.getWritePointer ((int) std::min<size_t> (c, 1), start));

        lilv_instance_run (instance, (uint32_t) length);
    }
}

LV2_URID Lv2TestHost::map (const char* uri)
{
    return mapUri (this, uri);
}

LV2_URID Lv2TestHost::mapUri (LV2_URID_Map_Handle handle, const char* uri)
{
    auto& self = *static_cast<Lv2TestHost*> (handle);
    const auto [it, inserted] = self.uridOfUri.emplace (uri, static_cast<LV2_URID> (self.uriOfUrid.size() + 1));
    if (inserted)
        self.uriOfUrid.push_back (std::make_unique<std::string> (uri));
    return it->second;
}

const char* Lv2TestHost::unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    auto& self = *static_cast<Lv2TestHost*> (handle);
    return urid >= 1 && urid <= self.uriOfUrid.size() ? self.uriOfUrid[urid - 1]->c_str() : nullptr;
}
