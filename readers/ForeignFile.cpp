/*
 * Turns a path into a buffered, seekable byte stream through the system's own calls, with one
 * branch for Windows and one for POSIX. The path is judged by its type first, then opened, and the
 * opened handle is judged again. Reads are served from one buffer that is refilled from an
 * explicit file offset, so the object's own position is the only one that counts. The first
 * failure is kept in the object and ends further file reads, which lets a caller tell a short
 * result from the real end.
 */
#include "readers/ForeignFile.h"

#include "readers/NativeFileName.h"

#include <cerrno>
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
constexpr size_t bufferSize = 1 << 16;

#if JUCE_WINDOWS
// FormatMessageW allocates the text itself and stores its address in the pointer, hence the cast
// and the LocalFree. If it fails, the pointer stays null and the bare code is reported. White
// space is trimmed before the full stop, because system messages usually end with a line break
// after it.
juce::String systemMessage (DWORD code)
{
    wchar_t* text = nullptr;
    FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                    nullptr, code, 0, reinterpret_cast<wchar_t*> (&text), 0, nullptr);
    const auto message = text != nullptr ? juce::String (text).trim().trimCharactersAtEnd (".")
                                         : "system error " + juce::String (static_cast<int> (code));
    LocalFree (text);
    return message;
}

HANDLE handleOf (void* handle)
{
    return static_cast<HANDLE> (handle);
}
#else
juce::String systemMessage (int code)
{
    return juce::String (std::strerror (code));
}

int descriptorOf (void* handle)
{
    return static_cast<int> (reinterpret_cast<intptr_t> (handle));
}

// Gives an empty string for a regular file, so callers test the result for emptiness. It takes
// only the mode, which lets it serve both the check by path and the check on the open descriptor.
juce::String describeType (mode_t mode)
{
    if (S_ISREG (mode))
        return {};

    if (S_ISDIR (mode))
        return "it is a folder";

    if (S_ISFIFO (mode))
        return "it is a FIFO (a named pipe), not a file";

    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "it is a device, not a file";

    if (S_ISSOCK (mode))
        return "it is a socket, not a file";

    return "it is not a regular file";
}
#endif
} // namespace

juce::String ForeignFile::describeUnreadable (const juce::File& file)
{
#if JUCE_WINDOWS
    const auto attributes = GetFileAttributesW (file.getFullPathName().toWideCharPointer());

    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        const auto code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? juce::String ("no such file")
                                                                            : systemMessage (code);
    }

    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? juce::String ("it is a folder") : juce::String();
#else
    struct stat info = {};

    // stat follows symbolic links, so a link is judged by what it points to.
    if (stat (NativeFileName::toBytes (file.getFullPathName()).c_str(), &info) != 0)
        return errno == ENOENT ? juce::String ("no such file") : systemMessage (errno);

    return describeType (info.st_mode);
#endif
}

std::unique_ptr<ForeignFile> ForeignFile::open (const juce::File& file, juce::String& error)
{
    // Checked before the open, so that opening never reaches a device's or a FIFO's driver.
    error = describeUnreadable (file);

    if (error.isNotEmpty())
        return nullptr;

    // Built with new because the constructor is private and out of reach of std::make_unique.
    std::unique_ptr<ForeignFile> opened (new ForeignFile());

#if JUCE_WINDOWS
    const auto h = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);

    if (h == INVALID_HANDLE_VALUE)
    {
        error = systemMessage (GetLastError());
        return nullptr;
    }

    // Stored before the remaining checks, so that each early return below closes the handle
    // through the destructor.
    opened->handle = h;
    LARGE_INTEGER size{};

    // A reserved name (NUL, CON) or a pipe opens as something other than a disk file.
    if (GetFileType (h) != FILE_TYPE_DISK || !GetFileSizeEx (h, &size))
    {
        error = "it is a device, not a file";
        return nullptr;
    }

    opened->totalLength = size.QuadPart;
#else
    // Non-blocking, so that a FIFO put in the file's place since the check cannot stall the open.
    const int fd =
        ::open (NativeFileName::toBytes (file.getFullPathName()).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
    {
        error = systemMessage (errno);
        return nullptr;
    }

    opened->handle = reinterpret_cast<void*> (static_cast<intptr_t> (fd));
    struct stat info = {};

    // Asks the descriptor, not the path: the path may name another object since the first check,
    // but the descriptor stays with what was opened.
    if (fstat (fd, &info) != 0)
    {
        error = systemMessage (errno);
        return nullptr;
    }

    error = describeType (info.st_mode);

    if (error.isNotEmpty())
        return nullptr;

    opened->totalLength = static_cast<juce::int64> (info.st_size);
#endif

    opened->buffer.malloc (bufferSize);
    return opened;
}

ForeignFile::~ForeignFile()
{
    if (handle == nullptr)
        return;

#if JUCE_WINDOWS
    CloseHandle (handleOf (handle));
#else
    ::close (descriptorOf (handle));
#endif
}

bool ForeignFile::setPosition (juce::int64 newPosition)
{
    // A negative position becomes 0, and one past the end is accepted; the next read there gives 0
    // bytes. The buffer is kept, so a move within it costs no system call.
    position = juce::jmax<juce::int64> (0, newPosition);
    return true;
}

bool ForeignFile::refill()
{
    bufferStart = position;
    // Emptied before anything can fail, so a failed refill leaves no old bytes that would pass for
    // data at the new position.
    bufferFill = 0;

    if (error.isNotEmpty())
        return false;

#if JUCE_WINDOWS
    OVERLAPPED at{};
    // The offset is passed as two 32-bit halves: position 4294967301 (2^32 + 5) gives Offset 5 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD> (position & 0xffffffff);
    at.OffsetHigh = static_cast<DWORD> (position >> 32);
    DWORD got = 0;

    if (!ReadFile (handleOf (handle), buffer.get(), static_cast<DWORD> (bufferSize), &got, &at))
    {
        const auto code = GetLastError();

        // With an explicit offset, ReadFile reports a read at the end of the file as this failure,
        // so it is not kept as an error.
        if (code != ERROR_HANDLE_EOF)
            error = systemMessage (code);

        return false;
    }

    bufferFill = got;
#else
    for (;;)
    {
        const auto got = pread (descriptorOf (handle), buffer.get(), bufferSize, static_cast<off_t> (position));

        if (got >= 0)
        {
            bufferFill = static_cast<size_t> (got);
            break;
        }

        // A signal that interrupts the call is no fault of the file, so the read is tried again.
        if (errno != EINTR)
        {
            error = systemMessage (errno);
            return false;
        }
    }
#endif

    return bufferFill > 0;
}

// May return fewer bytes than asked for, at the end of the file or after a failure; getError tells
// which.
int ForeignFile::read (void* destBuffer, int maxBytesToRead)
{
    auto* dest = static_cast<char*> (destBuffer);
    int done = 0;

    while (done < maxBytesToRead)
    {
        // With bufferStart 0 and 65536 bytes held, position 65535 is still served from memory,
        // while 65536 starts a refill there.
        const bool inBuffer = position >= bufferStart && position < bufferStart + static_cast<juce::int64> (bufferFill);

        if (!inBuffer && !refill())
            break;

        const auto offset = static_cast<size_t> (position - bufferStart);
        const auto n = juce::jmin (bufferFill - offset, static_cast<size_t> (maxBytesToRead - done));
        std::memcpy (dest + done, buffer.get() + offset, n);
        done += static_cast<int> (n);
        position += static_cast<juce::int64> (n);
    }

    return done;
}

bool ForeignFile::readAll (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes, juce::String& error)
{
    bytes.reset();
    const auto in = open (file, error);

    if (in == nullptr)
        return false;

    // One byte past the bound tells a file of exactly maxBytes from a larger one.
    juce::MemoryOutputStream out (bytes, false);
    char chunk[8192];

    // With maxBytes 10 the first request is for 11 bytes. A file of 10 gives 10, then 0 for the
    // last single byte asked for, and passes; a file of 11 is refused.
    for (;;)
    {
        const int got =
            in->read (chunk, static_cast<int> (juce::jmin (sizeof (chunk), maxBytes + 1 - out.getDataSize())));

        if (got <= 0)
            break;

        out.write (chunk, static_cast<size_t> (got));

        if (out.getDataSize() > maxBytes)
        {
            error = "it is larger than " + juce::String (static_cast<juce::int64> (maxBytes)) + " bytes";
            return false;
        }
    }

    // The loop also ends on a failed read, so the bytes gathered count as the whole file only when
    // no error was kept.
    if (in->getError().isNotEmpty())
    {
        error = in->getError();
        return false;
    }

    out.flush();
    return true;
}
