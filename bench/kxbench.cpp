// The executable of every benchmark program: runs the one named by the name it was called
// by (bench_<name>, a link the build makes for each), or by its first argument.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#define KX_BENCH_PROGRAM(Name) \
    namespace kx_bench_##Name { \
    int main(int argc, char** argv); \
    }
#include "kxbench_programs.inc"
#undef KX_BENCH_PROGRAM

namespace {

struct TProgram {
    const char* Name;
    int (*Main)(int, char**);
};

#define KX_BENCH_PROGRAM(Name) {#Name, kx_bench_##Name::main},
const TProgram kPrograms[] = {
#include "kxbench_programs.inc"
};
#undef KX_BENCH_PROGRAM

std::map<std::string, std::vector<benchmark::internal::Benchmark*>>& Held()
{
    static std::map<std::string, std::vector<benchmark::internal::Benchmark*>> held;
    return held;
}

const TProgram* Find(const char* Name)
{
    for (const TProgram& p : kPrograms)
        if (std::strcmp(p.Name, Name) == 0)
            return &p;
    return nullptr;
}

}  // namespace

namespace benchmark::internal {
Benchmark* KXHoldRegistration(const char* Program, Benchmark* Bench)
{
    Held()[Program].push_back(Bench);
    return Bench;
}
}  // namespace benchmark::internal

int main(int argc, char** argv)
{
    const char* self = std::strrchr(argv[0], '/');
    self = self ? self + 1 : argv[0];
    const TProgram* program = std::strncmp(self, "bench_", 6) == 0 ? Find(self + 6) : nullptr;
    if (!program && argc > 1 && (program = Find(std::strncmp(argv[1], "bench_", 6) == 0 ? argv[1] + 6 : argv[1]))) {
        // "kxbench <name> [arguments]": the program is called by its link beside the
        // executable, which it may start again as a child.
        static std::string link;
        const char* slash = std::strrchr(argv[0], '/');
        link = (slash ? std::string(argv[0], size_t(slash + 1 - argv[0])) : std::string()) + "bench_" + program->Name;
        argv[1] = link.data();
        --argc, ++argv;
    }
    if (!program) {
        std::fprintf(stderr, "usage: bench_<name> [arguments], or %s <name> [arguments]; the names:\n", self);
        for (const TProgram& p : kPrograms)
            std::fprintf(stderr, "  %s\n", p.Name);
        return 2;
    }
    for (benchmark::internal::Benchmark* b : Held()[program->Name])
        benchmark::internal::RegisterBenchmarkInternal(b);
    return program->Main(argc, argv);
}
