// POSIX implementations of the system services.
#include "platform/system.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

bool FileExists(const std::string& Path)
{
    struct stat st;
    return ::lstat(Path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& Path)
{
    struct stat st;
    return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& Path)
{
    return ::unlink(Path.c_str()) == 0;
}

bool CreateDir(const std::string& Path)
{
    return ::mkdir(Path.c_str(), 0777) == 0;
}

int64_t FileSize64(const std::string& Path)
{
    struct stat st;
    if (::stat(Path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return -1;
    return st.st_size;
}

std::string SystemTempDir()
{
    std::string dir;
    if (const char* t = std::getenv("TMPDIR"); t && *t && DirectoryExists(t))
        dir = t;
    else
        dir = "/tmp";
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

int64_t MemAvailable()
{
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f)
        return 0;
    char line[256];
    int64_t kb = 0;
    while (std::fgets(line, sizeof line, f)) {
        long long v;
        if (std::sscanf(line, "MemAvailable: %lld kB", &v) == 1) {
            kb = v;
            break;
        }
    }
    std::fclose(f);
    return kb > 0 ? kb * 1024 : 0;
}

namespace {
constexpr int64_t kLargePage = int64_t(2) << 20;
}  // namespace

void* SystemAlloc(int64_t Size)
{
    if (Size <= 0 || Size > INT64_MAX - kLargePage)
        return nullptr;
    if (Size < kLargePage) {
        void* p = ::mmap(nullptr, static_cast<size_t>(Size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    // Mapped a large page more, and the block cut out at a large-page boundary, so that
    // every whole large page of it can be one.
    const size_t mapped = static_cast<size_t>(Size + kLargePage);
    void* m = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(m);
    const uintptr_t start = (base + kLargePage - 1) & ~uintptr_t(kLargePage - 1);
    const uintptr_t end = start + static_cast<uintptr_t>(Size);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t tail = (end + page - 1) & ~uintptr_t(page - 1);
    if (start > base)
        ::munmap(m, start - base);
    if (base + mapped > tail)
        ::munmap(reinterpret_cast<void*>(tail), base + mapped - tail);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t whole = end & ~uintptr_t(kLargePage - 1);
    if (whole > start)
        ::madvise(reinterpret_cast<void*>(start), whole - start, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(start);
}

void SystemFree(void* P, int64_t Size)
{
    if (P && Size > 0)
        ::munmap(P, static_cast<size_t>(Size));
}

void AdviseLargePages(void* P, int64_t Size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (!P || Size < 4 * kLargePage)
        return;
    const uintptr_t lo = (reinterpret_cast<uintptr_t>(P) + kLargePage - 1) & ~uintptr_t(kLargePage - 1);
    const uintptr_t hi = (reinterpret_cast<uintptr_t>(P) + static_cast<uintptr_t>(Size)) & ~uintptr_t(kLargePage - 1);
    if (hi > lo)
        ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
    (void)P;
    (void)Size;
#endif
}

bool CopyFileRange(int SrcFd, int DstFd, int64_t Position, int64_t Size)
{
    off_t in = Position, out = Position;
    int64_t left = Size;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(SrcFd, &in, DstFd, &out, static_cast<size_t>(left), 0);
        if (n > 0) {
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return false;  // source shorter than asked
        break;  // not supported here: copy through a buffer
    }
    std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(left, 1 << 20)));
    while (left > 0) {
        const size_t chunk = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
        const ssize_t r = ::pread(SrcFd, buf.data(), chunk, in);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        ssize_t done = 0;
        while (done < r) {
            const ssize_t w = ::pwrite(DstFd, buf.data() + done, static_cast<size_t>(r - done), out + done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
        in += r;
        out += r;
        left -= r;
    }
    return true;
}

}  // namespace platform
