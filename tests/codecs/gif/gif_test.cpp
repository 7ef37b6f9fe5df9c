// The GIF codec: the reader on hand-made and Pillow-made files, the writer checked by
// Pillow (and gifsicle/giftext where installed), frame insertion and deletion, counting
// and the looping block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/gif/gif.h"
#include "codecs/image_support.h"
#include "gif_support.h"
#include "codecs/lzw/giflzw.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/stream.h"
#include "test_support.h"

namespace {

using Giffilter::ReadGIFStream;
using Giffilter::WriteGIFStream;

using namespace giftest;

std::vector<uint8_t> Noise(int n, int Mod, uint32_t Seed)
{
    std::vector<uint8_t> v(static_cast<size_t>(n));
    uint32_t s = Seed * 2654435761u + 7;
    for (auto& x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<uint8_t>((s >> 20) % static_cast<uint32_t>(Mod));
    }
    return v;
}

std::string Bytes(TMemoryStream& m)
{
    return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize()));
}

void Load(TMemoryStream& m, const std::string& s)
{
    m.Clear();
    if (!s.empty())
        m.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
    m.SetPosition(0);
}

// ---------------------------------------------------------------------------
// Reading and writing through the codec.

struct TRead {
    TKXBitmap bmp;
    std::unique_ptr<TKXMask> mask;
    TIOParamsVals params;
    int frames = -1;
    bool aborted = false;
};

void ReadInto(const std::string& Gif, int Index, TRead& R, bool Native = false, bool Preview = false)
{
    TMemoryStream m;
    Load(m, Gif);
    std::atomic<bool> abort{false};
    TProgressRec p;
    p.Aborting = &abort;
    R.params.GIF_IMAGEINDEX = Index;
    R.params.ISNATIVEPIXELFORMAT = Native;
    ReadGIFStream(&m, &R.bmp, R.frames, R.params, p, Preview, R.mask, false);
    R.aborted = abort;
}

std::string Write(TKXBitmap& B, TIOParamsVals& P, bool* Aborted = nullptr)
{
    TMemoryStream m;
    std::atomic<bool> abort{false};
    TProgressRec p;
    p.Aborting = &abort;
    WriteGIFStream(&m, &B, P, p);
    if (Aborted)
        *Aborted = abort;
    return Bytes(m);
}

// An RGB image whose pixel (x, y) is one of Colours colours.
std::unique_ptr<TKXBitmap> RgbImage(int w, int h, int Colours, uint32_t Seed = 1)
{
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    const std::vector<uint8_t> n = Noise(w * h, Colours, Seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->SetPixels_kx24RGB(x, y, ColourOf(n[static_cast<size_t>(y * w + x)]));
    return b;
}

// ---------------------------------------------------------------------------
// Pillow

struct TPillowFrame {
    std::string mode;
    int w = 0, h = 0, duration = 0, disposal = 0, transparency = -1, palette = 0;
    std::string rgba;
};
struct TPillow {
    int frames = 0, loop = -1;
    std::vector<TPillowFrame> f;
};

const char* kPillowScript = R"PY(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
n = getattr(im, 'n_frames', 1)
print('n_frames', n)
print('loop', im.info.get('loop', -1))
for i in range(n):
    im.seek(i)
    im.load()
    t = im.info.get('transparency', -1)
    pal = len(im.palette.palette) // 3 if im.mode == 'P' and im.palette else 0
    print('frame', i, im.mode, im.size[0], im.size[1], im.info.get('duration', 0),
          getattr(im, 'disposal_method', 0), t if isinstance(t, int) else -1, pal)
    open(sys.argv[2] + str(i) + '.rgba', 'wb').write(im.convert('RGBA').tobytes())
)PY";

TPillow PillowDump(const std::string& GifBytes, const kxtest::TempDir& Dir, const std::string& Name = "p")
{
    TPillow r;
    const std::string gif = Dir.file(Name + ".gif");
    kxtest::WriteFileBytes(gif, GifBytes);
    kxtest::WriteFileBytes(Dir.file("dump.py"), kPillowScript);
    std::string out;
    const int rc = kxtest::RunCommand(std::string(kxtest::kPython) + " " + Dir.file("dump.py") + " " + gif + " " +
                                          Dir.file(Name + "-") + " 2>&1",
                                      &out);
    EXPECT_EQ(rc, 0) << out;
    std::istringstream in(out);
    std::string key;
    while (in >> key) {
        if (key == "n_frames") {
            in >> r.frames;
        } else if (key == "loop") {
            in >> r.loop;
        } else if (key == "frame") {
            TPillowFrame f;
            int i;
            in >> i >> f.mode >> f.w >> f.h >> f.duration >> f.disposal >> f.transparency >> f.palette;
            f.rgba = kxtest::ReadFileBytes(Dir.file(Name + "-" + std::to_string(i) + ".rgba"));
            r.f.push_back(f);
        }
    }
    return r;
}

// Pillow's RGBA pixel (x, y) of a frame.
TRGBA PillowPixel(const TPillowFrame& f, int x, int y)
{
    const size_t o = (size_t(y) * size_t(f.w) + size_t(x)) * 4;
    return TRGBA{static_cast<uint8_t>(f.rgba[o + 2]), static_cast<uint8_t>(f.rgba[o + 1]),
                 static_cast<uint8_t>(f.rgba[o]), static_cast<uint8_t>(f.rgba[o + 3])};
}

bool HaveTool(const std::string& Name)
{
    return kxtest::RunCommand("command -v " + Name + " >/dev/null 2>&1") == 0;
}

// ===========================================================================
// Reader

TEST(GifInterop, PillowAnimationFrameByFrame)
{
    kxtest::TempDir dir;
    const std::string script = R"PY(
import sys
from PIL import Image
pal = [v for i in range(256) for v in ((i * 37 + 11) & 255, (i * 91 + 5) & 255, (255 - i * 13) & 255)]
ims = []
for k in range(3):
    im = Image.new('P', (10, 7), k)
    im.putpalette(pal)
    for y in range(k, 7):
        for x in range(2 * k, 10):
            im.putpixel((x, y), (x * 3 + y * 5 + k * 17) % 40)
    ims.append(im)
ims[0].save(sys.argv[1], save_all=True, append_images=ims[1:], duration=[70, 100, 130], loop=0, disposal=2)
)PY";
    kxtest::WriteFileBytes(dir.file("make.py"), script);
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("make.py") + " " + dir.file("a.gif")),
              0);
    const std::string gif = kxtest::ReadFileBytes(dir.file("a.gif"));
    const TPillow pil = PillowDump(gif, dir);
    ASSERT_EQ(pil.frames, 3);
    const int delays[3] = {7, 10, 13};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TRead r;
        ReadInto(gif, i, r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.frames, 3);
        EXPECT_EQ(r.params.GIF_IMAGECOUNT, 3);
        EXPECT_EQ(r.params.GIF_DELAYTIME, delays[i]);
        EXPECT_EQ(r.params.GIF_ACTION, ioGIF_DrawBackground);
        EXPECT_EQ(r.params.GIF_WINWIDTH, 10);
        EXPECT_EQ(r.params.GIF_WINHEIGHT, 7);
        EXPECT_EQ(r.params.COLORMAPCOUNT, 256);
        // The frame lies on the screen at its position; where it is opaque Pillow's
        // composited frame shows exactly its pixels.
        const TPillowFrame& pf = pil.f[static_cast<size_t>(i)];
        ASSERT_EQ(r.bmp.GetPixelFormat(), kx24RGB);
        int checked = 0;
        for (int y = 0; y < r.bmp.GetHeight(); ++y)
            for (int x = 0; x < r.bmp.GetWidth(); ++x) {
                if (r.mask && r.mask->GetPixel(x, y) == 0)
                    continue;
                const TRGB c = r.bmp.GetPixels_kx24RGB(x, y);
                const TRGBA p = PillowPixel(pf, x + r.params.GIF_XPOS, y + r.params.GIF_YPOS);
                ASSERT_TRUE(c.r == p.r && c.g == p.g && c.b == p.b && p.a == 255) << x << "," << y;
                ++checked;
            }
        EXPECT_GT(checked, 0);
    }
}

// Frames 65,535 pixels long and one wide, as thin strips are stored: read whole, pixel for
// pixel as Pillow reads them.
TEST(GifInterop, LongThinFramesLoad)
{
    kxtest::TempDir dir;
    for (auto [w, h] : {std::pair{65535, 1}, std::pair{1, 65535}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        TFrame f;
        f.w = w;
        f.h = h;
        f.idx = Noise(w * h, 4, 9);
        f.codeBits = 2;
        const std::string gif = Gif(w, h, Table(2, ColourOf), FrameBytes(f));
        TRead r;
        ReadInto(gif, 0, r);
        ASSERT_FALSE(r.aborted);
        ASSERT_EQ(r.bmp.GetWidth(), w);
        ASSERT_EQ(r.bmp.GetHeight(), h);
        const TPillow pil = PillowDump(gif, dir);
        ASSERT_EQ(pil.frames, 1);
        ASSERT_EQ(pil.f[0].w, w);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TRGB c = r.bmp.GetPixels_kx24RGB(x, y);
                const TRGBA p = PillowPixel(pil.f[0], x, y);
                wrong += !(c.r == p.r && c.g == p.g && c.b == p.b);
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(GifRead, BlackAndWhiteWidthNineIsOneBit)
{
    TFrame f;
    f.w = 9;
    f.h = 2;
    f.idx = {0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
    const std::string bw = Table(1, [](int i) { return i ? Rgb(255, 255, 255) : Rgb(0, 0, 0); });
    TRead r;
    ReadInto(Gif(9, 2, bw, FrameBytes(f)), 0, r);
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(r.bmp.GetPixelFormat(), kx1g);
    EXPECT_EQ(r.params.BITSPERSAMPLE, 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(r.bmp.GetPixels_kx1g(x, y), f.idx[static_cast<size_t>(y * 9 + x)] == 1) << x << "," << y;
    EXPECT_FALSE(r.mask);
}

TEST(GifRead, TransparentIndexGivesMask)
{
    struct TCase {
        bool flag;
        bool twoColour;
    };
    for (const TCase c : {TCase{true, false}, TCase{false, false}, TCase{true, true}, TCase{false, true}}) {
        SCOPED_TRACE(std::to_string(c.flag) + std::to_string(c.twoColour));
        TFrame f;
        f.w = 7;
        f.h = 5;
        const int t = c.twoColour ? 1 : 5;
        f.idx = Noise(35, c.twoColour ? 2 : 8, 3);
        f.gce = true;
        f.packed = static_cast<uint8_t>((1 << 2) | (c.flag ? 1 : 0));
        f.transparent = static_cast<uint8_t>(t);
        const std::string table = c.twoColour
                                      ? Table(1, [](int i) { return i ? Rgb(255, 255, 255) : Rgb(0, 0, 0); })
                                      : Table(3, ColourOf);
        TRead r;
        ReadInto(Gif(7, 5, table, FrameBytes(f)), 0, r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.params.GIF_TRANSPARENT, c.flag);
        EXPECT_EQ(r.params.GIF_ACTION, ioGIF_DontRemove);
        EXPECT_TRUE(r.params.GIF_TRANSPCOLOR == (c.twoColour ? Rgb(255, 255, 255) : ColourOf(5)));
        if (!c.flag) {
            EXPECT_FALSE(r.mask);
            continue;
        }
        ASSERT_TRUE(r.mask);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(r.mask->GetPixel(x, y), f.idx[static_cast<size_t>(y * 7 + x)] == t ? 0 : 255);
    }
}

TEST(GifRead, NoControlExtensionNoColourTableAndIndicesPastTheTable)
{
    TFrame f;
    f.w = 8;
    f.h = 3;
    f.idx = Noise(24, 8, 9);
    f.codeBits = 3;
    // No colour table at all: index i reads grey i.
    {
        TRead r;
        ReadInto(Gif(8, 3, "", FrameBytes(f)), 0, r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.params.GIF_DELAYTIME, 0);
        EXPECT_FALSE(r.params.GIF_TRANSPARENT);
        EXPECT_FALSE(r.mask);
        for (int x = 0; x < 8; ++x) {
            const uint8_t v = f.idx[static_cast<size_t>(x)];
            EXPECT_TRUE(r.bmp.GetPixels_kx24RGB(x, 0) == Rgb(v, v, v));
        }
    }
    // A 4-entry table with indices up to 7: the missing entries are black.
    {
        TRead r;
        ReadInto(Gif(8, 3, Table(2, ColourOf), FrameBytes(f)), 0, r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.params.BITSPERSAMPLE, 2);
        EXPECT_EQ(r.params.COLORMAPCOUNT, 256);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 8; ++x) {
                const int v = f.idx[static_cast<size_t>(y * 8 + x)];
                EXPECT_TRUE(r.bmp.GetPixels_kx24RGB(x, y) == (v < 4 ? ColourOf(v) : Rgb(0, 0, 0)));
            }
    }
}

TEST(GifRead, NativeLocalTablePreviewAndIndexPastTheEnd)
{
    TFrame a, b;
    a.w = b.w = 6;
    a.h = b.h = 4;
    a.idx = Noise(24, 16, 1);
    b.idx = Noise(24, 16, 2);
    b.localTable = Table(4, [](int i) { return ColourOf(i + 100); });
    b.x = 3;
    b.y = 2;
    b.gce = true;
    b.delay = 250;
    b.interlaced = true;
    const std::string gif = Gif(9, 6, Table(4, ColourOf), FrameBytes(a) + FrameBytes(b));

    TRead r;
    ReadInto(gif, 1, r, true);
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(r.bmp.GetPixelFormat(), kx8p);
    EXPECT_EQ(r.bmp.PaletteColors, 16);
    EXPECT_EQ(r.params.GIF_XPOS, 3);
    EXPECT_EQ(r.params.GIF_YPOS, 2);
    EXPECT_EQ(r.params.GIF_DELAYTIME, 250);
    EXPECT_TRUE(r.params.GIF_INTERLACED);
    EXPECT_EQ(r.params.GIF_VERSION, "GIF89a");
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(r.bmp.GetPixels_kx8(x, y), b.idx[static_cast<size_t>(y * 6 + x)]);
    EXPECT_TRUE(r.bmp.GetPalette(5) == ColourOf(105));
    EXPECT_TRUE(r.params.GetColorMapItem(5) == ColourOf(105));

    // Preview fills the record and leaves the image alone.
    TRead p;
    ReadInto(gif, 1, p, false, true);
    EXPECT_FALSE(p.aborted);
    EXPECT_TRUE(p.bmp.IsEmpty());
    EXPECT_EQ(p.params.WIDTH, 6);
    EXPECT_EQ(p.frames, 2);

    // A frame index past the last frame: nothing read, no failure, the count tells.
    TRead q;
    ReadInto(gif, 2, q);
    EXPECT_FALSE(q.aborted);
    EXPECT_TRUE(q.bmp.IsEmpty());
    EXPECT_EQ(q.frames, 2);
    EXPECT_EQ(q.params.GIF_IMAGECOUNT, 2);
}

TEST(GifRead, CommentsOfEveryFrameReplaceEarlierOnes)
{
    TFrame f;
    f.w = f.h = 2;
    f.idx = {0, 1, 1, 0};
    const std::string gif = Gif(2, 2, Table(1, ColourOf), Comment("one") + FrameBytes(f) + Comment("two") +
                                                              FrameBytes(f) + std::string("\x21\xFE\x03x\0y\0", 7));
    TRead r;
    r.params.GIF_COMMENTS = {"stale"};
    ReadInto(gif, 0, r);
    ReadInto(gif, 0, r);
    EXPECT_EQ(r.params.GIF_COMMENTS, (std::vector<std::string>{"one", "two", "x"}));
}

// Counts the bytes read through it.
class TCountingStream : public TMemoryStream {
public:
    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t n = TMemoryStream::Read(Buffer, Count);
        Total += n;
        return n;
    }
    int64_t Total = 0;
};

TEST(GifRead, FramesAtTheirOffsetsMatchTheStreamReadAndReadLinearly)
{
    std::string blocks;
    std::vector<TFrame> frames;
    for (int i = 0; i < 40; ++i) {
        TFrame f;
        f.w = 5 + i % 3;
        f.h = 4;
        f.x = i % 4;
        f.idx = Noise(f.w * f.h, 200, static_cast<uint32_t>(i));
        f.gce = true;
        f.delay = i;
        f.packed = i % 2 ? 1 : 0;
        f.transparent = 7;
        if (i % 5 == 0)
            f.localTable = Table(8, [i](int k) { return ColourOf(k + i); });
        blocks += FrameBytes(f);
        frames.push_back(f);
    }
    const std::string gif = Gif(12, 4, Table(8, ColourOf), blocks);
    TCountingStream s;
    s.WriteBuffer(gif.data(), static_cast<int64_t>(gif.size()));
    s.SetPosition(0);
    s.Total = 0;
    Giffilter::TGIFStructure st;
    ASSERT_TRUE(Giffilter::ScanGIFBlocks(&s, st, true));
    ASSERT_EQ(st.FrameCount, 40);
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        TKXBitmap b;
        std::unique_ptr<TKXMask> m;
        TIOParamsVals p;
        p.GIF_IMAGEINDEX = i;
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        Giffilter::ReadGIFFrame(&s, st, &b, p, pr, false, m, false);
        ASSERT_FALSE(abort);
        TRead r;
        ReadInto(gif, i, r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(p.GIF_DELAYTIME, r.params.GIF_DELAYTIME);
        EXPECT_EQ(p.GIF_XPOS, r.params.GIF_XPOS);
        EXPECT_EQ(p.GIF_IMAGECOUNT, 40);
        EXPECT_EQ(p.COLORMAP.size(), r.params.COLORMAP.size());
        EXPECT_EQ(bool(m), bool(r.mask));
        ASSERT_EQ(b.GetWidth(), frames[static_cast<size_t>(i)].w);
        for (int y = 0; y < b.GetHeight(); ++y)
            for (int x = 0; x < b.GetWidth(); ++x)
                ASSERT_TRUE(b.GetPixels_kx24RGB(x, y) == r.bmp.GetPixels_kx24RGB(x, y));
    }
    EXPECT_LE(s.Total, 3 * static_cast<int64_t>(gif.size()));
}

// ===========================================================================
// Writer

TEST(GifWriteInterop, PillowReadsWhatWeWrite)
{
    kxtest::TempDir dir;
    struct TCase {
        const char* name;
        TKXPixelFormat pf;
        int bits;
        int colours;
        bool alpha;
        bool interlaced;
    };
    const TCase cases[] = {
        {"rgb8", kx24RGB, 8, 200, false, false},  {"rgb8-alpha", kx24RGB, 8, 100, true, false},
        {"rgb4-inter", kx24RGB, 4, 16, false, true}, {"rgb2-alpha", kx24RGB, 2, 3, true, true},
        {"pal8", kx8p, 8, 256, false, false},      {"pal5-alpha", kx8p, 5, 31, true, false},
        {"bw1", kx1g, 1, 2, false, false},         {"bw1-alpha", kx1g, 1, 2, true, true},
        {"bw8", kx1g, 8, 2, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = 13, h = 9;
        TKXBitmap src(w, h, c.pf);
        const std::vector<uint8_t> n = Noise(w * h, c.colours, 5);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int v = n[static_cast<size_t>(y * w + x)];
                if (c.pf == kx24RGB)
                    src.SetPixels_kx24RGB(x, y, ColourOf(v));
                else if (c.pf == kx8p)
                    src.SetPixels_kx8(x, y, static_cast<uint8_t>(v));
                else
                    src.SetPixels_kx1g(x, y, v != 0);
            }
        if (c.pf == kx8p)
            for (int i = 0; i < 256; ++i)
                src.SetPalette(i, ColourOf(i));
        if (c.alpha)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    src.SetAlpha(x, y, (x + y) % 4 == 0 ? 0 : 255);
        TIOParamsVals p;
        p.BITSPERSAMPLE = c.bits;
        p.GIF_INTERLACED = c.interlaced;
        p.GIF_DELAYTIME = 42;
        p.GIF_ACTION = ioGIF_RestorePrev;
        p.GIF_BACKGROUND = src.GetPixels(0, 0);
        p.GIF_TRANSPCOLOR = src.GetPixels(1, 0);
        bool aborted = true;
        const std::string gif = Write(src, p, &aborted);
        ASSERT_FALSE(aborted);
        EXPECT_EQ(p.GIF_TRANSPARENT, c.alpha);
        const TPillow pil = PillowDump(gif, dir, c.name);
        ASSERT_EQ(pil.frames, 1);
        const TPillowFrame& f = pil.f[0];
        EXPECT_EQ(f.duration, 420);
        EXPECT_EQ(f.disposal, 3);
        EXPECT_EQ(pil.loop, -1);
        const int tableBits = c.alpha && c.bits == 1 ? 2 : c.bits;
        if (f.mode == "P") {
            EXPECT_EQ(f.palette, 1 << tableBits);
        }
        EXPECT_EQ(f.transparency, c.alpha ? (1 << tableBits) - 1 : -1);
        ASSERT_EQ(f.w, w);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TRGBA q = PillowPixel(f, x, y);
                if (c.alpha && (x + y) % 4 == 0) {
                    EXPECT_EQ(q.a, 0);
                    continue;
                }
                const TRGB s = src.GetPixels(x, y);
                ASSERT_TRUE(q.a == 255 && q.r == s.r && q.g == s.g && q.b == s.b) << x << "," << y;
            }
        // Our own reader gives the same pixels back.
        TRead r;
        ReadInto(gif, 0, r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.params.GIF_INTERLACED, c.interlaced);
        EXPECT_EQ(bool(r.mask), c.alpha);
        EXPECT_TRUE(r.params.GIF_BACKGROUND == src.GetPixels(0, 0));
        if (!c.alpha) {
            EXPECT_TRUE(r.params.GIF_TRANSPCOLOR == src.GetPixels(1, 0));
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (!c.alpha || (x + y) % 4 != 0) {
                    const TRGB s = src.GetPixels(x, y);
                    ASSERT_TRUE(r.bmp.GetPixels(x, y) == s);
                }
    }
}

// Pictures whose colours the table holds come back exact, to Pillow and to us: 255 colours
// beside transparent pixels of other colours, greys of the depth's ramp, and pictures of one
// or two colours at 1 bit (two with transparency too, beside the two in a table of four),
// written and inserted.
TEST(GifWriteInterop, ColoursTheTableHoldsComeBackExact)
{
    kxtest::TempDir dir;
    const int w = 17, h = 16;
    struct TCase {
        const char* name;
        int bits;
        std::function<TRGB(int x, int y)> colour;
        bool alpha;  // transparent at x = 16, in colours of their own
    };
    const TCase cases[] = {
        {"255 colours and transparency", 8,
         [](int x, int y) {
             const int i = (y * 16 + x) % 255;
             return x < 16 ? TRGB{uint8_t(i), 3, uint8_t(255 - i)} : TRGB{uint8_t(y), 250, 0};
         },
         true},
        {"black and white at 3 bits", 3, [](int x, int y) { return (x + y) % 3 ? TRGB{255, 255, 255} : TRGB{}; },
         false},
        {"16 greys at 4 bits", 4,
         [](int x, int y) {
             const uint8_t v = uint8_t((x + y) % 16 * 17);
             return TRGB{v, v, v};
         },
         false},
        // Pictures of one colour at 1 bit are among the held pictures below.
        {"two colours and transparency at 1 bit", 1,
         [](int x, int y) { return (x + y) % 3 ? TRGB{30, 40, 200} : TRGB{190, 60, 30}; }, true},
    };
    // Src written (and, with Insert, inserted after a frame of it) at Bits, read back by Pillow
    // and by us as Want(x, y) on its opaque pixels.
    auto check = [&](TKXBitmap& Src, int Bits, bool Alpha, const std::function<TRGB(int x, int y)>& Want,
                     bool Insert) {
        for (const bool insert : {false, true}) {
            if (insert && !Insert)
                continue;
            SCOPED_TRACE(insert ? "inserted" : "written");
            TIOParamsVals p;
            p.BITSPERSAMPLE = Bits;
            bool aborted = true;
            std::string gif = Write(Src, p, &aborted);
            ASSERT_FALSE(aborted);
            if (insert) {
                TMemoryStream m;
                Load(m, gif);
                std::atomic<bool> abort{false};
                TProgressRec pr;
                pr.Aborting = &abort;
                p.GIF_IMAGEINDEX = 1;
                ASSERT_EQ(Giffilter::_InsertGIFImStream(&m, &Src, p, pr), 2);
                ASSERT_FALSE(abort);
                gif = Bytes(m);
            }
            const int frame = insert ? 1 : 0;
            const TPillow pil = PillowDump(gif, dir);
            ASSERT_EQ(pil.frames, frame + 1);
            TRead r;
            ReadInto(gif, frame, r);
            ASSERT_FALSE(r.aborted);
            ASSERT_EQ(r.bmp.GetWidth(), w);
            int bad = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (Alpha && x == 16)
                        continue;
                    const TRGB want = Want(x, y);
                    const TRGBA q = PillowPixel(pil.f[size_t(frame)], x, y);
                    bad += !(r.bmp.GetPixels(x, y) == want) || !(TRGB{q.b, q.g, q.r} == want) || q.a != 255;
                }
            EXPECT_EQ(bad, 0);
        }
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto src = kximagetest::Painted(w, h, c.colour, [&](int x, int) { return x == 16; }, c.alpha);
        check(*src, c.bits, c.alpha, [&](int x, int y) { return src->GetPixels(x, y); }, c.bits == 1);
    }
    for (kximagetest::THeldPicture& held : kximagetest::HeldPictures(w, h, true)) {
        if (held.Bits != 1)
            continue;
        SCOPED_TRACE(held.Name);
        auto want = [&](int x, int y) {
            const size_t i = (size_t(y) * w + x) * 4;
            return TRGB{uint8_t(held.Want[i + 2]), uint8_t(held.Want[i + 1]), uint8_t(held.Want[i])};
        };
        check(*held.Image, 1, false, want, true);
    }
}

// Frames of thousands of colours, one written and one inserted (global and local palettes
// from the quantizer): Pillow's decode equals ours exactly, and stays near the sources.
TEST(GifWriteInterop, ManyColoursThroughTheQuantizer)
{
    kxtest::TempDir dir;
    const int w = 64, h = 48;
    TKXBitmap first(w, h, kx24RGB), second(w, h, kx24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            first.SetPixels_kx24RGB(x, y, Rgb(x * 4, y * 5, 255 - (x + y) * 2));
            second.SetPixels_kx24RGB(x, y, Rgb(255 - x * 3, (x + y) * 2, y * 5 + (x & 3)));
        }
    TIOParamsVals p;
    TMemoryStream m;
    Load(m, Write(first, p));
    std::atomic<bool> abort{false};
    TProgressRec pr;
    pr.Aborting = &abort;
    p.GIF_IMAGEINDEX = 1;
    ASSERT_EQ(Giffilter::_InsertGIFImStream(&m, &second, p, pr), 2);
    ASSERT_FALSE(abort);
    const std::string gif = Bytes(m);
    const TPillow pil = PillowDump(gif, dir);
    ASSERT_EQ(pil.frames, 2);
    TKXBitmap* src[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        TRead r;
        ReadInto(gif, i, r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.params.COLORMAPCOUNT, 256);
        double diff = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TRGB c = r.bmp.GetPixels_kx24RGB(x, y);
                const TRGBA q = PillowPixel(pil.f[static_cast<size_t>(i)], x, y);
                ASSERT_TRUE(q.r == c.r && q.g == c.g && q.b == c.b && q.a == 255) << x << "," << y;
                const TRGB s = src[i]->GetPixels_kx24RGB(x, y);
                diff += std::abs(s.r - c.r) + std::abs(s.g - c.g) + std::abs(s.b - c.b);
            }
        diff /= 3.0 * w * h;
        RecordProperty("MeanDifference" + std::to_string(i), std::to_string(diff));
        std::printf("frame %d: mean difference from the source after quantizing: %.3f levels\n", i, diff);
        EXPECT_LT(diff, 8.0);
    }
}

TEST(GifWrite, ImagesKeptInFiles)
{
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(1, dir.path());
    for (const int bits : {1, 4, 8}) {
        SCOPED_TRACE(bits);
        auto src = RgbImage(19, 11, bits == 1 ? 2 : (1 << bits) - 1, 4);
        if (bits == 1)
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 19; ++x)
                    src->SetPixels_kx24RGB(x, y, (x + y) % 3 ? Rgb(255, 255, 255) : Rgb(0, 0, 0));
        src->SetAlpha(1, 1, 0);
        ASSERT_EQ(src->GetLocation(), kxFile);
        TIOParamsVals p;
        p.BITSPERSAMPLE = bits;
        const std::string gif = Write(*src, p);
        for (const bool native : {false, true}) {
            TRead r;
            ReadInto(gif, 0, r, native);
            ASSERT_FALSE(r.aborted);
            ASSERT_EQ(r.bmp.GetLocation(), kxFile);
            ASSERT_TRUE(r.mask);
            EXPECT_EQ(r.mask->GetPixel(1, 1), 0);
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 19; ++x)
                    if (x != 1 || y != 1) {
                        ASSERT_TRUE(r.bmp.GetPixels(x, y) == src->GetPixels(x, y)) << x << "," << y;
                    }
        }
    }
}

TEST(GifWrite, OneBitFromColourImages)
{
    // Two colours are the table (the darker first); three colours are reduced to black
    // and white by the writer, while an inserted frame keeps them at 8 bits.
    const TRGB dark = Rgb(20, 0, 90), light = Rgb(250, 200, 0), mid = Rgb(120, 120, 120);
    TKXBitmap two(5, 2, kx24RGB), three(5, 2, kx24RGB);
    for (int x = 0; x < 5; ++x) {
        two.SetPixels_kx24RGB(x, 0, dark);
        two.SetPixels_kx24RGB(x, 1, x % 2 ? light : dark);
        three.SetPixels_kx24RGB(x, 0, dark);
        three.SetPixels_kx24RGB(x, 1, x % 2 ? light : mid);
    }
    TIOParamsVals p;
    p.BITSPERSAMPLE = 1;
    TRead r;
    ReadInto(Write(two, p), 0, r, true);
    ASSERT_EQ(r.bmp.GetPixelFormat(), kx8p);
    EXPECT_EQ(r.params.BITSPERSAMPLE, 1);
    EXPECT_TRUE(r.bmp.GetPalette(0) == dark);
    EXPECT_TRUE(r.bmp.GetPalette(1) == light);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(r.bmp.GetPixels_kx8(x, 0), 0);
        EXPECT_EQ(r.bmp.GetPixels_kx8(x, 1), x % 2);
    }
    TRead r3;
    ReadInto(Write(three, p), 0, r3);
    EXPECT_EQ(r3.bmp.GetPixelFormat(), kx1g);
    EXPECT_EQ(r3.params.BITSPERSAMPLE, 1);

    TMemoryStream m;
    Load(m, Write(two, p));
    std::atomic<bool> abort{false};
    TProgressRec pr;
    pr.Aborting = &abort;
    p.GIF_IMAGEINDEX = 1;
    ASSERT_EQ(Giffilter::_InsertGIFImStream(&m, &three, p, pr), 2);
    TRead i;
    ReadInto(Bytes(m), 1, i);
    EXPECT_EQ(i.params.BITSPERSAMPLE, 8);
    EXPECT_TRUE(i.bmp.GetPixels(0, 1) == mid);
    EXPECT_TRUE(i.bmp.GetPixels(1, 1) == light);
}

TEST(GifWrite, PaletteIndicesPastTheTableGoToTheNearestEntry)
{
    TKXBitmap src(4, 2, kx8p);
    for (int i = 0; i < 256; ++i)
        src.SetPalette(i, Rgb(i * 30 & 0xFF, 0, 0));
    const uint8_t idx[8] = {0, 1, 2, 3, 4, 5, 7, 8};
    for (int i = 0; i < 8; ++i)
        src.SetPixels_kx8(i % 4, i / 4, idx[i]);
    TIOParamsVals p;
    p.BITSPERSAMPLE = 2;
    TRead r;
    ReadInto(Write(src, p), 0, r, true);
    ASSERT_FALSE(r.aborted);
    // Entries 0..3 are reds 0, 30, 60, 90; 120, 150, 210 and 240 come to entry 3.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(r.bmp.GetPixels_kx8(i % 4, i / 4), std::min<int>(idx[i], 3));
}

TEST(GifWrite, CommentsVersionAndRefusals)
{
    TKXBitmap src(3, 2, kx24RGB);
    TIOParamsVals p;
    std::string g = Write(src, p);
    ASSERT_GE(g.size(), 4u);
    EXPECT_EQ(g.substr(g.size() - 4), std::string("\x21\xFE\x00;", 4));
    EXPECT_EQ(g.substr(0, 6), "GIF89a");

    const std::string longLine(300, 'q');
    p.GIF_COMMENTS = {"first", "", longLine};
    p.GIF_VERSION = "GIF87a";
    g = Write(src, p);
    EXPECT_EQ(g.substr(0, 6), "GIF87a");
    EXPECT_NE(g.find(std::string("\x21\xFE\x05" "first\xFF", 9)), std::string::npos);
    TRead r;
    ReadInto(g, 0, r);
    EXPECT_EQ(r.params.GIF_COMMENTS,
              (std::vector<std::string>{"first", std::string(255, 'q'), std::string(45, 'q')}));
    p.GIF_VERSION = "GIF8";
    EXPECT_EQ(Write(src, p).substr(0, 6), "GIF89a");

    // Nothing is written for what a GIF cannot hold, nor without an encoder.
    struct TRefusal {
        int w, h;
        bool noEncoder;
    };
    for (const TRefusal c : {TRefusal{0, 0, false}, TRefusal{65536, 1, false}, TRefusal{1, 65536, false},
                             TRefusal{2, 2, true}}) {
        TKXBitmap b;
        if (c.w > 0)
            b.Allocate(c.w, c.h, kx24RGB);
        TIOParamsVals q;
        if (c.noEncoder)
            q.GIF_LZWCOMPFUNC = nullptr;
        const auto saved = Kestrixio::DefGIF_LZWCOMPFUNC;
        if (c.noEncoder)
            Kestrixio::DefGIF_LZWCOMPFUNC = nullptr;
        bool aborted = false;
        const std::string out = Write(b, q, &aborted);
        Kestrixio::DefGIF_LZWCOMPFUNC = saved;
        EXPECT_TRUE(aborted) << c.w << "x" << c.h;
        EXPECT_TRUE(out.empty());
    }

    // A file is not touched by a refused write.
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("keep.gif"), "old");
    TKXBitmap empty;
    std::atomic<bool> abort{false};
    TProgressRec pr;
    pr.Aborting = &abort;
    Giffilter::WriteGIF(dir.file("keep.gif"), &empty, p, pr);
    EXPECT_TRUE(abort);
    EXPECT_EQ(kxtest::ReadFileBytes(dir.file("keep.gif")), "old");
}

TEST(GifWrite, ShortWriteSetsTheAbortFlag)
{
    class TShort : public TMemoryStream {
    public:
        int64_t Write(const void* Buffer, int64_t Count) override
        {
            return TMemoryStream::Write(Buffer, std::min<int64_t>(Count, 10));
        }
    } s;
    TKXBitmap src(5, 5, kx24RGB);
    TIOParamsVals p;
    std::atomic<bool> abort{false};
    TProgressRec pr;
    pr.Aborting = &abort;
    WriteGIFStream(&s, &src, p, pr);
    EXPECT_TRUE(abort);
}

TEST(GifInterop, CommentAndAlphaAtEightBits)
{
    kxtest::TempDir dir;
    auto src = RgbImage(20, 10, 50);
    src->SetAlpha(3, 3, 0);
    TIOParamsVals p;
    p.GIF_COMMENTS = {"Lineshift morph strip, frame 001"};
    const std::string gif = Write(*src, p);
    const TPillow pil = PillowDump(gif, dir);
    ASSERT_EQ(pil.frames, 1);
    EXPECT_EQ(pil.f[0].transparency, 255);
    EXPECT_EQ(pil.f[0].palette, 256);
    TRead r;
    ReadInto(gif, 0, r);
    EXPECT_EQ(r.params.GIF_COMMENTS, p.GIF_COMMENTS);
    if (!HaveTool("giftext"))
        GTEST_SKIP() << "giftext is not installed";
    kxtest::WriteFileBytes(dir.file("c.gif"), gif);
    std::string out;
    ASSERT_EQ(kxtest::RunCommand("giftext " + dir.file("c.gif"), &out), 0);
    // giftext shows whole rows of 16 characters.
    EXPECT_NE(out.find("Lineshift morph"), std::string::npos) << out;
    EXPECT_NE(out.find("strip, frame 001"), std::string::npos) << out;
    EXPECT_NE(out.find("Transparent Index: 255"), std::string::npos) << out;
    EXPECT_NE(out.find("BitsPerPixel = 8"), std::string::npos) << out;
}

// ===========================================================================
// Insertion, deletion, counting and looping

// A frame of one colour, for telling frames apart after an edit.
std::unique_ptr<TKXBitmap> Solid(int w, int h, int Colour)
{
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->SetPixels_kx24RGB(x, y, ColourOf(Colour));
    return b;
}

int Insert(TMemoryStream& m, TKXBitmap& B, int Index, bool* Aborted = nullptr, int AbortAt = -1, int X = 0)
{
    TIOParamsVals p;
    p.GIF_IMAGEINDEX = Index;
    p.GIF_XPOS = X;
    p.GIF_DELAYTIME = 10 + Index;
    std::atomic<bool> abort{false};
    TProgressRec pr;
    pr.Aborting = &abort;
    pr.OnProgress = [&](TObject*, int per) {
        if (per == AbortAt)
            abort = true;
    };
    m.SetPosition(0);
    const int n = Giffilter::_InsertGIFImStream(&m, &B, p, pr);
    if (Aborted)
        *Aborted = abort;
    return n;
}

// The colour of each frame as our reader sees pixel (0, 0).
std::vector<int> FrameColours(const std::string& Gif)
{
    std::vector<int> out;
    for (int i = 0;; ++i) {
        TRead r;
        ReadInto(Gif, i, r);
        if (r.aborted || r.bmp.IsEmpty())
            break;
        const TRGB c = r.bmp.GetPixels(0, 0);
        int k = -1;
        for (int j = 0; j < 256; ++j)
            if (ColourOf(j) == c)
                k = j;
        out.push_back(k);
    }
    return out;
}

TEST(GifInsertInterop, FramesGoWhereAsked)
{
    // Frame 0 without a graphic control extension, frame 1 with one, a comment after.
    TFrame a, b;
    a.w = b.w = 4;
    a.h = b.h = 3;
    a.idx.assign(12, 1);
    b.idx.assign(12, 2);
    b.gce = true;
    const std::string gif = Gif(4, 3, Table(2, ColourOf), FrameBytes(a) + FrameBytes(b) + Comment("end"));

    TMemoryStream m;
    Load(m, gif);
    auto s5 = Solid(4, 3, 5), s6 = Solid(4, 3, 6), s7 = Solid(4, 3, 7), s8 = Solid(4, 3, 8);
    EXPECT_EQ(Insert(m, *s5, 2), 3);  // at the count: after the last image, before the comment
    std::string g = Bytes(m);
    EXPECT_EQ(g.substr(g.size() - 8), Comment("end") + ";");
    EXPECT_EQ(Insert(m, *s6, 0), 4);  // before a descriptor without a control extension
    EXPECT_EQ(Insert(m, *s7, 2), 5);
    EXPECT_EQ(Insert(m, *s8, 99), 6);  // past the end: appended
    g = Bytes(m);
    EXPECT_EQ(g.substr(0, 6), "GIF89a");
    EXPECT_EQ(FrameColours(g), (std::vector<int>{6, 1, 7, 2, 5, 8}));
    TRead r;
    ReadInto(g, 2, r);
    EXPECT_EQ(r.params.GIF_DELAYTIME, 12);
    EXPECT_EQ(r.params.GIF_COMMENTS, (std::vector<std::string>{"end"}));

    kxtest::TempDir dir;
    const TPillow pil = PillowDump(g, dir);
    EXPECT_EQ(pil.frames, 6);

    // Index 0 again, now that frame 0 has a control extension: it goes before it.
    auto s9 = Solid(4, 3, 9);
    EXPECT_EQ(Insert(m, *s9, 0), 7);
    EXPECT_EQ(FrameColours(Bytes(m)).front(), 9);
}

TEST(GifInsert, ScreenGrowsAndFailuresLeaveTheStream)
{
    TFrame a;
    a.w = a.h = 2;
    a.idx = {0, 1, 1, 0};
    const std::string gif = Gif(2, 2, Table(1, ColourOf), FrameBytes(a));
    TMemoryStream m;
    Load(m, gif);
    auto s = Solid(3, 2, 4);
    EXPECT_EQ(Insert(m, *s, 1, nullptr, -1, 60000), 2);
    TRead r;
    ReadInto(Bytes(m), 1, r);
    EXPECT_EQ(r.params.GIF_WINWIDTH, 60003);
    EXPECT_EQ(r.params.GIF_XPOS, 60000);

    // Not a GIF: 0, no failure, nothing written.
    TMemoryStream junk;
    Load(junk, "PNG and more bytes here");
    bool aborted = true;
    EXPECT_EQ(Insert(junk, *s, 0, &aborted), 0);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(Bytes(junk), "PNG and more bytes here");

    // Frame data past the end, and an abort at 70 %: the stream stays as it was.
    for (const std::string& in : {gif.substr(0, gif.size() - 4), gif}) {
        TMemoryStream t;
        Load(t, in);
        EXPECT_EQ(Insert(t, *s, 1, &aborted, in == gif ? 70 : -1), 0);
        EXPECT_TRUE(aborted);
        EXPECT_EQ(Bytes(t), in);
    }
}

std::string ThreeFrames()
{
    std::string blocks;
    for (int i = 0; i < 3; ++i) {
        TFrame f;
        f.w = 5;
        f.h = 4;
        f.idx.assign(20, static_cast<uint8_t>(i + 1));
        f.gce = true;
        f.delay = 5 * (i + 1);
        blocks += FrameBytes(f);
    }
    return Gif(5, 4, Table(2, ColourOf), blocks);
}

TEST(GifEdit, DeleteCountAndEnum)
{
    kxtest::TempDir dir;
    const std::string name = dir.file("d.gif");
    const std::string gif = ThreeFrames();
    kxtest::WriteFileBytes(name, gif);
    EXPECT_EQ(Giffilter::_DeleteGIFIm(name, -1, false), 3);
    EXPECT_EQ(kxtest::ReadFileBytes(name), gif);
    EXPECT_EQ(Kestrixio::EnumGIFIm(name), 3);

    EXPECT_EQ(Giffilter::_DeleteGIFIm(name, 1, true), 2);
    const std::string after = kxtest::ReadFileBytes(name);
    EXPECT_EQ(FrameColours(after), (std::vector<int>{1, 3}));
    TRead r;
    ReadInto(after, 1, r);
    EXPECT_EQ(r.params.GIF_DELAYTIME, 15);

    // A file cut inside its last frame: saving writes nothing, counting gives the whole frames.
    const std::string cut = gif.substr(0, gif.size() - 3);
    kxtest::WriteFileBytes(name, cut);
    EXPECT_EQ(Giffilter::_DeleteGIFIm(name, 0, true), 0);
    EXPECT_EQ(kxtest::ReadFileBytes(name), cut);
    EXPECT_EQ(Giffilter::_DeleteGIFIm(name, -1, false), 2);

    kxtest::WriteFileBytes(name, "not a gif at all");
    EXPECT_EQ(Kestrixio::EnumGIFIm(name), 0);
    EXPECT_EQ(Giffilter::_DeleteGIFIm(name, 0, true), 0);
    EXPECT_EQ(kxtest::ReadFileBytes(name), "not a gif at all");
    EXPECT_EQ(Kestrixio::EnumGIFIm(dir.file("missing.gif")), 0);
}

TEST(GifInterop, MakeAnimateReplacesTheLoopBlock)
{
    kxtest::TempDir dir;
    const std::string name = dir.file("a.gif");
    kxtest::WriteFileBytes(name, ThreeFrames());
    EXPECT_FALSE(Giffilter::_CheckGIFAnimate(name));
    Giffilter::_GIFMakeAnimate(name, 5, 0, 0);
    EXPECT_TRUE(Giffilter::_CheckGIFAnimate(name));
    Giffilter::_GIFMakeAnimate(name, 0, 0, 0);
    const std::string g = kxtest::ReadFileBytes(name);
    size_t blocks = 0;
    for (size_t p = g.find("NETSCAPE2.0"); p != std::string::npos; p = g.find("NETSCAPE2.0", p + 1))
        ++blocks;
    EXPECT_EQ(blocks, 1u);
    const bool giftext = HaveTool("giftext");
    // giftext lists each application block once.
    auto giftextBlocks = [&](const std::string& File) {
        std::string out;
        EXPECT_EQ(kxtest::RunCommand("giftext " + File, &out), 0);
        size_t apps = 0;
        for (size_t p = out.find("application block"); p != std::string::npos; p = out.find("application block", p + 1))
            ++apps;
        return apps;
    };
    if (giftext) {
        EXPECT_EQ(giftextBlocks(name), 1u);
    }
    const TPillow pil = PillowDump(g, dir);
    EXPECT_EQ(pil.frames, 3);
    EXPECT_EQ(pil.loop, 0);
    EXPECT_EQ(FrameColours(g), (std::vector<int>{1, 2, 3}));

    // A block with more sub-blocks than the usual one is replaced whole.
    std::string odd = ThreeFrames();
    odd.insert(13 + 12, std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x07\x00\x02zz\x00", 22));
    kxtest::WriteFileBytes(name, odd);
    Giffilter::_GIFMakeAnimate(name, 0, 0, 0);
    EXPECT_EQ(FrameColours(kxtest::ReadFileBytes(name)), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(PillowDump(kxtest::ReadFileBytes(name), dir, "odd").loop, 0);

    if (giftext) {
        EXPECT_EQ(giftextBlocks(name), 1u);
    }

    // A file that is not a GIF is left alone.
    kxtest::WriteFileBytes(name, "hello");
    Giffilter::_GIFMakeAnimate(name, 0, 0, 0);
    EXPECT_EQ(kxtest::ReadFileBytes(name), "hello");
    if (!giftext)
        GTEST_SKIP() << "giftext is not installed: its checks did not run";
}

// The way an animation is saved: frame 0 written, the others inserted at their
// positions, then the looping block.
TEST(GifInterop, SeventeenFramesAsTheMorphStripSavesThem)
{
    kxtest::TempDir dir;
    const std::string name = dir.file("t.GIF");
    std::vector<std::unique_ptr<TKXBitmap>> src;
    for (int i = 0; i < 17; ++i)
        src.push_back(RgbImage(64, 48, 40 + i * 10, static_cast<uint32_t>(i)));
    for (int i = 0; i < 17; ++i) {
        TIOParamsVals p;
        p.GIF_DELAYTIME = i + 1;
        p.GIF_IMAGEINDEX = i;
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        if (i == 0) {
            Giffilter::WriteGIF(name, src[0].get(), p, pr);
        } else {
            EXPECT_EQ(Giffilter::_InsertGIFIm(name, src[static_cast<size_t>(i)].get(), p, pr), i + 1);
        }
        ASSERT_FALSE(abort);
    }
    Giffilter::_GIFMakeAnimate(name, 0, 0, 0);
    const std::string g = kxtest::ReadFileBytes(name);
    const TPillow pil = PillowDump(g, dir);
    ASSERT_EQ(pil.frames, 17);
    EXPECT_EQ(pil.loop, 0);
    for (int i = 0; i < 17; ++i) {
        const TPillowFrame& f = pil.f[static_cast<size_t>(i)];
        EXPECT_EQ(f.duration, (i + 1) * 10);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const TRGB s = src[static_cast<size_t>(i)]->GetPixels_kx24RGB(x, y);
                const TRGBA q = PillowPixel(f, x, y);
                ASSERT_TRUE(q.r == s.r && q.g == s.g && q.b == s.b) << i << ": " << x << "," << y;
            }
    }
    EXPECT_EQ(Kestrixio::EnumGIFIm(name), 17);
    if (!HaveTool("gifsicle"))
        GTEST_SKIP() << "gifsicle is not installed";
    std::string out;
    ASSERT_EQ(kxtest::RunCommand("gifsicle --info " + name, &out), 0);
    EXPECT_NE(out.find("17 images"), std::string::npos) << out;
    EXPECT_NE(out.find("loop forever"), std::string::npos) << out;
}

}  // namespace
