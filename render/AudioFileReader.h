#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

struct SF_INFO;

/** Reads klam-render's input, a WAV (RIFF, RF64 or Wave64), AIFF, AIFF-C, CAF, FLAC or Ogg Vorbis or Opus file, through
    libsndfile, from any stream: a file for klam-render, memory for the fuzzer. */
class AudioFileReader final
{
public:
    /** An opened reader, or the one-line reason there is none (it names no file). */
    struct Opened
    {
        std::unique_ptr<AudioFileReader> reader;
        juce::String problem;
    };

    /** Opens `stream`, which the reader keeps; only the containers named above reach the library. */
    static Opened open (std::unique_ptr<juce::InputStream> stream);

    ~AudioFileReader();

    int getNumChannels() const noexcept { return numChannels; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** The frames the header promises; a file cut short holds fewer, and read() says where it ends. */
    juce::int64 getLengthInFrames() const noexcept { return lengthInFrames; }

    /** The depth of the stored samples: 8 to 32 for integers, 32 or 64 for floating point, 16 for A-law
        and mu-law, 24 for the lossy codecs, which store none. */
    int getBitsPerSample() const noexcept { return bitsPerSample; }

    /** True when the file ends before the audio its header promises (a recording that stopped early); a
        read past what it holds then comes back short. */
    bool isCutShort() const noexcept { return cutShort; }

    /** True once a read has found the decoder stopping before the header's length with bytes of the file still
        unread: damage inside the file, not a file cut short. */
    bool hasStoppedDecoding() const noexcept { return stoppedDecoding; }

    /** "WAV", "RF64", "AIFF", "FLAC", "Ogg", "W64" or "CAF". */
    const juce::String& getFormatName() const noexcept { return formatName; }

    /** Reads `numFrames` frames from frame `position` into `dest` from `destStart` on; returns how many the
        file held, and clears the rest. The library scales integer samples by a power of two (2^-15 for 16 bits), so
        they arrive exact. */
    int read (juce::AudioBuffer<float>& dest, int destStart, int numFrames, juce::int64 position);

private:
    struct Source;

    AudioFileReader() = default;

    /** Opens the library's reader on the stream from its start, closing any before; nullptr on failure. */
    void* reopen (SF_INFO& info);

    /** True when frame `frame` can be read; leaves the read position undefined. */
    bool holdsFrame (juce::int64 frame);

    /** The frames the file holds, counted by reading them all. */
    juce::int64 countFrames();

    /** True when the decoder has taken every byte of the file. */
    bool hasReadToTheEnd() const;

    std::unique_ptr<Source> source;
    void* file = nullptr; // SNDFILE*, kept out of this header
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 lengthInFrames = 0;
    bool cutShort = false;
    bool stoppedDecoding = false;
    int bitsPerSample = 0;
    juce::String formatName;
    juce::int64 filePosition = 0;
    std::vector<float> floats;

    JUCE_DECLARE_NON_COPYABLE (AudioFileReader)
};
