/*
 * Writes an output file under a hidden temporary name beside its target and moves it into place
 * once it is complete. open() creates the temporary file, the streams from createStream() or
 * getStream() feed it, finish() tells whether all the bytes arrived, and commit() does the move.
 * The forwarding stream notes failed writes and the furthest byte written in the OutputFile
 * itself, so finish() can judge them after the audio writer has gone. commitAll() moves several
 * files as one step: a replaced file stays reachable through a second link until all moves
 * succeed, and a failure undoes those already made. Until commit() succeeds, destroying the object
 * removes the temporary file.
 */
#include "render/OutputFile.h"

#include "readers/NativeFileName.h"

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
// Expects a mode from lstat(): stat() follows links, so its mode would never match the symbolic
// link case.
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

/** The path's bytes for the system's calls: a name need not be UTF-8. */
std::string pathOf (const juce::File& file)
{
    return NativeFileName::toBytes (file.getFullPathName());
}
#endif
} // namespace

void OutputFile::removeFile (const juce::File& file)
{
#if JUCE_WINDOWS
    file.deleteFile();
#else
    unlink (pathOf (file).c_str());
#endif
}

/** The temporary file's stream: on Linux written through its descriptor, since its name need not be UTF-8 (the
    framework's streams take text names), with the file's own size and link count at hand for the checks at the
    end; on Windows the framework's stream. */
class OutputFile::TemporaryStream final : public juce::OutputStream
{
public:
#if JUCE_WINDOWS
    explicit TemporaryStream (const juce::File& file) : path (file), stream (file, 1 << 18) {}

    bool openedOk() const
    {
        return stream.openedOk();
    }
    bool hasFailed() const
    {
        return stream.failedToOpen() || !stream.getStatus().wasOk();
    }
    juce::String getErrorMessage() const
    {
        return stream.getStatus().getErrorMessage();
    }
    // Asks by path, while the other systems' version asks the open descriptor.
    bool wasRemoved() const
    {
        return !path.existsAsFile();
    }
    juce::int64 sizeOnDisk() const
    {
        return path.getSize();
    }

    void flush() override
    {
        stream.flush();
    }
    bool setPosition (juce::int64 position) override
    {
        return stream.setPosition (position);
    }
    juce::int64 getPosition() override
    {
        return stream.getPosition();
    }
    bool write (const void* data, size_t numBytes) override
    {
        return stream.write (data, numBytes);
    }

private:
    juce::File path;
    juce::FileOutputStream stream;
#else
    explicit TemporaryStream (const juce::File& file)
    {
        // A new file only: never one that another process made under the same name.
        fd = ::open (pathOf (file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (fd < 0)
            error = std::strerror (errno);

        // Reserved once, so gathering small writes does not reallocate; only a block larger than
        // bufferSize makes the buffer grow.
        buffer.reserve (bufferSize);
    }

    ~TemporaryStream() override
    {
        // Without a descriptor the buffer is empty, since write() refuses, so this makes no system
        // call after a failed open.
        flush();

        if (fd >= 0)
            ::close (fd);
    }

    bool openedOk() const
    {
        return fd >= 0;
    }
    bool hasFailed() const
    {
        return fd < 0 || error.isNotEmpty();
    }
    juce::String getErrorMessage() const
    {
        return error;
    }

    // A file whose name was deleted still takes writes through its descriptor without an error;
    // only its link count, then 0, shows that nothing is left to rename.
    bool wasRemoved() const
    {
        struct stat info = {};
        return fd < 0 || fstat (fd, &info) != 0 || info.st_nlink == 0;
    }

    // An unknown size counts as 0, which finish() sees as too short as soon as anything was
    // written.
    juce::int64 sizeOnDisk() const
    {
        struct stat info = {};
        return fd >= 0 && fstat (fd, &info) == 0 ? static_cast<juce::int64> (info.st_size) : 0;
    }

    void flush() override
    {
        // One call may take only part of the buffer. With 1000 bytes due at offset 5000 and 600
        // taken, the next round writes the other 400 at 5600.
        for (size_t done = 0; done < buffer.size() && error.isEmpty();)
        {
            const auto n = ::pwrite (fd, buffer.data() + done, buffer.size() - done,
                                     static_cast<off_t> (bufferStart + static_cast<juce::int64> (done)));

            // An interrupted call (EINTR) matches neither branch and is simply repeated. A result
            // of 0 is made an error, or the loop might never end.
            if (n > 0)
                done += static_cast<size_t> (n);
            else if (n == 0 || errno != EINTR)
                error = n == 0 ? juce::String ("nothing more could be written") : juce::String (std::strerror (errno));
        }

        // This happens after an error too: the position advances as if the bytes were written, and
        // the error that stays set makes later writes and seeks return false.
        bufferStart += static_cast<juce::int64> (buffer.size());
        buffer.clear();
    }

    // Buffered bytes belong to the old offset, so they go out before bufferStart changes. No seek
    // call is needed, because pwrite() is given its offset each time.
    bool setPosition (juce::int64 position) override
    {
        flush();
        bufferStart = position;
        return error.isEmpty();
    }

    juce::int64 getPosition() override
    {
        return bufferStart + static_cast<juce::int64> (buffer.size());
    }

    // True may only mean that the bytes were buffered; a full disk can show up at a later write,
    // seek or flush.
    bool write (const void* data, size_t numBytes) override
    {
        if (fd < 0)
            return false;

        const auto* bytes = static_cast<const char*> (data);

        // Large blocks go straight to the file; the audio writer's few kilobytes at a time are gathered into
        // one system call per quarter megabyte.
        if (buffer.size() + numBytes > bufferSize)
            flush();

        // Nothing pending is overwritten here: with any bytes buffered, the sum above exceeded
        // bufferSize and they were flushed. Smaller blocks are gathered: 200000 bytes buffered
        // plus 100000 new ones pass 262144, so the first are flushed and the new ones wait.
        if (numBytes >= bufferSize)
        {
            buffer.assign (bytes, bytes + numBytes);
            flush();
        }
        else
        {
            buffer.insert (buffer.end(), bytes, bytes + numBytes);
        }

        return error.isEmpty();
    }

private:
    static constexpr size_t bufferSize = 1 << 18;
    int fd = -1;
    std::vector<char> buffer;
    juce::int64 bufferStart = 0; // the file offset of buffer[0]
    // The first failure's text. Once set it is not cleared, and flush() writes nothing more.
    juce::String error;
#endif
};

/** Lets an audio format writer own "its" stream while the file stays here, so its status can be read after
    the writer has gone (the writer finishes the header in its destructor). */
class OutputFile::ForwardingStream final : public juce::OutputStream
{
public:
    // Holds a reference, so the OutputFile must outlive it, and it must not be used once commit()
    // or the destructor has closed the real stream.
    explicit ForwardingStream (OutputFile& ownerToUse) : owner (ownerToUse) {}

    // There is no result to record here; finish() learns of a failed flush from hasFailed().
    void flush() override { owner.stream->flush(); }

    bool setPosition (juce::int64 position) override { return record (owner.stream->setPosition (position)); }

    juce::int64 getPosition() override { return owner.stream->getPosition(); }

    bool write (const void* data, size_t numBytes) override
    {
        // The furthest end of any write, not the sum, because a writer goes back to complete its
        // header: 44 bytes and then 1000 give 1044, and rewriting the first 44 leaves it at 1044.
        // It is worked out before the write, which moves the position.
        owner.expectedSize = juce::jmax (owner.expectedSize, owner.stream->getPosition() + (juce::int64) numBytes);
        return record (owner.stream->write (data, numBytes));
    }

private:
    OutputFile& owner;

    // Keeps a failure even if the format writer ignores the result, and also one that the stream's
    // status shows although the call returned true.
    bool record (bool ok)
    {
        if (!ok || owner.stream->hasFailed())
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
    // The forwarding stream refers to the real one, so it goes first; the real one is closed
    // before its file is removed, as Windows does not normally delete an open file.
    ownStream.reset();
    stream.reset();

    if (!committed && temporary != juce::File())
        removeFile (temporary);

    dropBackup();
}

// For song.wav and the tag "part" this gives a name like .song.wav.part-0012ab34. That suffix
// takes 14 bytes and the leading dot one, so names of up to 240 bytes are kept whole.
juce::File OutputFile::hiddenSibling (const juce::File& target, const juce::String& tag)
{
    // Most file systems take names of up to 255 bytes; the target may have one, and its temporary name must fit.
    constexpr size_t longestName = 255;
    const auto suffix =
        "." + tag + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).paddedLeft ('0', 8);
    auto name = target.getFileName();

    // Drops whole characters while counting bytes, so a multi-byte character is never cut in two.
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
    struct stat info = {};
    juce::String problem;

    // stat() follows links, so a symbolic link to a folder is accepted as the folder.
    if (stat (pathOf (folder).c_str(), &info) != 0)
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
    stream = std::make_unique<TemporaryStream> (temporary);

    if (!stream->openedOk())
    {
        error = "cannot write in " + folder.getFullPathName() + ": " + stream->getErrorMessage();
        stream.reset();
        // Forgets the name, so that the destructor does not delete a file this object did not
        // create, such as one that already had this name.
        temporary = juce::File();
        return false;
    }

    return true;
}

// The caller owns the result and may destroy it at any time before commit(); the temporary file
// stays open.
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

// Call it after the audio writer has finished its header and before commit(), which closes the
// stream.
bool OutputFile::finish()
{
    if (stream == nullptr)
        return false;

    // Buffered bytes must reach the file before its size is compared below.
    stream->flush();

    // Comes first because a removed file can still have the right size and no error.
    if (stream->wasRemoved())
    {
        error = "writing " + target.getFullPathName() + " failed: its temporary file " + temporary.getFullPathName()
                + " was removed during the render (with its folder?)";
        return false;
    }

    // A short write (the file-size limit, a full disk) does not always set the stream's status.
    if (writeFailed || stream->hasFailed() || stream->sizeOnDisk() < expectedSize)
    {
        const auto reason = stream->getErrorMessage();
        error = "writing " + target.getFullPathName() + " failed"
                + (reason.isNotEmpty() ? ": " + reason : juce::String (" (is the disk full?)"));
        return false;
    }

    return true;
}

// Returns the reason the target may not be written, or nothing. A target that cannot be looked up
// counts as absent.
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
    struct stat info = {};

    // lstat() looks at a link itself, so a symbolic link is refused below even when it leads to a
    // regular file.
    if (lstat (pathOf (target).c_str(), &info) != 0)
        return {};

    if (!mayReplace)
        return target.getFullPathName() + exists;

    if (!S_ISREG (info.st_mode))
        return target.getFullPathName() + " is " + typeOf (info.st_mode) + "; --force replaces only regular files";
#endif
    return {};
}

// Does not look at write failures itself, so finish() must have returned true first.
bool OutputFile::commit()
{
    ownStream.reset();
    stream.reset();

    // Empty when open() failed or was never called.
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

        // If the link cannot be made, backup stays empty and the move still goes ahead.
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
        // Read before dropBackup(), whose own system call may change the code.
        const auto code = GetLastError();
        dropBackup();
        error = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS
                    ? target.getFullPathName() + " exists (it appeared during the render)"
                    : "cannot move the finished file into place as " + target.getFullPathName();
        return false;
    }
#else
    struct stat old = {};

    // Masking with 07777 keeps the permission bits and drops the file type: 0100644 becomes 0644.
    if (mayReplace && lstat (pathOf (target).c_str(), &old) == 0)
    {
        // The new file takes the old one's mode, and its owner where this process may give it.
        chmod (pathOf (temporary).c_str(), old.st_mode & 07777);

        // A refused change of owner is ignored, and the new file then keeps this process's owner.
        if (old.st_uid != geteuid() || old.st_gid != getegid())
            juce::ignoreUnused (chown (pathOf (temporary).c_str(), old.st_uid, old.st_gid));

        const auto spare = hiddenSibling (target, "old");

        // The rename below only repoints the target's name, so the old contents live on under the
        // spare one.
        if (link (pathOf (target).c_str(), pathOf (spare).c_str()) == 0)
            backup = spare;

        if (std::rename (pathOf (temporary).c_str(), pathOf (target).c_str()) != 0)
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
        int result =
            renameat2 (AT_FDCWD, pathOf (temporary).c_str(), AT_FDCWD, pathOf (target).c_str(), RENAME_NOREPLACE);

        // link() also fails when the name is taken, so the fallback replaces nothing either.
        // Afterwards both names lead to the same file, and the temporary one is dropped.
        if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP))
        {
            result = link (pathOf (temporary).c_str(), pathOf (target).c_str());

            if (result == 0)
                unlink (pathOf (temporary).c_str());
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

        // Tells rollBack() that nothing was there before, so undoing means deleting the target.
        placedNew = true;
    }
#endif

    committed = true;
    return true;
}

// Does nothing for a file that was not moved. committed stays true, as the temporary name is
// already gone.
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
        std::rename (pathOf (backup).c_str(), pathOf (target).c_str());
#endif
        // Its name went with the move back, so dropBackup() must not look for it again.
        backup = juce::File();
    }
    else if (placedNew)
    {
        removeFile (target);
    }
}

// Once this has run, rollBack() cannot bring the old file back. Clearing the name makes a second
// call harmless.
void OutputFile::dropBackup()
{
    if (backup != juce::File())
        removeFile (backup);

    backup = juce::File();
}

// Each file needs a successful finish() beforehand. On failure `error` holds the first refusal.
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

            // Undoes the earlier moves, latest first: a failure at index 2 rolls back 1 and then
            // 0, and one at index 0 rolls back nothing. The failed file is left out because its
            // own commit() placed nothing.
            for (size_t j = i; j-- > 0;)
                files[j]->rollBack();

            return false;
        }
    }

    // Only now, with all the files in place, may the old versions go.
    for (auto* file : files)
        file->dropBackup();

    return true;
}
