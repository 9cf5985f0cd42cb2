#pragma once

#include "presets/Utf8Text.h"

/** True when stored XML text holds no processing instruction after its leading declaration.

    The framework's reader loops for ever on a processing instruction followed by text inside an
    element. Nothing this system writes holds one (a '<' in text or attributes is always escaped),
    so such text is refused as unreadable before it reaches the reader.
*/
inline bool hasOnlyLeadingDeclaration (const juce::String& text)
{
    auto body = text.trimStart();

    if (body.startsWith ("<?"))
    {
        const int end = body.indexOf ("?>");

        if (end < 0)
            return false;

        body = body.substring (end + 2);
    }

    return !body.contains ("<?");
}

/** True when stored XML text holds no document type and does not end inside a hexadecimal character
    reference.

    A document type lets the text define entities, which the framework's reader expands without
    limit and may read from other files; nothing this system writes holds one. And on a "&#x" whose
    digits run to the end of the text, the reader steps past the text's terminating zero and reads on
    beyond its end. */
inline bool hasNoDocumentTypeOrOpenReference (const juce::String& text)
{
    if (text.containsIgnoreCase ("<!DOCTYPE"))
        return false;

    const int reference = juce::jmax (text.lastIndexOf ("&#x"), text.lastIndexOf ("&#X"));
    return reference < 0 || !text.substring (reference + 3).containsOnly ("0123456789abcdefABCDEF");
}

/** True when the framework's reader can be handed stored XML text safely. */
inline bool isReadableStoredXmlText (const juce::String& text)
{
    return hasOnlyLeadingDeclaration (text) && hasNoDocumentTypeOrOpenReference (text);
}

/** Parses stored XML text, or gives nothing when it holds what the framework's reader cannot take. */
inline std::unique_ptr<juce::XmlElement> parseStoredXml (const juce::String& text)
{
    if (!isReadableStoredXmlText (text))
        return {};

    return juce::parseXML (text);
}

/** True when a stored XML settings file can be handed to the framework's reader: well-formed UTF-8
    (after an optional byte order mark) that isReadableStoredXmlText accepts.

    The framework's settings reader first tries its binary format on any file that begins with that
    format's tag ("PROP", or "CPRP" when compressed), and trusts the count that follows: the lowest int
    there overflows its loop. This system only ever writes XML, so such a file is refused too. */
inline bool isReadableStoredXmlFile (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (!file.loadFileAsData (bytes))
        return false;

    if (bytes.isEmpty())
        return true;

    const auto* start = static_cast<const char*> (bytes.getData());

    if (bytes.getSize() >= 4 && (std::memcmp (start, "PROP", 4) == 0 || std::memcmp (start, "CPRP", 4) == 0))
        return false;

    const bool marked = bytes.getSize() >= 3 && std::memcmp (start, "\xEF\xBB\xBF", 3) == 0;
    juce::String text;

    return readUtf8Text (start + (marked ? 3 : 0), bytes.getSize() - (marked ? 3 : 0), text)
           && isReadableStoredXmlText (text);
}
