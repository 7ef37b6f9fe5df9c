// What the tests of edits and saves of named files share: a small picture, and a file of each
// kind the edits work on, made by the library's own writers.
#pragma once

#include <gtest/gtest.h>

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

// In a folder of its own: a GIF of two frames, a TIFF of two pages, a DCX of DcxPages pages,
// a JPEG and a PNG, named "a." and their ending.
struct TEditFiles {
    TempDir Dir;
    explicit TEditFiles(int DcxPages)
    {
        for (int page = 0; page < 2; ++page) {
            auto b = EditPicture(10 + page, 6, page + 2);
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
