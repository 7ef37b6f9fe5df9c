// GIF loads through every entry point of both components on files cut short and on files
// whose frames cost more than their data: a file cut after its first frame shows that frame
// as the whole file does, a frame cut before any of its pixels is not kept, and an animation
// of tiny frames on a large screen stops at the first frame its data does not justify.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codecs/gif/gif.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixmview.h"

namespace kxgifloads {

using kxtest::TempDir;

const std::string kCut = "it is cut short";

// What a load gave: the flag, the reason and the pictures (the one-image load's, or every
// item of the many-image load).
struct TGifLoad {
    bool Aborting = false;
    std::string Why;
    std::vector<std::unique_ptr<TKXBitmap>> Pictures;
};

enum class TGifEntry { File, Auto, Stream, Buffer, MFile, MAuto };

struct TGifEntryInfo {
    TGifEntry Entry;
    const char* Name;
    bool Many;
};

const TGifEntryInfo kGifEntries[] = {
    {TGifEntry::File, "LoadFromFile", false},        {TGifEntry::Auto, "LoadFromFileAuto", false},
    {TGifEntry::Stream, "LoadFromStream", false},    {TGifEntry::Buffer, "LoadFromBuffer", false},
    {TGifEntry::MFile, "many-image LoadFromFile", true}, {TGifEntry::MAuto, "many-image LoadFromFileAuto", true},
};

// The file at Path through the entry point: frame 0 for the one-image component.
TGifLoad LoadGif(TGifEntry Entry, const std::string& Path)
{
    TGifLoad r;
    if (Entry == TGifEntry::MFile || Entry == TGifEntry::MAuto) {
        TKestrixMView view;
        TKestrixMIO* mio = view.GetKestrixMIO();
        if (Entry == TGifEntry::MFile)
            mio->LoadFromFile(Path);
        else
            mio->LoadFromFileAuto(Path);
        r.Aborting = mio->Aborting;
        r.Why = mio->GetLoadFailure();
        for (int i = 0; i < view.GetImageCount(); ++i) {
            r.Pictures.push_back(std::make_unique<TKXBitmap>());
            view.CopyToKXBitmap(i, r.Pictures.back().get());
        }
        return r;
    }
    r.Pictures.push_back(std::make_unique<TKXBitmap>());
    TKestrixIO io;
    io.SetAttachedKXBitmap(r.Pictures.back().get());
    const std::string bytes = kxtest::ReadFileBytes(Path);
    switch (Entry) {
    case TGifEntry::File: io.LoadFromFile(Path); break;
    case TGifEntry::Auto: io.LoadFromFileAuto(Path); break;
    case TGifEntry::Stream: {
        TFileStream f(Path, fmOpenRead);
        io.LoadFromStream(&f);
        break;
    }
    default: io.LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), 0); break;
    }
    r.Aborting = io.Aborting;
    r.Why = io.GetLoadFailure();
    return r;
}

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

std::string GifTool(const std::string& Args, std::string* Out = nullptr)
{
    const int rc = kxtest::RunCommand(
        std::string(kxtest::kPython) + " " + kxtest::BesideSource(__FILE__, "gif_loads.py") + " " + Args, Out);
    return rc == 0 ? "" : "gif_loads.py " + Args + " failed";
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

// N frames of 1 x 1 (15 bytes each: descriptor, code size, one sub-block of two bytes,
// terminator) on a W x H screen of two colours.
std::string TinyFrames(int N, int W, int H)
{
    std::string g = "GIF89a";
    for (int v : {W, H})
        g += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    g += std::string("\x80\0\0\0\0\0\xFF\xFF\xFF", 9);
    // Clear (4), index 1, end (5) at 3 bits: 0x4C 0x01.
    const std::string frame = std::string(",\x07\0\x09\0\x01\0\x01\0\0\x02\x02\x4C\x01\0", 15);
    g.reserve(g.size() + frame.size() * static_cast<size_t>(N) + 1);
    for (int i = 0; i < N; ++i)
        g += frame;
    return g + ';';
}

}  // namespace kxgifloads

using namespace kxgifloads;

// A file cut right after its first frame (the frames after it and the trailer gone) cannot be
// told from a whole one-frame GIF without its trailer: both show frame 0 composed on the screen
// as the whole animation does, through every entry point. The one-image load asked for that
// frame and has it whole; the many-image load may have lost frames and says so. A first frame
// smaller than its screen (gifsicle) and frames with transparent pixels (Pillow), compared with
// Pillow's reading; a whole one-frame GIF with its trailer still gives its frame as read.
TEST(HostileGifLoads, AFileCutAfterItsFirstFrameShowsItAsTheWholeFileDoes)
{
    TempDir dir;
    ASSERT_EQ(GifTool("cut " + dir.path()), "");
    for (const char* name : {"screen", "trans"}) {
        SCOPED_TRACE(name);
        const std::string whole = dir.file(std::string(name) + ".gif");
        const std::string cut = dir.file(std::string(name) + "-cut.gif");
        kxtest::WriteFileBytes(cut, ThroughFrame(kxtest::ReadFileBytes(whole), 0));
        const TGifLoad first = LoadGif(TGifEntry::File, whole);
        ASSERT_FALSE(first.Aborting) << first.Why;
        ExpectAsPillowShows(first.Pictures[0].get(), whole);
        ExpectAsPillowShows(first.Pictures[0].get(), cut);
        for (const TGifEntryInfo& e : kGifEntries) {
            SCOPED_TRACE(e.Name);
            const TGifLoad r = LoadGif(e.Entry, cut);
            ASSERT_EQ(r.Pictures.size(), 1u);
            EXPECT_TRUE(SamePicture(r.Pictures[0].get(), first.Pictures[0].get()));
            EXPECT_EQ(r.Aborting, e.Many);
            EXPECT_EQ(r.Why, e.Many ? "Cannot read \"" + cut + "\": " + kCut : "");
        }
    }
    for (const TGifEntryInfo& e : kGifEntries) {
        SCOPED_TRACE(e.Name);
        const TGifLoad still = LoadGif(e.Entry, dir.file("still.gif"));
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
    const TGifLoad whole = LoadGif(TGifEntry::MFile, dir.file("trans.gif"));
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
        for (const TGifEntry entry : {TGifEntry::MFile, TGifEntry::MAuto}) {
            const TGifLoad r = LoadGif(entry, path);
            EXPECT_TRUE(r.Aborting);
            EXPECT_EQ(r.Why, "Cannot read \"" + path + "\": " + kCut);
            ASSERT_EQ(r.Pictures.size(), kept);
            for (size_t i = 0; i < 2; ++i)
                EXPECT_TRUE(SamePicture(r.Pictures[i].get(), whole.Pictures[i].get())) << i;
        }
    }
}

// Each frame the many-image load keeps is a whole screen, however little of it the frame's
// data draw. 100,000 frames of 1 x 1 on a 2048 x 2048 screen (1.5 MB) would compose 400
// billion pixels: the load stops at once, at the first frame the data so far do not justify
// (a byte justifies what it could fill of a frame), and says so; smaller, at the first frame
// past what the data through it justify. The work is bounded by the frames the load reports:
// a load that goes on is stopped after a few. The one-image load of frame 0 reads it as before.
TEST(HostileGifLoads, TinyFramesOnALargeScreenStopWhereTheirDataNoLongerJustifyThem)
{
    struct TCase {
        int Frames, W, H;
        size_t Kept;
        std::string Words;
    };
    // 2048 x 1024 pictures against 19 bytes of header and 15 a frame: 3 x 2,097,152 x 3 is more
    // than 64 bytes x 8,192 x 32, 2 x 2,097,152 x 3 is not more than 49 x 8,192 x 32.
    const TCase cases[] = {
        {100000, 2048, 2048, 0, "its first frame on a screen of 2048 x 2048 holds more pixels than its data could fill"},
        {10, 2048, 1024, 2, "its first 3 frames on a screen of 2048 x 1024 hold more pixels than its data could fill"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Frames);
        const std::string gif = TinyFrames(c.Frames, c.W, c.H);
        TKestrixMView view;
        TKestrixMIO* mio = view.GetKestrixMIO();
        int reported = 0;
        mio->OnProgress = [&](TObject*, int) {
            if (++reported >= 20)
                mio->Aborting = true;  // a load that goes on is not waited for
        };
        kxtest::TBytesStream s(gif);
        mio->LoadFromStreamGIF(&s);
        EXPECT_TRUE(mio->Aborting);
        EXPECT_EQ(mio->GetLoadFailure(), "Cannot read the stream: " + c.Words);
        EXPECT_EQ(view.GetImageCount(), static_cast<int>(c.Kept));
        EXPECT_LE(reported, static_cast<int>(c.Kept) + 1);  // a frame kept, and the end of the work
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
