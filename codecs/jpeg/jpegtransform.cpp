// Lossless JPEG transforms: the DCT coefficient blocks are read with libjpeg, moved (and
// their signs flipped where a block is mirrored) and written with the same quantization
// tables, so the picture loses nothing.
//
// Blocks move in whole iMCUs. Mirroring along a direction drops the partial iMCU at the
// right or bottom edge (it could not land on an iMCU boundary) unless the picture is
// smaller than one iMCU that way; then nothing moves in that direction.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpegglue.h"
#include "core/coredefs.h"
#include "platform/canvas.h"
#include "platform/stream.h"

namespace Jpegfilt {

using namespace Glue;

namespace {

// As `jpegtran -maxscans`: a progressive file of endless scans costs time for nothing.
constexpr int kMaxScans = 1000;

// Mirroring a block negates the coefficients of odd frequency along the mirrored
// direction: bit 0 of the index is a vertical mirror (odd rows), bit 1 a horizontal one
// (odd columns). Natural order, row-major.
enum : int { kNegRows = 1, kNegCols = 2 };
struct TSignTable {
    int16_t F[4][DCTSIZE2];
};
constexpr TSignTable MakeSigns()
{
    TSignTable t{};
    for (int n = 0; n < 4; ++n)
        for (int k = 0; k < DCTSIZE2; ++k) {
            const bool neg = ((n & kNegRows) && (k / DCTSIZE) % 2 == 1) != ((n & kNegCols) && (k % DCTSIZE) % 2 == 1);
            t.F[n][k] = neg ? -1 : 1;
        }
    return t;
}
constexpr TSignTable kSigns = MakeSigns();

// D := S with the signs of Neg; transposed first when asked (the signs are D's).
inline void PutBlock(const JCOEF* S, JCOEF* D, int Neg, bool Transpose)
{
    const int16_t* f = kSigns.F[Neg];
    if (Transpose) {
        for (int i = 0; i < DCTSIZE; ++i)
            for (int j = 0; j < DCTSIZE; ++j)
                D[i * DCTSIZE + j] = static_cast<JCOEF>(S[j * DCTSIZE + i] * f[i * DCTSIZE + j]);
    } else {
        for (int k = 0; k < DCTSIZE2; ++k)
            D[k] = static_cast<JCOEF>(S[k] * f[k]);
    }
}

// One component's share of the work, in blocks.
struct TComp {
    int H = 1, V = 1;                       // the target's sampling factors
    JDIMENSION SrcCols = 0, SrcRows = 0;    // the source's coefficient array
    JDIMENSION DstCols = 0, DstRows = 0;    // the target's coefficient array
    JDIMENSION MirrorCols = 0, MirrorRows = 0;  // blocks of whole iMCUs, target orientation
};

struct TPlan {
    TKXJpegTransform Kind = jtNone;
    bool Grey = false;  // the target is set to grey
    bool Transposed = false, MirrorX = false, MirrorY = false;
    bool Workspace = false;  // the target gets arrays of its own
    int NumOut = 0;
    JDIMENSION OutW = 0, OutH = 0;
    JDIMENSION CropX = 0, CropY = 0;  // in iMCUs
    TComp C[MAX_COMPONENTS];
};

JDIMENSION RoundUp(JDIMENSION A, int B) { return static_cast<JDIMENSION>((int64_t(A) + B - 1) / B * B); }

// Sizes, sampling and crop of the target from the source's header; false for a request
// that cannot be met (nothing has been written then).
bool MakePlan(j_decompress_ptr S, TKXJpegTransform Kind, bool GrayScale, const TRect& Rect, TPlan& P)
{
    const int n = S->num_components;
    const int64_t W = S->image_width, H = S->image_height;
    if (n < 1 || n > MAX_COMPONENTS || W < 1 || H < 1 || W * H > kxgMaxImagePixels)
        return false;
    // Only the luminance of YCbCr, or a grey picture, can become grey.
    const bool ycc = S->jpeg_color_space == JCS_YCbCr && n == 3;
    const bool grey = S->jpeg_color_space == JCS_GRAYSCALE && n == 1;
    if (GrayScale && !ycc && !grey)
        return false;
    P.Kind = Kind;
    P.Grey = GrayScale;
    P.NumOut = GrayScale && ycc ? 1 : n;
    P.Transposed = Kind == jtTranspose || Kind == jtTransverse || Kind == jtRotate90 || Kind == jtRotate270;
    P.MirrorX = Kind == jtHorizFlip || Kind == jtTransverse || Kind == jtRotate90 || Kind == jtRotate180;
    P.MirrorY = Kind == jtVertFlip || Kind == jtTransverse || Kind == jtRotate270 || Kind == jtRotate180;
    P.Workspace = Kind != jtNone && Kind != jtHorizFlip;

    // A single component is written 1x1 whatever its factors were, so its iMCU is one block.
    int maxH = 1, maxV = 1;
    for (int c = 0; c < P.NumOut; ++c) {
        const jpeg_component_info& ci = S->comp_info[c];
        const int sh = ci.h_samp_factor, sv = ci.v_samp_factor;
        if (sh < 1 || sv < 1 || sh > MAX_SAMP_FACTOR || sv > MAX_SAMP_FACTOR)
            return false;
        TComp& t = P.C[c];
        t.H = P.NumOut == 1 ? 1 : P.Transposed ? sv : sh;
        t.V = P.NumOut == 1 ? 1 : P.Transposed ? sh : sv;
        maxH = std::max(maxH, t.H);
        maxV = std::max(maxV, t.V);
        // As the library allocates them: whole MCUs of blocks.
        t.SrcCols = RoundUp(ci.width_in_blocks, sh);
        t.SrcRows = RoundUp(ci.height_in_blocks, sv);
    }
    const int64_t mw = int64_t(maxH) * DCTSIZE, mh = int64_t(maxV) * DCTSIZE;
    const int64_t fullW = P.Transposed ? H : W, fullH = P.Transposed ? W : H;
    const int64_t mcuCols = fullW / mw, mcuRows = fullH / mh;
    int64_t outW = fullW, outH = fullH;
    if (Kind == jtCut) {
        // Clipped to the picture, then widened to whole iMCUs, no further than the last
        // whole one (a picture smaller than an iMCU keeps the clipped size).
        const int64_t l = std::max<int64_t>(Rect.Left, 0), t = std::max<int64_t>(Rect.Top, 0);
        const int64_t r = std::min<int64_t>(Rect.Right, W - 1), b = std::min<int64_t>(Rect.Bottom, H - 1);
        if (r < l || b < t)
            return false;
        const int64_t nx = std::min(mcuCols, (l % mw + (r - l + 1) + mw - 1) / mw);
        const int64_t ny = std::min(mcuRows, (t % mh + (b - t + 1) + mh - 1) / mh);
        outW = nx > 0 ? nx * mw : r - l + 1;
        outH = ny > 0 ? ny * mh : b - t + 1;
        P.CropX = nx > 0 ? static_cast<JDIMENSION>(l / mw) : 0;
        P.CropY = ny > 0 ? static_cast<JDIMENSION>(t / mh) : 0;
    } else {
        if (P.MirrorX && mcuCols > 0)
            outW = mcuCols * mw;
        if (P.MirrorY && mcuRows > 0)
            outH = mcuRows * mh;
    }
    P.OutW = static_cast<JDIMENSION>(outW);
    P.OutH = static_cast<JDIMENSION>(outH);
    for (int c = 0; c < P.NumOut; ++c) {
        TComp& t = P.C[c];
        t.MirrorCols = static_cast<JDIMENSION>(mcuCols * t.H);
        t.MirrorRows = static_cast<JDIMENSION>(mcuRows * t.V);
        t.DstCols = static_cast<JDIMENSION>((outW + mw - 1) / mw * t.H);
        t.DstRows = static_cast<JDIMENSION>((outH + mh - 1) / mh * t.V);
        // Every block the moves below read lies in the source's array.
        int64_t needCols = 0, needRows = 0;
        if (Kind == jtCut) {
            needCols = int64_t(P.CropX) * t.H + t.DstCols;
            needRows = int64_t(P.CropY) * t.V + t.DstRows;
        } else if (P.Workspace) {
            const int64_t across = std::max<int64_t>(t.DstCols, P.MirrorX ? t.MirrorCols : 0);
            const int64_t down = std::max<int64_t>(t.DstRows, P.MirrorY ? t.MirrorRows : 0);
            needCols = P.Transposed ? down : across;
            needRows = P.Transposed ? across : down;
        } else {
            needCols = std::max<int64_t>(t.DstCols, t.MirrorCols);
            needRows = t.DstRows;
        }
        if (needCols > t.SrcCols || needRows > t.SrcRows)
            return false;
    }
    return true;
}

// The target's critical parameters after jpeg_copy_critical_parameters.
void AdjustTarget(j_compress_ptr D, const TPlan& P)
{
    if (P.Grey) {
        const int q = D->comp_info[0].quant_tbl_no;
        jpeg_set_colorspace(D, JCS_GRAYSCALE);
        D->comp_info[0].quant_tbl_no = q;
    }
    for (int c = 0; c < D->num_components; ++c) {
        D->comp_info[c].h_samp_factor = P.C[c].H;
        D->comp_info[c].v_samp_factor = P.C[c].V;
    }
    D->image_width = P.OutW;
    D->image_height = P.OutH;
    if (P.Transposed)
        for (JQUANT_TBL* q : D->quant_tbl_ptrs)
            if (q)
                for (int i = 0; i < DCTSIZE; ++i)
                    for (int j = 0; j < i; ++j)
                        std::swap(q->quantval[i * DCTSIZE + j], q->quantval[j * DCTSIZE + i]);
}

// The saved markers, but a JFIF or Adobe segment the target writes for itself.
void WriteMarkers(j_decompress_ptr S, j_compress_ptr D)
{
    for (jpeg_saved_marker_ptr m = S->marker_list; m; m = m->next) {
        const bool jfif = m->marker == JPEG_APP0 && m->data_length >= 5 && std::memcmp(m->data, "JFIF\0", 5) == 0;
        const bool adobe = m->marker == JPEG_APP0 + 14 && m->data_length >= 5 && std::memcmp(m->data, "Adobe", 5) == 0;
        if ((jfif && D->write_JFIF_header) || (adobe && D->write_Adobe_marker))
            continue;
        jpeg_write_marker(D, m->marker, m->data, m->data_length);
    }
}

void CountScans(j_common_ptr C)
{
    if (C->is_decompressor && reinterpret_cast<j_decompress_ptr>(C)->input_scan_number > kMaxScans)
        ERREXIT(C, JERR_BAD_SCAN_SCRIPT);
}

using TRows = std::vector<JBLOCKROW>;

// The block moves, on rows gathered from the arrays (which libjpeg keeps whole in memory).
void Execute(const TPlan& P, std::vector<TRows>& Src, std::vector<TRows>& Dst)
{
    for (int c = 0; c < P.NumOut; ++c) {
        const TComp& t = P.C[c];
        TRows& s = Src[static_cast<size_t>(c)];
        TRows& d = Dst[static_cast<size_t>(c)];
        switch (P.Kind) {
        case jtNone: break;
        case jtHorizFlip: {
            const JDIMENSION w = t.MirrorCols;
            JBLOCK tmp;
            for (JDIMENSION y = 0; y < t.SrcRows; ++y) {
                JBLOCKROW row = s[y];
                for (JDIMENSION x = 0; x < w / 2; ++x) {
                    PutBlock(row[x], tmp, kNegCols, false);
                    PutBlock(row[w - 1 - x], row[x], kNegCols, false);
                    std::memcpy(row[w - 1 - x], tmp, sizeof tmp);
                }
                if (w % 2 == 1)
                    PutBlock(row[w / 2], row[w / 2], kNegCols, false);
            }
            break;
        }
        case jtCut:
            for (JDIMENSION y = 0; y < t.DstRows; ++y)
                std::memcpy(d[y], s[P.CropY * t.V + y] + P.CropX * t.H, sizeof(JBLOCK) * t.DstCols);
            break;
        default:
            for (JDIMENSION y = 0; y < t.DstRows; ++y) {
                const bool flipY = P.MirrorY && y < t.MirrorRows;
                const JDIMENSION sy = flipY ? t.MirrorRows - 1 - y : y;
                JBLOCKROW out = d[y];
                for (JDIMENSION x = 0; x < t.DstCols; ++x) {
                    const bool flipX = P.MirrorX && x < t.MirrorCols;
                    const JDIMENSION sx = flipX ? t.MirrorCols - 1 - x : x;
                    const int neg = (flipY ? kNegRows : 0) | (flipX ? kNegCols : 0);
                    // Transposed: the target's column x comes from the source's row.
                    const JCOEF* in = P.Transposed ? s[sx][sy] : s[sy][sx];
                    PutBlock(in, out[x], neg, P.Transposed);
                }
            }
            break;
        }
    }
}

// Both library records and what they hang on, released in the order the library wants.
struct TJob {
    jpeg_decompress_struct Src;
    jpeg_compress_struct Dst;
    jpeg_progress_mgr Scans;
    TErrMgr E;
    TDestMgr Out;
    bool SrcMade = false, DstMade = false;
    TJob()
    {
        std::memset(&Src, 0, sizeof Src);
        std::memset(&Dst, 0, sizeof Dst);
        std::memset(&Scans, 0, sizeof Scans);
    }
    ~TJob()
    {
        if (DstMade)
            jpeg_destroy_compress(&Dst);
        if (SrcMade)
            jpeg_destroy_decompress(&Src);
        FreeSource(&Src);
    }
    TJob(const TJob&) = delete;
    TJob& operator=(const TJob&) = delete;
};

}  // namespace

void KXJpegLosslessTransform(TStream* Source, TStream* Target, TProgressRec& Progress, TKXJpegTransform Transform,
                             bool GrayScale, TKXJpegCopyMarkers CopyMarkers, const TRect& Rect)
{
    const int64_t soi = Source && Target && Transform <= jtRotate270 ? JpegTryStream(Source) : -1;
    if (soi < 0) {
        Progress.Abort();
        return;
    }
    Source->SetPosition(soi);

    TJob j;
    InitErr(j.E, Progress.Aborting);
    j.Src.err = &j.E.Pub;
    j.Dst.err = &j.E.Pub;
    bool ok = Guard(j.E, [&] {
        jpeg_CreateDecompress(&j.Src, JPEG_LIB_VERSION, sizeof j.Src);
        j.SrcMade = true;
        jpeg_CreateCompress(&j.Dst, JPEG_LIB_VERSION, sizeof j.Dst);
        j.DstMade = true;
    });
    if (!ok || Progress.Aborted()) {
        Progress.Abort();
        return;
    }
    TSrcMgr* src = InstallSource(&j.Src, Source, Progress.Aborting);
    j.Scans.progress_monitor = CountScans;
    j.Src.progress = &j.Scans;
    j.Out.Stream = Target;
    j.Out.Aborting = Progress.Aborting;
    j.Out.Pub.init_destination = DestInit;
    j.Out.Pub.empty_output_buffer = DestEmpty;
    j.Out.Pub.term_destination = DestTerm;
    j.Dst.dest = &j.Out.Pub;

    ok = Guard(j.E, [&] {
        if (CopyMarkers != jcCopyNone)
            jpeg_save_markers(&j.Src, JPEG_COM, 0xFFFF);
        if (CopyMarkers == jcCopyAll)
            for (int m = 0; m < 16; ++m)
                jpeg_save_markers(&j.Src, JPEG_APP0 + m, 0xFFFF);
        jpeg_read_header(&j.Src, TRUE);
    });
    TPlan plan;
    // Sizes, grey and crop are settled before the coefficients are read.
    ok = ok && !Progress.Aborted() && MakePlan(&j.Src, Transform, GrayScale, Rect, plan);

    jvirt_barray_ptr work[MAX_COMPONENTS] = {};
    jvirt_barray_ptr* coefs = nullptr;
    ok = ok && Guard(j.E, [&] {
        if (plan.Workspace)
            for (int c = 0; c < plan.NumOut; ++c)
                work[c] = j.Src.mem->request_virt_barray(reinterpret_cast<j_common_ptr>(&j.Src), JPOOL_IMAGE, FALSE,
                                                         plan.C[c].DstCols, plan.C[c].DstRows,
                                                         static_cast<JDIMENSION>(plan.C[c].V));
        coefs = jpeg_read_coefficients(&j.Src);
    });
    // A source that ends before its end of image is not transformed: the target would show
    // the missing part as flat grey.
    ok = ok && coefs && !src->HitEnd && !Progress.Aborted();

    ok = ok && Guard(j.E, [&] {
        jpeg_copy_critical_parameters(&j.Src, &j.Dst);
        AdjustTarget(&j.Dst, plan);
        jpeg_write_coefficients(&j.Dst, plan.Workspace ? work : coefs);
        WriteMarkers(&j.Src, &j.Dst);
    });
    ok = ok && !Progress.Aborted() && j.Dst.num_components == plan.NumOut;

    // Row pointers of every array, gathered once (the vectors are made outside the guard).
    std::vector<TRows> srcRows(static_cast<size_t>(plan.NumOut)), dstRows(static_cast<size_t>(plan.NumOut));
    if (ok)
        for (int c = 0; c < plan.NumOut; ++c) {
            srcRows[static_cast<size_t>(c)].resize(plan.C[c].SrcRows);
            if (plan.Workspace)
                dstRows[static_cast<size_t>(c)].resize(plan.C[c].DstRows);
        }
    ok = ok && Guard(j.E, [&] {
        const auto common = reinterpret_cast<j_common_ptr>(&j.Src);
        const boolean inPlace = plan.Kind == jtHorizFlip ? TRUE : FALSE;
        for (int c = 0; c < plan.NumOut; ++c) {
            TRows& s = srcRows[static_cast<size_t>(c)];
            for (JDIMENSION y = 0; y < s.size(); ++y)
                s[y] = j.Src.mem->access_virt_barray(common, coefs[c], y, 1, inPlace)[0];
            TRows& d = dstRows[static_cast<size_t>(c)];
            for (JDIMENSION y = 0; y < d.size(); ++y)
                d[y] = j.Src.mem->access_virt_barray(common, work[c], y, 1, TRUE)[0];
        }
    });
    if (ok)
        Execute(plan, srcRows, dstRows);

    ok = ok && Guard(j.E, [&] { jpeg_finish_compress(&j.Dst); }) && !Progress.Aborted();
    if (ok) {
        j.E.Aborting = nullptr;  // what follows the end of image does not matter
        Guard(j.E, [&] { jpeg_finish_decompress(&j.Src); });
    }
    if (!ok)
        Progress.Abort();
}

}  // namespace Jpegfilt
