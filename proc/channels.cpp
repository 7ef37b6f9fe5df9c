// Channel extraction, permutation, shift and row byte-order swaps.
#include "proc/channels.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "proc/colorspace.h"
#include "proc/resample_rows.h"

namespace Kestrixproc {

namespace {

using detail::Report;

bool IsRGBImage(TKXBitmap* Bitmap)
{
    return Bitmap && !Bitmap->IsEmpty() && Bitmap->GetPixelFormat() == kx24RGB && Bitmap->GetWidth() > 0 &&
           Bitmap->GetHeight() > 0;
}

// One pass over Source writing up to three grey images; Grey(pixel) gives their levels.
// The destinations are re-allocated first, so a destination that is the source itself
// reads from a copy.
template <class GreyFn>
void ExtractGrey(TKXBitmap* Source, std::array<TKXBitmap*, 3> Dest, GreyFn Grey, const TKXProgressEvent& OnProgress,
                 TObject* Sender)
{
    std::unique_ptr<TKXBitmap> copy;
    for (TKXBitmap* d : Dest)
        if (d == Source && !copy) {
            copy = std::make_unique<TKXBitmap>();
            copy->Assign(Source);
        }
    TKXBitmap* src = copy ? copy.get() : Source;
    const int w = src->GetWidth(), h = src->GetHeight();
    for (TKXBitmap* d : Dest)
        if (d)
            d->Allocate(w, h, kx24RGB);
    TKXAccessGuard readOnly(src, kxdRead);
    // Two destinations may be one image: each row pointer is taken right before its use.
    std::vector<TRGB> srcRow(static_cast<size_t>(w));
    std::vector<std::array<uint8_t, 3>> levels(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        std::memcpy(srcRow.data(), src->GetScanLine(y), sizeof(TRGB) * static_cast<size_t>(w));
        for (int x = 0; x < w; ++x)
            levels[x] = Grey(srcRow[x]);
        for (int k = 0; k < 3; ++k) {
            if (!Dest[k])
                continue;
            TRGB* out = reinterpret_cast<TRGB*>(Dest[k]->GetScanLine(y));
            for (int x = 0; x < w; ++x) {
                const uint8_t v = levels[x][k];
                out[x] = CreateRGB(v, v, v);
            }
        }
        Report(OnProgress, Sender, y * (100.0 / h));
    }
}

// Trunc(Component / Scale x 255) of the HSV channels.
uint8_t HSVLevel(int Component, double Scale) { return static_cast<uint8_t>(blimit(static_cast<int>(Component / Scale * 255))); }

std::array<uint8_t, 3> HSVLevels(TRGB c)
{
    int h, s, v;
    RGB2HSV(c, h, s, v);
    return {HSVLevel(h, 359), HSVLevel(s, 99), HSVLevel(v, 99)};
}

// Byte Index of a pixel in memory order (0 blue, 1 green, 2 red).
uint8_t ByteOf(const TRGB& c, int Index) { return reinterpret_cast<const uint8_t*>(&c)[Index]; }

}  // namespace

std::unique_ptr<TKXBitmap> _GetRGBChannel(TKXBitmap* Bitmap, int Channel, const TKXProgressEvent& OnProgress,
                                          TObject* Sender)
{
    if (!IsRGBImage(Bitmap))
        return nullptr;
    const int ch = ilimit(Channel, 0, 2);
    auto result = std::make_unique<TKXBitmap>();
    ExtractGrey(
        Bitmap, {result.get(), nullptr, nullptr},
        [ch](TRGB c) { return std::array<uint8_t, 3>{ByteOf(c, ch), 0, 0}; }, OnProgress, Sender);
    return result;
}

std::unique_ptr<TKXBitmap> _GetHSVChannel(TKXBitmap* Bitmap, int Channel, const TKXProgressEvent& OnProgress,
                                          TObject* Sender)
{
    if (!IsRGBImage(Bitmap))
        return nullptr;
    const int ch = Channel >= 0 && Channel <= 2 ? Channel : 0;
    auto result = std::make_unique<TKXBitmap>();
    ExtractGrey(
        Bitmap, {result.get(), nullptr, nullptr},
        [ch](TRGB c) { return std::array<uint8_t, 3>{HSVLevels(c)[ch], 0, 0}; }, OnProgress, Sender);
    return result;
}

void _GetRGBChannelAll(TKXBitmap* Bitmap, TKXBitmap* RedBitmap, TKXBitmap* GreenBitmap, TKXBitmap* BlueBitmap,
                       const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!IsRGBImage(Bitmap))
        return;
    ExtractGrey(
        Bitmap, {RedBitmap, GreenBitmap, BlueBitmap},
        [](TRGB c) { return std::array<uint8_t, 3>{c.r, c.g, c.b}; }, OnProgress, Sender);
}

void _GetHSVChannelAll(TKXBitmap* Bitmap, TKXBitmap* HueBitmap, TKXBitmap* SatBitmap, TKXBitmap* ValBitmap,
                       const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!IsRGBImage(Bitmap))
        return;
    ExtractGrey(Bitmap, {HueBitmap, SatBitmap, ValBitmap}, HSVLevels, OnProgress, Sender);
}

void _DisposeChannels(TKXBitmap* Bitmap, const std::string& Order, const TKXProgressEvent& OnProgress,
                      TObject* Sender)
{
    if (!IsRGBImage(Bitmap) || Order.size() < 3)
        return;
    int from[3];
    for (int i = 0; i < 3; ++i) {
        switch (Order[i]) {
        case 'B': case 'b': from[i] = 0; break;
        case 'G': case 'g': from[i] = 1; break;
        case 'R': case 'r': from[i] = 2; break;
        default: return;
        }
    }
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    for (int y = 0; y < h; ++y) {
        uint8_t* p = Bitmap->GetScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const uint8_t s[3] = {p[0], p[1], p[2]};
            p[0] = s[from[0]];
            p[1] = s[from[1]];
            p[2] = s[from[2]];
        }
        Report(OnProgress, Sender, static_cast<double>(y) / h * 100);
    }
}

void KXShift(TKXBitmap* Bitmap, int DX, int DY, int Channel, int Fill, const TKXProgressEvent& OnProgress,
             TObject* Sender)
{
    if (!IsRGBImage(Bitmap) || Channel < 0 || Channel > 2)
        return;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    const bool clampToImage = Fill < 0;
    const uint8_t fillByte = static_cast<uint8_t>(Fill & 0xFF);
    TKXBitmap tmp(w, h, kx24RGB);
    {
        TKXAccessGuard readOnly(Bitmap, kxdRead);
        // Both the pixel's own row and the shifted source row are needed: copy them out, since
        // a file-kept image has one valid row pointer at a time.
        const size_t rowBytes = sizeof(TRGB) * static_cast<size_t>(w);
        std::vector<TRGB> own(static_cast<size_t>(w)), shifted(static_cast<size_t>(w));
        for (int y = 0; y < h; ++y) {
            std::memcpy(own.data(), Bitmap->GetScanLine(y), rowBytes);
            int64_t sy = int64_t(y) - DY;
            if (clampToImage)
                sy = sy < 0 ? 0 : (sy >= h ? h - 1 : sy);
            const bool rowInside = sy >= 0 && sy < h;
            if (rowInside)
                std::memcpy(shifted.data(), Bitmap->GetScanLine(static_cast<int>(sy)), rowBytes);
            TRGB* out = reinterpret_cast<TRGB*>(tmp.GetScanLine(y));
            for (int x = 0; x < w; ++x) {
                int64_t sx = int64_t(x) - DX;
                if (clampToImage)
                    sx = sx < 0 ? 0 : (sx >= w ? w - 1 : sx);
                out[x] = own[x];
                reinterpret_cast<uint8_t*>(&out[x])[Channel] =
                    rowInside && sx >= 0 && sx < w ? ByteOf(shifted[static_cast<size_t>(sx)], Channel) : fillByte;
            }
            Report(OnProgress, Sender, static_cast<double>(y) * 100 / h);
        }
    }
    Bitmap->AssignImage(&tmp);
}

void _CopyBGR_RGB(TRGB* Dest, const TRGB* Source, int Count)
{
    for (int i = 0; i < Count; ++i) {
        const TRGB s = Source[i];
        Dest[i].b = s.r;
        Dest[i].g = s.g;
        Dest[i].r = s.b;
    }
}

void _CopyBGR_RGB48(TRGB48* Dest, const TRGB48* Source, int Count)
{
    for (int i = 0; i < Count; ++i) {
        const TRGB48 s = Source[i];
        Dest[i].r = s.b;
        Dest[i].g = s.g;
        Dest[i].b = s.r;
    }
}

void _BGR2RGB(TRGB* Row, int Count) { _CopyBGR_RGB(Row, Row, Count); }
void _RGB2BGR(TRGB* Row, int Count) { _CopyBGR_RGB(Row, Row, Count); }
void _BGR2RGB48(TRGB48* Row, int Count) { _CopyBGR_RGB48(Row, Row, Count); }

}  // namespace Kestrixproc
