// The multi-image GIF loader on broken and hostile animations: every prefix of a file,
// screens too large to compose, frames off the screen or larger than it, files with no
// frame or no GIF at all. Each gives a flagged failure or defined images, never more.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/gif/gif.h"
#include "core/bitmap.h"
#include "io/kestrixmio.h"
#include "io/kestrixmio_gif.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixmview.h"

namespace {

std::unique_ptr<TKXBitmap> Frame(int i, int W, int H)
{
    auto b = std::make_unique<TKXBitmap>();
    b->Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            b->SetPixels_kx24RGB(x, y, TRGB{static_cast<uint8_t>(x * 40 + i * 60), static_cast<uint8_t>(y * 50),
                                            static_cast<uint8_t>(i * 90)});
    return b;
}

// An animation of Count frames of W x H written by the component; each frame's disposal
// is the record's own or, when given, Disposal.
std::string Animation(int Count, int W, int H, std::optional<TKXGIFAction> Disposal = {})
{
    TKestrixMView V;
    for (int i = 0; i < Count; ++i) {
        const int k = V.AppendImage();
        V.SetKXBitmapEx(k, Frame(i, W, H).get());
        V.GetKestrixMIO()->GetParams(k)->GIF_DELAYTIME = 3;
        V.GetKestrixMIO()->GetParams(k)->BITSPERSAMPLE = 4;  // small tables keep the file short
        if (Disposal)
            V.GetKestrixMIO()->GetParams(k)->GIF_ACTION = *Disposal;
    }
    TMemoryStream m;
    V.GetKestrixMIO()->SaveToStreamGIF(&m);
    EXPECT_FALSE(V.GetKestrixMIO()->Aborting);
    return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize()));
}

// Where frame I's descriptor starts (after the 0x2C byte).
size_t Descriptor(const std::string& Gif, int I)
{
    TMemoryStream m;
    m.WriteBuffer(Gif.data(), static_cast<int64_t>(Gif.size()));
    m.SetPosition(0);
    Giffilter::TGIFStructure S;
    Giffilter::ScanGIFBlocks(&m, S, false);
    return static_cast<size_t>(S.Blocks.at(S.FrameBlock.at(static_cast<size_t>(I))).Start + 1);
}

void PutU16(std::string& S, size_t At, int V)
{
    S[At] = static_cast<char>(V & 0xFF);
    S[At + 1] = static_cast<char>((V >> 8) & 0xFF);
}

struct TLoad {
    int added = 0;
    bool aborted = false;
    int records = 0;
    std::vector<std::unique_ptr<TKXBitmap>> images;
};

// Loads Bytes into a view that already holds one image, selected.
TLoad Load(const std::string& Bytes)
{
    TKestrixMView V;
    V.AppendImage();
    TKestrixMIO* mio = V.GetKestrixMIO();
    TMemoryStream m;
    if (!Bytes.empty())
        m.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    m.SetPosition(0);
    mio->LoadFromStreamGIF(&m);
    TLoad r;
    r.added = V.GetImageCount() - 1;
    r.aborted = mio->Aborting;
    r.records = mio->GetParamsCount();
    for (int k = 0; k < r.added; ++k) {
        auto b = std::make_unique<TKXBitmap>();
        V.CopyToKXBitmap(k, b.get());
        r.images.push_back(std::move(b));
    }
    EXPECT_EQ(r.records, V.GetImageCount());
    return r;
}

bool SameImage(TKXBitmap* A, TKXBitmap* B)
{
    if (A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight())
        return false;
    for (int y = 0; y < A->GetHeight(); ++y)
        for (int x = 0; x < A->GetWidth(); ++x)
            if (!(A->GetPixels_kx24RGB(x, y) == B->GetPixels_kx24RGB(x, y)) || A->GetAlpha(x, y) != B->GetAlpha(x, y))
                return false;
    return true;
}

TEST(HostileKestrixMIO, EveryPrefixOfAThreeFrameAnimation)
{
    const std::string gif = Animation(3, 6, 5);
    const TLoad full = Load(gif);
    ASSERT_EQ(full.added, 3);
    ASSERT_FALSE(full.aborted);
    for (size_t n = 0; n < gif.size(); ++n) {
        SCOPED_TRACE(n);
        const TLoad r = Load(gif.substr(0, n));
        // Frames before the last one loaded are whole and load as from the whole file; the
        // last may have lost the end of its data and then reads as a defined image of its
        // size (indices past the data are 0). A cut inside the header is flagged.
        ASSERT_LE(r.added, 3);
        if (n < 40) {
            EXPECT_TRUE(r.aborted);
        }
        for (int k = 0; k < r.added; ++k) {
            TKXBitmap* got = r.images[static_cast<size_t>(k)].get();
            TKXBitmap* want = full.images[static_cast<size_t>(k)].get();
            EXPECT_EQ(got->GetWidth(), want->GetWidth());
            EXPECT_EQ(got->GetHeight(), want->GetHeight());
            if (k + 1 < r.added) {
                ASSERT_TRUE(SameImage(got, want)) << "frame " << k;
            }
        }
    }
}

TEST(HostileKestrixMIO, ScreensFramesAndFilesOutOfTheOrdinary)
{
    const std::string base = Animation(2, 6, 5);

    // A 65535 x 65535 screen over 3 KB of data: no canvas is made for it.
    std::string huge = base;
    PutU16(huge, 6, 65535);
    PutU16(huge, 8, 65535);
    huge.insert(huge.size() - 1, std::string(3000, '\0'));
    TLoad r = Load(huge);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.added, 0);

    // Frame 1 at x = 60000: it lies off the screen and is clipped away; frame 0's
    // area was given back to the background before it.
    std::string far = base;
    PutU16(far, Descriptor(far, 1), 60000);
    r = Load(far);
    EXPECT_FALSE(r.aborted);
    ASSERT_EQ(r.added, 2);
    EXPECT_EQ(r.images[1]->GetWidth(), 6);
    EXPECT_EQ(r.images[1]->GetHeight(), 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(r.images[1]->GetAlpha(x, y), 0);

    // A 2 x 2 screen with 6 x 5 frames: the canvas takes the frames' size.
    std::string small = base;
    PutU16(small, 6, 2);
    PutU16(small, 8, 2);
    r = Load(small);
    EXPECT_FALSE(r.aborted);
    ASSERT_EQ(r.added, 2);
    EXPECT_EQ(r.images[1]->GetWidth(), 6);
    EXPECT_EQ(r.images[1]->GetHeight(), 5);

    // Frames that give their area back to what it held ("restore previous"): partly off
    // the screen, far off it, and on a screen that grows under them. Frame 0's area goes
    // back to the empty (transparent) screen before frame 1 is drawn.
    const std::string restoring = Animation(3, 6, 5, ioGIF_RestorePrev);
    for (int x : {3, 60000}) {
        SCOPED_TRACE(x);
        std::string g = restoring;
        PutU16(g, Descriptor(g, 1), x);
        r = Load(g);
        EXPECT_FALSE(r.aborted);
        ASSERT_EQ(r.added, 3);
        for (int y = 0; y < 5; ++y)
            for (int i = 0; i < 6; ++i)
                ASSERT_EQ(r.images[1]->GetAlpha(i, y), i >= x ? 255 : 0);
    }
    std::string growing = restoring;
    PutU16(growing, 6, 2);
    PutU16(growing, 8, 2);
    r = Load(growing);
    EXPECT_FALSE(r.aborted);
    ASSERT_EQ(r.added, 3);
    EXPECT_EQ(r.images[2]->GetWidth(), 6);

    // No frame at all: nothing stored, and the load says it read nothing.
    const size_t head = 13 + (size_t(3) << ((static_cast<uint8_t>(base[10]) & 7) + 1));
    r = Load(base.substr(0, head) + ";");
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.added, 0);

    // Not a GIF, and nothing at all.
    r = Load("PNG but not really, just some bytes");
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.added, 0);
    r = Load("");
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.added, 0);
}

TEST(HostileKestrixMIO, ViewsAndComponentsGoingAwayInEitherOrder)
{
    const std::string gif = Animation(2, 4, 3);
    // A component of its own outlives the view it was attached to.
    TKestrixMIO loose;
    {
        TKestrixMView V;
        V.AppendImage();
        loose.SetAttachedMView(&V);
        TMemoryStream m;
        m.WriteBuffer(gif.data(), static_cast<int64_t>(gif.size()));
        m.SetPosition(0);
        loose.LoadFromStreamGIF(&m);
        EXPECT_EQ(V.GetImageCount(), 3);
        (void)V.GetKestrixMIO();  // the view's own one goes with it
    }
    EXPECT_EQ(loose.GetAttachedMView(), nullptr);
    EXPECT_EQ(loose.GetParamsCount(), 3);
    TMemoryStream out;
    loose.SaveToStreamGIF(&out);
    EXPECT_TRUE(loose.Aborting);
    EXPECT_EQ(out.GetSize(), 0);
    // A view outlives a component attached to it, and keeps changing.
    TKestrixMView V;
    V.AppendImage();
    {
        TKestrixMIO m;
        m.SetAttachedMView(&V);
        V.AppendImage();
        EXPECT_EQ(m.GetParamsCount(), 2);
    }
    V.AppendImage();
    V.DeleteImage(0);
    EXPECT_EQ(V.GetKestrixMIO()->GetParamsCount(), 2);
}

TEST(HostileKestrixMIO, CanvasSizeChecks)
{
    using Kestrixio::TKXGIFComposer;
    EXPECT_FALSE(TKXGIFComposer::CanvasFits(0, 10, 1000));
    EXPECT_FALSE(TKXGIFComposer::CanvasFits(10, 0, 1000));
    EXPECT_FALSE(TKXGIFComposer::CanvasFits(65535, 65535, int64_t(1) << 40));  // over the pixel limit
    EXPECT_FALSE(TKXGIFComposer::CanvasFits(10, 10, 0));
    EXPECT_TRUE(TKXGIFComposer::CanvasFits(4096, 1, 1));
    // A 32nd of 4096 x 64 is 8,192 pixels, the most 3 bytes of 12-bit codes give.
    EXPECT_TRUE(TKXGIFComposer::CanvasFits(4096, 64, 3));
    EXPECT_FALSE(TKXGIFComposer::CanvasFits(4096, 65, 3));
}

}  // namespace
