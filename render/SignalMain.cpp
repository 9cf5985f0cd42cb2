/*
 * Generates a repeatable test signal and writes it as a WAV file, block by block. Noise bursts
 * that restart four times a second and die away lie over two steady tones. The exit code is 2 for
 * bad arguments, 1 when writing fails and 0 otherwise.
 */
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <random>

/** Writes SECONDS of a stereo 16-bit WAV at RATE Hz: seeded noise bursts over tones, peaking a few dB below full scale.
 */
int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: klam-signal OUT.wav SECONDS RATE" << std::endl;
        return 2;
    }

    const double seconds = juce::String (argv[2]).getDoubleValue();
    const double sampleRate = juce::String (argv[3]).getDoubleValue();
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    // Text that is not a number reads as 0 and is refused here. The lower limit for the rate also
    // keeps beat above 0 for the modulo below.
    if (!(seconds > 0.0 && sampleRate >= 8000.0))
    {
        std::cerr << "klam-signal: SECONDS must be above 0 and RATE at least 8000" << std::endl;
        return 2;
    }

    // FileOutputStream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, 2, 16, {}, 0));

    if (stream->failedToOpen() || writer == nullptr)
    {
        std::cerr << "klam-signal: cannot write " << file.getFullPathName() << std::endl;
        return 1;
    }

    // The writer owns the stream from here and deletes it, so the unique_ptr must let go.
    stream.release();
    std::mt19937 random (1234);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const auto total = static_cast<juce::int64> (seconds * sampleRate);
    const int beat = static_cast<int> (sampleRate * 0.25);
    // The burst falls to 1/e in 80 ms, which is 3840 samples at 48000 Hz.
    const double decay = std::exp (-1.0 / (0.08 * sampleRate));
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    juce::AudioBuffer<float> block (2, 4096);
    double burst = 0.0;

    for (juce::int64 start = 0; start < total; start += block.getNumSamples())
    {
        const int n = static_cast<int> (juce::jmin<juce::int64> (block.getNumSamples(), total - start));

        for (int i = 0; i < n; ++i)
        {
            const auto index = start + i;

            // Bursts start at 0.3, 0.5 and 0.7 in turn. Even the loudest, with tones of 0.18 and
            // 0.12 on top, stays within 1.0.
            if (index % beat == 0)
                burst = 0.3 + 0.2 * static_cast<double> ((index / beat) % 3);

            burst *= decay;
            const double t = static_cast<double> (index) / sampleRate;

            for (int channel = 0; channel < 2; ++channel)
                block.setSample (channel, i,
                                 static_cast<float> (burst * noise (random) + 0.18 * std::sin (twoPi * 110.0 * t)
                                                     + 0.12 * std::sin (twoPi * 277.2 * t + channel)));
        }

        if (!writer->writeFromAudioSampleBuffer (block, 0, n))
        {
            std::cerr << "klam-signal: writing " << file.getFullPathName() << " failed" << std::endl;
            return 1;
        }
    }

    return 0;
}
