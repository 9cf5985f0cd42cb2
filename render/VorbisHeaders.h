#pragma once

#include <juce_core/juce_core.h>

/** Checks an Ogg stream's Vorbis headers before libsndfile reads them. libsndfile 1.2.0 leaks the
    decoder's setup when the stream ends or breaks inside its three header packets, and ignores a second
    or third header the decoder refuses; here all three must be whole and accepted. */
struct VorbisHeaders final
{
    /** False when the first logical stream of `in` is Vorbis and its headers are cut short or refused;
        true otherwise (Opus, and any stream that is not Vorbis, included). Reads `in` from where it is. */
    static bool areWhole (juce::InputStream& in);
};
