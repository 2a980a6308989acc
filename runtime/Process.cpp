// The signal dispositions the text files rely on, the allocator's bound on its arenas, the
// threads' stacks, and the descriptors the process was started with.
#include "Process.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace rtl {

namespace {

struct Inherited {
    int fd;
    FileIdentity held;
};

struct InheritedRecord {
    bool made = false;
    std::vector<Inherited> descriptors;
};

InheritedRecord& Record() noexcept
{
    static InheritedRecord record;
    return record;
}

void Note(std::vector<Inherited>& into, int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) == 0)
        into.push_back({fd, {info.st_dev, info.st_ino}});
}

}  // namespace

void IgnoreWriteSignals() noexcept
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void BoundAllocatorArenas() noexcept
{
    ::mallopt(M_ARENA_MAX, kAllocatorArenas);
}

unsigned UsableCpus() noexcept
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus)));
    return std::max(1U, std::thread::hardware_concurrency());
}

void BoundThreadStacks() noexcept
{
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return;
    if (::pthread_attr_setstacksize(&attributes, kThreadStack) == 0)
        ::pthread_setattr_default_np(&attributes);
    ::pthread_attr_destroy(&attributes);
}

}  // namespace rtl

namespace rtl {

void RecordInheritedDescriptors() noexcept
{
    InheritedRecord& record = Record();
    try {
        std::vector<Inherited> found;
        if (DIR* listing = ::opendir("/proc/self/fd")) {
            const int own = ::dirfd(listing);
            while (const dirent* entry = ::readdir(listing)) {
                char* end = nullptr;
                const long fd = std::strtol(entry->d_name, &end, 10);
                if (end != entry->d_name && *end == '\0' && fd != own && fd >= 0 && fd <= std::numeric_limits<int>::max())
                    Note(found, static_cast<int>(fd));
            }
            ::closedir(listing);
        } else {
            // Without /proc the standard streams are all that can be told apart.
            for (int fd = 0; fd < 3; ++fd)
                Note(found, fd);
        }
        record.descriptors = std::move(found);
        record.made = true;
    } catch (const std::bad_alloc&) {
        // No room to note them: only the standard streams stay the user's.
        record.descriptors.clear();
        record.made = false;
    }
}

bool IsInheritedDescriptor(int fd, FileIdentity held) noexcept
{
    const InheritedRecord& record = Record();
    if (!record.made) {
        // The standard streams, as the process holds them now: nothing was noted at its start.
        struct stat info {};
        return fd >= 0 && fd < 3 && ::fstat(fd, &info) == 0 && FileIdentity{info.st_dev, info.st_ino} == held;
    }
    return std::any_of(record.descriptors.begin(), record.descriptors.end(),
                       [&](const Inherited& noted) { return noted.fd == fd && noted.held == held; });
}

}  // namespace rtl

