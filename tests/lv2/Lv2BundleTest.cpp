// The built Klam.lv2 as Linux hosts see it: through lilv, the library they load LV2 plug-ins with,
// and through lilv's command-line tools.

#include "Lv2TestHost.h"
#include "MusicLikeSignal.h"

#include "presets/BuiltInPresets.h"
#include "processor/KlamProcessor.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterTable.h"
#include "shells/lv2/KlamLv2Ports.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <lv2/presets/presets.h>
#include <lv2/state/state.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <thread>

namespace
{
// The UI, preset and state identifiers checked below are this URN with a suffix.
constexpr auto klamUri = "urn:ferrule-works:klam";
// Shared by the in-process reference and the LV2 hosts; the samples can be compared only when both
// run at one rate.
constexpr double sampleRate = 48000.0;

// Null becomes the empty string, so an absent value can be compared like any other. The text is
// copied and the node is not freed: whoever owns the node still has to free it, and may do so
// right after the call.
juce::String nodeText (const LilvNode* node)
{
    return node != nullptr ? juce::String (lilv_node_as_string (node)) : juce::String();
}

/** The processor in this process, prepared as the LV2 wrapper prepares its own; `plainValues` maps
    parameter identifiers to values in their own units. */
juce::AudioBuffer<float> processInProcess (const juce::AudioBuffer<float>& input, int blockSize, int preset = -1,
                                           const std::map<juce::String, float>& plainValues = {})
{
    KlamProcessor processor;
    // The preset goes first, so that the single values below are laid over it and not overwritten
    // by it.
    if (preset >= 0)
        processor.applyPreset (preset);
    for (const auto& [id, value] : plainValues)
    {
        // The identifier must be one of the processor's own: an unknown one gives a null
        // parameter.
        auto* parameter = processor.parameters.getParameter (id);
        // The setter takes the normalised 0 to 1 value, so a value in dB, Hz or choice index is
        // converted first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // A copy, so that the caller can feed the same input to several runs.
    juce::AudioBuffer<float> audio (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const auto length = std::min (blockSize, audio.getNumSamples() - start);
        // Refers to the memory of `audio` without copying, so what processBlock writes lands in
        // the result. The last block may be shorter: 24000 samples in blocks of 4096 make five
        // full blocks and one of 3520.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, length);
        processor.processBlock (block, midi);
    }
    return audio;
}

// Compares two channels over the length of `a`, so both buffers must be stereo and `b` at least as
// long. A result of exactly 0 is used below to demand identical samples, not just similar ones.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}

// Averages the power of the two channels, not their levels: 0.5 on the left and silence on the
// right give sqrt (0.125), about 0.354 or -9 dB.
float rmsDb (const juce::AudioBuffer<float>& audio)
{
    const auto left = audio.getRMSLevel (0, 0, audio.getNumSamples());
    const auto right = audio.getRMSLevel (1, 0, audio.getNumSamples());
    return juce::Decibels::gainToDecibels (std::sqrt (0.5f * (left * left + right * right)));
}

/** Runs a command line with LV2_PATH set to the build's bundle folder and returns its output. */
juce::String run (const juce::StringArray& command, int& exitCode)
{
    // The child inherits LV2_PATH from this process, so SetUpTestSuite must have run before.
    juce::ChildProcess child;
    if (!child.start (command))
    {
        // Marks a command that could not be started, so that a test expecting exit code 0 fails.
        exitCode = -1;
        return {};
    }
    // Reads to the end of the output before waiting: a child that fills its pipe while nobody
    // reads would never finish. The text holds the error stream as well as the standard output.
    auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    exitCode = static_cast<int> (child.getExitCode());
    return output;
}

/** The program index inside the processor's state blob, which the LV2 wrapper stores as base64. */
int savedProgram (Lv2TestHost& host)
{
    // Cuts the literal between the first pair of quotes after "StateString>" out of the saved
    // text. Returns -1 when that is not base64, does not hold the processor's XML or has no
    // program attribute, so a caller can poll until the expected index appears.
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

// Gives a test its own host and the plug-in's description found through it, but no running
// instance. Tests of the description query `plugin` directly; those that play audio instantiate
// first, often in further hosts so that runs do not share processing state.
class Lv2Bundle : public testing::Test
{
protected:
    // Runs before the first fixture object is built, so the variable is already set when the
    // `host` member is constructed.
    static void SetUpTestSuite()
    {
        // Only the build's own bundle: whatever else the machine has installed stays out of sight.
        ::setenv ("LV2_PATH", KLAM_LV2_BUNDLE_PARENT, 1);
    }

    void SetUp() override
    {
        plugin = host.findPlugin (klamUri);
        // A failure here keeps the test bodies from running, so they can use `plugin` without
        // checking it again.
        ASSERT_NE (plugin, nullptr) << "no " << klamUri << " on " << KLAM_LV2_BUNDLE_PARENT;
        // lilv reads a plug-in's own data files on first use, as hosts trigger it when they list ports.
        lilv_plugin_get_num_ports (plugin);
    }

    /** The objects of `subject predicate ?` in the loaded data. */
    std::vector<juce::String> objectsOf (const juce::String& subject, const char* predicate)
    {
        auto* s = lilv_new_uri (host.getWorld(), subject.toRawUTF8());
        auto* p = lilv_new_uri (host.getWorld(), predicate);
        // The null object is the wildcard of the query. The collection returned belongs to the
        // caller, and its nodes live only as long as it does, which is why their text is copied
        // before the frees.
        auto* nodes = lilv_world_find_nodes (host.getWorld(), s, p, nullptr);
        std::vector<juce::String> result;
        LILV_FOREACH (nodes, it, nodes)
        result.push_back (nodeText (lilv_nodes_get (nodes, it)));
        lilv_nodes_free (nodes);
        lilv_node_free (p);
        lilv_node_free (s);
        return result;
    }

    // Insists on exactly one value. None or several give a text such as "<0 values>", which
    // matches no expected label and tells in the failure message what was found.
    juce::String objectOf (const juce::String& subject, const char* predicate)
    {
        const auto all = objectsOf (subject, predicate);
        return all.size() == 1 ? all.front() : juce::String ("<" + juce::String ((int) all.size()) + " values>");
    }

    Lv2TestHost host{ sampleRate, 4096 };
    // Belongs to the lilv world of `host` and is valid only as long as that lives; it is not freed
    // here.
    const LilvPlugin* plugin = nullptr;
};
} // namespace

TEST_F (Lv2Bundle, Lv2lsFindsTheBundleOnLv2PathUnderItsUrn)
{
    int exitCode = 0;
    const auto output = run ({ "lv2ls" }, exitCode);
    EXPECT_EQ (exitCode, 0);
    // Compared whole, not searched: a second plug-in in the list or a warning on the error stream
    // fails the test too.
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

    // The order counts as much as the names, because hosts connect ports by index. The test
    // without features below relies on audio at 0 to 3 and controls from 4 on, so a port inserted
    // earlier would shift them.
    std::vector<juce::String> symbols;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
        symbols.push_back (nodeText (lilv_port_get_symbol (plugin, lilv_plugin_get_port_by_index (plugin, i))));
    const std::vector<juce::String> expected{ "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2",
                                              "threshold",  "ratio",      "attack",      "release",
                                              "makeup",     "hpf",        "mix",         "gain_reduction" };
    EXPECT_EQ (symbols, expected);

    auto* audioClass = lilv_new_uri (host.getWorld(), LV2_CORE__AudioPort);
    auto* controlClass = lilv_new_uri (host.getWorld(), LV2_CORE__ControlPort);
    auto* inputClass = lilv_new_uri (host.getWorld(), LV2_CORE__InputPort);
    auto* outputClass = lilv_new_uri (host.getWorld(), LV2_CORE__OutputPort);
    // A port is counted when it has all the classes given; the null pointer ends the argument
    // list. Four audio ports, seven control inputs and one control output add up to the twelve
    // symbols above.
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, audioClass, inputClass, nullptr), 2u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, audioClass, outputClass, nullptr), 2u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, controlClass, inputClass, nullptr), 7u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, controlClass, outputClass, nullptr), 1u);
    for (auto* node : { audioClass, controlClass, inputClass, outputClass })
        lilv_node_free (node);

    auto* stateInterface = lilv_new_uri (host.getWorld(), LV2_STATE__interface);
    // This asks the bundle's data, not the library. That the library really hands out the
    // interface is checked through a running instance in the next test.
    EXPECT_TRUE (lilv_plugin_has_extension_data (plugin, stateInterface));
    lilv_node_free (stateInterface);

    // Only what every LV2 host offers: lv2file and Audacity give no bounded block length.
    auto* required = lilv_plugin_get_required_features (plugin);
    std::vector<juce::String> requiredUris;
    LILV_FOREACH (nodes, it, required)
    requiredUris.push_back (nodeText (lilv_nodes_get (required, it)));
    lilv_nodes_free (required);
    EXPECT_EQ (requiredUris, std::vector<juce::String>{}) << "ecasound and lv2proc offer no features at all";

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

    // Instantiates with each way of stating the block length, since a description without required
    // features is worth little if the library then turns the host down.
    for (const auto lengths :
         { Lv2Host::BlockLengths::int32, Lv2Host::BlockLengths::int64, Lv2Host::BlockLengths::none })
    {
        SCOPED_TRACE (static_cast<int> (lengths));
        Lv2TestHost other{ sampleRate, 4096, lengths };
        EXPECT_TRUE (other.instantiate (other.findPlugin (klamUri)));
    }
}

// As ecasound and lv2proc load it: no features at all. It plays with its default block bound and
// refuses state, which needs the host's map to name its keys.
TEST_F (Lv2Bundle, AHostThatOffersNoFeaturesPlaysThePortsAndIsRefusedOnlyTheState)
{
    auto* instance = lilv_plugin_instantiate (plugin, sampleRate, nullptr);
    ASSERT_NE (instance, nullptr);
    auto input = makeMusicLikeSignal (0.5, sampleRate);
    // Computed before the run below, which processes `input` in place and so overwrites it.
    const auto reference = processInProcess (input, 4096, -1, { { "threshold", -30.0f } });
    // Storage for ports 4 to 11: seven parameters and the gain reduction the plug-in writes. The
    // instance keeps pointers into this array, so it has to outlive the instance and stay where it
    // is.
    std::array<float, 8> controls{};
    // A connected port is read as it stands, so a slot left at 0 would count as a setting. The
    // values of program 0 equal those of the fresh processor behind the reference; the threshold
    // is then replaced in both.
    for (int i = 0; i < 7; ++i)
        controls[(size_t) i] = builtInPresetValue (0, i);
    controls[0] = -30.0f;
    for (uint32_t i = 0; i < controls.size(); ++i)
        lilv_instance_connect_port (instance, 4 + i, &controls[i]);
    lilv_instance_activate (instance);

    // Runs of the default bound, so that the reference's blocks are the same.
    for (int start = 0; start < input.getNumSamples(); start += 4096)
    {
        const auto length = std::min (4096, input.getNumSamples() - start);
        for (uint32_t c = 0; c < 2; ++c)
        {
            // Input and output share one buffer: ports 0 and 2 the left channel, 1 and 3 the
            // right. They are connected again before every run because the pointers move on by one
            // block.
            lilv_instance_connect_port (instance, c, input.getWritePointer ((int) c, start));
            lilv_instance_connect_port (instance, 2 + c, input.getWritePointer ((int) c, start));
        }
        lilv_instance_run (instance, (uint32_t) length);
    }
    EXPECT_EQ (largestDifference (input, reference), 0.0f);

    const auto* state =
        static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    ASSERT_NE (state, nullptr);
    int calls = 0;
    // Both callbacks do nothing but count, through the handle that carries the address of `calls`.
    // The count must stay 0, which shows that the refusal comes before any key is stored or
    // fetched, and not halfway through.
    const auto store = [] (LV2_State_Handle handle, uint32_t, const void*, size_t, uint32_t, uint32_t)
    {
        ++*static_cast<int*> (handle);
        return LV2_STATE_SUCCESS;
    };
    const auto retrieve = [] (LV2_State_Handle handle, uint32_t, size_t*, uint32_t*, uint32_t*) -> const void*
    {
        ++*static_cast<int*> (handle);
        return nullptr;
    };
    const auto handle = lilv_instance_get_handle (instance);
    EXPECT_EQ (state->save (handle, store, &calls, 0, nullptr), LV2_STATE_ERR_NO_FEATURE);
    EXPECT_EQ (state->restore (handle, retrieve, &calls, 0, nullptr), LV2_STATE_ERR_NO_FEATURE);
    EXPECT_EQ (calls, 0);

    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
}

TEST_F (Lv2Bundle, EachParameterOfTheTableIsAControlPortInHostOrderWithItsNameUnitRangeDefaultAndChoices)
{
    auto* integer = lilv_new_uri (host.getWorld(), LV2_CORE__integer);
    auto* enumeration = lilv_new_uri (host.getWorld(), LV2_CORE__enumeration);
    // Labels of the parameter table and the names LV2's units vocabulary has for them. A label not
    // listed here must lead to a port without a unit.
    const std::map<juce::String, juce::String> lv2UnitOfLabel{ { "dB", "db" }, { "Hz", "hz" }, { "%", "pc" } };

    for (size_t i = 0; i < ParameterTable::all.size(); ++i)
    {
        const auto& entry = ParameterTable::all[i];
        SCOPED_TRACE (entry.id);
        auto* symbol = lilv_new_string (host.getWorld(), entry.id);
        const auto* port = lilv_plugin_get_port_by_symbol (plugin, symbol);
        // Only the symbol made for the lookup is freed; the port found belongs to the plug-in.
        lilv_node_free (symbol);
        ASSERT_NE (port, nullptr);
        // Parameters follow the other ports without gaps and in table order, so the index is the
        // table position plus a fixed offset.
        EXPECT_EQ (lilv_port_get_index (plugin, port), KlamLv2Ports::firstParameter + i);

        auto* name = lilv_port_get_name (plugin, port);
        EXPECT_EQ (nodeText (name), entry.name);
        lilv_node_free (name);
        LilvNode *defaultValue = nullptr, *minimum = nullptr, *maximum = nullptr;
        lilv_port_get_range (plugin, port, &defaultValue, &minimum, &maximum);
        // Compared exactly: the decimal text in the bundle must read back as the very float of the
        // table, or a host's default would differ slightly from the processor's.
        EXPECT_EQ (lilv_node_as_float (minimum), entry.start);
        EXPECT_EQ (lilv_node_as_float (maximum), entry.end);
        EXPECT_EQ (lilv_node_as_float (defaultValue), entry.defaultValue);
        for (auto* node : { defaultValue, minimum, maximum })
            lilv_node_free (node);

        auto* unitKey = lilv_new_uri (host.getWorld(), "http://lv2plug.in/ns/extensions/units#unit");
        // Null for a port without a unit, which nodeText turns into the empty string expected in
        // that case.
        auto* unit = lilv_port_get (plugin, port, unitKey);
        const auto expectedUnit = lv2UnitOfLabel.count (entry.unit) != 0
                                      ? "http://lv2plug.in/ns/extensions/units#" + lv2UnitOfLabel.at (entry.unit)
                                      : juce::String();
        EXPECT_EQ (nodeText (unit), expectedUnit);
        lilv_node_free (unit);
        lilv_node_free (unitKey);

        // A choice travels as its index, so its port must be marked both as whole numbers and as
        // limited to its scale points; a continuous parameter must have neither mark.
        EXPECT_EQ (lilv_port_has_property (plugin, port, integer), entry.isChoice());
        EXPECT_EQ (lilv_port_has_property (plugin, port, enumeration), entry.isChoice());

        // A host offers these labels and sets the port to the point's value.
        std::map<float, juce::String> labelOfValue;
        auto* points = lilv_port_get_scale_points (plugin, port);
        LILV_FOREACH (scale_points, it, points)
        {
            const auto* point = lilv_scale_points_get (points, it);
            labelOfValue[lilv_node_as_float (lilv_scale_point_get_value (point))] =
                nodeText (lilv_scale_point_get_label (point));
        }
        lilv_scale_points_free (points);

        // A parameter with three choices expects the points 0, 1 and 2. One that switches off
        // below a limit expects the single point 0 labelled "Off", and one with neither expects an
        // empty map, so a surplus label fails as well.
        std::map<float, juce::String> expected;
        for (int c = 0; c < entry.numChoices; ++c)
            expected[static_cast<float> (c)] = entry.choices[static_cast<size_t> (c)];
        if (entry.offBelow > entry.start)
            expected[0.0f] = "Off";
        EXPECT_EQ (labelOfValue, expected);
    }
    lilv_node_free (enumeration);
    lilv_node_free (integer);
}

TEST_F (Lv2Bundle, TheFivePresetsAreTheProgramsUnderTheirNames)
{
    KlamProcessor processor;
    std::set<juce::String> expected, found;
    // Identifiers count from 1 and programs from 0, so program 2 is ":preset3". Identifier and
    // name are joined into one text so that a right name under the wrong identifier is caught, and
    // sets make the order in which lilv lists the presets irrelevant.
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        expected.insert (juce::String (klamUri) + ":preset" + juce::String (i + 1) + " "
                         + processor.getProgramName (i));

    auto* presetClass = lilv_new_uri (host.getWorld(), LV2_PRESETS__Preset);
    auto* presets = lilv_plugin_get_related (plugin, presetClass);
    LILV_FOREACH (nodes, it, presets)
    {
        const auto uri = nodeText (lilv_nodes_get (presets, it));
        found.insert (uri + " " + objectOf (uri, "http://www.w3.org/2000/01/rdf-schema#label"));

        // Each is also the seven port values of its program, for hosts that apply presets as ports.
        const auto index = uri.getTrailingIntValue() - 1;
        SCOPED_TRACE (uri);
        ASSERT_TRUE (index >= 0 && index < processor.getNumPrograms());
        std::map<std::string, float> values, expectedValues;
        // Keyed by the parameter identifiers, which double as port symbols; that is why they can
        // be compared with what lilv emits.
        for (int i = 0; i < 7; ++i)
            expectedValues[ParameterIds::all[i]] = builtInPresetValue (index, i);
        auto* state = lilv_state_new_from_world (host.getWorld(), host.getMap(), lilv_nodes_get (presets, it));
        ASSERT_NE (state, nullptr);
        // lilv calls the function once for each port value in the state. It is a plain C callback,
        // so the lambda cannot capture and gets the map through the data pointer. A value that is
        // not the size of a float is left out and then missing in the comparison.
        lilv_state_emit_port_values (
            state,
            [] (const char* symbol, void* data, const void* value, uint32_t size, uint32_t)
            {
                if (size == sizeof (float))
                    (*static_cast<std::map<std::string, float>*> (data))[symbol] = *static_cast<const float*> (value);
            },
            &values);
        lilv_state_free (state);
        EXPECT_EQ (values, expectedValues);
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
    // The runs of spaces are the column layout of lv2info, so these texts match only with its
    // exact spacing.
    EXPECT_TRUE (output.contains ("Name:              Klam")) << output;
    EXPECT_TRUE (output.contains ("DRUM BUS PUNCH")) << output;
    EXPECT_TRUE (output.contains ("Symbol:      audio_in_2")) << output;
}

// lilv's lv2apply cannot be told the block length; the file goes through the same lilv calls here,
// with the block lengths stated as hosts state them, or not at all and longer than the default piece.
TEST_F (Lv2Bundle, AGeneratedFileProcessedThroughLilvGivesTheProcessorsSamplesAtAnyBlockSize)
{
    const juce::TemporaryFile inFile (".wav");
    const auto signal = makeMusicLikeSignal (1.5, sampleRate);
    {
        // The inner scope matters: destroying the writer completes the header and closes the file,
        // which must happen before the reader opens it. The writer owns the stream it was given.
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
    // The length comes from the file, so the buffer holds exactly what was read back.
    juce::AudioBuffer<float> input (2, (int) reader->lengthInSamples);
    reader->read (&input, 0, input.getNumSamples(), 0, true, true);

    const auto reference = processInProcess (input, 512);
    // Guards the comparisons below: if the settings left the signal alone, a plug-in that merely
    // passed audio through would match the reference too.
    EXPECT_LT (rmsDb (reference), rmsDb (input) - 2.0f) << "the default settings compress this passage";

    // One sample is the shortest run, 333 does not divide the signal's blocks evenly, and 10000
    // without a stated length goes beyond the default bound of 4096, so the plug-in has to cope
    // with a run longer than it prepared for.
    const struct
    {
        int blockSize;
        Lv2Host::BlockLengths lengths;
    } cases[] = { { 1, Lv2Host::BlockLengths::int32 },
                  { 333, Lv2Host::BlockLengths::int64 },
                  { 4096, Lv2Host::BlockLengths::int32 },
                  { 10000, Lv2Host::BlockLengths::none } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.blockSize);
        // A new host and instance for each case, so that no gain reduction from the run before is
        // carried into the next.
        Lv2TestHost blockHost{ sampleRate, 4096, c.lengths };
        ASSERT_TRUE (blockHost.instantiate (blockHost.findPlugin (klamUri)));
        auto fromLv2 = input;
        blockHost.process (fromLv2, c.blockSize);
        // A small tolerance instead of equality, because the reference was processed in blocks of
        // 512 and the cases use other lengths.
        EXPECT_LT (largestDifference (fromLv2, reference), 1.0e-5f);
    }
}

TEST_F (Lv2Bundle, APresetAppliedAsStateOrAsPortValuesPlaysFromTheFirstBlockAndTravelsInASession)
{
    // The program index, counted from 0; the same preset is ":preset3" in the bundle.
    constexpr int drumBusPunch = 2;
    const auto input = makeMusicLikeSignal (1.0, sampleRate);
    const auto reference = processInProcess (input, 256, drumBusPunch);
    // Without an audible difference from the defaults, the equalities below would hold even if the
    // preset were ignored.
    EXPECT_GT (largestDifference (reference, processInProcess (input, 256)), 0.01f)
        << "the preset must sound different";

    for (const bool asPorts : { false, true })
    {
        SCOPED_TRACE (asPorts ? "as port values" : "as state");
        Lv2TestHost presetHost{ sampleRate, 4096 }, other{ sampleRate, 4096 };
        ASSERT_TRUE (presetHost.instantiate (presetHost.findPlugin (klamUri)));
        ASSERT_TRUE (other.instantiate (other.findPlugin (klamUri)));

        if (asPorts)
        {
            // The seven ports are set one by one to the preset's plain values, which carry no
            // program index; that is why the wait for the program further down applies only to the
            // other route.
            for (int i = 0; i < 7; ++i)
                *presetHost.control (ParameterIds::all[i]) = builtInPresetValue (drumBusPunch, i);
        }
        else
        {
            // The restore names the program, off the processor's message thread, as an offline host does.
            ASSERT_TRUE (presetHost.restorePreset ("urn:ferrule-works:klam:preset3"));
        }

        // Processed directly after the preset, without any wait. The reference had its preset
        // before it was prepared, so equality from the first sample on means that no block was
        // played with the old values.
        auto fromPreset = input;
        presetHost.process (fromPreset, 256);
        EXPECT_EQ (largestDifference (fromPreset, reference), 0.0f);

        // The processor's timer makes the preset the parameters' own; the saved state then carries it.
        if (!asPorts)
        {
            // Polls for up to five seconds in steps of 10 ms, since the change happens on another
            // thread at a time the test cannot fix. The check after the loop gives the verdict, so
            // running out of time is reported as a wrong program.
            const auto deadline = juce::Time::getMillisecondCounter() + 5000;
            while (savedProgram (presetHost) != drumBusPunch && juce::Time::getMillisecondCounter() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            EXPECT_EQ (savedProgram (presetHost), drumBusPunch);
        }
        // The second instance has not processed anything yet, so it starts from the same point as
        // the reference and must give the same samples.
        ASSERT_TRUE (presetHost.copyStateTo (other));
        auto fromSession = input;
        other.process (fromSession, 256);
        EXPECT_EQ (largestDifference (fromSession, reference), 0.0f);
    }
}

TEST_F (Lv2Bundle, ControlPortsReachTheProcessorAtTheNextBlockAndTravelInTheSavedState)
{
    // Plain values, as a host sets them: a choice by its index (the scale point's value).
    const std::map<juce::String, float> values{ { "threshold", -30.0f }, { "ratio", 2.0f },  { "attack", 0.0f },
                                                { "release", 1.0f },     { "makeup", 4.0f }, { "hpf", 120.0f },
                                                { "mix", 70.0f } };
    Lv2TestHost other{ sampleRate, 4096 };
    ASSERT_TRUE (host.instantiate (plugin));
    ASSERT_TRUE (other.instantiate (other.findPlugin (klamUri)));
    // Writes straight to the memory the port is connected to; the plug-in sees the values when it
    // next runs.
    for (const auto& [id, value] : values)
        *host.control (id.toRawUTF8()) = value;

    const auto input = makeMusicLikeSignal (1.0, sampleRate);
    auto fromPorts = input;
    host.process (fromPorts, 512);
    EXPECT_GT (*host.control ("gain_reduction"), 3.0f) << "the meter shows the last block's gain reduction";

    // The other instance's ports stay at their defaults: the restored state holds over them.
    ASSERT_TRUE (host.copyStateTo (other));
    auto fromSession = input;
    other.process (fromSession, 512);

    // A host that restores a state and then sets ports (lv2file with -P, for a preset that holds a saved
    // state, and -p): the ports play over the state.
    Lv2TestHost fresh{ sampleRate, 4096 }, third{ sampleRate, 4096 };
    ASSERT_TRUE (fresh.instantiate (fresh.findPlugin (klamUri)));
    ASSERT_TRUE (third.instantiate (third.findPlugin (klamUri)));
    // The order is the point here: a state holding only defaults is restored first and the ports
    // are set after it. Had the state won, the output would be that of the default settings.
    ASSERT_TRUE (fresh.copyStateTo (third));
    for (const auto& [id, value] : values)
        *third.control (id.toRawUTF8()) = value;
    auto fromPortsOverState = input;
    third.process (fromPortsOverState, 512);

    // One reference for all three routes: ports alone, restored state alone, and ports set over a
    // restored state.
    const auto reference = processInProcess (input, 512, -1, values);
    EXPECT_EQ (largestDifference (fromPorts, reference), 0.0f);
    EXPECT_EQ (largestDifference (fromSession, reference), 0.0f);
    EXPECT_EQ (largestDifference (fromPortsOverState, reference), 0.0f);
    // Shows that these values sound different from the defaults, so that a route which lost them
    // could not pass.
    EXPECT_GT (largestDifference (reference, processInProcess (input, 512)), 0.01f);
}

TEST_F (Lv2Bundle, PortValuesOffTheStepsOrOutOfRangeOrNotANumberAreHandledAsTheParameterHandlesThem)
{
    // `sent` goes to the port, `played` is set on a processor in this process, and the two must
    // sound the same. So -30.04 plays as the step -30, -100 as the lower end -40, and 1.6 on a
    // choice as index 2; a threshold that is not a number plays as -12.5.
    const struct
    {
        const char* symbol;
        float sent, played;
    } cases[] = {
        { "threshold", -30.04f, -30.0f },
        { "threshold", -100.0f, -40.0f },
        { "threshold", std::nanf (""), -12.5f },
        { "ratio", 1.6f, 2.0f },
        { "ratio", 7.0f, 2.0f },
        { "attack", -3.0f, 0.0f },
        { "attack", std::nanf (""), 0.0f },
        { "hpf", 0.4f, 0.0f },
        { "mix", std::nanf (""), 100.0f },
        { "makeup", 99.0f, 15.0f },
    };
    const auto input = makeMusicLikeSignal (0.5, sampleRate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.symbol) + " " + juce::String (c.sent));
        // A new instance for each case: an odd value sent in one must not linger in the next.
        Lv2TestHost portHost{ sampleRate, 4096 };
        ASSERT_TRUE (portHost.instantiate (portHost.findPlugin (klamUri)));
        *portHost.control (c.symbol) = c.sent;
        auto fromLv2 = input;
        portHost.process (fromLv2, 512);

        const auto output = processInProcess (input, 512, -1, { { c.symbol, c.played } });
        EXPECT_EQ (largestDifference (fromLv2, output), 0.0f);
        // largestDifference cannot show a NaN: a comparison with it is false, so std::max keeps
        // the earlier value. The samples are therefore checked one by one, which also keeps a NaN
        // sent to a port from reaching the audio unnoticed.
        for (int c2 = 0; c2 < 2; ++c2)
            for (int i = 0; i < fromLv2.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (fromLv2.getSample (c2, i)));
    }
}

// earlier-bundle-state.ttl is the state that the bundle built on the framework's LV2 wrapper (release
// 1.0.3) saved through lilv, as a session holds it: "DRUM BUS PUNCH" with the threshold at -33 dB, the
// release at 0.6 s and the mix at 80 %, set as parameter messages after the preset.
TEST_F (Lv2Bundle, AStateSavedByTheEarlierBundleRestoresItsPresetAndValues)
{
    const auto text = juce::File (KLAM_LV2_TEST_DATA).getChildFile ("earlier-bundle-state.ttl").loadFileAsString();
    // A file that cannot be found loads as empty text, so a wrong data folder fails here and is
    // not mistaken for a failed restore.
    ASSERT_TRUE (text.contains ("urn:ferrule-works:klam:StateString"));
    ASSERT_TRUE (host.instantiate (plugin));
    ASSERT_TRUE (host.restoreStateText (text.toStdString()));

    const auto input = makeMusicLikeSignal (1.0, sampleRate);
    auto restored = input;
    host.process (restored, 512);
    // The preset is applied first and the three changes over it, as they were made in the saved
    // session. The release is a choice, so its 0.6 s is given as index 2.
    const auto reference =
        processInProcess (input, 512, 2, { { "threshold", -33.0f }, { "release", 2.0f }, { "mix", 80.0f } });
    EXPECT_EQ (largestDifference (restored, reference), 0.0f);
    // The three changes must be audible against the bare preset; otherwise a restore that brought
    // back only the program would pass as well.
    EXPECT_GT (largestDifference (reference, processInProcess (input, 512, 2)), 0.01f);

    // The name and program travel on: the next save holds them as the earlier one did.
    EXPECT_EQ (savedProgram (host), 2);
    EXPECT_TRUE (juce::String (host.saveStateText()).contains ("urn:ferrule-works:klam:StateString"));
}
