// The GIF optimiser: frame boxes and disposals on edge cases, against gifsicle -O1 and
// Pillow's compositing, and what it leaves behind on bad sources.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/gif/gif_blocks.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/optimisegif.h"

namespace {

// A frame as written: position, size and disposal.
struct FrameBox {
    int X, Y, W, H, Disposal;
    bool operator==(const FrameBox&) const = default;
};

std::vector<FrameBox> FramesOf(const std::string& File)
{
    TFileStream f(File, fmOpenRead);
    Giffilter::TGIFStructure s;
    Giffilter::ScanGIFBlocks(&f, s, true);
    std::vector<FrameBox> out;
    for (int i = 0; i < s.FrameCount; ++i) {
        uint8_t d[10] = {};
        f.SetPosition(s.Blocks[s.FrameBlock[i]].Start);
        f.ReadBuffer(d, 10);
        out.push_back({Giffilter::GifU16(d + 1), Giffilter::GifU16(d + 3), Giffilter::GifU16(d + 5),
                       Giffilter::GifU16(d + 7), (s.Control[i][0] >> 2) & 7});
    }
    return out;
}

// A 16 x 16 opaque white frame; Edit changes it before it is written.
using Edit = void (*)(TKXBitmap&);

// Writes whole frames, each cleared before the next, so the frames compose to themselves.
void WriteFrames(const std::string& File, const std::vector<Edit>& Edits)
{
    for (size_t i = 0; i < Edits.size(); ++i) {
        TKXBitmap image(16, 16, kx24RGB);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                image.SetPixels_kx24RGB(x, y, TRGB{255, 255, 255});
        // every colour of the edits in every frame, so each frame gets the same palette
        image.SetPixels_kx24RGB(14, 15, TRGB{255, 0, 0});
        image.SetPixels_kx24RGB(15, 15, TRGB{0, 0, 255});
        image.GetAlphaChannel()->Fill(255);
        if (Edits[i])
            Edits[i](image);
        TKestrixIO io;
        io.SetKXBitmap(&image);
        io.GetParams()->GIF_ACTION = ioGIF_DrawBackground;
        io.GetParams()->GIF_DELAYTIME = 5;
        io.GetParams()->SetImageIndex(static_cast<int32_t>(i));
        if (i == 0)
            io.SaveToFileGIF(File);
        else
            ASSERT_GT(io.InsertToFileGIF(File), 0);
        ASSERT_FALSE(io.Aborting);
    }
}

void Red55(TKXBitmap& b) { b.SetPixels_kx24RGB(5, 5, TRGB{0, 0, 255}); }
void RedRow0(TKXBitmap& b) { b.SetPixels_kx24RGB(5, 0, TRGB{0, 0, 255}); }
void Hole55(TKXBitmap& b) { b.SetAlpha(5, 5, 0); }
void Hole3x3(TKXBitmap& b)
{
    for (int y = 5; y < 8; ++y)
        for (int x = 4; x < 7; ++x)
            b.SetAlpha(x, y, 0);
}
void Blue2x3(TKXBitmap& b)
{
    for (int y = 2; y < 5; ++y)
        for (int x = 3; x < 5; ++x)
            b.SetPixels_kx24RGB(x, y, TRGB{255, 0, 0});
}

TEST(GifOptimise, EdgeCasesGiveTheseFramesAndDisposals)
{
    constexpr int Keep = ioGIF_DontRemove, Clear = ioGIF_DrawBackground;
    struct Case {
        const char* Name;
        std::vector<Edit> Frames;
        std::vector<FrameBox> Expected;
    };
    const std::vector<Case> cases = {
        // the second frame changes a 2 x 3 block: cropped, and the first stays on screen
        {"partial", {nullptr, Blue2x3}, {{0, 0, 16, 16, Keep}, {3, 2, 2, 3, Keep}}},
        // nothing changed: whole, cleared, and so is the frame before
        {"identical", {nullptr, nullptr}, {{0, 0, 16, 16, Clear}, {0, 0, 16, 16, Clear}}},
        // a change only in row 0 has its maximum at 0: no box
        {"row 0", {nullptr, RedRow0}, {{0, 0, 16, 16, Clear}, {0, 0, 16, 16, Clear}}},
        // an opaque pixel turning transparent cannot be drawn by a partial frame
        {"opaque to clear", {nullptr, Hole55}, {{0, 0, 16, 16, Clear}, {0, 0, 16, 16, Clear}}},
        // a transparent area turning opaque (equal colour bytes) is a change
        {"clear to opaque", {Hole3x3, nullptr}, {{0, 0, 16, 16, Keep}, {4, 5, 3, 3, Keep}}},
        // three frames: the disposals shift by one
        {"three", {nullptr, Red55, Red55}, {{0, 0, 16, 16, Keep}, {5, 5, 1, 1, Clear}, {0, 0, 16, 16, Clear}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        kxtest::TempDir dir;
        WriteFrames(dir.file("in.gif"), c.Frames);
        Kestrixio::KXOptimizeGIF(dir.file("in.gif"), dir.file("out.gif"));
        EXPECT_EQ(FramesOf(dir.file("out.gif")), c.Expected);
    }
}

TEST(GifOptimise, BadSourcesWriteNothingAndKeepTheDestination)
{
    kxtest::TempDir dir;
    const std::string dest = dir.file("dest.gif");
    kxtest::WriteFileBytes(dest, "existing content");
    WriteFrames(dir.file("whole.gif"), {nullptr, Red55});
    const std::string whole = kxtest::ReadFileBytes(dir.file("whole.gif"));
    const std::string header = whole.substr(0, 13);
    const std::vector<std::pair<const char*, std::string>> sources = {
        {"no image", header + ";"},
        {"not a GIF", "PNG and more bytes than a header"},
        {"cut mid-frame", whole.substr(0, whole.size() - 12)},
    };
    for (const auto& [name, bytes] : sources) {
        SCOPED_TRACE(name);
        kxtest::WriteFileBytes(dir.file("src.gif"), bytes);
        Kestrixio::KXOptimizeGIF(dir.file("src.gif"), dest);
        EXPECT_EQ(kxtest::ReadFileBytes(dest), "existing content");
        Kestrixio::KXOptimizeGIF(dir.file("src.gif"), dir.file("fresh.gif"));
        EXPECT_FALSE(std::ifstream(dir.file("fresh.gif")).good());
    }
    EXPECT_EQ(kxtest::DirEntries(dir.path()), (std::vector<std::string>{"dest.gif", "src.gif", "whole.gif"}));
    EXPECT_ANY_THROW(Kestrixio::KXOptimizeGIF(dir.file("missing.gif"), dest));
    EXPECT_EQ(kxtest::ReadFileBytes(dest), "existing content");
}

// gifsicle --info lines "+ image #i WxH at X,Y" (no "at" for a frame at 0,0 of full size).
std::vector<std::string> GifsicleBoxes(const std::string& File)
{
    std::string out;
    EXPECT_EQ(kxtest::RunCommand("gifsicle --info '" + File + "'", &out), 0);
    std::vector<std::string> boxes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t p = line.find("+ image #");
        if (p == std::string::npos)
            continue;
        std::istringstream words(line.substr(p + 9));
        std::string index, size, at, pos;
        words >> index >> size >> at >> pos;
        boxes.push_back(size + (at == "at" ? " at " + pos : " at 0,0"));
    }
    return boxes;
}

TEST(GifOptimiseInterop, MovingSquareMatchesGifsicleAndComposesToTheInput)
{
    kxtest::TempDir dir;
    const std::string raw = dir.file("pillow.gif"), in = dir.file("in.gif"), out = dir.file("out.gif");
    const std::string make = std::string(kxtest::kPython) + " -c \"\n"
        "from PIL import Image, ImageDraw\n"
        "frames = []\n"
        "for i in range(10):\n"
        "    im = Image.new('RGB', (64, 64))\n"
        "    im.putdata([(4 * (p % 64), 4 * (p // 64), 160 if (p // 64 + p) % 2 else 60) for p in range(64 * 64)])\n"
        "    ImageDraw.Draw(im).rectangle([5 + 4 * i, 8 + 3 * i, 20 + 4 * i, 23 + 3 * i], fill=(250, 200, 0))\n"
        "    frames.append(im)\n"
        "frames[0].save('" + raw + "', save_all=True, append_images=frames[1:], duration=70, loop=0)\n\"";
    ASSERT_EQ(kxtest::RunCommand(make), 0);
    ASSERT_EQ(kxtest::RunCommand("gifsicle --colors=255 '" + raw + "' | gifsicle -U > '" + in + "'"), 0);
    Kestrixio::KXOptimizeGIF(in, out);
    ASSERT_EQ(kxtest::RunCommand("gifsicle -O1 '" + in + "' > '" + dir.file("ref.gif") + "'"), 0);

    const std::vector<std::string> ours = GifsicleBoxes(out), theirs = GifsicleBoxes(dir.file("ref.gif"));
    ASSERT_EQ(ours.size(), 10u);
    EXPECT_EQ(ours, theirs);
    std::cout << "input " << kxtest::ReadFileBytes(in).size() << " bytes, optimised " << kxtest::ReadFileBytes(out).size()
              << " bytes, gifsicle -O1 " << kxtest::ReadFileBytes(dir.file("ref.gif")).size() << " bytes\n";

    const std::string check = std::string(kxtest::kPython) + " -c \"\n"
        "from PIL import Image, ImageSequence\n"
        "import numpy\n"
        "a, b = Image.open('" + in + "'), Image.open('" + out + "')\n"
        "fa = [(numpy.asarray(f.convert('RGBA')), f.info.get('duration')) for f in ImageSequence.Iterator(a)]\n"
        "fb = [(numpy.asarray(f.convert('RGBA')), f.info.get('duration')) for f in ImageSequence.Iterator(b)]\n"
        "assert len(fa) == len(fb) == 10, (len(fa), len(fb))\n"
        "for (x, dx), (y, dy) in zip(fa, fb):\n"
        "    assert dx == dy, (dx, dy)\n"
        "    d = numpy.abs(x.astype(int) - y.astype(int)).max()\n    assert d == 0\n\"";
    EXPECT_EQ(kxtest::RunCommand(check), 0);
}

}  // namespace
