// Headers that claim far more than their files carry: a TIFF page or a camera picture larger
// than its bytes could decode to at the coder's densest coding is flagged before anything
// is allocated; a file cut short of plausible size still keeps the picture it holds.
#include <gtest/gtest.h>

#include <functional>

#include "codecs/ioparams.h"
#include "codecs/raw/camraw_support.h"
#include "codecs/tiff/tiff_support.h"

using kxtifftest::BuildTIFF;
using kxtifftest::GreyPage;
using kxtifftest::Lzw;
using kxtifftest::TPage;

namespace {

enum TReader { rdTIFF, rdRAW };
enum TOutcome {
    Refused,       // flagged, nothing allocated
    FlaggedImage,  // flagged, the whole picture kept (what the data did not reach stays black)
    Read,          // not flagged
};

struct TSizeCase {
    const char* Name;
    TReader Reader;
    std::function<std::string()> File;
    TOutcome Outcome;
    int Width = 0, Height = 0;  // of the picture kept
};

struct TResult {
    bool Aborted = false;
    int Width = 0, Height = 0;
};

TResult ReadAny(TReader Reader, const std::string& Bytes)
{
    TResult r;
    if (Reader == rdTIFF) {
        auto t = kxtifftest::ReadTIFF(Bytes);
        r.Aborted = t->Aborted;
        r.Width = t->Bitmap.GetWidth();
        r.Height = t->Bitmap.GetHeight();
        return r;
    }
    std::string copy = Bytes;
    TKXMemStream s(copy.data(), int64_t(copy.size()));
    TIOParamsVals params;
    TKXBitmap b;
    const kxrawtest::TPreview p = kxrawtest::Preview(&s, params, true, &b);
    r.Aborted = p.Aborted;
    r.Width = b.GetWidth();
    r.Height = b.GetHeight();
    return r;
}

// A page of W x H samples of Bits bits (Spp samples, photometric Pi) in one strip of Data,
// compressed as Compression says.
TPage Page(int W, int H, int Bits, int Spp, int Pi, int Compression, const std::string& Data)
{
    TPage p = GreyPage(W, H, Bits, Pi, Data);
    p.Short(277, {uint32_t(Spp)});
    if (Spp > 1)
        p.Short(258, std::vector<uint32_t>(size_t(Spp), uint32_t(Bits)));
    p.Short(259, {uint32_t(Compression)});
    p.Long(257, {uint32_t(H)});
    p.Long(278, {uint32_t(H)});
    return p;
}

// A camera file in a TIFF container: make, model, IFD 0 size, and its strip.
std::string Camera(const std::string& Make, const std::string& Model, int W, int H, const std::string& Data)
{
    TPage p;
    p.Ascii(271, Make);
    p.Ascii(272, Model);
    p.Long(256, {uint32_t(W)});
    p.Long(257, {uint32_t(H)});
    p.Strips.push_back(Data);
    return BuildTIFF({p});
}

const std::string kJunk(200, '\x5A');

// Points every strip of an Intel file's first page from strip First on past its end.
void MoveStripsPastTheEnd(std::string& F, uint32_t First)
{
    auto u32 = [&](size_t At) {
        return uint32_t(uint8_t(F[At])) | uint32_t(uint8_t(F[At + 1])) << 8 | uint32_t(uint8_t(F[At + 2])) << 16 |
               uint32_t(uint8_t(F[At + 3])) << 24;
    };
    const uint32_t ifd = u32(4);
    const int n = uint8_t(F[ifd]) | uint8_t(F[ifd + 1]) << 8;
    for (int i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + size_t(i) * 12;
        if ((uint8_t(F[e]) | uint8_t(F[e + 1]) << 8) != 273)
            continue;
        const uint32_t count = u32(e + 4), at = u32(e + 8);
        for (uint32_t k = First; k < count; ++k)
            for (int b = 0; b < 4; ++b)
                F[at + 4 * k + uint32_t(b)] = char((0x7FFFFF00u >> (8 * b)) & 255);
    }
}

}  // namespace

TEST(HostileTIFFRawSize, HeadersLargerThanTheirData)
{
    const int tall = 16252678;  // 13 x 16,252,678 from a few hundred bytes
    const std::vector<TSizeCase> cases = {
        {"uncompressed 13 x 16,252,678", rdTIFF, [&] { return BuildTIFF({Page(13, tall, 8, 3, 2, 1, kJunk)}); },
         Refused},
        {"PackBits 13 x 16,252,678", rdTIFF, [&] { return BuildTIFF({Page(13, tall, 8, 1, 1, 32773, kJunk)}); },
         Refused},
        {"LZW 13 x 16,252,678", rdTIFF,
         [&] { return BuildTIFF({Page(13, tall, 8, 1, 1, 5, Lzw(std::string(13 * 20, 'a'), 13))}); }, Refused},
        {"Group 4 13 x 16,252,678", rdTIFF, [&] { return BuildTIFF({Page(13, tall, 1, 1, 0, 4, kJunk)}); },
         Refused},
        {"JPEG 13 x 16,252,678", rdTIFF, [&] { return BuildTIFF({Page(13, tall, 8, 1, 1, 7, kJunk)}); }, Refused},
        {"planar RGB 4000 x 4000", rdTIFF,
         [&] {
             TPage p = Page(4000, 4000, 8, 3, 2, 1, kJunk);
             p.Short(284, {2});
             p.Strips = {kJunk, kJunk, kJunk};
             return BuildTIFF({p});
         },
         Refused},
        {"one tile of 16 x 4,000,000", rdTIFF,
         [&] {
             TPage p = Page(13, 4000000, 8, 1, 1, 5, Lzw(std::string(16 * 20, 'a'), 16));
             p.Tiled = true;
             p.Long(322, {16});
             p.Long(323, {4000000});
             return BuildTIFF({p});
         },
         Refused},
        {"a thousand strips over the same 200 bytes", rdTIFF,
         [&] {
             TPage p = Page(13, tall, 8, 1, 1, 1, "");
             p.Strips.clear();
             p.Long(278, {uint32_t(tall / 1000 + 1)});
             p.Long(273, std::vector<uint32_t>(1000, 8));
             p.Long(279, std::vector<uint32_t>(1000, 200));
             return BuildTIFF({p});
         },
         Refused},
        {"JPEG 16384 x 16384 in 1,024 strips past the end", rdTIFF,
         [&] {
             TPage p = Page(16384, 16384, 8, 1, 1, 7, "");
             p.Strips.clear();
             p.Long(278, {16});
             std::vector<uint32_t> offsets;
             for (uint32_t i = 0; i < 1024; ++i)
                 offsets.push_back(100000 + 5000 * i);
             p.Long(273, offsets);
             p.Long(279, std::vector<uint32_t>(1024, 5000));
             return BuildTIFF({p});
         },
         Refused},
        {"planar RGB 64 x 64 whose green and blue planes lie past the end", rdTIFF,
         [&] {
             TPage p = Page(64, 64, 8, 3, 2, 1, "");
             p.Short(284, {2});
             p.Strips.assign(3, std::string(64 * 64, 'r'));
             std::string f = BuildTIFF({p});
             MoveStripsPastTheEnd(f, 1);
             return f;
         },
         Refused},
        {"an 8 x 8 page in one tile of 65536 x 65536", rdTIFF,
         [&] {
             TPage p = Page(8, 8, 8, 1, 1, 32773, std::string(64, '\x81'));
             p.Tiled = true;
             p.Long(322, {65536});
             p.Long(323, {65536});
             return BuildTIFF({p});
         },
         Refused},
        {"uncompressed 64 x 64 in 16 strips, the last 12 past the end", rdTIFF,
         [&] {
             TPage p = Page(64, 64, 8, 1, 1, 1, "");
             p.Long(278, {4});
             p.Strips.assign(16, std::string(256, 'x'));
             std::string f = BuildTIFF({p});
             MoveStripsPastTheEnd(f, 4);
             return f;
         },
         FlaggedImage, 64, 64},
        {"uncompressed 64 x 64 cut to a quarter", rdTIFF,
         [&] { return BuildTIFF({Page(64, 64, 8, 1, 1, 1, std::string(64 * 16, 'x'))}); }, FlaggedImage, 64, 64},
        {"uncompressed 64 x 64 cut to a sixteenth", rdTIFF,
         [&] { return BuildTIFF({Page(64, 64, 8, 1, 1, 1, std::string(64 * 4, 'x'))}); }, FlaggedImage, 64, 64},
        {"uncompressed 64 x 64 cut to a sixty-fourth", rdTIFF,
         [&] { return BuildTIFF({Page(64, 64, 8, 1, 1, 1, std::string(64, 'x'))}); }, Refused},
        {"LZW 64 x 64 cut after 16 rows", rdTIFF,
         [&] { return BuildTIFF({Page(64, 64, 8, 1, 1, 5, Lzw(std::string(64 * 16, 'x'), 64))}); }, FlaggedImage,
         64, 64},
        {"an EOS-1Ds Mark II of a few hundred bytes", rdRAW,
         [&] { return Camera("Canon", "Canon EOS-1Ds Mark II", 5108, 3349, "x"); }, Refused},
        {"a DSC-F828 of a few hundred bytes", rdRAW, [&] { return Camera("SONY", "DSC-F828", 3360, 2460, ""); },
         Refused},
        {"a Canon of 14135 x 14134 in under 4 KB", rdRAW,
         [&] { return Camera("Canon", "Canon EOS 999", 14135, 14133, std::string(3400, '\xFF')); }, Refused},
        {"Canon of plausible size, malformed lossless JPEG header", rdRAW,
         [&] { return Camera("Canon", "Canon EOS 999", 64, 48, std::string(2048, '\0')); }, FlaggedImage, 62, 46},
    };
    for (const TSizeCase& c : cases) {
        const std::string file = c.File();
        SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(file.size()) + " bytes");
        const TResult r = ReadAny(c.Reader, file);
        EXPECT_EQ(r.Aborted, c.Outcome != Read);
        if (c.Outcome == Refused) {
            EXPECT_EQ(r.Width, 0);
            EXPECT_EQ(r.Height, 0);
        } else {
            EXPECT_EQ(r.Width, c.Width);
            EXPECT_EQ(r.Height, c.Height);
        }
    }
}
