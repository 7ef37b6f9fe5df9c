// Colour-managed loads on job threads: two components with their own views load JPEGs that
// carry an a98 profile at once; each image equals the same file loaded on the calling thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <string>

#include "codecs/convertcolor.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "test_support.h"
#include "view/kestrixview.h"

using kxtest::TempDir;

namespace {

std::string MakeJpeg(const TempDir& D, const std::string& Name, int W, int H)
{
    const std::string out = D.file(Name + ".jpg");
    const std::string py = std::string(kxtest::kPython) + " -c 'from PIL import Image; " +
                           "Image.effect_mandelbrot((" + std::to_string(W) + ", " + std::to_string(H) +
                           "), (-2, -1.2, 1, 1.2), 60).convert(\"RGB\").save(\"" + out +
                           "\", quality=90, icc_profile=open(\"/usr/share/color/icc/ghostscript/a98.icc\", \"rb\").read())'";
    EXPECT_EQ(kxtest::RunCommand(py), 0);
    return out;
}

bool SameImage(TKXBitmap* A, TKXBitmap* B)
{
    if (A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight() ||
        A->GetPixelFormat() != B->GetPixelFormat() || A->GetWidth() < 1)
        return false;
    for (int y = 0; y < A->GetHeight(); ++y)
        for (int x = 0; x < A->GetWidth(); ++x)
            if (!(A->GetPixels(x, y) == B->GetPixels(x, y)))
                return false;
    return true;
}

}  // namespace

TEST(ICCJobs, TwoViewsConvertThroughTheirProfilesAtOnce)
{
    TempDir d;
    const std::string files[2] = {MakeJpeg(d, "a", 640, 480), MakeJpeg(d, "b", 500, 700)};
    const bool old = Kestrixio::kxgEnableCMS;
    Kestrixio::kxgEnableCMS = true;
    QWidget parent;
    TKestrixView* views[2] = {new TKestrixView(nullptr, &parent), new TKestrixView(nullptr, &parent)};
    int finished = 0;
    for (TKestrixView* v : views) {
        v->SetOnFinishWork([&](TObject*) { ++finished; });
        v->GetKestrixIO()->SetAsyncMode(true);
    }
    views[0]->GetKestrixIO()->LoadFromFileJpeg(files[0]);
    views[1]->GetKestrixIO()->LoadFromFileJpeg(files[1]);
    QElapsedTimer t;
    t.start();
    while (finished < 2 && t.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(finished, 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(files[i]);
        TKestrixIO* io = views[i]->GetKestrixIO();
        io->WaitThreads(false);
        EXPECT_FALSE(io->Aborting);
        EXPECT_TRUE(io->GetParams()->GetInputICC()->GetHasConverted());
        EXPECT_LT(io->GetParams()->JPEG_MARKERLIST.IndexOf(226), 0);
        TKXBitmap sync;
        TKestrixIO plain;
        plain.SetAttachedKXBitmap(&sync);
        plain.LoadFromFileJpeg(files[i]);
        EXPECT_FALSE(plain.Aborting);
        EXPECT_TRUE(SameImage(views[i]->GetKXBitmap(), &sync));
    }
    delete views[0];
    delete views[1];
    Kestrixio::kxgEnableCMS = old;
}
