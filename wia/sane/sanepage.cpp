// Pages in the transfer formats (see sanepage.h).
#include "wia/sane/sanepage.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>

namespace kxwiasane {

using namespace Kxwia;

namespace {

bool Rgb(const TRawPage& P) { return P.Params.format == SANE_FRAME_RGB; }
int Width(const TRawPage& P) { return P.Params.pixels_per_line; }

// Row Y as 8-bit samples (grey, or red, green, blue): 16-bit samples (host order) give
// their high byte, line art 0 for black (SANE's 1) and 255 for white.
void Samples8(const TRawPage& P, int Y, uint8_t* Out)
{
    const uint8_t* r = P.Rows.data() + static_cast<size_t>(Y) * static_cast<size_t>(P.Params.bytes_per_line);
    const size_t n = static_cast<size_t>(Width(P)) * (Rgb(P) ? 3 : 1);
    switch (P.Params.depth) {
    case 1:
        for (size_t x = 0; x < n; ++x)
            Out[x] = (r[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
        break;
    case 16:
        for (size_t i = 0; i < n; ++i) {
            uint16_t w;
            std::memcpy(&w, r + 2 * i, 2);
            Out[i] = static_cast<uint8_t>(w >> 8);
        }
        break;
    default: std::memcpy(Out, r, n); break;
    }
}

void Put16(std::vector<uint8_t>& B, size_t At, uint16_t V)
{
    B[At] = static_cast<uint8_t>(V);
    B[At + 1] = static_cast<uint8_t>(V >> 8);
}

void Put32(std::vector<uint8_t>& B, size_t At, uint32_t V)
{
    for (int i = 0; i < 4; ++i)
        B[At + static_cast<size_t>(i)] = static_cast<uint8_t>(V >> (8 * i));
}

int32_t PelsPerMeter(double Dpi)
{
    const double v = Dpi / 0.0254;
    return std::isfinite(v) && v > 0 && v < 2147483647.0 ? static_cast<int32_t>(std::lround(v)) : 0;
}

// Bits a bitmap pixel: line art keeps its bit, grey has a grey palette, colour 24 bits.
int BitmapBits(const TRawPage& P) { return Rgb(P) ? 24 : P.Params.depth == 1 ? 1 : 8; }

int64_t BitmapStride(const TRawPage& P) { return (int64_t(Width(P)) * BitmapBits(P) + 31) / 32 * 4; }

// ---- JPEG ----

struct TJpegError {
    jpeg_error_mgr Mgr;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

extern "C" void JpegFail(j_common_ptr C)
{
    auto* e = reinterpret_cast<TJpegError*>(C->err);
    (*C->err->format_message)(C, e->Message);
    std::longjmp(e->Jump, 1);
}

// Runs the compressor over the page; everything it touches lives in the caller, so that a
// jump back here from the library's error exit leaves nothing behind.
bool Compress(jpeg_compress_struct* C, TJpegError* E, const TRawPage* P, uint8_t* Row, unsigned char** Mem,
              unsigned long* Size)
{
    if (setjmp(E->Jump))
        return false;
    jpeg_create_compress(C);
    jpeg_mem_dest(C, Mem, Size);
    C->image_width = static_cast<JDIMENSION>(Width(*P));
    C->image_height = static_cast<JDIMENSION>(P->Height);
    C->input_components = Rgb(*P) ? 3 : 1;
    C->in_color_space = Rgb(*P) ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(C);
    jpeg_set_quality(C, 90, TRUE);
    C->density_unit = 1;  // dots per inch
    C->X_density = static_cast<UINT16>(std::clamp(std::lround(P->XRes), 1L, 65535L));
    C->Y_density = static_cast<UINT16>(std::clamp(std::lround(P->YRes), 1L, 65535L));
    jpeg_start_compress(C, TRUE);
    for (int y = 0; y < P->Height; ++y) {
        Samples8(*P, y, Row);
        JSAMPROW rows[1] = {Row};
        jpeg_write_scanlines(C, rows, 1);
    }
    jpeg_finish_compress(C);
    return true;
}

bool EncodeJpeg(const TRawPage& P, std::vector<uint8_t>& Out, std::string& Error)
{
    if (Width(P) > JPEG_MAX_DIMENSION || P.Height > JPEG_MAX_DIMENSION) {
        Error = "a JPEG holds at most " + std::to_string(JPEG_MAX_DIMENSION) + " pixels a side";
        return false;
    }
    std::vector<uint8_t> row(static_cast<size_t>(Width(P)) * 3);
    jpeg_compress_struct c{};
    TJpegError e{};
    c.err = jpeg_std_error(&e.Mgr);
    e.Mgr.error_exit = JpegFail;
    struct {
        unsigned char* Mem = nullptr;
        unsigned long Size = 0;
    } out;
    const bool ok = Compress(&c, &e, &P, row.data(), &out.Mem, &out.Size);
    jpeg_destroy_compress(&c);
    if (ok && out.Mem)
        Out.assign(out.Mem, out.Mem + out.Size);
    std::free(out.Mem);
    if (!ok)
        Error = std::string("the JPEG coder failed: ") + e.Message;
    return ok;
}

}  // namespace

bool PageFormatKnown(const GUID& Format)
{
    return Format == WiaImgFmt_MEMORYBMP || Format == WiaImgFmt_BMP || Format == WiaImgFmt_JPEG;
}

TPageBytes::TPageBytes(const TRawPage& Page, const GUID& Format) : FPage(Page)
{
    const int64_t w = Width(Page), h = Page.Height;
    if (w <= 0 || h <= 0 || static_cast<int64_t>(Page.Rows.size()) < h * Page.Params.bytes_per_line) {
        FError = "the page holds no pixels";
        return;
    }
    if (Format == WiaImgFmt_JPEG) {
        if (EncodeJpeg(Page, FHead, FError))
            FSize = static_cast<int64_t>(FHead.size());
        return;
    }
    if (!PageFormatKnown(Format)) {
        FError = "the format " + GUIDToString(Format) + " is not made";
        return;
    }
    const bool file = Format == WiaImgFmt_BMP;
    const int bits = BitmapBits(Page);
    const int colours = bits <= 8 ? 1 << bits : 0;
    const size_t fileHead = file ? 14 : 0, head = fileHead + 40 + static_cast<size_t>(colours) * 4;
    const int64_t stride = BitmapStride(Page);
    if (w > INT32_MAX || h > INT32_MAX || stride > (kMaxPageBytes - static_cast<int64_t>(head)) / h) {
        FError = "a bitmap of " + std::to_string(w) + " x " + std::to_string(h) + " pixels is too large to send";
        return;
    }
    FSize = static_cast<int64_t>(head) + stride * h;
    FHead.assign(head, 0);
    if (file) {
        FHead[0] = 'B';
        FHead[1] = 'M';
        Put32(FHead, 2, static_cast<uint32_t>(FSize));
        Put32(FHead, 10, static_cast<uint32_t>(head));
    }
    const size_t i = fileHead;
    Put32(FHead, i, 40);
    Put32(FHead, i + 4, static_cast<uint32_t>(w));
    Put32(FHead, i + 8, static_cast<uint32_t>(h));  // bottom-up
    Put16(FHead, i + 12, 1);
    Put16(FHead, i + 14, static_cast<uint16_t>(bits));
    Put32(FHead, i + 20, static_cast<uint32_t>(stride * h));
    Put32(FHead, i + 24, static_cast<uint32_t>(PelsPerMeter(Page.XRes)));
    Put32(FHead, i + 28, static_cast<uint32_t>(PelsPerMeter(Page.YRes)));
    Put32(FHead, i + 32, static_cast<uint32_t>(colours));
    for (int c = 0; c < colours; ++c) {
        const uint8_t v = static_cast<uint8_t>(c * 255 / (colours - 1));
        const size_t at = i + 40 + static_cast<size_t>(c) * 4;
        FHead[at] = FHead[at + 1] = FHead[at + 2] = v;
    }
    FRowsLeft = static_cast<int>(h);
    FRow.assign(static_cast<size_t>(stride), 0);
    FRowAt = FRow.size();
}

void TPageBytes::MakeRow()
{
    const int y = --FRowsLeft;
    const TRawPage& p = FPage;
    std::fill(FRow.begin(), FRow.end(), 0);
    if (BitmapBits(p) == 1) {
        // SANE's 1 is black; the palette's index 1 is white.
        const uint8_t* r = p.Rows.data() + static_cast<size_t>(y) * static_cast<size_t>(p.Params.bytes_per_line);
        const size_t n = (static_cast<size_t>(Width(p)) + 7) / 8;
        for (size_t i = 0; i < n; ++i)
            FRow[i] = static_cast<uint8_t>(~r[i]);
        if (const int spare = Width(p) % 8)
            FRow[n - 1] &= static_cast<uint8_t>(0xFF << (8 - spare));
    } else {
        Samples8(p, y, FRow.data());
        if (Rgb(p))
            for (size_t x = 0; x < static_cast<size_t>(Width(p)); ++x)
                std::swap(FRow[3 * x], FRow[3 * x + 2]);
    }
    FRowAt = 0;
}

size_t TPageBytes::Next(uint8_t* Out, size_t Max)
{
    size_t n = 0;
    while (n < Max) {
        if (FHeadAt < FHead.size()) {
            const size_t k = std::min(Max - n, FHead.size() - FHeadAt);
            std::memcpy(Out + n, FHead.data() + FHeadAt, k);
            FHeadAt += k;
            n += k;
            continue;
        }
        if (FRowAt == FRow.size()) {
            if (FRowsLeft == 0)
                break;
            MakeRow();
        }
        const size_t k = std::min(Max - n, FRow.size() - FRowAt);
        std::memcpy(Out + n, FRow.data() + FRowAt, k);
        FRowAt += k;
        n += k;
    }
    return n;
}

}  // namespace kxwiasane
