// The geometry on several threads, run again under the thread sanitizer: the interpolating
// rotation's row team at several thread counts on an image kept in a file, and the EXIF
// orientation fix of TIFF loads on four threads while the rotation mode changes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codecs/tiff/tiff_support.h"
#include "core/bitmap.h"
#include "kestrixproc_support.h"
#include "proc/geometry.h"
#include "test_support.h"

using namespace Kestrixproc;

TEST(GeometryThreads, QualityRotationIsTheSameAtAnyThreadCount)
{
    kxtest::TempDir dir;
    const kxtest::ThresholdScope fileKept(0, dir.path());
    for (TKXAntialiasMode mode : {kxrBilinear, kxrBicubic}) {
        std::string first;
        for (int threads : {1, 2, 8}) {
            kxproctest::Img b = kxproctest::Make(97, 61, kx24RGB, 12);
            ASSERT_EQ(b->GetLocation(), kxFile);
            std::vector<int> reports;
            _KXQRotate(b.get(), 33.3, clYellow, mode, [&](TObject*, int per) { reports.push_back(per); }, nullptr,
                       threads);
            ASSERT_EQ(reports.size(), size_t(b->GetHeight()));  // from the calling thread, in order
            EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
            const std::string got = kxproctest::Dump(b.get());
            if (first.empty())
                first = got;
            EXPECT_TRUE(got == first) << "mode " << mode << ", " << threads << " threads";
        }
        kxproctest::Img g = kxproctest::Make(40, 30, kx8g, 3), g2 = kxproctest::Copy(g.get());
        _KXQRotate8(g.get(), -17, 9, mode, 1);
        _KXQRotate8(g2.get(), -17, 9, mode, 8);
        EXPECT_TRUE(kxproctest::Dump(g.get()) == kxproctest::Dump(g2.get()));
    }
}

TEST(GeometryThreads, OrientationFixOfParallelTiffLoads)
{
    constexpr int W = 9, H = 5;
    std::string data;
    for (int i = 0; i < W * H; ++i)
        data.push_back(char(i * 5));
    kxtifftest::TPage page = kxtifftest::GreyPage(W, H, 8, 1, data);
    page.Short(274, {6});
    const std::string tiff = kxtifftest::BuildTIFF({page});

    std::atomic<bool> stop{false};
    std::thread modes([&] {
        for (int i = 0; !stop.load(); ++i)
            KXSetRotMode(i % 3);
    });
    std::vector<std::unique_ptr<kxtifftest::TRead>> reads(4);
    std::vector<std::thread> loads;
    for (auto& r : reads)
        loads.emplace_back([&r, &tiff] {
            for (int k = 0; k < 20; ++k) {
                r = std::make_unique<kxtifftest::TRead>();
                std::string copy = tiff;
                TKXMemStream s(copy.data(), static_cast<int64_t>(copy.size()));
                std::atomic<bool> aborting{false};
                TProgressRec progress;
                progress.Aborting = &aborting;
                r->Params.TIFF_ENABLEADJUSTORIENTATION = true;
                Tiffilt::TIFFReadStream(&r->Bitmap, &s, r->Pages, &r->Params, progress, false, r->Mask, false, false,
                                        false);
            }
        });
    for (std::thread& t : loads)
        t.join();
    stop = true;
    modes.join();
    KXSetRotMode(0);
    for (auto& r : reads) {
        // A quarter turn clockwise: (x, y) of the result is (y, H - 1 - x) of the page.
        ASSERT_EQ(r->Bitmap.GetWidth(), H);
        ASSERT_EQ(r->Bitmap.GetHeight(), W);
        for (int y = 0; y < W; ++y)
            for (int x = 0; x < H; ++x)
                ASSERT_EQ(r->Bitmap.GetPixels(x, y).g, uint8_t(((H - 1 - x) * W + y) * 5)) << x << "," << y;
    }
}
