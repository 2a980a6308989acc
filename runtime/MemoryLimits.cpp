// Reading the limits on this process's memory from the system.
#include "MemoryLimits.h"
#include "Process.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace rtl {

namespace {

// The number in a file such as memory.max, or nothing for "max", a missing file or a limit so
// large it means none.
std::optional<std::uint64_t> NumberIn(const std::string& path)
{
    std::ifstream file(path);
    std::uint64_t value = 0;
    // The extraction fails on "max" as on a file that did not open, so both count as no limit.
    // Version 1 has no such word and shows a number near 2^63 instead, which the bound of 2^62
    // catches.
    if (!(file >> value) || value >= (std::uint64_t{1} << 62))
        return std::nullopt;
    return value;
}

// The value after `key` in a file of "Key: value kB" lines, in bytes.
std::optional<std::uint64_t> KilobytesIn(const char* path, const std::string& key)
{
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        // The key has to open the line and carries its colon, so a longer name with the same
        // beginning does not match.
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::istringstream value(line.substr(key.size()));
        std::uint64_t kilobytes = 0;
        if (value >> kilobytes)
            return kilobytes * 1024;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> CgroupMemoryLeft(const std::string& procCgroup, const std::string& root)
{
    std::optional<std::uint64_t> left;
    const auto consider = [&](const std::string& folder, const char* limitName, const char* usageName) {
        // A parent's limit binds as much as the group's own, so every level up to the root counts.
        for (std::string path = folder;; path = path.substr(0, path.rfind('/'))) {
            // For root "/sys/fs/cgroup" and group "/a/b" the walk reads a/b, then a, then the root
            // itself, because the length is tested only after the read.
            const auto limit = NumberIn(path + "/" + limitName);
            if (limit) {
                // An unreadable usage counts as 0, leaving the whole limit free. Usage above the
                // limit gives 0, where the unsigned subtraction would wrap to a huge room.
                const std::uint64_t usage = NumberIn(path + "/" + usageName).value_or(0);
                const std::uint64_t free = *limit > usage ? *limit - usage : 0;
                left = std::min(left.value_or(free), free);
            }
            if (path.size() <= root.size() || path.rfind('/') == std::string::npos)
                break;
        }
    };
    std::istringstream lines(procCgroup);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t first = line.find(':');
        // The second colon ends the controller list, and later ones stay in the path:
        // "4:cpu,memory:/a" gives "cpu,memory" and "/a".
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string group = line.substr(second + 1);
        if (group == "/")
            group.clear();
        // An empty list marks version 2, which a mixed setup mounts under "unified". Both places
        // are tried, as a folder without the files changes nothing.
        if (controllers.empty()) {
            consider(root + group, "memory.max", "memory.current");
            consider(root + "/unified" + group, "memory.max", "memory.current");
        } else if (controllers == "memory" || controllers.find("memory,") == 0 ||
                   controllers.find(",memory") != std::string::npos) {
            consider(root + "/memory" + group, "memory.limit_in_bytes", "memory.usage_in_bytes");
        }
    }
    return left;
}

MemoryLimits MemoryLimits::Read()
{
    MemoryLimits limits;
    limits.physical = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    limits.available = KilobytesIn("/proc/meminfo", "MemAvailable:");
    if (rlimit as{}; ::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        // If VmSize cannot be read, the whole soft limit counts as left.
        const std::uint64_t mapped = KilobytesIn("/proc/self/status", "VmSize:").value_or(0);
        limits.addressSpaceLeft = as.rlim_cur > mapped ? as.rlim_cur - mapped : 0;
    }
    std::ifstream cgroup("/proc/self/cgroup");
    const std::string lines((std::istreambuf_iterator<char>(cgroup)), std::istreambuf_iterator<char>());
    limits.cgroupLeft = CgroupMemoryLeft(lines, "/sys/fs/cgroup");
    limits.cpus = UsableCpus();
    return limits;
}

std::uint64_t RunRoom(const MemoryLimits& limits) noexcept
{
    // The one added is the run's own thread: 8 CPUs give 9 * 2 MiB = 18 MiB.
    return (std::uint64_t{limits.cpus} + 1) * kRunThreadRoom;
}

std::uint64_t UnmetWindowRoom(const MemoryLimits& limits, bool forARun) noexcept
{
    // With 8 CPUs and a run to come this asks for 16 + 18 = 34 MiB.
    if (const std::uint64_t room = kWindowRoom + (forARun ? RunRoom(limits) : 0);
        limits.addressSpaceLeft && *limits.addressSpaceLeft < room)
        return room;
    if (limits.cgroupLeft && *limits.cgroupLeft < kWindowRoom)
        return kWindowRoom;
    return 0;
}

std::uint64_t MemoCapacity(const MemoryLimits& limits, std::uint64_t held)
{
    const auto beside = [](std::uint64_t left, std::uint64_t kept) { return left > kept ? left - kept : 0; };
    std::uint64_t capacity = limits.physical / 2;
    // Dividing before multiplying keeps the product from overflowing, at the cost of a few bytes
    // of rounding.
    if (limits.available)
        capacity = std::min(capacity, held + *limits.available / 5 * 4);
    if (limits.cgroupLeft)
        capacity = std::min(capacity, held + beside(*limits.cgroupLeft, kWindowRoom) / 5 * 4);
    // With 1 GiB left, 8 CPUs and nothing held, this caps the memo at (1024 - 34) / 2 = 495 MiB.
    // Once the rooms use up what is left, the cap is `held`, so the memo may keep its text but not
    // grow.
    if (limits.addressSpaceLeft)
        capacity = std::min(capacity, held + beside(*limits.addressSpaceLeft, kWindowRoom + RunRoom(limits)) / 2);
    return capacity;
}

}  // namespace rtl
