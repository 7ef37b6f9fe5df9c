// The processing component's methods: each prepares the working image through the frame
// and calls its free worker.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/lists.h"
#include "core/mask.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "proc/channels.h"
#include "proc/histogram.h"
#include "proc/kestrixproc.h"
#include "proc/merge.h"
#include "proc/quantizer.h"
#include "proc/reduce.h"
#include "proc/resample.h"

using namespace Kestrixproc;

namespace {

std::string Joined(int a, int b)
{
    return std::to_string(a) + "," + std::to_string(b);
}

}  // namespace

// ---------------------------------------------------------------------------
// Colour channels

std::unique_ptr<TKXBitmap> TKestrixProc::GetRGBChannel(int Channel)
{
    if (!MakeConsistentBitmap({kx24RGB}))
        return nullptr;
    std::unique_ptr<TKXBitmap> result = _GetRGBChannel(FBitmap, Channel, OnProgress, this);
    DoFinishWork();
    return result;
}

std::unique_ptr<TKXBitmap> TKestrixProc::GetHSVChannel(int Channel)
{
    if (!MakeConsistentBitmap({kx24RGB}))
        return nullptr;
    std::unique_ptr<TKXBitmap> result = _GetHSVChannel(FBitmap, Channel, OnProgress, this);
    DoFinishWork();
    return result;
}

void TKestrixProc::GetRGBChannelAll(TKXBitmap* RedBitmap, TKXBitmap* GreenBitmap, TKXBitmap* BlueBitmap)
{
    if (!MakeConsistentBitmap({kx24RGB}))
        return;
    _GetRGBChannelAll(FBitmap, RedBitmap, GreenBitmap, BlueBitmap, OnProgress, this);
    DoFinishWork();
}

void TKestrixProc::GetHSVChannelAll(TKXBitmap* HueBitmap, TKXBitmap* SatBitmap, TKXBitmap* ValBitmap)
{
    if (!MakeConsistentBitmap({kx24RGB}))
        return;
    _GetHSVChannelAll(FBitmap, HueBitmap, SatBitmap, ValBitmap, OnProgress, this);
    DoFinishWork();
}

void TKestrixProc::DisposeChannels(const std::string& Order)
{
    ProcessSel({kx24RGB}, "DisposeChannels",
               [&](TKXBitmap* b, int, int, int, int) { _DisposeChannels(b, Order, OnProgress, this); });
}

void TKestrixProc::ShiftChannel(int DX, int DY, int Channel, int Fill)
{
    ProcessSel({kx24RGB}, "ShiftChannel",
               [&](TKXBitmap* b, int, int, int, int) { KXShift(b, DX, DY, Channel, Fill, OnProgress, this); });
}

// ---------------------------------------------------------------------------
// Colour reduction

void TKestrixProc::ConvertToGray()
{
    ProcessSel({}, "ConvertToGray", [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        _ConvertToGray(b, x1, y1, x2, y2, OnProgress, this);
    });
}

void TKestrixProc::Negative()
{
    ProcessSel({}, "Negative",
               [&](TKXBitmap* b, int x1, int y1, int x2, int y2) { _Negative(b, x1, y1, x2, y2, OnProgress, this); });
}

void TKestrixProc::ConvertToColors(int NColors, TRGB* Palette, int PaletteLen, TKXDitherMethod DitherMethod,
                                   const std::string& Caption)
{
    if (!Palette)
        PaletteLen = 0;
    ProcessWhole({kx24RGB}, Caption, [&](TKXBitmap* b) {
        if (NColors < 3) {
            if (PaletteLen > 0)
                Palette[0] = CreateRGB(0, 0, 0);
            if (PaletteLen > 1)
                Palette[1] = CreateRGB(255, 255, 255);
            TProgressRec progress;
            progress.OnProgress = OnProgress;
            progress.Sender = this;
            if (DitherMethod == kxThreshold)
                _ConvertToBWThreshold(b, -1, progress);
            else
                _ConvertToBWOrdered(b, progress);
        } else if (NColors <= 1024) {
            _ConvertToEx(b, NColors, Palette, PaletteLen, OnProgress, this);
        }
    });
}

void TKestrixProc::ConvertTo(int NColors, TKXDitherMethod DitherMethod)
{
    ConvertToColors(NColors, nullptr, 0, DitherMethod, "ConvertTo " + std::to_string(NColors));
}

void TKestrixProc::ConvertToPalette(int NColors, TRGB* Palette, int PaletteLen, TKXDitherMethod DitherMethod)
{
    if (NColors == 0)
        return;
    ConvertToColors(NColors, Palette, PaletteLen, DitherMethod, "ConvertToPalette");
}

void TKestrixProc::ConvertToBWOrdered()
{
    ProcessWhole({kx24RGB}, "ConvertToBWOrdered", [&](TKXBitmap* b) {
        TProgressRec progress;
        progress.OnProgress = OnProgress;
        progress.Sender = this;
        _ConvertToBWOrdered(b, progress);
    });
}

void TKestrixProc::ConvertToBWThreshold(int Threshold)
{
    ProcessWhole({kx24RGB}, "ConvertToBWThreshold " + std::to_string(Threshold), [&](TKXBitmap* b) {
        TProgressRec progress;
        progress.OnProgress = OnProgress;
        progress.Sender = this;
        _ConvertToBWThreshold(b, Threshold, progress);
    });
}

void TKestrixProc::ConvertTo24Bit()
{
    ProcessWhole({kx1g}, "ConvertTo24Bit", [&](TKXBitmap* b) {
        TKXBitmap copy;
        copy.Assign(b);
        TProgressRec progress;
        progress.OnProgress = OnProgress;
        progress.Sender = this;
        _Conv1to24Ex(&copy, b, progress);
    });
}

void TKestrixProc::ConvertToBW_FloydSteinberg()
{
    ProcessWhole({kx24RGB}, "ConvertToBW_FloyedSteinberg", [&](TKXBitmap* b) { _KXfsdither(b, OnProgress, this); });
}

// ---------------------------------------------------------------------------
// Analysis

void TKestrixProc::CalcImagePalette(TRGB* Palette, int PaletteLen, int MaxCol)
{
    if (!Palette || PaletteLen <= 0)
        return;
    if (!MakeConsistentBitmap({kx24RGB}) || FBitmap->GetPixelFormat() != kx24RGB)
        return;
    TKXQuantizer quantizer(FBitmap, Palette, PaletteLen, MaxCol, -1, 0);
}

void TKestrixProc::GetHistogram(PHistogram Hist)
{
    if (!Hist || !MakeConsistentBitmap({kx24RGB}))
        return;
    int x1, y1, x2, y2, polyCount;
    TPoint* poly;
    TKXMask* mask;
    GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
    _GetHistogram(FBitmap, Hist, x1, y1, x2, y2, mask);
}

int TKestrixProc::CalcImageNumColors()
{
    if (!MakeConsistentBitmap({}))
        return 0;
    switch (FBitmap->GetPixelFormat()) {
    case kx1g:
        return 2;
    case kx24RGB: {
        int x1, y1, x2, y2, polyCount;
        TPoint* poly;
        TKXMask* mask;
        GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
        return _GetImageNumColors(FBitmap, x1, y1, x2, y2);
    }
    default:
        return 0;
    }
}

double TKestrixProc::GetDominantColor(TRGB& Color)
{
    if (!MakeConsistentBitmap({}) || FBitmap->IsEmpty())
        return -1;
    const int w = FBitmap->GetWidth(), h = FBitmap->GetHeight();
    const double pixels = static_cast<double>(w) * h;
    double result = -1;
    if (FBitmap->GetPixelFormat() == kx1g) {
        TGrayHistogram counts;
        _GetGrayHistogram(FBitmap, counts);
        // Ties go to white.
        if (counts[1] < counts[0]) {
            Color = CreateRGB(0, 0, 0);
            result = counts[0] / pixels * 100;
        } else {
            Color = CreateRGB(255, 255, 255);
            result = counts[1] / pixels * 100;
        }
    } else if (FBitmap->GetPixelFormat() == kx24RGB) {
        THash1 hash(13);
        std::vector<int64_t> counts;  // per colour, indexed by the value stored with its key
        std::vector<TColor> colors;
        TKXAccessGuard readOnly(FBitmap, kxdRead);
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const TRGB*>(FBitmap->GetScanLine(y));
            for (int x = 0; x < w; ++x) {
                const TColor key = TRGB2TColor(row[x]);
                int32_t index = 0;
                THash1Item* item = nullptr;
                if (hash.Insert2(key, index, item)) {
                    hash.SetValue(index, item, static_cast<intptr_t>(counts.size()));
                    counts.push_back(1);
                    colors.push_back(key);
                } else {
                    ++counts[static_cast<size_t>(hash.GetValue(index, item))];
                }
            }
        }
        // The first colour with the highest count in the table's order wins.
        int64_t best = 0;
        TColor bestColor = 0;
        for (bool more = hash.IterateBegin(); more; more = hash.IterateNext()) {
            const auto i = static_cast<size_t>(hash.IterateGetValue());
            if (i < counts.size() && counts[i] > best) {
                best = counts[i];
                bestColor = colors[i];
            }
        }
        Color = TColor2TRGB(bestColor);
        result = best / pixels * 100;
    }
    DoFinishWork();
    return result;
}

void TKestrixProc::SetTransparentColors(TRGB MinColor, TRGB MaxColor, int Alpha)
{
    ProcessSel({}, "SetTransparentColors", [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        _SetTransparentColors(b, x1, y1, x2, y2, MinColor, MaxColor, Alpha, OnProgress, this);
    });
}

// ---------------------------------------------------------------------------
// Resampling

void TKestrixProc::ResampleTo(TKXBitmap* Dest, int NewWidth, int NewHeight, TResampleFilter Filter)
{
    if (!Dest || !MakeConsistentBitmap({}) || FBitmap->GetWidth() <= 0 || FBitmap->GetHeight() <= 0)
        return;
    if (FAutoUndo)
        SaveUndoCaptioned("Resample " + Joined(NewWidth, NewHeight), kxuImage);
    int w = 0, h = 0;
    if (!_KXResampleSize(FBitmap->GetWidth(), FBitmap->GetHeight(), NewWidth, NewHeight, w, h))
        return;
    const TKXPixelFormat pf = FBitmap->GetPixelFormat();
    // Refuse a size the image record cannot hold before Dest is touched. The filters write
    // grey 1-bit and 8-bit sources as kx24RGB, so those are counted at 24 bits.
    int bits = KXPixelFormatBitCount[pf];
    if (Filter != rfNone && bits < 24)
        bits = 24;
    const int64_t rowLen = Kxcoreutils::KXBitmapRowLen(w, bits, Dest->GetBitAlignment());
    if (rowLen <= 0 || rowLen > INT32_MAX || rowLen > kxgMaxImageBytes / h)
        throw EOutOfMemory("Image too large: " + std::to_string(w) + " x " + std::to_string(h));
    if (Dest == FBitmap) {
        // Resampling onto itself goes through a copy.
        TKXBitmap result;
        result.Allocate(w, h, pf);
        _KXResampleKXBitmap(FBitmap, &result, Filter, OnProgress, this);
        FBitmap->Assign(&result);
        Update();
    } else {
        Dest->Allocate(w, h, pf);
        _KXResampleKXBitmap(FBitmap, Dest, Filter, OnProgress, this);
    }
    DoFinishWork();
}

void TKestrixProc::Resample(int NewWidth, int NewHeight, TResampleFilter Filter)
{
    if (!FBitmap || FBitmap->GetWidth() <= 0 || FBitmap->GetHeight() <= 0)
        return;
    TKXBitmap result;
    ResampleTo(&result, NewWidth, NewHeight, Filter);
    // Nothing resampled (both sides negative): the image stays as it is.
    if (!result.IsEmpty())
        FBitmap->Assign(&result);
    Update();
    DoFinishWork();
}

// ---------------------------------------------------------------------------
// Merging and thresholds

void TKestrixProc::MergeKXBitmap(TKXBitmap* Bitmap, int Percent)
{
    ProcessSel({kx24RGB}, "Merge " + std::to_string(Percent), [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        _Merge(b, Bitmap, Percent, x1, y1, x2, y2, OnProgress, this);
    });
}

void TKestrixProc::Merge(TBitmap* Bitmap, int Percent)
{
    // Merging the attached bitmap with itself reads a copy, not the rows being written.
    TBitmap copy;
    if (Bitmap && Bitmap == FAttachedBitmap) {
        copy.Assign(Bitmap);
        Bitmap = &copy;
    }
    {
        TKXBitmap wrapper;
        wrapper.EncapsulateTBitmap(Bitmap, true);
        MergeKXBitmap(&wrapper, Percent);
    }
    DoFinishWork();
}

void TKestrixProc::Threshold(TRGB DownLimit, TRGB UpLimit, TRGB DownVal, TRGB UpVal)
{
    ProcessSel({kx24RGB}, "Threshold", [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        _Threshold(b, DownLimit, UpLimit, DownVal, UpVal, x1, y1, x2, y2, OnProgress, this);
    });
}

void TKestrixProc::Threshold2(int DownLimit, int UpLimit, bool Red, bool Green, bool Blue)
{
    ProcessSel({kx24RGB}, "Threshold2", [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        _Threshold2(b, DownLimit, UpLimit, Red, Green, Blue, x1, y1, x2, y2, OnProgress, this);
    });
}

void TKestrixProc::CastColorRange(TRGB BeginColor, TRGB EndColor, TRGB CastColor)
{
    ProcessSel({kx24RGB}, "CastColorRange", [&](TKXBitmap* b, int x1, int y1, int x2, int y2) {
        _CastColorRange(b, BeginColor, EndColor, CastColor, x1, y1, x2, y2, OnProgress, this);
    });
}

void TKestrixProc::CastColor(int X, int Y, TRGB Color, int Tolerance)
{
    ProcessSel({kx24RGB}, "CastColor", [&](TKXBitmap* b, int, int, int, int) {
        KXCastColor(b, X, Y, Color, Tolerance, OnProgress, this);
    });
}

void TKestrixProc::CastAlpha(int X, int Y, int Alpha, int Tolerance)
{
    ProcessSel({kx24RGB}, "CastAlpha", [&](TKXBitmap* b, int, int, int, int) {
        KXCastAlpha(b, X, Y, Alpha, Tolerance, OnProgress, this);
    });
}
