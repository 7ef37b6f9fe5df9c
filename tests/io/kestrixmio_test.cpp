// The multi-image I/O component on a thumbnail view: animations saved from the view and
// read by Pillow, gifsicle and gifbuild; Pillow animations loaded frame by frame; the
// per-image records through item changes; refusals; the cost of a load; and the view's
// own single-image loads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/gif/gif.h"
#include "codecs/gif/gif_support.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "http_support.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "io/kestrixmio_gif.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "http_support.h"
#include "test_support.h"
#include "view/kestrixmview.h"

namespace {

// ---------------------------------------------------------------------------
// Helpers

TRGB ColourOf(int i)
{
    return TRGB{static_cast<uint8_t>((255 - i * 13) & 0xFF), static_cast<uint8_t>((i * 91 + 5) & 0xFF),
                static_cast<uint8_t>((i * 37 + 11) & 0xFF)};
}

// Frame i of a synthetic animation: blocks of 4x4 pixels in at most 200 colours.
std::unique_ptr<TKXBitmap> Frame(int i, int W = 64, int H = 48)
{
    auto b = std::make_unique<TKXBitmap>();
    b->Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            b->SetPixels_kx24RGB(x, y, ColourOf((x / 4 + (y / 4) * 16 + i * 7) % 200));
    return b;
}

// A view holding Count synthetic frames, record i with GIF_DELAYTIME i + 1.
void FillAnimation(TKestrixMView& V, int Count, int W = 64, int H = 48)
{
    for (int i = 0; i < Count; ++i) {
        const int k = V.AppendImage();
        V.SetKXBitmapEx(k, Frame(i, W, H).get());
        V.GetKestrixMIO()->GetParams(k)->GIF_DELAYTIME = i + 1;
    }
}

bool FileExists(const std::string& Name)
{
    struct stat st;
    return ::stat(Name.c_str(), &st) == 0;
}

std::string Check()
{
    return kxtest::BesideSource(__FILE__, "kestrixmio_check.py");
}

int RunCheck(const std::string& Args, std::string* Out = nullptr)
{
    return kxtest::RunCommand(std::string(kxtest::kPython) + " " + Check() + " " + Args, Out);
}

bool HaveTool(const std::string& Name)
{
    return kxtest::RunCommand("command -v " + Name + " >/dev/null 2>&1") == 0;
}

// What Pillow sees in a GIF: frame count, loop, durations and composited RGBA frames.
struct TPillowView {
    int frames = -1;
    int loop = -1;
    int w = 0, h = 0;
    std::vector<int> durations;
    std::string rgba;
    TRGBA Pixel(int i, int x, int y) const
    {
        const size_t o = ((size_t(i) * h + y) * w + x) * 4;
        return TRGBA{static_cast<uint8_t>(rgba[o + 2]), static_cast<uint8_t>(rgba[o + 1]),
                     static_cast<uint8_t>(rgba[o]), static_cast<uint8_t>(rgba[o + 3])};
    }
};

int JsonInt(const std::string& J, const std::string& Key)
{
    const size_t p = J.find("\"" + Key + "\": ");
    if (p == std::string::npos)
        return -1;
    return std::atoi(J.c_str() + p + Key.size() + 4);
}

std::vector<int> JsonInts(const std::string& J, const std::string& Key)
{
    std::vector<int> v;
    const size_t p = J.find("\"" + Key + "\": [");
    if (p == std::string::npos)
        return v;
    std::istringstream in(J.substr(p + Key.size() + 5, J.find(']', p) - (p + Key.size() + 5)));
    std::string item;
    while (std::getline(in, item, ','))
        v.push_back(std::atoi(item.c_str()));
    return v;
}

TPillowView PillowDump(const std::string& Gif, kxtest::TempDir& Dir)
{
    TPillowView r;
    std::string out;
    if (RunCheck("dump " + Gif + " " + Dir.file("frames.raw"), &out) != 0)
        return r;
    r.frames = JsonInt(out, "frames");
    r.loop = JsonInt(out, "loop");
    const std::vector<int> size = JsonInts(out, "size");
    if (size.size() == 2) {
        r.w = size[0];
        r.h = size[1];
    }
    r.durations = JsonInts(out, "durations");
    r.rgba = kxtest::ReadFileBytes(Dir.file("frames.raw"));
    return r;
}

// Frame i of a GIF as palette indices, through our reader.
std::unique_ptr<TKXBitmap> OurIndices(const std::string& Bytes, int I)
{
    TMemoryStream m;
    m.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    m.SetPosition(0);
    auto b = std::make_unique<TKXBitmap>();
    TIOParamsVals p;
    p.ISNATIVEPIXELFORMAT = true;
    p.GIF_IMAGEINDEX = I;
    std::atomic<bool> abort{false};
    TProgressRec pr;
    pr.Aborting = &abort;
    std::unique_ptr<TKXMask> mask;
    int frames = 0;
    Giffilter::ReadGIFStream(&m, b.get(), frames, p, pr, false, mask, true);
    if (abort)
        return nullptr;
    return b;
}

// The frames of `gifbuild -d` as rows of index bytes (two hex digits per pixel).
std::vector<std::vector<std::string>> GifbuildFrames(const std::string& Dump)
{
    std::vector<std::vector<std::string>> frames;
    std::istringstream in(Dump);
    std::string line;
    while (std::getline(in, line)) {
        int w = 0, h = 0;
        char hex[8] = {};
        if (std::sscanf(line.c_str(), "image bits %d by %d %7s", &w, &h, hex) >= 2) {
            std::vector<std::string> rows;
            const bool isHex = std::strcmp(hex, "hex") == 0;
            for (int y = 0; y < h && std::getline(in, line); ++y) {
                std::string row;
                if (isHex)
                    for (size_t x = 0; x + 1 < line.size(); x += 2)
                        row += static_cast<char>(std::stoi(line.substr(x, 2), nullptr, 16));
                else
                    row = "?";  // only the hex form is expected for 256-entry tables
                rows.push_back(row);
            }
            frames.push_back(rows);
        }
    }
    return frames;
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

std::string StreamBytes(TMemoryStream& M)
{
    return std::string(static_cast<const char*>(M.Memory()), static_cast<size_t>(M.GetSize()));
}

std::unique_ptr<TKXBitmap> ItemImage(TKestrixMView& V, int Index)
{
    auto b = std::make_unique<TKXBitmap>();
    V.CopyToKXBitmap(Index, b.get());
    return b;
}

// ---------------------------------------------------------------------------
// The morph strip saved as an animation

TEST(KestrixMIOInterop, SeventeenFramesSavedFromTheViewReadBackFrameForFrame)
{
    kxtest::TempDir dir;
    TKestrixMView V;
    FillAnimation(V, 17);
    TKestrixMIO* mio = V.GetKestrixMIO();
    int finished = 0;
    mio->OnFinishWork = [&](TObject*) { ++finished; };
    const std::string name = dir.file("t.GIF");
    mio->SaveToFile(name);
    ASSERT_FALSE(mio->Aborting);
    EXPECT_EQ(finished, 1);
    const std::string gif = kxtest::ReadFileBytes(name);
    ASSERT_GT(gif.size(), 13u);

    const TPillowView pil = PillowDump(name, dir);
    ASSERT_EQ(pil.frames, 17);
    EXPECT_EQ(pil.loop, 0);
    ASSERT_EQ(pil.durations.size(), 17u);
    ASSERT_EQ(pil.w, 64);
    ASSERT_EQ(pil.h, 48);
    for (int i = 0; i < 17; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pil.durations[static_cast<size_t>(i)], (i + 1) * 10);
        const auto src = Frame(i);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const TRGB s = src->GetPixels_kx24RGB(x, y);
                const TRGBA q = pil.Pixel(i, x, y);
                ASSERT_TRUE(q.r == s.r && q.g == s.g && q.b == s.b && q.a == 255) << x << "," << y;
            }
    }

    if (HaveTool("gifsicle")) {
        std::string info;
        ASSERT_EQ(kxtest::RunCommand("gifsicle --info " + name, &info), 0);
        EXPECT_NE(info.find("17 images"), std::string::npos) << info;
        EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
    }
    if (HaveTool("gifbuild")) {
        std::string dump;
        ASSERT_EQ(kxtest::RunCommand("gifbuild -d " + name, &dump), 0);
        const auto frames = GifbuildFrames(dump);
        ASSERT_EQ(frames.size(), 17u);
        for (int i = 0; i < 17; ++i) {
            SCOPED_TRACE(i);
            const auto ours = OurIndices(gif, i);
            ASSERT_TRUE(ours);
            ASSERT_EQ(ours->GetPixelFormat(), kx8p);
            const auto& rows = frames[static_cast<size_t>(i)];
            ASSERT_EQ(rows.size(), 48u);
            for (int y = 0; y < 48; ++y) {
                ASSERT_EQ(rows[static_cast<size_t>(y)].size(), 64u) << "row " << y;
                for (int x = 0; x < 64; ++x)
                    ASSERT_EQ(static_cast<uint8_t>(rows[static_cast<size_t>(y)][static_cast<size_t>(x)]),
                              ours->GetPixels_kx8(x, y))
                        << x << "," << y;
            }
        }
    }

    // And our own loader gives the sources back, one item per frame.
    TKestrixMView back;
    back.GetKestrixMIO()->LoadFromFile(name);
    ASSERT_FALSE(back.GetKestrixMIO()->Aborting);
    ASSERT_EQ(back.GetImageCount(), 17);
    for (int i = 0; i < 17; ++i) {
        const auto bp = ItemImage(back, i);
        TKXBitmap& b = *bp;
        const auto src = Frame(i);
        ASSERT_EQ(b.GetWidth(), 64);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_TRUE(b.GetPixels_kx24RGB(x, y) == src->GetPixels_kx24RGB(x, y)) << i << ": " << x << "," << y;
        EXPECT_EQ(back.GetImageDelayTime(i), (i + 1) * 10);
    }
}

TEST(KestrixMIOSave, SameStripSameBytesAndTheBytesOfFrameByFrameInserts)
{
    kxtest::TempDir dir;
    TKestrixMView V;
    TKestrixMIO* mio = V.GetKestrixMIO();
    FillAnimation(V, 6, 30, 20);
    mio->GetParams(3)->GIF_COMMENTS = {"not saved: only frame 0's comments are"};
    mio->GetParams(0)->GIF_COMMENTS = {"strip"};
    mio->GetParams(4)->GIF_XPOS = 7;  // a frame beyond the screen grows it
    mio->SaveToFile(dir.file("a.gif"));
    ASSERT_FALSE(mio->Aborting);
    V.Clear();
    ASSERT_EQ(mio->GetParamsCount(), 0);
    FillAnimation(V, 6, 30, 20);
    mio->GetParams(3)->GIF_COMMENTS = {"not saved: only frame 0's comments are"};
    mio->GetParams(0)->GIF_COMMENTS = {"strip"};
    mio->GetParams(4)->GIF_XPOS = 7;
    mio->SaveToFile(dir.file("b.gif"));
    ASSERT_FALSE(mio->Aborting);
    const std::string a = kxtest::ReadFileBytes(dir.file("a.gif"));
    EXPECT_TRUE(a == kxtest::ReadFileBytes(dir.file("b.gif")));

    // The same animation made the plain way: frame 0 written, each other frame inserted
    // into the whole file at its index, then the looping block.
    const std::string ref = dir.file("ref.gif");
    for (int i = 0; i < 6; ++i) {
        TIOParamsVals p;
        p.GIF_DELAYTIME = i + 1;
        p.SetImageIndex(i);
        if (i == 0)
            p.GIF_COMMENTS = {"strip"};
        if (i == 3)
            p.GIF_COMMENTS = {"not saved: only frame 0's comments are"};
        if (i == 4)
            p.GIF_XPOS = 7;
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        const auto f = Frame(i, 30, 20);
        if (i == 0)
            Giffilter::WriteGIF(ref, f.get(), p, pr);
        else
            Giffilter::_InsertGIFIm(ref, f.get(), p, pr);
        ASSERT_FALSE(abort);
    }
    Giffilter::_GIFMakeAnimate(ref, 0, 0, 0);
    EXPECT_TRUE(a == kxtest::ReadFileBytes(ref));

    // The stream form is the same animation without the looping block.
    TMemoryStream m;
    const char lead[4] = {'x', 'y', 'z', 'w'};
    m.WriteBuffer(lead, 4);
    mio->SaveToStreamGIF(&m);
    ASSERT_FALSE(mio->Aborting);
    std::string plain = StreamBytes(m).substr(4);
    EXPECT_TRUE(Giffilter::_CheckGIFAnimate(dir.file("a.gif")));
    kxtest::WriteFileBytes(dir.file("plain.gif"), plain);
    EXPECT_FALSE(Giffilter::_CheckGIFAnimate(dir.file("plain.gif")));
    Giffilter::_GIFMakeAnimate(dir.file("plain.gif"), 0, 0, 0);
    EXPECT_TRUE(a == kxtest::ReadFileBytes(dir.file("plain.gif")));

    // Without comments no empty comment block is left in the file (giflib refuses one).
    mio->GetParams(0)->GIF_COMMENTS.clear();
    mio->SaveToFile(dir.file("c.gif"));
    ASSERT_FALSE(mio->Aborting);
    const std::string c = kxtest::ReadFileBytes(dir.file("c.gif"));
    ASSERT_GT(c.size(), 4u);
    EXPECT_NE(c.substr(c.size() - 4), std::string("\x21\xFE\x00;", 4));
    EXPECT_EQ(Kestrixio::EnumGIFIm(dir.file("c.gif")), 6);
}

TEST(KestrixMIOSave, RefusalsWriteNoFileAndKeepAnExistingOne)
{
    struct TCase {
        const char* name;
        const char* file;  // in the test folder; "" for an empty name
        int images;        // -1: no view at all
        bool existing;     // a file of that name is there before
        int finishEvents;
    };
    const TCase cases[] = {
        {"jpeg extension", "s.jpg", 3, false, 0},
        {"jpeg over an existing file", "s.jpg", 3, true, 0},
        {"empty view", "s.gif", 0, false, 1},
        {"empty view over an existing file", "s.gif", 0, true, 1},
        {"no view", "s.gif", -1, true, 1},
        {"empty view, a page format", "s.pdf", 0, true, 1},
        {"no extension", "s", 2, false, 0},
        {"empty name", "", 2, false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir dir;
        TKestrixMView V;
        FillAnimation(V, std::max(c.images, 0), 8, 8);
        TKestrixMIO loose;
        TKestrixMIO* mio = c.images < 0 ? &loose : V.GetKestrixMIO();
        int finished = 0;
        mio->OnFinishWork = [&](TObject*) { ++finished; };
        const std::string name = *c.file ? dir.file(c.file) : std::string();
        if (c.existing)
            kxtest::WriteFileBytes(name, "keep me");
        mio->SaveToFile(name);
        EXPECT_TRUE(mio->Aborting);
        EXPECT_EQ(finished, c.finishEvents);
        if (*c.file) {
            if (c.existing)
                EXPECT_EQ(kxtest::ReadFileBytes(name), "keep me");
            else
                EXPECT_FALSE(FileExists(name));
        }
        // Nothing else was left in the folder (no temporary file either).
        std::string listing;
        kxtest::RunCommand("ls -A " + dir.path() + " | wc -l", &listing);
        EXPECT_EQ(std::atoi(listing.c_str()), c.existing ? 1 : 0);
    }
}

TEST(KestrixMIOSave, AFrameWithoutPictureFailsTheSaveAndTheOldFileStays)
{
    kxtest::TempDir dir;
    TKestrixMView V;
    FillAnimation(V, 3, 8, 8);
    V.InsertImageEx(1);  // an item with no picture
    TKestrixMIO* mio = V.GetKestrixMIO();
    const std::string name = dir.file("a.gif");
    kxtest::WriteFileBytes(name, "old");
    mio->SaveToFile(name);
    EXPECT_TRUE(mio->Aborting);
    EXPECT_EQ(kxtest::ReadFileBytes(name), "old");
    // A caller stopping the save from its progress event gets the same.
    V.DeleteImage(1);
    mio->OnProgress = [&](TObject*, int Percent) {
        if (Percent >= 30)
            mio->Aborting = true;
    };
    mio->SaveToFile(name);
    EXPECT_TRUE(mio->Aborting);
    EXPECT_EQ(kxtest::ReadFileBytes(name), "old");
    mio->OnProgress = nullptr;
    mio->SaveToFile(name);
    EXPECT_FALSE(mio->Aborting);
    EXPECT_EQ(Kestrixio::EnumGIFIm(name), 3);
    // A folder that is not there: the stream error leaves the call, flagged and reported.
    int finished = 0;
    mio->OnFinishWork = [&](TObject*) { ++finished; };
    EXPECT_THROW(mio->SaveToFile(dir.file("no/such/folder.gif")), EFCreateError);
    EXPECT_TRUE(mio->Aborting);
    EXPECT_EQ(finished, 1);
    EXPECT_THROW(mio->LoadFromFile(dir.file("missing.gif")), EFOpenError);
    EXPECT_TRUE(mio->Aborting);
    EXPECT_EQ(V.GetImageCount(), 3);
}

// ---------------------------------------------------------------------------
// Records in step with the items

std::vector<int> Qualities(TKestrixMIO* M)
{
    std::vector<int> v;
    for (int i = 0; i < M->GetParamsCount(); ++i)
        v.push_back(M->GetParams(i)->JPEG_QUALITY);
    return v;
}

std::vector<int> Delays(TKestrixMIO* M)
{
    std::vector<int> v;
    for (int i = 0; i < M->GetParamsCount(); ++i)
        v.push_back(M->GetParams(i)->GIF_DELAYTIME);
    return v;
}

TEST(KestrixMIORecords, FollowRemoveMoveInsertSwapAndClear)
{
    TKestrixMView V;
    for (int i = 0; i < 3; ++i)
        V.AppendImage();
    TKestrixMIO* mio = V.GetKestrixMIO();
    ASSERT_EQ(mio->GetParamsCount(), 3);
    for (int i = 0; i < 3; ++i) {
        mio->GetParams(i)->JPEG_QUALITY = 10 * (i + 1);
        mio->GetParams(i)->GIF_DELAYTIME = i + 1;
    }
    struct TStep {
        const char* what;
        std::function<void()> run;
        std::vector<int> quality, delay;
    };
    const std::vector<TStep> steps = {
        // The view re-selects (and notifies) before it logs the delete.
        {"remove the selected middle item", [&] { V.SetSelectedItem(1); V.DeleteImage(1); }, {10, 30}, {1, 3}},
        {"move item 0 past the end", [&] { V.MoveImage(0, 5); }, {30, 10}, {3, 1}},
        {"insert with selection at 1", [&] { V.InsertImage(1); }, {30, 10, 10}, {3, 0, 1}},
        {"insert at 0 without selection", [&] { V.InsertImageEx(0); }, {30, 30, 10, 10}, {0, 3, 0, 1}},
        {"swap 0 and 1", [&] { V.SwapImages(0, 1); }, {30, 30, 10, 10}, {3, 0, 0, 1}},
        {"append", [&] { V.AppendImage(); }, {30, 30, 10, 10, 10}, {3, 0, 0, 1, 0}},
        {"remove the selected last item", [&] { V.DeleteImage(4); }, {30, 30, 10, 10}, {3, 0, 0, 1}},
        {"remove an item before the selection",
         [&] {
             V.SetSelectedItem(3);
             V.DeleteImage(0);
         },
         {30, 10, 10},
         {0, 0, 1}},
        {"move the selected item to the front", [&] { V.MoveImage(2, 0); }, {10, 30, 10}, {1, 0, 0}},
        {"clear", [&] { V.Clear(); }, {}, {}},
        {"append after clear", [&] { V.AppendImage(); }, {TIOParamsVals().JPEG_QUALITY}, {0}},
    };
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.what);
        s.run();
        EXPECT_EQ(mio->GetParamsCount(), V.GetImageCount());
        EXPECT_EQ(Qualities(mio), s.quality);
        EXPECT_EQ(Delays(mio), s.delay);
    }
    EXPECT_EQ(mio->GetParams(1), nullptr);
    EXPECT_EQ(mio->GetParams(-1), nullptr);
}

TEST(KestrixMIORecords, AttachingAppendsRecordsAndDuplicatingCopiesWritingChoices)
{
    TKestrixMView V;
    for (int i = 0; i < 3; ++i)
        V.AppendImage();
    TKestrixMIO m;
    m.SetAttachedMView(&V);
    EXPECT_EQ(m.GetAttachedMView(), &V);
    ASSERT_EQ(m.GetParamsCount(), 3);
    m.GetParams(0)->JPEG_QUALITY = 42;
    m.GetParams(0)->GIF_DELAYTIME = 9;
    m.GetParams(2)->GIF_DELAYTIME = 5;
    m.DuplicateCompressionInfo();
    EXPECT_EQ(Qualities(&m), (std::vector<int>{42, 42, 42}));
    EXPECT_EQ(Delays(&m), (std::vector<int>{9, 0, 5}));
    // Records beyond the images stay when attaching again; a view going away is let go.
    {
        auto other = std::make_unique<TKestrixMView>();
        other->AppendImage();
        m.SetAttachedMView(other.get());
        EXPECT_EQ(m.GetParamsCount(), 3);
        other.reset();
        EXPECT_EQ(m.GetAttachedMView(), nullptr);
    }
    m.SaveToFile("/nonexistent-folder/x.gif");
    EXPECT_TRUE(m.Aborting);
    // The component's own view follows the view's changes as well.
    EXPECT_EQ(V.GetKestrixMIO(), V.GetKestrixMIO());
    EXPECT_EQ(V.GetKestrixMIO()->GetAttachedMView(), &V);
    EXPECT_EQ(V.GetKestrixMIO()->GetParamsCount(), 3);
}

// ---------------------------------------------------------------------------
// Loading animations

TEST(KestrixMIOInterop, PillowAnimationLandsAtTheSelectionComposedWithDisplayTimes)
{
    kxtest::TempDir dir;
    const std::string gif = dir.file("moving.gif");
    ASSERT_EQ(RunCheck("make_moving " + gif), 0);
    const TPillowView pil = PillowDump(gif, dir);
    ASSERT_EQ(pil.frames, 5);
    ASSERT_EQ(pil.w, 40);

    TKestrixMView V;
    for (int i = 0; i < 4; ++i) {
        const int k = V.AppendImage();
        TKXBitmap b(8, 8, kx24RGB);
        V.SetKXBitmapEx(k, &b);
    }
    TKestrixMIO* mio = V.GetKestrixMIO();
    for (int i = 0; i < 4; ++i)
        mio->GetParams(i)->JPEG_QUALITY = 11 * (i + 1);
    V.SetSelectedItem(2);
    std::vector<int> progress;
    mio->OnProgress = [&](TObject*, int P) { progress.push_back(P); };
    mio->LoadFromFile(gif);
    ASSERT_FALSE(mio->Aborting);
    ASSERT_EQ(V.GetImageCount(), 9);
    ASSERT_EQ(mio->GetParamsCount(), 9);
    EXPECT_EQ(Qualities(mio)[0], 11);
    EXPECT_EQ(Qualities(mio)[1], 22);
    EXPECT_EQ(Qualities(mio)[7], 33);
    EXPECT_EQ(Qualities(mio)[8], 44);
    EXPECT_EQ(progress, (std::vector<int>{0, 20, 40, 60, 80, 100}));
    const int times[5] = {100, 70, 70, 130, 40};
    for (int f = 0; f < 5; ++f) {
        SCOPED_TRACE(f);
        const int k = 2 + f;
        TIOParamsVals* rec = mio->GetParams(k);
        EXPECT_EQ(rec->FILETYPE, 2);
        EXPECT_EQ(rec->FILENAME, "");
        EXPECT_EQ(rec->IMAGEINDEX, k);
        EXPECT_EQ(rec->GIF_IMAGEINDEX, k);
        EXPECT_EQ(rec->GIF_IMAGECOUNT, 5);
        EXPECT_EQ(rec->GIF_XPOS, 0);
        EXPECT_EQ(rec->GIF_ACTION, ioGIF_DrawBackground);
        EXPECT_EQ(V.GetImageDelayTime(k), times[f]);
        const auto bp = ItemImage(V, k);
        TKXBitmap& b = *bp;
        ASSERT_EQ(b.GetWidth(), 40);
        ASSERT_EQ(b.GetHeight(), 30);
        ASSERT_TRUE(b.GetHasAlphaChannel());
        int opaque = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                if (b.GetAlpha(x, y) == 0)
                    continue;
                ++opaque;
                const TRGB c = b.GetPixels_kx24RGB(x, y);
                const TRGBA p = pil.Pixel(f, x, y);
                ASSERT_TRUE(c.r == p.r && c.g == p.g && c.b == p.b) << x << "," << y;
            }
        // Frame 0 covers the screen; the later ones only their 10x10 box.
        EXPECT_EQ(opaque, f == 0 ? 1200 : 100);
    }
    for (int k : {0, 1, 7, 8})
        EXPECT_EQ(V.GetImageWidth(k), 8);
}

TEST(KestrixMIOInterop, OneFrameOfAnAnimationThroughTheSameComposition)
{
    kxtest::TempDir dir;
    const std::string gif = dir.file("moving.gif");
    ASSERT_EQ(RunCheck("make_moving " + gif), 0);
    const TPillowView pil = PillowDump(gif, dir);
    ASSERT_EQ(pil.frames, 5);
    for (int wanted : {0, 3, 9}) {
        SCOPED_TRACE(wanted);
        TKestrixIO io;
        io.GetParams()->GIF_IMAGEINDEX = wanted;
        TFileStream f(gif, fmOpenRead);
        EXPECT_EQ(Kestrixio::KXLoadGIFComposed(&io, &f), 5);
        ASSERT_FALSE(io.Aborting);
        TIOParamsVals* p = io.GetParams();
        EXPECT_EQ(p->GIF_IMAGEINDEX, wanted);
        EXPECT_EQ(p->GIF_XPOS, 0);
        EXPECT_EQ(p->GIF_YPOS, 0);
        EXPECT_EQ(p->FILETYPE, 2);
        TKXBitmap* b = io.GetKXBitmap();
        ASSERT_EQ(b->GetWidth(), 40);
        ASSERT_EQ(b->GetHeight(), 30);
        const int shown = std::min(wanted, 4);
        int opaque = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                if (b->GetAlpha(x, y) == 0)
                    continue;
                ++opaque;
                const TRGB c = b->GetPixels_kx24RGB(x, y);
                const TRGBA q = pil.Pixel(shown, x, y);
                ASSERT_TRUE(c.r == q.r && c.g == q.g && c.b == q.b) << x << "," << y;
            }
        EXPECT_EQ(opaque, shown == 0 ? 1200 : 100);
    }
    // A still GIF is its one frame as read.
    TKestrixMView V;
    FillAnimation(V, 1, 9, 7);
    TMemoryStream m;
    V.GetKestrixMIO()->SaveToStreamGIF(&m);
    m.SetPosition(0);
    TKestrixIO io;
    EXPECT_EQ(Kestrixio::KXLoadGIFComposed(&io, &m), 1);
    EXPECT_EQ(io.GetKXBitmap()->GetWidth(), 9);
    EXPECT_FALSE(io.GetKXBitmap()->GetHasAlphaChannel());
}

// Still GIFs with a transparent colour, as Pillow writes them (index 0, another index,
// interlaced, a frame smaller than the screen at an offset), through every path that loads
// one image and the multi-image loads: the alpha is Pillow's, and so is the colour where
// the pixel shows.
TEST(KestrixMIOInterop, StillGifsKeepTheirTransparentColourOnEveryLoadPath)
{
    kxtest::TempDir dir;
    ASSERT_EQ(RunCheck("make_stills " + dir.path()), 0);
    kxhttp::Server server([&dir](const std::string& Request) {
        const size_t from = Request.find(' ') + 2, to = Request.find(' ', from);
        return kxhttp::Answer(kxtest::ReadFileBytes(dir.file(Request.substr(from, to - from))), "image/gif");
    });
    // Each path loads the file into Out; false when the load said it failed.
    using TLoad = std::function<bool(const std::string& Gif, TKXBitmap& Out)>;
    const auto single = [](std::function<void(TKestrixIO&, const std::string&)> Load) -> TLoad {
        return [Load](const std::string& Gif, TKXBitmap& Out) {
            TKestrixIO io;
            Load(io, Gif);
            Out.Assign(io.GetKXBitmap());
            return !io.Aborting;
        };
    };
    const auto item = [](std::function<bool(TKestrixMView&, const std::string&)> Load) -> TLoad {
        return [Load](const std::string& Gif, TKXBitmap& Out) {
            TKestrixMView V;
            const bool ok = Load(V, Gif);
            if (V.GetImageCount() != 1)
                return false;
            V.CopyToKXBitmap(0, &Out);
            return ok;
        };
    };
    const std::pair<const char*, TLoad> paths[] = {
        {"LoadFromFile", single([](TKestrixIO& IO, const std::string& F) { IO.LoadFromFile(F); })},
        {"LoadFromFileGIF", single([](TKestrixIO& IO, const std::string& F) { IO.LoadFromFileGIF(F); })},
        {"LoadFromFileFormat", single([](TKestrixIO& IO, const std::string& F) { IO.LoadFromFileFormat(F, ioGIF); })},
        {"LoadFromFileAuto", single([](TKestrixIO& IO, const std::string& F) { IO.LoadFromFileAuto(F); })},
        {"LoadFromStream", single([](TKestrixIO& IO, const std::string& F) {
             TFileStream s(F, fmOpenRead);
             IO.LoadFromStream(&s);
         })},
        {"LoadFromStreamGIF", single([](TKestrixIO& IO, const std::string& F) {
             TFileStream s(F, fmOpenRead);
             IO.LoadFromStreamGIF(&s);
         })},
        {"LoadFromStreamFormat", single([](TKestrixIO& IO, const std::string& F) {
             TFileStream s(F, fmOpenRead);
             IO.LoadFromStreamFormat(&s, ioGIF);
         })},
        {"LoadFromBuffer", single([](TKestrixIO& IO, const std::string& F) {
             const std::string bytes = kxtest::ReadFileBytes(F);
             IO.LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), ioGIF);
         })},
        {"LoadFromURL", single([&server, &dir](TKestrixIO& IO, const std::string& F) {
             IO.LoadFromURL(server.Base() + "/" + F.substr(dir.path().size()));
         })},
        {"view SetImageFromFile",
         item([](TKestrixMView& V, const std::string& F) { return V.SetImageFromFile(V.AppendImage(), F); })},
        {"view SetImageFromStream", item([](TKestrixMView& V, const std::string& F) {
             TFileStream s(F, fmOpenRead);
             return V.SetImageFromStream(V.AppendImage(), &s);
         })},
        {"multi LoadFromFile", item([](TKestrixMView& V, const std::string& F) {
             V.GetKestrixMIO()->LoadFromFile(F);
             return !V.GetKestrixMIO()->Aborting;
         })},
        {"multi LoadFromStreamGIF", item([](TKestrixMView& V, const std::string& F) {
             TFileStream s(F, fmOpenRead);
             V.GetKestrixMIO()->LoadFromStreamGIF(&s);
             return !V.GetKestrixMIO()->Aborting;
         })},
    };
    // A still GIF loads its one frame as read: the offset one is Pillow's screen at (5, 4).
    struct TShape {
        const char* Name;
        int X, Y, W, H;
    };
    const TShape shapes[] = {
        {"index0.gif", 0, 0, 24, 12}, {"index5.gif", 0, 0, 24, 12}, {"interlaced.gif", 0, 0, 20, 20},
        {"offset.gif", 5, 4, 12, 10}};
    for (const TShape& shape : shapes) {
        SCOPED_TRACE(shape.Name);
        const std::string gif = dir.file(shape.Name);
        const TPillowView pil = PillowDump(gif, dir);
        ASSERT_EQ(pil.frames, 1);
        ASSERT_LE(shape.X + shape.W, pil.w);
        ASSERT_LE(shape.Y + shape.H, pil.h);
        int clear = 0;
        for (int y = 0; y < shape.H; ++y)
            for (int x = 0; x < shape.W; ++x)
                clear += pil.Pixel(0, shape.X + x, shape.Y + y).a == 0;
        ASSERT_GT(clear, 0);
        ASSERT_LT(clear, shape.W * shape.H);
        for (const auto& [path, load] : paths) {
            SCOPED_TRACE(path);
            TKXBitmap b;
            ASSERT_TRUE(load(gif, b));
            ASSERT_EQ(b.GetWidth(), shape.W);
            ASSERT_EQ(b.GetHeight(), shape.H);
            if (!b.GetHasAlphaChannel()) {
                ADD_FAILURE() << "no alpha";
                continue;
            }
            b.ConvertToPixelFormat(kx24RGB);
            std::string wrong;
            for (int y = 0; y < shape.H && wrong.empty(); ++y)
                for (int x = 0; x < shape.W && wrong.empty(); ++x) {
                    const TRGBA q = pil.Pixel(0, shape.X + x, shape.Y + y);
                    const TRGB c = b.GetPixels_kx24RGB(x, y);
                    if (b.GetAlpha(x, y) != q.a || (q.a != 0 && (c.r != q.r || c.g != q.g || c.b != q.b)))
                        wrong = std::to_string(x) + "," + std::to_string(y) + ": alpha " +
                                std::to_string(b.GetAlpha(x, y)) + ", Pillow's " + std::to_string(q.a);
                }
            EXPECT_EQ(wrong, "");
        }
    }
}

// An animation whose frames use every disposal, "restore previous" over opaque and over
// transparent parts of the screen (frame 0 leaves index 15 transparent), loaded into the
// view: each item equals Pillow's composited frame, alpha everywhere and colour where
// opaque.
TEST(KestrixMIOInterop, RestorePreviousFramesAsPillowComposesThem)
{
    using giftest::TFrame;
    struct TStep {
        int x, y, w, h;
        uint8_t packed;  // disposal << 2 | transparency flag
    };
    const TStep steps[] = {
        {0, 0, 24, 16, 1 << 2 | 1}, {2, 3, 10, 8, 3 << 2},    {12, 6, 8, 6, 3 << 2 | 1}, {5, 5, 6, 5, 1 << 2},
        {0, 0, 4, 4, 2 << 2 | 1},   {20, 12, 3, 3, 3 << 2}, {1, 1, 5, 5, 1 << 2},
    };
    std::string blocks;
    uint32_t seed = 3;
    for (const TStep& st : steps) {
        TFrame f;
        f.x = st.x, f.y = st.y, f.w = st.w, f.h = st.h;
        f.gce = true;
        f.packed = st.packed;
        f.delay = 5;
        f.transparent = 15;
        f.codeBits = 4;
        for (int i = 0; i < f.w * f.h; ++i) {
            seed = seed * 1664525u + 1013904223u;
            f.idx.push_back(static_cast<uint8_t>((seed >> 24) % 16));
        }
        blocks += giftest::FrameBytes(f);
    }
    kxtest::TempDir dir;
    const std::string gif = dir.file("gif_restore_previous.gif");
    kxtest::WriteFileBytes(gif, giftest::Gif(24, 16, giftest::Table(4, giftest::ColourOf), blocks));
    const TPillowView pil = PillowDump(gif, dir);
    ASSERT_EQ(pil.frames, 7);

    TKestrixMView V;
    V.GetKestrixMIO()->LoadFromFile(gif);
    ASSERT_FALSE(V.GetKestrixMIO()->Aborting);
    ASSERT_EQ(V.GetImageCount(), 7);
    for (int k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        const auto b = ItemImage(V, k);
        ASSERT_EQ(b->GetWidth(), 24);
        ASSERT_EQ(b->GetHeight(), 16);
        int wrong = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x) {
                const TRGBA p = pil.Pixel(k, x, y);
                const int a = b->GetHasAlphaChannel() ? b->GetAlpha(x, y) : 255;
                const TRGB c = b->GetPixels_kx24RGB(x, y);
                wrong += a != p.a || (a == 255 && !(c.r == p.r && c.g == p.g && c.b == p.b));
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Frame 1 of a two-frame animation, read as the single image in the reader's own formats:
// the composed screen goes back to them with the frame's table entries for its colours.
// An all-black two-colour frame stays black; a grey 16-entry frame keeps its indices and
// table; a colour left by an earlier frame's own table joins after the entries.
TEST(KestrixMIOLoad, ComposedFramesKeepTheirColourTable)
{
    using giftest::TFrame;
    auto grey = [](int Bits) {
        return [Bits](int i) {
            const int v = i * 255 / ((1 << Bits) - 1);
            return giftest::Rgb(v, v, v);
        };
    };
    auto load = [](const std::string& Gif, bool Native) {
        TKestrixIO io;
        io.GetParams()->GIF_IMAGEINDEX = 1;
        io.GetParams()->ISNATIVEPIXELFORMAT = Native;
        TMemoryStream m;
        m.WriteBuffer(Gif.data(), static_cast<int64_t>(Gif.size()));
        m.SetPosition(0);
        EXPECT_EQ(Kestrixio::KXLoadGIFComposed(&io, &m), 2);
        EXPECT_FALSE(io.Aborting);
        auto b = std::make_unique<TKXBitmap>();
        b->Assign(io.GetKXBitmap());
        return b;
    };
    TFrame a, b;
    a.w = b.w = 8;
    a.h = b.h = 4;
    a.gce = b.gce = true;
    a.packed = b.packed = 1 << 2;

    // Two colours: a pattern, then all black over it.
    a.codeBits = b.codeBits = 1;
    for (int i = 0; i < 32; ++i) {
        a.idx.push_back(static_cast<uint8_t>(i % 3 == 0));
        b.idx.push_back(0);
    }
    const std::string bw = giftest::Gif(8, 4, giftest::Table(1, grey(1)), FrameBytes(a) + FrameBytes(b));
    for (bool native : {false, true}) {
        const auto img = load(bw, native);
        ASSERT_EQ(img->GetPixelFormat(), kx1g);
        int white = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                white += img->GetPixels_kx1g(x, y);
        EXPECT_EQ(white, 0);
    }

    // Sixteen greys, read natively: the frame's own indices and table. Frame 0 has a table
    // of its own whose red stays beside frame 1 (which is a column narrower).
    a.idx.clear();
    b.idx.clear();
    a.codeBits = b.codeBits = 4;
    a.localTable = giftest::Table(4, [](int) { return giftest::Rgb(200, 0, 0); });
    b.w = 7;
    for (int i = 0; i < 32; ++i)
        a.idx.push_back(0);
    for (int i = 0; i < 28; ++i)
        b.idx.push_back(static_cast<uint8_t>(15 - i % 16));
    const auto img = load(giftest::Gif(8, 4, giftest::Table(4, grey(4)), FrameBytes(a) + FrameBytes(b)), true);
    ASSERT_EQ(img->GetPixelFormat(), kx8p);
    EXPECT_EQ(img->PaletteColors, 17);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(img->GetPalette(i) == grey(4)(i));
    EXPECT_TRUE(img->GetPalette(16) == giftest::Rgb(200, 0, 0));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(img->GetPixels_kx8(x, y), b.idx[static_cast<size_t>(y * 7 + x)]);
        EXPECT_EQ(img->GetPixels_kx8(7, y), 16);
    }
}

TEST(KestrixMIOLoad, NFramesReadWithLinearCost)
{
    TKestrixMView src;
    FillAnimation(src, 40, 24, 16);
    TMemoryStream saved;
    src.GetKestrixMIO()->SaveToStreamGIF(&saved);
    ASSERT_FALSE(src.GetKestrixMIO()->Aborting);
    TCountingStream s;
    s.WriteBuffer(saved.Memory(), saved.GetSize());
    s.SetPosition(0);
    s.Total = 0;
    TKestrixMView V;
    V.GetKestrixMIO()->LoadFromStreamGIF(&s);
    ASSERT_FALSE(V.GetKestrixMIO()->Aborting);
    ASSERT_EQ(V.GetImageCount(), 40);
    EXPECT_LE(s.Total, 3 * saved.GetSize()) << "file " << saved.GetSize();
    for (int i : {0, 17, 39}) {
        const auto bp = ItemImage(V, i);
        TKXBitmap& b = *bp;
        const auto f = Frame(i, 24, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x)
                ASSERT_TRUE(b.GetPixels_kx24RGB(x, y) == f->GetPixels_kx24RGB(x, y)) << i;
    }
}

TEST(KestrixMIOLoad, DispatchByNameIdAndContent)
{
    kxtest::TempDir dir;
    TKestrixMView src;
    FillAnimation(src, 3, 10, 6);
    src.GetKestrixMIO()->SaveToFile(dir.file("a.gif"));
    std::rename(dir.file("a.gif").c_str(), dir.file("anim.dat").c_str());
    kxtest::WriteFileBytes(dir.file("x.ICO"), kxtest::ReadFileBytes(dir.file("anim.dat")));

    struct TCase {
        const char* name;
        std::function<void(TKestrixMIO*)> load;
        int images;
        bool aborted;
    };
    const std::string anim = dir.file("anim.dat");
    const TCase cases[] = {
        {"content", [&](TKestrixMIO* M) { M->LoadFromFileAuto(anim); }, 3, false},
        {"format id", [&](TKestrixMIO* M) { M->LoadFromFileFormat(anim, 2); }, 3, false},
        {"TIFF id, read later", [&](TKestrixMIO* M) { M->LoadFromFileFormat(anim, 1); }, 0, true},
        {"unknown extension", [&](TKestrixMIO* M) { M->LoadFromFile(anim); }, 0, true},
        {"address", [&](TKestrixMIO* M) { M->LoadFromFile("http://example.invalid/a.gif"); }, 0, true},
        {"empty name", [&](TKestrixMIO* M) { M->LoadFromFile("  "); }, 0, true},
        {"icon extension, no icon", [&](TKestrixMIO* M) { M->LoadFromFile(dir.file("x.ICO")); }, 0, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TKestrixMView V;
        TKestrixMIO* mio = V.GetKestrixMIO();
        c.load(mio);
        EXPECT_EQ(V.GetImageCount(), c.images);
        EXPECT_EQ(mio->GetParamsCount(), c.images);
        EXPECT_EQ(bool(mio->Aborting), c.aborted);
    }
    // Without a view nothing is read: no report, no record, and the abort flag says so.
    const std::function<void(TKestrixMIO&)> looseLoads[] = {
        [&](TKestrixMIO& M) { M.LoadFromFileGIF(anim); },
        [&](TKestrixMIO& M) { M.LoadFromFileTIFF(anim); },
        [&](TKestrixMIO& M) { M.LoadFromFileAVI(anim); },
        [&](TKestrixMIO& M) { M.LoadFromFile(anim); },  // no reader by name: the media reader
        [&](TKestrixMIO& M) { M.LoadFromFile(dir.file("a.png")); },  // a single-image row
        [&](TKestrixMIO& M) { M.LoadFromStreamGIF(nullptr); },
    };
    for (const auto& load : looseLoads) {
        TKestrixMIO loose;
        int finished = 0;
        loose.OnFinishWork = [&](TObject*) { ++finished; };
        loose.Aborting = false;
        load(loose);
        EXPECT_EQ(finished, 0);
        EXPECT_EQ(loose.GetParamsCount(), 0);
        EXPECT_TRUE(loose.Aborting);
    }
}

// ---------------------------------------------------------------------------
// The view's own single-image loads

std::string WriteJpeg(kxtest::TempDir& Dir, const std::string& Name, int W, int H)
{
    TKXBitmap b(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            b.SetPixels_kx24RGB(x, y, TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 128});
    TKestrixIO io;
    io.SetAttachedKXBitmap(&b);
    const std::string name = Dir.file(Name);
    io.SaveToFileJpeg(name);
    return name;
}

TEST(KestrixMViewLoad, FileAndStreamIntoItems)
{
    kxtest::TempDir dir;
    const std::string jpg = WriteJpeg(dir, "p.jpg", 120, 80);
    const std::string bad = dir.file("bad.jpg");
    kxtest::WriteFileBytes(bad, "this is not a picture at all");

    TKestrixMView V;
    V.SetThumbWidth(60);
    V.SetThumbHeight(50);
    V.AppendImage();
    V.AppendImage();
    EXPECT_TRUE(V.SetImageFromFile(0, jpg));
    EXPECT_EQ(V.GetImageWidth(0), 120);
    EXPECT_EQ(V.GetImageHeight(0), 80);
    EXPECT_EQ(V.GetImageOriginalWidth(0), 120);
    EXPECT_EQ(V.GetKestrixMIO()->GetParams(0)->FILETYPE, 3);
    EXPECT_EQ(V.GetKestrixMIO()->GetParams(0)->WIDTH, 120);

    // An unreadable file leaves the cell-sized placeholder: white with a blue "?".
    EXPECT_FALSE(V.SetImageFromFile(1, bad));
    const auto php = ItemImage(V, 1);
    TKXBitmap& ph = *php;
    ASSERT_EQ(ph.GetWidth(), 60);
    ASSERT_EQ(ph.GetHeight(), 50);
    EXPECT_TRUE(ph.GetPixels_kx24RGB(0, 0) == (TRGB{255, 255, 255}));
    int blue = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 60; ++x) {
            const TRGB c = ph.GetPixels_kx24RGB(x, y);
            blue += c.b > 200 && c.r < 60 && c.g < 60;
        }
    EXPECT_GT(blue, 0);
    EXPECT_FALSE(V.SetImageFromFile(1, dir.file("missing.jpg")));

    TMemoryStream m;
    const std::string bytes = kxtest::ReadFileBytes(jpg);
    m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    m.SetPosition(0);
    EXPECT_TRUE(V.SetImageFromStream(1, &m));
    EXPECT_EQ(V.GetImageWidth(1), 120);
    // Content nobody reads gives no picture: a failure, not a success.
    TMemoryStream junk;
    junk.WriteBuffer("junk junk junk junk", 19);
    junk.SetPosition(0);
    EXPECT_FALSE(V.SetImageFromStream(1, &junk));
    EXPECT_EQ(V.GetImageWidth(1), 60);

    EXPECT_FALSE(V.SetImageFromFile(2, jpg));
    EXPECT_FALSE(V.SetImageFromFile(-1, jpg));
    EXPECT_FALSE(V.SetImageFromStream(0, nullptr));
    EXPECT_EQ(V.GetImageCount(), 2);
}

TEST(KestrixMViewLoad, ThumbnailStoreUsesTheSharedLoadSettings)
{
    kxtest::TempDir dir;
    const std::string jpg = WriteJpeg(dir, "big.jpg", 400, 300);
    TKestrixMView V;
    V.SetStoreType(kxtThumb);
    V.AppendImage();
    ASSERT_TRUE(V.SetImageFromFile(0, jpg));
    EXPECT_EQ(V.GetImageWidth(0), 100);
    EXPECT_EQ(V.GetImageHeight(0), 75);
    EXPECT_EQ(V.GetImageOriginalWidth(0), 400);
    EXPECT_EQ(V.GetImageOriginalHeight(0), 300);
    TIOParamsVals* rec = V.GetKestrixMIO()->GetParams(0);
    EXPECT_EQ(rec->JPEG_SCALE, ioJPEG_AUTOCALC);
    EXPECT_TRUE(rec->JPEG_GETEXIFTHUMBNAIL);

    V.SetStoreType(kxtNormal);
    V.SetEnableAdjustOrientation(true);
    ASSERT_TRUE(V.SetImageFromFile(0, jpg));
    EXPECT_EQ(V.GetImageWidth(0), 400);
    EXPECT_EQ(rec->JPEG_SCALE, ioJPEG_FULLSIZE);
    EXPECT_TRUE(rec->JPEG_ENABLEADJUSTORIENTATION);
    EXPECT_TRUE(rec->TIFF_ENABLEADJUSTORIENTATION);
}

TEST(KestrixMViewLoad, ComponentLoadsASingleImageAtTheSelection)
{
    kxtest::TempDir dir;
    const std::string jpg = WriteJpeg(dir, "one.JPG", 30, 20);
    TKestrixMView V;
    int reported = 0;
    TKestrixMIO* mio = V.GetKestrixMIO();
    V.SetOnProgress([&](TObject*, int) { ++reported; });  // set after the component exists
    for (int i = 0; i < 2; ++i) {
        V.AppendImage();
        mio->GetParams(i)->GIF_DELAYTIME = 5 + i;
    }
    V.SetSelectedItem(0);
    int finished = 0;
    mio->OnFinishWork = [&](TObject*) { ++finished; };
    mio->LoadFromFile(jpg);
    EXPECT_FALSE(mio->Aborting);
    EXPECT_EQ(finished, 1);
    EXPECT_GT(reported, 0);
    ASSERT_EQ(V.GetImageCount(), 3);
    EXPECT_EQ(V.GetImageWidth(0), 30);
    EXPECT_EQ(mio->GetParams(0)->FILETYPE, 3);
    EXPECT_EQ(Delays(mio), (std::vector<int>{0, 5, 6}));
}

// A file that does not load leaves its item with the wrong-image placeholder and one
// wrong-image event for it, whether the view's loader or the component (which makes the
// item) reads it; a download that does not load into the component takes back the item
// made for it, with no event.
TEST(KestrixMViewLoad, FailedLoadsKeepThePlaceholderExceptDownloadsIntoTheComponent)
{
    kxtest::TempDir dir;
    const std::string junk = "this is not a picture at all";
    const std::string bad = dir.file("bad.png");
    kxtest::WriteFileBytes(bad, junk);
    kxhttp::Server server([&](const std::string&) { return kxhttp::Answer(junk, "image/png"); });
    const std::string url = server.Base() + "/bad.png";
    struct Case {
        const char* Name;
        bool Component;  // TKestrixMIO::LoadFromFile, else SetImageFromFile on item 1
        bool Web;
        int Count;        // items afterwards
        int Placeholder;  // the item with the placeholder and the event, -1: none
    };
    const Case cases[] = {
        {"view, local file", false, false, 2, 1},
        {"view, web address", false, true, 2, 1},
        {"component, local file", true, false, 3, 2},
        {"component, web address", true, true, 2, -1},
    };
    kxtest::ThresholdScope scope(0, dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TKestrixMView V;
        V.SetThumbWidth(60);
        V.SetThumbHeight(50);
        V.AppendImage2(5, 5, kx24RGB);
        V.AppendImage2(5, 5, kx24RGB);
        V.Deselect();  // the component appends
        TKestrixMIO* mio = V.GetKestrixMIO();
        std::vector<int> wrong;
        V.OnWrongImage = [&](TObject*, TKXBitmap*, int Index, bool&) { wrong.push_back(Index); };
        int finished = 0;
        mio->OnFinishWork = [&](TObject*) { ++finished; };
        const std::string name = c.Web ? url : bad;
        if (c.Component) {
            mio->LoadFromFile(name);
            EXPECT_TRUE(mio->Aborting);
            EXPECT_EQ(finished, 1);
        } else {
            EXPECT_FALSE(V.SetImageFromFile(1, name));
        }
        EXPECT_EQ(V.GetImageCount(), c.Count);
        EXPECT_EQ(mio->GetParamsCount(), V.GetImageCount());
        EXPECT_EQ(wrong, c.Placeholder < 0 ? std::vector<int>{} : std::vector<int>{c.Placeholder});
        for (int k = 0; k < V.GetImageCount(); ++k) {
            const auto image = ItemImage(V, k);
            EXPECT_EQ(image->GetWidth(), k == c.Placeholder ? 60 : 5) << k;
            EXPECT_EQ(image->GetHeight(), k == c.Placeholder ? 50 : 5) << k;
        }
    }
    EXPECT_EQ(server.Log().size(), 2u);
}

}  // namespace
