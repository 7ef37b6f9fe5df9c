// JPEG through libjpeg: reader, writer and detector over the library's streams, the ICC
// profile of APP2 segments, the thin decompressor entry points the camera raw decoder
// drives, and marker-level tools (IPTC injection, quality estimate, data length).
#pragma once

#include <cstdint>
#include <vector>

#include "core/coredefs.h"
#include "platform/exceptions.h"

class TStream;
class TKXBitmap;
class TIOParamsVals;
class TKXIPTCInfoList;
struct TRect;

// A libjpeg error where the caller must hear of it; carries the message text only.
class EKXJpegException : public Exception {
public:
    using Exception::Exception;
};

namespace Jpegfilt {

// The text of a libjpeg message code ("Corrupted" for a code the library does not know).
std::string KXJpegMessageText(int Code);

// Reads the JPEG at the stream's position (found within its first 100 bytes). Failures
// set Progress's abort flag and return; rows decoded so far stay, told to Progress as they
// are written. A stream that ends before the scan data (in the headers, or with far too
// few bytes for the frame) is refused as cut short, a frame over the pixel limit with that
// reason; one cut inside the scan is read, its missing rows grey, and counts the library's
// warnings. TableStream, when given and not Stream, holds abbreviated tables read first (a
// library error there raises EKXJpegException). With Preview only the parameters are
// filled.
void ReadJPegStream(TStream* Stream, TStream* TableStream, TKXBitmap* Bitmap, TIOParamsVals& Params,
                    TProgressRec& Progress, bool Preview, bool NoColorConversion, bool ReadMetadata,
                    bool InvertCMYK, bool DropProfileMarkers);
// Writes Bitmap with the record's JPEG settings and markers. Short writes and an empty
// image set the abort flag; a library error sets it and raises EKXJpegException.
// InvertCMYK stores CMYK samples as ink amounts (as TIFF keeps them).
void WriteJPegStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                     bool InvertCMYK = false);
// The absolute position of FF D8 FF within 100 bytes of the position, or -1; the position
// is kept.
int64_t JpegTryStream(TStream* Stream);
// Joins the "ICC_PROFILE" APP2 chunks from the position into the record's input profile;
// the position is kept.
void KXGetJpegICC(TStream* Stream, TIOParamsVals& Params);

// Lossless transforms: the coefficient blocks are moved, never decoded to pixels.
enum TKXJpegTransform : uint8_t {
    jtNone, jtCut, jtHorizFlip, jtVertFlip, jtTranspose, jtTransverse, jtRotate90, jtRotate180, jtRotate270
};
// Which of the source's COM and APPn segments the target carries.
enum TKXJpegCopyMarkers : uint8_t { jcCopyNone, jcCopyComments, jcCopyAll };

// Flips, turns, transposes or crops (Rect, inclusive, for jtCut) the JPEG at Source's
// position into Target, moving whole iMCUs (a partial one at the right or bottom edge is
// dropped where it would move); GrayScale keeps only the luminance. Failures set the abort
// flag; those found before writing leave Target untouched.
void KXJpegLosslessTransform(TStream* Source, TStream* Target, TProgressRec& Progress, TKXJpegTransform Transform,
                             bool GrayScale, TKXJpegCopyMarkers CopyMarkers, const TRect& Rect);

// Copies a JPEG from Source to Target, replacing its IPTC (APP13) segment by List's.
// True when the segment was placed and the copy reached its end.
bool KXJpegInjectIPTC(TStream* Source, TStream* Target, TKXIPTCInfoList* List, TProgressRec& Progress);
// The same for the EXIF (APP1) segment, built from the record's EXIF fields; every APP1
// of the source goes.
bool KXJpegInjectEXIF(TStream* Source, TStream* Target, TIOParamsVals& Params, TProgressRec& Progress);
// Estimated quality of each table of the first DQT segment (at most 15).
std::vector<int> KXGetJpegQuality(TStream* Stream);
// Bytes from the position to the end of the end-of-image marker (or of the stream); the
// position is kept.
int64_t KXGetJpegLength(TStream* Stream);

// ---- decompressor entry points (the record passed as an untyped pointer) ----
// Library errors reach the caller as EKXJpegException.
using TKXJpegFillInput = int (*)(void* DecompStruct);
void* KXJPEG_CreateDecompStruct();
void KXJPEG_FreeDecompStruct(void* DecompStruct);
void* KXJPEG_CreateErrMgr(void* DecompStruct);
void KXJPEG_FreeErrMgr(void* ErrMgr);
void KXJPEG_CreateDecompress(void* DecompStruct);
void KXJPEG_DestroyDecompress(void* DecompStruct);
// The source manager is freed by KXJPEG_DestroyDecompress.
void KXJPEG_SetReadStream(void* DecompStruct, TStream* Stream);
void KXJPEG_SetFillInputBuffer(void* DecompStruct, TKXJpegFillInput Fill);
void KXJPEG_SetNextInput(void* DecompStruct, const void* Data, int64_t Count);
int KXJPEG_ReadHeader(void* DecompStruct, bool RequireImage);
// After the header: colour (YCbCr or RGB) images come out as blue, green, red, as DIB rows
// hold them; false (nothing changed) for other colour spaces.
bool KXJPEG_SetOutputBGR(void* DecompStruct);
bool KXJPEG_StartDecompress(void* DecompStruct);
int KXJPEG_GetOutputWidth(void* DecompStruct);
int KXJPEG_GetOutputHeight(void* DecompStruct);
int KXJPEG_GetOutputComponents(void* DecompStruct);
int KXJPEG_GetOutputScanline(void* DecompStruct);
uint8_t** KXJPEG_AllocSArray(void* DecompStruct, int PoolId, int SamplesPerRow, int Rows);
int KXJPEG_ReadScanlines(void* DecompStruct, uint8_t** Rows, int MaxLines);
bool KXJPEG_FinishDecompress(void* DecompStruct);

// Installs the reader other formats use for the JPEG data they hold
// (Kestrixio::KXEmbeddedJpeg).
void InstallEmbeddedJpeg();

}  // namespace Jpegfilt
