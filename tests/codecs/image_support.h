// Independent decoders for the image codec tests: Pillow (through image_tool.py) and
// ImageMagick's convert, both giving RGBA bytes, and our images in the same form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "test_support.h"

namespace kximagetest {

struct TDecoded {
    bool Ok = false;
    std::string Mode;
    int Width = 0, Height = 0;
    std::string RGBA;  // 4 bytes a pixel, top row first
};

inline std::string ImageTool() { return kxtest::BesideSource(__FILE__, "image_tool.py"); }

inline int RunImageTool(const std::string& Args, std::string* Out = nullptr)
{
    return kxtest::RunCommand(std::string(kxtest::kPython) + " " + ImageTool() + " " + Args, Out);
}

// Pillow's decode of a file.
inline TDecoded PillowDecode(const std::string& Path, const std::string& TempFile)
{
    TDecoded d;
    std::string out;
    if (RunImageTool("rgba '" + Path + "' '" + TempFile + "'", &out) != 0)
        return d;
    std::istringstream in(out);
    in >> d.Mode >> d.Width >> d.Height;
    d.RGBA = kxtest::ReadFileBytes(TempFile);
    d.Ok = d.Width > 0 && d.RGBA.size() == size_t(d.Width) * d.Height * 4;
    return d;
}

// Pillow's decodes of many files in one run of the tool, which costs more than most
// decodes; Dir (ending in "/") holds the bytes.
inline std::vector<TDecoded> PillowDecodeEach(const std::vector<std::string>& Paths, const std::string& Dir)
{
    std::vector<TDecoded> all(Paths.size());
    std::string args, out;
    for (const std::string& p : Paths)
        args += " '" + p + "'";
    if (RunImageTool("rgba_each '" + Dir + "'" + args, &out) != 0)
        return all;
    std::istringstream in(out);
    for (size_t i = 0; i < all.size(); ++i) {
        TDecoded& d = all[i];
        in >> d.Mode >> d.Width >> d.Height;
        if (d.Mode == "-")
            continue;
        d.RGBA = kxtest::ReadFileBytes(Dir + std::to_string(i) + ".rgba");
        d.Ok = d.Width > 0 && d.RGBA.size() == size_t(d.Width) * d.Height * 4;
    }
    return all;
}

// ImageMagick's decode of a file (Format: a coder prefix such as "tga:" or empty).
inline TDecoded MagickDecode(const std::string& Path, const std::string& TempFile, const std::string& Format = "")
{
    TDecoded d;
    std::string out;
    if (kxtest::RunCommand("convert '" + Format + Path + "' -depth 8 rgba:'" + TempFile + "' && identify -format '%w %h' '" +
                               Format + Path + "'",
                           &out) != 0)
        return d;
    std::istringstream in(out);
    in >> d.Width >> d.Height;
    d.Mode = "RGBA";
    d.RGBA = kxtest::ReadFileBytes(TempFile);
    d.Ok = d.Width > 0 && d.RGBA.size() == size_t(d.Width) * d.Height * 4;
    return d;
}

// Our image (any format GetPixels reads) with its alpha (Mask, else the alpha channel,
// else 255) as RGBA bytes.
inline std::string OurRGBA(TKXBitmap& Image, TKXMask* Mask = nullptr)
{
    std::string s;
    const int w = Image.GetWidth(), h = Image.GetHeight();
    s.reserve(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TRGB c = Image.GetPixels(x, y);
            int a = 255;
            if (Mask)
                a = Mask->GetPixel(x, y);
            else if (Image.GetHasAlphaChannel())
                a = Image.GetAlpha(x, y);
            s += char(c.r);
            s += char(c.g);
            s += char(c.b);
            s += char(a);
        }
    return s;
}

// The first pixel where two RGBA strings differ beyond Tolerance per channel (colour
// compared only where both alphas are above 0), or -1.
inline int64_t FirstDifference(const std::string& A, const std::string& B, int Tolerance = 0, uint8_t ColourMask = 0xFF)
{
    if (A.size() != B.size())
        return 0;
    for (size_t i = 0; i + 3 < A.size(); i += 4) {
        const int aa = uint8_t(A[i + 3]), ba = uint8_t(B[i + 3]);
        if (std::abs(aa - ba) > Tolerance)
            return int64_t(i / 4);
        if (aa == 0 && ba == 0)
            continue;
        for (int c = 0; c < 3; ++c) {
            const int x = uint8_t(A[i + c]) & ColourMask, y = uint8_t(B[i + c]) & ColourMask;
            if (std::abs(x - y) > Tolerance)
                return int64_t(i / 4);
        }
    }
    return -1;
}

// Pictures a palette writer's table holds whole, with the RGBA bytes they come back as:
// the greys of the 16-entry ramp (black to white) at 4 bits, and pictures of one colour at
// 1 bit, black or white on their side of the middle. With Table, for writers whose 1-bit
// table takes a picture's colours, pictures of one colour come back as that colour, and
// pictures of two colours at 1 bit are added.
struct THeldPicture {
    std::string Name;
    int Bits = 0;
    std::unique_ptr<TKXBitmap> Image;  // kx24RGB
    std::string Want;
};

// A kx24RGB picture of Colour(x, y); WithAlpha gives it an alpha channel that is 0 where
// Hidden(x, y) holds and 255 elsewhere.
inline std::unique_ptr<TKXBitmap> Painted(int W, int H, const std::function<TRGB(int x, int y)>& Colour,
                                          const std::function<bool(int x, int y)>& Hidden = nullptr,
                                          bool WithAlpha = true)
{
    auto img = std::make_unique<TKXBitmap>(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            img->SetPixels_kx24RGB(x, y, Colour(x, y));
            if (Hidden && WithAlpha)
                img->SetAlpha(x, y, Hidden(x, y) ? 0 : 255);
        }
    return img;
}

inline std::vector<THeldPicture> HeldPictures(int W, int H, bool Table = false)
{
    std::vector<THeldPicture> all;
    auto add = [&](const std::string& Name, int Bits, auto Colour, auto Back) {
        THeldPicture p{Name, Bits, Painted(W, H, Colour), {}};
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const TRGB c = Back(x, y);
                p.Want += {char(c.r), char(c.g), char(c.b), char(255)};
            }
        all.push_back(std::move(p));
    };
    auto greys = [](int x, int y) {
        const uint8_t v = uint8_t((x + y) % 16 * 17);
        return TRGB{v, v, v};
    };
    add("16 greys at 4 bits", 4, greys, greys);
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    for (const auto& [name, colour, side] : {std::tuple{"black", black, black},
                                             std::tuple{"dark colour", TRGB{60, 40, 30}, black},
                                             std::tuple{"red", TRGB{0, 0, 255}, black},
                                             std::tuple{"grey of 90", TRGB{90, 90, 90}, black},
                                             std::tuple{"green", TRGB{0, 255, 0}, white},
                                             std::tuple{"light colour", TRGB{180, 220, 200}, white},
                                             std::tuple{"white", white, white}})
        add(std::string(name) + " at 1 bit", 1, [c = colour](int, int) { return c; },
            [c = colour, s = side, Table](int, int) { return Table ? c : s; });
    if (!Table)
        return all;
    // The second colour on a third of the pixels, the first colour at (0, 0).
    for (const auto& [name, first, second] : {std::tuple{"two colours", TRGB{30, 40, 200}, TRGB{190, 60, 30}},
                                              std::tuple{"two greys", TRGB{170, 170, 170}, TRGB{90, 90, 90}},
                                              std::tuple{"black and a colour", black, TRGB{10, 220, 250}},
                                              std::tuple{"black and white", white, black}}) {
        auto two = [a = first, b = second](int x, int y) { return (x / 2 + y) % 3 == 2 ? b : a; };
        add(std::string(name) + " at 1 bit", 1, two, two);
    }
    return all;
}

}  // namespace kximagetest
