// TKestrixMView: the thumbnail view. An ordered list of images kept in a temporary-file
// image list ("ILIST"), shown as a grid of cells or one at a time, with the thumbnails it
// drew kept in a second list ("ICACHE"). Also the morph driver that fills it with a
// morphing sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QBasicTimer>
#include <QString>

#include "core/coredefs.h"
#include "core/drawutils.h"
#include "core/imagelist.h"
#include "core/kxview.h"
#include "io/mviewhost.h"
#include "platform/image.h"
#include "proc/transitions.h"
#include "view/background.h"
#include "view/kestrixview.h"
#include "view/kestrixvect.h"

class TKestrixProc;
class TKestrixMView;
class TKestrixIO;
class TKestrixMIO;
class TStream;

enum TKXStoreType : uint8_t { kxtNormal, kxtThumb };
enum TKXMDisplayMode : uint8_t { mdGrid, mdSingle };
enum TKXMStyle : uint8_t { kxmsACD, kxmsFlat };
enum TKXSStyle : uint8_t { kxssAround, kxssACD };
enum TKXMTextPos : uint8_t { kxmtpTop, kxmtpBottom, kxmtpInfo };
enum TKXMTruncSide : uint8_t { kxmtsLeft, kxmtsRight };

using TKXMMouseInteract = uint8_t;
constexpr TKXMMouseInteract mmiScroll = 1, mmiSelect = 2;
using TKXMKeyInteract = uint8_t;
constexpr TKXMKeyInteract mkiMoveSelected = 1;
using TKXMMultiSelectionOptions = uint8_t;
constexpr TKXMMultiSelectionOptions kxmoRegion = 1, kxmoSelectOnMouseUp = 2;
// Where SelectSeek moves the selection.
enum TKXSeek : uint8_t { iskLeft, iskRight, iskUp, iskDown, iskPagDown, iskPagUp, iskLast, iskFirst };

using TKXImageIDRequestEvent = std::function<void(TObject* Sender, int ID, TBitmap*& Bitmap)>;
using TKXImageIDRequestExEvent = std::function<void(TObject* Sender, int ID, TKXBitmap*& Bitmap)>;
using TKXImageDrawEvent = std::function<void(TObject* Sender, int idx, int Left, int Top, TCanvas* Canvas)>;
using TKXImageDrawEventEx =
    std::function<void(TObject* Sender, int idx, int Left, int Top, TBitmap* Dest, TRect& ThumbRect)>;
using TKXImageSelectEvent = std::function<void(TObject* Sender, int idx)>;
using TKXMProgressEvent = std::function<void(TObject* Sender, int per, int idx)>;
using TKXWrongImageEvent = std::function<void(TObject* Sender, TKXBitmap* OutBitmap, int idx, bool& Handled)>;
using TKXNotifyEvent = std::function<void(TObject* Sender)>;

// One caption of an item.
class TKXMText : public TObject {
public:
    TKXMText(TObject* Owner, TKXMTextPos Position);
    ~TKXMText() override;

    QString GetCaption() const { return FCaption; }
    // Grows the owner view's UpperGap (top) or BottomGap (bottom) to make room.
    void SetCaption(const QString& Value);
    TFont* GetFont() { return FFont.get(); }
    TColor Background;
    TBrushStyle BackgroundStyle = bsSolid;
    TKXMTextPos GetPosition() const { return FPosition; }
    TKXMTruncSide TruncSide = kxmtsRight;

private:
    QString FCaption;
    std::unique_ptr<TFont> FFont;
    TObject* FOwner;
    TKXMTextPos FPosition;
};

// One item of the view.
struct TKXImageInfo {
    TKestrixMView* Parent = nullptr;
    // Never reused: background loads find their item by it wherever it has moved.
    uint64_t Key = 0;
    TKXVirtualImageInfo* Image = nullptr;       // in "ILIST"; nullptr without a picture
    TKXVirtualImageInfo* CacheImage = nullptr;  // in "ICACHE"; nullptr without a thumbnail
    int32_t X = 0, Y = 0;
    int32_t Row = 0, Col = 0;
    TColor Background = clBtnFace;
    std::string Name;  // empty: none
    bool IsFrame = false;  // the item is frame Frame of the file Name
    int32_t Frame = 0;
    bool LoadFailed = false;  // a background load failed and the placeholder was not kept
    int32_t ID = -1;
    int32_t DTime = 0;  // milliseconds
    std::unique_ptr<TKXMText> TopText, BottomText, InfoText;
    TRect InternalRect{};  // where the picture was last drawn, relative to its origin
};

namespace Kxmview {
// What decides the size a picture is stored at.
struct TKXStoreSettings {
    TKXStoreType StoreType = kxtNormal;
    int ThumbWidth = 100, ThumbHeight = 100;  // at least 1
    bool EnableResamplingOnMinor = true;
    TResampleFilter Filter = rfFastLinear;
};
// The thumbnail-sized copy of Bitmap the settings ask for; nullptr when Bitmap is kept
// whole. Bitmap is not changed. Safe on any thread.
std::unique_ptr<TKXBitmap> KXMakeStoredCopy(TKXBaseBitmap* Bitmap, const TKXStoreSettings& Settings);
// The bytes a view's image list takes for a picture of Width x Height of BitsPerPixel, with
// or without alpha, stored as the settings ask (KXMakeStoredCopy); -1 for one it cannot hold.
int64_t KXStoredBytes(int Width, int Height, int BitsPerPixel, bool HasAlpha, const TKXStoreSettings& Settings);
// The shared load settings of the view's loads, taken on the GUI thread.
struct TKXLoadSettings {
    TKXStoreType StoreType = kxtNormal;
    int ThumbWidth = 100, ThumbHeight = 100;
    bool UseExifThumbnails = true;
    bool EnableAdjustOrientation = false;
    bool HasAutoAdjustDPI = false;  // the multi-image component exists and gives it
    bool AutoAdjustDPI = false;
};
// Puts them on IO's record (thumbnail scale, EXIF thumbnails, orientation, resolution fix).
void KXApplyLoadSettings(TKestrixIO* IO, const TKXLoadSettings& Settings);
}  // namespace Kxmview

class TKestrixMView : public TKXView, public IKXMViewHost {
    Q_OBJECT

public:
    explicit TKestrixMView(QObject* Owner = nullptr, QWidget* Parent = nullptr);
    ~TKestrixMView() override;

    // ---- components ----
    virtual TKestrixProc* GetKestrixProc();
    virtual void SetOnProgress(TKXProgressEvent Value);
    virtual TKXProgressEvent GetOnProgress() const { return FOnProgress; }
    // Stops background loading: the waiting requests and the look-ahead list go, running
    // jobs are cancelled (their pictures are never stored). Returns once no job runs, or
    // after about a second when one does not stop.
    virtual void ClearThreadsAndRequests();

    // ---- TKXView ----
    void Assign(TObject*) {}
    void SetBackGround(TColor Value) override;
    TBitmap* GetFBitmap() override;
    TKXBitmap* GetKXBitmap() override;
    TKXBitmap* GetAlphaChannel() override { return nullptr; }
    bool GetHasAlphaChannel() override { return false; }
    void RemoveAlphaChannel(bool) override {}
    void LockPaint() override;
    int UnLockPaint() override;
    int NPUnLockPaint() override;
    int GetPaintLockCount() const { return FLockPaint; }
    void CallBitmapChangeEvents() override;

    // ---- items ----
    int GetImageCount() const { return static_cast<int>(FImageInfo.size()); }
    void InsertImage(int Index);
    void InsertImageEx(int Index);
    int AppendImage();
    int AppendImage2(int Width, int Height, TKXPixelFormat PixelFormat);
    void SetKXBitmapEx(int Index, TKXBaseBitmap* Bitmap);
    void SetKXBitmap(int Index, TKXBaseBitmap* Bitmap);
    void SetImageEx(int Index, TBitmap* Bitmap);
    void SetImage(int Index, TBitmap* Bitmap);
    void SetImageRect(int Index, TBitmap* Bitmap, int x1, int y1, int x2, int y2);
    // Raises EListError for an Index outside the items; an item without a picture copies
    // nothing.
    void CopyToKXBitmap(int Index, TKXBitmap* Bitmap);
    // Checks the image out (nullptr when there is none); return it with ReleaseBitmap.
    TKXBitmap* GetTKXBitmap(int Index);
    TBitmap* GetBitmap(int Index);
    void ReleaseBitmap(int Index, bool SaveChanges = true);
    bool DeleteImageNU(int Index);
    void DeleteImage(int Index);
    void DeleteSelectedImages();
    void Clear();
    void MoveImage(int Index, int NewIndex);
    void SwapImages(int Index1, int Index2);
    void Sort(const std::function<int(int Index1, int Index2)>& Compare);
    void PrepareSpaceFor(int Width, int Height, int BitsPerPixel, int ImageCount);
    void ClearImageCache(int Index);
    void ClearCache();
    void ReloadImage(int Index);
    void UpdateImage(int Index);
    bool IsOnDemand(const TKXImageInfo* Info) const;
    virtual void DoWrongImage(TKXBitmap* Bitmap, int Index);

    // ---- per-item properties (ignored / 0 out of range) ----
    int GetImageWidth(int Index);
    int GetImageHeight(int Index);
    int GetImageOriginalWidth(int Index);
    int GetImageOriginalHeight(int Index);
    void SetImageOriginalWidth(int Index, int Value);
    void SetImageOriginalHeight(int Index, int Value);
    int GetImageBitCount(int Index);
    int GetImageX(int Index) const;
    int GetImageY(int Index) const;
    int GetImageRow(int Index) const;
    int GetImageCol(int Index) const;
    std::string GetImageFileName(int Index) const;
    void SetImageFileName(int Index, const std::string& Value);
    int GetImageID(int Index) const;
    void SetImageID(int Index, int Value);
    TColor GetImageBackground(int Index) const;
    void SetImageBackground(int Index, TColor Value);
    int GetImageDelayTime(int Index) const;
    void SetImageDelayTime(int Index, int Value);
    TKXMText* GetImageTopText(int Index) const;
    TKXMText* GetImageBottomText(int Index) const;
    TKXMText* GetImageInfoText(int Index) const;
    // The item record (nullptr out of range), for painting and tests.
    TKXImageInfo* GetImageInfo(int Index) const;

    // ---- last operation ----
    int LastOp = 0;  // 0 none, 1 insert, 2 delete, 3 move, 4 swap
    int LastOpIdx = 0;
    int LastOpP1 = 0;

    // ---- selection ----
    int GetSelectedItem() const { return FSelectedItem; }
    void SetSelectedItem(int Index);
    void SetSelectedItemNU(int Index);
    void Deselect();
    void DeselectNU();
    void UnSelectImage(int Index);
    // Between these, selections only add to the multiple selection.
    void BeginSelectImages();
    void EndSelectImages();
    void SelectAll();
    // Index is in the multiple selection.
    bool IsSelected(int Index) const;
    int GetMultiSelectedImagesCount() const { return static_cast<int>(FMultiSelectedImages.size()); }
    int GetMultiSelectedImages(int I) const;
    void MultiSelectSortList();
    // Selection by a click at a client point (Ctrl and Shift as held).
    void SelectAtPos(int X, int Y, TShiftState Shift);
    void SelectSeek(TKXSeek Seek);
    // A drag of the control (nothing drops: only the state); while it lasts a button
    // release does not select.
    void KXBeginDrag(bool Immediate, int Threshold = -1);
    void KXEndDrag();

    // ---- the frame player ----
    bool GetPlaying() const { return FPlaying; }
    void SetPlaying(bool Value);
    // Shows the next frame and starts the timer for the one after it.
    void PlayFrame();
    int GetVisibleFrame() const { return FVisibleFrame; }
    void SetVisibleFrame(int Index);
    bool GetTransitionRunning() const;
    // The engine that plays TransitionEffect; made on first use, owned by the view.
    TKXTransitionEffects* GetTransitionEffects();
    // The player's timer interval in milliseconds; 0 while no timer runs.
    int GetPlayInterval() const { return FPlayTimer.isActive() ? FPlayInterval : 0; }

    // ---- the morph driver ----
    // Appends the source image, the FramesCount - 1 blends of the two warped series and
    // the target image (2 items when FramesCount < 2); nothing when the object counts
    // differ or are 0, or either image is not kx24RGB. Each blend is stored before the next
    // step is warped; OnProgress reports the share of the items stored after each one.
    // Raises the EOutOfMemory of CheckMorphingRoom before any work; a failure part way
    // raises too, after deleting what the call had appended.
    void CreateMorphingSequence(TKestrixVect* Source, TKestrixVect* Target, int FramesCount);
    // Raises EOutOfMemory, saying what is missing, when Runs sequences of these views
    // (2: a second with the views swapped) would not fit the free space of the strip's
    // temporary folder, or the images they work on at once would not fit free memory.
    // Nothing for views CreateMorphingSequence would build nothing from.
    void CheckMorphingRoom(TKestrixVect* Source, TKestrixVect* Target, int FramesCount, int Runs = 1);
    // Deletes the items from First to the end without raising and selects Selected again
    // (none when it is gone): how a failed build gives the strip back.
    void DeleteImagesFrom(int First, int Selected);

    // ---- layout, scrolling and painting ----
    void UpdateCoords();
    void UpdateEx(bool ClearCache);
    void Update() override;
    int GetViewX() const { return FViewX; }
    int GetViewY() const { return FViewY; }
    void SetViewX(int Value);
    void SetViewY(int Value);
    void SetViewXY(int X, int Y);
    void GetMaxViewXY(int& MaxX, int& MaxY);
    int GetMaximumViewX();
    int GetMaximumViewY();
    int GetVirtualWidth() const { return FVirtualWidth; }
    int GetVirtualHeight() const { return FVirtualHeight; }
    int GetColumns() const { return FColumns; }
    int ImageAtPos(int X, int Y);
    int ImageAtGridPos(int Row, int Col) const;
    int InsertingPoint(int X, int Y);
    bool IsVisible(int Index);
    int GetImageVisibility(int Index);
    void CenterSelected();
    void CenterFrame();
    // Called directly it paints the whole client area; from a paint event, only what was
    // invalidated.
    void Paint() override;
    // Any part of the view to be shown again repaints all of it.
    void UpdateRect(const TRect& R) override;
    // Runs the pending window paint now (the control's own update).
    void FlushPaint() { TKXControl::Update(); }
    virtual void PaintTo(TBitmap* Bitmap);
    void DrawImage(TBitmap* Bitmap, TKXImageInfo* Info, bool IsSelected, int Index);
    virtual void ViewChange(int Change);
    TKXScrollBarParams* GetHScrollBarParams() { return &FHScrollBarParams; }
    TKXScrollBarParams* GetVScrollBarParams() { return &FVScrollBarParams; }
    TKXVirtualImageList* GetImageList() { return FImageList.get(); }
    TKXVirtualImageList* GetCacheList() { return FCacheList.get(); }
    TKXBitmap* GetOffScreen() { return FOffScreen.get(); }

    // ---- properties ----
    TScrollStyle GetScrollBars() const { return FScrollBars; }
    virtual void SetScrollBars(TScrollStyle Value);
    bool GetFlatScrollBars() const { return FFlatScrollBars; }
    void SetFlatScrollBars(bool Value);
    bool GetScrollBarsAlwaysVisible() const { return FScrollBarsAlwaysVisible; }
    void SetScrollBarsAlwaysVisible(bool Value);
    TKXStoreType GetStoreType() const { return FStoreType; }
    void SetStoreType(TKXStoreType Value) { FStoreType = Value; }
    int GetThumbWidth() const { return FThumbWidth; }
    void SetThumbWidth(int Value);
    int GetThumbHeight() const { return FThumbHeight; }
    void SetThumbHeight(int Value);
    int GetHorizBorder() const { return FHorizBorder; }
    void SetHorizBorder(int Value);
    int GetVertBorder() const { return FVertBorder; }
    void SetVertBorder(int Value);
    int GetUpperGap() const { return FUpperGap; }
    void SetUpperGap(int Value);
    int GetBottomGap() const { return FBottomGap; }
    void SetBottomGap(int Value);
    bool GetVisibleSelection() const { return FVisibleSelection; }
    void SetVisibleSelection(bool Value);
    TKXMMouseInteract GetMouseInteract() const { return FMouseInteract; }
    virtual void SetMouseInteract(TKXMMouseInteract Value) { FMouseInteract = Value; }
    TKXMKeyInteract GetKeyInteract() const { return FKeyInteract; }
    virtual void SetKeyInteract(TKXMKeyInteract Value) { FKeyInteract = Value; }
    TKXMDisplayMode GetDisplayMode() const { return FDisplayMode; }
    // While playing only remembered for the end of playing.
    void SetDisplayMode(TKXMDisplayMode Value);
    int GetGridWidth() const { return FGridWidth; }
    void SetGridWidth(int Value);
    int GetSelectionWidth() const { return FSelectionWidth; }
    void SetSelectionWidth(int Value);
    int GetSelectionWidthNoFocus() const { return FSelectionWidthNoFocus; }
    void SetSelectionWidthNoFocus(int Value);
    TColor GetSelectionColor() const { return FSelectionColor; }
    void SetSelectionColor(TColor Value);
    bool GetRemoveCorrupted() const { return FRemoveCorrupted; }
    void SetRemoveCorrupted(bool Value);
    bool GetDrawImageBackground() const { return FDrawImageBackground; }
    void SetDrawImageBackground(bool Value);
    int GetImageCacheSize() const { return FImageCacheSize; }
    void SetImageCacheSize(int Value);
    TKXTransitionType GetTransitionEffect() const { return FTransitionEffect; }
    void SetTransitionEffect(TKXTransitionType Value) { FTransitionEffect = Value; }
    int GetTransitionDuration() const { return FTransitionDuration; }
    void SetTransitionDuration(int Value) { FTransitionDuration = Value; }
    TKXMStyle GetStyle() const { return FStyle; }
    void SetStyle(TKXMStyle Value);
    TKXSStyle GetSelectionStyle() const { return FSelectionStyle; }
    void SetSelectionStyle(TKXSStyle Value);
    TColor GetThumbnailsBackground() const { return FThumbnailsBackground; }
    void SetThumbnailsBackground(TColor Value);
    bool GetEnableMultiSelect() const { return FEnableMultiSelect; }
    void SetEnableMultiSelect(bool Value);
    TKXMMultiSelectionOptions GetMultiSelectionOptions() const { return FMultiSelectionOptions; }
    void SetMultiSelectionOptions(TKXMMultiSelectionOptions Value) { FMultiSelectionOptions = Value; }
    int GetThumbnailsBorderWidth() const { return FThumbnailsBorderWidth; }
    void SetThumbnailsBorderWidth(int Value);
    TColor GetThumbnailsBorderColor() const { return FThumbnailsBorderColor; }
    void SetThumbnailsBorderColor(TColor Value);
    bool GetThumbnailsInternalBorder() const { return FThumbnailsInternalBorder; }
    void SetThumbnailsInternalBorder(bool Value);
    TColor GetThumbnailsInternalBorderColor() const { return FThumbnailsInternalBorderColor; }
    void SetThumbnailsInternalBorderColor(TColor Value);
    TPicture* GetWallPaper() { return FWallPaper.get(); }
    void SetWallPaper(TPicture* Value);
    TKXWallPaperStyle GetWallPaperStyle() const { return FWallPaperStyle; }
    void SetWallPaperStyle(TKXWallPaperStyle Value);
    int GetThreadPoolSize() const { return FThreadPoolSize; }
    void SetThreadPoolSize(int Value) { FThreadPoolSize = Value; }
    bool GetEnableAlphaChannel() const { return FEnableAlphaChannel; }
    void SetEnableAlphaChannel(bool Value);
    TKXBackgroundStyle GetBackgroundStyle() const { return FBackgroundStyle; }
    void SetBackgroundStyle(TKXBackgroundStyle Value);
    TKXBackgroundStyle GetThumbnailsBackgroundStyle() const { return FThumbnailsBackgroundStyle; }
    void SetThumbnailsBackgroundStyle(TKXBackgroundStyle Value);
    bool GetEnableResamplingOnMinor() const { return FEnableResamplingOnMinor; }
    void SetEnableResamplingOnMinor(bool Value) { FEnableResamplingOnMinor = Value; }
    bool GetEnableImageCaching() const { return FEnableImageCaching; }
    void SetEnableImageCaching(bool Value);
    bool GetFillThumbnail() const { return FFillThumbnail; }
    void SetFillThumbnail(bool Value);
    bool GetShowText() const { return FShowText; }
    void SetShowText(bool Value);
    TColor GetGradientEndColor() const { return FGradientEndColor; }
    void SetGradientEndColor(TColor Value);
    void SetChessboardStyle(int Size, TBrushStyle BrushStyle);
    TResampleFilter GetThumbnailResampleFilter() const { return FThumbnailResampleFilter; }
    void SetThumbnailResampleFilter(TResampleFilter Value) { FThumbnailResampleFilter = Value; }
    TResampleFilter GetThumbnailDisplayFilter() const { return FThumbnailDisplayFilter; }
    void SetThumbnailDisplayFilter(TResampleFilter Value) { FThumbnailDisplayFilter = Value; }
    TKXVSoftShadow* GetSoftShadow() { return &FSoftShadow; }
    int GetThumbnailCornerDivisor() const { return FThumbnailCornerDivisor; }
    void SetThumbnailCornerDivisor(int Value) { FThumbnailCornerDivisor = Value; }
    bool GetUseExifThumbnails() const { return FUseExifThumbnails; }
    void SetUseExifThumbnails(bool Value) { FUseExifThumbnails = Value; }
    bool GetEnableAdjustOrientation() const { return FEnableAdjustOrientation; }
    void SetEnableAdjustOrientation(bool Value) { FEnableAdjustOrientation = Value; }
    bool GetRepeatPlay() const { return FRepeatPlay; }
    void SetRepeatPlay(bool Value) { FRepeatPlay = Value; }
    int GetLookAheadCount() const { return FLookAheadCount; }
    void SetLookAheadCount(int Value) { FLookAheadCount = Value; }
    int GetUnloadDistance() const { return FUnloadDistance; }
    void SetUnloadDistance(int Value) { FUnloadDistance = Value; }
    int GetJobsRunning() const;
    int GetJobsWaiting() const;
    // Background loads that ended holding their pictures whole (not reduced to thumbnails)
    // and wait for the GUI thread to store and free them. A new load starts only while
    // these and the running ones are fewer than ThreadPoolSize.
    int GetJobsDone() const;

    // ---- events ----
    TViewChangeEvent OnViewChange;
    TKXImageIDRequestEvent OnImageIDRequest;
    TKXImageIDRequestExEvent OnImageIDRequestEx;
    TKXImageDrawEvent OnBeforeImageDraw;
    TKXImageDrawEventEx OnBeforeImageDrawEx;
    TKXImageDrawEvent OnImageDraw;
    TKXImageSelectEvent OnImageSelect;
    TKXImageSelectEvent OnImageDeselect;
    TKXProgressEvent OnIOProgress;
    TKXMProgressEvent OnDrawProgress;
    TKXWrongImageEvent OnWrongImage;
    TKXNotifyEvent OnAllDisplayed;

    // ---- file loading ----
    // The multi-image I/O component, made on first use, attached to this view and
    // reporting through OnProgress; freed with the view.
    virtual TKestrixMIO* GetKestrixMIO();
    // Loads the file (by content) or the stream into item Index with the view's own
    // loader and the shared load settings; the item's record in the I/O component gets
    // the loader's parameters. False when the load failed or gave no picture: the item
    // keeps the rows of a file cut short, else gets the wrong-image placeholder; false for
    // an Index outside the items.
    bool SetImageFromFile(int Index, const std::string& FileName);
    bool SetImageFromStream(int Index, TStream* Stream);
    // The view's own single-image loader, made on first use.
    TKestrixIO* GetOwnIO();

    // ---- loading on demand ----
    // Items that name their picture (a file, a frame of a file, an ID) get it here when
    // they are shown. ObtainImageNow loads the item's picture at once; false only when a
    // load from a file read nothing (the placeholder is then stored): a file cut short
    // keeps the rows it holds, as a background load does.
    bool ObtainImageNow(int Index);
    // Queues a background load: true when the item has its picture, is queued or being
    // loaded, or was just queued; false when it must be obtained at once (frames of files,
    // IDs, items without a file name).
    bool ObtainImageThreaded(int Index);
    // The end of a background job, on the job's own thread. The jobs themselves report to
    // the loader that started them, which outlives them; this hands Sender to it.
    void ThreadFinish(TObject* Sender);
    // Index was queued by the painter beyond the last visible item.
    bool IsLookAhead(int Index) const;
    // The shared loader of the file named before the first "::" of Name (made and kept
    // for later frames when there is none yet); FrameIndex gets the number after it (0
    // when there is none or it is not a number).
    TKestrixIO* GetOnDemandIO(const std::string& Name, int& FrameIndex);
    // Frame Index of IO's file into IO's image; DelayTime gets the frame's display time in
    // milliseconds (0 when the format has none). Files of no registry format are media
    // files, which set Aborting until media files can be opened.
    void LoadMultiOnDemand(TKestrixIO* IO, int Index, int& DelayTime);
    void ClearOnDemandIOList();
    // Appends an item for each regular file of Directory of a known image format, sorted
    // by name, with the bare name as its bottom caption; pictures load when shown.
    void FillFromDirectory(const std::string& Directory);
    // Clears the view and inserts one item per frame of the file, loaded when shown.
    void LoadFromFileOnDemand(const std::string& FileName);
    // For tests: copied into each background job when it is queued, and run on the job's
    // thread at its first progress report (a latch there holds the job as running).
    std::function<void()> LoaderJobHook;

    // ---- preset frames ----
    // Cells framed by preset Index of kxgPresetImages (white parts of the picture tinted
    // UnselectedColor, or SelectedColor for the selected cell); the cells take the frame's
    // size. An Index outside the presets is ignored.
    void SetPresetThumbnailFrame(int Index, TColor UnselectedColor, TColor SelectedColor);
    TRect GetPresetInnerRect() const { return FPresetInnerRect; }
    // IKXMViewHost: what the I/O component asks of the view.
    int MViewImageCount() override;
    int MViewSelectedIndex() override;
    void MViewInsertImage(int Index) override;
    void MViewDeleteImage(int Index) override;
    void MViewStoreImage(int Index, TKXBitmap* Bitmap) override;
    void MViewHandOverImage(int Index, TKXBitmap* Bitmap) override;
    void MViewCopyImage(int Index, TKXBitmap* Bitmap) override;
    int MViewDelayTime(int Index) override;
    void MViewSetDelayTime(int Index, int Milliseconds) override;
    void MViewSetImageBackground(int Index, TColor Color) override;
    bool MViewSetImageFromFile(int Index, const std::string& FileName, int FormatId,
                               const std::string& WebAddress, std::string& Why) override;
    void MViewLastOp(int& Op, int& Index, int& P1) override;
    int64_t MViewStoredBytes(int Width, int Height, int BitsPerPixel, bool HasAlpha) override;
    bool MViewStoreRoom(std::string& Folder, int64_t& Free, int64_t& Disk) override;
    void MViewPrepareSpace(int64_t Bytes) override;

private:
    Kxmview::TKXLoadSettings LoadSettings() const;
    // Loads into item Index with IO and the shared load settings, stores the picture and
    // answers whether it succeeded; At gets the index the item had then (-1 when a handler
    // removed it). A failed load whose reader kept rows (a file cut short) stores them, and
    // Kept says so; one that read nothing stores the placeholder. With a WebAddress (the
    // load reads a downloaded copy of it) IO's record names the address, and a failed
    // load that read nothing stores nothing and fires no wrong-image event.
    bool LoadIntoItem(int Index, TKestrixIO* IO, const std::function<void(TKestrixIO*)>& Load, int& At,
                      const std::string& WebAddress = std::string(), bool* Kept = nullptr);
    // With the view's own loader, then the layout and repaint.
    bool LoadAndShow(int Index, const std::function<void(TKestrixIO*)>& Load);
    // The deleters live beside the components' code, where their types are complete.
    struct TKXMIODeleter {
        void operator()(TKestrixMIO* MIO) const;
    };
    struct TKXOwnIODeleter {
        void operator()(TKestrixIO* IO) const;
    };
    std::unique_ptr<TKestrixMIO, TKXMIODeleter> FMIO;
    std::unique_ptr<TKestrixIO, TKXOwnIODeleter> FOwnIO;
    // Loading on demand (view/kestrixmview_loader.cpp).
    friend class TKXStarter;
    struct TKXLoader;
    struct TKXLoaderDeleter {
        void operator()(TKXLoader* Loader) const;
    };
    std::unique_ptr<TKXLoader, TKXLoaderDeleter> FLoader;
    std::vector<uint64_t> FLookAhead;  // keys
    struct TKXOnDemandIO {
        std::string FileName;
        std::unique_ptr<TKestrixIO, TKXOwnIODeleter> IO;
        int Frames = -1;  // counted on the first frame loaded
    };
    std::vector<TKXOnDemandIO> FOnDemandIO;
    uint64_t FNextKey = 1;
    TKXLoader& Loader();
    int IndexOfKey(uint64_t Key) const;
    // The keys of the visible and look-ahead items, for the loader to keep or drop by.
    void PublishWanted();
    // On the GUI thread: stores what finished jobs loaded and frees them.
    void StoreFinishedJobs();
    // The window area item Index may draw on: its cell and border.
    TRect ItemPaintRect(int Index);
    // Marks the item's area for the next paint, which then draws only what meets it.
    void InvalidateItem(int Index);
    // The item's loader is gone (deleted item): its request and job go too.
    void ForgetKey(uint64_t Key);
    TKestrixIO* OnDemandIOFor(const std::string& FileName);
    // The image stored after a load: the item's background from the loader, the loader's
    // record for the item's frame in the multi-image component, the original size.
    void StoreLoaded(int Index, TKXBitmap* Bitmap, TKestrixIO* IO);
    // ---- end of file loading ----

protected:
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void WMLButtonDblClk(TShiftState Shift, int X, int Y) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    bool CMWantSpecialKey(uint16_t CharCode, TShiftState Shift) override;
    void timerEvent(QTimerEvent* e) override;
    void WMSize() override;
    void WMHScroll(int Code, int Pos) override;
    void WMVScroll(int Code, int Pos) override;
    bool WMMouseWheel(int Delta, TShiftState Shift, int X, int Y) override;
    void WMSetFocus() override;
    void WMKillFocus() override;
    virtual void DoImageSelect(int Index);
    virtual void DoImageDeselect(int Index);

private:
    friend class TKXMText;
    // A display setting's setter: stores a changed value and updates the view.
    template <typename T>
    void SetUpdating(T& Field, const T& Value)
    {
        if (!(Value == Field)) {
            Field = Value;
            Update();
        }
    }
    std::unique_ptr<TKXImageInfo> NewItem();
    // The thumbnail-sized copy that StoreType asks for; nullptr when Bitmap is kept whole.
    std::unique_ptr<TKXBitmap> MakeThumbnail(TKXBaseBitmap* Bitmap);
    // SetKXBitmapEx; Dropped: the caller is about to drop Bitmap, whose image, kept whole and
    // large, then goes to the image list's file rather than into a second copy in memory
    // (TKXVirtualImageList::AddDroppedKXBitmap).
    void StoreItemImage(int Index, TKXBaseBitmap* Bitmap, bool Dropped);
    Kxmview::TKXStoreSettings StoreSettings() const
    {
        return {FStoreType, TW(), TH(), FEnableResamplingOnMinor, FThumbnailResampleFilter};
    }
    // Stops playing for an item operation.
    void StopPlaying() { SetPlaying(false); }
    // Selection helpers of the mouse handlers: a range from the anchor as a Shift-click.
    void SelectRangeFrom(int From, int X, int Y);
    void ScrollToShow(int Index, bool Down);
    // The player's VisibleFrame change with TransitionEffect.
    void RunFrameTransition(int Index);
    void FreeItem(TKXImageInfo* Info);
    void DropKept();
    void ReleaseKept(bool Changed);
    void DoScroll(bool Horizontal, int Code, int Pos);
    void UpdateScrollBar(int Bar, int Max, int Client, int View, double& Factor);
    // Safe sizes: ThumbWidth/Height at least 1, borders at least 0.
    int TW() const { return FThumbWidth < 1 ? 1 : FThumbWidth; }
    int TH() const { return FThumbHeight < 1 ? 1 : FThumbHeight; }
    int HB() const { return FHorizBorder < 0 ? 0 : FHorizBorder; }
    int VB() const { return FVertBorder < 0 ? 0 : FVertBorder; }
    // The cell height as laid out: ThumbHeight, or less where a one-row strip that cannot
    // scroll vertically would have its cells covered by the horizontal bar.
    int CellH() const { return FFitHeight > 0 && FFitHeight < TH() ? FFitHeight : TH(); }
    // Recomputes the fitted cell height for the current bars; true when it changed.
    bool FitRowToClient();
    void DrawCaption(TCanvas* Canvas, TKXMText* Text, int X, int Y, int W, bool IsSelected, const QString& Shown);
    QString FitCaption(TCanvas* Canvas, TKXMText* Text, int W);
    void CreateLists();

    std::vector<std::unique_ptr<TKXImageInfo>> FImageInfo;
    std::unique_ptr<TKXVirtualImageList> FImageList;  // "ILIST"
    std::unique_ptr<TKXVirtualImageList> FCacheList;  // "ICACHE"
    std::unique_ptr<TKXBitmap> FOffScreen;
    // While Paint draws part of the client area into FOffScreen: that part (else empty).
    TRect FPaintClip{};
    std::unique_ptr<TKXBitmap> FPresetFrame, FPresetFrameSelected;  // nullptr until set
    std::unique_ptr<TKXTransitionEffects> FTransitionEffects;
    TRect FPresetInnerRect{};
    std::unique_ptr<TKestrixProc> FProc;
    std::unique_ptr<TPicture> FWallPaper;
    TKXProgressEvent FOnProgress;
    TKXScrollBarParams FHScrollBarParams, FVScrollBarParams;
    TKXVSoftShadow FSoftShadow;

    int FSelectedItem = -1;
    TKXBitmap* FKeptBitmap = nullptr;  // the selected item's checked-out image
    // Multiple selection, in the order of selection (the current item normally last).
    std::vector<int> FMultiSelectedImages;
    bool FToggle = false;   // a selection adds to (or removes from) the multiple selection
    bool FKeep = false;     // an item toggled off is selected again at once (ranges)
    bool FBatch = false;    // between BeginSelectImages and EndSelectImages
    bool FChanged = false;  // the press already selected
    // What the last press left for the moves and the release.
    int FPressX = 0, FPressY = 0, FPressViewX = 0, FPressViewY = 0;
    int FPressedItem = -1, FLastDragItem = -1, FAnchor = 0;
    bool FPressPending = false, FRangeDone = false, FDoubleClick = false, FDragging = false;
    bool FCaptured = false;  // a button is down since a press on the view
    // The player.
    bool FPlaying = false;
    bool FPlayGuard = false;
    TKXMDisplayMode FSavedDisplayMode = mdGrid;
    int FSavedSelected = -1;
    QBasicTimer FPlayTimer;
    int FPlayInterval = 0;
    int FVisibleFrame = 0;
    int FLockPaint = 0;
    bool FUpdating = false;
    bool FDestroying = false;
    bool FDroppingLists = false;  // items go without giving their blocks back (Clear, destructor)
    bool FUserInput = false;
    bool FAllDisplayed = false;

    int FViewX = 0, FViewY = 0;
    int FVirtualWidth = 0, FVirtualHeight = 0;
    int FColumns = 0;
    int FFitHeight = 0;  // 0: the cells keep ThumbHeight
    double FHScrollFactor = 1.0, FVScrollFactor = 1.0;

    TScrollStyle FScrollBars = ssBoth;
    bool FFlatScrollBars = false;
    bool FScrollBarsAlwaysVisible = false;
    TKXStoreType FStoreType = kxtNormal;
    int FThumbWidth = 100, FThumbHeight = 100;
    int FHorizBorder = 4, FVertBorder = 4;
    int FUpperGap = 0, FBottomGap = 0;
    int FSetUpperGap = 0, FSetBottomGap = 0;  // as last set, used without captions
    bool FVisibleSelection = true;
    TKXMMouseInteract FMouseInteract = mmiSelect;
    TKXMKeyInteract FKeyInteract = mkiMoveSelected;
    TKXMDisplayMode FDisplayMode = mdGrid;
    int FGridWidth = 0;
    int FSelectionWidth = 3;
    int FSelectionWidthNoFocus = 1;
    TColor FSelectionColor = clRed;
    bool FRemoveCorrupted = false;
    bool FDrawImageBackground = false;
    int FImageCacheSize = 10;
    TKXTransitionType FTransitionEffect = kxttNone;
    int FTransitionDuration = 1000;
    TKXMStyle FStyle = kxmsACD;
    TKXSStyle FSelectionStyle = kxssAround;
    TColor FThumbnailsBackground = clBtnFace;
    bool FEnableMultiSelect = false;
    TKXMMultiSelectionOptions FMultiSelectionOptions = 0;
    int FThumbnailsBorderWidth = 0;
    TColor FThumbnailsBorderColor = clBtnFace;
    bool FThumbnailsInternalBorder = false;
    TColor FThumbnailsInternalBorderColor = clBlack;
    TKXWallPaperStyle FWallPaperStyle = kxwoNormal;
    int FThreadPoolSize = 5;
    bool FEnableAlphaChannel = true;
    TKXBackgroundStyle FBackgroundStyle = kxbsSolid;
    TKXBackgroundStyle FThumbnailsBackgroundStyle = kxbsSolid;
    bool FEnableResamplingOnMinor = true;
    bool FEnableImageCaching = true;
    bool FFillThumbnail = true;
    bool FShowText = true;
    TColor FGradientEndColor = clBlue;
    int FChessboardSize = 16;
    TBrushStyle FChessboardBrushStyle = bsSolid;
    TResampleFilter FThumbnailResampleFilter = rfFastLinear;
    TResampleFilter FThumbnailDisplayFilter = rfNone;
    int FThumbnailCornerDivisor = 0;
    bool FUseExifThumbnails = true;
    bool FEnableAdjustOrientation = false;
    bool FRepeatPlay = true;
    int FLookAheadCount = 0;
    int FUnloadDistance = 15;
};

namespace Kxmview {
// The size Width x Height takes to fit MaxWidth x MaxHeight, enlarged or reduced, each
// side rounded to the nearest pixel and at least 1; untouched for a zero side.
void KXFitThumbnail(int Width, int Height, int MaxWidth, int MaxHeight, int& NewWidth, int& NewHeight);


// Sets a flag for the lifetime of the guard, back to its old value afterwards.
struct TFlagScope {
    bool& Flag;
    bool Old;
    explicit TFlagScope(bool& F) : Flag(F), Old(F) { Flag = true; }
    ~TFlagScope() { Flag = Old; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;
};
}  // namespace Kxmview
