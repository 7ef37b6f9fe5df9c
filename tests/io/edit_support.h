// What the tests of edits and saves of named files share: a small picture, pictures of noise,
// a file of each kind the edits work on, made by the library's own writers, and the words of
// what an edit or a save said.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "test_support.h"

namespace kxtest {

// A W x H picture whose pixels Seed changes.
inline std::unique_ptr<TKXBitmap> EditPicture(int W, int H, int Seed)
{
    auto b = std::make_unique<TKXBitmap>(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            b->SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 9 + Seed * 40), uint8_t(y * 7), uint8_t(Seed * 60)});
    return b;
}

// B becomes Side x Side pixels of noise, which no coder makes small.
inline void FillNoise(TKXBitmap& B, int Side, uint32_t Seed)
{
    B.Allocate(Side, Side, kx24RGB);
    for (int y = 0; y < Side; ++y)
        for (uint8_t *p = B.GetScanLine(y), *end = p + 3 * Side; p < end; ++p)
            *p = uint8_t((Seed = Seed * 1103515245u + 12345u) >> 24);
}

// What Run returned, or the words of what it raised.
inline std::string Said(const std::function<std::string()>& Run)
{
    try {
        return Run();
    } catch (const std::exception& e) {
        return e.what();
    }
}

// In a folder of its own: a GIF of two frames, a TIFF of two pages, a DCX of DcxPages pages,
// a JPEG and a PNG, named "a." and their ending. Files of another Seed hold other pixels.
struct TEditFiles {
    TempDir Dir;
    explicit TEditFiles(int DcxPages, int Seed = 0)
    {
        for (int page = 0; page < 2; ++page) {
            auto b = EditPicture(10 + page, 6, page + 2 + Seed);
            TKestrixIO io;
            io.SetAttachedKXBitmap(b.get());
            io.GetParams()->GIF_IMAGEINDEX = page;
            io.GetParams()->TIFF_IMAGEINDEX = page;
            if (page == 0) {
                io.SaveToFileGIF(Dir.file("a.gif"));
                io.SaveToFileTIFF(Dir.file("a.tif"));
                io.SaveToFileDCX(Dir.file("a.dcx"));
                io.SaveToFileJpeg(Dir.file("a.jpg"));
                io.SaveToFile(Dir.file("a.png"));
            } else {
                io.InsertToFileGIF(Dir.file("a.gif"));
                io.InsertToFileTIFF(Dir.file("a.tif"));
                if (DcxPages > 1)
                    io.InsertToFileDCX(Dir.file("a.dcx"));
            }
            EXPECT_FALSE(io.Aborting);
        }
    }
    std::string Bytes(const std::string& Ext) const { return ReadFileBytes(Dir.file("a." + Ext)); }
};

}  // namespace kxtest
