// This file is compiled with -fno-trapping-math, so that GCC turns the gain computer's selects into
// masks, and with -ffp-contract=off (see CMakeLists.txt): every code path rounds each operation the
// same, so the paths give the same bits. The flag does not assume finite values: NaN and infinities
// keep their meaning in every comparison.
#include "processor/ChunkKernels.h"

#include "processor/GainComputer.h"
#include "processor/KlamMaths.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Each kernel is written once, below, and compiled once per code path by KLAM_KERNEL_TABLE at the end
// of the file; the bodies are always inlined so that they take the instruction set of the path.
#define KLAM_BODY inline __attribute__ ((always_inline))

namespace
{
constexpr float largestFinite = 3.40282347e+38f;

KLAM_BODY float finiteAbs (float x) noexcept
{
    const float a = __builtin_fabsf (x);
    return a <= largestFinite ? a : 0.0f;
}

KLAM_BODY float finiteOrZero (float x) noexcept
{
    return __builtin_fabsf (x) <= largestFinite ? x : 0.0f;
}

KLAM_BODY float larger (float a, float b) noexcept
{
    return a > b ? a : b;
}

// The float vectors of the two paths: one AVX register on x86-64-v3, one SSE register otherwise (SSE2
// has no select for eight lanes, so GCC would split those lane by lane). The helpers that pass them
// are always inlined, so the compilers' note that AVX changes their calling convention is moot.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float Floats4 __attribute__ ((vector_size (4 * sizeof (float))));
typedef float Floats8 __attribute__ ((vector_size (8 * sizeof (float))));

template <typename Floats>
constexpr int widthOf = static_cast<int> (sizeof (Floats) / sizeof (float));

template <typename Floats>
KLAM_BODY Floats load (const float* p) noexcept
{
    Floats v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}

template <typename Floats>
KLAM_BODY void store (float* p, Floats v) noexcept
{
    __builtin_memcpy (p, &v, sizeof v);
}

template <typename Floats>
KLAM_BODY Floats larger (Floats a, Floats b) noexcept
{
    return a > b ? a : b;
}

template <typename Floats>
KLAM_BODY Floats finiteAbs (Floats x) noexcept
{
    using Ints = decltype (x < x);
    const Floats a = reinterpret_cast<Floats> (reinterpret_cast<Ints> (x) & 0x7fffffff);
    // The comparison is false for NaN and infinity, which clears them to 0.
    return a <= largestFinite ? a : Floats{};
}

/** The largest lane, halves against halves: the lanes hold no NaN and max is exact in any order, and the tree
    takes two or three steps where a walk over the lanes takes seven. */
template <typename Floats>
KLAM_BODY float largestLane (Floats v) noexcept
{
    if constexpr (widthOf<Floats> == 8)
    {
        return largestLane (
            larger (__builtin_shufflevector (v, v, 0, 1, 2, 3), __builtin_shufflevector (v, v, 4, 5, 6, 7)));
    }
    else
    {
        static_assert (widthOf<Floats> == 4);
        const Floats pairs = larger (v, __builtin_shufflevector (v, v, 2, 3, 0, 1));
        return larger (pairs, __builtin_shufflevector (pairs, pairs, 1, 0, 3, 2))[0];
    }
}

namespace bodies
{
template <typename Floats>
KLAM_BODY float accumulateDetector (const float* samples, float* detector, int count) noexcept
{
    constexpr int width = widthOf<Floats>;
    int i = 0;
    Floats peaks = {};

    for (; i + width <= count; i += width)
    {
        const Floats a = finiteAbs (load<Floats> (samples + i));
        store (detector + i, larger (a, load<Floats> (detector + i)));
        peaks = larger (a, peaks);
    }

    float peak = largestLane (peaks);

    for (; i < count; ++i)
    {
        const float a = finiteAbs (samples[i]);
        detector[i] = larger (a, detector[i]);
        peak = larger (a, peak);
    }

    return peak;
}

// The two channels share one register, so their recursions run side by side, each in the order of
// Biquad::process.
typedef double DoublePair __attribute__ ((vector_size (2 * sizeof (double))));

KLAM_BODY float filterPairIntoDetector (Biquad& leftFilter, Biquad& rightFilter, const float* left, const float* right,
                                        float* detector, int count) noexcept
{
    const DoublePair b0 = { leftFilter.b0, rightFilter.b0 }, b1 = { leftFilter.b1, rightFilter.b1 };
    const DoublePair b2 = { leftFilter.b2, rightFilter.b2 }, a1 = { leftFilter.a1, rightFilter.a1 };
    const DoublePair a2 = { leftFilter.a2, rightFilter.a2 };
    DoublePair z1 = { leftFilter.z1, rightFilter.z1 }, z2 = { leftFilter.z2, rightFilter.z2 };
    float peak = 0.0f;

    for (int i = 0; i < count; ++i)
    {
        const float l = finiteOrZero (left[i]);
        const float r = finiteOrZero (right[i]);
        peak = larger (larger (__builtin_fabsf (l), __builtin_fabsf (r)), peak);

        const DoublePair x = { l, r };
        const DoublePair y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;

        const float yl = __builtin_fabsf (static_cast<float> (y[0]));
        const float yr = __builtin_fabsf (static_cast<float> (y[1]));
        detector[i] = larger (larger (yl, yr), detector[i]);
    }

    leftFilter.z1 = z1[0];
    leftFilter.z2 = z2[0];
    rightFilter.z1 = z1[1];
    rightFilter.z2 = z2[1];
    return peak;
}

KLAM_BODY float filterIntoDetector (Biquad& filter, const float* samples, float* detector, int count) noexcept
{
    const double b0 = filter.b0, b1 = filter.b1, b2 = filter.b2, a1 = filter.a1, a2 = filter.a2;
    double z1 = filter.z1, z2 = filter.z2;
    float peak = 0.0f;

    for (int i = 0; i < count; ++i)
    {
        const float x = finiteOrZero (samples[i]);
        peak = larger (__builtin_fabsf (x), peak);

        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        detector[i] = larger (__builtin_fabsf (static_cast<float> (y)), detector[i]);
    }

    filter.z1 = z1;
    filter.z2 = z2;
    return peak;
}

/** The kernels that run on float vectors through the maths in double, chosen at compile time (a lambda would not
    take the path's instruction set). */
enum class LaneKernel
{
    log10,
    exp10,
    decibels,
    mixFactors
};

template <LaneKernel kernel, typename Doubles, typename FloatLanes>
KLAM_BODY FloatLanes function (FloatLanes x, FloatLanes y, FloatLanes z) noexcept
{
    if constexpr (kernel == LaneKernel::log10)
        return __builtin_convertvector(KlamMaths::log10Lanes (__builtin_convertvector(x, Doubles)), FloatLanes);
    else if constexpr (kernel == LaneKernel::exp10)
        return __builtin_convertvector(KlamMaths::exp10Lanes (__builtin_convertvector(x, Doubles)), FloatLanes);
    else if constexpr (kernel == LaneKernel::decibels)
    {
        // The floor keeps the logarithm to positive normal values; a level of +infinity stays infinite.
        const FloatLanes floored = x < 1e-9f ? FloatLanes{} + 1e-9f : x;
        return 20.0f * function<LaneKernel::log10, Doubles> (floored, y, z);
    }
    else
    {
        // x is the envelope, y the makeup and z the mix of each sample.
        const FloatLanes power = function<LaneKernel::exp10, Doubles> ((y - x) / 20.0f, y, z);
        return (power - 1.0f) * z + 1.0f;
    }
}

/** Runs a lane kernel over float arrays (y and z only for the mix factors) in one pass, whole vectors first, then the
    rest padded; out may be x. */
template <LaneKernel kernel, typename Doubles>
KLAM_BODY void overLanes (const float* x, const float* y, const float* z, float* out, int count, float padding) noexcept
{
    constexpr int width = static_cast<int> (sizeof (Doubles) / sizeof (double));
    constexpr bool threeInputs = kernel == LaneKernel::mixFactors;
    using FloatLanes = typename KlamMaths::FloatsOf<Doubles>::Type;
    int i = 0;

    for (; i + width <= count; i += width)
    {
        FloatLanes a, b, c;
        __builtin_memcpy (&a, x + i, sizeof a);
        b = c = a;
        if constexpr (threeInputs)
        {
            __builtin_memcpy (&b, y + i, sizeof b);
            __builtin_memcpy (&c, z + i, sizeof c);
        }
        const FloatLanes result = function<kernel, Doubles> (a, b, c);
        __builtin_memcpy (out + i, &result, sizeof result);
    }

    if (i < count)
    {
        FloatLanes a, b, c;
        for (int k = 0; k < width; ++k)
        {
            const bool inside = i + k < count;
            a[k] = inside ? x[i + k] : padding;
            b[k] = threeInputs && inside ? y[i + k] : padding;
            c[k] = threeInputs && inside ? z[i + k] : padding;
        }
        const FloatLanes result = function<kernel, Doubles> (a, b, c);
        for (int k = 0; i + k < count; ++k)
            out[i + k] = result[k];
    }
}

template <typename Doubles>
KLAM_BODY void log10 (const float* in, float* out, int count) noexcept
{
    overLanes<LaneKernel::log10, Doubles> (in, nullptr, nullptr, out, count, 1.0f);
}

template <typename Doubles>
KLAM_BODY void exp10 (const float* in, float* out, int count) noexcept
{
    overLanes<LaneKernel::exp10, Doubles> (in, nullptr, nullptr, out, count, 0.0f);
}

template <typename Doubles>
KLAM_BODY void convertToDecibels (float* values, int count) noexcept
{
    overLanes<LaneKernel::decibels, Doubles> (values, nullptr, nullptr, values, count, 1.0f);
}

KLAM_BODY void computeTargets (const float* levelDb, const float* thresholdDb, float ratio, float* targetDb,
                               int count) noexcept
{
    for (int i = 0; i < count; ++i)
        targetDb[i] = computeGainReduction (levelDb[i], thresholdDb[i], ratio);
}

// The envelope's state in a vector register whose two lanes carry the same value: comparisons on
// vectors become masks, so every select below is a blend and the loop never branches on the music.
typedef double Lane __attribute__ ((vector_size (2 * sizeof (double))));

KLAM_BODY Lane both (double x) noexcept
{
    return Lane{ x, x };
}

/** The envelope with a fixed release. Both candidates are computed and one is selected, so that the
    loop carries one multiply-add, a select and the floor from one sample to the next. */
KLAM_BODY double runFixedRelease (Ballistics& b, const float* targetDb, float* envelopeDb, int count) noexcept
{
    const Lane zero = {};
    Lane envelope = both (b.envelopeDb), slow = zero, largest = zero;

    for (int i = 0; i < count; ++i)
    {
        Ballistics::step<false> (both (targetDb[i]), envelope, slow, b.attackCoeff, b.releaseCoeff, b.samplePeriod);
        envelopeDb[i] = static_cast<float> (envelope[0]);
        largest = envelope > largest ? envelope : largest;
    }

    b.envelopeDb = envelope[0];
    b.slowDb = 0.0;
    return largest[0];
}

/** The envelope with the automatic release over one stretch of samples inside one peak-hold window.

    The release is Ballistics::step's law with its constants gathered:
        falling = envelope + T ((x - envelope) / fallSeconds - (envelope - slow) / slowPullSeconds)
                = fallKeep envelope + fallToSlow slow + fallToTarget x.
    The slow average is substituted by its own update, slow' = slowKeep slow + slowGain envelope, so
    that each sample's fall waits on the envelope alone: the slow average of two samples back, which
    is ready long before, carries the rest. (The update takes the envelope before its floor;
    the substitution takes it after, which changes the fall by less than 1e-16 dB.) This is the one place
    the law is written differently, and it must stay so: the real-time path's sound is pinned to these bits. */
struct AutoRelease
{
    double attack, attackRest, fallKeep, fallToSlow, fallToTarget, slowKeep, slowGain;

    explicit AutoRelease (const Ballistics& b) noexcept
        : attack (b.attackCoeff), attackRest (1.0 - b.attackCoeff),
          fallToSlow (b.samplePeriod / Ballistics::slowPullSeconds),
          fallToTarget (b.samplePeriod / Ballistics::fallSeconds),
          slowGain (b.samplePeriod / Ballistics::slowAverageSeconds)
    {
        slowKeep = 1.0 - slowGain;
        fallKeep = 1.0 - fallToTarget - fallToSlow + fallToSlow * slowGain;
        fallToSlow *= slowKeep;
    }
};

/** The running state of the automatic release. */
struct AutoState
{
    Lane envelope, slow, slowBefore, windowMax, largest;
};

KLAM_BODY void runAutoStretch (const AutoRelease& c, AutoState& state, double heldMaxDb, const float* targetDb,
                               float* envelopeDb, int count) noexcept
{
    const Lane zero = {}, heldMax = both (heldMaxDb);
    Lane envelope = state.envelope, slow = state.slow, slowBefore = state.slowBefore;
    Lane windowMax = state.windowMax, largest = state.largest;

    for (int i = 0; i < count; ++i)
    {
        const Lane x = both (targetDb[i]);
        windowMax = x < windowMax ? windowMax : x;
        const Lane xe = windowMax < heldMax ? heldMax : windowMax;

        const Lane attacked = c.attackRest * xe + c.attack * envelope;
        const Lane falling = c.fallKeep * envelope + (c.fallToSlow * slowBefore + c.fallToTarget * xe);
        const Lane released = xe < falling ? falling : xe;
        const Lane next = xe > envelope ? attacked : released;

        slowBefore = slow;
        slow = c.slowKeep * slow + c.slowGain * next;
        envelope = next < Ballistics::floorDb ? zero : next;
        envelopeDb[i] = static_cast<float> (envelope[0]);
        largest = envelope > largest ? envelope : largest;
    }

    state = { envelope, slow, slowBefore, windowMax, largest };
}

/** Ballistics::closeWindow with the ring's maximum taken two slots at a time (max is exact in any order). */
KLAM_BODY void closeWindow (Ballistics& b) noexcept
{
    auto& peaks = b.windowPeaks;
    peaks[static_cast<size_t> (b.windowIndex)] = b.windowMax;
    b.windowMax = 0.0;
    b.windowIndex = (b.windowIndex + 1) % Ballistics::numWindows;
    b.windowCountdown = b.windowLength;

    // Every slot but the one the next completed window overwrites, which reads 0 meanwhile.
    static_assert (Ballistics::numWindows % 2 == 0);
    const auto next = static_cast<size_t> (b.windowIndex);
    const double kept = peaks[next];
    peaks[next] = 0.0;
    Lane held = {};

    for (size_t j = 0; j + 1 < peaks.size(); j += 2)
    {
        const Lane pair = { peaks[j], peaks[j + 1] };
        held = held < pair ? pair : held;
    }

    peaks[next] = kept;
    b.heldMax = held[0] < held[1] ? held[1] : held[0];
}

KLAM_BODY double runAutoRelease (Ballistics& b, const float* targetDb, float* envelopeDb, int count) noexcept
{
    const AutoRelease c (b);
    AutoState state;
    state.envelope = both (b.envelopeDb);
    state.slow = both (b.slowDb);
    // The slow average before the previous sample's update, recovered from the one after it: the
    // substitution needs it for the first sample only.
    state.slowBefore = both ((b.slowDb - c.slowGain * b.envelopeDb) / c.slowKeep);
    state.windowMax = both (b.windowMax);
    state.largest = Lane{};

    for (int i = 0; i < count;)
    {
        // Up to and including the sample that completes the running window.
        const int stretch = std::min (count - i, b.windowCountdown);
        runAutoStretch (c, state, b.heldMax, targetDb + i, envelopeDb + i, stretch);
        i += stretch;
        b.windowCountdown -= stretch;

        if (b.windowCountdown <= 0)
        {
            b.windowMax = state.windowMax[0];
            closeWindow (b);
            state.windowMax = Lane{};
        }
    }

    b.envelopeDb = state.envelope[0];
    b.slowDb = state.slow[0];
    b.windowMax = state.windowMax[0];
    return state.largest[0];
}

KLAM_BODY float runEnvelope (Ballistics& b, const float* targetDb, float* envelopeDb, int count) noexcept
{
    const double largest = b.autoRelease ? runAutoRelease (b, targetDb, envelopeDb, count)
                                         : runFixedRelease (b, targetDb, envelopeDb, count);
    return static_cast<float> (largest);
}

template <typename Doubles>
KLAM_BODY void convertToMixFactors (const float* envelopeDb, const float* makeupDb, const float* mix, float* factors,
                                    int count) noexcept
{
    // Padded with no gain change, no makeup and no mix: a factor of 1.
    overLanes<LaneKernel::mixFactors, Doubles> (envelopeDb, makeupDb, mix, factors, count, 0.0f);
}

template <typename Floats>
KLAM_BODY float applyFactors (float* samples, const float* factors, int count) noexcept
{
    constexpr int width = widthOf<Floats>;
    int i = 0;
    Floats peaks = {};

    for (; i + width <= count; i += width)
    {
        const Floats y = load<Floats> (samples + i) * load<Floats> (factors + i);
        store (samples + i, y);
        peaks = larger (finiteAbs (y), peaks);
    }

    float peak = largestLane (peaks);

    for (; i < count; ++i)
    {
        samples[i] *= factors[i];
        peak = larger (finiteAbs (samples[i]), peak);
    }

    return peak;
}
template <typename Floats, typename Doubles>
KLAM_BODY float runChunk (Ballistics& b, const ChunkKernels::ChunkWork& w, float& inputPeak, float& outputPeak) noexcept
{
    if (w.detect)
    {
        std::fill (w.levelDb, w.levelDb + w.count, 0.0f);
        for (int k = 0; k < w.numChannels; ++k)
            inputPeak = std::max (inputPeak, accumulateDetector<Floats> (w.channels[k] + w.start, w.levelDb, w.count));
    }

    convertToDecibels<Doubles> (w.levelDb, w.count);
    computeTargets (w.levelDb, w.thresholdDb, w.ratio, w.targetDb, w.count);
    const float largest = runEnvelope (b, w.targetDb, w.envelopeDb, w.count);
    convertToMixFactors<Doubles> (w.envelopeDb, w.makeupDb, w.mix, w.factors, w.count);

    for (int k = 0; k < w.numChannels; ++k)
        outputPeak = std::max (outputPeak, applyFactors<Floats> (w.channels[k] + w.start, w.factors, w.count));

    return largest;
}
} // namespace bodies

// One function per kernel that takes the path's instruction set and inlines the body, and the table.
#define KLAM_KERNEL_TABLE(space, label, attributes, Floats, Doubles)                                                   \
    namespace space                                                                                                    \
    {                                                                                                                  \
    attributes float accumulateDetector (const float* s, float* d, int n) noexcept                                     \
    {                                                                                                                  \
        return bodies::accumulateDetector<Floats> (s, d, n);                                                           \
    }                                                                                                                  \
    attributes float filterPairIntoDetector (Biquad& fl, Biquad& fr, const float* l, const float* r, float* d,         \
                                             int n) noexcept                                                           \
    {                                                                                                                  \
        return bodies::filterPairIntoDetector (fl, fr, l, r, d, n);                                                    \
    }                                                                                                                  \
    attributes float filterIntoDetector (Biquad& f, const float* s, float* d, int n) noexcept                          \
    {                                                                                                                  \
        return bodies::filterIntoDetector (f, s, d, n);                                                                \
    }                                                                                                                  \
    attributes void convertToDecibels (float* v, int n) noexcept                                                       \
    {                                                                                                                  \
        bodies::convertToDecibels<Doubles> (v, n);                                                                     \
    }                                                                                                                  \
    attributes void computeTargets (const float* l, const float* t, float ratio, float* g, int n) noexcept             \
    {                                                                                                                  \
        bodies::computeTargets (l, t, ratio, g, n);                                                                    \
    }                                                                                                                  \
    attributes float runEnvelope (Ballistics& b, const float* g, float* e, int n) noexcept                             \
    {                                                                                                                  \
        return bodies::runEnvelope (b, g, e, n);                                                                       \
    }                                                                                                                  \
    attributes void convertToMixFactors (const float* e, const float* m, const float* w, float* f, int n) noexcept     \
    {                                                                                                                  \
        bodies::convertToMixFactors<Doubles> (e, m, w, f, n);                                                          \
    }                                                                                                                  \
    attributes float runChunk (Ballistics& b, const ChunkKernels::ChunkWork& w, float& in, float& out) noexcept        \
    {                                                                                                                  \
        return bodies::runChunk<Floats, Doubles> (b, w, in, out);                                                      \
    }                                                                                                                  \
    attributes void log10 (const float* x, float* y, int n) noexcept                                                   \
    {                                                                                                                  \
        bodies::log10<Doubles> (x, y, n);                                                                              \
    }                                                                                                                  \
    attributes void exp10 (const float* x, float* y, int n) noexcept                                                   \
    {                                                                                                                  \
        bodies::exp10<Doubles> (x, y, n);                                                                              \
    }                                                                                                                  \
    attributes float applyFactors (float* s, const float* f, int n) noexcept                                           \
    {                                                                                                                  \
        return bodies::applyFactors<Floats> (s, f, n);                                                                 \
    }                                                                                                                  \
    const ChunkKernels::Table table = { label,                                                                         \
                                        accumulateDetector,                                                            \
                                        filterPairIntoDetector,                                                        \
                                        filterIntoDetector,                                                            \
                                        convertToDecibels,                                                             \
                                        computeTargets,                                                                \
                                        runEnvelope,                                                                   \
                                        convertToMixFactors,                                                           \
                                        applyFactors,                                                                  \
                                        runChunk,                                                                      \
                                        log10,                                                                         \
                                        exp10 };                                                                       \
    }

KLAM_KERNEL_TABLE (portablePath, "portable", , Floats4, KlamMaths::Doubles2)

#if defined(__x86_64__) && defined(__GNUC__)
KLAM_KERNEL_TABLE (v3Path, "x86-64-v3", __attribute__ ((target ("avx2,fma"))), Floats8, KlamMaths::Doubles4)
#endif
} // namespace

const ChunkKernels::Table& ChunkKernels::portable() noexcept
{
    return portablePath::table;
}

const ChunkKernels::Table* ChunkKernels::x86_64_v3() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    // Asked at run time rather than through an ifunc, whose resolver would run before a sanitizer's
    // runtime is ready; nothing in the library needs these instructions to load.
    static const bool supported = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return supported ? &v3Path::table : nullptr;
#else
    return nullptr;
#endif
}

const ChunkKernels::Table& ChunkKernels::fastest() noexcept
{
    static const bool portableAsked = []
    {
        const char* asked = std::getenv ("KLAM_CODE_PATH");
        return asked != nullptr && std::strcmp (asked, "portable") == 0;
    }();
    const auto* v3 = portableAsked ? nullptr : x86_64_v3();
    return v3 != nullptr ? *v3 : portable();
}
