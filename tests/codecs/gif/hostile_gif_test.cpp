// The GIF codec on broken and hostile files: each gives a flagged failure or a defined
// image, and the editing routines either succeed or leave the file as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "codecs/gif/gif.h"
#include "codecs/lzw/giflzw.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "core/mask.h"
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
    int frames = -1;
    int w = 0, h = 0;
    TIOParamsData params;  // the record's plain fields after the read
};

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
            ExpectDefinedOrFlagged(Read(cut, i));
            ExpectDefinedOrFlagged(Read(cut, i, true));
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
        {"sub-block past the end", std::string("\x02\x40\x44\x00", 4), true},
        {"code size 0, clears only", std::string("\x00\x02\xFF\xFF\x00", 5), false},
        {"code size 1, clears only", std::string("\x01\x02\xAA\xAA\x00", 5), false},
        {"full table, then a clear", Codes(2, cleared), false},
        {"full table, then codes without a clear", Codes(2, deferred), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TOutcome o = Read(WrapGif(64, 64, false, c.code), 0);
        EXPECT_EQ(o.aborted, c.flagged);
        if (!c.flagged) {
            EXPECT_EQ(o.w, 64);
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
    EXPECT_TRUE(Read(WrapGif(65535, 65535, false, big), 0).aborted);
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
        for (const std::string& g : {sixteen, framed}) {
            SCOPED_TRACE(g.size());
            const TOutcome o = Read(g, 0);
            EXPECT_TRUE(o.aborted);
            EXPECT_EQ(o.w, 0);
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
    EXPECT_TRUE(Read(frame("", 0x87, std::string(30, '\x10')).substr(0, 13 + 10 + 30), 0).aborted);
    o = Read(frame("", 0, "").substr(0, 13) + std::string("\x21\xFE\x05" "ab", 5), 0);
    EXPECT_EQ(o.frames, 0);
    // Bytes that start no block are passed over.
    o = Read(frame(std::string("\x00\x13\x37", 3), 0, ""), 0);
    EXPECT_FALSE(o.aborted);
    EXPECT_EQ(o.w, 2);
    // No signature, and a screen with nothing after it.
    EXPECT_TRUE(Read("GIX89a0123456789", 0).aborted);
    EXPECT_TRUE(Read(frame("", 0, "").substr(0, 13), 0).aborted);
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
