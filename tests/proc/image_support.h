// Small images made from a colour function, shared by the processing tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "platform/dib.h"
#include "test_support.h"

namespace kxtest {

inline TRGB Grey(int v)
{
    return Kestrixproc::CreateRGB(uint8_t(v), uint8_t(v), uint8_t(v));
}

// A kx24RGB image of w x h whose pixel (x, y) is f(x, y).
inline std::unique_ptr<TKXBitmap> Image24(int w, int h, const std::function<TRGB(int, int)>& f)
{
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->SetPixels_kx24RGB(x, y, f(x, y));
    return b;
}

// Every pixel of B as red, green, blue bytes, rows top first (Pillow's RGB order).
inline std::string RgbBytes(TKXBitmap& B)
{
    std::string s;
    for (int y = 0; y < B.GetHeight(); ++y)
        for (int x = 0; x < B.GetWidth(); ++x) {
            const TRGB c = B.GetPixels(x, y);
            s += {char(c.r), char(c.g), char(c.b)};
        }
    return s;
}

// Pillow's decode of an image file as RGB bytes; empty when it cannot read it.
inline std::string PillowRgb(const TempDir& D, const std::string& File)
{
    const std::string script = D.file("rgb.py");
    WriteFileBytes(script, "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\n"
                           "sys.stdout.buffer.write(im.convert('RGB').tobytes())\n");
    std::string out;
    if (RunCommand(std::string(kPython) + " " + script + " '" + File + "' 2>/dev/null", &out) != 0)
        return {};
    return out;
}

// A packed DIB: a 40-byte header, then After (table, masks or samples, and rows).
inline std::vector<uint8_t> PackedDib(int W, int H, int Bits, uint32_t Compression, const std::vector<uint8_t>& After,
                                      uint32_t ClrUsed = 0)
{
    TKXDibInfoHeader h;
    h.biWidth = W;
    h.biHeight = H;
    h.biBitCount = static_cast<uint16_t>(Bits);
    h.biCompression = Compression;
    h.biClrUsed = ClrUsed;
    std::vector<uint8_t> d(40);
    std::memcpy(d.data(), &h, 40);
    d.insert(d.end(), After.begin(), After.end());
    return d;
}

}  // namespace kxtest
