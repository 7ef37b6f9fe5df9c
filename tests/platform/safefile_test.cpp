// The safe file writer every save goes through: the target changes only on a commit of
// a complete file flushed to the disk, keeps its permissions, takes every name the file
// system takes, follows the user's rights, and a failed or killed save leaves it and no
// stray file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/exceptions.h"
#include "platform/safefile.h"
#include "test_support.h"

namespace {

unsigned Mode(const std::string& Path)
{
    struct stat st{};
    EXPECT_EQ(::stat(Path.c_str(), &st), 0) << Path;
    return st.st_mode & 07777;
}

}  // namespace

TEST(SafeFileWriter, TheTargetChangesOnlyOnCommit)
{
    kxtest::TempDir dir;
    const std::string target = dir.file("a.bin");
    kxtest::WriteFileBytes(target, "old content");
    {
        // Written but not committed: the old file stays and the new one, which has no name
        // yet, goes.
        TKXSafeFileWriter file(target);
        file.Stream()->WriteBuffer("new", 3);
        EXPECT_EQ(kxtest::ReadFileBytes(target), "old content");
        EXPECT_EQ(kxtest::DirEntries(dir.path()), std::vector<std::string>{"a.bin"});
    }
    EXPECT_EQ(kxtest::ReadFileBytes(target), "old content");
    EXPECT_EQ(kxtest::DirEntries(dir.path()), std::vector<std::string>{"a.bin"});

    TKXSafeFileWriter file(target);
    file.Stream()->WriteBuffer("new", 3);
    file.Commit();
    EXPECT_EQ(kxtest::ReadFileBytes(target), "new");
    EXPECT_EQ(kxtest::DirEntries(dir.path()), std::vector<std::string>{"a.bin"});
    file.Discard();  // after a commit: nothing left to remove, the target stays
    EXPECT_EQ(kxtest::ReadFileBytes(target), "new");

    // A new file is made whole too.
    TKXSafeFileWriter::WriteFile(dir.file("b.bin"), "bytes", 5);
    EXPECT_EQ(kxtest::ReadFileBytes(dir.file("b.bin")), "bytes");
}

TEST(SafeFileWriter, PermissionsAreKeptAndNewFilesFollowTheMask)
{
    kxtest::TempDir dir;
    const std::string target = dir.file("a.bin");
    kxtest::WriteFileBytes(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    TKXSafeFileWriter::WriteFile(target, "new", 3);
    EXPECT_EQ(Mode(target), 0640u);

    const mode_t old = ::umask(027);
    TKXSafeFileWriter::WriteFile(dir.file("fresh.bin"), "x", 1);
    ::umask(old);
    EXPECT_EQ(Mode(dir.file("fresh.bin")), 0640u);
}

TEST(SafeFileWriter, FailedSavesLeaveTheOldFile)
{
    kxtest::TempDir dir;
    const std::string target = dir.file("a.bin");
    kxtest::WriteFileBytes(target, "precious");

    // The disk refuses the content part way (the file-size limit stands in for a full disk).
    {
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const std::string big(10000, 'z');
        EXPECT_THROW(TKXSafeFileWriter::WriteFile(target, big.data(), static_cast<int64_t>(big.size())), EWriteError);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_EQ(kxtest::ReadFileBytes(target), "precious");
    EXPECT_EQ(kxtest::DirEntries(dir.path()), std::vector<std::string>{"a.bin"});

    // A folder in the target's place is refused: the error names the target.
    ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0755), 0);
    try {
        TKXSafeFileWriter::WriteFile(dir.file("d"), "x", 1);
        ADD_FAILURE() << "a folder was replaced";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.path, dir.file("d"));
    }
    EXPECT_EQ(kxtest::DirEntries(dir.path()), (std::vector<std::string>{"a.bin", "d"}));

    // No folder to write in: nothing is created.
    EXPECT_THROW(TKXSafeFileWriter file(dir.file("no/such/a.bin")), EFCreateError);
}

// A save through a link writes the file the link names and keeps the link: an existing file
// is replaced, a missing one (a dangling link, also at the end of a chain of links, relative
// or absolute) is made. A loop of links, or a link into a missing folder, is refused and
// stays.
TEST(SafeFileWriter, ALinkStaysALink)
{
    kxtest::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    struct Case {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Links;  // name, what it names ("@" for the folder)
        const char* Written;                                     // the file written; "" when refused
        int Refusal;                                             // the system's reason then
    };
    const Case cases[] = {
        {"a link to a file", {{"link.bin", "real.bin"}}, "real.bin", 0},
        {"a dangling link", {{"link.bin", "made.bin"}}, "made.bin", 0},
        {"a dangling link into a subfolder", {{"link.bin", "sub/made.bin"}}, "sub/made.bin", 0},
        {"a dangling link out of a subfolder", {{"sub/link.bin", "../made.bin"}}, "made.bin", 0},
        {"a dangling absolute link", {{"link.bin", "@made.bin"}}, "made.bin", 0},
        {"a chain of links ending nowhere",
         {{"link.bin", "sub/next.bin"}, {"sub/next.bin", "../made.bin"}},
         "made.bin",
         0},
        {"a loop of links", {{"link.bin", "loop.bin"}, {"loop.bin", "link.bin"}}, "", ELOOP},
        {"a dangling link into a missing folder", {{"link.bin", "none/made.bin"}}, "", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        kxtest::WriteFileBytes(dir.file("real.bin"), "old");
        for (const auto& [name, to] : c.Links)
            ASSERT_EQ(::symlink((to[0] == '@' ? dir.path() + to.substr(1) : to).c_str(), dir.file(name).c_str()), 0);
        const std::string target = dir.file(c.Links.front().first);
        std::string refusal;
        try {
            TKXSafeFileWriter::WriteFile(target, "new", 3);
        } catch (const EFCreateError& e) {
            refusal = e.what();
        }
        EXPECT_EQ(refusal, c.Refusal == 0 ? "" : "Cannot create file \"" + target + "\". " + std::strerror(c.Refusal));
        for (const auto& [name, to] : c.Links) {
            struct stat st{};
            EXPECT_TRUE(::lstat(dir.file(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << name << " stays a link";
            ::unlink(dir.file(name).c_str());
        }
        EXPECT_EQ(kxtest::ReadFileBytes(dir.file("real.bin")), std::string(c.Written) == "real.bin" ? "new" : "old");
        if (*c.Written) {
            EXPECT_EQ(kxtest::ReadFileBytes(dir.file(c.Written)), "new");
            if (std::string(c.Written) != "real.bin")
                ::unlink(dir.file(c.Written).c_str());
        }
        EXPECT_EQ(kxtest::DirEntries(dir.path()), (std::vector<std::string>{"real.bin", "sub"}));
        EXPECT_TRUE(kxtest::DirEntries(dir.file("sub")).empty());
    }
}

// A file that is not a regular one (a named pipe, a device, a socket, a folder), also
// through a link, is refused with the file-creation error that says what it is: it stays
// what it was, a pipe without a reader holds nothing up, and the refused writer leaves no
// descriptor open.
TEST(SafeFileWriter, OnlyRegularFilesAreReplaced)
{
    kxtest::TempDir dir;
    const size_t open = kxtest::DirEntries("/proc/self/fd").size();
    for (const kxtest::TSpecialFile& c : kxtest::SpecialFiles()) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.file("special");
        const std::string target = kxtest::MakeSpecialFile(c, dir.path());
        if (target.empty())
            continue;
        struct stat before{};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        try {
            TKXSafeFileWriter::WriteFile(target, "new", 3);
            ADD_FAILURE() << "saved";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.path, target);
            EXPECT_EQ(std::string(e.what()),
                      "Cannot create file \"" + target + "\". It is " + c.Kind + ", which a save does not replace");
        }
        struct stat after{};
        ASSERT_EQ(::lstat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (c.ThroughLink) {
            EXPECT_EQ(::lstat(target.c_str(), &after), 0);
            EXPECT_TRUE(S_ISLNK(after.st_mode));
            ::unlink(target.c_str());
        }
        EXPECT_EQ(kxtest::DirEntries(dir.path()), std::vector<std::string>{"special"});
        std::filesystem::remove(file);
    }
    EXPECT_EQ(kxtest::DirEntries("/proc/self/fd").size(), open) << "descriptors left open";
}

namespace {

// Every new file a named one for one scope, as on a file system without unnamed files.
struct TNamedFilesOnly {
    explicit TNamedFilesOnly(bool On) { KXSafeFileAllowUnnamed(!On); }
    ~TNamedFilesOnly() { KXSafeFileAllowUnnamed(true); }
};

ino_t Inode(const std::string& Path)
{
    struct stat st{};
    return ::stat(Path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What each fsync of the program flushed, and which file the watched name held then.
struct TSync {
    bool Folder;
    ino_t Flushed;
    ino_t WatchedThen;
};
std::vector<TSync>* gSyncs = nullptr;
std::string gWatched;

}  // namespace

// Every fsync of this program passes here first.
extern "C" int fsync(int Fd)
{
    if (gSyncs) {
        struct stat st{};
        ::fstat(Fd, &st);
        gSyncs->push_back({S_ISDIR(st.st_mode), st.st_ino, Inode(gWatched)});
    }
    return static_cast<int>(::syscall(SYS_fsync, Fd));
}

TEST(SafeFileWriter, EveryNameTheFileSystemTakesSaves)
{
    kxtest::TempDir dir;
    for (bool named : {false, true}) {
        const TNamedFilesOnly mode(named);
        for (size_t length : {1, 200, 241, 242, 250, 255}) {
            SCOPED_TRACE((named ? "named, " : "unnamed, ") + std::to_string(length) + " bytes");
            const std::string name = std::string(length - 1, 'n') + "x";
            const std::string target = dir.file(name);
            TKXSafeFileWriter::WriteFile(target, "first", 5);  // a new file
            TKXSafeFileWriter::WriteFile(target, "second", 6);  // over it
            EXPECT_EQ(kxtest::ReadFileBytes(target), "second");
            EXPECT_EQ(kxtest::DirEntries(dir.path()), std::vector<std::string>{name});
            ::unlink(target.c_str());
        }
    }
    // One byte more is the file system's refusal, naming the file, before anything is written.
    const std::string tooLong = dir.file(std::string(256, 'n'));
    try {
        TKXSafeFileWriter file(tooLong);
        ADD_FAILURE() << "a name of 256 bytes was taken";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.path, tooLong);
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENAMETOOLONG)), std::string::npos) << e.what();
    }
    EXPECT_TRUE(kxtest::DirEntries(dir.path()).empty());
}

// The folder's owner may put another file (a link to a file of the saver's, say) under the
// name the new file gets, at once for a named one, at the commit for an unnamed one. The
// commit then refuses, naming the target and why: the target keeps its file, the linked
// file is never written, and the other file stays where its owner put it.
TEST(SafeFileWriter, ANewFileWhoseNameAnotherTookIsNotCommitted)
{
    kxtest::TempDir mine, shared;
    const std::string secret = mine.file("secret"), target = shared.file("a.bin");
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        const TNamedFilesOnly mode(named);
        kxtest::WriteFileBytes(secret, "secret");
        kxtest::WriteFileBytes(target, "old");
        std::string swapped;
        KXSafeFileOnNamed([&](const std::string& Name) {
            swapped = Name;
            EXPECT_EQ(::symlink(secret.c_str(), shared.file("swap").c_str()), 0);
            EXPECT_EQ(::rename(shared.file("swap").c_str(), Name.c_str()), 0);
        });
        try {
            TKXSafeFileWriter::WriteFile(target, "new", 3);
            ADD_FAILURE() << "committed";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + target +
                                                 "\". Another file took the name of its new file in the folder \"" +
                                                 shared.path() + "\" before the new file could take its place");
        }
        KXSafeFileOnNamed(nullptr);
        EXPECT_EQ(kxtest::ReadFileBytes(secret), "secret");
        EXPECT_EQ(kxtest::ReadFileBytes(target), "old");
        struct stat st{};
        ASSERT_EQ(::lstat(swapped.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the other file stays";
        ::unlink(swapped.c_str());
        EXPECT_EQ(kxtest::DirEntries(shared.path()), std::vector<std::string>{"a.bin"});
    }
}

// A save killed part way leaves the old file and nothing beside it.
TEST(SafeFileWriter, AKilledSaveLeavesNothingBehind)
{
    kxtest::TempDir dir;
    const std::string target = dir.file("a.bin");
    kxtest::WriteFileBytes(target, "old");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TKXSafeFileWriter file(target);
        const std::string part(1 << 20, 'p');
        file.Stream()->WriteBuffer(part.data(), static_cast<int64_t>(part.size()));
        if (::write(ready[1], "w", 1) != 1)
            _exit(2);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(kxtest::ReadFileBytes(target), "old");
    EXPECT_EQ(kxtest::DirEntries(dir.path()), std::vector<std::string>{"a.bin"});
}

// The user's rights decide, and a save never rewrites a file in place: a file the user may
// not write is refused with the file-creation error naming it; so is a file in a folder the
// user may not add files to (or, in a sticky folder, another's file), whose message names the
// folder and why. Root may write anything, so the saves run as an unprivileged user.
TEST(SafeFileWriter, TheUsersRightsDecide)
{
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* Name;
        bool Old;             // the target exists, with "old"
        unsigned FileMode;    // of the target
        bool OthersFile;      // the target belongs to root, not to the user
        unsigned FolderMode;  // of the folder
        bool OthersFolder;    // the folder belongs to root
        bool Saves;           // else refused, naming the target
        const char* Why;      // what the refusal says after the system's reason ("" for nothing more)
    };
    const Case cases[] = {
        {"a read-only file in a writable folder", true, 0444, false, 0755, false, false, ""},
        {"a writable file in a read-only folder", true, 0640, false, 0555, false, false,
         ": this user may not add files to the folder \"%\", and a save writes the new content to a file there "
         "that then takes the old one's place"},
        {"a read-only file in a read-only folder", true, 0444, false, 0555, false, false, ""},
        {"a new file in a read-only folder", false, 0, false, 0555, false, false,
         ": this user may not add files to the folder \"%\""},
        {"another's writable file in a sticky folder", true, 0666, true, 01777, true, false,
         ": in the folder \"%\" only a file's owner may replace it, and a save puts a new file in the old one's "
         "place"},
        {"a writable file in a writable folder", true, 0600, false, 0755, false, true, ""},
    };
    kxtest::TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if ((c.OthersFile || c.OthersFolder) && !root) {
            std::printf("%s left out: only root makes another user's files\n", c.Name);
            continue;
        }
        const std::string dir = top.file(std::to_string(&c - cases) + "/");
        const std::string target = dir + "a.bin";
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        if (c.Old) {
            kxtest::WriteFileBytes(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), c.FileMode), 0);
            if (!c.OthersFile)
                ASSERT_EQ(::chown(target.c_str(), kxtest::UnprivilegedUid(), kxtest::UnprivilegedGid()), 0);
        }
        if (!c.OthersFolder)
            ASSERT_EQ(::chown(dir.c_str(), kxtest::UnprivilegedUid(), kxtest::UnprivilegedGid()), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.FolderMode), 0);
        const ino_t before = Inode(target);
        std::string why = c.Why;
        if (const size_t at = why.find('%'); at != std::string::npos)
            why.replace(at, 1, dir);
        const std::string report = kxtest::RunUnprivileged([&]() -> std::string {
            try {
                TKXSafeFileWriter::WriteFile(target, "new content", 11);
                return c.Saves ? "" : "saved";
            } catch (const EFCreateError& e) {
                const int err = c.OthersFolder ? EPERM : EACCES;
                const std::string expected =
                    "Cannot create file \"" + target + "\". " + std::strerror(err) + why;
                return e.path == target && e.what() == expected ? "" : std::string("refused with ") + e.what();
            }
        });
        EXPECT_EQ(report, "");
        EXPECT_EQ(kxtest::ReadFileBytes(target), c.Saves ? "new content" : c.Old ? "old" : "");
        EXPECT_EQ(kxtest::DirEntries(dir), c.Old || c.Saves ? std::vector<std::string>{"a.bin"} : std::vector<std::string>{});
        if (c.Old) {
            EXPECT_EQ(Mode(target), c.FileMode);
            if (!c.Saves)
                EXPECT_EQ(Inode(target), before) << "the same file";
        }
        ::chmod(dir.c_str(), 0755);
    }
}

// A save over an existing file keeps its owner, group and mode as far as the saver may give
// them to the new file: root keeps all three, a member of the file's group keeps the group,
// and a saver who may give neither still saves, the file then being the saver's.
TEST(SafeFileWriter, OwnerGroupAndModeAreKeptWhereTheSaverMaySetThem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: only root makes files of other users and groups";
    const uid_t nobody = kxtest::UnprivilegedUid();
    const gid_t nogroup = kxtest::UnprivilegedGid();
    const gid_t shared = 4321;  // a group the unprivileged saver joins for one case
    struct Case {
        const char* Name;
        uid_t Uid;        // the target's owner, group and mode before the save
        gid_t Gid;
        unsigned FileMode;
        bool ByRoot;      // else the unprivileged user saves, in a folder of theirs
        uid_t SavedUid;   // after it
        gid_t SavedGid;
    };
    const Case cases[] = {
        {"another's file saved by root", nobody, nogroup, 0640, true, nobody, nogroup},
        {"another's set-group-id file saved by root", nobody, nogroup, 02750, true, nobody, nogroup},
        {"a file of the saver's group, owned by another", 0, shared, 0664, false, nobody, shared},
        {"another's file of another group, which the saver may write", 0, 0, 0666, false, nobody, nogroup},
    };
    kxtest::TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string dir = top.file(std::to_string(&c - cases) + "/");
        const std::string target = dir + "a.bin";
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        if (!c.ByRoot)
            ASSERT_EQ(::chown(dir.c_str(), nobody, nogroup), 0);
        kxtest::WriteFileBytes(target, "old");
        ASSERT_EQ(::chown(target.c_str(), c.Uid, c.Gid), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.FileMode), 0);
        const auto save = [&]() -> std::string {
            TKXSafeFileWriter::WriteFile(target, "new", 3);
            return "";
        };
        EXPECT_EQ(c.ByRoot ? save() : kxtest::RunUnprivileged(save, {shared}), "");
        EXPECT_EQ(kxtest::ReadFileBytes(target), "new");
        struct stat st{};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.SavedUid);
        EXPECT_EQ(st.st_gid, c.SavedGid);
        EXPECT_EQ(st.st_mode & 07777, c.FileMode);
        EXPECT_EQ(kxtest::DirEntries(dir), std::vector<std::string>{"a.bin"});
    }
}

// Saves as an unprivileged user killed at random moments, some from the start of the save
// and some from the moment the target first changes: the target holds its old content or
// the new one, never a mix, wherever the folder's rights send the save.
TEST(SafeFileWriter, KillsAtRandomMomentsLeaveTheOldOrTheNewContent)
{
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* Name;
        unsigned FolderMode;
        bool OthersFile;  // a file of root's (mode 0666) in a sticky folder of root's
    };
    const Case cases[] = {
        {"a writable folder", 0755, false},
        {"a read-only folder", 0555, false},
        {"another's file in a sticky folder", 01777, true},
    };
    // Contents of different sizes whose bytes differ everywhere: a mix shows.
    std::string old(1 << 20, 0), fresh(3 << 20, 0);
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = char(i * 7 + 1);
    for (size_t i = 0; i < fresh.size(); ++i)
        fresh[i] = char(i * 7 + 2);
    std::mt19937 random(20261214);
    kxtest::TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.OthersFile && !root) {
            std::printf("%s left out: only root makes another user's files\n", c.Name);
            continue;
        }
        const std::string dir = top.file(std::to_string(&c - cases) + "/");
        const std::string target = dir + "a.bin";
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        kxtest::WriteFileBytes(target, old);
        ASSERT_EQ(::chmod(target.c_str(), c.OthersFile ? 0666 : 0600), 0);
        if (!c.OthersFile) {
            ASSERT_EQ(::chown(target.c_str(), kxtest::UnprivilegedUid(), kxtest::UnprivilegedGid()), 0);
            ASSERT_EQ(::chown(dir.c_str(), kxtest::UnprivilegedUid(), kxtest::UnprivilegedGid()), 0);
        }
        ASSERT_EQ(::chmod(dir.c_str(), c.FolderMode), 0);
        // The first save runs whole and gives the span of the kills from the start.
        int mixed = 0, saved = 0;
        bool dropped = true;
        kxtest::KillAtRandomMoments(
            25, random, target,
            [&] {
                if (!kxtest::DropRootRights())
                    return 4;
                try {
                    TKXSafeFileWriter::WriteFile(target, fresh.data(), static_cast<int64_t>(fresh.size()));
                } catch (const EFCreateError&) {
                    return 3;
                }
                return 0;
            },
            [&](int Attempt, int Status) {
                if (WIFEXITED(Status) && WEXITSTATUS(Status) == 4)
                    return dropped = false;
                EXPECT_FALSE(WIFEXITED(Status) && WEXITSTATUS(Status) != 0 && WEXITSTATUS(Status) != 3)
                    << "the child ended with " << WEXITSTATUS(Status);
                if (Attempt == 0)
                    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == (c.FolderMode == 0755 ? 0 : 3))
                        << "saved in a writable folder, refused in the others";
                const std::string now = kxtest::ReadFileBytes(target);
                if (now == fresh)
                    ++saved;
                else if (now != old)
                    ++mixed;
                if (now != old)
                    kxtest::WriteFileBytes(target, old);
                // A refused save leaves nothing beside the target. A save that runs may leave its
                // new file under its short name when the kill falls between its naming and the
                // rename.
                if (c.FolderMode != 0755)
                    EXPECT_EQ(kxtest::DirEntries(dir), std::vector<std::string>{"a.bin"});
                else
                    for (const std::string& name : kxtest::DirEntries(dir))
                        if (name != "a.bin")
                            ::unlink((dir + name).c_str());
                return true;
            });
        if (!dropped)
            GTEST_SKIP() << "root's rights cannot be given up here";
        EXPECT_EQ(mixed, 0) << "saves torn by a kill";
        if (c.FolderMode != 0755)
            EXPECT_EQ(saved, 0);
        ::chmod(dir.c_str(), 0755);
    }
}

// The new file reaches the disk before it takes the target's name, and the folder after.
TEST(SafeFileWriter, FlushesTheFileBeforeTheRenameAndTheFolderAfter)
{
    kxtest::TempDir dir;
    gWatched = dir.file("a.bin");
    for (bool named : {false, true}) {
        for (bool old : {false, true}) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + (old ? ", over a file" : ", a new file"));
            const TNamedFilesOnly mode(named);
            ::unlink(gWatched.c_str());
            if (old)
                kxtest::WriteFileBytes(gWatched, "old");
            const ino_t previous = Inode(gWatched);
            std::vector<TSync> syncs;
            gSyncs = &syncs;
            TKXSafeFileWriter::WriteFile(gWatched, "new", 3);
            gSyncs = nullptr;
            const ino_t now = Inode(gWatched);
            ASSERT_EQ(syncs.size(), 2u);
            EXPECT_FALSE(syncs[0].Folder);
            EXPECT_EQ(syncs[0].Flushed, now);
            EXPECT_EQ(syncs[0].WatchedThen, previous) << "flushed while the old name still held the old file";
            EXPECT_TRUE(syncs[1].Folder);
            EXPECT_EQ(syncs[1].Flushed, Inode(dir.path()));
            EXPECT_EQ(syncs[1].WatchedThen, now);
        }
    }
}

// A full disk fails the save with the file's name and the system's reason; the old file
// stays and nothing else does.
TEST(SafeFileWriter, AFullDiskSaysSoAndKeepsTheOldFile)
{
    kxtest::SmallDisk disk(1 << 20);
    if (!disk.Mounted())
        GTEST_SKIP() << kxtest::kNoSmallDisk;
    const std::string target = disk.file("a.bin");
    kxtest::WriteFileBytes(target, "precious");
    disk.Fill(16 << 10);
    const std::string big(256 << 10, 'z');
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        const TNamedFilesOnly mode(named);
        try {
            TKXSafeFileWriter::WriteFile(target, big.data(), static_cast<int64_t>(big.size()));
            ADD_FAILURE() << "saved on a full disk";
        } catch (const EWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot write \"" + target + "\": " + std::strerror(ENOSPC));
        }
        EXPECT_EQ(kxtest::ReadFileBytes(target), "precious");
        EXPECT_EQ(kxtest::DirEntries(disk.path()), std::vector<std::string>{"a.bin"});
    }
}

// An edit reads the file through the descriptor it opened at its start: through a link, the
// file the link names, which the commit replaces while the link stays a link, with the
// file's mode. A file that is not there is refused as an open is, and nothing is made.
TEST(SafeFileWriter, AnEditReadsAndReplacesTheFileItOpened)
{
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("real.bin"), "old");
    ASSERT_EQ(::chmod(dir.file("real.bin").c_str(), 0604), 0);
    ASSERT_EQ(::symlink("real.bin", dir.file("link.bin").c_str()), 0);
    {
        TKXSafeFileEdit edit(dir.file("link.bin"));
        char read[4] = {};
        EXPECT_EQ(edit.Source()->Read(read, 4), 3);
        EXPECT_STREQ(read, "old");
        edit.Stream()->WriteBuffer("new", 3);
        edit.Commit();
    }
    EXPECT_EQ(kxtest::ReadFileBytes(dir.file("real.bin")), "new");
    EXPECT_EQ(Mode(dir.file("real.bin")), 0604u);
    struct stat st{};
    ASSERT_EQ(::lstat(dir.file("link.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    try {
        TKXSafeFileEdit edit(dir.file("none.bin"));
        ADD_FAILURE() << "a missing file was edited";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + dir.file("none.bin") + "\". " + std::strerror(ENOENT));
    }
    EXPECT_EQ(kxtest::DirEntries(dir.path()), (std::vector<std::string>{"link.bin", "real.bin"}));
}
