// The process-wide settings the run-time layer relies on, made by the program at its start.
#pragma once

namespace rtl {

// Sets SIGPIPE and SIGXFSZ to be ignored, so that a write to a pipe whose reader has gone, or
// past the file-size limit, fails with its error (EPIPE, EFBIG) at the line that made it instead
// of killing the program with that line cut short. Called once, first thing in main.
void IgnoreWriteSignals() noexcept;

// Caps the allocator's arenas at a few for the whole process. By default every thread that
// allocates may get an arena of its own, each a 64 MiB reservation of address space that stays
// after the thread ends: a wide range's sieve workers would leave one per CPU behind, a gigabyte
// on a large machine, which an address-space limit counts and the memo's room does not. Called
// once, first thing in main, before any thread starts.
void BoundAllocatorArenas() noexcept;

// The arenas the allocator may make at most once BoundAllocatorArenas has run.
inline constexpr int kAllocatorArenas = 2;

}  // namespace rtl
