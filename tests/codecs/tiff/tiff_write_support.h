// Shared helpers of the TIFF writer tests: source images of every pixel format, a page
// written into bytes, and the tags of a page read back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "codecs/ioparams.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tifftags.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "platform/stream.h"

namespace kxtiffwrite {

// A W x H image of PixelFormat with a pattern that uses its whole range (kx8p: 16 colours;
// kx1g: a mix of runs and single pixels). Alpha adds an alpha channel with some pixels
// below 255.
inline std::unique_ptr<TKXBitmap> MakeImage(TKXPixelFormat PixelFormat, int W, int H, bool Alpha = false,
                                            uint32_t Seed = 1)
{
    auto b = std::make_unique<TKXBitmap>(W, H, PixelFormat);
    uint32_t v = Seed;
    auto rnd = [&] {
        v = v * 1103515245u + 12345u;
        return (v >> 16) & 0xFF;
    };
    if (PixelFormat == kx8p)
        for (int i = 0; i < 256; ++i)
            b->SetPalette(i, i < 16 ? TRGB{uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * 5 + 3)} : TRGB{});
    for (int y = 0; y < H; ++y) {
        uint8_t* row = b->GetScanLine(y);
        const int bytes = b->GetRowLen();
        for (int i = 0; i < bytes; ++i) {
            const int x = i;
            switch (PixelFormat) {
            case kx1g: row[i] = static_cast<uint8_t>((y % 5 == 0) ? 0xFF : ((x + y) % 3 ? 0xF0 ^ rnd() : 0x00)); break;
            case kx8p: row[i] = static_cast<uint8_t>((x / 3 + y) % 16); break;
            default: row[i] = static_cast<uint8_t>((x * 7 + y * 13 + (rnd() & 15)) & 0xFF); break;
            }
        }
    }
    if (Alpha) {
        TKXBitmap* a = b->GetAlphaChannel();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                a->GetScanLine(y)[x] = static_cast<uint8_t>(x < W / 2 ? 255 : (x * 31 + y * 7) & 0xFF);
    }
    return b;
}

// The EXIF fields the tests write and expect back (no thumbnail).
inline void FillExif(TIOParamsVals& P)
{
    P.EXIF_HASEXIF = true;
    P.EXIF_MAKE = "Quillmark";
    P.EXIF_MODEL = "Q-1 Mark II";
    P.EXIF_DATETIMEORIGINAL = "2024:05:06 07:08:09";
    P.EXIF_EXPOSURETIME = 1.0 / 125;
    P.EXIF_XPTITLE = u"Morph title";
    P.EXIF_USERCOMMENTCODE = std::string("ASCII\0\0\0", 8);
    P.EXIF_USERCOMMENT = "made by the tests";
}

struct TWritten {
    std::string Bytes;
    int Result = 0;
    bool Aborted = false;
};

// TIFFWriteStream of Bitmap after Prefix (the stream positioned at Prefix's end; with
// Append, at At).
inline TWritten WritePage(TKXBitmap* Bitmap, TIOParamsVals& Params, bool Append = false,
                          const std::string& Prefix = "", int64_t At = -1)
{
    TMemoryStream m;
    if (!Prefix.empty())
        m.WriteBuffer(Prefix.data(), static_cast<int64_t>(Prefix.size()));
    m.SetPosition(At >= 0 ? At : m.GetSize());
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TWritten w;
    w.Result = Tiffilt::TIFFWriteStream(&m, Append, Bitmap, Params, progress);
    w.Aborted = aborting;
    w.Bytes.assign(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize()));
    return w;
}

// The tags of page Index of a TIFF held in bytes (offsets from their start).
class TPageTags {
public:
    explicit TPageTags(const std::string& Bytes, int Index = 0, int64_t At = 0)
        : FBytes(Bytes), FStream(FBytes.data(), static_cast<int64_t>(FBytes.size()))
    {
        FStream.SetPosition(At);
        Loaded = Tiffilt::TIFFLoadTags(&FStream, Pages, Index, Env);
    }
    bool Has(uint16_t Tag) const { return Tiffilt::TIFFFindTAG(Tag, Env) >= 0; }
    const Tiffilt::TTIFFTAG& Entry(uint16_t Tag) const
    {
        return Env.Tags[static_cast<size_t>(Tiffilt::TIFFFindTAG(Tag, Env))];
    }
    int64_t Value(uint16_t Tag, int64_t Default = -1) const
    {
        return Tiffilt::TIFFReadSingleValDef(Env, Tag, Default);
    }
    int64_t At(uint16_t Tag, int64_t Index) { return Tiffilt::TIFFReadIndexValN(Env, Tag, Index); }
    double Rational(uint16_t Tag, int64_t Index = 0) { return Tiffilt::TIFFReadRationalIndex(Env, Tag, Index); }
    std::string Text(uint16_t Tag)
    {
        std::string s;
        Tiffilt::TIFFReadString(Env, Tag, s);
        return s;
    }
    std::string Raw(uint16_t Tag) const
    {
        std::vector<uint8_t> b;
        Tiffilt::TIFFReadValueBytes(const_cast<Tiffilt::TTIFFEnv&>(Env), Entry(Tag), b, 1 << 24);
        return std::string(b.begin(), b.end());
    }

    bool Loaded = false;
    int Pages = 0;
    Tiffilt::TTIFFEnv Env;

private:
    std::string FBytes;
    TKXMemStream FStream;
};

}  // namespace kxtiffwrite
