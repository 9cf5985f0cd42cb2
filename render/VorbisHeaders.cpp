/*
 * Feeds the input to libogg in 4096-byte chunks and passes the packets of the first logical stream
 * to libvorbis's header parser. Bytes become pages in the sync state, and pages become packets in
 * the stream state. The packet count and the Vorbis flag carry the result out of the nested loops,
 * so that each exit reaches the same clean-up.
 */
#include "render/VorbisHeaders.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstring>

bool VorbisHeaders::areWhole (juce::InputStream& in)
{
    ogg_sync_state sync;
    ogg_stream_state stream;
    vorbis_info info;
    vorbis_comment comment;
    ogg_sync_init (&sync);
    vorbis_info_init (&info);
    vorbis_comment_init (&comment);
    bool streamStarted = false, isVorbis = true;
    int packets = 0;

    while (isVorbis && packets < 3)
    {
        ogg_page page;
        const int found = ogg_sync_pageout (&sync, &page);

        if (found == 0)
        {
            constexpr int chunk = 4096;
            auto* buffer = ogg_sync_buffer (&sync, chunk);
            const int got = buffer != nullptr ? in.read (buffer, chunk) : 0;

            if (got <= 0)
                break; // the file ends inside the headers

            ogg_sync_wrote (&sync, got);
            continue;
        }

        if (found < 0)
            continue; // bytes skipped before a page, as libsndfile skips them

        // The first page supplies the serial number; pages with another serial are skipped, so
        // interleaved streams do not mix.
        if (!streamStarted)
        {
            ogg_stream_init (&stream, ogg_page_serialno (&page));
            streamStarted = true;
        }
        else if (ogg_page_serialno (&page) != stream.serialno)
        {
            continue;
        }

        if (ogg_stream_pagein (&stream, &page) < 0)
            break;

        ogg_packet packet;

        for (int result; packets < 3 && (result = ogg_stream_packetout (&stream, &packet)) != 0;)
        {
            if (result < 0)
            {
                isVorbis = false; // a hole in the headers: refused below
                packets = -1;
                break;
            }

            // Only the first packet decides whether the stream is Vorbis at all.
            if (packets == 0 && (packet.bytes < 7 || std::memcmp (packet.packet + 1, "vorbis", 6) != 0))
            {
                isVorbis = false;
                break;
            }

            if (vorbis_synthesis_headerin (&info, &comment, &packet) != 0)
            {
                isVorbis = false;
                packets = -1;
                break;
            }

            ++packets;
        }
    }

    // Three accepted headers pass, as does a foreign first packet, which leaves the count at 0. A
    // hole or a refused header set it to -1. Input that ends after two headers leaves 2 and fails,
    // and empty input fails too, since the flag is still true.
    const bool whole = packets == 3 || (!isVorbis && packets == 0);

    if (streamStarted)
        ogg_stream_clear (&stream);

    vorbis_comment_clear (&comment);
    vorbis_info_clear (&info);
    ogg_sync_clear (&sync);
    return whole;
}
