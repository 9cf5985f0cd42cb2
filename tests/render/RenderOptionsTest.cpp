/*
 * Checks how a command line becomes render settings, or an error text when it can't be accepted.
 * Tests type their command lines as one string, which a local helper splits into arguments before
 * handing them to the real parser; one case passes the arguments directly. A parse result carries
 * both the error and the options, and an empty error means success, so the tests check it before
 * they trust the options.
 */
#include "render/RenderOptions.h"

#include <gtest/gtest.h>

namespace
{
RenderOptions::Parsed parse (const juce::String& commandLine)
{
    juce::StringArray args;
    args.addTokens (commandLine, " ", "\"");
    // Runs before the quotes come off, so an argument typed as a quoted empty string would still
    // reach the parser.
    args.removeEmptyStrings();

    // addTokens keeps a quoted phrase together but leaves its quotes on, so "DRUM BUS PUNCH"
    // arrives as one token and loses them here.
    for (auto& arg : args)
        arg = arg.unquoted();

    return RenderOptions::parse (args);
}
} // namespace

TEST (RenderOptions, ReadsFilesSettingsAndOutputsInEitherValueForm)
{
    const auto parsed = parse ("in.wav out.flac --preset \"DRUM BUS PUNCH\" --preset-file a.klam --state s.bin "
                               "--ratio=4:1 --attack 10ms --block 64 --bits 24 --gr-csv gr.csv --plot p.png --json "
                               "--force");
    ASSERT_EQ (parsed.error, "");
    const auto& o = parsed.options;
    EXPECT_EQ (o.inputPath, "in.wav");
    EXPECT_EQ (o.outputPath, "out.flac");
    EXPECT_EQ (o.presetName, "DRUM BUS PUNCH");
    EXPECT_EQ (o.presetFilePath, "a.klam");
    EXPECT_EQ (o.statePath, "s.bin");
    EXPECT_EQ (o.blockSize, 64);
    EXPECT_EQ (o.bitsPerSample, 24);
    EXPECT_EQ (o.grCsvPath, "gr.csv");
    EXPECT_EQ (o.plotPath, "p.png");
    // --quiet and --listen were not typed, so they must stay false.
    EXPECT_TRUE (o.json && o.force && !o.quiet && !o.listen);
}

TEST (RenderOptions, AppliesParametersInHostOrderWhateverOrderTheyAreTyped)
{
    const auto parsed = parse ("--mix 35% in.wav --threshold -18 out.wav --hpf off --ratio 10:1");
    ASSERT_EQ (parsed.error, "");
    const std::vector<std::pair<juce::String, juce::String>> expected{
        { "threshold", "-18" }, { "ratio", "10:1" }, { "hpf", "off" }, { "mix", "35%" }
    };
    // Vector equality also compares order: mix is typed first yet must come last. The values stay
    // as typed text, such as "35%".
    EXPECT_EQ (parsed.options.parameterTexts, expected);
}

TEST (RenderOptions, TakesAListenStartOnlyWhenTheNextArgumentIsANumber)
{
    struct Case
    {
        const char* commandLine;
        double start;
        const char* input;
    };

    // A start of -1 means --listen came without a time, which keeps it distinct from an explicit
    // 0. In the last row the mantissa is zero, so the result is 0 even though the exponent,
    // 20000000000, overflows a 32-bit int.
    const Case cases[] = {
        { "--listen in.wav out.wav", -1.0, "in.wav" },
        { "--listen 12.5 in.wav out.wav", 12.5, "in.wav" },
        { "--listen=0 in.wav out.wav", 0.0, "in.wav" },
        { "in.wav out.wav --listen", -1.0, "in.wav" },
        { "--listen 3.wav out.wav", -1.0, "3.wav" },                // a file name is never a start time
        { "--listen 0e20000000000 in.wav out.wav", 0.0, "in.wav" }, // an exponent past any int
    };

    for (const auto& c : cases)
    {
        const auto parsed = parse (c.commandLine);
        ASSERT_EQ (parsed.error, "") << c.commandLine;
        EXPECT_TRUE (parsed.options.listen);
        EXPECT_DOUBLE_EQ (parsed.options.listenStartSeconds, c.start) << c.commandLine;
        EXPECT_EQ (parsed.options.inputPath, c.input) << c.commandLine;
    }
}

TEST (RenderOptions, RefusesBadCommandLinesWithAReason)
{
    // Each second string is only a fragment of the expected message. "--listen=soon" fails because
    // the equals sign ties the value to the option, whereas a separate non-number is taken as a
    // path.
    const std::pair<const char*, const char*> cases[] = {
        { "", "missing IN and OUT" },
        { "in.wav", "missing OUT" },
        { "a.wav b.wav c.wav", "unexpected argument" },
        { "in.wav out.wav --loud", "unknown option --loud" },
        { "in.wav out.wav -q", "unknown option" },
        { "in.wav out.wav --ratio", "--ratio needs a value" },
        { "in.wav out.wav --ratio=", "not empty" },
        { "in.wav out.wav --mix 10 --mix 20", "given twice" },
        { "in.wav out.wav --block 0", "--block takes a whole number" },
        { "in.wav out.wav --block 100000", "--block takes a whole number" },
        { "in.wav out.wav --block 1.5", "--block takes a whole number" },
        { "in.wav out.wav --bits 12", "--bits takes 8, 16, 24 or 32" },
        { "in.wav out.wav --listen=-3", "--listen takes a start time" },
        { "in.wav out.wav --listen=soon", "--listen takes a start time" },
        { "in.wav out.wav --json=yes", "takes no value" },
        { "in.wav out.wav --json --quiet", "exclude each other" },
        { "in.wav out.wav --listen --threshold -20", "--threshold and --listen" },
    };

    for (const auto& [commandLine, reason] : cases)
    {
        const auto parsed = parse (commandLine);
        // An accepted command line fails here too, since its empty error can't contain a non-empty
        // reason.
        EXPECT_TRUE (parsed.error.contains (reason)) << commandLine << " -> " << parsed.error;
        EXPECT_FALSE (parsed.error.containsChar ('\n')) << commandLine;
    }
}

TEST (RenderOptions, HelpNeedsNoFilesAndDoubleDashEndsTheOptions)
{
    EXPECT_TRUE (parse ("--help").options.help);
    EXPECT_EQ (parse ("--help").error, "");

    // Built as an array so the space in the first name needs no quoting. After "--", leading
    // dashes no longer mark an option.
    const auto parsed = RenderOptions::parse ({ "--", "--odd name.wav", "-out.wav" });
    ASSERT_EQ (parsed.error, "");
    EXPECT_EQ (parsed.options.inputPath, "--odd name.wav");
    EXPECT_EQ (parsed.options.outputPath, "-out.wav");
}
