// The platform bitmap over QImage, with a packed raster of its own for 4-bit pixels.
#include "platform/bitmap.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "platform/canvas.h"

#include "platform/exceptions.h"
#include "platform/system.h"

namespace {

// Pixels of bitmaps of a large page or more come from SystemImage. Its block's size sits
// in a header before the rows.
constexpr int64_t kLargeBitmap = int64_t(2) << 20;
constexpr int64_t kBlockHeader = 64;

void FreeLargeBlock(void* Base)
{
    int64_t total = 0;
    std::memcpy(&total, Base, sizeof total);
    platform::SystemFree(Base, total);
}

// One loop for both builds below: with nothing aliased the compiler vectorizes it.
inline void BGR24ToRGB32Loop(const uint8_t* __restrict Src, uint32_t* __restrict Dst, int Count)
{
    for (int x = 0; x < Count; ++x, Src += 3)
        Dst[x] = 0xFF000000u | uint32_t(Src[2]) << 16 | uint32_t(Src[1]) << 8 | Src[0];
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void BGR24ToRGB32Avx2(const uint8_t* Src, uint32_t* Dst, int Count)
{
    BGR24ToRGB32Loop(Src, Dst, Count);
}

const bool gBGR24Avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

void BGR24ToRGB32(const uint8_t* Src, uint32_t* Dst, int Count)
{
#if defined(__x86_64__) || defined(__i386__)
    if (gBGR24Avx2) {
        BGR24ToRGB32Avx2(Src, Dst, Count);
        return;
    }
#endif
    BGR24ToRGB32Loop(Src, Dst, Count);
}

QImage::Format TBitmap::QtFormat(TPixelFormat Format)
{
    switch (Format) {
    case pf1bit: return QImage::Format_Mono;
    case pf8bit: return QImage::Format_Indexed8;
    case pf15bit: return QImage::Format_RGB555;
    case pf16bit: return QImage::Format_RGB16;
    case pf24bit: return QImage::Format_BGR888;
    case pf4bit: return QImage::Format_Invalid;
    default: return QImage::Format_RGB32;
    }
}

int TBitmap::PaletteSizeFor(TPixelFormat Format)
{
    switch (Format) {
    case pf1bit: return 2;
    case pf4bit: return 16;
    case pf8bit: return 256;
    default: return 0;
    }
}

int TBitmap::BitsFor(TPixelFormat Format)
{
    switch (Format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    default: return 32;
    }
}

std::vector<TPaletteEntry> TBitmap::DefaultPalette(TPixelFormat Format)
{
    std::vector<TPaletteEntry> pal(PaletteSizeFor(Format));
    if (Format == pf1bit) {
        pal[1] = {255, 255, 255, 0};
    } else if (Format == pf4bit) {
        static const uint8_t vga[16][3] = {
            {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
        for (int i = 0; i < 16; ++i)
            pal[i] = {vga[i][0], vga[i][1], vga[i][2], 0};
    } else if (Format == pf8bit) {
        // A colour cube first (index 0 black, so zeroed pixels stay black), then greys
        // between its levels.
        int i = 0;
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    pal[i++] = {uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51), 0};
        for (int k = 1; i < 256; ++k) {
            const auto v = uint8_t(k * 255 / 41);
            pal[i++] = {v, v, v, 0};
        }
    }
    return pal;
}

int64_t TBitmap::RowBytes() const
{
    if (FFormat == pf4bit)
        return ((int64_t(FWidth) * 4 + 31) / 32) * 4;
    return FImage.isNull() ? 0 : FImage.bytesPerLine();
}

uint8_t* TBitmap::ScanLine(int Row)
{
    if (Row < 0 || Row >= FHeight)
        return nullptr;
    if (FFormat == pf4bit)
        return FPacked.data() + RowBytes() * Row;
    return FImage.scanLine(Row);
}

const uint8_t* TBitmap::ScanLine(int Row) const
{
    return const_cast<TBitmap*>(this)->ScanLine(Row);
}

void TBitmap::SyncColorTable()
{
    if (FFormat != pf1bit && FFormat != pf8bit)
        return;
    QList<QRgb> table;
    table.reserve(static_cast<qsizetype>(FPalette.size()));
    for (const auto& e : FPalette)
        table.push_back(qRgb(e.Red, e.Green, e.Blue));
    FImage.setColorTable(table);
}

void TBitmap::Reallocate(int Width, int Height, TPixelFormat Format)
{
    Width = std::max(Width, 0);
    Height = std::max(Height, 0);
    // Sizes are checked before anything changes, so a refused size leaves the bitmap as it was.
    const int64_t row = ((int64_t(Width) * BitsFor(Format) + 31) / 32) * 4;
    if (row > INT32_MAX || row * Height > MaxBytes)
        throw EOutOfMemory("Out of memory for a " + std::to_string(Width) + " x " +
                           std::to_string(Height) + " bitmap");
    // Only the pixels the old and new rows share are kept: the old rows' padding may hold
    // anything a caller wrote over whole rows, and new pixels must be zero.
    const bool keep = Format == FFormat;
    const int keepRows = keep ? std::min(Height, FHeight) : 0;
    const int64_t keepBits = int64_t(std::min(Width, FWidth)) * BitsFor(Format);
    const auto copyKept = [&](uint8_t* dst, const uint8_t* src) {
        std::memcpy(dst, src, static_cast<size_t>(keepBits / 8));
        if (keepBits % 8) {
            const auto mask = static_cast<uint8_t>(0xFF00 >> (keepBits % 8));
            dst[keepBits / 8] = static_cast<uint8_t>(src[keepBits / 8] & mask);
        }
    };

    if (Format == pf4bit) {
        std::vector<uint8_t> packed;
        try {
            packed.assign(static_cast<size_t>(row * Height), 0);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory("Out of memory for a " + std::to_string(Width) + " x " +
                               std::to_string(Height) + " bitmap");
        }
        const int64_t oldRow = RowBytes();
        for (int y = 0; y < keepRows; ++y)
            copyKept(packed.data() + row * y, FPacked.data() + oldRow * y);
        FPacked.swap(packed);
        FImage = QImage();
    } else {
        QImage img;
        if (Width > 0 && Height > 0) {
            const bool large = row * Height >= kLargeBitmap;
            img = large ? SystemImage(Width, Height, row, QtFormat(Format)) : QImage(Width, Height, QtFormat(Format));
            if (img.isNull())
                throw EOutOfMemory("Out of memory for a " + std::to_string(Width) + " x " +
                                   std::to_string(Height) + " bitmap");
            // Zero bytes, not fill(0): that sets the unused byte of RGB32 pixels to 255.
            if (!large)
                std::memset(img.bits(), 0, static_cast<size_t>(img.sizeInBytes()));
            for (int y = 0; y < keepRows && !FImage.isNull(); ++y)
                copyKept(img.scanLine(y), FImage.constScanLine(y));
        }
        FImage = std::move(img);
        FPacked.clear();
    }
    if (static_cast<int>(FPalette.size()) != PaletteSizeFor(Format))
        FPalette = DefaultPalette(Format);
    FWidth = Width;
    FHeight = Height;
    FFormat = Format;
    SyncColorTable();
}

void TBitmap::SetSize(int Width, int Height)
{
    if (Width == FWidth && Height == FHeight)
        return;
    Reallocate(Width, Height, FFormat);
}

void TBitmap::SetPixelFormat(TPixelFormat Format)
{
    if (Format == FFormat)
        return;
    if (Empty()) {
        Reallocate(FWidth, FHeight, Format);
        return;
    }
    // Convert the pixels through 32-bit RGB. The source must own its pixels: ToQImage()
    // only wraps ours, and converting to the format it already has returns that wrapper,
    // whose rows Reallocate frees.
    const QImage rgb = (FFormat == pf4bit ? ToQImage() : FImage).convertToFormat(QImage::Format_RGB32);
    Reallocate(FWidth, FHeight, Format);
    if (Format == pf4bit || Format == pf1bit || Format == pf8bit) {
        // Map to the nearest entry of the (new) colour table.
        for (int y = 0; y < FHeight; ++y) {
            const auto* src = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            uint8_t* dst = ScanLine(y);
            for (int x = 0; x < FWidth; ++x) {
                int best = 0, bestDist = 1 << 30;
                for (int i = 0; i < static_cast<int>(FPalette.size()); ++i) {
                    const int dr = qRed(src[x]) - FPalette[i].Red, dg = qGreen(src[x]) - FPalette[i].Green,
                              db = qBlue(src[x]) - FPalette[i].Blue;
                    const int d = dr * dr + dg * dg + db * db;
                    if (d < bestDist) {
                        bestDist = d;
                        best = i;
                    }
                }
                if (Format == pf8bit) {
                    dst[x] = static_cast<uint8_t>(best);
                } else if (Format == pf4bit) {
                    const int shift = (x & 1) ? 0 : 4;
                    dst[x >> 1] = static_cast<uint8_t>((dst[x >> 1] & ~(0xF << shift)) | (best << shift));
                } else if (best) {
                    dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                }
            }
        }
    } else {
        const QImage conv = rgb.convertToFormat(QtFormat(Format));
        for (int y = 0; y < FHeight; ++y)
            std::memcpy(ScanLine(y), conv.constScanLine(y), static_cast<size_t>(RowBytes()));
    }
}

void TBitmap::SetPaletteEntries(int Start, const TPaletteEntry* Entries, int Count)
{
    for (int i = 0; i < Count; ++i) {
        const int k = Start + i;
        if (k >= 0 && k < static_cast<int>(FPalette.size()))
            FPalette[k] = Entries[i];
    }
    SyncColorTable();
}

void TBitmap::Assign(const TBitmap* Source)
{
    if (!Source || Source == this)
        return;
    FWidth = Source->FWidth;
    FHeight = Source->FHeight;
    FFormat = Source->FFormat;
    FPalette = Source->FPalette;
    FPacked = Source->FPacked;
    FImage = Source->FImage.copy();  // deep: this bitmap's rows are its own
}

QImage TBitmap::ToQImage() const
{
    if (FFormat != pf4bit) {
        if (FImage.isNull())
            return QImage();
        // Wraps the rows read-only: sharing FImage itself would make our next ScanLine detach.
        QImage view(FImage.constBits(), FWidth, FHeight, FImage.bytesPerLine(), FImage.format());
        view.setColorTable(FImage.colorTable());
        return view;
    }
    QImage img(FWidth, FHeight, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (const auto& e : FPalette)
        table.push_back(qRgb(e.Red, e.Green, e.Blue));
    img.setColorTable(table);
    for (int y = 0; y < FHeight; ++y) {
        const uint8_t* src = ScanLine(y);
        uint8_t* dst = img.scanLine(y);
        for (int x = 0; x < FWidth; ++x)
            dst[x] = (x & 1) ? (src[x >> 1] & 0xF) : (src[x >> 1] >> 4);
    }
    return img;
}

// Here, where the canvas type is complete.
TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

TCanvas* TBitmap::GetCanvas()
{
    // The canvas reaches the pixels through ScanLine on every call, so the rows stay ours
    // and a reallocation needs no new canvas.
    if (!FCanvas)
        FCanvas = std::make_unique<TCanvas>(this);
    return FCanvas.get();
}

QImage SystemImage(int Width, int Height, int64_t RowBytes, QImage::Format Format)
{
    if (Width <= 0 || Height <= 0 || RowBytes <= 0 || RowBytes > (INT64_MAX - kBlockHeader) / Height)
        return QImage();
    const int64_t total = kBlockHeader + RowBytes * Height;
    auto* base = static_cast<uint8_t*>(platform::SystemAlloc(total));
    if (!base)
        return QImage();
    std::memcpy(base, &total, sizeof total);
    QImage img(base + kBlockHeader, Width, Height, static_cast<qsizetype>(RowBytes), Format, FreeLargeBlock, base);
    if (img.isNull())
        FreeLargeBlock(base);
    return img;
}
