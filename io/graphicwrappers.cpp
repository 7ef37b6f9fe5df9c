// The format wrappers of the picture framework and their registration.
#include "io/graphicwrappers.h"

#include <cstring>

#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "proc/clipboard.h"
#include "proc/dibimport.h"

namespace {

template <class T>
std::unique_ptr<TGraphic> Make()
{
    return std::make_unique<T>();
}

}  // namespace

#define KX_GRAPHIC_INFO(Name) const TGraphicClassInfo Name::ClassInfo{#Name, &Make<Name>}
KX_GRAPHIC_INFO(TKXGraphicBase);
KX_GRAPHIC_INFO(TKXTIFFImage);
KX_GRAPHIC_INFO(TKXGIFImage);
KX_GRAPHIC_INFO(TKXJpegImage);
KX_GRAPHIC_INFO(TKXPCXImage);
KX_GRAPHIC_INFO(TKXBMPImage);
KX_GRAPHIC_INFO(TKXICOImage);
KX_GRAPHIC_INFO(TKXPNGImage);
KX_GRAPHIC_INFO(TKXTGAImage);
KX_GRAPHIC_INFO(TKXPXMImage);
KX_GRAPHIC_INFO(TKXJP2Image);
KX_GRAPHIC_INFO(TKXJ2KImage);
#undef KX_GRAPHIC_INFO

TKXGraphicBase::TKXGraphicBase() : TKXGraphicBase(0) {}

TKXGraphicBase::TKXGraphicBase(int FileType)
    : FBitmap(std::make_unique<TKXBitmap>()), FIO(std::make_unique<TKestrixIO>()), FFileType(FileType)
{
    FIO->SetAttachedKXBitmap(FBitmap.get());
}

TKXGraphicBase::~TKXGraphicBase()
{
    FIO.reset();
    FBitmap.reset();
}

void TKXGraphicBase::Assign(TObject* Source)
{
    if (auto* g = dynamic_cast<TKXGraphicBase*>(Source)) {
        if (g != this)
            FBitmap->Assign(g->FBitmap.get());
        Changed();
        return;
    }
    TBitmap* b = dynamic_cast<TBitmap*>(Source);
    if (auto* bg = dynamic_cast<TBitmapGraphic*>(Source))
        b = bg->GetBitmap();
    if (!b) {
        TGraphic::Assign(Source);
        return;
    }
    if (b->GetPixelFormat() != pf24bit && b->GetPixelFormat() != pf1bit)
        b->SetPixelFormat(pf24bit);
    FBitmap->CopyFromTBitmap(b);
    Changed();
}

void TKXGraphicBase::Draw(TCanvas* Canvas, const TRect& Rect)
{
    if (Canvas)
        FBitmap->RenderToCanvas(Canvas, Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top, Filter,
                                1.0);
}

int TKXGraphicBase::GetWidth() const { return FBitmap->GetWidth(); }
int TKXGraphicBase::GetHeight() const { return FBitmap->GetHeight(); }
void TKXGraphicBase::SetWidth(int Value) { FBitmap->SetWidth(Value); }
void TKXGraphicBase::SetHeight(int Value) { FBitmap->SetHeight(Value); }

void TKXGraphicBase::LoadFromStream(TStream* Stream)
{
    if (!FIO)
        return;
    FIO->LoadFromStreamFormat(Stream, FFileType);
    if (FIO->Aborting)
        throw EReadError("The picture cannot be read");
    Changed();
}

void TKXGraphicBase::SaveToStream(TStream* Stream)
{
    if (!FIO)
        return;
    FIO->SaveToStream(Stream, FFileType);
    if (FIO->Aborting)
        throw EWriteError("The picture cannot be written");
}

void TKXGraphicBase::WriteData(TStream* Stream)
{
    TMemoryStream data;
    if (!FBitmap->IsEmpty())
        SaveToStream(&data);
    if (data.GetSize() > INT32_MAX)
        throw EWriteError("The picture is too large for the stream form");
    const int64_t n = data.GetSize();
    const uint8_t size[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    Stream->WriteBuffer(size, 4);
    if (n > 0)
        Stream->WriteBuffer(data.Memory(), n);
}

void TKXGraphicBase::ReadData(TStream* Stream)
{
    uint8_t size[4];
    if (Stream->Read(size, 4) != 4)
        return;
    const int32_t n = int32_t(uint32_t(size[0]) | uint32_t(size[1]) << 8 | uint32_t(size[2]) << 16 |
                              uint32_t(size[3]) << 24);
    const int64_t start = Stream->GetPosition();
    if (n <= 0 || n > Stream->GetSize() - start)
        return;
    // The image is read from its own block, so no reader goes past it.
    TMemoryStream block;
    block.SetSize(n);
    Stream->ReadBuffer(block.Memory(), n);
    block.SetPosition(0);
    LoadFromStream(&block);
}

void TKXGraphicBase::LoadFromClipboardFormat(uint16_t Format, const void* Data, int64_t Size)
{
    if (Format != CF_DIB || !Data || Size <= 0)
        return;
    if (Kestrixproc::_CopyDIB2BitmapEx(Data, Size, FBitmap.get()) != 0)
        Changed();
}

void TKXGraphicBase::SaveToClipboardFormat(uint16_t& Format, std::vector<uint8_t>& Data)
{
    Data = Kestrixproc::_CopyBitmaptoDIBEx(FBitmap.get(), 0, 0, 0, 0);
    Format = CF_DIB;
}

namespace Kxcoreutils {

namespace {

struct TRegistration {
    const char* Extensions;
    const char* Description;
    TGraphicClass Class;
};

const TRegistration kRegistrations[] = {
    {"TIF;TIFF;FAX;G3N;G3F", "TIFF Bitmap", &TKXTIFFImage::ClassInfo},
    {"GIF", "CompuServe Bitmap", &TKXGIFImage::ClassInfo},
    {"JPG;JPEG;JPE", "JPEG Bitmap", &TKXJpegImage::ClassInfo},
    {"PCX", "PaintBrush", &TKXPCXImage::ClassInfo},
    {"DIB;RLE", "Windows Bitmap", &TKXBMPImage::ClassInfo},
    {"PNG", "Portable Network Graphics", &TKXPNGImage::ClassInfo},
    {"TGA;TARGA;VDA;ICB;VST;PIX", "Targa Bitmap", &TKXTGAImage::ClassInfo},
    {"PXM;PPM;PGM;PBM", "Portable Pixmap, GreyMap, BitMap", &TKXPXMImage::ClassInfo},
    {"JP2", "JPEG2000", &TKXJP2Image::ClassInfo},
    {"J2K;JPC;J2C", "JPEG2000 Code Stream", &TKXJ2KImage::ClassInfo},
};

}  // namespace

void KXRegisterFormats()
{
    for (const TRegistration& r : kRegistrations) {
        std::string ext;
        for (const char* p = r.Extensions;; ++p) {
            if (*p == ';' || *p == 0) {
                TPicture::RegisterFileFormat(ext, r.Description, r.Class);
                ext.clear();
                if (*p == 0)
                    break;
            } else {
                ext += *p;
            }
        }
    }
}

void KXUnregisterFormats()
{
    for (const TRegistration& r : kRegistrations) {
        try {
            TPicture::UnregisterGraphicClass(r.Class);
        } catch (...) {
        }
    }
}

}  // namespace Kxcoreutils
