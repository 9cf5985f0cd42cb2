/*
 * Renders one audio file through the processor, offline and on the calling thread, to an audio
 * file and, when asked, a CSV of gain reduction and a picture. Paths, formats and settings are
 * checked before an output file is opened, then the optional LISTEN pass sets up the processor,
 * and the render loop carries each chunk from reader through processor to writer while a trace
 * collects levels. Failures leave through fail(), which stores the message that getError() hands
 * out. Outputs take their final names together in one last step, so a return before that step
 * commits none of them.
 */
#include "render/Renderer.h"

#include "presets/UserPresetFiles.h"
#include "processor/KlamProcessor.h"
#include "processor/ParameterIds.h"
#include "readers/ForeignFile.h"
#include "readers/NativeFileName.h"
#include "readers/StoredXml.h"
#include "render/AudioFileReader.h"
#include "render/AudioFileWriter.h"
#include "render/OutputFile.h"
#include "render/ParameterText.h"
#include "render/RenderPlot.h"
#include "render/RenderTrace.h"
#include "render/StopSignals.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace
{
// An absolute path comes back as it is, because getChildFile uses the folder only for relative
// ones.
juce::File resolve (const juce::String& path)
{
    // A name is a name: "~out.wav" is a file in the current folder, as the shell gave it, not one in a home folder.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path.startsWithChar ('~') ? "./" + path : path);
}

/** True when the two paths name one file: the same inode through any path, symlink or hard link. */
bool isSameFile (const juce::File& a, const juce::File& b)
{
    // The overloads that take an error_code report trouble through it instead of throwing, so a
    // path the system cannot look up does not end the run with an exception.
    std::error_code ec;
    const std::filesystem::path pa (NativeFileName::toBytes (a.getFullPathName())),
        pb (NativeFileName::toBytes (b.getFullPathName()));

    if (std::filesystem::exists (pa, ec) && std::filesystem::exists (pb, ec))
        return std::filesystem::equivalent (pa, pb, ec);

    // Files that do not exist yet are the same when their resolved paths are.
    const auto ca = std::filesystem::weakly_canonical (pa, ec);
    const auto cb = std::filesystem::weakly_canonical (pb, ec);
    return !ec && ca == cb;
}

/** The reader's view of a stream that stays its caller's, so that the caller can still ask the stream why a read
    failed after the reader (or a failed open) has let go of it. */
class BorrowedStream final : public juce::InputStream
{
public:
    explicit BorrowedStream (juce::InputStream& sourceToUse) : source (sourceToUse) {}

    juce::int64 getTotalLength() override { return source.getTotalLength(); }
    bool isExhausted() override { return source.isExhausted(); }
    int read (void* destBuffer, int maxBytesToRead) override { return source.read (destBuffer, maxBytesToRead); }
    juce::int64 getPosition() override { return source.getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source.setPosition (newPosition); }

private:
    // Not owned: the source must outlive this object. In run() the source is declared before the
    // reader that holds this wrapper, so it is destroyed after it.
    juce::InputStream& source;
};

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

        // A NaN term stays NaN through every later addition and compares unequal to 0. For 0.5,
        // infinity, 0.25 the probe is 0 + NaN + 0, so one bad sample anywhere sends the channel to
        // the second pass, which finds and counts it.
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

juce::String listNames (const juce::StringArray& names)
{
    return names.isEmpty() ? juce::String ("none") : names.joinIntoString (", ");
}

// The limit applyStateFile passes on when it reads a state file. At 16,777,216 it is far below the
// largest int, which matters because the blob's size is cast to int afterwards.
constexpr size_t maxStateFileBytes = 16 * 1024 * 1024;

} // namespace

Renderer::Renderer (const RenderOptions& optionsToUse) : options (optionsToUse) {}

Renderer::~Renderer() = default;

// Call this only once a stop signal has arrived, since it names the signal received. Its promise
// that nothing was written holds only before commitAll, so keep its callers ahead of that call.
juce::String Renderer::stoppedMessage()
{
    return juce::String ("stopped by ") + StopSignals::nameOf (StopSignals::received())
           + "; nothing was written, and any file that was there is as it was";
}

// Returns false so that a caller can store the message and leave in one statement. A later call
// replaces the earlier message.
bool Renderer::fail (const juce::String& message)
{
    error = message;
    return false;
}

//==============================================================================
bool Renderer::applyPresetName (KlamProcessor& processor, const juce::String& name)
{
    // Built-in names are tried first, so a user preset with the same name as a built-in one is not
    // reached. The list is complete only when no built-in name matched, which is the only case
    // where the message at the end needs it.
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
            const auto file = findUserPresetFile (userName);

            // loadUserPreset ignores a file it cannot read; here that is an error worth a message.
            juce::String text, problem;

            // A failed read that gives no reason is not reported here; it goes on to the parse
            // check, which decides by the text alone.
            if (!readStoredXmlFileText (file, text, &problem) && problem.isNotEmpty())
                return fail ("user preset " + userName.quoted() + " cannot be read: " + file.getFullPathName() + ": "
                             + problem);

            const auto xml = parseStoredXml (text);

            if (xml == nullptr || !xml->hasTagName ("KLAM"))
                return fail ("user preset " + userName.quoted() + " cannot be read: " + file.getFullPathName()
                             + " is not a Klam preset file");

            // The XML parsed above serves only as a check. The load goes by name, so the processor
            // fetches the preset itself.
            processor.loadUserPreset (userName);
            return true;
        }
    }

    return fail ("unknown preset " + name.quoted() + "; built-in presets: " + listNames (builtIn)
                 + "; user presets: " + listNames (userNames));
}

bool Renderer::applyPresetFile (KlamProcessor& processor, const juce::File& file)
{
    juce::String text, problem;

    if (!readStoredXmlFileText (file, text, &problem) && problem.isNotEmpty())
        return fail ("cannot read the preset file " + file.getFullPathName() + ": " + problem);

    auto xml = parseStoredXml (text);

    if (xml == nullptr || !xml->hasTagName ("KLAM"))
        return fail (file.getFullPathName() + " is not a Klam preset file");

    // The same result as loading it from the preset folder: the file's values, named after the file.
    xml->setAttribute ("preset", file.getFileNameWithoutExtension());
    xml->removeAttribute ("program");
    juce::MemoryBlock blob;
    // setStateInformation takes JUCE's binary wrapping of XML rather than plain text, so the
    // attributes have to be changed before this conversion to be part of the blob.
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    return true;
}

bool Renderer::applyStateFile (KlamProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock blob;
    juce::String problem;

    if (!ForeignFile::readAll (file, maxStateFileBytes, blob, problem))
        return fail ("cannot read the state file " + file.getFullPathName() + ": " + problem);

    // setStateInformation ignores what it cannot read; a command line should say so instead.
    const auto xml = parseStoredStateBlob (blob.getData(), static_cast<int> (blob.getSize()));

    if (xml == nullptr || !xml->hasTagName ("KLAM"))
        return fail (file.getFullPathName() + " is not a Klam state file");

    // The processor gets the file's bytes as they were read; the parsed XML is used only to decide
    // whether to accept them.
    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    return true;
}

// Later sources are applied on top of earlier ones: named preset, preset file, state file, then
// single parameters. Single parameters must stay last, or loading a preset would overwrite what
// the command line set by hand. The first failure stops the sequence and leaves the processor
// partly set, so the caller must not render with it.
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

        // The host-facing setter takes a position from 0 to 1, not the parameter's own unit. In a
        // linear range from -60 to 0, for instance, a raw value of -18 becomes 42 / 60 = 0.7.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (parsed.rawValue));
    }

    return true;
}

// Uses a processor of its own, which is dropped on return, and the same lookup and parser as
// applySettings, so both accept the same texts. Only the first refused text is reported.
juce::String Renderer::describeBadSettings (const RenderOptions& options)
{
    // The parameters' own ranges and choices judge the texts, before any file is opened.
    KlamProcessor processor;

    for (const auto& [id, text] : options.parameterTexts)
    {
        auto* parameter = processor.parameters.getParameter (id);

        if (parameter == nullptr)
            return "unknown parameter " + id;

        if (const auto parsed = ParameterText::parse (*parameter, text); parsed.error.isNotEmpty())
            return "--" + id + ": " + parsed.error;
    }

    return {};
}

//==============================================================================
juce::int64 Renderer::findLoudestStart (AudioFileReader& reader, juce::int64 windowLength)
{
    // The file is read once from front to back, keeping one energy value per hop, and a window
    // then slides over those values. The result is a frame index at which a whole window fits, or
    // 0 when the file is no longer than the window.
    const auto length = reader.getLengthInFrames();

    if (length <= windowLength)
        return 0;

    // Energy in hops of 100 ms, then the run of hops with the most energy.
    const int hop = juce::jmax (1, static_cast<int> (reader.getSampleRate() * 0.1));
    // At 48000 Hz a hop is 4800 frames, so a window of 288000 frames spans 60 hops. The lower
    // bound of 1 keeps a window shorter than one hop usable.
    const auto hopsPerWindow = static_cast<size_t> (juce::jmax<juce::int64> (1, windowLength / hop));
    std::vector<double> energy;
    juce::AudioBuffer<float> block (reader.getNumChannels(), hop);

    // A stop signal ends the scan early and the search goes on with the hops read so far. run()
    // reports the stop itself at its next check.
    for (juce::int64 start = 0; start < length && StopSignals::received() == 0; start += hop)
    {
        const int n = static_cast<int> (juce::jmin<juce::int64> (hop, length - start));
        const bool whole = reader.read (block, 0, n, start) == n;
        // Must come before the sum: a NaN that entered the running window could not be subtracted
        // out again and would spoil every later comparison.
        silenceNonFinite (block);
        double sum = 0.0;

        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            for (int i = 0; i < n; ++i)
                sum += static_cast<double> (block.getSample (channel, i)) * block.getSample (channel, i);

        energy.push_back (sum);

        if (!whole)
            break;
    }

    // Starting below zero lets the first full window win even in a silent file, where its energy
    // is 0. The strict comparison below then keeps the earliest of equally loud windows.
    double window = 0.0, best = -1.0;
    size_t bestFirst = 0;

    for (size_t i = 0; i < energy.size(); ++i)
    {
        window += energy[i];

        // With 3 hops per window, i = 3 adds hop 3 and drops hop 0, leaving hops 1 to 3, and the
        // first hop works out as 3 + 1 - 3 = 1. Windows count only from i = 2, when three hops are
        // in.
        if (i >= hopsPerWindow)
            window -= energy[i - hopsPerWindow];

        if (i + 1 >= hopsPerWindow && window > best)
        {
            best = window;
            bestFirst = i + 1 - hopsPerWindow;
        }
    }

    // The last hop may be short, so the best window can start too late to fit. With 300000 frames,
    // a window of 288000 and hops of 4800, a first hop of 3 gives 14400, which is pulled back to
    // 12000.
    return juce::jmin (static_cast<juce::int64> (bestFirst) * hop, length - windowLength);
}

// Needs a prepared processor, and leaves it with the signal state of the captured passage, which
// is why run() prepares it again before rendering.
bool Renderer::runListen (KlamProcessor& processor, AudioFileReader& reader)
{
    const auto captureLength = static_cast<juce::int64> (processor.listenLength.load());
    const auto length = reader.getLengthInFrames();
    const auto sampleRate = reader.getSampleRate();
    juce::int64 start = 0;

    // A negative start means that none was given, and the loudest passage is searched for instead.
    if (options.listenStartSeconds >= 0.0)
    {
        start = static_cast<juce::int64> (std::llround (options.listenStartSeconds * sampleRate));

        if (start >= length)
            return fail ("--listen " + juce::String (options.listenStartSeconds) + " starts after the end of IN ("
                         + juce::String (static_cast<double> (length) / sampleRate, 2) + " s)");
    }
    else
    {
        start = findLoudestStart (reader, captureLength);
    }

    report.listenRan = true;
    report.listenStartSeconds = static_cast<double> (start) / sampleRate;
    // Counts only audio that comes from the file: a 4 s file under a 6 s capture reports 4 s,
    // although the processor is fed the full 6 s.
    report.listenSeconds = static_cast<double> (juce::jmin (captureLength, length - start)) / sampleRate;

    // The processor's own LISTEN: it records the six seconds that follow the request, then its timer solves.
    processor.startListen();

    const int blockSize = options.blockSize;
    juce::AudioBuffer<float> block (reader.getNumChannels(), blockSize);
    juce::MidiBuffer midi;

    for (juce::int64 fed = 0; fed < captureLength; fed += blockSize)
    {
        // The last block is cut so that the processor gets exactly the capture length. With 288000
        // frames in blocks of 512, that is 562 full blocks and one of 256.
        const int n = static_cast<int> (juce::jmin<juce::int64> (blockSize, captureLength - fed));
        block.setSize (block.getNumChannels(), n, false, false, true);
        // Resizing does not clear the samples, and the read below fills only the frames the file
        // still has, so old audio would otherwise be heard as part of the passage.
        block.clear();

        // Past the end of a short file LISTEN hears silence.
        const auto available = juce::jlimit<juce::int64> (0, n, length - (start + fed));
        // For a file of 1000 frames read from 0 in blocks of 512, the available counts are 512,
        // 488 and then 0, because the limit turns the negative remainder into 0.
        if (available > 0)
            reader.read (block, 0, static_cast<int> (available), start + fed);

        silenceNonFinite (block);
        processor.processBlock (block, midi);
    }

    // The solve, here and now, on this thread: no message loop need run for an offline computation.
    processor.solveListenNow();

    if (processor.listenDone.load())
        return fail ("LISTEN did not finish");

    // A message left by the solve is treated as the reason it failed, and it ends the run before
    // any output is opened.
    if (processor.getListenMessage().isNotEmpty())
        return fail ("LISTEN: " + processor.getListenMessage());

    report.listenThresholdDb = processor.getSettings().thresholdDb;
    return true;
}

//==============================================================================
juce::String Renderer::describeUnusableInput (const AudioFileReader& reader, const juce::String& path)
{
    if (reader.getNumChannels() < 1 || reader.getNumChannels() > 2)
        return "IN has " + juce::String (reader.getNumChannels()) + " channels; klam-render takes mono or stereo";

    if (reader.getLengthInFrames() <= 0)
        return "IN " + path + " holds no audio";

    // Written as a negated range test so that a rate that is not a number is refused too, since
    // every comparison with NaN is false. run() divides by this rate only after the check has
    // passed.
    if (!(reader.getSampleRate() >= lowestSampleRate && reader.getSampleRate() <= highestSampleRate))
        return "IN has a sample rate of " + juce::String (reader.getSampleRate()) + " Hz; klam-render takes "
               + juce::String (lowestSampleRate, 0) + " to " + juce::String (highestSampleRate, 0) + " Hz";

    return {};
}

// The steps depend on their order: check paths, open and judge IN, apply settings, LISTEN, render,
// finish each file, commit. The report is filled along the way, so it is complete only when this
// returns true.
bool Renderer::run()
{
    const auto startTicks = juce::Time::getHighResolutionTicks();
    const auto inFile = resolve (options.inputPath);
    const auto outFile = resolve (options.outputPath);
    report.inputPath = NativeFileName::printable (options.inputPath);
    report.outputPath = NativeFileName::printable (options.outputPath);

    juce::String inProblem;
    // Kept here, outliving the reader, to tell a failed read from the end of the file.
    const auto inRead = ForeignFile::open (inFile, inProblem);

    if (inRead == nullptr)
        return fail ("cannot read IN " + inFile.getFullPathName() + ": " + inProblem);

    // Every file this run writes, with the option that names it.
    std::vector<std::pair<juce::String, juce::File>> outputs{ { "OUT", outFile } };

    if (options.grCsvPath.isNotEmpty())
        outputs.emplace_back ("--gr-csv", resolve (options.grCsvPath));

    if (options.plotPath.isNotEmpty())
        outputs.emplace_back ("--plot", resolve (options.plotPath));

    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const auto& [name, file] = outputs[i];

        // Tested before the target check that takes the force option, so forcing an overwrite
        // cannot get past it.
        if (isSameFile (file, inFile))
            return fail (name + " " + file.getFullPathName() + " is the input file; klam-render never overwrites IN");

        // Comparing only with earlier entries covers every pair once: the second output against
        // the first, the third against both.
        for (size_t j = 0; j < i; ++j)
            if (isSameFile (file, outputs[j].second))
                return fail (name + " and " + outputs[j].first + " name the same file " + file.getFullPathName());

        if (file.isDirectory())
            return fail (name + " " + file.getFullPathName() + " is a folder");

        // Checked again as each file is put in place, at the end.
        if (const auto problem = OutputFile (file, options.force).checkTarget(); problem.isNotEmpty())
            return fail (name + " " + problem);
    }

    if (options.plotPath.isNotEmpty() && !resolve (options.plotPath).hasFileExtension ("png"))
        return fail ("--plot writes a PNG picture: its name must end in .png");

    const auto* outType = AudioFileWriter::findType (outFile);

    if (outType == nullptr)
        return fail ("OUT must end in .wav, .aif, .aiff or .flac, not " + outFile.getFileName().quoted());

    auto opened = AudioFileReader::open (std::make_unique<BorrowedStream> (*inRead));

    // Asked before looking at the reader, because a stream that failed while being opened would
    // otherwise be reported as a file of the wrong kind.
    if (inRead->getError().isNotEmpty())
        return fail ("reading IN " + inFile.getFullPathName() + " failed: " + inRead->getError());

    if (opened.reader == nullptr)
        return fail ("cannot read IN " + inFile.getFullPathName() + ": " + opened.problem);

    auto& reader = *opened.reader;

    if (const auto problem = describeUnusableInput (reader, inFile.getFullPathName()); problem.isNotEmpty())
        return fail (problem);

    const int numChannels = reader.getNumChannels();
    const double sampleRate = reader.getSampleRate();
    // A double-precision input keeps floating point, the widest OUT holds.
    const int inputBits = reader.getBitsPerSample();
    // Without a requested depth OUT follows the input: 24 stays 24, and 64 becomes 32. A depth the
    // chosen type cannot hold is refused below, not silently lowered.
    const int outBits = options.bitsPerSample > 0 ? options.bitsPerSample : juce::jmin (inputBits, 32);
    const auto& possibleBits = outType->bitDepths;

    if (std::find (possibleBits.begin(), possibleBits.end(), outBits) == possibleBits.end())
    {
        juce::StringArray bits;
        for (auto b : possibleBits)
            bits.add (juce::String (b));

        return fail (juce::String (outType->name) + " cannot hold " + juce::String (outBits)
                     + "-bit samples; use --bits " + bits.joinIntoString (", ", 0, bits.size() - 1) + " or "
                     + bits[bits.size() - 1]);
    }

    if (const auto problem =
            AudioFileWriter::describeTooLarge (*outType, reader.getLengthInFrames(), numChannels, outBits);
        problem.isNotEmpty())
        return fail ("OUT " + outFile.getFullPathName() + ": " + problem);

    report.sampleRate = sampleRate;
    report.numChannels = numChannels;
    report.inputBits = inputBits;
    report.outputBits = outBits;
    // Based on the length the reader announces; the render loop corrects it when the audio ends
    // sooner.
    report.durationSeconds = static_cast<double> (reader.getLengthInFrames()) / sampleRate;
    report.inputCutShort = reader.isCutShort();

    KlamProcessor processor;
    const auto channelSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);

    if (!processor.setBusesLayout (layout))
        return fail ("the processor refused a " + channelSet.getDescription() + " layout");

    // applySettings has already stored its message, so a plain false is enough here.
    if (!applySettings (processor))
        return false;

    processor.prepareToPlay (sampleRate, options.blockSize);

    if (options.listen)
    {
        if (!runListen (processor, reader))
            return false;

        // The render starts from a fresh signal path, as after pressing play again.
        processor.prepareToPlay (sampleRate, options.blockSize);
    }

    // Read after LISTEN, so that the report shows the values the render runs with, including the
    // threshold LISTEN arrived at.
    report.presetName = processor.getCurrentPresetName();

    for (const char* id : ParameterIds::all)
        if (auto* parameter = processor.parameters.getParameter (id))
            report.settings.emplace_back (id, ParameterText::describe (*parameter));

    //==============================================================================
    OutputFile out (outFile, options.force);

    if (!out.open())
        return fail (out.getError());

    juce::String writerError;
    // The writer works on the stream owned by `out`. Declared after it, the writer is destroyed
    // first on every early return.
    auto writer = AudioFileWriter::create (out.getStream(), *outType, sampleRate, numChannels, outBits,
                                           reader.getLengthInFrames(), writerError);

    if (writer == nullptr)
        return fail (writerError + " to " + outFile.getFullPathName());

    // The gain reduction rows go to their file as the render finishes them, so memory stays flat with length.
    std::unique_ptr<OutputFile> csv, plot;
    // Counts the rows already in the CSV file, which is also the index of the next row to write.
    size_t csvRows = 0;

    if (options.grCsvPath.isNotEmpty())
    {
        csv = std::make_unique<OutputFile> (resolve (options.grCsvPath), options.force);

        if (!csv->open())
            return fail (csv->getError());

        RenderTrace::writeCsvHeader (csv->getStream());
    }

    // Files are read and written in large chunks; the processor still gets one --block at a time.
    const int blockSize = options.blockSize;
    // A chunk is a whole number of blocks, so chunk ends never cut a block short: a block size of
    // 512 gives 65536, 1000 gives 65000, and 100000 gives a single block of 100000.
    const int chunkSize = juce::jmax (1, 65536 / blockSize) * blockSize;
    juce::AudioBuffer<float> chunk (numChannels, chunkSize);
    juce::MidiBuffer midi;
    juce::int64 processorTicks = 0;
    auto length = reader.getLengthInFrames();
    RenderTrace trace (length, sampleRate);
    double lastProgress = -1.0;
    // Clears what LISTEN or the preparation may have left, which would otherwise be credited to
    // the first block.
    processor.gainReductionHoldDb.store (0.0f);

    for (juce::int64 position = 0; position < length; position += chunkSize)
    {
        if (StopSignals::received() != 0)
            return fail (stoppedMessage());

        const int wanted = static_cast<int> (juce::jmin<juce::int64> (chunkSize, length - position));
        const int n = reader.read (chunk, 0, wanted, position);

        // A short read has three possible causes, and they are told apart in this order: the
        // stream failed, the decoder gave up, or the audio simply ends. Only the last lets the
        // render go on.
        if (n < wanted && inRead->getError().isNotEmpty())
            return fail ("reading IN " + inFile.getFullPathName() + " failed: " + inRead->getError());

        if (n < wanted && reader.hasStoppedDecoding())
            return fail ("IN " + inFile.getFullPathName() + " stops decoding at "
                         + juce::String (static_cast<double> (position + n) / sampleRate, 1)
                         + " s, before the end of the file: the file is damaged there");

        // A file cut short (a recording that stopped early) ends where its audio does.
        if (n < wanted)
        {
            report.inputCutShort = true;

            // Lowering the limit also ends the loop. With chunks of 65536, a read of 20000 frames
            // at position 131072 sets the length to 151072, and the next position, 196608, is past
            // it.
            length = position + n;
            report.durationSeconds = static_cast<double> (length) / sampleRate;

            if (length == 0)
                return fail ("IN " + inFile.getFullPathName() + " holds no audio");

            // The audio ended exactly where the previous chunk did, so there is nothing left to
            // process or write.
            if (n == 0)
                break;
        }

        // Shrinks the buffer to the frames that were read, keeping them, so that the cleaning, the
        // trace and the writer do not touch leftovers from an earlier chunk.
        chunk.setSize (numChannels, n, true, false, true);
        report.nonFiniteInputSamples += silenceNonFinite (chunk);
        // Has to come before the processing, which overwrites the same memory.
        trace.addInput (chunk, position);

        for (int offset = 0; offset < n; offset += blockSize)
        {
            const int blockLength = juce::jmin (blockSize, n - offset);
            // This buffer only points into the chunk, so processBlock leaves its result in place
            // there, ready for the trace and the writer.
            juce::AudioBuffer<float> block (chunk.getArrayOfWritePointers(), numChannels, offset, blockLength);

            const auto before = juce::Time::getHighResolutionTicks();
            processor.processBlock (block, midi);
            // Only the processor's own call is timed; file access and tracing are left out.
            processorTicks += juce::Time::getHighResolutionTicks() - before;

            // Reading and zeroing in one step gives each block its own value, with nothing carried
            // over to the next.
            trace.addGainReduction (position + offset, blockLength, processor.gainReductionHoldDb.exchange (0.0f));
        }

        trace.addOutput (chunk, position);

        if (csv != nullptr)
        {
            // A chunk can end inside a row. At 48000 Hz a row is 480 samples, so 65536 samples
            // complete 136 rows and the one at index 136 waits for the next chunk.
            const auto finished = trace.getFinishedRows (position + n);
            trace.writeCsvRows (csv->getStream(), csvRows, finished);
            csvRows = juce::jmax (csvRows, finished);
        }

        if (!writer->write (chunk, n))
        {
            // The file's own status says why (no space left, file too large) when the system told it.
            writer.reset();
            out.finish();
            return fail (out.getError().isNotEmpty() ? out.getError()
                                                     : "writing " + outFile.getFullPathName() + " failed");
        }

        const double progress = static_cast<double> (position + n) / static_cast<double> (length);

        // Starting from -1, the first chunk is reported at once; after that, calls come only when
        // at least one more percent is done.
        if (onProgress != nullptr && progress - lastProgress >= 0.01)
        {
            onProgress (progress);
            lastProgress = progress;
        }

        chunk.setSize (numChannels, chunkSize, true, false, true);
    }

    // Writes the final header through the stream.
    if (!writer->close() || !out.finish())
        return fail (out.getError().isNotEmpty() ? out.getError() : "writing " + outFile.getFullPathName() + " failed");

    if (csv != nullptr)
    {
        // Writes the rows still held back, including a last one that the audio fills only in part.
        trace.writeCsvRows (csv->getStream(), csvRows, trace.getNumRows());

        if (!csv->finish())
            return fail (csv->getError());
    }

    report.inputPeak = trace.getInputPeak();
    report.outputPeak = trace.getOutputPeak();
    report.inputRms = trace.getInputRms();
    report.outputRms = trace.getOutputRms();
    report.largestGainReductionDb = trace.getLargestGainReductionDb();
    report.averageGainReductionDb = trace.getAverageGainReductionDb();
    // Samples above full scale are counted as clipped only below 32 bits; a 32-bit OUT reports 0.
    report.clippedOutputSamples = outBits < 32 ? trace.getOutputSamplesOverFullScale() : 0;

    if (options.plotPath.isNotEmpty())
    {
        plot = std::make_unique<OutputFile> (resolve (options.plotPath), options.force);

        if (!plot->open())
            return fail (plot->getError());

        // The picture is drawn from the report as well as the trace, so the levels above must be
        // filled in first.
        const auto image = RenderPlot::draw (trace, report);
        juce::PNGImageFormat png;

        if (!png.writeImageToStream (image, plot->getStream()) || !plot->finish())
            return fail (plot->getError().isNotEmpty() ? plot->getError() : "cannot write the picture");
    }

    // Catches a signal that came after the loop's last check. It is the final chance to stop, as
    // the commit follows.
    if (StopSignals::received() != 0)
        return fail (stoppedMessage());

    // Everything is complete: only now do the finished files take their names, all of them or none.
    std::vector<OutputFile*> finished{ &out };

    // Files that were not asked for are null and skipped. The list only borrows its pointers;
    // `out`, `csv` and `plot` keep ownership.
    for (auto* file : { csv.get(), plot.get() })
        if (file != nullptr)
            finished.push_back (file);

    if (juce::String problem; !OutputFile::commitAll (finished, problem))
        return fail (problem);

    report.processorSeconds = ticksToSeconds (processorTicks);
    // Covers the whole run from its first line, including checks, LISTEN and the commit, unlike
    // the processor time above.
    report.wallSeconds = ticksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
    return true;
}
