// Comparing our decoders with independent ones: the decode tool's raw RGBA files, and our
// images in the same form.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "test_support.h"

namespace kxcodectest {

struct TRgba {
    int Width = 0;
    int Height = 0;
    std::string Bytes;  // R, G, B, A per pixel, top row first
};

inline std::string DecodeTool()
{
    return kxtest::BesideSource(__FILE__, "decode_tool.py");
}

inline int RunDecodeTool(const std::string& Args, std::string* Out = nullptr)
{
    return kxtest::RunCommand(std::string(kxtest::kPython) + " " + DecodeTool() + " " + Args, Out);
}

// A raw file of the decode tool; Width 0 when it cannot be read.
inline TRgba ReadRgba(const std::string& Path)
{
    TRgba r;
    const std::string s = kxtest::ReadFileBytes(Path);
    const size_t nl = s.find('\n');
    if (nl == std::string::npos)
        return r;
    r.Width = std::atoi(s.c_str());
    r.Height = std::atoi(s.c_str() + s.find(' ') + 1);
    r.Bytes = s.substr(nl + 1);
    return r;
}

// Pillow's ("pillow") or ImageMagick's ("magick") decode of a file.
inline TRgba ToolDecode(const std::string& Tool, const std::string& File, const std::string& Raw, int Frame = 0)
{
    std::string args = Tool + " " + File + " " + Raw;
    if (Frame)
        args += " " + std::to_string(Frame);
    if (RunDecodeTool(args) != 0)
        return TRgba{};
    return ReadRgba(Raw);
}

// The decodes of many files in one run of the tool, which costs more than most decodes;
// Dir (ending in "/") holds the raw files.
inline std::vector<TRgba> ToolDecodeEach(const std::string& Tool, const std::vector<std::string>& Files,
                                         const std::string& Dir)
{
    std::string args = "each " + Dir + " " + Tool;
    for (const std::string& f : Files)
        args += " " + f;
    std::vector<TRgba> all(Files.size());
    if (RunDecodeTool(args) != 0)
        return all;
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = ReadRgba(Dir + std::to_string(i) + ".raw");
    return all;
}

// Our image as RGBA: the alpha from Mask, else the alpha channel, else 255.
inline TRgba OurRgba(TKXBitmap& B, TKXMask* Mask = nullptr)
{
    TRgba r;
    r.Width = B.GetWidth();
    r.Height = B.GetHeight();
    r.Bytes.reserve(static_cast<size_t>(r.Width) * r.Height * 4);
    for (int y = 0; y < r.Height; ++y)
        for (int x = 0; x < r.Width; ++x) {
            const TRGB c = B.GetPixels(x, y);
            r.Bytes += char(c.r);
            r.Bytes += char(c.g);
            r.Bytes += char(c.b);
            r.Bytes += char(Mask ? Mask->GetPixel(x, y) : B.GetHasAlphaChannel() ? B.GetAlpha(x, y) : 255);
        }
    return r;
}

// Pixels that differ by more than Tolerance in any of R, G, B (compared only where the
// reference alpha is above 0 when ColourWhereOpaque), or in alpha when WithAlpha. Each
// colour sample may first be ANDed with ColourMask.
inline int CountDiffs(const TRgba& Ours, const TRgba& Ref, bool WithAlpha, int Tolerance = 0,
                      bool ColourWhereOpaque = false, uint8_t ColourMask = 0xFF)
{
    if (Ours.Width != Ref.Width || Ours.Height != Ref.Height || Ours.Bytes.size() != Ref.Bytes.size())
        return -1;
    int bad = 0;
    for (size_t i = 0; i + 3 < Ref.Bytes.size(); i += 4) {
        const uint8_t ra = uint8_t(Ref.Bytes[i + 3]);
        bool diff = false;
        if (!ColourWhereOpaque || ra > 0)
            for (int c = 0; c < 3; ++c) {
                const int a = uint8_t(Ours.Bytes[i + c]) & ColourMask;
                const int b = uint8_t(Ref.Bytes[i + c]) & ColourMask;
                diff = diff || std::abs(a - b) > Tolerance;
            }
        if (WithAlpha && std::abs(int(uint8_t(Ours.Bytes[i + 3])) - int(ra)) > Tolerance)
            diff = true;
        bad += diff;
    }
    return bad;
}

}  // namespace kxcodectest
