// Opening a file name by name, one link at a time, under the rule for links in shared folders.
#include "Descriptor.h"

#include "Process.h"

#include <charconv>
#include <linux/magic.h>
#include <string>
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

int OpenFollowingLinksSafely(const char* path, int flags, mode_t mode)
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

}  // namespace rtl
