// The cost of Klam.vst3's process call as a host sees it, from the same host code on Linux and on Windows (under
// Wine), so that bench/windows.sh can set the two builds side by side in one run. Only the time inside process is
// counted. Prints one line per case: block size, filter, release, nanoseconds per stereo frame at 48 kHz.
//   KlamVst3ProcessBench [SECONDS_PER_CASE]      (KLAM_VST3_LIBRARY may name another bundle)

#include "Vst3Host.h"

#include "processor/ParameterIds.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace klamhost;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int inputFrames = 48000 * 4;

vst::ParamID hashedId (const char* identifier)
{
    uint32_t h = 0;

    for (const char* c = identifier; *c != 0; ++c)
        h = h * 31u + (uint32_t) (unsigned char) *c;

    return h & 0x7FFFFFFFu;
}

/** Uniform noise at -14 dBFS RMS from integer arithmetic, the same samples on both systems. */
std::vector<float> makeNoise (uint32_t seed)
{
    std::vector<float> samples ((size_t) inputFrames);
    const float scale = std::pow (10.0f, -14.0f / 20.0f) * std::sqrt (3.0f);

    for (auto& s : samples)
    {
        seed = seed * 1664525u + 1013904223u;
        s = scale * ((float) (seed >> 8) / (float) (1u << 24) * 2.0f - 1.0f);
    }

    return samples;
}

/** The best of a few rounds of `seconds` each, in nanoseconds per frame; 0 when the plug-in fails. */
double measure (PluginModule& module, int blockSize, bool filterOn, bool autoRelease, double seconds)
{
    PluginInstance plugin (module);

    if (!plugin.isValid() || !plugin.start (sampleRate, blockSize))
        return 0.0;

    // Threshold -24 dB, 4:1, 10 ms, the release as asked, makeup 0 dB, the filter off or at 80 Hz, mix 100 %.
    ParamChanges changes;
    changes.add (hashedId (ParameterIds::threshold), 0, 0.4);
    changes.add (hashedId (ParameterIds::ratio), 0, 0.5);
    changes.add (hashedId (ParameterIds::attack), 0, 0.8);
    changes.add (hashedId (ParameterIds::release), 0, autoRelease ? 1.0 : 0.5);
    changes.add (hashedId (ParameterIds::makeup), 0, 0.25);
    changes.add (hashedId (ParameterIds::hpf), 0, filterOn ? std::pow (80.0 / 300.0, 0.6) : 0.0);
    changes.add (hashedId (ParameterIds::mix), 0, 1.0);

    // The blocks are read from the input and written to the output in place, so nothing but process is timed.
    const auto left = makeNoise (1u), right = makeNoise (2u);
    std::vector<float> outLeft ((size_t) inputFrames), outRight ((size_t) inputFrames);
    const int batch = 64;
    int position = 0;
    bool first = true;
    double best = 0.0;

    for (int round = 0; round < 4; ++round)
    {
        std::chrono::steady_clock::duration inside{};
        long long frames = 0;
        const auto roundEnd = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

        while (std::chrono::steady_clock::now() < roundEnd)
        {
            if (position + batch * blockSize > inputFrames)
                position = 0;

            // A batch of blocks between clock reads, so that the clock's cost stays out of small blocks' figures.
            const auto start = std::chrono::steady_clock::now();
            for (int b = 0; b < batch; ++b, position += blockSize)
            {
                float* in[] = { const_cast<float*> (left.data()) + position,
                                const_cast<float*> (right.data()) + position };
                float* out[] = { outLeft.data() + position, outRight.data() + position };
                plugin.process (in, out, blockSize, first ? &changes : nullptr);
                first = false;
            }
            inside += std::chrono::steady_clock::now() - start;
            frames += (long long) batch * blockSize;
        }

        // The first round warms the caches and the branch predictors.
        const double perFrame = std::chrono::duration<double, std::nano> (inside).count() / (double) frames;
        if (round > 0 && (best == 0.0 || perFrame < best))
            best = perFrame;
    }

    plugin.stop();
    return best;
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max (0.05, std::atof (argv[1])) : 0.5;
    PluginModule module (pluginLibraryPath());

    if (!module.isLoaded())
    {
        std::fprintf (stderr, "cannot load %s: %s\n", pluginLibraryPath().c_str(), module.getError().c_str());
        return 1;
    }

    for (const int blockSize : { 512, 32 })
        for (const bool filterOn : { false, true })
            for (const bool autoRelease : { false, true })
            {
                const double ns = measure (module, blockSize, filterOn, autoRelease, seconds);
                if (ns <= 0.0)
                    return 1;
                std::printf ("%d %s %s %.2f\n", blockSize, filterOn ? "on" : "off", autoRelease ? "auto" : "fixed", ns);
                std::fflush (stdout);
            }

    return 0;
}
