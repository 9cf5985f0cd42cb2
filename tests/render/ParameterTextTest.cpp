/*
 * Checks the texts a user may type for a parameter, the reasons given when one is refused, and how
 * a current value is described. Each text is parsed against a real processor's parameter, since
 * the same text can be right for one and wrong for another.
 */
#include "render/ParameterText.h"
#include "processor/KlamProcessor.h"

#include <gtest/gtest.h>

TEST (ParameterText, ReadsTheParametersOwnTextsAndFriendlyForms)
{
    struct Case
    {
        const char* id;
        const char* text;
        // In the parameter's own units, or the index for a choice: "4:1" is 1.
        float raw;
    };

    // A unit may be left out, spaced or in another case, and times are converted: "300ms" for
    // release is 0.3 s, index 1. A bare number takes the parameter's own unit, so "0.6" is seconds
    // there.
    const Case cases[] = {
        { "threshold", "-18", -18.0f }, { "threshold", "-18dB", -18.0f }, { "threshold", " -18.5 db ", -18.5f },
        { "threshold", "0", 0.0f },     { "ratio", "4:1", 1.0f },         { "ratio", "10", 2.0f },
        { "ratio", "2", 0.0f },         { "attack", "10ms", 4.0f },       { "attack", "0.1 ms", 0.0f },
        { "attack", "30", 5.0f },       { "release", "auto", 4.0f },      { "release", "Auto", 4.0f },
        { "release", "300ms", 1.0f },   { "release", "1.2 s", 3.0f },     { "release", "0.6", 2.0f },
        { "makeup", "15", 15.0f },      { "makeup", "-5dB", -5.0f },      { "hpf", "off", 0.0f },
        { "hpf", "OFF", 0.0f },         { "hpf", "80Hz", 80.0f },         { "hpf", "300 hz", 300.0f },
        { "mix", "35%", 35.0f },        { "mix", "100", 100.0f },
    };

    KlamProcessor processor;

    for (const auto& c : cases)
    {
        const auto result = ParameterText::parse (*processor.parameters.getParameter (c.id), c.text);
        // An empty error is what marks success, so it is checked along with the value.
        EXPECT_EQ (result.error, "") << c.id << " " << c.text;
        EXPECT_FLOAT_EQ (result.rawValue, c.raw) << c.id << " " << c.text;
    }
}

TEST (ParameterText, RefusesTextsOutsideTheRangeOrChoicesAndNamesThem)
{
    // Each reason need only be a part of the message. "nan" and "inf" are refused as not being
    // numbers rather than as out of range, and a unit that does not belong to the parameter is
    // refused too.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        { "threshold", "-50", "outside its range -40 to 0 dB" },
        { "threshold", "5dB", "outside its range -40 to 0 dB" },
        { "threshold", "-18Hz", "not a number in dB" },
        { "threshold", "loud", "not a number in dB" },
        { "threshold", "nan", "not a number" },
        { "threshold", "inf", "not a number" },
        { "makeup", "16", "outside its range -5 to 15 dB" },
        { "hpf", "400", "outside its range 0 to 300 Hz" },
        { "mix", "-1%", "outside its range 0 to 100 %" },
        { "mix", "0x10", "not a number" },
        { "ratio", "3:1", "is not one of 2:1, 4:1, 10:1" },
        { "ratio", "4ms", "is not one of" },
        { "attack", "5ms", "is not one of 0.1 ms, 0.3 ms, 1 ms, 3 ms, 10 ms, 30 ms" },
        { "attack", "10s", "is not one of" },
        { "release", "fast", "is not one of 0.1 s, 0.3 s, 0.6 s, 1.2 s, Auto" },
    };

    KlamProcessor processor;

    for (const auto& [id, text, reason] : cases)
    {
        const auto result = ParameterText::parse (*processor.parameters.getParameter (id), text);
        EXPECT_TRUE (result.error.contains (reason)) << id << " " << text << " -> " << result.error;
    }
}

TEST (ParameterText, DescribesValuesInTheirUnitsAndTheFilterAsOff)
{
    // Nothing is set, so these are the values of a new processor.
    KlamProcessor processor;
    auto& p = processor.parameters;
    EXPECT_EQ (ParameterText::describe (*p.getParameter ("threshold")), "-12.5 dB");
    EXPECT_EQ (ParameterText::describe (*p.getParameter ("release")), "Auto");
    EXPECT_EQ (ParameterText::describe (*p.getParameter ("hpf")), "off");
    EXPECT_EQ (ParameterText::describe (*p.getParameter ("mix")), "100%");
}
