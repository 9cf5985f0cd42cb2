#pragma once

#include "readers/ForeignFile.h"
#include "readers/Utf8Text.h"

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

/** True when no element of stored XML text lies more than `maxDepth` elements deep.

    The framework's reader recurses once per level, so a file of a few hundred thousand nested
    elements overflows the stack. Nothing this system writes goes deeper than four levels. */
inline bool hasNestingWithin (const juce::String& text, int maxDepth)
{
    int depth = 0;

    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        if (*p != '<')
            continue;

        const auto next = p[1];

        // Comments and character data nest nothing, whatever '<' they hold.
        if (next == '!')
        {
            const bool comment = p.compareUpTo (juce::CharPointer_ASCII ("<!--"), 4) == 0;

            if (comment || p.compareUpTo (juce::CharPointer_ASCII ("<![CDATA["), 9) == 0)
            {
                const int end = p.indexOf (juce::CharPointer_ASCII (comment ? "-->" : "]]>"));

                if (end < 0)
                    return true; // unterminated: the reader stops there

                p += end + 2;
            }

            continue;
        }

        if (next == '/')
        {
            depth = juce::jmax (0, depth - 1);
            continue;
        }

        if (!juce::CharacterFunctions::isLetter (next) && next != '_' && next != ':')
            continue;

        // An opening tag: it nests unless it closes itself. Quoted values may hold '>' and "/>".
        juce::juce_wchar quote = 0, previous = 0;

        for (++p; !p.isEmpty() && (quote != 0 || *p != '>'); ++p)
        {
            if (quote != 0 && *p == quote)
                quote = 0;
            else if (quote == 0 && (*p == '"' || *p == '\''))
                quote = *p;

            previous = *p;
        }

        if (p.isEmpty())
            return true; // cut short: the reader stops there

        if (previous != '/' && ++depth > maxDepth)
            return false;
    }

    return true;
}

/** True when the framework's reader can be handed stored XML text safely. */
inline bool isReadableStoredXmlText (const juce::String& text)
{
    constexpr int deepestStoredNesting = 64;
    return hasOnlyLeadingDeclaration (text) && hasNoDocumentTypeOrOpenReference (text)
           && hasNestingWithin (text, deepestStoredNesting);
}

/** Parses stored XML text, or gives nothing when it holds what the framework's reader cannot take. */
inline std::unique_ptr<juce::XmlElement> parseStoredXml (const juce::String& text)
{
    if (!isReadableStoredXmlText (text))
        return {};

    return juce::parseXML (text);
}

/** The XML of a state blob, as the framework's getXmlFromBinary reads it, with its text checked. */
inline std::unique_ptr<juce::XmlElement> parseStoredStateBlob (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return {};

    const auto length = static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

    if (length <= 0)
        return {};

    juce::String text;

    if (!readUtf8Text (static_cast<const char*> (data) + 8, static_cast<size_t> (juce::jmin (length, sizeInBytes - 8)),
                       text))
        return {};

    return parseStoredXml (text);
}

/** The most bytes a stored XML file (a preset, a settings file) may hold: far more than any this system
    writes. */
inline constexpr size_t maxStoredXmlFileBytes = 16 * 1024 * 1024;

/** The text of a stored XML file: false, with `problem` set when given, when it cannot be read (it is
    not a regular file, it is larger than maxStoredXmlFileBytes, a read fails) or is not well-formed UTF-8
    (a byte order mark, as an editor may leave it, is not part of the text). An empty file is empty text. */
inline bool readStoredXmlFileText (const juce::File& file, juce::String& text, juce::String* problem = nullptr)
{
    juce::MemoryBlock bytes;
    juce::String error;
    text.clear();

    if (!ForeignFile::readAll (file, maxStoredXmlFileBytes, bytes, error))
    {
        if (problem != nullptr)
            *problem = error;

        return false;
    }

    if (bytes.isEmpty())
        return true;

    const auto* start = static_cast<const char*> (bytes.getData());
    const bool marked = bytes.getSize() >= 3 && std::memcmp (start, "\xEF\xBB\xBF", 3) == 0;
    return readUtf8Text (start + (marked ? 3 : 0), bytes.getSize() - (marked ? 3 : 0), text);
}

/** Parses a stored XML file (a user preset), or gives nothing when it cannot be read safely. */
inline std::unique_ptr<juce::XmlElement> parseStoredXmlFile (const juce::File& file)
{
    juce::String text;
    return readStoredXmlFileText (file, text) ? parseStoredXml (text) : nullptr;
}

/** True when no element below `element` holds text and elements side by side.

    The framework's settings reader writes a value's nested elements back out as one line, and an
    element that follows text there is written as if indented: its own children then write a missing
    line break, a null pointer, and crash. The framework never writes text beside elements. */
inline bool hasNoMixedContent (const juce::XmlElement& element)
{
    bool text = false, elements = false;

    for (const auto* child : element.getChildIterator())
    {
        if (child->isTextElement())
            text = text || child->getText().containsNonWhitespaceChars();
        else if (elements = true; !hasNoMixedContent (*child))
            return false;
    }

    return !(text && elements);
}

/** True when a stored XML settings file can be handed to the framework's reader: well-formed UTF-8
    (after an optional byte order mark) that isReadableStoredXmlText accepts, without mixed content
    (see hasNoMixedContent).

    The framework's settings reader first tries its binary format on any file that begins with that
    format's tag ("PROP", or "CPRP" when compressed), and trusts the count that follows: the lowest int
    there overflows its loop. This system only ever writes XML, so such a file is refused too. */
inline bool isReadableStoredXmlFile (const juce::File& file)
{
    juce::String text;

    if (!readStoredXmlFileText (file, text))
        return false;

    if (text.isEmpty())
        return true;

    if (text.startsWith ("PROP") || text.startsWith ("CPRP") || !isReadableStoredXmlText (text))
        return false;

    // Text the framework cannot parse reads as no settings, safely.
    const auto xml = juce::parseXML (text);
    return xml == nullptr || hasNoMixedContent (*xml);
}
