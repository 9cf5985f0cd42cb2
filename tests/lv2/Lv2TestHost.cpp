/*
 * Drives one plug-in instance through lilv: instantiate() sorts the ports by their LV2 classes and
 * activates, process() points the audio ports into the caller's buffer and runs, and the state
 * functions carry settings in and out as lilv states. Control ports stay connected to the elements
 * of controlValues, so a float written through control() reaches the plug-in at its next run.
 * Ports, state and processing all need a successful instantiate() first, because plugin and
 * instance start out null.
 */
#include "Lv2TestHost.h"

#include <lv2/core/lv2.h>

#include <cstring>

Lv2TestHost::Lv2TestHost (double sampleRate, int maxBlockSize, Lv2Host::BlockLengths blockLengths)
    : host (sampleRate, maxBlockSize, blockLengths)
{
}

Lv2TestHost::~Lv2TestHost()
{
    // Still null when instantiate() was not called or the plug-in refused.
    if (instance != nullptr)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

bool Lv2TestHost::instantiate (const LilvPlugin* toLoad)
{
    plugin = toLoad;
    instance = host.instantiate (plugin);
    if (instance == nullptr)
        return false;

    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    // Sized in full before the loop, because each control port keeps the address of its element;
    // growing the vector later would leave the ports pointing at freed memory.
    controlValues.assign (numPorts, 0.0f);

    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        const auto isInput = host.portIs (plugin, port, LV2_CORE__InputPort);

        if (host.portIs (plugin, port, LV2_CORE__ControlPort))
        {
            // Stays null for a port that states no default, which then starts at 0.
            LilvNode* defaultValue = nullptr;
            lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
            controlValues[i] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
            lilv_node_free (defaultValue);
            lilv_instance_connect_port (instance, i, &controlValues[i]);
        }
        else if (host.portIs (plugin, port, LV2_CORE__AudioPort))
        {
            (isInput ? audioInputs : audioOutputs).push_back (static_cast<int> (i));
        }
    }

    lilv_instance_activate (instance);
    return true;
}

bool Lv2TestHost::restorePreset (const char* presetUri)
{
    auto* node = lilv_new_uri (getWorld(), presetUri);
    auto* state = lilv_state_new_from_world (getWorld(), host.getMap(), node);
    lilv_node_free (node);
    if (state == nullptr)
        return false;

    // With no set-value callback, lilv hands over no port values: the settings come back through
    // the plug-in's own state interface alone.
    lilv_state_restore (state, instance, nullptr, nullptr, 0, host.getFeatures());
    lilv_state_free (state);
    return true;
}

std::string Lv2TestHost::saveStateText()
{
    auto* state = lilv_state_new_from_instance (plugin, instance, host.getMap(), nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, 0, host.getFeatures());
    if (state == nullptr)
        return {};

    auto* text =
        lilv_state_to_string (getWorld(), host.getMap(), host.getUnmap(), state, "urn:klam-test:state", nullptr);
    lilv_state_free (state);
    // Copied before lilv's text is freed; a failed save gives an empty string, which copyStateTo()
    // takes as failure.
    std::string result (text != nullptr ? text : "");
    lilv_free (text);
    return result;
}

bool Lv2TestHost::copyStateTo (Lv2TestHost& other)
{
    // Through text, as a session file carries it between two runs of a host.
    const auto text = saveStateText();
    return !text.empty() && other.restoreStateText (text);
}

bool Lv2TestHost::restoreStateText (const std::string& text)
{
    auto* restored = lilv_state_new_from_string (getWorld(), host.getMap(), text.c_str());
    if (restored == nullptr)
        return false;

    lilv_state_restore (restored, instance, nullptr, nullptr, 0, host.getFeatures());
    lilv_state_free (restored);
    return true;
}

int Lv2TestHost::portIndex (const char* symbol) const
{
    auto* node = lilv_new_string (getWorld(), symbol);
    const auto* port = lilv_plugin_get_port_by_symbol (plugin, node);
    lilv_node_free (node);
    return port != nullptr ? static_cast<int> (lilv_port_get_index (plugin, port)) : -1;
}

float* Lv2TestHost::control (const char* symbol)
{
    const auto index = portIndex (symbol);
    return index >= 0 ? &controlValues[(size_t) index] : nullptr;
}

void Lv2TestHost::process (juce::AudioBuffer<float>& audio, int blockSize)
{
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        // The last block may be short: 20000 frames in blocks of 4096 make four full blocks and
        // one of 3616.
        const auto length = std::min (blockSize, audio.getNumSamples() - start);

        // Reconnected for every block, since the start moves. Inputs and outputs get the same
        // pointers, which makes the run in place; a port beyond the second shares channel 1.
        for (size_t c = 0; c < audioInputs.size(); ++c)
            lilv_instance_connect_port (instance, (uint32_t) audioInputs[c],
                                        audio.getWritePointer ((int) std::min<size_t> (c, 1), start));
        for (size_t c = 0; c < audioOutputs.size(); ++c)
            lilv_instance_connect_port (instance, (uint32_t) audioOutputs[c],
                                        audio.getWritePointer ((int) std::min<size_t> (c, 1), start));

        lilv_instance_run (instance, (uint32_t) length);
    }
}
