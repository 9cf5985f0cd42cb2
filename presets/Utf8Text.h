#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <limits>

/** Reads stored bytes as UTF-8 text up to the first zero byte; false when they are not valid
    UTF-8. The framework's text code reads past the end of a broken sequence, so stored data is
    checked before it gets there. */
inline bool readUtf8Text (const char* bytes, size_t numBytes, juce::String& text)
{
    if (bytes == nullptr || numBytes == 0)
        return false;

    if (const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, numBytes)))
        numBytes = static_cast<size_t> (zero - bytes);

    if (numBytes > static_cast<size_t> (std::numeric_limits<int>::max())
        || !juce::CharPointer_UTF8::isValidString (bytes, static_cast<int> (numBytes)))
        return false;

    text = juce::String::fromUTF8 (bytes, static_cast<int> (numBytes));
    return true;
}
