// Safe file saves through a new file that replaces the target only when complete.
#include "platform/safefile.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "platform/exceptions.h"

namespace {

std::atomic<bool> gAllowUnnamed{true};
std::function<void(const std::string&)> gOnNamed;
std::function<void(TKXSafeFileStep, const std::string&)> gOnStep;

void Step(TKXSafeFileStep S, const std::string& Name)
{
    if (gOnStep)
        gOnStep(S, Name);
}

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
std::string ShortTempName()
{
    static thread_local std::mt19937 random{std::random_device{}()};
    char tag[32];
    std::snprintf(tag, sizeof tag, ".kxsave-%08X.tmp", static_cast<unsigned>(random()));
    return tag;
}

// Gives the open file Handle the name Name in the folder Dir; false (errno set) when it
// cannot.
bool LinkHandle(int Handle, int Dir, const std::string& Name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(Handle);
    if (::linkat(AT_FDCWD, self.c_str(), Dir, Name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    const int err = errno;
    if (err == EEXIST)
        return false;
    // Without /proc: a process allowed to may link a descriptor itself.
    if (::linkat(Handle, "", Dir, Name.c_str(), AT_EMPTY_PATH) == 0)
        return true;
    errno = err;
    return false;
}

// Flushes a folder's entries to the disk: the rename reaches it too. Some file systems
// cannot, which changes nothing for the save.
void SyncFolder(int Dir)
{
    const int d = ::openat(Dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
EFCreateError StickyRefusal(const std::string& Name, const std::string& Folder, int Err)
{
    return EFCreateError(Name,
                         Reason(Err) + ": in the folder \"" + Folder +
                             "\" only a file's owner may replace it, and a save puts a new file in the old one's place",
                         Err);
}

bool IsSticky(int Dir)
{
    struct stat folder{};
    return ::fstat(Dir, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0;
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
    return EFCreateError(Name, std::string("It is ") + KXFileKind(Mode) + ", which a save does not replace");
}

bool SameFile(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// A folder path without its empty and "." steps ("a//./b/" is "a/b/", "./" is ""): spellings
// that name one folder whatever lies on the way. A ".." stays: after a link it goes elsewhere.
std::string Tidy(const std::string& Dir)
{
    std::string out = !Dir.empty() && Dir[0] == '/' ? "/" : "";
    for (size_t i = 0; i < Dir.size();) {
        size_t j = Dir.find('/', i);
        if (j == std::string::npos)
            j = Dir.size();
        const std::string step = Dir.substr(i, j - i);
        if (!step.empty() && step != ".")
            out += step + "/";
        i = j + 1;
    }
    return out;
}

// A name in a folder that following a file's name went through.
struct TEntry {
    dev_t Dev = 0;       // the folder's
    ino_t Ino = 0;
    std::string Folder;  // the path it was opened by, tidied
    std::string Leaf;
};

// Names that pass through one entry reach one file, but where the entry changed between.
bool SameEntry(const TEntry& A, const TEntry& B)
{
    return A.Leaf == B.Leaf && ((A.Dev == B.Dev && A.Ino == B.Ino) || A.Folder == B.Folder);
}

// Where following a file's name ended.
struct TFollowed {
    TKXFd Dir;                     // the folder its last name is in
    std::string DirPath;         // the path that folder was opened by ("" for the working folder)
    std::string Leaf;            // the last name
    struct stat St{};            // what the last name is (a link not followed), where Exists
    bool Exists = false;         // else the name is free (a dangling link's)
    bool EndsInFolder = false;   // the name ends in a folder's ("x/", "x/."): St is what it names
    std::vector<TEntry> Passed;  // every name followed, the last one too
    std::vector<TKXFd> Folders;    // the folders of Passed, open
};

// What Follow returns where a name it found a link under no longer is one.
constexpr int kSwapped = -1;

// Follows Path as the system follows a name, but one link at a time, each relative to its own
// folder, as far as the system would (40 links), to a name that is no link, or is free.
// Returns 0, kSwapped, or the system's reason for stopping. A folder that Held opened under
// the same path (tidied) is taken from Held, not opened by its name again.
int Follow(const std::string& Path, TFollowed& F, const TFollowed* Held = nullptr)
{
    std::string path = Path;
    for (int hop = 0;; ++hop) {
        const std::string dir = FolderOf(path), leaf = path.substr(dir.size());
        if (leaf.empty() || leaf == "." || leaf == "..") {
            if (::stat(path.c_str(), &F.St) != 0)
                return errno;
            F.EndsInFolder = true;
            return 0;
        }
        const std::string tidy = Tidy(dir);
        int fd = -1;
        for (size_t i = 0; Held && fd < 0 && i < Held->Passed.size(); ++i)
            if (Held->Passed[i].Folder == tidy)
                fd = ::fcntl(Held->Folders[i].Fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            fd = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        F.Folders.emplace_back(fd);
        F.Dir.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (F.Dir.Fd < 0)
            return errno;
        F.DirPath = dir;
        F.Leaf = leaf;
        struct stat folder{};
        if (::fstat(fd, &folder) != 0)
            return errno;
        F.Passed.push_back(TEntry{folder.st_dev, folder.st_ino, tidy, leaf});
        if (::fstatat(fd, leaf.c_str(), &F.St, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(F.St.st_mode)) {
            F.Exists = true;
            return 0;
        }
        if (hop >= 40)
            return ELOOP;
        char to[PATH_MAX];
        const ssize_t n = ::readlinkat(fd, leaf.c_str(), to, sizeof to);
        if (n < 0 && errno == EINVAL)
            return kSwapped;  // no link now: another file took the name as it was followed
        if (n <= 0 || n >= static_cast<ssize_t>(sizeof to))
            return n < 0 ? errno : ENAMETOOLONG;
        const std::string next(to, static_cast<size_t>(n));
        path = next[0] == '/' ? next : dir + next;
    }
}

// The name in a folder that both followings went through, if any.
const TEntry* PassedByBoth(const std::vector<TEntry>& A, const std::vector<TEntry>& B)
{
    for (const TEntry& a : A)
        for (const TEntry& b : B)
            if (SameEntry(a, b))
                return &a;
    return nullptr;
}

// Why a name is refused that another file took in Folder as it was looked up (a link there
// no longer one when read), or between its look and its open.
std::string SwappedReason(const std::string& Folder, bool AtLook = false)
{
    return "Another file took its name in the folder \"" + Folder + "\" as it was " +
           (AtLook ? "looked up" : "opened");
}

EFOpenError SwappedAtOpen(const std::string& Name, const std::string& Folder)
{
    return EFOpenError(Name, SwappedReason(Folder));
}

// Opens Leaf, looked at in the folder Dir, for reading: without waiting (a pipe put in its
// place since opens at once, for the caller to refuse as the look would have) and without
// following a link (one put in its place since: another file took the name, in Folder).
// Raises the file-open error naming Name.
int OpenLooked(int Dir, const std::string& Leaf, const std::string& Name, const std::string& Folder)
{
    const int fd = ::openat(Dir, Leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP)  // a link put in its place since the look
            throw SwappedAtOpen(Name, Folder);
        throw EFOpenError(Name, Reason(err), err);
    }
    return fd;
}

// Fd, opened without waiting, made to wait for its reads again.
void ReadsWait(int Fd)
{
    const int flags = ::fcntl(Fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(Fd, F_SETFL, flags & ~O_NONBLOCK);
}

// A copy's source, opened once.
struct TOpened {
    std::string Name;
    TFollowed At;
    std::unique_ptr<TFileStream> Stream;
    struct stat St{};
};

// Opens the file Name for reading, through the folder following its name ended in, as
// TFileStream opens one: a folder, a pipe or a socket refused at once.
void OpenOnce(TOpened& S, const TFollowed* Held)
{
    int err = Follow(S.Name, S.At, Held);
    if (err == kSwapped)
        throw EFOpenError(S.Name, SwappedReason(FolderName(S.At.DirPath + S.At.Leaf), true));
    if (err == 0 && S.At.EndsInFolder)
        err = S_ISDIR(S.At.St.st_mode) ? EISDIR : ENOTDIR;
    if (err == 0 && !S.At.Exists)
        err = ENOENT;
    if (err != 0)
        throw EFOpenError(S.Name, Reason(err), err);
    const int fd = OpenLooked(S.At.Dir.Fd, S.At.Leaf, S.Name, FolderName(S.At.DirPath + S.At.Leaf));
    S.Stream = std::make_unique<TFileStream>(fd, S.Name);
    if (::fstat(fd, &S.St) != 0) {
        err = errno;
        throw EFOpenError(S.Name, Reason(err), err);
    }
    if (S_ISDIR(S.St.st_mode))
        throw EFOpenError(S.Name, Reason(EISDIR), EISDIR);
    if (S_ISFIFO(S.St.st_mode) || S_ISSOCK(S.St.st_mode))
        throw EFOpenError(S.Name, std::string("It is ") + KXFileKind(S.St.st_mode) + ", which is not opened", EINVAL);
    ReadsWait(fd);
}

}  // namespace

void KXSafeFileAllowUnnamed(bool Allow) { gAllowUnnamed = Allow; }

void KXSafeFileOnNamed(std::function<void(const std::string&)> Hook) { gOnNamed = std::move(Hook); }

void KXSafeFileOnStep(std::function<void(TKXSafeFileStep, const std::string&)> Hook) { gOnStep = std::move(Hook); }

TKXSafeFileWriter::TKXSafeFileWriter(const std::string& Target) : FName(Target) { Start(false, {}); }

TKXSafeFileWriter::TKXSafeFileWriter(const std::string& Target, bool Edit, const std::vector<std::string>& Sources)
    : FName(Target)
{
    Start(Edit, Sources);
}

TKXSafeFileWriter::~TKXSafeFileWriter() { Discard(); }

void TKXFd::Reset(int F)
{
    if (Fd >= 0)
        ::close(Fd);
    Fd = F;
}

void TKXSafeFileWriter::Start(bool Edit, const std::vector<std::string>& Sources)
{
    // What keeps an edit from finding its file is said as a failed open.
    const auto refuse = [&](int Err) {
        if (Edit)
            throw EFOpenError(FName, Reason(Err), Err);
        throw EFCreateError(FName, Reason(Err), Err);
    };
    // The folder is opened once; the target's name in it is looked at once. A link there is
    // followed (relative to its own folder) to the file it names, a chain of them as far as
    // the system follows one (40 links); a dangling one makes the file it names.
    TFollowed target;
    const int followed = Follow(FName, target);
    if (followed == kSwapped) {
        const std::string why = SwappedReason(FolderName(target.DirPath + target.Leaf), true);
        if (Edit || !Sources.empty())
            throw EFOpenError(FName, why);
        throw EFCreateError(FName, why);
    }
    if (followed != 0)
        refuse(followed);
    if (target.EndsInFolder)
        throw KindRefusal(FName, target.St.st_mode);
    FDir = std::move(target.Dir);
    FDirPath = target.DirPath;
    FLeaf = target.Leaf;
    FDirName = FolderName(FDirPath + FLeaf);
    const bool found = target.Exists;
    const struct stat st = target.St;
    if (found && !S_ISREG(st.st_mode))
        throw KindRefusal(FName, st.st_mode);
    if (Edit && !found)
        refuse(ENOENT);
    // The rename would go around a file's own write protection.
    if (found && ::faccessat(FDir.Fd, FLeaf.c_str(), W_OK, 0) != 0) {
        const int err = errno;
        throw EFCreateError(FName, Reason(err), err);
    }
    FExisted = found;
    FOld = st;
    Step(TKXSafeFileStep::Look, FName);
    if (Edit)
        OpenSource();
    if (!Sources.empty()) {
        // Each source opened once; one that is the target (the file its name led to when it
        // was looked at) makes this an edit, read through that descriptor.
        std::vector<TOpened> opened(Sources.size());
        for (size_t i = 0; i < Sources.size(); ++i) {
            opened[i].Name = Sources[i];
            OpenOnce(opened[i], &target);
        }
        Step(TKXSafeFileStep::Read, FName);
        FSources.assign(Sources.size(), nullptr);
        for (size_t i = 0; i < opened.size(); ++i) {
            TOpened& s = opened[i];
            if (found && SameFile(s.St, st)) {
                if (!FSource) {
                    FSource = std::move(s.Stream);
                    // The record of the file read: its owner, group and mode go to the result.
                    FOld = s.St;
                }
                FSources[i] = FSource.get();
                continue;
            }
            // The name that changed is said with its folder.
            if (const TEntry* e = PassedByBoth(s.At.Passed, target.Passed))
                throw SwappedAtOpen(FName, FolderName(e->Folder + e->Leaf));
            for (size_t j = 0; j < i && !FSources[i]; ++j) {
                if (SameFile(s.St, opened[j].St))
                    FSources[i] = FSources[j];
                else if (const TEntry* e = PassedByBoth(s.At.Passed, opened[j].At.Passed))
                    throw SwappedAtOpen(s.Name, FolderName(e->Folder + e->Leaf));
            }
            if (!FSources[i]) {
                FOthers.push_back(std::move(s.Stream));
                FSources[i] = FOthers.back().get();
            }
        }
    }
    // A folder that lets users replace only their own files (sticky) refuses another's file
    // before anything is written.
    struct stat folder{};
    if (found && FOld.st_uid != ::geteuid() && ::geteuid() != 0 && ::fstat(FDir.Fd, &folder) == 0 &&
        (folder.st_mode & S_ISVTX) != 0 && folder.st_uid != ::geteuid())
        throw StickyRefusal(FName, FDirName, EPERM);
    try {
        OpenNew();
    } catch (const EFCreateError& e) {
        // The new content must be whole before it takes the old one's place, so it needs a
        // file of its own beside the target: a folder the user may not add files to
        // refuses the save, even for a file the user may write.
        if (!IsPermissionError(e.error_code))
            throw;
        throw EFCreateError(FName,
                            Reason(e.error_code) + ": this user may not add files to the folder \"" + FDirName +
                                "\"" +
                                (found ? ", and a save writes the new content to a file there that then takes "
                                         "the old one's place"
                                       : ""),
                            e.error_code);
    }
    Step(TKXSafeFileStep::Start, FName);
}

void TKXSafeFileWriter::OpenSource()
{
    const int fd = OpenLooked(FDir.Fd, FLeaf, FName, FDirName);
    FSource = std::make_unique<TFileStream>(fd, FName);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !SameFile(st, FOld)) {
        FSource.reset();
        if (!S_ISREG(st.st_mode))
            throw KindRefusal(FName, st.st_mode);
        throw SwappedAtOpen(FName, FDirName);
    }
    // The record of the file read: its owner, group and mode go to the result.
    FOld = st;
    ReadsWait(fd);
    Step(TKXSafeFileStep::Read, FName);
}

void TKXSafeFileWriter::OpenNew()
{
    if (gAllowUnnamed) {
        const int fd = ::openat(FDir.Fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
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
        const std::string name = ShortTempName();
        const int fd = ::openat(FDir.Fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            FStream = std::make_unique<TFileStream>(fd, FName);
            FTemp = name;
            if (gOnNamed)
                gOnNamed(FDirPath + FTemp);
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
        const std::string name = ShortTempName();
        if (LinkHandle(FStream->Handle(), FDir.Fd, name)) {
            FTemp = name;
            if (gOnNamed)
                gOnNamed(FDirPath + FTemp);
            return;
        }
        const int err = errno;
        if (err != EEXIST || attempt >= 16)
            throw EFCreateError(FName, Reason(err), err);
    }
}

void TKXSafeFileWriter::CheckStillRead()
{
    struct stat now{};
    if (::fstatat(FDir.Fd, FLeaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, FOld))
        throw EFCreateError(FName, "Its name in the folder \"" + FDirName +
                                       "\" no longer leads to the file that was read: another file took it while "
                                       "it was edited, and the edit does not replace that one");
}

void TKXSafeFileWriter::CopySourceToNew()
{
    const int in = FSource->Handle(), out = FStream->Handle();
    // A clone shares the file's blocks (btrfs, XFS): nothing is copied.
    if (::ioctl(out, FICLONE, in) == 0) {
        FStream->Seek(0, soEnd);
        return;
    }
    loff_t from = 0, to = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, &from, out, &to, size_t(1) << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            break;
        const int err = errno;
        if (err == EINTR)
            continue;
        if (to == 0 && (err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP)) {
            // A kernel or file system that cannot: through this process.
            FStream->CopyFrom(FSource.get(), 0);
            return;
        }
        throw EWriteError(FName, Reason(err));
    }
    FStream->Seek(to, soBeginning);
}

void TKXSafeFileWriter::Commit()
{
    try {
        Step(TKXSafeFileStep::Commit, FName);
        if (!FStream)
            throw EFCreateError(FName, Reason(ENOENT), ENOENT);  // discarded before
        const int fd = FStream->Handle();
        // A target found at the start keeps its owner and group (as far as this user may
        // give them) and its permissions, set after them since a change of owner clears the
        // set-id bits; a new one gets the usual ones. The flush then takes them to the disk
        // with the content.
        if (FExisted)
            KeepOwner(fd, FOld);
        ::fchmod(fd, FExisted ? (FOld.st_mode & 07777) : (0666 & ~CurrentUmask()));
        if (::fsync(fd) != 0) {
            const int err = errno;
            throw EWriteError(FName, Reason(err));
        }
        // A new target takes the unnamed file's name at once; an existing one is replaced.
        if (FTemp.empty() && !FExisted && LinkHandle(fd, FDir.Fd, FLeaf)) {
            FStream.reset();
            SyncFolder(FDir.Fd);
            return;
        }
        GiveName();
        // The folder's owner may have put another file under the new file's name (a link to
        // a file of this user's, say): that one never takes the target's place, and stays
        // where they put it.
        struct stat mine{}, named{};
        if (::fstat(fd, &mine) != 0 || ::fstatat(FDir.Fd, FTemp.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !SameFile(mine, named)) {
            FTemp.clear();
            throw EFCreateError(FName, "Another file took the name of its new file in the folder \"" + FDirName +
                                           "\" before the new file could take its place");
        }
        if (FSource)
            CheckStillRead();
        if (::renameat(FDir.Fd, FTemp.c_str(), FDir.Fd, FLeaf.c_str()) != 0) {
            const int err = errno;
            // A sticky folder the start did not see through (a root without the right to
            // pass it) refuses here.
            if (IsPermissionError(err) && IsSticky(FDir.Fd))
                throw StickyRefusal(FName, FDirName, err);
            throw EFCreateError(FName, Reason(err), err);
        }
        FTemp.clear();
        FStream.reset();
        SyncFolder(FDir.Fd);
    } catch (...) {
        Discard();
        throw;
    }
}

void TKXSafeFileWriter::Discard()
{
    FStream.reset();
    if (!FTemp.empty() && FDir.Fd >= 0)
        ::unlinkat(FDir.Fd, FTemp.c_str(), 0);
    FTemp.clear();
}

void TKXSafeFileWriter::WriteFile(const std::string& Target, const void* Bytes, int64_t Count)
{
    TKXSafeFileWriter file(Target);
    file.Stream()->WriteBuffer(Bytes, Count);
    file.Commit();
}

void TKXSafeFileWriter::Save(const std::string& Target, const std::function<void(TStream*)>& Write)
{
    TKXSafeFileWriter file(Target);
    try {
        Write(file.Stream());
    } catch (const Exception&) {
        const std::string why = file.Stream()->WriteFailure();
        if (!why.empty())
            throw EWriteError(why);
        throw;
    }
    file.Commit();
}
