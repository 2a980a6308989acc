// The signal dispositions the text files rely on, and the allocator's bound on its arenas.
#include "Process.h"

#include <csignal>
#include <malloc.h>

namespace rtl {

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

}  // namespace rtl
