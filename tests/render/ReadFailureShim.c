/* Preloaded into klam-render by the tests: every read of the file KLAM_FAIL_READS_OF that reaches past byte
   KLAM_FAIL_READS_AFTER fails with EIO, as a failing disk or a dropped network share fails. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* The link under /proc/self/fd holds the resolved path, so the variable must name the file by its
   full path without symbolic links. */
static int isFailingFile (int fd)
{
    const char* target = getenv ("KLAM_FAIL_READS_OF");
    char link[64], path[4096];

    if (target == NULL)
        return 0;

    snprintf (link, sizeof (link), "/proc/self/fd/%d", fd);
    /* readlink adds no terminating zero, so one byte is kept free for it. */
    const ssize_t length = readlink (link, path, sizeof (path) - 1);

    if (length <= 0)
        return 0;

    path[length] = 0;
    return strcmp (path, target) == 0;
}

static int failsAt (int fd, off_t offset, size_t count)
{
    const char* after = getenv ("KLAM_FAIL_READS_AFTER");
    /* With a limit of 1000, 200 bytes at 800 pass and at 801 fail. The requested count decides,
       not what the file holds. */
    return after != NULL && offset + (off_t) count > (off_t) atoll (after) && isFailingFile (fd);
}

ssize_t pread (int fd, void* buffer, size_t count, off_t offset)
{
    static ssize_t (*real) (int, void*, size_t, off_t);

    /* RTLD_NEXT finds the next definition after this one; calling pread by name would come back
       here. */
    if (real == NULL)
        real = (ssize_t (*) (int, void*, size_t, off_t)) dlsym (RTLD_NEXT, "pread");

    if (failsAt (fd, offset, count))
    {
        errno = EIO;
        return -1;
    }

    return real (fd, buffer, count, offset);
}

ssize_t pread64 (int fd, void* buffer, size_t count, off_t offset)
{
    /* A separate symbol that programs may call instead, so it needs its own way in. */
    return pread (fd, buffer, count, offset);
}

ssize_t read (int fd, void* buffer, size_t count)
{
    static ssize_t (*real) (int, void*, size_t);

    if (real == NULL)
        real = (ssize_t (*) (int, void*, size_t)) dlsym (RTLD_NEXT, "read");

    /* read has no offset argument, so the current position is asked for without moving it. */
    if (failsAt (fd, lseek (fd, 0, SEEK_CUR), count))
    {
        errno = EIO;
        return -1;
    }

    return real (fd, buffer, count);
}
