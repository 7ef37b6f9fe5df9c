// The raw image record: layout, read by an independent script, and round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "platform/stream.h"
#include "rawrecord_support.h"
#include "test_support.h"

TEST(RawRecordInterop, LayoutReadByPythonStruct)
{
    TKXBitmap b(10, 2, kx24RGB);
    b.SetPixels_kx24RGB(0, 0, Kestrixproc::CreateRGB(1, 2, 3));
    b.SetPixels_kx24RGB(9, 1, Kestrixproc::CreateRGB(7, 8, 9));
    ASSERT_EQ(b.CalcRAWSize(), 140);
    std::vector<uint8_t> buf(140);
    ASSERT_TRUE(b.SaveRAWToBufferOrStream(buf.data(), 140, nullptr));
    EXPECT_FALSE(b.SaveRAWToBufferOrStream(buf.data(), 139, nullptr));  // too small: nothing written
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("r.raw"), std::string(buf.begin(), buf.end()));
    const std::string script =
        "import struct, sys\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "assert len(d) == 140, len(d)\n"
        "assert d[:12] == b'TKXBITMAPRAW'\n"
        "ver, n = struct.unpack_from('<ii', d, 12)\n"
        "w, h = struct.unpack_from('<ii', d, 20)\n"
        "fmt, full = d[28], d[29]\n"
        "align, = struct.unpack_from('<i', d, 71)\n"
        "assert (ver, n, w, h, fmt, align) == (0, 0, 10, 2, 5, 32), (ver, n, w, h, fmt, align)\n"
        "assert d[75:78] == bytes([3, 2, 1])\n"              // top row first, blue first
        "assert d[75 + 32 + 27:75 + 32 + 30] == bytes([9, 8, 7])\n"
        "assert d[139] == 0\n"                                // no alpha
        "print('ok')\n";
    kxtest::WriteFileBytes(dir.file("check.py"), script);
    std::string out;
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("check.py") + " " + dir.file("r.raw") + " 2>&1", &out), 0) << out;
}

TEST(RawRecord, EveryFormatRoundTripsThroughBufferAndStream)
{
    for (int f = kx1g; f <= kxCIELab; ++f) {
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(testing::Message() << "format " << f << " alpha " << alpha);
            auto src = kxtest::PatternImage(static_cast<TKXPixelFormat>(f), 13, 5, alpha);
            const int64_t size = src->CalcRAWSize();
            std::vector<uint8_t> buf(static_cast<size_t>(size));
            ASSERT_TRUE(src->SaveRAWToBufferOrStream(buf.data(), size, nullptr));
            TMemoryStream ms;
            ASSERT_TRUE(src->SaveRAWToBufferOrStream(nullptr, 0, &ms));
            ASSERT_EQ(ms.GetSize(), size);
            EXPECT_EQ(std::memcmp(ms.Memory(), buf.data(), buf.size()), 0);

            TKXBitmap fromBuf, fromStream(3, 3, kx8g);
            ASSERT_TRUE(fromBuf.LoadRAWFromBufferOrStream(buf.data(), size, nullptr));
            ms.SetPosition(0);
            ASSERT_TRUE(fromStream.LoadRAWFromBufferOrStream(nullptr, 0, &ms));
            EXPECT_EQ(ms.GetPosition(), size);
            for (TKXBitmap* b : {&fromBuf, &fromStream}) {
                ASSERT_EQ(b->GetPixelFormat(), f);
                ASSERT_EQ(b->GetWidth(), 13);
                ASSERT_EQ(b->GetHeight(), 5);
                for (int y = 0; y < 5; ++y)
                    ASSERT_EQ(std::memcmp(b->GetScanLine(y), src->GetScanLine(y), src->GetRowLen()), 0);
                EXPECT_EQ(b->GetHasAlphaChannel(), alpha);
                if (alpha) {
                    EXPECT_EQ(b->GetAlpha(12, 4), src->GetAlpha(12, 4));
                }
                EXPECT_EQ(b->QuantizerColors, 17);
                EXPECT_EQ(b->BlackValue, 0.25);
                EXPECT_EQ(b->WhiteValue, 0.75);
                EXPECT_EQ(b->GetChannelOffset(1), -3);
                EXPECT_TRUE(b->GetHasChannelOffset());
                EXPECT_EQ(b->Contrast, 12);
                if (f == kx8p) {
                    EXPECT_EQ(b->GetPalette(200), src->GetPalette(200));
                }
                // Saving again gives the same bytes.
                std::vector<uint8_t> again(static_cast<size_t>(b->CalcRAWSize()));
                ASSERT_TRUE(b->SaveRAWToBufferOrStream(again.data(), static_cast<int64_t>(again.size()), nullptr));
                EXPECT_EQ(again, buf);
            }
        }
    }
}

TEST(RawRecord, KeepsLocationAndDitherOfTheLoadingImage)
{
    auto src = kxtest::PatternImage(kx24RGB, 4, 4, false);
    TMemoryStream ms;
    src->SaveRAWToBufferOrStream(nullptr, 0, &ms);
    TKXBitmap t(2, 2, kx24RGB);
    t.SetLocation(kxTBitmap);
    t.DitherMethod = kxOrdered;
    ms.SetPosition(0);
    ASSERT_TRUE(t.LoadRAWFromBufferOrStream(nullptr, 0, &ms));
    EXPECT_EQ(t.GetLocation(), kxTBitmap);
    EXPECT_EQ(t.DitherMethod, kxOrdered);
    EXPECT_EQ(t.GetPixels(3, 3), src->GetPixels(3, 3));
}
