// The platform bitmap over QImage, with a packed raster of its own for 4-bit pixels.
#include "platform/bitmap.h"

#include <algorithm>
#include <cstring>

#include "platform/exceptions.h"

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
    const int palSize = PaletteSizeFor(Format);
    if (static_cast<int>(FPalette.size()) != palSize) {
        FPalette.assign(palSize, TPaletteEntry{});
        if (Format == pf1bit)
            FPalette[1] = {255, 255, 255, 0};
    }
    if (Format == pf4bit) {
        const int64_t row = ((int64_t(Width) * 4 + 31) / 32) * 4;
        std::vector<uint8_t> packed(static_cast<size_t>(row * Height), 0);
        if (FFormat == pf4bit) {
            const int64_t oldRow = RowBytes();
            for (int y = 0; y < std::min(Height, FHeight); ++y)
                std::memcpy(packed.data() + row * y, FPacked.data() + oldRow * y,
                            static_cast<size_t>(std::min(row, oldRow)));
        }
        FPacked.swap(packed);
        FImage = QImage();
    } else {
        QImage img;
        if (Width > 0 && Height > 0) {
            img = QImage(Width, Height, QtFormat(Format));
            if (img.isNull())
                throw EOutOfMemory("Out of memory for a " + std::to_string(Width) + " x " +
                                   std::to_string(Height) + " bitmap");
            img.fill(0);
            if (FFormat == Format && !FImage.isNull()) {
                const int64_t n = std::min<int64_t>(img.bytesPerLine(), FImage.bytesPerLine());
                for (int y = 0; y < std::min(Height, FHeight); ++y)
                    std::memcpy(img.scanLine(y), FImage.constScanLine(y), static_cast<size_t>(n));
            }
        }
        FImage = std::move(img);
        FPacked.clear();
    }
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
    // Convert the pixels through 32-bit RGB.
    const QImage rgb = ToQImage().convertToFormat(QImage::Format_RGB32);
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
