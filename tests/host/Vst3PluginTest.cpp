#include "Vst3Host.h"

#include "processor/KlamProcessor.h"
#include "processor/ParameterIds.h"

#include "pluginterfaces/vst/ivstunits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>

using namespace klamhost;

namespace
{
/** The wrapper's parameter ID for a string identifier: a 31-multiplier hash with the top bit cleared. */
vst::ParamID hashedId (const char* identifier)
{
    uint32_t h = 0;

    for (const char* c = identifier; *c != 0; ++c)
        h = h * 31u + (uint32_t) (unsigned char) *c;

    return h & 0x7FFFFFFFu;
}

std::vector<vst::ParameterInfo> parameterInfos (PluginInstance& plugin)
{
    std::vector<vst::ParameterInfo> infos;

    for (sb::int32 i = 0; i < plugin.controller->getParameterCount(); ++i)
    {
        vst::ParameterInfo info{};
        plugin.controller->getParameterInfo (i, info);
        infos.push_back (info);
    }

    return infos;
}

/** A test signal with a loud middle section so that the compressor works. */
std::vector<float> testSignal (int numSamples, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> signal ((size_t) numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto envelope = i > numSamples / 3 && i < 2 * numSamples / 3 ? 0.9f : 0.05f;
        signal[(size_t) i] = envelope * (0.6f * std::sin ((float) i * 0.031f) + 0.4f * noise (rng));
    }

    return signal;
}

struct Automation
{
    const char* identifier;
    double normalised;
};

// Off the defaults everywhere it matters: filter on, fixed release, parallel mix, make-up.
const Automation settings[] = {
    { ParameterIds::threshold, 0.3 }, { ParameterIds::ratio, 0.5 },   { ParameterIds::attack, 0.4 },
    { ParameterIds::release, 0.25 },  { ParameterIds::makeup, 0.45 }, { ParameterIds::hpf, 0.4 },
    { ParameterIds::mix, 0.7 },
};
} // namespace

class Vst3Plugin : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (sharedModule().isLoaded()) << sharedModule().getError();
        plugin = std::make_unique<PluginInstance> (sharedModule());
        ASSERT_TRUE (plugin->isValid());
    }

    void TearDown() override { plugin.reset(); }

    std::unique_ptr<PluginInstance> plugin;
};

TEST_F (Vst3Plugin, TheHostSeesTheSevenParametersThenBypassAndProgram)
{
    struct Expected
    {
        vst::ParamID id;
        const char* title;
        int stepCount;
    };

    const Expected expected[] = {
        { hashedId ("threshold"), "Threshold", 0 },
        { hashedId ("ratio"), "Ratio", 2 },
        { hashedId ("attack"), "Attack", 5 },
        { hashedId ("release"), "Release", 4 },
        { hashedId ("makeup"), "Makeup", 0 },
        { hashedId ("hpf"), "Sidechain HPF", 0 },
        { hashedId ("mix"), "Mix", 0 },
        { 0x62797073, "Bypass", 1 },
        { 0x70727374, "Program", 4 },
    };

    const auto infos = parameterInfos (*plugin);
    ASSERT_EQ (infos.size(), std::size (expected));

    for (size_t i = 0; i < infos.size(); ++i)
    {
        SCOPED_TRACE (expected[i].title);
        EXPECT_EQ (infos[i].id, expected[i].id);
        EXPECT_EQ (toAscii (infos[i].title), expected[i].title);
        EXPECT_EQ (infos[i].stepCount, expected[i].stepCount);
    }

    EXPECT_NE (infos[7].flags & vst::ParameterInfo::kIsBypass, 0);
    EXPECT_NE (infos[8].flags & vst::ParameterInfo::kIsProgramChange, 0);
}

TEST_F (Vst3Plugin, OnlyMatchingMonoOrStereoBusesAreAccepted)
{
    using namespace vst::SpeakerArr;

    struct Case
    {
        vst::SpeakerArrangement in, out;
        bool accepted;
    };

    const Case cases[] = {
        { kStereo, kStereo, true }, { kMono, kMono, true }, { kMono, kStereo, false },
        { kStereo, kMono, false },  { k51, k51, false },    { kStereo, k51, false },
    };

    for (const auto& c : cases)
    {
        auto in = c.in;
        auto out = c.out;
        SCOPED_TRACE (std::to_string (in) + " -> " + std::to_string (out));
        EXPECT_EQ (plugin->processor->setBusArrangements (&in, 1, &out, 1) == sb::kResultTrue, c.accepted);

        // After a refusal the plug-in offers its nearest supported layout, as VST3 asks: whatever the
        // request, the buses end up matching and mono or stereo.
        vst::SpeakerArrangement currentIn = 0, currentOut = 0;
        plugin->processor->getBusArrangement (vst::kInput, 0, currentIn);
        plugin->processor->getBusArrangement (vst::kOutput, 0, currentOut);
        EXPECT_EQ (currentIn, currentOut);
        EXPECT_TRUE (currentOut == kMono || currentOut == kStereo);

        if (c.accepted)
        {
            EXPECT_EQ (currentOut, c.out);
        }
    }
}

TEST_F (Vst3Plugin, ReportsNoLatencyAndNoTail)
{
    ASSERT_TRUE (plugin->start (48000.0, 512));
    EXPECT_EQ (plugin->processor->getLatencySamples(), 0u);
    EXPECT_EQ (plugin->processor->getTailSamples(), 0u);
}

TEST_F (Vst3Plugin, ProgramListOffersTheFiveBuiltInPresets)
{
    auto units = sb::FUnknownPtr<vst::IUnitInfo> (plugin->controller);
    ASSERT_TRUE (units);
    ASSERT_EQ (units->getProgramListCount(), 1);

    vst::ProgramListInfo list{};
    ASSERT_EQ (units->getProgramListInfo (0, list), sb::kResultOk);
    EXPECT_EQ (toAscii (list.name), "Factory Presets");
    ASSERT_EQ (list.programCount, 5);

    const char* names[] = { "DEFAULT", "MIX BUS KLAM", "DRUM BUS PUNCH", "MASTER TOUCH", "PARALLEL SMASH" };

    for (int i = 0; i < 5; ++i)
    {
        vst::String128 name{};
        units->getProgramName (list.id, i, name);
        EXPECT_EQ (toAscii (name), names[i]);
    }
}

class Vst3PluginAudio : public Vst3Plugin, public testing::WithParamInterface<int>
{
};

TEST_P (Vst3PluginAudio, AudioThroughTheLoadedPluginEqualsTheProcessorInProcess)
{
    const int channels = GetParam();
    const double sampleRate = 48000.0;
    const int maxBlock = 4096;
    const int blockSizes[] = { 512, 1, 37, 4096, 64, 1000, 3, 2048 };
    int total = 0;

    for (auto size : blockSizes)
        total += size;

    std::vector<std::vector<float>> input;

    for (int ch = 0; ch < channels; ++ch)
        input.push_back (testSignal (total, 7u + (unsigned) ch));

    // The loaded plug-in gets the settings as automation in its first block.
    ASSERT_TRUE (plugin->setChannels (channels));
    ASSERT_TRUE (plugin->start (sampleRate, maxBlock));

    ParamChanges changes;

    for (const auto& a : settings)
        changes.add (hashedId (a.identifier), 0, a.normalised);

    std::vector<std::vector<float>> hosted ((size_t) channels, std::vector<float> ((size_t) total));
    int offset = 0;

    for (auto size : blockSizes)
    {
        std::vector<float*> in, out;

        for (int ch = 0; ch < channels; ++ch)
        {
            in.push_back (input[(size_t) ch].data() + offset);
            out.push_back (hosted[(size_t) ch].data() + offset);
        }

        ASSERT_EQ (plugin->process (in.data(), out.data(), size, offset == 0 ? &changes : nullptr), sb::kResultOk);
        offset += size;
    }

    // The same processor in this process, with the same values set before its first block.
    KlamProcessor reference;
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    ASSERT_TRUE (reference.setBusesLayout ({ { layout }, { layout } }));
    reference.setRateAndBufferSizeDetails (sampleRate, maxBlock);
    reference.prepareToPlay (sampleRate, maxBlock);

    for (const auto& a : settings)
        reference.parameters.getParameter (a.identifier)->setValueNotifyingHost ((float) a.normalised);

    juce::MidiBuffer midi;
    offset = 0;
    double largestDifference = 0.0;
    double largestChange = 0.0;

    for (auto size : blockSizes)
    {
        juce::AudioBuffer<float> buffer (channels, size);

        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, input[(size_t) ch].data() + offset, size);

        reference.processBlock (buffer, midi);

        for (int ch = 0; ch < channels; ++ch)
        {
            for (int i = 0; i < size; ++i)
            {
                const auto expected = buffer.getSample (ch, i);
                const auto got = hosted[(size_t) ch][(size_t) (offset + i)];
                largestDifference = std::max (largestDifference, (double) std::abs (expected - got));
                largestChange =
                    std::max (largestChange, (double) std::abs (expected - input[(size_t) ch][(size_t) (offset + i)]));
            }
        }

        offset += size;
    }

    EXPECT_EQ (largestDifference, 0.0);
    EXPECT_GT (largestChange, 0.05) << "the settings should make the compressor act";
}

INSTANTIATE_TEST_SUITE_P (MonoAndStereo, Vst3PluginAudio, testing::Values (1, 2));

TEST_F (Vst3Plugin, BypassPassesTheInputThroughUnchanged)
{
    ASSERT_TRUE (plugin->start (44100.0, 256));
    auto left = testSignal (256, 1), right = testSignal (256, 2);
    std::vector<float> outLeft (256), outRight (256);
    float* in[] = { left.data(), right.data() };
    float* out[] = { outLeft.data(), outRight.data() };

    ParamChanges changes;
    changes.add (0x62797073, 0, 1.0);
    changes.add (hashedId (ParameterIds::makeup), 0, 1.0);

    for (int block = 0; block < 4; ++block)
        ASSERT_EQ (plugin->process (in, out, 256, block == 0 ? &changes : nullptr), sb::kResultOk);

    EXPECT_EQ (outLeft, left);
    EXPECT_EQ (outRight, right);
}

TEST_F (Vst3Plugin, AStateSavedByOneInstanceRestoresTheSameValuesInAnother)
{
    ASSERT_TRUE (plugin->start (48000.0, 512));
    ParamChanges changes;

    for (const auto& a : settings)
        changes.add (hashedId (a.identifier), 0, a.normalised);

    changes.add (0x62797073, 0, 1.0);
    auto signal = testSignal (512, 3);
    std::vector<float> out (512);
    float* in[] = { signal.data(), signal.data() };
    float* outs[] = { out.data(), out.data() };
    ASSERT_EQ (plugin->process (in, outs, 512, &changes), sb::kResultOk);
    plugin->stop();

    const auto blob = plugin->getState();
    ASSERT_GT (blob.size(), 8u);
    EXPECT_EQ (std::string (blob.data(), 4), "VC2!");

    PluginInstance other (sharedModule());
    ASSERT_TRUE (other.isValid());
    ASSERT_TRUE (other.setState (blob));

    // The values the processor holds after the automation above, snapped to each parameter's steps.
    KlamProcessor reference;

    for (const auto& a : settings)
    {
        auto* parameter = reference.parameters.getParameter (a.identifier);
        parameter->setValueNotifyingHost ((float) a.normalised);
        EXPECT_NEAR (other.getParam (hashedId (a.identifier)), parameter->getValue(), 1.0e-7) << a.identifier;
    }

    EXPECT_EQ (other.getParam (0x62797073), 1.0);
    EXPECT_EQ (other.getState(), blob);
}

TEST_F (Vst3Plugin, AProgramChosenThroughTheControllerAppliesThatPreset)
{
    // A host thread that is not the plug-in's message thread: the change lands with the processor's next timer
    // tick, which on Windows is a message to the host's user-interface thread (this one).
    std::thread ([this] { plugin->controller->setParamNormalized (0x70727374, 2.0 / 4.0); }).join();

    KlamProcessor reference;
    reference.applyPreset (2);
    const auto thresholdId = hashedId (ParameterIds::threshold);
    const auto expected = (double) reference.parameters.getParameter (ParameterIds::threshold)->getValue();

    double got = -1.0;

    for (int i = 0; i < 100 && std::abs (got - expected) > 1.0e-6; ++i)
    {
        runHostMessages (20);
        got = plugin->getParam (thresholdId);
    }

    EXPECT_NEAR (got, expected, 1.0e-6);
}

TEST_F (Vst3Plugin, AProgramChosenWithNoMessageLoopPlaysFromTheNextBlock)
{
    // An offline render: the host chooses the program, through the controller on its own thread or
    // as a change of the program parameter inside process(), and processes at once, before any of
    // the plug-in's timers could run.
    constexpr int parallelSmash = 4;
    constexpr vst::ParamID program = 0x70727374;
    KlamProcessor reference;
    reference.applyPreset (parallelSmash);
    reference.setRateAndBufferSizeDetails (48000.0, 512);
    reference.prepareToPlay (48000.0, 512);

    auto left = testSignal (2048, 5), right = testSignal (2048, 6);
    juce::AudioBuffer<float> expected (2, 2048);
    expected.copyFrom (0, 0, left.data(), 2048);
    expected.copyFrom (1, 0, right.data(), 2048);
    juce::MidiBuffer midi;
    for (int start = 0; start < 2048; start += 512)
    {
        juce::AudioBuffer<float> block (expected.getArrayOfWritePointers(), 2, start, 512);
        reference.processBlock (block, midi);
    }

    for (const bool throughProcess : { false, true })
    {
        SCOPED_TRACE (throughProcess ? "through process()" : "through the controller");
        PluginInstance instance (sharedModule());
        ASSERT_TRUE (instance.isValid() && instance.start (48000.0, 512));
        ParamChanges changes;

        if (throughProcess)
            changes.add (program, 0, parallelSmash / 4.0);
        else
            std::thread ([&] { instance.controller->setParamNormalized (program, parallelSmash / 4.0); }).join();

        std::vector<float> outLeft (2048), outRight (2048);
        for (int start = 0; start < 2048; start += 512)
        {
            float* in[] = { left.data() + start, right.data() + start };
            float* out[] = { outLeft.data() + start, outRight.data() + start };
            ASSERT_EQ (instance.process (in, out, 512, start == 0 && throughProcess ? &changes : nullptr),
                       sb::kResultOk);
        }

        for (int i = 0; i < 2048; ++i)
        {
            ASSERT_EQ (outLeft[(size_t) i], expected.getSample (0, i)) << i;
            ASSERT_EQ (outRight[(size_t) i], expected.getSample (1, i)) << i;
        }
    }
}

// The wrapper stores the host's bypass switch in a trailer after the processor's own data: the
// processor's part, eight zero bytes, a small tree, the tree's size and the marker "JUCEPrivateData".
// A damaged trailer must neither crash nor lose the processor's part; the bypass then stays as it was.
TEST_F (Vst3Plugin, ADamagedStateTrailerStillRestoresTheProcessorsPart)
{
    ParamChanges changes;

    for (const auto& a : settings)
        changes.add (hashedId (a.identifier), 0, a.normalised);

    changes.add (0x62797073, 0, 1.0);
    ASSERT_TRUE (plugin->start (48000.0, 64));
    std::vector<float> buffer (64);
    float* channels[] = { buffer.data(), buffer.data() };
    ASSERT_EQ (plugin->process (channels, channels, 64, &changes), sb::kResultOk);
    plugin->stop();

    const auto blob = plugin->getState();
    const std::string marker = "JUCEPrivateData";
    ASSERT_GT (blob.size(), marker.size() + 16);
    ASSERT_EQ (std::string (blob.end() - (long) marker.size(), blob.end()), marker);

    uint64_t treeSize = 0;
    std::memcpy (&treeSize, blob.data() + blob.size() - marker.size() - 8, 8);
    ASSERT_LT (treeSize + marker.size() + 16, blob.size());
    const std::vector<char> processorPart (blob.begin(), blob.end() - (long) (treeSize + marker.size() + 16));

    const auto withTree = [&] (const std::string& tree, uint64_t storedSize)
    {
        auto bytes = processorPart;
        bytes.insert (bytes.end(), 8, '\0');
        bytes.insert (bytes.end(), tree.begin(), tree.end());
        const auto* size = reinterpret_cast<const char*> (&storedSize);
        bytes.insert (bytes.end(), size, size + 8);
        bytes.insert (bytes.end(), marker.begin(), marker.end());
        return bytes;
    };

    const std::string bypassOn ("JUCEPrivateData\0\1\1Bypass\0\1\1\2\0", 29);
    ASSERT_EQ (withTree (bypassOn, bypassOn.size()), blob) << "the trailer's layout is not the one assumed here";

    struct Case
    {
        const char* what;
        std::vector<char> bytes;
    };

    auto cutMarker = blob;
    cutMarker.back() = (char) 0xf0; // a UTF-8 lead byte as the very last byte

    const Case cases[] = {
        { "a size past the whole state", withTree (bypassOn, (uint64_t) blob.size()) },
        { "a size near 2^64", withTree (bypassOn, ~(uint64_t) 0 - 20) },
        { "two billion properties", withTree (std::string ("JUCEPrivateData\0\4\xff\xff\xff\x7f\0", 22), 22) },
        { "two billion children", withTree (std::string ("JUCEPrivateData\0\0\4\xff\xff\xff\x7f", 22), 22) },
        { "a broken marker", cutMarker },
    };

    PluginInstance intact (sharedModule());
    ASSERT_TRUE (intact.isValid() && intact.setState (blob));
    ASSERT_EQ (intact.getParam (0x62797073), 1.0);

    for (const auto& c : cases)
    {
        PluginInstance other (sharedModule());
        ASSERT_TRUE (other.isValid());
        EXPECT_TRUE (other.setState (c.bytes)) << c.what;

        for (const auto& a : settings)
            EXPECT_EQ (other.getParam (hashedId (a.identifier)), intact.getParam (hashedId (a.identifier)))
                << c.what << ": " << a.identifier;

        EXPECT_EQ (other.getParam (0x62797073), 0.0) << c.what;
    }
}

// A host turns the text its user typed into a value through the controller; no exponent may upset the
// reading, however long.
TEST_F (Vst3Plugin, ATypedValueReadsAsTheNumberItStandsForWhateverItsExponent)
{
    struct Case
    {
        std::u16string text;
        double normalised;
    };

    const Case cases[] = {
        { u"50", 0.5 },
        { u"2.5e0001", 0.25 },
        { u"1e99999999999", 1.0 },
        { u"-1e99999999999", 0.0 },
        { u"7e-99999999999", 0.0 },
    };

    for (const auto& c : cases)
    {
        std::u16string text = c.text;
        vst::ParamValue value = -1.0;
        ASSERT_EQ (plugin->controller->getParamValueByString (hashedId (ParameterIds::mix),
                                                              reinterpret_cast<vst::TChar*> (text.data()), value),
                   sb::kResultOk);
        EXPECT_DOUBLE_EQ (value, c.normalised) << std::string (c.text.begin(), c.text.end());
    }
}

// A broken host or a damaged automation lane may send values that are not numbers; the audio must stay
// finite, and the next real value must take over again.
TEST_F (Vst3Plugin, ParameterValuesThatAreNotNumbersLeaveTheAudioFinite)
{
    ASSERT_TRUE (plugin->start (48000.0, 256));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto signal = testSignal (256, 4);
    std::vector<float> outLeft (256), outRight (256);
    float* in[] = { signal.data(), signal.data() };
    float* out[] = { outLeft.data(), outRight.data() };

    ParamChanges notNumbers, numbers;

    for (const auto& a : settings)
    {
        notNumbers.add (hashedId (a.identifier), 17, nan);
        numbers.add (hashedId (a.identifier), 0, a.normalised);
    }

    for (int block = 0; block < 12; ++block)
    {
        auto* changes = block == 0 ? &notNumbers : block == 6 ? &numbers : nullptr;
        ASSERT_EQ (plugin->process (in, out, 256, changes), sb::kResultOk);

        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (outLeft[(size_t) i]) && std::isfinite (outRight[(size_t) i]))
                << "block " << block << ", sample " << i;
    }

    // The real values took over: with these settings the loud input comes out changed.
    EXPECT_NE (outLeft, signal);
}

namespace
{
constexpr vst::ParamID programId = 0x70727374;

/** The normalised values of the seven parameters as the controller shows them. */
std::vector<double> shownValues (PluginInstance& plugin)
{
    std::vector<double> values;

    for (const auto* identifier : ParameterIds::all)
        values.push_back (plugin.getParam (hashedId (identifier)));

    return values;
}

/** The normalised values of built-in preset `index`, from the processor in this process. */
std::vector<double> presetValues (int index)
{
    KlamProcessor reference;
    reference.applyPreset (index);
    std::vector<double> values;

    for (const auto* identifier : ParameterIds::all)
        values.push_back ((double) reference.parameters.getParameter (identifier)->getValue());

    return values;
}

bool nearlyEqual (const std::vector<double>& a, const std::vector<double>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs (a[i] - b[i]) > 1.0e-6)
            return false;

    return a.size() == b.size();
}

/** Runs the host's messages until the controller shows `expected`, for two seconds at most. */
bool waitUntilShown (PluginInstance& plugin, const std::vector<double>& expected)
{
    for (int i = 0; i < 100 && !nearlyEqual (shownValues (plugin), expected); ++i)
        runHostMessages (20);

    return nearlyEqual (shownValues (plugin), expected);
}

/** One silent block, carrying `changes` when given. */
sb::tresult processSilence (PluginInstance& plugin, ParamChanges* changes)
{
    std::vector<float> buffer (64, 0.0f);
    float* channels[] = { buffer.data(), buffer.data() };
    return plugin.process (channels, channels, 64, changes);
}

/** A state saved on program 2 with values the user moved away from that preset afterwards. */
std::vector<char> tweakedStateOnProgramTwo()
{
    PluginInstance plugin (sharedModule());

    if (!plugin.isValid() || !plugin.start (48000.0, 64))
        return {};

    // A host thread that is not the plug-in's message thread picks the program, as the existing hosts do.
    std::thread ([&] { plugin.controller->setParamNormalized (programId, 2.0 / 4.0); }).join();

    if (!waitUntilShown (plugin, presetValues (2)))
        return {};

    ParamChanges changes;

    for (const auto& a : settings)
        changes.add (hashedId (a.identifier), 0, a.normalised);

    if (processSilence (plugin, &changes) != sb::kResultOk)
        return {};

    plugin.stop();
    return plugin.getState();
}
} // namespace

// A host that keeps the controller apart hands it the component's state after restoring the component, and
// logs an error unless the controller accepts it.
TEST_F (Vst3Plugin, TheControllerAcceptsTheComponentsStateAndShowsItsValues)
{
    ASSERT_TRUE (plugin->start (48000.0, 64));
    ParamChanges changes;

    for (const auto& a : settings)
        changes.add (hashedId (a.identifier), 0, a.normalised);

    ASSERT_EQ (processSilence (*plugin, &changes), sb::kResultOk);
    plugin->stop();
    const auto blob = plugin->getState();

    // The values the processor holds after that automation, snapped to each parameter's steps.
    KlamProcessor reference;
    std::vector<double> saved;

    for (const auto& a : settings)
    {
        auto* parameter = reference.parameters.getParameter (a.identifier);
        parameter->setValueNotifyingHost ((float) a.normalised);
        saved.push_back ((double) parameter->getValue());
    }

    PluginInstance other (sharedModule());
    ASSERT_TRUE (other.isValid());
    MemoryStream stream (blob);
    ASSERT_EQ (other.component->setState (&stream), sb::kResultOk);
    stream.position = 0;
    const int restartsBefore = other.handler.restarts.load();
    EXPECT_EQ (other.controller->setComponentState (&stream), sb::kResultOk);
    EXPECT_GT (other.handler.restarts.load(), restartsBefore) << "the host is not told to read the values again";
    EXPECT_TRUE (nearlyEqual (shownValues (other), saved));
}

// Some hosts send the program-change parameter again right after restoring a state, through the controller,
// through the processor or both; that must not put the preset's own values over the restored ones. A different
// program still applies its preset.
TEST_F (Vst3Plugin, TheRestoredProgramSentAgainAfterARestoreKeepsTheRestoredValues)
{
    const auto blob = tweakedStateOnProgramTwo();
    ASSERT_FALSE (blob.empty());

    PluginInstance reference (sharedModule());
    ASSERT_TRUE (reference.isValid() && reference.setState (blob));
    const auto restored = shownValues (reference);
    ASSERT_FALSE (nearlyEqual (restored, presetValues (2))) << "the state should differ from the preset";

    struct Case
    {
        const char* how;
        bool throughController, throughProcessor;
    };

    const Case cases[] = {
        { "through the controller", true, false },
        { "through the processor", false, true },
        { "through both", true, true },
    };

    const auto sendProgram = [] (PluginInstance& instance, const Case& c, int program)
    {
        const auto normalised = (double) program / 4.0;

        if (c.throughController)
            instance.controller->setParamNormalized (programId, normalised);

        ParamChanges changes;
        changes.add (programId, 0, normalised);
        return processSilence (instance, c.throughProcessor ? &changes : nullptr);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        PluginInstance restoring (sharedModule());
        ASSERT_TRUE (restoring.isValid() && restoring.setState (blob));
        ASSERT_TRUE (restoring.start (48000.0, 64));
        ASSERT_EQ (sendProgram (restoring, c, 2), sb::kResultOk);

        // Several of the processor's 50 ms ticks, with audio running, for a parked change to land.
        for (int i = 0; i < 10; ++i)
        {
            runHostMessages (20);
            ASSERT_EQ (processSilence (restoring, nullptr), sb::kResultOk);
        }

        EXPECT_EQ (shownValues (restoring), restored);
        EXPECT_EQ (restoring.getParam (programId), 2.0 / 4.0);

        ASSERT_EQ (sendProgram (restoring, c, 3), sb::kResultOk);
        EXPECT_TRUE (waitUntilShown (restoring, presetValues (3))) << "program 3 did not apply its preset";
    }
}
