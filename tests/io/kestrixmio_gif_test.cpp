// The many-image component's GIF load on animations as the usual tools make them: every
// frame comes in, however small its change on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "gif_loads_support.h"
#include "io/kestrixmio.h"
#include "test_support.h"
#include "view/kestrixmview.h"

namespace {

using kxiotest::GifTool;

// A pixel of a frame as Pillow composes it.
struct TPillowPixel {
    int X, Y, R, G, B, A;
};

// A view that holds each picture the load gives against Pillow's composition of its frame
// (gif_loads.py long: the pixels that are not opaque white) and stores a pixel in its place:
// the frames of a long animation on a large screen, each a whole screen, would fill
// gigabytes of the view's file.
class TCheckingView final : public TKestrixMView {
public:
    explicit TCheckingView(const std::string& Listing)
    {
        std::istringstream in(Listing);
        int frames = 0;
        in >> FWidth >> FHeight >> frames;
        for (int i = 0; i < frames; ++i) {
            int n = 0;
            in >> n;
            std::vector<TPillowPixel> pixels(static_cast<size_t>(std::max(n, 0)));
            for (TPillowPixel& p : pixels)
                in >> p.X >> p.Y >> p.R >> p.G >> p.B >> p.A;
            FFrames.push_back(std::move(pixels));
        }
    }
    void MViewStoreImage(int Index, TKXBitmap* Bitmap) override { Take(Index, Bitmap); }
    void MViewHandOverImage(int Index, TKXBitmap* Bitmap) override { Take(Index, Bitmap); }
    int Frames() const { return static_cast<int>(FFrames.size()); }
    // The frames given that differ from Pillow's, with the first difference of each.
    std::vector<std::string> Wrong;

private:
    void Take(int Index, TKXBitmap* Bitmap)
    {
        const std::string why = Compare(Index, Bitmap);
        if (!why.empty())
            Wrong.push_back("frame " + std::to_string(Index) + ": " + why);
        TKXBitmap stand(1, 1, kx24RGB);
        TKestrixMView::MViewStoreImage(Index, &stand);
    }

    static int AlphaAt(TKXBitmap* B, int X, int Y) { return B->GetHasAlphaChannel() ? B->GetAlpha(X, Y) : 255; }

    // Whether row Y is all opaque white, looked at a row at a time where the pixel format
    // allows it.
    static bool RowIsWhite(TKXBitmap* B, int Y)
    {
        const int w = B->GetWidth();
        static const std::vector<uint8_t> white(3 * 65536, 255);
        if (B->GetHasAlphaChannel() && std::memcmp(B->GetAlphaChannel()->GetScanLine(Y), white.data(), w) != 0)
            return false;
        if (B->GetPixelFormat() == kx24RGB)
            return std::memcmp(B->GetScanLine(Y), white.data(), 3 * size_t(w)) == 0;
        if (B->GetPixelFormat() == kx1g && w % 8 == 0)
            return std::memcmp(B->GetScanLine(Y), white.data(), w / 8) == 0;
        for (int x = 0; x < w; ++x) {
            const TRGB c = B->GetPixels(x, Y);
            if (c.r != 255 || c.g != 255 || c.b != 255)
                return false;
        }
        return true;
    }

    std::string Compare(int Index, TKXBitmap* B) const
    {
        if (Index < 0 || Index >= Frames())
            return "not a frame of the file";
        if (B->GetWidth() != FWidth || B->GetHeight() != FHeight)
            return std::to_string(B->GetWidth()) + " x " + std::to_string(B->GetHeight());
        const std::vector<TPillowPixel>& odd = FFrames[static_cast<size_t>(Index)];
        std::vector<bool> marked(static_cast<size_t>(FHeight));
        for (const TPillowPixel& p : odd) {
            marked[static_cast<size_t>(p.Y)] = true;
            const TRGB c = B->GetPixels(p.X, p.Y);
            const int a = AlphaAt(B, p.X, p.Y);
            if (a != p.A || (a != 0 && (c.r != p.R || c.g != p.G || c.b != p.B)))
                return "at " + std::to_string(p.X) + "," + std::to_string(p.Y);
        }
        for (int y = 0; y < FHeight; ++y) {
            if (!marked[static_cast<size_t>(y)]) {
                if (!RowIsWhite(B, y))
                    return "row " + std::to_string(y) + " is not white";
                continue;
            }
            for (int x = 0; x < FWidth; ++x) {
                const bool listed = std::any_of(odd.begin(), odd.end(),
                                                [&](const TPillowPixel& p) { return p.X == x && p.Y == y; });
                const TRGB c = B->GetPixels(x, y);
                if (!listed && (AlphaAt(B, x, y) != 255 || c.r != 255 || c.g != 255 || c.b != 255))
                    return "at " + std::to_string(x) + "," + std::to_string(y) + ", not white";
            }
        }
        return "";
    }

    int FWidth = 0, FHeight = 0;
    std::vector<std::vector<TPillowPixel>> FFrames;
};

}  // namespace

// Animations of many frames whose frames after the first code only what changed, down to a
// pixel on a 1920 x 1080 screen (ffmpeg's still picture), are read whole: the data of such
// files justify the screens their frames compose. ffmpeg, gifsicle's smallest coding,
// Pillow's and ImageMagick's optimised frames; Pillow counts the frames.
TEST(KestrixMIOGifInterop, AnimationsOfTheUsualToolsLoadWhole)
{
    kxtest::TempDir dir;
    ASSERT_EQ(GifTool("tools " + dir.path()), "");
    std::istringstream in(kxtest::ReadFileBytes(dir.file("manifest.txt")));
    std::string name;
    int frames = 0, files = 0;
    while (in >> name >> frames) {
        SCOPED_TRACE(name);
        ++files;
        TKestrixMView view;
        TKestrixMIO* mio = view.GetKestrixMIO();
        mio->LoadFromFile(dir.file(name));
        EXPECT_FALSE(mio->Aborting) << mio->GetLoadFailure();
        EXPECT_EQ(view.GetImageCount(), frames);
    }
    EXPECT_EQ(files, 5);
}

// A small change blinking on a large white screen for hundreds of frames, as gifsicle -O2
// codes it (a frame of a pixel, or of a caret, after the first): about 10 KB of data
// composing over a billion pixels. Every frame loads, the flag clear, each the whole screen
// as Pillow composes it.
TEST(KestrixMIOGifInterop, LongAnimationsOfSmallChangesOnLargeScreensLoadEveryFrame)
{
    kxtest::TempDir dir;
    ASSERT_EQ(GifTool("long " + dir.path()), "");
    for (const char* name : {"dot", "caret", "square"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(std::string(name) + ".gif");
        TCheckingView view(kxtest::ReadFileBytes(dir.file(std::string(name) + ".txt")));
        ASSERT_GE(view.Frames(), 130);
        TKestrixMIO* mio = view.GetKestrixMIO();
        mio->LoadFromFile(path);
        EXPECT_FALSE(mio->Aborting) << mio->GetLoadFailure();
        EXPECT_EQ(view.GetImageCount(), view.Frames());
        EXPECT_TRUE(view.Wrong.empty()) << view.Wrong.size() << " frames differ, " << view.Wrong[0];
    }
}
