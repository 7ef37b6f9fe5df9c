// Shared by the PostScript and PDF tests: pictures, documents written into memory, PPM
// renders read back, and the Python checker.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "codecs/pdf/pdf.h"
#include "codecs/ps/ps.h"
#include "core/bitmap.h"
#include "platform/stream.h"
#include "test_support.h"
#include "tests/codecs/codec_support.h"
#include "tests/codecs/pcx/pcx_support.h"

namespace kxpagetest {

using kxpcxtest::FillPicture;
using kxpcxtest::RgbBytes;

inline std::string PageTool()
{
    return std::string(kxtest::kPython) + " " + kxtest::BesideSource(__FILE__, "page_tool.py");
}

// A bilevel picture: diagonal bands, a block and scattered dots, so runs of both colours
// and short changes occur.
inline void FillBilevel(TKXBitmap& b, int W, int H)
{
    b.Allocate(W, H, kx1g);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool white = ((x + 2 * y) / 7) % 2 == 0 || (x > W / 3 && x < W / 2 && y > H / 4 && y < H / 2) ||
                               (x * 31 + y * 17) % 23 == 0;
            b.SetPixels_kx1g(x, y, white);
        }
}

// A colour picture that differs with Seed: a gradient, flat bands (runs) and noise.
inline void FillFrame(TKXBitmap& b, int W, int H, int Seed)
{
    b.Allocate(W, H, kx24RGB);
    uint32_t v = 12345u + uint32_t(Seed) * 7919u;
    for (int y = 0; y < H; ++y) {
        uint8_t* row = b.GetScanLine(y);
        for (int x = 0; x < W; ++x) {
            v = v * 1103515245u + 12345u;
            uint8_t r, g, bl;
            if (y < H / 3) {
                r = uint8_t(x * 4 + Seed * 13), g = uint8_t(y * 5), bl = uint8_t(200 - Seed);
            } else if (y < 2 * H / 3) {
                r = uint8_t((x / 8) * 40), g = uint8_t(Seed * 15), bl = uint8_t((x / 8) * 20 + y);
            } else {
                r = uint8_t(v >> 24), g = uint8_t(v >> 16), bl = uint8_t(v >> 8);
            }
            row[3 * x] = bl;
            row[3 * x + 1] = g;
            row[3 * x + 2] = r;
        }
    }
}

struct TWritten {
    std::string Bytes;
    bool Aborted = false;
};

// A progress record with an abort flag of its own.
struct TProgress {
    std::atomic<bool> Aborting{false};
    TProgressRec Rec;
    TProgress() { Rec.Aborting = &Aborting; }
};

// A PostScript or PDF document of Pages pages of B, all with the record P, written into
// memory.
inline TWritten WriteDoc(bool Pdf, TKXBitmap& B, TIOParamsVals& P, int Pages = 1)
{
    TMemoryStream m;
    TProgress pr;
    if (Pdf) {
        Bmpfilt::TKXPDFHandle h = Bmpfilt::KXPDFCreate(P);
        for (int i = 0; i < Pages; ++i)
            Bmpfilt::KXPDFSave(h.get(), &B, P, pr.Rec);
        Bmpfilt::KXPDFClose(std::move(h), &m, P);
    } else {
        Bmpfilt::TKXPSHandle h = Bmpfilt::KXPostScriptCreate(&m, P);
        for (int i = 0; i < Pages; ++i)
            Bmpfilt::KXPostScriptSave(h.get(), &m, &B, pr.Rec, P);
        Bmpfilt::KXPostScriptClose(std::move(h), &m);
    }
    return {kxcodectest::StreamBytes(m), pr.Aborting.load()};
}

inline TWritten WritePS(TKXBitmap& B, TIOParamsVals& P) { return WriteDoc(false, B, P); }
inline TWritten WritePDF(TKXBitmap& B, TIOParamsVals& P) { return WriteDoc(true, B, P); }

// The record's paper becomes W x H points.
inline void SetPaper(TIOParamsVals& p, int W, int H)
{
    p.PS_PAPERWIDTH = p.PDF_PAPERWIDTH = W;
    p.PS_PAPERHEIGHT = p.PDF_PAPERHEIGHT = H;
    p.JPEG_QUALITY = 90;
}

// The lines of Text split at CR LF (PostScript) or LF (PDF).
inline std::vector<std::string> Lines(const std::string& Text, const std::string& Eol)
{
    std::vector<std::string> out;
    size_t a = 0;
    while (a <= Text.size()) {
        const size_t b = Text.find(Eol, a);
        if (b == std::string::npos) {
            out.push_back(Text.substr(a));
            break;
        }
        out.push_back(Text.substr(a, b - a));
        a = b + Eol.size();
    }
    return out;
}

inline size_t Count(const std::string& Text, const std::string& What)
{
    size_t n = 0;
    for (size_t p = Text.find(What); p != std::string::npos; p = Text.find(What, p + What.size()))
        ++n;
    return n;
}

// The RGB bytes of a binary PPM file ("" when it is not one).
inline std::string PpmPixels(const std::string& Ppm, int& W, int& H)
{
    W = H = 0;
    size_t p = 0;
    auto token = [&]() {
        while (p < Ppm.size()) {
            if (Ppm[p] == '#') {
                while (p < Ppm.size() && Ppm[p] != '\n')
                    ++p;
            } else if (std::isspace(static_cast<unsigned char>(Ppm[p]))) {
                ++p;
            } else {
                break;
            }
        }
        const size_t a = p;
        while (p < Ppm.size() && !std::isspace(static_cast<unsigned char>(Ppm[p])))
            ++p;
        return Ppm.substr(a, p - a);
    };
    if (token() != "P6")
        return "";
    W = std::atoi(token().c_str());
    H = std::atoi(token().c_str());
    token();
    ++p;
    const size_t n = size_t(W) * size_t(H) * 3;
    return p + n <= Ppm.size() ? Ppm.substr(p, n) : "";
}

// Pixels of the PPM files of a render, in page order ("p001.ppm", ...).
inline std::vector<std::string> RenderedPages(const std::string& Dir, int Pages, int W, int H)
{
    std::vector<std::string> out;
    for (int i = 1; i <= Pages; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%03d.ppm", i);
        int w = 0, h = 0;
        out.push_back(PpmPixels(kxtest::ReadFileBytes(Dir + name), w, h));
        if (w != W || h != H)
            out.back() = "size " + std::to_string(w) + "x" + std::to_string(h);
    }
    return out;
}

// Ghostscript's render of a PostScript or PDF file at 72 pixels per inch on a fixed W x H
// page, into Dir as p001.ppm, ...; its exit status.
inline int RenderGs(const std::string& File, int W, int H, const std::string& Dir)
{
    return kxtest::RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g" + std::to_string(W) + "x" +
                              std::to_string(H) + " -dFIXEDMEDIA -sOutputFile=" + Dir + "p%03d.ppm " + File +
                              " >/dev/null 2>&1");
}

}  // namespace kxpagetest
