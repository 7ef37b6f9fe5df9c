// Images of every pixel format filled with a recognisable pattern, and crafted records,
// for the record tests.
#pragma once

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "test_support.h"

namespace kxtest {

inline std::unique_ptr<TKXBitmap> PatternImage(TKXPixelFormat Format, int Width, int Height, bool Alpha)
{
    auto b = std::make_unique<TKXBitmap>(Width, Height, Format);
    for (int y = 0; y < Height; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int i = 0; i < b->GetRowLen(); ++i)
            row[i] = static_cast<uint8_t>(i * 7 + y * 13 + Format);
    }
    if (Format == kx8p)
        for (int i = 0; i < 256; ++i)
            b->SetPalette(i, TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2)});
    if (Alpha)
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                b->SetAlpha(x, y, (x * 31 + y) & 255);
    b->QuantizerColors = 17;
    b->BlackValue = 0.25;
    b->WhiteValue = 0.75;
    b->SetChannelOffset(1, -3);
    b->Contrast = 12;
    return b;
}

// A record whose header announces a W x H image of Format (no palette), followed by Tail
// (rows, alpha flag, ...) as a crafted file would carry it.
inline std::vector<uint8_t> CraftedRecord(int32_t W, int32_t H, TKXPixelFormat Format, const std::vector<uint8_t>& Tail)
{
    TKXBitmap plain(1, 1, kx24RGB);
    std::vector<uint8_t> rec(static_cast<size_t>(plain.CalcRAWSize()));
    plain.SaveRAWToBufferOrStream(rec.data(), static_cast<int64_t>(rec.size()), nullptr);
    rec.resize(75);  // the header alone
    std::memcpy(rec.data() + 20, &W, 4);
    std::memcpy(rec.data() + 24, &H, 4);
    rec[28] = static_cast<uint8_t>(Format);
    rec.insert(rec.end(), Tail.begin(), Tail.end());
    return rec;
}

struct TCraftedRecord {
    const char* Name;
    std::vector<uint8_t> Bytes;
    // False: every reader that meets the record refuses it at once. True: the record holds
    // no rows and loads as an empty image, nothing the size of its row allocated.
    bool Empty = false;
};

// Records whose rows have no bytes, or more bytes than the record holds; and records of
// no rows whose one row, or alpha row, would take up to 2 GiB.
inline std::vector<TCraftedRecord> CraftedRecords()
{
    return {
        {"0 x 3 with an alpha layer", CraftedRecord(0, 3, kx24RGB, {1, 1})},
        {"0 x 3 of 1 bit", CraftedRecord(0, 3, kx1g, {0})},
        {"0 x 2^31-1", CraftedRecord(0, INT32_MAX, kx24RGB, {0})},
        {"5 x 2^31-1", CraftedRecord(5, INT32_MAX, kx24RGB, {0})},
        {"4 x 3 holding one row", CraftedRecord(4, 3, kx24RGB, std::vector<uint8_t>(12 + 1, 7))},
        {"715827881 x 0 of 24 bits", CraftedRecord(715827881, 0, kx24RGB, {0}), true},
        {"2^31-32 x 0 of 1 bit with an alpha layer", CraftedRecord(INT32_MAX - 31, 0, kx1g, {1, 1}), true},
    };
}

// What a load of a record without rows may add to the resident peak (its row alone would
// add gibibytes).
constexpr int64_t kNoRowRise = int64_t(64) << 20;

}  // namespace kxtest
