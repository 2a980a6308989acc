// The process-wide settings the run-time layer relies on, made by the program at its start.
#pragma once

#include "FileIdentity.h"

namespace rtl {

// Sets SIGPIPE and SIGXFSZ to be ignored, so that a write to a pipe whose reader has gone, or
// past the file-size limit, fails with its error (EPIPE, EFBIG) at the line that made it instead
// of killing the program with that line cut short. Called once, first thing in main.
void IgnoreWriteSignals() noexcept;

// Keeps the allocator to its one main arena for the whole process. By default every thread that
// allocates may get an arena of its own, each a 64 MiB reservation of address space that stays
// after the thread ends: a wide range's sieve workers would leave one per CPU behind, a gigabyte
// on a large machine, which an address-space limit counts and the memo's room does not; and a
// single one, made in the middle of a run, takes at once what the window keeps for its boxes.
// The workers allocate a few times a chunk, so sharing the one arena costs them nothing that
// shows. Called once, first thing in main, before any thread starts.
void BoundAllocatorArenas() noexcept;

// The arenas the allocator may make at most once BoundAllocatorArenas has run.
inline constexpr int kAllocatorArenas = 1;

// Makes every thread started from now on, the program's and its libraries', take a stack of
// kThreadStack bytes unless it asks for another size. By default a thread's stack is the stack
// limit, 8 MiB and more, mapped whole as it starts: a wide range's sieve workers, one per CPU,
// would take more address space than the memo and the window together under a tight limit.
// A thread of this program needs a few kilobytes of stack; the libraries' threads run on
// stacks of this size on other systems. Called once, first thing in main, before any thread starts.
void BoundThreadStacks() noexcept;

inline constexpr unsigned long kThreadStack = 1024 * 1024;

// The CPUs this process may run on (a cpuset or taskset can leave fewer than the machine has).
unsigned UsableCpus() noexcept;

// Notes the descriptors the process holds now, each with the file it holds: those it was
// started with (its standard streams and whatever its caller passed it) are the user's, to be
// named as files through /proc/self/fd and /dev/stdout; every descriptor opened later (by the
// window's libraries, by the run) is the program's own. Called once, first thing in main,
// before anything is opened; until then only the standard streams count as the user's.
void RecordInheritedDescriptors() noexcept;

// Whether descriptor fd, holding the file `held`, is one the process was started with and
// still holds that file (a number let go of and opened again is the program's own).
bool IsInheritedDescriptor(int fd, FileIdentity held) noexcept;

}  // namespace rtl
