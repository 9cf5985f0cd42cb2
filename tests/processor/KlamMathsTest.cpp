#include "processor/KlamMaths.h"
#include "EveryCodePath.h"
#include "processor/ChunkKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
float fromBits (uint32_t bits)
{
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

uint32_t bitsOf (float f)
{
    uint32_t bits;
    std::memcpy (&bits, &f, sizeof bits);
    return bits;
}

/** Whether `actual` is one of the two floats around the exact value `exact` (so within one ulp of the
    correctly rounded float); an exact value beyond the float range must give the infinity or the largest float. */
bool isFaithful (float actual, double exact)
{
    const auto nearest = static_cast<float> (exact);
    if (static_cast<double> (nearest) == exact)
        return actual == nearest;
    const float other = std::nextafter (nearest, static_cast<double> (nearest) < exact ? HUGE_VALF : -HUGE_VALF);
    return actual == nearest || actual == other;
}

/** All floats with bit patterns from `first` to `last` in steps of `step`. */
std::vector<float> floatsBetween (float first, float last, uint32_t step)
{
    std::vector<float> values;
    for (uint64_t bits = bitsOf (first); bits <= bitsOf (last); bits += step)
        values.push_back (fromBits (static_cast<uint32_t> (bits)));
    return values;
}

/** Every float in [2^e, 2^(e+1)) of the given sign, for each exponent e. */
std::vector<float> wholeBinades (std::initializer_list<int> exponents, float sign)
{
    std::vector<float> values;
    for (const int e : exponents)
    {
        const auto first = bitsOf (std::ldexp (1.0f, e));
        for (uint32_t m = 0; m < (1u << 23); ++m)
            values.push_back (sign * fromBits (first + m));
    }
    return values;
}

/** Runs one of a table's array kernels and checks each result against a double reference, and that
    every code path gives the same bits. */
template <typename Kernel, typename Reference>
void expectFaithfulOnEveryPath (const std::vector<float>& inputs, Kernel kernel, Reference reference, const char* what)
{
    std::vector<float> first;

    for (const auto* table : everyCodePath())
    {
        std::vector<float> out (inputs.size());
        (table->*kernel) (inputs.data(), out.data(), static_cast<int> (inputs.size()));

        size_t wrong = 0, notNearest = 0;
        float firstWrong = 0.0f;
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            const double exact = reference (static_cast<double> (inputs[i]));
            if (!isFaithful (out[i], exact))
            {
                if (wrong++ == 0)
                    firstWrong = inputs[i];
            }
            notNearest += out[i] != static_cast<float> (exact);
        }

        EXPECT_EQ (wrong, 0u) << what << " on " << table->name << ", first at " << firstWrong << " (" << notNearest
                              << " of " << inputs.size() << " not the nearest float)";

        if (first.empty())
            first = out;
        else
            EXPECT_EQ (std::memcmp (first.data(), out.data(), out.size() * sizeof (float)), 0)
                << what << ": " << table->name << " differs from the portable path";
    }
}
} // namespace

TEST (KlamMaths, Log10IsWithinOneUlpOverTheWholeRangeOfLevels)
{
    // The detector's floor, the binades around full scale and the largest levels whole, and every 97th
    // float between the floor and the largest finite float.
    const auto reference = [] (double x) { return std::log10 (x); };
    for (const int e : { -30, -1, 0, 127 })
        expectFaithfulOnEveryPath (wholeBinades ({ e }, 1.0f), &ChunkKernels::Table::log10, reference, "log10");
    expectFaithfulOnEveryPath (floatsBetween (1e-9f, std::numeric_limits<float>::max(), 97),
                               &ChunkKernels::Table::log10, reference, "log10");
}

TEST (KlamMaths, Exp10IsWithinOneUlpOverTheWholeRangeOfGains)
{
    // Whole binades of both signs, and every 23rd float from the smallest gain that still rounds to a
    // float above 0 to the largest that does not overflow, with the tiny exponents around 0.
    const auto reference = [] (double x) { return std::pow (10.0, x); };
    for (const int e : { -3, 0, 2, 5 })
        for (const float sign : { 1.0f, -1.0f })
            expectFaithfulOnEveryPath (wholeBinades ({ e }, sign), &ChunkKernels::Table::exp10, reference, "exp10");

    std::vector<float> sweep;
    for (const float v : floatsBetween (1e-30f, 38.5f, 23))
        sweep.push_back (v), sweep.push_back (-v);
    for (const float v : floatsBetween (38.5f, 45.0f, 1))
        sweep.push_back (-v);
    expectFaithfulOnEveryPath (sweep, &ChunkKernels::Table::exp10, reference, "exp10");
}

TEST (KlamMaths, EdgesOfTheKernelsDomains)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    for (const auto* table : everyCodePath())
    {
        // log10: the detector floor, full scale, the largest finite level and an infinite one.
        const float levels[] = { 1e-9f, 1.0f, 10.0f, std::numeric_limits<float>::max(), inf };
        float logs[5];
        table->log10 (levels, logs, 5);
        EXPECT_TRUE (isFaithful (logs[0], std::log10 (static_cast<double> (levels[0])))) << table->name;
        EXPECT_EQ (logs[1], 0.0f) << table->name;
        EXPECT_EQ (logs[2], 1.0f) << table->name;
        EXPECT_TRUE (isFaithful (logs[3], std::log10 (static_cast<double> (levels[3])))) << table->name;
        EXPECT_EQ (logs[4], inf) << table->name;

        // exp10: unity at 0, exact powers, 0 far below, infinity far above, NaN stays NaN.
        const float exponents[] = { 0.0f, 1.0f, -2.0f, -inf, -1e30f, 1e30f, inf, nan };
        float powers[8];
        table->exp10 (exponents, powers, 8);
        EXPECT_EQ (powers[0], 1.0f) << table->name;
        EXPECT_EQ (powers[1], 10.0f) << table->name;
        EXPECT_TRUE (isFaithful (powers[2], 0.01)) << table->name;
        EXPECT_EQ (powers[3], 0.0f) << table->name;
        EXPECT_EQ (powers[4], 0.0f) << table->name;
        EXPECT_EQ (powers[5], inf) << table->name;
        EXPECT_EQ (powers[6], inf) << table->name;
        EXPECT_TRUE (std::isnan (powers[7])) << table->name;
    }

    EXPECT_EQ (KlamMaths::log10 (100.0f), 2.0f);
    EXPECT_TRUE (isFaithful (KlamMaths::exp10 (-1.0f), 0.1));
}

TEST (KlamMaths, CoefficientMathsIsWithinAFewDoubleUlpsOfTheLibrary)
{
    // The one-pole coefficients' exponents at every rate and time the settings give, and far beyond;
    // below -700 the coefficient is 0 (the library's value is below 1e-304); the filter's angles up to pi.
    for (double x = -699.0; x < -1e-12; x *= 0.9993)
    {
        const double expected = std::exp (x);
        ASSERT_LE (std::abs (KlamMaths::expOfNonPositive (x) - expected),
                   4.0 * std::numeric_limits<double>::epsilon() * expected)
            << x;
    }
    EXPECT_EQ (KlamMaths::expOfNonPositive (-700.0), 0.0);
    EXPECT_EQ (KlamMaths::expOfNonPositive (0.0), 1.0);
    EXPECT_EQ (KlamMaths::expOfNonPositive (-1e300), 0.0);

    for (double w = 0.0; w <= 3.1416; w += 1.0e-4)
    {
        double sine = 0.0, cosine = 0.0;
        KlamMaths::sinCos (w, sine, cosine);
        ASSERT_NEAR (sine, std::sin (w), 4e-16) << w;
        ASSERT_NEAR (cosine, std::cos (w), 4e-16) << w;
    }
}
