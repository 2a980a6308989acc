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

    static MemoryLimits Read();
};

// What a memo may hold, text and index, when it holds `held` bytes now (counted in what the
// limits say is used): half the physical memory, and what it holds now plus four fifths of what
// is free, four fifths of what the cgroup leaves, and half the address space left, since the
// address space also holds the worker threads' stacks and buffers and the vectors' growth.
// Filling it ends in a clear error, not in the system or the allocator running out. Reckoned
// anew before each run, as the limits and what else the process holds change.
std::uint64_t MemoCapacity(const MemoryLimits& limits, std::uint64_t held = 0);

// The tightest limit less usage over a process's cgroup and its parents, from the lines of its
// /proc/<pid>/cgroup (version 2's "0::/path" or version 1's "N:memory:/path") under `root`.
std::optional<std::uint64_t> CgroupMemoryLeft(const std::string& procCgroup, const std::string& root);

}  // namespace rtl
