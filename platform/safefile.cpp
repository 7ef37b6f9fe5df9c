// Safe file saves through a new file that replaces the target only when complete.
#include "platform/safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "platform/exceptions.h"
#include "platform/system.h"

namespace {

std::atomic<bool> gAllowUnnamed{true};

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

std::string Reason(int Err) { return std::strerror(Err != 0 ? Err : EIO); }

// A short name, whatever the length of the target's: a name the file system takes for the
// target leaves room for it.
std::string ShortTempName(const std::string& Dir)
{
    static thread_local std::mt19937 random{std::random_device{}()};
    char tag[32];
    std::snprintf(tag, sizeof tag, ".kxsave-%08X.tmp", static_cast<unsigned>(random()));
    return Dir + tag;
}

// Gives the open file Handle the name Name; false (errno set) when it cannot.
bool LinkHandle(int Handle, const std::string& Name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(Handle);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, Name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    const int err = errno;
    if (err == EEXIST)
        return false;
    // Without /proc: a process allowed to may link a descriptor itself.
    if (::linkat(Handle, "", AT_FDCWD, Name.c_str(), AT_EMPTY_PATH) == 0)
        return true;
    errno = err;
    return false;
}

// Flushes a folder's entries to the disk: the rename reaches it too. Some file systems
// cannot, which changes nothing for the save.
void SyncFolder(const std::string& Dir)
{
    const int d = ::open(Dir.empty() ? "." : Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        ::fsync(d);
        ::close(d);
    }
}

bool IsPermissionError(int Err) { return Err == EACCES || Err == EPERM; }

// Resets the retry when the call was interrupted.
template <typename Call> ssize_t Retry(Call Syscall)
{
    ssize_t n;
    do
        n = Syscall();
    while (n < 0 && errno == EINTR);
    return n;
}

std::string FolderOf(const std::string& Path)
{
    const size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

}  // namespace

void KXSafeFileAllowUnnamed(bool Allow) { gAllowUnnamed = Allow; }

TKXSafeFileWriter::TKXSafeFileWriter(const std::string& Target) : FName(Target), FTarget(Target)
{
    // Saving through a link rewrites the file it names; a dangling link is replaced.
    std::error_code ec;
    if (std::filesystem::is_symlink(Target, ec)) {
        const std::filesystem::path real = std::filesystem::canonical(Target, ec);
        if (!ec)
            FTarget = real.string();
    }
    // The rename would go around a file's own write protection.
    struct stat st{};
    const bool exists = ::stat(FTarget.c_str(), &st) == 0;
    if (exists ? ::access(FTarget.c_str(), W_OK) != 0 : errno != ENOENT) {
        // A name too long, a folder that is no folder: refused before anything is written.
        const int err = errno;
        throw EFCreateError(FName, Reason(err), err);
    }
    try {
        OpenNew(FolderOf(FTarget));
    } catch (const EFCreateError& e) {
        // A file the user may write in a folder the user may not: it is rewritten in place,
        // which keeps its owner, permissions and links; the new content waits elsewhere.
        if (!exists || !S_ISREG(st.st_mode) || !IsPermissionError(e.error_code))
            throw;
        FInPlace = true;
        std::string temp = platform::SystemTempDir();
        if (!temp.empty() && temp.back() != '/')
            temp += '/';
        OpenNew(temp);
    }
}

void TKXSafeFileWriter::OpenNew(const std::string& Dir)
{
    FDir = Dir;
    if (gAllowUnnamed) {
        const int fd = ::open(Dir.empty() ? "." : Dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            FStream = std::make_unique<TFileStream>(fd, FName);
            return;
        }
        const int err = errno;
        // Only a file system without unnamed files takes a named one instead.
        if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL)
            throw EFCreateError(FName, Reason(err), err);
    }
    for (int attempt = 0;; ++attempt) {
        const std::string name = ShortTempName(Dir);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            FStream = std::make_unique<TFileStream>(fd, FName);
            FTemp = name;
            return;
        }
        const int err = errno;
        if (err != EEXIST || attempt >= 16)
            throw EFCreateError(FName, Reason(err), err);
    }
}

void TKXSafeFileWriter::GiveName()
{
    if (!FTemp.empty() || !FStream)
        return;
    for (int attempt = 0;; ++attempt) {
        const std::string name = ShortTempName(FDir);
        if (LinkHandle(FStream->Handle(), name)) {
            FTemp = name;
            return;
        }
        const int err = errno;
        if (err != EEXIST || attempt >= 16)
            throw EFCreateError(FName, Reason(err), err);
    }
}

const std::string& TKXSafeFileWriter::TempName()
{
    GiveName();
    return FTemp;
}

void TKXSafeFileWriter::Close()
{
    GiveName();  // an unnamed file would go with its last descriptor
    FStream.reset();
}

int TKXSafeFileWriter::OpenedHandle()
{
    if (!FStream) {
        const int fd = FTemp.empty() ? -1 : ::open(FTemp.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            const int err = FTemp.empty() ? ENOENT : errno;
            throw EFCreateError(FName, Reason(err), err);
        }
        FStream = std::make_unique<TFileStream>(fd, FName);
    }
    return FStream->Handle();
}

void TKXSafeFileWriter::Commit()
{
    try {
        const int fd = OpenedHandle();
        if (FInPlace) {
            CopyInPlace(fd);  // flushes the target itself
            Discard();
            return;
        }
        if (::fsync(fd) != 0) {
            const int err = errno;
            throw EWriteError(FName, Reason(err));
        }
        // An existing target keeps its permissions; a new one gets the usual ones.
        struct stat st{};
        const bool exists = ::stat(FTarget.c_str(), &st) == 0;
        ::fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask()));
        const std::string dir = FolderOf(FTarget);
        // A new target takes the unnamed file's name at once; an existing one is replaced.
        if (FTemp.empty() && !exists && LinkHandle(fd, FTarget)) {
            FStream.reset();
            SyncFolder(dir);
            return;
        }
        GiveName();
        if (std::rename(FTemp.c_str(), FTarget.c_str()) != 0) {
            const int err = errno;
            // A folder that lets the user write only files of the user's own (sticky): the
            // writable file of another is rewritten in place.
            if (!IsPermissionError(err) || !exists || !S_ISREG(st.st_mode) || ::access(FTarget.c_str(), W_OK) != 0)
                throw EFCreateError(FName, Reason(err), err);
            CopyInPlace(fd);
            Discard();
            return;
        }
        FTemp.clear();
        FStream.reset();
        SyncFolder(dir);
    } catch (...) {
        Discard();
        throw;
    }
}

void TKXSafeFileWriter::CopyInPlace(int Source)
{
    struct stat st{};
    if (::fstat(Source, &st) != 0) {
        const int err = errno;
        throw EWriteError(FName, Reason(err));
    }
    const int64_t size = st.st_size;
    const int out = ::open(FTarget.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        const int err = errno;
        throw EFCreateError(FName, Reason(err), err);
    }
    int err = 0;
    // The room is taken before the first old byte is overwritten: a full disk fails here
    // with the old content whole.
    if (size > 0) {
        const int r = ::posix_fallocate(out, 0, size);
        if (r != 0 && r != EOPNOTSUPP && r != EINVAL)
            err = r;
    }
    std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(size, 1), 1 << 20)));
    for (int64_t at = 0; err == 0 && at < size;) {
        const ssize_t n = Retry([&] { return ::pread(Source, buffer.data(), buffer.size(), at); });
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        for (ssize_t done = 0; err == 0 && done < n;) {
            const ssize_t w = Retry([&] { return ::pwrite(out, buffer.data() + done, size_t(n - done), at + done); });
            if (w <= 0)
                err = w < 0 ? errno : EIO;
            else
                done += w;
        }
        at += n;
    }
    if (err == 0 && ::ftruncate(out, size) != 0)
        err = errno;
    if (err == 0 && ::fsync(out) != 0)
        err = errno;
    ::close(out);
    if (err != 0)
        throw EWriteError(FName, Reason(err));
}

void TKXSafeFileWriter::Discard()
{
    FStream.reset();
    if (!FTemp.empty())
        ::unlink(FTemp.c_str());
    FTemp.clear();
}

void TKXSafeFileWriter::WriteFile(const std::string& Target, const void* Bytes, int64_t Count)
{
    TKXSafeFileWriter file(Target);
    file.Stream()->WriteBuffer(Bytes, Count);
    file.Commit();
}
