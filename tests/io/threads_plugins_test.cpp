// A plug-in format that is not thread-safe is entered by one job at a time.
#include <gtest/gtest.h>

#include <string>

#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "plugins_support.h"
#include "test_support.h"

namespace {

TEST(ExtIOPluginJobs, TwoJobsOnALockedFormatNeverOverlap)
{
    ASSERT_GT(kxplug::TwoFormatId(), 0);
    kxtest::TempDir dir;
    TKXBitmap image(3, 2, kx24RGB);
    {
        TKestrixIO io;
        io.SetKXBitmap(&image);
        io.SaveToFile(dir.file("p.kt1"));
        ASSERT_FALSE(io.Aborting);
    }
    *kxplug::Var<int>(KXT_TWO_PATH, "KXT_SleepMs") = 150;
    *kxplug::Var<int>(KXT_TWO_PATH, "KXT_MaxInside") = 0;
    TKXBitmap a(1, 1, kx24RGB), b(1, 1, kx24RGB);
    TKestrixIO ioA, ioB;
    ioA.SetKXBitmap(&a);
    ioB.SetKXBitmap(&b);
    for (TKestrixIO* io : {&ioA, &ioB}) {
        io->SetAsyncMode(true);
        io->LoadFromFile(dir.file("p.kt1"));
        io->LoadFromFile(dir.file("p.kt1"));
    }
    ioA.WaitThreads(false);
    ioB.WaitThreads(false);
    *kxplug::Var<int>(KXT_TWO_PATH, "KXT_SleepMs") = 0;
    EXPECT_FALSE(ioA.Aborting);
    EXPECT_FALSE(ioB.Aborting);
    EXPECT_EQ(a.GetWidth(), 3);
    EXPECT_EQ(b.GetWidth(), 3);
    EXPECT_EQ(*kxplug::Var<int>(KXT_TWO_PATH, "KXT_MaxInside"), 1);
}

}  // namespace
