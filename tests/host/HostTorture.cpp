/*
 * Stresses the plug-in the way a busy host would and collects whatever goes wrong as text.
 * runTorture repeats short sessions until its time is up: it configures and starts the plug-in,
 * lets an audio thread and a state thread run while its own thread moves parameters and works the
 * editor, then stops both and checks that a saved state comes back exactly. The random choices
 * derive from one seed, but thread timing still differs between runs. The threads share the
 * plug-in, the fault log and a stop flag, and their counters are added up after they have been
 * joined.
 */
#include "HostTorture.h"

#include "EditorWindow.h"
#include "Vst3Host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <unistd.h>

namespace klamhost
{
namespace
{
using Clock = std::chrono::steady_clock;

// The largest block ever processed: it sizes the audio buffers and is also what the plug-in is
// told at start, so both follow from this one value.
constexpr int maxBlockSize = 8192;
// runTorture picks from this table with an index of 0 to 6, so that range has to change along with
// the number of entries.
constexpr double sampleRates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

// Make-up gain tops out at +15 dB and the mix only blends toward the input, so no output sample can
// exceed the block's largest input by more than this factor.
constexpr float maxGainFactor = 5.7f;

struct ParamInfo
{
    vst::ParamID id = 0;
    // Zero means a continuous parameter; n means n + 1 discrete positions.
    int stepCount = 0;
    // Such parameters are left out when values are scrambled and compared around a state restore.
    bool isProgram = false;
};

/** Collects faults from several threads. */
class FaultLog
{
public:
    void add (const std::string& text)
    {
        const std::lock_guard<std::mutex> lock (mutex);

        // Keeps the first 50 faults and drops the rest, so a fault that repeats in every block
        // cannot fill the memory whose use is being measured.
        if (faults.size() < 50)
            faults.push_back (text);
    }

    std::vector<std::string> take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Returns a copy; the log itself keeps its entries.
        return faults;
    }

private:
    std::mutex mutex;
    std::vector<std::string> faults;
};

double randomNormalised (std::mt19937_64& rng, const ParamInfo& param)
{
    std::uniform_real_distribution<double> unit (0.0, 1.0);

    if (param.stepCount > 0)
    {
        // Lands exactly on a step: with a stepCount of 4 the results are 0, 0.25, 0.5, 0.75 and 1.
        const auto step = std::uniform_int_distribution<int> (0, param.stepCount) (rng);
        return (double) step / (double) param.stepCount;
    }

    // Ends of the range are the usual place for faults.
    const auto pick = std::uniform_int_distribution<int> (0, 9) (rng);
    return pick == 0 ? 0.0 : pick == 1 ? 1.0 : unit (rng);
}

int randomBlockSize (std::mt19937_64& rng)
{
    // Log-uniform, so tiny and huge blocks both come up often.
    const auto exponent = std::uniform_real_distribution<double> (0.0, std::log2 ((double) maxBlockSize)) (rng);
    // The exponent runs from 0 to 13, as 8192 is 2 to the 13th, so sizes 2 to 3 come up as often
    // as sizes 4096 to 8191. The clamp guards against rounding at either end.
    return std::clamp ((int) std::pow (2.0, exponent), 1, maxBlockSize);
}

/** The audio thread's work for one session: random blocks with random automation. */
class AudioRunner
{
public:
    // The plug-in, the parameter list and the log are held by reference and must outlive the
    // runner.
    AudioRunner (PluginInstance& p, const std::vector<ParamInfo>& ps, uint64_t seed, FaultLog& log)
        : plugin (p), params (ps), rng (seed), faults (log)
    {
        // Both channels get full-size buffers up front, so a block of any size or channel count
        // fits without allocating.
        for (auto& channel : inputs)
            channel.assign (maxBlockSize, 0.0f);

        for (auto& channel : outputs)
            channel.assign (maxBlockSize, 0.0f);
    }

    void run (std::atomic<bool>& keepGoing)
    {
        while (keepGoing.load())
            runBlock();
    }

    // Plain integers, written by the audio thread without a lock; read them only after that thread
    // has been joined.
    uint64_t processCalls = 0;
    uint64_t frames = 0;
    uint64_t programCalls = 0;

private:
    PluginInstance& plugin;
    const std::vector<ParamInfo>& params;
    std::mt19937_64 rng;
    FaultLog& faults;
    std::array<std::vector<float>, 2> inputs, outputs;
    ParamChanges changes;
    // Carries over from block to block, so a loudness lasts for a while instead of changing with
    // every block.
    float level = 0.5f;

    void fillInput (int numSamples, bool& poisoned, float& peak)
    {
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        const auto mode = std::uniform_int_distribution<int> (0, 19) (rng);

        // Of 20 equally likely modes, one gives silence, one the overload and four a random level
        // from 0.0001 to about 2; the other 14 keep the level of the block before.
        if (mode == 0)
            level = 0.0f;
        else if (mode == 1)
            level = 8.0f; // far over full scale, as a broken upstream plug-in may deliver
        else if (mode < 6)
            level = std::pow (10.0f, std::uniform_real_distribution<float> (-4.0f, 0.3f) (rng));

        peak = 0.0f;

        for (int ch = 0; ch < plugin.channels; ++ch)
        {
            auto* data = inputs[(size_t) ch].data();

            for (int i = 0; i < numSamples; ++i)
            {
                data[i] = level * noise (rng);
                peak = std::max (peak, std::abs (data[i]));
            }
        }

        // Now and then a non-finite sample: that block's output is not checked, every later one is.
        poisoned = std::uniform_int_distribution<int> (0, 499) (rng) == 0;

        // The bad sample goes in after the peak was measured, so the peak stays finite. Channel 0
        // is used because it exists in mono and stereo alike.
        if (poisoned)
        {
            const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity() };
            inputs[0][(size_t) std::uniform_int_distribution<int> (0, numSamples - 1) (rng)] =
                bad[std::uniform_int_distribution<int> (0, 2) (rng)];
        }
    }

    void fillAutomation (int numSamples)
    {
        changes.clear();
        const auto count = std::uniform_int_distribution<int> (0, 6) (rng);

        for (int c = 0; c < count; ++c)
        {
            const auto& param = params[std::uniform_int_distribution<size_t> (0, params.size() - 1) (rng)];
            const auto points = std::uniform_int_distribution<int> (1, 3) (rng);

            // Offsets are drawn independently, so the points of one parameter may be added out of
            // time order or share a sample, and the same parameter may be picked more than once in
            // a block.
            for (int p = 0; p < points; ++p)
                changes.add (param.id, std::uniform_int_distribution<int> (0, numSamples - 1) (rng),
                             randomNormalised (rng, param));
        }
    }

    void runBlock()
    {
        const auto numSamples = randomBlockSize (rng);
        bool poisoned = false;
        float inputPeak = 0.0f;
        fillInput (numSamples, poisoned, inputPeak);
        fillAutomation (numSamples);

        float* in[2] = { inputs[0].data(), inputs[1].data() };
        float* out[2] = { outputs[0].data(), outputs[1].data() };
        sb::tresult result;

        {
            // The scope spans the process call alone, which keeps this class's own work, such as
            // filling buffers and building fault texts, outside it.
            const RealtimeGuard::Scope audioCallback;
            result = plugin.process (in, out, numSamples, &changes);
        }

        ++processCalls;
        frames += (uint64_t) numSamples;

        if (result != sb::kResultOk && result != sb::kResultTrue)
            faults.add ("process returned " + std::to_string (result));

        if (!poisoned)
            checkOutput (numSamples, inputPeak);

        // A host may also select a program from its audio thread.
        if (std::uniform_int_distribution<int> (0, 199) (rng) == 0)
        {
            // Runs in about one block of 200 and after the guarded scope has ended, so this
            // controller call does not count as part of the audio callback.
            for (const auto& param : params)
            {
                if (param.isProgram)
                {
                    plugin.controller->setParamNormalized (param.id, randomNormalised (rng, param));
                    ++programCalls;
                }
            }
        }
    }

    void checkOutput (int numSamples, float inputPeak)
    {
        // An input peak of 0.5 allows output up to 2.85. The small constant leaves room for tiny
        // residues when the input is silent and the product is 0.
        const auto limit = inputPeak * maxGainFactor + 1.0e-6f;

        for (int ch = 0; ch < plugin.channels; ++ch)
        {
            const auto* data = outputs[(size_t) ch].data();

            for (int i = 0; i < numSamples; ++i)
            {
                // The finite test is needed on its own because a NaN compares false with the limit
                // and would pass.
                if (!std::isfinite (data[i]) || std::abs (data[i]) > limit)
                {
                    faults.add ("output sample " + std::to_string (data[i]) + " for an input peak of "
                                + std::to_string (inputPeak) + " (block of " + std::to_string (numSamples) + ")");
                    // One fault per block is enough; otherwise a single bad block could use up the
                    // log.
                    return;
                }
            }
        }
    }
};

std::vector<ParamInfo> readParameters (PluginInstance& plugin)
{
    std::vector<ParamInfo> result;

    for (sb::int32 i = 0; i < plugin.controller->getParameterCount(); ++i)
    {
        vst::ParameterInfo info{};

        // An index the controller gives no information for is skipped, so the list can be shorter
        // than the parameter count.
        if (plugin.controller->getParameterInfo (i, info) == sb::kResultOk)
            result.push_back (
                { info.id, (int) info.stepCount, (info.flags & vst::ParameterInfo::kIsProgramChange) != 0 });
    }

    return result;
}

std::vector<double> controllerValues (PluginInstance& plugin, const std::vector<ParamInfo>& params)
{
    std::vector<double> values;

    // Leaving out program parameters means that an index in the result counts only the others. Two
    // results can be compared entry by entry when they were built from the same params.
    for (const auto& param : params)
        if (!param.isProgram)
            values.push_back (plugin.getParam (param.id));

    return values;
}

// Takes the bytes by value, so the caller's blob stays intact and can be restored afterwards. One
// mode in four cuts the blob short, one damages its last 64 bytes and two damage it anywhere.
std::vector<char> corrupted (std::vector<char> bytes, std::mt19937_64& rng)
{
    if (bytes.empty())
        return bytes;

    const auto mode = std::uniform_int_distribution<int> (0, 3) (rng);

    if (mode == 0)
    {
        // The new length is at most one byte less than the old and may be 0, so this branch does
        // shorten the blob.
        bytes.resize (std::uniform_int_distribution<size_t> (0, bytes.size() - 1) (rng));
        return bytes;
    }

    // Half of the other damage lands in the last bytes, where the wrapper keeps its own trailer.
    const auto first = mode == 1 ? bytes.size() - std::min<size_t> (bytes.size(), 64) : 0;

    // Positions may repeat and a drawn byte may equal the old one, so up to eight bytes change.
    for (int i = 0; i < 8; ++i)
        bytes[std::uniform_int_distribution<size_t> (first, bytes.size() - 1) (rng)] =
            (char) std::uniform_int_distribution<int> (0, 255) (rng);

    return bytes;
}
} // namespace

long currentRssKb()
{
    std::ifstream statm ("/proc/self/statm");
    long sizePages = 0, residentPages = 0;
    statm >> sizePages >> residentPages;
    // The second number in statm is the resident size in pages: with 4096-byte pages, 1000 pages
    // give 4000 kB. If the file cannot be read the result is 0.
    return residentPages * (sysconf (_SC_PAGESIZE) / 1024);
}

TortureResult runTorture (const TortureOptions& options)
{
    TortureResult result;
    FaultLog faults;
    std::mt19937_64 rng (options.seed);

    // Declared outside the block below, so the instances made from the module are destroyed before
    // it is.
    PluginModule module (pluginLibraryPath());

    if (!module.isLoaded())
    {
        // Early returns write to the result directly, because the log is copied into it only at
        // the very end.
        result.faults.push_back ("cannot load the plug-in: " + module.getError());
        return result;
    }

    const bool canOpenEditor = EditorWindow::isDisplayAvailable();

    {
        PluginInstance plugin (module);

        if (!plugin.isValid())
        {
            result.faults.push_back ("cannot create the plug-in instance");
            return result;
        }

        // A second instance that is never started. It serves every session as the reference for
        // what a saved state should put into the controller.
        PluginInstance probe (module);
        const auto params = readParameters (plugin);
        result.hostCalls += 3 + params.size();

        if (params.size() != 9)
            faults.add ("expected nine parameters, found " + std::to_string (params.size()));

        const auto start = Clock::now();
        const auto deadline =
            start + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (options.seconds));
        auto nextProgress =
            start
            + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (options.progressSeconds));
        // Starts with the initial state so that the list is never empty; picking an index up to
        // size() - 1 depends on that.
        std::vector<std::vector<char>> savedStates{ plugin.getState() };

        while (Clock::now() < deadline)
        {
            // Setup, only while not processing.
            const auto rate = options.sampleRate > 0.0 ? options.sampleRate
                                                       : sampleRates[std::uniform_int_distribution<int> (0, 6) (rng)];
            const auto channels = std::uniform_int_distribution<int> (1, 2) (rng);

            // A refusal is logged and the session still runs, so later steps are exercised as
            // well.
            if (!plugin.setChannels (channels))
                faults.add ("the plug-in refused " + std::to_string (channels) + " channels");

            if (!plugin.start (rate, maxBlockSize))
                faults.add ("setupProcessing or setActive failed at " + std::to_string (rate));

            result.hostCalls += 6;

            std::atomic<bool> keepGoing{ true };
            // The runner gets its own generator, seeded here on the main thread, since a generator
            // may not be drawn from by two threads at once.
            AudioRunner audio (plugin, params, rng(), faults);
            std::thread audioThread ([&] { audio.run (keepGoing); });

            // Another host thread saves and restores state while audio runs.
            std::atomic<uint64_t> stateCalls{ 0 };
            const auto stateSeed = rng();
            const auto statesForThread = savedStates;
            std::thread stateThread (
                [&]
                {
                    std::mt19937_64 stateRng (stateSeed);

                    while (keepGoing.load())
                    {
                        // Six rounds in ten put back the state just read, three restore one saved
                        // by an earlier session or at the start, and one restores a damaged copy.
                        auto blob = plugin.getState();
                        const auto pick = std::uniform_int_distribution<int> (0, 9) (stateRng);

                        if (pick == 0)
                            blob = corrupted (blob, stateRng);
                        else if (pick < 4)
                            blob = statesForThread[std::uniform_int_distribution<size_t> (0, statesForThread.size()
                                                                                                 - 1) (stateRng)];

                        plugin.setState (blob);
                        stateCalls += 2;
                        std::this_thread::sleep_for (
                            std::chrono::microseconds (std::uniform_int_distribution<int> (200, 5000) (stateRng)));
                    }
                });

            // Meanwhile the host's own thread moves controls and picks programs, and in every other
            // session opens the editor for a while; the plug-in then runs its messages on this thread.
            const auto sessionStart = Clock::now();
            const bool withEditor = canOpenEditor && std::uniform_int_distribution<int> (0, 1) (rng) == 0;
            const auto sessionLength =
                std::chrono::milliseconds (withEditor ? std::uniform_int_distribution<int> (150, 700) (rng)
                                                      : std::uniform_int_distribution<int> (30, 300) (rng));
            // The deadline cuts the last session short, but closing the editor and the checks that
            // follow can still run past it.
            const auto sessionEnd = std::min (deadline, sessionStart + sessionLength);
            const auto editorOpens =
                sessionStart + sessionLength * std::uniform_real_distribution<double> (0.0, 0.4) (rng);
            // For a 500 ms session the editor opens 0 to 200 ms in and closes 50 to 300 ms later.
            // The two fractions add up to at most 1, so the planned closing time is not after the
            // planned end.
            const auto editorCloses =
                editorOpens + sessionLength * std::uniform_real_distribution<double> (0.1, 0.6) (rng);
            std::unique_ptr<EditorWindow> editor;
            // Stays true after the editor has closed, which limits a session to one editor; the
            // pointer alone would allow another to open.
            bool editorWasOpen = false;

            // Called when the closing time comes and once more after the loop, where it does
            // nothing if the editor is already gone.
            const auto closeEditor = [&]
            {
                if (editor == nullptr)
                    return;

                // Until one editor of the run has been seen drawn, the window stays up (with audio
                // running) until it is, for ten seconds at most: on a busy machine the first picture
                // was seen to take more than three.
                bool drawn = editor->showsPicture();

                // A window that failed to open is not waited for, as it would never show a
                // picture.
                for (int wait = 0; !drawn && result.editorsDrawn == 0 && editor->isOpen() && wait < 500; ++wait)
                {
                    editor->runFor (std::chrono::milliseconds (20));
                    drawn = editor->showsPicture();
                }

                result.editorsDrawn += drawn ? 1 : 0;
                editor.reset();
                result.hostCalls += 3;
            };

            while (Clock::now() < sessionEnd)
            {
                if (withEditor && !editorWasOpen && Clock::now() >= editorOpens)
                {
                    editor = std::make_unique<EditorWindow> (plugin);
                    editorWasOpen = true;
                    ++result.editorsOpened;
                    result.hostCalls += 4;

                    if (!editor->isOpen())
                        faults.add ("the editor did not open: " + editor->getError());
                }
                else if (editor != nullptr && Clock::now() >= editorCloses)
                {
                    closeEditor();
                }

                const auto& param = params[std::uniform_int_distribution<size_t> (0, params.size() - 1) (rng)];
                plugin.controller->setParamNormalized (param.id, randomNormalised (rng, param));
                ++result.hostCalls;
                const std::chrono::microseconds pause (std::uniform_int_distribution<int> (100, 3000) (rng));

                // Without an editor the pause is a plain sleep. With one it has to be spent in
                // runFor, or the view's timers and descriptors would not be serviced.
                if (editor == nullptr)
                {
                    std::this_thread::sleep_for (pause);
                    continue;
                }

                // Now and then the user drags the window's corner, asking for any size at all.
                if (std::uniform_int_distribution<int> (0, 15) (rng) == 0)
                {
                    editor->resizeTo (std::uniform_int_distribution<int> (100, 2600) (rng),
                                      std::uniform_int_distribution<int> (100, 1500) (rng));
                    result.hostCalls += 3;
                }

                editor->runFor (pause);
            }

            // The order matters: the editor closes while audio still runs, then the flag ends both
            // threads, and the plug-in is stopped only once no thread is calling it.
            closeEditor();
            keepGoing = false;
            audioThread.join();
            stateThread.join();
            plugin.stop();

            result.hostCalls += 2 + stateCalls.load() + audio.processCalls + audio.programCalls;
            result.processCalls += audio.processCalls;
            result.framesProcessed += audio.frames;
            // Length of the audio rather than of the run: 96000 frames at 48000 Hz add 2 seconds,
            // however quickly they were processed.
            result.audioSeconds += (double) audio.frames / rate;
            ++result.sessions;

            // Quiet phase: let a parked program change land (the processor applies them every 50 ms),
            // then a saved state must come back exactly, whatever happened in between.
            std::this_thread::sleep_for (std::chrono::milliseconds (60));
            const auto saved = plugin.getState();

            // Moves the controls away from the saved values, and the damaged blob below disturbs
            // them further, so a restore that left something untouched would show up.
            for (const auto& param : params)
                if (!param.isProgram)
                    plugin.controller->setParamNormalized (param.id, randomNormalised (rng, param));

            plugin.setState (corrupted (saved, rng));
            plugin.setState (saved);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            const auto restored = plugin.getState();
            result.hostCalls += 4 + params.size();
            ++result.stateRoundTrips;

            // Compares whole blobs, so a difference outside the parameter values counts too.
            if (restored != saved)
                faults.add ("a restored state reads back different bytes (session " + std::to_string (result.sessions)
                            + ")");

            // A fresh instance given the same blob is the reference for the values it holds.
            probe.setState (saved);
            const auto savedValues = controllerValues (probe, params);
            const auto restoredValues = controllerValues (plugin, params);

            // Exact comparison is intended: both controllers were given the same bytes, so even a
            // rounding difference is a fault.
            for (size_t i = 0; i < restoredValues.size(); ++i)
                if (restoredValues[i] != savedValues[i])
                    faults.add ("the controller's value of parameter " + std::to_string (i) + " reads "
                                + std::to_string (restoredValues[i]) + " after a state restore, not "
                                + std::to_string (savedValues[i]));

            // Holds at most 16 states, then overwrites a random one. The list's memory stays
            // bounded while some old states survive for many sessions.
            if (savedStates.size() < 16)
                savedStates.push_back (saved);
            else
                savedStates[std::uniform_int_distribution<size_t> (0, savedStates.size() - 1) (rng)] = saved;

            const auto rss = currentRssKb();
            result.peakRssKb = std::max (result.peakRssKb, rss);

            // Zero stands for not yet measured. Taking the baseline after a full session keeps
            // one-time allocations from looking like growth.
            if (result.rssAfterFirstSessionKb == 0)
                result.rssAfterFirstSessionKb = rss;

            if (options.progressSeconds > 0.0 && Clock::now() >= nextProgress)
            {
                // Steps from the planned time, not from now, so late reports do not shift the
                // schedule. With a 10 s interval, a session ending at 25 s prints one line and the
                // next session prints again at once.
                nextProgress += std::chrono::duration_cast<Clock::duration> (
                    std::chrono::duration<double> (options.progressSeconds));
                const auto elapsed = std::chrono::duration<double> (Clock::now() - start).count();
                std::printf ("t=%.0fs sessions=%llu calls=%llu process=%llu audio=%.0fs rss=%ldkB peak=%ldkB\n",
                             elapsed, (unsigned long long) result.sessions, (unsigned long long) result.hostCalls,
                             (unsigned long long) result.processCalls, result.audioSeconds, rss, result.peakRssKb);
                std::fflush (stdout);
            }
        }
    }

    // Runs shorter than a second are exempt, since each session opens an editor only with a chance
    // of one half and a few sessions may all go without.
    if (options.seconds >= 1.0 && canOpenEditor && result.editorsOpened == 0)
        faults.add ("the editor was never opened although a display is there");

    if (result.editorsOpened > 0 && result.editorsDrawn == 0)
        faults.add ("no editor showed a picture in its window");

    // Measured after both instances have been destroyed, while the module is still loaded.
    result.finalRssKb = currentRssKb();
    result.realtime = RealtimeGuard::getReport();
    // Copied last so that the two editor checks above are included.
    result.faults = faults.take();
    return result;
}

} // namespace klamhost
