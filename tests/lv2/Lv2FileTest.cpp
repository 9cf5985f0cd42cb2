// Debian's command-line LV2 hosts render a file through the bundle with control ports set and with
// built-in presets; klam-render renders the same settings, and the two must agree.

#include "MusicLikeSignal.h"

#include "presets/BuiltInPresets.h"
#include "processor/ParameterIds.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
// Both test signals are generated at this rate and the WAV header carries it. The ecasound command
// spells it out again as 48000 in its format string, so the two must change together.
constexpr double sampleRate = 48000.0;

// Writes 32-bit WAV, which JUCE stores as float, so samples reach the hosts without quantisation.
// The writer is destroyed on return, which completes the header and flushes the file before a
// caller hands the path to another process.
bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, 2, 32, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Gives an empty buffer when the file is missing or is not a readable WAV. Compared with real
// audio, that buffer has a different shape, so largestDifference reports infinity.
juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The reader takes over the stream, and the true argument has the stream deleted as well when
    // opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

/** Two seconds of drum-like bursts over a bass tone, differing left and right, peaking near -2 dBFS. */
juce::AudioBuffer<float> makeSignal()
{
    juce::AudioBuffer<float> audio (2, (int) (2.0 * sampleRate));
    // The fixed seed makes the noise the same on each run, so a failing comparison can be
    // reproduced.
    juce::Random random (5);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const auto t = i / sampleRate;
        // The envelope restarts at 1 every 0.25 s, which is 12000 samples, and has decayed to
        // exp(-3.5), about 0.03, just before the next hit.
        const auto hit = std::exp (-std::fmod (t, 0.25) * 14.0);
        const auto bass = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t);
        const auto burst = 0.45 * hit * (random.nextFloat() * 2.0f - 1.0f);
        audio.setSample (0, i, (float) (bass + burst));
        // The burst is inverted and the bass scaled to 0.8 here, so swapped channels or a mono
        // fold-down would show up in the comparison.
        audio.setSample (1, i, (float) (0.8 * bass - burst));
    }
    return audio;
}

// Returns the exit code, or -1 if the process could not be started, in which case output keeps its
// previous text. Callers stream output into the assertion message, so a failing host explains
// itself.
int runQuietly (const juce::StringArray& command, juce::String& output)
{
    juce::ChildProcess child;
    if (!child.start (command))
        return -1;
    // Reading comes before waiting: a child that fills its output pipe would otherwise block and
    // not exit.
    output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    return (int) child.getExitCode();
}

/** klam-render of IN to OUT as float in blocks of 512, the hosts' block length here, with these settings. */
int renderWithKlamRender (const juce::File& in, const juce::File& out, const juce::StringArray& settings,
                          juce::String& output)
{
    // The settings are appended after the fixed options, as separate arguments, so a preset name
    // containing spaces needs no quoting.
    juce::StringArray render{
        KLAM_RENDER, in.getFullPathName(), out.getFullPathName(), "--bits", "32", "--block", "512", "--force", "--quiet"
    };
    render.addArray (settings);
    return runQuietly (render, output);
}

// Largest absolute sample difference over all channels. A mismatch in channel count or length
// counts as infinite, so a truncated render fails any finite tolerance.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return INFINITY;
    float largest = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}
} // namespace

TEST (Lv2File, RendersWhatKlamRenderRendersWithPortsSetAndWithEachBuiltInPreset)
{
    if (juce::String (KLAM_LV2FILE).isEmpty())
        GTEST_SKIP() << "lv2file is not installed (scripts/setup.sh installs it)";

    ::setenv ("LV2_PATH", KLAM_LV2_BUNDLE_PARENT, 1);
    // Each TemporaryFile picks a path and deletes whatever is there when the test ends, so the
    // rendered files must be read before then.
    const juce::TemporaryFile in (".wav"), fromLv2 (".wav"), fromRender (".wav"), plain (".wav");
    const auto signal = makeSignal();
    ASSERT_TRUE (writeFloatWav (in.getFile(), signal));

    // Each case states one group of settings twice, once per program. Choice ports take an index
    // on the LV2 side and a label or value in klam-render: ratio:2 is 10:1, attack:0 is 0.1 and
    // release:1 is 0.3.
    const struct
    {
        juce::StringArray lv2file, klamRender;
        // Zero demands equality sample for sample. The last case alone allows rounding, because
        // lv2file runs it in blocks of 10000 while klam-render stays at 512.
        float tolerance;
    } cases[] = {
        { { "-p", "threshold:-30", "-p", "ratio:2", "-p", "attack:0", "-p", "release:1", "-p", "makeup:4", "-p",
            "hpf:120", "-p", "mix:70" },
          { "--threshold", "-30", "--ratio", "10:1", "--attack", "0.1", "--release", "0.3", "--makeup", "4", "--hpf",
            "120", "--mix", "70" },
          0.0f },
        { { "-P", "DEFAULT" }, { "--preset", "DEFAULT" }, 0.0f },
        { { "-P", "MIX BUS KLAM" }, { "--preset", "MIX BUS KLAM" }, 0.0f },
        { { "-P", "DRUM BUS PUNCH" }, { "--preset", "DRUM BUS PUNCH" }, 0.0f },
        { { "-P", "MASTER TOUCH" }, { "--preset", "MASTER TOUCH" }, 0.0f },
        { { "-P", "PARALLEL SMASH" }, { "--preset", "PARALLEL SMASH" }, 0.0f },
        // A preset with a port over it: the port wins, as lv2file applies ports after the preset.
        { { "-P", "PARALLEL SMASH", "-p", "mix:60" }, { "--preset", "PARALLEL SMASH", "--mix", "60" }, 0.0f },
        // Blocks longer than the plug-in's default piece; block lengths change no more than rounding.
        { { "-b", "10000", "-p", "threshold:-25" }, { "--threshold", "-25" }, 1.0e-5f },
    };

    juce::String output;
    // A render with no settings serves as the baseline that shows later whether a case's settings
    // took effect.
    ASSERT_EQ (runQuietly ({ KLAM_RENDER, in.getFile().getFullPathName(), plain.getFile().getFullPathName(), "--bits",
                             "32", "--force", "--quiet" },
                           output),
               0)
        << output;
    const auto withDefaults = readWav (plain.getFile());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lv2file.joinIntoString (" "));
        juce::StringArray lv2file{ KLAM_LV2FILE, "-i", in.getFile().getFullPathName(), "-o",
                                   fromLv2.getFile().getFullPathName() };
        // A case that brings its own block length keeps it; the others get 512 to match
        // klam-render.
        if (!c.lv2file.contains ("-b"))
            lv2file.addArray (juce::StringArray{ "-b", "512" });
        lv2file.addArray (c.lv2file);
        lv2file.add ("urn:ferrule-works:klam");
        // Removes the previous case's render, so a host that exits with 0 but writes nothing
        // cannot pass on old audio.
        fromLv2.getFile().deleteFile();
        ASSERT_EQ (runQuietly (lv2file, output), 0) << output;

        ASSERT_EQ (renderWithKlamRender (in.getFile(), fromRender.getFile(), c.klamRender, output), 0) << output;

        const auto lv2Audio = readWav (fromLv2.getFile());
        const auto reference = readWav (fromRender.getFile());
        EXPECT_LE (largestDifference (lv2Audio, reference), c.tolerance);
        // Guards against both programs ignoring the settings and agreeing on the defaults. The
        // DEFAULT preset is exempt, since it is expected to match that baseline.
        if (!c.klamRender.contains ("DEFAULT"))
            EXPECT_GT (largestDifference (lv2Audio, withDefaults), 0.01f) << "these settings must sound different";
    }
}

// ecasound and lv2proc offer the plug-in no features at all (no urid:map, no block lengths) and know
// no presets: a preset reaches them as its port values.
TEST (Lv2File, EcasoundAndLv2procRenderWhatKlamRenderRendersWithEverySettingAndWithAPresetsValues)
{
    ::setenv ("LV2_PATH", KLAM_LV2_BUNDLE_PARENT, 1);
    const juce::TemporaryFile in (".wav"), fromHost (".wav"), fromRender (".wav");
    const auto signal = makeMusicLikeSignal (2.0, sampleRate);
    ASSERT_TRUE (writeFloatWav (in.getFile(), signal));

    // Host order: threshold, ratio, attack, release, makeup, hpf, mix; choices by index.
    constexpr int drumBusPunch = 2;
    std::array<float, 7> presetValues{};
    // The parameter index is shared: presetValues, the settings' values and ParameterIds::all must
    // all follow the same order.
    for (int i = 0; i < 7; ++i)
        presetValues[(size_t) i] = builtInPresetValue (drumBusPunch, i);

    // In the second entry the hosts receive bare port values while klam-render receives the
    // preset's name, so the comparison also ties the name to those values.
    const struct
    {
        const char* name;
        std::array<float, 7> values;
        juce::StringArray klamRender;
    } settings[] = {
        { "every control set",
          { -30.0f, 1.0f, 2.0f, 4.0f, 3.0f, 80.0f, 70.0f },
          { "--threshold", "-30", "--ratio", "4:1", "--attack", "1", "--release", "auto", "--makeup", "3", "--hpf",
            "80", "--mix", "70" } },
        { "DRUM BUS PUNCH's values", presetValues, { "--preset", "DRUM BUS PUNCH" } },
    };

    const struct
    {
        const char* program;
        bool listsValues; // ecasound takes the values in port order, lv2proc by symbol
    } hosts[] = { { KLAM_ECASOUND, true }, { KLAM_LV2PROC, false } };

    for (const auto& host : hosts)
    {
        if (juce::String (host.program).isEmpty())
        {
            // A missing host fails the test, unlike the skip for lv2file, but the loop goes on so
            // the other host is still checked.
            ADD_FAILURE() << "ecasound or lv2proc is not installed (scripts/setup.sh installs them)";
            continue;
        }

        for (const auto& s : settings)
        {
            SCOPED_TRACE (juce::String (host.program) + ", " + s.name);
            juce::StringArray command{ host.program };
            juce::StringArray values;
            for (size_t i = 0; i < s.values.size(); ++i)
            {
                char text[32];
                // Nine significant digits are enough for any float to survive the trip through
                // text: 0.1f becomes 0.100000001, while -30 stays -30. Fewer could break the exact
                // comparison.
                std::snprintf (text, sizeof (text), "%.9g", (double) s.values[i]);
                values.add (host.listsValues ? juce::String (text)
                                             : juce::String (ParameterIds::all[i]) + ":" + juce::String (text));
            }

            // The values travel inside the effect argument, so the first setting ends in
            // klam,-30,1,2,4,3,80,70. Position alone assigns them to ports, and the format matches
            // the input file's float stereo.
            if (host.listsValues)
                command.addArray ({ "-q", "-b:512", "-f:f32_le,2,48000", "-i", in.getFile().getFullPathName(), "-o",
                                    fromHost.getFile().getFullPathName(),
                                    "-elv2:urn:ferrule-works:klam," + values.joinIntoString (",") });
            else
            {
                command.addArray (
                    { "-n", "512", "-i", in.getFile().getFullPathName(), "-o", fromHost.getFile().getFullPathName() });
                // Each symbol:value pair needs a -c of its own, and the plug-in's URI comes last.
                for (const auto& v : values)
                    command.addArray ({ "-c", v });
                command.add ("urn:ferrule-works:klam");
            }

            fromHost.getFile().deleteFile();
            juce::String output;
            ASSERT_EQ (runQuietly (command, output), 0) << output;

            ASSERT_EQ (renderWithKlamRender (in.getFile(), fromRender.getFile(), s.klamRender, output), 0) << output;

            const auto hostAudio = readWav (fromHost.getFile());
            EXPECT_EQ (largestDifference (hostAudio, readWav (fromRender.getFile())), 0.0f);
            // Equality with klam-render is not the only check: the output must also differ from
            // the input, which survived the float WAV unchanged. A host that merely copied the
            // audio fails here.
            EXPECT_GT (largestDifference (hostAudio, signal), 0.01f) << "the host must have run the plug-in";
        }
    }
}
