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

int countRiffChunks (juce::InputStream& in, const juce::String& container, int limit, bool& soundCutShort,
                     bool& headerCutShort);
int countWave64Chunks (juce::InputStream& in, int limit, bool& soundCutShort);
int countCafChunks (juce::InputStream& in, int limit, bool& soundCutShort);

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

int HeaderChunks::count (juce::InputStream& in, const juce::String& container, int limit, bool* soundCutShort,
                         bool* headerCutShort)
{
    if (container == "FLAC")
        return countFlacBlocks (in, limit);

    bool cut = false, headerCut = false;
    const int counted = container == "W64"   ? countWave64Chunks (in, limit, cut)
                        : container == "CAF" ? countCafChunks (in, limit, cut)
                                             : countRiffChunks (in, container, limit, cut, headerCut);

    if (soundCutShort != nullptr)
        *soundCutShort = cut;

    if (headerCutShort != nullptr)
        *headerCutShort = headerCut;

    return counted;
}

namespace
{
int countRiffChunks (juce::InputStream& in, const juce::String& container, int limit, bool& soundCutShort,
                     bool& headerCutShort)
{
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
        juce::int64 size = static_cast<juce::uint32> (littleEndian ? in.readInt() : in.readIntBigEndian());
        const auto start = in.getPosition();

        if (container == "RF64" && std::memcmp (id, "ds64", 4) == 0 && size >= 16)
        {
            in.readInt64(); // the file's size
            soundSize = in.readInt64();
        }
        else if (container == "RF64" && std::memcmp (id, "data", 4) == 0 && size == 0xffffffff)
        {
            size = soundSize;
        }

        const bool sound = std::memcmp (id, "data", 4) == 0 || std::memcmp (id, "SSND", 4) == 0;
        // Sizes are compared with what is left of the file, never added to the position: a ds64 size may be
        // as large as the type holds.
        const bool fits = size >= 0 && size <= total - start;

        if (sound && size >= 0 && !fits)
            soundCutShort = true;
        else if (!sound && size >= 0 && !fits)
            headerCutShort = true;

        if (!fits)
            break;

        const auto next = start + size + (size & 1);

        if (next > total || !in.setPosition (next))
            break;
    }

    return count;
}

int countWave64Chunks (juce::InputStream& in, int limit, bool& soundCutShort)
{
    // After the 40-byte file header, chunks of a 16-byte GUID (its first four bytes a name) and a 64-bit size that
    // counts the 24-byte chunk header, each starting on a multiple of 8.
    const auto total = in.getTotalLength();
    int count = 0;
    in.setPosition (40);

    while (count <= limit && total - in.getPosition() >= 24)
    {
        const auto start = in.getPosition();
        char guid[16] = {};
        in.read (guid, 16);

        if (!isName (guid))
            break;

        ++count;
        const auto size = in.readInt64();

        const bool fits = size >= 24 && size <= total - start;

        if (std::memcmp (guid, "data", 4) == 0 && size >= 24 && !fits)
            soundCutShort = true;

        if (!fits)
            break;

        const auto next = start + ((size + 7) & ~juce::int64 (7));

        if (next > total || !in.setPosition (next))
            break;
    }

    return count;
}

int countCafChunks (juce::InputStream& in, int limit, bool& soundCutShort)
{
    // After the 8-byte file header, chunks of a 4-byte name and a big-endian 64-bit size; the audio chunk's size
    // may be -1, running to the end of the file.
    const auto total = in.getTotalLength();
    int count = 0;
    in.setPosition (8);

    while (count <= limit && total - in.getPosition() >= 12)
    {
        char id[4] = {};
        in.read (id, 4);

        if (!isName (id))
            break;

        ++count;
        const auto size = in.readInt64BigEndian();
        const auto start = in.getPosition();

        if (std::memcmp (id, "data", 4) == 0 && size == -1)
            break;

        const bool fits = size >= 0 && size <= total - start;

        if (std::memcmp (id, "data", 4) == 0 && size >= 0 && !fits)
            soundCutShort = true;

        if (!fits || !in.setPosition (start + size))
            break;
    }

    return count;
}
} // namespace
