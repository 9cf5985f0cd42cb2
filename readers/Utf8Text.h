#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <limits>

/** True when the bytes, up to the first zero byte or the end, are well-formed UTF-8: no overlong
    form, no surrogate, nothing past U+10FFFF, no sequence cut short.

    The framework's own check lets overlong forms through, and its strings copy such bytes as they are
    into room measured for the shorter form: a heap overflow. Its text code also reads past the end of a
    broken sequence. So text from outside is checked here before any of it becomes a string. */
inline bool isWellFormedUtf8 (const char* text, size_t numBytes)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    size_t i = 0;

    while (i < numBytes && bytes[i] != 0)
    {
        const unsigned char lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The lead byte fixes the length and, for the second byte, a narrower range that rules out
        // overlong forms (E0, F0), surrogates (ED) and code points past U+10FFFF (F4).
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;

        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        else
            return false;

        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
        else if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;

        if (numBytes - i < length || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        for (size_t k = 2; k < length; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;

        i += length;
    }

    return true;
}

/** Reads stored bytes as UTF-8 text up to the first zero byte; false when they are not well-formed
    UTF-8 (see isWellFormedUtf8). */
inline bool readUtf8Text (const char* bytes, size_t numBytes, juce::String& text)
{
    if (bytes == nullptr || numBytes == 0)
        return false;

    if (const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, numBytes)))
        numBytes = static_cast<size_t> (zero - bytes);

    if (numBytes > static_cast<size_t> (std::numeric_limits<int>::max()) || !isWellFormedUtf8 (bytes, numBytes))
        return false;

    text = juce::String::fromUTF8 (bytes, static_cast<int> (numBytes));
    return true;
}
