#pragma once

#include "processor/KlamProcessor.h"
#include "processor/ParameterIds.h"
#include "shells/lv2/KlamLv2Ports.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <memory>

/** One LV2 instance: the processor behind plain control ports, runs of any length, and the state
    the framework's LV2 wrapper stored (the processor's blob as the framework's base64 text). */
class KlamLv2Plugin final
{
public:
    /** Prepares the processor for `sampleRate` and the host's block lengths, read from `features`.
        A host without `urid:map` gets the default block bound and no state. */
    KlamLv2Plugin (double sampleRate, const LV2_Feature* const* features);
    ~KlamLv2Plugin();

    void connect (uint32_t port, void* data) noexcept;

    /** Plays the next `numFrames` frames. Audio thread: no allocation, no lock. */
    void run (uint32_t numFrames) noexcept;

    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    /** The processor, for the editor. */
    KlamProcessor& getProcessor() noexcept { return *processor; }

    /** The data of the feature `uri` among a host's `features`, or nullptr when the host gives none. */
    static const void* findFeature (const LV2_Feature* const* features, const char* uri) noexcept;

    /** The largest block the host will run in one piece, or the default when it names none. */
    static int findMaxBlock (const LV2_Feature* const* features, LV2_URID_Map* map) noexcept;

private:
    struct MessageLoop;

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // The framework's message thread for plug-ins, shared by every instance: the processor's timer
    // and the editor run on it until a UI's host drives the loop.
    std::unique_ptr<MessageLoop> messageLoop;
    std::unique_ptr<KlamProcessor> processor;
    LV2_URID_Map* map = nullptr;
    LV2_URID stateKey = 0, programKey = 0, stringType = 0, intType = 0;
    int maxBlock = KlamLv2Ports::defaultMaxBlock;

    std::array<const float*, 2> inputs{};
    std::array<float*, 2> outputs{};
    std::array<const float*, KlamLv2Ports::numParameters> controls{};
    float* gainReductionOut = nullptr;

    // The last value read from each control port: only a port that changes sets its parameter, so a
    // port left at its default never undoes a restored state or the editor.
    std::array<float, KlamLv2Ports::numParameters> lastPortValues{};
    juce::MidiBuffer noMidi;

    JUCE_DECLARE_NON_COPYABLE (KlamLv2Plugin)
};
