#include "readers/StoredValueTree.h"

#include "readers/Utf8Text.h"

#include <juce_core/juce_core.h>

#include <cstring>

namespace
{
// The value markers the framework writes for each var type.
enum Marker : unsigned char
{
    intMarker = 1,
    boolTrueMarker = 2,
    boolFalseMarker = 3,
    doubleMarker = 4,
    stringMarker = 5,
    int64Marker = 6,
    arrayMarker = 7,
    binaryMarker = 8,
    undefinedMarker = 9
};

// Deeper nesting than this is damage, and it keeps the check's own recursion bounded.
constexpr int maxDepth = 32;

class Reader
{
public:
    Reader (const unsigned char* d, size_t n) : data (d), size (n) {}

    bool atEnd() const { return position == size; }
    size_t remaining() const { return size - position; }

    bool skip (size_t count)
    {
        if (count > remaining())
            return false;

        position += count;
        return true;
    }

    bool readByte (unsigned char& byte)
    {
        if (remaining() < 1)
            return false;

        byte = data[position++];
        return true;
    }

    /** A count as OutputStream::writeCompressedInt writes it; negative counts are refused. */
    bool readCount (size_t& count)
    {
        unsigned char sizeByte = 0;

        if (!readByte (sizeByte))
            return false;

        if ((sizeByte & 0x80) != 0 || sizeByte > 4 || remaining() < sizeByte)
            return false;

        uint32_t value = 0;

        for (unsigned i = 0; i < sizeByte; ++i)
            value |= (uint32_t) data[position++] << (8 * i);

        if (value > (uint32_t) std::numeric_limits<int>::max())
            return false;

        count = value;
        return true;
    }

    /** Zero-terminated, non-empty UTF-8 text, as a tree's type and a property's name are stored. */
    bool readName()
    {
        const auto* start = data + position;
        const auto* zero = static_cast<const unsigned char*> (std::memchr (start, 0, remaining()));

        if (zero == nullptr)
            return false;

        const auto length = (size_t) (zero - start);
        position += length + 1;
        return length > 0 && isUtf8 (start, length);
    }

    bool readUtf8Bytes (size_t length)
    {
        const auto* start = data + position;
        return skip (length) && isUtf8 (start, length);
    }

private:
    const unsigned char* data;
    size_t size;
    size_t position = 0;

    static bool isUtf8 (const unsigned char* bytes, size_t length)
    {
        return length <= (size_t) std::numeric_limits<int>::max()
               && isWellFormedUtf8 (reinterpret_cast<const char*> (bytes), length);
    }
};

bool readVar (Reader& in, int depth);

bool readVarBody (Reader& in, size_t length, int depth)
{
    unsigned char marker = 0;

    if (!in.readByte (marker))
        return false;

    const auto bodyLength = length - 1;

    switch (marker)
    {
        case intMarker: return bodyLength == 4 && in.skip (4);
        case int64Marker:
        case doubleMarker: return bodyLength == 8 && in.skip (8);
        case boolTrueMarker:
        case boolFalseMarker:
        case undefinedMarker: return bodyLength == 0;
        case stringMarker: return in.readUtf8Bytes (bodyLength);
        // An empty block has no data pointer, and the framework compares a repeated property's blocks
        // with memcmp, which must not be handed one; the wrapper never stores binary data here.
        case binaryMarker: return bodyLength > 0 && in.skip (bodyLength);
        case arrayMarker:
        {
            size_t numElements = 0;

            // Every element takes at least one byte, so a count past the bytes left is damage.
            if (depth >= maxDepth || !in.readCount (numElements) || numElements > in.remaining())
                return false;

            for (size_t i = 0; i < numElements; ++i)
                if (!readVar (in, depth + 1))
                    return false;

            return true;
        }
        default: return false;
    }
}

bool readVar (Reader& in, int depth)
{
    size_t length = 0;

    if (!in.readCount (length))
        return false;

    if (length == 0)
        return true; // a void value

    const auto before = in.remaining();

    // The stored length covers the marker and the body; they must agree.
    return length <= before && readVarBody (in, length, depth) && before - in.remaining() == length;
}

bool readTree (Reader& in, int depth)
{
    size_t numProperties = 0, numChildren = 0;

    if (depth >= maxDepth || !in.readName() || !in.readCount (numProperties) || numProperties > in.remaining())
        return false;

    for (size_t i = 0; i < numProperties; ++i)
        if (!in.readName() || !readVar (in, depth))
            return false;

    if (!in.readCount (numChildren) || numChildren > in.remaining())
        return false;

    for (size_t i = 0; i < numChildren; ++i)
        if (!readTree (in, depth + 1))
            return false;

    return true;
}
} // namespace

bool isReadableValueTree (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return false;

    Reader in (static_cast<const unsigned char*> (data), numBytes);
    return readTree (in, 0) && in.atEnd();
}
