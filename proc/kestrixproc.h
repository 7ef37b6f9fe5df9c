// TKestrixProc: the processing component. Offers the library's image operations as
// methods over one working image (its own, a caller's TKXBitmap, or a platform bitmap it
// wraps), each checking the pixel format, honouring the selection and saving undo first.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <QFont>

#include "core/basebitmap.h"
#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/imageattach.h"
#include "platform/color.h"
#include "platform/geometry.h"
#include "platform/object.h"
#include "platform/stream.h"
#include "proc/coloradjust.h"
#include "proc/filters.h"
#include "proc/fourier.h"
#include "proc/geometry.h"
#include "proc/histogram.h"
#include "proc/previewdialog.h"
#include "proc/previewparams.h"
#include "proc/rankfilters.h"

class TBitmap;
class TImage;
class TKXMask;
class TKXView;
class QWidget;

// A set of pixel formats. The empty set means "any format".
class TKXPixelFormatSet {
public:
    constexpr TKXPixelFormatSet() = default;
    constexpr TKXPixelFormatSet(std::initializer_list<TKXPixelFormat> Formats)
    {
        for (TKXPixelFormat f : Formats)
            Include(f);
    }
    constexpr void Include(TKXPixelFormat Format)
    {
        if (Format < kxPixelFormatCount)
            FBits = static_cast<uint16_t>(FBits | (1u << Format));
    }
    constexpr bool Contains(TKXPixelFormat Format) const
    {
        return Format < kxPixelFormatCount && ((FBits >> Format) & 1u) != 0;
    }
    constexpr bool Empty() const { return FBits == 0; }

private:
    uint16_t FBits = 0;
};

enum TKXUndoSource : uint8_t { kxuUnknown, kxuImage, kxuSelection };

enum TPRPreviewsParamsItems : uint8_t { prppDefaultLockPreview };
// A set of TPRPreviewsParamsItems: bit (1 << item).
using TPRPreviewsParams = uint8_t;

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TKXPreviewEvent = std::function<void(TObject* Sender, QWidget* PreviewForm)>;
using TKXPreviewOKEvent = std::function<void(TObject* Sender)>;

class TKestrixProc : public TObject, public TKXImageAttachment {
public:
    TKestrixProc();
    ~TKestrixProc() override;

    // ---- attachment (the image, bitmap and control setters come with TKXImageAttachment) ----

    // The view the processor works for: its image, followed through the view's
    // bitmap-change callback. nullptr detaches it and leaves an empty image of our own.
    // The processor learns of the view's destruction and lets go of its image then.
    void SetAttachedKestrix(TKXView* View);

    // ---- the frame every operation goes through ----

    // Converts the working image to an allowed format when needed and permitted.
    bool CheckFormat(TKXPixelFormatSet Allowed);
    // Refreshes the wrapper of an attached platform bitmap, then CheckFormat.
    bool MakeConsistentBitmap(TKXPixelFormatSet Allowed);
    // The rectangle to work on (x2, y2 exclusive) and the selection mask. True only when
    // an attached view has a selection; the rectangle is the whole image otherwise.
    virtual bool GetReSel(int& x1, int& y1, int& x2, int& y2, TPoint*& PolySel, int& PolySelCount, TKXMask*& Mask);
    // Saves undo (when AutoUndo), checks the format and hands out the image to process:
    // the working image, or a copy of the selection's bounding box. EndImageProcessing
    // writes a copy back through the mask, frees it, and updates.
    bool BeginImageProcessing(TKXPixelFormatSet Allowed, int& x1, int& y1, int& x2, int& y2, const std::string& OpName,
                              TKXBitmap*& ProcBitmap, TKXMask*& Mask);
    void EndImageProcessing(TKXBitmap* ProcBitmap, TKXMask* Mask);
    // The same without undo; EndImageAnalysis writes nothing back.
    bool BeginImageAnalysis(TKXPixelFormatSet Allowed, int& x1, int& y1, int& x2, int& y2, TKXBitmap*& ProcBitmap,
                            TKXMask*& Mask);
    void EndImageAnalysis(TKXBitmap* ProcBitmap);
    // Shows the result: an attached platform bitmap gets the pixels and its holder is told;
    // an attached view repaints and announces the change.
    void Update();
    // OnProgress(100), then OnFinishWork.
    virtual void DoFinishWork();

    // ---- undo and redo ----
    // Positions count back from the newest entry (0 = newest); peek indexes count from the
    // oldest. Restoring keeps the entry.

    virtual void SaveUndo(TKXUndoSource Source = kxuImage);
    virtual void SaveRedo(TKXUndoSource Source = kxuImage);
    void SaveUndoCaptioned(const std::string& Caption, TKXUndoSource Source = kxuImage);
    void SaveRedoCaptioned(const std::string& Caption, TKXUndoSource Source = kxuImage);
    // A negative Position raises EListError; one at or past the count does nothing.
    virtual void Undo();
    virtual void UndoAt(int Position);
    virtual void Redo();
    virtual void RedoAt(int Position);
    // Copies the inclusive rectangle back from the newest image snapshot.
    void UndoRect(int x1, int y1, int x2, int y2);
    virtual void ClearUndo();
    virtual void ClearRedo();
    void ClearAllUndo();
    void ClearAllRedo();
    void ClearUndoAt(int Position);
    bool GetCanUndo() const { return !FUndoList.empty(); }
    bool GetCanRedo() const { return !FRedoList.empty(); }
    int GetUndoCount() const { return static_cast<int>(FUndoList.size()); }
    int GetRedoCount() const { return static_cast<int>(FRedoList.size()); }
    std::string GetUndoCaptions(int Position) const;
    std::string GetRedoCaptions(int Position) const;
    void SetUndoCaptions(int Position, const std::string& Caption);
    TKXUndoSource UndoPeekAt(int Index) const;
    TKXUndoSource RedoPeekAt(int Index) const;

    // ---- properties ----

    bool GetAutoUndo() const { return FAutoUndo; }
    void SetAutoUndo(bool Value) { FAutoUndo = Value; }
    bool GetAutoConvertFormat() const { return FAutoConvertFormat; }
    void SetAutoConvertFormat(bool Value) { FAutoConvertFormat = Value; }
    int GetUndoLimit() const { return FUndoLimit; }
    // At least 1; longer lists are trimmed by the next push.
    void SetUndoLimit(int Value);
    // Background: the attached view's, else the processor's own.
    TColor GetReBackground() const;
    void SetReBackground(TColor Color);
    TMsgLanguage GetMsgLanguage() const { return FMsgLanguage; }
    void SetMsgLanguage(TMsgLanguage Value) { FMsgLanguage = Value; }
    TPRPreviewsParams GetPRPreviewParams() const { return FPreviewsParams; }
    void SetPRPreviewParams(TPRPreviewsParams Value) { FPreviewsParams = Value; }
    const QFont& GetPreviewFont() const { return FPreviewFont; }
    void SetPreviewFont(const QFont& Font) { FPreviewFont = Font; }
    // What the preview dialog left after OK.
    const std::string& GetMacrosText() const { return FMacrosText; }
    // The preview dialog's last values, kept between openings.
    TIPDialogParams* GetIPDialogParams() const { return FPreviewParams.get(); }
    // The initial folder of the preview dialog's filter open and save dialogs.
    const std::string& GetFilterFolder() const { return FFilterFolder; }
    void SetFilterFolder(const std::string& Folder) { FFilterFolder = Folder; }

    // ---- the processing preview dialog ----

    // Shows the preview dialog on a copy of the image (or of the selection's box) with the
    // pages of Effects; true when the user accepted and the result was put back. Without a
    // dialog installed, or for an image smaller than 2 pixels both ways, false at once.
    // Always ends with DoFinishWork.
    bool DoPreviews(TPreviewEffects Effects);

    TKXProgressEvent OnProgress;
    TNotifyEvent OnFinishWork;
    TKXPreviewEvent OnPreview;
    TKXPreviewOKEvent OnPreviewOK;

    // ---- colour channels ----

    // A channel of the whole image as a new grey kx24RGB image; nullptr when the image
    // cannot be made kx24RGB.
    std::unique_ptr<TKXBitmap> GetRGBChannel(int Channel);
    std::unique_ptr<TKXBitmap> GetHSVChannel(int Channel);
    void GetRGBChannelAll(TKXBitmap* RedBitmap, TKXBitmap* GreenBitmap, TKXBitmap* BlueBitmap);
    void GetHSVChannelAll(TKXBitmap* HueBitmap, TKXBitmap* SatBitmap, TKXBitmap* ValBitmap);
    void DisposeChannels(const std::string& Order);
    void ShiftChannel(int DX, int DY, int Channel, int Fill);

    // ---- colour reduction ----

    void ConvertToGray();
    void Negative();
    // Below 3 colours black and white, 3..1024 a palette reduction, more: nothing.
    void ConvertTo(int NColors, TKXDitherMethod DitherMethod);
    // As ConvertTo; Palette (PaletteLen entries) receives the colours used. 0 colours: nothing.
    void ConvertToPalette(int NColors, TRGB* Palette, int PaletteLen, TKXDitherMethod DitherMethod);
    void ConvertToBWOrdered();
    void ConvertToBWThreshold(int Threshold);
    void ConvertTo24Bit();
    void ConvertToBW_FloydSteinberg();

    // ---- analysis ----

    // Fills Palette (PaletteLen entries) with up to MaxCol colours for the image.
    void CalcImagePalette(TRGB* Palette, int PaletteLen, int MaxCol);
    void GetHistogram(Kestrixproc::PHistogram Hist);
    int CalcImageNumColors();
    // The share in percent of the most frequent colour, written to Color; -1 without an
    // image or for formats other than kx1g and kx24RGB.
    double GetDominantColor(TRGB& Color);
    void SetTransparentColors(TRGB MinColor, TRGB MaxColor, int Alpha);

    // ---- resampling ----

    // -1 keeps the aspect ratio from the other side, 0 keeps the side, other values count
    // by their absolute value. A size the image record cannot hold raises EOutOfMemory
    // before Dest changes.
    void ResampleTo(TKXBitmap* Dest, int NewWidth, int NewHeight, TResampleFilter Filter);
    void Resample(int NewWidth, int NewHeight, TResampleFilter Filter);

    // ---- merging and thresholds ----

    // Percent is the share of the working image.
    void MergeKXBitmap(TKXBitmap* Bitmap, int Percent);
    void Merge(TBitmap* Bitmap, int Percent);
    void Threshold(TRGB DownLimit, TRGB UpLimit, TRGB DownVal, TRGB UpVal);
    void Threshold2(int DownLimit, int UpLimit, bool Red, bool Green, bool Blue);
    void CastColorRange(TRGB BeginColor, TRGB EndColor, TRGB CastColor);
    // Paint the connected area of similar colour around (X, Y) with Color, or give it
    // the alpha value Alpha (low eight bits).
    void CastColor(int X, int Y, TRGB Color, int Tolerance);
    void CastAlpha(int X, int Y, int Alpha, int Tolerance);

    // Filters and colour adjustments
    // Each works on the selection when the attached view has one, else on the whole image,
    // converting it to kx24RGB first (when AutoConvertFormat allows) and saving undo.

    // The 3 x 3 convolution. Fires no finish event.
    void ApplyFilter(const Kestrixproc::TGraphFilter& Filter);
    // ApplyFilter with a registered filter; an unknown index raises EListError.
    void ApplyFilterPreset(int Index);
    // Contrast around the mean colour of the whole image; 0 changes nothing, -100 gives
    // the means.
    void Contrast(int Contrast);
    void HSLvar(int Hue, int Sat, int Lum);
    void HSVvar(int Hue, int Sat, int Val);
    void IntensityRGBall(int R, int G, int B);
    // A gamma that is not above 0 does nothing (no undo entry either).
    void GammaCorrect(double Gamma, Kestrixproc::TKXChannels Channels);
    void Colorize(int Hue, int Saturation, double Luminosity);
    // Amount -100 gives grey, 0 keeps colours, 100 doubles the chroma.
    void AdjustSaturation(int Amount);
    void AdjustTint(int Angle);
    // Each in percent, 0 = unchanged.
    void AdjustBrightnessContrastSaturation(int Brightness, int Contrast, int Saturation);
    void Contrast3(int Amount, int Center, bool Red, bool Green, bool Blue);
    void Intensity(int FromLevel, int ToLevel, int Amount, bool Luminance, bool Red, bool Green, bool Blue);

    // Shadows, blur and red-eye
    // Drop shadow of the whole image in Color; AdaptSize grows the image to make room.
    void AddSoftShadow(double Radius, int OffsetX, int OffsetY, bool AdaptSize, TColor Color);
    void AddInnerShadow(double Radius, int OffsetX, int OffsetY, TColor Color);
    // Clears the alpha outside rounded corners of radii Rx and Ry.
    void RoundImage(int Rx, int Ry);
    // Pixels of Color every Gap + 1 pixels both ways (kx24RGB images only).
    void PaintMark(int Gap, TRGB Color);
    // Paints Color over the pixels within Tolerance of BaseColor at (X, Y) and on rings up to
    // Width div 2 around it; the image becomes kx24RGB. No undo, no selection, no finish
    // event; an attached view repaints.
    void PaintPenMarker(int X, int Y, int Width, TColor Color, TColor BaseColor, int Tolerance);
    void Fill(TRGB Color);
    // Gaussian blur (kx8g and kx24RGB); undo caption "Blur " followed by the radius.
    void Blur(double Radius);
    void Sharpen(int Amount, int Size);
    void RemoveRedEyes();

    // Clipboard and the selection as a whole
    // The clipboard carries a BMP (and a plain image) for other programs and, with
    // IncludeRaw, the raw record for ourselves. Pastes take the raw record first, then the
    // BMP, then another program's image; what does not decode changes nothing. Without a
    // GUI application there is no clipboard and they do nothing.

    void CopyToClipboard(bool IncludeRaw);
    // The selection's box on the background, the selected pixels in it; the whole image
    // without a selection.
    void SelCopyToClip(bool IncludeRaw);
    // As SelCopyToClip, then the selected pixels become the background; nothing without a
    // selection or when the clipboard cannot take the copy.
    void SelCutToClip(bool IncludeRaw);
    // The clipboard's image replaces the working image.
    void PasteFromClipboard();
    // The clipboard's image with its corner at (x, y) (in the view's selection coordinates),
    // clipped to the image; with MergeAlpha pixels of pasted alpha 0 stay.
    void PointPasteFromClip(int x, int y, bool MergeAlpha);
    // The clipboard's image stretched onto the selection's box: through the selection, or
    // (Stretch) over the whole box for a plain image. Without a selection PasteFromClipboard.
    void SelPasteFromClip(bool MergeAlpha);
    void SelPasteFromClipStretch(bool MergeAlpha);
    // The image, or the selected pixels, become the background colour.
    void Clear();
    void ClearSel();
    // The image becomes the selection's box: background (and alpha 0, when the image has
    // alpha) outside the selection.
    void CropSel();

    // ---- geometry and canvas ----

    void Flip(Kestrixproc::TFlipDir Direction);
    // Angle in degrees, counter-clockwise; 0, NaN and infinities do nothing. Background -1
    // is the processor's background. kx24RGB takes the interpolating rotation when
    // Antialias is set, AntialiasMode is not kxrFast and Angle is not a whole multiple of
    // 90; everything else the three-shear rotation (kx1g its own). The format stays.
    void Rotate(double Angle, bool Antialias, Kestrixproc::TKXAntialiasMode AntialiasMode, TColor Background);
    // 0 rotation, 1 horizontal shear only, 2 vertical shear only, for every caller; a new
    // processor sets 0 again.
    void SetRotMode(int Mode);
    // New canvas with the content placed by the alignment and the new area in the
    // background; a size that is not above 0 does nothing.
    void ImageResize(int NewWidth, int NewHeight, TKXHAlign HAlign, TKXVAlign VAlign);
    // Keeps the inclusive rectangle, limited to the image (nothing left: no change, but the
    // snapshot and the events).
    void Crop(int x1, int y1, int x2, int y2);
    // Crops away the border of pixels within Tolerance of Background on every channel.
    void AutoCrop(int Tolerance, TRGB Background);
    // Repeats the image TilesX x TilesY times; no snapshot. Counts below 1 do nothing.
    void MakeTile(int TilesX, int TilesY);
    void RadialStretch(double aRed, double bRed, double cRed, double dRed, double aGreen, double bGreen, double cGreen,
                       double dGreen, double aBlue, double bBlue, double cBlue, double dBlue);

    // ---- histogram corrections and white balance (kx24RGB; AdjustGainOffset kx48RGB too) ----

    void HistEqualize(TRGB LowColor, TRGB HighColor);
    void HistAutoEqualize();
    void Contrast2(double Amount);
    void AdjustLumSatHistogram(double SatPower, double BriPower);
    void WhiteBalance_coef(double Red, double Green, double Blue);
    void WhiteBalance_GrayWorld();
    void WhiteBalance_WhiteAt(int X, int Y);
    void WhiteBalance_AutoWhite();
    void AdjustGainOffset();

    // ---- automatic enhancement (the image becomes kx24RGB) ----

    // Automatic colour equalisation on a copy about SampleWidth pixels wide.
    void AutoImageEnhance1(int SampleWidth, int SlopeAngle, int LimitPercent, int Radius);
    // Multi-scale retinex with colour restoration.
    void AutoImageEnhance2(int NScales, int ScalesMode, double Dynamic, int Scale, bool LumaOnly);
    // Unsharp masking by Intensity / 10, weaker near edges (Shen-Castan ratio Rate).
    void AutoSharp(int Intensity, double Rate);

    // ---- lighting and distortion (kx24RGB) ----

    // A light spot of Color at (X, Y) on the image's relief; Src percent of the colour kept.
    void BumpMapping(int X, int Y, int Width, int Height, int Src, TRGB Color);
    // A spherical lens in the ellipse of Width x Height around (X, Y).
    void Lens(int X, int Y, int Width, int Height, double Refraction);
    void Wave(int Amplitude, int Wavelength, int Phase, bool Reflect);

    // ---- morphology, rank and local-statistics filters ----

    // kx24RGB: grey-level morphology over (2 WinSize + 1)^2 windows; kx1g: two-level
    // morphology of the black pixels (a border of WinSize div 2 + 1 pixels turns white);
    // other formats: nothing. Undo captions "Maximum " and so on, with WinSize.
    void Maximum(int WinSize);
    void Minimum(int WinSize);
    void Opening(int WinSize);
    void Closing(int WinSize);
    void MedianFilter(int WinWidth, int WinHeight, int Offset, int Gain, int Sharpness, int Threshold,
                      TKXMedFilType Type);
    void WallisFilter(int WinWidth, int WinHeight, int Mean, int StDev, double Gain, int Alpha, int MaxStDev,
                      bool Binarize);

    // ---- hidden data, noise removal and comparison ----

    // Hides Size bytes (with their length) in the lowest bits of the kx24RGB image; returns
    // the data bytes stored. Size -1 invalidates hidden data; below -1 nothing is written.
    int WriteHiddenData(const void* Data, int Size);
    int WriteHiddenText(const std::string& Text);
    // The stored size (0 without valid hidden data); copies at most Size bytes into Data,
    // the length of its buffer.
    int ReadHiddenData(void* Data, int Size);
    std::string ReadHiddenText();
    // Data bytes the image can hide (negative for images under 22 pixels).
    int GetHiddenDataSpace();
    void ClearHiddenText();
    // kx1g: pixels of PixelValue with fewer than MaxCount like neighbours flip.
    void RemoveIsolatedPixels(int PixelValue, int MaxCount);
    // kFill with 3 x 3 windows for Iterations sub-iterations (252 at most).
    void RemoveNoise(int Iterations, bool Invert);
    // Per-channel error statistics against Bitmap (both kx24RGB of one size; otherwise
    // false with the values untouched); true when nothing differs.
    bool ComputeImageEquality(TKXBitmap* Bitmap, double& PSNRMin, double& PSNRMax, double& MSEMin, double& MSEMax,
                              double& RMSEMin, double& RMSEMax, double& PAEMin, double& PAEMax, double& MAEMin,
                              double& MAEMax);
    // Grey similarity 0..1 with Bitmap; DiffBitmap (may be nullptr) receives the differences.
    double CompareWith(TKXBitmap* Bitmap, TKXBitmap* DiffBitmap);

    // ---- edges, lines, skew and density ----

    // The image becomes its black-on-white kx1g Shen-Castan edge map.
    void EdgeDetect_ShenCastan(double Ratio, double Smooth, int WindowSize, int ThinFactor, bool DoHysteresis);
    // Skew angle in degrees from the Hough transform of the edges (kx1g, kx24RGB; 0 when
    // refused).
    double SkewDetection(double ResampleWidth, double AngleRange, double Resolution, bool EdgeDetect);
    // Skew angle from a rotation search around StartAngle in steps of Precision.
    double SkewDetectionFine(double StartAngle, double Precision, double AngleRange, bool NoResample);
    // 0 for rows of text, 90 for columns.
    int CalcOrientation();
    // Row and column sums of the image (or the selection's box), normalised to the scales.
    void CalcDensityHistogram(std::vector<int>& RowSums, std::vector<int>& ColumnSums, int RowScale,
                              int ColumnScale);

    // ---- Fourier transform ----

    // The spectrum of the image (converted to kx24RGB), or of a copy stretched to Width x
    // Height (a negative side follows the aspect ratio, both negative: the image itself).
    // nullptr for an empty image, a side of 0 or a refused conversion.
    std::unique_ptr<Kxfft::TKXFtImage> FTCreateImage(Kxfft::TKXFtImageType ImageType, int Width, int Height);
    // The image becomes the inverse transform of FtImage, or its spectrum picture.
    void FTConvertFrom(Kxfft::TKXFtImage* FtImage);
    void FTDisplayFrom(Kxfft::TKXFtImage* FtImage);

    // ---- free notification ----
    // Controls that show this processor's image are told when it goes; the handle removes
    // the registration.
    int AddFreeNotification(std::function<void(TKestrixProc*)> Call);
    void RemoveFreeNotification(int Handle);

protected:
    // Registered with the attached view: it replaced its image, or (Destroying) it is
    // going away, after which its image must not be touched again.
    virtual void OnBitmapChange(TObject* Sender, bool Destroying);

    struct TKXUndoEntry {
        std::unique_ptr<TKXBitmap> Image;          // an image snapshot
        std::unique_ptr<TMemoryStream> Selection;  // a selection snapshot
        std::string Caption;
        TKXUndoSource Source() const { return Image ? kxuImage : Selection ? kxuSelection : kxuUnknown; }
    };
    using TKXUndoList = std::vector<TKXUndoEntry>;  // oldest first

    const TKXUndoList& GetUndoList() const { return FUndoList; }
    const TKXUndoList& GetRedoList() const { return FRedoList; }

private:
    std::vector<std::pair<int, std::function<void(TKestrixProc*)>>> FFreeNotifications;
    int FNextFreeNotification = 0;

    using TRectWork = std::function<void(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2)>;
    using TWholeWork = std::function<void(TKXBitmap* Bitmap)>;

    // The selection-aware skeleton; false when BeginImageProcessing refused.
    bool ProcessSel(TKXPixelFormatSet Allowed, const std::string& Caption, const TRectWork& Work);
    // The whole-image skeleton.
    bool ProcessWhole(TKXPixelFormatSet Allowed, const std::string& Caption, const TWholeWork& Work);
    // The analysis skeleton: Work on the image or the selection's box, nothing written
    // back; 0 when BeginImageAnalysis refused.
    double Analyse(TKXPixelFormatSet Allowed, const std::function<double(TKXBitmap*, int, int, int, int)>& Work);
    // Places the selection's box image (and its raw record); false when the clipboard
    // cannot take it.
    bool PlaceSelection(bool IncludeRaw, TKXMask* Mask, int x1, int y1, int x2, int y2);
    void SelPaste(bool MergeAlpha, bool Stretch);
    void ConvertToColors(int NColors, TRGB* Palette, int PaletteLen, TKXDitherMethod DitherMethod,
                         const std::string& Caption);

    bool RunPreviews(TPreviewEffects Effects);
    void Morph(const char* Name, int WinSize, int Type, int Iterations, int Operation);
    // A progress record with OnProgress and this processor as Sender.
    TProgressRec ProgressRecord();
    bool Push(TKXUndoList& List, TKXUndoSource Source);
    static void ReleaseAll(TKXUndoList& List);
    void Restore(TKXUndoList& List, int Position);
    void Captioned(TKXUndoList& List, const std::string& Caption, TKXUndoSource Source, bool Redo);
    // Refreshes the wrapper of the attached platform bitmap; Restart also wraps it again
    // when the wrapper has left it.
    void RewrapAttached(bool Restart);
    // Puts pixels the wrapper took to memory back into the attached bitmap.
    void SyncAttached();
    void NotifyAttached();

    bool FAutoUndo = true;
    TColor FBackground = 0;
    TMsgLanguage FMsgLanguage = msSystem;
    TPRPreviewsParams FPreviewsParams = 0;
    QFont FPreviewFont;
    std::string FMacrosText;
    std::string FFilterFolder;
    std::unique_ptr<TIPDialogParams> FPreviewParams = std::make_unique<TIPDialogParams>();
    bool FAutoConvertFormat = true;
    TKXUndoList FUndoList;
    TKXLocation FUndoLocation = kxFile;
    int32_t FUndoLimit = 1;
    TKXUndoList FRedoList;
    // Counts pushes, so a captioned save knows whether its push happened.
    uint64_t FPushCount = 0;
};
