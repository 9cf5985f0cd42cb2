/*
 * Checks a KlamProcessor from the outside: its identity, parameters, settings and accepted
 * layouts, then the audio it renders. The first tests read parameters, or write their raw values,
 * and compare what getSettings() makes of them. The later ones render the same noise through two
 * processors and compare the output bit for bit, so a program or value still waiting for the timer
 * must already be audible. The timer ticks only while the message loop is pumped, which lets a
 * test look at the state before the first tick.
 */
#include "ProcessorHarness.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <thread>

namespace
{
// One expected parameter. For ratio, attack and release defaultRaw is a position in the choice
// list, so attack's 5 stands for the sixth entry, "30 ms"; for the others it is the value in the
// parameter's own unit.
struct ParameterRow
{
    const char* id;
    const char* name;
    float defaultRaw;
    const char* defaultText;
    const char* label;
};
} // namespace

TEST (KlamProcessor, StartsWithTheIdentityAndTheSevenParametersInHostOrderAtTheirDefaults)
{
    KlamProcessor processor;
    EXPECT_EQ (processor.getName(), "Klam");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.parameters.state.getType().toString(), "KLAM");

    const ParameterRow rows[] = {
        { "threshold", "Threshold", -12.5f, "-12.5", "dB" },
        { "ratio", "Ratio", 0.0f, "2:1", "" },
        { "attack", "Attack", 5.0f, "30 ms", "" },
        { "release", "Release", 4.0f, "Auto", "" },
        { "makeup", "Makeup", 0.0f, "0.0", "dB" },
        { "hpf", "Sidechain HPF", 0.0f, "0", "Hz" },
        { "mix", "Mix", 100.0f, "100", "%" },
    };

    const auto& list = processor.getParameters();
    ASSERT_EQ (list.size(), 7);

    for (int i = 0; i < 7; ++i)
    {
        const auto& row = rows[i];
        auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (list[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->paramID, row.id);
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_EQ (parameter->getLabel(), row.label) << row.id;
        EXPECT_EQ (parameter->getVersionHint(), 1) << row.id;
        EXPECT_EQ (processor.parameters.getRawParameterValue (row.id)->load(), row.defaultRaw) << row.id;
        EXPECT_EQ (parameter->getCurrentValueAsText(), row.defaultText) << row.id;
    }
}

TEST (KlamProcessor, FloatParametersHaveTheirRangesStepsAndSkews)
{
    KlamProcessor processor;
    struct RangeRow
    {
        const char* id;
        float start, end, interval, skew;
    };

    for (const auto& row :
         { RangeRow{ "threshold", -40.0f, 0.0f, 0.1f, 1.0f }, RangeRow{ "makeup", -5.0f, 15.0f, 0.1f, 1.0f },
           RangeRow{ "hpf", 0.0f, 300.0f, 1.0f, 0.6f }, RangeRow{ "mix", 0.0f, 100.0f, 1.0f, 1.0f } })
    {
        // A skew below 1 gives low values more of the control's travel: with 0.6 the middle of the
        // hpf range is 300 * 0.5^(1/0.6), about 94 Hz, where a linear range would give 150 Hz.
        const auto& range = processor.parameters.getParameterRange (row.id);
        EXPECT_EQ (range.start, row.start) << row.id;
        EXPECT_EQ (range.end, row.end) << row.id;
        EXPECT_FLOAT_EQ (range.interval, row.interval) << row.id;
        EXPECT_FLOAT_EQ (range.skew, row.skew) << row.id;
    }

    auto* attack = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("attack"));
    ASSERT_NE (attack, nullptr);
    EXPECT_EQ (attack->choices.joinIntoString ("|"), "0.1 ms|0.3 ms|1 ms|3 ms|10 ms|30 ms");
    auto* release = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("release"));
    ASSERT_NE (release, nullptr);
    EXPECT_EQ (release->choices.joinIntoString ("|"), "0.1 s|0.3 s|0.6 s|1.2 s|Auto");
}

TEST (KlamProcessor, SettingsOfTheDefaultsAreInEngineeringUnits)
{
    KlamProcessor processor;
    // Positions become quantities here: ratio 0 turns into 2, attack 5 into 30 ms, release 4
    // (Auto) into the marker -1 instead of a time, and a mix of 100 percent into the factor 1.
    const Settings s = processor.getSettings();
    EXPECT_EQ (s.thresholdDb, -12.5f);
    EXPECT_EQ (s.ratio, 2);
    EXPECT_EQ (s.attackMs, 30.0f);
    EXPECT_EQ (s.releaseSeconds, -1.0f);
    EXPECT_EQ (s.makeupDb, 0.0f);
    EXPECT_EQ (s.hpfHz, 0.0f);
    EXPECT_EQ (s.mix, 1.0f);
}

TEST (KlamProcessor, SettingsClampChoicesSwitchTheFilterOffBelowOneHertzAndReplaceNotANumber)
{
    KlamProcessor processor;
    // Storing through this atomic skips the range's clamping and snapping, which is how the values
    // below get past the parameters' limits.
    auto raw = [&] (const char* id) { return processor.parameters.getRawParameterValue (id); };
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // One raw value and what ratio, attack and release should make of it. Fractions are cut off,
    // so 1.9 is index 1 (4, 0.3 ms, 0.3 s). The index is held within each list, so 4 gives the
    // ratio's last entry, 10, but the attack's fifth, 10 ms. Negative values and NaN land on index
    // 0.
    struct ChoiceCase
    {
        float raw;
        int ratio;
        float attackMs, releaseSeconds;
    };

    // Raw values a host or a broken state could leave behind, beyond what the parameters allow.
    const ChoiceCase cases[] = {
        { 0.0f, 2, 0.1f, 0.1f },    { 1.9f, 4, 0.3f, 0.3f },    { 2.0f, 10, 1.0f, 0.6f },   { 3.0f, 10, 3.0f, 1.2f },
        { 4.0f, 10, 10.0f, -1.0f }, { 5.0f, 10, 30.0f, -1.0f }, { 9.5f, 10, 30.0f, -1.0f }, { -0.7f, 2, 0.1f, 0.1f },
        { -3.0f, 2, 0.1f, 0.1f },   { nan, 2, 0.1f, 0.1f },
    };

    for (const auto& c : cases)
    {
        raw ("ratio")->store (c.raw);
        raw ("attack")->store (c.raw);
        raw ("release")->store (c.raw);
        const Settings s = processor.getSettings();
        EXPECT_EQ (s.ratio, c.ratio) << "raw " << c.raw;
        EXPECT_EQ (s.attackMs, c.attackMs) << "raw " << c.raw;
        EXPECT_EQ (s.releaseSeconds, c.releaseSeconds) << "raw " << c.raw;
    }

    for (const auto& [hpf, expected] : { std::pair{ 0.0f, 0.0f }, { 0.99f, 0.0f }, { 1.0f, 1.0f }, { 80.0f, 80.0f } })
    {
        raw ("hpf")->store (hpf);
        EXPECT_EQ (processor.getSettings().hpfHz, expected) << "hpf " << hpf;
    }

    ProcessorHarness::set (processor, "mix", 37.0f);
    ProcessorHarness::set (processor, "threshold", -20.3f);
    ProcessorHarness::set (processor, "makeup", 4.5f);
    ProcessorHarness::set (processor, "hpf", 79.6f); // the 1 Hz step snaps it
    const Settings s = processor.getSettings();
    EXPECT_FLOAT_EQ (s.mix, 0.37f);
    EXPECT_NEAR (s.thresholdDb, -20.3f, 1e-4f);
    EXPECT_NEAR (s.makeupDb, 4.5f, 1e-4f);
    EXPECT_EQ (s.hpfHz, 80.0f);

    // A host may store NaN in a float parameter; the signal path gets the parameter's default instead.
    for (const char* id : { "threshold", "makeup", "hpf", "mix" })
        raw (id)->store (nan);

    // The float parameters fall back to their own defaults, unlike the choices above, where NaN
    // gives index 0: a NaN attack reads 0.1 ms and not its default of 30 ms.
    const Settings fallback = processor.getSettings();
    EXPECT_EQ (fallback.thresholdDb, -12.5f);
    EXPECT_EQ (fallback.makeupDb, 0.0f);
    EXPECT_EQ (fallback.hpfHz, 0.0f);
    EXPECT_EQ (fallback.mix, 1.0f);
}

TEST (KlamProcessor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    KlamProcessor processor;

    // Equal input and output are necessary but not enough: 5.1 to 5.1 and disabled to disabled
    // match and are still refused.
    struct LayoutCase
    {
        Set in, out;
        bool accepted;
    };

    const LayoutCase cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::stereo(), Set::disabled(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    juce::AudioProcessor::BusesLayout noBuses;
    EXPECT_FALSE (processor.isBusesLayoutSupported (noBuses));
}

namespace
{
/** Processes about a second of loud seeded noise in 512-sample blocks, with the timer's ticks pumped
    after the first block when `tickAfterFirstBlock` is set. */
juce::AudioBuffer<float> renderLoudNoise (KlamProcessor& processor, bool tickAfterFirstBlock)
{
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 512 * 94);
    ProcessorHarness::fillNoise (audio, 0.9f, 3);
    juce::MidiBuffer midi;

    for (int start = 0; start < audio.getNumSamples(); start += 512)
    {
        // The block points into audio's own memory, so processBlock works in place and the
        // finished buffer is the output.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, 512);
        processor.processBlock (block, midi);
        // Ticking after the first block puts audio from both sides of the timer's work into one
        // render, so a jump caused by the tick would show from the second block on.
        if (start == 0 && tickAfterFirstBlock)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (120);
    }
    return audio;
}

// Compares bit patterns, not values, so even 0.0 against -0.0 counts as different. Both buffers
// need two channels, and b must be at least as long as a.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < 2; ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace

TEST (KlamProcessor, AProgramChangeParkedForTheTimerPlaysFromTheNextBlockAndTheTimerChangesNoSample)
{
    KlamProcessor applied, parked;
    applied.applyPreset (4);
    // The change has to come from a thread other than the message thread to be parked. Joining
    // first ensures it is in place for the first block, and no tick can come in between because
    // the message loop has not run.
    std::thread host ([&parked] { parked.setCurrentProgram (4); });
    host.join();

    // Before any tick the parameters still hold the defaults, yet the audio is the preset's.
    EXPECT_EQ (parked.getCurrentProgram(), 0);
    const auto fromParked = renderLoudNoise (parked, true);
    EXPECT_EQ (parked.getCurrentProgram(), 4);
    EXPECT_TRUE (sameSamples (fromParked, renderLoudNoise (applied, false)));

    // A control: if preset 4 sounded like the defaults, the equality above would hold even with
    // the change ignored.
    KlamProcessor defaults;
    EXPECT_FALSE (sameSamples (fromParked, renderLoudNoise (defaults, false)));
}

TEST (KlamProcessor, AParkedChangeToTheRestoredProgramKeepsPlayingTheRestoredValues)
{
    KlamProcessor restored, echoed;
    ProcessorHarness::set (restored, ParameterIds::threshold, -33.0f);
    restored.applyPreset (2);
    ProcessorHarness::set (restored, ParameterIds::threshold, -33.0f);
    juce::MemoryBlock blob;
    restored.getStateInformation (blob);
    echoed.setStateInformation (blob.getData(), (int) blob.getSize());

    // Selects the program that the restored state already names. Applying preset 2 afresh could
    // replace the restored -33 dB, which the audio and the parameter are checked for below.
    std::thread host ([&echoed] { echoed.setCurrentProgram (2); });
    host.join();
    EXPECT_TRUE (sameSamples (renderLoudNoise (echoed, true), renderLoudNoise (restored, false)));
    EXPECT_FLOAT_EQ (echoed.parameters.getRawParameterValue (ParameterIds::threshold)->load(), -33.0f);
}

TEST (KlamProcessor, AHostValuePlaysFromTheNextBlockSnappedAsItsParameterAndTheTimerMakesItTheParameters)
{
    // What is sent and what the parameter must end up with. -30.04 snaps to the 0.1 dB step, 99 is
    // clamped to makeup's maximum of 15, and ratio 1.6 is rounded to index 2, whereas
    // getSettings() cuts fractions off a raw value.
    const struct
    {
        int index;
        const char* id;
        float sent, stored;
    } cases[] = { { 0, ParameterIds::threshold, -30.04f, -30.0f },
                  { 1, ParameterIds::ratio, 1.6f, 2.0f },
                  { 4, ParameterIds::makeup, 99.0f, 15.0f },
                  { 6, ParameterIds::mix, 35.4f, 35.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        KlamProcessor viaHost, viaParameter;
        ProcessorHarness::set (viaParameter, c.id, c.stored);
        ProcessorProbe::setHostValue (viaHost, c.index, c.sent);
        // Sent after the real value, so it also shows that an unknown index leaves the waiting one
        // alone.
        ProcessorProbe::setHostValue (viaHost, 99, 0.0f); // ignored

        EXPECT_FLOAT_EQ (viaHost.parameters.getRawParameterValue (c.id)->load(),
                         viaParameter.parameters.getParameter (c.id)->convertFrom0to1 (
                             viaParameter.parameters.getParameter (c.id)->getDefaultValue()));
        EXPECT_TRUE (sameSamples (renderLoudNoise (viaHost, true), renderLoudNoise (viaParameter, false)));
        EXPECT_EQ (viaHost.parameters.getRawParameterValue (c.id)->load(), c.stored);
    }
}
