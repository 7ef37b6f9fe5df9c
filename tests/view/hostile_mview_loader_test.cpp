// The thumbnail view's loads on demand fed broken files and odd names: every item ends with
// its picture or the placeholder, at once and through background jobs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <string>
#include <vector>

#include "core/bitmap.h"
#include "mview_loads_support.h"
#include "test_support.h"
#include "view/kestrixmview.h"

using kxtest::TempDir;

namespace {

// A valid file of each kind, then broken copies of them.
void MakeBrokenFolder(const TempDir& D)
{
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " -c \"from PIL import Image\nim = Image.new('RGB', "
                                 "(64, 48), (10, 200, 30))\nfor e in ('jpg', 'png', 'gif', 'tif', 'bmp'):\n    im.save('" +
                                 D.path() + "ok.' + e)\""),
              0);
    for (const char* e : {"jpg", "png", "gif", "tif", "bmp"}) {
        const std::string ok = kxtest::ReadFileBytes(D.file(std::string("ok.") + e));
        kxtest::WriteFileBytes(D.file(std::string("half.") + e), ok.substr(0, ok.size() / 2));
        kxtest::WriteFileBytes(D.file(std::string("head.") + e), ok.substr(0, 12));
        kxtest::WriteFileBytes(D.file(std::string("empty.") + e), "");
        std::string flipped = ok;
        for (size_t i = 10; i < flipped.size(); i += 7)
            flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
        kxtest::WriteFileBytes(D.file(std::string("noise.") + e), flipped);
    }
    // A GIF whose screen claims 65535 x 65535 pixels.
    std::string gif = kxtest::ReadFileBytes(D.file("ok.gif"));
    gif[6] = gif[7] = gif[8] = gif[9] = static_cast<char>(0xFF);
    kxtest::WriteFileBytes(D.file("huge.gif"), gif);
}

}  // namespace

TEST(HostileMViewLoader, BrokenFilesGetThePlaceholder)
{
    TempDir d;
    MakeBrokenFolder(d);
    for (int pool : {0, 3}) {
        SCOPED_TRACE(pool);
        QWidget parent;
        parent.resize(900, 400);
        auto* v = new TKestrixMView(nullptr, &parent);
        v->SetScrollBars(ssNone);
        v->SetBounds(0, 0, 880, 380);
        v->SetThumbWidth(60);
        v->SetThumbHeight(60);
        v->SetGridWidth(-1);
        v->SetThreadPoolSize(pool);
        v->SetStoreType(pool ? kxtThumb : kxtNormal);
        parent.show();
        QApplication::processEvents();
        v->FillFromDirectory(d.path());
        ASSERT_EQ(v->GetImageCount(), 26);
        v->Deselect();
        QElapsedTimer t;
        t.start();
        bool all = false;
        while (!all && t.elapsed() < 60000) {
            v->Paint();
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            all = true;
            for (int i = 0; i < v->GetImageCount(); ++i)
                all = all && v->GetImageWidth(i) > 0;
        }
        EXPECT_TRUE(all) << "every item has its picture or the placeholder";
        for (int i = 0; i < v->GetImageCount(); ++i)
            if (v->GetImageFileName(i).find("/ok.") != std::string::npos) {
                EXPECT_EQ(v->GetImageOriginalWidth(i), 64) << v->GetImageFileName(i);
            }
    }
}

TEST(HostileMViewLoader, OddFrameNamesAndTruncatedMultiFrameFiles)
{
    TempDir d;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " -c \"from PIL import Image\nfr = [Image.new('RGB', "
                                 "(20, 10), (40 * k, 0, 0)) for k in range(4)]\nfr[0].save('" +
                                 d.file("a.gif") + "', save_all=True, append_images=fr[1:])\nfr[0].save('" +
                                 d.file("a.tif") + "', save_all=True, append_images=fr[1:])\""),
              0);
    for (const char* e : {"gif", "tif"}) {
        const std::string all = kxtest::ReadFileBytes(d.file(std::string("a.") + e));
        kxtest::WriteFileBytes(d.file(std::string("cut.") + e), all.substr(0, all.size() * 2 / 3));
    }
    QWidget parent;
    parent.resize(600, 100);
    auto* v = new TKestrixMView(nullptr, &parent);
    v->SetBounds(0, 0, 580, 80);
    v->SetThumbWidth(40);
    v->SetThumbHeight(40);
    parent.show();
    QApplication::processEvents();
    for (const char* name : {"cut.gif", "cut.tif", "gone.gif"}) {
        SCOPED_TRACE(name);
        v->LoadFromFileOnDemand(d.file(name));
        v->Paint();
        for (int i = 0; i < v->GetImageCount(); ++i)
            EXPECT_GT(v->GetImageWidth(i), 0) << i;
    }
    v->Clear();
    // Stored width: 20 for a frame read, 40 for the placeholder, 0 for an item without a
    // file name (nothing to load).
    const struct {
        std::string Name;
        int Width;
    } cases[] = {{d.file("a.gif") + "::", 20},           {d.file("a.gif") + "::abc", 20},
                 {d.file("a.gif") + "::-1", 40},         {d.file("a.gif") + "::4", 40},
                 {d.file("a.gif") + "::2147483647", 40}, {"::3", 0},
                 {"::", 0},                              {d.file("a.tif") + "::3::1", 20},
                 {d.file("a.txt") + "::0", 40},          {d.file("cut.tif") + "::3", -1}};
    for (const auto& c : cases)
        v->SetImageFileName(v->AppendImage(), c.Name);
    v->SetThreadPoolSize(2);
    v->Deselect();
    v->Paint();
    for (int i = 0; i < v->GetImageCount(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        if (cases[i].Width >= 0) {
            EXPECT_EQ(v->GetImageWidth(i), cases[i].Width);
        }
    }
    EXPECT_EQ(v->GetImageFileName(3), d.file("a.gif") + "::4");
    v->SetPresetThumbnailFrame(-1, clWhite, clRed);
    v->SetPresetThumbnailFrame(4, clWhite, clRed);
    EXPECT_EQ(v->GetThumbWidth(), 40) << "no such preset";
}

// A folder of files cut short and broken by outside tools, shown as a photo browser shows it
// (loaded while painting), and the frames of a multi-page TIFF and of a GIF animation cut
// inside their last page and frame, shown on demand: each item holds what the one-image load
// reads of its file or frame, the rows of a file cut short among them; the mark only where
// nothing was read.
TEST(HostileMViewLoader, FilesCutShortKeepTheirRows)
{
    TempDir d;
    ASSERT_TRUE(kxmviewloads::MakeCutFolder(d, [](const std::string&) { return true; }));
    kxmviewloads::LoaderView t(1000, 800, 40);
    TKestrixMView* v = t.V;
    v->SetThreadPoolSize(0);
    std::vector<int> wrong;
    v->OnWrongImage = [&](TObject*, TKXBitmap*, int Index, bool&) { wrong.push_back(Index); };
    v->FillFromDirectory(d.path());
    ASSERT_GE(v->GetImageCount(), 60);
    v->Deselect();
    v->Paint();
    const std::vector<int> marked = kxmviewloads::ExpectAsLoadedAlone(*v, wrong);
    int cut = 0;
    for (int i = 0; i < v->GetImageCount(); ++i) {
        const std::string name = v->GetImageFileName(i).substr(d.path().size());
        if (name.rfind("data.", 0) == 0) {
            ++cut;
            EXPECT_EQ(std::count(marked.begin(), marked.end(), i), 0) << name << " shows the mark";
        }
    }
    EXPECT_GE(cut, 15);

    ASSERT_EQ(kxtest::RunCommand(
                  std::string(kxtest::kPython) + " -c \"import subprocess\nimport numpy as np\nfrom PIL import Image\n"
                  "fr = [Image.fromarray(np.random.default_rng(k).integers(0, 256, (40, 60, 3), dtype=np.uint8)) for k in range(3)]\n"
                  "fr[0].save('" + d.file("pages.tif") + "', save_all=True, append_images=fr[1:])\nnames = []\n"
                  "for k in range(3):\n    names.append('" + d.path() + "f%d.gif' % k)\n    fr[k].convert('P').save(names[-1])\n"
                  "subprocess.run(['gifsicle', '--no-warnings', '-o', '" + d.file("frames.gif") + "'] + names, check=True)\""),
              0);
    for (const char* name : {"pages.tif", "frames.gif"}) {
        SCOPED_TRACE(name);
        const std::string whole = kxtest::ReadFileBytes(d.file(name));
        // The last page or frame holds about a third of the file: a sixth goes.
        kxtest::WriteFileBytes(d.file(std::string("cut-") + name), whole.substr(0, whole.size() * 5 / 6));
        wrong.clear();
        v->LoadFromFileOnDemand(d.file(std::string("cut-") + name));
        ASSERT_EQ(v->GetImageCount(), 3) << "the frame cut short is one";
        v->Paint();
        EXPECT_EQ(kxmviewloads::ExpectAsLoadedAlone(*v, wrong), std::vector<int>{});
    }
}
