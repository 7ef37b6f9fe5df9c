// The library's formats as graphic classes of the picture framework: each wrapper holds an
// image and an I/O component attached to it, and loads and saves with the fixed format id
// of its class, so a TPicture (or anything that takes a TGraphic) reads and writes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/coredefs.h"
#include "platform/image.h"

class TKestrixIO;
class TKXBitmap;

class TKXGraphicBase : public TGraphic {
public:
    TKXGraphicBase();
    ~TKXGraphicBase() override;

    static const TGraphicClassInfo ClassInfo;
    TGraphicClass GetGraphicClass() const override { return &ClassInfo; }

    // Another wrapper's image, or a TBitmap's (a TBitmap neither pf24bit nor pf1bit is
    // first converted to pf24bit in place; a bitmap graphic gives its bitmap); anything else
    // raises EConvertError.
    void Assign(TObject* Source) override;
    // The image stretched into Rect with Filter, gamma 1.
    void Draw(TCanvas* Canvas, const TRect& Rect) override;
    // Always false, even for an empty image.
    bool GetEmpty() const override { return false; }
    int GetWidth() const override;
    int GetHeight() const override;
    void SetWidth(int Value) override;
    void SetHeight(int Value) override;
    // A 4-byte little-endian size, then the saved image of that many bytes. Reading stops
    // at the block's end (the stream is left there); a size that is short, not positive
    // or past the stream's end loads nothing.
    void ReadData(TStream* Stream) override;
    // An empty image writes size 0; a failed save, or one over 2^31 - 1 bytes, raises
    // EWriteError before anything is written.
    void WriteData(TStream* Stream) override;
    // In the class's format; EReadError / EWriteError when the codec flags the data.
    void LoadFromStream(TStream* Stream) override;
    void SaveToStream(TStream* Stream) override;
    // CF_DIB only (a packed DIB); a block that does not hold one is ignored.
    void LoadFromClipboardFormat(uint16_t Format, const void* Data, int64_t Size) override;
    void SaveToClipboardFormat(uint16_t& Format, std::vector<uint8_t>& Data) override;

    TKestrixIO* GetIO() const { return FIO.get(); }
    TKXBitmap* GetKXBitmap() const { return FBitmap.get(); }
    int GetFileType() const { return FFileType; }
    TResampleFilter Filter = rfNone;

protected:
    explicit TKXGraphicBase(int FileType);

private:
    std::unique_ptr<TKXBitmap> FBitmap;
    std::unique_ptr<TKestrixIO> FIO;
    int FFileType = 0;
};

// One class per format, fixed by its id.
#define KX_GRAPHIC_CLASS(Name, Id)                                                  \
    class Name : public TKXGraphicBase {                                            \
    public:                                                                         \
        Name() : TKXGraphicBase(Id) {}                                              \
        static const TGraphicClassInfo ClassInfo;                                   \
        TGraphicClass GetGraphicClass() const override { return &ClassInfo; }       \
    }

KX_GRAPHIC_CLASS(TKXTIFFImage, 1);
KX_GRAPHIC_CLASS(TKXGIFImage, 2);
KX_GRAPHIC_CLASS(TKXJpegImage, 3);
KX_GRAPHIC_CLASS(TKXPCXImage, 4);
KX_GRAPHIC_CLASS(TKXBMPImage, 5);
KX_GRAPHIC_CLASS(TKXICOImage, 6);
KX_GRAPHIC_CLASS(TKXPNGImage, 8);
KX_GRAPHIC_CLASS(TKXTGAImage, 11);
KX_GRAPHIC_CLASS(TKXPXMImage, 12);
KX_GRAPHIC_CLASS(TKXJP2Image, 13);
KX_GRAPHIC_CLASS(TKXJ2KImage, 14);

#undef KX_GRAPHIC_CLASS

namespace Kxcoreutils {

// Registers the wrappers (ICO aside) with the picture framework under their extensions;
// ".bmp" stays the framework's own bitmap.
void KXRegisterFormats();
// Unregisters them again; errors are swallowed, so a second call is harmless.
void KXUnregisterFormats();

}  // namespace Kxcoreutils
