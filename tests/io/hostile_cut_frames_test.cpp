// GIF, DCX and icon files cut short, through both components: the frames, pages and
// images before the cut load as from the whole file, the one the cut runs through keeps
// the rows it holds (and their alpha), and the load is flagged and says the file is cut
// short; a frame or page the one-image load asks for that the cut did not reach loads as
// from the whole file, unflagged. The pixel limit is said in its words, and the many-image
// icon load reads the directory once, however many entries it holds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codecs/codec_support.h"
#include "codecs/gif/gif_support.h"
#include "codecs/ico/ico_support.h"
#include "codecs/pcx/pcx.h"
#include "codecs/pcx/pcx_support.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixmview.h"

namespace kxcutframes {

const std::string kSaid = "Cannot read the stream: it is cut short";

// What a load gave: the flag, the reason and the images with their alpha.
struct TCutLoad {
    bool Aborting = false;
    std::string Why;
    std::vector<std::unique_ptr<TKXBitmap>> Images;
};

// Every image of Bytes through the many-image component's loader of Format.
TCutLoad ManyImages(const std::string& Bytes, int Format)
{
    TKestrixMView view;
    TKestrixMIO* mio = view.GetKestrixMIO();
    kxtest::TBytesStream s(Bytes);
    switch (Format) {
    case ioGIF: mio->LoadFromStreamGIF(&s); break;
    case ioDCX: mio->LoadFromStreamDCX(&s); break;
    default: mio->LoadFromStreamICO(&s); break;
    }
    TCutLoad r;
    r.Aborting = mio->Aborting;
    r.Why = mio->GetLoadFailure();
    for (int i = 0; i < view.GetImageCount(); ++i) {
        r.Images.push_back(std::make_unique<TKXBitmap>());
        view.CopyToKXBitmap(i, r.Images.back().get());
    }
    return r;
}

// Frame, page or image Index of Bytes through the one-image component.
TCutLoad OneImage(const std::string& Bytes, int Format, int Index)
{
    TCutLoad r;
    r.Images.push_back(std::make_unique<TKXBitmap>());
    TKestrixIO io;
    io.SetAttachedKXBitmap(r.Images.back().get());
    io.GetParams()->SetImageIndex(Index);
    kxtest::TBytesStream s(Bytes);
    switch (Format) {
    case ioGIF: io.LoadFromStreamGIF(&s); break;
    case ioDCX: io.LoadFromStreamDCX(&s); break;
    default: io.LoadFromStreamICO(&s); break;
    }
    r.Aborting = io.Aborting;
    r.Why = io.GetLoadFailure();
    return r;
}

TRGB Pixel(TKXBitmap* B, int X, int Y) { return B->GetPixels(X, Y); }
int Alpha(TKXBitmap* B, int X, int Y) { return B->GetHasAlphaChannel() ? B->GetAlpha(X, Y) : 255; }

// Row Y of A and row Z of B show the same: the same alpha, and the same colours where it
// is not 0.
bool SameRow(TKXBitmap* A, int Y, TKXBitmap* B, int Z)
{
    if (A->GetWidth() != B->GetWidth())
        return false;
    for (int x = 0; x < A->GetWidth(); ++x)
        if (Alpha(A, x, Y) != Alpha(B, x, Z) || (Alpha(A, x, Y) != 0 && !(Pixel(A, x, Y) == Pixel(B, x, Z))))
            return false;
    return true;
}

bool SameImage(TKXBitmap* A, TKXBitmap* B)
{
    if (A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight())
        return false;
    for (int y = 0; y < A->GetHeight(); ++y)
        if (!SameRow(A, y, B, y))
            return false;
    return true;
}

// A load that read all it asked for, as Whole did.
void ExpectAsWhole(const TCutLoad& Got, const TCutLoad& Whole)
{
    EXPECT_FALSE(Got.Aborting) << Got.Why;
    EXPECT_EQ(Got.Why, "");
    ASSERT_EQ(Got.Images.size(), Whole.Images.size());
    for (size_t i = 0; i < Got.Images.size(); ++i)
        EXPECT_TRUE(SameImage(Got.Images[i].get(), Whole.Images[i].get())) << i;
}

// A many-image load cut short: the first Kept images of Whole, then (when Partial) one
// whose first row is Whole's next image's and whose last row is Under's last row.
void ExpectCut(const TCutLoad& Got, const TCutLoad& Whole, size_t Kept, bool Partial, TKXBitmap* Under)
{
    EXPECT_TRUE(Got.Aborting);
    EXPECT_EQ(Got.Why, kSaid);
    ASSERT_EQ(Got.Images.size(), Kept + (Partial ? 1 : 0));
    for (size_t i = 0; i < Kept; ++i)
        EXPECT_TRUE(SameImage(Got.Images[i].get(), Whole.Images[i].get())) << i;
    if (!Partial)
        return;
    TKXBitmap* cut = Got.Images[Kept].get();
    TKXBitmap* whole = Whole.Images[Kept].get();
    ASSERT_EQ(cut->GetWidth(), whole->GetWidth());
    ASSERT_EQ(cut->GetHeight(), whole->GetHeight());
    EXPECT_TRUE(SameRow(cut, 0, whole, 0));
    EXPECT_FALSE(SameImage(cut, whole));
    EXPECT_TRUE(SameRow(cut, cut->GetHeight() - 1, Under, Under->GetHeight() - 1));
}

// ---------------------------------------------------------------------------
// GIF

// Three 32 x 24 frames of noise on a screen of their size, left in place (disposal none);
// the first has transparent pixels. Where each frame's block starts.
std::string ThreeFrames(std::vector<size_t>& Starts)
{
    std::string blocks;
    const std::string global = giftest::Table(8, giftest::ColourOf);
    for (int k = 0; k < 3; ++k) {
        giftest::TFrame f;
        f.w = 32;
        f.h = 24;
        f.idx.resize(32 * 24);
        for (size_t i = 0; i < f.idx.size(); ++i)
            f.idx[i] = static_cast<uint8_t>((i * (7 + 4 * k) + (i / 32) * 13 + 40 * k) % 250 + 1);
        f.gce = true;
        f.packed = static_cast<uint8_t>(4 | (k == 0 ? 1 : 0));
        f.transparent = 1;
        if (k == 0)
            for (size_t i = 0; i < f.idx.size(); i += 5)
                f.idx[i] = 1;
        Starts.push_back(13 + global.size() + blocks.size());
        blocks += giftest::FrameBytes(f);
    }
    return giftest::Gif(32, 24, global, blocks);
}

TEST(HostileCutFrames, AGifCutShortKeepsItsFramesAndTheRowsOfTheCutOne)
{
    std::vector<size_t> starts;
    const std::string gif = ThreeFrames(starts);
    const TCutLoad whole = ManyImages(gif, ioGIF);
    ASSERT_FALSE(whole.Aborting);
    ASSERT_EQ(whole.Images.size(), 3u);
    TCutLoad frame[3];
    for (int i = 0; i < 3; ++i) {
        frame[i] = OneImage(gif, ioGIF, i);
        ASSERT_FALSE(frame[i].Aborting);
        ASSERT_TRUE(SameImage(frame[i].Images[0].get(), whole.Images[size_t(i)].get())) << i;
    }
    TKXBitmap* second = whole.Images[1].get();

    // After the whole second frame (the third and the trailer cut away): the frames read
    // and those asked for before the cut are as in the whole file.
    const std::string two = gif.substr(0, starts[2]);
    ExpectCut(ManyImages(two, ioGIF), whole, 2, false, nullptr);
    ExpectAsWhole(OneImage(two, ioGIF, 0), frame[0]);
    ExpectAsWhole(OneImage(two, ioGIF, 1), frame[1]);
    TCutLoad lost = OneImage(two, ioGIF, 2);
    EXPECT_TRUE(lost.Aborting);
    EXPECT_EQ(lost.Why, kSaid);
    EXPECT_TRUE(SameImage(lost.Images[0].get(), second));

    // Inside the third frame's data: its first rows are drawn, the second frame shows
    // through the rest.
    const std::string inside = gif.substr(0, starts[2] + 10 + 8 + 200);
    const TCutLoad many = ManyImages(inside, ioGIF);
    ExpectCut(many, whole, 2, true, second);
    ExpectAsWhole(OneImage(inside, ioGIF, 0), frame[0]);
    const TCutLoad third = OneImage(inside, ioGIF, 2);
    EXPECT_TRUE(third.Aborting);
    EXPECT_EQ(third.Why, kSaid);
    ASSERT_EQ(many.Images.size(), 3u);
    EXPECT_TRUE(SameImage(third.Images[0].get(), many.Images[2].get()));

    // Inside the first frame's data: its first rows, the rest transparent.
    const std::string first = gif.substr(0, starts[0] + 10 + 8 + 200);
    for (const TCutLoad& r : {ManyImages(first, ioGIF), OneImage(first, ioGIF, 0)}) {
        EXPECT_TRUE(r.Aborting);
        EXPECT_EQ(r.Why, kSaid);
        ASSERT_EQ(r.Images.size(), 1u);
        TKXBitmap* b = r.Images[0].get();
        ASSERT_EQ(b->GetWidth(), 32);
        ASSERT_EQ(b->GetHeight(), 24);
        EXPECT_TRUE(SameRow(b, 0, whole.Images[0].get(), 0));
        for (int x = 0; x < 32; ++x)
            EXPECT_EQ(Alpha(b, x, 23), 0) << x;
    }

    // The header and the screen's table alone: nothing is read.
    const std::string header = gif.substr(0, starts[0]);
    for (const TCutLoad& r : {ManyImages(header, ioGIF), OneImage(header, ioGIF, 0)}) {
        EXPECT_TRUE(r.Aborting);
        EXPECT_EQ(r.Why, kSaid);
    }
    EXPECT_TRUE(ManyImages(header, ioGIF).Images.empty());
}

// A picture over the pixel limit is refused in the limit's words: a 60000 x 60000 frame,
// and an animation of small frames on a 60000 x 60000 screen.
TEST(HostileCutFrames, TheGifPixelLimitIsSaid)
{
    const std::string over = "Cannot read the stream: 60000 x 60000 is over the limit of 268,435,456 pixels";
    giftest::TFrame big;
    big.w = big.h = 60000;
    std::string code = std::string(1, '\x08');
    for (int i = 0; i < 4; ++i)
        code += '\xFF' + std::string(255, '\x55');
    code += '\0';
    std::string frame = ",";
    for (int v : {0, 0, 60000, 60000})
        giftest::U16(frame, v);
    frame += '\0';
    const std::string global = giftest::Table(8, giftest::ColourOf);
    const std::string one = giftest::Gif(60000, 60000, global, frame + code);
    giftest::TFrame small;
    small.w = small.h = 4;
    small.idx.assign(16, 3);
    const std::string smalls = giftest::FrameBytes(small);
    const std::string screen = giftest::Gif(60000, 60000, global, smalls + smalls);
    for (const std::string& gif : {one, screen}) {
        for (const TCutLoad& r : {ManyImages(gif, ioGIF), OneImage(gif, ioGIF, 1)}) {
            EXPECT_TRUE(r.Aborting);
            EXPECT_EQ(r.Why, over);
        }
    }
}

// ---------------------------------------------------------------------------
// DCX

// A 24-bit PCX page of W x H whose colours run with Seed.
std::string PcxPage(int W, int H, int Seed)
{
    TKXBitmap b(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            b.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 9 + Seed), uint8_t(y * 11 + 3 * Seed), uint8_t(x * y + Seed)});
    const std::string bytes = kxpcxtest::WrittenPcx(&b, 8, 3);
    EXPECT_FALSE(bytes.empty());
    return bytes;
}

TEST(HostileCutFrames, ADcxCutShortKeepsItsPagesAndTheRowsOfTheCutOne)
{
    const std::vector<std::string> pages = {PcxPage(20, 10, 1), PcxPage(20, 10, 50), PcxPage(20, 10, 99)};
    std::string dcx;
    kxcodectest::Put32(dcx, 987654321u);
    std::vector<size_t> starts;
    size_t at = 4 * (pages.size() + 2);
    for (const std::string& p : pages) {
        starts.push_back(at);
        kxcodectest::Put32(dcx, uint32_t(at));
        at += p.size();
    }
    kxcodectest::Put32(dcx, 0);
    for (const std::string& p : pages)
        dcx += p;
    const TCutLoad whole = ManyImages(dcx, ioDCX);
    ASSERT_FALSE(whole.Aborting);
    ASSERT_EQ(whole.Images.size(), 3u);
    const TCutLoad page0 = OneImage(dcx, ioDCX, 0);
    ASSERT_FALSE(page0.Aborting);

    // Inside the third page's lines: its first rows, the rest black.
    TKXBitmap black(20, 10, kx24RGB);
    black.Fill(TColor(0));
    const std::string inside = dcx.substr(0, starts[2] + 128 + 150);
    ExpectCut(ManyImages(inside, ioDCX), whole, 2, true, &black);
    ExpectAsWhole(OneImage(inside, ioDCX, 0), page0);
    const TCutLoad third = OneImage(inside, ioDCX, 2);
    EXPECT_TRUE(third.Aborting);
    EXPECT_EQ(third.Why, kSaid);
    EXPECT_TRUE(SameRow(third.Images[0].get(), 0, whole.Images[2].get(), 0));

    // The third page's offset at the end, and the magic alone.
    const std::string two = dcx.substr(0, starts[2]);
    ExpectCut(ManyImages(two, ioDCX), whole, 2, false, nullptr);
    ExpectAsWhole(OneImage(two, ioDCX, 0), page0);
    for (const TCutLoad& r : {ManyImages(dcx.substr(0, 4), ioDCX), OneImage(dcx.substr(0, 4), ioDCX, 0)}) {
        EXPECT_TRUE(r.Aborting);
        EXPECT_EQ(r.Why, kSaid);
    }
}

// ---------------------------------------------------------------------------
// Icons

TEST(HostileCutFrames, AnIconCutShortKeepsItsImagesAndTheRowsAndAlphaOfTheCutOne)
{
    kxcodectest::TIconEntry a, b, c;
    b.Bits = 8;
    b.ColorCount = 0;
    b.Width = b.Height = 16;
    c.Bits = 32;
    c.ColorCount = 0;
    c.Width = c.Height = 8;
    const std::string icon = kxcodectest::MakeIcon({a, b, c});
    const size_t third = icon.size() - (40 + 8 * 8 * 4 + 8 * 4);
    const TCutLoad whole = ManyImages(icon, ioICO);
    ASSERT_FALSE(whole.Aborting);
    ASSERT_EQ(whole.Images.size(), 3u);
    const TCutLoad first = OneImage(icon, ioICO, 0);
    ASSERT_FALSE(first.Aborting);
    ASSERT_EQ(Alpha(first.Images[0].get(), 0, 0), 0);  // the transparent corner

    // Inside the third image's rows (stored bottom first): the bottom rows with their
    // alpha, the top ones black and transparent.
    TKXBitmap none(8, 8, kx24RGB);
    none.Fill(TColor(0));
    none.GetAlphaChannel()->Fill(0);
    const std::string inside = icon.substr(0, third + 40 + 3 * 32);
    const TCutLoad many = ManyImages(inside, ioICO);
    EXPECT_TRUE(many.Aborting);
    EXPECT_EQ(many.Why, kSaid);
    ASSERT_EQ(many.Images.size(), 3u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(SameImage(many.Images[i].get(), whole.Images[i].get())) << i;
    TKXBitmap* cut = many.Images[2].get();
    for (int y = 0; y < 8; ++y)
        EXPECT_TRUE(SameRow(cut, y, y >= 5 ? whole.Images[2].get() : &none, y)) << y;
    EXPECT_EQ(Alpha(cut, 0, 7), 0x40);
    ExpectAsWhole(OneImage(inside, ioICO, 0), first);

    // The third image's data past the end.
    ExpectCut(ManyImages(icon.substr(0, third), ioICO), whole, 2, false, nullptr);
    ExpectAsWhole(OneImage(icon.substr(0, third), ioICO, 0), first);
}

// A stream that counts the bytes read from it.
class TCountedStream : public kxtest::TBytesStream {
public:
    using TBytesStream::TBytesStream;
    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t n = TBytesStream::Read(Buffer, Count);
        Taken += n > 0 ? n : 0;
        return n;
    }
    int64_t Taken = 0;
};

// Every image of an icon of 2,000 entries is read from a pass over the file and its
// directory, not from a pass over the directory for each entry.
TEST(HostileCutFrames, AllImagesOfAnIconTakeBytesLinearInTheFile)
{
    kxcodectest::TIconEntry e;
    e.Bits = 32;
    e.ColorCount = 0;
    e.Width = e.Height = 1;
    const std::string icon = kxcodectest::MakeIcon(std::vector<kxcodectest::TIconEntry>(2000, e));
    TKestrixMView view;
    TCountedStream s(icon);
    view.GetKestrixMIO()->LoadFromStreamICO(&s);
    EXPECT_FALSE(view.GetKestrixMIO()->Aborting);
    EXPECT_EQ(view.GetImageCount(), 2000);
    EXPECT_LE(s.Taken, 3 * int64_t(icon.size()));
}

}  // namespace kxcutframes
