// TIFF loads on job threads: two components with their own views load an LZW and a G4
// file at once; each image equals the same file loaded on the calling thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <string>

#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "test_support.h"
#include "view/kestrixview.h"

using kxtest::TempDir;

namespace {

// A Pillow picture put through tiffcp with Compression (several strips).
std::string MakeTIFF(const TempDir& D, const std::string& Name, const std::string& Mode, const std::string& Compression)
{
    const std::string src = D.file(Name + "_src.tif"), out = D.file(Name + ".tif");
    const std::string py = std::string(kxtest::kPython) +
                           " -c 'from PIL import Image; Image.effect_mandelbrot((400, 300), (-2, -1.2, 1, 1.2), 60)"
                           ".convert(\"" + Mode + "\").save(\"" + src + "\")'";
    EXPECT_EQ(kxtest::RunCommand(py), 0);
    EXPECT_EQ(kxtest::RunCommand("tiffcp -r 16 -c " + Compression + " " + src + " " + out), 0);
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

TEST(TIFFJobs, TwoViewsLoadInParallelAsOnTheCallingThread)
{
    TempDir d;
    const std::string files[2] = {MakeTIFF(d, "lzw", "RGB", "lzw"), MakeTIFF(d, "g4", "1", "g4")};
    QWidget parent;
    TKestrixView* views[2] = {new TKestrixView(nullptr, &parent), new TKestrixView(nullptr, &parent)};
    int finished = 0;
    for (TKestrixView* v : views) {
        v->SetOnFinishWork([&](TObject*) { ++finished; });
        v->GetKestrixIO()->SetAsyncMode(true);
    }
    EXPECT_EQ(views[0]->GetKestrixIO()->LoadFromFileTIFF(files[0]), -1);
    EXPECT_EQ(views[1]->GetKestrixIO()->LoadFromFileTIFF(files[1]), -1);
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
        EXPECT_EQ(io->GetParams()->FILETYPE, ioTIFF);
        TKXBitmap sync;
        TKestrixIO plain;
        plain.SetAttachedKXBitmap(&sync);
        EXPECT_EQ(plain.LoadFromFileTIFF(files[i]), 1);
        EXPECT_FALSE(plain.Aborting);
        EXPECT_TRUE(SameImage(views[i]->GetKXBitmap(), &sync));
    }
    EXPECT_EQ(views[1]->GetKXBitmap()->GetPixelFormat(), kx1g);
    EXPECT_EQ(views[0]->GetKestrixIO()->GetParams()->TIFF_COMPRESSION, ioTIFF_LZW);
    EXPECT_EQ(views[1]->GetKestrixIO()->GetParams()->TIFF_COMPRESSION, ioTIFF_G4FAX);
    delete views[0];
    delete views[1];
}
