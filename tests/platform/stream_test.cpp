// File and memory streams: counted transfers, 64-bit seeks, exclusive creation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <unistd.h>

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

TEST(FileStream, OpenErrorsCarryTheReason)
{
    kxtest::TempDir dir;
    EXPECT_THROW(TFileStream(dir.file("missing"), fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(dir.path(), fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(dir.file("no/such/dir"), fmCreate), EFCreateError);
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
