// Sizes past the limits fail cleanly: the allocation raises EOutOfMemory and the image
// is left empty and usable.
#include <gtest/gtest.h>

#include "core/bitmap.h"
#include "platform/exceptions.h"

TEST(HostileBitmap, SizeLimitLeavesTheImageEmpty)
{
    TKXBitmap b(4, 4, kx24RGB);
    EXPECT_THROW(b.Allocate(60000, 60000, kx48RGB), EOutOfMemory);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_THROW(b.Allocate(400000000, 1, kx48RGB), EOutOfMemory);  // row over 2^31 - 1 bytes
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.GetRowLen(), 0);
    b.Allocate(2, 2, kx8g);  // still usable
    EXPECT_FALSE(b.IsEmpty());
}

TEST(HostileBitmap, LimitIsASetting)
{
    const int64_t old = kxgMaxImageBytes;
    kxgMaxImageBytes = 1000;
    TKXBitmap b;
    EXPECT_THROW(b.Allocate(100, 11, kx8g), EOutOfMemory);  // 1100 bytes
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_NO_THROW(b.Allocate(100, 10, kx8g));
    kxgMaxImageBytes = old;
}
