#pragma once

#include <juce_core/juce_core.h>

/** Counts the chunks of a WAV, Wave64, AIFF or CAF file, or the metadata blocks of a FLAC file, with seeks only,
    before libsndfile parses them. Its parsers spend up to 10 microseconds on each chunk (an AIFF marker chunk), so
    a file of nothing but empty chunks kept it busy for tens of milliseconds; a real file has a few dozen. */
struct HeaderChunks final
{
    /** The chunks (or blocks) of `in`, whose first bytes name `container` ("WAV", "RF64", "W64", "AIFF", "CAF"
        or "FLAC"), counted up to one past `limit`. The walk ends where libsndfile's does: at the end, at a chunk
        that runs past it, or at one whose name is not text. Sets `soundCutShort`, when given, if the chunk of
        samples runs past the end of the file, and `headerCutShort` if another chunk does (the file ends inside
        its header). Leaves `in` anywhere. */
    static int count (juce::InputStream& in, const juce::String& container, int limit, bool* soundCutShort = nullptr,
                      bool* headerCutShort = nullptr);
};
