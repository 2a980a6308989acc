// The file descriptor calls both text files make: opening, unblocking and closing.
#pragma once

#include "Exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace rtl {

// ::open, asked again while a signal interrupts it; -1 with errno set on failure.
inline int OpenRetrying(const char* path, int flags, mode_t mode = 0) noexcept
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Takes O_NONBLOCK off a descriptor opened with it; 0, or the errno of the failure.
inline int MakeBlocking(int fd) noexcept
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return errno;
    return 0;
}

// Closes fd (when open) and sets it to -1; a failed close raises EInOutError. An interrupted
// close has closed the descriptor all the same on Linux, so it is no failure.
inline void CloseOrThrow(int& fd)
{
    const int closing = fd;
    fd = -1;
    if (closing >= 0 && ::close(closing) != 0 && errno != EINTR)
        throw EInOutError::FromErrno(errno);
}

}  // namespace rtl
