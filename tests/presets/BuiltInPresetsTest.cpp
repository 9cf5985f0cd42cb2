/*
 * Applies built-in presets by index to a whole KlamProcessor and reads back the raw parameter
 * values, the program number, the name, the modified flag and the listen target. A test starts
 * from a processor of its own, and the last one builds a new one for each case, so no result
 * depends on an earlier test. Values go in and out in the parameters' own units, except where
 * getSettings() is checked, which returns them converted.
 */
#include "presets/BuiltInPresets.h"
#include "ParameterAccess.h"
#include "ProcessorProbe.h"
#include "processor/KlamProcessor.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

TEST (BuiltInPresets, ApplyingAPresetSetsEveryValueTheProgramAndTheName)
{
    // One processor runs through all the presets, so a value that applyPreset failed to set would
    // still be the previous preset's and show up wherever the two differ.
    KlamProcessor p;

    for (int index = 0; index < ProcessorProbe::numPrograms; ++index)
    {
        const auto& preset = builtInPresets[static_cast<size_t> (index)];
        p.applyPreset (index);

        EXPECT_FLOAT_EQ (raw (p, ParameterIds::threshold), preset.threshold) << preset.name;
        EXPECT_FLOAT_EQ (raw (p, ParameterIds::ratio), static_cast<float> (preset.ratio)) << preset.name;
        EXPECT_FLOAT_EQ (raw (p, ParameterIds::attack), static_cast<float> (preset.attack)) << preset.name;
        EXPECT_FLOAT_EQ (raw (p, ParameterIds::release), static_cast<float> (preset.release)) << preset.name;
        EXPECT_FLOAT_EQ (raw (p, ParameterIds::makeup), preset.makeup) << preset.name;
        EXPECT_FLOAT_EQ (raw (p, ParameterIds::hpf), preset.hpf) << preset.name;
        EXPECT_FLOAT_EQ (raw (p, ParameterIds::mix), preset.mix) << preset.name;
        EXPECT_EQ (p.getCurrentProgram(), index);
        EXPECT_EQ (p.getCurrentPresetName(), juce::String (preset.name));
        EXPECT_FALSE (p.isPresetModified()) << preset.name;
    }
}

TEST (BuiltInPresets, DrumBusPunchHoldsTheValuesOfItsDescription)
{
    KlamProcessor p;
    p.applyPreset (2);

    // The settings give mix as a fraction, so 1.0 is the whole range that the raw parameter counts
    // up to 100.
    const auto s = p.getSettings();
    EXPECT_FLOAT_EQ (s.thresholdDb, -22.0f);
    EXPECT_EQ (s.ratio, 4);
    EXPECT_FLOAT_EQ (s.attackMs, 10.0f);
    EXPECT_FLOAT_EQ (s.releaseSeconds, 0.3f);
    EXPECT_FLOAT_EQ (s.makeupDb, 3.0f);
    EXPECT_FLOAT_EQ (s.hpfHz, 90.0f);
    EXPECT_FLOAT_EQ (s.mix, 1.0f);
}

TEST (BuiltInPresets, AnIndexOutsideTheTableIsClampedToItsEnds)
{
    KlamProcessor p;

    // The last entry has index 4, so 7 lands there and -3 lands on 0. The values are checked too,
    // so that clamping the number alone would not pass.
    p.applyPreset (7);
    EXPECT_EQ (p.getCurrentProgram(), 4);
    EXPECT_EQ (p.getCurrentPresetName(), "PARALLEL SMASH");
    EXPECT_FLOAT_EQ (raw (p, ParameterIds::hpf), 0.0f);
    EXPECT_FLOAT_EQ (raw (p, ParameterIds::mix), 35.0f);

    p.applyPreset (-3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getCurrentPresetName(), "DEFAULT");
    EXPECT_FLOAT_EQ (raw (p, ParameterIds::mix), 100.0f);
}

TEST (BuiltInPresets, AFreshProcessorIsTheUnmodifiedDefaultPreset)
{
    KlamProcessor p;
    EXPECT_EQ (p.getCurrentPresetName(), "DEFAULT");
    EXPECT_FALSE (p.isPresetModified());
    EXPECT_FLOAT_EQ (p.getListenTarget(), 3.0f);

    // The table's first entry is the parameter defaults.
    for (auto* parameter : p.getParameters())
        EXPECT_FLOAT_EQ (parameter->getValue(), parameter->getDefaultValue()) << parameter->getName (20);
}

TEST (BuiltInPresets, AnyStepAwayFromThePresetIsAModificationAndMovingBackIsNot)
{
    KlamProcessor p;
    p.applyPreset (1);

    // The flag follows the values, not the fact that something was edited: preset 1 has a makeup
    // of 1.5, so 1.6 sets the flag and a return to 1.5 clears it.
    setRaw (p, ParameterIds::makeup, 1.6f);
    EXPECT_TRUE (p.isPresetModified());
    setRaw (p, ParameterIds::makeup, 1.5f);
    EXPECT_FALSE (p.isPresetModified());

    setRaw (p, ParameterIds::ratio, 1.0f);
    EXPECT_TRUE (p.isPresetModified());
}

TEST (BuiltInPresets, ListenTargetsFollowTheExactPresetName)
{
    struct Case
    {
        int preset;
        const char* typedName; // replaces the name when set, as a user preset load would
        float targetDb;
    };

    // The match is case-sensitive: PARALLEL SMASH aims at 10, while the same words in lower case
    // get 3, the target of a name that matches no entry.
    const Case cases[] = {
        { 4, nullptr, 10.0f },         { 3, nullptr, 1.5f },   { 2, nullptr, 5.0f },
        { 2, "parallel smash", 3.0f }, { 2, "MY KLAM", 3.0f }, { 2, "", 3.0f },
    };

    for (const auto& c : cases)
    {
        KlamProcessor p;
        p.applyPreset (c.preset);

        if (c.typedName != nullptr)
        {
            // Only a user preset file can carry an arbitrary name; restore one through a state.
            juce::MemoryBlock blob;
            p.getStateInformation (blob);
            auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
            // Only the name changes. The state was saved from preset 2, whose own target is 5, so
            // a result of 3 shows that the name decides.
            xml->setAttribute ("preset", c.typedName);
            juce::AudioProcessor::copyXmlToBinary (*xml, blob);
            p.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        }

        EXPECT_FLOAT_EQ (p.getListenTarget(), c.targetDb) << p.getCurrentPresetName();
    }
}
