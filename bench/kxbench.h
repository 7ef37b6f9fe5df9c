// Every benchmark program is one source of bench/, and all of them are built into one
// executable, kxbench, which runs the program its name is called by (bench/bench_<name> is
// a link to it). Each source is compiled after this header, inside a namespace of its own,
// with KX_BENCH_NAME naming its program.
//
// The benchmarks a source registers while the executable starts (BENCHMARK(...) at file
// scope) are held back here and registered only when their program is the one that runs,
// so that a program sees only its own benchmarks, as it did as an executable of its own.
#pragma once

#include <benchmark/benchmark.h>

namespace benchmark::internal {
Benchmark* KXHoldRegistration(const char* Program, Benchmark* Bench);
}

#define RegisterBenchmarkInternal(Bench) KXHoldRegistration(KX_BENCH_NAME, Bench)
