#include "render/AudioFileWriter.h"

#include <sndfile.h>

#include <cmath>

/** The stream libsndfile writes through its virtual I/O; it asks for the file's length when it writes the
    final header. */
struct AudioFileWriter::Sink
{
    juce::OutputStream& stream;
    juce::int64 length = 0;

    static Sink& of (void* user) { return *static_cast<Sink*> (user); }

    static sf_count_t getLength (void* user) { return of (user).length; }

    static sf_count_t seek (sf_count_t offset, int whence, void* user)
    {
        auto& sink = of (user);
        const auto base = whence == SEEK_CUR ? sink.stream.getPosition() : whence == SEEK_END ? sink.length : 0;
        const auto target = base + offset;

        if (target < 0 || !sink.stream.setPosition (target))
            return -1;

        return sink.stream.getPosition();
    }

    static sf_count_t read (void*, sf_count_t, void*) { return 0; }

    static sf_count_t write (const void* data, sf_count_t count, void* user)
    {
        auto& sink = of (user);

        if (count <= 0)
            return 0;

        const auto start = sink.stream.getPosition();

        if (!sink.stream.write (data, static_cast<size_t> (count)))
            return 0;

        sink.length = juce::jmax (sink.length, start + count);
        return count;
    }

    static sf_count_t tell (void* user) { return of (user).stream.getPosition(); }
};

const AudioFileWriter::Type* AudioFileWriter::findType (const juce::File& file)
{
    static const Type types[] = {
        { "WAV", SF_FORMAT_WAV, { 8, 16, 24, 32 }, true },
        { "AIFF", SF_FORMAT_AIFF, { 8, 16, 24, 32 }, false },
        { "FLAC", SF_FORMAT_FLAC, { 16, 24 }, false },
    };

    if (file.hasFileExtension ("wav"))
        return &types[0];

    if (file.hasFileExtension ("aif;aiff"))
        return &types[1];

    if (file.hasFileExtension ("flac"))
        return &types[2];

    return nullptr;
}

std::unique_ptr<AudioFileWriter> AudioFileWriter::create (juce::OutputStream& stream, const Type& type,
                                                          double sampleRate, int numChannels, int bits,
                                                          juce::String& error)
{
    int encoding = 0;

    switch (bits)
    {
        case 8: encoding = type.format == SF_FORMAT_WAV ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8; break;
        case 16: encoding = SF_FORMAT_PCM_16; break;
        case 24: encoding = SF_FORMAT_PCM_24; break;
        case 32: encoding = type.floatAt32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_32; break;
        default: break;
    }

    std::unique_ptr<AudioFileWriter> writer (new AudioFileWriter());
    writer->sink.reset (new Sink{ stream });
    writer->numChannels = numChannels;
    writer->bits = bits;
    writer->writesFloats = encoding == SF_FORMAT_FLOAT;

    SF_VIRTUAL_IO io{ Sink::getLength, Sink::seek, Sink::read, Sink::write, Sink::tell };
    SF_INFO info{};
    info.samplerate = static_cast<int> (std::lround (sampleRate));
    info.channels = numChannels;
    info.format = type.format | encoding;

    auto* file = encoding != 0 && sf_format_check (&info) != 0
                     ? sf_open_virtual (&io, SFM_WRITE, &info, writer->sink.get())
                     : nullptr;

    if (file == nullptr)
    {
        error = "cannot write " + juce::String (bits) + "-bit " + type.name;
        return nullptr;
    }

    writer->file = file;
    // The framework's writers added no peak chunk, and it costs a pass over every block.
    sf_command (file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    if (type.format == SF_FORMAT_FLAC)
    {
        // libFLAC's own default level, 5 of 0 to 8.
        double level = 5.0 / 8.0;
        sf_command (file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof (level));
    }

    return writer;
}

AudioFileWriter::~AudioFileWriter()
{
    close();
}

bool AudioFileWriter::write (const juce::AudioBuffer<float>& block, int numFrames)
{
    auto* sf = static_cast<SNDFILE*> (file);
    const auto channels = static_cast<size_t> (numChannels);
    const auto frames = static_cast<size_t> (numFrames);

    if (sf == nullptr)
        return false;

    if (writesFloats)
    {
        floats.resize (frames * channels);

        for (size_t channel = 0; channel < channels; ++channel)
        {
            const float* in = block.getReadPointer (static_cast<int> (channel));

            for (size_t i = 0; i < frames; ++i)
                floats[i * channels + channel] = in[i];
        }

        return sf_writef_float (sf, floats.data(), numFrames) == numFrames;
    }

    // Scaling by a power of two is exact in float, so a sample read from this depth is an integer here;
    // the library takes integers left-justified in 32 bits and keeps their top `bits`.
    const float scale = std::ldexp (1.0f, bits - 1);
    const float highest = scale - 1.0f;
    const int shift = 32 - bits;
    integers.resize (frames * channels);

    for (size_t channel = 0; channel < channels; ++channel)
    {
        const float* in = block.getReadPointer (static_cast<int> (channel));

        for (size_t i = 0; i < frames; ++i)
        {
            const float v = juce::jlimit (-scale, highest, in[i] * scale);
            integers[i * channels + channel] =
                static_cast<int> (static_cast<juce::uint32> (juce::roundToInt (v)) << shift);
        }
    }

    return sf_writef_int (sf, integers.data(), numFrames) == numFrames;
}

bool AudioFileWriter::close()
{
    if (file == nullptr)
        return true;

    const bool ok = sf_close (static_cast<SNDFILE*> (file)) == 0;
    file = nullptr;
    return ok;
}
