// Resident memory of this process from /proc/self/status, for the benchmarks and tests
// that measure a peak: VmRSS now, VmHWM the peak so far, which ResetPeak starts again
// from the resident size of the moment.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

// A "KiB" field of /proc/self/status in bytes; 0 when it is missing.
inline int64_t KXStatusBytes(const char* Key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string k = std::string(Key) + ":";
    while (std::getline(f, line))
        if (line.rfind(k, 0) == 0)
            return std::atoll(line.c_str() + k.size()) * 1024;
    return 0;
}

inline void KXResetPeak()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}
