// The process's peak resident memory, for the benchmarks' counters.
#pragma once

#include <sys/resource.h>

inline double PeakRssMegabytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}
