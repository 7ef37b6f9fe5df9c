// Safe file saves through a new file beside the target.
#include "platform/safefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include <sys/stat.h>

#include "platform/exceptions.h"

namespace {

// The process's file-creation mask, read without changing it.
mode_t CurrentUmask()
{
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned m = 0;
            if (std::sscanf(line, "Umask: %o", &m) == 1) {
                std::fclose(f);
                return static_cast<mode_t>(m & 0777);
            }
        }
        std::fclose(f);
    }
    return 022;
}

}  // namespace

TKXSafeFileWriter::TKXSafeFileWriter(const std::string& Target) : FName(Target), FTarget(Target)
{
    // Saving through a link rewrites the file it names; a dangling link is replaced.
    std::error_code ec;
    if (std::filesystem::is_symlink(Target, ec)) {
        const std::filesystem::path real = std::filesystem::canonical(Target, ec);
        if (!ec)
            FTarget = real.string();
    }
    const size_t slash = FTarget.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : FTarget.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? FTarget : FTarget.substr(slash + 1);
    std::random_device rd;
    for (int attempt = 0;; ++attempt) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "%08X", static_cast<unsigned>(rd()));
        const std::string name = dir + "." + base + "-" + tag + ".tmp";
        try {
            FStream = std::make_unique<TFileStream>(name, fmCreateExclusive);
            FTemp = name;
            return;
        } catch (const EFCreateError& e) {
            if (e.error_code != EEXIST || attempt >= 16)
                throw EFCreateError(FName, std::strerror(e.error_code ? e.error_code : EIO), e.error_code);
        }
    }
}

void TKXSafeFileWriter::Commit()
{
    FStream.reset();
    // An existing target keeps its permissions; a new one gets the usual ones.
    struct stat st{};
    const mode_t mode = ::stat(FTarget.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    ::chmod(FTemp.c_str(), mode);
    if (std::rename(FTemp.c_str(), FTarget.c_str()) != 0) {
        const int err = errno;
        Discard();
        throw EFCreateError(FName, std::strerror(err), err);
    }
    FTemp.clear();
}

void TKXSafeFileWriter::Discard()
{
    FStream.reset();
    if (!FTemp.empty())
        std::remove(FTemp.c_str());
    FTemp.clear();
}

void TKXSafeFileWriter::WriteFile(const std::string& Target, const void* Bytes, int64_t Count)
{
    TKXSafeFileWriter file(Target);
    file.Stream()->WriteBuffer(Bytes, Count);
    file.Commit();
}
