// Reading icon and cursor files in the icon tests.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "codecs/bmp/bmp_support.h"
#include "codecs/codec_support.h"
#include "codecs/ico/ico.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/stream.h"

namespace kxcodectest {

struct TIconRead {
    TKXBitmap bmp;
    std::unique_ptr<TKXMask> mask;
    TIOParamsVals params;
    bool aborted = false;
    std::string why;  // the first reason the reader gave
    int64_t rows = -1;  // the rows the reader said it wrote; -1: it said none
};

// Entry Index of the icon (or cursor) bytes.
inline void ReadIcon(const std::string& Bytes, int Index, TIconRead& R, bool Cursor = false, bool Preview = false,
                     bool IgnoreAlpha = false)
{
    TMemoryStream m;
    SetBytes(m, Bytes);
    std::atomic<bool> aborting{false};
    std::atomic<int64_t> rows{-1};
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.RowsWritten = &rows;
    progress.OnRefuse = [&R](const std::string& Why) {
        if (R.why.empty())
            R.why = Why;
    };
    if (Cursor) {
        R.params.CUR_IMAGEINDEX = Index;
        Bmpfilt::CURReadStream(&m, &R.bmp, R.params, Preview, progress, R.mask, IgnoreAlpha);
    } else {
        R.params.ICO_IMAGEINDEX = Index;
        Bmpfilt::ICOReadStream(&m, &R.bmp, R.params, Preview, progress, R.mask, IgnoreAlpha);
    }
    R.aborted = aborting;
    R.rows = rows;
}

struct TIconEntry {
    int Width = 32, Height = 32;
    int Bits = 4;
    int ColorCount = 16;
    int Planes = 0, BitCountField = 0;  // cursors: the hot spot
    bool TransparentCorner = true;
    int HeaderWidth = -1;  // -1: Width
};

// An icon file (Type 1) or cursor (Type 2) of bitmap entries: every colour index 1
// (palette entry 1 is blue-ish), the top-left 2 x 2 transparent when asked.
inline std::string MakeIcon(const std::vector<TIconEntry>& Entries, int Type = 1)
{
    std::string dir;
    Put16(dir, 0);
    Put16(dir, uint32_t(Type));
    Put16(dir, uint32_t(Entries.size()));
    std::string data;
    const uint32_t base = uint32_t(6 + 16 * Entries.size());
    for (const TIconEntry& e : Entries) {
        const int w = e.HeaderWidth >= 0 ? e.HeaderWidth : e.Width;
        const int h = e.Height ? e.Height : 256;
        std::string img;
        Put32(img, 40);
        Put32(img, uint32_t(w));
        Put32(img, uint32_t(h * 2));
        Put16(img, 1);
        Put16(img, uint32_t(e.Bits));
        Put32(img, 0);
        Put32(img, 0);
        Put32(img, 3780);
        Put32(img, 3780);
        Put32(img, 0);
        Put32(img, 0);
        if (e.Bits <= 8)
            for (int i = 0; i < (1 << e.Bits); ++i)
                Put32(img, i == 1 ? 0x102030u : uint32_t(i * 0x010101));
        const int rowLen = (w * e.Bits + 31) / 32 * 4;
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < rowLen; ++i)
                img += char(e.Bits == 4 ? 0x11 : e.Bits == 8 ? 0x01 : e.Bits == 1 ? 0xFF : 0x40);
        const int maskLen = (w + 31) / 32 * 4;
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < maskLen; ++i)
                // Bottom-up: the last two rows are the top ones.
                img += char(e.TransparentCorner && y >= h - 2 && i == 0 ? 0xC0 : 0);
        dir += char(e.Width & 0xFF);
        dir += char(e.Height & 0xFF);
        dir += char(e.ColorCount);
        dir += '\0';
        Put16(dir, uint32_t(e.Planes));
        Put16(dir, uint32_t(e.BitCountField));
        Put32(dir, uint32_t(img.size()));
        Put32(dir, uint32_t(base + data.size()));
        data += img;
    }
    return dir + data;
}

}  // namespace kxcodectest
