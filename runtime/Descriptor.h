// The file descriptor calls both text files make: opening, unblocking and closing.
#pragma once

#include "Exceptions.h"

#include <atomic>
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
// More than kMaxLinks links give ELOOP. An open that would leave fewer than kDescriptorsLeftFree
// descriptors to be had gives EMFILE. -1 with errno set on failure.
int OpenFollowingLinksSafely(const char* path, int flags, mode_t mode = 0);

// The descriptors the program's own opens leave free under the limit on open files, for the
// window's libraries, which take them at any moment and wait for ever, the window blank, when
// none is to be had: the shared memory a window is drawn in comes over the display's connection
// as one whenever the window is painted at a new size, and a first box keeps the icon theme's
// cache open besides. Fewer than this free and the window could not paint itself or its box.
inline constexpr int kDescriptorsLeftFree = 2;

// Whether, with fd just opened (-1: none), kDescriptorsLeftFree more can still be had under the
// limit on open files.
bool LeavesDescriptorsFree(int fd = -1) noexcept;

// Ends the waits of the reads and writes of the threads that heed it, from any thread: a run
// blocked on a pipe whose reader does not read, or on a slow device, can be let go of. It holds
// an eventfd, so that a wait sees the end at once, without waking up to look.
class WaitCancel {
public:
    // Raises EInOutError when no descriptor can be had for it.
    WaitCancel();
    ~WaitCancel();
    WaitCancel(const WaitCancel&) = delete;
    WaitCancel& operator=(const WaitCancel&) = delete;

    // Every wait under it, now and from now on, ends in WaitCancelled.
    void Cancel() noexcept;
    bool Cancelled() const noexcept;

    // Makes `cancel` the one that the calling thread's waits heed while the scope lasts.
    class Scope {
    public:
        explicit Scope(WaitCancel& cancel) noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        WaitCancel* previous_;
    };

private:
    friend void AwaitReady(int fd, short events);
    int fd_ = -1;
    std::atomic<bool> cancelled_ = false;
};

// What a wait that its thread's WaitCancel ended throws. It is no failure of the file: whoever
// cancelled knows why.
struct WaitCancelled {};

// Waits until fd is ready for `events` (POLLIN, POLLOUT) or, where the thread heeds a
// WaitCancel, until that is cancelled (WaitCancelled). A descriptor that is in error counts as
// ready: the read or write that follows tells the error.
void AwaitReady(int fd, short events);

// One read(2) or write(2) on a descriptor opened with O_NONBLOCK that waits (AwaitReady) for as
// long as the pipe or device has nothing to give or no room to take. What the call returns,
// never EINTR or EAGAIN; -1 with errno set on failure.
ssize_t ReadWaiting(int fd, void* data, std::size_t size);
ssize_t WriteWaiting(int fd, const void* data, std::size_t size);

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
