// The processing component's hidden data, noise removal, comparison, edge and skew
// detection, density and Fourier transform methods.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "proc/compare.h"
#include "proc/edges.h"
#include "proc/fourier.h"
#include "proc/hiddendata.h"
#include "proc/kestrixproc.h"
#include "proc/kfill.h"
#include "proc/resample.h"

using namespace Kestrixproc;

// ---------------------------------------------------------------------------
// Hidden data

int TKestrixProc::WriteHiddenData(const void* Data, int Size)
{
    if (Size < -1 || !MakeConsistentBitmap({kx24RGB}) || FBitmap->GetPixelFormat() != kx24RGB)
        return 0;
    if (FAutoUndo)
        SaveUndoCaptioned("WriteHiddenData", kxuImage);
    const int stored = _KXWriteHidden(FBitmap, static_cast<const uint8_t*>(Data), Size);
    Update();
    DoFinishWork();
    return stored;
}

int TKestrixProc::WriteHiddenText(const std::string& Text)
{
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(Text.size()), INT32_MAX);
    return WriteHiddenData(Text.data(), static_cast<int>(n));
}

int TKestrixProc::ReadHiddenData(void* Data, int Size)
{
    if (!MakeConsistentBitmap({kx24RGB}) || FBitmap->GetPixelFormat() != kx24RGB)
        return 0;
    const int stored = _KXReadHidden(FBitmap, static_cast<uint8_t*>(Data), Size);
    DoFinishWork();
    return stored;
}

std::string TKestrixProc::ReadHiddenText()
{
    const int stored = ReadHiddenData(nullptr, 0);
    if (stored <= 0)
        return {};
    // A forged header may claim more than the image holds: never more than its capacity.
    const int64_t room = std::min<int64_t>(stored, std::max<int64_t>(_KXHiddenCapacity(FBitmap), 0));
    std::string text(static_cast<size_t>(room), '\0');
    int copied = 0;
    if (MakeConsistentBitmap({kx24RGB}) && FBitmap->GetPixelFormat() == kx24RGB)
        _KXReadHidden(FBitmap, reinterpret_cast<uint8_t*>(text.data()), static_cast<int>(room), &copied);
    DoFinishWork();
    text.resize(static_cast<size_t>(copied));
    return text;
}

int TKestrixProc::GetHiddenDataSpace()
{
    if (!MakeConsistentBitmap({kx24RGB}) || FBitmap->GetPixelFormat() != kx24RGB)
        return 0;
    return static_cast<int>(std::min<int64_t>(_KXHiddenCapacity(FBitmap), INT32_MAX));
}

void TKestrixProc::ClearHiddenText()
{
    const int space = GetHiddenDataSpace();
    if (space < 0)
        return;
    const std::vector<uint8_t> zeros(static_cast<size_t>(space));
    WriteHiddenData(zeros.data(), space);
    WriteHiddenData(nullptr, 0);
    DoFinishWork();
}

// ---------------------------------------------------------------------------
// Noise removal on 1-bit images

void TKestrixProc::RemoveIsolatedPixels(int PixelValue, int MaxCount)
{
    if (MaxCount == 0)
        return;
    ProcessSel({kx1g}, "RemoveIsolatedPixels", [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        _KXRemoveIsolatedPixels1Bit(b, x1, y1, x2, y2, PixelValue, MaxCount);
    });
}

void TKestrixProc::RemoveNoise(int Iterations, bool Invert)
{
    if (Iterations < 1 || !MakeConsistentBitmap({kx1g}) || FBitmap->GetPixelFormat() != kx1g)
        return;
    // The selection's box is cleaned as an image of its own and goes back through the mask.
    int x1, y1, x2, y2;
    TKXBitmap* proc = nullptr;
    TKXMask* mask = nullptr;
    if (!BeginImageProcessing({kx1g}, x1, y1, x2, y2, "RemoveNoise", proc, mask))
        return;
    _kf_kfill(proc, true, true, Iterations, 3, Invert);
    EndImageProcessing(proc, mask);
    DoFinishWork();
}

// ---------------------------------------------------------------------------
// Comparison

bool TKestrixProc::ComputeImageEquality(TKXBitmap* Bitmap, double& PSNRMin, double& PSNRMax, double& MSEMin,
                                        double& MSEMax, double& RMSEMin, double& RMSEMax, double& PAEMin,
                                        double& PAEMax, double& MAEMin, double& MAEMax)
{
    if (!MakeConsistentBitmap({}) || !Bitmap || FBitmap->GetPixelFormat() != kx24RGB ||
        Bitmap->GetPixelFormat() != kx24RGB || FBitmap->GetWidth() != Bitmap->GetWidth() ||
        FBitmap->GetHeight() != Bitmap->GetHeight())
        return false;
    bool equal = false;
    _KXComputeDiff(FBitmap, Bitmap, PSNRMin, PSNRMax, MSEMin, MSEMax, RMSEMin, RMSEMax, PAEMin, PAEMax, MAEMin,
                   MAEMax, equal);
    DoFinishWork();
    return equal;
}

double TKestrixProc::CompareWith(TKXBitmap* Bitmap, TKXBitmap* DiffBitmap)
{
    if (!MakeConsistentBitmap({}))
        return 0;
    const double result = KXCompareImages(FBitmap, Bitmap, DiffBitmap);
    DoFinishWork();
    return result;
}

// ---------------------------------------------------------------------------
// Edges, lines, skew and density

void TKestrixProc::EdgeDetect_ShenCastan(double Ratio, double Smooth, int WindowSize, int ThinFactor,
                                         bool DoHysteresis)
{
    ProcessWhole({kx24RGB}, "EdgeDetect", [&](TKXBitmap* b) {
        TProgressRec progress;
        progress.OnProgress = OnProgress;
        progress.Sender = this;
        _KXEdgeDetect_ShenCastan(b, b, Ratio, Smooth, WindowSize, ThinFactor, DoHysteresis, progress);
    });
}

double TKestrixProc::SkewDetection(double ResampleWidth, double AngleRange, double Resolution, bool EdgeDetect)
{
    return Analyse({kx1g, kx24RGB}, [&](TKXBitmap* b, int, int, int, int) {
        return _KXSkewDetection(b, ResampleWidth, AngleRange, Resolution, EdgeDetect, OnProgress, this);
    });
}

double TKestrixProc::SkewDetectionFine(double StartAngle, double Precision, double AngleRange, bool NoResample)
{
    return Analyse({kx1g, kx24RGB}, [&](TKXBitmap* b, int, int, int, int) {
        return _KXSkewDetectionFine(b, StartAngle, Precision, AngleRange, NoResample);
    });
}

int TKestrixProc::CalcOrientation()
{
    if (!MakeConsistentBitmap({}))
        return 0;
    const int result = _KXCalcOrientation(FBitmap);
    DoFinishWork();
    return result;
}

void TKestrixProc::CalcDensityHistogram(std::vector<int>& RowSums, std::vector<int>& ColumnSums, int RowScale,
                                        int ColumnScale)
{
    Analyse({}, [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        _CalcDensityHistogram(b, x1, y1, x2, y2, OnProgress, this, RowSums, ColumnSums, RowScale, ColumnScale);
        return 0.0;
    });
}

double TKestrixProc::Analyse(TKXPixelFormatSet Allowed,
                             const std::function<double(TKXBitmap*, int, int, int, int)>& Work)
{
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TKXBitmap* proc = nullptr;
    TKXMask* mask = nullptr;
    if (!BeginImageAnalysis(Allowed, x1, y1, x2, y2, proc, mask))
        return 0;
    double result;
    try {
        result = Work(proc, x1, y1, x2, y2);
    } catch (...) {
        EndImageAnalysis(proc);
        throw;
    }
    EndImageAnalysis(proc);
    DoFinishWork();
    return result;
}

// ---------------------------------------------------------------------------
// Fourier transform

std::unique_ptr<Kxfft::TKXFtImage> TKestrixProc::FTCreateImage(Kxfft::TKXFtImageType ImageType, int Width,
                                                               int Height)
{
    if (!MakeConsistentBitmap({kx24RGB}) || FBitmap->GetPixelFormat() != kx24RGB || FBitmap->IsEmpty())
        return nullptr;
    const int64_t iw = FBitmap->GetWidth(), ih = FBitmap->GetHeight();
    std::unique_ptr<TKXBitmap> copy;
    TKXBitmap* source = FBitmap;
    if (Width >= 0 || Height >= 0) {
        int64_t w = Width, h = Height;
        if (w < 0)
            w = h * iw / ih;
        else if (h < 0)
            h = w * ih / iw;
        if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX)
            return nullptr;
        copy = std::make_unique<TKXBitmap>(int(w), int(h), kx24RGB);
        _KXBmpStretchEx(FBitmap, copy.get());
        source = copy.get();
    }
    auto ft = std::make_unique<Kxfft::TKXFtImage>();
    ft->OnProgress = OnProgress;
    ft->BuildFT(source, ImageType);
    copy.reset();
    DoFinishWork();
    return ft;
}

void TKestrixProc::FTConvertFrom(Kxfft::TKXFtImage* FtImage)
{
    if (!FtImage || !MakeConsistentBitmap({}))
        return;
    FtImage->BuildBitmap(FBitmap);
    Update();
    DoFinishWork();
}

void TKestrixProc::FTDisplayFrom(Kxfft::TKXFtImage* FtImage)
{
    if (!FtImage || !MakeConsistentBitmap({}))
        return;
    FtImage->GetFTImage(FBitmap);
    Update();
    DoFinishWork();
}
