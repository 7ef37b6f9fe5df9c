// The JPEG reader, writer and detector over libjpeg, through the glue of jpegglue.h: no
// C++ exception ever crosses the library's C frames; only after a guarded call returns
// does the codec set the abort flag or raise.
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeginject.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <jpeglib.h>
#include <jerror.h>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "codecs/convertcolor.h"
#include "codecs/jpeg/jpegglue.h"
#include "codecs/codecimage.h"
#include "codecs/embeddedjpeg.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "core/streams.h"
#include "codecs/ioparams.h"
#include "platform/stream.h"

namespace Jpegfilt {

using namespace Glue;

namespace {

// ---- helpers ----

uint8_t* Row(TKXBitmap* B, int Y) { return B->GetScanLine(Y); }

// Maps in the pages of a freshly allocated image that the decoder is about to fill whole,
// in one call instead of one fault per page during the decode. Without it, the library's
// colour converter, which switches to streaming stores for rows aligned to 32 bytes (as all
// of ours are), meets every page just as the kernel has zeroed it, and the decode of a large
// picture runs some 15% slower. Blocks the heap hands back already mapped (both ends there)
// are left alone: walking them would only cost. Contents are not touched; only whole pages
// inside the rows' block are named, and a kernel without the calls simply costs the old speed.
void MapInRows(TKXBitmap* B)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (B->GetLocation() == kxFile)
        return;  // rows are mapped one window at a time
    const int h = B->GetHeight();
    const int64_t len = B->GetRowLen();
    if (h <= 0 || len <= 0)
        return;
    uint8_t* first = B->GetScanLine(0);
    uint8_t* last = B->GetScanLine(h - 1);
    if (!first || !last)
        return;
    const uintptr_t lo = reinterpret_cast<uintptr_t>(std::min(first, last));
    const uintptr_t hi = reinterpret_cast<uintptr_t>(std::max(first, last)) + static_cast<uintptr_t>(len);
    if (hi - lo != static_cast<uintptr_t>(len) * static_cast<uintptr_t>(h))
        return;  // not one block of rows
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0)
        return;
    const uintptr_t page = static_cast<uintptr_t>(pageSize);
    const uintptr_t start = (lo + page - 1) & ~(page - 1), end = hi & ~(page - 1);
    if (end <= start)
        return;
    unsigned char firstThere = 0, lastThere = 0;
    if (mincore(reinterpret_cast<void*>(start), page, &firstThere) == 0 &&
        mincore(reinterpret_cast<void*>(end - page), page, &lastThere) == 0 && (firstThere & 1) && (lastThere & 1))
        return;
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);  // best effort
#else
    (void)B;
#endif
}

void SwapRB(uint8_t* P, int Width)
{
    for (int x = 0; x < Width; ++x, P += 3)
        std::swap(P[0], P[2]);
}

int ScaleDenominator(TIOParamsVals& Params, int W, int H)
{
    switch (Params.JPEG_SCALE) {
    case ioJPEG_FULLSIZE: return 1;
    case ioJPEG_HALF: return 2;
    case ioJPEG_QUARTER: return 4;
    case ioJPEG_EIGHTH: return 8;
    case ioJPEG_AUTOCALC:
        if (Params.WIDTH > 0 && Params.HEIGHT > 0) {
            for (int n = 3; n >= 0; --n)
                if ((W >> n) >= Params.WIDTH && (H >> n) >= Params.HEIGHT)
                    return 1 << n;
        }
        return 1;
    }
    return 1;
}

// Samples per pixel our row code reads for each output colour space; 0 for the ones it
// does not handle.
int SamplesRead(J_COLOR_SPACE Out)
{
    switch (Out) {
    case JCS_GRAYSCALE: return 1;
    case JCS_RGB:
    case JCS_YCbCr:
    case JCS_EXT_BGR: return 3;
    case JCS_CMYK: return 4;
    default: return 0;
    }
}

// Before the library writes rows into a buffer of RowBytes: it will write output_components
// samples for each of output_width pixels; true only when those are the samples the row
// code reads and they fit.
bool RowFits(j_decompress_ptr C, int64_t RowBytes)
{
    const int samples = SamplesRead(C->out_color_space);
    return samples > 0 && C->output_components == samples &&
           int64_t(C->output_components) * C->output_width <= RowBytes;
}

// Decoded markers, copied out before the library's pools go.
void TakeMarkers(j_decompress_ptr C, TIOParamsVals& Params)
{
    Params.JPEG_MARKERLIST.Clear();
    bool firstApp0 = true;
    for (jpeg_saved_marker_ptr m = C->marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 && firstApp0) {
            firstApp0 = false;
            continue;
        }
        Params.JPEG_MARKERLIST.AddMarker(m->marker, m->data, m->data_length);
    }
}

// Once the pixels went through the file's profile, its APP2 segments no longer describe
// them: a save must not carry them on.
void DropConvertedProfile(TIOParamsVals& Params)
{
    TKXICC* icc = Params.GetInputICC();
    if (!icc->GetHasConverted())
        return;
    icc->FreeTransform();
    for (int i = Params.JPEG_MARKERLIST.GetCount() - 1; i >= 0; --i)
        if (Params.JPEG_MARKERLIST.GetMarkerType(i) == JPEG_APP0 + 2)
            Params.JPEG_MARKERLIST.DeleteMarker(i);
}

// Whether Bytes bytes of JPEG data could code the frame as the readers' shared bound judges
// a file cut short: Huffman coding (baseline or progressive) spends at least a bit on every
// 8 x 8 block of each component, so the component of the most blocks needs that many bits.
// Arithmetic coding has no such bound. After the header is read.
bool JpegDataCanFill(j_decompress_ptr C, int64_t Bytes)
{
    if (C->arith_code || C->num_components < 1 || !C->comp_info)
        return true;
    int hmax = 1, vmax = 1;
    for (int i = 0; i < C->num_components; ++i) {
        hmax = std::max(hmax, C->comp_info[i].h_samp_factor);
        vmax = std::max(vmax, C->comp_info[i].v_samp_factor);
    }
    int64_t blocks = 0;
    for (int i = 0; i < C->num_components; ++i) {
        const jpeg_component_info& k = C->comp_info[i];
        const int64_t w = (int64_t(C->image_width) * k.h_samp_factor + hmax - 1) / hmax;
        const int64_t h = (int64_t(C->image_height) * k.v_samp_factor + vmax - 1) / vmax;
        blocks = std::max(blocks, ((w + 7) / 8) * ((h + 7) / 8));
    }
    return Kestrixio::KXDataCanFill(blocks, Bytes, Kestrixio::kxHuffmanJpegBlocksPerByte);
}

struct TDecompress {
    jpeg_decompress_struct Info;
    TErrMgr E;
    bool Created = false;
    TDecompress() { std::memset(&Info, 0, sizeof Info); }
    ~TDecompress()
    {
        if (Created)
            jpeg_destroy_decompress(&Info);
        FreeSource(&Info);
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------

int64_t JpegTryStream(TStream* Stream)
{
    if (!Stream)
        return -1;
    const int64_t p = Stream->GetPosition();
    uint8_t buf[102];
    int64_t n = 0;
    try {
        n = Stream->Read(buf, sizeof buf);
    } catch (...) {
        n = 0;
    }
    Stream->SetPosition(p);
    for (int64_t i = 0; i + 2 < n && i < 100; ++i)
        if (buf[i] == 0xFF && buf[i + 1] == 0xD8 && buf[i + 2] == 0xFF)
            return p + i;
    return -1;
}

void ReadJPegStream(TStream* Stream, TStream* TableStream, TKXBitmap* Bitmap, TIOParamsVals& Params,
                    TProgressRec& Progress, bool Preview, bool NoColorConversion, bool ReadMetadata,
                    bool InvertCMYK, bool DropProfileMarkers)
{
    if (Params.JPEG_GETEXIFTHUMBNAIL && Stream &&
        ReadEXIFThumbnail(Stream, TableStream, Bitmap, Params, NoColorConversion, InvertCMYK, DropProfileMarkers))
        return;
    Params.JPEG_WARNINGTOT = 0;
    Params.JPEG_WARNINGCODE = 0;
    const int64_t soi = JpegTryStream(Stream);
    if (soi < 0) {
        Progress.Abort();
        return;
    }
    Stream->SetPosition(soi);
    const int64_t dataBytes = Kxcoreutils::KXStreamBytesLeft(Stream);
    KXGetJpegICC(Stream, Params);
    const bool cms = Kestrixio::kxgEnableCMS && Params.HasInputICC();

    TDecompress d;
    j_decompress_ptr c = &d.Info;
    InitErr(d.E, Progress.Aborting);
    c->err = &d.E.Pub;
    if (!Guard(d.E, [&] { jpeg_CreateDecompress(c, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct)); })) {
        Progress.Abort();
        return;
    }
    d.Created = true;
    if (TableStream && TableStream != Stream) {
        InstallSource(c, TableStream, Progress.Aborting);
        if (!Guard(d.E, [&] { jpeg_read_header(c, FALSE); }))
            throw EKXJpegException(KXJpegMessageText(c->err->msg_code));
    }
    const TSrcMgr* source = InstallSource(c, Stream, Progress.Aborting);
    // Why the image is not read, where the reader knows it.
    std::string why;

    std::unique_ptr<uint8_t[]> work;
    bool ok = Guard(d.E, [&] {
        jpeg_save_markers(c, JPEG_COM, 0xFFFF);
        for (int m = 0; m < 16; ++m)
            jpeg_save_markers(c, JPEG_APP0 + m, 0xFFFF);
        jpeg_read_header(c, TRUE);
    });
    ok = ok && !Progress.Aborted();
    if (ok) {
        Params.BITSPERSAMPLE = 8;
        switch (c->jpeg_color_space) {
        case JCS_GRAYSCALE:
            Params.JPEG_COLORSPACE = ioJPEG_GRAYLEV;
            Params.SAMPLESPERPIXEL = 1;
            c->out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_RGB:
            Params.JPEG_COLORSPACE = ioJPEG_RGB;
            Params.SAMPLESPERPIXEL = 3;
            c->out_color_space = JCS_EXT_BGR;
            break;
        case JCS_YCbCr:
            Params.JPEG_COLORSPACE = ioJPEG_YCbCr;
            Params.SAMPLESPERPIXEL = 3;
            c->out_color_space = JCS_EXT_BGR;
            break;
        case JCS_CMYK:
            Params.JPEG_COLORSPACE = ioJPEG_CMYK;
            Params.SAMPLESPERPIXEL = 4;
            c->out_color_space = JCS_CMYK;
            break;
        case JCS_YCCK:
            Params.JPEG_COLORSPACE = ioJPEG_YCbCrK;
            Params.SAMPLESPERPIXEL = 4;
            c->out_color_space = JCS_CMYK;
            break;
        default:
            // A component count the library cannot name (2, 5, 6 ...): nothing here converts
            // it, and its rows are wider than ours.
            why = Kestrixio::KXKindNotRead("its " + std::to_string(c->num_components) + " colour components", true);
            ok = false;
            break;
        }
    }
    if (ok) {
        // The components as stored: the library converts nothing.
        if (NoColorConversion)
            c->out_color_space = c->jpeg_color_space;
        if (Params.JPEG_DCTMETHOD <= ioJPEG_FLOAT)
            c->dct_method = static_cast<J_DCT_METHOD>(Params.JPEG_DCTMETHOD);
        if (c->density_unit == 0 || c->density_unit == 1) {
            Params.SetDpiX(c->X_density);
            Params.SetDpiY(c->Y_density);
        } else if (c->density_unit == 2) {
            Params.SetDpiX(static_cast<int32_t>(c->X_density * 2.54));
            Params.SetDpiY(static_cast<int32_t>(c->Y_density * 2.54));
        }
        Params.SetColorMap(nullptr, 0);
        Params.JPEG_PROGRESSIVE = c->progressive_mode != 0;
        Params.JPEG_ORIGINALWIDTH = static_cast<int32_t>(c->image_width);
        Params.JPEG_ORIGINALHEIGHT = static_cast<int32_t>(c->image_height);
        c->scale_num = 1;
        c->scale_denom = static_cast<unsigned>(
            ScaleDenominator(Params, static_cast<int>(c->image_width), static_cast<int>(c->image_height)));
        Params.JPEG_SCALE_USED = static_cast<int32_t>(c->scale_denom);

        if (Preview) {
            // The output size without decoding anything.
            ok = Guard(d.E, [&] { jpeg_calc_output_dimensions(c); });
            if (ok) {
                Params.WIDTH = static_cast<int32_t>(c->output_width);
                Params.HEIGHT = static_cast<int32_t>(c->output_height);
            }
        } else if (int64_t(c->image_width) * c->image_height > kxgMaxImagePixels) {
            why = Kestrixio::KXOverPixelLimit(c->image_width, c->image_height);
            ok = false;  // beyond what a reader may decode: nothing is allocated
        } else if (!JpegDataCanFill(c, dataBytes)) {
            why = Kestrixio::kxCutShort;
            ok = false;  // a header far larger than its data: nothing is allocated
        } else {
            ok = Guard(d.E, [&] { jpeg_start_decompress(c); });
        }
    }
    // The image's pixel format, and whether rows pass through the work row on their way.
    TKXPixelFormat pf = kx24RGB;
    bool viaWork = false;
    if (ok && !Preview) {
        const J_COLOR_SPACE out = c->out_color_space;
        if (Params.ISNATIVEPIXELFORMAT) {
            if (out == JCS_GRAYSCALE)
                pf = kx8g;
            else if (out == JCS_CMYK)
                pf = kxCMYK;
        }
        viaWork = (out == JCS_GRAYSCALE && pf != kx8g) || (out == JCS_EXT_BGR && cms) ||
                  (out == JCS_CMYK && pf == kx24RGB);
        const int64_t w = c->output_width;
        // Nothing is allocated unless the rows the library writes are the rows we read.
        ok = RowFits(c, viaWork ? w * 4 : w * KXPixelFormatBitCount[pf] / 8);
    }
    if (ok && !Preview) {
        const int w = static_cast<int>(c->output_width), h = static_cast<int>(c->output_height);
        Params.WIDTH = w;
        Params.HEIGHT = h;
        const J_COLOR_SPACE out = c->out_color_space;
        work.reset(new uint8_t[static_cast<size_t>(w) * 4 + 16]);
        Bitmap->Allocate(w, h, pf);
        Progress.Wrote(0);
        MapInRows(Bitmap);
        Progress.Val = 0;
        Progress.Per = h > 0 ? 100.0 / h : 0;
        const bool fileRGB = c->jpeg_color_space == JCS_RGB;
        uint8_t* wrow = work.get();
        int y = 0;
        // One guard for the whole loop: the rows between library calls use no object that
        // a long jump could skip.
        const bool decoded = Guard(d.E, [&] {
            while (y < h && c->output_scanline < c->output_height && y < Bitmap->GetHeight()) {
                uint8_t* dst = Row(Bitmap, y);
                JSAMPROW rows[1] = {viaWork ? wrow : dst};
                const JDIMENSION got = jpeg_read_scanlines(c, rows, 1);
                if (got == 0)
                    break;
                if (out == JCS_GRAYSCALE && pf != kx8g) {
                    for (int x = 0; x < w; ++x)
                        dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = wrow[x];
                } else if (out == JCS_EXT_BGR && cms) {
                    Kestrixio::KXConvertColorFunction(wrow, kxcmsBGR, dst, kxcmsBGR, w, &Params);
                } else if ((out == JCS_RGB || out == JCS_YCbCr) && fileRGB) {
                    SwapRB(dst, w);  // unconverted RGB arrives as stored
                } else if (out == JCS_CMYK && pf == kx24RGB) {
                    if (InvertCMYK)
                        for (int i = 0; i < w * 4; ++i)
                            wrow[i] = static_cast<uint8_t>(255 - wrow[i]);
                    Kestrixio::KXConvertColorFunction(wrow, kxcmsCMYK, dst, kxcmsBGR, w, &Params);
                }
                y += static_cast<int>(got);
                Progress.Wrote(y);
                Progress.Val += static_cast<int32_t>(got);
                if (Progress.OnProgress)
                    Progress.Report(Progress.Val);
                if (Progress.Aborted())
                    break;
            }
        });
        if (!decoded)
            ok = false;
        if (y < h)
            ok = false;
    }
    // A stream that ended before the library could read what it needed (its headers, as a
    // cut inside the scan only warns) is cut short.
    if (!ok && why.empty() && source->HitEnd)
        why = Kestrixio::kxCutShort;
    if (!ok)
        Progress.Refuse(why);
    TakeMarkers(c, Params);
    if (DropProfileMarkers && cms)
        DropConvertedProfile(Params);
    if (ok && !Preview) {
        d.E.Aborting = nullptr;  // errors while finishing are ignored
        Guard(d.E, [&] { jpeg_finish_decompress(c); });
    }
    if (c->err->num_warnings != 0) {
        Params.JPEG_WARNINGTOT = static_cast<int32_t>(c->err->num_warnings);
        Params.JPEG_WARNINGCODE = c->err->msg_code;
    }
    if (ReadMetadata) {
        const int i = Params.JPEG_MARKERLIST.IndexOf(JPEG_APP0 + 13);
        if (i >= 0)
            Params.IPTC_INFO.LoadFromStandardBuffer(Params.JPEG_MARKERLIST.GetMarkerData(i),
                                                    Params.JPEG_MARKERLIST.GetMarkerLength(i));
        ReadEXIFMarker(Bitmap, Params, Preview || !ok);
    }
}

void WriteJPegStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                     bool InvertCMYK)
{
    if (!Bitmap || Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0) {
        Progress.Abort();
        return;
    }
    // Rows go to the library as B, G, R: anything else is written from a 24-bit copy.
    std::unique_ptr<TKXBitmap> copy;
    TKXBitmap* src = Bitmap;
    if (Bitmap->GetPixelFormat() != kx24RGB) {
        copy = std::make_unique<TKXBitmap>();
        copy->Assign(Bitmap);
        copy->ConvertToPixelFormat(kx24RGB);
        src = copy.get();
    }
    const int w = src->GetWidth(), h = src->GetHeight();

    jpeg_compress_struct info;
    std::memset(&info, 0, sizeof info);
    j_compress_ptr c = &info;
    TErrMgr e;
    InitErr(e, Progress.Aborting);
    c->err = &e.Pub;
    TDestMgr dest;
    dest.Stream = Stream;
    dest.Aborting = Progress.Aborting;
    dest.Pub.init_destination = DestInit;
    dest.Pub.empty_output_buffer = DestEmpty;
    dest.Pub.term_destination = DestTerm;
    bool created = false;
    bool failed = !Guard(e, [&] {
        jpeg_CreateCompress(c, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
        created = true;
    });
    std::unique_ptr<uint8_t[]> work;
    if (!failed && !Progress.Aborted()) {
        c->dest = &dest.Pub;
        J_COLOR_SPACE file = JCS_RGB;
        switch (Params.JPEG_COLORSPACE) {
        case ioJPEG_GRAYLEV: file = JCS_GRAYSCALE; break;
        case ioJPEG_YCbCr: file = JCS_YCbCr; break;
        case ioJPEG_CMYK: file = JCS_CMYK; break;
        case ioJPEG_YCbCrK: file = JCS_YCCK; break;
        default: file = JCS_RGB; break;
        }
        const bool cmyk = file == JCS_CMYK || file == JCS_YCCK;
        c->image_width = static_cast<JDIMENSION>(w);
        c->image_height = static_cast<JDIMENSION>(h);
        c->input_components = cmyk ? 4 : 3;
        c->in_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
        failed = !Guard(e, [&] {
            jpeg_set_defaults(c);
            jpeg_set_colorspace(c, file);
            c->density_unit = 1;
            c->X_density = static_cast<UINT16>(Params.DPIX != 0 ? Params.DPIX : gDefaultDPIX);
            c->Y_density = static_cast<UINT16>(Params.DPIY != 0 ? Params.DPIY : gDefaultDPIY);
            if (Params.JPEG_DCTMETHOD <= ioJPEG_FLOAT)
                c->dct_method = static_cast<J_DCT_METHOD>(Params.JPEG_DCTMETHOD);
            c->optimize_coding = Params.JPEG_OPTIMALHUFFMAN ? TRUE : FALSE;
            c->smoothing_factor = Params.JPEG_SMOOTH;
            jpeg_set_quality(c, Params.JPEG_QUALITY, TRUE);
            if (file == JCS_CMYK)
                c->write_JFIF_header = TRUE;
            if (Params.JPEG_PROGRESSIVE)
                jpeg_simple_progression(c);
            jpeg_start_compress(c, TRUE);
            for (int i = 0; i < Params.JPEG_MARKERLIST.GetCount(); ++i)
                if (Params.JPEG_MARKERLIST.GetMarkerType(i) != JPEG_APP0 + 14)
                    jpeg_write_marker(c, Params.JPEG_MARKERLIST.GetMarkerType(i),
                                      Params.JPEG_MARKERLIST.GetMarkerData(i),
                                      static_cast<unsigned>(Params.JPEG_MARKERLIST.GetMarkerLength(i)));
        });
        if (!failed) {
            if (cmyk)
                work.reset(new uint8_t[static_cast<size_t>(w) * 4]);
            Progress.Val = 0;
            Progress.Per = 100.0 / h;
            for (int y = 0; y < h && !failed && !Progress.Aborted(); ++y) {
                uint8_t* line = Row(src, y);
                if (cmyk) {
                    Kestrixio::KXConvertColorFunction(line, kxcmsBGR, work.get(), kxcmsCMYK, w, nullptr);
                    line = work.get();
                    if (InvertCMYK)
                        for (int i = 0; i < w * 4; ++i)
                            line[i] = static_cast<uint8_t>(255 - line[i]);
                }
                JSAMPROW rows[1] = {line};
                failed = !Guard(e, [&] { jpeg_write_scanlines(c, rows, 1); });
                ++Progress.Val;
                if (Progress.OnProgress)
                    Progress.Report(Progress.Val);
            }
            if (!failed && !Progress.Aborted())
                failed = !Guard(e, [&] { jpeg_finish_compress(c); });
        }
    }
    const int code = c->err->msg_code;
    if (created)
        jpeg_destroy_compress(c);
    if (failed) {
        Progress.Abort();
        throw EKXJpegException(KXJpegMessageText(code));
    }
}

void KXGetJpegICC(TStream* Stream, TIOParamsVals& Params)
{
    if (!Stream)
        return;
    const int64_t start = Stream->GetPosition();
    std::vector<std::vector<uint8_t>> chunks;
    int stored = 0;
    try {
        // Read ahead in blocks (a memory stream is scanned where it lies); between markers
        // only the next FF is looked for.
        std::vector<uint8_t> block(8192);
        const uint8_t* buf = block.data();
        size_t at = 0, len = 0;
        auto* mem = dynamic_cast<TCustomMemoryStream*>(Stream);
        bool memDone = false;
        auto fill = [&] {
            at = 0;
            len = 0;
            if (mem) {
                const int64_t pos = mem->GetPosition(), size = mem->GetSize();
                if (memDone || pos >= size)
                    return false;
                memDone = true;
                buf = static_cast<const uint8_t*>(mem->Memory()) + pos;
                len = static_cast<size_t>(size - pos);
                return true;
            }
            const int64_t n = Stream->Read(block.data(), static_cast<int64_t>(block.size()));
            len = n > 0 ? static_cast<size_t>(n) : 0;
            return len > 0;
        };
        auto byte = [&](int& B) {
            if (at == len && !fill())
                return false;
            B = buf[at++];
            return true;
        };
        auto take = [&](uint8_t* Dest, int64_t N) {
            while (N > 0) {
                if (at == len && !fill())
                    return false;
                const size_t k = static_cast<size_t>(std::min<int64_t>(N, static_cast<int64_t>(len - at)));
                if (Dest) {
                    std::memcpy(Dest, buf + at, k);
                    Dest += k;
                }
                at += k;
                N -= static_cast<int64_t>(k);
            }
            return true;
        };
        bool done = false;
        while (!done) {
            if (at == len && !fill())
                break;
            const void* ff = std::memchr(buf + at, 0xFF, len - at);
            if (!ff) {
                at = len;
                continue;
            }
            at = static_cast<size_t>(static_cast<const uint8_t*>(ff) - buf) + 1;
            int code = 0;
            do {
                if (!byte(code)) {
                    done = true;
                    break;
                }
            } while (code == 0xFF);  // fill bytes before a marker
            if (done || code <= 191 || (code >= 208 && code <= 216))
                continue;
            if (code == 217)
                break;
            int hi, lo;
            if (!byte(hi) || !byte(lo))
                break;
            const int seglen = (hi << 8) | lo;
            if (seglen < 2)
                break;
            if (code != 226) {
                if (!take(nullptr, seglen - 2))
                    break;
                continue;
            }
            std::vector<uint8_t> seg(static_cast<size_t>(seglen - 2));
            if (!take(seg.data(), static_cast<int64_t>(seg.size())))
                break;
            if (seglen < 16 || std::memcmp(seg.data(), "ICC_PROFILE\0", 12) != 0)
                continue;
            const int seq = seg[12], count = seg[13];
            if (seq < 1 || seq > count)
                continue;  // a chunk that cannot take its place
            if (static_cast<int>(chunks.size()) < count)
                chunks.resize(static_cast<size_t>(count));
            if (chunks[static_cast<size_t>(seq - 1)].empty())
                ++stored;
            chunks[static_cast<size_t>(seq - 1)].assign(seg.begin() + 14, seg.end());
            if (stored >= count)
                break;
        }
    } catch (...) {
        // A stream that fails ends the scan with what was found.
    }
    Stream->SetPosition(start);
    std::vector<uint8_t> joined;
    for (const auto& ch : chunks)
        joined.insert(joined.end(), ch.begin(), ch.end());
    if (!joined.empty())
        Params.GetInputICC()->LoadFromBuffer(joined.data(), static_cast<int64_t>(joined.size()));
}

// ---------------------------------------------------------------------------------------
// decompressor entry points

namespace {

j_decompress_ptr Dec(void* P) { return static_cast<j_decompress_ptr>(P); }

template <class F> void Raising(void* P, F&& Call)
{
    j_decompress_ptr c = Dec(P);
    if (!c || !c->err)
        throw EKXJpegException("Corrupted");
    TErrMgr* e = Err(reinterpret_cast<j_common_ptr>(c));
    if (!Guard(*e, Call))
        throw EKXJpegException(KXJpegMessageText(c->err->msg_code));
}

}  // namespace

void* KXJPEG_CreateDecompStruct()
{
    auto* c = new jpeg_decompress_struct;
    std::memset(c, 0, sizeof *c);
    return c;
}

void KXJPEG_FreeDecompStruct(void* DecompStruct) { delete Dec(DecompStruct); }

void* KXJPEG_CreateErrMgr(void* DecompStruct)
{
    auto* e = new TErrMgr;
    InitErr(*e, nullptr);
    if (DecompStruct)
        Dec(DecompStruct)->err = &e->Pub;
    return e;
}

void KXJPEG_FreeErrMgr(void* ErrMgr) { delete static_cast<TErrMgr*>(ErrMgr); }

void KXJPEG_CreateDecompress(void* DecompStruct)
{
    Raising(DecompStruct, [&] {
        jpeg_error_mgr* err = Dec(DecompStruct)->err;
        jpeg_CreateDecompress(Dec(DecompStruct), JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
        Dec(DecompStruct)->err = err;
    });
}

void KXJPEG_DestroyDecompress(void* DecompStruct)
{
    if (!DecompStruct)
        return;
    jpeg_destroy_decompress(Dec(DecompStruct));
    FreeSource(Dec(DecompStruct));
}

void KXJPEG_SetReadStream(void* DecompStruct, TStream* Stream) { InstallSource(Dec(DecompStruct), Stream, nullptr); }

void KXJPEG_SetFillInputBuffer(void* DecompStruct, TKXJpegFillInput Fill)
{
    j_decompress_ptr c = Dec(DecompStruct);
    if (!c->src || Src(c)->Magic != kSrcMagic)
        InstallSource(c, nullptr, nullptr);
    Src(c)->UserFill = Fill;
    c->src->fill_input_buffer = Fill ? SrcUserFill : SrcFill;
}

void KXJPEG_SetNextInput(void* DecompStruct, const void* Data, int64_t Count)
{
    j_decompress_ptr c = Dec(DecompStruct);
    if (!c->src)
        return;
    c->src->next_input_byte = static_cast<const JOCTET*>(Data);
    c->src->bytes_in_buffer = Count > 0 ? static_cast<size_t>(Count) : 0;
}

int KXJPEG_ReadHeader(void* DecompStruct, bool RequireImage)
{
    int r = 0;
    Raising(DecompStruct, [&] { r = jpeg_read_header(Dec(DecompStruct), RequireImage ? TRUE : FALSE); });
    return r;
}

bool KXJPEG_SetOutputBGR(void* DecompStruct)
{
    j_decompress_ptr c = Dec(DecompStruct);
    if (c->jpeg_color_space != JCS_YCbCr && c->jpeg_color_space != JCS_RGB)
        return false;
    c->out_color_space = JCS_EXT_BGR;
    return true;
}

bool KXJPEG_StartDecompress(void* DecompStruct)
{
    boolean r = FALSE;
    Raising(DecompStruct, [&] { r = jpeg_start_decompress(Dec(DecompStruct)); });
    return r != FALSE;
}

int KXJPEG_GetOutputWidth(void* DecompStruct) { return static_cast<int>(Dec(DecompStruct)->output_width); }
int KXJPEG_GetOutputHeight(void* DecompStruct) { return static_cast<int>(Dec(DecompStruct)->output_height); }
int KXJPEG_GetOutputComponents(void* DecompStruct) { return Dec(DecompStruct)->output_components; }
int KXJPEG_GetOutputScanline(void* DecompStruct) { return static_cast<int>(Dec(DecompStruct)->output_scanline); }

uint8_t** KXJPEG_AllocSArray(void* DecompStruct, int PoolId, int SamplesPerRow, int Rows)
{
    JSAMPARRAY r = nullptr;
    Raising(DecompStruct, [&] {
        j_common_ptr cc = reinterpret_cast<j_common_ptr>(Dec(DecompStruct));
        r = cc->mem->alloc_sarray(cc, PoolId, static_cast<JDIMENSION>(SamplesPerRow), static_cast<JDIMENSION>(Rows));
    });
    return r;
}

int KXJPEG_ReadScanlines(void* DecompStruct, uint8_t** Rows, int MaxLines)
{
    JDIMENSION r = 0;
    Raising(DecompStruct, [&] {
        r = jpeg_read_scanlines(Dec(DecompStruct), Rows, static_cast<JDIMENSION>(std::max(MaxLines, 0)));
    });
    return static_cast<int>(r);
}

bool KXJPEG_FinishDecompress(void* DecompStruct)
{
    boolean r = FALSE;
    Raising(DecompStruct, [&] { r = jpeg_finish_decompress(Dec(DecompStruct)); });
    return r != FALSE;
}

void InstallEmbeddedJpeg()
{
    Kestrixio::KXEmbeddedJpeg.Read = [](TStream* Stream, TStream* TableStream, TKXBitmap* Bitmap,
                                        TIOParamsVals& Params, TProgressRec& Progress, bool NoColorConversion,
                                        bool InvertCMYK, bool DropProfileMarkers) {
        // The JPEG data of another format's file say nothing of that file's end, nor of the
        // rows of its picture (Bitmap may be a strip or a tile of it): the holding reader
        // gives the reasons of its loads and counts the rows of its picture.
        struct TQuiet {
            TProgressRec& P;
            std::function<void(const std::string&)> Kept;
            std::atomic<int64_t>* KeptRows;
            explicit TQuiet(TProgressRec& Progress)
                : P(Progress), Kept(std::exchange(Progress.OnRefuse, nullptr)),
                  KeptRows(std::exchange(Progress.RowsWritten, nullptr))
            {
            }
            ~TQuiet()
            {
                P.OnRefuse = std::move(Kept);
                P.RowsWritten = KeptRows;
            }
        } quiet(Progress);
        ReadJPegStream(Stream, TableStream, Bitmap, Params, Progress, false, NoColorConversion, false, InvertCMYK,
                       DropProfileMarkers);
    };
    Kestrixio::KXEmbeddedJpeg.Length = KXGetJpegLength;
    Kestrixio::KXEmbeddedJpeg.Write = WriteJPegStream;
}

}  // namespace Jpegfilt
