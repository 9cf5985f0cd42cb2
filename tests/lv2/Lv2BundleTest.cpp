// The built Klam.lv2 as Linux hosts see it: through lilv, the library they load LV2 plug-ins with,
// and through lilv's command-line tools.

#include "Lv2TestHost.h"

#include "processor/KlamProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

namespace
{
constexpr auto klamUri = "urn:ferrule-works:klam";
constexpr double sampleRate = 48000.0;

juce::String nodeText (const LilvNode* node)
{
    return node != nullptr ? juce::String (lilv_node_as_string (node)) : juce::String();
}

/** A music-like stereo passage: a kick and a snare-like burst on a beat, a bass line and a chord that
    differ between left and right, peaking near -2 dB full scale so the default settings compress it. */
juce::AudioBuffer<float> makeMusicLikeSignal (double seconds)
{
    const auto length = static_cast<int> (seconds * sampleRate);
    juce::AudioBuffer<float> audio (2, length);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const auto beat = static_cast<int> (sampleRate * 0.25);
    const double chord[] = { 220.0, 277.18, 329.63 };

    for (int i = 0; i < length; ++i)
    {
        const auto t = i / sampleRate;
        const auto sinceBeat = (i % beat) / sampleRate;
        const auto isSnare = (i / beat) % 2 == 1;
        const auto hit = std::exp (-sinceBeat * (isSnare ? 30.0 : 12.0));
        const auto kick = isSnare ? 0.0 : std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 + 90.0 * hit) * t);
        const auto snare = isSnare ? noise (random) : 0.0f;
        const auto bass = 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t);
        double pad = 0.0;
        for (auto f : chord)
            pad += 0.06 * std::sin (2.0 * juce::MathConstants<double>::pi * f * t);

        const auto drums = 0.5 * hit * (kick + 0.8 * snare);
        audio.setSample (0, i, static_cast<float> (drums + bass + pad));
        audio.setSample (1, i, static_cast<float> (0.9 * drums + bass - 0.7 * pad));
    }
    return audio;
}

/** The processor in this process, prepared as the LV2 wrapper prepares its own; `plainValues` maps
    parameter identifiers to values in their own units. */
juce::AudioBuffer<float> processInProcess (const juce::AudioBuffer<float>& input, int blockSize, int preset = -1,
                                           const std::map<juce::String, float>& plainValues = {})
{
    KlamProcessor processor;
    if (preset >= 0)
        processor.applyPreset (preset);
    for (const auto& [id, value] : plainValues)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> audio (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const auto length = std::min (blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, length);
        processor.processBlock (block, midi);
    }
    return audio;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}

float rmsDb (const juce::AudioBuffer<float>& audio)
{
    const auto left = audio.getRMSLevel (0, 0, audio.getNumSamples());
    const auto right = audio.getRMSLevel (1, 0, audio.getNumSamples());
    return juce::Decibels::gainToDecibels (std::sqrt (0.5f * (left * left + right * right)));
}

/** Runs a command line with LV2_PATH set to the build's bundle folder and returns its output. */
juce::String run (const juce::StringArray& command, int& exitCode)
{
    juce::ChildProcess child;
    if (!child.start (command))
    {
        exitCode = -1;
        return {};
    }
    auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    exitCode = static_cast<int> (child.getExitCode());
    return output;
}

/** The program index inside the processor's state blob, which the LV2 wrapper stores as base64. */
int savedProgram (Lv2TestHost& host)
{
    const juce::String text (host.saveStateText());
    const auto base64 = text.fromFirstOccurrenceOf ("StateString>", false, false)
                            .fromFirstOccurrenceOf ("\"", false, false)
                            .upToFirstOccurrenceOf ("\"", false, false);
    juce::MemoryBlock blob;
    if (!blob.fromBase64Encoding (base64))
        return -1;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    return xml != nullptr ? xml->getIntAttribute ("program", -1) : -1;
}

class Lv2Bundle : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Only the build's own bundle: whatever else the machine has installed stays out of sight.
        ::setenv ("LV2_PATH", KLAM_LV2_BUNDLE_PARENT, 1);
    }

    void SetUp() override
    {
        plugin = host.findPlugin (klamUri);
        ASSERT_NE (plugin, nullptr) << "no " << klamUri << " on " << KLAM_LV2_BUNDLE_PARENT;
        // lilv reads a plug-in's own data files on first use, as hosts trigger it when they list ports.
        lilv_plugin_get_num_ports (plugin);
    }

    /** The objects of `subject predicate ?` in the loaded data. */
    std::vector<juce::String> objectsOf (const juce::String& subject, const char* predicate)
    {
        auto* s = lilv_new_uri (host.getWorld(), subject.toRawUTF8());
        auto* p = lilv_new_uri (host.getWorld(), predicate);
        auto* nodes = lilv_world_find_nodes (host.getWorld(), s, p, nullptr);
        std::vector<juce::String> result;
        LILV_FOREACH (nodes, it, nodes)
        result.push_back (nodeText (lilv_nodes_get (nodes, it)));
        lilv_nodes_free (nodes);
        lilv_node_free (p);
        lilv_node_free (s);
        return result;
    }

    juce::String objectOf (const juce::String& subject, const char* predicate)
    {
        const auto all = objectsOf (subject, predicate);
        return all.size() == 1 ? all.front() : juce::String ("<" + juce::String ((int) all.size()) + " values>");
    }

    Lv2TestHost host{ sampleRate, 4096 };
    const LilvPlugin* plugin = nullptr;
};
} // namespace

TEST_F (Lv2Bundle, Lv2lsFindsTheBundleOnLv2PathUnderItsUrn)
{
    int exitCode = 0;
    const auto output = run ({ "lv2ls" }, exitCode);
    EXPECT_EQ (exitCode, 0);
    EXPECT_EQ (output.trim(), klamUri);
}

TEST_F (Lv2Bundle, AHostSeesStereoAudioTheControlPortsAndTheStateInterface)
{
    EXPECT_EQ (nodeText (lilv_plugin_get_name (plugin)), "Klam");
    EXPECT_EQ (nodeText (lilv_plugin_get_author_name (plugin)), "Ferrule Works");
    // The maker has no web address or e-mail: a host must not show the bundle's own path as either.
    EXPECT_EQ (lilv_plugin_get_author_email (plugin), nullptr);
    EXPECT_EQ (lilv_plugin_get_author_homepage (plugin), nullptr);
    EXPECT_EQ (nodeText (lilv_plugin_class_get_uri (lilv_plugin_get_class (plugin))), LV2_CORE__Plugin);

    std::vector<juce::String> symbols;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
        symbols.push_back (nodeText (lilv_port_get_symbol (plugin, lilv_plugin_get_port_by_index (plugin, i))));
    const std::vector<juce::String> expected{ "audio_in_1", "audio_in_2", "audio_out_1",  "audio_out_2", "in",
                                              "out",        "latency",    "freeWheeling", "enabled" };
    EXPECT_EQ (symbols, expected);

    auto* audioClass = lilv_new_uri (host.getWorld(), LV2_CORE__AudioPort);
    auto* inputClass = lilv_new_uri (host.getWorld(), LV2_CORE__InputPort);
    auto* outputClass = lilv_new_uri (host.getWorld(), LV2_CORE__OutputPort);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, audioClass, inputClass, nullptr), 2u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, audioClass, outputClass, nullptr), 2u);
    lilv_node_free (outputClass);
    lilv_node_free (inputClass);
    lilv_node_free (audioClass);

    auto* stateInterface = lilv_new_uri (host.getWorld(), LV2_STATE__interface);
    EXPECT_TRUE (lilv_plugin_has_extension_data (plugin, stateInterface));
    lilv_node_free (stateInterface);

    // Only what every LV2 host offers.
    const std::set<juce::String> offered{ LV2_URID__map, LV2_OPTIONS__options,
                                          "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength" };
    auto* required = lilv_plugin_get_required_features (plugin);
    LILV_FOREACH (nodes, it, required)
    EXPECT_EQ (offered.count (nodeText (lilv_nodes_get (required, it))), 1u);
    lilv_nodes_free (required);

    // The editor, as an X11 UI in the same library.
    auto* uis = lilv_plugin_get_uis (plugin);
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    EXPECT_EQ (nodeText (lilv_ui_get_uri (ui)), juce::String (klamUri) + ":UI");
    auto* x11Ui = lilv_new_uri (host.getWorld(), "http://lv2plug.in/ns/extensions/ui#X11UI");
    EXPECT_TRUE (lilv_ui_is_a (ui, x11Ui));
    lilv_node_free (x11Ui);
    EXPECT_EQ (nodeText (lilv_ui_get_binary_uri (ui)), nodeText (lilv_plugin_get_library_uri (plugin)));
    lilv_uis_free (uis);

    EXPECT_TRUE (host.instantiate (plugin));
}

TEST_F (Lv2Bundle, TheSevenParametersCarryTheProcessorsNamesRangesDefaultsAndChoices)
{
    KlamProcessor processor;
    std::set<juce::String> expectedUris;

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const auto uri = juce::String (klamUri) + ":" + ranged->getParameterID();
        expectedUris.insert (uri);
        SCOPED_TRACE (uri);

        EXPECT_EQ (objectOf (uri, LV2_CORE__minimum).getFloatValue(), ranged->getNormalisableRange().start);
        EXPECT_EQ (objectOf (uri, LV2_CORE__maximum).getFloatValue(), ranged->getNormalisableRange().end);
        EXPECT_EQ (objectOf (uri, LV2_CORE__default).getFloatValue(),
                   ranged->convertFrom0to1 (ranged->getDefaultValue()));
        EXPECT_EQ (objectOf (uri, "http://www.w3.org/2000/01/rdf-schema#label"), ranged->getName (100));

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            // A host offers these labels and sends the point's value back as the parameter's value.
            std::map<float, juce::String> labelOfValue;
            auto* s = lilv_new_uri (host.getWorld(), uri.toRawUTF8());
            auto* p = lilv_new_uri (host.getWorld(), LV2_CORE__scalePoint);
            auto* value = lilv_new_uri (host.getWorld(), "http://www.w3.org/1999/02/22-rdf-syntax-ns#value");
            auto* label = lilv_new_uri (host.getWorld(), "http://www.w3.org/2000/01/rdf-schema#label");
            auto* points = lilv_world_find_nodes (host.getWorld(), s, p, nullptr);
            LILV_FOREACH (nodes, it, points)
            {
                const auto* point = lilv_nodes_get (points, it);
                auto* v = lilv_world_get (host.getWorld(), point, value, nullptr);
                auto* l = lilv_world_get (host.getWorld(), point, label, nullptr);
                labelOfValue[lilv_node_as_float (v)] = nodeText (l);
                lilv_node_free (l);
                lilv_node_free (v);
            }
            lilv_nodes_free (points);
            for (auto* n : { s, p, value, label })
                lilv_node_free (n);

            std::map<float, juce::String> expected;
            for (int i = 0; i < choice->choices.size(); ++i)
                expected[(float) i] = choice->choices[i];
            EXPECT_EQ (labelOfValue, expected);
        }
    }

    EXPECT_EQ (expectedUris.size(), 7u);
    const auto writable = objectsOf (klamUri, LV2_PATCH__writable);
    EXPECT_EQ (std::set<juce::String> (writable.begin(), writable.end()), expectedUris);
}

TEST_F (Lv2Bundle, TheFivePresetsAreTheProgramsUnderTheirNames)
{
    KlamProcessor processor;
    std::set<juce::String> expected, found;
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        expected.insert (juce::String (klamUri) + ":preset" + juce::String (i + 1) + " "
                         + processor.getProgramName (i));

    auto* presetClass = lilv_new_uri (host.getWorld(), LV2_PRESETS__Preset);
    auto* presets = lilv_plugin_get_related (plugin, presetClass);
    LILV_FOREACH (nodes, it, presets)
    {
        const auto uri = nodeText (lilv_nodes_get (presets, it));
        found.insert (uri + " " + objectOf (uri, "http://www.w3.org/2000/01/rdf-schema#label"));
    }
    lilv_nodes_free (presets);
    lilv_node_free (presetClass);

    EXPECT_EQ (found, expected);
}

TEST_F (Lv2Bundle, Lv2infoDescribesThePluginAndItsPresets)
{
    int exitCode = 0;
    const auto output = run ({ "lv2info", klamUri }, exitCode);
    EXPECT_EQ (exitCode, 0);
    EXPECT_TRUE (output.contains ("Name:              Klam")) << output;
    EXPECT_TRUE (output.contains ("DRUM BUS PUNCH")) << output;
    EXPECT_TRUE (output.contains ("Symbol:      audio_in_2")) << output;
}

// lilv's lv2apply takes only audio and control ports, and every plug-in of the framework's LV2 wrapper
// also has its two atom ports; the file therefore goes through the same lilv calls in this host.
TEST_F (Lv2Bundle, AGeneratedFileProcessedThroughLilvGivesTheProcessorsSamplesAtAnyBlockSize)
{
    const juce::TemporaryFile inFile (".wav");
    const auto signal = makeMusicLikeSignal (1.5);
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (inFile.getFile()), sampleRate, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples()));
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::FileInputStream (inFile.getFile()), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> input (2, (int) reader->lengthInSamples);
    reader->read (&input, 0, input.getNumSamples(), 0, true, true);

    const auto reference = processInProcess (input, 512);
    EXPECT_LT (rmsDb (reference), rmsDb (input) - 2.0f) << "the default settings compress this passage";

    for (const int blockSize : { 1, 333, 4096 })
    {
        SCOPED_TRACE (blockSize);
        Lv2TestHost blockHost{ sampleRate, 4096 };
        ASSERT_TRUE (blockHost.instantiate (blockHost.findPlugin (klamUri)));
        auto fromLv2 = input;
        blockHost.process (fromLv2, blockSize);
        EXPECT_LT (largestDifference (fromLv2, reference), 1.0e-5f);
    }
}

TEST_F (Lv2Bundle, APresetRestoredThroughLilvAndCarriedInASessionGivesThatProgramsAudio)
{
    constexpr int drumBusPunch = 2;
    Lv2TestHost other{ sampleRate, 4096 };
    ASSERT_TRUE (host.instantiate (plugin));
    ASSERT_TRUE (other.instantiate (other.findPlugin (klamUri)));

    ASSERT_TRUE (host.restorePreset ("urn:ferrule-works:klam:preset3"));
    // The restore reaches the processor off its message thread, so its 50 ms timer applies the
    // program; until then the saved state still names program 0.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (savedProgram (host) != drumBusPunch && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_EQ (savedProgram (host), drumBusPunch);
    ASSERT_TRUE (host.copyStateTo (other));

    const auto input = makeMusicLikeSignal (1.0);
    auto fromPreset = input, fromSession = input;
    host.process (fromPreset, 256);
    other.process (fromSession, 256);
    const auto reference = processInProcess (input, 256, drumBusPunch);
    const auto withDefaults = processInProcess (input, 256);

    EXPECT_LT (largestDifference (fromPreset, reference), 1.0e-5f);
    EXPECT_LT (largestDifference (fromSession, reference), 1.0e-5f);
    EXPECT_GT (largestDifference (reference, withDefaults), 0.01f) << "the preset must sound different";
}

TEST_F (Lv2Bundle, ParametersSetByPatchMessagesReachTheProcessorAndTravelInTheSavedState)
{
    // Plain values, as a host sends them: a choice by its index (the scale point's value).
    const std::map<juce::String, float> values{ { "threshold", -30.0f }, { "ratio", 2.0f },  { "attack", 0.0f },
                                                { "release", 1.0f },     { "makeup", 4.0f }, { "hpf", 120.0f },
                                                { "mix", 70.0f } };
    Lv2TestHost other{ sampleRate, 4096 };
    ASSERT_TRUE (host.instantiate (plugin));
    ASSERT_TRUE (other.instantiate (other.findPlugin (klamUri)));
    for (const auto& [id, value] : values)
        host.setParameter ((juce::String (klamUri) + ":" + id).toRawUTF8(), value);

    const auto input = makeMusicLikeSignal (1.0);
    auto fromPatches = input;
    host.process (fromPatches, 512);
    ASSERT_TRUE (host.copyStateTo (other));
    auto fromSession = input;
    other.process (fromSession, 512);

    const auto reference = processInProcess (input, 512, -1, values);
    EXPECT_LT (largestDifference (fromPatches, reference), 1.0e-5f);
    EXPECT_LT (largestDifference (fromSession, reference), 1.0e-5f);
    EXPECT_GT (largestDifference (reference, processInProcess (input, 512)), 0.01f);
}
