// The process-wide settings the run-time layer relies on, made by the program at its start.
#pragma once

namespace rtl {

// Sets SIGPIPE and SIGXFSZ to be ignored, so that a write to a pipe whose reader has gone, or
// past the file-size limit, fails with its error (EPIPE, EFBIG) at the line that made it instead
// of killing the program with that line cut short. Called once, first thing in main.
void IgnoreWriteSignals() noexcept;

}  // namespace rtl
