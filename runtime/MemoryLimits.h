// How much memory the memo may take: the machine's, the address-space limit's and the cgroup's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rtl {

// What bounds this process's memory, as read when it is asked; a limit not set is absent.
struct MemoryLimits {
    std::uint64_t physical = 0;
    std::optional<std::uint64_t> available;          // MemAvailable
    std::optional<std::uint64_t> addressSpaceLeft;   // RLIMIT_AS less what is mapped now
    std::optional<std::uint64_t> cgroupLeft;         // the tightest cgroup limit less its usage
    unsigned cpus = 1;                               // the CPUs this process may run on

    static MemoryLimits Read();
};

// What the window takes beyond what it holds once it is shown, to put up a box (its window, its
// icon at each size, its fonts) and repaint, at scales up to 2: a box at scale 1 adds 3.2 MB of
// address space and 2.6 MB resident under openbox, and each doubling of the scale four times its
// pictures. The memo's room leaves it, so that a full memo, or any failure, ends in its box.
inline constexpr std::uint64_t kWindowRoom = std::uint64_t{16} << 20;

// What each of a run's threads (the run's own, and a sieve worker per CPU) maps while it runs:
// its stack and its sieve's tables, about 0.8 MB.
inline constexpr std::uint64_t kRunThreadRoom = std::uint64_t{2} << 20;

// The address space a run takes besides the memo's text: kRunThreadRoom for each of its threads.
std::uint64_t RunRoom(const MemoryLimits& limits) noexcept;

// What the window needs free under the limit that does not leave it its room (kWindowRoom, and
// with `forARun` RunRoom of address space for a run to come), or 0 where every limit leaves it:
// below that a box could not be shown, and the program does not go on.
std::uint64_t UnmetWindowRoom(const MemoryLimits& limits, bool forARun = true) noexcept;

// What a memo may hold, text and index, when it holds `held` bytes now (counted in what the
// limits say is used): half the physical memory, and what it holds now plus four fifths of what
// is free, four fifths of what the cgroup leaves beside the window's room, and half the address
// space left beside the window's and a run's rooms, since it also holds the vectors' growth.
// Filling it ends in a clear error and its box, not in the system or the allocator running out.
// Reckoned anew before each run, as the limits and what else the process holds change.
std::uint64_t MemoCapacity(const MemoryLimits& limits, std::uint64_t held = 0);

// The tightest limit less usage over a process's cgroup and its parents, from the lines of its
// /proc/<pid>/cgroup (version 2's "0::/path" or version 1's "N:memory:/path") under `root`.
std::optional<std::uint64_t> CgroupMemoryLeft(const std::string& procCgroup, const std::string& root);

}  // namespace rtl
