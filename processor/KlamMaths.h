#pragma once

#include <cstdint>
#include <cstring>

/** The logarithm and power of the signal path, and the exponential and trigonometry of its per-block
    coefficients, written out in plain arithmetic so that every processor and every C library give the
    same bits.

    The float kernels work in double on the float's exponent and mantissa: each result is the double
    approximation (relative error below 1e-9, thirty times finer than half a float ulp) rounded once to
    float, so it lies within one float ulp of the exact value and is nearly always the correctly rounded
    float. They are templates on a GCC vector of doubles, so that each code path's loops run them as
    many lanes at a time as its registers hold; a one-lane vector gives the scalar function with the
    same operations.

    Nothing here may be contracted into fused multiply-adds or reassociated: every file that includes
    this header is compiled with -ffp-contract=off, and the order of each expression is the order the
    error bounds were worked out for.
*/
namespace KlamMaths
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double Doubles1 __attribute__ ((vector_size (1 * sizeof (double))));
typedef double Doubles2 __attribute__ ((vector_size (2 * sizeof (double))));
typedef double Doubles4 __attribute__ ((vector_size (4 * sizeof (double))));
typedef float Floats1 __attribute__ ((vector_size (1 * sizeof (float))));
typedef float Floats2 __attribute__ ((vector_size (2 * sizeof (float))));
typedef float Floats4 __attribute__ ((vector_size (4 * sizeof (float))));

/** The float vector with as many lanes as a double vector. */
template <typename Doubles>
struct FloatsOf;
template <>
struct FloatsOf<Doubles1>
{
    using Type = Floats1;
};
template <>
struct FloatsOf<Doubles2>
{
    using Type = Floats2;
};
template <>
struct FloatsOf<Doubles4>
{
    using Type = Floats4;
};

#define KLAM_MATHS_INLINE inline __attribute__ ((always_inline))

namespace detail
{
template <typename Doubles>
struct Lanes
{
    // Unsigned 64-bit integers of the same width, so that shifts are logical.
    typedef unsigned long long Bits __attribute__ ((vector_size (sizeof (Doubles))));

    static KLAM_MATHS_INLINE Bits bitsOf (Doubles d) noexcept
    {
        Bits b;
        __builtin_memcpy (&b, &d, sizeof b);
        return b;
    }

    static KLAM_MATHS_INLINE Doubles fromBits (Bits b) noexcept
    {
        Doubles d;
        __builtin_memcpy (&d, &b, sizeof d);
        return d;
    }
};

constexpr double largestFloat = 3.40282346638528859812e+38;
constexpr double infinity = __builtin_inf();
constexpr double roundingShift = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
constexpr double sqrtTwo = 1.41421356237309504880;
} // namespace detail

/** log10 of each lane, for positive normal float values and +infinity (which gives +infinity). The
    callers floor their levels first; zero, subnormals, negatives and NaN are outside the domain. */
template <typename Doubles>
KLAM_MATHS_INLINE Doubles log10Lanes (Doubles x) noexcept
{
    using L = detail::Lanes<Doubles>;
    const auto bits = L::bitsOf (x);

    // x = 2^e m with m in [1, 2), then moved to [sqrt 1/2, sqrt 2) so that |s| below stays under 0.172.
    const Doubles exponentField = L::fromBits ((bits >> 52) | 0x4330000000000000ull) - 4503599627370496.0;
    Doubles m = L::fromBits ((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
    Doubles e = exponentField - 1023.0;
    const auto above = m > detail::sqrtTwo;
    m = above ? m * 0.5 : m;
    e = above ? e + 1.0 : e;

    // ln m = 2 atanh s = 2 (s + s^3/3 + s^5/5 + ...), s = (m - 1) / (m + 1), to s^11: the first term left
    // out is below 1e-10 of the sum, and near m = 1 the error stays relative to s. The polynomial in
    // z = s^2 is evaluated in pairs (Estrin's scheme), which shortens the chain of dependent steps.
    const Doubles s = (m - 1.0) / (m + 1.0);
    const Doubles z = s * s;
    const Doubles z2 = z * z;
    const Doubles low = (Doubles{} + 2.0) + z * (2.0 / 3.0);
    const Doubles middle = (Doubles{} + 2.0 / 5.0) + z * (2.0 / 7.0);
    const Doubles high = (Doubles{} + 2.0 / 9.0) + z * (2.0 / 11.0);
    const Doubles p = low + z2 * (middle + z2 * high);
    const Doubles lnM = s * p;

    // log10 x = e log10 2 + ln m log10 e; e is 0 exactly where the result is small, so the sum never
    // cancels.
    const Doubles result = e * 0.30102999566398119521 + lnM * 0.43429448190325182765;
    return x > detail::largestFloat ? Doubles{} + detail::infinity : result;
}

/** 10^x of each lane, for any x: 0 below about -45.2 (the float result underflows), +infinity above
    about 38.5, NaN for NaN. The result rounded to float is what the callers use. */
template <typename Doubles>
KLAM_MATHS_INLINE Doubles exp10Lanes (Doubles x) noexcept
{
    using L = detail::Lanes<Doubles>;

    // 10^x = 2^t, t = x log2 10, split into an integer k and f in [-1/2, 1/2]. Far outside the float
    // range t is held at a value that still underflows or overflows float but keeps k a valid exponent.
    Doubles t = x * 3.32192809488736234787;
    t = t < -200.0 ? Doubles{} - 200.0 : t;
    t = t > 200.0 ? Doubles{} + 200.0 : t;
    const Doubles shifted = t + detail::roundingShift;
    const Doubles k = shifted - detail::roundingShift;
    const Doubles f = t - k; // exact: k is the integer nearest t

    // 2^f = e^(f ln 2) by its series to (f ln 2)^9 / 9!, the first term left out below 1e-11 of the sum,
    // evaluated in pairs (Estrin's scheme) for a shorter chain of dependent steps.
    const Doubles f2 = f * f;
    const Doubles f4 = f2 * f2;
    const Doubles c01 = (Doubles{} + 1.0) + f * 6.9314718055994530942e-01;
    const Doubles c23 = (Doubles{} + 2.4022650695910071233e-01) + f * 5.5504108664821579953e-02;
    const Doubles c45 = (Doubles{} + 9.6181291076284771619e-03) + f * 1.3333558146428443421e-03;
    const Doubles c67 = (Doubles{} + 1.5403530393381608776e-04) + f * 1.5252733804059840280e-05;
    const Doubles c89 = (Doubles{} + 1.3215486790144309489e-06) + f * 1.01780860092397e-07;
    const Doubles p = (c01 + f2 * c23) + f4 * ((c45 + f2 * c67) + f4 * c89);

    // 2^k from its exponent field: the low bits of `shifted` hold k, which lies within +-201.
    const auto scaleBits = (L::bitsOf (shifted) - 0x4338000000000000ull + 1023ull) << 52;
    const Doubles result = p * L::fromBits (scaleBits);
    return x != x ? x : result;
}

/** e^x for x at most 0, as the per-block one-pole coefficients exp (-1 / (time × rate)) need it: within
    a few double ulps of the exact value, and the same bits on every system. Below -700 it gives 0. */
inline double expOfNonPositive (double x) noexcept
{
    if (!(x > -700.0))
        return x != x ? x : 0.0;

    // e^x = 2^k e^r, r = x - k ln 2 in [-0.35, 0.35], with ln 2 in two parts so that k ln 2 is exact enough.
    const double k = (x * 1.44269504088896340736 + detail::roundingShift) - detail::roundingShift;
    const double r = (x - k * 6.93147180369123816490e-01) - k * 1.90821492927058770002e-10;

    // The series to r^17 / 17!: the first term left out is below 1e-17 of the sum.
    double p = 1.0;
    for (int n = 17; n >= 1; --n)
        p = p * r / static_cast<double> (n) + 1.0;

    std::uint64_t bits = static_cast<std::uint64_t> (static_cast<std::int64_t> (k) + 1023) << 52;
    double scale;
    std::memcpy (&scale, &bits, sizeof scale);
    return p * scale;
}

/** The sine and cosine of x for |x| up to a few hundred, to a few double ulps, the same on every system. */
inline void sinCos (double x, double& sine, double& cosine) noexcept
{
    // x = k pi/2 + r, r in [-pi/4, pi/4], with pi/2 in two parts: the first has 33 bits, so k times
    // it is exact.
    const double k = (x * 0.63661977236758134308 + detail::roundingShift) - detail::roundingShift;
    const double r = (x - k * 1.57079632673412561417e+00) - k * 6.07710050650619224932e-11;
    const double z = r * r;

    // Taylor series to r^19 and r^18: the first term left out is below 1e-19 at pi/4.
    double s = 1.0, c = 1.0;
    for (int n = 19; n >= 3; n -= 2)
        s = 1.0 - s * z / static_cast<double> (n * (n - 1));
    for (int n = 18; n >= 2; n -= 2)
        c = 1.0 - c * z / static_cast<double> (n * (n - 1));
    s = s * r;

    const auto quadrant = static_cast<std::int64_t> (k) & 3;
    const double sinR = quadrant == 0 ? s : (quadrant == 1 ? c : (quadrant == 2 ? -s : -c));
    const double cosR = quadrant == 0 ? c : (quadrant == 1 ? -s : (quadrant == 2 ? -c : s));
    sine = sinR;
    cosine = cosR;
}

/** log10 of one float value, as log10Lanes. */
inline float log10 (float x) noexcept
{
    return static_cast<float> (log10Lanes (Doubles1{ x })[0]);
}

/** 10^x of one float value, as exp10Lanes. */
inline float exp10 (float x) noexcept
{
    return static_cast<float> (exp10Lanes (Doubles1{ x })[0]);
}

#undef KLAM_MATHS_INLINE
#pragma GCC diagnostic pop
} // namespace KlamMaths
