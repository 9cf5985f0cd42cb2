/*
 * Reads the arguments in one pass, then checks what can only be judged once they have been seen
 * together: options that exclude each other and the number of file names. The first problem ends
 * the parse with its message, and options read before it stay in the result, so a caller must look
 * at the error first. Parameter texts are only collected and sorted here; their values are not
 * interpreted. The parameter part of the help text is built from the parameter table, while the
 * other options are written out by hand.
 */
#include "render/RenderOptions.h"

#include "processor/ParameterFormat.h"
#include "processor/ParameterIds.h"

namespace
{
/** Reads a plain decimal number that makes up the whole text. The framework's own reader is not used:
    it accepts trailing junk, and its exponent overflows an int on text such as "0e20000000000". */
bool readNumber (const juce::String& text, double& value)
{
    const auto t = text.trim();

    // The character filter keeps out words and forms that strtod itself would take, such as "inf",
    // "nan" and "0x10".
    if (t.isEmpty() || !t.containsOnly ("0123456789.+-eE"))
        return false;

    const auto* start = t.toRawUTF8();
    char* end = nullptr;
    value = std::strtod (start, &end);
    // The end pointer must reach the terminator, so "1-2", which passes the filter, is refused
    // because strtod stops after the 1. The finite check refuses "1e999", which overflows to
    // infinity. `value` is written even when the result is false.
    return end == start + std::strlen (start) && std::isfinite (value);
}

bool isNumber (const juce::String& text)
{
    double ignored = 0.0;
    return readNumber (text, ignored);
}

// Takes digits only, so a sign, a decimal point or an exponent is refused. `result` is already
// overwritten when the range check fails, so it must not be used after false.
bool parseInteger (const juce::String& text, int lowest, int highest, int& result)
{
    const auto t = text.trim();

    // Nine digits reach at most 999999999, which fits an int; a longer text could overflow before
    // the range is checked.
    if (t.isEmpty() || !t.containsOnly ("0123456789") || t.length() > 9)
        return false;

    result = t.getIntValue();
    return result >= lowest && result <= highest;
}

/** The options that take a value and the parameter each one sets, in the order they are applied: the
    parameters' host order. */
constexpr auto parameterOptions = ParameterIds::all;

/** One line of --help for each parameter option, from the parameter's table entry. */
juce::String parameterHelp()
{
    juce::String text;

    for (const auto& p : ParameterTable::all)
    {
        // The placeholder after the option is the identifier for a choice, PERCENT for "%", and
        // otherwise the unit in capitals, so "ms" reads MS.
        const juce::String value = p.isChoice()                   ? juce::String (p.id).toUpperCase()
                                   : juce::String (p.unit) == "%" ? juce::String ("PERCENT")
                                                                  : juce::String (p.unit).toUpperCase();
        // 25 is the column where the descriptions in usage() start. Padding never shortens, so a
        // longer option would push its description to the right.
        text << ("  --" + juce::String (p.id) + " " + value).paddedRight (' ', 25)
             << juce::String (p.name).toLowerCase() << ": " << ParameterFormat::allowedValues (p) << "\n";

        // The parameter snaps a value to its steps, and so a value just below where "off" ends to on.
        if (p.offBelow > p.start)
            text << juce::String().paddedRight (' ', 25) << "in steps of " << juce::String (p.step) << " " << p.unit
                 << ": a value between snaps to the nearest, so below " << juce::String (p.offBelow - p.step / 2.0f)
                 << " is off\n";
    }

    return text;
}
} // namespace

RenderOptions::Parsed RenderOptions::parse (const juce::StringArray& args)
{
    Parsed parsed;
    auto& o = parsed.options;
    juce::StringArray positional;
    juce::StringArray seen;
    std::vector<std::pair<juce::String, juce::String>> parameters;

    // Returns a copy of `parsed`, so that `return fail (...)` both records the message and leaves
    // the parse.
    auto fail = [&parsed] (const juce::String& message)
    {
        parsed.error = message;
        return parsed;
    };

    for (int i = 0; i < args.size(); ++i)
    {
        juce::String arg = args[i];

        // "--" starts with two dashes too, so it is let in here by name; otherwise it would be
        // read as an option with an empty name.
        if (!arg.startsWith ("--") || arg == "--")
        {
            if (arg == "--")
            {
                // Everything after "--" is a file name, even when it starts with a dash.
                for (++i; i < args.size(); ++i)
                    positional.add (args[i]);
                break;
            }

            // A lone "-" has length 1 and goes on as a file name.
            if (arg.startsWith ("-") && arg.length() > 1)
                return fail ("unknown option " + arg.quoted() + " (see --help)");

            positional.add (arg);
            continue;
        }

        juce::String name = arg.substring (2);
        juce::String inlineValue;
        const bool hasInlineValue = name.containsChar ('=');

        if (hasInlineValue)
        {
            // Only the first "=" divides the argument: "--plot=a=b.png" gives the name "plot" and
            // the value "a=b.png".
            inlineValue = name.fromFirstOccurrenceOf ("=", false, false);
            name = name.upToFirstOccurrenceOf ("=", false, false);
        }

        // The name is compared after the "=" part is cut off, so "--block=64 --block 128" counts
        // as a repeat. Flags and unknown names are recorded as well.
        if (seen.contains (name))
            return fail ("--" + name + " is given twice");

        seen.add (name);

        // Prefers the text after "=", and otherwise moves `i` on so that the main loop does not
        // read the value again as an argument. The next argument is taken even when it starts with
        // a dash, which "--threshold -18" needs.
        auto takeValue = [&] (juce::String& value) -> bool
        {
            if (hasInlineValue)
            {
                value = inlineValue;
                return true;
            }

            if (i + 1 >= args.size())
                return false;

            value = args[++i];
            return true;
        };

        auto isFlag = [&] (const char* flagName, bool& flag) -> bool
        {
            if (name != flagName)
                return false;

            flag = true;
            return true;
        };

        // The chain stops at the first name that matches, so one argument sets at most one flag.
        if (isFlag ("json", o.json) || isFlag ("quiet", o.quiet) || isFlag ("force", o.force)
            || isFlag ("help", o.help))
        {
            if (hasInlineValue)
                return fail ("--" + name + " takes no value");

            continue;
        }

        // The start time is optional, so the next argument is taken only when it reads as a
        // number: in "--listen in.wav out.wav" both names remain file names. A negative number is
        // taken too, and is then refused with the message about the start time instead of as an
        // unknown option. Without a start, listenStartSeconds keeps its negative default.
        if (name == "listen")
        {
            o.listen = true;
            juce::String start;

            if (hasInlineValue)
                start = inlineValue;
            else if (i + 1 < args.size() && isNumber (args[i + 1]))
                start = args[++i];
            else
                continue;

            double seconds = 0.0;

            if (!readNumber (start, seconds) || seconds < 0.0)
                return fail ("--listen takes a start time in seconds, 0 or more, not " + start.quoted());

            o.listenStartSeconds = seconds;
            continue;
        }

        const bool isParameter = std::find_if (std::begin (parameterOptions), std::end (parameterOptions),
                                               [&name] (const char* id) { return name == id; })
                                 != std::end (parameterOptions);

        // A new option with a value needs its name here and a branch in the chain below. With the
        // name alone, its value would be consumed and dropped without a message.
        const bool takesValue = isParameter || name == "preset" || name == "preset-file" || name == "state"
                                || name == "block" || name == "bits" || name == "gr-csv" || name == "plot";

        if (!takesValue)
            return fail ("unknown option --" + name + " (see --help)");

        juce::String value;

        if (!takeValue (value))
            return fail ("--" + name + " needs a value");

        // Catches both "--plot=" and an empty argument after the option, so an empty string in the
        // options means that the option was not given.
        if (value.isEmpty())
            return fail ("--" + name + " needs a value that is not empty");

        // In the last branches the condition does the work: parseInteger stores the number, and a
        // valid one falls through the rest of the chain. For --bits the first test only bounds the
        // number and the second picks the depths, so 12 passes the first and fails the second. 0
        // is refused as well and remains the mark for "not given".
        if (isParameter)
            parameters.emplace_back (name, value);
        else if (name == "preset")
            o.presetName = value;
        else if (name == "preset-file")
            o.presetFilePath = value;
        else if (name == "state")
            o.statePath = value;
        else if (name == "gr-csv")
            o.grCsvPath = value;
        else if (name == "plot")
            o.plotPath = value;
        else if (name == "block" && !parseInteger (value, 1, maxBlockSize, o.blockSize))
            return fail ("--block takes a whole number of samples from 1 to " + juce::String (maxBlockSize) + ", not "
                         + value.quoted());
        else if (name == "bits" && !parseInteger (value, 0, 64, o.bitsPerSample))
            return fail ("--bits takes 8, 16, 24 or 32, not " + value.quoted());
        else if (name == "bits" && o.bitsPerSample != 8 && o.bitsPerSample != 16 && o.bitsPerSample != 24
                 && o.bitsPerSample != 32)
            return fail ("--bits takes 8, 16, 24 or 32, not " + value.quoted());
    }

    // Help is answered before the checks on the whole command line, so "--help" alone does not
    // complain about missing files. A bad argument found in the loop still wins over it.
    if (o.help)
        return parsed;

    // The parameters are applied in their host order, whatever order they were typed in.
    for (const char* id : parameterOptions)
        for (const auto& p : parameters)
            if (p.first == id)
                o.parameterTexts.push_back (p);

    // `seen` holds names without their dashes, which is the form of the parameter identifiers.
    if (o.listen && seen.contains (ParameterIds::threshold))
        return fail ("--threshold and --listen exclude each other: LISTEN sets the threshold");

    if (o.json && o.quiet)
        return fail ("--json and --quiet exclude each other");

    if (positional.size() < 2)
        return fail (positional.isEmpty() ? "missing IN and OUT (usage: klam-render IN OUT [options], see --help)"
                                          : "missing OUT (usage: klam-render IN OUT [options], see --help)");

    if (positional.size() > 2)
        return fail ("unexpected argument " + positional[2].quoted() + " after IN and OUT");

    o.inputPath = positional[0];
    o.outputPath = positional[1];

    // An empty argument counts as positional in the loop, so the count alone does not prove that
    // both names have text.
    if (o.inputPath.isEmpty() || o.outputPath.isEmpty())
        return fail ("IN and OUT must not be empty");

    return parsed;
}

// Parameters appear here through parameterHelp(), but a change to another option in parse() must
// be repeated in this text, and so must a changed default such as the 512 of --block.
juce::String RenderOptions::usage()
{
    return R"(usage: klam-render IN OUT [options]

Runs the Klam compressor over IN and writes OUT in the format its extension names (.wav,
.aif/.aiff, .flac), at the input's sample rate and bit depth (24 bits for Ogg, 32-bit floating
point for 64-bit floating point).
IN, mono or stereo, 8000 to 768000 Hz: WAV (also WAVE_FORMAT_EXTENSIBLE and RF64), Wave64,
AIFF/AIFF-C or CAF in 8 to 32-bit integers, 32 or 64-bit floating point, A-law or mu-law; FLAC;
Ogg Vorbis or Opus.
IN, --state and --preset-file must be regular files (not a device, FIFO or folder). An IN cut short
is rendered as far as it holds audio, with a warning; a read that fails, or audio that stops
decoding with much of the file left, fails the render.

Settings, applied in this order:
  --preset NAME          a built-in preset or a user preset from the user preset folder (case is
                         ignored; a built-in name comes first)
  --preset-file FILE     a user preset file (.klam)
  --state FILE           a state file as the standalone program saves it
)" + parameterHelp()
           + R"(                         A value may carry its unit (-18dB, 10ms, 300ms, 35%), and a
                         ratio be given as its first number (4).
  --listen [SECONDS]     run LISTEN on six seconds of IN first (from SECONDS, or the loudest six)
                         and render with the threshold it sets

Rendering and output:
  --block N              samples per processed block (default 512)
  --bits N               bit depth of OUT: 8, 16, 24 or 32 for WAV (32 is floating point) and
                         AIFF (32 is integer), 16 or 24 for FLAC
                         A WAV of more than 4 GiB of samples is written as RF64; an AIFF that would
                         pass 4 GiB is refused before the render starts
  --force                replace OUT (and the --gr-csv and --plot files) when they exist; only
                         a regular file is replaced, and it keeps its mode
  --gr-csv FILE          gain reduction over time, one row per 10 ms
  --plot FILE.png        picture of the input, the output and the gain reduction over time
  --json                 print the summary as one JSON object
  --quiet                print nothing but errors
  --help                 print this text

Every file is written under a hidden temporary name (.NAME.part-*) beside it and put in place when
all of them are complete, all together or none; without --force, only if nothing has taken the name
meanwhile. SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-C and Ctrl-Break on Windows) stop the render,
remove the temporary files and end with the signal's status, leaving every old file as it was.

Exit status: 0 when every file asked for and the summary were written, 1 when the render failed
(or the summary could not be written), 2 for a bad command line, a bad value included (the message
names the value and what is allowed).
)";
}
