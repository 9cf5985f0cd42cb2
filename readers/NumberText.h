#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <limits>

/** The number a text from outside holds (a stored value, a value a host's user typed), read as the
    framework reads it, except for an exponent too long for the framework: its reader gathers the
    exponent's digits in an int without a limit, so "1e9000000000" overflows it (undefined
    behaviour, a value from nowhere). Such an exponent is read as 9999 instead, far past what a
    double can hold, so the number is the infinity or the zero it stands for. */
inline double readNumberText (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();

    if (*p == '-' || *p == '+')
        ++p;

    for (bool point = false; p.isDigit() || (*p == '.' && !point); ++p)
        point = point || *p == '.';

    if (*p != 'e' && *p != 'E')
        return text.getDoubleValue();

    ++p;

    if (*p == '-' || *p == '+')
        ++p;

    while (*p == '0')
        ++p;

    const auto firstDigit = p;
    int numDigits = 0;

    for (; p.isDigit(); ++p)
        ++numDigits;

    constexpr int longestExponent = 4;

    if (numDigits <= longestExponent)
        return text.getDoubleValue();

    const auto start = text.getCharPointer();
    return (juce::String (start, firstDigit) + "9999" + juce::String (p)).getDoubleValue();
}

/** The whole number a text from outside begins with, read as the framework reads it (space, an optional
    minus, digits; none gives 0), except that it is held at the int's limits: the framework's
    reader wraps a longer number round, and negating the lowest int overflows it. */
inline int readWholeNumberText (const juce::String& text)
{
    constexpr int64_t beyondLimits = int64_t{ std::numeric_limits<int>::max() } + 1;
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';

    if (negative)
        ++p;

    int64_t magnitude = 0;

    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = std::min (magnitude * 10 + static_cast<int64_t> (*p - '0'), beyondLimits);

    return static_cast<int> (juce::jlimit (int64_t{ std::numeric_limits<int>::min() },
                                           int64_t{ std::numeric_limits<int>::max() },
                                           negative ? -magnitude : magnitude));
}
