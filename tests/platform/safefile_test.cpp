// The safe file writer every save goes through: the target changes only on a commit of
// a complete file, keeps its permissions, and a failed save leaves it and no stray file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
        // Written but not committed: the old file stays and the new one goes.
        TKXSafeFileWriter file(target);
        file.Stream()->WriteBuffer("new", 3);
        EXPECT_EQ(kxtest::ReadFileBytes(target), "old content");
        EXPECT_EQ(kxtest::DirEntries(dir.path()).size(), 2u);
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
