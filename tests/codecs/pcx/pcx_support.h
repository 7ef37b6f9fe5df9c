// Builds PCX and DCX files byte by byte and reads them back for the PCX tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "codecs/pcx/pcx.h"
#include "core/bitmap.h"
#include "platform/stream.h"
#include "test_support.h"
#include "tests/codecs/bmp/bmp_support.h"

namespace kxpcxtest {

using kxcodectest::Put16;
using kxcodectest::Put32;

struct TPcxLayout {
    int Version = 5;
    int Encoding = 1;
    int Bits = 8;
    int Xmin = 0, Ymin = 0, Xmax = 0, Ymax = 0;
    int DpiX = 72, DpiY = 72;
    std::vector<uint8_t> HeaderPalette;  // up to 48 bytes, red, green, blue
    int Planes = 1;
    int BytesPerLine = 2;
    std::string Data;                    // the coded lines
    std::string Trailer;                 // e.g. 12 and 768 palette bytes
};

inline std::string MakePcx(const TPcxLayout& l)
{
    std::string s;
    s += char(10);
    s += char(l.Version);
    s += char(l.Encoding);
    s += char(l.Bits);
    Put16(s, uint32_t(l.Xmin));
    Put16(s, uint32_t(l.Ymin));
    Put16(s, uint32_t(l.Xmax));
    Put16(s, uint32_t(l.Ymax));
    Put16(s, uint32_t(l.DpiX));
    Put16(s, uint32_t(l.DpiY));
    std::string pal(48, '\0');
    for (size_t i = 0; i < l.HeaderPalette.size() && i < 48; ++i)
        pal[i] = char(l.HeaderPalette[i]);
    s += pal;
    s += char(0);
    s += char(l.Planes);
    Put16(s, uint32_t(l.BytesPerLine));
    Put16(s, 1);
    s.resize(128, '\0');
    return s + l.Data + l.Trailer;
}

// The PCX run-length coding of a line, as plain as it gets: every byte as a run of one.
inline std::string RunsOfOne(const std::string& Line)
{
    std::string s;
    for (char c : Line) {
        s += char(193);
        s += c;
    }
    return s;
}

// A DCX container of the pages, offsets in order.
inline std::string MakeDcx(const std::vector<std::string>& Pages)
{
    std::string s;
    Put32(s, 987654321u);
    uint32_t at = uint32_t(4 * (Pages.size() + 2));
    for (const std::string& p : Pages) {
        Put32(s, at);
        at += uint32_t(p.size());
    }
    Put32(s, 0);
    for (const std::string& p : Pages)
        s += p;
    return s;
}

struct TRead {
    TKXBitmap Bitmap;
    TIOParamsVals Params;
    std::atomic<bool> Aborting{false};
    std::string Why;  // the first reason the reader gave
    std::atomic<int64_t> Rows{-1};  // the rows the reader said it wrote (-1: it said none)

    TProgressRec Progress()
    {
        TProgressRec p;
        p.Aborting = &Aborting;
        p.RowsWritten = &Rows;
        p.OnRefuse = [this](const std::string& Reason) {
            if (Why.empty())
                Why = Reason;
        };
        return p;
    }
};

inline std::unique_ptr<TRead> ReadPcxBytes(const std::string& Bytes, bool Preview = false, int64_t Length = -1)
{
    auto r = std::make_unique<TRead>();
    kxtest::TBytesStream s(Bytes);
    TProgressRec p = r->Progress();
    Pcxfilter::ReadPcxStream(&s, &r->Bitmap, r->Params, Length < 0 ? int64_t(Bytes.size()) : Length, p, Preview);
    return r;
}

inline std::unique_ptr<TRead> ReadDcxBytes(const std::string& Bytes, int Index)
{
    auto r = std::make_unique<TRead>();
    kxtest::TBytesStream s(Bytes);
    TProgressRec p = r->Progress();
    r->Params.SetImageIndex(Index);
    Pcxfilter::KXDCXReadStream(&s, &r->Bitmap, r->Params, p, false);
    return r;
}

// Image written run-length coded at Bits a sample and Samples planes; "" when the writer
// flagged it.
inline std::string WrittenPcx(TKXBitmap* Image, int Bits, int Samples)
{
    TIOParamsVals p;
    p.BITSPERSAMPLE = Bits;
    p.SAMPLESPERPIXEL = Samples;
    p.PCX_COMPRESSION = ioPCX_RLE;
    TMemoryStream m;
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    Pcxfilter::WritePcxStream(&m, Image, p, pr);
    if (aborting)
        return "";
    std::string bytes(size_t(m.GetSize()), '\0');
    std::memcpy(bytes.data(), m.Memory(), bytes.size());
    return bytes;
}

// Red, green, blue bytes of every pixel (kx1g: 1 bits white).
inline std::string RgbBytes(TKXBitmap& b)
{
    std::string s;
    const int w = b.GetWidth(), h = b.GetHeight();
    s.reserve(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = b.GetScanLine(y);
        for (int x = 0; x < w; ++x) {
            if (b.GetPixelFormat() == kx1g) {
                const char v = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? char(255) : char(0);
                s += v;
                s += v;
                s += v;
            } else {
                s += char(row[3 * x + 2]);
                s += char(row[3 * x + 1]);
                s += char(row[3 * x]);
            }
        }
    }
    return s;
}

// A kx24RGB test picture: bands of a few colours with a gradient, so quantizers and
// runs both have work.
inline void FillPicture(TKXBitmap& b, int W, int H, int Colours = 0)
{
    b.Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y) {
        uint8_t* row = b.GetScanLine(y);
        for (int x = 0; x < W; ++x) {
            uint8_t r, g, bl;
            if (Colours > 0) {
                const int k = ((x / 5) + (y / 4) * 3) % Colours;
                r = uint8_t(k * 53 % 256);
                g = uint8_t(k * 97 % 256);
                bl = uint8_t(255 - k * 31 % 256);
            } else {
                r = uint8_t(x * 255 / (W > 1 ? W - 1 : 1));
                g = uint8_t(y * 255 / (H > 1 ? H - 1 : 1));
                bl = uint8_t((x < 10) ? 200 : (x * y) % 256);
            }
            row[3 * x] = bl;
            row[3 * x + 1] = g;
            row[3 * x + 2] = r;
        }
    }
}

}  // namespace kxpcxtest
