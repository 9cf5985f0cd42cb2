/*
 * Walks the headers at the start of a file, seeking over each body, so the cost follows the number
 * of chunks and not their size. FLAC has its own walk; the other containers share one loop.
 */
#include "render/HeaderChunks.h"

#include <cstring>

namespace
{
bool isName (const char* id)
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7e)
            return false;

    return true;
}

int countFlacBlocks (juce::InputStream& in, int limit)
{
    int count = 0;
    in.setPosition (4);

    for (bool last = false; !last && count <= limit;)
    {
        juce::uint8 header[4] = {};

        if (in.read (header, 4) != 4)
            break;

        ++count;
        // The top bit marks the last block; the other three bytes are its big-endian size, so 00
        // 01 00 means 256.
        last = (header[0] & 0x80) != 0;
        const auto size = (static_cast<juce::int64> (header[1]) << 16) | (header[2] << 8) | header[3];

        if (!in.setPosition (in.getPosition() + size))
            break;
    }

    return count;
}
} // namespace

int HeaderChunks::count (juce::InputStream& in, const juce::String& container, int limit)
{
    if (container == "FLAC")
        return countFlacBlocks (in, limit);

    const bool littleEndian = container != "AIFF";
    const auto total = in.getTotalLength();
    juce::int64 soundSize = -1; // an RF64 file's, from its ds64 chunk
    int count = 0;
    in.setPosition (12);

    while (count <= limit && total - in.getPosition() >= 8)
    {
        char id[4] = {};
        in.read (id, 4);

        if (!isName (id))
            break;

        ++count;
        // Going through an unsigned type keeps sizes from 2 GB up positive.
        juce::int64 size = static_cast<juce::uint32> (littleEndian ? in.readInt() : in.readIntBigEndian());
        const auto start = in.getPosition();

        if (container == "RF64" && std::memcmp (id, "ds64", 4) == 0 && size >= 16)
        {
            in.readInt64(); // the file's size
            soundSize = in.readInt64();
        }
        else if (container == "RF64" && std::memcmp (id, "data", 4) == 0 && size == 0xffffffff)
        {
            // Without an earlier ds64 chunk this is -1, which ends the walk below.
            size = soundSize;
        }

        // Bodies are padded to an even length: a size of 5 moves on by 6.
        const auto next = start + size + (size & 1);

        if (size < 0 || next > total || !in.setPosition (next))
            break;
    }

    return count;
}
