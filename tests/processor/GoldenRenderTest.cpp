#include "ProcessorProbe.h"
#include "processor/GoldenRenders.h"
#include "processor/KlamProcessor.h"
#include "processor/ListenSolver.h"
#include "processor/ParameterIds.h"
#include "processor/SignalPath.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The sound, pinned bit for bit: every render below goes through the processor as a host drives it, and the
// hashes of its output, its gain-reduction trace and its meters must equal the table in GoldenRenders.h, as must
// the state blob of each built-in preset. Any change of one output bit fails and names the render.
//
// The table changes only when a change to the sound is meant. To write it anew, run
//     KLAM_GOLDEN_WRITE=tests/processor/GoldenRenders.h build/tests/KlamTests --gtest_filter='GoldenRenders.*'
// from the source folder, and commit the new table with the change that made it.
namespace
{
/** FNV-1a, 64 bits: enough to tell any two renders apart, and the same on every platform. */
struct Hash
{
    uint64_t value = 14695981039346656037ull;

    void add (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < size; ++i)
            value = (value ^ bytes[i]) * 1099511628211ull;
    }

    void add (float x) { add (&x, sizeof x); }
};

/** Seeded noise from integer steps only, so that every platform's standard library gives the same input. */
struct Noise
{
    uint64_t state;

    float next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float> (static_cast<int32_t> (state >> 40) - (1 << 23)) / static_cast<float> (1 << 23);
    }
};

/** Music-like input made with additions and multiplications only (no library maths, which platforms round
    differently): decaying noise bursts on a beat at changing levels, a low tone and a high one, and a gap of
    silence so that the release is heard letting go. */
juce::AudioBuffer<float> makeInput (double rate, int channels, double seconds, bool nonFinite = false)
{
    const int length = static_cast<int> (rate * seconds);
    juce::AudioBuffer<float> audio (channels, length);
    const int beat = static_cast<int> (rate * 0.15);
    const double decay = 1.0 - 1.0 / (0.05 * rate);
    const double levels[] = { 0.9, 0.45, 0.2, 0.7, 0.05, 1.2 };

    for (int channel = 0; channel < channels; ++channel)
    {
        Noise noise{ 0x9E3779B97F4A7C15ull + static_cast<uint64_t> (channel) };
        // Two resonators y[n] = c y[n-1] - y[n-2], about 110 Hz and 2.5 kHz at any rate.
        const double w1 = 2.0 * 3.14159265358979 * 110.0 / rate, w2 = 2.0 * 3.14159265358979 * 2500.0 / rate;
        const double c1 = 2.0 - w1 * w1, c2 = 2.0 - w2 * w2;
        double a1 = 0.0, b1 = 0.25 * w1, a2 = 0.0, b2 = 0.06 * w2;
        double burst = 0.0;
        auto* out = audio.getWritePointer (channel);

        for (int i = 0; i < length; ++i)
        {
            if (i % beat == 0)
                burst = levels[(i / beat + channel) % 6];
            burst *= decay;

            const double t1 = c1 * b1 - a1, t2 = c2 * b2 - a2;
            a1 = b1, b1 = t1, a2 = b2, b2 = t2;

            const bool gap = (i / beat) % 8 == 7;
            out[i] = gap ? 0.0f : static_cast<float> (burst * noise.next() + (1.0 + 0.3 * channel) * t1 + t2);
        }
    }

    if (nonFinite)
        for (int channel = 0; channel < channels; ++channel)
        {
            audio.setSample (channel, length / 3, std::numeric_limits<float>::quiet_NaN());
            audio.setSample (channel, length / 2, std::numeric_limits<float>::infinity());
            audio.setSample (channel, length / 2 + 7, -std::numeric_limits<float>::infinity());
        }

    return audio;
}

void set (KlamProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Something done to the processor before the block that starts at `seconds`. */
struct Event
{
    double seconds;
    std::function<void (KlamProcessor&)> action;
};

struct Render
{
    Render (std::string nameToUse, double rateToUse, int channelsToUse, std::function<void (KlamProcessor&)> setupToUse)
        : name (std::move (nameToUse)), rate (rateToUse), channels (channelsToUse), setup (std::move (setupToUse))
    {
    }

    std::string name;
    double rate;
    int channels;
    std::function<void (KlamProcessor&)> setup;
    std::vector<Event> events;
    double seconds = 1.2;
    int blockSize = 480; // 0: blocks of changing length
    bool listen = false; // LISTEN on the first six seconds, then the rest with its threshold
    bool nonFinite = false;
};

std::string describe (double rate, int channels)
{
    const auto khz = rate == 44100.0 ? std::string ("44.1") : std::to_string (static_cast<int> (rate / 1000.0));
    return khz + " kHz " + (channels == 1 ? "mono" : "stereo");
}

/** Lets a finished capture be solved and its threshold set, as the timer does, without a message loop. */
void finishListen (KlamProcessor& p)
{
    p.timerCallback(); // hands the capture to the solve
    for (int waited = 0; ProcessorProbe::isSolvingListen (p) && waited < 60000; ++waited)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    p.timerCallback(); // sets the threshold
}

/** The rows one render gives, by name. */
void runRender (const Render& r, std::map<std::string, uint64_t>& rows)
{
    KlamProcessor p;
    const auto layout = r.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    p.setBusesLayout ({ { layout }, { layout } });
    p.prepareToPlay (r.rate, 4096);
    if (r.setup)
        r.setup (p);

    const double seconds = r.listen ? 6.0 + r.seconds : r.seconds;
    auto audio = makeInput (r.rate, r.channels, seconds, r.nonFinite);
    const int length = audio.getNumSamples();
    const int listenEnd = r.listen ? static_cast<int> (r.rate * 6.0) : -1;
    if (r.listen)
        p.startListen();

    Hash gr, meters;
    juce::MidiBuffer midi;
    size_t event = 0;

    for (int start = 0, n = 0; start < length; ++n)
    {
        while (event < r.events.size() && r.events[event].seconds * r.rate <= start)
            r.events[event++].action (p);

        int end = std::min (start + (r.blockSize > 0 ? r.blockSize : 1 + (n * 193) % 700), length);
        if (start < listenEnd && end > listenEnd)
            end = listenEnd;

        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), r.channels, start, end - start);
        p.processBlock (block, midi);
        gr.add (ProcessorProbe::blockGainReductionDb (p));
        meters.add (p.gainReductionHoldDb.exchange (0.0f));
        meters.add (p.inputPeakHold.exchange (0.0f));
        meters.add (p.outputPeakHold.exchange (0.0f));
        start = end;

        if (start == listenEnd)
        {
            const float before = p.parameters.getRawParameterValue (ParameterIds::threshold)->load();
            EXPECT_TRUE (p.listenDone.load()) << r.name;
            finishListen (p);
            EXPECT_FALSE (p.listenDone.load()) << r.name;
            const float after = p.parameters.getRawParameterValue (ParameterIds::threshold)->load();
            EXPECT_NE (after, before) << r.name << ": LISTEN set no threshold";
            Hash threshold;
            threshold.add (after);
            rows[r.name + " / listen threshold"] = threshold.value;
        }
    }

    Hash out;
    for (int channel = 0; channel < r.channels; ++channel)
        out.add (audio.getReadPointer (channel), sizeof (float) * static_cast<size_t> (length));

    rows[r.name + " / audio"] = out.value;
    rows[r.name + " / gain reduction"] = gr.value;
    rows[r.name + " / meters"] = meters.value;
}

/** The LISTEN solve and its trials run straight on six seconds of detector levels: finer than the threshold
    the processor keeps, which is rounded to its parameter's step. */
void solveDirectly (const std::string& name, const Settings& s, double rate, int channels, float targetDb,
                    std::map<std::string, uint64_t>& rows)
{
    auto audio = makeInput (rate, channels, 6.0);
    SignalPath path;
    path.prepare (rate);
    path.beginBlock (s);
    std::vector<float> levels;

    for (int start = 0; start < audio.getNumSamples(); start += SignalPath::chunkSize)
    {
        const int length = std::min (SignalPath::chunkSize, audio.getNumSamples() - start);
        path.processChunk (audio.getArrayOfWritePointers(), channels, start, length);
        levels.insert (levels.end(), path.getChunkLevelsDb(), path.getChunkLevelsDb() + length);
    }

    const int length = static_cast<int> (levels.size());
    Hash solve, trials;
    solve.add (solveListenThresholdDb (levels.data(), length, s, rate, targetDb));
    for (const float thresholdDb : { -35.0f, -17.25f, -6.0f })
        trials.add (listenTrialDb (levels.data(), length, thresholdDb, s, rate));

    rows[name + " / solve"] = solve.value;
    rows[name + " / trials"] = trials.value;
}

std::vector<Render> everyRender()
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    std::vector<Render> renders;
    const auto preset = [] (int index) { return [index] (KlamProcessor& p) { p.applyPreset (index); }; };

    for (int index = 0; index < ProcessorProbe::numPrograms; ++index)
        for (const double rate : rates)
            for (const int channels : { 1, 2 })
            {
                KlamProcessor names;
                renders.emplace_back ("preset " + names.getProgramName (index).toStdString() + ", "
                                          + describe (rate, channels),
                                      rate, channels, preset (index));
            }

    // A few settings of each control over the default preset, spread over the rates and channel counts.
    struct Control
    {
        const char* id;
        std::vector<float> values; // in the parameter's own units, choices by index
    };
    const Control controls[] = {
        { ParameterIds::threshold, { -40.0f, -27.3f, -3.0f, 0.0f } },
        { ParameterIds::ratio, { 1.0f, 2.0f } },
        { ParameterIds::attack, { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f } },
        { ParameterIds::release, { 0.0f, 1.0f, 2.0f, 3.0f } },
        { ParameterIds::makeup, { -5.0f, 7.3f, 15.0f } },
        { ParameterIds::hpf, { 0.6f, 1.0f, 35.0f, 300.0f } },
        { ParameterIds::mix, { 0.0f, 50.0f } },
    };
    int spread = 0;
    for (const auto& control : controls)
        for (const float value : control.values)
        {
            const double rate = rates[spread % 3];
            const int channels = 1 + (spread / 3) % 2;
            ++spread;
            const std::string id = control.id;
            renders.emplace_back (id + " " + juce::String (value).toStdString() + ", threshold -24, "
                                      + describe (rate, channels),
                                  rate, channels,
                                  [id, value] (KlamProcessor& p)
                                  {
                                      set (p, ParameterIds::threshold, -24.0f);
                                      set (p, id.c_str(), value);
                                  });
        }

    // Settings moving while the music plays, through each road a host takes.
    Render moving{ "every control moving, blocks of changing length, 48 kHz stereo", 48000.0, 2, preset (1) };
    moving.blockSize = 0;
    moving.events = {
        { 0.2, [] (KlamProcessor& p) { set (p, ParameterIds::threshold, -30.0f); } },
        { 0.35, [] (KlamProcessor& p) { set (p, ParameterIds::ratio, 2.0f); } },
        { 0.5, [] (KlamProcessor& p) { set (p, ParameterIds::attack, 0.0f); } },
        { 0.6, [] (KlamProcessor& p) { set (p, ParameterIds::release, 1.0f); } },
        { 0.7, [] (KlamProcessor& p) { set (p, ParameterIds::hpf, 0.0f); } },
        { 0.8, [] (KlamProcessor& p) { set (p, ParameterIds::makeup, 4.0f); } },
        { 0.9, [] (KlamProcessor& p) { set (p, ParameterIds::mix, 60.0f); } },
        { 1.0, [] (KlamProcessor& p) { set (p, ParameterIds::release, 4.0f), set (p, ParameterIds::hpf, 120.0f); } },
    };
    renders.push_back (moving);

    Render parked{ "program change from the audio thread, 44.1 kHz stereo", 44100.0, 2, preset (0) };
    parked.events = { { 0.4, [] (KlamProcessor& p) { std::thread ([&p] { p.setCurrentProgram (2); }).join(); } } };
    renders.push_back (parked);

    Render hostValues{ "values set on the audio thread, 96 kHz mono", 96000.0, 1, preset (3) };
    hostValues.events = { { 0.3,
                            [] (KlamProcessor& p) {
                                ProcessorProbe::setHostValue (p, 0, -31.0f), ProcessorProbe::setHostValue (p, 1, 1.0f);
                            } },
                          { 0.6, [] (KlamProcessor& p) { ProcessorProbe::applyHostValues (p); } },
                          { 0.8, [] (KlamProcessor& p) { ProcessorProbe::setHostValue (p, 5, 60.0f); } } };
    renders.push_back (hostValues);

    Render nonFinite{ "non-finite samples, 48 kHz stereo", 48000.0, 2, preset (2) };
    nonFinite.nonFinite = true;
    renders.push_back (nonFinite);

    int listenPreset = 0;
    for (const double rate : rates)
        for (const int channels : { 1, 2 })
        {
            const int index = listenPreset++ % ProcessorProbe::numPrograms;
            KlamProcessor names;
            Render listen{ "LISTEN, preset " + names.getProgramName (index).toStdString() + ", "
                               + describe (rate, channels),
                           rate, channels,
                           [index] (KlamProcessor& p)
                           {
                               // A threshold LISTEN will not find, so that a LISTEN that sets nothing shows.
                               p.applyPreset (index);
                               set (p, ParameterIds::threshold, -40.0f);
                           } };
            listen.listen = true;
            listen.seconds = 0.5;
            renders.push_back (listen);
        }

    return renders;
}

std::map<std::string, uint64_t> everyRow()
{
    std::map<std::string, uint64_t> rows;

    for (const auto& render : everyRender())
        runRender (render, rows);

    for (int index = 0; index < ProcessorProbe::numPrograms; ++index)
    {
        KlamProcessor p;
        p.applyPreset (index);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        Hash h;
        h.add (state.getData(), state.getSize());
        rows["state of preset " + p.getProgramName (index).toStdString()] = h.value;

        const double rate = index % 2 == 0 ? 48000.0 : 44100.0;
        solveDirectly ("LISTEN solved directly, preset " + p.getProgramName (index).toStdString() + ", "
                           + describe (rate, 2 - index % 2),
                       p.getSettings(), rate, 2 - index % 2, p.getListenTarget(), rows);
    }

    return rows;
}

std::string hex (uint64_t value)
{
    char text[19];
    std::snprintf (text, sizeof text, "0x%016llx", static_cast<unsigned long long> (value));
    return text;
}

void writeTable (const char* path, const std::map<std::string, uint64_t>& rows)
{
    std::ostringstream text;
    text << "#pragma once\n\n#include <cstdint>\n\n"
            "// Written by GoldenRenderTest (KLAM_GOLDEN_WRITE); see there before changing a line.\n"
            "struct GoldenRender\n{\n    const char* name;\n    uint64_t hash;\n};\n\n"
            "inline constexpr GoldenRender goldenRenders[] = {\n";
    for (const auto& [name, hash] : rows)
        text << "    { \"" << name << "\", " << hex (hash) << "ull },\n";
    text << "};\n";

    std::ofstream (path, std::ios::binary) << text.str();
}
} // namespace

TEST (GoldenRenders, EveryRenderAndStateBlobHasItsPinnedHash)
{
    const auto rows = everyRow();

    if (const char* path = std::getenv ("KLAM_GOLDEN_WRITE"); path != nullptr && *path != 0)
    {
        writeTable (path, rows);
        std::printf ("wrote %zu golden rows to %s\n", rows.size(), path);
        return;
    }

    std::map<std::string, uint64_t> table;
    for (const auto& golden : goldenRenders)
        table[golden.name] = golden.hash;

    for (const auto& [name, hash] : rows)
    {
        const auto pinned = table.find (name);
        if (pinned == table.end())
            ADD_FAILURE() << "render \"" << name << "\" is not in the table";
        else
            EXPECT_EQ (hex (hash), hex (pinned->second)) << "render \"" << name << "\" changed";
    }

    for (const auto& [name, hash] : table)
        EXPECT_TRUE (rows.count (name) == 1) << "the table's render \"" << name << "\" was not made";
}
