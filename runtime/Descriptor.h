// The file descriptor calls both text files make: opening, unblocking and closing.
#pragma once

#include "Exceptions.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace rtl {

// Links followed in one name at most, as the kernel allows; one more is ELOOP.
inline constexpr int kMaxLinks = 40;
// A link's text must be shorter than this, as the kernel holds it; a longer one is ENAMETOOLONG.
inline constexpr std::size_t kMaxPathBytes = 4096;

// Opens path with flags (and mode, for O_CREAT), walking it one part at a time and following
// each link itself, in the last part as in the folders before it. A link in a sticky
// world-writable folder such as /tmp is followed only when it belongs to the running user or to
// the folder's owner, whatever the machine's protected_symlinks setting, so a link another user
// planted there, at any hop, is refused with EACCES. A link in this process's own descriptor
// folder of /proc (/dev/stdout, /proc/self/fd/1 and the like lead there) is opened as the kernel
// opens it, to what the descriptor holds: its text, such as "pipe:[N]", is no name to walk. Only
// a descriptor the process was started with is opened so (see RecordInheritedDescriptors); one
// it opened itself is refused with EACCES.
// More than kMaxLinks links give ELOOP. -1 with errno set on failure.
int OpenFollowingLinksSafely(const char* path, int flags, mode_t mode = 0);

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
