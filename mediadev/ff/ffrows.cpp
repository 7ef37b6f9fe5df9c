// Decoded frames into the media layer's rows through libswscale.
#include "mediadev/ff/ffrows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace Kxff {

namespace {

// The converter is given a buffer of its own, its rows aligned as ffmpeg's filters align
// them, with room past the last row whatever its vector code writes; the rows are copied.
constexpr int64_t kAlign = 32;
constexpr int64_t kSlack = 256;

// The column and row of the stored picture shown at (X, Y) of a picture turned by Turn from
// one of W x H samples.
struct TSource {
    int X, Y;
};
inline TSource SourceOf(TKXFfTurn Turn, int X, int Y, int W, int H)
{
    const uint8_t t = uint8_t(Turn);
    const int a = (t & kKXFfTurnAcross) ? Y : X, b = (t & kKXFfTurnAcross) ? X : Y;
    return {(t & kKXFfTurnBackX) ? W - 1 - a : a, (t & kKXFfTurnBackY) ? H - 1 - b : b};
}

// Whether ffmpeg's turn of frames of Format (its transpose, hflip and vflip filters on the
// planes) is done here: planar frames of 8 to 16 bits a sample, each sample in a plane of its
// own, subsampled alike across and down where they are turned across.
bool TurnsPlanes(int Format, TKXFfTurn Turn)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(Format));
    if (!d || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        (d->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)))
        return false;
    if (KXFfTurnsAcross(Turn) && d->log2_chroma_w != d->log2_chroma_h)
        return false;
    const int bytes = d->comp[0].depth > 8 ? 2 : 1;
    for (int i = 0; i < d->nb_components; ++i)
        if (d->comp[i].step != bytes || d->comp[i].offset != 0 || d->comp[i].depth > 16)
            return false;
    return true;
}

// Plane Src (W x H samples of T, Ss bytes a row) turned into Dst (Ds bytes a row, less than 0
// for rows stored bottom up). A row shown goes from the sample shown first a sample or a row
// of the stored plane a step; eight are made side by side, so that turned across the samples
// read for them lie side by side.
template <class T>
void TurnPlane(const uint8_t* Src, int64_t Ss, int W, int H, TKXFfTurn Turn, uint8_t* Dst, int64_t Ds)
{
    const bool across = KXFfTurnsAcross(Turn);
    const int ow = across ? H : W, oh = across ? W : H;
    const int64_t size = int64_t(sizeof(T));
    const TSource a = SourceOf(Turn, 0, 0, W, H), b = SourceOf(Turn, 1, 0, W, H);
    const int64_t step = (int64_t(b.X) - a.X) * size + (int64_t(b.Y) - a.Y) * Ss;
    constexpr int kBand = 8;
    for (int y0 = 0; y0 < oh; y0 += kBand) {
        const int rows = std::min(oh - y0, kBand);
        int64_t at[kBand];
        for (int r = 0; r < rows; ++r) {
            const TSource s = SourceOf(Turn, 0, y0 + r, W, H);
            at[r] = Ss * s.Y + int64_t(s.X) * size;
        }
        for (int x = 0; x < ow; ++x)
            for (int r = 0; r < rows; ++r) {
                std::memcpy(Dst + Ds * (y0 + r) + int64_t(x) * size, Src + at[r], sizeof(T));
                at[r] += step;
            }
    }
}

// A pixel of the converted rows: blue, green, red.
struct TPixel {
    uint8_t Bgr[3];
};
static_assert(sizeof(TPixel) == 3);

// In turned into Out (made here, its planes aligned as ffmpeg's filters align them).
bool TurnPlanes(const AVFrame* In, TKXFfTurn Turn, AVFrame* Out)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(In->format));
    const bool across = KXFfTurnsAcross(Turn);
    av_frame_unref(Out);
    Out->format = In->format;
    Out->width = across ? In->height : In->width;
    Out->height = across ? In->width : In->height;
    if (av_frame_get_buffer(Out, int(kAlign)) < 0 || av_frame_copy_props(Out, In) < 0)
        return false;
    const bool wide = d->comp[0].depth > 8;
    for (int p = 0; p < 4 && In->data[p]; ++p) {
        // The plane's size: chroma planes subsampled.
        const bool chroma = !(d->flags & AV_PIX_FMT_FLAG_RGB) && (p == 1 || p == 2);
        const int w = chroma ? AV_CEIL_RSHIFT(In->width, d->log2_chroma_w) : In->width;
        const int h = chroma ? AV_CEIL_RSHIFT(In->height, d->log2_chroma_h) : In->height;
        if (!Out->data[p])
            return false;
        if (wide)
            TurnPlane<uint16_t>(In->data[p], In->linesize[p], w, h, Turn, Out->data[p], Out->linesize[p]);
        else
            TurnPlane<uint8_t>(In->data[p], In->linesize[p], w, h, Turn, Out->data[p], Out->linesize[p]);
    }
    return true;
}

// A value of an enumeration of FFmpeg's read as the int it is stored as, not as the enum (a
// file may give one no enumerator names); Below: the enumeration's end.
template <class E>
int ValueOf(const E& Value, int Below)
{
    static_assert(sizeof(E) == sizeof(int));
    int v = 0;
    std::memcpy(&v, &Value, sizeof v);
    return v >= 0 && v < Below ? v : -1;
}

}  // namespace

TKXFfTurn KXFfTurnOf(const int32_t Matrix[9])
{
    // The angle as ffmpeg's tools take it, a quarter turn clockwise 90.
    const double r = av_display_rotation_get(Matrix);
    if (!std::isfinite(r))
        return TKXFfTurn::None;
    double theta = -std::round(r);
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    // A quarter turn is taken across one diagonal or the other, by where the matrix sends
    // the picture's first column; half a turn and none mirror each side whose axis the
    // matrix reverses.
    if (std::fabs(theta - 90) < 1)
        return Matrix[3] > 0 ? TKXFfTurn::Transpose : TKXFfTurn::Clockwise;
    if (std::fabs(theta - 270) < 1)
        return Matrix[3] < 0 ? TKXFfTurn::AntiTranspose : TKXFfTurn::Counter;
    if (std::fabs(theta - 180) < 1)
        return TKXFfTurn((Matrix[0] < 0 ? kKXFfTurnBackX : 0) | (Matrix[4] < 0 ? kKXFfTurnBackY : 0));
    if (std::fabs(theta) < 1)
        return Matrix[4] < 0 ? TKXFfTurn::Flip : TKXFfTurn::None;
    return TKXFfTurn::None;
}

uint64_t KXFfRowsBytes(int64_t Width, int64_t Height)
{
    if (Width < 1 || Height < 1 || Width > kKXFfMaxSide || Height > kKXFfMaxSide)
        return 0;
    return static_cast<uint64_t>((Width * 3 + 3) / 4 * 4 * Height);
}

TKXFfRows::~TKXFfRows()
{
    sws_freeContext(FSws);
    av_frame_free(&FRows);
    av_frame_free(&FTurned);
}

bool TKXFfRows::Write(const AVFrame* Frame, TKXFfTurn Turn, int Width, int Height, uint8_t* Buffer, uint64_t Size,
                      std::string& Error)
{
    const uint64_t need = KXFfRowsBytes(Width, Height);
    if (need == 0 || Size < need) {
        Error = "the frame does not fit the buffer";
        return false;
    }
    if (Frame->width < 1 || Frame->height < 1 || Frame->width > kKXFfMaxSide || Frame->height > kKXFfMaxSide ||
        !av_pix_fmt_desc_get(AVPixelFormat(Frame->format))) {
        Error = "the decoder gives a frame of " + std::to_string(Frame->width) + " x " + std::to_string(Frame->height) +
                " pixels";
        return false;
    }
    // Turned before it is converted, as ffmpeg turns it, where its planes can be.
    if (Turn != TKXFfTurn::None && TurnsPlanes(Frame->format, Turn)) {
        if (!FTurned)
            FTurned = av_frame_alloc();
        if (!FTurned || !TurnPlanes(Frame, Turn, FTurned)) {
            Error = "there is not memory enough to turn the frame";
            return false;
        }
        Frame = FTurned;
        Turn = TKXFfTurn::None;
    }
    const bool across = KXFfTurnsAcross(Turn);
    // The size before it is turned.
    const int w = across ? Height : Width, h = across ? Width : Height;
    // As many threads as libswscale takes of its own choice (every core and one more), but
    // told: its own choice (FFmpeg 5.1) loses two frames' records of each converter where
    // it finds a single core.
    const int cores = av_cpu_count();
    const int threads = FThreads > 0 ? FThreads : cores > 1 ? cores + 1 : 1;
    if (!FSws || FSrcWidth != Frame->width || FSrcHeight != Frame->height || FSrcFormat != Frame->format ||
        FWidth != w || FHeight != h || FSwsThreads != threads) {
        sws_freeContext(FSws);
        av_frame_free(&FRows);
        // Set up as ffmpeg's scale filter sets its converter up, its threads as many.
        FSws = sws_alloc_context();
        bool made = FSws && av_opt_set_int(FSws, "sws_flags", SWS_BICUBIC, 0) >= 0 &&
                    av_opt_set_int(FSws, "srcw", Frame->width, 0) >= 0 &&
                    av_opt_set_int(FSws, "srch", Frame->height, 0) >= 0 &&
                    av_opt_set_int(FSws, "src_format", Frame->format, 0) >= 0 &&
                    av_opt_set_int(FSws, "dstw", w, 0) >= 0 && av_opt_set_int(FSws, "dsth", h, 0) >= 0 &&
                    av_opt_set_int(FSws, "dst_format", AV_PIX_FMT_BGR24, 0) >= 0 &&
                    av_opt_set_int(FSws, "threads", threads, 0) >= 0 && sws_init_context(FSws, nullptr, nullptr) >= 0;
        // Rows as long as ffmpeg's filters make them (its vector code converts the end of
        // a row otherwise where a row has room past it, and so may round otherwise).
        int64_t stride = 0;
        for (int64_t a = 1; a <= kAlign; a *= 2) {
            stride = (int64_t(w) + a - 1) / a * a * 3;
            if (stride % kAlign == 0)
                break;
        }
        if (made) {
            FRows = av_frame_alloc();
            const size_t bytes = size_t(stride * h + kSlack);
            auto* rows = FRows ? static_cast<uint8_t*>(av_malloc(bytes)) : nullptr;
            if (rows && !(FRows->buf[0] = av_buffer_create(rows, bytes, av_buffer_default_free, nullptr, 0)))
                av_free(rows);
            made = FRows && FRows->buf[0];
            if (made) {
                FRows->data[0] = rows;
                FRows->linesize[0] = int(stride);
                FRows->width = w;
                FRows->height = h;
                FRows->format = AV_PIX_FMT_BGR24;
            }
        }
        if (!made) {
            sws_freeContext(FSws);
            FSws = nullptr;
            av_frame_free(&FRows);
            Error = "its frames cannot be converted to RGB";
            return false;
        }
        FSrcWidth = Frame->width;
        FSrcHeight = Frame->height;
        FSrcFormat = Frame->format;
        FWidth = w;
        FHeight = h;
        FSwsThreads = threads;
        FSpace = FRange = -1;
    }
    // The frame's own matrix and range, where it says them: read as the ints they are, a
    // file may give values no standard names (taken as none said).
    const int space = ValueOf(Frame->colorspace, AVCOL_SPC_NB), range = ValueOf(Frame->color_range, AVCOL_RANGE_NB);
    if (space != FSpace || range != FRange) {
        int *inverse = nullptr, *table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        sws_getColorspaceDetails(FSws, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation);
        if (range == AVCOL_RANGE_JPEG)
            srcRange = 1;
        else if (range == AVCOL_RANGE_MPEG)
            srcRange = 0;
        sws_setColorspaceDetails(FSws, sws_getCoefficients(space < 0 ? AVCOL_SPC_UNSPECIFIED : space), srcRange,
                                 table, dstRange, brightness, contrast, saturation);
        FSpace = space;
        FRange = range;
    }
    // Into rows of the converter's own size only.
    if (FRows->width != w || FRows->height != h ||
        int64_t(FRows->linesize[0]) * h + kSlack > int64_t(FRows->buf[0]->size) || sws_scale_frame(FSws, FRows, Frame) < 0) {
        Error = "the frame cannot be converted to RGB";
        return false;
    }
    const int64_t stride = FRows->linesize[0];
    const uint8_t* rows = FRows->data[0];
    const uint64_t row = need / uint64_t(Height);
    const size_t rowBytes = size_t(Width) * 3;
    // The rows go into Buffer bottom up: row y shown is Height - 1 - y there.
    uint8_t* top = Buffer + row * uint64_t(Height - 1);
    if (Turn == TKXFfTurn::None) {
        for (int y = 0; y < Height; ++y)
            std::memcpy(top - row * uint64_t(y), rows + stride * y, rowBytes);
    } else {
        // Turned as a plane of pixels is.
        TurnPlane<TPixel>(rows, stride, w, h, Turn, top, -int64_t(row));
    }
    if (row > rowBytes)
        for (int y = 0; y < Height; ++y)
            std::memset(top - row * uint64_t(y) + rowBytes, 0, size_t(row - rowBytes));
    return true;
}

}  // namespace Kxff
