// Forged hidden headers and extreme parameters of the analysis routines: nothing reads or
// writes outside a buffer, nothing hangs.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "kestrixproc_support.h"
#include "platform/exceptions.h"
#include "proc/compare.h"
#include "proc/edges.h"
#include "proc/fourier.h"
#include "proc/hiddendata.h"
#include "proc/kestrixproc.h"
#include "proc/kfill.h"

using namespace Kestrixproc;
using kxproctest::Make;

namespace {

// Writes a header of marker 0 and Size straight into the lowest bits.
void ForgeHeader(TKXBitmap* b, int32_t Size)
{
    uint8_t header[8] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        header[4 + i] = uint8_t(uint32_t(Size) >> (8 * i));
    int64_t k = 0;
    for (int y = 0; y < b->GetHeight() && k < 64; ++y)
        for (int i = 0; i < b->GetWidth() * 3 && k < 64; ++i, ++k) {
            uint8_t& v = b->GetScanLine(y)[i];
            v = uint8_t((v & 0xFE) | ((header[k / 8] >> (k % 8)) & 1));
        }
}

TEST(HostileHiddenData, ForgedHeadersReadAtMostTheCarrier)
{
    for (int32_t size : {INT32_MAX, 299, 300, 30, 29, -1, -5, INT32_MIN}) {
        auto b = Make(10, 10, kx24RGB, uint32_t(size));
        ForgeHeader(b.get(), size);
        TKestrixProc p;
        p.SetKXBitmap(b.get());
        const int stored = p.ReadHiddenData(nullptr, 0);
        // Valid only below the carrier's byte count; the text never passes the capacity.
        EXPECT_EQ(stored, size < 300 ? size : 0) << size;
        EXPECT_LE(p.ReadHiddenText().size(), 29u) << size;
        std::vector<uint8_t> buf(8);
        p.ReadHiddenData(buf.data(), 8);
        p.ReadHiddenData(buf.data(), -3);
    }
    for (uint32_t seed = 1; seed < 200; ++seed) {
        auto b = Make(1 + int(seed % 13), 1 + int(seed % 7), kx24RGB, seed);
        int copied = -1;
        std::vector<uint8_t> buf(64);
        _KXReadHidden(b.get(), buf.data(), 64, &copied);
        EXPECT_GE(copied, 0);
        EXPECT_LE(copied, 64);
        _KXWriteHidden(b.get(), buf.data(), int(seed % 70) - 2);
    }
}

TEST(HostileAnalysis, ExtremeParametersOfNoiseRemovalAndComparison)
{
    auto b = Make(33, 21, kx1g, 3);
    for (int v : {INT_MIN, -1, 0, 1, INT_MAX}) {
        _KXRemoveIsolatedPixels1Bit(b.get(), INT_MIN, INT_MIN, INT_MAX, INT_MAX, v, v);
        _KXRemoveIsolatedPixels1Bit(b.get(), INT_MAX, INT_MAX, INT_MIN, INT_MIN, v, 9);
        _kf_kfill(b.get(), v & 1, v & 2, v, 3, v & 4);
        _kf_kfill(b.get(), true, false, 3, v, false);
    }
    _kf_kfill(b.get(), true, false, 300, 7, true);
    auto thin = Make(2, 40, kx1g, 4);
    _kf_kfill(thin.get(), true, true, 10, 5, false);

    auto img = Make(40, 30, kx24RGB, 5), pat = Make(6, 5, kx24RGB, 6);
    TRect r;
    for (double t : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::infinity(), -1.0, 2.0})
        for (int steps : {INT_MIN, -1, 0, 1, INT_MAX}) {
            try {
                KXPatternSearch(img.get(), pat.get(), r, t, steps);
            } catch (const EListError&) {
            }
        }
    TKXBitmap empty;
    EXPECT_THROW(KXPatternSearch(&empty, pat.get(), r, 0, 0), EListError);
    EXPECT_EQ(KXCompareImages(img.get(), &empty, &empty), 0);
}

TEST(HostileAnalysis, ExtremeParametersOfEdgesHoughAndSkew)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    TProgressRec progress;
    auto img = Make(23, 9, kx24RGB, 7);
    for (int ws : {1, 2, 51, 52, INT_MAX})
        for (int thin : {0, 1, 3, INT_MAX}) {
            TKXBitmap out;
            _KXEdgeDetect_ShenCastan(img.get(), &out, 0.5, 0.5, ws, thin, thin & 1, progress);
            EXPECT_EQ(out.GetPixelFormat(), kx1g);
        }
    for (double v : {nan, inf, -inf, -0.0, 1.0}) {
        TKXBitmap out;
        _KXEdgeDetect_ShenCastan(img.get(), &out, v, v, 7, 0, true, progress);
    }
    auto one = Make(1, 1, kx24RGB, 8);
    _KXEdgeDetect_ShenCastan(one.get(), one.get(), 0.9, 0.9, 7, 0, true, progress);
    EXPECT_TRUE(one->GetPixels_kx1g(0, 0));

    auto bw = Make(40, 30, kx1g, 9);
    for (double a : {nan, inf, -inf, -1.0, 0.0, 180.0, 1e300})
        for (double r : {nan, inf, -inf, 0.0, 0.1, 1.0, 1e300, -1e300})
            _iehough(bw.get(), progress, a, r);
    // An accumulator over the image limit is refused before it is allocated.
    const int64_t limit = kxgMaxImageBytes;
    kxgMaxImageBytes = 100000;
    EXPECT_THROW(_iehough(bw.get(), progress, 180, 0.1), EOutOfMemory);
    kxgMaxImageBytes = limit;

    for (double rw : {nan, -inf, 0.5, 1.0, 2.0, 1e300})
        for (bool e : {false, true}) {
            try {
                _KXSkewDetection(bw.get(), rw, 10, 1, e);
                _KXSkewDetection(img.get(), rw, 10, 1, e);
            } catch (const EOutOfMemory&) {
            }
        }
    for (double p : {nan, inf, -1.0, 0.0, 1e-300})
        EXPECT_EQ(_KXSkewDetectionFine(img.get(), 2.5, p, 10, true), 2.5);
    EXPECT_TRUE(std::isnan(_KXSkewDetectionFine(img.get(), nan, 1, 10, true)));
    EXPECT_EQ(_KXSkewDetectionFine(img.get(), 1, 1, inf, true), 1);
    _KXSkewDetectionFine(bw.get(), 0, 2, 10, false);
    auto g16 = Make(30, 20, kx16g, 3);
    _KXSkewDetectionFine(g16.get(), 0, 2, 10, true);
    _KXCalcOrientation(g16.get());

    std::vector<int> rows, cols;
    for (int v : {INT_MIN, -1, 0, INT_MAX}) {
        const int w = v == INT_MIN ? INT_MAX : -v;
        _CalcDensityHistogram(img.get(), v, v, w, w, {}, nullptr, rows, cols, v, v);
        _CalcDensityHistogram(img.get(), INT_MIN, INT_MIN, INT_MAX, INT_MAX, {}, nullptr, rows, cols, v, v);
    }
}

TEST(HostileAnalysis, HugeFourierRequestsAreRefusedBeforeAllocating)
{
    auto img = Make(300, 200, kx24RGB, 10);
    Kxfft::TKXFtImage ft;
    const int64_t limit = kxgMaxImageBytes;
    kxgMaxImageBytes = 512 * 512 * 8 - 1;  // one grey plane of 512 x 512 does not fit
    EXPECT_THROW(ft.BuildFT(img.get(), Kxfft::kxitGrayscale), EOutOfMemory);
    kxgMaxImageBytes = limit;
    EXPECT_EQ(ft.GetPlane(3), nullptr);
    EXPECT_THROW(Kxfft::TKXComplexPlane(int64_t(1) << 40), EOutOfMemory);
    TKestrixProc p;
    p.SetKXBitmap(img.get());
    EXPECT_THROW(p.FTCreateImage(Kxfft::kxitRGB, INT_MAX, -1), EOutOfMemory);
    for (int v : {INT_MIN, -1, 0, INT_MAX}) {
        const int w = v == INT_MIN ? INT_MAX : -v;
        ft.HiPass(v);
        ft.LoPass(v);
        ft.ClearZone(v, v, w, INT_MAX);
        ft.GetComplexImage(v, w);
        TKXBitmap out;
        ft.BuildBitmap(&out);
        ft.GetFTImage(&out);
    }
    Kxfft::TKXFtImage unknown;
    unknown.BuildFT(img.get(), Kxfft::TKXFtImageType(7));
    TKXBitmap out;
    unknown.BuildBitmap(&out);
    EXPECT_TRUE(out.IsEmpty());
}

}  // namespace
