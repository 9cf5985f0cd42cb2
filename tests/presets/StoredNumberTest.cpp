/*
 * Passes texts to readStoredNumber and expects exact doubles: trailing text is ignored, an
 * exponent far too large gives infinity with the number's sign, and one far too small gives zero.
 */
#include "presets/StoredNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (StoredNumber, ReadsAsTheFrameworkDoesUnlessTheExponentWouldOverflowIt)
{
    constexpr double inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* text;
        double value;
    };

    const Case cases[] = {
        { "60.0", 60.0 },
        { "  -2.5e1 dB", -25.0 },
        { "+.5E+0002", 50.0 },
        { "1e0000000000000000000002", 100.0 },
        { "6e", 6.0 },
        { "e5", 0.0 },
        { "1.2.3e1", 1.2 },
        { "-inf", -inf },
        { "1e400", inf },
        { "1e900000000000", inf },
        { "-1e900000000000", -inf },
        { "2.5e-900000000000", 0.0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (readStoredNumber (c.text), c.value) << c.text;

    // Checked apart from the table because NaN never equals itself.
    EXPECT_TRUE (std::isnan (readStoredNumber ("nan")));
}
