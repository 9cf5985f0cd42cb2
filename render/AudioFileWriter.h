#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

/** Writes klam-render's output, WAV, AIFF or FLAC, through libsndfile onto a stream that stays its
    caller's (OutputFile's, which sees every write and seek). */
class AudioFileWriter final
{
public:
    /** A file type OUT may have, chosen by its extension. */
    struct Type
    {
        const char* name;
        int format;                 // the libsndfile container
        std::vector<int> bitDepths; // the depths it holds, lowest first
        bool floatAt32;             // 32 bits are floating point, not integers
    };

    /** The type `file`'s extension names, or nullptr. */
    static const Type* findType (const juce::File& file);

    /** The most bytes of samples a WAV or AIFF file holds: its sizes are 32-bit, less room for the header. */
    static constexpr juce::int64 classicSampleBytes = 0xffffffffLL - 65536;

    /** The one-line reason `frames` frames cannot be written as `type` (an AIFF past its size limit), or nothing.
        `limit` is the largest number of bytes of samples a WAV or AIFF file holds. */
    static juce::String describeTooLarge (const Type& type, juce::int64 frames, int numChannels, int bits,
                                          juce::int64 limit = classicSampleBytes);

    /** A writer of `numChannels` channels at `sampleRate` and `bits` (one of type.bitDepths) onto
        `stream`, or nullptr with `error` set. A WAV of more than `limit` bytes of samples, by the `frames` it
        will hold, is written as RF64, whose sizes are 64-bit. */
    static std::unique_ptr<AudioFileWriter> create (juce::OutputStream& stream, const Type& type, double sampleRate,
                                                    int numChannels, int bits, juce::int64 frames, juce::String& error,
                                                    juce::int64 limit = classicSampleBytes);

    /** Finishes the header through the stream if close() has not. */
    ~AudioFileWriter();

    /** Appends the first `numFrames` frames of `block`. Integer depths are written with exact scaling: a
        sample read from a file of the same depth is written back bit for bit. */
    bool write (const juce::AudioBuffer<float>& block, int numFrames);

    /** Writes the final header; false when that failed. */
    bool close();

private:
    struct Sink;

    AudioFileWriter() = default;

    /** The first `frames` frames of `block`, through `convert`, interleaved into `out`. */
    template <typename Sample, typename Convert>
    void interleave (const juce::AudioBuffer<float>& block, size_t frames, std::vector<Sample>& out,
                     Convert convert) const;

    std::unique_ptr<Sink> sink;
    void* file = nullptr; // SNDFILE*, kept out of this header
    int numChannels = 0;
    int bits = 0;
    bool writesFloats = false;
    std::vector<short> shorts;
    std::vector<int> integers;
    std::vector<float> floats;

    JUCE_DECLARE_NON_COPYABLE (AudioFileWriter)
};
