// Raw records that are cut short or lie about their sizes are refused, and the image
// that was asked to load them stays as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bitmap.h"
#include "platform/stream.h"
#include "rawrecord_support.h"

namespace {

std::vector<uint8_t> Record(TKXBitmap& b)
{
    std::vector<uint8_t> buf(static_cast<size_t>(b.CalcRAWSize()));
    b.SaveRAWToBufferOrStream(buf.data(), static_cast<int64_t>(buf.size()), nullptr);
    return buf;
}

// The image a failed load must leave untouched.
void ExpectUnchanged(TKXBitmap& b)
{
    ASSERT_EQ(b.GetPixelFormat(), kx8g);
    ASSERT_EQ(b.GetWidth(), 3);
    EXPECT_EQ(b.GetPixels_kx8(1, 1), 99);
    EXPECT_EQ(b.GetAlpha(2, 2), 5);
}

std::unique_ptr<TKXBitmap> Victim()
{
    auto b = std::make_unique<TKXBitmap>(3, 3, kx8g);
    b->SetPixels_kx8(1, 1, 99);
    b->SetAlpha(2, 2, 5);
    return b;
}

template <typename T> void Put(std::vector<uint8_t>& rec, size_t Offset, T Value)
{
    std::memcpy(rec.data() + Offset, &Value, sizeof Value);
}

}  // namespace

TEST(HostileRawRecord, EveryPrefixIsRefused)
{
    for (bool alpha : {false, true}) {
        auto src = kxtest::PatternImage(kx8p, 5, 3, alpha);
        const std::vector<uint8_t> rec = Record(*src);
        for (size_t len = 0; len < rec.size(); ++len) {
            auto b = Victim();
            ASSERT_FALSE(b->LoadRAWFromBufferOrStream(rec.data(), static_cast<int64_t>(len), nullptr)) << len;
            ExpectUnchanged(*b);
            TMemoryStream ms;
            ms.WriteBuffer(rec.data(), static_cast<int64_t>(len));
            ms.SetPosition(0);
            ASSERT_FALSE(b->LoadRAWFromBufferOrStream(nullptr, 0, &ms)) << len;
            ExpectUnchanged(*b);
        }
    }
}

TEST(HostileRawRecord, BadHeadersAreRefused)
{
    TKXBitmap plain(4, 2, kx24RGB);
    const std::vector<uint8_t> good = Record(plain);
    const size_t kW = 20, kH = 24, kFmt = 28, kAlign = 71;
    struct Case {
        const char* name;
        void (*mutate)(std::vector<uint8_t>&);
    };
    const Case cases[] = {
        {"magic in lower case", [](std::vector<uint8_t>& r) { r[0] = 't'; }},
        {"magic wrong", [](std::vector<uint8_t>& r) { r[11] = 'X'; }},
        {"negative version", [](std::vector<uint8_t>& r) { Put<int32_t>(r, 12, -1); }},
        {"palette count -1", [](std::vector<uint8_t>& r) { Put<int32_t>(r, 16, -1); }},
        {"palette count 257", [](std::vector<uint8_t>& r) { Put<int32_t>(r, 16, 257); }},
        {"palette count huge", [](std::vector<uint8_t>& r) { Put<int32_t>(r, 16, 0x7FFFFFFF); }},
        {"negative width", [](std::vector<uint8_t>& r) { Put<int32_t>(r, kW, -4); }},
        {"negative height", [](std::vector<uint8_t>& r) { Put<int32_t>(r, kH, -2); }},
        {"format 10", [](std::vector<uint8_t>& r) { r[kFmt] = 10; }},
        {"format 255", [](std::vector<uint8_t>& r) { r[kFmt] = 255; }},
        {"alignment 0", [](std::vector<uint8_t>& r) { Put<int32_t>(r, kAlign, 0); }},
        {"alignment 64", [](std::vector<uint8_t>& r) { Put<int32_t>(r, kAlign, 64); }},
        {"alignment 12", [](std::vector<uint8_t>& r) { Put<int32_t>(r, kAlign, 12); }},
        {"width huge", [](std::vector<uint8_t>& r) { Put<int32_t>(r, kW, 0x7FFFFFFF); }},
        {"height huge", [](std::vector<uint8_t>& r) { Put<int32_t>(r, kH, 0x7FFFFFFF); }},
        {"both large", [](std::vector<uint8_t>& r) { Put<int32_t>(r, kW, 60000); Put<int32_t>(r, kH, 60000); }},
        {"rows longer than the record", [](std::vector<uint8_t>& r) { Put<int32_t>(r, kH, 3); }},
        {"alpha flag without alpha rows", [](std::vector<uint8_t>& r) { r.back() = 1; }},
        {"format grows the rows", [](std::vector<uint8_t>& r) { r[kFmt] = 8; }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> rec = good;
        c.mutate(rec);
        auto b = Victim();
        EXPECT_FALSE(b->LoadRAWFromBufferOrStream(rec.data(), static_cast<int64_t>(rec.size()), nullptr)) << c.name;
        ExpectUnchanged(*b);
        TMemoryStream ms;
        ms.WriteBuffer(rec.data(), static_cast<int64_t>(rec.size()));
        ms.SetPosition(0);
        EXPECT_FALSE(b->LoadRAWFromBufferOrStream(nullptr, 0, &ms)) << c.name;
        ExpectUnchanged(*b);
    }
}

// Records whose rows have no bytes or lie beyond the record are refused; a record of no
// rows, however wide, loads as an empty image of its width without allocating its row.
TEST(HostileRawRecord, CraftedRowsAreRefusedAndNoRowsLoadEmpty)
{
    for (const kxtest::TCraftedRecord& c : kxtest::CraftedRecords()) {
        SCOPED_TRACE(c.Name);
        int32_t width = 0;
        std::memcpy(&width, c.Bytes.data() + 20, 4);
        for (bool stream : {false, true}) {
            auto b = Victim();
            TMemoryStream ms;
            ms.WriteBuffer(c.Bytes.data(), static_cast<int64_t>(c.Bytes.size()));
            ms.SetPosition(0);
            bool loaded = true;
            const int64_t rise = kxtest::PeakRise([&] {
                loaded = stream ? b->LoadRAWFromBufferOrStream(nullptr, 0, &ms)
                                : b->LoadRAWFromBufferOrStream(c.Bytes.data(), static_cast<int64_t>(c.Bytes.size()),
                                                               nullptr);
            });
            EXPECT_LT(rise, kxtest::kNoRowRise) << stream;
            EXPECT_EQ(loaded, c.Empty) << stream;
            if (!c.Empty) {
                ExpectUnchanged(*b);
                continue;
            }
            EXPECT_TRUE(b->IsEmpty()) << stream;
            EXPECT_EQ(b->GetWidth(), width) << stream;
            EXPECT_EQ(b->GetHeight(), 0) << stream;
            EXPECT_FALSE(b->GetHasAlphaChannel() && !b->GetAlphaChannel()->IsEmpty()) << stream;
        }
    }
}

TEST(HostileRawRecord, ZeroSizedImagesLoadEmpty)
{
    TKXBitmap empty;
    const std::vector<uint8_t> rec = Record(empty);
    EXPECT_EQ(rec.size(), 76u);
    auto b = Victim();
    EXPECT_TRUE(b->LoadRAWFromBufferOrStream(rec.data(), static_cast<int64_t>(rec.size()), nullptr));
    EXPECT_TRUE(b->IsEmpty());
}
