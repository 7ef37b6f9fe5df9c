// Decoded frames into the media layer's rows through libswscale.
#include "mediadev/ff/ffrows.h"

#include <cstring>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace Kxff {

namespace {

// The converter is given a buffer of its own, its rows aligned as ffmpeg's filters align
// them, with room past the last row whatever its vector code writes; the rows are copied.
constexpr int64_t kAlign = 32;
constexpr int64_t kSlack = 256;

// Whether ffmpeg's turn of frames of Format (its transpose and flip filters on the planes)
// is done here: planar frames of 8 to 16 bits a sample, each sample in a plane of its own,
// subsampled alike across and down where they are turned across.
bool TurnsPlanes(int Format, TKXFfTurn Turn)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(Format));
    if (!d || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        (d->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)))
        return false;
    if (Turn != TKXFfTurn::Half && d->log2_chroma_w != d->log2_chroma_h)
        return false;
    const int bytes = d->comp[0].depth > 8 ? 2 : 1;
    for (int i = 0; i < d->nb_components; ++i)
        if (d->comp[i].step != bytes || d->comp[i].offset != 0 || d->comp[i].depth > 16)
            return false;
    return true;
}

// In turned into Out (made here, its planes aligned as ffmpeg's filters align them).
bool TurnPlanes(const AVFrame* In, TKXFfTurn Turn, AVFrame* Out)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(In->format));
    const bool across = Turn != TKXFfTurn::Half;
    av_frame_unref(Out);
    Out->format = In->format;
    Out->width = across ? In->height : In->width;
    Out->height = across ? In->width : In->height;
    if (av_frame_get_buffer(Out, int(kAlign)) < 0 || av_frame_copy_props(Out, In) < 0)
        return false;
    const int bytes = d->comp[0].depth > 8 ? 2 : 1;
    for (int p = 0; p < 4 && In->data[p]; ++p) {
        // The plane's size: chroma planes subsampled.
        const bool chroma = !(d->flags & AV_PIX_FMT_FLAG_RGB) && (p == 1 || p == 2);
        const int w = chroma ? AV_CEIL_RSHIFT(In->width, d->log2_chroma_w) : In->width;
        const int h = chroma ? AV_CEIL_RSHIFT(In->height, d->log2_chroma_h) : In->height;
        const uint8_t* src = In->data[p];
        const int64_t ss = In->linesize[p];
        uint8_t* dst = Out->data[p];
        const int64_t ds = Out->linesize[p];
        const int ow = across ? h : w, oh = across ? w : h;
        for (int y = 0; y < oh; ++y) {
            uint8_t* o = dst + ds * y;
            for (int x = 0; x < ow; ++x, o += bytes) {
                // The sample shown at (x, y): clockwise from row h - 1 - x, column y;
                // counter-clockwise from row x, column w - 1 - y; half from the opposite corner.
                int sx = 0, sy = 0;
                switch (Turn) {
                case TKXFfTurn::Clockwise:
                    sx = y, sy = h - 1 - x;
                    break;
                case TKXFfTurn::Counter:
                    sx = w - 1 - y, sy = x;
                    break;
                default:
                    sx = w - 1 - x, sy = h - 1 - y;
                    break;
                }
                std::memcpy(o, src + ss * sy + int64_t(sx) * bytes, size_t(bytes));
            }
        }
    }
    return true;
}

}  // namespace

uint64_t KXFfRowsBytes(int64_t Width, int64_t Height)
{
    if (Width < 1 || Height < 1 || Width > kKXFfMaxSide || Height > kKXFfMaxSide)
        return 0;
    return static_cast<uint64_t>((Width * 3 + 3) / 4 * 4 * Height);
}

TKXFfRows::~TKXFfRows()
{
    sws_freeContext(FSws);
    av_free(FRows);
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
    const bool across = Turn == TKXFfTurn::Clockwise || Turn == TKXFfTurn::Counter;
    // The size before it is turned.
    const int w = across ? Height : Width, h = across ? Width : Height;
    if (!FSws || FSrcWidth != Frame->width || FSrcHeight != Frame->height || FSrcFormat != Frame->format ||
        FWidth != w || FHeight != h) {
        sws_freeContext(FSws);
        av_freep(&FRows);
        FSws = sws_getContext(Frame->width, Frame->height, AVPixelFormat(Frame->format), w, h, AV_PIX_FMT_BGR24,
                              SWS_BICUBIC, nullptr, nullptr, nullptr);
        // Rows as long as ffmpeg's filters make them (its vector code converts the end of
        // a row otherwise where a row has room past it, and so may round otherwise).
        for (int64_t a = 1; a <= kAlign; a *= 2) {
            FStride = (int64_t(w) + a - 1) / a * a * 3;
            if (FStride % kAlign == 0)
                break;
        }
        FRows = FSws ? static_cast<uint8_t*>(av_malloc(size_t(FStride * h + kSlack))) : nullptr;
        if (!FSws || !FRows) {
            sws_freeContext(FSws);
            FSws = nullptr;
            Error = "its frames cannot be converted to RGB";
            return false;
        }
        FSrcWidth = Frame->width;
        FSrcHeight = Frame->height;
        FSrcFormat = Frame->format;
        FWidth = w;
        FHeight = h;
        FSpace = FRange = -1;
    }
    // The frame's own matrix and range, where it says them.
    if (Frame->colorspace != FSpace || Frame->color_range != FRange) {
        int *inverse = nullptr, *table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        sws_getColorspaceDetails(FSws, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation);
        if (Frame->color_range == AVCOL_RANGE_JPEG)
            srcRange = 1;
        else if (Frame->color_range == AVCOL_RANGE_MPEG)
            srcRange = 0;
        sws_setColorspaceDetails(FSws, sws_getCoefficients(Frame->colorspace), srcRange, table, dstRange, brightness,
                                 contrast, saturation);
        FSpace = Frame->colorspace;
        FRange = Frame->color_range;
    }
    uint8_t* dst[4] = {FRows, nullptr, nullptr, nullptr};
    int dstStride[4] = {int(FStride), 0, 0, 0};
    if (sws_scale(FSws, Frame->data, Frame->linesize, 0, Frame->height, dst, dstStride) != h) {
        Error = "the frame cannot be converted to RGB";
        return false;
    }
    const uint64_t row = need / uint64_t(Height);
    const size_t rowBytes = size_t(Width) * 3;
    for (int y = 0; y < Height; ++y) {
        uint8_t* d = Buffer + row * uint64_t(Height - 1 - y);
        switch (Turn) {
        case TKXFfTurn::None:
            std::memcpy(d, FRows + FStride * y, rowBytes);
            break;
        case TKXFfTurn::Half: {
            const uint8_t* s = FRows + FStride * (h - 1 - y) + int64_t(w - 1) * 3;
            for (int x = 0; x < Width; ++x, s -= 3, d += 3)
                std::memcpy(d, s, 3);
            d -= rowBytes;
            break;
        }
        case TKXFfTurn::Clockwise: {
            // Row y shown is column y read from the bottom up.
            const uint8_t* s = FRows + FStride * (h - 1) + int64_t(y) * 3;
            for (int x = 0; x < Width; ++x, s -= FStride, d += 3)
                std::memcpy(d, s, 3);
            d -= rowBytes;
            break;
        }
        case TKXFfTurn::Counter: {
            // Row y shown is column w - 1 - y read from the top down.
            const uint8_t* s = FRows + int64_t(w - 1 - y) * 3;
            for (int x = 0; x < Width; ++x, s += FStride, d += 3)
                std::memcpy(d, s, 3);
            d -= rowBytes;
            break;
        }
        }
        if (row > rowBytes)
            std::memset(d + rowBytes, 0, size_t(row - rowBytes));
    }
    return true;
}

}  // namespace Kxff
