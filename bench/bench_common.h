// Shared by the benchmark programs: CI runs each one once on small inputs.
#pragma once

#include <cstdlib>
#include <cstring>

// True when KX_BENCH_SMALL is set (and not "0"): use small sizes, the run is a smoke test.
inline bool KXBenchSmall()
{
    const char* v = std::getenv("KX_BENCH_SMALL");
    return v && *v && std::strcmp(v, "0") != 0;
}

// Full size, or the small one in a smoke run.
inline int KXBenchSize(int Full, int Small)
{
    return KXBenchSmall() ? Small : Full;
}
