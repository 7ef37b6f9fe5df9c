// Pixel memory under the address sanitizer: a byte just before or just after the rows of a
// pixel block or of a memory image is out of bounds, though the allocation behind them holds
// alignment slack on both sides.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/asan.h"
#include "core/bitmap.h"
#include "core/workbitmap.h"

namespace {

// One byte at Offset from the start of a fresh block of RowLen x Height bytes (used only
// where the address sanitizer runs, as is the next).
[[maybe_unused]] void TouchBlock(int64_t RowLen, int64_t Height, int64_t Offset)
{
    Kxcoreutils::TKXPixelBlock b = Kxcoreutils::KXAllocPixelBlock(RowLen, Height);
    volatile uint8_t* p = b.get();
    p[Offset] = 1;
}

// One byte at Offset from the start of the rows of a fresh Width x 3 grey image (the
// bottom row first in memory) made by Allocator.
[[maybe_unused]] void TouchImage(int Width, TKXMemoryAllocator Allocator, int64_t Offset)
{
    TKXBitmap b;
    b.MemoryAllocator = Allocator;
    b.Allocate(Width, 3, kx8g);
    volatile uint8_t* p = b.GetScanLine(2);
    p[Offset] = 1;
}

}  // namespace

TEST(HostilePixelBlock, BytesBesideTheRowsAreOutOfBounds)
{
#ifndef KX_ASAN
    GTEST_SKIP() << "only the address-sanitizer build sees these accesses";
#else
    const char* const report = "use-after-poison|heap-buffer-overflow";
    // Row lengths that end the rows inside an 8-byte granule and on its edge.
    for (const int64_t rowLen : {4, 8}) {
        SCOPED_TRACE(rowLen);
        TouchBlock(rowLen, 3, 0);
        TouchBlock(rowLen, 3, rowLen * 3 - 1);
        EXPECT_DEATH(TouchBlock(rowLen, 3, rowLen * 3), report);
        EXPECT_DEATH(TouchBlock(rowLen, 3, -1), report);
        for (const TKXMemoryAllocator a : {kxmaVCL, kxmaSystem}) {
            TouchImage(int(rowLen), a, 0);
            TouchImage(int(rowLen), a, rowLen * 3 - 1);
            EXPECT_DEATH(TouchImage(int(rowLen), a, rowLen * 3), report);
            // System pages are aligned already: the byte before them is their allocator's.
            if (a == kxmaVCL)
                EXPECT_DEATH(TouchImage(int(rowLen), a, -1), report);
        }
    }
#endif
}
