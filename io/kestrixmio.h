// TKestrixMIO: reads and writes all images of a thumbnail view at once (every frame of an
// animated GIF in; the whole strip out as one animated GIF), keeping one parameter record
// per image of the view, in the view's order. The view is reached through IKXMViewHost.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QFont>

#include "codecs/formats.h"
#include "codecs/ioparams.h"
#include "io/printparams.h"
#include "io/loadfailure.h"
#include "io/savefailure.h"
#include "core/basebitmap.h"
#include "core/coredefs.h"
#include "io/twainparams.h"
#include "platform/object.h"

class TKXBitmap;
class TKXView;
class TKXWia;
class TStream;
class IKXMViewHost;
namespace Kestrixio {
class TKXAVIReader;
}  // namespace Kestrixio


using TKXMIONotifyEvent = std::function<void(TObject* Sender)>;
using TKXMIODoPreviewsEvent = std::function<void(TObject* Sender, bool& Handled)>;
using TKXMIOAcquireBitmapEvent = std::function<void(TObject* Sender, TKXBitmap* Bitmap, bool& Handled)>;

class TKestrixMIO : public TObject, public TKXSaveFailure, public TKXLoadFailure {
public:
    TKestrixMIO();
    // Lets go of the view and frees the records, last first.
    ~TKestrixMIO() override;
    TKestrixMIO(const TKestrixMIO&) = delete;
    TKestrixMIO& operator=(const TKestrixMIO&) = delete;

    // ---- attachment ----
    TKXView* GetAttachedMView() const { return FView; }
    // Follows View's item changes and appends records until there is one per image.
    // The multi-image operations need a view that implements IKXMViewHost (the thumbnail
    // view); any other view is held but loads and saves treat it as no view.
    void SetAttachedMView(TKXView* View);

    // ---- the records, one per image of the view ----
    // Record of image Index; nullptr outside 0..count-1.
    TIOParamsVals* GetParams(int Index);
    int GetParamsCount();
    // Keep the list in step with the view; called from the view's change notification.
    void InsertIOParam(int Index);
    void RemoveIOParam(int Index);
    void MoveIOParams(int Index, int NewIndex);
    void SwapIOParams(int Index1, int Index2);
    // Copies record 0's writing choices to every other record.
    void DuplicateCompressionInfo();

    // ---- loading: each inserts the file's images at the selected item (or at the end) ----
    // Without a view nothing is read and Aborting is set (no end of work is reported).
    // GIF frames are composed as a player shows them; each image's display time is its
    // frame delay (a frame without one keeps the previous frame's, 100 ms for the first).
    // An animation whose composed screens pass kxgMaxAnimationPixels is refused, with that
    // reason, before any frame is read.
    void LoadFromFileGIF(const std::string& FileName);
    void LoadFromStreamGIF(TStream* Stream);
    // By the lower-case extension; a single-image format known to the registry goes into
    // one new image through the view's own loader (a file that does not load leaves the
    // image with the view's wrong-image placeholder, and sets Aborting).
    void LoadFromFile(const std::string& FileName);
    // 1 TIFF, 2 GIF, 6 ICO, 15 AVI, 19 DCX; any other id goes by the file name.
    void LoadFromFileFormat(const std::string& FileName, int FormatId);
    // By content (no extension check); unknown content goes by the file name.
    void LoadFromFileAuto(const std::string& FileName);

    // ---- saving: every image of the view, each with its own record ----
    // Nothing is written, and Aborting is set, without a view, without images, or when
    // the writer fails. The file forms write a new file beside the target and put it in
    // the target's place only when the whole animation was written.
    void SaveToFileGIF(const std::string& FileName);
    void SaveToStreamGIF(TStream* Stream);
    // Every image as a page of one TIFF, in view order, each page its own size.
    void SaveToFileTIFF(const std::string& FileName);
    void SaveToStreamTIFF(TStream* Stream);
    // By the lower-case extension: ".gif", ".avi" with the codec choice, ".dcx", ".ps",
    // ".eps", ".pdf", and ".tif", ".tiff", ".fax", ".g3f", ".g3n"; any other extension
    // writes nothing and sets Aborting.
    void SaveToFile(const std::string& FileName);
    // Why the last save set Aborting: GetSaveFailure, shared with the one-image component.
    // Why the last load set Aborting: GetLoadFailure, as the one-image component says it.

    // Every frame of the first video stream, each with the file's frame time as display
    // time; a missing frame sets Aborting and ends the load (the frames before stay). A
    // file without video the AVI layer decodes goes to LoadFromMediaFile.
    void LoadFromFileAVI(const std::string& FileName);
    // The strip as one AVI file at image 0's size (other sizes are stretched to it) and at
    // 1000 / image 0's display time frames per second (0 counts as 100 ms). Codec as
    // TKestrixIO::CreateAVIFile; a cancelled codec choice writes nothing and leaves
    // Aborting clear; any failure, or Aborting set meanwhile, leaves no file.
    void SaveToFileAVI(const std::string& FileName, const std::string& Codec);

    // Every TIFF page, each with a display time of 100 ms; a page the reader flags ends
    // the loop (the pages before it stay).
    void LoadFromFileTIFF(const std::string& FileName);
    void LoadFromStreamTIFF(TStream* Stream);
    // Every image of an icon file, each with a display time of 100 ms.
    void LoadFromFileICO(const std::string& FileName);
    void LoadFromStreamICO(TStream* Stream);

    // Every DCX page, each with a display time of 100 ms; a page the reader flags ends the
    // loop (the pages before it stay). Every image out as one DCX, one page each.
    void LoadFromFileDCX(const std::string& FileName);
    void LoadFromStreamDCX(TStream* Stream);
    void SaveToFileDCX(const std::string& FileName);
    void SaveToStreamDCX(TStream* Stream);

    // Every image as a page of one PostScript or PDF document, in view order, each page
    // with its own record's paper size and compression (the document's title and
    // information from record 0).
    void SaveToFilePS(const std::string& FileName);
    void SaveToStreamPS(TStream* Stream);
    void SaveToFilePDF(const std::string& FileName);
    void SaveToStreamPDF(TStream* Stream);

    // ---- scanner acquisition (GUI thread only; elsewhere false at once) ----
    // Every page goes in at the insert position (the selected item, else the end) with
    // its own record and a display time of 100 ms. True while a modeless acquisition is
    // open (then nothing else happens). kxaWIA: every page of the default device's feeder.
    bool Acquire(TKXAcquireApi Api);
    // The source dialog; the chosen source is selected only when the dialog gave a name.
    bool SelectAcquireSource(TKXAcquireApi Api);
    // A modeless acquisition into the attached thumbnail view; false when one is open or
    // there is no view.
    bool AcquireOpen();
    void AcquireClose();
    bool IsAcquireOpen() const { return FTWainSession != nullptr; }
    // Per page: OnAcquireBitmap (Handled skips the page), then the insert; Params becomes
    // the new image's record.
    virtual void TWMultiCallBack(TKXBitmap* Bitmap, TIOParamsVals*& Params);
    virtual void TWCloseCallBack();
    TKXTWainParams* GetTWainParams() { return FTWainParams.get(); }
    // The TKXWia (acquire/wia/kxwia.h), made on first use; nullptr when no acquisition
    // layer is installed.
    TKXWia* GetWIAParams();

    // ---- media files (io/kestrixmio_media.cpp) ----
    // Every frame of a media file (AVI) at the insert position, each with the file's frame
    // time as display time; a file without duration or frames sets Aborting and loads
    // nothing, a frame that cannot be read ends the load (the frames before stay).
    void LoadFromMediaFile(const std::string& FileName);

    // ---- web addresses, parameter previews and printing ----
    // An http:// address downloaded into memory: TIFF, GIF, icons and DCX load from the
    // memory stream, anything else from a temporary copy that no folder lists, as a file
    // named with the extension of the content type (else of the detected format) would
    // load. The records of the items made name the address as their file. Failures as
    // TKestrixIO::LoadFromURL; a downloaded single image that does not load leaves no item.
    void LoadFromURL(const std::string& URL);
    bool DoPreviews(int Index, TPreviewParams Pages);
    // The many-image print form over the attached view's images (after the printer reset
    // when AutoResetPrinter); true when it closed with OK. False, with no form, without a
    // view or images.
    bool DoPrintPreviewDialog(const std::string& TaskName, bool PrintAnnotations, const std::string& Caption);

    // ---- dialogs (through the installed file dialogs; "" when none or cancelled) ----
    std::string ExecuteOpenDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                  bool AlwaysAnimate, int32_t FilterIndex, const std::string& ExtendedFilters);
    std::string ExecuteSaveDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                  bool AlwaysAnimate, int32_t FilterIndex, const std::string& ExtendedFilters);

    // ---- other ----
    // The view's Update, then its ImageChange.
    void Update();
    // Progress 100 (when OnProgress is set), then OnFinishWork.
    virtual void DoFinishWork();
    // DPI below 2 becomes the default resolution.
    void CheckDPI(TIOParamsVals* Params);

    // ---- settings ----
    bool SimplifiedParamsDialogs = true;
    TMsgLanguage MsgLanguage = msSystem;
    TIOPreviewsParams PreviewsParams = 0;
    // The font of the parameter preview form.
    QFont PreviewFont{QString(), 8};  // the default sans, 8 point
    bool AutoAdjustDPI = false;
    bool FilteredAdjustDPI = false;
    // Given to every frame copy before it is written.
    TKXDitherMethod DefaultDitherMethod = kxThreshold;
    bool AutoResetPrinter = true;
    // The print form's unit and the filter its pages print with below pixel size.
    TKXDialogsMeasureUnit DialogsMeasureUnit = kxduInches;
    TResampleFilter PrintingFilter = rfFastLinear;
    bool NativePixelFormat = false;
    std::string ProxyAddress, ProxyUser, ProxyPassword;

    // Cleared at the start of each operation; set by the codecs and by failures. A caller
    // may set it to stop a running loop between frames.
    std::atomic<bool> Aborting{false};
    TKXProgressEvent OnProgress;
    TKXMIONotifyEvent OnFinishWork;
    TKXMIODoPreviewsEvent OnDoPreviews;
    TKXMIOAcquireBitmapEvent OnAcquireBitmap;

private:
    void OnBitmapChange(TObject* Sender, bool Destroying);
    void Unregister();
    // Drops surplus records from the end and appends missing ones.
    void SyncCount();
    TProgressRec MakeProgress(bool WithEvents);
    // Where loaded images go: the selected item, else the end.
    int InsertionIndex();

    // A frame loader of Format on a file opened for the call, or on a caller's stream;
    // nothing but Aborting and the reason without a thumbnail view.
    void LoadFileWith(const std::string& FileName, int Format, void (TKestrixMIO::*Loader)(TStream*));
    // LoadFromFile, reading a name whose ending the registry does not know (none, or
    // "photo.bak") as FormatId where the registry reads it (0: as LoadFromFile does).
    void LoadNamed(const std::string& FileName, int FormatId);
    // LoadFromFile's choice of loader made by Ext (lower case, with its dot) in place of
    // the name's own extension; a single-image file is read as FormatId (0: by content,
    // else by Ext).
    void LoadByExtension(const std::string& FileName, const std::string& Ext, int FormatId);
    // A single-image file into one new image at the insert position, through the view's
    // own loader, read as FormatId (0: by content); a file that does not load leaves the
    // view's wrong-image placeholder there.
    void LoadOneImage(const std::string& FileName, int FormatId);
    void LoadStreamWith(TStream* Stream, int Format, void (TKestrixMIO::*Loader)(TStream*));
    // A load that cannot start: Aborting and Why, with no end of work.
    void CannotStart(const std::string& Why);
    // A many-page writer on a caller's stream, or on a new file that takes FileName's
    // place only when Writer succeeded; both end with DoFinishWork.
    void SaveStreamWith(TStream* Stream, bool (TKestrixMIO::*Writer)(TStream*));
    void SaveFileWith(const std::string& FileName, bool (TKestrixMIO::*Writer)(TStream*));
    // Stores Frame as item Index; when the view cannot take it, Aborting is set (what
    // stopped it, such as its file refused to grow, the load's reason), the item deleted
    // and false returned. Dropped: the caller drops Frame once stored, and the view
    // may keep it without a second copy (MViewHandOverImage).
    bool StoreFrame(int Index, TKXBitmap* Frame, bool Dropped = false);
    // Runs Step of a load; an error it raises (or running out of memory) sets Aborting
    // instead, its message kept as what the reader said (the load's reason).
    void FlagErrors(const std::function<void()>& Step);
    // Runs Step of a save; an error it raises (or running out of memory) sets Aborting
    // instead, its message noted as the save's failure (see SaveFailureOf).
    void FlagSaveErrors(const std::function<void()>& Step);
    // What a save's failure says of an error raised while it ran: while a file is saved,
    // that file and the system's reason ("Cannot write "a.gif": File too large", where the
    // error came from the temporary file the view keeps its images in); the error's own
    // message for a stream.
    std::string SaveFailureOf(const std::string& What) const;
    // A frame of the view into Work for a save; false, with Aborting set and the failure
    // noted, when the view cannot give it.
    bool CopyFrameForSave(int Index, TKXBitmap* Work);
    // A loaded frame converted to the DPI its record asks for, when AutoAdjustDPI is on.
    void AdjustFrameDPI(std::unique_ptr<TKXBitmap>& Frame, TIOParamsVals* Rec);
    // Gives the record of item Index back its own index, FileType and no file name (the
    // web address of a downloaded copy); false, with the item deleted (and Aborting set),
    // when the reader counted no image or gave no rows. A frame that holds rows is kept
    // even when the load aborted: a file cut short keeps what it holds, flagged.
    bool KeepLoadedFrame(int Index, TIOParamsVals* Rec, int FileType, int Count, TKXBitmap* Frame);
    // The GIF frame loop and the GIF writer into Out (a complete animation, no loop block).
    void LoadGIF(TStream* Stream);
    // Every page of the TIFF at the stream's position, offsets from the stream's start.
    void LoadTIFF(TStream* Stream);
    void LoadICO(TStream* Stream);
    // The frame loading loop of paged formats: Read gets the stream at the pages' start,
    // the page index, a new frame and its record (index set), and answers the page count;
    // each page read is stored with a display time of 100 ms, and a page that fails ends
    // the loop (the pages before it stay, and so does its own rows when it holds any).
    using TKXPageReader = std::function<int(TStream* Stream, int Index, TKXBitmap* Frame, TIOParamsVals* Rec,
                                            TProgressRec& Progress)>;
    void LoadPages(TStream* Stream, int FileType, const TKXPageReader& Read);
    // Every DCX page; nothing for an empty table.
    void LoadDCX(TStream* Stream);
    // The frame saving loop: each image in view order is copied into a work bitmap (with
    // DefaultDitherMethod) and handed to Write with its record (index set); progress
    // follows each image, and the loop stops after one that set Aborting. False (Aborting
    // set) without images or when Aborting is set at the end.
    using TKXFrameWriter = std::function<void(int Index, TKXBitmap* Work, TIOParamsVals* Rec, TProgressRec& Progress)>;
    bool WriteFrames(const TKXFrameWriter& Write);
    // Every image as a DCX page at the stream's position: an empty rest of the stream
    // takes the container in one pass, otherwise each page is inserted; more than 1,024
    // images set Aborting and write nothing.
    bool WriteDCXPages(TStream* Stream);
    // Every image as a page of one document at the stream's position.
    bool WritePSPages(TStream* Stream);
    bool WritePDFPages(TStream* Stream);
    bool BuildGIF(std::vector<uint8_t>& Out);
    void LoadAVIFrames(Kestrixio::TKXAVIReader& Reader, const std::string& FileName);
    // Room in the view's temporary folder for the Count frames of a load, frame i taking
    // Bytes(i) in the view's store: how many of the first frames it keeps room for, every one
    // where the folder's free room less a margin left to other programs (a few percent of
    // its disk, at most 1 GiB) holds them all, else as many as that room holds, Why then saying what was
    // kept ("its 100 frames of 320 x 240 need 23 MB in the temporary folder "/tmp/", which
    // has 8 MB free: the first 33 are kept"; Width x Height the largest frame). The store is
    // sized for the frames kept at once; where the disk will not give that room after all,
    // each frame takes its own as it is stored, and the first that finds none stops the load.
    int RoomForFrames(int Count, int Width, int Height, const std::function<int64_t(int)>& Bytes, std::string& Why);
    // RoomForFrames for Count frames that the view stores as it stores First, the first of them.
    int RoomForFramesLike(int Count, TKXBitmap& First, std::string& Why);
    // Every image as a TIFF page at the stream's position; false (Aborting set) without
    // images or when a page failed.
    bool WriteTIFFPages(TStream* Stream);

    TKXView* FView = nullptr;
    IKXMViewHost* FHost = nullptr;
    int FChangeHandle = -1;
    // A notification with no logged operation may come in the middle of one (the view
    // re-selects before it logs a delete): the counts are then put in step afterwards.
    bool FPendingSync = false;
    std::vector<std::unique_ptr<TIOParamsVals>> FParams;
    // While a download loads: its web address, which the records of the items it makes
    // name (a copy of it is reached only while the load runs); "" otherwise.
    std::string FWebAddress;
    // While a file is saved: its name, which a failure of the save names; "" otherwise.
    std::string FSaveTarget;
    // Sets FSaveTarget for a save's duration.
    struct TSaveTargetScope {
        TSaveTargetScope(std::string& Field, const std::string& Name) : FField(Field) { FField = Name; }
        ~TSaveTargetScope() { FField.clear(); }
        TSaveTargetScope(const TSaveTargetScope&) = delete;
        TSaveTargetScope& operator=(const TSaveTargetScope&) = delete;
        std::string& FField;
    };
    // The file name a loaded item's record takes: FileName, or the web address of a copy.
    const std::string& RecordFileName(const std::string& FileName) const
    {
        return FWebAddress.empty() ? FileName : FWebAddress;
    }

    // Scanner parameters, the open modeless acquisition, and the record its pages are
    // first described in (kept for the session's life).
    std::unique_ptr<TKXTWainParams> FTWainParams;
    void* FTWainSession = nullptr;
    std::unique_ptr<TIOParamsVals> FAcquireParams;
    std::unique_ptr<TObject> FWiaObject;  // the TKXWia below
    TKXWia* FWia = nullptr;
    bool AcquireWia();
    int FInsertPos = 0;
    QWidget* FindWindow();
};

namespace Kestrixio {

// Keeps a view's painting locked for a scope (nullptr: nothing).
class TKXPaintLock {
public:
    explicit TKXPaintLock(TKXView* View);
    ~TKXPaintLock();
    TKXPaintLock(const TKXPaintLock&) = delete;
    TKXPaintLock& operator=(const TKXPaintLock&) = delete;

private:
    TKXView* FView;
};

}  // namespace Kestrixio
