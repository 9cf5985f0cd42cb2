#include "render/AudioFileReader.h"

#include "render/HeaderChunks.h"
#include "render/VorbisHeaders.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <limits>

/** The stream libsndfile reads through its virtual I/O. */
struct AudioFileReader::Source
{
    std::unique_ptr<juce::InputStream> stream;

    static juce::InputStream& of (void* user) { return *static_cast<Source*> (user)->stream; }

    static sf_count_t length (void* user) { return of (user).getTotalLength(); }

    static sf_count_t seek (sf_count_t offset, int whence, void* user)
    {
        auto& in = of (user);
        const sf_count_t base = whence == SEEK_CUR ? in.getPosition() : whence == SEEK_END ? in.getTotalLength() : 0;

        // A header's size may ask for a seek past anything the type holds; the base is never negative.
        if (offset > std::numeric_limits<sf_count_t>::max() - base)
            return -1;

        const auto target = base + offset;

        if (target < 0 || !in.setPosition (target))
            return -1;

        return in.getPosition();
    }

    static sf_count_t read (void* data, sf_count_t count, void* user)
    {
        if (count <= 0)
            return 0;

        return juce::jmax<sf_count_t> (0, of (user).read (data, static_cast<size_t> (count)));
    }

    static sf_count_t write (const void*, sf_count_t, void*) { return 0; }

    static sf_count_t tell (void* user) { return of (user).getPosition(); }
};

namespace
{
/** The container the first bytes name, or nothing. Only these reach libsndfile: its parsers for every
    other format it knows (and its MPEG decoder, which the Windows build leaves out) never see an input. */
juce::String containerOf (const char* head, size_t size)
{
    const auto is = [head, size] (size_t at, const char* id)
    { return size >= at + 4 && std::memcmp (head + at, id, 4) == 0; };

    if ((is (0, "RIFF") || is (0, "RF64")) && is (8, "WAVE"))
        return is (0, "RF64") ? "RF64" : "WAV";

    if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
        return "AIFF";

    if (is (0, "fLaC"))
        return "FLAC";

    // Wave64 names its parts by GUIDs, whose first four bytes are the RIFF names in lower case.
    static const unsigned char riffGuid[] = { 'r',  'i',  'f',  'f',  0x2e, 0x91, 0xcf, 0x11,
                                              0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };

    if (size >= 28 && std::memcmp (head, riffGuid, sizeof (riffGuid)) == 0 && is (24, "wave"))
        return "W64";

    if (is (0, "caff"))
        return "CAF";

    if (is (0, "OggS"))
        return "Ogg";

    return {};
}

/** The stored depth of an encoding klam-render reads, or 0 for one it does not. */
int bitsOfEncoding (int subtype)
{
    switch (subtype)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 32;
        case SF_FORMAT_DOUBLE: return 64;
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 16;
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS: return 24;
        default: return 0;
    }
}

/** The library's one-line reason, without its full stop. */
juce::String reasonOf (int errorNumber)
{
    return juce::String (sf_error_number (errorNumber)).trim().trimCharactersAtEnd (".");
}

/** True for the library's refusals of a sample encoding (or a depth of one) it does not decode. */
bool isEncodingError (int errorNumber)
{
    // libsndfile 1.2's SFE_UNIMPLEMENTED, which its public header leaves out; it gives it for a codec or a
    // bit depth it has no decoder for.
    constexpr int unimplemented = 18;
    return errorNumber == SF_ERR_UNSUPPORTED_ENCODING || errorNumber == unimplemented;
}

juce::String unreadableEncoding (const juce::String& container)
{
    return "its " + container + " samples are in an encoding klam-render cannot read (";
}

juce::String encodingName (int format)
{
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_SUBMASK;

    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) == 0 && info.name != nullptr)
        return info.name;

    return "encoding 0x" + juce::String::toHexString (format & SF_FORMAT_SUBMASK);
}
} // namespace

AudioFileReader::Opened AudioFileReader::open (std::unique_ptr<juce::InputStream> stream)
{
    Opened opened;
    char head[28] = {};
    const auto got = stream->read (head, sizeof (head));
    const auto container = containerOf (head, static_cast<size_t> (juce::jmax<juce::int64> (0, got)));

    if (container.isEmpty() || !stream->setPosition (0))
    {
        opened.problem = "not a WAV, AIFF, FLAC, Ogg, Wave64 or CAF file";
        return opened;
    }

    // Far more than any real file has, and few enough that libsndfile parses them within a few milliseconds.
    constexpr int mostChunks = 256;

    bool soundCutShort = false, headerCutShort = false;

    if (container != "Ogg"
        && HeaderChunks::count (*stream, container, mostChunks, &soundCutShort, &headerCutShort) > mostChunks)
    {
        opened.problem = "its " + container + " header holds more than " + juce::String (mostChunks)
                         + (container == "FLAC" ? " metadata blocks" : " chunks");
        return opened;
    }

    if (container == "Ogg" && (!VorbisHeaders::areWhole (*stream) || !stream->setPosition (0)))
    {
        opened.problem = "its Ogg header is broken (its Vorbis headers are cut short or refused by the decoder)";
        return opened;
    }

    std::unique_ptr<AudioFileReader> reader (new AudioFileReader());
    reader->source = std::make_unique<Source>();
    reader->source->stream = std::move (stream);

    SF_INFO info{};
    auto* file = reader->reopen (info);

    if (file == nullptr && headerCutShort)
    {
        opened.problem = "its " + container + " header is cut short (the file ends inside it)";
        return opened;
    }

    if (file == nullptr)
    {
        const auto error = sf_error (nullptr);
        opened.problem =
            (isEncodingError (error) ? unreadableEncoding (container) : "its " + container + " header is broken (")
            + reasonOf (error) + ")";
        return opened;
    }

    reader->file = file;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const int bits = bitsOfEncoding (subtype);

    if (bits == 0)
    {
        opened.problem = unreadableEncoding (container) + encodingName (info.format) + ")";
        return opened;
    }

    reader->numChannels = info.channels;
    reader->sampleRate = static_cast<double> (info.samplerate);
    reader->lengthInFrames = info.frames;

    // The library caps an uncompressed file's length by its size, but takes a FLAC or Ogg header's word for
    // it: a few bytes could claim days of audio, which the render would size its trace for, and LISTEN
    // would search through. A file of more channels than klam-render takes is refused without the count,
    // whose buffer would grow with them (to 255 in Ogg).
    const bool takenChannels = info.channels >= 1 && info.channels <= 2;

    reader->cutShort = soundCutShort;
    reader->formatName = container;

    if ((container == "FLAC" || container == "Ogg") && takenChannels && info.frames > 0
        && !reader->holdsFrame (info.frames - 1))
    {
        reader->lengthInFrames = reader->countFrames();
        reader->cutShort = true;

        // Bytes left over mean the decoder gave up on damage inside the file, which must not pass for its end.
        if (reader->stoppedDecoding)
        {
            opened.problem = "its " + container + " audio stops decoding at "
                             + juce::String (static_cast<double> (reader->lengthInFrames) / info.samplerate, 1)
                             + " s, before the end of the file: the file is damaged there";
            return opened;
        }
    }

    reader->bitsPerSample = bits;
    opened.reader = std::move (reader);
    return opened;
}

void* AudioFileReader::reopen (SF_INFO& info)
{
    if (file != nullptr)
        sf_close (static_cast<SNDFILE*> (file));

    file = nullptr;
    filePosition = 0;
    info = {};

    if (!source->stream->setPosition (0))
        return nullptr;

    SF_VIRTUAL_IO io{ Source::length, Source::seek, Source::read, Source::write, Source::tell };
    file = sf_open_virtual (&io, SFM_READ, &info, source.get());
    return file;
}

bool AudioFileReader::holdsFrame (juce::int64 frame)
{
    std::vector<float> one (static_cast<size_t> (juce::jmax (1, numChannels)));
    auto* sf = static_cast<SNDFILE*> (file);
    filePosition = -1; // wherever the probe leaves it, read() seeks again
    return sf != nullptr && sf_seek (sf, frame, SEEK_SET) == frame && sf_readf_float (sf, one.data(), 1) == 1;
}

juce::int64 AudioFileReader::countFrames()
{
    // A failed seek leaves the decoder unable to seek again, and seeking towards a false length scans the
    // whole file, so the frames are counted in one pass from a fresh start: as fast as the audio decodes.
    SF_INFO info{};
    juce::int64 count = 0;

    if (reopen (info) != nullptr)
    {
        constexpr int framesPerStep = 16384;
        floats.resize (static_cast<size_t> (framesPerStep) * static_cast<size_t> (juce::jmax (1, numChannels)));

        for (sf_count_t got = framesPerStep; got == framesPerStep;)
        {
            got = sf_readf_float (static_cast<SNDFILE*> (file), floats.data(), framesPerStep);
            count += got;
        }

        stoppedDecoding = !hasReadToTheEnd();
    }

    reopen (info);
    return count;
}

bool AudioFileReader::hasReadToTheEnd() const
{
    // The decoders read ahead in blocks of up to 64 KiB; one that stopped on damage is left further back.
    constexpr juce::int64 readAhead = 1 << 16;
    auto& in = *source->stream;
    return in.getTotalLength() - in.getPosition() <= readAhead;
}

AudioFileReader::~AudioFileReader()
{
    if (file != nullptr)
        sf_close (static_cast<SNDFILE*> (file));
}

int AudioFileReader::read (juce::AudioBuffer<float>& dest, int destStart, int numFrames, juce::int64 position)
{
    auto* sf = static_cast<SNDFILE*> (file);
    const auto channels = static_cast<size_t> (numChannels);
    const int destChannels = juce::jmin (numChannels, dest.getNumChannels());
    int done = 0;

    if (position != filePosition)
        filePosition = sf_seek (sf, position, SEEK_SET) == position ? position : -1;

    constexpr int framesPerStep = 4096;
    floats.resize (static_cast<size_t> (framesPerStep) * channels);

    while (filePosition >= 0 && done < numFrames)
    {
        const int want = juce::jmin (framesPerStep, numFrames - done);
        const auto got = static_cast<int> (sf_readf_float (sf, floats.data(), want));

        const float* in = floats.data();

        // Stereo, the common case, in one pass the compiler vectorises.
        if (channels == 2 && destChannels == 2)
        {
            float* left = dest.getWritePointer (0, destStart + done);
            float* right = dest.getWritePointer (1, destStart + done);

            for (int i = 0; i < got; ++i)
            {
                left[i] = in[2 * i];
                right[i] = in[2 * i + 1];
            }
        }
        else
        {
            for (int channel = 0; channel < destChannels; ++channel)
            {
                float* out = dest.getWritePointer (channel, destStart + done);

                for (int i = 0; i < got; ++i)
                    out[i] = in[static_cast<size_t> (i) * channels + static_cast<size_t> (channel)];
            }
        }

        filePosition += got;
        done += got;

        if (got < want)
        {
            if (filePosition < lengthInFrames && !hasReadToTheEnd())
                stoppedDecoding = true;

            break;
        }
    }

    for (int channel = 0; channel < dest.getNumChannels(); ++channel)
        if (numFrames > done)
            dest.clear (channel, destStart + done, numFrames - done);

    return done;
}
