// A run of "input.txt" on a thread of its own, as the window starts one, for tests and benchmarks.
#pragma once

#include "range/RangeFileRun.h"
#include "run/RunOutbox.h"

#include <exception>
#include <thread>

// Runs into the outbox and finishes it with the run's failure or none.
inline std::thread RunInto(handover::RunOutbox& outbox)
{
    return std::thread([&outbox] {
        std::exception_ptr error;
        try {
            range::ProcessRangeFile(outbox);
        } catch (...) {
            error = std::current_exception();
        }
        outbox.Finish(error);
    });
}
