// Images to packed DIBs, bit copies, clearing through a mask, and the platform bitmap and
// colour table helpers of the clipboard operations.
#include "proc/clipboard.h"

#include <algorithm>
#include <cstring>

#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/dib.h"

namespace Kestrixproc {

const char* const KXRAWCLIPFORMAT_NAME = "application/x-kestrix-raw-format";
const char* const KXDIBCLIPFORMAT_NAME = "image/bmp";

namespace {
namespace clipboard {

void PutLE32(uint8_t* P, uint32_t V)
{
    for (int i = 0; i < 4; ++i)
        P[i] = static_cast<uint8_t>(V >> (8 * i));
}

}  // namespace clipboard
}  // namespace

std::vector<uint8_t> _CopyBitmaptoDIBEx(TKXBaseBitmap* Bitmap, int x1, int y1, int x2, int y2)
{
    if (!Bitmap)
        return {};
    const TKXPixelFormat f = Bitmap->GetPixelFormat();
    if (f != kx1g && f != kx8p && f != kx8g && f != kx24RGB) {
        auto* image = dynamic_cast<TKXBitmap*>(Bitmap);
        if (!image || f == kxnull)
            return {};
        TKXBitmap temp;
        temp.Assign(image);
        if (temp.IsEmpty())
            return {};
        temp.ConvertToPixelFormat(kx24RGB);
        return _CopyBitmaptoDIBEx(&temp, x1, y1, x2, y2);
    }
    const int64_t width = Bitmap->GetWidth(), height = Bitmap->GetHeight();
    const int64_t rx2 = x2 == 0 ? width : std::min<int64_t>(x2, width);
    const int64_t ry2 = y2 == 0 ? height : std::min<int64_t>(y2, height);
    const int64_t rx1 = std::max(x1, 0), ry1 = std::max(y1, 0);
    const int64_t w = rx2 - rx1, h = ry2 - ry1;
    if (w <= 0 || h <= 0)
        return {};
    const int bits = f == kx1g ? 1 : f == kx24RGB ? 24 : 8;
    const int64_t rowLen = KXDibRowLen(w, bits);
    const int64_t tableEntries = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    std::vector<uint8_t> dib(static_cast<size_t>(40 + tableEntries * 4 + rowLen * h + 4), 0);

    TKXDibInfoHeader hd;
    hd.biWidth = static_cast<int32_t>(w);
    hd.biHeight = static_cast<int32_t>(h);
    hd.biBitCount = static_cast<uint16_t>(bits);
    std::memcpy(dib.data(), &hd, 40);
    uint8_t* table = dib.data() + 40;
    if (bits == 1) {
        std::memset(table + 4, 0xFF, 4);
    } else if (f == kx8g) {
        for (int i = 0; i < 256; ++i)
            std::memset(table + 4 * i, i, 3);
    } else if (f == kx8p) {
        const int n = std::clamp(Bitmap->GetPaletteLen(), 0, 256);
        for (int i = 0; i < n; ++i) {
            const TRGB c = Bitmap->GetPalette(i);
            table[4 * i] = c.b;
            table[4 * i + 1] = c.g;
            table[4 * i + 2] = c.r;
        }
    }
    uint8_t* rows = table + tableEntries * 4;
    const TKXAccessGuard guard(Bitmap, kxdRead);
    for (int64_t y = ry2 - 1, i = 0; y >= ry1; --y, ++i) {
        const uint8_t* s = Bitmap->GetScanLine(static_cast<int>(y));
        if (!s)
            continue;
        uint8_t* d = rows + rowLen * i;
        if (bits == 1)
            Kxcoreutils::pixels::CopyBits(s, rx1, d, 0, w);
        else
            std::memcpy(d, s + rx1 * (bits / 8), static_cast<size_t>(w * (bits / 8)));
    }
    return dib;
}

std::vector<uint8_t> KXDibToBMPFile(const std::vector<uint8_t>& Dib)
{
    if (Dib.size() < 40)
        return {};
    TKXDibInfoHeader h;
    std::memcpy(&h, Dib.data(), 40);
    const int64_t entries = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : int64_t(1) << h.biBitCount) : 0;
    const int64_t offBits = std::min<int64_t>(14 + h.biSize + 4 * entries, 14 + int64_t(Dib.size()));
    std::vector<uint8_t> file(14);
    file[0] = 'B';
    file[1] = 'M';
    clipboard::PutLE32(file.data() + 2, static_cast<uint32_t>(14 + Dib.size()));
    clipboard::PutLE32(file.data() + 10, static_cast<uint32_t>(offBits));
    file.insert(file.end(), Dib.begin(), Dib.end());
    return file;
}

void _CopyBits(uint8_t* Dest, const uint8_t* Source, int DestBitPos, int SrcBitPos, int BitCount, int SourceBytes)
{
    if (!Dest || !Source || BitCount < 1 || DestBitPos < 0 || SrcBitPos < 0)
        return;
    // The readable bits, counted from the byte holding SrcBitPos.
    const int64_t first = SrcBitPos / 8, offset = SrcBitPos % 8;
    const int64_t readable = std::max<int64_t>(int64_t(SourceBytes) * 8 - offset, 0);
    const int64_t n = std::min<int64_t>(BitCount, readable);
    if (n > 0)
        Kxcoreutils::pixels::CopyBits(Source + first, offset, Dest, DestBitPos, n);
    if (n < BitCount)
        Kxcoreutils::pixels::SetBits(Dest, int64_t(DestBitPos) + n, BitCount - n, false);
}

void _ClearSelMaskEx(TKXBitmap* Bitmap, TKXMask* Mask, TColor Background)
{
    if (!Bitmap || !Mask || Mask->IsEmpty() || Bitmap->IsEmpty())
        return;
    // The mask's box limited to the image.
    const int64_t x1 = std::max<int64_t>(Mask->X1, 0), y1 = std::max<int64_t>(Mask->Y1, 0);
    const int64_t x2 = std::min<int64_t>(Mask->X2, Bitmap->GetWidth() - 1);
    const int64_t y2 = std::min<int64_t>(Mask->Y2, Bitmap->GetHeight() - 1);
    if (x2 < x1 || y2 < y1)
        return;
    TKXBitmap fill(static_cast<int>(x2 - x1 + 1), static_cast<int>(y2 - y1 + 1), Bitmap->GetPixelFormat());
    // The copy brings the palette along, so a kx8p fill means the same colours.
    Bitmap->CopyRectTo(&fill, static_cast<int>(x1), static_cast<int>(y1), 0, 0, fill.GetWidth(), fill.GetHeight());
    for (int i = 0; i < std::min(Bitmap->GetPaletteLen(), fill.GetPaletteLen()); ++i)
        fill.SetPalette(i, Bitmap->GetPalette(i));
    fill.Fill(Background);
    // The source lies at the box corner: the mask copies pixel (x, y) from (x - x1, y - y1).
    const int32_t mx1 = Mask->X1, my1 = Mask->Y1;
    Mask->X1 = static_cast<int32_t>(x1);
    Mask->Y1 = static_cast<int32_t>(y1);
    Mask->CopyKXBitmap(Bitmap, &fill, false, true, false);
    Mask->X1 = mx1;
    Mask->Y1 = my1;
}

void _CopyBitmapRect(TBitmap* Source, TBitmap* Dest, int x1, int y1, int x2, int y2)
{
    if (!Source || !Dest || Source == Dest)
        return;
    const int64_t sw = Source->GetWidth(), sh = Source->GetHeight();
    const int64_t rx2 = x2 == 0 || x2 > sw ? sw : x2, ry2 = y2 == 0 || y2 > sh ? sh : y2;
    const int64_t rx1 = std::max(x1, 0), ry1 = std::max(y1, 0);
    const int64_t w = std::max<int64_t>(rx2 - rx1, 0), h = std::max<int64_t>(ry2 - ry1, 0);
    Dest->SetPixelFormat(Source->GetPixelFormat());
    Dest->SetSize(static_cast<int>(w), static_cast<int>(h));
    if (w == 0 || h == 0)
        return;
    const TPixelFormat f = Source->GetPixelFormat();
    if (f == pf1bit) {
        const auto palette = Source->GetPaletteEntries();
        Dest->SetPaletteEntries(0, palette.data(), static_cast<int>(palette.size()));
    }
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* s = Source->ScanLine(static_cast<int>(ry1 + y));
        uint8_t* d = Dest->ScanLine(static_cast<int>(y));
        if (f == pf24bit)
            std::memcpy(d, s + rx1 * 3, static_cast<size_t>(w * 3));
        else if (f == pf1bit)
            _CopyBits(d, s, 0, static_cast<int>(rx1), static_cast<int>(w), static_cast<int>(Source->RowBytes()));
    }
}

void KXCopyBitmap(TBitmap* Source, TBitmap* Dest)
{
    if (!Source || !Dest || Source == Dest)
        return;
    if (Source->Empty()) {
        Dest->SetPixelFormat(Source->GetPixelFormat());
        Dest->SetSize(1, 1);
        return;
    }
    Dest->Assign(Source);
}

std::unique_ptr<TBitmap> KXCloneBitmap(TBitmap* Source)
{
    auto b = std::make_unique<TBitmap>();
    KXCopyBitmap(Source, b.get());
    return b;
}

bool _BitmapCompareX(TBitmap* A, TBitmap* B)
{
    if (!A || !B || A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight())
        return false;
    if (A->RowBytes() != B->RowBytes())
        return false;
    for (int y = 0; y < A->GetHeight(); ++y)
        if (std::memcmp(A->ScanLine(y), B->ScanLine(y), static_cast<size_t>(A->RowBytes())) != 0)
            return false;
    return true;
}

bool _BitmapCompareXEx(TKXBitmap* A, TKXBitmap* B)
{
    if (!A || !B || A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight() ||
        A->GetHasAlphaChannel() != B->GetHasAlphaChannel())
        return false;
    if (A == B)
        return true;
    const auto rowsEqual = [](TKXBitmap* P, TKXBitmap* Q) {
        if (P->GetRowLen() != Q->GetRowLen())
            return false;
        const TKXAccessGuard gp(P, kxdRead), gq(Q, kxdRead);
        // A row of a file-kept image stays valid only until the next row of that image.
        std::vector<uint8_t> row(static_cast<size_t>(P->GetRowLen()));
        for (int y = 0; y < P->GetHeight(); ++y) {
            const uint8_t* p = P->GetScanLine(y);
            if (!p)
                return false;
            std::memcpy(row.data(), p, row.size());
            const uint8_t* q = Q->GetScanLine(y);
            if (!q || std::memcmp(row.data(), q, row.size()) != 0)
                return false;
        }
        return true;
    };
    if (!rowsEqual(A, B))
        return false;
    return !A->GetHasAlphaChannel() || rowsEqual(A->GetAlphaChannel(), B->GetAlphaChannel());
}

std::vector<TPaletteEntry> _CreateWinPalette(const TRGB* Palette, int Count)
{
    std::vector<TPaletteEntry> out;
    if (!Palette)
        return out;
    const int n = std::clamp(Count, 0, 256);
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out.push_back(TPaletteEntry{Palette[i].r, Palette[i].g, Palette[i].b, 0});
    return out;
}

}  // namespace Kestrixproc
