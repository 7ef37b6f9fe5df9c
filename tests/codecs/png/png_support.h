// PNG files for the reader tests.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "codecs/codec_support.h"
#include "codecs/png/png.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/stream.h"

namespace kxcodectest {

// A 23 x 17 RGB picture as our writer writes it, with a text chunk; interlaced or not, and
// with an alpha channel or none.
inline std::string ValidPng(bool interlaced, bool alpha)
{
    auto bmp = std::make_unique<TKXBitmap>(23, 17, kx24RGB);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) {
            bmp->SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 11), uint8_t(y * 15), uint8_t(x * y)});
            if (alpha)
                bmp->SetAlpha(x, y, x * 10);
        }
    TKXMask mask;
    if (alpha) {
        mask.AllocateBits(23, 17, 8);
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 23; ++x)
                mask.GetScanLine(y)[x] = uint8_t(x * 10);
        mask.SyncFull();
    }
    Pngfilt::TPNGParams params;
    params.Interlaced = interlaced;
    params.TextKeys = {"k"};
    params.TextValues = {"v"};
    TMemoryStream m;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Pngfiltw::WritePNGStream(&m, bmp.get(), params, progress, alpha ? &mask : nullptr);
    return StreamBytes(m);
}

}  // namespace kxcodectest
