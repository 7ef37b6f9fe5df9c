// TKXTransitionEffects: the engine that animates the change from one picture to the next
// on a view, on a 1 ms timer over a set duration, or frame by frame into a caller's bitmap.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QPointer>

#include "platform/canvas.h"
#include "platform/color.h"
#include "platform/object.h"

class QTimer;
class TBitmap;
class TKXBitmap;
class TKXView;

// 0..30 are drawn by the engine itself, 31..163 by the routines of KXTransitionList (value
// v uses row v - 1), 164 pans and zooms over the view's image.
enum TKXTransitionType : uint8_t {
    kxttNone, kxttCrossDissolve, kxttFadeOut, kxttFadeIn, kxttFadeOutIn, kxttLeftRight1, kxttLeftRight2,
    kxttRightLeft1, kxttRightLeft2, kxttUpDown1, kxttUpDown2, kxttDownUp1, kxttDownUp2, kxttFromUpLeft,
    kxttFromUpRight, kxttFromBottomLeft, kxttFromBottomRight, kxttMoveLeftRight1, kxttMoveLeftRight2,
    kxttMoveRightLeft1, kxttMoveRightLeft2, kxttMoveUpDown1, kxttMoveUpDown2, kxttMoveDownUp1,
    kxttMoveDownUp2, kxttRandomPoints, kxttRandomBoxes, kxttCenter1, kxttCenter2, kxttCenterZoom1,
    kxttCenterZoom2, kxttExpandFromLeft, kxttExpandFromRight, kxttExpandFromTop, kxttExpandFromBottom,
    kxttExpandFromTopLeft, kxttExpandFromTopRight, kxttExpandFromBottomLeft, kxttExpandFromBottomRight,
    kxttExpandInFromLeft, kxttExpandInFromRight, kxttExpandInFromTop, kxttExpandInFromBottom,
    kxttExpandInToVerticalCenter, kxttExpandInToHorizon, kxttExpandInFromSides, kxttExpandInFromTopAndBottom,
    kxttExpandOutFromHorizon, kxttExpandOutFromVerticalCenter, kxttWipeFromTopLeft, kxttWipeFromTopRight,
    kxttWipeFromBottomLeft, kxttWipeFromBottomRight, kxttWipeFromHorizon, kxttWipeInFromSides,
    kxttWipeOutFromVerticalCenter, kxttBuildUpFromLeft, kxttBuildUpFromRight, kxttBuildUpFromTop,
    kxttBuildUpFromBottom, kxttUnrollFromLeft, kxttUnrollFromRight, kxttUnrollFromTop, kxttUnrollFromBottom,
    kxttSlideInFromLeft, kxttSlideInFromRight, kxttSlideInFromTop, kxttSlideInFromBottom,
    kxttSlideInFromTopAndBottom, kxttShrinkToTopLeft, kxttShrinkToTopRight, kxttShrinkToBottomLeft,
    kxttShrinkToBottomRight, kxttShrinkToCenter, kxttQuartersWipeInToCenter, kxttQuartersExpandToCenter,
    kxttQuartersSlideInToCenter, kxttCurvedWipeFromLeft, kxttCurvedWipeFromRight, kxttCurvedWipeFromTop,
    kxttCurvedWipeFromBottom, kxttBarsInFromLeft, kxttBarsInFromRight, kxttBarsFromTop, kxttBarsFromBottom,
    kxttBarsLeftThenRight, kxttBarsRightThenLeft, kxttBarsTopThenBottom, kxttBarsBottomThenTop,
    kxttBarsFromBothSides, kxttBarsFromTopAndBottom, kxttShreddedFromLeft, kxttShreddedFromRight,
    kxttShreddedFromTop, kxttShreddedFromBottom, kxttShreddedFromTopAndLeft, kxttShreddedFromTopAndRight,
    kxttShreddedFromBottomAndLeft, kxttShreddedFromBottomAndRight, kxttShreddedFromHorizonAndLeft,
    kxttShreddedFromHorizonAndRight, kxttShreddedFromTopAndVerticalCenter,
    kxttShreddedFromBottomAndVerticalCenter, kxttShreddedToCenter, kxttShreddedFromCenter,
    kxttShreddedInToHorizon, kxttShreddedInToVerticalCenter, kxttShreddedOutFromHorizon,
    kxttShreddedOutFromVerticalCenter, kxttRectangularShred, kxttTriangularShredToTopLeft,
    kxttCurvedWipeFromTopLeft, kxttCurvedWipeFromTopRight, kxttCurvedWipeFromBottomLeft,
    kxttCurvedWipeFromBottomRight, kxttCircularWipeFromCenter, kxttCircularWipeToCenter,
    kxttCrisscrossWipeFromTopLeft, kxttCrisscrossWipeFromTopRight, kxttCrisscrossWipeFromBottomLeft,
    kxttCrisscrossWipeFromBottomRight, kxttCrisscrossWipeBounceFromTopLeft,
    kxttCrisscrossWipeBounceFromTopRight, kxttCrisscrossWipeBounceFromBottomLeft,
    kxttCrisscrossWipeBounceFromBottomRight, kxttCrisscrossWipeFromLeftRightAndTop,
    kxttCrisscrossWipeFromLeftRightAndBottom, kxttCrisscrossWipeFromLeftTopAndBottom,
    kxttCrisscrossWipeFromTopLeftRightAndBottom, kxttCrisscrossWipeFromRightTopAndBottom,
    kxttCrisscrossWipeFromBottomLeftTopRight, kxttWipeDiagonalFromTopLeft, kxttWipeDiagonalFromTopRight,
    kxttWipeDiagonalFromBottomLeft, kxttWipeDiagonalFromBottomRight, kxttDiagonalSweepClockwise,
    kxttDiagonalSweepCounterClockwise, kxttSweepClockwise, kxttSweepCounterClockwise,
    kxttStarburstClockwiseFromCenter, kxttRotationalRectangle, kxttRotationalStar, kxttSpeckledWipeFromLeft,
    kxttSpeckledWipeFromRight, kxttSpeckledWipeFromTop, kxttSpeckledWipeFromBottom, kxttPushLeftAndSlideOut,
    kxttPushRightAndSlideOut, kxttPushUpAndSlideOut, kxttPushDownAndSlideOut, kxttPushAndSqueezeLeft,
    kxttPushAndSqueezeRight, kxttPushAndSqueezeUp, kxttPushAndSqueezeDown, kxttHorizontalBlinds,
    kxttVerticalBlinds, kxttUnevenBlindsFromLeft, kxttUnevenBlindsFromRight, kxttUnevenBlindsFromTop,
    kxttUnevenBlindsFromBottom, kxttRectanglesFromTheLeft, kxttRectanglesFromTheRight,
    kxttRectanglesFromTheTop, kxttRectanglesFromTheBottom, kxttPanZoom
};
constexpr int kxTransitionTypeCount = 165;

enum TKXTransitionTiming : uint8_t { kxttLinear, kxttExponential, kxttLogarithmic };

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TKXTransitionEffects : public TObject {
public:
    // View receives the frames and owns the timer; it may be nullptr for off-line frames.
    explicit TKXTransitionEffects(TKXView* View);
    ~TKXTransitionEffects() override;
    TKXTransitionEffects(const TKXTransitionEffects&) = delete;
    TKXTransitionEffects& operator=(const TKXTransitionEffects&) = delete;

    // Stops, then sizes the three bitmaps. A size the image limits refuse leaves an empty
    // frame (0 x 0) that draws nothing.
    void SetSizes(int Width, int Height);
    // Starts the timer run; the caller has filled Source and Target (and Image for
    // kxttPanZoom) and set Transition, Duration and Timing.
    void Run(bool UpdateOnStop);
    void Stop();
    // Off-line frames: copies of Source and Target, then CreateBitmapFrame calls.
    void PrepareBitmap(const TBitmap* Source, const TBitmap* Target);
    // The frame at Permille (0..1000 of the way) into Bitmap, made pf24bit at the frame size.
    void CreateBitmapFrame(int Permille, TBitmap* Bitmap);
    // One timer tick: shows the frame of the progress computed at the previous tick.
    void TimerEvent();

    TBitmap* GetSource() { return FSource.get(); }
    TBitmap* GetTarget() { return FTarget.get(); }
    TBitmap* GetFrame() { return FFrame.get(); }
    TKXBitmap* GetImage() const { return FImage; }
    void SetImage(TKXBitmap* Value) { FImage = Value; }
    int GetWidth() const { return FWidth; }
    int GetHeight() const { return FHeight; }
    bool GetRunning() const { return FRunning; }
    int GetProgress() const { return FProgress; }
    int GetRandomCount() const { return FRandomCount; }
    int GetFrameCount() const { return FFrameCount; }
    TKXTransitionType GetTransition() const { return FTransition; }
    void SetTransition(TKXTransitionType Value) { FTransition = Value; }
    int GetDuration() const { return FDuration; }
    // Below 1 ms acts as 1.
    void SetDuration(int Value) { FDuration = Value < 1 ? 1 : Value; }
    bool GetUpdateOnStop() const { return FUpdateOnStop; }
    TRect GetStartRect() const { return FStartRect; }
    void SetStartRect(const TRect& Value) { FStartRect = Value; }
    TRect GetEndRect() const { return FEndRect; }
    void SetEndRect(const TRect& Value) { FEndRect = Value; }
    TKXTransitionTiming GetTiming() const { return FTiming; }
    void SetTiming(TKXTransitionTiming Value) { FTiming = Value; }
    uint32_t GetStartTick() const { return FStartTick; }
    QTimer* GetTimer() const;
    TKXView* GetView() const { return FView; }

    TNotifyEvent OnTransitionStop;
    // The tick count in milliseconds; tests replace it to drive the timing.
    std::function<uint32_t()> Clock;
    // Clears the frame where the pan-and-zoom leaves it uncovered; without it the frame is
    // filled with the view's Background colour.
    std::function<void(TBitmap* Frame)> OnClearFrame;

    // The built-in methods; P is the progress 0..1024.
    void CrossDissolve(int P);
    void FadeOut(int P);
    void FadeIn(int P);
    void FadeOutIn(int P);
    void LeftRight1(int P);
    void LeftRight2(int P);
    void RightLeft1(int P);
    void RightLeft2(int P);
    void UpDown1(int P);
    void UpDown2(int P);
    void DownUp1(int P);
    void DownUp2(int P);
    void FromUpLeft(int P);
    void FromUpRight(int P);
    void FromBottomLeft(int P);
    void FromBottomRight(int P);
    void MoveLeftRight1(int P);
    void MoveLeftRight2(int P);
    void MoveRightLeft1(int P);
    void MoveRightLeft2(int P);
    void MoveUpDown1(int P);
    void MoveUpDown2(int P);
    void MoveDownUp1(int P);
    void MoveDownUp2(int P);
    void RandomPoints(int P);
    void RandomBoxes(int P);
    void Center1(int P);
    void Center2(int P);
    void CenterZoom1(int P);
    void CenterZoom2(int P);
    void PanZoom(int P);

private:
    // Row tables of the three bitmaps; false (and nothing to draw) unless all three are
    // pf24bit at the frame size.
    bool BindRows();
    void Compose();
    void ComposeTable(int P);
    void SourceToFrame();
    void TargetToFrame();
    void ClearFrame();
    void Fade(int P, bool Out);
    void CopyColumns(const std::vector<uint8_t*>& From, int X1, int X2);
    void CopyRows(const std::vector<uint8_t*>& From, int Y1, int Y2);
    void RedVLine(int X);
    void RedHLine(int Y);
    void TargetAt(int64_t X, int64_t Y);
    void CenterRect(int P, int64_t& X, int64_t& Y, int64_t& W, int64_t& H) const;
    int ProgressAt(uint32_t Elapsed) const;
    uint32_t Now() const;

    std::unique_ptr<TBitmap> FSource, FTarget, FFrame;
    TKXBitmap* FImage = nullptr;
    std::vector<uint8_t*> FSourceRows, FTargetRows, FFrameRows;
    int FWidth = 0, FHeight = 0;
    bool FRunning = false;
    TKXView* FView = nullptr;
    QPointer<QTimer> FTimer;
    int FProgress = 0;
    int FRandomCount = 0;
    TKXTransitionType FTransition = kxttNone;
    int FDuration = 1000;
    uint32_t FStartTick = 0;
    bool FUpdateOnStop = false;
    TRect FStartRect, FEndRect;
    TKXTransitionTiming FTiming = kxttLinear;
    int FFrameCount = 0;
};
