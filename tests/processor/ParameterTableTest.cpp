#include "processor/ParameterTable.h"
#include "presets/BuiltInPresets.h"
#include "processor/KlamProcessor.h"
#include "processor/ParameterFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// The parameter table is the one place a parameter's facts are written: what hosts, the signal path and
// klam-render see must be made from it. (The LV2 data files are walked against it in tests/lv2.)
TEST (ParameterTable, TheProcessorsParametersAreTheTablesInHostOrder)
{
    KlamProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), ParameterTable::size);

    for (int i = 0; i < ParameterTable::size; ++i)
    {
        const auto& spec = ParameterTable::all[static_cast<size_t> (i)];
        SCOPED_TRACE (spec.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), spec.id);
        EXPECT_STREQ (ParameterIds::all[static_cast<size_t> (i)], spec.id);
        EXPECT_EQ (ranged->getName (100), spec.name);
        EXPECT_EQ (ranged->getLabel(), spec.unit);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_EQ (range.start, spec.start);
        EXPECT_EQ (range.end, spec.end);
        EXPECT_EQ (range.interval, spec.step);
        EXPECT_EQ (range.skew, spec.skew);
        EXPECT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), spec.defaultValue);

        // The built-in preset DEFAULT is the parameters' defaults.
        EXPECT_EQ (builtInPresetValue (0, i), spec.defaultValue);

        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged);
        ASSERT_EQ (choice != nullptr, spec.isChoice());
        if (choice != nullptr)
        {
            ASSERT_EQ (choice->choices.size(), spec.numChoices);
            for (int c = 0; c < spec.numChoices; ++c)
                EXPECT_EQ (choice->choices[c], spec.choices[static_cast<size_t> (c)]);
        }
    }
}

TEST (ParameterTable, TheSettingsMeanWhatTheTableSaysForEveryValueAndEveryFault)
{
    // Every step of every parameter, and the values a host may send that are none: off the range, NaN, infinite.
    for (int i = 0; i < ParameterTable::size; ++i)
    {
        const auto& spec = ParameterTable::all[static_cast<size_t> (i)];
        SCOPED_TRACE (spec.id);
        std::vector<float> values{ spec.start - 1.0f, spec.end + 1.0f, std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
        for (float v = spec.start; v <= spec.end; v += spec.isChoice() ? 1.0f : (spec.end - spec.start) / 16.0f)
            values.push_back (v);

        for (const float v : values)
        {
            KlamProcessor processor;
            processor.setHostValue (i, v);
            const auto s = processor.getSettings();
            const float fields[] = {
                s.thresholdDb, static_cast<float> (s.ratio), s.attackMs, s.releaseSeconds, s.makeupDb, s.hpfHz, s.mix
            };
            const float raw = processor.parameters.getParameter (spec.id)->convertFrom0to1 (
                processor.parameters.getParameter (spec.id)->convertTo0to1 (v));
            EXPECT_EQ (fields[i], ParameterTable::meaning (spec, std::isnan (v) ? v : raw)) << v;
        }
    }

    // The rules themselves, on the values where they turn.
    const auto meaning = [] (const char* id, float raw)
    { return ParameterTable::meaning (ParameterTable::of (id), raw); };
    EXPECT_EQ (meaning (ParameterIds::hpf, 0.99f), 0.0f);
    EXPECT_EQ (meaning (ParameterIds::hpf, 1.0f), 1.0f);
    EXPECT_EQ (meaning (ParameterIds::mix, 35.0f), 0.35f);
    EXPECT_EQ (meaning (ParameterIds::threshold, std::numeric_limits<float>::quiet_NaN()), -12.5f);
    EXPECT_EQ (meaning (ParameterIds::ratio, std::numeric_limits<float>::quiet_NaN()), 2.0f);
    EXPECT_EQ (meaning (ParameterIds::ratio, 1.9f), 4.0f);
    EXPECT_EQ (meaning (ParameterIds::release, 4.0f), -1.0f);
    EXPECT_EQ (meaning (ParameterIds::attack, 99.0f), 30.0f);
}

TEST (ParameterTable, TextsReadBackAsTheValuesTheyShow)
{
    // Every value a parameter can hold shows as a text that reads back as the same value.
    for (const auto& spec : ParameterTable::all)
    {
        SCOPED_TRACE (spec.id);
        const float step = spec.isChoice() ? 1.0f : spec.step;
        for (int n = 0; spec.start + static_cast<float> (n) * step <= spec.end + 1e-4f; ++n)
        {
            const float value = spec.start + static_cast<float> (n) * step;
            const auto text = ParameterFormat::valueText (spec, value);
            const auto parsed = ParameterFormat::parse (spec, text);
            EXPECT_EQ (parsed.error, "") << text;
            const float expected = value < spec.offBelow ? spec.start : value;
            EXPECT_NEAR (parsed.rawValue, expected, spec.isChoice() ? 0.0f : 1e-3f) << text;
        }
    }
}

TEST (ParameterTable, KlamRenderTakesAnOptionForEveryParameterAndItsHelpListsItsValues)
{
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray{ KLAM_RENDER_BINARY, "--help" }));
    const auto help = child.readAllProcessOutput();

    for (const auto& spec : ParameterTable::all)
    {
        SCOPED_TRACE (spec.id);
        const auto line = help.fromFirstOccurrenceOf ("  --" + juce::String (spec.id) + " ", false, false)
                              .upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_TRUE (line.endsWith (ParameterFormat::allowedValues (spec))) << line;
    }

    EXPECT_TRUE (help.contains ("-40 to 0 dB")) << help;
    EXPECT_TRUE (help.contains ("2:1, 4:1 or 10:1")) << help;
    EXPECT_TRUE (help.contains ("off (or 0) or 1 to 300 Hz")) << help;
}
