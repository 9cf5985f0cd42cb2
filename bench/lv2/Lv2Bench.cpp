// Times an LV2 plug-in's run() over a stereo 48 kHz music-like passage, as a host on lilv drives it.
//
//   klam-lv2-bench URI [--seconds S] [--blocks 64,512,4096] [--passes N]
//                      [--control SYMBOL=VALUE]... [--patch PROPERTY_URI=VALUE]...
//
// --control sets an input control port; --patch sends one patch:Set with a float value on the
// plug-in's control atom port in the first block (plug-ins whose parameters are not ports). For each
// block size it prints one line: "block=<frames> realtime=<multiple> level_db=<dB> range_db=<dB>", the
// last two being the changes of the RMS level and of the short-term level range from input to output.
// Silence would flatter every compressor, so the passage has drums, bass and chords.

#include "tests/lv2/Lv2Host.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr uint32_t atomCapacity = Lv2Host::atomCapacity;

// What the command line asks for. Controls are keyed by port symbol, so each port has one value,
// while patches stay in a list that keeps the order given and allows a property to appear twice.
struct Settings
{
    std::string uri;
    double seconds = 10.0;
    std::vector<int> blocks{ 64, 512, 4096 };
    int passes = 3;
    std::map<std::string, float> controls;
    std::vector<std::pair<std::string, float>> patches;
};

// Marked noreturn so that callers can go on using a pointer after their null check without an else
// branch.
[[noreturn]] void fail (const std::string& message)
{
    std::fprintf (stderr, "klam-lv2-bench: %s\n", message.c_str());
    std::exit (1);
}

/** Drums on a 120 bpm grid with an accented bar, a moving bass line and a chord pad, different in
    the two channels, peaking near -3 dB full scale. */
std::vector<std::vector<float>> makeMusicLikeSignal (double seconds)
{
    const auto length = static_cast<size_t> (seconds * sampleRate);
    std::vector<std::vector<float>> audio (2, std::vector<float> (length));
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    // One step is 12000 samples, an eighth note at 120 bpm. Even steps are kicks, odd ones snares.
    // The bass note changes every 4 steps (1 s) and the chord every 16 (4 s).
    const auto beat = static_cast<size_t> (sampleRate * 0.25);
    const double twoPi = 2.0 * M_PI;
    const double bassNotes[] = { 55.0, 55.0, 73.42, 65.41 };
    const double chords[][3] = { { 220.0, 277.18, 329.63 }, { 196.0, 246.94, 293.66 } };

    for (size_t i = 0; i < length; ++i)
    {
        const auto t = static_cast<double> (i) / sampleRate;
        const auto beatIndex = i / beat;
        const auto sinceBeat = static_cast<double> (i % beat) / sampleRate;
        const auto bar = beatIndex / 16;
        const auto isSnare = beatIndex % 2 == 1;
        const auto accent = beatIndex % 16 == 0 ? 1.0 : 0.7;
        // The snare's envelope falls to 1/e in about 33 ms and the kick's in about 83 ms; the
        // accent scales the first step of each 16 up from 0.7 to 1.0.
        const auto hit = accent * std::exp (-sinceBeat * (isSnare ? 30.0 : 12.0));
        const auto kick = isSnare ? 0.0 : std::sin (twoPi * (50.0 + 90.0 * hit) * t);
        const auto snare = isSnare ? static_cast<double> (noise (random)) : 0.0;
        // The hat restarts every half step, 6000 samples, so it also sounds between drum hits.
        const auto hat = 0.05 * noise (random) * std::exp (-static_cast<double> (i % (beat / 2)) / sampleRate * 80.0);
        const auto bass = 0.25 * std::sin (twoPi * bassNotes[(beatIndex / 4) % 4] * t);
        double pad = 0.0;
        for (auto f : chords[bar % 2])
            pad += 0.05 * std::sin (twoPi * f * t);

        const auto drums = 0.55 * hit * (kick + 0.8 * snare);
        audio[0][i] = static_cast<float> (drums + bass + pad + hat);
        // Pad and hat are inverted here while drums and bass keep their sign, so the channels
        // differ without the low end cancelling.
        audio[1][i] = static_cast<float> (0.9 * drums + bass - 0.7 * pad - hat);
    }
    return audio;
}

double rmsDb (const std::vector<std::vector<float>>& audio)
{
    double sum = 0.0;
    size_t count = 0;
    for (const auto& channel : audio)
        for (auto x : channel)
        {
            sum += static_cast<double> (x) * x;
            ++count;
        }
    // The floor keeps the logarithm finite for digital silence, which reads as -200 dB.
    return 10.0 * std::log10 (std::max (sum / static_cast<double> (count), 1.0e-20));
}

/** The spread of the passage's short-term level: the 95th minus the 10th percentile of 20 ms RMS
    windows, in dB. A compressor narrows it whatever its make-up gain does to the overall level. */
double levelRangeDb (const std::vector<std::vector<float>>& audio)
{
    // 960 samples per window. A last stretch shorter than that is left out, and both channels are
    // pooled into one level, hence the division by 2 * window below.
    const auto window = static_cast<size_t> (0.02 * sampleRate);
    std::vector<double> levels;
    for (size_t start = 0; start + window <= audio.front().size(); start += window)
    {
        double sum = 0.0;
        for (const auto& channel : audio)
            for (size_t i = start; i < start + window; ++i)
                sum += static_cast<double> (channel[i]) * channel[i];
        levels.push_back (10.0 * std::log10 (std::max (sum / static_cast<double> (2 * window), 1.0e-20)));
    }
    std::sort (levels.begin(), levels.end());
    // Picks the element at the rounded-down index, without interpolation. Ten seconds give 500
    // windows, so 0.95 picks index 474 and 0.10 picks index 49.
    const auto at = [&] (double fraction) { return levels[static_cast<size_t> (fraction * (levels.size() - 1))]; };
    return at (0.95) - at (0.10);
}

/** One instance with every port connected: the best time of the passes, and the output's level and
    level-range changes in dB. */
struct Result
{
    // Starts far above any real time, so the first timed pass always replaces it.
    double bestSeconds = 1.0e30;
    double levelDb = 0.0;
    double rangeDb = 0.0;
};

// Builds a new host and instance for each block size, so no plug-in state carries over between
// sizes. Ports are connected first, then the instance is activated, run for one warm-up pass and
// the timed ones, deactivated and freed. Any setup problem ends the program through fail.
Result runPlugin (const Settings& settings, int blockSize, const std::vector<std::vector<float>>& input)
{
    Lv2Host host (sampleRate, blockSize);
    const auto* plugin = host.findPlugin (settings.uri.c_str());
    if (plugin == nullptr)
        fail ("no plug-in " + settings.uri + " on the LV2 path");

    auto* instance = host.instantiate (plugin);
    if (instance == nullptr)
        fail ("could not instantiate " + settings.uri);

    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    // These vectors get their full size here and must not grow afterwards: the plug-in keeps raw
    // pointers to their elements from connect_port until it is freed.
    std::vector<float> controls (numPorts, 0.0f);
    std::vector<std::vector<uint8_t>> atoms (numPorts);
    std::vector<uint32_t> audioIn, audioOut, atomIn, atomOut;
    std::vector<float> minimum (numPorts), maximum (numPorts), defaults (numPorts);
    lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());
    std::map<std::string, bool> used;

    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        const auto isInput = host.portIs (plugin, port, LV2_CORE__InputPort);
        const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));

        if (host.portIs (plugin, port, LV2_CORE__ControlPort) || host.portIs (plugin, port, LV2_CORE__CVPort))
        {
            // lilv reports NaN for a port that declares no default, and such a port starts at 0.
            controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
            // Only input ports take a value. A symbol that names an output stays unmarked in
            // `used` and is rejected after the loop.
            if (const auto it = settings.controls.find (symbol); it != settings.controls.end() && isInput)
            {
                controls[i] = it->second;
                used[symbol] = true;
            }
            lilv_instance_connect_port (instance, i, &controls[i]);
        }
        else if (host.portIs (plugin, port, LV2_ATOM__AtomPort))
        {
            // Input and output atom ports alike get a buffer of the full capacity; their contents
            // are written anew before each run.
            atoms[i].assign (atomCapacity, 0);
            lilv_instance_connect_port (instance, i, atoms[i].data());
            (isInput ? atomIn : atomOut).push_back (i);
        }
        else if (host.portIs (plugin, port, LV2_CORE__AudioPort))
        {
            (isInput ? audioIn : audioOut).push_back (i);
        }
        else
        {
            lilv_instance_connect_port (instance, i, nullptr);
        }
    }
    // A mistyped symbol stops the program here, since otherwise the benchmark would quietly time
    // the default settings.
    for (const auto& [symbol, value] : settings.controls)
        if (!used[symbol])
            fail ("no input control port '" + symbol + "' on " + settings.uri);
    if (audioIn.size() < 2 || audioOut.size() < 2)
        fail (settings.uri + " is not stereo");
    // Patch messages travel only through an atom input, so without one the requested values could
    // not reach the plug-in.
    if (!settings.patches.empty() && atomIn.empty())
        fail (settings.uri + " has no atom input for --patch");

    const auto length = input.front().size();
    std::vector<std::vector<float>> output (2, std::vector<float> (length));
    // Side-chain inputs, if any, hear the main signal: an external key of silence would not compress.
    std::vector<std::vector<float>> inBlock (audioIn.size(), std::vector<float> ((size_t) blockSize));
    std::vector<std::vector<float>> outBlock (audioOut.size(), std::vector<float> ((size_t) blockSize));
    // The audio ports are connected once to fixed block buffers. The loop below copies audio
    // through them, so no port has to be reconnected as the offset moves.
    for (size_t c = 0; c < audioIn.size(); ++c)
        lilv_instance_connect_port (instance, audioIn[c], inBlock[c].data());
    for (size_t c = 0; c < audioOut.size(); ++c)
        lilv_instance_connect_port (instance, audioOut[c], outBlock[c].data());

    // The type numbers come from the host's URI map, as do those of the forge, so that messages
    // and port headers use the same numbering.
    const auto sequenceType = host.map (LV2_ATOM__Sequence);
    const auto chunkType = host.map (LV2_ATOM__Chunk);
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, host.getMap());

    // LV2 requires activation before the first run() and deactivation after the last one; the
    // passes between them share one continuous plug-in state.
    lilv_instance_activate (instance);
    Result result;

    // One untimed pass settles the parameters and the caches; the best of the timed passes counts.
    for (int pass = 0; pass <= settings.passes; ++pass)
    {
        // The clock spans the whole pass, including the block copies and the atom buffers prepared
        // around each run().
        const auto start = std::chrono::steady_clock::now();
        for (size_t offset = 0; offset < length; offset += (size_t) blockSize)
        {
            // The last block may be shorter: 480000 samples in blocks of 4096 leave 768 for the
            // 118th run.
            const auto frames = static_cast<uint32_t> (std::min<size_t> ((size_t) blockSize, length - offset));
            // With more than two inputs the channels repeat: inputs 2 and 3 hear the same audio as
            // 0 and 1.
            for (size_t c = 0; c < audioIn.size(); ++c)
                std::memcpy (inBlock[c].data(), input[c % 2].data() + offset, frames * sizeof (float));

            // Each input sequence is rebuilt before every run. Left as it was, the buffer of the
            // first block would deliver its patch messages again in all later ones.
            for (auto index : atomIn)
            {
                auto* buffer = atoms[index].data();
                lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (buffer), atomCapacity);
                LV2_Atom_Forge_Frame sequenceFrame;
                lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
                // The patches go out once, at the very start of the warm-up pass and on the first
                // atom input only, so the timed passes carry empty sequences.
                if (pass == 0 && offset == 0 && index == atomIn.front())
                {
                    for (const auto& [property, value] : settings.patches)
                    {
                        LV2_Atom_Forge_Frame objectFrame;
                        // The forge needs this order: a time stamp for the event, the object's
                        // head, then each key directly followed by its value. The pop closes the
                        // object before the next event starts.
                        lv2_atom_forge_frame_time (&forge, 0);
                        lv2_atom_forge_object (&forge, &objectFrame, 0, host.map (LV2_PATCH__Set));
                        lv2_atom_forge_key (&forge, host.map (LV2_PATCH__property));
                        lv2_atom_forge_urid (&forge, host.map (property.c_str()));
                        lv2_atom_forge_key (&forge, host.map (LV2_PATCH__value));
                        lv2_atom_forge_float (&forge, value);
                        lv2_atom_forge_pop (&forge, &objectFrame);
                    }
                }
                lv2_atom_forge_pop (&forge, &sequenceFrame);
                reinterpret_cast<LV2_Atom*> (buffer)->type = sequenceType;
            }
            for (auto index : atomOut)
            {
                auto* atom = reinterpret_cast<LV2_Atom*> (atoms[index].data());
                // An output port announces its free space before run(): a Chunk whose size is the
                // capacity less the atom header. The plug-in overwrites this header with its own,
                // so it has to be restored for every block.
                atom->size = atomCapacity - sizeof (LV2_Atom);
                atom->type = chunkType;
            }

            lilv_instance_run (instance, frames);

            // Only the first two outputs are kept; further ones are connected but not measured.
            for (size_t c = 0; c < 2; ++c)
                std::memcpy (output[c].data() + offset, outBlock[c].data(), frames * sizeof (float));
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (pass > 0)
            result.bestSeconds = std::min (result.bestSeconds, elapsed.count());
        else
        {
            // Measured on the warm-up pass, after its clock was read, so the analysis costs the
            // timed passes nothing. An output at half the input's amplitude gives -6.02 dB.
            result.levelDb = rmsDb (output) - rmsDb (input);
            result.rangeDb = levelRangeDb (output) - levelRangeDb (input);
        }
    }

    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
    return result;
}

// Splits at the last equals sign, so a property URI may contain one itself: "a=b=2" becomes the
// name "a=b" and the value 2. A missing sign or an empty name is fatal, while a value that does
// not start with a number reads as 0.
std::pair<std::string, float> splitAssignment (const std::string& text)
{
    const auto at = text.rfind ('=');
    if (at == std::string::npos || at == 0)
        fail ("expected NAME=VALUE, got '" + text + "'");
    return { text.substr (0, at), std::strtof (text.c_str() + at + 1, nullptr) };
}

Settings parseArguments (int argc, char** argv)
{
    Settings settings;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Fetches an option's value and advances the loop's own index, so the value is not parsed
        // as an argument again. It must be called exactly once per option.
        const auto next = [&]() -> std::string
        {
            if (i + 1 >= argc)
                fail ("missing value after " + arg);
            return argv[++i];
        };

        if (arg == "--seconds")
            settings.seconds = std::atof (next().c_str());
        else if (arg == "--passes")
            settings.passes = std::max (1, std::atoi (next().c_str()));
        else if (arg == "--blocks")
        {
            // A given list replaces the default sizes, and a second --blocks replaces the first.
            settings.blocks.clear();
            const auto list = next();
            for (size_t start = 0; start < list.size();)
            {
                // find returns npos after the last comma, which min turns into the end of the
                // text. For "64,512" the pieces are 0 to 2 and 3 to 6; start then becomes 7 and
                // the loop ends.
                const auto end = std::min (list.find (',', start), list.size());
                // Text that is not a number becomes 0, which main refuses as a block size.
                settings.blocks.push_back (std::atoi (list.substr (start, end - start).c_str()));
                start = end + 1;
            }
        }
        else if (arg == "--control")
            settings.controls.insert (splitAssignment (next()));
        else if (arg == "--patch")
            settings.patches.push_back (splitAssignment (next()));
        else if (!arg.empty() && arg[0] != '-' && settings.uri.empty())
            settings.uri = arg;
        else
            fail ("unknown argument '" + arg + "'");
    }
    if (settings.uri.empty())
        fail ("usage: klam-lv2-bench URI [--seconds S] [--blocks 64,512,4096] [--passes N] "
              "[--control SYMBOL=VALUE]... [--patch PROPERTY_URI=VALUE]...");
    return settings;
}
} // namespace

// The passage is synthesised once and shared, so that all block sizes are compared on identical
// audio. Each size is checked just before its own run, after the results of earlier sizes have
// been printed.
int main (int argc, char** argv)
{
    const auto settings = parseArguments (argc, argv);
    const auto input = makeMusicLikeSignal (settings.seconds);

    for (const auto blockSize : settings.blocks)
    {
        if (blockSize <= 0)
            fail ("block sizes must be positive");
        const auto result = runPlugin (settings, blockSize, input);
        // Realtime is the passage's length over the best pass: 10 s processed in 0.02 s prints
        // 500.0.
        std::printf ("block=%d realtime=%.1f level_db=%.2f range_db=%.2f\n", blockSize,
                     settings.seconds / result.bestSeconds, result.levelDb, result.rangeDb);
        // Flushed per line so that a reader on a pipe sees each result as soon as it is ready.
        std::fflush (stdout);
    }
    return 0;
}
