// GIF loads through every entry point of both components on files cut short and on files
// whose frames cost more than the many-image load allows: an animation cut after its first
// frame shows that frame as the whole file does, a file of one frame without its trailer
// shows it as the whole still file does, a frame cut before any of its pixels is not kept,
// an animation whose composed screens pass the limit for one animation is refused before
// any frame is read, and one that a full disk stops keeps the frames before.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codecs/gif/gif.h"
#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/imagelist.h"
#include "entry_loads_support.h"
#include "gif_loads_support.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixmview.h"

namespace kxgifloads {

using kxtest::TempDir;

const std::string kCut = "it is cut short";

using kxiotest::GifTool;
using kxiotest::kLoadEntries;
using kxiotest::LoadThrough;
using kxiotest::TEntryLoad;
using kxiotest::TLoadEntry;
using kxiotest::TLoadEntryInfo;

int AlphaAt(TKXBitmap* B, int X, int Y) { return B->GetHasAlphaChannel() ? B->GetAlpha(X, Y) : 255; }

// The same size, alpha and colours (colours where the alpha is not 0).
bool SamePicture(TKXBitmap* A, TKXBitmap* B)
{
    if (A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight())
        return false;
    for (int y = 0; y < A->GetHeight(); ++y)
        for (int x = 0; x < A->GetWidth(); ++x)
            if (AlphaAt(A, x, y) != AlphaAt(B, x, y) ||
                (AlphaAt(A, x, y) != 0 && !(A->GetPixels(x, y) == B->GetPixels(x, y))))
                return false;
    return true;
}

// Picture shows frame 0 of Path as Pillow does: Pillow's size, its colours where it shows
// one opaque (the screen's background, where no frame drew, under alpha 0 in Picture) and
// alpha 0 where it shows none.
void ExpectAsPillowShows(TKXBitmap* Picture, const std::string& Path)
{
    std::string out;
    ASSERT_EQ(GifTool("rgba " + Path, &out), "");
    std::istringstream in(out);
    int w = 0, h = 0;
    std::string hex;
    in >> w >> h >> hex;
    ASSERT_EQ(Picture->GetWidth(), w);
    ASSERT_EQ(Picture->GetHeight(), h);
    ASSERT_EQ(hex.size(), size_t(8) * w * h);
    auto byteAt = [&](size_t I) { return static_cast<uint8_t>(std::stoi(hex.substr(2 * I, 2), nullptr, 16)); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t at = 4 * (size_t(y) * w + x);
            const TRGB c = Picture->GetPixels(x, y);
            if (byteAt(at + 3) == 0) {
                EXPECT_EQ(AlphaAt(Picture, x, y), 0) << x << "," << y;
                continue;
            }
            EXPECT_EQ(byteAt(at + 3), 255);
            EXPECT_EQ(c.r, byteAt(at)) << x << "," << y;
            EXPECT_EQ(c.g, byteAt(at + 1)) << x << "," << y;
            EXPECT_EQ(c.b, byteAt(at + 2)) << x << "," << y;
        }
}

// Where frame Frame's image block of Gif starts and ends.
std::pair<size_t, size_t> FrameBlock(const std::string& Gif, int Frame)
{
    kxtest::TBytesStream s(Gif);
    Giffilter::TGIFStructure S;
    Giffilter::ScanGIFBlocks(&s, S, false);
    EXPECT_GT(S.FrameCount, Frame);
    const Giffilter::TGIFBlock& b = S.Blocks[S.FrameBlock[static_cast<size_t>(Frame)]];
    return {static_cast<size_t>(b.Start), static_cast<size_t>(b.End)};
}

// The bytes of Gif up to the end of frame Frame's block.
std::string ThroughFrame(const std::string& Gif, int Frame) { return Gif.substr(0, FrameBlock(Gif, Frame).second); }

// A W x H screen of two colours (white, black), without its frames and trailer.
std::string TwoColourScreen(int W, int H)
{
    std::string g = "GIF89a";
    for (int v : {W, H})
        g += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    return g + std::string("\x80\0\0\0\0\0\xFF\xFF\xFF", 9);
}

// A frame of W x H at X, Y whose data (clear, index 1, end at 3 bits: 0x4C 0x01) give its
// first pixel; the decoder leaves the others at index 0. 15 bytes: descriptor, code size, one
// sub-block of two bytes, terminator.
std::string TinyFrame(int X, int Y, int W, int H)
{
    std::string f = ",";
    for (int v : {X, Y, W, H})
        f += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    return f + std::string("\0\x02\x02\x4C\x01\0", 6);
}

// N frames of 1 x 1 at (7, 9) on a W x H screen of two colours.
std::string TinyFrames(int N, int W, int H)
{
    std::string g = TwoColourScreen(W, H);
    const std::string frame = TinyFrame(7, 9, 1, 1);
    g.reserve(g.size() + frame.size() * static_cast<size_t>(N) + 1);
    for (int i = 0; i < N; ++i)
        g += frame;
    return g + ';';
}

// Sets the limit for the frames of one animation for one scope.
class TAnimationLimit {
public:
    explicit TAnimationLimit(int64_t Pixels) : FOld(kxgMaxAnimationPixels) { kxgMaxAnimationPixels = Pixels; }
    ~TAnimationLimit() { kxgMaxAnimationPixels = FOld; }
    TAnimationLimit(const TAnimationLimit&) = delete;
    TAnimationLimit& operator=(const TAnimationLimit&) = delete;

private:
    int64_t FOld;
};

}  // namespace kxgifloads

using namespace kxgifloads;

// A file that says it is an animation (a looping block, NETSCAPE2.0 or ANIMEXTS1.0) cut
// right after its first frame, the frames after it and the trailer gone, shows frame 0
// composed on the screen as the whole animation does, through every entry point. A file of
// one frame that does not say so, its trailer cut away (and the terminator before it), shows
// its frame as the whole still file does: so does an animation without a looping block cut
// after its first frame, which nothing tells from such a file. The one-image load has its
// frame whole; the many-image load may have lost frames and says so. A first frame smaller
// than its screen (gifsicle) and frames with transparent pixels (Pillow), compared with
// Pillow's reading of the whole files.
TEST(HostileGifLoads, AFileCutAfterItsFirstFrameShowsItAsTheWholeFileDoes)
{
    TempDir dir;
    ASSERT_EQ(GifTool("cut " + dir.path()), "");
    // trans.gif with the other looping block (of the same length).
    std::string other = kxtest::ReadFileBytes(dir.file("trans.gif"));
    const size_t netscape = other.find("NETSCAPE2.0");
    ASSERT_NE(netscape, std::string::npos);
    other.replace(netscape, 11, "ANIMEXTS1.0");
    kxtest::WriteFileBytes(dir.file("anim.gif"), other);
    struct TCase {
        const char* File;
        size_t Cut;          // bytes cut from the end; 0: after the first frame
        const char* ShownAs;  // the whole file that shows the same picture
    };
    const TCase cases[] = {
        {"screen.gif", 0, "screen.gif"}, {"trans.gif", 0, "trans.gif"}, {"anim.gif", 0, "trans.gif"},
        {"plain.gif", 0, "still.gif"},   {"still.gif", 1, "still.gif"}, {"still.gif", 2, "still.gif"},
        {"tstill.gif", 1, "tstill.gif"}, {"tstill.gif", 2, "tstill.gif"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.File) + " cut " + std::to_string(c.Cut));
        const std::string gif = kxtest::ReadFileBytes(dir.file(c.File));
        const std::string cut = dir.file("cut.gif");
        kxtest::WriteFileBytes(cut, c.Cut == 0 ? ThroughFrame(gif, 0) : gif.substr(0, gif.size() - c.Cut));
        const TEntryLoad whole = LoadThrough(TLoadEntry::File, dir.file(c.ShownAs));
        ASSERT_FALSE(whole.Aborting) << whole.Why;
        if (std::string(c.ShownAs) != "still.gif")  // Pillow shows its frame on its screen
            ExpectAsPillowShows(whole.Pictures[0].get(), dir.file(c.ShownAs));
        for (const TLoadEntryInfo& e : kLoadEntries) {
            SCOPED_TRACE(e.Name);
            const TEntryLoad r = LoadThrough(e.Entry, cut);
            ASSERT_EQ(r.Pictures.size(), 1u);
            EXPECT_TRUE(SamePicture(r.Pictures[0].get(), whole.Pictures[0].get()));
            EXPECT_EQ(r.Aborting, e.Many);
            EXPECT_EQ(r.Why, e.Many ? "Cannot read \"" + cut + "\": " + kCut : "");
        }
    }
    for (const TLoadEntryInfo& e : kLoadEntries) {
        SCOPED_TRACE(e.Name);
        const TEntryLoad still = LoadThrough(e.Entry, dir.file("still.gif"));
        EXPECT_FALSE(still.Aborting) << still.Why;
        ASSERT_EQ(still.Pictures.size(), 1u);
        EXPECT_EQ(still.Pictures[0]->GetWidth(), 3);
        EXPECT_EQ(still.Pictures[0]->GetHeight(), 2);
    }
}

// A frame cut before any of its pixels holds no row: the many-image load keeps the frames
// before it and drops it, flagged as cut short; cut after a few of its pixels it is kept with
// the rows they reach.
TEST(HostileGifLoads, AFrameCutBeforeItsPixelsIsNotKept)
{
    TempDir dir;
    ASSERT_EQ(GifTool("cut " + dir.path()), "");
    const std::string gif = kxtest::ReadFileBytes(dir.file("trans.gif"));
    const TEntryLoad whole = LoadThrough(TLoadEntry::MFile, dir.file("trans.gif"));
    ASSERT_FALSE(whole.Aborting);
    ASSERT_EQ(whole.Pictures.size(), 3u);
    // The third frame's first sub-block (after the descriptor, the local table and the code
    // size), cut after its length byte, or after 3 of its bytes.
    const size_t start = FrameBlock(gif, 2).first;
    const auto packed = static_cast<uint8_t>(gif[start + 9]);
    const size_t data = start + 10 + ((packed & 0x80) ? size_t(3) << ((packed & 7) + 1) : 0) + 1;
    ASSERT_GE(static_cast<uint8_t>(gif[data]), 3);
    for (const auto& [bytes, kept] : {std::pair{data + 1, size_t(2)}, std::pair{data + 4, size_t(3)}}) {
        SCOPED_TRACE(bytes);
        const std::string path = dir.file("third.gif");
        kxtest::WriteFileBytes(path, gif.substr(0, bytes));
        for (const TLoadEntry entry : {TLoadEntry::MFile, TLoadEntry::MAuto}) {
            const TEntryLoad r = LoadThrough(entry, path);
            EXPECT_TRUE(r.Aborting);
            EXPECT_EQ(r.Why, "Cannot read \"" + path + "\": " + kCut);
            ASSERT_EQ(r.Pictures.size(), kept);
            for (size_t i = 0; i < 2; ++i)
                EXPECT_TRUE(SamePicture(r.Pictures[i].get(), whole.Pictures[i].get())) << i;
        }
    }
}

// Each frame the many-image load keeps is a whole screen, however little of it the frame's
// data draw: the composed screens of one animation may hold kxgMaxAnimationPixels together.
// 100,000 frames of 1 x 1 on a 2048 x 2048 screen (1.5 MB) would compose 400 billion pixels:
// the load is refused before any frame is read, saying where the limit is passed, and stores
// nothing (the view never makes its file). At a lower limit a file of frames within it loads whole, one past it not at all,
// and a frame larger than the screen grows the screens of the frames from it on. The work is
// bounded by the frames the load reports: a load that goes on is stopped after a few. The
// one-image load of frame 0 reads it as before.
TEST(HostileGifLoads, TinyFramesOnALargeScreenStopAtTheLimitForTheFramesOfAnAnimation)
{
    const std::string growing =
        TwoColourScreen(16, 16) + TinyFrame(7, 9, 1, 1) + TinyFrame(0, 0, 32, 8) + TinyFrame(7, 9, 1, 1) + ";";
    struct TCase {
        const char* Name;
        std::string Gif;
        int64_t Limit;
        std::vector<std::pair<int, int>> Kept;  // the sizes of the pictures kept
        std::string Words;
    };
    const TCase cases[] = {
        {"100,000 frames", TinyFrames(100000, 2048, 2048), kxgMaxAnimationPixels, {},
         "its first 1,025 frames on a screen of 2048 x 2048 pass the limit of 4,294,967,296 pixels for the frames "
         "of one animation"},
        {"3 frames within", TinyFrames(3, 16, 16), 768, {{16, 16}, {16, 16}, {16, 16}}, ""},
        {"3 frames past", TinyFrames(3, 16, 16), 767, {},
         "its first 3 frames on a screen of 16 x 16 pass the limit of 767 pixels for the frames of one animation"},
        {"the first frame past", TinyFrames(3, 16, 16), 255, {},
         "its first frame on a screen of 16 x 16 passes the limit of 255 pixels for the frames of one animation"},
        {"a screen grown within", growing, 1280, {{16, 16}, {32, 16}, {32, 16}}, ""},
        {"a screen grown past", growing, 1279, {},
         "its first 3 frames on a screen of 32 x 16 pass the limit of 1,279 pixels for the frames of one "
         "animation"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TAnimationLimit limit(c.Limit);
        TKestrixMView view;
        TKestrixMIO* mio = view.GetKestrixMIO();
        int reported = 0;
        mio->OnProgress = [&](TObject*, int) {
            if (++reported >= 20)
                mio->Aborting = true;  // a load that goes on is not waited for
        };
        kxtest::TBytesStream s(c.Gif);
        mio->LoadFromStreamGIF(&s);
        EXPECT_EQ(mio->Aborting, !c.Words.empty());
        EXPECT_EQ(mio->GetLoadFailure(), c.Words.empty() ? "" : "Cannot read the stream: " + c.Words);
        ASSERT_EQ(view.GetImageCount(), static_cast<int>(c.Kept.size()));
        for (int i = 0; i < view.GetImageCount(); ++i) {
            TKXBitmap b;
            view.CopyToKXBitmap(i, &b);
            EXPECT_EQ(std::make_pair(b.GetWidth(), b.GetHeight()), c.Kept[static_cast<size_t>(i)]) << i;
        }
        EXPECT_LE(reported, static_cast<int>(c.Kept.size()) + 1);  // a frame kept, and the end of the work
        if (c.Kept.empty())
            EXPECT_FALSE(view.GetImageList()->IsAllocated()) << "a frame was stored";
    }
    // The one-image load composes frame 0 alone.
    TKXBitmap picture;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&picture);
    kxtest::TBytesStream s(TinyFrames(100000, 2048, 2048));
    io.LoadFromStreamGIF(&s);
    EXPECT_FALSE(io.Aborting) << io.GetLoadFailure();
    EXPECT_EQ(picture.GetWidth(), 2048);
    EXPECT_EQ(picture.GetHeight(), 2048);
}

// The one-image load of a late frame composes the frames before it on the screen alone and
// hands the composition over once: frame 3,000 of 100,000 frames of 1 x 1 on a 2048 x 2048
// screen costs a few times what frame 0 does (the scan of every block and one screen), not a
// conversion of the whole screen for every frame before it (a thousand times frame 0's cost).
TEST(HostileGifLoads, ALateFrameOfTheOneImageLoadCostsItsFramesNotTheirScreens)
{
    const std::string gif = TinyFrames(100000, 2048, 2048);
    auto load = [&](int Index, TKXBitmap& Picture) {
        TKestrixIO io;
        io.SetAttachedKXBitmap(&Picture);
        io.GetParams()->SetImageIndex(Index);
        kxtest::TBytesStream s(gif);
        const auto start = std::chrono::steady_clock::now();
        io.LoadFromStreamGIF(&s);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(io.Aborting) << io.GetLoadFailure();
        return took.count();
    };
    TKXBitmap first, late;
    const double once = load(0, first);
    const double after = load(3000, late);
    EXPECT_TRUE(SamePicture(&first, &late));  // every frame draws the same pixel
    EXPECT_LT(after, 10 * once) << "frame 0 took " << once << " s";
}

// A disk that is full when the many-image load starts (where one can be mounted): the load keeps
// the frames its room holds, saying so; and a file-size limit, which the disk's room does not
// show: the view's file refused to grow, the load stops there, flagged with that error. Either
// way the frames before are kept whole.
TEST(HostileGifLoads, AFullDiskStopsTheManyImageLoadWithTheFramesBefore)
{
    TempDir dir;
    const std::string path = dir.file("tiny.gif");
    kxtest::WriteFileBytes(path, TinyFrames(40, 512, 512));  // 295 KB a composed frame
    const TEntryLoad whole = LoadThrough(TLoadEntry::MFile, path);
    ASSERT_FALSE(whole.Aborting) << whole.Why;
    ASSERT_EQ(whole.Pictures.size(), 40u);
    kxtest::SmallDisk disk(8 << 20);
    TempDir other;
    std::unique_ptr<TKestrixMView> view;
    kxtest::WithStoppedWrites(
        disk, other.path(), int64_t(3) << 20, [](const std::string&) {},
        [&](const std::string& Dir) {
            const kxtest::ThresholdScope temp(-1, Dir);  // the view's file goes there
            view = std::make_unique<TKestrixMView>();
            view->GetKestrixMIO()->LoadFromFile(path);
        },
        [&](const std::string& Dir, const std::string& Reason) {
            SCOPED_TRACE(Reason);
            TKestrixMIO* mio = view->GetKestrixMIO();
            EXPECT_TRUE(mio->Aborting);
            const std::string why = mio->GetLoadFailure();
            const std::string list = "\"" + view->GetImageList()->GetFileName() + "\"";
            const int kept = view->GetImageCount();
            if (Reason == std::strerror(ENOSPC)) {
                EXPECT_EQ(why, "Cannot read \"" + path + "\": its 40 frames of 512 x 512 need 42 MB in the temporary "
                               "folder \"" + Dir + "\", which has 3 MB free: the first " + std::to_string(kept) +
                               " are kept");
            } else {
                EXPECT_EQ(why.rfind("Cannot read \"" + path + "\": ", 0), 0u) << why;
                EXPECT_NE(why.find(list), std::string::npos) << why;
                EXPECT_EQ(why.substr(why.size() - std::min(why.size(), Reason.size())), Reason) << why;
            }
            EXPECT_GE(kept, 1);
            EXPECT_LT(kept, 40);
            for (int i = 0; i < kept; ++i) {
                TKXBitmap b;
                view->CopyToKXBitmap(i, &b);
                EXPECT_TRUE(SamePicture(&b, whole.Pictures[static_cast<size_t>(i)].get())) << i;
            }
            view.reset();
        });
}
