// Opening a file name by name, one link at a time, under the rule for links in shared folders;
// reads and writes that wait for their descriptor until they are let go of.
#include "Descriptor.h"

#include "Process.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <iterator>
#include <linux/magic.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <utility>

namespace rtl {

namespace {

int OpenAtRetrying(int dir, const char* name, int flags, mode_t mode) noexcept
{
    int fd;
    do
        fd = ::openat(dir, name, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenRoot() noexcept
{
    return OpenAtRetrying(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
}

// A descriptor that closes itself; errno survives the close. It may hold AT_FDCWD, which is
// no descriptor: a walk in the current folder takes none, so a run needs no more of them
// than its two files.
class Held {
public:
    explicit Held(int fd = -1) noexcept : fd_(fd) {}
    ~Held() { Reset(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    int Get() const noexcept { return fd_; }
    int Release() noexcept { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) noexcept
    {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_;
};

// The kernel's protected_symlinks rule: a link in a sticky world-writable folder is followed
// only by its owner, or when it belongs to the folder's owner.
bool MayFollow(int folder, const struct stat& link) noexcept
{
    struct stat info {};
    if (::fstatat(folder, "", &info, AT_EMPTY_PATH) != 0)
        return false;
    const bool shared = (info.st_mode & S_ISVTX) && (info.st_mode & S_IWOTH);
    return !shared || link.st_uid == ::geteuid() || link.st_uid == info.st_uid;
}

// The target of the link that `link` (opened with O_PATH | O_NOFOLLOW) is; false with errno set.
bool ReadLink(int link, std::string& target)
{
    target.resize(256);
    for (;;) {
        const ssize_t got = ::readlinkat(link, "", target.data(), target.size());
        if (got < 0)
            return false;
        if (static_cast<std::size_t>(got) < target.size()) {
            target.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (target.size() >= kMaxPathBytes) {
            errno = ENAMETOOLONG;
            return false;
        }
        target.resize(target.size() * 2);
    }
}

// Whether `folder` is the folder of /proc that lists this process's own descriptors. Its links
// are the kernel's: each text ("pipe:[N]", "/tmp/x (deleted)") only describes what the
// descriptor holds, and only the kernel can open that, as it does for a name through it.
bool IsOwnDescriptorFolder(int folder) noexcept
{
    struct statfs where {};
    if (::fstatfs(folder, &where) != 0 || where.f_type != PROC_SUPER_MAGIC)
        return false;
    struct stat info {};
    if (::fstatat(folder, "", &info, AT_EMPTY_PATH) != 0)
        return false;
    const auto same = [](const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; };
    for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat listed {};
        if (::stat(own, &listed) == 0 && same(listed, info))
            return true;
    }
    // The same folder of another of this process's threads: /proc/self/task/TID/fd.
    struct stat named {};
    struct stat tasks {};
    struct stat ownTasks {};
    return ::fstatat(folder, "../fd", &named, 0) == 0 && same(named, info) && ::fstatat(folder, "../..", &tasks, 0) == 0 &&
           ::stat("/proc/self/task", &ownTasks) == 0 && same(tasks, ownTasks);
}

// Whether `name` in this process's descriptor folder is a descriptor the process was started
// with and still holds the same file: only those are the user's to name. Those the program
// opened itself (the window's libraries hold some of the system's files open for reading) are
// no file the user named.
bool IsUsersDescriptor(int folder, const std::string& name) noexcept
{
    int fd = -1;
    const char* const end = name.data() + name.size();
    if (const auto [at, error] = std::from_chars(name.data(), end, fd); error != std::errc() || at != end || fd < 0)
        return false;
    struct stat held {};
    if (::fstatat(folder, name.c_str(), &held, 0) != 0)
        return false;
    return IsInheritedDescriptor(fd, {held.st_dev, held.st_ino});
}

}  // namespace

namespace {

int OpenWalking(const char* path, int flags, mode_t mode);

}  // namespace

namespace {

// The descriptors free from `from` on, counted up to `enough`. A new descriptor is the lowest
// one free, so those below one just opened are all taken; the free ones are found by asking poll
// about them, which needs no descriptor of its own.
int FreeDescriptors(int from, int enough) noexcept
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return enough;
    const long end = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
    int found = 0;
    pollfd batch[64];
    for (long next = from; next < end && found < enough;) {
        const long count = std::min<long>(std::ssize(batch), end - next);
        for (long i = 0; i < count; ++i)
            batch[i] = {static_cast<int>(next + i), 0, 0};
        if (::poll(batch, static_cast<nfds_t>(count), 0) < 0)
            return enough;  // nothing to tell by
        for (long i = 0; i < count; ++i)
            found += (batch[i].revents & POLLNVAL) != 0 ? 1 : 0;
        next += count;
    }
    return found;
}

}  // namespace

bool LeavesDescriptorsFree(int fd) noexcept
{
    return FreeDescriptors(fd + 1, kDescriptorsLeftFree) >= kDescriptorsLeftFree;
}

int OpenFollowingLinksSafely(const char* path, int flags, mode_t mode)
{
    // Asked before the open, so that a refused name is not created either.
    if (FreeDescriptors(0, kDescriptorsLeftFree + 1) <= kDescriptorsLeftFree) {
        errno = EMFILE;
        return -1;
    }
    return OpenWalking(path, flags, mode);
}

namespace {

int OpenWalking(const char* path, int flags, mode_t mode)
{
    std::string rest(path);
    if (rest.empty()) {
        errno = ENOENT;
        return -1;
    }
    Held folder(rest[0] == '/' ? OpenRoot() : AT_FDCWD);
    if (folder.Get() == -1)
        return -1;
    std::string target;
    std::size_t at = 0;
    for (int links = 0;;) {
        while (at < rest.size() && rest[at] == '/')
            ++at;
        if (at == rest.size()) {
            // The name ends in a folder ("/", "dir/"): open that folder itself.
            return OpenAtRetrying(folder.Get(), ".", flags & ~O_CREAT, mode);
        }
        const std::size_t slash = rest.find('/', at);
        const std::size_t end = slash == std::string::npos ? rest.size() : slash;
        const std::string name = rest.substr(at, end - at);
        bool last = true;
        for (std::size_t i = end; i < rest.size(); ++i)
            last = last && rest[i] == '/';
        if (last && end == rest.size()) {
            // The last part: opened for what the caller asked, never through a link.
            const int fd = OpenAtRetrying(folder.Get(), name.c_str(), flags | O_NOFOLLOW, mode);
            if (fd >= 0 || errno != ELOOP)
                return fd;
        }
        Held part(OpenAtRetrying(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
        if (part.Get() < 0)
            return -1;
        struct stat info {};
        if (::fstat(part.Get(), &info) != 0)
            return -1;
        if (!S_ISLNK(info.st_mode)) {
            if (last && end == rest.size()) {
                errno = ELOOP;  // the open refused it as a link, and now it is none: it changed
                return -1;
            }
            if (!S_ISDIR(info.st_mode)) {
                errno = ENOTDIR;
                return -1;
            }
            folder.Reset(part.Release());
            at = end;
            continue;
        }
        if (++links > kMaxLinks) {
            errno = ELOOP;
            return -1;
        }
        if (!MayFollow(folder.Get(), info)) {
            errno = EACCES;
            return -1;
        }
        if (IsOwnDescriptorFolder(folder.Get())) {
            if (!IsUsersDescriptor(folder.Get(), name)) {
                errno = EACCES;
                return -1;
            }
            // The kernel follows this one link, to the very file, pipe or socket; the walk
            // goes on from there by the rule for links in shared folders.
            if (last && end == rest.size())
                return OpenAtRetrying(folder.Get(), name.c_str(), flags, mode);
            Held through(OpenAtRetrying(folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
            if (through.Get() < 0)
                return -1;
            folder.Reset(through.Release());
            at = end;
            continue;
        }
        if (!ReadLink(part.Get(), target))
            return -1;
        if (target.empty()) {
            errno = ENOENT;
            return -1;
        }
        // The link's text takes its place in what is left of the name. As in the kernel's walk,
        // only each text is bounded, not what it makes with the rest: at most kMaxLinks texts of
        // under kMaxPathBytes each are held here.
        rest = target + rest.substr(end);
        at = 0;
        if (rest[0] == '/') {
            folder.Reset(OpenRoot());
            if (folder.Get() == -1)
                return -1;
        }
    }
}

thread_local WaitCancel* heeded = nullptr;

}  // namespace

WaitCancel::WaitCancel() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (fd_ >= 0 && !LeavesDescriptorsFree(fd_)) {
        ::close(fd_);
        fd_ = -1;
        errno = EMFILE;
    }
    if (fd_ < 0)
        throw EInOutError::FromErrno(errno);
}

WaitCancel::~WaitCancel()
{
    ::close(fd_);
}

void WaitCancel::Cancel() noexcept
{
    cancelled_ = true;
    // Left unread: the count stays above zero, so every later wait sees it too.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t put = ::write(fd_, &one, sizeof one);
}

bool WaitCancel::Cancelled() const noexcept
{
    return cancelled_;
}

WaitCancel::Scope::Scope(WaitCancel& cancel) noexcept : previous_(std::exchange(heeded, &cancel)) {}

WaitCancel::Scope::~Scope()
{
    heeded = previous_;
}

void AwaitReady(int fd, short events)
{
    WaitCancel* const cancel = heeded;
    for (;;) {
        if (cancel && cancel->Cancelled())
            throw WaitCancelled{};
        pollfd waits[2] = {{fd, events, 0}, {cancel ? cancel->fd_ : -1, POLLIN, 0}};
        const int ready = ::poll(waits, cancel ? 2 : 1, -1);
        if (ready < 0 && errno != EINTR)
            return;  // the call that follows meets what is wrong
        if (cancel && cancel->Cancelled())
            throw WaitCancelled{};
        if (ready > 0 && waits[0].revents != 0)
            return;
    }
}

ssize_t ReadWaiting(int fd, void* data, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return got;
        if (errno != EINTR)
            AwaitReady(fd, POLLIN);
    }
}

ssize_t WriteWaiting(int fd, const void* data, std::size_t size)
{
    for (;;) {
        const ssize_t put = ::write(fd, data, size);
        if (put >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return put;
        if (errno != EINTR)
            AwaitReady(fd, POLLOUT);
    }
}

}  // namespace rtl
