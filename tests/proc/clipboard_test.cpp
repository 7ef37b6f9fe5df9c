// Images to packed DIBs (read back by Pillow), BMPs of ImageMagick and Pillow into images,
// bit copies and platform-bitmap helpers, and the processing component's clipboard: raw
// round trips, DIB-only pastes, pastes at a point and into a selection, cut, clear and crop.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/bitmap.h"
#include "platform/dib.h"
#include "proc/clipboard.h"
#include "proc/dibimport.h"
#include "proc/kestrixproc.h"
#include "image_support.h"
#include "test_support.h"
#include "view/kestrixview.h"

using namespace Kestrixproc;
using kxtest::PillowRgb;
using kxtest::RgbBytes;

namespace {

// A test picture of every format the DIB export meets.
std::unique_ptr<TKXBitmap> Picture(TKXPixelFormat F, int W, int H)
{
    auto b = std::make_unique<TKXBitmap>(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            b->SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 19 + y), uint8_t(y * 27), uint8_t((x * y * 7) ^ 0x5A)});
    if (F == kx1g) {
        b->Allocate(W, H, kx1g);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                b->SetPixels_kx1g(x, y, (x + 2 * y) % 3 == 0);
    } else if (F != kx24RGB) {
        b->ConvertToPixelFormat(F);
    }
    return b;
}

uint32_t Le32(const std::vector<uint8_t>& D, size_t At)
{
    return uint32_t(D[At]) | uint32_t(D[At + 1]) << 8 | uint32_t(D[At + 2]) << 16 | uint32_t(D[At + 3]) << 24;
}

std::string Bytes(const std::vector<uint8_t>& V)
{
    return std::string(V.begin(), V.end());
}

std::vector<uint8_t> Vec(const std::string& S)
{
    return std::vector<uint8_t>(S.begin(), S.end());
}

}  // namespace

// ---------------------------------------------------------------------------
// DIB export

TEST(DibExport, HeaderTableRowsAndTheirPadding)
{
    auto b = Picture(kx1g, 13, 9);
    const std::vector<uint8_t> d = _CopyBitmaptoDIBEx(b.get(), 0, 0, 0, 0);
    // 40 + 8 + 4 x 9 + 4 spare bytes.
    ASSERT_EQ(d.size(), size_t(40 + 8 + 36 + 4));
    TKXDibInfoHeader h;
    std::memcpy(&h, d.data(), 40);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 13);
    EXPECT_EQ(h.biHeight, 9);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 1);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(Le32(d, 40), 0u) << "colour 0 black";
    EXPECT_EQ(Le32(d, 44), 0xFFFFFFFFu) << "colour 1 white, reserved 255";
    for (int r = 0; r < 9; ++r) {
        const uint8_t* row = d.data() + 48 + 4 * r;  // bottom row first
        for (int x = 0; x < 13; ++x)
            EXPECT_EQ((row[x / 8] >> (7 - x % 8)) & 1, b->GetPixels_kx1g(x, 8 - r) ? 1 : 0);
        EXPECT_EQ(row[1] & 0x07, 0) << "bits past the width";
        EXPECT_EQ(row[2] | row[3], 0) << "padding";
    }
    EXPECT_EQ(Le32(d, d.size() - 4), 0u);

    // A rectangle starting at column 9: pixel 9 in the first byte's top bit.
    const auto part = _CopyBitmaptoDIBEx(b.get(), 9, 0, 20, 0);
    std::memcpy(&h, part.data(), 40);
    EXPECT_EQ(h.biWidth, 4) << "x2 past the width is the width";
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ((part[48] >> (7 - x)) & 1, b->GetPixels_kx1g(9 + x, 8) ? 1 : 0);

    // kx48RGB arrives as 24 bits; kx8p with its palette and zeroed slots after it.
    auto deep = Picture(kx48RGB, 5, 3);
    std::memcpy(&h, _CopyBitmaptoDIBEx(deep.get(), 0, 0, 0, 0).data(), 40);
    EXPECT_EQ(h.biBitCount, 24);
    TKXBitmap pal(3, 2, kx8p);
    pal.SetPalette(1, TRGB{1, 2, 3});
    const auto p = _CopyBitmaptoDIBEx(&pal, 0, 0, 0, 0);
    ASSERT_EQ(p.size(), size_t(40 + 1024 + 8 + 4));
    EXPECT_EQ(Le32(p, 44), 0x030201u);

    // Empty rectangles and images give nothing; negative corners start at 0.
    EXPECT_TRUE(_CopyBitmaptoDIBEx(b.get(), 5, 0, 5, 0).empty());
    EXPECT_TRUE(_CopyBitmaptoDIBEx(b.get(), 20, 0, 0, 0).empty());
    TKXBitmap empty;
    EXPECT_TRUE(_CopyBitmaptoDIBEx(&empty, 0, 0, 0, 0).empty());
    std::memcpy(&h, _CopyBitmaptoDIBEx(b.get(), -4, -4, 3, 3).data(), 40);
    EXPECT_EQ(h.biWidth, 3);
    EXPECT_EQ(h.biHeight, 3);
}

TEST(DibExportInterop, PillowReadsOurBitmapsAsOurPixels)
{
    kxtest::TempDir d;
    for (TKXPixelFormat f : {kx24RGB, kx1g, kx8g, kx8p, kx48RGB}) {
        SCOPED_TRACE(int(f));
        auto b = Picture(f, 13, 9);
        const std::string file = d.file("ours.bmp");
        kxtest::WriteFileBytes(file, Bytes(KXDibToBMPFile(_CopyBitmaptoDIBEx(b.get(), 0, 0, 0, 0))));
        TKXBitmap want;
        want.Assign(b.get());
        if (f == kx48RGB)
            want.ConvertToPixelFormat(kx24RGB);
        EXPECT_EQ(PillowRgb(d, file), RgbBytes(want));
        // And back through our own decoder.
        const auto dib = _CopyBitmaptoDIBEx(b.get(), 0, 0, 0, 0);
        TKXBitmap back;
        EXPECT_GT(_CopyDIB2BitmapEx(dib.data(), int64_t(dib.size()), &back), 0);
        EXPECT_EQ(back.GetPixelFormat(), f == kx1g ? kx1g : kx24RGB);
        EXPECT_EQ(RgbBytes(back), RgbBytes(want));
    }
}

// ---------------------------------------------------------------------------
// Other programs' bitmaps into images

TEST(DibImportInterop, ImageMagickAndPillowBitmapsDecodeAsInPillow)
{
    kxtest::TempDir d;
    const std::string make = d.file("make.py");
    kxtest::WriteFileBytes(make, "from PIL import Image\n"
                                 "c = Image.new('RGB', (13, 9))\n"
                                 "c.putdata([((x * 20) % 256, (y * 30) % 256, (x * y * 7) % 256)"
                                 " for y in range(9) for x in range(13)])\n"
                                 "c.save('c.png')\nc.save('p24.bmp')\nc.convert('RGBA').save('p32.bmp')\n"
                                 "c.convert('L').save('p8.bmp')\n"
                                 "b = Image.new('1', (13, 9))\n"
                                 "b.putdata([255 if (x + y) % 3 == 0 else 0 for y in range(9) for x in range(13)])\n"
                                 "b.save('b.png')\nb.save('p1.bmp')\n"
                                 "s = c.resize((5, 3)).quantize(12).convert('RGB')\ns.save('s.png')\n");
    ASSERT_EQ(kxtest::RunCommand("cd " + d.path() + " && " + kxtest::kPython + " make.py"), 0);
    const std::string im = "cd " + d.path() + " && convert ";
    ASSERT_EQ(kxtest::RunCommand(im + "b.png -type bilevel BMP3:m1.bmp"), 0);
    ASSERT_EQ(kxtest::RunCommand(im + "s.png -colors 16 -compress none BMP3:m4.bmp"), 0);
    ASSERT_EQ(kxtest::RunCommand(im + "c.png -colors 200 -type palette -compress none BMP3:m8.bmp"), 0);
    ASSERT_EQ(kxtest::RunCommand(im + "c.png -define bmp:subtype=RGB555 BMP:m555.bmp"), 0);
    ASSERT_EQ(kxtest::RunCommand(im + "c.png -define bmp:subtype=RGB565 BMP:m565.bmp"), 0);
    ASSERT_EQ(kxtest::RunCommand(im + "c.png -type truecolor BMP3:m24.bmp"), 0);
    ASSERT_EQ(kxtest::RunCommand(im + "c.png -colors 100 -type palette -compress RLE BMP3:rle.bmp"), 0);

    // Two made by hand from Pillow's: the 1-bit table with white first (bits inverted), and
    // the 24-bit rows top-down (negative height).
    std::vector<uint8_t> p1 = Vec(kxtest::ReadFileBytes(d.file("p1.bmp")));
    ASSERT_GE(p1.size(), size_t(62 + 36));
    for (int i = 0; i < 4; ++i)
        std::swap(p1[54 + i], p1[58 + i]);
    for (size_t i = 62; i < p1.size(); ++i)
        p1[i] = uint8_t(~p1[i]);
    kxtest::WriteFileBytes(d.file("h1.bmp"), Bytes(p1));
    std::vector<uint8_t> p24 = Vec(kxtest::ReadFileBytes(d.file("p24.bmp")));
    const size_t rowLen = 40, off = Le32(p24, 10);
    ASSERT_EQ(p24.size(), off + rowLen * 9);
    std::vector<uint8_t> td(p24.begin(), p24.begin() + long(off));
    for (int r = 8; r >= 0; --r)
        td.insert(td.end(), p24.begin() + long(off + rowLen * r), p24.begin() + long(off + rowLen * (r + 1)));
    const int32_t negative = -9;
    std::memcpy(td.data() + 22, &negative, 4);
    kxtest::WriteFileBytes(d.file("htd.bmp"), Bytes(td));

    const char* files[] = {"m1.bmp", "p1.bmp", "h1.bmp", "m4.bmp",   "m8.bmp",   "p8.bmp", "m555.bmp",
                           "m565.bmp", "m24.bmp", "p24.bmp", "p32.bmp", "htd.bmp"};
    for (const char* f : files) {
        SCOPED_TRACE(f);
        const std::vector<uint8_t> file = Vec(kxtest::ReadFileBytes(d.file(f)));
        ASSERT_GT(file.size(), size_t(54));
        std::string pillow = PillowRgb(d, d.file(f));
        ASSERT_FALSE(pillow.empty());
        // The packed DIB (no file header), as the clipboard and video frames carry it.
        TKXBitmap b;
        const int bits = _CopyDIB2BitmapEx(file.data() + 14, int64_t(file.size()) - 14, &b);
        EXPECT_GT(bits, 0);
        EXPECT_EQ(b.GetPixelFormat(), bits == 1 ? kx1g : kx24RGB);
        const std::string ours = RgbBytes(b);
        if (bits == 16) {
            // Pillow widens 5 and 6 bits to 255 at the top; we keep the field in the top bits
            // (31 is 248): the fields themselves must agree.
            const bool six = std::string(f) == "m565.bmp";
            for (size_t i = 0; i < ours.size(); ++i) {
                const int keep = i % 3 == 1 && six ? 0xFC : 0xF8;
                pillow[i] = char(uint8_t(pillow[i]) & keep);
            }
        }
        EXPECT_EQ(ours, pillow);
    }
    // Run-length data is refused.
    const std::vector<uint8_t> rle = Vec(kxtest::ReadFileBytes(d.file("rle.bmp")));
    TKXDibInfoHeader h;
    std::memcpy(&h, rle.data() + 14, 40);
    ASSERT_EQ(h.biCompression, BI_RLE8);
    TKXBitmap b(2, 2, kx8g);
    EXPECT_EQ(_CopyDIB2BitmapEx(rle.data() + 14, int64_t(rle.size()) - 14, &b), 0);
    EXPECT_EQ(b.GetWidth(), 2);
}

// ---------------------------------------------------------------------------
// Bit copies, platform bitmaps, colour tables

TEST(ClipboardRoutines, CopyBitsKeepsTheBitsAroundAndReadsNoFurther)
{
    struct TCase {
        const char* Name;
        int DestPos, SrcPos, Count, SourceBytes;
        std::vector<uint8_t> Want;  // Dest, starting as 0x5A 0x5A 0x5A
    };
    // Source bits: 1111 0000 1010 1010
    const std::vector<TCase> cases = {
        {"aligned byte", 0, 0, 8, 2, {0xF0, 0x5A, 0x5A}},
        {"inside one byte", 2, 0, 3, 2, {0x7A, 0x5A, 0x5A}},
        {"across bytes", 6, 4, 8, 2, {0x58, 0x2A, 0x5A}},
        {"source ends: the rest reads 0", 4, 8, 12, 1, {0x5A, 0xA0, 0x5A}},
        {"source byte counted from the first bit", 0, 12, 4, 1, {0xAA, 0x5A, 0x5A}},
        {"count 0", 0, 0, 0, 2, {0x5A, 0x5A, 0x5A}},
        {"negative position", -1, 0, 4, 2, {0x5A, 0x5A, 0x5A}},
    };
    const uint8_t src[2] = {0xF0, 0xAA};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> dest = {0x5A, 0x5A, 0x5A};
        _CopyBits(dest.data(), src, c.DestPos, c.SrcPos, c.Count, c.SourceBytes);
        EXPECT_EQ(dest, c.Want);
    }
}

TEST(ClipboardRoutines, PlatformBitmapsAndColourTables)
{
    TBitmap src;
    src.SetPixelFormat(pf24bit);
    src.SetSize(7, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 21; ++x)
            src.ScanLine(y)[x] = uint8_t(x + 30 * y);
    TBitmap part;
    _CopyBitmapRect(&src, &part, 2, 1, 0, 3);
    ASSERT_EQ(part.GetWidth(), 5);
    ASSERT_EQ(part.GetHeight(), 2);
    EXPECT_EQ(part.ScanLine(0)[0], src.ScanLine(1)[6]);
    EXPECT_EQ(part.ScanLine(1)[14], src.ScanLine(2)[20]);

    TBitmap mono;
    mono.SetPixelFormat(pf1bit);
    mono.SetSize(20, 2);
    mono.ScanLine(0)[1] = 0xC3;
    mono.ScanLine(0)[2] = 0xF0;
    _CopyBitmapRect(&mono, &part, 9, 0, 17, 1);
    EXPECT_EQ(part.GetPixelFormat(), pf1bit);
    EXPECT_EQ(part.ScanLine(0)[0], 0x87) << "bits 9..16: 1000 0111";

    std::unique_ptr<TBitmap> clone = KXCloneBitmap(&src);
    EXPECT_TRUE(_BitmapCompareX(clone.get(), &src));
    clone->ScanLine(3)[20] ^= 1;
    EXPECT_FALSE(_BitmapCompareX(clone.get(), &src));
    TBitmap empty, one;
    KXCopyBitmap(&empty, &one);
    EXPECT_EQ(one.GetWidth(), 1);
    EXPECT_EQ(one.GetHeight(), 1);

    auto a = Picture(kx24RGB, 6, 5), b = Picture(kx24RGB, 6, 5);
    EXPECT_TRUE(_BitmapCompareXEx(a.get(), b.get()));
    a->GetAlphaChannel();
    EXPECT_FALSE(_BitmapCompareXEx(a.get(), b.get())) << "only one has alpha";
    b->GetAlphaChannel();
    EXPECT_TRUE(_BitmapCompareXEx(a.get(), b.get()));
    b->SetAlpha(5, 4, 7);
    EXPECT_FALSE(_BitmapCompareXEx(a.get(), b.get()));

    std::vector<TRGB> colours(300, TRGB{3, 2, 1});
    const auto table = _CreateWinPalette(colours.data(), 300);
    ASSERT_EQ(table.size(), 256u);
    EXPECT_EQ(table[0].Red, 1);
    EXPECT_EQ(table[0].Blue, 3);
    EXPECT_EQ(table[0].Flags, 0);
    EXPECT_TRUE(_CreateWinPalette(colours.data(), -1).empty());
}

// ---------------------------------------------------------------------------
// The processing component and the clipboard

TEST(ProcClipboard, RawRoundTripAndDibOnlyPastes)
{
    TKestrixProc from, to;
    TKXBitmap* src = from.GetKXBitmap();
    src->Allocate(9, 7, kx8p);
    for (int i = 0; i < 256; ++i)
        src->SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            src->SetPixels_kx8(x, y, uint8_t(x * 20 + y));
            src->SetAlpha(x, y, x * 25);
        }
    from.CopyToClipboard(true);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_TRUE(mime->hasFormat("application/x-kestrix-raw-format"));
    EXPECT_TRUE(mime->hasFormat("image/bmp"));
    EXPECT_TRUE(mime->hasImage());
    to.PasteFromClipboard();
    TKXBitmap* got = to.GetKXBitmap();
    EXPECT_EQ(got->GetPixelFormat(), kx8p);
    EXPECT_TRUE(_BitmapCompareXEx(got, src)) << "pixels and alpha";
    EXPECT_EQ(got->GetPalette(77), src->GetPalette(77));
    EXPECT_EQ(to.GetUndoCaptions(0), "") << "no snapshot of an empty image";

    // Without the raw record: kx1g stays kx1g, the others become kx24RGB.
    for (TKXPixelFormat f : {kx1g, kx8g, kx48RGB}) {
        SCOPED_TRACE(int(f));
        from.GetKXBitmap()->Assign(Picture(f, 11, 6).get());
        from.CopyToClipboard(false);
        EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat("application/x-kestrix-raw-format"));
        to.PasteFromClipboard();
        EXPECT_EQ(to.GetKXBitmap()->GetPixelFormat(), f == kx1g ? kx1g : kx24RGB);
        TKXBitmap want;
        want.Assign(from.GetKXBitmap());
        if (f == kx48RGB)
            want.ConvertToPixelFormat(kx24RGB);
        EXPECT_EQ(RgbBytes(*to.GetKXBitmap()), RgbBytes(want));
        EXPECT_EQ(to.GetUndoCaptions(0), "PasteFromClipboard");
    }

    // Nothing to paste, or a record that lies: nothing changes, no snapshot.
    const std::string before = RgbBytes(*to.GetKXBitmap());
    to.ClearAllUndo();
    QGuiApplication::clipboard()->clear();
    to.PasteFromClipboard();
    auto* lying = new QMimeData;
    lying->setData("application/x-kestrix-raw-format", QByteArray("TKXBITMAPRAW\xff\xff\xff\x7f", 16));
    lying->setData("image/bmp", QByteArray("BM\x10\0\0\0", 6));
    QGuiApplication::clipboard()->setMimeData(lying);
    to.PasteFromClipboard();
    to.PointPasteFromClip(1, 1, false);
    EXPECT_EQ(RgbBytes(*to.GetKXBitmap()), before);
    EXPECT_EQ(to.GetUndoCount(), 0);
}

TEST(ProcClipboard, PointPastesClipToTheImageAndMergeAlpha)
{
    TKestrixProc clip;
    clip.GetKXBitmap()->Assign(Picture(kx24RGB, 20, 20).get());
    for (bool raw : {true, false}) {
        clip.CopyToClipboard(raw);
        struct TCase {
            int X, Y;
            int First, Last;  // the changed square, both axes
        };
        for (const TCase& c : {TCase{10, 10, 10, 29}, TCase{90, 90, 90, 99}, TCase{-5, -5, 0, 14}}) {
            SCOPED_TRACE(std::to_string(raw) + " at " + std::to_string(c.X));
            TKestrixProc p;
            p.GetKXBitmap()->Allocate(100, 100, kx24RGB);
            p.GetKXBitmap()->Fill(0x010203);
            p.PointPasteFromClip(c.X, c.Y, false);
            EXPECT_EQ(p.GetKXBitmap()->GetWidth(), 100);
            EXPECT_EQ(p.GetUndoCaptions(0), "PointPasteFromClip " + std::to_string(c.X) + "," + std::to_string(c.Y));
            int outside = 0;
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 100; ++x) {
                    const bool in = x >= c.First && x <= c.Last && y >= c.First && y <= c.Last;
                    const TRGB got = p.GetKXBitmap()->GetPixels_kx24RGB(x, y);
                    if (in)
                        EXPECT_EQ(got, clip.GetKXBitmap()->GetPixels_kx24RGB(x - c.X, y - c.Y)) << x << "," << y;
                    else
                        outside += !(got == TRGB{1, 2, 3});
                }
            EXPECT_EQ(outside, 0);
        }
    }

    // The left half transparent: with MergeAlpha only the right half lands.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            clip.GetKXBitmap()->SetAlpha(x, y, x < 10 ? 0 : 255);
    clip.CopyToClipboard(true);
    TKestrixProc p;
    p.GetKXBitmap()->Allocate(40, 40, kx24RGB);
    p.PointPasteFromClip(10, 10, true);
    for (int x = 10; x < 30; ++x)
        EXPECT_EQ(p.GetKXBitmap()->GetPixels_kx24RGB(x, 15) == TRGB{}, x < 20) << x;
}

TEST(ProcClipboard, EllipticSelectionPastesCutClearAndCrop)
{
    TKestrixProc clip;
    clip.GetKXBitmap()->Allocate(8, 8, kx24RGB);
    clip.GetKXBitmap()->Fill(0x0000FF);  // red
    clip.CopyToClipboard(false);

    const auto view = [] {
        auto v = std::make_unique<TKestrixView>();
        v->SetBounds(0, 0, 80, 80);
        v->GetKXBitmap()->Allocate(60, 60, kx24RGB);
        v->GetKXBitmap()->Fill(0xFFFFFF);
        v->Update();
        v->SelectionBase = kxsbBitmap;
        v->SelectEllipse(30, 30, 40, 40, kxspReplace);
        return v;
    };
    const TRGB red{0, 0, 255}, white{255, 255, 255};
    {
        auto v = view();
        TKXMask* m = v->GetSelectionMask();
        const int x1 = m->X1, y1 = m->Y1, x2 = m->X2, y2 = m->Y2;
        v->GetKestrixProc()->SelPasteFromClip(false);
        TKXBitmap* b = v->GetKXBitmap();
        EXPECT_EQ(b->GetPixels_kx24RGB(30, 30), red);
        EXPECT_EQ(b->GetPixels_kx24RGB(x1, y1), white) << "the box corner is outside the ellipse";
        EXPECT_EQ(b->GetPixels_kx24RGB(x1 - 1, 30), white);
        v->GetKestrixProc()->Undo();
        v->GetKestrixProc()->SelPasteFromClipStretch(false);
        EXPECT_EQ(b->GetPixels_kx24RGB(x1, y1), red);
        EXPECT_EQ(b->GetPixels_kx24RGB(x2, y2), red);
        EXPECT_EQ(b->GetPixels_kx24RGB(x2 + 1, y2), white);
        EXPECT_EQ(v->GetKestrixProc()->GetUndoCaptions(0), "SelPasteFromClipStretch");
    }
    {
        // Cut: the clipboard gets the box with the ellipse, the ellipse becomes background.
        auto v = view();
        v->SetBackGround(0x00FF00);
        v->GetKestrixProc()->SelCutToClip(false);
        EXPECT_EQ(v->GetKXBitmap()->GetPixels_kx24RGB(30, 30), (TRGB{0, 255, 0}));
        EXPECT_EQ(v->GetKXBitmap()->GetPixels_kx24RGB(0, 0), white);
        TKestrixProc back;
        back.PasteFromClipboard();
        EXPECT_EQ(back.GetKXBitmap()->GetWidth(), v->GetSelectionMask()->X2 - v->GetSelectionMask()->X1 + 1);
        EXPECT_EQ(back.GetKXBitmap()->GetPixels_kx24RGB(0, 0), (TRGB{0, 255, 0})) << "box corner: background";
        EXPECT_EQ(back.GetKXBitmap()->GetPixels_kx24RGB(20, 20), white) << "the cut pixels";
        // Clear of the selection, and of everything.
        v->GetKXBitmap()->Fill(0);
        v->GetKestrixProc()->ClearSel();
        EXPECT_EQ(v->GetKXBitmap()->GetPixels_kx24RGB(30, 30), (TRGB{0, 255, 0}));
        EXPECT_EQ(v->GetKXBitmap()->GetPixels_kx24RGB(1, 1), TRGB{});
        v->GetKestrixProc()->Clear();
        EXPECT_EQ(v->GetKXBitmap()->GetPixels_kx24RGB(1, 1), (TRGB{0, 255, 0}));
        EXPECT_EQ(v->GetKestrixProc()->GetUndoCaptions(0), "Clear");
    }
    {
        // Crop: the box, background corners of alpha 0.
        auto v = view();
        v->GetKXBitmap()->GetAlphaChannel();
        TKXMask* m = v->GetSelectionMask();
        const int w = m->X2 - m->X1 + 1, h = m->Y2 - m->Y1 + 1;
        v->SetBackGround(0x00FF00);
        v->GetKestrixProc()->CropSel();
        TKXBitmap* b = v->GetKXBitmap();
        ASSERT_EQ(b->GetWidth(), w);
        ASSERT_EQ(b->GetHeight(), h);
        ASSERT_TRUE(b->GetHasAlphaChannel());
        EXPECT_EQ(b->GetPixels_kx24RGB(0, 0), (TRGB{0, 255, 0}));
        EXPECT_EQ(b->GetAlpha(0, 0), 0);
        EXPECT_EQ(b->GetAlpha(w - 1, h - 1), 0);
        EXPECT_EQ(b->GetPixels_kx24RGB(w / 2, h / 2), white);
        EXPECT_EQ(b->GetAlpha(w / 2, h / 2), 255);
    }
}
