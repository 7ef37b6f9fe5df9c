// Hostile JPEG 2000 input: every prefix of small files, headers that promise more than
// the limits allow, precisions and steps out of range, junk behind the signatures. The
// reader must flag them and never allocate what the header promises.
#include <gtest/gtest.h>

#include <string>

#include "j2k_support.h"

using namespace j2ktest;

namespace {

// Reads Bytes in full and in preview; true when both set the abort flag. A read that
// succeeds must give an image of the header's size. With Kept, a full read that stops (a
// file cut in its data) may keep the picture decoded, at the header's size; Kept tells
// whether the full read gave a picture, kept so or whole (a file that lacks no more than
// its end marker).
bool BothAbort(const std::string& Bytes, bool* Kept = nullptr)
{
    bool all = true;
    for (const bool preview : {false, true}) {
        TKXBitmap b(5, 5, kx24RGB);
        TIOParamsVals p;
        const bool aborted = Read(Bytes, b, p, preview);
        all = all && aborted;
        const bool kept = aborted && !preview && Kept && b.GetWidth() != 5;
        if (Kept && !preview)
            *Kept = kept || !aborted;
        if ((!aborted && !preview) || kept) {
            EXPECT_EQ(b.GetWidth(), p.WIDTH);
            EXPECT_EQ(b.GetHeight(), p.HEIGHT);
        } else if (aborted || preview) {
            EXPECT_EQ(b.GetWidth(), 5);  // nothing allocated before the header passed
        }
    }
    return all;
}

struct TLimits {
    int64_t Pixels, Bytes;
    TLimits(int64_t P, int64_t B) : Pixels(kxgMaxImagePixels), Bytes(kxgMaxImageBytes)
    {
        kxgMaxImagePixels = P;
        kxgMaxImageBytes = B;
    }
    ~TLimits()
    {
        kxgMaxImagePixels = Pixels;
        kxgMaxImageBytes = Bytes;
    }
};

std::string SmallJ2K()
{
    TKXBitmap b;
    Photo(b, 16, 12);
    return Write(b, Kxj2000::kJ2KWriteJ2K);
}

}  // namespace

// Every prefix of small files, and of the same files whose only tile-part says no length
// (Psot 0, "to the end"): a prefix of such a file is whole or cut as its decode tells.
TEST(HostileJ2K, EveryPrefixOfSmallFiles)
{
    TKXBitmap rgb, bw(13, 7, kx1g);
    Photo(rgb, 16, 12);
    for (const std::string& f : {Write(rgb, Kxj2000::kJ2KWriteJP2), Write(rgb, Kxj2000::kJ2KWriteJ2K),
                                 Write(bw, Kxj2000::kJ2KWriteJP2), Write(rgb, Kxj2000::kJ2KWriteJ2K, 8, ioJ2000_GRAYLEV),
                                 LastTilePartOpen(Write(rgb, Kxj2000::kJ2KWriteJP2)),
                                 LastTilePartOpen(Write(bw, Kxj2000::kJ2KWriteJP2)),
                                 LastTilePartOpen(Write(rgb, Kxj2000::kJ2KWriteJ2K, 8, ioJ2000_GRAYLEV))}) {
        ASSERT_FALSE(BothAbort(f));
        int kept = 0;
        for (size_t n = 0; n < f.size(); ++n) {
            SCOPED_TRACE(n);
            // Cut inside the header: nothing is known. Cut later: the reader may stop
            // anywhere, but within its buffers, and keeps what it decoded.
            bool k = false;
            if (n < 50)
                EXPECT_TRUE(BothAbort(f.substr(0, n)));
            else
                BothAbort(f.substr(0, n), &k);
            kept += k;
        }
        EXPECT_GT(kept, 0);
    }
}

TEST(HostileJ2K, HeadersBeyondTheLimitsAllocateNothing)
{
    const std::string j2k = SmallJ2K();
    const size_t siz = SizAt(j2k);
    ASSERT_NE(siz, std::string::npos);

    // 60000 x 60000 as one tile, as many 16 x 12 tiles and as the most tiles the library
    // takes; a 255 x 255 image of 1 x 1 tiles, whose header alone would cost the library
    // gigabytes and minutes.
    struct TGridCase {
        uint32_t W, H, TW, TH;
    };
    for (const TGridCase c : {TGridCase{60000, 60000, 60000, 60000}, TGridCase{60000, 60000, 16, 12},
                              TGridCase{60000, 60000, 236, 236}, TGridCase{255, 255, 1, 1}}) {
        std::string f = j2k;
        PutBE32(f, siz + kSizX, c.W);
        PutBE32(f, siz + kSizY, c.H);
        PutBE32(f, siz + kSizXT, c.TW);
        PutBE32(f, siz + kSizYT, c.TH);
        EXPECT_TRUE(BothAbort(f)) << c.W << " " << c.TW;
    }
    // Small images may still have tiny tiles: 16 x 12 of 1 x 1 tiles has a header.
    {
        std::string f = j2k;
        PutBE32(f, siz + kSizXT, 1);
        PutBE32(f, siz + kSizYT, 1);
        TKXBitmap b;
        TIOParamsVals p;
        EXPECT_FALSE(Read(f, b, p, true));
        EXPECT_EQ(p.WIDTH, 16);
    }
    // The same in a JP2, whose image header box says so too.
    {
        TKXBitmap b;
        Photo(b, 16, 12);
        std::string f = Write(b, Kxj2000::kJ2KWriteJP2);
        const size_t ihdr = f.find("ihdr"), s = SizAt(f);
        ASSERT_NE(ihdr, std::string::npos);
        PutBE32(f, ihdr + 4, 60000);
        PutBE32(f, ihdr + 8, 60000);
        PutBE32(f, s + kSizX, 60000);
        PutBE32(f, s + kSizY, 60000);
        PutBE32(f, s + kSizXT, 60000);
        PutBE32(f, s + kSizYT, 60000);
        EXPECT_TRUE(BothAbort(f));
    }
    // 16 x 12 x 3 samples of 4 bytes: over lowered limits of pixels or of bytes.
    struct TCase {
        int64_t Pixels, Bytes;
        bool Abort;
    } cases[] = {{192, 2304, false}, {191, 2304, true}, {192, 2303, true}};
    for (const TCase& c : cases) {
        TLimits limits(c.Pixels, c.Bytes);
        EXPECT_EQ(BothAbort(j2k), c.Abort) << c.Pixels << " " << c.Bytes;
    }
}

TEST(HostileJ2K, SizeFieldsOutOfRange)
{
    const std::string j2k = SmallJ2K();
    const size_t siz = SizAt(j2k);
    struct TPatch {
        const char* What;
        size_t At;
        int Bytes;  // 1 or 4
        uint32_t Value;
    } patches[] = {
        {"precision 40", kSizComp0, 1, 39},
        {"precision 128", kSizComp0, 1, 0x7F},
        {"signed precision 40", kSizComp0 + 3, 1, 0x80 | 39},
        {"horizontal step 0", kSizComp0 + 1, 1, 0},
        {"vertical step 0", kSizComp0 + 5, 1, 0},
        {"no components", 38, 2, 0},
        {"origin at the right edge", 14, 4, 16},
        {"origin past the bottom", 18, 4, 13},
        {"empty grid", kSizX, 4, 0},
        {"tile of width 0", kSizXT, 4, 0},
        {"grid at the top of the range", kSizX, 4, 0xFFFFFFFF},
    };
    for (const TPatch& p : patches) {
        std::string f = j2k;
        if (p.Bytes == 4) {
            PutBE32(f, siz + p.At, p.Value);
        } else if (p.Bytes == 2) {
            f[siz + p.At] = static_cast<char>(p.Value >> 8);
            f[siz + p.At + 1] = static_cast<char>(p.Value);
        } else {
            f[siz + p.At] = static_cast<char>(p.Value);
        }
        EXPECT_TRUE(BothAbort(f)) << p.What;
    }
}

TEST(HostileJ2K, JunkBehindTheSignatures)
{
    const std::string j2k = SmallJ2K();
    TKXBitmap b;
    Photo(b, 16, 12);
    const std::string jp2 = Write(b, Kxj2000::kJ2KWriteJP2);
    uint32_t seed = 99;
    auto junk = [&](size_t n) {
        std::string s(n, '\0');
        for (char& c : s) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>(seed >> 16);
        }
        return s;
    };
    for (int i = 0; i < 40; ++i) {
        // The signatures then noise; the real header then noise; noise over the data.
        BothAbort(jp2.substr(0, 12) + junk(200 + i * 10));
        BothAbort(j2k.substr(0, 4) + junk(200 + i * 10));
        BothAbort(j2k.substr(0, 60 + i) + junk(300));
        std::string f = jp2;
        const std::string noise = junk(8);
        f.replace(f.size() / 2 + size_t(i) * 3 % (f.size() / 3), noise.size(), noise);
        BothAbort(f);
    }
}

namespace {

// A grey code stream of 64 x 64 samples of 128 in Tiles x Tiles tiles: each tile is a few
// empty packets, whatever the sizes the header is patched to say.
std::string FlatTiles(const kxtest::TempDir& Dir, uint32_t Tiles)
{
    return OpjEncode(Dir.file("flat.j2k"), OPJ_CODEC_J2K, OPJ_CLRSPC_GRAY, 0, 0, 64, 64, {TComp{}},
                     [](int, int) { return 128; }, 64 / Tiles);
}

// File with its image and tile sizes patched to W x H and TW x TH.
std::string Resized(std::string File, uint32_t W, uint32_t H, uint32_t TW, uint32_t TH)
{
    const size_t siz = SizAt(File);
    PutBE32(File, siz + kSizX, W);
    PutBE32(File, siz + kSizY, H);
    PutBE32(File, siz + kSizXT, TW);
    PutBE32(File, siz + kSizYT, TH);
    return File;
}

// File up to the end of its first tile-part, then the end-of-code-stream marker; the main
// header alone when Keep is false.
std::string FirstTileOnly(const std::string& File, bool Keep = true)
{
    const size_t sot = FirstTilePart(File);
    if (sot == std::string::npos)
        return {};
    return File.substr(0, Keep ? sot + GetBE32(File, sot + 6) : sot) + "\xFF\xD9";
}

}  // namespace

TEST(HostileJ2K, TileHeadersTheDataCannotHoldAllocateNothing)
{
    // A code stream of samples all alike is a few empty packets a tile, whatever its size;
    // so no ratio of pixels to bytes bounds a valid file, but every tile has a tile-part of
    // at least 14 bytes. 8192 x 8192 in 64 tiles with one tile-part present (which the
    // library would decode into 8192 x 8192 all the same), or with none: refused.
    kxtest::TempDir dir;
    const std::string tiled = FlatTiles(dir, 8);
    ASSERT_FALSE(tiled.empty());
    const std::string big = Resized(tiled, 8192, 8192, 1024, 1024);
    // Markers without a segment (0xFF30 to 0xFF3F) in the main header are stepped over:
    // a run of them where the tile-parts should be makes no room for them.
    std::string bare = FirstTileOnly(big, false);
    ASSERT_GE(bare.size(), 2u);
    for (int i = 0; i < 1024; ++i)
        bare.insert(bare.size() - 2, "\xFF\x30\xFF\x3F");
    for (const std::string& f : {FirstTileOnly(big), FirstTileOnly(big, false), bare}) {
        ASSERT_FALSE(f.empty());
        SCOPED_TRACE(f.size());
        TKXBitmap b(5, 5, kx24RGB);
        TIOParamsVals p;
        EXPECT_TRUE(Read(f, b, p));
        EXPECT_EQ(b.GetWidth(), 5);
    }
    // The preview still tells the size its header names.
    TIOParamsVals q;
    TKXBitmap none;
    EXPECT_FALSE(Read(FirstTileOnly(big), none, q, true));
    EXPECT_EQ(q.WIDTH, 8192);
    // The same in a grey JP2 file: its code stream box counts, not the box of padding
    // after it.
    TKXBitmap small;
    Photo(small, 16, 12);
    std::string jp2 = Write(small, Kxj2000::kJ2KWriteJP2, 8, ioJ2000_GRAYLEV);
    const size_t ihdr = jp2.find("ihdr"), box = jp2.find("jp2c");
    ASSERT_NE(ihdr, std::string::npos);
    ASSERT_NE(box, std::string::npos);
    PutBE32(jp2, ihdr + 4, 8192);
    PutBE32(jp2, ihdr + 8, 8192);
    const std::string stream = FirstTileOnly(big);
    std::string boxed = jp2.substr(0, box - 4) + std::string(4, '\0') + "jp2c" + stream;
    PutBE32(boxed, box - 4, uint32_t(8 + stream.size()));
    std::string pad(2000, '\0');
    PutBE32(pad, 0, 2000);
    pad.replace(4, 4, "free");
    TKXBitmap b(5, 5, kx24RGB);
    TIOParamsVals p;
    EXPECT_TRUE(Read(boxed + pad, b, p));
    EXPECT_EQ(b.GetWidth(), 5);

    // Every tile-part present: a valid 2048 x 2048 picture in a few hundred bytes reads.
    const std::string whole = Resized(FlatTiles(dir, 2), 2048, 2048, 1024, 1024);
    ASSERT_LT(whole.size(), 1000u);
    TKXBitmap w;
    EXPECT_FALSE(Read(whole, w, q));
    EXPECT_EQ(w.GetWidth(), 2048);
    EXPECT_EQ(w.GetPixels(2047, 2047).g, 128);
}
