/*
 * Holds the processor, its settings, the value texts and the klam-render help against one table of
 * parameter facts. The tests walk that table by index or by entry, so an added parameter is
 * covered without a new test, apart from the settings list that has to name it. Values go in as a
 * host would send them and come out through getSettings(). They are compared with the table's own
 * rule, and that rule is then pinned with literal numbers.
 */
#include "processor/ParameterTable.h"
#include "ProcessorProbe.h"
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

    // The index is the host order. The same i picks the processor's parameter, the table entry,
    // the id and the preset value, so a reordering in one of them fails here.
    for (int i = 0; i < ParameterTable::size; ++i)
    {
        const auto& entry = ParameterTable::all[static_cast<size_t> (i)];
        SCOPED_TRACE (entry.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        // The lines below dereference the pointer, so a failed cast has to end the test.
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), entry.id);
        EXPECT_STREQ (ParameterIds::all[static_cast<size_t> (i)], entry.id);
        EXPECT_EQ (ranged->getName (100), entry.name);
        EXPECT_EQ (ranged->getLabel(), entry.unit);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_EQ (range.start, entry.start);
        EXPECT_EQ (range.end, entry.end);
        EXPECT_EQ (range.interval, entry.step);
        EXPECT_EQ (range.skew, entry.skew);
        // getDefaultValue() is normalised to 0..1, so it is converted back to the parameter's own
        // units before the comparison.
        EXPECT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), entry.defaultValue);

        // The built-in preset DEFAULT is the parameters' defaults.
        EXPECT_EQ (builtInPresetValue (0, i), entry.defaultValue);

        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged);
        // The cast gives null for a parameter that is no choice, so this checks the kind in both
        // directions.
        ASSERT_EQ (choice != nullptr, entry.isChoice());
        if (choice != nullptr)
        {
            // The counts must agree before the loop indexes both lists.
            ASSERT_EQ (choice->choices.size(), entry.numChoices);
            for (int c = 0; c < entry.numChoices; ++c)
                EXPECT_EQ (choice->choices[c], entry.choices[static_cast<size_t> (c)]);
        }
    }
}

TEST (ParameterTable, TheSettingsMeanWhatTheTableSaysForEveryValueAndEveryFault)
{
    // Every step of every parameter, and the values a host may send that are none: off the range, NaN, infinite.
    for (int i = 0; i < ParameterTable::size; ++i)
    {
        const auto& entry = ParameterTable::all[static_cast<size_t> (i)];
        SCOPED_TRACE (entry.id);
        std::vector<float> values{ entry.start - 1.0f, entry.end + 1.0f, std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
        // A choice is walked index by index, another parameter in sixteenths of its range:
        // threshold, -40 to 0, gives -40, -37.5 and so on up to 0.
        for (float v = entry.start; v <= entry.end; v += entry.isChoice() ? 1.0f : (entry.end - entry.start) / 16.0f)
            values.push_back (v);

        for (const float v : values)
        {
            // A new processor for each value keeps the previous one from showing through when a
            // set has no effect.
            KlamProcessor processor;
            ProcessorProbe::setHostValue (processor, i, v);
            const auto s = processor.getSettings();
            // One field per table entry, in table order, because i indexes it below. A new
            // parameter needs its setting added at the same place here.
            const float fields[] = {
                s.thresholdDb, static_cast<float> (s.ratio), s.attackMs, s.releaseSeconds, s.makeupDb, s.hpfHz, s.mix
            };
            // The trip to 0..1 and back gives the value the parameter can really hold: one beyond
            // the range ends at its nearer limit, so threshold 1 becomes 0.
            const float raw = processor.parameters.getParameter (entry.id)->convertFrom0to1 (
                processor.parameters.getParameter (entry.id)->convertTo0to1 (v));
            // NaN is handed to the rule as it is. Since NaN equals nothing, not even itself, this
            // passes only if both sides turn it into a real number.
            EXPECT_EQ (fields[i], ParameterTable::meaning (entry, std::isnan (v) ? v : raw)) << v;
        }
    }

    // The rules themselves, on the values where they turn.
    const auto meaning = [] (const char* id, float raw)
    { return ParameterTable::meaning (ParameterTable::of (id), raw); };
    // Below 1 Hz the filter counts as off and reads 0. From 1 Hz on the frequency stands.
    EXPECT_EQ (meaning (ParameterIds::hpf, 0.99f), 0.0f);
    EXPECT_EQ (meaning (ParameterIds::hpf, 1.0f), 1.0f);
    // Mix is held in percent but used as a fraction.
    EXPECT_EQ (meaning (ParameterIds::mix, 35.0f), 0.35f);
    EXPECT_EQ (meaning (ParameterIds::threshold, std::numeric_limits<float>::quiet_NaN()), -12.5f);
    EXPECT_EQ (meaning (ParameterIds::ratio, std::numeric_limits<float>::quiet_NaN()), 2.0f);
    // A choice index is cut down, not rounded: 1.9 is index 1, which is 4:1, where rounding would
    // give 10:1.
    EXPECT_EQ (meaning (ParameterIds::ratio, 1.9f), 4.0f);
    // Index 4 is Auto, which the settings carry as -1 in place of a time in seconds.
    EXPECT_EQ (meaning (ParameterIds::release, 4.0f), -1.0f);
    // An index past the end is held at the last choice, 30 ms.
    EXPECT_EQ (meaning (ParameterIds::attack, 99.0f), 30.0f);
}

TEST (ParameterTable, TextsReadBackAsTheValuesTheyShow)
{
    // Every value a parameter can hold shows as a text that reads back as the same value.
    for (const auto& entry : ParameterTable::all)
    {
        SCOPED_TRACE (entry.id);
        const float step = entry.isChoice() ? 1.0f : entry.step;
        // Each value is computed from n, so rounding errors do not add up over the steps. The
        // small allowance keeps the last step in when it lands just above the end.
        for (int n = 0; entry.start + static_cast<float> (n) * step <= entry.end + 1e-4f; ++n)
        {
            const float value = entry.start + static_cast<float> (n) * step;
            const auto text = ParameterFormat::valueText (entry, value);
            const auto parsed = ParameterFormat::parse (entry, text);
            EXPECT_EQ (parsed.error, "") << text;
            // Values under offBelow are shown as off, and that text reads back as the start of the
            // range, not as the number that was put in.
            const float expected = value < entry.offBelow ? entry.start : value;
            EXPECT_NEAR (parsed.rawValue, expected, entry.isChoice() ? 0.0f : 1e-3f) << text;
        }
    }
}

TEST (ParameterTable, KlamRenderTakesAnOptionForEveryParameterAndItsHelpListsItsValues)
{
    // This runs the built program itself, so it also covers how the help is put together.
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray{ KLAM_RENDER_BINARY, "--help" }));
    const auto help = child.readAllProcessOutput();

    for (const auto& entry : ParameterTable::all)
    {
        SCOPED_TRACE (entry.id);
        // The spaces around the option keep one id from matching inside a longer one. If the
        // option is missing, the line is empty and the check below fails.
        const auto line = help.fromFirstOccurrenceOf ("  --" + juce::String (entry.id) + " ", false, false)
                              .upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_TRUE (line.endsWith (ParameterFormat::allowedValues (entry))) << line;
    }

    // The loop takes its expected texts from the formatter, so a mistake there could agree with
    // itself. These literals pin the wording.
    EXPECT_TRUE (help.contains ("-40 to 0 dB")) << help;
    EXPECT_TRUE (help.contains ("2:1, 4:1 or 10:1")) << help;
    EXPECT_TRUE (help.contains ("off (or 0) or 1 to 300 Hz")) << help;
}
