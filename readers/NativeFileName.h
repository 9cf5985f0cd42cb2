#pragma once

#include "readers/Utf8Text.h"

#include <string>

/** A file name as Linux gives it (any bytes but '/' and zero) held in a string without loss, and back.

    A name from an old drive may be Latin-1 or any other encoding. Each byte that starts no well-formed UTF-8
    sequence is held as U+DC00 plus the byte, a code point that no well-formed text holds (a lone surrogate), and
    toBytes gives the byte back; the framework's text code never decodes the original bytes, which it cannot do
    safely. Windows names are UTF-16 and need none of this. */
struct NativeFileName final
{
    /** The name of the zero-terminated `bytes`. */
    static juce::String fromBytes (const char* bytes)
    {
        const auto* b = reinterpret_cast<const unsigned char*> (bytes);
        const size_t size = std::strlen (bytes);
        std::u32string points;

        for (size_t i = 0; i < size;)
        {
            const unsigned char lead = b[i];
            const size_t length = lead < 0x80                    ? 1
                                  : lead >= 0xC2 && lead <= 0xDF ? 2
                                  : lead >= 0xE0 && lead <= 0xEF ? 3
                                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                 : 0;

            if (length == 0 || size - i < length || !isWellFormedUtf8 (bytes + i, length))
            {
                points.push_back (escapeBase + lead);
                ++i;
                continue;
            }

            char32_t point = length == 1 ? lead : lead & (0x7f >> length);

            for (size_t k = 1; k < length; ++k)
                point = (point << 6) | (b[i + k] & 0x3f);

            points.push_back (point);
            i += length;
        }

        points.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (points.data())));
    }

    /** The bytes of a name that fromBytes made (or of any text), for the system's calls. */
    static std::string toBytes (const juce::String& name)
    {
        std::string bytes;

        for (auto p = name.getCharPointer(); !p.isEmpty();)
        {
            const auto c = static_cast<char32_t> (p.getAndAdvance());

            if (c >= escapeBase + 0x80 && c <= escapeBase + 0xff)
            {
                bytes.push_back (static_cast<char> (c - escapeBase));
                continue;
            }

            char utf8[4] = {};
            const auto n = juce::CharPointer_UTF8 (utf8).getBytesRequiredFor (static_cast<juce::juce_wchar> (c));
            juce::CharPointer_UTF8 out (utf8);
            out.write (static_cast<juce::juce_wchar> (c));
            bytes.append (utf8, n);
        }

        return bytes;
    }

    /** The text with each byte that was not UTF-8 shown as U+FFFD, for messages and the summary. */
    static juce::String printable (const juce::String& text)
    {
        juce::String shown;

        for (auto p = text.getCharPointer(); !p.isEmpty();)
        {
            const auto c = static_cast<char32_t> (p.getAndAdvance());
            shown << juce::String::charToString (c >= escapeBase + 0x80 && c <= escapeBase + 0xff
                                                     ? static_cast<juce::juce_wchar> (0xfffd)
                                                     : static_cast<juce::juce_wchar> (c));
        }

        return shown;
    }

private:
    static constexpr char32_t escapeBase = 0xdc00;
};
