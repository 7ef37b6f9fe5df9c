// The transition engine: composes frames between a source and a target picture, shows them
// on its view on a 1 ms timer in time with the wall clock, or renders them on request.
#include "proc/transitions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <QTimer>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/kxfuncs.h"
#include "core/kxview.h"
#include "platform/bitmap.h"
#include "proc/transition_routines.h"

namespace kxtransitions_engine {

// Frames wider or higher than this are refused, so that every coordinate the routines
// compute (at most a few times a side) stays far inside 32 bits.
constexpr int64_t kMaxFrameSide = int64_t(1) << 24;

bool FrameSizeAcceptable(int64_t W, int64_t H)
{
    if (W < 1 || H < 1 || W > kMaxFrameSide || H > kMaxFrameSide)
        return false;
    const int64_t bytes = ((W * 3 + 3) & ~int64_t(3)) * H;
    return bytes <= kxgMaxImageBytes && bytes <= TBitmap::MaxBytes;
}

int TrRoundI(double v) { return static_cast<int>(std::nearbyint(v)); }

}  // namespace kxtransitions_engine

using kxtransitions_engine::TrRoundI;

TKXTransitionEffects::TKXTransitionEffects(TKXView* View)
    : FSource(std::make_unique<TBitmap>()),
      FTarget(std::make_unique<TBitmap>()),
      FFrame(std::make_unique<TBitmap>()),
      FView(View)
{
    for (TBitmap* b : {FSource.get(), FTarget.get(), FFrame.get()}) {
        b->SetPixelFormat(pf24bit);
        b->SetSize(1, 1);
    }
    FTimer = new QTimer(View);
    FTimer->setInterval(1);
    QObject::connect(FTimer.data(), &QTimer::timeout, FTimer.data(), [this] { TimerEvent(); });
}

TKXTransitionEffects::~TKXTransitionEffects() { delete FTimer.data(); }

QTimer* TKXTransitionEffects::GetTimer() const { return FTimer.data(); }

uint32_t TKXTransitionEffects::Now() const
{
    if (Clock)
        return Clock();
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void TKXTransitionEffects::SetSizes(int Width, int Height)
{
    Stop();
    if (!kxtransitions_engine::FrameSizeAcceptable(Width, Height)) {
        Width = 0;
        Height = 0;
    }
    FWidth = Width;
    FHeight = Height;
    for (TBitmap* b : {FSource.get(), FTarget.get(), FFrame.get()}) {
        b->SetPixelFormat(pf24bit);
        b->SetSize(std::max(Width, 1), std::max(Height, 1));
    }
    FSourceRows.clear();
    FTargetRows.clear();
    FFrameRows.clear();
}

bool TKXTransitionEffects::BindRows()
{
    if (FWidth < 1 || FHeight < 1)
        return false;
    for (TBitmap* b : {FSource.get(), FTarget.get(), FFrame.get()})
        if (b->GetWidth() != FWidth || b->GetHeight() != FHeight || b->GetPixelFormat() != pf24bit)
            return false;
    auto rows = [this](TBitmap* B, std::vector<uint8_t*>& Rows) {
        Rows.resize(static_cast<size_t>(FHeight));
        for (int y = 0; y < FHeight; ++y)
            Rows[static_cast<size_t>(y)] = B->ScanLine(y);
    };
    rows(FSource.get(), FSourceRows);
    rows(FTarget.get(), FTargetRows);
    rows(FFrame.get(), FFrameRows);
    return true;
}

void TKXTransitionEffects::Run(bool UpdateOnStop)
{
    if (FTransition == kxttNone)
        return;
    if (FRunning && FView)
        FView->NPUnLockPaint();
    FUpdateOnStop = UpdateOnStop;
    FRunning = true;
    FProgress = 0;
    FRandomCount = 0;
    FFrameCount = 0;
    bool ok = (FWidth > 1 || FHeight > 1) && FSource->GetHeight() == FHeight && FSource->GetWidth() == FWidth &&
              FSource->GetPixelFormat() == pf24bit;
    if (ok && FTransition == kxttPanZoom)
        ok = FImage && FImage->GetWidth() > 0 && FImage->GetHeight() > 0;
    if (ok) {
        // The view paints into Target at the frame size; anything else is made to fit.
        for (TBitmap* b : {FTarget.get(), FFrame.get()}) {
            b->SetPixelFormat(pf24bit);
            b->SetSize(FWidth, FHeight);
        }
        ok = BindRows();
    }
    if (!ok) {
        FRunning = false;
        if (FTimer)
            FTimer->stop();
        return;
    }
    if (FView)
        FView->LockPaint();
    FStartTick = Now();
    if (FTimer)
        FTimer->start(1);
}

void TKXTransitionEffects::Stop()
{
    if (!FRunning || FTransition == kxttNone)
        return;
    if (FTimer)
        FTimer->stop();
    FRunning = false;
    for (TBitmap* b : {FSource.get(), FTarget.get(), FFrame.get()})
        b->SetSize(1, 1);
    FSourceRows.clear();
    FTargetRows.clear();
    FFrameRows.clear();
    if (FView) {
        FView->NPUnLockPaint();
        if (FUpdateOnStop)
            FView->Update();
    }
    if (OnTransitionStop)
        OnTransitionStop(FView);
}

void TKXTransitionEffects::PrepareBitmap(const TBitmap* Source, const TBitmap* Target)
{
    if (FTransition == kxttNone)
        return;
    FRunning = true;
    FProgress = 0;
    FRandomCount = 0;
    FFrameCount = 0;
    SetSizes(Source ? Source->GetWidth() : 0, Source ? Source->GetHeight() : 0);
    if (FWidth < 1 || !Target)
        return;
    auto take = [this](TBitmap* Into, const TBitmap* From) {
        Into->Assign(From);
        Into->SetPixelFormat(pf24bit);
        // A target of another size keeps its top-left part; new pixels are black.
        Into->SetSize(FWidth, FHeight);
    };
    take(FSource.get(), Source);
    take(FFrame.get(), Source);
    take(FTarget.get(), Target);
    BindRows();
}

void TKXTransitionEffects::CreateBitmapFrame(int Permille, TBitmap* Bitmap)
{
    if (!Bitmap)
        return;
    Bitmap->SetPixelFormat(pf24bit);
    Bitmap->SetSize(FWidth, FHeight);
    FProgress = static_cast<int>(std::clamp<int64_t>(int64_t(Permille) * 1024 / 1000, 0, 1024));
    ++FFrameCount;
    Compose();
    if (FWidth < 1 || FFrame->GetWidth() != FWidth || FFrame->GetHeight() != FHeight)
        return;
    for (int y = 0; y < FHeight; ++y)
        std::memcpy(Bitmap->ScanLine(y), FFrame->ScanLine(y), size_t(FWidth) * 3);
}

int TKXTransitionEffects::ProgressAt(uint32_t Elapsed) const
{
    const double r = double(Elapsed) / double(std::max(FDuration, 1));
    double v = 0;
    switch (FTiming) {
    case kxttLinear:
        v = r * 1024;
        break;
    case kxttExponential:
        v = std::exp(5 * r - 2.718) / 10 * 1024;
        break;
    case kxttLogarithmic:
        v = r > 0 ? (std::log(10 * r) + 2.718) / 5 * 1024 : 0;
        break;
    }
    if (!(v > 0))
        return 0;
    if (v >= 1024)
        return 1024;
    return static_cast<int>(v);
}

void TKXTransitionEffects::TimerEvent()
{
    if (!FRunning)
        return;
    ++FFrameCount;
    Compose();
    TCanvas* canvas = FView ? FView->GetCanvas() : nullptr;
    if (canvas)
        canvas->Draw(0, 0, FFrame.get());
    const uint32_t elapsed = Now() - FStartTick;
    if (elapsed >= uint32_t(std::max(FDuration, 1))) {
        if (FUpdateOnStop && canvas)
            canvas->Draw(0, 0, FTarget.get());
        Stop();
    }
    FProgress = ProgressAt(elapsed);
}

// ---------------------------------------------------------------------------------------
// composing

void TKXTransitionEffects::Compose()
{
    if (FTransition == kxttNone)
        return;
    if (FTransition == kxttPanZoom) {
        if (FWidth > 0 && FFrame->GetWidth() == FWidth && FFrame->GetHeight() == FHeight)
            PanZoom(FProgress);
        return;
    }
    if (!BindRows())
        return;
    const int p = FProgress;
    switch (FTransition) {
    case kxttCrossDissolve: CrossDissolve(p); break;
    case kxttFadeOut: FadeOut(p); break;
    case kxttFadeIn: FadeIn(p); break;
    case kxttFadeOutIn: FadeOutIn(p); break;
    case kxttLeftRight1: LeftRight1(p); break;
    case kxttLeftRight2: LeftRight2(p); break;
    case kxttRightLeft1: RightLeft1(p); break;
    case kxttRightLeft2: RightLeft2(p); break;
    case kxttUpDown1: UpDown1(p); break;
    case kxttUpDown2: UpDown2(p); break;
    case kxttDownUp1: DownUp1(p); break;
    case kxttDownUp2: DownUp2(p); break;
    case kxttFromUpLeft: FromUpLeft(p); break;
    case kxttFromUpRight: FromUpRight(p); break;
    case kxttFromBottomLeft: FromBottomLeft(p); break;
    case kxttFromBottomRight: FromBottomRight(p); break;
    case kxttMoveLeftRight1: MoveLeftRight1(p); break;
    case kxttMoveLeftRight2: MoveLeftRight2(p); break;
    case kxttMoveRightLeft1: MoveRightLeft1(p); break;
    case kxttMoveRightLeft2: MoveRightLeft2(p); break;
    case kxttMoveUpDown1: MoveUpDown1(p); break;
    case kxttMoveUpDown2: MoveUpDown2(p); break;
    case kxttMoveDownUp1: MoveDownUp1(p); break;
    case kxttMoveDownUp2: MoveDownUp2(p); break;
    case kxttRandomPoints:
    case kxttRandomBoxes:
        if (p == 1024) {
            // The random draws leave a few old pixels even at the end; a finished
            // transition shows the new picture whole.
            TargetToFrame();
            break;
        }
        if (FTransition == kxttRandomPoints)
            RandomPoints(p);
        else
            RandomBoxes(p);
        break;
    case kxttCenter1: Center1(p); break;
    case kxttCenter2: Center2(p); break;
    case kxttCenterZoom1: CenterZoom1(p); break;
    case kxttCenterZoom2: CenterZoom2(p); break;
    default: ComposeTable(p); break;
    }
}

void TKXTransitionEffects::ComposeTable(int P)
{
    if (P == 0) {
        SourceToFrame();
        return;
    }
    // The routines' last frame is not always whole: half extents rounded down leave the
    // centre row or column of an odd frame, and the sweeps their last wedge. A finished
    // transition shows the new picture whole.
    if (P == 1024) {
        TargetToFrame();
        return;
    }
    const int row = int(FTransition) - 1;
    if (row < 0 || row >= Kxxtratransitions::kxTransitionListCount)
        return;
    const Kxxtratransitions::TEffectProc proc = Kxxtratransitions::KXTransitionList[row].Proc;
    if (!proc)
        return;
    TCanvas* canvas = FFrame->GetCanvas();
    canvas->SetStretchMode(smHalftone);
    proc(canvas, FSource.get(), FTarget.get(), Rect(0, 0, FWidth, FHeight), 1, TrRoundI(P / 1024.0 * 100));
    canvas->ResetClip();
}

void TKXTransitionEffects::SourceToFrame()
{
    for (int y = 0; y < FHeight; ++y)
        std::memcpy(FFrameRows[size_t(y)], FSourceRows[size_t(y)], size_t(FWidth) * 3);
}

void TKXTransitionEffects::TargetToFrame()
{
    for (int y = 0; y < FHeight; ++y)
        std::memcpy(FFrameRows[size_t(y)], FTargetRows[size_t(y)], size_t(FWidth) * 3);
}

void TKXTransitionEffects::ClearFrame()
{
    if (OnClearFrame) {
        OnClearFrame(FFrame.get());
        return;
    }
    const TRGB c = Kestrixproc::TColor2TRGB(FView ? FView->GetBackground() : clBlack);
    for (int y = 0; y < FFrame->GetHeight(); ++y) {
        uint8_t* f = FFrame->ScanLine(y);
        for (int x = 0; x < FFrame->GetWidth(); ++x, f += 3) {
            f[0] = c.b;
            f[1] = c.g;
            f[2] = c.r;
        }
    }
}

void TKXTransitionEffects::CopyColumns(const std::vector<uint8_t*>& From, int X1, int X2)
{
    X1 = std::max(X1, 0);
    X2 = std::min(X2, FWidth);
    if (X2 <= X1)
        return;
    for (int y = 0; y < FHeight; ++y)
        std::memcpy(FFrameRows[size_t(y)] + int64_t(X1) * 3, From[size_t(y)] + int64_t(X1) * 3,
                    size_t(X2 - X1) * 3);
}

void TKXTransitionEffects::CopyRows(const std::vector<uint8_t*>& From, int Y1, int Y2)
{
    Y1 = std::max(Y1, 0);
    Y2 = std::min(Y2, FHeight);
    for (int y = Y1; y < Y2; ++y)
        std::memcpy(FFrameRows[size_t(y)], From[size_t(y)], size_t(FWidth) * 3);
}

void TKXTransitionEffects::RedVLine(int X)
{
    if (X < 0 || X >= FWidth)
        return;
    for (int y = 0; y < FHeight; ++y) {
        uint8_t* f = FFrameRows[size_t(y)] + int64_t(X) * 3;
        f[0] = 0;
        f[1] = 0;
        f[2] = 255;
    }
}

void TKXTransitionEffects::RedHLine(int Y)
{
    if (Y < 0 || Y >= FHeight)
        return;
    uint8_t* f = FFrameRows[size_t(Y)];
    for (int x = 0; x < FWidth; ++x, f += 3) {
        f[0] = 0;
        f[1] = 0;
        f[2] = 255;
    }
}

// Target with its top-left corner at (X, Y), cut to the frame.
void TKXTransitionEffects::TargetAt(int64_t X, int64_t Y)
{
    const int64_t x1 = std::max<int64_t>(X, 0), x2 = std::min<int64_t>(X + FWidth, FWidth);
    const int64_t y1 = std::max<int64_t>(Y, 0), y2 = std::min<int64_t>(Y + FHeight, FHeight);
    if (x2 <= x1)
        return;
    for (int64_t y = y1; y < y2; ++y)
        std::memcpy(FFrameRows[size_t(y)] + x1 * 3, FTargetRows[size_t(y - Y)] + (x1 - X) * 3, size_t(x2 - x1) * 3);
}

// ---------------------------------------------------------------------------------------
// the built-in transitions

void TKXTransitionEffects::CrossDissolve(int P)
{
    const uint32_t p = uint32_t(P), q = 1024 - p;
    const size_t n = size_t(FWidth) * 3;
    for (int y = 0; y < FHeight; ++y) {
        const uint8_t* __restrict s = FSourceRows[size_t(y)];
        const uint8_t* __restrict t = FTargetRows[size_t(y)];
        uint8_t* __restrict f = FFrameRows[size_t(y)];
        for (size_t i = 0; i < n; ++i)
            f[i] = uint8_t((s[i] * q + t[i] * p) >> 10);
    }
}

void TKXTransitionEffects::Fade(int P, bool Out)
{
    const TRGB c = Kestrixproc::TColor2TRGB(FView ? FView->GetBackground() : clBlack);
    const uint32_t p = uint32_t(P), q = 1024 - p;
    // The background's share, per channel in B, G, R order.
    const uint32_t back[3] = {c.b * (Out ? p : q), c.g * (Out ? p : q), c.r * (Out ? p : q)};
    const uint32_t weight = Out ? q : p;
    for (int y = 0; y < FHeight; ++y) {
        const uint8_t* s = Out ? FSourceRows[size_t(y)] : FTargetRows[size_t(y)];
        uint8_t* f = FFrameRows[size_t(y)];
        for (int x = 0; x < FWidth; ++x, s += 3, f += 3)
            for (int k = 0; k < 3; ++k)
                f[k] = uint8_t((s[k] * weight + back[k]) >> 10);
    }
}

void TKXTransitionEffects::FadeOut(int P) { Fade(P, true); }
void TKXTransitionEffects::FadeIn(int P) { Fade(P, false); }

void TKXTransitionEffects::FadeOutIn(int P)
{
    if (P < 512)
        FadeOut(2 * P);
    else
        FadeIn(2 * P - 1024);
}

void TKXTransitionEffects::LeftRight1(int P)
{
    if (P == 0)
        SourceToFrame();
    CopyColumns(FTargetRows, 0, int((int64_t(P) * FWidth) >> 10));
}

void TKXTransitionEffects::LeftRight2(int P)
{
    LeftRight1(P);
    RedVLine(int((int64_t(P) * FWidth) >> 10));
}

void TKXTransitionEffects::RightLeft1(int P)
{
    if (P == 0)
        SourceToFrame();
    const int x = TrRoundI(double(FWidth) * (1024 - P) / 1024);
    CopyColumns(FTargetRows, x, x + TrRoundI(double(P) * FWidth / 1024));
}

void TKXTransitionEffects::RightLeft2(int P)
{
    RightLeft1(P);
    RedVLine(TrRoundI(double(FWidth) * (1024 - P) / 1024));
}

void TKXTransitionEffects::UpDown1(int P)
{
    if (P == 0)
        SourceToFrame();
    CopyRows(FTargetRows, 0, TrRoundI(double(P) * FHeight / 1024));
}

void TKXTransitionEffects::UpDown2(int P)
{
    UpDown1(P);
    RedHLine(TrRoundI(double(P) * FHeight / 1024));
}

void TKXTransitionEffects::DownUp1(int P)
{
    if (P == 0)
        SourceToFrame();
    const int y = TrRoundI(double(FHeight) * (1024 - P) / 1024);
    CopyRows(FTargetRows, y, y + TrRoundI(double(P) * FHeight / 1024));
}

void TKXTransitionEffects::DownUp2(int P)
{
    DownUp1(P);
    RedHLine(TrRoundI(double(FHeight) * (1024 - P) / 1024));
}

void TKXTransitionEffects::FromUpLeft(int P)
{
    if (P == 0)
        SourceToFrame();
    TargetAt(-((int64_t(1024 - P) * FWidth) >> 10), -((int64_t(1024 - P) * FHeight) >> 10));
}

void TKXTransitionEffects::FromUpRight(int P)
{
    if (P == 0)
        SourceToFrame();
    TargetAt((int64_t(1024 - P) * FWidth) >> 10, -((int64_t(1024 - P) * FHeight) >> 10));
}

void TKXTransitionEffects::FromBottomLeft(int P)
{
    if (P == 0)
        SourceToFrame();
    TargetAt(-((int64_t(1024 - P) * FWidth) >> 10), (int64_t(1024 - P) * FHeight) >> 10);
}

void TKXTransitionEffects::FromBottomRight(int P)
{
    if (P == 0)
        SourceToFrame();
    TargetAt((int64_t(1024 - P) * FWidth) >> 10, (int64_t(1024 - P) * FHeight) >> 10);
}

namespace kxtransitions_engine {

// Each row: columns 0..C-1 from A starting at column AFrom, the rest from B starting at
// column BFrom.
void SplitRows(std::vector<uint8_t*>& Frame, const std::vector<uint8_t*>& A, int64_t AFrom,
               const std::vector<uint8_t*>& B, int64_t BFrom, int64_t C, int64_t W)
{
    C = std::clamp<int64_t>(C, 0, W);
    for (size_t y = 0; y < Frame.size(); ++y) {
        std::memcpy(Frame[y], A[y] + AFrom * 3, size_t(C) * 3);
        std::memcpy(Frame[y] + C * 3, B[y] + BFrom * 3, size_t(W - C) * 3);
    }
}

// Rows 0..C-1 from A starting at row AFrom, the rest from B starting at row BFrom.
void SplitColumns(std::vector<uint8_t*>& Frame, const std::vector<uint8_t*>& A, int64_t AFrom,
                  const std::vector<uint8_t*>& B, int64_t BFrom, int64_t C, int64_t W)
{
    const int64_t h = int64_t(Frame.size());
    C = std::clamp<int64_t>(C, 0, h);
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* from = y < C ? A[size_t(AFrom + y)] : B[size_t(BFrom + y - C)];
        std::memcpy(Frame[size_t(y)], from, size_t(W) * 3);
    }
}

}  // namespace kxtransitions_engine

using kxtransitions_engine::SplitColumns;
using kxtransitions_engine::SplitRows;

void TKXTransitionEffects::MoveLeftRight1(int P)
{
    const int64_t c = std::min<int64_t>((int64_t(P) * FWidth) >> 10, FWidth);
    SplitRows(FFrameRows, FTargetRows, FWidth - c, FSourceRows, 0, c, FWidth);
}

void TKXTransitionEffects::MoveLeftRight2(int P)
{
    const int64_t c = std::min<int64_t>((int64_t(P) * FWidth) >> 10, FWidth);
    SplitRows(FFrameRows, FTargetRows, 0, FSourceRows, 0, c, FWidth);
}

void TKXTransitionEffects::MoveRightLeft1(int P)
{
    const int64_t c = std::min<int64_t>((int64_t(1024 - P) * FWidth) >> 10, FWidth);
    SplitRows(FFrameRows, FSourceRows, FWidth - c, FTargetRows, 0, c, FWidth);
}

void TKXTransitionEffects::MoveRightLeft2(int P)
{
    const int64_t c = std::min<int64_t>((int64_t(1024 - P) * FWidth) >> 10, FWidth);
    SplitRows(FFrameRows, FSourceRows, 0, FTargetRows, 0, c, FWidth);
}

void TKXTransitionEffects::MoveUpDown1(int P)
{
    const int64_t c = std::min<int64_t>((int64_t(P) * FHeight) >> 10, FHeight);
    SplitColumns(FFrameRows, FTargetRows, FHeight - c, FSourceRows, 0, c, FWidth);
}

void TKXTransitionEffects::MoveUpDown2(int P)
{
    const int64_t c = std::min<int64_t>((int64_t(P) * FHeight) >> 10, FHeight);
    SplitColumns(FFrameRows, FTargetRows, 0, FSourceRows, 0, c, FWidth);
}

void TKXTransitionEffects::MoveDownUp1(int P)
{
    const int64_t c = std::min<int64_t>((int64_t(1024 - P) * FHeight) >> 10, FHeight);
    SplitColumns(FFrameRows, FSourceRows, FHeight - c, FTargetRows, 0, c, FWidth);
}

void TKXTransitionEffects::MoveDownUp2(int P)
{
    // The target's rows stay where they are: rows c.. of the frame are rows c.. of Target.
    const int64_t c = std::min<int64_t>((int64_t(1024 - P) * FHeight) >> 10, FHeight);
    SplitColumns(FFrameRows, FSourceRows, FHeight - c, FTargetRows, c, c, FWidth);
}

void TKXTransitionEffects::RandomPoints(int P)
{
    if (P == 0) {
        SourceToFrame();
        return;
    }
    const int64_t total = std::llrint(double(P) * FWidth * (P / 180.0) / 1024);
    const int64_t n = total - FRandomCount;
    FRandomCount = int(std::min<int64_t>(total, INT32_MAX));
    for (int y = 0; y < FHeight; ++y) {
        uint8_t* f = FFrameRows[size_t(y)];
        const uint8_t* t = FTargetRows[size_t(y)];
        for (int64_t i = 0; i < n; ++i) {
            const int64_t x = Kxxtratransitions::Random(FWidth);
            std::memcpy(f + x * 3, t + x * 3, 3);
        }
    }
}

void TKXTransitionEffects::RandomBoxes(int P)
{
    if (P == 0) {
        SourceToFrame();
        return;
    }
    const int64_t cells = (int64_t(FWidth) * FHeight) / 64;
    const int64_t total = std::llrint(double(P) * double(cells) * (P / 180.0) / 1024);
    const int64_t n = total - FRandomCount;
    FRandomCount = int(std::min<int64_t>(total, INT32_MAX));
    for (int64_t i = 0; i < n; ++i) {
        const int64_t x = Kxxtratransitions::Random(FWidth) & ~7;
        const int64_t y = Kxxtratransitions::Random(FHeight) & ~7;
        const int64_t w = std::min<int64_t>(8, FWidth - x);
        for (int64_t r = y; r < std::min<int64_t>(y + 8, FHeight); ++r)
            std::memcpy(FFrameRows[size_t(r)] + x * 3, FTargetRows[size_t(r)] + x * 3, size_t(w) * 3);
    }
}

void TKXTransitionEffects::CenterRect(int P, int64_t& X, int64_t& Y, int64_t& W, int64_t& H) const
{
    W = (int64_t(P) * FWidth) >> 10;
    H = (int64_t(P) * FHeight) >> 10;
    X = FWidth / 2 - ((int64_t(P) * (FWidth / 2)) >> 10);
    Y = FHeight / 2 - ((int64_t(P) * (FHeight / 2)) >> 10);
}

void TKXTransitionEffects::Center1(int P)
{
    if (P == 0)
        SourceToFrame();
    int64_t x, y, w, h;
    CenterRect(P, x, y, w, h);
    for (int64_t r = std::max<int64_t>(y, 0); r < std::min<int64_t>(y + h, FHeight); ++r)
        std::memcpy(FFrameRows[size_t(r)] + x * 3, FTargetRows[size_t(r)] + x * 3, size_t(w) * 3);
}

void TKXTransitionEffects::Center2(int P)
{
    CopyRows(FTargetRows, 0, FHeight);
    int64_t x, y, w, h;
    CenterRect(1024 - P, x, y, w, h);
    for (int64_t r = std::max<int64_t>(y, 0); r < std::min<int64_t>(y + h, FHeight); ++r)
        std::memcpy(FFrameRows[size_t(r)] + x * 3, FSourceRows[size_t(r)] + x * 3, size_t(w) * 3);
}

void TKXTransitionEffects::CenterZoom1(int P)
{
    if (P == 0)
        SourceToFrame();
    int64_t x, y, w, h;
    CenterRect(P, x, y, w, h);
    TCanvas* c = FFrame->GetCanvas();
    c->SetStretchMode(smHalftone);
    c->StretchDraw(Rect(int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h)), FTarget.get());
}

void TKXTransitionEffects::CenterZoom2(int P)
{
    CopyRows(FTargetRows, 0, FHeight);
    int64_t x, y, w, h;
    CenterRect(1024 - P, x, y, w, h);
    TCanvas* c = FFrame->GetCanvas();
    c->SetStretchMode(smHalftone);
    c->StretchDraw(Rect(int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h)), FSource.get());
}

void TKXTransitionEffects::PanZoom(int P)
{
    const int64_t iw = FImage ? FImage->GetWidth() : 0, ih = FImage ? FImage->GetHeight() : 0;
    if (iw < 1 || ih < 1 || FWidth < 1 || FHeight < 1) {
        ClearFrame();
        return;
    }
    // The rectangle moves from StartRect to EndRect; the parts of it outside the image
    // (a rectangle grown to the view's proportions reaches past the image's sides) are
    // cut away and leave a band of background of the same scaled width in the frame.
    auto along = [P](int64_t S, int64_t E) { return (S * 1024 - int64_t(P) * (S - E)) / 1024; };
    int64_t L = along(FStartRect.Left, FEndRect.Left), T = along(FStartRect.Top, FEndRect.Top);
    int64_t w = along(FStartRect.Right, FEndRect.Right) - L, h = along(FStartRect.Bottom, FEndRect.Bottom) - T;
    const int64_t W = FWidth, H = FHeight;
    int64_t dL = 0, dT = 0, dR = W, dB = H;
    bool cutAway = false;
    auto roundDiv = [](int64_t a, int64_t b) { return std::llrint(double(a) / double(b)); };
    if (L < 0) {
        w += L;
        dL = roundDiv(-L * H, ih);
        L = 0;
        cutAway = true;
    }
    // Past the right side: for a rectangle that starts at the image's left edge this is
    // "wider than the image"; one that starts further right is cut at the side too, so
    // that nothing is read beyond it.
    if (L + w > iw) {
        dR = W - roundDiv((L + w - iw) * H, ih);
        w = iw - L;
        cutAway = true;
    }
    if (T < 0) {
        h += T;
        dT = roundDiv(-T * W, iw);
        T = 0;
        cutAway = true;
    }
    if (T + h > ih) {
        dB = H - roundDiv((T + h - ih) * W, iw);
        h = ih - T;
        cutAway = true;
    }
    const bool drawable = w > 0 && h > 0 && L + w <= iw && T + h <= ih && dR > dL && dB > dT;
    if (cutAway || !drawable)
        ClearFrame();
    if (drawable)
        FImage->RenderToTBitmapEx(FFrame.get(), int(dL), int(dT), int(dR - dL), int(dB - dT), int(L), int(T), int(w),
                                  int(h), 255, rfNone, kxlNormal);
}
