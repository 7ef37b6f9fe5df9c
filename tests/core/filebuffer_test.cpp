// The temporary file store: names, exclusive creation, maps and copies.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/filebuffer.h"
#include "core/imagelist.h"
#include "platform/exceptions.h"
#include "test_support.h"

namespace {

class TempPathScope {
public:
    explicit TempPathScope(const std::string& Dir) : FOld(DefTEMPPATH) { DefTEMPPATH = Dir; }
    ~TempPathScope() { DefTEMPPATH = FOld; }

private:
    std::string FOld;
};

}  // namespace

TEST(TempFileNames, FollowTheRule)
{
    kxtest::TempDir dir;
    const std::string a = Kxcoreutils::KXGetTempFileName("IMG", dir.path());
    EXPECT_TRUE(std::regex_match(a, std::regex(dir.path() + "IMG-[0-9A-F]{8}\\.tmp")));
    // A folder without a final separator is glued to the prefix.
    const std::string b = Kxcoreutils::KXGetTempFileName("P", dir.path() + "sub");
    EXPECT_EQ(b.rfind(dir.path() + "subP-", 0), 0u);
    // An empty folder is the system's temporary folder.
    EXPECT_EQ(Kxcoreutils::KXGetTempFileName("x", "").find('/'), 0u);
    TempPathScope scope(dir.path() + "t");
    EXPECT_EQ(Kxcoreutils::KXGetTempFileName2().rfind(dir.path() + "t/kxtemp-", 0), 0u);
}

TEST(FileBuffer, AllocateSizesAndDeletes)
{
    kxtest::TempDir dir;
    TempPathScope scope(dir.path());
    TKXFileBuffer fb;
    fb.DeAllocate();  // never allocated: nothing happens
    ASSERT_TRUE(fb.AllocateFile(5000, "IMG"));
    EXPECT_TRUE(fb.IsAllocated());
    EXPECT_EQ(fb.GetFileName().rfind(dir.path() + "IMG-", 0), 0u);
    // Unlinked at once: the folder never lists it, its descriptor alone reaches it.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    struct stat st;
    ASSERT_EQ(fstat(fb.Handle(), &st), 0);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(st.st_size, 5000);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(kxtest::ReadFileBytes(fb.GetOpenPath()), std::string(5000, '\0'));
    const std::string name = fb.GetFileName();
    fb.DeAllocate();
    EXPECT_FALSE(fb.IsAllocated());
    EXPECT_EQ(fb.Handle(), -1);
    EXPECT_EQ(fb.GetOpenPath(), "");
    EXPECT_NE(stat(name.c_str(), &st), 0);
    EXPECT_EQ(fb.GetFileName(), name);

    TempPathScope missing(dir.path() + "no/such/");
    EXPECT_FALSE(fb.AllocateFile(10, "IMG"));
    EXPECT_FALSE(fb.AllocateFile(-1, "IMG"));
}

TEST(FileBuffer, MapAccessRules)
{
    kxtest::TempDir dir;
    TempPathScope scope(dir.path());
    TKXFileBuffer fb;
    ASSERT_TRUE(fb.AllocateFile(16, "T"));
    {
        uint8_t* w = fb.Map(0, 16, kxdWrite);
        std::memset(w, 'a', 16);
        fb.UnMap(w);
    }
    // A write-only map is not read: it starts zeroed whatever the file holds.
    uint8_t* w = fb.Map(4, 4, kxdWrite);
    EXPECT_EQ(std::memcmp(w, "\0\0\0\0", 4), 0);
    std::memcpy(w, "WWWW", 4);
    // A read-only map is never written back.
    uint8_t* r = fb.Map(0, 8, kxdRead);
    EXPECT_EQ(std::memcmp(r, "aaaaaaaa", 8), 0);
    std::memcpy(r, "RRRRRRRR", 8);
    EXPECT_EQ(kxtest::ReadFileBytes(fb.GetOpenPath()), std::string(16, 'a'));  // nothing written yet
    fb.UnMap(r);
    fb.UnMap(w);
    EXPECT_EQ(kxtest::ReadFileBytes(fb.GetOpenPath()), "aaaaWWWWaaaaaaaa");
    // Of two overlapping writable maps, the first one mapped wins at UnMapAll.
    uint8_t* first = fb.Map(0, 4, kxdReadWrite);
    uint8_t* second = fb.Map(2, 4, kxdReadWrite);
    std::memcpy(first, "1111", 4);
    std::memcpy(second, "2222", 4);
    EXPECT_EQ(fb.MapCount(), 2);
    fb.UnMapAll();
    EXPECT_EQ(kxtest::ReadFileBytes(fb.GetOpenPath()), "111122WWaaaaaaaa");
    uint8_t stray[4];
    EXPECT_THROW(fb.UnMap(stray), EListError);
}

TEST(FileBuffer, CopyToWholeAndPart)
{
    kxtest::TempDir dir;
    TempPathScope scope(dir.path());
    TKXFileBuffer a, b;
    ASSERT_TRUE(a.AllocateFile(10, "A"));
    ASSERT_TRUE(b.AllocateFile(20, "B"));
    uint8_t* p = a.Map(0, 10, kxdWrite);
    std::memcpy(p, "0123456789", 10);
    uint8_t* q = b.Map(0, 20, kxdWrite);
    std::memset(q, 'b', 20);
    // Pending maps of both stores reach the disk first.
    a.CopyTo(&b, 2, 3);
    EXPECT_EQ(b.MapCount(), 0);
    EXPECT_EQ(kxtest::ReadFileBytes(b.GetOpenPath()), "bb234bbbbbbbbbbbbbbb");
    const std::string nameB = b.GetFileName();
    a.CopyTo(&b, 0, 10);  // the whole file: b becomes a copy
    EXPECT_EQ(kxtest::ReadFileBytes(b.GetOpenPath()), "0123456789");
    EXPECT_EQ(b.GetFileName(), nameB);
    // Both stay usable.
    uint8_t* r = b.Map(5, 2, kxdRead);
    EXPECT_EQ(std::memcmp(r, "56", 2), 0);
    b.UnMap(r);
    TKXFileBuffer none;
    a.CopyTo(&none, 0, 10);  // nothing unless both are allocated
    EXPECT_FALSE(none.IsAllocated());
}

// Two processes drawing names from generators in the same state still never share a
// file: creation is exclusive and the loser draws again.
TEST(FileBuffer, TwoProcessesNeverShareAFile)
{
    kxtest::TempDir dir;
    TempPathScope scope(dir.path());
    Kxcoreutils::KXGetTempFileName("warm", dir.path());  // both children inherit this state
    constexpr int kBatches = 10, kPerBatch = 500;
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rlimit lim;
            if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 2048) {
                lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 2048);
                setrlimit(RLIMIT_NOFILE, &lim);
            }
            const pid_t me = getpid();
            for (int batch = 0; batch < kBatches; ++batch) {
                std::vector<std::unique_ptr<TKXFileBuffer>> stores;
                for (int i = 0; i < kPerBatch; ++i) {
                    auto fb = std::make_unique<TKXFileBuffer>();
                    if (!fb->AllocateFile(sizeof me, "IMG"))
                        _exit(2);
                    uint8_t* p = fb->Map(0, sizeof me, kxdWrite);
                    std::memcpy(p, &me, sizeof me);
                    fb->UnMap(p);
                    stores.push_back(std::move(fb));
                }
                for (auto& fb : stores) {
                    uint8_t* p = fb->Map(0, sizeof me, kxdRead);
                    pid_t owner;
                    std::memcpy(&owner, p, sizeof owner);
                    fb->UnMap(p);
                    if (owner != me)
                        _exit(3);
                }
            }
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// A process killed with SIGKILL runs no destructor: its image files, an image kept in a
// file and an image list's file, must still be gone with it.
TEST(FileBuffer, NothingLeftWhenTheProcessIsKilled)
{
    kxtest::TempDir dir;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kxtest::ThresholdScope scope(1, dir.path());
        TKXBitmap image(64, 48, kx24RGB);
        TKXVirtualImageList list("ILIST");
        list.AddKXBitmap(&image);
        const char ok = image.GetLocation() == kxFile && list.IsAllocated() ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1)
            _exit(2);
        for (;;)
            pause();
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    EXPECT_EQ(ok, 'y');
    // The child holds both files open, and the folder lists neither.
    EXPECT_EQ(kxtest::OpenFilesIn(dir.path(), "", child), 2);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
