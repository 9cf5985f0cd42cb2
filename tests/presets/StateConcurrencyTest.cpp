/*
 * Sets three threads against one processor, restoring states, saving states and changing programs,
 * while the test's own thread plays the message thread and runs JUCE's dispatch loop. The order of
 * events differs from run to run, so the final checks ask only that the name and the values belong
 * together, whichever change came last. They run after the threads have been joined and the loop
 * has had time to finish pending work.
 */
#include "ProcessorProbe.h"
#include "presets/BuiltInPresets.h"
#include "processor/KlamProcessor.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
// Reads the seven values one after another, so the array is a consistent picture only while
// nothing else changes the parameters; the test calls it after the joins.
std::array<float, 7> valuesOf (KlamProcessor& p)
{
    std::array<float, 7> values{};

    for (size_t i = 0; i < values.size(); ++i)
        values[i] = p.parameters.getRawParameterValue (ParameterIds::all[i])->load();

    return values;
}

/** A state that belongs to no built-in preset, under a name of its own. */
juce::MemoryBlock makeState (const juce::String& name, float threshold, float mix)
{
    // A throw-away processor supplies a complete state: the five parameters not set here stay at
    // their defaults. setValueNotifyingHost takes the 0 to 1 range, hence the conversion.
    KlamProcessor source;
    source.parameters.getParameter (ParameterIds::threshold)
        ->setValueNotifyingHost (source.parameters.getParameter (ParameterIds::threshold)->convertTo0to1 (threshold));
    source.parameters.getParameter (ParameterIds::mix)
        ->setValueNotifyingHost (source.parameters.getParameter (ParameterIds::mix)->convertTo0to1 (mix));

    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
    xml->setAttribute ("preset", name);
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    return blob;
}
} // namespace

TEST (StateConcurrency, RestoresSavesAndProgramChangesFromHostThreadsLeaveAConsistentState)
{
    KlamProcessor p;
    // Built before any thread starts and only read afterwards, so the threads share them without a
    // lock. They differ in name, threshold and mix, so a blend of the two would show.
    const juce::MemoryBlock states[] = { makeState ("FIRST", -33.0f, 20.0f), makeState ("SECOND", -3.0f, 80.0f) };

    std::atomic<bool> stop{ false };
    std::atomic<int> badBlobs{ 0 };
    std::vector<std::thread> hosts;

    hosts.emplace_back (
        [&]
        {
            for (int i = 0; !stop.load(); ++i)
                p.setStateInformation (states[i % 2].getData(), static_cast<int> (states[i % 2].getSize()));
        });

    hosts.emplace_back (
        [&]
        {
            while (!stop.load())
            {
                juce::MemoryBlock blob;
                p.getStateInformation (blob);
                const auto xml =
                    juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));

                // A saved state must parse and hold one child element for each of the seven
                // parameters, even when a restore runs at the same moment.
                if (xml == nullptr || xml->getTagName() != "KLAM" || xml->getNumChildElements() != 7)
                    ++badBlobs;
            }
        });

    hosts.emplace_back (
        [&]
        {
            for (int i = 0; !stop.load(); ++i)
            {
                p.setCurrentProgram (i % ProcessorProbe::numPrograms);
                std::this_thread::sleep_for (std::chrono::milliseconds (3));
            }
        });

    // The message thread: the processor's timer applies the parked programs while the editor's
    // reads go on, with a preset chosen in the menu now and then.
    const auto end = juce::Time::getMillisecondCounter() + 1200;
    int reads = 0;

    for (int i = 0; juce::Time::getMillisecondCounter() < end; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        const bool modified = p.isPresetModified();
        const auto name = p.getCurrentPresetName();
        reads += (modified ? 1 : 0) + (name.isEmpty() ? 0 : 1);

        if (i % 25 == 0)
            p.applyPreset (i % ProcessorProbe::numPrograms);
    }

    // The threads loop until they see this flag, so it has to be set before the joins.
    stop = true;

    for (auto& host : hosts)
        host.join();

    // A program requested just before the stop stays parked until the processor's timer runs,
    // which needs this dispatch loop. Without the extra time the checks could see the state before
    // that change.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (120);

    EXPECT_GT (reads, 0);
    EXPECT_EQ (badBlobs.load(), 0);

    // Whatever came last, name and values belong together and count as unmodified.
    EXPECT_FALSE (p.isPresetModified());
    const auto name = p.getCurrentPresetName();
    const auto values = valuesOf (p);

    if (name == "FIRST" || name == "SECOND")
    {
        // Restoring the same state into a fresh processor applies the same rounding, so the values
        // can be compared exactly.
        KlamProcessor expected;
        const auto& blob = states[name == "FIRST" ? 0 : 1];
        expected.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        EXPECT_EQ (values, valuesOf (expected)) << name;
    }
    else
    {
        // Any other name must be that of the built-in preset the current program number points to.
        KlamProcessor expected;
        expected.applyPreset (p.getCurrentProgram());
        EXPECT_EQ (name, expected.getCurrentPresetName());
        EXPECT_EQ (values, valuesOf (expected)) << name;
    }
}
