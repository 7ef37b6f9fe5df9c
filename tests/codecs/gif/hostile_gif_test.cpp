// The GIF codec on broken and hostile files: each gives a flagged failure or a defined
// image, and the editing routines either succeed or leave the file as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "codecs/codecimage.h"
#include "codecs/gif/gif.h"
#include "codecs/lzw/giflzw.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "codecs/gif/gif_support.h"
#include "codecs/lzw/giflzw_support.h"
#include "platform/stream.h"
#include "test_support.h"

namespace {

using gifltest::Load;
using gifltest::PutU16;
using gifltest::StreamBytes;
using gifltest::TCodeBuilder;
using gifltest::WrapGif;

struct TOutcome {
    bool aborted = false;
    std::string why;  // the first reason the reader gave
    int frames = -1;
    int w = 0, h = 0;
    TIOParamsData params;  // the record's plain fields after the read
};

const std::string kCut = Kestrixio::kxCutShort;

TOutcome Read(const std::string& Gif, int Index, bool Native = false)
{
    TOutcome o;
    TMemoryStream m;
    Load(m, Gif);
    TKXBitmap b;
    std::unique_ptr<TKXMask> mask;
    std::atomic<bool> abort{false};
    TProgressRec p;
    p.Aborting = &abort;
    p.OnRefuse = [&o](const std::string& Why) {
        if (o.why.empty())
            o.why = Why;
    };
    TIOParamsVals params;
    params.GIF_IMAGEINDEX = Index;
    params.ISNATIVEPIXELFORMAT = Native;
    Giffilter::ReadGIFStream(&m, &b, o.frames, params, p, false, mask, false);
    o.params = params;
    o.aborted = abort;
    o.w = b.GetWidth();
    o.h = b.GetHeight();
    if (mask) {
        EXPECT_EQ(mask->GetWidth(), o.w);
        EXPECT_EQ(mask->GetHeight(), o.h);
    }
    return o;
}

// A frame: either a flagged failure or an image of the frame's declared size.
void ExpectDefinedOrFlagged(const TOutcome& o)
{
    if (o.aborted || o.w == 0)
        return;
    EXPECT_EQ(o.w, o.params.WIDTH);
    EXPECT_EQ(o.h, o.params.HEIGHT);
}

// Three frames the way an animation is saved (local tables, interlace, transparency,
// comments), then marked as looping.
std::string ThreeFrameGif(const kxtest::TempDir& Dir)
{
    const std::string name = Dir.file("three.gif");
    for (int i = 0; i < 3; ++i) {
        TKXBitmap b(9 + i, 7, kx24RGB);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9 + i; ++x)
                b.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 20), uint8_t(y * 30 + i), uint8_t((x ^ y) * 9)});
        if (i == 1)
            b.SetAlpha(2, 2, 0);
        TIOParamsVals p;
        p.GIF_IMAGEINDEX = i;
        p.GIF_INTERLACED = i == 2;
        p.BITSPERSAMPLE = i == 0 ? 8 : 4;
        p.GIF_COMMENTS = {"frame " + std::to_string(i)};
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        if (i == 0)
            Giffilter::WriteGIF(name, &b, p, pr);
        else
            Giffilter::_InsertGIFIm(name, &b, p, pr);
        EXPECT_FALSE(abort);
    }
    Giffilter::_GIFMakeAnimate(name, 0, 0, 0);
    return kxtest::ReadFileBytes(name);
}

TEST(HostileGif, EveryPrefixOfAThreeFrameGif)
{
    kxtest::TempDir dir;
    const std::string gif = ThreeFrameGif(dir);
    ASSERT_EQ(Read(gif, 2).frames, 3);
    TKXBitmap extra(3, 3, kx24RGB);
    const std::string name = dir.file("prefix.gif");
    for (size_t n = 0; n < gif.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string cut = gif.substr(0, n);
        for (int i = 0; i < 3; ++i) {
            for (const bool native : {false, true}) {
                const TOutcome o = Read(cut, i, native);
                ExpectDefinedOrFlagged(o);
                // Whatever stops the read of a file with the signature is the cut.
                if (o.aborted) {
                    EXPECT_EQ(o.why, n >= 3 ? kCut : "") << i;
                }
            }
        }
        // An insertion either succeeds or leaves the stream as it was.
        TMemoryStream m;
        Load(m, cut);
        TIOParamsVals p;
        p.GIF_IMAGEINDEX = 1;
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        const int k = Giffilter::_InsertGIFImStream(&m, &extra, p, pr);
        if (abort || k == 0) {
            EXPECT_EQ(StreamBytes(m), cut);
        } else {
            EXPECT_EQ(Read(StreamBytes(m), 0).frames, k);
        }

        kxtest::WriteFileBytes(name, cut);
        const int whole = Kestrixio::EnumGIFIm(name);
        EXPECT_LE(whole, 3);
        const int kept = Giffilter::_DeleteGIFIm(name, 0, true);
        if (kept == 0 && whole >= 2) {
            EXPECT_EQ(kxtest::ReadFileBytes(name), cut);
        }
        kxtest::WriteFileBytes(name, cut);
        Giffilter::_CheckGIFAnimate(name);
        Giffilter::_GIFMakeAnimate(name, 3, 0, 0);
    }
}

// Frame 0 of Gif: the image as read (kx24RGB), its mask (null: opaque), the flag, the
// reason and the rows the reader said it wrote (-1: it never said).
struct TFrameRead {
    TKXBitmap image;
    std::unique_ptr<TKXMask> mask;
    bool aborted = false;
    std::string why;
    int64_t rows = -1;
};

void ReadFrame(const std::string& Gif, TFrameRead& R)
{
    TMemoryStream m;
    Load(m, Gif);
    std::atomic<bool> abort{false};
    std::atomic<int64_t> rows{-1};
    TProgressRec p;
    p.Aborting = &abort;
    p.RowsWritten = &rows;
    p.OnRefuse = [&R](const std::string& Why) {
        if (R.why.empty())
            R.why = Why;
    };
    TIOParamsVals params;
    int frames = 0;
    Giffilter::ReadGIFStream(&m, &R.image, frames, params, p, false, R.mask, false);
    R.aborted = abort;
    R.rows = rows;
}

// A frame cut inside its data keeps the pixels the data reach, as the whole file has them,
// opaque; the others are transparent. The read is refused as cut short unless every pixel
// was reached. Cuts inside the first sub-block keep pixels too. The reader tells the rows
// that hold a pixel reached (interlaced, rows from every part of the frame); a frame whose
// data reach none is not allocated, and no row is told.
TEST(HostileGif, AFrameCutShortKeepsThePixelsItsDataReach)
{
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced);
        giftest::TFrame f;
        f.w = 64;
        f.h = 48;
        f.interlaced = interlaced;
        f.idx.resize(size_t(f.w) * f.h);
        for (size_t i = 0; i < f.idx.size(); ++i)
            f.idx[i] = static_cast<uint8_t>((i * 7 + (i / 64) * 13) % 251);
        const std::string global = giftest::Table(8, giftest::ColourOf);
        const std::string whole = giftest::Gif(64, 48, global, giftest::FrameBytes(f));
        TFrameRead all;
        ReadFrame(whole, all);
        ASSERT_FALSE(all.aborted);
        ASSERT_FALSE(all.mask);
        // The first sub-block's length: after the descriptor and the minimum code size.
        const size_t data = 13 + global.size() + 10 + 1;
        ASSERT_GT(whole.size(), data + 3 * 256);
        // Cuts inside the first sub-block and after, then with only the terminator (and
        // the trailer) missing.
        std::vector<size_t> cuts;
        for (size_t n = data + 5; n + 2 < whole.size(); n += n < data + 300 ? 37 : 211)
            cuts.push_back(n);
        cuts.push_back(whole.size() - 2);
        cuts.push_back(whole.size() - 1);
        int previous = 0;
        for (const size_t n : cuts) {
            SCOPED_TRACE(n);
            TFrameRead r;
            ReadFrame(whole.substr(0, n), r);
            ASSERT_EQ(r.image.GetWidth(), 64);
            ASSERT_EQ(r.image.GetHeight(), 48);
            int reached = 64 * 48, rows = 48;
            if (r.mask) {
                reached = rows = 0;
                for (int y = 0; y < 48; ++y) {
                    const int before = reached;
                    for (int x = 0; x < 64; ++x) {
                        const uint8_t a = r.mask->GetScanLine(y)[x];
                        ASSERT_TRUE(a == 0 || a == 255);
                        if (a == 255) {
                            ++reached;
                            ASSERT_EQ(r.image.GetPixels_kx24RGB(x, y), all.image.GetPixels_kx24RGB(x, y));
                        }
                    }
                    rows += reached > before ? 1 : 0;
                }
            }
            EXPECT_EQ(r.rows, rows);
            EXPECT_EQ(r.aborted, reached < 64 * 48);
            EXPECT_EQ(r.why, r.aborted ? kCut : "");
            EXPECT_GT(reached, 0);
            EXPECT_GE(reached, previous);
            previous = reached;
        }
        EXPECT_EQ(previous, 64 * 48);
        EXPECT_EQ(all.rows, 48);
        // Its code size alone: nothing of the frame is there.
        TFrameRead none;
        ReadFrame(whole.substr(0, data), none);
        EXPECT_TRUE(none.aborted);
        EXPECT_EQ(none.why, kCut);
        EXPECT_EQ(none.image.GetWidth(), 0);
        EXPECT_EQ(none.rows, -1);
    }
}

// A code stream of minimum code size m: the codes given, each at its running width
// (the width a decoder uses, growing with the table).
std::string Codes(int m, const std::vector<int>& List, const std::string& Tail = "")
{
    TCodeBuilder b;
    const int clear = 1 << m;
    int width = m + 1, next = clear + 2;
    bool first = true;
    for (const int c : List) {
        b.Code(c, width);
        if (c == clear) {
            width = m + 1;
            next = clear + 2;
            first = true;
            continue;
        }
        if (!first && next < 4096) {
            ++next;
            if (next == (1 << width) && width < 12)
                ++width;
        }
        first = false;
    }
    std::string s = b.Finish(m, Tail.empty());
    if (!Tail.empty())
        s += Tail;
    return s;
}

TEST(HostileGif, BrokenCodeStreamsAreFlagged)
{
    std::vector<int> fill = {4, 0};
    for (int i = 0; i < 4090; ++i)
        fill.push_back(0);
    struct TCase {
        const char* name;
        std::string code;
        bool flagged;
        std::string why = "";  // a stream broken inside the file is not known to be cut
    };
    std::vector<int> cleared = fill, deferred = fill;
    for (int c : {4, 1, 5})
        cleared.push_back(c);
    for (int c : {1, 4095, 5})  // 12-bit codes into the full table, no clear
        deferred.push_back(c);
    const TCase cases[] = {
        {"code size 9", std::string("\x09\x02\xFF\xFF\x00", 5), true},
        {"code size 12", std::string("\x0C\x02\xFF\xFF\x00", 5), true},
        {"code above the next free one", Codes(2, {4, 0, 7, 5}), true},
        {"end after a clear with data left", Codes(2, {4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), true},
        {"sub-block past the end", std::string("\x02\x40\x44\x00", 4), true, kCut},
        {"code size 0, clears only", std::string("\x00\x02\xFF\xFF\x00", 5), false},
        {"code size 1, clears only", std::string("\x01\x02\xAA\xAA\x00", 5), false},
        {"full table, then a clear", Codes(2, cleared), false},
        {"full table, then codes without a clear", Codes(2, deferred), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TOutcome o = Read(WrapGif(64, 64, false, c.code), 0);
        EXPECT_EQ(o.aborted, c.flagged);
        EXPECT_EQ(o.why, c.why);
        if (!c.flagged) {
            EXPECT_EQ(o.w, 64);
        }
    }
}

// A frame is read while its own code stream could fill a 32nd of it at LZW's densest, a
// 12-bit code of 4,096 pixels (8,192 pixels for 3 bytes), and refused before anything is
// allocated past that: 30 bytes of code stream (code size, sub-block length and data, with
// or without the terminator) for 4096 x 640 pixels, not for 4096 x 641. A frame cut short
// keeps the pixels its data reach; a whole one with too little data for its size is refused
// with no reason of the reader's own, whatever follows it in the file.
TEST(HostileGif, AFrameIsAsLargeAsItsOwnCodeStreamCouldFill)
{
    giftest::TFrame small;
    small.w = 64;
    small.h = 48;
    small.idx = gifltest::Noise(64, 48, 8, 3);
    const std::string code = giftest::CodeStream(small);
    ASSERT_GT(code.size(), 40u);
    const std::string cut = code.substr(0, 30);  // no terminator: the stream ends in it
    std::string whole = code.substr(0, 29) + '\0';
    whole[1] = 27;  // one sub-block of 27 bytes, then the terminator
    for (const bool isCut : {true, false}) {
        for (const int h : {640, 641}) {
            SCOPED_TRACE(std::to_string(isCut) + " " + std::to_string(h));
            std::string g = WrapGif(4096, h, false, isCut ? cut : whole);
            if (isCut)
                g.pop_back();  // and no trailer
            else
                g.insert(g.size() - 1, giftest::FrameBytes(small));  // a larger frame after it
            const TOutcome o = Read(g, 0);
            if (h == 640) {
                EXPECT_EQ(o.w, 4096);
                EXPECT_EQ(o.aborted, isCut);
                EXPECT_EQ(o.why, isCut ? kCut : "");
            } else {
                EXPECT_EQ(o.w, 0);
                EXPECT_TRUE(o.aborted);
                EXPECT_EQ(o.why, isCut ? kCut : "");
            }
        }
    }
}

TEST(HostileGif, SizesAndPositions)
{
    // 65535 x 65535 with 3 KB of data: refused before anything is allocated.
    std::string big(1, '\x08');
    for (int i = 0; i < 12; ++i) {
        big += '\xFF';
        big += std::string(255, '\x55');
    }
    big += '\0';
    const TOutcome huge = Read(WrapGif(65535, 65535, false, big), 0);
    EXPECT_TRUE(huge.aborted);
    EXPECT_EQ(huge.why, "65535 x 65535 is over the limit of 268,435,456 pixels");
    {
        // So are tiny files claiming it where the pixel limit would let it be: what the
        // data could fill decides, before anything is allocated.
        const int64_t limit = kxgMaxImagePixels;
        kxgMaxImagePixels = int64_t(1) << 36;
        std::string tiny = "GIF89a";
        PutU16(tiny, 65535);
        PutU16(tiny, 65535);
        tiny += std::string("\0\0\0", 3);
        EXPECT_EQ(tiny.size(), 13u);
        const std::string sixteen = tiny + ",\0\0";
        std::string framed = tiny + ',';
        for (int v : {0, 0, 65535, 65535})
            PutU16(framed, v);
        framed += std::string("\0\x02\x03\x84\x01\x00\0;", 8);
        // A descriptor the end cuts is cut short; whole blocks that cannot fill their frame
        // are not known to be cut.
        for (const auto& [g, why] : {std::pair{sixteen, kCut}, std::pair{framed, std::string()}}) {
            SCOPED_TRACE(g.size());
            const TOutcome o = Read(g, 0);
            EXPECT_TRUE(o.aborted);
            EXPECT_EQ(o.w, 0);
            EXPECT_EQ(o.why, why);
        }
        kxgMaxImagePixels = limit;
    }
    // A zero-sized frame.
    EXPECT_TRUE(Read(WrapGif(0, 5, false, std::string("\x02\x01\x44\x00", 4)), 0).aborted);

    // A frame at x = 60000 far outside a small screen: read as it stands.
    std::string g = "GIF89a";
    PutU16(g, 4);
    PutU16(g, 4);
    g += std::string("\0\0\0", 3);  // and no colour table at all
    g += ',';
    PutU16(g, 60000);
    PutU16(g, 0);
    PutU16(g, 4);
    PutU16(g, 4);
    g += '\0';
    g += Codes(2, {4, 1, 2, 3, 0, 5});
    g += ';';
    const TOutcome o = Read(g, 0);
    EXPECT_FALSE(o.aborted);
    EXPECT_EQ(o.w, 4);
    EXPECT_EQ(o.params.GIF_XPOS, 60000);

    // Inserting a frame past 65,535 - width keeps it inside the 16-bit screen.
    TMemoryStream m;
    Load(m, g);
    TKXBitmap b(10, 2, kx24RGB);
    TIOParamsVals p;
    p.GIF_IMAGEINDEX = 1;
    p.GIF_XPOS = 70000;
    std::atomic<bool> abort{false};
    TProgressRec pr;
    pr.Aborting = &abort;
    EXPECT_EQ(Giffilter::_InsertGIFImStream(&m, &b, p, pr), 2);
    const TOutcome ins = Read(StreamBytes(m), 1);
    EXPECT_EQ(ins.params.GIF_XPOS, 65525);
    EXPECT_EQ(ins.params.GIF_WINWIDTH, 65535);
}

TEST(HostileGif, OddExtensionsAndDescriptors)
{
    const std::string code = Codes(2, {4, 1, 2, 3, 0, 5});
    auto frame = [&](const std::string& Before, uint8_t Packed, const std::string& Table) {
        std::string g = "GIF89a";
        PutU16(g, 2);
        PutU16(g, 2);
        g += std::string("\0\0\0", 3);
        g += Before;
        g += ',';
        PutU16(g, 0);
        PutU16(g, 0);
        PutU16(g, 2);
        PutU16(g, 2);
        g += static_cast<char>(Packed);
        g += Table;
        g += code;
        g += ';';
        return g;
    };
    // A control extension with a 1-byte sub-block, one with disposal 7.
    TOutcome o = Read(frame(std::string("\x21\xF9\x01\x09\x00", 5), 0, ""), 0);
    EXPECT_FALSE(o.aborted);
    EXPECT_TRUE(o.params.GIF_TRANSPARENT);
    EXPECT_EQ(o.params.GIF_DELAYTIME, 0);
    o = Read(frame(std::string("\x21\xF9\x04\x1C\x01\x00\x00\x00", 8), 0, ""), 0);
    EXPECT_EQ(o.params.GIF_ACTION, ioGIF_None);
    EXPECT_EQ(o.params.GIF_DELAYTIME, 1);
    // A local table promised but cut short, an extension with no terminator.
    o = Read(frame("", 0x87, std::string(30, '\x10')).substr(0, 13 + 10 + 30), 0);
    EXPECT_TRUE(o.aborted);
    EXPECT_EQ(o.why, kCut);
    o = Read(frame("", 0, "").substr(0, 13) + std::string("\x21\xFE\x05" "ab", 5), 0);
    EXPECT_EQ(o.frames, 0);
    EXPECT_EQ(o.why, kCut);  // the frame asked for may be lost with the end
    // Bytes that start no block are passed over.
    o = Read(frame(std::string("\x00\x13\x37", 3), 0, ""), 0);
    EXPECT_FALSE(o.aborted);
    EXPECT_EQ(o.w, 2);
    // No signature, and a screen with nothing after it.
    o = Read("GIX89a0123456789", 0);
    EXPECT_TRUE(o.aborted);
    EXPECT_EQ(o.why, "");
    o = Read(frame("", 0, "").substr(0, 13), 0);
    EXPECT_TRUE(o.aborted);
    EXPECT_EQ(o.why, kCut);
}

TEST(HostileGif, MutatedFilesNeverCrash)
{
    kxtest::TempDir dir;
    const std::string gif = ThreeFrameGif(dir);
    uint32_t s = 12345;
    auto rnd = [&]() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    TKXBitmap extra(4, 4, kx24RGB);
    for (int round = 0; round < 400; ++round) {
        std::string g = gif;
        const int changes = 1 + static_cast<int>(rnd() % 6);
        for (int k = 0; k < changes; ++k) {
            const size_t at = rnd() % g.size();
            const uint32_t how = rnd() % 4;
            if (how == 0)
                g[at] = static_cast<char>(rnd());
            else if (how == 1)
                g[at] = static_cast<char>(0xFF);
            else if (how == 2)
                g.erase(at, 1 + rnd() % 8);
            else
                g.insert(at, std::string(1 + rnd() % 4, static_cast<char>(rnd())));
            if (g.empty())
                g = "G";
        }
        for (int i = 0; i < 4; ++i)
            ExpectDefinedOrFlagged(Read(g, i, i % 2 == 1));
        TMemoryStream m;
        Load(m, g);
        TIOParamsVals p;
        p.GIF_IMAGEINDEX = static_cast<int>(rnd() % 4);
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        Giffilter::_InsertGIFImStream(&m, &extra, p, pr);
    }
}

}  // namespace
