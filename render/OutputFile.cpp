#include "render/OutputFile.h"

#include <cstdio>

#if JUCE_WINDOWS
#include <windows.h>
#endif

/** Lets an audio format writer own "its" stream while the file stays here, so its status can be read after
    the writer has gone (the writer finishes the header in its destructor). */
class OutputFile::ForwardingStream final : public juce::OutputStream
{
public:
    explicit ForwardingStream (OutputFile& ownerToUse) : owner (ownerToUse) {}

    void flush() override { owner.stream->flush(); }

    bool setPosition (juce::int64 position) override { return record (owner.stream->setPosition (position)); }

    juce::int64 getPosition() override { return owner.stream->getPosition(); }

    bool write (const void* data, size_t numBytes) override
    {
        owner.expectedSize = juce::jmax (owner.expectedSize, owner.stream->getPosition() + (juce::int64) numBytes);
        return record (owner.stream->write (data, numBytes));
    }

private:
    OutputFile& owner;

    bool record (bool ok)
    {
        if (!ok || owner.stream->failedToOpen() || !owner.stream->getStatus().wasOk())
            owner.writeFailed = true;

        return ok;
    }
};

OutputFile::OutputFile (const juce::File& targetToWrite) : target (targetToWrite) {}

OutputFile::~OutputFile()
{
    ownStream.reset();
    stream.reset();

    if (!committed && temporary != juce::File())
        temporary.deleteFile();
}

bool OutputFile::open()
{
    const auto folder = target.getParentDirectory();

    if (!folder.isDirectory())
    {
        error = "cannot write " + target.getFullPathName() + ": the folder " + folder.getFullPathName()
                + (folder.exists() ? " is not a folder" : " does not exist");
        return false;
    }

    // A hidden name beside the target: the final move is a rename within one file system.
    temporary = folder.getNonexistentChildFile (
        "." + target.getFileName() + ".part-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()),
        "", false);
    // The audio file writer hands over a few kilobytes at a time; a large buffer keeps that to one system call
    // per quarter megabyte.
    stream = std::make_unique<juce::FileOutputStream> (temporary, 1 << 18);

    if (stream->failedToOpen())
    {
        error = "cannot write in " + folder.getFullPathName() + ": " + stream->getStatus().getErrorMessage();
        stream.reset();
        temporary = juce::File();
        return false;
    }

    return true;
}

std::unique_ptr<juce::OutputStream> OutputFile::createStream()
{
    return std::make_unique<ForwardingStream> (*this);
}

juce::OutputStream& OutputFile::getStream()
{
    if (ownStream == nullptr)
        ownStream = createStream();

    return *ownStream;
}

bool OutputFile::finish()
{
    if (stream == nullptr)
        return false;

    stream->flush();

    // A short write (the file-size limit, a full disk) does not always set the stream's status.
    if (writeFailed || !stream->getStatus().wasOk() || temporary.getSize() < expectedSize)
    {
        const auto reason = stream->getStatus().getErrorMessage();
        error = "writing " + target.getFullPathName() + " failed"
                + (reason.isNotEmpty() ? ": " + reason : juce::String (" (is the disk full?)"));
        return false;
    }

    return true;
}

bool OutputFile::commit()
{
    ownStream.reset();
    stream.reset();

    // Replaces the target in one step; File::moveFileTo deletes it first, which could lose it. Windows'
    // rename() refuses an existing target, so --force needs MoveFileEx there.
#if JUCE_WINDOWS
    const auto moved = [this]
    {
        return MoveFileExW (temporary.getFullPathName().toWideCharPointer(),
                            target.getFullPathName().toWideCharPointer(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               != 0;
    };
#else
    const auto moved = [this]
    { return std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0; };
#endif

    if (temporary == juce::File() || !moved())
    {
        error = "cannot move the finished file into place as " + target.getFullPathName();
        return false;
    }

    committed = true;
    return true;
}
