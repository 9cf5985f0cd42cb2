#include "processor/KlamProcessor.h"
#include "processor/ParameterIds.h"
#include "render/AudioFileReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

// These tests run the built klam-render as a user would, in a fresh folder, and check what it leaves there.
namespace
{
juce::String shellQuote (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}

struct RunResult
{
    int exitCode = -1;
    juce::String out, err;
};

class RenderCommand : public testing::Test
{
protected:
    juce::File folder;

    void SetUp() override
    {
        // ctest runs each test in its own process, several at once: the process id keeps their folders apart.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("klam-render-test-" + juce::String (getpid()) + "-"
                                    + juce::String::toHexString (juce::Random().nextInt64()));
        ASSERT_FALSE (folder.exists());
        ASSERT_TRUE (folder.createDirectory());

        // A home of its own, for this process and the klam-render it starts: other tests clear the shared
        // preset folder while they run.
        home = folder.getSiblingFile (folder.getFileName() + "-home");
        ASSERT_TRUE (home.createDirectory());
        const char* oldHome = std::getenv ("HOME");
        previousHome = oldHome != nullptr ? oldHome : "";
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        setenv ("HOME", previousHome.toRawUTF8(), 1);
        folder.deleteRecursively();
        home.deleteRecursively();
    }

    juce::File home;
    juce::String previousHome;

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    /** Runs klam-render in the test folder; `prefix` is shell text before the command (ulimit, env). */
    RunResult render (const juce::StringArray& args, const juce::String& prefix = {}) const
    {
        juce::String command =
            "cd " + shellQuote (folder.getFullPathName()) + " && " + prefix + " " + shellQuote (KLAM_RENDER_BINARY);

        for (const auto& arg : args)
            command << " " << shellQuote (arg);

        command << " >" << shellQuote (file ("stdout.txt").getFullPathName()) << " 2>"
                << shellQuote (file ("stderr.txt").getFullPathName());

        juce::ChildProcess child;
        RunResult run;

        if (!child.start (juce::StringArray{ "/bin/sh", "-c", command }, 0) || !child.waitForProcessToFinish (60000))
            return run;

        run.exitCode = static_cast<int> (child.getExitCode());
        run.out = file ("stdout.txt").loadFileAsString();
        run.err = file ("stderr.txt").loadFileAsString();
        file ("stdout.txt").deleteFile();
        file ("stderr.txt").deleteFile();
        return run;
    }

    /** Starts klam-render in the test folder, waits until it has created its temporary OUT, runs the shell text
        `then` there (with the render's process id in $pid), and gives the render's exit status, 128 + the
        signal's number for one that ended it. */
    RunResult renderAndMeanwhile (const juce::StringArray& args, const juce::String& then,
                                  const juce::String& outFolder = ".") const
    {
        // env gives the render the default signal handling that a shell takes from its background jobs.
        juce::String script = "cd " + shellQuote (folder.getFullPathName()) + " || exit 1; env --default-signal "
                              + shellQuote (KLAM_RENDER_BINARY);

        for (const auto& arg : args)
            script << " " << shellQuote (arg);

        // The wait for the temporary file is bounded by rounds, not by a verdict on time.
        script << " >stdout.txt 2>stderr.txt & pid=$!; i=0; "
                  "while [ -z \"$(ls -A "
               << shellQuote (outFolder)
               << " | grep '^\\.out\\.wav\\.part-')\" ] && [ $i -lt 6000 ]; do i=$((i+1)); "
                  "sleep 0.01; done; "
               << then << "; wait $pid; echo $? >status.txt";

        juce::ChildProcess child;
        RunResult run;

        if (!child.start (juce::StringArray{ "/bin/sh", "-c", script }, 0) || !child.waitForProcessToFinish (300000))
            return run;

        run.exitCode = file ("status.txt").loadFileAsString().trim().getIntValue();
        run.out = file ("stdout.txt").loadFileAsString();
        run.err = file ("stderr.txt").loadFileAsString();

        for (const char* name : { "status.txt", "stdout.txt", "stderr.txt" })
            file (name).deleteFile();

        return run;
    }

    /** Shell text that runs `action` while the render is stopped, so that it acts in the middle of the render
        however fast the render runs. */
    static juce::String paused (const juce::String& action)
    {
        return "kill -STOP $pid; " + action + "; kill -CONT $pid";
    }

    /** A WAV of `minutes` of stereo 48 kHz silence that takes no room on the disk. */
    void writeLongSilence (const juce::String& name, int minutes) const
    {
        const auto dataBytes = static_cast<juce::int64> (minutes) * 60 * 48000 * 4;
        juce::MemoryOutputStream header;
        header.write ("RIFF", 4);
        header.writeInt (static_cast<int> (36 + dataBytes));
        header.write ("WAVEfmt ", 8);
        header.writeInt (16);
        header.writeShort (1);
        header.writeShort (2);
        header.writeInt (48000);
        header.writeInt (48000 * 4);
        header.writeShort (4);
        header.writeShort (16);
        header.write ("data", 4);
        header.writeInt (static_cast<int> (dataBytes));
        ASSERT_TRUE (file (name).replaceWithData (header.getData(), header.getDataSize()));
        ASSERT_EQ (truncate (file (name).getFullPathName().toRawUTF8(), 44 + dataBytes), 0);
    }

    /** The names of the files in the test folder, hidden ones included. */
    juce::StringArray listFolder() const
    {
        juce::StringArray names;
        for (const auto& f :
             folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
            names.add (f.getFileName());
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, ".*"))
            names.addIfNotAlreadyThere (f.getFileName());
        names.sort (false);
        return names;
    }
};

juce::AudioBuffer<float> makeSignal (int numChannels, double sampleRate, double seconds)
{
    // Decaying noise bursts over a tone: several dB of gain reduction with every release phase.
    const int length = static_cast<int> (sampleRate * seconds);
    juce::AudioBuffer<float> signal (numChannels, length);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const int beat = static_cast<int> (sampleRate * 0.3);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        double burst = 0.0;

        for (int i = 0; i < length; ++i)
        {
            burst = i % beat == 0 ? 0.5 + 0.1 * ((i / beat) % 4) : burst * 0.9998;
            signal.setSample (channel, i,
                              static_cast<float> (burst * noise (random) + 0.1 * std::sin (0.02 * i + channel)));
        }
    }

    return signal;
}

bool writeAudio (const juce::File& target, const juce::AudioBuffer<float>& signal, double sampleRate, int bits)
{
    std::unique_ptr<juce::AudioFormat> format;

    if (target.hasFileExtension ("flac"))
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (target.hasFileExtension ("aif;aiff"))
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    target.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (target);
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
        stream.get(), sampleRate, static_cast<unsigned int> (signal.getNumChannels()), bits, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
}

/** Writes `signal` in a libsndfile `format` that the framework's writers do not have. */
bool writeWithLibrary (const juce::File& target, const juce::AudioBuffer<float>& signal, int sampleRate, int format)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = signal.getNumChannels();
    info.format = format;
    auto* sf = sf_open (target.getFullPathName().toRawUTF8(), SFM_WRITE, &info);

    if (sf == nullptr)
        return false;

    std::vector<float> interleaved;
    for (int i = 0; i < signal.getNumSamples(); ++i)
        for (int channel = 0; channel < signal.getNumChannels(); ++channel)
            interleaved.push_back (signal.getSample (channel, i));

    const bool written = sf_writef_float (sf, interleaved.data(), signal.getNumSamples()) == signal.getNumSamples();
    return sf_close (sf) == 0 && written;
}

/** The samples of `source` as klam-render reads them. */
juce::AudioBuffer<float> readThroughRenderer (const juce::File& source)
{
    auto opened = AudioFileReader::open (std::make_unique<juce::FileInputStream> (source));
    juce::AudioBuffer<float> samples;

    if (opened.reader != nullptr)
    {
        samples.setSize (opened.reader->getNumChannels(), static_cast<int> (opened.reader->getLengthInFrames()));
        samples.setSize (samples.getNumChannels(), opened.reader->read (samples, 0, samples.getNumSamples(), 0), true);
    }

    return samples;
}

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bits = 0;
};

Audio readAudio (const juce::File& source)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));
    Audio audio;

    if (reader == nullptr)
        return audio;

    audio.samples.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true);
    audio.sampleRate = reader->sampleRate;
    audio.bits = static_cast<int> (reader->bitsPerSample);
    return audio;
}

void setParameter (KlamProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** The processor run in this process, in blocks as klam-render feeds it. */
juce::AudioBuffer<float> processInProcess (KlamProcessor& processor, juce::AudioBuffer<float> signal, double sampleRate,
                                           int blockSize)
{
    processor.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, signal.getNumSamples() - start);
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, n);
        processor.processBlock (block, midi);
    }

    return signal;
}

void expectIdentical (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());
    int differences = 0;

    for (int channel = 0; channel < expected.getNumChannels(); ++channel)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            if (actual.getSample (channel, i) != expected.getSample (channel, i) && ++differences <= 3)
                ADD_FAILURE() << "channel " << channel << " sample " << i << ": " << actual.getSample (channel, i)
                              << " instead of " << expected.getSample (channel, i);

    EXPECT_EQ (differences, 0);
}
/** Where the four bytes of chunk `id` first appear in `bytes`, or -1. */
int findChunk (const juce::MemoryBlock& bytes, const char* id)
{
    const auto* begin = static_cast<const char*> (bytes.getData());
    const auto* end = begin + bytes.getSize();
    const auto* found = std::search (begin, end, id, id + 4);
    return found == end ? -1 : static_cast<int> (found - begin);
}

/** The start of a 44.1 kHz AIFF file: the FORM header, sized for `restBytes` after the COMM chunk, and
    that chunk. */
void writeAiffStart (juce::MemoryOutputStream& aiff, int channels, int frames, int bits, int restBytes)
{
    aiff.write ("FORM", 4);
    aiff.writeIntBigEndian (4 + 26 + restBytes);
    aiff.write ("AIFFCOMM", 8);
    aiff.writeIntBigEndian (18);
    aiff.writeShortBigEndian ((short) channels);
    aiff.writeIntBigEndian (frames);
    aiff.writeShortBigEndian ((short) bits);
    aiff.write ("\x40\x0e\xac\x44\0\0\0\0\0\0", 10); // 44100 as an 80-bit float
}

} // namespace

//==============================================================================
TEST_F (RenderCommand, RendersExactlyWhatTheProcessorGivesInProcess)
{
    constexpr double rate = 44100.0;
    const auto signal = makeSignal (2, rate, 3.0);
    ASSERT_TRUE (writeAudio (file ("in.wav"), signal, rate, 32));

    // A user preset from the preset folder with one parameter on top, and an odd block size.
    {
        KlamProcessor author;
        setParameter (author, ParameterIds::ratio, 1.0f);
        setParameter (author, ParameterIds::threshold, -24.0f);
        setParameter (author, ParameterIds::hpf, 60.0f);
        ASSERT_TRUE (author.saveUserPreset ("render check"));
    }

    const auto run = render ({ "in.wav", "out.wav", "--preset", "Render Check", "--attack", "1ms", "--block", "100" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("preset    RENDER CHECK")) << run.out;
    EXPECT_TRUE (run.out.contains ("threshold -24.0 dB, ratio 4:1, attack 1 ms")) << run.out;

    KlamProcessor reference;
    reference.loadUserPreset ("RENDER CHECK");
    setParameter (reference, ParameterIds::attack, 2.0f);
    const auto expected = processInProcess (reference, signal, rate, 100);

    const auto written = readAudio (file ("out.wav"));
    EXPECT_EQ (written.bits, 32);
    expectIdentical (written.samples, expected);
}

TEST_F (RenderCommand, KeepsTheSamplesAndBitDepthOfFlacAnd24BitFilesAtZeroMix)
{
    // With mix at 0 % the processor passes the input through unchanged, so every sample survives the trip.
    const auto signal = makeSignal (2, 48000.0, 1.0);
    const char* const names[] = { "in24.wav", "in24.flac", "in16.aiff" };
    const int bits[] = { 24, 24, 16 };

    for (int i = 0; i < 3; ++i)
    {
        const juce::String in = names[i];
        const auto out = "out-" + in;
        ASSERT_TRUE (writeAudio (file (in), signal, 48000.0, bits[i]));

        const auto run = render ({ in, out, "--mix", "0" });
        ASSERT_EQ (run.exitCode, 0) << in << ": " << run.err;

        const auto original = readAudio (file (in));
        const auto written = readAudio (file (out));
        EXPECT_EQ (written.bits, bits[i]) << in;
        EXPECT_EQ (written.sampleRate, 48000.0) << in;
        expectIdentical (written.samples, original.samples);
    }

    // --bits changes the depth, and a depth the format cannot hold is refused before anything is written.
    ASSERT_EQ (render ({ "in24.flac", "out16.wav", "--bits", "16" }).exitCode, 0);
    EXPECT_EQ (readAudio (file ("out16.wav")).bits, 16);

    const auto refused = render ({ "in24.wav", "out32.flac", "--bits", "32" });
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_TRUE (refused.err.contains ("FLAC")) << refused.err;
    EXPECT_FALSE (file ("out32.flac").exists());
}

// Samples over full scale clip to the integer's ends at every depth OUT takes; at 32 bits the positive end,
// 2^31 - 1, is no float, and rounding it to 2^31 would wrap a loud sample to the negative end.
TEST_F (RenderCommand, SamplesOverFullScaleClipToTheEndsOfEveryIntegerDepth)
{
    juce::AudioBuffer<float> loud (1, 6);
    const float samples[] = { 1.5f, 1.0f, 0.5f, -0.25f, -1.0f, -1.5f };
    for (int i = 0; i < 6; ++i)
        loud.setSample (0, i, samples[i]);
    ASSERT_TRUE (writeWithLibrary (file ("loud.wav"), loud, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT));

    for (const auto& [out, bits] : { std::pair<const char*, int>{ "out8.wav", 8 },
                                     { "out16.wav", 16 },
                                     { "out24.aiff", 24 },
                                     { "out32.aiff", 32 },
                                     { "out16.flac", 16 },
                                     { "out24.flac", 24 } })
    {
        const auto run = render ({ "loud.wav", out, "--mix", "0", "--bits", juce::String (bits) });
        ASSERT_EQ (run.exitCode, 0) << out << ": " << run.err;

        // Read as the library's left-justified 32-bit integers, which hold every depth exactly.
        SF_INFO info{};
        auto* sf = sf_open (file (out).getFullPathName().toRawUTF8(), SFM_READ, &info);
        ASSERT_NE (sf, nullptr) << out;
        int read[6] = {};
        EXPECT_EQ (sf_readf_int (sf, read, 6), 6) << out;
        sf_close (sf);

        const auto step = juce::int64 (1) << (32 - bits);
        const auto top = static_cast<int> (std::numeric_limits<int>::max() - (step - 1));
        const int expected[] = {
            top, top, 1 << 30, -(1 << 29), std::numeric_limits<int>::min(), std::numeric_limits<int>::min()
        };
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (read[i], expected[i]) << out << ", sample " << i;
    }
}

TEST_F (RenderCommand, ReadsTheFormatsProducersHandAroundAndLosslessOnesBitForBit)
{
    struct Case
    {
        const char* name;
        int format;
        int sampleRate;
        int bits; // of OUT, by default the input's (24 for a lossy codec)
        bool lossless;
    };

    const Case cases[] = {
        { "extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 48000, 24, true },
        { "rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 44100, 16, true },
        { "float.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 44100, 32, true },
        { "alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000, 16, true },
        { "hi-res.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 24, true },
        { "vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 24, false },
        { "opus.ogg", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 24, false },
        { "wave64.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 48000, 24, true },
        { "apple.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 44100, 16, true },
    };

    for (const auto& c : cases)
    {
        auto signal = makeSignal (2, c.sampleRate, 1.0);
        signal.applyGain (0.5f);
        ASSERT_TRUE (writeWithLibrary (file (c.name), signal, c.sampleRate, c.format)) << c.name;

        const auto out = juce::String ("out-") + c.name + ".wav";
        const auto run = render ({ c.name, out, "--mix", "0" });
        ASSERT_EQ (run.exitCode, 0) << c.name << ": " << run.err;

        // At mix 0 OUT holds the samples read, and a lossless input holds the samples written.
        const auto written = readAudio (file (out));
        EXPECT_EQ (written.sampleRate, c.sampleRate) << c.name;
        EXPECT_EQ (written.bits, c.bits) << c.name;
        const auto read = readThroughRenderer (file (c.name));
        ASSERT_EQ (written.samples.getNumSamples(), read.getNumSamples()) << c.name;

        if (c.lossless)
        {
            expectIdentical (written.samples, read);
            continue;
        }

        // A lossy codec keeps the length and the level, not the samples.
        EXPECT_NEAR (read.getNumSamples(), signal.getNumSamples(), c.sampleRate / 100) << c.name;

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_NEAR (
                juce::Decibels::gainToDecibels (written.samples.getRMSLevel (channel, 0, read.getNumSamples())),
                juce::Decibels::gainToDecibels (signal.getRMSLevel (channel, 0, signal.getNumSamples())), 1.0)
                << c.name;
    }
}

TEST_F (RenderCommand, ListenSetsTheThresholdThatGivesTheTargetOnASteadyLevel)
{
    // A steady level L at 2:1 with a 3 dB target settles where (L - threshold) / 2 = 3, so threshold = L - 6.
    struct Case
    {
        const char* name;
        bool sine;
        float amplitude;
        float expectedThresholdDb;
    };

    const Case cases[] = {
        { "dc.wav", false, 0.5f, 20.0f * std::log10 (0.5f) - 6.0f },    // -12.0
        { "sine.wav", true, 0.25f, 20.0f * std::log10 (0.25f) - 6.0f }, // -18.0, the sine's peak level
    };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> signal (1, 48000 * 8);

        for (int i = 0; i < signal.getNumSamples(); ++i)
            signal.setSample (
                0, i, c.sine ? c.amplitude * std::sin (2.0f * 3.14159265f * 1000.0f * i / 48000.0f) : c.amplitude);

        ASSERT_TRUE (writeAudio (file (c.name), signal, 48000.0, 32));
        const auto run = render ({ c.name, juce::String ("out-") + c.name, "--listen", "--json" });
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto json = juce::JSON::parse (run.out);
        const double threshold = json["listen"]["threshold_db"];
        EXPECT_NEAR (threshold, c.expectedThresholdDb, 0.15) << c.name;
        EXPECT_EQ (json["settings"]["threshold"].toString(), juce::String (threshold, 1) + " dB");
    }

    // Silence: LISTEN's own message, and nothing written.
    juce::AudioBuffer<float> silence (2, 48000 * 7);
    silence.clear(); // a new buffer holds whatever was in that memory
    ASSERT_TRUE (writeAudio (file ("silence.wav"), silence, 48000.0, 16));
    const auto quiet = render ({ "silence.wav", "out.wav", "--listen" });
    EXPECT_EQ (quiet.exitCode, 1);
    EXPECT_EQ (quiet.err, "klam-render: LISTEN: TOO QUIET TO SET ANYTHING. PLAY THE LOUD PART, THEN LISTEN\n");
    EXPECT_FALSE (file ("out.wav").exists());
}

TEST_F (RenderCommand, RefusesBadInputWithOneLineAndWritesNothing)
{
    ASSERT_TRUE (writeAudio (file ("good.wav"), makeSignal (2, 44100.0, 0.5), 44100.0, 16));
    ASSERT_TRUE (writeAudio (file ("three.wav"), makeSignal (3, 44100.0, 0.5), 44100.0, 16));
    ASSERT_TRUE (writeAudio (file ("empty.wav"), juce::AudioBuffer<float> (2, 0), 44100.0, 16));
    ASSERT_TRUE (writeAudio (file ("low-rate.wav"), makeSignal (1, 4000.0, 0.5), 4000.0, 16));
    ASSERT_TRUE (file ("noise.wav").replaceWithText ("RIFF this is not a wave file at all"));
    ASSERT_TRUE (file ("text.flac").replaceWithText ("a FLAC file only by its name"));
    ASSERT_TRUE (file ("not-vorbis.ogg").replaceWithText ("OggS and then no Ogg page at all"));

    // A WAV whose header is cut off in the middle.
    juce::MemoryBlock goodBytes;
    ASSERT_TRUE (file ("good.wav").loadFileAsData (goodBytes));
    ASSERT_TRUE (file ("cut.wav").replaceWithData (goodBytes.getData(), 20));
    ASSERT_TRUE (file ("broken.state").replaceWithText ("not a state"));
    // Nested deep enough to overflow the stack in the framework's XML reader.
    ASSERT_TRUE (file ("deep.klam")
                     .replaceWithText ("<KLAM>" + juce::String::repeatedString ("<A>", 300000)
                                       + juce::String::repeatedString ("</A>", 300000) + "</KLAM>"));

    // A WAV with a sampler chunk that claims 3 GB: the framework's reader would allocate all of it.
    {
        juce::MemoryOutputStream wav;
        wav.write ("RIFF", 4);
        wav.writeInt (4 + 8 + 16);
        wav.write ("WAVEsmpl", 8);
        wav.writeInt ((int) 0xc0000000u);
        wav.writeRepeatedByte (0, 16);
        ASSERT_TRUE (file ("huge-chunk.wav").replaceWithData (wav.getData(), wav.getDataSize()));
    }

    // A WAV of a codec klam-render leaves to other tools.
    ASSERT_TRUE (writeWithLibrary (file ("odd-codec.wav"), makeSignal (1, 44100.0, 0.5), 44100,
                                   SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM));

    // An Ogg Vorbis file cut off inside its headers, which take its first few kilobytes.
    {
        ASSERT_TRUE (writeWithLibrary (file ("vorbis.ogg"), makeSignal (2, 44100.0, 0.5), 44100,
                                       SF_FORMAT_OGG | SF_FORMAT_VORBIS));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file ("vorbis.ogg").loadFileAsData (bytes));
        ASSERT_TRUE (file ("cut-vorbis.ogg").replaceWithData (bytes.getData(), 400));
        ASSERT_TRUE (file ("vorbis.ogg").deleteFile());
    }

    // AIFF headers without a sound chunk, with bit depths no reader decodes.
    for (const auto& [name, bits] : { std::pair<const char*, int>{ "zero-bits.aif", 0 }, { "wide-bits.aif", 30000 } })
    {
        juce::MemoryOutputStream aiff;
        writeAiffStart (aiff, 2, 64, bits, 0);
        ASSERT_TRUE (file (name).replaceWithData (aiff.getData(), aiff.getDataSize()));
    }

    // Headers of hundreds of empty chunks or metadata blocks, around sound the reader would take.
    {
        juce::MemoryOutputStream aiff;
        writeAiffStart (aiff, 1, 4, 16, 300 * 8 + 16 + 8);
        for (int i = 0; i < 300; ++i)
            aiff << "FVER" << juce::MemoryBlock (4, true);
        aiff.write ("SSND", 4);
        aiff.writeIntBigEndian (16);
        aiff.writeRepeatedByte (0, 16);
        ASSERT_TRUE (file ("many-chunks.aif").replaceWithData (aiff.getData(), aiff.getDataSize()));

        juce::MemoryBlock wav;
        ASSERT_TRUE (file ("good.wav").loadFileAsData (wav));
        juce::MemoryOutputStream junk;
        for (int i = 0; i < 300; ++i)
            junk << "JUNK" << juce::MemoryBlock (4, true);
        wav.insert (junk.getData(), junk.getDataSize(), 12);
        const auto riffSize = static_cast<juce::uint32> (wav.getSize() - 8);
        wav.copyFrom (&riffSize, 4, 4);
        ASSERT_TRUE (file ("many-chunks.wav").replaceWithData (wav.getData(), wav.getSize()));

        ASSERT_TRUE (writeAudio (file ("few-blocks.flac"), makeSignal (1, 44100.0, 0.1), 44100.0, 16));
        juce::MemoryBlock flac;
        ASSERT_TRUE (file ("few-blocks.flac").loadFileAsData (flac));
        ASSERT_EQ (flac[4] & 0x80, 0); // the stream info block, not the last
        juce::MemoryBlock padding (300 * 4, true);
        for (size_t i = 0; i < padding.getSize(); i += 4)
            padding[i] = 1; // an empty padding block
        flac.insert (padding.getData(), padding.getSize(), 8 + 34);
        ASSERT_TRUE (file ("many-blocks.flac").replaceWithData (flac.getData(), flac.getSize()));
        ASSERT_TRUE (file ("few-blocks.flac").deleteFile());

        // Wave64 and CAF headers of 300 empty chunks.
        juce::MemoryOutputStream w64;
        w64.write ("riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 16);
        w64.writeInt64 (40 + 300 * 24);
        w64.write ("wave\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 16);
        for (int i = 0; i < 300; ++i)
        {
            w64.write ("junk\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 16);
            w64.writeInt64 (24);
        }
        ASSERT_TRUE (file ("many-chunks.w64").replaceWithData (w64.getData(), w64.getDataSize()));

        juce::MemoryOutputStream caf;
        caf.write ("caff\x00\x01\x00\x00", 8);
        for (int i = 0; i < 300; ++i)
        {
            caf.write ("free", 4);
            caf.writeInt64BigEndian (0);
        }
        ASSERT_TRUE (file ("many-chunks.caf").replaceWithData (caf.getData(), caf.getDataSize()));
    }

    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* reason;
    };

    const Case cases[] = {
        { { "missing.wav", "out.wav" }, 1, "no such file" },
        { { "many-chunks.aif", "out.wav" }, 1, "its AIFF header holds more than 256 chunks" },
        { { "many-blocks.flac", "out.wav" }, 1, "its FLAC header holds more than 256 metadata blocks" },
        { { "many-chunks.wav", "out.wav" }, 1, "its WAV header holds more than 256 chunks" },
        { { "many-chunks.w64", "out.wav" }, 1, "its W64 header holds more than 256 chunks" },
        { { "many-chunks.caf", "out.wav" }, 1, "its CAF header holds more than 256 chunks" },
        { { "noise.wav", "out.wav" }, 1, "not a WAV, AIFF, FLAC, Ogg, Wave64 or CAF file" },
        { { "text.flac", "out.wav" }, 1, "not a WAV, AIFF, FLAC, Ogg, Wave64 or CAF file" },
        { { "cut.wav", "out.wav" }, 1, "its WAV header is cut short (the file ends inside it)" },
        { { "three.wav", "out.wav" }, 1, "IN has 3 channels; klam-render takes mono or stereo" },
        { { "empty.wav", "out.wav" }, 1, "holds no audio" },
        { { "low-rate.wav", "out.wav" }, 1, "sample rate of 4000 Hz; klam-render takes 8000 to 768000 Hz" },
        { { "zero-bits.aif", "out.wav", "--bits", "16" },
          1,
          "its AIFF samples are in an encoding klam-render cannot read" },
        { { "wide-bits.aif", "out.wav", "--bits", "16" },
          1,
          "its AIFF samples are in an encoding klam-render cannot read" },
        { { "odd-codec.wav", "out.wav" }, 1, "its WAV samples are in an encoding klam-render cannot read (IMA ADPCM)" },
        { { "huge-chunk.wav", "out.wav" }, 1, "its WAV header is cut short" },
        { { "not-vorbis.ogg", "out.wav" }, 1, "its Ogg header is broken" },
        { { "cut-vorbis.ogg", "out.wav" }, 1, "its Vorbis headers are cut short" },
        { { "good.wav", "out.mp3" }, 1, "OUT must end in .wav, .aif, .aiff or .flac" },
        { { "good.wav", "out.wav", "--loud" }, 2, "unknown option --loud" },
        { { "good.wav", "out.wav", "--threshold", "-50" },
          2,
          "--threshold: threshold -50 is outside its range -40 to 0 dB" },
        { { "good.wav", "out.wav", "--threshold", "nan" },
          2,
          "threshold \"nan\" is not a number in dB (range -40 to 0 dB)" },
        { { "good.wav", "out.wav", "--ratio", "3" }, 2, "ratio \"3\" is not one of 2:1, 4:1, 10:1" },
        { { "missing.wav", "out.wav", "--mix", "101" }, 2, "mix 101 is outside its range 0 to 100 %" },
        { { "good.wav", "out.wav", "--preset", "NOPE" }, 1, "built-in presets: DEFAULT, MIX BUS KLAM" },
        { { "good.wav", "out.wav", "--state", "broken.state" }, 1, "is not a Klam state file" },
        { { "good.wav", "out.wav", "--preset-file", "good.wav" }, 1, "is not a Klam preset file" },
        { { "good.wav", "out.wav", "--preset-file", "deep.klam" }, 1, "is not a Klam preset file" },
        { { "good.wav", "out.wav", "--plot", "picture.jpg" }, 1, "must end in .png" },
        { { "good.wav", "out.wav", "--listen", "2" }, 1, "starts after the end of IN" },
    };

    for (const auto& c : cases)
    {
        const auto run = render (c.args);
        const auto line = c.args.joinIntoString (" ");
        EXPECT_EQ (run.exitCode, c.exitCode) << line << ": " << run.err;
        EXPECT_TRUE (run.err.startsWith ("klam-render: ") && run.err.contains (c.reason)) << line << ": " << run.err;
        EXPECT_EQ (run.err.indexOfChar ('\n'), run.err.length() - 1) << line << ": one line";
        EXPECT_EQ (run.out, "") << line;
    }

    const juce::StringArray untouched{ "broken.state",     "cut-vorbis.ogg",  "cut.wav",         "deep.klam",
                                       "empty.wav",        "good.wav",        "huge-chunk.wav",  "low-rate.wav",
                                       "many-blocks.flac", "many-chunks.aif", "many-chunks.caf", "many-chunks.w64",
                                       "many-chunks.wav",  "noise.wav",       "not-vorbis.ogg",  "odd-codec.wav",
                                       "text.flac",        "three.wav",       "wide-bits.aif",   "zero-bits.aif" };
    EXPECT_EQ (listFolder(), untouched);
}

// Chunks beside the sound that the reader has no use for are skipped, however they are broken: a
// category chunk of Apple Loops tags cut off in a field, a marker chunk that claims 54,276 markers in two bytes.
TEST_F (RenderCommand, AnAiffWithBrokenChunksBesideItsSoundRendersTheSound)
{
    constexpr int frames = 4410;

    const auto aiffWith = [this] (const char* name, const char* id, const juce::MemoryBlock& content)
    {
        juce::MemoryOutputStream aiff;
        const auto size = static_cast<int> (content.getSize());
        writeAiffStart (aiff, 1, frames, 16, 8 + size + (size & 1) + 16 + frames * 2);
        aiff.write (id, 4);
        aiff.writeIntBigEndian (size);
        aiff << content;
        if ((size & 1) != 0)
            aiff.writeByte (0);
        aiff.write ("SSND", 4);
        aiff.writeIntBigEndian (8 + frames * 2);
        aiff.writeInt64 (0);
        for (int i = 0; i < frames; ++i)
            aiff.writeShortBigEndian ((short) (8000.0 * std::sin (i * 0.05)));
        return file (name).replaceWithData (aiff.getData(), aiff.getDataSize());
    };

    const auto field = juce::String ("Bass") + juce::String::repeatedString (" ", 46);
    const auto category = [] (const juce::String& tags)
    {
        juce::MemoryOutputStream content;
        content.writeInt (0);
        content.write (tags.toRawUTF8(), tags.getNumBytesAsUTF8());
        return content.getMemoryBlock();
    };

    ASSERT_TRUE (aiffWith ("whole.aif", "cate", category (field)));
    ASSERT_TRUE (aiffWith ("cut.aif", "cate", category (field + "Ab")));
    ASSERT_TRUE (aiffWith ("many-markers.aif", "MARK", juce::MemoryBlock ("\xd4\x04", 2)));

    for (const char* name : { "whole.aif", "cut.aif", "many-markers.aif" })
    {
        const auto out = juce::String ("out-") + name + ".wav";
        const auto run = render ({ name, out, "--mix", "0" });
        ASSERT_EQ (run.exitCode, 0) << name << ": " << run.err;

        const auto written = readAudio (file (out));
        ASSERT_EQ (written.samples.getNumSamples(), frames) << name;
        EXPECT_EQ (written.samples.getSample (0, 100),
                   static_cast<float> ((short) (8000.0 * std::sin (100 * 0.05))) / 32768.0f)
            << name;
    }
}

// A recording that stopped early keeps the length its header was given; what the file holds is rendered.
TEST_F (RenderCommand, AnInputCutShortRendersWhatItHolds)
{
    ASSERT_TRUE (writeAudio (file ("whole.wav"), makeSignal (2, 44100.0, 0.5), 44100.0, 16));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("whole.wav").loadFileAsData (bytes));
    const auto kept = static_cast<int> (bytes.getSize() / 2);
    ASSERT_TRUE (file ("cut-short.wav").replaceWithData (bytes.getData(), static_cast<size_t> (kept)));

    const auto run = render ({ "cut-short.wav", "out.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("\nwarning   IN is cut short")) << run.out;

    // Every whole stereo 16-bit frame after the data chunk's header, and no more.
    const auto soundStart = findChunk (bytes, "data") + 8;
    ASSERT_GT (soundStart, 8);
    const auto written = readAudio (file ("out.wav"));
    EXPECT_EQ (written.samples.getNumSamples(), (kept - soundStart) / 4);
}

// A FLAC header states its length before the sound: cut short, or forged to claim 2^36 frames (some 18 days,
// whose trace alone would not fit in memory), the file renders what it holds, LISTEN included.
TEST_F (RenderCommand, AFlacHoldingLessThanItsHeaderClaimsRendersWhatItHolds)
{
    ASSERT_TRUE (writeAudio (file ("whole.flac"), makeSignal (2, 44100.0, 8.0), 44100.0, 16));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("whole.flac").loadFileAsData (bytes));
    ASSERT_TRUE (file ("cut-short.flac").replaceWithData (bytes.getData(), bytes.getSize() / 2));

    // The 36-bit total in the stream info block, which follows "fLaC" and the block's 4-byte header.
    auto* info = static_cast<juce::uint8*> (bytes.getData()) + 8;
    info[13] |= 0x0f;
    std::fill (info + 14, info + 18, juce::uint8 (0xff));
    ASSERT_TRUE (file ("claims-days.flac").replaceWithData (bytes.getData(), bytes.getSize()));

    for (const auto& [name, frames] :
         { std::pair<const char*, int>{ "cut-short.flac", -1 }, { "claims-days.flac", 8 * 44100 } })
    {
        const auto out = juce::String ("out-") + name + ".wav";
        const auto run = render ({ name, out, "--listen", "--json" });
        ASSERT_EQ (run.exitCode, 0) << name << ": " << run.err;

        // The frames the decoder gives before it stops, counted by libsndfile itself.
        SF_INFO sfInfo{};
        auto* sf = sf_open (file (name).getFullPathName().toRawUTF8(), SFM_READ, &sfInfo);
        ASSERT_NE (sf, nullptr) << name;
        std::vector<float> block (2 * 4096);
        int decoded = 0;
        for (sf_count_t got = 4096; got == 4096; decoded += static_cast<int> (got))
            got = sf_readf_float (sf, block.data(), 4096);
        sf_close (sf);

        const auto written = readAudio (file (out));
        EXPECT_EQ (written.samples.getNumSamples(), frames >= 0 ? frames : decoded) << name;
        EXPECT_TRUE (juce::JSON::parse (run.out)["warnings"][0].toString().startsWith ("IN is cut short")) << run.out;
        EXPECT_GT (decoded, 2 * 44100) << name;
        EXPECT_NEAR (static_cast<double> (juce::JSON::parse (run.out)["input"]["seconds"]),
                     written.samples.getNumSamples() / 44100.0, 0.001)
            << name;
    }
}

// The audio files the fuzzer keeps end as a user sees them: each seed renders what it holds, and each input
// that once crashed or hung a reader renders or is refused in one line that says what is wrong, writing nothing.
TEST_F (RenderCommand, EveryCommittedAudioFuzzInputRendersOrIsRefusedInOneLine)
{
    const auto fuzz = juce::File (__FILE__).getParentDirectory().getSiblingFile ("fuzz");
    int refused = 0;

    for (const char* kind : { "corpus", "regressions" })
    {
        const auto inputs =
            fuzz.getChildFile (kind).getChildFile ("audio_file").findChildFiles (juce::File::findFiles, false);
        ASSERT_FALSE (inputs.isEmpty()) << kind;

        for (const auto& input : inputs)
        {
            SCOPED_TRACE (input.getFullPathName().toStdString());
            const auto path = input.getFullPathName();
            const auto run = render ({ path, "out.wav", "--json" });

            if (run.exitCode == 0)
            {
                const auto written = readAudio (file ("out.wav"));
                ASSERT_GT (written.samples.getNumSamples(), 0);
                EXPECT_NEAR (static_cast<double> (juce::JSON::parse (run.out)["input"]["seconds"]),
                             written.samples.getNumSamples() / written.sampleRate, 0.001);
                ASSERT_TRUE (file ("out.wav").deleteFile());
                continue;
            }

            EXPECT_STREQ (kind, "regressions") << "a seed is refused: " << run.err;
            EXPECT_EQ (run.exitCode, 1) << run.err;
            EXPECT_EQ (run.err.indexOfChar ('\n'), run.err.length() - 1) << run.err;
            const auto reason =
                run.err.fromFirstOccurrenceOf ("klam-render: cannot read IN " + path + ": ", false, false);
            EXPECT_TRUE (reason.startsWith ("its ") || reason.startsWith ("not a ")
                         || run.err.startsWith ("klam-render: IN "))
                << run.err;
            EXPECT_EQ (listFolder(), juce::StringArray()) << run.err;
            ++refused;
        }
    }

    EXPECT_GT (refused, 0);
}

TEST_F (RenderCommand, NeverReplacesTheInputAndReplacesOutputOnlyWithForce)
{
    ASSERT_TRUE (writeAudio (file ("in.wav"), makeSignal (2, 44100.0, 0.5), 44100.0, 16));
    ASSERT_TRUE (file ("old.wav").replaceWithText ("keep me"));
    ASSERT_TRUE (file ("sub").createDirectory());
    ASSERT_TRUE (file ("in.wav").createSymbolicLink (file ("link.wav"), false));
    const auto inputBefore = file ("in.wav").loadFileAsString();

    const std::pair<juce::StringArray, const char*> refused[] = {
        { { "in.wav", "old.wav" }, "exists (use --force to replace it)" },
        { { "in.wav", "in.wav", "--force" }, "is the input file" },
        { { "in.wav", "link.wav", "--force" }, "is the input file" },
        { { "in.wav", "sub/../in.wav", "--force" }, "is the input file" },
        { { "in.wav", "out.wav", "--plot", "in.wav", "--force" }, "is the input file" },
        { { "in.wav", "out.wav", "--gr-csv", "out.wav" }, "name the same file" },
    };

    for (const auto& [args, reason] : refused)
    {
        const auto run = render (args);
        EXPECT_EQ (run.exitCode, 1) << args.joinIntoString (" ");
        EXPECT_TRUE (run.err.contains (reason)) << args.joinIntoString (" ") << ": " << run.err;
    }

    EXPECT_EQ (file ("in.wav").loadFileAsString(), inputBefore);
    EXPECT_EQ (file ("old.wav").loadFileAsString(), "keep me");
    EXPECT_FALSE (file ("out.wav").exists());

    ASSERT_EQ (render ({ "in.wav", "old.wav", "--force", "--quiet" }).exitCode, 0);
    EXPECT_EQ (readAudio (file ("old.wav")).samples.getNumSamples(), 22050);
}

TEST_F (RenderCommand, LeavesNoPartialFileWhenTheFolderOrTheDiskFails)
{
    ASSERT_TRUE (writeAudio (file ("in.wav"), makeSignal (2, 44100.0, 4.0), 44100.0, 24));
    ASSERT_TRUE (file ("plain-file").replaceWithText ("a file, not a folder"));

    // A folder that cannot be written: the parent of OUT is a file.
    const auto noFolder = render ({ "in.wav", "plain-file/out.wav" });
    EXPECT_EQ (noFolder.exitCode, 1);
    EXPECT_TRUE (noFolder.err.contains ("is not a folder")) << noFolder.err;

    // A full disk, as a file-size limit of 64 KiB makes it for this one process: the old OUT survives whole
    // and no temporary file is left behind.
    ASSERT_TRUE (file ("out.wav").replaceWithText ("the previous render"));
    const auto full = render ({ "in.wav", "out.wav", "--force" }, "ulimit -f 64 &&");
    EXPECT_EQ (full.exitCode, 1);
    EXPECT_TRUE (full.err.startsWith ("klam-render: writing ") && full.err.contains ("failed")) << full.err;
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "the previous render");

    const juce::StringArray left{ "in.wav", "out.wav", "plain-file" };
    EXPECT_EQ (listFolder(), left);
}

TEST_F (RenderCommand, WritesTheGainReductionRowsAndThePictureWithoutADisplay)
{
    constexpr double rate = 48000.0;
    ASSERT_TRUE (writeAudio (file ("in.wav"), makeSignal (1, rate, 2.5), rate, 16));

    const auto run = render (
        { "in.wav", "out.aiff", "--preset", "parallel smash", "--gr-csv", "gr.csv", "--plot", "plot.png", "--json" },
        "env -u DISPLAY");
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto json = juce::JSON::parse (run.out);
    EXPECT_EQ (json["preset"].toString(), "PARALLEL SMASH");
    EXPECT_EQ (static_cast<int> (json["input"]["channels"]), 1);
    EXPECT_GT (static_cast<double> (json["gain_reduction"]["largest_db"]), 3.0);
    EXPECT_GT (static_cast<double> (json["real_time_factor"]), 0.0);

    juce::StringArray rows;
    rows.addLines (file ("gr.csv").loadFileAsString().trimEnd());
    ASSERT_EQ (rows.size(), 1 + 250); // header and one row per 10 ms
    EXPECT_EQ (rows[0], "time_s,gain_reduction_db");
    EXPECT_TRUE (rows[250].startsWith ("2.49,"));

    double largestRow = 0.0;
    for (int i = 1; i < rows.size(); ++i)
        largestRow = juce::jmax (largestRow, rows[i].fromFirstOccurrenceOf (",", false, false).getDoubleValue());
    EXPECT_NEAR (largestRow, static_cast<double> (json["gain_reduction"]["largest_db"]), 0.01);

    const auto image = juce::ImageFileFormat::loadFrom (file ("plot.png"));
    EXPECT_EQ (image.getWidth(), 1200);
    EXPECT_EQ (image.getHeight(), 640);
    EXPECT_LT (file ("plot.png").getSize(), 200 * 1024);
}

TEST_F (RenderCommand, TakesSettingsFromAStateFileAndAPresetFileNamedAfterIt)
{
    ASSERT_TRUE (writeAudio (file ("in.wav"), makeSignal (2, 44100.0, 0.5), 44100.0, 16));

    // A state as the standalone program saves it: a built-in preset with one change.
    {
        KlamProcessor saved;
        saved.applyPreset (2);
        setParameter (saved, ParameterIds::mix, 60.0f);
        juce::MemoryBlock blob;
        saved.getStateInformation (blob);
        ASSERT_TRUE (file ("session.state").replaceWithData (blob.getData(), blob.getSize()));

        // A user preset file kept outside the preset folder.
        setParameter (saved, ParameterIds::ratio, 2.0f);
        auto xml = saved.parameters.copyState().createXml();
        ASSERT_TRUE (xml->writeTo (file ("MY SOUND.klam")));
    }

    const auto fromState = render ({ "in.wav", "a.wav", "--state", "session.state", "--makeup", "-2" });
    ASSERT_EQ (fromState.exitCode, 0) << fromState.err;
    EXPECT_TRUE (fromState.out.contains ("preset    DRUM BUS PUNCH\n")) << fromState.out;
    EXPECT_TRUE (fromState.out.contains ("threshold -22.0 dB, ratio 4:1, attack 10 ms, release 0.3 s, makeup -2.0 dB, "
                                         "hpf 90 Hz, mix 60%"))
        << fromState.out;

    const auto fromFile = render ({ "in.wav", "b.wav", "--preset-file", "MY SOUND.klam" });
    ASSERT_EQ (fromFile.exitCode, 0) << fromFile.err;
    EXPECT_TRUE (fromFile.out.contains ("preset    MY SOUND\n")) << fromFile.out;
    EXPECT_TRUE (fromFile.out.contains ("ratio 10:1")) << fromFile.out;
}

TEST_F (RenderCommand, RendersSamplesThatAreNotNumbersAsSilenceAndSaysSo)
{
    auto signal = makeSignal (2, 48000.0, 0.5);
    signal.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    signal.setSample (1, 2000, std::numeric_limits<float>::infinity());
    ASSERT_TRUE (writeAudio (file ("in.wav"), signal, 48000.0, 32));

    const auto run = render ({ "in.wav", "out.wav", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.contains ("warning: 2 input samples were not numbers")) << run.err;
    EXPECT_EQ (static_cast<int> (juce::JSON::parse (run.out)["input"]["non_finite_samples"]), 2);

    const auto written = readAudio (file ("out.wav"));
    EXPECT_EQ (written.samples.getSample (0, 100), 0.0f);
    EXPECT_EQ (written.samples.getSample (1, 2000), 0.0f);
    EXPECT_TRUE (std::isfinite (written.samples.getMagnitude (0, written.samples.getNumSamples())));
}

// A read that fails (a failing disk, a dropped share) and a stream that stops decoding with most of the file left
// are failures, not the end of IN: nothing replaces the old OUT and nothing is left behind.
TEST_F (RenderCommand, AFailedReadOrDamageInsideInFailsTheRenderAndKeepsTheOldOut)
{
    ASSERT_TRUE (writeAudio (file ("in.wav"), makeSignal (2, 44100.0, 4.0), 44100.0, 16));
    ASSERT_TRUE (writeAudio (file ("whole.flac"), makeSignal (2, 44100.0, 8.0), 44100.0, 16));
    juce::MemoryBlock flac;
    ASSERT_TRUE (file ("whole.flac").loadFileAsData (flac));
    juce::MemoryBlock garbage (200000);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = static_cast<char> ((i * 7919) % 251);
    flac.insert (garbage.getData(), garbage.getSize(), flac.getSize() / 2);
    ASSERT_TRUE (file ("damaged.flac").replaceWithData (flac.getData(), flac.getSize()));
    ASSERT_TRUE (file ("whole.flac").deleteFile());
    ASSERT_TRUE (file ("out.wav").replaceWithText ("the previous render"));

    const auto path = std::filesystem::canonical (file ("in.wav").getFullPathName().toStdString()).string();
    const juce::String failing = "KLAM_FAIL_READS_OF=" + shellQuote (path)
                                 + " KLAM_FAIL_READS_AFTER=100000 LD_PRELOAD=" + shellQuote (KLAM_READ_FAILURE_SHIM)
                                 + " ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:verify_asan_link_order=0\"";

    const std::pair<juce::StringArray, const char*> failed[] = {
        { { "in.wav", "out.wav", "--force" }, "failed: Input/output error" },
        { { "in.wav", "out.wav", "--force", "--listen" }, "failed: Input/output error" },
        { { "damaged.flac", "out.wav", "--force" }, "before the end of the file: the file is damaged there" },
    };

    for (const auto& [args, reason] : failed)
    {
        const auto run = render (args, args[0] == "in.wav" ? failing : juce::String());
        EXPECT_EQ (run.exitCode, 1) << args.joinIntoString (" ");
        EXPECT_TRUE (run.err.startsWith ("klam-render: ") && run.err.contains (reason))
            << args.joinIntoString (" ") << ": " << run.err;
        EXPECT_EQ (file ("out.wav").loadFileAsString(), "the previous render");
        EXPECT_EQ (listFolder(), juce::StringArray ({ "damaged.flac", "in.wav", "out.wav" }));
    }

    // Unharmed, the same file renders.
    EXPECT_EQ (render ({ "in.wav", "out.wav", "--force", "--quiet" }).exitCode, 0);
}

// A device, a FIFO or a folder named as IN, a state or a preset file is refused at once, without a read that
// could block or run on for ever; a user preset that links to a device is not a preset at all.
TEST_F (RenderCommand, RefusesDevicesFifosAndFoldersWithoutReadingThem)
{
    ASSERT_TRUE (writeAudio (file ("in.wav"), makeSignal (2, 44100.0, 0.5), 44100.0, 16));
    ASSERT_EQ (mkfifo (file ("fifo").getFullPathName().toRawUTF8(), 0600), 0);
    const auto presets = KlamProcessor::getUserPresetFolder();
    ASSERT_TRUE (presets.createDirectory());
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (presets.getChildFile ("ZERO.klam"), false));

    const std::pair<juce::StringArray, const char*> refused[] = {
        { { "in.wav", "out.wav", "--state", "/dev/zero" }, "the state file /dev/zero: it is a device, not a file" },
        { { "in.wav", "out.wav", "--preset-file", "/dev/urandom" }, "/dev/urandom: it is a device, not a file" },
        { { "in.wav", "out.wav", "--state", "fifo" }, "it is a FIFO (a named pipe), not a file" },
        { { "in.wav", "out.wav", "--preset-file", "fifo" }, "it is a FIFO (a named pipe), not a file" },
        { { "in.wav", "out.wav", "--state", "." }, "it is a folder" },
        { { "fifo", "out.wav" }, "cannot read IN " },
        { { "/dev/zero", "out.wav" }, "it is a device, not a file" },
        { { "in.wav", "out.wav", "--preset", "ZERO" }, "unknown preset \"ZERO\"" },
    };

    for (const auto& [args, reason] : refused)
    {
        // The guard turns a hang into a failure.
        const auto run = render (args, "timeout 30");
        EXPECT_EQ (run.exitCode, 1) << args.joinIntoString (" ");
        EXPECT_TRUE (run.err.contains (reason)) << args.joinIntoString (" ") << ": " << run.err;
    }

    EXPECT_EQ (listFolder(), juce::StringArray ({ "fifo", "in.wav" }));
}

// Ctrl-C, a logout or a kill stops the render where it is: its temporary files go, the old files stay, and the
// exit status is the signal's.
TEST_F (RenderCommand, AStopSignalRemovesTheTemporaryFilesAndEndsWithTheSignalsStatus)
{
    writeLongSilence ("long.wav", 20);
    ASSERT_TRUE (file ("out.wav").replaceWithText ("the previous render"));
    ASSERT_TRUE (file ("gr.csv").replaceWithText ("the previous rows"));

    for (const auto& [name, number] :
         { std::pair<const char*, int>{ "INT", 2 }, { "TERM", 15 }, { "HUP", 1 }, { "QUIT", 3 } })
    {
        const auto run = renderAndMeanwhile ({ "long.wav", "out.wav", "--gr-csv", "gr.csv", "--force" },
                                             paused (juce::String ("kill -") + name + " $pid"));
        EXPECT_EQ (run.exitCode, 128 + number) << name << ": " << run.err;
        EXPECT_TRUE (run.err.contains (juce::String ("stopped by SIG") + name)) << run.err;
        EXPECT_EQ (file ("out.wav").loadFileAsString(), "the previous render") << name;
        EXPECT_EQ (file ("gr.csv").loadFileAsString(), "the previous rows") << name;
        file ("core").deleteFile();
        EXPECT_EQ (listFolder(), juce::StringArray ({ "gr.csv", "long.wav", "out.wav" })) << name;
    }
}

// What appears at OUT's name during the render (another render, a copy) is never replaced without --force; with
// it only a regular file is, keeping its mode. Every output is put in place only when all of them can be.
TEST_F (RenderCommand, ReplacesOnlyWhatItMayAndPutsEveryOutputInPlaceTogether)
{
    writeLongSilence ("long.wav", 10);
    ASSERT_TRUE (writeAudio (file ("in.wav"), makeSignal (2, 44100.0, 0.5), 44100.0, 16));

    const auto appeared = renderAndMeanwhile ({ "long.wav", "out.wav" }, paused ("echo someone else\\'s > out.wav"));
    EXPECT_EQ (appeared.exitCode, 1) << appeared.err;
    EXPECT_TRUE (appeared.err.contains ("exists (it appeared during the render")) << appeared.err;
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "someone else's\n");

    // A folder put where --gr-csv goes: OUT, ready first, is not replaced either.
    const auto blocked =
        renderAndMeanwhile ({ "long.wav", "out.wav", "--gr-csv", "gr.csv", "--force" }, paused ("mkdir gr.csv"));
    EXPECT_EQ (blocked.exitCode, 1) << blocked.err;
    EXPECT_TRUE (blocked.err.contains ("gr.csv is a folder; --force replaces only regular files")) << blocked.err;
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "someone else's\n");
    ASSERT_TRUE (file ("gr.csv").deleteRecursively());

    ASSERT_EQ (mkfifo (file ("fifo.csv").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (file ("out.wav").createSymbolicLink (file ("link.wav"), false));
    const std::pair<juce::StringArray, const char*> refused[] = {
        { { "in.wav", "new.wav", "--gr-csv", "/dev/null", "--force" }, "/dev/null is a device; --force replaces only" },
        { { "in.wav", "new.wav", "--gr-csv", "fifo.csv", "--force" }, "fifo.csv is a FIFO; --force replaces only" },
        { { "in.wav", "link.wav", "--force" }, "link.wav is a symbolic link; --force replaces only" },
    };

    for (const auto& [args, reason] : refused)
    {
        const auto run = render (args);
        EXPECT_EQ (run.exitCode, 1) << args.joinIntoString (" ");
        EXPECT_TRUE (run.err.contains (reason)) << args.joinIntoString (" ") << ": " << run.err;
    }

    EXPECT_EQ (listFolder(), juce::StringArray ({ "fifo.csv", "in.wav", "link.wav", "long.wav", "out.wav" }));

    ASSERT_EQ (chmod (file ("out.wav").getFullPathName().toRawUTF8(), 0604), 0);
    // Another owner, where this process may give one (as root): the new file takes it over.
    const bool otherOwner = chown (file ("out.wav").getFullPathName().toRawUTF8(), 65534, 65534) == 0;
    ASSERT_EQ (render ({ "in.wav", "out.wav", "--force", "--quiet" }).exitCode, 0);
    struct stat info = {};
    ASSERT_EQ (stat (file ("out.wav").getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0604u);
    if (otherOwner)
    {
        EXPECT_EQ (info.st_uid, 65534u);
    }
    EXPECT_EQ (readAudio (file ("out.wav")).samples.getNumSamples(), 22050);
}

// Exit status 0 means that everything asked for was written, the summary on standard output included.
TEST_F (RenderCommand, ASummaryThatCannotBeWrittenFailsTheRun)
{
    ASSERT_TRUE (writeAudio (file ("in.wav"), makeSignal (2, 44100.0, 0.5), 44100.0, 16));
    juce::ChildProcess child;
    ASSERT_TRUE (
        child.start (juce::StringArray{ "/bin/sh", "-c",
                                        "cd " + shellQuote (folder.getFullPathName()) + " && "
                                            + shellQuote (KLAM_RENDER_BINARY) + " in.wav out.wav --json >/dev/full" },
                     juce::ChildProcess::wantStdErr));
    const auto err = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (60000));
    EXPECT_EQ (child.getExitCode(), 1u) << err;
    EXPECT_TRUE (err.contains ("the summary could not be written to standard output")) << err;
}

// The gain reduction rows are written as the render goes, not held until its end: memory stays flat with length.
TEST_F (RenderCommand, TheGainReductionRowsReachTheirFileDuringTheRender)
{
    writeLongSilence ("long.wav", 60);

    // Waits (a bounded number of rounds) until the temporary CSV holds rows, notes its size, then stops the render.
    const auto run = renderAndMeanwhile (
        { "long.wav", "out.wav", "--gr-csv", "gr.csv" },
        "i=0; while [ $i -lt 6000 ]; do s=$(cat .gr.csv.part-* 2>/dev/null | wc -c); [ \"$s\" -gt 100000 ] && break; "
        "i=$((i+1)); sleep 0.01; done; echo $s >csv-size.txt; kill -TERM $pid");

    EXPECT_EQ (run.exitCode, 128 + 15) << "the render ended before its rows reached the file: " << run.err;
    EXPECT_GT (file ("csv-size.txt").loadFileAsString().trim().getIntValue(), 100000);
    EXPECT_EQ (listFolder(), juce::StringArray ({ "csv-size.txt", "long.wav" }));
}

// Each failure says what happened, in the words of what went wrong.
TEST_F (RenderCommand, MessagesSayWhatHappened)
{
    ASSERT_TRUE (writeAudio (file ("in.wav"), makeSignal (2, 44100.0, 0.5), 44100.0, 16));
    ASSERT_TRUE (writeWithLibrary (file ("extensible.wav"), makeSignal (2, 48000.0, 0.1), 48000,
                                   SF_FORMAT_WAVEX | SF_FORMAT_PCM_24));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("extensible.wav").loadFileAsData (bytes));
    ASSERT_TRUE (file ("cut-header.wav").replaceWithData (bytes.getData(), 50)); // inside the 40-byte format chunk
    ASSERT_TRUE (file ("extensible.wav").deleteFile());

    juce::String deepFolder;
    for (int i = 0; i < 20; ++i)
        deepFolder << juce::String::repeatedString ("d", 250) << "/";

    const std::pair<juce::StringArray, const char*> cases[] = {
        { { "cut-header.wav", "out.wav" }, "its WAV header is cut short (the file ends inside it)" },
        { { "in.wav", deepFolder + "out.wav" }, ": File name too long" },
    };

    for (const auto& [args, reason] : cases)
    {
        const auto run = render (args);
        EXPECT_EQ (run.exitCode, 1) << args.joinIntoString (" ");
        EXPECT_TRUE (run.err.contains (reason)) << run.err;
    }

    // A name of the longest length a file may have, and one that starts with a tilde, are names like any other.
    const auto longest = juce::String::repeatedString ("n", 251) + ".wav";
    for (const auto& name : { longest, juce::String ("~out.wav") })
    {
        const auto run = render ({ "in.wav", name, "--quiet" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        // Not file(), whose getChildFile takes a leading tilde for the home folder.
        EXPECT_EQ (readAudio (juce::File (folder.getFullPathName() + "/" + name)).samples.getNumSamples(), 22050);
    }

    // OUT's folder taken away during the render.
    writeLongSilence ("long.wav", 10);
    ASSERT_TRUE (file ("sub").createDirectory());
    const auto removed = renderAndMeanwhile ({ "long.wav", "sub/out.wav" }, paused ("rm -rf sub"), "sub");
    EXPECT_EQ (removed.exitCode, 1);
    EXPECT_TRUE (removed.err.contains ("was removed during the render")) << removed.err;
}

// On Linux a file name is bytes: a Latin-1 name from an old drive works as IN and OUT, and messages and the
// summary show each byte that is not UTF-8 as U+FFFD.
TEST_F (RenderCommand, FileNamesThatAreNotUtf8WorkAsInAndOut)
{
    ASSERT_TRUE (writeAudio (file ("in.wav"), makeSignal (2, 44100.0, 0.5), 44100.0, 16));
    const auto in = folder.getFullPathName().toStdString() + "/lat\xe9.wav";
    ASSERT_EQ (std::rename (file ("in.wav").getFullPathName().toRawUTF8(), in.c_str()), 0);

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray{ "/bin/sh", "-c",
                                                 "cd " + shellQuote (folder.getFullPathName()) + " && "
                                                     + shellQuote (KLAM_RENDER_BINARY)
                                                     + " \"$(printf 'lat\\351.wav')\" \"$(printf 'out\\351.wav')\" "
                                                       "--gr-csv \"$(printf 'gr\\351.csv')\" --json" },
                              juce::ChildProcess::wantStdOut));
    const auto out = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (60000));
    ASSERT_EQ (child.getExitCode(), 0u) << out;

    const auto json = juce::JSON::parse (out);
    EXPECT_EQ (json["input"]["path"].toString(), juce::String::fromUTF8 ("lat\xef\xbf\xbd.wav"));
    struct stat info = {};
    for (const char* name : { "/out\xe9.wav", "/gr\xe9.csv" })
        EXPECT_EQ (stat ((folder.getFullPathName().toStdString() + name).c_str(), &info), 0) << name;

    // A name that exists already is refused as such, in a message of valid UTF-8.
    ASSERT_TRUE (child.start (
        juce::StringArray{ "/bin/sh", "-c",
                           "cd " + shellQuote (folder.getFullPathName()) + " && " + shellQuote (KLAM_RENDER_BINARY)
                               + " \"$(printf 'lat\\351.wav')\" \"$(printf 'out\\351.wav')\" 2>&1" },
        juce::ChildProcess::wantStdOut));
    const auto err = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (60000));
    EXPECT_EQ (child.getExitCode(), 1u);
    EXPECT_TRUE (err.contains (juce::String::fromUTF8 ("out\xef\xbf\xbd.wav exists (use --force"))) << err;
}
