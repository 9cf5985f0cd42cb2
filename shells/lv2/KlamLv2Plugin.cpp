// Included first: the framework's message thread for plug-ins needs its X11 declarations.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include "shells/lv2/KlamLv2Plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <algorithm>
#include <cstring>

namespace
{
bool sameBits (float a, float b) noexcept
{
    // A NaN on a port compares unequal to itself: bits, so that a port that stays NaN is one change.
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}
} // namespace

const void* KlamLv2Plugin::findFeature (const LV2_Feature* const* features, const char* uri) noexcept
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;

    return nullptr;
}

struct KlamLv2Plugin::MessageLoop
{
    juce::SharedResourcePointer<juce::MessageThread> thread;
};

KlamLv2Plugin::KlamLv2Plugin (double sampleRate, const LV2_Feature* const* features)
    : messageLoop (std::make_unique<MessageLoop>()),
      map (static_cast<LV2_URID_Map*> (const_cast<void*> (findFeature (features, LV2_URID__map))))
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_LV2;
    processor = std::make_unique<KlamProcessor>();

    if (map != nullptr)
    {
        stateKey = map->map (map->handle, KlamLv2Ports::stateKey);
        programKey = map->map (map->handle, KlamLv2Ports::programKey);
        stringType = map->map (map->handle, LV2_ATOM__String);
        intType = map->map (map->handle, LV2_ATOM__Int);
    }

    maxBlock = findMaxBlock (features, map);

    for (size_t i = 0; i < lastPortValues.size(); ++i)
    {
        const auto* parameter = processor->parameters.getParameter (ParameterIds::all[i]);
        lastPortValues[i] = parameter->convertFrom0to1 (parameter->getDefaultValue());
    }

    processor->setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    processor->prepareToPlay (sampleRate, maxBlock);
}

KlamLv2Plugin::~KlamLv2Plugin()
{
    processor.reset();
}

int KlamLv2Plugin::findMaxBlock (const LV2_Feature* const* features, LV2_URID_Map* uridMap) noexcept
{
    const auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));

    if (options == nullptr || uridMap == nullptr)
        return KlamLv2Ports::defaultMaxBlock;

    const auto maxKey = uridMap->map (uridMap->handle, LV2_BUF_SIZE__maxBlockLength);
    const auto nominalKey = uridMap->map (uridMap->handle, LV2_BUF_SIZE__nominalBlockLength);
    const auto intKey = uridMap->map (uridMap->handle, LV2_ATOM__Int);
    const auto longKey = uridMap->map (uridMap->handle, LV2_ATOM__Long);
    int64_t nominal = 0, maximum = 0;

    for (auto* option = options; option->key != 0 || option->value != nullptr; ++option)
    {
        if ((option->key != maxKey && option->key != nominalKey) || option->value == nullptr)
            continue;

        // Hosts send these as 32-bit or as 64-bit integers, whatever type they name.
        int64_t value = 0;
        if (option->type == intKey && option->size == sizeof (int32_t))
            value = *static_cast<const int32_t*> (option->value);
        else if ((option->type == longKey || option->type == intKey) && option->size == sizeof (int64_t))
            value = *static_cast<const int64_t*> (option->value);
        else
            continue;

        (option->key == maxKey ? maximum : nominal) = value;
    }

    // A longer run is played in pieces of this length; an absurd maximum gets the default.
    const auto chosen = maximum > 0 ? maximum : nominal;
    return chosen > 0 && chosen <= (1 << 20) ? static_cast<int> (chosen) : KlamLv2Ports::defaultMaxBlock;
}

void KlamLv2Plugin::connect (uint32_t port, void* data) noexcept
{
    using namespace KlamLv2Ports;

    if (port == audioInLeft || port == audioInRight)
        inputs[port - audioInLeft] = static_cast<const float*> (data);
    else if (port == audioOutLeft || port == audioOutRight)
        outputs[port - audioOutLeft] = static_cast<float*> (data);
    else if (port >= firstParameter && port < firstParameter + numParameters)
        controls[port - firstParameter] = static_cast<const float*> (data);
    else if (port == gainReduction)
        gainReductionOut = static_cast<float*> (data);
}

void KlamLv2Plugin::run (uint32_t numFrames) noexcept
{
    for (size_t i = 0; i < controls.size(); ++i)
    {
        if (controls[i] == nullptr)
            continue;

        const float value = *controls[i];

        if (sameBits (value, lastPortValues[i]))
            continue;

        // Only a port that changed: after a restore, ports the host left as they were do not undo the
        // restored state, while ports it sets after the state (lv2file's -p after -P) play over it.
        lastPortValues[i] = value;
        processor->setHostValue (static_cast<int> (i), value);
    }

    if (outputs[0] == nullptr || outputs[1] == nullptr)
        return;

    for (size_t c = 0; c < outputs.size(); ++c)
    {
        // Hosts may hand the same buffer for input and output; otherwise the output is processed in place.
        if (inputs[c] == nullptr)
            std::fill (outputs[c], outputs[c] + numFrames, 0.0f);
        else if (inputs[c] != outputs[c])
            std::memmove (outputs[c], inputs[c], numFrames * sizeof (float));
    }

    float gainReductionDb = 0.0f;
    float* const channels[] = { outputs[0], outputs[1] };

    for (uint32_t start = 0; start < numFrames; start += static_cast<uint32_t> (maxBlock))
    {
        const auto length = static_cast<int> (std::min<uint32_t> (numFrames - start, static_cast<uint32_t> (maxBlock)));
        // Refers to the host's buffers: at most two channels, held in the buffer's own array.
        juce::AudioBuffer<float> piece (channels, 2, static_cast<int> (start), length);
        processor->processBlock (piece, noMidi);
        gainReductionDb = std::max (gainReductionDb, processor->getBlockGainReductionDb());
    }

    if (gainReductionOut != nullptr)
        *gainReductionOut = gainReductionDb;
}

LV2_State_Status KlamLv2Plugin::save (LV2_State_Store_Function store, LV2_State_Handle handle)
{
    // Without the host's map no key can be named.
    if (map == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;

    // The framework's LV2 wrapper stored exactly this, so sessions saved with it restore here.
    // Port values the timer has not yet handed to the parameters belong in the state.
    processor->applyHostValues();
    juce::MemoryBlock blob;
    processor->getStateInformation (blob);
    const auto text = blob.toBase64Encoding();
    return store (handle, stateKey, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, stringType,
                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status KlamLv2Plugin::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    // Without the host's map no key can be named; such a host applies presets through the ports.
    if (map == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;

    size_t size = 0;
    uint32_t type = 0, flags = 0;

    // The presets of the framework's wrapper named a program; sessions may still hold one.
    if (const auto* program = retrieve (handle, programKey, &size, &type, &flags);
        program != nullptr && type == intType && size == sizeof (int32_t))
    {
        int32_t index = 0;
        std::memcpy (&index, program, sizeof (index));
        processor->setCurrentProgram (index);
        return LV2_STATE_SUCCESS;
    }

    const auto* data = retrieve (handle, stateKey, &size, &type, &flags);

    if (data == nullptr)
        return LV2_STATE_ERR_NO_PROPERTY;

    if (type != stringType)
        return LV2_STATE_ERR_BAD_TYPE;

    juce::MemoryBlock blob;
    if (!blob.fromBase64Encoding (juce::String::fromUTF8 (
            static_cast<const char*> (data), static_cast<int> (strnlen (static_cast<const char*> (data), size)))))
        return LV2_STATE_ERR_UNKNOWN;

    processor->setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    return LV2_STATE_SUCCESS;
}
