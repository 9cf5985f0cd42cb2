/*
 * Presents one set of figures twice: toText() rounds them for reading, and toJson() keeps more
 * decimals for most of them. Peak and RMS levels are stored as linear values and turned into dB
 * only while printing, whereas gain reduction and the LISTEN threshold are in dB already. Both
 * forms take their warnings from warnings() and their speeds from the two factor methods, so a
 * change there reaches both. Nothing is cached, so the fields must be filled in before either is
 * called.
 */
#include "render/RenderReport.h"

#include <cmath>

namespace
{
// Uses the amplitude rule, 20 times the logarithm: 0.5 gives about -6.02 dB. Zero is caught first
// and becomes minus infinity, which both callers test for.
double toDb (double linear)
{
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
}

juce::String dbText (double linear)
{
    const double db = toDb (linear);
    return std::isfinite (db) ? juce::String (db, 1) + " dB" : juce::String ("-inf dB");
}

// Keeps two decimals, so 0.5 becomes -6.02. Silence returns a void var, which JSON writes as null,
// since JSON has no number for infinity.
juce::var dbValue (double linear)
{
    const double db = toDb (linear);
    return std::isfinite (db) ? juce::var (std::round (db * 100.0) / 100.0) : juce::var();
}

// `step` must be one divided by a whole number, such as 0.1 or 0.001; a step above 2 would make
// the divisor zero.
juce::var rounded (double value, double step = 0.01)
{
    // Dividing by the whole number of steps per unit gives the double nearest the rounded decimal.
    const double perUnit = std::round (1.0 / step);
    // With a step of 0.1, 0.32 becomes 3 / 10, which is 0.3, while 3 * 0.1 would give
    // 0.30000000000000004.
    return std::round (value * perUnit) / perUnit;
}

// Small factors get a second decimal: 3.456 reads "3.46x real time" and 42.31 reads "42.3x real
// time". A factor of 0 means that no time was measured, and reads "-".
juce::String factorText (double factor)
{
    return factor > 0.0 ? juce::String (factor, factor < 10.0 ? 2 : 1) + "x real time" : juce::String ("-");
}
} // namespace

// Sixty seconds of audio rendered in two seconds give 30. Without a measured time the result is 0
// instead of a division by zero.
double RenderReport::realTimeFactor() const noexcept
{
    return wallSeconds > 0.0 ? durationSeconds / wallSeconds : 0.0;
}

double RenderReport::processorRealTimeFactor() const noexcept
{
    return processorSeconds > 0.0 ? durationSeconds / processorSeconds : 0.0;
}

// An empty list means that there is nothing to warn of; the counts of non-finite and clipped
// samples are notes in the text and plain numbers in the JSON, not warnings.
juce::StringArray RenderReport::warnings() const
{
    juce::StringArray lines;

    if (inputCutShort)
        lines.add ("IN is cut short: it ends before the audio its header promises, and was rendered as far as it holds "
                   "audio ("
                   + juce::String (durationSeconds, 2) + " s)");

    return lines;
}

juce::String RenderReport::toText() const
{
    juce::StringArray lines;
    lines.add ("in        " + inputPath + " (" + juce::String (sampleRate, 0) + " Hz, "
               + (numChannels == 1 ? "mono" : "stereo") + ", " + juce::String (inputBits) + " bit, "
               + juce::String (durationSeconds, 2) + " s)");
    lines.add ("out       " + outputPath + " (" + juce::String (outputBits) + " bit)");
    lines.add ("preset    " + presetName);

    juce::StringArray values;
    // Identifiers are put in lower case for reading only; the JSON uses them unchanged as keys.
    for (const auto& setting : settings)
        values.add (setting.first.toLowerCase() + " " + setting.second);
    lines.add ("settings  " + values.joinIntoString (", "));

    if (listenRan)
    {
        auto line = "listen    threshold " + juce::String (listenThresholdDb, 1) + " dB from "
                    + juce::String (listenSeconds, 1) + " s at " + juce::String (listenStartSeconds, 1) + " s";
        // listenSeconds counts the audio heard, not the silence after it, so 4.2 gets this remark
        // and exactly 6 does not.
        if (listenSeconds < 6.0)
            line << " (followed by silence: IN is shorter than six seconds)";
        lines.add (line);
    }

    lines.add ("input     peak " + dbText (inputPeak) + ", rms " + dbText (inputRms));
    lines.add ("output    peak " + dbText (outputPeak) + ", rms " + dbText (outputRms));
    lines.add ("gain reduction  largest " + juce::String (largestGainReductionDb, 1) + " dB, average "
               + juce::String (averageGainReductionDb, 1) + " dB");

    for (const auto& warning : warnings())
        lines.add ("warning   " + warning);

    if (nonFiniteInputSamples > 0)
        lines.add ("note      " + juce::String (nonFiniteInputSamples)
                   + " input samples were not numbers and were rendered as silence");

    if (clippedOutputSamples > 0)
        lines.add ("note      " + juce::String (clippedOutputSamples)
                   + " output samples are over full scale and clip at " + juce::String (outputBits) + " bit");

    lines.add ("time      " + juce::String (wallSeconds, 2) + " s, " + factorText (realTimeFactor())
               + " (processor alone " + factorText (processorRealTimeFactor()) + ")");

    // Joining puts no break after the last line, so it is added here.
    return lines.joinIntoString ("\n") + "\n";
}

juce::String RenderReport::toJson() const
{
    // Each call makes a new object. The var holds a counted reference to it, so the objects need
    // no delete and live on inside `root`.
    auto object = [] { return juce::var (new juce::DynamicObject()); };

    auto input = object();
    input.getDynamicObject()->setProperty ("path", inputPath);
    input.getDynamicObject()->setProperty ("sample_rate", sampleRate);
    input.getDynamicObject()->setProperty ("channels", numChannels);
    input.getDynamicObject()->setProperty ("bits", inputBits);
    input.getDynamicObject()->setProperty ("seconds", rounded (durationSeconds, 0.001));
    input.getDynamicObject()->setProperty ("peak_db", dbValue (inputPeak));
    input.getDynamicObject()->setProperty ("rms_db", dbValue (inputRms));
    input.getDynamicObject()->setProperty ("non_finite_samples", nonFiniteInputSamples);

    auto output = object();
    output.getDynamicObject()->setProperty ("path", outputPath);
    output.getDynamicObject()->setProperty ("bits", outputBits);
    output.getDynamicObject()->setProperty ("peak_db", dbValue (outputPeak));
    output.getDynamicObject()->setProperty ("rms_db", dbValue (outputRms));
    output.getDynamicObject()->setProperty ("clipped_samples", clippedOutputSamples);

    auto settingsObject = object();
    for (const auto& setting : settings)
        settingsObject.getDynamicObject()->setProperty (setting.first, setting.second);

    // Stays void unless LISTEN ran, so the "listen" key is present either way and is null without
    // it.
    juce::var listen;
    if (listenRan)
    {
        listen = object();
        // The threshold is a float, and widening it to double would show stray digits; rounding to
        // 0.1 brings back the short decimal.
        listen.getDynamicObject()->setProperty ("threshold_db", rounded (listenThresholdDb, 0.1));
        listen.getDynamicObject()->setProperty ("start_seconds", rounded (listenStartSeconds, 0.001));
        listen.getDynamicObject()->setProperty ("seconds", rounded (listenSeconds, 0.001));
    }

    auto gainReduction = object();
    gainReduction.getDynamicObject()->setProperty ("largest_db", rounded (largestGainReductionDb));
    gainReduction.getDynamicObject()->setProperty ("average_db", rounded (averageGainReductionDb));

    auto root = object();
    root.getDynamicObject()->setProperty ("input", input);
    root.getDynamicObject()->setProperty ("output", output);
    root.getDynamicObject()->setProperty ("preset", presetName);
    root.getDynamicObject()->setProperty ("settings", settingsObject);
    root.getDynamicObject()->setProperty ("listen", listen);
    root.getDynamicObject()->setProperty ("gain_reduction", gainReduction);
    juce::Array<juce::var> warningList;
    for (const auto& warning : warnings())
        warningList.add (warning);
    root.getDynamicObject()->setProperty ("warnings", warningList);
    root.getDynamicObject()->setProperty ("seconds", rounded (wallSeconds, 0.001));
    root.getDynamicObject()->setProperty ("real_time_factor", rounded (realTimeFactor(), 0.1));
    root.getDynamicObject()->setProperty ("processor_real_time_factor", rounded (processorRealTimeFactor(), 0.1));

    // `true` puts the whole object on one line, so a reader can take the output line by line.
    return juce::JSON::toString (root, true) + "\n";
}
