#include "render/Renderer.h"

#include "presets/StoredXml.h"
#include "presets/Utf8Text.h"
#include "processor/KlamProcessor.h"
#include "processor/ParameterIds.h"
#include "render/OutputFile.h"
#include "render/ParameterText.h"
#include "render/RenderPlot.h"
#include "render/RenderTrace.h"

#include <cmath>
#include <cstring>
#include <filesystem>

namespace
{
juce::File resolve (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

/** True when the two paths name one file: the same inode through any path, symlink or hard link. */
bool isSameFile (const juce::File& a, const juce::File& b)
{
    std::error_code ec;
    const std::filesystem::path pa (a.getFullPathName().toStdString()), pb (b.getFullPathName().toStdString());

    if (std::filesystem::exists (pa, ec) && std::filesystem::exists (pb, ec))
        return std::filesystem::equivalent (pa, pb, ec);

    // Files that do not exist yet are the same when their resolved paths are.
    const auto ca = std::filesystem::weakly_canonical (pa, ec);
    const auto cb = std::filesystem::weakly_canonical (pb, ec);
    return !ec && ca == cb;
}

double ticksToSeconds (juce::int64 ticks)
{
    return juce::Time::highResolutionTicksToSeconds (ticks);
}

/** Replaces every sample that is not a number (or is infinite) with silence; returns how many there were. */
juce::int64 silenceNonFinite (juce::AudioBuffer<float>& block)
{
    juce::int64 count = 0;

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        float* samples = block.getWritePointer (channel);

        // x - x is 0 for every finite sample and NaN otherwise: one cheap pass finds out whether to look closer.
        float probe = 0.0f;
        for (int i = 0; i < block.getNumSamples(); ++i)
            probe += samples[i] - samples[i];

        if (probe == 0.0f)
            continue;

        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            if (!std::isfinite (samples[i]))
            {
                samples[i] = 0.0f;
                ++count;
            }
        }
    }

    return count;
}

/** True when the framework's AIFF reader can walk the tags of an Apple Loops category chunk without
    reading past its end. It steps through them in fields of 50 bytes (118 after a genre name), looks at
    up to three bytes of each before knowing whether any are left, and reads each tag as UTF-8 up to a
    zero byte. This walks the same way and checks every byte it would look at. */
bool categoryTagsFit (const char* data, size_t size)
{
    static const char* const genres[] = { "Rock/Blues",   "Electronic/Dance",  "Jazz",       "Urban",
                                          "World/Ethnic", "Cinematic/New Age", "Orchestral", "Country/Folk",
                                          "Experimental", "Other Genre" };

    // How many of a field's first three bytes pass the framework's tag test (an upper-case letter or
    // digit, then two lower-case ones), which stops at the first that fails; it reads each it tests.
    const auto passing = [] (const char* d, size_t left)
    {
        size_t n = 0;

        while (n < 3 && n < left && juce::CharacterFunctions::isLetterOrDigit (d[n])
               && (n == 0 ? juce::CharacterFunctions::isUpperCase (static_cast<juce::juce_wchar> (d[n]))
                          : juce::CharacterFunctions::isLowerCase (static_cast<juce::juce_wchar> (d[n]))))
            ++n;

        return n;
    };

    const auto isTag = [&passing] (const char* d, size_t left) { return passing (d, left) == 3; };

    for (size_t at = 0; at < size;)
    {
        const auto left = size - at;
        bool genre = false;

        // Every byte of a short field passed, so the test would read the next one, past the end.
        if (left < 3 && passing (data + at, left) == left)
            return false;

        if (isTag (data + at, left))
        {
            if (!isWellFormedUtf8 (data + at, left))
                return false;

            const auto length = ::strnlen (data + at, left);

            for (const auto* name : genres)
                genre = genre || (std::strlen (name) == length && std::memcmp (name, data + at, length) == 0);
        }

        at += genre ? 118 : 50;

        if (at < size && data[at] == 0)
        {
            if (at + 52 < size && isTag (data + at + 50, size - at - 50))
                at += 50;
            else if (at + 120 < size && isTag (data + at + 118, size - at - 118))
                at += 118;
            else if (at + 170 < size && isTag (data + at + 168, size - at - 168))
                at += 168;
        }
    }

    return true;
}

juce::String listNames (const juce::StringArray& names)
{
    return names.isEmpty() ? juce::String ("none") : names.joinIntoString (", ");
}

constexpr juce::int64 maxStateFileBytes = 16 * 1024 * 1024;

/** Writes a block to an integer format with exact scaling: a sample read from a file of the same depth is
    written back bit for bit (the framework's float path scales by 2^31 - 1 and loses the last bit). */
class IntegerBlockWriter final
{
public:
    IntegerBlockWriter (int numChannels, int blockSize, int bitsToWrite)
        : bits (bitsToWrite),
          samples (static_cast<size_t> (numChannels), std::vector<int> (static_cast<size_t> (blockSize)))
    {
        for (auto& channel : samples)
            pointers.push_back (channel.data());

        pointers.push_back (nullptr); // the writer reads channels up to a null pointer
    }

    bool write (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& block, int numSamples)
    {
        // Scaling by a power of two is exact in float, so a sample read from this depth is an integer here.
        const float scale = std::ldexp (1.0f, bits - 1);
        const float highest = scale - 1.0f;
        const int shift = 32 - bits; // the writer takes integers left-justified in 32 bits

        for (size_t channel = 0; channel < samples.size(); ++channel)
        {
            const float* in = block.getReadPointer (static_cast<int> (channel));
            int* out = samples[channel].data();

            for (int i = 0; i < numSamples; ++i)
            {
                const float v = juce::jlimit (-scale, highest, in[i] * scale);
                out[i] = static_cast<int> (static_cast<juce::uint32> (juce::roundToInt (v)) << shift);
            }
        }

        return writer.write (const_cast<const int**> (pointers.data()), numSamples);
    }

private:
    int bits;
    std::vector<std::vector<int>> samples;
    std::vector<int*> pointers;
};
} // namespace

Renderer::Renderer (const RenderOptions& optionsToUse) : options (optionsToUse) {}

Renderer::~Renderer() = default;

bool Renderer::fail (const juce::String& message)
{
    error = message;
    return false;
}

//==============================================================================
bool Renderer::applyPresetName (KlamProcessor& processor, const juce::String& name)
{
    juce::StringArray builtIn;

    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        builtIn.add (processor.getProgramName (i));

        if (builtIn[i].equalsIgnoreCase (name.trim()))
        {
            processor.applyPreset (i);
            return true;
        }
    }

    const auto userNames = KlamProcessor::listUserPresets();

    for (const auto& userName : userNames)
    {
        if (userName.equalsIgnoreCase (name.trim()))
        {
            const auto file = KlamProcessor::findUserPresetFile (userName);

            // loadUserPreset ignores a file it cannot read; here that is an error worth a message.
            const auto xml = parseStoredXmlFile (file);

            if (xml == nullptr || !xml->hasTagName ("KLAM"))
                return fail ("user preset " + userName.quoted() + " cannot be read: " + file.getFullPathName()
                             + " is not a Klam preset file");

            processor.loadUserPreset (userName);
            return true;
        }
    }

    return fail ("unknown preset " + name.quoted() + "; built-in presets: " + listNames (builtIn)
                 + "; user presets: " + listNames (userNames));
}

bool Renderer::applyPresetFile (KlamProcessor& processor, const juce::File& file)
{
    if (!file.existsAsFile())
        return fail ("cannot read the preset file " + file.getFullPathName() + ": no such file");

    if (file.getSize() > maxStateFileBytes)
        return fail ("the preset file " + file.getFullPathName() + " is too large to be a Klam preset");

    auto xml = parseStoredXmlFile (file);

    if (xml == nullptr || !xml->hasTagName ("KLAM"))
        return fail (file.getFullPathName() + " is not a Klam preset file");

    // The same result as loading it from the preset folder: the file's values, named after the file.
    xml->setAttribute ("preset", file.getFileNameWithoutExtension());
    xml->removeAttribute ("program");
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    return true;
}

bool Renderer::applyStateFile (KlamProcessor& processor, const juce::File& file)
{
    if (!file.existsAsFile())
        return fail ("cannot read the state file " + file.getFullPathName() + ": no such file");

    if (file.getSize() > maxStateFileBytes)
        return fail ("the state file " + file.getFullPathName() + " is too large to be a Klam state");

    juce::MemoryBlock blob;

    if (!file.loadFileAsData (blob))
        return fail ("cannot read the state file " + file.getFullPathName());

    // setStateInformation ignores what it cannot read; a command line should say so instead.
    const auto xml = parseStoredStateBlob (blob.getData(), static_cast<int> (blob.getSize()));

    if (xml == nullptr || !xml->hasTagName ("KLAM"))
        return fail (file.getFullPathName() + " is not a Klam state file");

    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    return true;
}

bool Renderer::applySettings (KlamProcessor& processor)
{
    if (options.presetName.isNotEmpty() && !applyPresetName (processor, options.presetName))
        return false;

    if (options.presetFilePath.isNotEmpty() && !applyPresetFile (processor, resolve (options.presetFilePath)))
        return false;

    if (options.statePath.isNotEmpty() && !applyStateFile (processor, resolve (options.statePath)))
        return false;

    for (const auto& [id, text] : options.parameterTexts)
    {
        auto* parameter = processor.parameters.getParameter (id);

        if (parameter == nullptr)
            return fail ("unknown parameter " + id);

        const auto parsed = ParameterText::parse (*parameter, text);

        if (parsed.error.isNotEmpty())
            return fail (parsed.error);

        parameter->setValueNotifyingHost (parameter->convertTo0to1 (parsed.rawValue));
    }

    return true;
}

//==============================================================================
juce::int64 Renderer::findLoudestStart (juce::AudioFormatReader& reader, juce::int64 windowLength)
{
    const auto length = reader.lengthInSamples;

    if (length <= windowLength)
        return 0;

    // Energy in hops of 100 ms, then the run of hops with the most energy.
    const int hop = juce::jmax (1, static_cast<int> (reader.sampleRate * 0.1));
    const auto hopsPerWindow = static_cast<size_t> (juce::jmax<juce::int64> (1, windowLength / hop));
    std::vector<double> energy;
    juce::AudioBuffer<float> block (static_cast<int> (reader.numChannels), hop);

    for (juce::int64 start = 0; start < length; start += hop)
    {
        const int n = static_cast<int> (juce::jmin<juce::int64> (hop, length - start));
        block.clear();
        reader.read (&block, 0, n, start, true, true);
        silenceNonFinite (block);
        double sum = 0.0;

        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            for (int i = 0; i < n; ++i)
                sum += static_cast<double> (block.getSample (channel, i)) * block.getSample (channel, i);

        energy.push_back (sum);
    }

    double window = 0.0, best = -1.0;
    size_t bestFirst = 0;

    for (size_t i = 0; i < energy.size(); ++i)
    {
        window += energy[i];

        if (i >= hopsPerWindow)
            window -= energy[i - hopsPerWindow];

        if (i + 1 >= hopsPerWindow && window > best)
        {
            best = window;
            bestFirst = i + 1 - hopsPerWindow;
        }
    }

    return juce::jmin (static_cast<juce::int64> (bestFirst) * hop, length - windowLength);
}

bool Renderer::runListen (KlamProcessor& processor, juce::AudioFormatReader& reader)
{
    const auto captureLength = static_cast<juce::int64> (processor.listenLength.load());
    const auto length = reader.lengthInSamples;
    juce::int64 start = 0;

    if (options.listenStartSeconds >= 0.0)
    {
        start = static_cast<juce::int64> (std::llround (options.listenStartSeconds * reader.sampleRate));

        if (start >= length)
            return fail ("--listen " + juce::String (options.listenStartSeconds) + " starts after the end of IN ("
                         + juce::String (static_cast<double> (length) / reader.sampleRate, 2) + " s)");
    }
    else
    {
        start = findLoudestStart (reader, captureLength);
    }

    report.listenRan = true;
    report.listenStartSeconds = static_cast<double> (start) / reader.sampleRate;
    report.listenSeconds = static_cast<double> (juce::jmin (captureLength, length - start)) / reader.sampleRate;

    // The processor's own LISTEN: it records the six seconds that follow the request, then its timer solves.
    processor.startListen();

    const int blockSize = options.blockSize;
    juce::AudioBuffer<float> block (static_cast<int> (reader.numChannels), blockSize);
    juce::MidiBuffer midi;

    for (juce::int64 fed = 0; fed < captureLength; fed += blockSize)
    {
        const int n = static_cast<int> (juce::jmin<juce::int64> (blockSize, captureLength - fed));
        block.setSize (block.getNumChannels(), n, false, false, true);
        block.clear();

        // Past the end of a short file LISTEN hears silence.
        const auto available = juce::jlimit<juce::int64> (0, n, length - (start + fed));
        if (available > 0)
            reader.read (&block, 0, static_cast<int> (available), start + fed, true, true);

        silenceNonFinite (block);
        processor.processBlock (block, midi);
    }

    // The processor's timer hands the solve to a worker thread and sets the threshold on this (the message) thread.
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;

    while (processor.listenDone.load() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    if (processor.listenDone.load())
        return fail ("LISTEN did not finish");

    if (processor.getListenMessage().isNotEmpty())
        return fail ("LISTEN: " + processor.getListenMessage());

    report.listenThresholdDb = processor.getSettings().thresholdDb;
    return true;
}

//==============================================================================
bool Renderer::headerChunksFit (juce::InputStream& in)
{
    char container[4] = {}, form[4] = {};
    const auto total = in.getTotalLength();

    if (in.read (container, 4) != 4)
        return true;

    const bool riff = std::memcmp (container, "RIFF", 4) == 0 || std::memcmp (container, "RF64", 4) == 0;

    if (!riff && std::memcmp (container, "FORM", 4) != 0)
        return true;

    in.skipNextBytes (4);

    if (in.read (form, 4) != 4
        || (riff ? std::memcmp (form, "WAVE", 4) != 0
                 : std::memcmp (form, "AIFF", 4) != 0 && std::memcmp (form, "AIFC", 4) != 0))
        return true;

    // The framework's readers allocate a block of the stated size for several kinds of chunk before
    // reading it. Only the sound data may be cut short: a recording that stopped early keeps its size,
    // and nothing after it can be found.
    while (total - in.getPosition() >= 8)
    {
        char id[4] = {};
        in.read (id, 4);
        const auto size =
            static_cast<juce::int64> (static_cast<juce::uint32> (riff ? in.readInt() : in.readIntBigEndian()));
        const bool sound = std::memcmp (id, riff ? "data" : "SSND", 4) == 0;

        if (size > total - in.getPosition())
            return sound;

        const auto next = in.getPosition() + size + (size & 1);

        if (!riff && std::memcmp (id, "cate", 4) == 0)
        {
            juce::MemoryBlock tags;

            if (size < 4 || in.readIntoMemoryBlock (tags, static_cast<ssize_t> (size)) != static_cast<size_t> (size)
                || !categoryTagsFit (static_cast<const char*> (tags.getData()) + 4, static_cast<size_t> (size - 4)))
                return false;
        }

        // A marker or a comment takes at least eight bytes; a count beyond what the chunk holds makes the
        // reader read tens of thousands of them out of whatever follows. The reader takes the count even
        // from a chunk too short to hold one, so such a chunk is refused too.
        if (!riff && (std::memcmp (id, "MARK", 4) == 0 || std::memcmp (id, "COMT", 4) == 0)
            && (size < 2
                || static_cast<juce::int64> (static_cast<juce::uint16> (in.readShortBigEndian())) * 8 > size - 2))
            return false;

        in.setPosition (next);
    }

    return true;
}

void Renderer::addFileFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
}

void Renderer::limitToFile (juce::AudioFormatReader& reader, juce::int64 numBytes)
{
    // Uncompressed samples cannot outnumber the file's bytes. A recording that stopped early, or a
    // header written before the sound, can claim far more (up to 4 GB); what the file holds is rendered.
    const auto bytesPerFrame = static_cast<juce::int64> (reader.numChannels) * (reader.bitsPerSample / 8);

    // A depth describeUnusableInput refuses keeps its length, so the refusal names the depth.
    const bool depthReadable = reader.bitsPerSample >= 8 && reader.bitsPerSample <= 32;

    if (!reader.getFormatName().startsWithIgnoreCase ("FLAC") && depthReadable && bytesPerFrame > 0)
        reader.lengthInSamples = juce::jmin (reader.lengthInSamples, numBytes / bytesPerFrame);
}

juce::String Renderer::describeUnusableInput (const juce::AudioFormatReader& reader, const juce::String& path)
{
    if (reader.numChannels < 1 || reader.numChannels > 2)
        return "IN has " + juce::String (reader.numChannels) + " channels; klam-render takes mono or stereo";

    if (reader.lengthInSamples <= 0)
        return "IN " + path + " holds no audio";

    if (!(reader.sampleRate >= lowestSampleRate && reader.sampleRate <= highestSampleRate))
        return "IN has a sample rate of " + juce::String (reader.sampleRate) + " Hz; klam-render takes "
               + juce::String (lowestSampleRate, 0) + " to " + juce::String (highestSampleRate, 0) + " Hz";

    // The framework's readers divide by the bytes per frame and step through the data in frames that
    // must fit their buffer: a header claiming under 8 or over 32 bits makes them divide by zero or
    // loop for ever.
    if (reader.bitsPerSample < 8 || reader.bitsPerSample > 32)
        return "IN has " + juce::String (reader.bitsPerSample)
               + "-bit samples; klam-render reads 8 to 32 bits per sample";

    return {};
}

bool Renderer::run()
{
    const auto startTicks = juce::Time::getHighResolutionTicks();
    const auto inFile = resolve (options.inputPath);
    const auto outFile = resolve (options.outputPath);
    report.inputPath = options.inputPath;
    report.outputPath = options.outputPath;

    if (inFile.isDirectory())
        return fail ("cannot read IN " + inFile.getFullPathName() + ": it is a folder");

    if (!inFile.existsAsFile())
        return fail ("cannot read IN " + inFile.getFullPathName() + ": no such file");

    // Every file this run writes, with the option that names it.
    std::vector<std::pair<juce::String, juce::File>> outputs{ { "OUT", outFile } };

    if (options.grCsvPath.isNotEmpty())
        outputs.emplace_back ("--gr-csv", resolve (options.grCsvPath));

    if (options.plotPath.isNotEmpty())
        outputs.emplace_back ("--plot", resolve (options.plotPath));

    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const auto& [name, file] = outputs[i];

        if (isSameFile (file, inFile))
            return fail (name + " " + file.getFullPathName() + " is the input file; klam-render never overwrites IN");

        for (size_t j = 0; j < i; ++j)
            if (isSameFile (file, outputs[j].second))
                return fail (name + " and " + outputs[j].first + " name the same file " + file.getFullPathName());

        if (file.isDirectory())
            return fail (name + " " + file.getFullPathName() + " is a folder");

        if (file.exists() && !options.force)
            return fail (name + " " + file.getFullPathName() + " exists (use --force to replace it)");
    }

    if (options.plotPath.isNotEmpty() && !resolve (options.plotPath).hasFileExtension ("png"))
        return fail ("--plot writes a PNG picture: its name must end in .png");

    juce::AudioFormatManager formats;
    addFileFormats (formats);

    auto* outFormat = formats.findFormatForFileExtension (outFile.getFileExtension());

    if (outFormat == nullptr)
        return fail ("OUT must end in .wav, .aif, .aiff or .flac, not " + outFile.getFileName().quoted());

    std::unique_ptr<juce::AudioFormatReader> reader;

    if (juce::FileInputStream header (inFile); header.openedOk() && headerChunksFit (header))
        reader.reset (formats.createReaderFor (inFile));

    if (reader == nullptr)
        return fail ("cannot read IN " + inFile.getFullPathName()
                     + ": not a WAV, AIFF or FLAC file, or its header is broken");

    limitToFile (*reader, inFile.getSize());

    if (const auto problem = describeUnusableInput (*reader, inFile.getFullPathName()); problem.isNotEmpty())
        return fail (problem);

    const int numChannels = static_cast<int> (reader->numChannels);
    const double sampleRate = reader->sampleRate;
    const int outBits = options.bitsPerSample > 0 ? options.bitsPerSample : static_cast<int> (reader->bitsPerSample);
    const auto possibleBits = outFormat->getPossibleBitDepths();

    if (!possibleBits.contains (outBits))
    {
        juce::StringArray bits;
        for (auto b : possibleBits)
            bits.add (juce::String (b));

        return fail (outFormat->getFormatName() + " cannot hold " + juce::String (outBits) + "-bit samples; use --bits "
                     + bits.joinIntoString (", ", 0, bits.size() - 1) + " or " + bits[bits.size() - 1]);
    }

    report.sampleRate = sampleRate;
    report.numChannels = numChannels;
    report.inputBits = static_cast<int> (reader->bitsPerSample);
    report.outputBits = outBits;
    report.durationSeconds = static_cast<double> (reader->lengthInSamples) / sampleRate;

    KlamProcessor processor;
    const auto channelSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);

    if (!processor.setBusesLayout (layout))
        return fail ("the processor refused a " + channelSet.getDescription() + " layout");

    if (!applySettings (processor))
        return false;

    processor.prepareToPlay (sampleRate, options.blockSize);

    if (options.listen)
    {
        if (!runListen (processor, *reader))
            return false;

        // The render starts from a fresh signal path, as after pressing play again.
        processor.prepareToPlay (sampleRate, options.blockSize);
    }

    report.presetName = processor.getCurrentPresetName();

    for (const char* id : ParameterIds::all)
        if (auto* parameter = processor.parameters.getParameter (id))
            report.settings.emplace_back (id, ParameterText::describe (*parameter));

    //==============================================================================
    OutputFile out (outFile);

    if (!out.open())
        return fail (out.getError());

    auto stream = out.createStream();
    const int flacQuality = 5; // libFLAC's own default compression level
    std::unique_ptr<juce::AudioFormatWriter> writer (
        outFormat->createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (numChannels), outBits, {},
                                    outFormat->getQualityOptions().isEmpty() ? 0 : flacQuality));

    if (writer == nullptr)
        return fail ("cannot write " + juce::String (outBits) + "-bit " + outFormat->getFormatName() + " to "
                     + outFile.getFullPathName());

    stream.release(); // the writer owns it now

    // Files are read and written in large chunks; the processor still gets one --block at a time.
    const int blockSize = options.blockSize;
    const int chunkSize = juce::jmax (1, 65536 / blockSize) * blockSize;
    const bool floatOutput = writer->isFloatingPoint();
    IntegerBlockWriter integerWriter (numChannels, chunkSize, outBits);
    RenderTrace trace (reader->lengthInSamples, sampleRate);
    juce::AudioBuffer<float> chunk (numChannels, chunkSize);
    juce::MidiBuffer midi;
    juce::int64 processorTicks = 0;
    const auto length = reader->lengthInSamples;
    double lastProgress = -1.0;
    processor.gainReductionHoldDb.store (0.0f);

    for (juce::int64 position = 0; position < length; position += chunkSize)
    {
        const int n = static_cast<int> (juce::jmin<juce::int64> (chunkSize, length - position));
        chunk.setSize (numChannels, n, false, false, true);

        if (!reader->read (&chunk, 0, n, position, true, true))
            return fail ("reading IN failed at " + juce::String (static_cast<double> (position) / sampleRate, 2)
                         + " s");

        report.nonFiniteInputSamples += silenceNonFinite (chunk);
        trace.addInput (chunk, position);

        for (int offset = 0; offset < n; offset += blockSize)
        {
            const int blockLength = juce::jmin (blockSize, n - offset);
            juce::AudioBuffer<float> block (chunk.getArrayOfWritePointers(), numChannels, offset, blockLength);

            const auto before = juce::Time::getHighResolutionTicks();
            processor.processBlock (block, midi);
            processorTicks += juce::Time::getHighResolutionTicks() - before;

            trace.addGainReduction (position + offset, blockLength, processor.gainReductionHoldDb.exchange (0.0f));
        }

        trace.addOutput (chunk, position);

        const bool written =
            floatOutput ? writer->writeFromAudioSampleBuffer (chunk, 0, n) : integerWriter.write (*writer, chunk, n);

        if (!written)
        {
            // The file's own status says why (no space left, file too large) when the system told it.
            writer.reset();
            out.finish();
            return fail (out.getError().isNotEmpty() ? out.getError()
                                                     : "writing " + outFile.getFullPathName() + " failed");
        }

        const double progress = static_cast<double> (position + n) / static_cast<double> (length);

        if (onProgress != nullptr && progress - lastProgress >= 0.01)
        {
            onProgress (progress);
            lastProgress = progress;
        }
    }

    writer.reset(); // writes the final header through the stream

    if (!out.finish())
        return fail (out.getError());

    std::unique_ptr<OutputFile> csv, plot;

    if (options.grCsvPath.isNotEmpty())
    {
        csv = std::make_unique<OutputFile> (resolve (options.grCsvPath));

        if (!csv->open())
            return fail (csv->getError());

        csv->getStream().writeString (trace.toCsv());

        if (!csv->finish())
            return fail (csv->getError());
    }

    report.inputPeak = trace.getInputPeak();
    report.outputPeak = trace.getOutputPeak();
    report.inputRms = trace.getInputRms();
    report.outputRms = trace.getOutputRms();
    report.largestGainReductionDb = trace.getLargestGainReductionDb();
    report.averageGainReductionDb = trace.getAverageGainReductionDb();
    report.clippedOutputSamples = outBits < 32 ? trace.getOutputSamplesOverFullScale() : 0;

    if (options.plotPath.isNotEmpty())
    {
        plot = std::make_unique<OutputFile> (resolve (options.plotPath));

        if (!plot->open())
            return fail (plot->getError());

        const auto image = RenderPlot::draw (trace, report);
        juce::PNGImageFormat png;

        if (!png.writeImageToStream (image, plot->getStream()) || !plot->finish())
            return fail (plot->getError().isNotEmpty() ? plot->getError() : "cannot write the picture");
    }

    // Everything is complete: only now do the finished files take their names.
    for (auto* file : { &out, csv.get(), plot.get() })
        if (file != nullptr && !file->commit())
            return fail (file->getError());

    report.processorSeconds = ticksToSeconds (processorTicks);
    report.wallSeconds = ticksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
    return true;
}
