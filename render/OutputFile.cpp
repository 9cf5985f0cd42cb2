#include "render/OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
#if !JUCE_WINDOWS
juce::String typeOf (mode_t mode)
{
    if (S_ISDIR (mode))
        return "a folder";

    if (S_ISLNK (mode))
        return "a symbolic link";

    if (S_ISFIFO (mode))
        return "a FIFO";

    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "a device";

    return "not a regular file";
}

const char* pathOf (const juce::File& file)
{
    return file.getFullPathName().toRawUTF8();
}
#endif
} // namespace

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

OutputFile::OutputFile (const juce::File& targetToWrite, bool mayReplaceTarget)
    : target (targetToWrite), mayReplace (mayReplaceTarget)
{
}

OutputFile::~OutputFile()
{
    ownStream.reset();
    stream.reset();

    if (!committed && temporary != juce::File())
        temporary.deleteFile();

    dropBackup();
}

juce::File OutputFile::hiddenSibling (const juce::File& target, const juce::String& tag)
{
    // Most file systems take names of up to 255 bytes; the target may have one, and its temporary name must fit.
    constexpr size_t longestName = 255;
    const auto suffix =
        "." + tag + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).paddedLeft ('0', 8);
    auto name = target.getFileName();

    while (name.isNotEmpty() && 1 + name.getNumBytesAsUTF8() + suffix.getNumBytesAsUTF8() > longestName)
        name = name.dropLastCharacters (1);

    return target.getSiblingFile ("." + name + suffix);
}

bool OutputFile::open()
{
    const auto folder = target.getParentDirectory();

#if JUCE_WINDOWS
    if (!folder.isDirectory())
    {
        error = "cannot write " + target.getFullPathName() + ": the folder " + folder.getFullPathName()
                + (folder.exists() ? " is not a folder" : " does not exist");
        return false;
    }
#else
    struct stat info
    {
    };
    juce::String problem;

    if (stat (pathOf (folder), &info) != 0)
        problem = errno == ENOENT ? juce::String (" does not exist") : ": " + juce::String (std::strerror (errno));
    else if (!S_ISDIR (info.st_mode))
        problem = " is not a folder";

    if (problem.isNotEmpty())
    {
        error = "cannot write " + target.getFullPathName() + ": the folder " + folder.getFullPathName() + problem;
        return false;
    }
#endif

    // A hidden name beside the target: the final move is a rename within one file system.
    temporary = hiddenSibling (target, "part");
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

    if (!temporary.existsAsFile())
    {
        error = "writing " + target.getFullPathName() + " failed: its temporary file " + temporary.getFullPathName()
                + " was removed during the render (with its folder?)";
        return false;
    }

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

juce::String OutputFile::checkTarget (bool atTheEnd) const
{
    const juce::String exists = atTheEnd ? " exists (it appeared during the render; use --force to replace it)"
                                         : " exists (use --force to replace it)";
#if JUCE_WINDOWS
    const auto attributes = GetFileAttributesW (target.getFullPathName().toWideCharPointer());

    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {};

    if (!mayReplace)
        return target.getFullPathName() + exists;

    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0)
        return target.getFullPathName() + " is not a regular file; --force replaces only regular files";
#else
    struct stat info
    {
    };

    if (lstat (pathOf (target), &info) != 0)
        return {};

    if (!mayReplace)
        return target.getFullPathName() + exists;

    if (!S_ISREG (info.st_mode))
        return target.getFullPathName() + " is " + typeOf (info.st_mode) + "; --force replaces only regular files";
#endif
    return {};
}

bool OutputFile::commit()
{
    ownStream.reset();
    stream.reset();

    if (temporary == juce::File())
    {
        error = "cannot move the finished file into place as " + target.getFullPathName();
        return false;
    }

    if (const auto problem = checkTarget (true); problem.isNotEmpty())
    {
        error = problem;
        return false;
    }

#if JUCE_WINDOWS
    const auto from = temporary.getFullPathName(), to = target.getFullPathName();
    bool moved = false;

    if (target.exists())
    {
        // A second link to the old file, so that it can be put back if another output fails.
        const auto spare = hiddenSibling (target, "old");

        if (CreateHardLinkW (spare.getFullPathName().toWideCharPointer(), to.toWideCharPointer(), nullptr) != 0)
            backup = spare;

        moved = MoveFileExW (from.toWideCharPointer(), to.toWideCharPointer(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                != 0;
    }
    else
    {
        // Without MOVEFILE_REPLACE_EXISTING the move fails when anything has taken the name meanwhile.
        moved = MoveFileExW (from.toWideCharPointer(), to.toWideCharPointer(), MOVEFILE_WRITE_THROUGH) != 0;
        placedNew = moved;
    }

    if (!moved)
    {
        const auto code = GetLastError();
        dropBackup();
        error = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS
                    ? target.getFullPathName() + " exists (it appeared during the render)"
                    : "cannot move the finished file into place as " + target.getFullPathName();
        return false;
    }
#else
    struct stat old
    {
    };

    if (mayReplace && lstat (pathOf (target), &old) == 0)
    {
        // The new file takes the old one's mode, and its owner where this process may give it.
        chmod (pathOf (temporary), old.st_mode & 07777);

        if (old.st_uid != geteuid() || old.st_gid != getegid())
            juce::ignoreUnused (chown (pathOf (temporary), old.st_uid, old.st_gid));

        const auto spare = hiddenSibling (target, "old");

        if (link (pathOf (target), pathOf (spare)) == 0)
            backup = spare;

        if (std::rename (pathOf (temporary), pathOf (target)) != 0)
        {
            error = "cannot move the finished file into place as " + target.getFullPathName() + ": "
                    + juce::String (std::strerror (errno));
            dropBackup();
            return false;
        }
    }
    else
    {
        // Only if nothing is there at this moment: a no-replace rename, or a link where the file system has none.
        int result = renameat2 (AT_FDCWD, pathOf (temporary), AT_FDCWD, pathOf (target), RENAME_NOREPLACE);

        if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP))
        {
            result = link (pathOf (temporary), pathOf (target));

            if (result == 0)
                unlink (pathOf (temporary));
        }

        if (result != 0)
        {
            error = errno == EEXIST ? target.getFullPathName()
                                          + " exists (it appeared during the render; use --force "
                                            "to replace it)"
                                    : "cannot move the finished file into place as " + target.getFullPathName() + ": "
                                          + juce::String (std::strerror (errno));
            return false;
        }

        placedNew = true;
    }
#endif

    committed = true;
    return true;
}

void OutputFile::rollBack()
{
    if (!committed)
        return;

    if (backup != juce::File())
    {
#if JUCE_WINDOWS
        MoveFileExW (backup.getFullPathName().toWideCharPointer(), target.getFullPathName().toWideCharPointer(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
#else
        std::rename (pathOf (backup), pathOf (target));
#endif
        backup = juce::File();
    }
    else if (placedNew)
    {
        target.deleteFile();
    }
}

void OutputFile::dropBackup()
{
    if (backup != juce::File())
        backup.deleteFile();

    backup = juce::File();
}

bool OutputFile::commitAll (const std::vector<OutputFile*>& files, juce::String& error)
{
    // Checked for all before any moves, so that the usual refusals change nothing.
    for (auto* file : files)
    {
        if (const auto problem = file->checkTarget (true); problem.isNotEmpty())
        {
            error = problem;
            return false;
        }
    }

    for (size_t i = 0; i < files.size(); ++i)
    {
        if (!files[i]->commit())
        {
            error = files[i]->getError();

            for (size_t j = i; j-- > 0;)
                files[j]->rollBack();

            return false;
        }
    }

    for (auto* file : files)
        file->dropBackup();

    return true;
}
