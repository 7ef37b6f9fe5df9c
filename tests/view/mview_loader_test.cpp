// The thumbnail view's loads on demand done while painting: folders, frames of a GIF
// through one shared loader, media frames, unloading far pictures, and the preset frames
// (checked with Pillow).
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "test_support.h"
#include "view/kestrixmview.h"
#include "view/presetim.h"

using kxtest::TempDir;

namespace {

int Py(const std::string& Script)
{
    TempDir d;
    kxtest::WriteFileBytes(d.file("s.py"), Script);
    return kxtest::RunCommand(std::string(kxtest::kPython) + " " + d.file("s.py"));
}

// A shown one-row view W x 70 of 40 x 40 cells that loads while painting.
struct RowView {
    QWidget Parent;
    TKestrixMView* V;
    explicit RowView(int W = 400)
    {
        Parent.resize(W + 20, 90);
        V = new TKestrixMView(nullptr, &Parent);
        V->SetBorderStyle(bsNone);
        V->SetScrollBars(ssNone);
        V->SetBounds(0, 0, W, 70);
        V->SetThumbWidth(40);
        V->SetThumbHeight(40);
        V->SetThreadPoolSize(0);
        Parent.show();
        QApplication::processEvents();
    }
};

std::vector<uint8_t> Rgb(TKXBitmap& B)
{
    B.ConvertToPixelFormat(kx24RGB);
    std::vector<uint8_t> v;
    for (int y = 0; y < B.GetHeight(); ++y) {
        const uint8_t* r = B.GetScanLine(y);
        for (int x = 0; x < B.GetWidth(); ++x)
            v.insert(v.end(), {r[3 * x + 2], r[3 * x + 1], r[3 * x]});
    }
    return v;
}

}  // namespace

TEST(MViewLoadOnDemand, FolderKeepsImageFilesOnly)
{
    TempDir d;
    ASSERT_EQ(Py("from PIL import Image\nfor n in ('b.jpg', 'a.png', 'c.gif'):\n    Image.new('RGB', (20, 10), "
                 "(200, 30, 40)).save('" + d.path() + "' + n)\n"),
              0);
    kxtest::WriteFileBytes(d.file("notes.txt"), "text");
    ASSERT_EQ(mkdir(d.file("sub.png").c_str(), 0700), 0);
    RowView t;
    t.V->FillFromDirectory(d.path());
    ASSERT_EQ(t.V->GetImageCount(), 3);
    const char* names[] = {"a.png", "b.jpg", "c.gif"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.V->GetImageBottomText(i)->GetCaption().toStdString(), names[i]);
        EXPECT_EQ(t.V->GetImageFileName(i), d.file(names[i]));
        EXPECT_EQ(t.V->GetImageWidth(i), 0) << "loaded when shown";
    }
    t.V->Paint();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.V->GetImageWidth(i), 20);
    t.V->FillFromDirectory(d.file("gone"));
    EXPECT_EQ(t.V->GetImageCount(), 3) << "a folder that is not there adds nothing";
}

TEST(MViewLoadOnDemand, GifFramesThroughOneSharedLoader)
{
    TempDir d;
    // Full-size frames (their corners always change), so every frame is written whole.
    ASSERT_EQ(Py("import numpy as np\nfrom PIL import Image\nr = np.random.default_rng(5)\npal = [int(x) for x in r.integers(0, "
                 "256, 768)]\nfr = []\nfor k in range(5):\n    a = r.integers(0, 200, (12, 16), dtype=np.uint8)\n    "
                 "a[0, 0] = 200 + k\n    a[-1, -1] = 220 + k\n    im = Image.fromarray(a, 'P')\n    im.putpalette(pal)\n"
                 "    fr.append(im)\nfr[0].save('" + d.file("f.gif") + "', save_all=True, append_images=fr[1:], "
                 "duration=70, loop=0)\nim = Image.open('" + d.file("f.gif") + "')\nfor k in range(5):\n    im.seek(k)\n"
                 "    open('" + d.path() + "f%d.rgb' % k, 'wb').write(im.convert('RGB').tobytes())\n"),
              0);
    RowView t;
    t.V->LoadFromFileOnDemand(d.file("f.gif"));
    ASSERT_EQ(t.V->GetImageCount(), 5);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(t.V->GetImageFileName(k), d.file("f.gif") + "::" + std::to_string(k));
        EXPECT_EQ(t.V->GetImageWidth(k), 0);
    }
    int f0 = -1, f3 = -1;
    TKestrixIO* io0 = t.V->GetOnDemandIO(d.file("f.gif") + "::0", f0);
    TKestrixIO* io3 = t.V->GetOnDemandIO(d.file("f.gif") + "::3", f3);
    EXPECT_EQ(io0, io3);
    EXPECT_EQ(f3, 3);
    t.V->Paint();
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        TKXBitmap b;
        ASSERT_GT(t.V->GetImageWidth(k), 0);
        t.V->CopyToKXBitmap(k, &b);
        const std::string want = kxtest::ReadFileBytes(d.path() + "f" + std::to_string(k) + ".rgb");
        const std::vector<uint8_t> got = Rgb(b);
        EXPECT_EQ(std::string(got.begin(), got.end()), want);
        EXPECT_EQ(t.V->GetImageDelayTime(k), 70);
    }
    // A frame the file lacks and a media frame show the placeholder.
    TKXBitmap placeholder;
    t.V->DoWrongImage(&placeholder, 0);
    for (const std::string& name : {d.file("f.gif") + "::9", d.file("x.avi") + "::12"}) {
        SCOPED_TRACE(name);
        const int i = t.V->AppendImage();
        t.V->SetImageFileName(i, name);
        EXPECT_EQ(t.V->GetImageFileName(i), name);
        EXPECT_FALSE(t.V->ObtainImageNow(i));
        TKXBitmap b;
        t.V->CopyToKXBitmap(i, &b);
        EXPECT_EQ(Rgb(b), Rgb(placeholder));
    }
}

TEST(MViewLoadOnDemand, FarPicturesUnloadThumbnailsStay)
{
    TempDir d;
    ASSERT_EQ(Py("from PIL import Image\nfor i in range(40):\n    Image.new('RGB', (8, 6), (i, 2 * i, 3 * i)).save('" +
                 d.path() + "p%02d.png' % i)\n"),
              0);
    RowView t(180);  // four cells shown
    t.V->SetUnloadDistance(2);
    t.V->FillFromDirectory(d.path());
    ASSERT_EQ(t.V->GetImageCount(), 40);
    t.V->Deselect();
    t.V->Paint();
    t.V->SetViewX(20 * 44);
    t.V->Paint();
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.V->GetImageWidth(i) > 0, i >= 20 && i <= 23) << "stored only when shown";
        if (i < 4) {
            EXPECT_NE(t.V->GetImageInfo(i)->CacheImage, nullptr) << "its thumbnail stays";
        }
    }
    t.V->SetViewX(10 * 44);
    t.V->Paint();
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(t.V->GetImageWidth(i) > 0, i >= 10 && i <= 13) << i;
}

TEST(MViewLoadOnDemand, PresetFrames)
{
    const auto& presets = Kxpresetim::kxgPresetImages();
    ASSERT_EQ(presets.size(), 4u);
    TempDir d;
    for (size_t i = 0; i < presets.size(); ++i)
        kxtest::WriteFileBytes(d.file("p" + std::to_string(i) + ".png"),
                               std::string(static_cast<const char*>(presets[i]->Data), size_t(presets[i]->Size)));
    std::string out;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " -c \"from PIL import Image\nfor i in range(4):\n"
                                 "    im = Image.open('" + d.path() + "p%d.png' % i); im.load(); "
                                 "print(im.size[0], im.size[1], im.mode)\"",
                                 &out),
              0);
    EXPECT_EQ(out, "162 159 RGBA\n112 100 RGB\n163 108 P\n150 150 P\n");

    QWidget parent;
    parent.resize(420, 200);
    auto* v = new TKestrixMView(nullptr, &parent);
    v->SetBorderStyle(bsNone);
    v->SetScrollBars(ssNone);
    v->SetBounds(0, 0, 400, 180);
    parent.show();
    QApplication::processEvents();
    v->SetPresetThumbnailFrame(7, clWhite, clRed);
    EXPECT_EQ(v->GetThumbWidth(), 100) << "no such preset: nothing changes";
    v->SetPresetThumbnailFrame(0, clWhite, clRed);
    EXPECT_EQ(v->GetThumbWidth(), 162);
    EXPECT_EQ(v->GetThumbHeight(), 159);
    EXPECT_EQ(v->GetPresetInnerRect(), Rect(18, 29, 140, 119));
    EXPECT_FALSE(v->GetShowText());
    EXPECT_EQ(v->GetStyle(), kxmsFlat);
    TKXBitmap green;
    green.Allocate(200, 100, kx24RGB);
    green.Fill(0x0000C000);
    for (int i = 0; i < 2; ++i)
        v->SetKXBitmap(v->AppendImage(), &green);
    v->SetSelectedItem(0);
    TBitmap shot;
    shot.SetPixelFormat(pf24bit);
    shot.SetSize(v->GetClientWidth(), v->GetClientHeight());
    v->PaintTo(&shot);
    auto px = [&](int Item, int X, int Y) {
        const uint8_t* p = shot.ScanLine(v->GetImageY(Item) + Y) + 3 * (v->GetImageX(Item) + X);
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    };
    for (int item : {0, 1}) {
        // 200 x 100 fits the 122 x 90 window as 122 x 61, centred in it.
        EXPECT_EQ(px(item, 18 + 61, 29 + 45), 0x00C000u);
        EXPECT_EQ(px(item, 18, 29 + 14), 0x00C000u);
        EXPECT_NE(px(item, 17, 29 + 45), 0x00C000u) << "nothing outside the window";
    }
    // Rendering with alpha may lose one step of 255.
    auto near = [](uint32_t A, uint32_t B) {
        for (int s = 0; s < 24; s += 8)
            if (std::abs(int((A >> s) & 255) - int((B >> s) & 255)) > 1)
                return false;
        return true;
    };
    EXPECT_PRED2(near, px(0, 8, 20), 0xFF0000u) << "the selected cell's frame takes the selected colour";
    EXPECT_PRED2(near, px(1, 8, 20), 0xFFFFFFu);
}
