// Safe file saves through a new file that replaces the target only when complete.
#include "platform/safefile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/exceptions.h"

namespace {

std::atomic<bool> gAllowUnnamed{true};
std::function<void(const std::string&)> gOnNamed;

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

std::string FolderOf(const std::string& Path)
{
    const size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

// The folder of Path as a user knows it: the working folder for a bare name.
std::string FolderName(const std::string& Path)
{
    const std::string dir = FolderOf(Path);
    if (!dir.empty())
        return dir;
    std::error_code ec;
    const std::string here = std::filesystem::current_path(ec).string();
    return ec ? std::string("./") : here + "/";
}

// The refusal of another's file in a sticky folder, which only its owner may replace.
EFCreateError StickyRefusal(const std::string& Name, const std::string& Target, int Err)
{
    return EFCreateError(Name,
                         Reason(Err) + ": in the folder \"" + FolderName(Target) +
                             "\" only a file's owner may replace it, and a save puts a new file in the old one's place",
                         Err);
}

// What a file that is not a regular one is, in words.
const char* KindOf(mode_t Mode)
{
    if (S_ISDIR(Mode))
        return "a folder";
    if (S_ISFIFO(Mode))
        return "a named pipe";
    if (S_ISCHR(Mode))
        return "a character device";
    if (S_ISBLK(Mode))
        return "a block device";
    if (S_ISSOCK(Mode))
        return "a socket";
    return "not a regular file";
}

// The name a chain of links starting at Path ends on, each link read relative to its own
// folder. A loop stops after as many links as the system follows in a row (40): the name is
// then still a link, which the caller's check refuses.
std::string LinkEnd(const std::string& Path)
{
    std::string at = Path;
    for (int hop = 0; hop < 40; ++hop) {
        char to[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), to, sizeof to);
        if (n <= 0 || n >= static_cast<ssize_t>(sizeof to))
            break;
        const std::string next(to, static_cast<size_t>(n));
        at = next[0] == '/' ? next : FolderOf(at) + next;
    }
    return at;
}

// Gives the new file Fd the owner and group of the file Old it replaces, as far as this user
// may: root gives both, another user the group when it is one of theirs. Where neither is
// allowed the new file stays the saver's, as a new file is, and the save goes on.
void KeepOwner(int Fd, const struct stat& Old)
{
    struct stat now{};
    if (::fstat(Fd, &now) != 0 || (now.st_uid == Old.st_uid && now.st_gid == Old.st_gid))
        return;
    if (::fchown(Fd, Old.st_uid, Old.st_gid) != 0 && now.st_gid != Old.st_gid)
        (void)::fchown(Fd, static_cast<uid_t>(-1), Old.st_gid);
}

// The refusal of Name, which is a file of Mode, not a regular one: a pipe, a device or a
// folder is never replaced by a regular file.
EFCreateError KindRefusal(const std::string& Name, mode_t Mode)
{
    return EFCreateError(Name, std::string("It is ") + KindOf(Mode) + ", which a save does not replace");
}

}  // namespace

void KXSafeFileAllowUnnamed(bool Allow) { gAllowUnnamed = Allow; }

void KXSafeFileOnNamed(std::function<void(const std::string&)> Hook) { gOnNamed = std::move(Hook); }

void TKXSafeFileWriter::CheckTarget(const std::string& Target)
{
    struct stat st{};
    if (::stat(Target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw KindRefusal(Target, st.st_mode);
}

TKXSafeFileWriter::TKXSafeFileWriter(const std::string& Target) : FName(Target), FTarget(Target)
{
    // Saving through a link rewrites the file it names; a dangling link makes that file.
    std::error_code ec;
    if (std::filesystem::is_symlink(Target, ec)) {
        const std::filesystem::path real = std::filesystem::canonical(Target, ec);
        FTarget = ec ? LinkEnd(Target) : real.string();
    }
    struct stat st{};
    const bool exists = ::stat(FTarget.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        // A name too long, a folder that is no folder: refused before anything is written.
        const int err = errno;
        throw EFCreateError(FName, Reason(err), err);
    }
    if (exists && !S_ISREG(st.st_mode))
        throw KindRefusal(FName, st.st_mode);
    // The rename would go around a file's own write protection.
    if (exists && ::access(FTarget.c_str(), W_OK) != 0) {
        const int err = errno;
        throw EFCreateError(FName, Reason(err), err);
    }
    // A folder that lets users replace only their own files (sticky) refuses another's file
    // before anything is written.
    struct stat folder{};
    if (exists && st.st_uid != ::geteuid() && ::geteuid() != 0 && ::stat(FolderName(FTarget).c_str(), &folder) == 0 &&
        (folder.st_mode & S_ISVTX) != 0 && folder.st_uid != ::geteuid())
        throw StickyRefusal(FName, FTarget, EPERM);
    try {
        OpenNew(FolderOf(FTarget));
    } catch (const EFCreateError& e) {
        // The new content must be whole before it takes the old one's place, so it needs a
        // file of its own beside the target: a folder the user may not add files to
        // refuses the save, even for a file the user may write.
        if (!IsPermissionError(e.error_code))
            throw;
        throw EFCreateError(FName,
                            Reason(e.error_code) + ": this user may not add files to the folder \"" +
                                FolderName(FTarget) + "\"" +
                                (exists ? ", and a save writes the new content to a file there that then takes "
                                          "the old one's place"
                                        : ""),
                            e.error_code);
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
            if (gOnNamed)
                gOnNamed(FTemp);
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
            if (gOnNamed)
                gOnNamed(FTemp);
            return;
        }
        const int err = errno;
        if (err != EEXIST || attempt >= 16)
            throw EFCreateError(FName, Reason(err), err);
    }
}

void TKXSafeFileWriter::Commit()
{
    try {
        if (!FStream)
            throw EFCreateError(FName, Reason(ENOENT), ENOENT);  // discarded before
        const int fd = FStream->Handle();
        // An existing target keeps its owner and group (as far as this user may give them)
        // and its permissions, set after them since a change of owner clears the set-id
        // bits; a new one gets the usual ones. The flush then takes them to the disk with
        // the content.
        struct stat st{};
        const bool exists = ::stat(FTarget.c_str(), &st) == 0;
        if (exists)
            KeepOwner(fd, st);
        ::fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask()));
        if (::fsync(fd) != 0) {
            const int err = errno;
            throw EWriteError(FName, Reason(err));
        }
        const std::string dir = FolderOf(FTarget);
        // A new target takes the unnamed file's name at once; an existing one is replaced.
        if (FTemp.empty() && !exists && LinkHandle(fd, FTarget)) {
            FStream.reset();
            SyncFolder(dir);
            return;
        }
        GiveName();
        // The folder's owner may have put another file under the new file's name (a link to
        // a file of this user's, say): that one never takes the target's place, and stays
        // where they put it.
        struct stat mine{}, named{};
        if (::fstat(fd, &mine) != 0 || ::lstat(FTemp.c_str(), &named) != 0 || mine.st_ino != named.st_ino ||
            mine.st_dev != named.st_dev) {
            FTemp.clear();
            throw EFCreateError(FName, "Another file took the name of its new file in the folder \"" +
                                           FolderName(FTarget) + "\" before the new file could take its place");
        }
        if (std::rename(FTemp.c_str(), FTarget.c_str()) != 0) {
            const int err = errno;
            // A sticky folder the start did not see through (a root without the right to
            // pass it) refuses here.
            struct stat folder{};
            if (IsPermissionError(err) && ::stat(FolderName(FTarget).c_str(), &folder) == 0 &&
                (folder.st_mode & S_ISVTX) != 0)
                throw StickyRefusal(FName, FTarget, err);
            throw EFCreateError(FName, Reason(err), err);
        }
        FTemp.clear();
        FStream.reset();
        SyncFolder(dir);
    } catch (...) {
        Discard();
        throw;
    }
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
