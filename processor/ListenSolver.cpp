#include "processor/ListenSolver.h"

#include "processor/Ballistics.h"
#include "processor/ChunkKernels.h"
#include "processor/GainComputer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr int bisectionSteps = 18;

float bisectionMid (float lo, float hi) noexcept
{
    return (hi + lo) * 0.5f;
}

int trialBlockLength (double sampleRate) noexcept
{
    return std::max (1, static_cast<int> (sampleRate / 1000.0));
}

bool isAbandoned (const std::atomic<bool>* abandon) noexcept
{
    return abandon != nullptr && abandon->load (std::memory_order_relaxed);
}

// How many 1 ms blocks a trial walks between two looks at the abandon flag.
constexpr int blocksPerAbandonCheck = 8;

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
//==============================================================================
// Several trials in one walk over the capture, one per vector lane. Each lane performs exactly the
// operations of computeGainReduction and Ballistics::process in the same order, with selects in
// place of branches: std::max (a, b) is written (a < b ? b : a), which is what it is, so every
// lane's result is bit-identical to a trial of its own. Nothing here may be reassociated or fused.
// The walk is bound by the latency of the envelope's divisions, so independent lanes come
// almost free.
constexpr int lanesPerGroup = 4;
constexpr int numGroups = 2;
constexpr int numLanes = lanesPerGroup * numGroups;
typedef float FloatGroup __attribute__ ((vector_size (lanesPerGroup * sizeof (float))));
typedef double DoubleGroup __attribute__ ((vector_size (lanesPerGroup * sizeof (double))));

/** What every trial on one capture shares. */
struct TrialCapture
{
    const float* levels = nullptr;
    int length = 0;
    int blockLength = 1;
    std::vector<unsigned char> loudBlocks; // 1 where the block's loudest level is within 30 dB of the peak
    int loudCount = 0;
    Ballistics reference; // configured: the coefficients and the starting state
    float ratio = 2.0f;
    const std::atomic<bool>* abandon = nullptr;
};

/** The running state of one group of lanes. */
struct LaneGroup
{
    FloatGroup thresholdDb;
    DoubleGroup envelope, slow, windowMax, heldMax, blockGr, sum;
};

/** The window rings of the groups, kept apart so that the groups' state can live in registers. */
struct LaneWindows
{
    DoubleGroup peaks[Ballistics::numWindows][numGroups];
};

/** The constants of a walk, as computeGainReduction and Ballistics use them. */
struct WalkConstants
{
    float kneeDb, kneeCurve, ratio, kneeScale;
    double attackCoeff, releaseCoeff, samplePeriod;
};

/** computeGainReduction for a group of lanes. Dividing by a power of two and multiplying by its
    inverse give the same float, so the walk picks the cheaper form where it is exact. */
template <bool ratioIsPowerOfTwo, bool kneeIsPowerOfTwo>
inline __attribute__ ((always_inline)) void gainReduction (float levelDb, const FloatGroup& thresholdDb,
                                                           const WalkConstants& c, DoubleGroup& target) noexcept
{
    const FloatGroup over = levelDb - thresholdDb;
    const FloatGroup twice = 2.0f * over;
    const FloatGroup intoKnee = over + c.kneeDb / 2.0f;
    const FloatGroup kneeProduct = c.kneeCurve * intoKnee * intoKnee;
    const FloatGroup kneeGr = kneeIsPowerOfTwo ? kneeProduct * c.kneeScale : kneeProduct / (2.0f * c.kneeDb);
    const FloatGroup lineGr = over - (ratioIsPowerOfTwo ? over * (1.0f / c.ratio) : over / c.ratio);
    const FloatGroup gr = twice < -c.kneeDb ? FloatGroup{} : (twice > c.kneeDb ? lineGr : kneeGr);
    target = __builtin_convertvector(gr, DoubleGroup);
}

/** One sample of Ballistics::process for a group of lanes. */
template <bool autoRelease>
inline __attribute__ ((always_inline)) void stepGroup (LaneGroup& lanes, const DoubleGroup& target,
                                                       const WalkConstants& c, LaneWindows& windows, int group,
                                                       int closedWindow) noexcept
{
    const DoubleGroup zero = {};
    DoubleGroup effective = target;

    if constexpr (autoRelease)
    {
        lanes.windowMax = target < lanes.windowMax ? lanes.windowMax : target;
        effective = lanes.windowMax < lanes.heldMax ? lanes.heldMax : lanes.windowMax;

        if (closedWindow >= 0)
        {
            // The maximum of the 18 older windows does not wait for this one; max is exact in any
            // order, so the result is that of the ring walk in Ballistics.
            DoubleGroup held = zero;
            for (int w = 1; w < Ballistics::numWindows - 1; ++w)
            {
                const DoubleGroup peak = windows.peaks[(closedWindow + 1 + w) % Ballistics::numWindows][group];
                held = held < peak ? peak : held;
            }

            windows.peaks[closedWindow][group] = lanes.windowMax;
            lanes.heldMax = held < lanes.windowMax ? lanes.windowMax : held;
            lanes.windowMax = zero;
        }
    }

    Ballistics::step<autoRelease> (effective, lanes.envelope, lanes.slow, c.attackCoeff, c.releaseCoeff,
                                   c.samplePeriod);
    lanes.blockGr = lanes.blockGr < lanes.envelope ? lanes.envelope : lanes.blockGr;
}

/** Walks the capture once for all lanes and leaves each lane's sum of loud-block maxima. */
template <bool autoRelease, bool ratioIsPowerOfTwo, bool kneeIsPowerOfTwo>
inline __attribute__ ((always_inline)) void walkCapture (const TrialCapture& capture, const WalkConstants& c,
                                                         LaneGroup (&groups)[numGroups]) noexcept
{
    const DoubleGroup zero = {};
    LaneWindows windows = {};
    int windowCountdown = capture.reference.windowCountdown;
    int windowIndex = capture.reference.windowIndex;
    const float* const levels = capture.levels;

    for (int i = 0, block = 0; i < capture.length; i += capture.blockLength, ++block)
    {
        if (block % blocksPerAbandonCheck == 0 && isAbandoned (capture.abandon))
            return;

        const int end = std::min (i + capture.blockLength, capture.length);

#pragma GCC unroll 8
        for (int g = 0; g < numGroups; ++g)
            groups[g].blockGr = zero;

        for (int j = i; j < end; ++j)
        {
            int closedWindow = -1;

            if (autoRelease && --windowCountdown <= 0)
            {
                closedWindow = windowIndex;
                windowIndex = (windowIndex + 1) % Ballistics::numWindows;
                windowCountdown = capture.reference.windowLength;
            }

#pragma GCC unroll 8
            for (int g = 0; g < numGroups; ++g)
            {
                DoubleGroup target;
                gainReduction<ratioIsPowerOfTwo, kneeIsPowerOfTwo> (levels[j], groups[g].thresholdDb, c, target);
                stepGroup<autoRelease> (groups[g], target, c, windows, g, closedWindow);
            }
        }

        if (capture.loudBlocks[static_cast<size_t> (block)] != 0)
        {
#pragma GCC unroll 8
            for (int g = 0; g < numGroups; ++g)
                groups[g].sum += groups[g].blockGr;
        }
    }
}

/** The trial values of numLanes thresholds. */
inline __attribute__ ((always_inline)) void
runTrialsHere (const TrialCapture& capture, const float (&thresholdsDb)[numLanes], float (&trialsDb)[numLanes]) noexcept
{
    const auto& reference = capture.reference;
    WalkConstants c;
    c.ratio = capture.ratio;
    c.kneeDb = kneeWidthDb (c.ratio);
    c.kneeCurve = 1.0f - 1.0f / c.ratio;
    c.kneeScale = 1.0f / (2.0f * c.kneeDb);
    c.attackCoeff = reference.attackCoeff;
    c.releaseCoeff = reference.releaseCoeff;
    c.samplePeriod = reference.samplePeriod;

    LaneGroup groups[numGroups] = {};

    for (int g = 0; g < numGroups; ++g)
        for (int k = 0; k < lanesPerGroup; ++k)
            groups[g].thresholdDb[k] = thresholdsDb[g * lanesPerGroup + k];

    const auto isPowerOfTwo = [] (float x)
    {
        int exponent = 0;
        return std::frexp (x, &exponent) == 0.5f;
    };

    const bool ratioExact = isPowerOfTwo (c.ratio);
    const bool kneeExact = isPowerOfTwo (2.0f * c.kneeDb);

    if (reference.autoRelease)
    {
        if (ratioExact)
            walkCapture<true, true, false> (capture, c, groups);
        else if (kneeExact)
            walkCapture<true, false, true> (capture, c, groups);
        else
            walkCapture<true, false, false> (capture, c, groups);
    }
    else
    {
        if (ratioExact)
            walkCapture<false, true, false> (capture, c, groups);
        else if (kneeExact)
            walkCapture<false, false, true> (capture, c, groups);
        else
            walkCapture<false, false, false> (capture, c, groups);
    }

    for (int g = 0; g < numGroups; ++g)
        for (int k = 0; k < lanesPerGroup; ++k)
            trialsDb[g * lanesPerGroup + k] =
                capture.loudCount > 0 ? static_cast<float> (groups[g].sum[k] / capture.loudCount) : 0.0f;
}

#if defined(__x86_64__)
// Chosen at run time rather than through an ifunc, whose resolver would run before a sanitizer's
// runtime is ready. Both forms do the same operations, so the results are the same.
__attribute__ ((target ("avx2"))) void
runTrialsAvx2 (const TrialCapture& capture, const float (&thresholdsDb)[numLanes], float (&trialsDb)[numLanes]) noexcept
{
    runTrialsHere (capture, thresholdsDb, trialsDb);
}
#endif

void runTrials (const TrialCapture& capture, const float (&thresholdsDb)[numLanes],
                float (&trialsDb)[numLanes]) noexcept
{
#if defined(__x86_64__)
    // The processor's one choice of code path (KLAM_CODE_PATH included): x86-64-v3 has AVX2.
    static const bool avx2 = &ChunkKernels::fastest() == ChunkKernels::x86_64_v3();

    if (avx2)
    {
        runTrialsAvx2 (capture, thresholdsDb, trialsDb);
        return;
    }
#endif

    runTrialsHere (capture, thresholdsDb, trialsDb);
}

/** One node of the bisection's decision tree: the interval before the step and where it came from. */
struct BisectionNode
{
    float lo = 0.0f, hi = 0.0f;
    int depth = 0;
    int parent = -1;
    bool above = false; // reached from the parent because its trial was above the target
};

/** The same bisection with the next steps evaluated numLanes at a time. Each walk evaluates the
    midpoints most likely to lie on the path (judged by an interpolated guess of the answer) and
    then follows the exact decisions for as long as the walk evaluated them; a wrong guess costs
    only time, never the result. */
float solveSeveralTrialsDeep (const float* levels, int length, const Settings& s, double sampleRate, float targetDb,
                              const std::atomic<bool>* abandon)
{
    TrialCapture capture;
    capture.abandon = abandon;
    capture.levels = levels;
    capture.length = length;
    capture.blockLength = trialBlockLength (sampleRate);
    capture.reference.configure (s, sampleRate);
    capture.ratio = static_cast<float> (s.ratio);

    // Which blocks count does not depend on the threshold.
    const float loud = listenPeakDb (levels, length) - 30.0f;
    double loudLevelSum = 0.0;

    for (int i = 0; i < length; i += capture.blockLength)
    {
        const int end = std::min (i + capture.blockLength, length);
        float blockMax = -120.0f;

        for (int j = i; j < end; ++j)
            blockMax = std::max (blockMax, levels[j]);

        capture.loudBlocks.push_back (blockMax > loud ? 1 : 0);

        if (blockMax > loud)
        {
            ++capture.loudCount;
            loudLevelSum += blockMax;
        }
    }

    float lo = -60.0f, hi = 0.0f;
    int step = 0;

    // A first guess that holds for a steady level far above the knee: the loud blocks' average
    // level less the level difference that gives the target at this ratio.
    const float firstGuess = capture.loudCount > 0 ? static_cast<float> (loudLevelSum / capture.loudCount)
                                                         - targetDb / (1.0f - 1.0f / capture.ratio)
                                                   : -30.0f;

    // The closest evaluated thresholds on either side of the answer, for the guess.
    float aboveDb = 0.0f, aboveTrial = 0.0f, belowDb = 0.0f, belowTrial = 0.0f;
    bool haveAbove = false, haveBelow = false;

    while (step < bisectionSteps)
    {
        float guessLo = std::max (lo, firstGuess - 3.0f), guessHi = std::min (hi, firstGuess + 3.0f);

        if (haveAbove && haveBelow && aboveDb < belowDb && aboveTrial > belowTrial)
        {
            const float guess = aboveDb + (aboveTrial - targetDb) * (belowDb - aboveDb) / (aboveTrial - belowTrial);
            const float bracket = belowDb - aboveDb;
            // The secant's error grows with the square of the bracket on a curved trial.
            const float spread = 0.003f * bracket * bracket + 0.002f * bracket + 1e-5f;
            guessLo = std::max (lo, guess - spread);
            guessHi = std::min (hi, guess + spread);
        }

        // Mostly the guess, hedged by a little of the whole interval in case the guess is wrong.
        const float guessWidth = std::max (guessHi - guessLo, 1e-9f), width = hi - lo;
        const auto likelihood = [&] (const BisectionNode& node)
        {
            const float inGuess = std::max (0.0f, std::min (node.hi, guessHi) - std::max (node.lo, guessLo));
            return 0.9f * inGuess / guessWidth + 0.1f * (node.hi - node.lo) / width;
        };

        // Best first from the current interval: a child's interval lies inside its parent's, so
        // the chosen nodes always hang together from the root.
        BisectionNode nodes[numLanes];
        BisectionNode frontier[2 * numLanes];
        int numNodes = 0, numFrontier = 0;
        frontier[numFrontier++] = { lo, hi, 0, -1, false };

        while (numNodes < numLanes && numFrontier > 0)
        {
            int best = 0;

            for (int f = 1; f < numFrontier; ++f)
                if (likelihood (frontier[f]) > likelihood (frontier[best])
                    || (likelihood (frontier[f]) == likelihood (frontier[best])
                        && frontier[f].depth < frontier[best].depth))
                    best = f;

            const auto node = frontier[best];
            frontier[best] = frontier[--numFrontier];
            nodes[numNodes] = node;

            if (step + node.depth + 1 < bisectionSteps)
            {
                const float m = bisectionMid (node.lo, node.hi);
                frontier[numFrontier++] = { m, node.hi, node.depth + 1, numNodes, true };
                frontier[numFrontier++] = { node.lo, m, node.depth + 1, numNodes, false };
            }

            ++numNodes;
        }

        float thresholds[numLanes], trials[numLanes];

        for (int n = 0; n < numLanes; ++n)
            thresholds[n] = bisectionMid (nodes[std::min (n, numNodes - 1)].lo, nodes[std::min (n, numNodes - 1)].hi);

        runTrials (capture, thresholds, trials);

        if (isAbandoned (abandon))
            return 0.0f;

        for (int n = 0; n < numNodes; ++n)
        {
            if (trials[n] > targetDb && (!haveAbove || thresholds[n] > aboveDb))
            {
                aboveDb = thresholds[n];
                aboveTrial = trials[n];
                haveAbove = true;
            }
            else if (trials[n] <= targetDb && (!haveBelow || thresholds[n] < belowDb))
            {
                belowDb = thresholds[n];
                belowTrial = trials[n];
                haveBelow = true;
            }
        }

        // Follow the exact decisions from the root for as long as the walk evaluated them.
        for (int n = 0; n >= 0;)
        {
            const bool above = trials[n] > targetDb;

            if (above)
                lo = thresholds[n];
            else
                hi = thresholds[n];

            ++step;
            const int parent = n;
            n = -1;

            for (int c = parent + 1; c < numNodes; ++c)
                if (nodes[c].parent == parent && nodes[c].above == above)
                    n = c;
        }
    }

    return std::clamp (bisectionMid (lo, hi), -40.0f, 0.0f);
}
#else
/** The plain bisection: one full trial per step. */
float solveOneTrialAtATime (const float* levels, int length, const Settings& s, double sampleRate, float targetDb,
                            const std::atomic<bool>* abandon) noexcept
{
    float lo = -60.0f, hi = 0.0f;

    for (int step = 0; step < bisectionSteps && !isAbandoned (abandon); ++step)
    {
        const float mid = bisectionMid (lo, hi);

        if (listenTrialDb (levels, length, mid, s, sampleRate) > targetDb)
            lo = mid;
        else
            hi = mid;
    }

    return std::clamp (bisectionMid (lo, hi), -40.0f, 0.0f);
}
#endif
} // namespace

float listenPeakDb (const float* levels, int length) noexcept
{
    float peak = -120.0f;

    for (int i = 0; i < length; ++i)
        peak = std::max (peak, levels[i]);

    return peak;
}

float listenTrialDb (const float* levels, int length, float thresholdDb, const Settings& s, double sampleRate) noexcept
{
    Ballistics ballistics;
    ballistics.configure (s, sampleRate);

    const int blockLength = trialBlockLength (sampleRate);
    const float loud = listenPeakDb (levels, length) - 30.0f;
    const auto ratio = static_cast<float> (s.ratio);

    double sum = 0.0;
    int count = 0;

    for (int i = 0; i < length; i += blockLength)
    {
        const int end = std::min (i + blockLength, length);
        float blockMax = -120.0f;
        double blockGr = 0.0;

        for (int j = i; j < end; ++j)
        {
            blockMax = std::max (blockMax, levels[j]);
            const double e = ballistics.process (computeGainReduction (levels[j], thresholdDb, ratio));
            blockGr = std::max (blockGr, e);
        }

        if (blockMax > loud)
        {
            sum += blockGr;
            ++count;
        }
    }

    return count > 0 ? static_cast<float> (sum / count) : 0.0f;
}

float solveListenThresholdDb (const float* levels, int length, const Settings& s, double sampleRate, float targetDb,
                              const std::atomic<bool>* abandon)
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
    return solveSeveralTrialsDeep (levels, length, s, sampleRate, targetDb, abandon);
#else
    return solveOneTrialAtATime (levels, length, s, sampleRate, targetDb, abandon);
#endif
}
