// The format registry: one row per image format the library knows (id, name, extensions,
// parameter page, read/write/try functions), lookups by id and extension, and detection of
// a format from a stream's or a file's content.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/coredefs.h"
#include "core/fileformats.h"

class TStream;
class TKXBitmap;
class TIOParamsVals;

// The pages of the save-parameter dialog a format uses.
enum TPreviewParamsItem : uint16_t {
    ppALL = 1 << 0,
    ppAUTO = 1 << 1,
    ppJPEG = 1 << 2,
    ppTIFF = 1 << 3,
    ppGIF = 1 << 4,
    ppBMP = 1 << 5,
    ppPCX = 1 << 6,
    ppPNG = 1 << 7,
    ppTGA = 1 << 8,
    ppJ2000 = 1 << 9,
};
using TPreviewParams = uint16_t;

// Options of the save-parameter preview form.
using TIOPreviewsParams = uint8_t;
constexpr TIOPreviewsParams ioppDefaultLockPreview = 1, ioppApplyButton = 2;

// A reader returns normally whatever it finds; with Preview it reads only the parameters.
// It stops a read it cannot finish through Progress, in one of two ways:
// - Progress.Refuse(Why), with the reason in its own words where it knows one: "it is cut
//   short" (kxCutShort) where its data end before what the file says it holds, the pixel
//   limit (KXOverPixelLimit), a kind refused on purpose (KXKindNotRead); KXStopRead picks
//   between the first and no reason;
// - Progress.Abort() where it knows none (a user's abort among them): the load then gives
//   its plain reason.
// Either sets the abort flag; the first reason given is the load's. A reader that allocated
// its picture (KXCodecAllocate) tells the rows it has written (Progress.Wrote) and keeps them
// when it stops: the load keeps a picture that holds a row, flagged, and drops one that holds
// none. A picture all of whose rows decode is whole, whatever a count in the file says.
using TKXReadImageStream = void (*)(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                                    TProgressRec& Progress);
using TKXWriteImageStream = void (*)(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params,
                                     TProgressRec& Progress);
// True when the stream at its position holds format FileType.
using TKXTryImageStream = bool (*)(TStream* Stream, int FileType);

struct TKXFileFormatInfo {
    int32_t FormatId = 0;
    std::string DisplayName;  // at most 80 characters
    std::string Extensions;   // upper case, no dots, separated by ";" (at most 80 characters)
    bool BuiltIn = false;
    TPreviewParams ParamsPage = 0;
    TKXReadImageStream ReadProc = nullptr;
    TKXWriteImageStream WriteProc = nullptr;
    TKXTryImageStream TryProc = nullptr;
};
using PKXFileFormatInfo = TKXFileFormatInfo*;

namespace Kestrixio {

// The registry rows in order; owned.
std::vector<std::unique_ptr<TKXFileFormatInfo>>& kxgFileFormats();

// Builds the registry with the built-in rows (again, after KXFormatsStop).
void KXFormatsStart();
void KXFormatsStop();

PKXFileFormatInfo KXFileFormatGetInfo(int FileType);
int KXFileFormatGetExtCount(int FileType);
std::string KXFileFormatGetExt(int FileType, int Index);
PKXFileFormatInfo KXFileFormatGetInfo2(const std::string& Extension);
// The built-in format of a file extension (one leading "." allowed, any case) from the
// built-in rows as the library defines them, whatever rows were added or removed since;
// ForSave also takes the names saved in a format but never read back as it ("WIN": Targa).
// 0 when no built-in format has the name.
int KXBuiltInFormatOfExt(const std::string& Extension, bool ForSave);
// Appends a copy of Row; answers its index.
int KXFileFormatAdd(const TKXFileFormatInfo& Row);
void KXFileFormatRemove(int FileType);
// GIF is offered for reading and writing only as far as the LZW hooks are set.
void KXUpdateGIFStatus();
int KXExtToFileFormat(const std::string& Extension);
bool KXIsInternalFormat(const std::string& Extension);
bool IsKnownFormat(const std::string& FileName);
// The extension of a file name, without the dot ("" when none).
std::string KXExtractFileExt(const std::string& FileName);

// The format of the stream's content at its position, or 0; the position is kept. A JPEG
// found after some bytes of junk is taken only where those bytes are not the mark of another
// format's file (KXHasFormatMark).
int FindStreamFormat(TStream* Stream);
// Whether the stream's content at its position starts with the mark of a file of Format (its
// signature alone, whatever follows: a file cut short after it still has it); false for a
// format that has no mark. The library's own stream headers are not marks of a file. The
// position is kept.
bool KXHasFormatMark(TStream* Stream, int Format);
// FindStreamFormat, else the format whose mark the content starts with (a file cut before
// the directory its header points to, which FindStreamFormat does not take), so that the
// reader of that format can say what it finds; 0 for neither. The position is kept.
int FindStreamFormatOrMark(TStream* Stream);
// The format of a file's content, reconciled with its extension; 0 when unknown.
int FindFileFormat(const std::string& FileName, bool VerifyExtension);
// FindFileFormat without the ending's check, else the format whose mark the file starts with
// (as FindStreamFormatOrMark), so that a file cut short reaches its own reader whatever its
// name; 0 for neither. A name of a format whose files have no mark (Targa, WBMP, camera raw)
// is not overruled by a mark: such a file may start as a mark does.
int FindFileFormatOrMark(const std::string& FileName);
int KXGetFileFramesCount(const std::string& FileName);
// Counts the frames of files without a registry row (media files) for KXGetFileFramesCount;
// the I/O layer installs it at library start. Without one such files count 0.
using TKXMediaFramesCounter = int (*)(const std::string& FileName);
void KXSetMediaFramesCounter(TKXMediaFramesCounter Counter);

}  // namespace Kestrixio
