// TKestrixView: the windowed control that shows one image at any zoom, with scroll bars,
// a background around it and a 24-bit back buffer that paints copy to the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

#include "core/coredefs.h"
#include "core/drawutils.h"
#include "core/kxview.h"
#include "io/viewhost.h"
#include "proc/magicwand.h"
#include "proc/transitions.h"
#include "view/background.h"
#include "view/kxlayer.h"

class QTimer;
class TBitmap;
class TKXMask;
class TMemoryStream;
class TStream;
class TKXBitmap;
class TKestrixProc;
class TKestrixIO;  // I/O companion

enum TKXSelectionBase : int { kxsbClientArea, kxsbBitmap };
enum TKXSelectionOption : uint8_t {
    kxsoAnimated = 1,
    kxsoSizeable = 2,
    kxsoMoveable = 4,
    kxsoFilled = 8,
    kxsoCutBorders = 16,
    kxsoMarkOuter = 32,
    kxsoCanScroll = 64,
    kxsoSelectTranspLayers = 128
};
using TKXSelectionOptions = uint8_t;
enum TKXSelOp : int { kxspReplace, kxspAdd };
enum TKXGrip : int {
    kxNone,
    kxTopLeft,
    kxTopRight,
    kxBottomRight,
    kxBottomLeft,
    kxLeftSide,
    kxRightSide,
    kxTopSide,
    kxBottomSide
};

// One dashed polygon drawn by the view; the first one is the selection polygon.
struct TKXAnimPolygon {
    std::vector<TPoint> Points;
    TColor Color1 = clBlack, Color2 = clWhite;
    bool Animated = true;
    int Phase = 0;  // 0..9
    int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;  // box of the points, X2 and Y2 exclusive
    bool Visible = true;
    bool Sizeable = true;
};

enum TKXScrollCommand : int { kxscPosition, kxscBottom, kxscTop, kxscLineDown, kxscLineUp, kxscPageDown, kxscPageUp };
enum TScrollStyle : int { ssNone, ssHorizontal, ssVertical, ssBoth };

// Change is 0 after a scroll, 1 after a zoom.
using TViewChangeEvent = std::function<void(TObject* Sender, int Change)>;
using TKXZoomEvent = std::function<void(TObject* Sender, double& NewZoom)>;
using TKXOnDrawCanvas = std::function<void(TObject* Sender, TCanvas* ACanvas, TRect ARect)>;
using TKXOnDrawBackground = std::function<void(TObject* Sender, TCanvas* ACanvas, TRect ARect, bool& Handled)>;
using TKXViewNotifyEvent = std::function<void(TObject* Sender)>;
// After each line of a dashed outline: the polygon's index in the view's list, the index of
// the point reached and its client position.
using TKXOnDrawPolygon =
    std::function<void(TObject* Sender, int polygon, int point, TCanvas* Canvas, int x, int y)>;
using TKXSpecialKeyEvent = std::function<void(TObject* Sender, uint16_t CharCode, bool& Handled)>;

// Mouse interaction types
enum TKXMouseInteractItems : uint16_t {
    miZoom = 1,
    miScroll = 2,
    miSelect = 4,
    miSelectPolygon = 8,
    miSelectCircle = 16,
    miSelectZoom = 32,
    miSelectMagicWand = 64,
    miSelectLasso = 128,
    miMoveLayers = 256,
    miResizeLayers = 512
};
using TKXMouseInteract = uint16_t;
// Cursor ids: 0 is the platform default, crHourGlass the wait cursor, 1778..1810 the
// view's own table (shapes chosen by role).
using TCursor = int;
constexpr TCursor crDefault = 0, crHourGlass = -11;
constexpr TCursor crKXCross = 1785, crKXHand = 1782, crKXMove = 1790, crKXSizeNWSE = 1786, crKXSizeNESW = 1788,
                  crKXSizeWE = 1789, crKXSizeNS = 1787, crKXCrossAdd = 1791, crKXCross2 = 1793, crKXCross2Add = 1794;

class TKestrixView : public TKXView, public IKXViewHost {
    Q_OBJECT

public:
    explicit TKestrixView(QObject* Owner = nullptr, QWidget* Parent = nullptr);
    ~TKestrixView() override;

    static constexpr const char* KestrixVersion = "2.2.3";

    // ---- the image ----
    TKXBitmap* GetKXBitmap() override { return FBitmap; }
    // The platform bitmap of the view's own image; nullptr while an outside image is shown.
    TBitmap* GetFBitmap() override;
    // True keeps the current image in a platform bitmap (GetFBitmap hands it out); False
    // moves it to the file-or-memory storage of the image model.
    bool GetLegacyBitmap() const { return FLegacyBitmap; }
    virtual void SetLegacyBitmap(bool Value);
    // Shows Bitmap (borrowed: it must outlive the attachment); nullptr returns to the
    // view's own image.
    void SetKXBitmap(TKXBitmap* Bitmap);
    TKXBitmap* GetAlphaChannel() override;
    bool GetHasAlphaChannel() override;
    void RemoveAlphaChannel(bool Merge) override;
    // Narrower than 2 pixels and lower than 2 pixels.
    virtual bool GetIsEmpty();
    bool IsEmpty() { return GetIsEmpty(); }
    void Clear();
    void Blank();
    // nullptr clears the view; a view gives its image, Background and DPI; a platform
    // bitmap is copied (as kx24RGB unless it is kx1g or kx24RGB already). Others: nothing.
    virtual void Assign(TObject* Source);
    void SetBackGround(TColor Value) override;
    void ImageChange() override;
    int GetBitmapWidth() const { return FBitmapWidth; }
    int GetBitmapHeight() const { return FBitmapHeight; }
    int GetIdealComponentWidth();
    int GetIdealComponentHeight();

    // ---- zoom (percent) ----
    double GetZoom() const { return FZoomX; }
    double GetZoomX() const { return FZoomX; }
    double GetZoomY() const { return FZoomY; }
    void SetZoom(double Value);
    void SetZoomX(double Value);
    void SetZoomY(double Value);
    virtual void SetZoomNoUpdate(double Value);
    virtual void SetZoomXNoUpdate(double Value);
    virtual void SetZoomYNoUpdate(double Value);
    void ZoomAt(int X, int Y, double Zoom, bool Center);
    void Fit();
    void Stretch();
    void FitToWidth();
    void FitToHeight();
    double GetFitValue();
    void GetFitValueXY(double& FitX, double& FitY);
    double GetIdealZoom();
    double GetOptimalZoom(int Width, int Height, int AvailWidth, int AvailHeight, bool Stretch, bool Shrink);
    void CalcEdges(int& EdgeX, int& EdgeY, bool BorderX, bool BorderY);
    TResampleFilter GetZoomFilter() const { return FZoomFilter; }
    void SetZoomFilter(TResampleFilter Value);
    bool GetDelayZoomFilter() const { return FDelayZoomFilter; }
    void SetDelayZoomFilter(bool Value) { FDelayZoomFilter = Value; }
    bool GetAutoFit() const { return FAutoFit; }
    void SetAutoFit(bool Value);
    bool GetAutoStretch() const { return FAutoStretch; }
    void SetAutoStretch(bool Value);
    bool GetAutoShrink() const { return FAutoShrink; }
    void SetAutoShrink(bool Value);
    bool GetCenter() const { return FCenter; }
    void SetCenter(bool Value);

    // ---- origin and scrolling ----
    int GetViewX() const { return FViewX; }
    int GetViewY() const { return FViewY; }
    void SetViewX(int Value);
    void SetViewY(int Value);
    void SetViewXY(int X, int Y);
    void GetMaxViewXY(int& MaxX, int& MaxY);
    void DoHorizScroll(TKXScrollCommand Command, int Value);
    void DoVertScroll(TKXScrollCommand Command, int Value);
    void DoMouseWheelScroll(int Delta, int X, int Y, bool CtrlPressed);
    void CenterImage();
    bool RequiresScrollBars();
    void HideHorizScrollBar();
    void HideVertScrollBar();
    TScrollStyle GetScrollBars() const { return FScrollBars; }
    void SetScrollBars(TScrollStyle Value);
    bool GetScrollBarsAlwaysVisible() const { return FScrollBarsAlwaysVisible; }
    void SetScrollBarsAlwaysVisible(bool Value);
    TKXScrollBarParams* GetHScrollBarParams() { return &FHScrollBarParams; }
    TKXScrollBarParams* GetVScrollBarParams() { return &FVScrollBarParams; }
    TKXMouseWheelParams* GetMouseWheelParams() { return &FMouseWheelParams; }

    // ---- coordinates ----
    int XScr2Bmp(int X);
    int YScr2Bmp(int Y);
    int XBmp2Scr(int X);
    // Through the current layer, as the selection outline is drawn.
    bool BitmapToClient(int& X, int& Y, double& Zoom) override;
    int YBmp2Scr(int Y);
    int QuantizeViewX(int V);
    int QuantizeViewY(int V);
    virtual void CalcPaintCoords();
    void CalcPaintCoordsEx(int& SrcX, int& SrcY, int& SrcW, int& SrcH, int& DstW, int& DstH, int VX, int VY);
    virtual void CreateCoordConvLUT();
    virtual void UpdateLimits();
    void GetRenderRectangles(int& DstX, int& DstY, int& DstW, int& DstH, int& SrcX, int& SrcY, int& SrcW,
                             int& SrcH);
    int GetOffsetX() const { return FOffsetX; }
    int GetOffsetY() const { return FOffsetY; }
    int GetZoomedWidth() const { return FZoomedW; }
    int GetZoomedHeight() const { return FZoomedH; }

    // ---- painting ----
    // The view's own Update: zoom, limits, bars, then an invalidation.
    void Update() override;
    void UpdateNoPaint();
    void UpdateRect(const TRect& R) override;
    void Paint() override;
    void PaintRect(const TRect& R);
    // Composes the image, background and grid into ABitmap (pf24bit, client size);
    // ABitmapScanline may be empty (built here), UpdRect limits the work.
    virtual void PaintToEx(TBitmap* ABitmap, std::vector<uint8_t*>* ABitmapScanline, const TRect* UpdRect);
    void DrawTo(TCanvas* Canvas);
    void PaintGrid(TBitmap* ABitmap);
    // Runs the pending window paint now (the control's own update).
    void FlushPaint() { TKXControl::Update(); }
    TBitmap* GetBackBuffer() { return FBackBuffer.get(); }

    void LockPaint() override;
    int UnLockPaint() override;
    int NPUnLockPaint() override;
    int GetPaintLockCount() const { return FPaintLock; }
    void LockUpdate();
    void UnLockUpdate();
    void LockMy() { FPaintHold = true; }
    void UnLockMy() { FPaintHold = false; }
    bool GetDisplayGrid() const { return FDisplayGrid; }
    void SetDisplayGrid(bool Value);
    bool GetDrawVersion() const { return FDrawVersion; }
    void SetDrawVersion(bool Value);
    virtual void ViewChange(int Change);

    // ---- selection timer and its countdowns ----
    // One pass of the timer (210 ms): keeps it running while a countdown runs, then counts
    // down; the zoom filter comes back (Update) when its countdown reaches 0.
    void TimerEvent();
    bool GetTimerActive() const;
    int GetZoomFilterCountdown() const { return FZoomFilterCountdown; }
    int GetOutlineHoldCountdown() const { return FOutlineHoldCountdown; }
    int ZoomFilterDelayTicks = 4;
    int OutlineHoldTicks = 2;

    // ---- selection ----
    // Coordinates are client ones in kxsbClientArea, bitmap ones in kxsbBitmap.
    virtual void Select(int X1, int Y1, int X2, int Y2, TKXSelOp Op);
    // The rectangle polygon only; the mask is left to EndSelect.
    void SelectEx(int X1, int Y1, int X2, int Y2, TKXSelOp Op, bool Square, bool KeepInside);
    void SelectEllipse(int CenterX, int CenterY, int Width, int Height, TKXSelOp Op);
    void SelectRoundRect(int X1, int Y1, int X2, int Y2, int RoundWidth, int RoundHeight, TKXSelOp Op);
    // A seed outside the image (X = width included) is ignored.
    void SelectMagicWand(int X, int Y, TKXSelOp Op);
    bool MagicWandMaxFilter = false;
    int MagicWandTolerance = 15;
    Kestrixproc::TKXMagicWandMode MagicWandMode = Kestrixproc::kxwInclusive;
    // Softens the edge of an 8-bit mask; nothing on a 1-bit one.
    void MakeSelectionFeather(double Radius);
    // After a caller changed the mask directly.
    void SelectCustom();
    virtual void AddSelPoint(int X, int Y);
    void AddSelPointEx(int X, int Y);
    void AddSelBreak();
    void AddSelBreakEx();
    // Draws the polygon into the mask.
    virtual void EndSelect();
    void DeSelect();
    void InvertSelection();
    void MoveSelection(int DX, int DY);
    int SelectMoveEx(int Grip, int DX, int DY);
    // Resizing a rectangle by a grip (client coordinates): Begin keeps the box the
    // proportions follow, SelectResizeEx moves the polygon and answers the grip now held
    // (mirrored when dragged across the opposite edge), End draws the new mask.
    void BeginSelectResize(TKXGrip Grip);
    TKXGrip SelectResizeEx(TKXGrip Grip, int X, int Y, bool KeepAspect);
    void EndSelectResize();
    TKXGrip GetResizingGrip() const { return FResizingGrip; }
    bool KeepSelectionProportional = false;
    void ZoomSelection(bool KeepAspect);
    int GetSelX1();
    int GetSelY1();
    int GetSelX2();
    int GetSelY2();
    int GetPolySelCount() const;
    TPoint GetPolySel(int Index) const;
    const TPoint* GetPolySelArray() const;
    bool IsPointInsideSelection(int X, int Y);
    bool GetSelected() const { return FSelected; }
    TKXMask* GetSelectionMask() { return FSelectionMask.get(); }
    int GetSelectionMaskDepth() const { return FSelectionMaskDepth; }
    void SetSelectionMaskDepth(int Depth);
    int GetSelectionIntensity() const { return FSelectionIntensity; }
    void SetSelectionIntensity(int Value);
    TKXSelectionBase SelectionBase = kxsbClientArea;
    // -1 free; above 0 height = width x ratio for mouse rectangles and ellipses; 0 the
    // fixed SelectionAbsWidth x SelectionAbsHeight. Other than 0 makes the selection sizeable.
    double GetSelectionAspectRatio() const { return FSelectionAspectRatio; }
    void SetSelectionAspectRatio(double Value);
    // Above 0: the selection timer's interval in ms; -n: the interval follows the time the
    // mask outline takes to draw (n per cent of the time between ticks).
    int GetDelayTimer() const { return FDelayTimer; }
    void SetDelayTimer(int Value);
    // One animation pass of the selection timer.
    void AniPolyFunc(TObject* Sender, bool Redraw);
    int GetTimerInterval() const;
    TKXSelectionOptions GetSelectionOptions() const { return FSelectionOptions; }
    void SetSelectionOptions(TKXSelectionOptions Value);
    bool GetVisibleSelection() const { return FVisibleSelection; }
    void SetVisibleSelection(bool Value);
    void ShowSelectionEx(bool Redraw);
    void HideSelectionEx(bool Repaint);
    // The view-wide outline phase given to the mask outline.
    int GetOutlinePhase() const { return FOutlinePhase; }
    int GetSelectionPhase() const;
    // The dash colours of the selection outline, kept in the selection polygon too.
    TColor GetSelColor1() const { return FSelColor1; }
    void SetSelColor1(TColor Value);
    TColor GetSelColor2() const { return FSelColor2; }
    void SetSelColor2(TColor Value);
    int GripSize = 5;  // grips are squares of 2 x GripSize + 1 pixels
    bool ExtendedGrips = true;  // four more grips at the side centres
    void SetSelectionGripStyle(TColor PenColor, TColor BrushColor, TBrushStyle BrushStyle, int Size, bool Extended);
    TColor GetGripPenColor() const { return FGripPenColor; }
    TColor GetGripBrushColor() const { return FGripBrushColor; }
    TBrushStyle GetGripBrushStyle() const { return FGripBrushStyle; }
    // Client coordinates.
    TKXGrip GetGripAt(int X, int Y);
    bool DelayOutline = true;
    TKXViewNotifyEvent OnSelectionChange;

    // ---- animated polygons (bitmap coordinates) ----
    TKXAnimPolygon* AnimPolygonNew(TColor Color1, TColor Color2, bool Animated, bool Sizeable);
    void AnimPolygonDel(TKXAnimPolygon* P);
    void AnimPolygonClear(TKXAnimPolygon* P);
    void AnimPolygonAddPt(TKXAnimPolygon* P, int X, int Y);
    void AnimPolygonAddPtEx(TKXAnimPolygon* P, int X, int Y);
    void AnimPolygonAddBreak(TKXAnimPolygon* P);
    void AnimPolygonRemoveLastPoint(TKXAnimPolygon* P);
    // Drops the last sub-polygon with the break before it (no break: all of it).
    void AnimPolygonRemoveLast(TKXAnimPolygon* P);
    void AnimPolygonEnabled(TKXAnimPolygon* P, bool Value);
    TKXOnDrawPolygon OnDrawPolygon;
    void AnimPolygonMove(TKXAnimPolygon* P, int DX, int DY, int MaxX, int MaxY, bool CutBorders);
    TKXAnimPolygon* GetSelectionPolygon() { return FAnimPolygons.empty() ? nullptr : FAnimPolygons.front().get(); }

    // ---- selection records ----
    // Raises EReadError on a short or invalid record and keeps the selection unchanged.
    bool SaveSelectionToStream(TStream* Stream) override;
    bool LoadSelectionFromStream(TStream* Stream) override;
    bool MergeSelectionFromStream(TStream* Stream);
    void SaveSelection();
    bool RestoreSelection();
    bool DiscardSavedSelection();
    int SavedSelectionsCount() const { return static_cast<int>(FSavedSelections.size()); }
    bool GetSelectionForProcessing(TKXMask*& Mask, const TPoint*& PolySel, int& PolySelCount) override;
    void SelectionPointToBitmap(int& X, int& Y) override;

    // ---- selection content and alpha operations (kestrixview_content.cpp) ----
    // Dest becomes the selection's bounding box on the Background colour; nothing for an
    // empty selection.
    void CopySelectionToKXBitmap(TKXBitmap* Dest);
    // Dest is made pf24bit unless it is pf1bit.
    void CopySelectionToBitmap(TBitmap* Dest);
    // To a view, a TBitmap or a TImage (the whole image without a selection); others: nothing.
    void AssignSelTo(TObject* Dest);
    // kx24RGB images only.
    void SetSelectedPixelsColor(TRGB Color);
    // kx24RGB images with an alpha layer only.
    void SetAlphaRangePixelsColor(int MinAlpha, int MaxAlpha, TRGB Color);
    // The low byte of Alpha; the whole layer (made when missing) without a selection.
    void SetSelectedAreaAlpha(int Alpha);
    // Dest is made pf24bit; the image is alpha-blended onto it at (X, Y) when it has alpha.
    void CopyToBitmapWithAlpha(TBitmap* Dest, int X, int Y);
    // Polygon copies between a platform bitmap and the image (a platform copy of it when
    // the view keeps no legacy bitmap).
    void CopyFromPolygon(TBitmap* Source, const TPoint* Polygon, int Count, const TPoint& Position);
    void CopyToPolygon(TBitmap* Dest, const TPoint* Polygon, int Count, const TPoint& Position);
    // Resamples to keep the printed height at NewDPI; nothing for NewDPI <= 0 or a DPI of 0.
    void ChangeResolution(int NewDPI, TResampleFilter Filter);
    // ---- end of selection content block ----

    // ---- companions ----
    TKestrixProc* GetKestrixProc();
    // I/O companion
    // The view's TKestrixIO: made on first use, attached to the view, reporting through
    // the view's OnProgress and OnFinishWork; freed with the view.
    TKestrixIO* GetKestrixIO();
    TKestrixIO* ViewKestrixIO() override { return GetKestrixIO(); }
    virtual void SetOnProgress(TKXProgressEvent Value);
    virtual void SetOnFinishWork(TKXViewNotifyEvent Value);
    virtual TKXProgressEvent GetOnProgress() const { return FOnProgress; }
    virtual TKXViewNotifyEvent GetOnFinishWork() const { return FOnFinishWork; }

    // ---- transitions (kestrixview_transitions.cpp) ----
    // The view's engine, made on first use.
    TKXTransitionEffects* GetTransitionEffects();
    bool TransitionRunning() const { return FTransitionEffects && FTransitionEffects->GetRunning(); }
    // Captures what the view shows now; call it before changing the image.
    void PrepareTransition();
    // Captures the new look and plays the transition from the captured one (Duration in
    // ms, 1 when 0 or below); returns at once, the engine's timer plays it.
    void RunTransition(TKXTransitionType Effect, int Duration);
    // Frames without showing them: CreateTransitionBitmapFrame after this.
    void PrepareTransitionBitmap(TBitmap* SourceBitmap, TBitmap* TargetBitmap, TKXTransitionType Effect);
    void CreateTransitionBitmapFrame(int Step, TBitmap* Bitmap);
    void AbortTransition();
    // The type RunTransition is starting; none outside that call.
    TKXTransitionType GetTransitionRunningType() const { return FTransitionRunningType; }
    int GetTransitionDuration() const { return FTransitionDuration; }
    TNotifyEvent GetOnTransitionStop() { return GetTransitionEffects()->OnTransitionStop; }
    void SetOnTransitionStop(TNotifyEvent Value) { GetTransitionEffects()->OnTransitionStop = std::move(Value); }
    TKXTransitionTiming GetTransitionTiming() { return GetTransitionEffects()->GetTiming(); }
    void SetTransitionTiming(TKXTransitionTiming Value) { GetTransitionEffects()->SetTiming(Value); }
    // The pan-and-zoom rectangles (image pixels), grown to the client's proportions while
    // TransitionRectMaintainAspectRatio is on.
    TRect GetTransitionStartRect() { return GetTransitionEffects()->GetStartRect(); }
    void SetTransitionStartRect(const TRect& Value);
    TRect GetTransitionEndRect() { return GetTransitionEffects()->GetEndRect(); }
    void SetTransitionEndRect(const TRect& Value);
    bool GetTransitionRectMaintainAspectRatio() const { return FTransitionRectMaintainAspectRatio; }
    void SetTransitionRectMaintainAspectRatio(bool Value);
    // R grown around its centre to the client area's proportions.
    TRect AdjustRectToAspectRatio(const TRect& R);
    // Zooms and scrolls so that R (image pixels) fills the client height.
    void DisplayImageRect(const TRect& R);

    // ---- navigator: a second view showing this image small, the visible part selected ----
    TKestrixView* GetNavigator() const { return FNavigator.data(); }
    void SetNavigator(TKestrixView* View);
    void SetNavigatorRect();
    void NavigatorSelectionChanging(TObject* Sender);

private:
    std::unique_ptr<TKXTransitionEffects> FTransitionEffects;
    TKXTransitionType FTransitionRunningType = kxttNone;
    int FTransitionDuration = 1000;
    bool FTransitionRectMaintainAspectRatio = true;
    QPointer<TKestrixView> FNavigator;
    bool FNavigatorGuard = false;
    int FNavigatorBitmapEvent = 0;

public:
    // Layers
    // Layer 0 is the background image; the current layer's image is the current image.
    int LayersCount() const { return static_cast<int>(FLayers.size()); }
    TKXLayer* GetLayer(int Index) const;
    TKXLayer* GetCurrentLayer() const { return GetLayer(FLayersCurrent); }
    int GetLayersCurrent() const { return FLayersCurrent; }
    virtual void SetLayersCurrent(int Index);
    int LayersAdd();
    void LayersInsert(int Index);
    void LayersRemove(int Index);
    void LayersClear();
    void LayersMove(int CurIndex, int NewIndex);
    bool GetLayersSync() const { return FLayersSync; }
    void SetLayersSync(bool Value);
    bool GetLayersDrawBox() const { return FLayersDrawBox; }
    void SetLayersDrawBox(bool Value);
    // Client coordinates; -1 for none.
    int FindLayerAt(int X, int Y);
    // 1..8 (TKXGrip) on the current layer; 0 for none.
    int FindLayerGrip(int X, int Y);
    void CalcLayerGripCoords(int Index, TRect (&Rects)[8]);
    void DrawLayerBox(TBitmap* ABitmap, int Index);
    void DrawLayerGrips(TBitmap* ABitmap, int Index);
    void DrawLayerOuter(TBitmap* ABitmap, int Index);
    // Resizes the current layer by the grip held (BeginLayerResize) to client (X, Y).
    void BeginLayerResize(TKXGrip Grip, int X, int Y);
    void MouseResizeLayer(int X, int Y, bool KeepAspect);
    void EndLayerResize() { FLayerGrip = kxNone; }
    virtual void DoLayerNotify(TKXLayer* Layer, TKXLayerEvent Event);
    void LayersMergeTo(int Index1, int Index2, TKXBitmap* Dest);
    void LayersMerge(int Index1, int Index2, bool RemoveUpper);
    int LayersCreateFromSelection();
    // Shows Bitmap (borrowed) as the current layer's image; nullptr gives a new empty one.
    void SetExternalBitmap(TKXBitmap* Bitmap);
    int MinLayerSize = 2;

    // The whole layer stack as a "KESTRIXLAYERS" stream. Codec -1 stores each image as a
    // deflated raw record, any other value a file format of the I/O registry (1 is stored
    // as 8). A codec without a writer, or a writer that aborts, raises EWriteError.
    void LayersSaveToStream(TStream* Stream, int Codec);
    // Through the safe-file writer: a failed save keeps the old file.
    void LayersSaveToFile(const std::string& FileName, int Codec);
    // False, with nothing changed, for a wrong magic or a version below 1. Damaged data
    // raise EReadError and leave the layers as they were: the stack is parsed to its end
    // before it replaces the view's. A layer image its reader read less of than it holds
    // (a reader that stopped, a JPEG reader's warnings) is damaged data.
    bool LayersLoadFromStream(TStream* Stream);
    bool LayersLoadFromFile(const std::string& FileName);
    // Older switches for the layer modes, kept as views of the miMoveLayers and
    // miResizeLayers bits of MouseInteract.
    struct TKXModeFlag {
        TKestrixView* View;
        TKXMouseInteract Bit;
        TKXModeFlag& operator=(bool Value);
        operator bool() const;
    };
    TKXModeFlag MouseMoveLayers{this, miMoveLayers};
    TKXModeFlag MouseResizeLayers{this, miResizeLayers};
    std::function<void(TObject* Sender, TKXLayer* Layer, TKXLayerEvent Event)> OnLayerNotify;
    std::function<void(TObject* Sender, TBitmap* ABitmap, int Index)> OnDrawLayerBox;
    std::function<void(TObject* Sender, TBitmap* ABitmap, int Grip, TRect Rect)> OnDrawLayerGrip;

protected:
    // The two halves of LayersLoadFromStream, for readers that commit several parts at
    // once: the parse (False on a foreign header, EReadError on damage) and the commit.
    using TKXLayerStack = std::vector<std::unique_ptr<TKXLayer>>;
    bool LayersParse(TStream* Stream, TKXLayerStack& Stack);
    void LayersCommit(TKXLayerStack& Stack);

private:
    void PaintLayers(TBitmap* ABitmap, std::vector<uint8_t*>& Rows, const TRect* UpdRect);
    bool PaintAreaLayer(TBitmap* ABitmap, std::vector<uint8_t*>& Rows, const TRect* UpdRect, int Index, bool First);
    bool PaintOneLayer(TBitmap* ABitmap, std::vector<uint8_t*>& Rows, const TRect* UpdRect, int Index, bool First);
    void PaintLayerBackground(TBitmap* ABitmap, const TRect* UpdRect, const TKXLayer* Layer);
    TResampleFilter LayerFilter(const TKXLayer* Layer) const;
    void PrepareMagnifier(TKXLayer* Layer, TBitmap* ABitmap);
    void StoreCurrentImage();
    void MakeCurrent(int Index);
    TKXLayer* NewLayerFromCurrent();
    std::vector<std::unique_ptr<TKXLayer>> FLayers;
    int FLayersCurrent = 0;
    bool FLayersSync = false;
    bool FLayersDrawBox = false;
    TKXGrip FLayerGrip = kxNone;
    TRect FLayerResizeRect{0, 0, 0, 0};
    int FLayerPrevX = 0, FLayerPrevY = 0;

public:

    // Mouse interaction
    TKXMouseInteract GetMouseInteract() const { return FMouseInteract; }
    virtual void SetMouseInteract(TKXMouseInteract Value);
    // True when it scrolled while the cursor was outside the drawn area.
    bool MouseMoveScroll();
    virtual void SubMouseMoveScroll(int DX, int DY);
    void MouseSelectRectangle(int X, int Y, TShiftState Shift);
    void MouseSelectCircle(int X, int Y, TShiftState Shift);
    // Closes a polygon selection being drawn by clicks.
    void DoDoubleClickEx(bool Shift);
    // 0 or more: the selection under client (X, Y) can be moved; -1: none.
    int GetMovingGrip(int X, int Y, TShiftState Shift);
    TKXGrip GetResizingGrip(int X, int Y, TShiftState Shift);
    TCursor GetCursor() const { return FViewCursor; }
    void SetCursor(TCursor Value);
    void SetTempCursor(TCursor Value);
    void RestoreCursor();
    TCursor GetShownCursor() const { return FShownCursor; }
    bool SelectZoomKeepAspect = true;
    double MouseScrollRate = 1.0;
    bool EnableMultiSelect = true;
    // The fixed selection size (bitmap pixels) used when SelectionAspectRatio is 0.
    int SelectionAbsWidth = 100, SelectionAbsHeight = 100;
    // The cursor position in client coordinates; tests replace it.
    std::function<TPoint()> CursorPosHook;
    TKXViewNotifyEvent OnBeforeSelectionChange;
    TKXViewNotifyEvent OnSelectionChanging;
    TKXViewNotifyEvent OnMouseInSel;
    std::function<void(TObject* Sender, TKXGrip Grip)> OnMouseInResizingGrip;

protected:
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void WMLButtonDblClk(TShiftState Shift, int X, int Y) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyUp(uint16_t& Key, TShiftState Shift) override;
    void DoZoomIn(double& Zoom);
    void DoZoomOut(double& Zoom);
    void DoMouseInResizingGrip(TKXGrip Grip);
    void DoMouseInSel();
    void DoBeforeSelectionChange();
    void DoSelectionChanging();
    void DoSelectionChange();

private:
    void ClampToLayer(int& X, int& Y);
    // The line from a click-drawn polygon's last point to the mouse.
    // The rubber line of a polygon selection in progress (an overlay, pmNot).
    void PolyDraw1(TCanvas* Canvas);
    void ApplyCursor(TCursor C);
    void DragScroll(int RawX, int RawY);
    TKXMouseInteract FMouseInteract = 0;
    bool FCaptured = false;
    int FDownX = 0, FDownY = 0, FDownRawX = 0, FDownRawY = 0, FLastX = 0, FLastY = 0;
    int FPrevX = 0, FPrevY = 0, FPrevRawX = 0, FPrevRawY = 0;
    int FDownViewX = 0, FDownViewY = 0, FDownPolyLen = 0;
    bool FRectSel = false, FPolySel = false, FCircleSel = false, FLassoSel = false;
    TKXGrip FMouseResizeGrip = kxNone;
    int FMovingGrip = -1;
    int FMovingLayer = -1;
    bool FInAutoScroll = false;
    TMouseButton FDownButton = mbLeft;
    TResampleFilter FMouseZoomFilter = rfNone;
    bool FWaitOverride = false;
    TCursor FViewCursor = crKXCross, FShownCursor = crKXCross;

public:

    // ---- appearance ----
    TKXBackgroundStyle GetBackgroundStyle() const { return FBackgroundStyle; }
    void SetBackgroundStyle(TKXBackgroundStyle Value);
    bool EnableAlphaChannel = false;
    int GetChessboardSize() const { return FChessboardSize; }
    TBrushStyle GetChessboardBrushStyle() const { return FChessboardBrushStyle; }
    void SetChessboardStyle(int Size, TBrushStyle BrushStyle);
    TColor GetGradientEndColor() const { return FGradientEndColor; }
    void SetGradientEndColor(TColor Value);
    TKXWallPaperStyle GetWallPaperStyle() const { return FWallPaperStyle; }
    void SetWallPaperStyle(TKXWallPaperStyle Value);
    TPicture* GetWallPaper() { return FWallPaper.get(); }
    // The view's own picture takes a copy of Value's graphic (nullptr empties it).
    void SetWallPaper(TPicture* Value);
    // The view's background over the whole control area of another canvas.
    void DrawBackgroundToCanvas(TCanvas* Canvas);
    // Painting always goes through the back buffer; the setting is only kept.
    bool DoubleBuffer = true;
    bool GetFlatScrollBars() const { return FFlatScrollBars; }
    void SetFlatScrollBars(bool Value);
    // 256 entries: the colours the quantizer picks for the current image.
    std::vector<TPaletteEntry> _CreatePalette();

    // ---- events ----
    TKXViewNotifyEvent OnImageChange;
    TViewChangeEvent OnViewChange;
    TKXViewNotifyEvent OnPaint;
    TKXZoomEvent OnZoomIn;
    TKXZoomEvent OnZoomOut;
    TKXViewNotifyEvent OnDrawBackBuffer;
    TKXOnDrawBackground OnDrawBackground;
    TKXOnDrawCanvas OnDrawCanvas;
    TKXViewNotifyEvent OnDShowNewFrame;
    TKXViewNotifyEvent OnDShowEvent;
    TKXSpecialKeyEvent OnSpecialKey;

protected:
    bool WMMouseWheel(int Delta, TShiftState Shift, int X, int Y) override;
    void WMHScroll(int Code, int Pos) override;
    void WMVScroll(int Code, int Pos) override;
    void WMSize() override;
    // OnSpecialKey may claim any key; page up/down, end, home and the arrows are claimed
    // and go to KeyUp, where the view's keyboard handling lives.
    bool CMWantSpecialKey(uint16_t CharCode, TShiftState Shift) override;
    void WMSetFocus() override;
    void WMKillFocus() override;
    void WndMessage(TKXMessage& Message) override;
    void PaintOverlay(TCanvas* Canvas) override;
    // The mask outline, the shading outside it and the dashed polygons over the window copy.
    void PaintSelection(TCanvas* Canvas);
    void DoDrawVersion(TCanvas* Canvas);

private:
    void MoveOrigin(int X, int Y, bool Horz, bool Vert);
    void FinishZoomChange();
    void StoreZoomX(double Z);
    void StoreZoomY(double Z);
    bool ZoomAcceptable(double Z, bool AxisX, bool AxisY) const;
    void StartCountdowns(bool OldZoomNot100);
    void AnimPass();
    void DoLayersSync();
    void SetScrollBarsUpdate();
    void DoScroll(bool Horz, int Code, int Pos);
    void ImageReplaced();
    void AllocSelectionMask();
    bool SelectionInProgress() const;
    void StartShape(TKXSelOp Op, bool EmptyMask);
    int ClampX(int64_t V) const;
    int ClampY(int64_t V) const;
    void FitLoadedSelection();
    void SelectionChanged();
    bool AnimatedSelection() const;
    void FreeTables();

    // The image: the view's own one lives in a platform bitmap; an attached one is borrowed.
    std::unique_ptr<TKXBitmap> FOwnBitmap;
    bool FLegacyBitmap = true;
    TKXBitmap* FBitmap = nullptr;
    int FBitmapWidth = 0, FBitmapHeight = 0;
    int FLastImageWidth = -1, FLastImageHeight = -1;

    double FZoomX = 100, FZoomY = 100;
    double FZoomFactorX = 1, FInvZoomX = 1, FZoomFactorY = 1, FInvZoomY = 1;
    int FViewX = 0, FViewY = 0;
    int FOffsetX = 0, FOffsetY = 0;
    int FVisibleW = 0, FVisibleH = 0;
    int FZoomedW = 0, FZoomedH = 0;
    int FSrcX = 0, FSrcY = 0, FSrcW = 0, FSrcH = 0, FDstW = 0, FDstH = 0;

    TResampleFilter FZoomFilter = rfNone;
    TResampleFilter FRestoredZoomFilter = rfNone;
    bool FDelayZoomFilter = false;
    bool FCenter = true;
    bool FAutoFit = false, FAutoStretch = false, FAutoShrink = false;
    bool FDisplayGrid = false;
    bool FDrawVersion = false;

    TScrollStyle FScrollBars = ssBoth;
    bool FScrollBarsAlwaysVisible = false;
    bool FVBarShown = false, FHBarShown = false;
    double FHScrollScale = 1, FVScrollScale = 1;
    TKXScrollBarParams FHScrollBarParams, FVScrollBarParams;
    TKXMouseWheelParams FMouseWheelParams;

    // Coordinate tables and the key they were built for.
    double FKeyZoomX = -1, FKeyZoomY = -1;
    int FKeyDstW = -1, FKeyDstH = -1, FKeyBmpW = -1, FKeyBmpH = -1;
    std::vector<int32_t> FScrToBmpX, FScrToBmpY, FBmpToScrX, FBmpToScrY;
    // Offsets into the tables for the current view position (the first screen and bitmap
    // entries shown), and the client size with the bitmap span it covers.
    int64_t FXScr = 0, FYScr = 0, FXBmp = 0, FYBmp = 0;
    int FNX = 0, FNY = 0, FCX = 0, FCY = 0;

    // Painting.
    std::unique_ptr<TBitmap> FBackBuffer;
    std::vector<uint8_t*> FRowTable;
    bool FBackBufferDirty = true;
    bool FRepaintAll = true;
    bool FUpdateWithoutPaint = false;
    bool FInUpdate = false;
    bool FUpdateReentry = false;
    int FPaintLock = 0;
    int FUpdateLock = 0;
    bool FPaintHold = false;
    std::unique_ptr<TPicture> FWallPaper;
    TKXBackgroundStyle FBackgroundStyle = kxbsSolid;
    int FChessboardSize = 16;
    TBrushStyle FChessboardBrushStyle = bsSolid;
    TColor FGradientEndColor = 0x00FF0000;
    TKXWallPaperStyle FWallPaperStyle = kxwoNormal;
    bool FFlatScrollBars = false;

    QTimer* FTimer = nullptr;  // a child of the view
    int FZoomFilterCountdown = 0;
    int FOutlineHoldCountdown = 0;
    double FSelectionAspectRatio = -1;
    int FDelayTimer = -20;
    // A mouse operation works in client coordinates; the application's own SelectionBase
    // waits here and is what its event handlers see (SwapSelectionBase).
    TKXSelectionBase FSavedSelectionBase = kxsbClientArea;
    int FBaseForced = 0;
    struct TBaseGuard {
        TKestrixView& V;
        explicit TBaseGuard(TKestrixView& View);
        ~TBaseGuard();
        TBaseGuard(const TBaseGuard&) = delete;
        TBaseGuard& operator=(const TBaseGuard&) = delete;
    };
    template <class F> void SwapSelectionBase(F&& Call)
    {
        if (FBaseForced == 0) {
            Call();
            return;
        }
        std::swap(SelectionBase, FSavedSelectionBase);
        struct TBack {
            TKestrixView& V;
            ~TBack() { std::swap(V.SelectionBase, V.FSavedSelectionBase); }
        } back{*this};
        Call();
    }

    // Selection.
    std::unique_ptr<TKXMask> FSelectionMask;
    std::vector<std::unique_ptr<TKXAnimPolygon>> FAnimPolygons;
    std::vector<std::unique_ptr<TMemoryStream>> FSavedSelections;
    bool FSelected = false;
    bool FVisibleSelection = true;
    TColor FSelColor1 = clBlack, FSelColor2 = clWhite;
    TColor FGripPenColor = clBlack, FGripBrushColor = clWhite;
    TBrushStyle FGripBrushStyle = bsSolid;
    void DoOnDrawPolygon(int polygon, int point, TCanvas* Canvas, int x, int y);
    void DrawDashedPolygon(TBitmap* Frame, int Index);
    bool FMovingRect = false;
    TKXGrip FResizingGrip = kxNone;
    int FResizeX1 = 0, FResizeY1 = 0, FResizeX2 = 0, FResizeY2 = 0;
    int FSelectionMaskDepth = 1;
    int FSelectionIntensity = 1;
    int FOutlinePhase = 0;
    TKXSelectionOptions FSelectionOptions = kxsoAnimated | kxsoSizeable | kxsoMoveable | kxsoCanScroll;

    std::unique_ptr<TKestrixProc> FProc;
    TKXProgressEvent FOnProgress;
    TKXViewNotifyEvent FOnFinishWork;

    // I/O companion storage
    // Declared last so it goes first: its jobs end before the image they work on goes.
    struct TKXIODeleter {
        void operator()(TKestrixIO* IO) const;
    };
    std::unique_ptr<TKestrixIO, TKXIODeleter> FIO;
};
