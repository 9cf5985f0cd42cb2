// Built-in presets, host programs and the state blob of KlamProcessor.

#include "presets/BuiltInPresets.h"
#include "presets/PresetLocks.h"
#include "processor/KlamProcessor.h"
#include "processor/ParameterIds.h"
#include "readers/NumberText.h"
#include "readers/StoredXml.h"

#include <cmath>

namespace
{
int clampProgram (int index) noexcept
{
    return juce::jlimit (0, static_cast<int> (builtInPresets.size()) - 1, index);
}
} // namespace

void KlamProcessor::applyPreset (int index)
{
    index = clampProgram (index);
    const auto& preset = builtInPresets[static_cast<size_t> (index)];

    const PresetLocks::ScopedChange change (presetLocks);
    currentProgram = index;

    // No gesture and no program notification: hosts read the program when they next ask.
    for (int i = 0; i < static_cast<int> (std::size (ParameterIds::all)); ++i)
        if (auto* parameter = parameters.getParameter (ParameterIds::all[i]))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (builtInPresetValue (index, i)));

    const juce::ScopedLock lock (presetLocks.forValues());
    currentPresetName = preset.name;
    recordPresetReference();
}

void KlamProcessor::recordPresetReference()
{
    const juce::ScopedLock lock (presetLocks.forValues());
    presetReference.clear();

    for (auto* parameter : getParameters())
        presetReference.push_back (parameter->getValue());
}

bool KlamProcessor::isPresetModified() const
{
    if (presetLocks.isChangeInFlight())
        return false;

    const juce::ScopedLock lock (presetLocks.forValues());
    const auto& all = getParameters();

    if (all.isEmpty() || presetReference.size() != static_cast<size_t> (all.size()))
        return false;

    for (int i = 0; i < all.size(); ++i)
        if (std::abs (all[i]->getValue() - presetReference[static_cast<size_t> (i)]) > 0.0001f)
            return true;

    return false;
}

float KlamProcessor::getListenTarget() const
{
    const auto name = getCurrentPresetName();

    for (const auto& preset : builtInPresets)
        if (name == preset.name)
            return preset.listenTargetDb;

    return 3.0f;
}

juce::String KlamProcessor::getCurrentPresetName() const
{
    const juce::ScopedLock lock (presetLocks.forValues());
    return currentPresetName;
}

//==============================================================================
int KlamProcessor::getCurrentProgram()
{
    return currentProgram.load();
}

const juce::String KlamProcessor::getProgramName (int index)
{
    return builtInPresets[static_cast<size_t> (clampProgram (index))].name;
}

// The road of a host's program change, which starts here:
//  1. The host calls setCurrentProgram: through the controller (on the message thread, or on a thread of its own), or
//     through process() as automation of the program parameter, which the mended VST3 wrapper hands on here
//     (cmake/KlamFrameworkFixes.cmake, "program changes through process() reach the processor").
//  2. On the message thread the preset applies at once (applyProgramChange). On any other thread, where the change
//     may neither lock nor notify, it is parked in pendingProgram.
//  3. processBlock plays a parked program from its next block (builtInValues), so that an offline host, which may
//     never run the message loop, hears it at once.
//  4. The timer (every 50 ms) applies the parked program to the parameters (applyPendingProgram).
//  5. applyProgramChange drops the one change that only echoes a state just restored (programEchoPending), which
//     hosts send right after setStateInformation and which would otherwise overwrite the restored values.
void KlamProcessor::setCurrentProgram (int index)
{
    index = clampProgram (index);

    if (juce::Thread::getCurrentThreadId() != messageThread.load())
    {
        // Step 2: parked for the timer; the next block plays it.
        pendingProgram.exchange (index);
        return;
    }

    // The same change parked from another thread is this one; the timer need not apply it again.
    int parked = index;
    pendingProgram.compare_exchange_strong (parked, -1);
    applyProgramChange (index);
}

void KlamProcessor::applyPendingProgram()
{
    const int p = pendingProgram.exchange (-1);

    if (p >= 0)
        applyProgramChange (p);
}

void KlamProcessor::applyProgramChange (int index)
{
    // Step 5 of the road above setCurrentProgram. The echo test and the preset it allows must not be split by a
    // restore on another thread.
    const juce::ScopedLock change (presetLocks.forChanges());
    bool echo = false;

    {
        const juce::ScopedLock lock (presetLocks.forValues());
        echo = programEchoPending && index == currentProgram.load();
        programEchoPending = false;
    }

    if (!echo)
        applyPreset (index);
}

//==============================================================================
void KlamProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state;
    juce::String name;
    int program = 0;

    {
        // One snapshot: never the values of one preset change with the name of another.
        const juce::ScopedLock change (presetLocks.forChanges());
        state = parameters.copyState();

        const juce::ScopedLock lock (presetLocks.forValues());
        name = currentPresetName;
        program = currentProgram.load();
    }

    state.setProperty ("preset", name, nullptr);
    state.setProperty ("program", program, nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void KlamProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = parseStoredStateBlob (data, sizeInBytes);

    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (stateType))
        return;

    // The live tree takes the stored root's type: keep it "KLAM" for every later blob and file.
    xml->setTagName (stateType);
    auto tree = juce::ValueTree::fromXml (*xml);

    const PresetLocks::ScopedChange change (presetLocks);

    {
        const juce::ScopedLock lock (presetLocks.forValues());
        currentPresetName = tree.getProperty ("preset", "DEFAULT").toString();
        currentProgram = clampProgram (readWholeNumberText (tree.getProperty ("program", 0).toString()));
    }

    // Outside the values lock: the replacement notifies the host and the listeners.
    replaceParameterState (tree);

    const juce::ScopedLock lock (presetLocks.forValues());
    recordPresetReference();
    programEchoPending = true;
}

void KlamProcessor::replaceParameterState (juce::ValueTree tree)
{
    // Stored text becomes a number here, read safely, before the framework reads it its own way. A NaN
    // has no nearest legal value and would pass the range snapping untouched; it reads as a missing
    // value, which gives the default.
    for (auto child : tree)
    {
        if (!child.hasProperty ("value"))
            continue;

        const auto& stored = child.getProperty ("value");
        const double value = stored.isString() ? readNumberText (stored.toString()) : static_cast<double> (stored);

        if (std::isnan (value))
            child.removeProperty ("value", nullptr);
        else
            child.setProperty ("value", value, nullptr);
    }

    // The framework would reset a parameter that the stored tree lacks; give it its current value
    // instead, appended at the end as the framework would append it.
    for (auto* parameter : getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);

        if (withId == nullptr || tree.getChildWithProperty ("id", withId->paramID).isValid())
            continue;

        juce::ValueTree child ("PARAM");
        child.setProperty ("id", withId->paramID, nullptr);
        child.setProperty ("value", parameters.getRawParameterValue (withId->paramID)->load(), nullptr);
        tree.appendChild (child, nullptr);
    }

    parameters.replaceState (tree);
}
