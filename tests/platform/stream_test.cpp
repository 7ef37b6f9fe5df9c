// File and memory streams: counted transfers, 64-bit seeks, exclusive creation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>
#include <unistd.h>

#include "bench/counting_stream.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "test_support.h"

TEST(FileStream, CreateWriteSeekRead)
{
    kxtest::TempDir dir;
    const std::string name = dir.file("a.bin");
    {
        TFileStream f(name, fmCreate);
        f.WriteBuffer("0123456789", 10);
        EXPECT_EQ(f.GetSize(), 10);
        EXPECT_EQ(f.Seek(-3, soEnd), 7);
        char c[3];
        f.ReadBuffer(c, 3);
        EXPECT_EQ(std::memcmp(c, "789", 3), 0);
        EXPECT_THROW(f.ReadBuffer(c, 1), EReadError);
        // Positions beyond 4 GiB are carried whole.
        EXPECT_EQ(f.Seek(int64_t(5) << 32, soBeginning), int64_t(5) << 32);
    }
    TFileStream r(name, fmOpenRead);
    EXPECT_EQ(r.Write("x", 1), 0);
    EXPECT_THROW(r.WriteBuffer("x", 1), EWriteError);
}

// A stream opened for reading reads ahead: a random walk of small and large reads and seeks
// from every origin gives the file's bytes and positions, as a memory copy of it does.
TEST(FileStream, ReadAheadKeepsPositionsAndBytes)
{
    kxtest::TempDir dir;
    const std::string name = dir.file("walk.bin");
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char((i * 131 + i / 977) & 0xFF);
    kxtest::WriteFileBytes(name, data);
    TFileStream f(name, fmOpenRead);
    std::mt19937 rng(7);
    int64_t pos = 0;
    const int64_t size = int64_t(data.size());
    std::vector<char> buf(200000);
    for (int step = 0; step < 3000; ++step) {
        const unsigned what = rng() % 8;
        if (what < 5) {
            const int64_t n = what == 4 ? int64_t(rng() % 150000) : int64_t(rng() % 700);
            const int64_t got = f.Read(buf.data(), n);
            const int64_t want = std::clamp<int64_t>(size - pos, 0, n);
            ASSERT_EQ(got, want) << "step " << step;
            ASSERT_EQ(std::memcmp(buf.data(), data.data() + pos, size_t(got)), 0) << "step " << step;
            pos += got;
        } else if (what == 5) {
            pos = int64_t(rng() % (data.size() + 10));
            ASSERT_EQ(f.Seek(pos, soBeginning), pos);
        } else if (what == 6) {
            const int64_t d = int64_t(rng() % 2000) - std::min<int64_t>(pos, 1000);
            pos += d;
            ASSERT_EQ(f.Seek(d, soCurrent), pos);
        } else {
            const int64_t back = int64_t(rng() % 5000);
            pos = size - back;
            ASSERT_EQ(f.Seek(-back, soEnd), pos);
        }
        ASSERT_EQ(f.GetPosition(), pos);
    }
    EXPECT_EQ(f.Seek(-1, soBeginning), -1);
    EXPECT_EQ(f.GetSize(), size);
}

// What a stream opened for reading takes from its file: a seek moves the position only, so a
// reader that looks at the file's end and comes back reads nothing again; a few bytes read
// far from the last read (a walk over a TIFF's directories) take a small block, not a whole
// read-ahead; reading on grows the block again, so reading the file through takes it once,
// in few reads.
TEST(FileStream, ReadAheadTakesWhatReadingOnNeeds)
{
    kxtest::TempDir dir;
    const std::string name = dir.file("big.bin");
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char((i * 7 + i / 251) & 0xFF);
    kxtest::WriteFileBytes(name, data);
    char b[16];
    {
        TKXCountingFileStream f(name);
        ASSERT_EQ(f.Read(b, 10), 10);
        const int64_t held = f.Total;
        EXPECT_EQ(f.Seek(-4, soEnd), int64_t(data.size()) - 4);
        EXPECT_EQ(f.Seek(5, soBeginning), 5);
        ASSERT_EQ(f.Read(b, 5), 5);
        EXPECT_EQ(std::memcmp(b, data.data() + 5, 5), 0);
        EXPECT_EQ(f.Total, held) << "the bytes held were read again";
        EXPECT_LE(held, 4096);
        // Written over while open (in place, as another program does): the bytes held are
        // not the file's any more, and it is read again.
        std::string other = data;
        other[5] = char(data[5] ^ 0x55);
        kxtest::WriteFileBytes(name, other.substr(0, 100000));
        f.Seek(0, soEnd);
        EXPECT_EQ(f.Seek(5, soBeginning), 5);
        ASSERT_EQ(f.Read(b, 1), 1);
        EXPECT_EQ(b[0], other[5]);
        kxtest::WriteFileBytes(name, data);
    }
    {
        TKXCountingFileStream f(name);
        for (int i = 0; i < 100; ++i) {
            f.SetPosition(int64_t(i) * 10000 + 3);
            ASSERT_EQ(f.Read(b, 6), 6);
            ASSERT_EQ(std::memcmp(b, data.data() + i * 10000 + 3, 6), 0) << i;
        }
        EXPECT_LE(f.Total, 100 * 1024) << "a block of " << f.Total / 100 << " bytes for each 6 read";
    }
    {
        TKXCountingFileStream f(name);
        std::string back;
        int64_t n = 0;
        while ((n = f.Read(b, 13)) > 0)
            back.append(b, size_t(n));
        EXPECT_EQ(back, data);
        EXPECT_EQ(f.Total, int64_t(data.size()));
        EXPECT_LE(f.Reads, int64_t(data.size()) / (64 << 10) + 12);
    }
}

TEST(FileStream, OpenErrorsCarryTheReason)
{
    kxtest::TempDir dir;
    EXPECT_THROW(TFileStream(dir.file("missing"), fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(dir.path(), fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(dir.file("no/such/dir"), fmCreate), EFCreateError);
}

// A named pipe, a socket or a folder is refused at once: opening a named pipe for reading
// would wait for a writer that never comes (a loader given one would hang). A device is
// opened (the full device stands for a full disk). An open that waits fails in seconds.
TEST(FileStream, PipesSocketsAndFoldersAreRefusedAtOnce)
{
    kxtest::TempDir dir;
    for (const kxtest::TSpecialFile& c : kxtest::SpecialFiles()) {
        SCOPED_TRACE(c.Name);
        if (std::string(c.Kind) == "a character device")
            continue;
        const std::string target = kxtest::MakeSpecialFile(c, dir.path());
        if (target.empty())
            continue;
        std::string why;  // of the refusal to read
        for (const unsigned mode : {unsigned(fmOpenRead), unsigned(fmOpenReadWrite), unsigned(fmOpenWrite)}) {
            bool refused = false;
            const auto open = [&] {
                try {
                    TFileStream s(target, mode);
                } catch (const EFOpenError& e) {
                    refused = true;
                    if (mode == fmOpenRead)
                        why = e.what();
                }
            };
            EXPECT_TRUE(kxtest::EndsWithin(5, open, target)) << "the open waited, mode " << mode;
            EXPECT_TRUE(refused) << mode;
        }
        // What the refusal of a pipe says: what it is.
        if (std::string(c.Kind) == "a named pipe")
            EXPECT_EQ(why, "Cannot open file \"" + target + "\". It is " + c.Kind + ", which is not opened");
        ::unlink(dir.file("special").c_str());
        ::rmdir(dir.file("special").c_str());
        ::unlink(dir.file("link").c_str());
    }
}

TEST(FileStream, ExclusiveCreateRefusesExistingNamesAndLinks)
{
    kxtest::TempDir dir;
    const std::string name = dir.file("x.tmp");
    { TFileStream f(name, fmCreateExclusive); }
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    try {
        TFileStream again(name, fmCreateExclusive);
        FAIL() << "existing name accepted";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.error_code, EEXIST);
    }
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    EXPECT_THROW(TFileStream(dir.file("link"), fmCreateExclusive), EFCreateError);
    EXPECT_FALSE(std::ifstream(dir.file("target")).good());
}

TEST(MemoryStream, GrowsZeroFillsGapsAndClampsReads)
{
    TMemoryStream m;
    m.SetPosition(4);
    m.WriteBuffer("ab", 2);
    ASSERT_EQ(m.GetSize(), 6);
    const auto* p = static_cast<const uint8_t*>(m.Memory());
    EXPECT_EQ(std::memcmp(p, "\0\0\0\0ab", 6), 0);
    char buf[8];
    m.SetPosition(5);
    EXPECT_EQ(m.Read(buf, 8), 1);
    m.SetPosition(-1);
    EXPECT_EQ(m.Read(buf, 8), 0);
    EXPECT_EQ(m.Write(buf, 1), 0);
    m.SetSize(2);
    EXPECT_EQ(m.GetSize(), 2);
    EXPECT_EQ(m.Seek(0, soEnd), 2);
}

TEST(MemoryStream, ReservedRoomIsTakenOnlyAsFarAsCommitted)
{
    TMemoryStream m;
    m.WriteBuffer("abcdef", 6);
    m.SetPosition(2);
    uint8_t* room = m.Reserve(100000);  // grows the block; the size stays
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(m.GetSize(), 6);
    std::memcpy(room, "XY", 2);
    m.Commit(2);
    EXPECT_EQ(m.GetPosition(), 4);
    EXPECT_EQ(m.GetSize(), 6);  // written over, not past the end
    EXPECT_EQ(std::string(static_cast<const char*>(m.Memory()), 6), "abXYef");
    m.SetPosition(9);  // past the end: the gap reads as zeros once room is taken there
    std::memset(m.Reserve(3), 'z', 3);
    m.Commit(3);
    EXPECT_EQ(m.GetSize(), 12);
    EXPECT_EQ(std::string(static_cast<const char*>(m.Memory()), 12), std::string("abXYef\0\0\0zzz", 12));
    EXPECT_EQ(m.Reserve(0), nullptr);
    m.SetPosition(-1);
    EXPECT_EQ(m.Reserve(4), nullptr);
}
