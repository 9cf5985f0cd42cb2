// This file is compiled with -fno-math-errno -fno-trapping-math and without LTO (see CMakeLists.txt) so
// that GCC vectorises the two loops below with glibc's vector maths library. The declarations must come
// before any header that declares the same functions without the simd attribute. Neither flag assumes
// finite values: NaN and infinities keep their meaning in every comparison.
// Clang (the sanitizer and fuzz builds) has no simd attribute and keeps the scalar calls, as does the Windows
// build, whose C library has no vector variants.
#if !defined(__clang__) && defined(__linux__)
extern "C"
{
    __attribute__ ((__simd__ ("notinbranch"), const, nothrow)) float log10f (float);
    __attribute__ ((__simd__ ("notinbranch"), const, nothrow)) float exp10f (float);
}
#else
#include <math.h>
#endif

#if defined(_WIN32)
namespace
{
// The Windows C library has no exp10f.
inline float exp10f (float x) noexcept
{
    return powf (10.0f, x);
}
} // namespace
#endif

#include "processor/ChunkKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
constexpr float largestFinite = 3.40282347e+38f;

inline float finiteAbs (float x) noexcept
{
    const float a = __builtin_fabsf (x);
    return a <= largestFinite ? a : 0.0f;
}

inline float larger (float a, float b) noexcept
{
    return a > b ? a : b;
}

#if defined(__SSE2__)
inline __m128 finiteAbs (__m128 x) noexcept
{
    const __m128 a = _mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
    // The comparison is false for NaN and infinity, which clears them to 0.
    return _mm_and_ps (a, _mm_cmple_ps (a, _mm_set1_ps (largestFinite)));
}

inline float largestLane (__m128 v) noexcept
{
    v = _mm_max_ps (v, _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 0, 3, 2)));
    v = _mm_max_ps (v, _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1)));
    return _mm_cvtss_f32 (v);
}
#endif
} // namespace

float ChunkKernels::accumulateDetector (const float* samples, float* detector, int count) noexcept
{
    int i = 0;
    float peak = 0.0f;

#if defined(__SSE2__)
    __m128 peaks = _mm_setzero_ps();

    for (; i + 4 <= count; i += 4)
    {
        const __m128 a = finiteAbs (_mm_loadu_ps (samples + i));
        _mm_storeu_ps (detector + i, _mm_max_ps (_mm_loadu_ps (detector + i), a));
        peaks = _mm_max_ps (peaks, a);
    }

    peak = largestLane (peaks);
#endif

    for (; i < count; ++i)
    {
        const float a = finiteAbs (samples[i]);
        detector[i] = larger (a, detector[i]);
        peak = larger (a, peak);
    }

    return peak;
}

void ChunkKernels::convertToDecibels (float* values, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        values[i] = 20.0f * log10f (values[i] < 1e-9f ? 1e-9f : values[i]);
}

void ChunkKernels::convertToMixFactors (float* gainDb, const float* mix, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        gainDb[i] = (exp10f (gainDb[i] / 20.0f) - 1.0f) * mix[i] + 1.0f;
}

float ChunkKernels::applyFactors (float* samples, const float* factors, int count) noexcept
{
    int i = 0;
    float peak = 0.0f;

#if defined(__SSE2__)
    __m128 peaks = _mm_setzero_ps();

    for (; i + 4 <= count; i += 4)
    {
        const __m128 y = _mm_mul_ps (_mm_loadu_ps (samples + i), _mm_loadu_ps (factors + i));
        _mm_storeu_ps (samples + i, y);
        peaks = _mm_max_ps (peaks, finiteAbs (y));
    }

    peak = largestLane (peaks);
#endif

    for (; i < count; ++i)
    {
        samples[i] *= factors[i];
        peak = larger (finiteAbs (samples[i]), peak);
    }

    return peak;
}
