// The process's memory, for the benchmarks' counters: its peak, and what an action adds to it.
#pragma once

#include <fstream>
#include <string>
#include <sys/resource.h>

inline double PeakRssMegabytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A field of /proc/self/status in megabytes ("VmRSS", "VmHWM"), 0 where it cannot be read.
inline double StatusMegabytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0;
}

// Sets the peak that VmHWM reports back to what is resident now, so that the memory an action
// adds shows as VmHWM afterwards less VmRSS before it.
inline void ResetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}
