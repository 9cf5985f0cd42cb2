#include "render/AudioFileWriter.h"

#include <sndfile.h>

#include <algorithm>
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

namespace
{
/** `sample` in steps of the lowest bit of an integer of range -scale to scale - 1, rounded and held within
    that range; in double, where 2^31 - 1 is exact (in float it is 2^31, which wraps). */
inline int wholeSample (float sample, double scale) noexcept
{
    // Scaling by a power of two is exact, so a sample read from this depth is a whole number here. The sum
    // with 1.5 * 2^52 has no fraction left: it rounds to the nearest, ties to even, as the framework's
    // roundToInt does, in a form the compiler vectorises.
    constexpr double noFraction = 6755399441055744.0;
    const double held = std::max (-scale, std::min (scale - 1.0, static_cast<double> (sample) * scale));
    return static_cast<int> ((held + noFraction) - noFraction);
}
} // namespace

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

namespace
{
juce::int64 sampleBytes (juce::int64 frames, int numChannels, int bits)
{
    return frames * numChannels * (bits / 8);
}

juce::String gibibytes (juce::int64 bytes)
{
    return juce::String (static_cast<double> (bytes) / (1024.0 * 1024.0 * 1024.0), 2) + " GiB";
}
} // namespace

juce::String AudioFileWriter::describeTooLarge (const Type& type, juce::int64 frames, int numChannels, int bits,
                                                juce::int64 limit)
{
    const auto bytes = sampleBytes (frames, numChannels, bits);

    if (type.format != SF_FORMAT_AIFF || bytes <= limit)
        return {};

    return "an AIFF file holds at most " + gibibytes (limit) + " of samples, and this one would need "
           + gibibytes (bytes) + "; write WAV (RF64 past 4 GiB) or FLAC instead";
}

std::unique_ptr<AudioFileWriter> AudioFileWriter::create (juce::OutputStream& stream, const Type& type,
                                                          double sampleRate, int numChannels, int bits,
                                                          juce::int64 frames, juce::String& error, juce::int64 limit)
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
    // Past the limit a WAV's 32-bit sizes would wrap; RF64 is the WAV of 64-bit sizes that readers know.
    const bool large = type.format == SF_FORMAT_WAV && sampleBytes (frames, numChannels, bits) > limit;
    info.format = (large ? SF_FORMAT_RF64 : type.format) | encoding;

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
        // Level 4 of libFLAC's 0 to 8 judges left/right against mid/side only now and then, as the framework's
        // writer did: within half a percent of level 5's size, and a sixth faster to encode.
        double level = 4.0 / 8.0;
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
    const auto frames = static_cast<size_t> (numFrames);

    if (sf == nullptr)
        return false;

    if (writesFloats)
    {
        interleave (block, frames, floats, [] (float sample) { return sample; });
        return sf_writef_float (sf, floats.data(), numFrames) == numFrames;
    }

    const double scale = std::ldexp (1.0, bits - 1);

    if (bits == 16)
    {
        interleave (block, frames, shorts,
                    [scale] (float sample) { return static_cast<short> (wholeSample (sample, scale)); });
        return sf_writef_short (sf, shorts.data(), numFrames) == numFrames;
    }

    // The library takes other depths as integers left-justified in 32 bits and keeps their top `bits`.
    const int shift = 32 - bits;
    interleave (block, frames, integers,
                [scale, shift] (float sample)
                { return static_cast<int> (static_cast<juce::uint32> (wholeSample (sample, scale)) << shift); });
    return sf_writef_int (sf, integers.data(), numFrames) == numFrames;
}

template <typename Sample, typename Convert>
void AudioFileWriter::interleave (const juce::AudioBuffer<float>& block, size_t frames, std::vector<Sample>& out,
                                  Convert convert) const
{
    const auto channels = static_cast<size_t> (numChannels);
    out.resize (frames * channels);
    Sample* dest = out.data();

    // Stereo, the common case, in one pass the compiler vectorises.
    if (channels == 2)
    {
        const float* left = block.getReadPointer (0);
        const float* right = block.getReadPointer (1);

        for (size_t i = 0; i < frames; ++i)
        {
            dest[2 * i] = convert (left[i]);
            dest[2 * i + 1] = convert (right[i]);
        }

        return;
    }

    for (size_t channel = 0; channel < channels; ++channel)
    {
        const float* in = block.getReadPointer (static_cast<int> (channel));

        for (size_t i = 0; i < frames; ++i)
            dest[i * channels + channel] = convert (in[i]);
    }
}

bool AudioFileWriter::close()
{
    if (file == nullptr)
        return true;

    const bool ok = sf_close (static_cast<SNDFILE*> (file)) == 0;
    file = nullptr;
    return ok;
}
