// TKestrixIO: the component through which images are loaded and saved. It works on one
// image (its own, a caller's TKXBitmap, a platform bitmap it wraps, a picture control's
// bitmap, or an attached view's current image), runs every load and save in one frame
// (job hand-off, abort flag, progress record, reader or writer, resolution fix-ups, view
// update, end-of-work report) and dispatches by file name, format id or content.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QFont>
#include <QObject>

#include "core/basebitmap.h"
#include "core/coredefs.h"
#include "codecs/formats.h"
#include "codecs/jpeg/jpeg.h"
#include "io/iothread.h"
#include "io/loadfailure.h"
#include "io/medialink.h"
#include "io/twainparams.h"
#include "io/printparams.h"
#include "io/savefailure.h"
#include "platform/color.h"
#include "platform/object.h"
#include "proc/kestrixproc.h"

// The parameter record; included from here only.
#include "codecs/ioparams.h"
#include "core/imageattach.h"

class TBitmap;
class TCanvas;
class TImage;
class TPrinter;
class TKXBitmap;
class TKXView;
class TKXMask;
class TKXWia;
class TFileStream;
class TMetafile;
class TKXSafeFileWriter;
namespace Bmpfilt {
struct TKXPSDocument;
struct TKXPDFDocument;
}  // namespace Bmpfilt
class TStream;
namespace Kestrixio {
class TKXAVIReader;
class TKXAVIWriter;
}  // namespace Kestrixio
class TKXDirectShow;
// What CaptureFromScreen takes.
enum TKXCSSource : uint8_t { kxcsScreen, kxcsForegroundWindow, kxcsForegroundWindowClient };

using TKXIONotifyEvent = std::function<void(TObject* Sender)>;
using TKXIODoPreviewsEvent = std::function<void(TObject* Sender, bool& Handled)>;
// Fired with the component and the parameter preview form just before the form shows.
using TKXIOPreviewEvent = std::function<void(TObject* Sender, TObject* Form)>;

// The text forms of SaveToText.
enum TKXTextFormat { kxtfPascal, kxtfHEX, kxtfBase64, kxtfASCIIArt };

namespace Kestrixio {

// Makes the pixels square when DPIX and DPIY differ: a new image of the corrected size
// (the caller frees it), or Bitmap itself when nothing is to be done. With Filtered the
// image is converted to kx24RGB and resampled linearly, else stretched. The record's
// resolution follows through its setters; no alpha channel is copied.
TKXBitmap* KXAdjustDPI(TKXBitmap* Bitmap, TIOParamsVals* Params, bool Filtered);

// Reads a 12-byte stream header with the 4-character Tag at the stream's position. True
// when it is there; Next is then where the data it announces ends (the stream's end for a
// negative length or one past the end). False leaves the stream 12 bytes on (or at its
// end).
bool KXReadStreamHeader(TStream* Stream, const char* Tag, int64_t& Next);
// A PCX stream header at the stream's position: "PCX2" (12 bytes; Length is the data
// length it gives, clamped to the stream, Next where the data end) or the older 4-byte
// "PCX" (the data run to the end; Next -1). False when the first three characters are not
// "PCX".
bool KXReadPcxStreamHeader(TStream* Stream, int64_t& Length, int64_t& Next);

// Writes one icon file of the views' images, each at its own size and at the depth its
// I/O component's record gives (always on the calling thread). False, with no file
// written, for a view without an image or an I/O component (see io/viewhost.h) or a size
// above 256.
bool KXWriteICOImages(const std::string& FileName, const std::vector<TKXView*>& Images);

// ---- multipage files (always on the calling thread; a file that cannot be opened or
// made raises the stream error). Files are rewritten through a new file beside them that
// takes their place only on success, so a destination may name a source. A file to be
// edited or written that is not a regular one (a pipe, a device, a socket, a folder) is
// refused before anything opens it, with the file-creation error a save raises.
// Frames kept after deleting frame Index; 0 for a file that is not a GIF.
int DeleteGIFIm(const std::string& FileName, int Index);
// Whether the GIF is marked as a looping animation; false on any error.
bool CheckAniGIF(const std::string& FileName);
// Pages kept after deleting page Index, or the pages listed; 0 (file unchanged) for a
// file that is not a TIFF.
int DeleteTIFFIm(const std::string& FileName, int Index);
int DeleteTIFFImGroup(const std::string& FileName, const std::vector<int>& Indexes);
// Page Index of a TIFF as a one-page TIFF; false, nothing written, when there is no such
// page.
bool ExtractTIFFImageStream(TStream* Source, TStream* Dest, int Index);
bool ExtractTIFFImageFile(const std::string& SourceFileName, const std::string& DestFileName, int Index);
// Dest gets Source's pages with all of Insertion's before Source's page Index; false,
// nothing written, for files that are not TIFF or differ in byte order.
bool InsertTIFFImageStream(TStream* Source, TStream* Insertion, TStream* Dest, int Index);
bool InsertTIFFImageFile(const std::string& SourceFileName, const std::string& InsertionFileName,
                         const std::string& DestFileName, int Index);

// ---- lossless JPEG transforms and the quality estimate ----
// The JPEG at Source's position transformed into Dest (see KXJpegLosslessTransform); false
// when the transform failed.
bool JpegLosslessTransformStream(TStream* Source, TStream* Dest, Jpegfilt::TKXJpegTransform Transform, bool GrayScale,
                                 Jpegfilt::TKXJpegCopyMarkers CopyMarkers, const TRect& CutRect);
// File to file, written as a save writes (platform/safefile.h): the target is replaced only
// by a complete result on the disk. False when the source cannot be read, the target is
// refused (a folder the user may not add files to, a pipe...; refused before the source is
// opened), the transform failed or its writes did. Failure, when given, then says why as
// GetSaveFailure does (the file and the system's reason); it is empty after a success and
// when no reason is known, as for a JPEG that cannot be transformed (not a JPEG, damaged, a
// cut outside the picture).
bool JpegLosslessTransform(const std::string& SourceFileName, const std::string& DestFileName,
                           Jpegfilt::TKXJpegTransform Transform, bool GrayScale, Jpegfilt::TKXJpegCopyMarkers CopyMarkers,
                           const TRect& CutRect, std::string* Failure = nullptr);
// In place, the same with FileName both source and target: the result goes to a new file
// beside the file FileName stands for (the one a link names; the link stays), which takes
// its place only once whole on the disk, keeping its mode, owner and group as a save keeps
// them. A failed or killed transform leaves the file as it was. Where the file system gives
// unnamed files nothing else is left beside it (but for a kill in the instant between the new
// file's naming and the rename that ends the commit); elsewhere a kill may leave the new file
// there under its short name (platform/safefile.h).
bool JpegLosslessTransform2(const std::string& FileName, Jpegfilt::TKXJpegTransform Transform, bool GrayScale,
                            Jpegfilt::TKXJpegCopyMarkers CopyMarkers, const TRect& CutRect,
                            std::string* Failure = nullptr);
// The mean of the per-table quality estimates of the first DQT segment; 0 without one.
int KXCalcJpegStreamQuality(TStream* Stream);
// The same for a file; raises the file error when it cannot be opened.
int KXCalcJpegFileQuality(const std::string& FileName);
// The GIF loader of the component (io/kestrixmio_gif.h).
int KXLoadGIFComposed(TKestrixIO* IO, TStream* Stream);

}  // namespace Kestrixio

class TKestrixIO : public TObject,
                   public TKXImageAttachment,
                   public IKXIOParamsOwner,
                   public TKXSaveFailure,
                   public TKXLoadFailure {
public:
    TKestrixIO();
    // Waits for the running and queued jobs, then lets go of the view.
    ~TKestrixIO() override;
    TKestrixIO(const TKestrixIO&) = delete;
    TKestrixIO& operator=(const TKestrixIO&) = delete;

    // ---- attachment: exactly one of a view, a picture control, or neither ----
    // (the image, bitmap and control setters come with TKXImageAttachment)
    // Works on the view's current image, followed through its bitmap-change callback;
    // nullptr gives the component an empty image of its own.
    void SetAttachedKestrix(TKXView* View);
    // A platform bitmap wrapped like SetAttachedBitmap, without touching the attachments.
    void SetBitmap(TBitmap* Bitmap);
    // The working image's platform bitmap when it keeps one, else the attached bitmap.
    TBitmap* GetBitmap();

    // ---- the frame ----
    // False without a working image or when its format is not in Allowed (empty: any).
    bool MakeConsistentBitmap(TKXPixelFormatSet Allowed);
    // Publishes a changed working image: the view repaints (posted from a job) and hears
    // ImageChange; a wrapped platform bitmap's holder is told.
    void Update();
    virtual void DoIntProgress(TObject* Sender, int Percent);
    // Progress 100, then OnFinishWork; posted to an attached view from a job.
    virtual void DoFinishWork();
    void OnBitmapChange(TObject* Sender, bool Destroying);

    // ---- resolution ----
    // DPI below 2 becomes the default resolution.
    void CheckDPI();
    // Square pixels: see Kestrixio::KXAdjustDPI; works on the working image in place.
    void AdjustDPI();
    bool GetAutoAdjustDPI() const { return FAutoAdjustDPI; }
    void SetAutoAdjustDPI(bool Value) { FAutoAdjustDPI = Value; }
    bool GetFilteredAdjustDPI() const { return FFilteredAdjustDPI; }
    void SetFilteredAdjustDPI(bool Value) { FFilteredAdjustDPI = Value; }

    // ---- small accessors ----
    TColor GetReBackground() const;
    void SetReBackground(TColor Color);
    // When true, SetReBackground also sets the attached view's background.
    bool GetViewBackground() const { return FViewBackground; }
    void SetViewBackground(bool Value) { FViewBackground = Value; }
    bool GetNativePixelFormat() const { return FParams && FParams->ISNATIVEPIXELFORMAT; }
    void SetNativePixelFormat(bool Value) { FParams->ISNATIVEPIXELFORMAT = Value; }
    TMsgLanguage GetMsgLanguage() const { return FMsgLanguage; }
    void SetMsgLanguage(TMsgLanguage Value) { FMsgLanguage = Value; }
    // 12-byte headers before JPEG and TIFF data written to streams, so several images can
    // follow each other (a "JFIF" header is always recognised on load).
    bool GetStreamHeaders() const { return FStreamHeaders; }
    void SetStreamHeaders(bool Value) { FStreamHeaders = Value; }
    // A TKestrixIO gives its record, a TIOParamsVals itself; anything else is ignored.
    void AssignParams(TObject* Source);
    void SetDefaultDitherMethod(TKXDitherMethod Value);
    TKXDitherMethod GetDefaultDitherMethod() const { return FDefaultDitherMethod; }
    TIOParamsVals* GetParams() const { return FParams.get(); }

    // ---- background jobs ----
    bool GetAsyncMode() const { return FAsyncMode; }
    // Takes effect on components working on a view's or a caller's image only.
    void SetAsyncMode(bool Value) { FAsyncMode = Value; }
    bool IsInsideAsyncThreads();
    // Blocks until no job is queued or running. Abort sets Aborting (running readers and
    // writers stop at their next check) and drops the queued jobs that have not begun.
    void WaitThreads(bool Abort);
    // Jobs queued and running.
    int GetAsyncRunning();
    int GetThreadsCount() { return GetAsyncRunning(); }

    // ---- load and save by format ----
    // JPEG: a "JFIF" stream header before the data is always recognised; saves convert
    // the working image to kx24RGB unless it is kx24RGB or kx1g, and store the IPTC list
    // as the APP13 marker when it changed and the EXIF fields as APP1 when EXIF_HASEXIF.
    virtual void LoadFromFileJpeg(const std::string& FileName);
    virtual void LoadFromStreamJpeg(TStream* Stream);
    virtual void SaveToFileJpeg(const std::string& FileName);
    virtual void SaveToStreamJpeg(TStream* Stream);

    // TIFF: page TIFF_IMAGEINDEX; the page count is returned (-1 when handed to a job).
    // With StreamHeaders a stream load expects a "TIFF" stream header and leaves the
    // stream at the end of the data it announces.
    int LoadFromFileTIFF(const std::string& FileName);
    int LoadFromStreamTIFF(TStream* Stream);

    // ---- multipage files ----
    // A file is edited as TKXSafeFileEdit edits one (platform/safefile.h): opened once and
    // read through that descriptor, and replaced by a new file only when the whole edit
    // succeeded and while its name still leads to the file read. A failed edit says why in
    // GetSaveFailure, as a failed save does: the file and the system's reason (a refused
    // target, a full disk), empty when none is known (another format).
    // The image as frame GIF_IMAGEINDEX of an existing GIF (the logical screen grows to
    // hold it), which becomes a looping animation; the frames afterwards. The stream form
    // works on the GIF from the stream's position to its end, rewritten only on success.
    int InsertToFileGIF(const std::string& FileName);
    int InsertToStreamGIF(TStream* Stream);
    // The image as page TIFF_IMAGEINDEX (the last page when the file has fewer) of an
    // existing Intel TIFF; the pages afterwards. The stream form starts at position 0.
    // Another format, or a Motorola TIFF, sets Aborting, gives 0 and keeps its content.
    int InsertToFileTIFF(const std::string& FileName);
    int InsertToStreamTIFF(TStream* Stream);
    // The image as page DCX_IMAGEINDEX (clamped to 0..pages) of an existing DCX, rewritten
    // beside it; another format, or a 1,025th page, sets Aborting and keeps the file.
    void InsertToFileDCX(const std::string& FileName);
    // Frame GIF_IMAGEINDEX, or page TIFF_IMAGEINDEX, replaced by the image: the delete and
    // the insert work on a copy that takes the file's place only when both succeeded.
    int ReplaceFileGIF(const std::string& FileName);
    int ReplaceFileTIFF(const std::string& FileName);

    // The image as a one-page TIFF with the record's TIFF choices (the record then
    // describes what was written); an alpha channel becomes an alpha sample. With
    // StreamHeaders a stream save puts a "TIFF" stream header before the data.
    void SaveToFileTIFF(const std::string& FileName);
    void SaveToStreamTIFF(TStream* Stream);

    // The formats whose codec is not part of the library yet: each sets Aborting and
    // reports the end of work. Integer loads answer 0.
    int LoadFromFileGIF(const std::string& FileName);
    int LoadFromStreamGIF(TStream* Stream);
    void SaveToFileGIF(const std::string& FileName);
    void SaveToStreamGIF(TStream* Stream);
    void LoadFromFilePCX(const std::string& FileName);
    void LoadFromStreamPCX(TStream* Stream);
    void SaveToFilePCX(const std::string& FileName);
    void SaveToStreamPCX(TStream* Stream);
    void LoadFromFileBMP(const std::string& FileName);
    void LoadFromStreamBMP(TStream* Stream);
    void SaveToFileBMP(const std::string& FileName);
    void SaveToStreamBMP(TStream* Stream);
    void LoadFromFileICO(const std::string& FileName);
    void LoadFromStreamICO(TStream* Stream);
    void SaveToFileICO(const std::string& FileName);
    void SaveToStreamICO(TStream* Stream);
    void LoadFromFileCUR(const std::string& FileName);
    void LoadFromStreamCUR(TStream* Stream);
    void LoadFromFilePNG(const std::string& FileName);
    void LoadFromStreamPNG(TStream* Stream);
    void SaveToFilePNG(const std::string& FileName);
    void SaveToStreamPNG(TStream* Stream);
    void LoadFromFileTGA(const std::string& FileName);
    void LoadFromStreamTGA(TStream* Stream);
    void SaveToFileTGA(const std::string& FileName);
    void SaveToStreamTGA(TStream* Stream);
    void LoadFromFilePXM(const std::string& FileName);
    void LoadFromStreamPXM(TStream* Stream);
    void SaveToFilePXM(const std::string& FileName);
    void SaveToStreamPXM(TStream* Stream);
    void LoadFromFileJP2(const std::string& FileName);
    void LoadFromFileJ2K(const std::string& FileName);
    void LoadFromStreamJP2(TStream* Stream);
    void LoadFromStreamJ2K(TStream* Stream);
    void SaveToFileJP2(const std::string& FileName);
    void SaveToFileJ2K(const std::string& FileName);
    void SaveToStreamJP2(TStream* Stream);
    void SaveToStreamJ2K(TStream* Stream);
    void LoadFromFileWBMP(const std::string& FileName);
    void LoadFromStreamWBMP(TStream* Stream);
    void SaveToFileWBMP(const std::string& FileName);
    void SaveToStreamWBMP(TStream* Stream);
    void LoadFromFileDCX(const std::string& FileName);
    void LoadFromStreamDCX(TStream* Stream);
    void SaveToFileDCX(const std::string& FileName);
    void SaveToStreamDCX(TStream* Stream);
    void LoadFromFileRAW(const std::string& FileName);
    void LoadFromStreamRAW(TStream* Stream);
    void LoadJpegFromFileCRW(const std::string& FileName);
    void LoadFromFileBMPRAW(const std::string& FileName);
    void LoadFromStreamBMPRAW(TStream* Stream);
    void SaveToFileBMPRAW(const std::string& FileName);
    void SaveToStreamBMPRAW(TStream* Stream);
    // TIFF data behind a "TIFF" stream header; StreamHeaders stays on afterwards.
    void LoadFromFileRVS(const std::string& FileName);
    // ---- PostScript and PDF (written, never read) ----
    // The image (converted to kx24RGB unless kx24RGB or kx1g) as a one-page document with
    // the record's paper size and compression. A file is replaced only when the whole
    // document was written.
    void SaveToFilePS(const std::string& FileName);
    void SaveToStreamPS(TStream* Stream);
    void SaveToFilePDF(const std::string& FileName);
    void SaveToStreamPDF(TStream* Stream);
    // Documents of many pages, always on the calling thread. Create starts one in a new
    // file beside FileName (closing the open one first); each SaveTo adds the working image
    // as a page (Aborting, and no page, without a document or an image); Close (also from
    // the destructor) puts the file in FileName's place, unless a page failed (an empty
    // image too) or a write raised: then the new file goes, an existing FileName stays,
    // and Aborting is set.
    void CreatePSFile(const std::string& FileName);
    void SaveToPS();
    void ClosePSFile();
    void CreatePDFFile(const std::string& FileName);
    void SaveToPDF();
    void ClosePDFFile();

    // ---- AVI files: one open per component, for reading or for writing ----
    // Opens the file's first video stream (closing what was open first): its frame count,
    // 0 with Aborting when it cannot be read. Waits for the queued jobs first.
    int OpenAVIFile(const std::string& FileName);
    // Closes what is open. A file being written takes the target's place only when every
    // frame, the index and the headers were written and Aborting is clear; otherwise the
    // new file is removed and Aborting set. Waits for the queued jobs first.
    void CloseAVIFile();
    bool IsOpenAVI();
    // Frame Index of the open file into the working image (a job of kind
    // kxLoadSaveIndex). Out of range: nothing but the end report; a bad frame keeps the
    // image and sets Aborting.
    void LoadFromAVI(int Index);
    // A new AVI file of WIDTH x HEIGHT frames (8-bit frames with their colour tables when
    // BITSPERSAMPLE is 8 and SAMPLESPERPIXEL 1) at Rate frames per second through Codec
    // ("DIB ", "MJPG"; empty: the codec choice). Aborting, and no file, for a cancelled
    // choice, another codec, a rate below 1 or a size outside 1..kxgMaxImagePixels.
    // Frames, when the caller knows how many it will write: uncompressed frames that
    // would take the file past the AVI limit are refused, with the reason, before anything
    // is written. Raises EInvalidGraphic "unable to create AVI file" (with the file's name
    // and the reason) when the file cannot be made.
    void CreateAVIFile(const std::string& FileName, int Rate, const std::string& Codec, int32_t Frames = 0);
    // Appends the working image (converted to kx24RGB unless kx24RGB or kx1g; another size
    // is stretched to the file's). Aborting when no file is being written or a write
    // failed; after a failure nothing more is written.
    void SaveToAVI();
    // The last CreateAVIFile ended at a cancelled codec choice.
    bool GetAVICodecCancelled() const { return FAVICodecCancelled; }
    // Why the last AVI file written was refused or not kept: the file and the reason;
    // empty when it was kept or no reason is known. GetSaveFailure says it too.
    const std::string& GetAVIFailure() const { return FAVIFailure; }

    // An http:// address (any case) downloaded into memory and loaded as LoadFromStream
    // does; an AVI file gives frame IMAGEINDEX as a local .avi file does (FILENAME empty).
    // Another scheme, a failed or oversized download, or a body no reader takes:
    // Aborting and the end report; an address without a path: the end report only; the
    // caller's abort during the download: nothing at all. A job of its own when async.
    void LoadFromURL(const std::string& URL);
    // A proxy ("host:port") for LoadFromURL; empty: direct. User and password go to the
    // proxy alone.
    std::string ProxyAddress, ProxyUser, ProxyPassword;
    // A WMF or EMF drawn at Width x Height into the working image (a negative side keeps
    // the aspect, both negative the natural size; sides above 16000 are reduced), on the
    // background colour; WithAlpha makes what the drawing left untouched transparent. A
    // side of 0 does nothing but the end report; a drawing of size 0, or of skipped records
    // only, sets Aborting and changes nothing; a damaged file raises EInvalidGraphic after
    // the end report. A job of its own when async.
    void ImportMetafile(const std::string& FileName, int Width, int Height, bool WithAlpha);
    // The metafile drawn over the working image at (X, Y), sized as above, without its
    // background; always on the calling thread. The record is left alone.
    void MergeMetafile(const std::string& FileName, int X, int Y, int Width, int Height);

    // ---- dispatch by name, id, content and buffer ----
    // A load that reads nothing (a name of no ending a reader takes, a format without a
    // reader, content no reader takes, no image to read into, a file that does not open or
    // that its reader refuses) sets Aborting and reports the end of work; GetLoadFailure
    // then says why: the file (or the stream) and what stopped it. It is empty after a load
    // that read.
    // By extension (case ignored).
    virtual void LoadFromFile(const std::string& FileName);
    // Whether LoadFromFile has a reader for FileName's extension (AVI or a registry row).
    static bool LoadsByExtension(const std::string& FileName);
    // By content, reconciled with the extension; unknown content falls back to the name.
    virtual void LoadFromFileAuto(const std::string& FileName);
    virtual void LoadFromFileFormat(const std::string& FileName, int FileType);
    // By content at the stream's position (kept when no format is found).
    virtual void LoadFromStream(TStream* Stream);
    virtual void LoadFromStreamFormat(TStream* Stream, int FileType);
    // Always on the calling thread (the buffer's stream lives only during the call).
    // FileType 0 detects the format.
    virtual void LoadFromBuffer(const void* Buffer, int64_t BufferSize, int FileType);
    // By extension; a file save writes a temporary file beside the target and renames it
    // over the target only when the writer ended without Aborting. GetSaveFailure says why
    // the last save of an image (to a file or a stream, by any format's member, or of an
    // AVI file from CreateAVIFile on) set Aborting.
    virtual void SaveToFile(const std::string& FileName);
    virtual void SaveToStream(TStream* Stream, int FileType);
    // The member SaveToFile saves FileName with: that of the built-in format whose
    // extensions hold the name's (Kestrixio::KXBuiltInFormatOfExt); nullptr when the name
    // is left to the registry's other rows.
    using TSaveFileMember = void (TKestrixIO::*)(const std::string&);
    static TSaveFileMember SaveFileMember(const std::string& FileName);
    // Parameters only: the image is left alone; FILETYPE is 0 when nothing was read.
    virtual void ParamsFromFile(const std::string& FileName);
    virtual void ParamsFromFileFormat(const std::string& FileName, int FileType);
    virtual void ParamsFromStream(TStream* Stream);
    virtual void ParamsFromStreamFormat(TStream* Stream, int FileType);

    // ---- IPTC and EXIF injection and file dialogs (begin) ----
    // Replaces the IPTC segment of a JPEG file with the record's IPTC_INFO without touching
    // the image data. The file is rewritten (through a new file renamed over it) only on
    // success; a file that cannot be read or written raises the stream error, which
    // GetSaveFailure then says too. A file that is not a regular one is refused before
    // anything opens it.
    bool InjectJpegIPTC(const std::string& FileName);
    // The same from InputStream's position to OutputStream's; no events, Aborting untouched.
    bool InjectJpegIPTCStream(TStream* InputStream, TStream* OutputStream);
    // The same with an EXIF (APP1) segment built from the record's EXIF fields, in place
    // of every APP1 of the file.
    bool InjectJpegEXIF(const std::string& FileName);
    bool InjectJpegEXIFStream(TStream* InputStream, TStream* OutputStream);
    // The open and save dialogs with this component's settings (io/dialoghook.h): the chosen
    // file name, or "" when cancelled. A confirmed open sets the record's image indexes to
    // the frame chosen in the preview; the save dialog edits this component's record and
    // puts it back when cancelled.
    std::string ExecuteOpenDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                  bool AlwaysAnimate, int32_t FilterIndex, const std::string& ExtendedFilters);
    std::string ExecuteSaveDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                  bool AlwaysAnimate, int32_t FilterIndex, const std::string& ExtendedFilters);
    // ---- IPTC and EXIF injection and file dialogs (end) ----

    // ---- scanner acquisition (GUI thread only; elsewhere false at once) ----
    // Into the working image. In asynchronous mode a job waits its turn and then runs the
    // session on the GUI thread (true at once). True while a modeless acquisition is open.
    // kxaWIA: one page from the provider's default device and item.
    bool Acquire(TKXAcquireApi Api);
    // The source dialog; the chosen source is selected only when the dialog gave a name.
    bool SelectAcquireSource(TKXAcquireApi Api);
    // A modeless acquisition whose pages replace the working image one after the other;
    // false when one is open or no view is attached.
    bool AcquireOpen();
    void AcquireClose();
    bool IsAcquireOpen() const { return FTWainSession != nullptr; }
    virtual void TWMultiCallBack(TKXBitmap* Bitmap, TIOParamsVals*& Params);
    virtual void TWCloseCallBack();
    // Fires OnAcquireBitmap.
    void DoAcquireBitmap(TKXBitmap* Bitmap, bool& Handled);
    TKXTWainParams* GetTWainParams() { return FTWainParams.get(); }
    std::function<void(TObject* Sender, TKXBitmap* Bitmap, bool& Handled)> OnAcquireBitmap;
    // ---- acquisition through an image-acquisition provider (kxaWIA) ----
    // The TKXWia (acquire/wia/kxwia.h), made on first use with its progress going to
    // WiaOnProgress; nullptr when no acquisition layer is installed.
    TKXWia* GetWIAParams();
    // The transfer's progress through the relay; false (the transfer stops) once Aborting.
    bool WiaOnProgress(int Percent);
    // ---- printing (io/kestrixio_print.cpp); lengths in inches ----
    // The working image into the rectangle (X, Y, Width, Height) of a device of DpiX x DpiY.
    // The printing filter is used only when the image is printed narrower than its pixel
    // width. A rectangle that is not finite or lies beyond 2^30 device pixels draws nothing.
    void PrintImagePosEx(TCanvas* Canvas, int32_t DpiX, int32_t DpiY, double X, double Y, double Width,
                         double Height, double GammaCorrection);
    // The same at the canvas's own resolution (the screen's for a bitmap canvas).
    void PrintImagePos(TCanvas* Canvas, double X, double Y, double Width, double Height, double GammaCorrection);
    // Places the image on a page of PageWidth x PageHeight inches inside the margins.
    void PrintImageEx(TCanvas* Canvas, int32_t DpiX, int32_t DpiY, double PageWidth, double PageHeight,
                      double MarginLeft, double MarginTop, double MarginRight, double MarginBottom,
                      TKXVerticalPos VerticalPos, TKXHorizontalPos HorizontalPos, TKXSize Size, double SpecWidth,
                      double SpecHeight, double GammaCorrection);
    // On the canvas's page (nullptr: the printer's page); the caller begins and ends the
    // printer's document.
    void PrintImage(TCanvas* Canvas, double MarginLeft, double MarginTop, double MarginRight, double MarginBottom,
                    TKXVerticalPos VerticalPos, TKXHorizontalPos HorizontalPos, TKXSize Size, double SpecWidth,
                    double SpecHeight, double GammaCorrection);
    // The printer's page (nullptr: the shared printer) scaled into Bitmap within the maximum
    // size, with the image as PrintImage places it and the margins as an inverting dashed
    // frame. A page without size, or a maximum of 5 pixels or less, leaves a white 1 x 1.
    void PreviewPrintImage(TBitmap* Bitmap, int32_t MaxBitmapWidth, int32_t MaxBitmapHeight, TPrinter* Printer,
                           double MarginLeft, double MarginTop, double MarginRight, double MarginBottom,
                           TKXVerticalPos VerticalPos, TKXHorizontalPos HorizontalPos, TKXSize Size,
                           double SpecWidth, double SpecHeight, double GammaCorrection);
    // The print preview form of DialogType (through the installed print forms); true when it
    // closed with OK. False, with no form, for an image of at most 1 x 1 pixel.
    bool DoPrintPreviewDialog(TKXDialogType DialogType, const std::string& TaskName, bool PrintAnnotations,
                              const std::string& Caption);
    TIOPrintPreviewParams* GetPrintPreviewParams() { return &FPrintPreviewParams; }
    TResampleFilter GetPrintingFilter() const { return FPrintingFilter; }
    void SetPrintingFilter(TResampleFilter Value) { FPrintingFilter = Value; }
    // The printer is reset to its default paper before each print form.
    bool AutoResetPrinter = true;
    TKXDialogsMeasureUnit DialogsMeasureUnit = kxduInches;

    // ---- save parameters and text export ----
    // The save-parameter preview form for the working image (converted to kx24RGB unless
    // kx24RGB or kx1g) on Pages; true when the user confirmed it, or when OnDoPreviews
    // took over. False, with no form, when the pages give nothing to show or no form
    // service is installed.
    virtual bool DoPreviews(TPreviewParams Pages);
    // The working image saved in ImageFormat as a Pascal byte array, a hexadecimal list or
    // base64 text, or rendered as ASCII art (kx24RGB images only). The text is made in
    // memory first: a save that fails, or an image that cannot be rendered, writes no file
    // and sets Aborting, and an existing file stays.
    virtual void SaveToText(const std::string& FileName, int ImageFormat, TKXTextFormat TextFormat);

    TKXIODoPreviewsEvent OnDoPreviews;
    TKXIOPreviewEvent OnIOPreview;
    QFont PreviewFont{QString(), 8};  // the default sans, 8 point
    TIOPreviewsParams PreviewsParams = 0;
    bool SimplifiedParamsDialogs = true;

    // ---- IKXIOParamsOwner ----
    TKXBitmap* GetParamsBitmap() override { return FBitmap; }
    void ParamsSetViewDPIX(int Value) override;
    void ParamsSetViewDPIY(int Value) override;

    // The abort flag of the running operation, shared with its reader or writer.
    std::atomic<bool> Aborting{false};
    TKXProgressEvent OnProgress;
    TKXIONotifyEvent OnFinishWork;

private:
    friend class TKXIOThread;
    friend int Kestrixio::KXLoadGIFComposed(TKestrixIO* IO, TStream* Stream);

    // New images of our own take the default dither method.
    void WorkingImageMade(TKXBitmap* Bitmap) override;

    // Jobs: true when the call was handed to a new job (the caller returns at once).
    bool StartJob(TKXIOMethodTypes Kind, std::function<void()> Call);
    bool JobBegin(TKXIOThread* Job);
    void JobEnd(TKXIOThread* Job);
    void ReapJobs();

    // Runs Fn with the attached view: at once outside jobs, else on the GUI thread.
    void WithView(std::function<void(TKXView*)> Fn);
    TProgressRec MakeProgress();
    void SetViewDPI();
    // The end of a format member's load: resolution fix when asked, file name and
    // type, the view's resolution, Update.
    void LoadDone(const std::string& FileName, int FileType);
    // The frame of a format member's load from a stream: checks the image, clears the
    // record's file information and the image's alpha channel, runs Read, then (unless
    // Read answered false) the resolution check and LoadDone; the end of work is reported
    // on every path.
    using TKXReadStep = std::function<bool(TProgressRec&)>;
    void LoadStreamThrough(const std::string& FileName, int FileType, const TKXReadStep& Read);
    // A format member's load from a file: OpenLoadFile, then Aborting cleared and Body on
    // the open file. From a caller's stream: Aborting cleared, then Body, or for a null
    // stream only the end of work.
    void LoadFileWith(const std::string& FileName, const std::function<void(TStream*)>& Body);
    void LoadStreamWith(TStream* Stream, const std::function<void(TStream*)>& Body);
    // kx24RGB unless kx24RGB, kx1g or empty.
    void ForceSavePixelFormat();
    // A load that reads nothing: Aborting, Why (the file or the stream, and what stopped it)
    // for GetLoadFailure, and the end of work.
    void ReadNothing(const std::string& Why);
    // The frame of a save: checks the image, converts it to a writable format when Force is
    // set, runs Write into a safe new file (committed only without Aborting) or into
    // Stream, and reports the end of work on every path.
    using TKXWriteStep = std::function<void(TStream*, TProgressRec&)>;
    // The start of a file load: with Aborting set, checks the image and opens the file.
    // nullptr when there is no image (the end of work reported only when FinishIfNoImage);
    // a file that cannot be opened reports the end of work and raises.
    std::unique_ptr<TFileStream> OpenLoadFile(const std::string& FileName, bool FinishIfNoImage);
    void SaveFileThrough(const std::string& FileName, bool Force, const TKXWriteStep& Write);
    void SaveStreamThrough(TStream* Stream, bool Force, const TKXWriteStep& Write);
    // The record's IPTC list (when changed) and EXIF fields (when it has them) into the
    // marker list the JPEG writer writes (APP13 and APP1, in place of the old ones).
    void PrepareJpegMarkers();
    // The frame of every edit of a file (page edits, injections): the reason of an earlier
    // failure cleared, the end of work reported after Body (also when it raises), and a
    // failure's reason noted as a failed save notes it: what Body raised, else the reason of
    // a short write to a stream that Body hands to Wrote after writing it.
    using TKXWrote = std::function<void(TStream*)>;
    using TKXPageStep = std::function<int(TProgressRec&, const TKXWrote& Wrote)>;
    int RunEdit(const TKXPageStep& Body);
    // The frame of the page edits: Aborting set to AbortFirst, nothing done (result 0)
    // unless Ready and the image is consistent, then RunEdit.
    int PageEdit(bool AbortFirst, bool Ready, const TKXPageStep& Body);
    // The GIF insertion body (screen, insert, looping block) on the bytes of a GIF, which
    // take the result when it succeeded.
    int InsertGIF(std::vector<uint8_t>& Bytes, TProgressRec& Progress);
    // Edit (the frames afterwards; 0 when it failed) on the bytes of the GIF file FileName in
    // memory; the result is written once, to the safe writer's new file, which takes the
    // file's place when Edit gave frames without Aborting. The writer starts first, so a
    // target it refuses is refused before anything reads it.
    int EditGIFFile(const std::string& FileName, TProgressRec& Progress,
                    const std::function<int(std::vector<uint8_t>&)>& Edit);
    // The injection frame: a whole JPEG read, Inject into a copy, the file rewritten only on
    // success; the stream form leaves the output alone unless Inject succeeded.
    using TKXInjector = std::function<bool(TStream*, TStream*, TProgressRec&)>;
    bool InjectIntoFile(const std::string& FileName, const TKXInjector& Inject);
    bool InjectIntoStream(TStream* InputStream, TStream* OutputStream, const TKXInjector& Inject);
    void PrepareJpegIPTC();
    // A block of more than one segment (65,533 bytes) is refused by the marker list: the
    // old APP1 then stays.
    void PrepareJpegEXIF();

    void SyncLoadFromStreamJpeg(TStream* Stream, const std::string& FileName);
    // PNG, BMP, icons and cursors: the load bodies (PNG file loads start from the
    // component's background), the writers, and a reader's mask as the alpha channel.
    void SyncLoadFromStreamPNG(TStream* Stream, const std::string& FileName, bool FromFile);
    void SyncLoadFromStreamBMP(TStream* Stream, const std::string& FileName);
    void SyncLoadFromStreamIcon(TStream* Stream, const std::string& FileName, bool Cursor);
    void SyncSaveToStreamBMP(TStream* Stream, TProgressRec& Progress);
    void WritePNG(TStream* Stream, TProgressRec& Progress);
    void WriteICO(TStream* Stream, TProgressRec& Progress);
    void MaskToAlpha(std::unique_ptr<TKXMask>& Mask);
    // The TIFF load body; Headers: a "TIFF" stream header precedes the data.
    int SyncLoadFromStreamTIFF(TStream* Stream, bool Headers, const std::string& FileName);
    // PCX and DCX bodies; Headers: a "PCX2" or "PCX" stream header precedes the data. A
    // DCX save empties the stream and writes a one-page container.
    void SyncLoadFromStreamPCX(TStream* Stream, bool Headers, const std::string& FileName);
    void SyncLoadFromStreamDCX(TStream* Stream, const std::string& FileName);
    void SyncSaveToStreamDCX(TStream* Stream, TProgressRec& Progress);
    // One-page PostScript and PDF documents on Stream.
    void SyncSaveToStreamPS(TStream* Stream, TProgressRec& Progress);
    void SyncSaveToStreamPDF(TStream* Stream, TProgressRec& Progress);
    // The working image as a page of the open document through Save; without a document
    // or an image only Aborting. A page that aborts or raises marks the document Failed.
    void AddDocumentPage(bool HasDocument, bool& Failed, const std::function<void(TProgressRec&)>& Save);
    // Ends the open document's file: Close writes the end of the document into it (when
    // there is a document), then the file takes its target's place, or is removed with Aborting set when
    // the document failed or Close raised.
    void EndDocument(bool HasDocument, bool Failed, std::unique_ptr<TKXSafeFileWriter>& File,
                     const std::function<void(TStream*)>& Close);
    // JPEG 2000: the load body (FILETYPE FileType, FILENAME FileName), the file and stream
    // loads of JP2 (ioJP2) and J2K (ioJ2K), the writer (a J2K code stream when CodeStream,
    // else a JP2 file), and the saves, to Stream when given, else to the file.
    void LoadFromStreamJ2000(TStream* Stream, const std::string& FileName, int FileType);
    void LoadFromFileJ2000(const std::string& FileName, int FileType);
    void LoadFromStreamJ2000Job(TStream* Stream, int FileType);
    void SaveToStreamJ2000(TStream* Stream, bool CodeStream, TProgressRec& Progress);
    void SaveJ2000(const std::string& FileName, TStream* Stream, bool CodeStream);
    // The JPEG writer on Stream, with the stream header when Headers.
    void WriteJpeg(TStream* Stream, bool Headers, TProgressRec& Progress);
    // Write, behind a 12-byte stream header with Tag and the length of what Write wrote
    // (no header for a nullptr Tag). Without PatchAborted an aborted write keeps the zero
    // placeholder.
    void WriteWithHeader(TStream* Stream, const char* Tag, TProgressRec& Progress, const TKXWriteStep& Write,
                         bool PatchAborted = true);
    // The start of a metafile's import (Load) or merge: a side of 0 reports the end and
    // nothing more, as does a merge without an image (an import without one reads nothing);
    // otherwise the whole file into Meta. A file that does not open or does not hold
    // together sets Aborting and raises after the end report.
    bool OpenMetafile(const std::string& FileName, int Width, int Height, TMetafile& Meta, bool Load);
    // A registry row's own reader or writer (plug-in formats).
    bool LoadBuiltInFile(const std::string& FileName, int FormatId, bool ById);
    bool LoadBuiltInStream(TStream* Stream, int FormatId, bool ById);
    // Frame IMAGEINDEX of the AVI file FileName, the file closed again; the record names
    // RecordName from the open on.
    void LoadAVIFileFrame(const std::string& FileName, const std::string& RecordName);
    void RowLoadFromFile(const std::string& FileName, PKXFileFormatInfo Row, bool CatchReader, bool FinishIfNoImage);
    void RowLoadFromStream(TStream* Stream, PKXFileFormatInfo Row, TKXIOMethodTypes Kind, bool Detected);
    void RowSaveToFile(const std::string& FileName, PKXFileFormatInfo Row);
    // Why the AVI file being written fails, unless an earlier reason was noted; the save's
    // failure too.
    void NoteAVIFailure(const std::string& Why);
    void RowSaveToStream(TStream* Stream, int FileType);
    void ParamsRead(TStream* Stream, int FileType);
    // The loads of TGA, PXM, WBMP and raw pixels (io/kestrixio_tgapxm.cpp): the frame
    // of LoadStreamThrough with the steps each format takes (kxls* flags).
    enum : unsigned { kxlsCheckDPI = 1, kxlsAdjustDPI = 2, kxlsViewDPI = 4 };
    void LoadStreamSteps(const std::string& FileName, int FileType, unsigned Steps, const TKXReadStep& Read);
    // A member's job decision and start: a file load opens the file (Aborting cleared)
    // and runs Body on it; a stream load runs Body on the stream (none: NoCodec); the
    // saves run Write through SaveFileThrough or SaveStreamThrough. Self is the public
    // member a job calls again.
    using TKXFileMember = void (TKestrixIO::*)(const std::string&);
    using TKXStreamMember = void (TKestrixIO::*)(TStream*);
    void LoadFileJob(const std::string& FileName, TKXFileMember Self, const std::function<void(TStream*)>& Body);
    void LoadStreamJob(TStream* Stream, TKXStreamMember Self, const std::function<void(TStream*)>& Body);
    void SaveFileJob(const std::string& FileName, TKXFileMember Self, bool Force, const TKXWriteStep& Write);
    void SaveStreamJob(TStream* Stream, TKXStreamMember Self, bool Force, const TKXWriteStep& Write);
    void SyncLoadFromStreamTGA(TStream* Stream, const std::string& FileName);
    void WriteTGA(TStream* Stream, TProgressRec& Progress);
    void SyncLoadFromStreamBMPRAW(TStream* Stream, const std::string& FileName);
    // Camera RAW, or the stream handed to the row registered for "RAW" when that is not
    // the built-in one.
    void SyncLoadFromStreamRAW(TStream* Stream, const std::string& FileName);
    void SyncSaveToStreamBMPRAW(TStream* Stream, TProgressRec& Progress);

    // The working image and what it came from.

    TColor FBackground = 0;
    bool FViewBackground = false;
    TMsgLanguage FMsgLanguage = msSystem;
    bool FStreamHeaders = false;
    bool FAutoAdjustDPI = false;
    bool FFilteredAdjustDPI = false;
    bool FAsyncMode = false;
    TKXDitherMethod FDefaultDitherMethod = kxThreshold;
    std::unique_ptr<TIOParamsVals> FParams;
    TIOPrintPreviewParams FPrintPreviewParams;
    TResampleFilter FPrintingFilter = rfFastLinear;

    // The open PostScript and PDF documents, their new files, and whether a page failed.
    std::unique_ptr<TKXSafeFileWriter> FPSFile;
    std::unique_ptr<Bmpfilt::TKXPSDocument> FPSHandle;
    bool FPSFailed = false;
    std::unique_ptr<TKXSafeFileWriter> FPDFFile;
    std::unique_ptr<Bmpfilt::TKXPDFDocument> FPDFHandle;
    bool FPDFFailed = false;

    std::unique_ptr<Kestrixio::TKXAVIReader> FAVIReader;
    std::unique_ptr<Kestrixio::TKXAVIWriter> FAVIWriter;
    bool FAVICodecCancelled = false;
    std::string FAVIFailure;

    // Jobs in call order (the front one runs), and those ended but not yet joined.
    std::mutex FJobsLock;
    std::condition_variable FJobsChanged;
    std::atomic<int> FJobWaiters{0};  // threads inside WaitThreads
    std::deque<std::unique_ptr<TKXIOThread>> FJobs;
    std::vector<std::unique_ptr<TKXIOThread>> FEndedJobs;

    std::unique_ptr<TKXTWainParams> FTWainParams;
    void* FTWainSession = nullptr;
    std::unique_ptr<TObject> FWiaObject;  // the TKXWia below
    TKXWia* FWia = nullptr;
    bool SyncAcquire(TKXAcquireApi Api);
    // From a job: the session handed to the GUI thread, waited for.
    bool AcquireFromJob(TKXAcquireApi Api);
    // From a job: Work handed to the GUI thread and waited for; given up (Aborting set,
    // the end of work reported, false) while not begun when the component aborts or
    // someone waits in WaitThreads.
    bool HandToGuiThread(std::function<bool()> Work);
    QWidget* FindWindow();

    // ---- capture devices, media files and the screen (io/kestrixio_media.cpp) ----
public:
    // The capture object, made on first use (nullptr until the acquisition layer is
    // installed); an attached view hears of its new frames (8025) and graph events (8026).
    TKXDirectShow* GetDShowParams();
    // The attached view's window was made again: the capture object's notices follow it.
    void RecreatedTKestrixViewHandle();
    // Opens a media file (closing the open one): its frame count; 0 with Aborting when it
    // has no duration or frames (it then stays open until CloseMediaFile).
    int OpenMediaFile(const std::string& FileName);
    void CloseMediaFile();
    // Frame Index of the open media file into the working image; MEDIAFILE_FRAMEDELAYTIME
    // gets the frame time. Aborting is left alone, but set when there is no open file or
    // image, or the file has no such frame or it cannot be read (the image stays as it
    // was); GetLoadFailure then says why, as does a failed OpenMediaFile.
    void LoadFromMediaFile(int Index);
    bool IsOpenMediaFile() const { return FMedia != nullptr; }
    // The frames of a media file (0 when it cannot be played), through a component of its
    // own; KXGetFileFramesCount asks it for files without a registry row.
    static int MediaFileFramesCount(const std::string& FileName);
    // The virtual screen, the foreground window or its client area into the working image
    // (kx24RGB, the screen's resolution), with the arrow cursor unless MouseCursor is -1.
    // Nothing is captured when the area cannot be found or grabbed; the end of work is
    // reported all the same. A job of its own when async.
    void CaptureFromScreen(TKXCSSource Source, int MouseCursor);
    // The part of a foreground window of screen rectangle WindowRect that is captured, in
    // the window's coordinates: a maximised window loses what lies left of or above the
    // screen's origin.
    static TRect ForegroundWindowArea(const TRect& WindowRect, bool Maximised);

private:
    std::unique_ptr<QObject> FDShowObject;  // the capture object below
    TKXDirectShow* FDShow = nullptr;
    std::unique_ptr<IKXMediaFile> FMedia;
    std::string FMediaName;      // the file FMedia reads
    int64_t FMediaFrames = 0;
    double FMediaFrameTime = 0;  // hundredths of a second
    void SyncCaptureFromScreen(TKXCSSource Source, int MouseCursor);
};
