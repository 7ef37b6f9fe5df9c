// Fixtures of the JPEG 2000 tests: test images, files made by OpenJPEG's own tools and
// by the library directly, Pillow's reading, and byte patches of a code stream's header.
#pragma once

#include <openjpeg.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "core/bitmap.h"
#include "platform/stream.h"
#include "test_support.h"

namespace j2ktest {

inline std::string Tool() { return kxtest::BesideSource(__FILE__, "j2k_tool.py"); }

// An RGB image of smooth shapes with a little grain, as a photo has (seeded).
inline void Photo(TKXBitmap& B, int W, int H, uint32_t Seed = 3)
{
    B.Allocate(W, H, kx24RGB);
    uint32_t s = Seed;
    for (int y = 0; y < H; ++y) {
        uint8_t* r = B.GetScanLine(y);
        for (int x = 0; x < W; ++x, r += 3) {
            s = s * 1103515245u + 12345u;
            const int n = static_cast<int>((s >> 16) & 7) - 4;
            const int dx = x - W / 3, dy = y - H / 2;
            const bool disc = dx * dx + dy * dy < (W * W) / 16;
            r[2] = static_cast<uint8_t>(std::clamp((x * 200) / (W > 1 ? W : 2) + 30 + n, 0, 255));
            r[1] = static_cast<uint8_t>(std::clamp((disc ? 190 : 60) + (y * 40) / (H > 1 ? H : 2) + n, 0, 255));
            r[0] = static_cast<uint8_t>(std::clamp(((x + y) * 255) / (W + H) + n, 0, 255));
        }
    }
}

// The image as R, G, B bytes (kx1g as 0 or 255 each).
inline std::string RGBBytes(TKXBitmap& B)
{
    std::string out;
    out.reserve(size_t(B.GetWidth()) * B.GetHeight() * 3);
    for (int y = 0; y < B.GetHeight(); ++y)
        for (int x = 0; x < B.GetWidth(); ++x) {
            const TRGB p = B.GetPixels(x, y);
            out += static_cast<char>(p.r);
            out += static_cast<char>(p.g);
            out += static_cast<char>(p.b);
        }
    return out;
}

// Grey bytes: one of the three equal channels of kx24RGB, or 0 / 255 of kx1g.
inline std::string GreyBytes(TKXBitmap& B)
{
    const std::string rgb = RGBBytes(B);
    std::string out;
    for (size_t i = 0; i < rgb.size(); i += 3)
        out += rgb[i];
    return out;
}

// The grey value the writer stores for a kx24RGB pixel at 8 bits.
inline std::string WeightedGrey(TKXBitmap& B)
{
    const std::string rgb = RGBBytes(B);
    std::string out;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        const int r = uint8_t(rgb[i]), g = uint8_t(rgb[i + 1]), b = uint8_t(rgb[i + 2]);
        out += static_cast<char>((r * gRedToGrayCoef + g * gGreenToGrayCoef + b * gBlueToGrayCoef) / 100);
    }
    return out;
}

struct TPillowRead {
    std::string Mode;  // "L" or "RGB"; "" when Pillow failed
    int W = 0, H = 0;
    std::string Bytes;
};

// Pillow's reading of each file (one Python run for all), as grey or RGB bytes.
inline std::vector<TPillowRead> PillowRead(const std::vector<std::string>& Files)
{
    std::vector<TPillowRead> r(Files.size());
    std::string cmd = std::string(kxtest::kPython) + " " + Tool() + " raw", out;
    for (const std::string& f : Files)
        cmd += " " + f;
    if (kxtest::RunCommand(cmd, &out) != 0)
        return r;
    std::istringstream s(out);
    for (size_t i = 0; i < Files.size(); ++i) {
        s >> r[i].Mode >> r[i].W >> r[i].H;
        r[i].Bytes = kxtest::ReadFileBytes(Files[i] + ".pil");
    }
    return r;
}

inline std::string PPM(int W, int H, const std::string& RGB)
{
    return "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n" + RGB;
}

inline std::string PGM(int W, int H, const std::string& Grey)
{
    return "P5\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n" + Grey;
}

// Our writer into memory, with the record's settings; Aborted tells the outcome.
inline std::string Write(TKXBitmap& B, TIOParamsVals& P, int Format, bool* Aborted = nullptr)
{
    TMemoryStream m;
    std::atomic<bool> abort{false};
    TProgressRec progress;
    progress.Aborting = &abort;
    Kxj2000::J2KWriteStream(&m, &B, P, progress, Format);
    if (Aborted)
        *Aborted = abort;
    return std::string(static_cast<const char*>(m.Memory()), size_t(m.GetSize()));
}

inline std::string Write(TKXBitmap& B, int Format, int Bits = 8, TIOJ2000ColorSpace Space = ioJ2000_RGB)
{
    TIOParamsVals p;
    p.BITSPERSAMPLE = Bits;
    p.J2000_COLORSPACE = Space;
    p.J2000_RATE = 1.0;
    return Write(B, p, Format);
}

// Our reader on Bytes; the abort flag's end state is returned.
inline bool Read(const std::string& Bytes, TKXBitmap& B, TIOParamsVals& P, bool Preview = false)
{
    TMemoryStream m;
    m.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    m.SetPosition(0);
    std::atomic<bool> abort{false};
    TProgressRec progress;
    progress.Aborting = &abort;
    Kxj2000::J2KReadStream(&m, &B, P, progress, Preview);
    return abort;
}

// Where the code stream's SIZ segment starts (its FF 51 marker), or npos.
inline size_t SizAt(const std::string& File)
{
    const size_t soc = File.find("\xFF\x4F\xFF\x51", 0, 4);
    return soc == std::string::npos ? soc : soc + 2;
}

inline void PutBE32(std::string& S, size_t At, uint32_t V)
{
    for (int i = 0; i < 4; ++i)
        S[At + i] = static_cast<char>(V >> (24 - 8 * i));
}

inline size_t GetBE32(const std::string& S, size_t At)
{
    return size_t(uint8_t(S[At])) << 24 | size_t(uint8_t(S[At + 1])) << 16 | size_t(uint8_t(S[At + 2])) << 8 |
           uint8_t(S[At + 3]);
}

// Where File's first tile-part (its SOT marker segment) starts; npos for none.
inline size_t FirstTilePart(const std::string& File) { return File.find("\xFF\x90\x00\x0A", 0, 4); }

// The tile-parts of File in order, walked by their lengths (Psot) from the first.
inline std::vector<size_t> TileParts(const std::string& File)
{
    std::vector<size_t> parts;
    for (size_t at = FirstTilePart(File); at + 12 <= File.size() && File[at + 1] == '\x90';) {
        parts.push_back(at);
        const size_t psot = GetBE32(File, at + 6);
        if (psot == 0)
            break;
        at += psot;
    }
    return parts;
}

// File with the length of its last tile-part 0 ("to the end"); as it is where it has none.
inline std::string LastTilePartOpen(std::string File)
{
    const std::vector<size_t> parts = TileParts(File);
    if (!parts.empty())
        PutBE32(File, parts.back() + 6, 0);
    return File;
}

// SIZ fields by offset from the marker: Xsiz 6, Ysiz 10, XOsiz 14, YOsiz 18, XTsiz 22,
// YTsiz 26, Csiz 38, then per component Ssiz, XRsiz, YRsiz from 40.
constexpr size_t kSizX = 6, kSizY = 10, kSizXT = 22, kSizYT = 26, kSizComp0 = 40;

struct TComp {
    uint32_t Dx = 1, Dy = 1;
};

// Samples along one axis of a component of step Step on the grid from Origin to End.
inline uint32_t Extent(uint32_t Origin, uint32_t End, uint32_t Step)
{
    return (End + Step - 1) / Step - (Origin + Step - 1) / Step;
}

// An 8-bit image coded by OpenJPEG itself, losslessly, into Path: the image area from
// (X0, Y0) to (X1, Y1) on the reference grid, sample i of component k being Fill(k, i),
// in square tiles of side Tile when it is not 0. The file's bytes, or "" when the library
// refused.
template <class TFill>
std::string OpjEncode(const std::string& Path, OPJ_CODEC_FORMAT Format, OPJ_COLOR_SPACE Space, uint32_t X0,
                      uint32_t Y0, uint32_t X1, uint32_t Y1, const std::vector<TComp>& Comps, TFill Fill,
                      uint32_t Tile = 0)
{
    std::vector<opj_image_cmptparm_t> cp(Comps.size());
    for (size_t k = 0; k < Comps.size(); ++k) {
        cp[k].dx = Comps[k].Dx;
        cp[k].dy = Comps[k].Dy;
        cp[k].w = Extent(X0, X1, Comps[k].Dx);
        cp[k].h = Extent(Y0, Y1, Comps[k].Dy);
        cp[k].x0 = (X0 + Comps[k].Dx - 1) / Comps[k].Dx;
        cp[k].y0 = (Y0 + Comps[k].Dy - 1) / Comps[k].Dy;
        cp[k].prec = 8;
    }
    opj_image_t* im = opj_image_create(uint32_t(cp.size()), cp.data(), Space);
    im->x0 = X0;
    im->y0 = Y0;
    im->x1 = X1;
    im->y1 = Y1;
    for (size_t k = 0; k < cp.size(); ++k)
        for (uint32_t i = 0; i < cp[k].w * cp[k].h; ++i)
            im->comps[k].data[i] = Fill(int(k), int(i)) & 0xFF;
    opj_cparameters_t ep;
    opj_set_default_encoder_parameters(&ep);
    ep.numresolution = 2;
    ep.tcp_numlayers = 1;
    ep.cp_disto_alloc = 1;
    if (Tile > 0) {
        ep.tile_size_on = OPJ_TRUE;
        ep.cp_tdx = int(Tile);
        ep.cp_tdy = int(Tile);
    }
    opj_codec_t* c = opj_create_compress(Format);
    opj_stream_t* s = opj_stream_create_default_file_stream(Path.c_str(), OPJ_FALSE);
    const bool ok = opj_setup_encoder(c, &ep, im) && opj_start_compress(c, im, s) && opj_encode(c, s) &&
                    opj_end_compress(c, s);
    opj_stream_destroy(s);
    opj_destroy_codec(c);
    opj_image_destroy(im);
    return ok ? kxtest::ReadFileBytes(Path) : std::string();
}

// A JP2 file whose colour box carries Payload (method, precedence, approximation, then
// the enumeration or the profile) in place of its own.
inline std::string WithColourBox(const std::string& JP2, const std::string& Payload)
{
    const size_t jp2h = JP2.find("jp2h"), colr = JP2.find("colr");
    if (jp2h == std::string::npos || colr == std::string::npos || jp2h < 4 || colr < 4)
        return {};
    auto be32 = [&](size_t At) {
        return uint32_t(uint8_t(JP2[At])) << 24 | uint32_t(uint8_t(JP2[At + 1])) << 16 |
               uint32_t(uint8_t(JP2[At + 2])) << 8 | uint32_t(uint8_t(JP2[At + 3]));
    };
    const size_t superStart = jp2h - 4, superEnd = superStart + be32(superStart);
    const size_t boxStart = colr - 4, boxEnd = boxStart + be32(boxStart);
    std::string box(8, '\0');
    PutBE32(box, 0, uint32_t(8 + Payload.size()));
    box.replace(4, 4, "colr");
    const std::string body = JP2.substr(jp2h + 4, boxStart - jp2h - 4) + box + Payload +
                             JP2.substr(boxEnd, superEnd - boxEnd);
    std::string head(8, '\0');
    PutBE32(head, 0, uint32_t(8 + body.size()));
    head.replace(4, 4, "jp2h");
    return JP2.substr(0, superStart) + head + body + JP2.substr(superEnd);
}

// An enumerated colour space; a profile whose header names the data colour space Space.
inline std::string Enumerated(uint32_t Enum)
{
    std::string p("\x01\x00\x00", 3);
    p.resize(7);
    PutBE32(p, 3, Enum);
    return p;
}

inline std::string Profile(const char* Space)
{
    std::string icc(132, '\0');
    PutBE32(icc, 0, 132);
    icc.replace(16, 4, Space);
    icc.replace(36, 4, "acsp");
    return std::string("\x02\x00\x00", 3) + icc;
}

// Four 8 x 8 components in a JP2; component k's sample i is 3 i + 40 k.
inline std::string FourComponentJP2(const std::string& Path)
{
    return OpjEncode(Path, OPJ_CODEC_JP2, OPJ_CLRSPC_SRGB, 0, 0, 8, 8, std::vector<TComp>(4),
                     [](int k, int i) { return i * 3 + k * 40; });
}

}  // namespace j2ktest
