// The signal dispositions the text files rely on.
#include "Process.h"

#include <csignal>

namespace rtl {

void IgnoreWriteSignals() noexcept
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace rtl
