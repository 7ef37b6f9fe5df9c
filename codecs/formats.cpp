#include "codecs/formats.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "codecs/gif/gif.h"
#include "codecs/ico/ico.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "codecs/lzw/giflzw.h"
#include "codecs/pcx/pcx.h"
#include "codecs/pxm/pxm.h"
#include "codecs/raw/camraw.h"
#include "codecs/tga/tga.h"
#include "codecs/tiff/tiff.h"
#include "codecs/wmf/wmf.h"
#include "core/sysutils.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace Kestrixio {

namespace {

std::vector<std::unique_ptr<TKXFileFormatInfo>> gFormats;

// The built-in rows only mark a direction as supported: the I/O component calls the
// codec by id. A row gets them when its codec is part of the library.
void NoRead(TStream*, TKXBitmap*, TIOParamsVals&, bool, TProgressRec&) {}
void NoWrite(TStream*, TKXBitmap*, TIOParamsVals&, TProgressRec&) {}
bool NoTry(TStream*, int) { return false; }

struct TBuiltIn {
    int Id;
    const char* Name;
    const char* Ext;
    bool Read, Write;
    TPreviewParams Page;
    // Names saved in the format that no row lists, so they do not load back by name.
    const char* SaveAlso = "";
};

// Registry order.
// These rows are also the one list of the names each built-in format is saved under:
// every name a row lists (so also "XIF" as TIFF and "PIX" as Targa, which the open
// dialog offers) and its SaveAlso names (".win" has always been saved as Targa).
constexpr TBuiltIn kBuiltIn[] = {
    {ioTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", true, true, ppTIFF},
    {ioGIF, "CompuServe Bitmap", "GIF", true, true, ppGIF},
    {ioJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", true, true, ppJPEG},
    {ioPCX, "PaintBrush", "PCX", true, true, ppPCX},
    {ioBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true, ppBMP},
    {ioICO, "Windows Icon", "ICO", true, true, 0},
    {ioCUR, "Windows Cursor", "CUR", true, false, 0},
    {ioPNG, "Portable Network Graphics", "PNG", true, true, ppPNG},
    {ioWMF, "Windows Metafile", "WMF", true, false, 0},
    {ioEMF, "Enhanced Windows Metafile", "EMF", true, false, 0},
    {ioTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true, ppTGA, "WIN"},
    {ioPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", true, true, 0},
    {ioWBMP, "Wireless Bitmap", "WBMP", true, true, 0},
    {ioJP2, "JPEG2000", "JP2", true, true, ppJ2000},
    {ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, ppJ2000},
    {ioPS, "PostScript Level 2", "PS;EPS", false, true, 0},
    {ioPDF, "Adobe PDF", "PDF", false, true, 0},
    {ioDCX, "Multipage PCX", "DCX", true, true, 0},
    {ioRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR", true, false, 0},
};

using Kxcoreutils::KXAsciiLower;

// True when the ";"-separated list Exts names Ext (both compared in lower case).
bool ListsExt(const std::string& Exts, const std::string& Ext)
{
    const std::string exts = KXAsciiLower(Exts);
    size_t start = 0;
    while (true) {
        const size_t end = exts.find(';', start);
        const std::string one = exts.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (one.empty())
            return false;
        if (one == Ext)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

// Lower case without one leading ".".
std::string BareExt(const std::string& Extension)
{
    std::string e = KXAsciiLower(Extension);
    if (!e.empty() && e[0] == '.')
        e.erase(0, 1);
    return e;
}

// Up to N bytes from the stream's position, which is set back.
size_t Peek(TStream* S, int64_t P, uint8_t* Buf, size_t N)
{
    S->SetPosition(P);
    const int64_t got = S->Read(Buf, static_cast<int64_t>(N));
    S->SetPosition(P);
    return got > 0 ? static_cast<size_t>(got) : 0;
}

}  // namespace

std::vector<std::unique_ptr<TKXFileFormatInfo>>& kxgFileFormats() { return gFormats; }

void KXFormatsStart()
{
    gFormats.clear();
    for (const TBuiltIn& b : kBuiltIn) {
        TKXFileFormatInfo r;
        r.FormatId = b.Id;
        r.DisplayName = b.Name;
        r.Extensions = b.Ext;
        r.BuiltIn = true;
        r.ParamsPage = b.Page;
        r.ReadProc = b.Read ? NoRead : nullptr;
        r.WriteProc = b.Write ? NoWrite : nullptr;
        r.TryProc = NoTry;
        KXFileFormatAdd(r);
    }
    KXUpdateGIFStatus();
}

void KXFormatsStop() { gFormats.clear(); }

PKXFileFormatInfo KXFileFormatGetInfo(int FileType)
{
    for (auto& r : gFormats)
        if (r->FormatId == FileType)
            return r.get();
    return nullptr;
}

std::string KXFileFormatGetExt(int FileType, int Index)
{
    const PKXFileFormatInfo r = KXFileFormatGetInfo(FileType);
    if (!r || Index < 0)
        return {};
    size_t start = 0;
    for (int i = 0;; ++i) {
        const size_t end = r->Extensions.find(';', start);
        if (i == Index)
            return r->Extensions.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos)
            return {};
        start = end + 1;
    }
}

int KXFileFormatGetExtCount(int FileType)
{
    int n = 0;
    while (!KXFileFormatGetExt(FileType, n).empty())
        ++n;
    return n;
}

PKXFileFormatInfo KXFileFormatGetInfo2(const std::string& Extension)
{
    const std::string e = BareExt(Extension);
    for (auto& r : gFormats)
        if (ListsExt(r->Extensions, e))
            return r.get();
    return nullptr;
}

int KXBuiltInFormatOfExt(const std::string& Extension, bool ForSave)
{
    const std::string e = BareExt(Extension);
    for (const TBuiltIn& b : kBuiltIn)
        if (ListsExt(b.Ext, e) || (ForSave && ListsExt(b.SaveAlso, e)))
            return b.Id;
    return 0;
}

int KXFileFormatAdd(const TKXFileFormatInfo& Row)
{
    auto r = std::make_unique<TKXFileFormatInfo>(Row);
    r->DisplayName = r->DisplayName.substr(0, 80);
    r->Extensions = r->Extensions.substr(0, 80);
    gFormats.push_back(std::move(r));
    return static_cast<int>(gFormats.size()) - 1;
}

void KXFileFormatRemove(int FileType)
{
    auto it = std::find_if(gFormats.begin(), gFormats.end(), [&](auto& r) { return r->FormatId == FileType; });
    if (it != gFormats.end())
        gFormats.erase(it);
}

void KXUpdateGIFStatus()
{
    const PKXFileFormatInfo r = KXFileFormatGetInfo(ioGIF);
    if (!r)
        return;
    r->ReadProc = DefGIF_LZWDECOMPFUNC != nullptr ? NoRead : nullptr;
    r->WriteProc = DefGIF_LZWCOMPFUNC != nullptr ? NoWrite : nullptr;
}

int KXExtToFileFormat(const std::string& Extension)
{
    const PKXFileFormatInfo r = KXFileFormatGetInfo2(Extension);
    return r ? r->FormatId : 0;
}

bool KXIsInternalFormat(const std::string& Extension)
{
    const PKXFileFormatInfo r = KXFileFormatGetInfo2(Extension);
    return r && r->BuiltIn;
}

std::string KXExtractFileExt(const std::string& FileName)
{
    const size_t slash = FileName.find_last_of('/');
    const size_t dot = FileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return FileName.substr(dot + 1);
}

bool IsKnownFormat(const std::string& FileName)
{
    const PKXFileFormatInfo r = KXFileFormatGetInfo2(KXExtractFileExt(FileName));
    return r && r->ReadProc;
}

namespace {

// As many first bytes of a stream as a mark takes (an EMF's is 44 long).
constexpr size_t kMarkBytes = 44;

// The first kMarkBytes bytes of a stream; the position is kept. 0 when they cannot be read.
size_t PeekMark(TStream* Stream, uint8_t (&H)[kMarkBytes])
{
    try {
        return Peek(Stream, Stream->GetPosition(), H, sizeof H);
    } catch (...) {
        return 0;
    }
}

// Whether the N bytes H start with the mark of a file of Format.
bool StartsWithMark(const uint8_t* H, size_t N, int Format)
{
    auto starts = [&](const char* Tag, size_t Len) { return N >= Len && std::memcmp(H, Tag, Len) == 0; };
    switch (Format) {
    case ioTIFF:  // BigTIFF too: a TIFF file of another kind
        return starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4);
    case ioRAW:  // camera raw files that are TIFF files, Canon's CIFF heaps and Sigma's Foveon files
        return StartsWithMark(H, N, ioTIFF) ||
               ((starts("II", 2) || starts("MM", 2)) && N >= 14 && std::memcmp(H + 6, "HEAPCCDR", 8) == 0) ||
               starts("FOVb", 4);
    case ioGIF: return starts("GIF8", 4);
    case ioJPEG: return starts("\xFF\xD8\xFF", 3);
    case ioPNG: return starts("\x89PNG\r\n\x1a\n", 8);
    case ioBMP: return starts("BM", 2);
    case ioPCX: return N >= 2 && H[0] == 10 && H[1] <= 5;
    case ioDCX: return starts("\xB1\x68\xDE\x3A", 4);
    case ioICO: return starts("\0\0\1\0", 4);
    case ioCUR: return starts("\0\0\2\0", 4);
    case ioPXM: return N >= 2 && H[0] == 'P' && H[1] >= '1' && H[1] <= '6';
    case ioJP2: return starts("\0\0\0\x0CjP  ", 8);
    case ioJ2K: return starts("\xFF\x4F\xFF\x51", 4);
    case ioWMF: return starts("\xD7\xCD\xC6\x9A", 4) || starts("\1\0\x09\0", 4) || starts("\2\0\x09\0", 4);
    case ioEMF: return starts("\1\0\0\0", 4) && N >= 44 && std::memcmp(H + 40, " EMF", 4) == 0;
    case ioAVI: return starts("RIFF", 4) && N >= 12 && std::memcmp(H + 8, "AVI ", 4) == 0;
    default: return false;
    }
}

// The formats whose files start with a mark, the longer marks first and the weakest (two
// bytes of PCX) last. Targa, WBMP and camera raw files of their own kinds have none.
constexpr int kMarkedFormats[] = {ioTIFF, ioPNG, ioGIF, ioJP2, ioJ2K, ioJPEG, ioDCX, ioEMF,
                                  ioWMF,  ioAVI, ioICO, ioCUR, ioBMP, ioPXM, ioPCX};

// The format whose mark the N bytes H start with, or 0.
int MarkAtStart(const uint8_t* H, size_t N)
{
    for (const int f : kMarkedFormats)
        if (StartsWithMark(H, N, f))
            return f;
    return 0;
}

// Whether the N bytes H start with a top-level box of a QuickTime or MP4 movie (or another
// file of that box family): its file type box (a major brand and minor version at least),
// or a box an older QuickTime movie starts with, whose size is to the file's end (0), a
// 64-bit one after its type (1), or one that holds its header. Such a movie written with
// its media data first holds a whole JPEG a few bytes in (a Motion-JPEG frame) and is no
// JPEG file: it has no format of ours, as it has with its index first.
bool StartsAsMovie(const uint8_t* H, size_t N)
{
    if (N < 8)
        return false;
    const uint32_t size = uint32_t(H[0]) << 24 | uint32_t(H[1]) << 16 | uint32_t(H[2]) << 8 | H[3];
    auto is = [&](const char* Type) { return std::memcmp(H + 4, Type, 4) == 0; };
    if (is("ftyp"))
        return size >= 16;
    return (size == 0 || size == 1 || size >= 8) &&
           (is("moov") || is("mdat") || is("wide") || is("free") || is("skip") || is("pnot"));
}

}  // namespace

int FindStreamFormat(TStream* Stream)
{
    if (!Stream)
        return 0;
    int64_t P = 0;
    try {
        P = Stream->GetPosition();
    } catch (...) {
        return 0;
    }
    // Every step reads from P; whatever happens the stream is left there.
    struct TBack {
        TStream* S;
        int64_t P;
        ~TBack()
        {
            try {
                S->SetPosition(P);
            } catch (...) {
            }
        }
    } back{Stream, P};
    try {
        const int64_t S = Stream->GetSize();
        uint8_t h[kMarkBytes] = {};
        const size_t n = Peek(Stream, P, h, sizeof h);
        auto starts = [&](const char* Tag, size_t Len) { return n >= Len && std::memcmp(h, Tag, Len) == 0; };
        if (S > 12 && starts("JFIF\0", 5))
            return ioJPEG;
        if (S > 13 && starts("GIF", 3))
            return ioGIF;
        if (S > 12 && starts("PCX2\0", 5))
            return ioPCX;
        if (S > 4 && starts("PCX\0", 4))
            return ioPCX;
        if (S > 14 && starts("BM", 2))
            return ioBMP;
        if (S > 128 && n >= 2 && h[0] == 10 && h[1] <= 5)
            return ioPCX;
        if (S > 12 && starts("TIFF\0", 5))
            return ioTIFF;
        // DNG files are TIFF files too; they go on to the camera raw test.
        if (Tiffilt::IsTIFFStream(Stream) && !Tiffilt::IsDNGStream(Stream))
            return ioTIFF;
        if (S > 8 && n >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0)
            return ioPNG;
        Stream->SetPosition(P);
        if (Bmpfilt::ICOTryStream(Stream))
            return ioICO;
        if (Bmpfilt::CURTryStream(Stream))
            return ioCUR;
        if (Kxtgafil::TryTGA(Stream))
            return ioTGA;
        if (Bmpfilt::TryPXM(Stream))
            return ioPXM;
        Stream->SetPosition(P);
        // A JPEG start further in (up to 99 bytes of junk before it) is a JPEG file only when
        // the stream does not start as a file of another format: a TIFF of JPEG strips cut
        // before its directory holds whole JPEGs near its start, and it is still a TIFF file;
        // a movie of JPEG frames written with its media data first is still a movie.
        const int64_t soi = Jpegfilt::JpegTryStream(Stream);
        Stream->SetPosition(P);
        if (soi == P || (soi > P && MarkAtStart(h, n) == 0 && !StartsAsMovie(h, n)))
            return ioJPEG;
        if (Kxj2000::J2KTryStreamJP2(Stream))
            return ioJP2;
        if (Kxj2000::J2KTryStreamJ2K(Stream))
            return ioJ2K;
        if (n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0)
            return ioAVI;
        Stream->SetPosition(P);
        if (Pcxfilter::KXDCXTryStream(Stream))
            return ioDCX;
        if (Bmpfilt::KXWMFTryStream(Stream))
            return ioWMF;
        if (Bmpfilt::KXEMFTryStream(Stream))
            return ioEMF;
        for (auto& r : gFormats)
            if (r->TryProc) {
                Stream->SetPosition(P);
                const bool yes = r->TryProc(Stream, r->FormatId);
                Stream->SetPosition(P);
                if (yes)
                    return r->FormatId;
            }
        Stream->SetPosition(P);
        if (Kxraw::KXRAWTryStream(Stream))
            return ioRAW;
        return 0;
    } catch (...) {
        return 0;
    }
}

bool KXHasFormatMark(TStream* Stream, int Format)
{
    if (!Stream)
        return false;
    uint8_t h[kMarkBytes] = {};
    return StartsWithMark(h, PeekMark(Stream, h), Format);
}

int FindStreamFormatOrMark(TStream* Stream)
{
    const int found = FindStreamFormat(Stream);
    if (found != 0 || !Stream)
        return found;
    uint8_t h[kMarkBytes] = {};
    return MarkAtStart(h, PeekMark(Stream, h));
}

namespace {

// The format Detect finds in a file's content, reconciled with its name as FindFileFormat says.
int FileFormatBy(const std::string& FileName, bool VerifyExtension, int (*Detect)(TStream*))
{
    if (FileName.empty())
        return 0;
    int id = 0;
    try {
        TFileStream f(FileName, fmOpenRead);
        id = Detect(&f);
    } catch (...) {
        return 0;
    }
    const PKXFileFormatInfo row = KXFileFormatGetInfo2(KXExtractFileExt(FileName));
    if (row && row->FormatId == ioRAW && id == ioTIFF)
        id = ioRAW;  // many camera raw files are TIFF files
    if (VerifyExtension && id != 0) {
        if (!row)
            id = 0;
        else if (id == ioICO || id == ioCUR)
            id = row->FormatId;  // an icon named ".cur" reads as a cursor and the reverse
        else if (row->FormatId != id)
            id = 0;
    }
    return id;
}

}  // namespace

int FindFileFormat(const std::string& FileName, bool VerifyExtension)
{
    return FileFormatBy(FileName, VerifyExtension, FindStreamFormat);
}

int FindFileFormatOrMark(const std::string& FileName)
{
    // A file named as a format of no mark keeps its name: a Targa file may start as a
    // cursor's does, a PCX's or a metafile's.
    const int named = KXExtToFileFormat(KXExtractFileExt(FileName));
    const bool marked = named == 0 || std::find(std::begin(kMarkedFormats), std::end(kMarkedFormats), named) !=
                                          std::end(kMarkedFormats);
    return FileFormatBy(FileName, false, marked ? FindStreamFormatOrMark : FindStreamFormat);
}

namespace {
std::atomic<TKXMediaFramesCounter> gMediaFramesCounter{nullptr};
}  // namespace

void KXSetMediaFramesCounter(TKXMediaFramesCounter Counter) { gMediaFramesCounter = Counter; }

int KXGetFileFramesCount(const std::string& FileName)
{
    const PKXFileFormatInfo row = KXFileFormatGetInfo2(KXExtractFileExt(FileName));
    if (row && row->FormatId != 0 && row->FormatId != ioAVI) {
        if (row->FormatId == ioGIF)
            return EnumGIFIm(FileName);
        if (row->FormatId == ioTIFF)
            return EnumTIFFIm(FileName);
        if (row->FormatId == ioDCX)
            return EnumDCXIm(FileName);
        if (row->FormatId == ioICO)
            return Bmpfilt::EnumICOIm(FileName);
        return 1;
    }
    const TKXMediaFramesCounter media = gMediaFramesCounter.load();
    return media ? media(FileName) : 0;
}

}  // namespace Kestrixio
