// The whole job behind one press of the window's button: "input.txt" in, "output.txt" out.
#pragma once

#include "DisplayTargets.h"

#include <string_view>

namespace range {

inline constexpr std::string_view kCompletionMessage = "Перевірте файл output.txt";

// Reads "input.txt" from the current directory, one range per line as two integer texts
// separated by a space; lists every number of each range that passes the divisor test; writes
// to "output.txt" one line per range with the count of listed numbers without "13"; and ends
// with the completion message. A failure leaves as EInOutError or EConvertError, after both files
// are closed and with every count written so far kept.
struct RunOptions {
    unsigned threads = 0;  // workers for a wide range at most; 0: one per CPU the process may use
};
void ProcessRangeFile(DisplayTargets& display, const RunOptions& options = RunOptions());

}  // namespace range
