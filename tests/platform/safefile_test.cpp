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
#include <cstring>
#include <string>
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

    // The rename fails (a folder stands in the target's place): the error names the target.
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

TEST(SafeFileWriter, ALinkStaysALink)
{
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("real.bin"), "old");
    ASSERT_EQ(::symlink("real.bin", dir.file("link.bin").c_str()), 0);
    TKXSafeFileWriter::WriteFile(dir.file("link.bin"), "new", 3);
    struct stat st{};
    ASSERT_EQ(::lstat(dir.file("link.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(kxtest::ReadFileBytes(dir.file("real.bin")), "new");
    EXPECT_EQ(kxtest::DirEntries(dir.path()), (std::vector<std::string>{"link.bin", "real.bin"}));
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

// The user's rights decide: a file the user may not write is refused with the file-creation
// error naming it; a writable file in a folder the user may not write (or, in a sticky
// folder, another's) is rewritten in place and stays the same file with its mode and owner.
// Root may write anything, so the saves run as an unprivileged user.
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
    };
    const Case cases[] = {
        {"a read-only file in a writable folder", true, 0444, false, 0755, false, false},
        {"a writable file in a read-only folder", true, 0640, false, 0555, false, true},
        {"a read-only file in a read-only folder", true, 0444, false, 0555, false, false},
        {"a new file in a read-only folder", false, 0, false, 0555, false, false},
        {"another's writable file in a sticky folder", true, 0666, true, 01777, true, true},
        {"a writable file in a writable folder", true, 0600, false, 0755, false, true},
    };
    kxtest::TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if ((c.OthersFile || c.OthersFolder) && !root)
            continue;  // only root can make another's files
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
        const std::string report = kxtest::RunUnprivileged([&]() -> std::string {
            try {
                TKXSafeFileWriter::WriteFile(target, "new content", 11);
                return c.Saves ? "" : "saved";
            } catch (const EFCreateError& e) {
                if (c.Saves)
                    return std::string("refused: ") + e.what();
                if (e.path != target || std::string(e.what()).find(std::strerror(EACCES)) == std::string::npos)
                    return std::string("refused with ") + e.what();
                return "";
            }
        });
        EXPECT_EQ(report, "");
        EXPECT_EQ(kxtest::ReadFileBytes(target), c.Saves ? "new content" : c.Old ? "old" : "");
        EXPECT_EQ(kxtest::DirEntries(dir), c.Old || c.Saves ? std::vector<std::string>{"a.bin"} : std::vector<std::string>{});
        if (c.Old) {
            EXPECT_EQ(Mode(target), c.FileMode);
            if (c.FolderMode != 0755)
                EXPECT_EQ(Inode(target), before) << "the same file, rewritten in place";
        }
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
