// The picture framework: TGraphic (a drawable, streamable picture of some format), a
// registry of graphic classes by file extension, TPicture (the holder of one graphic, which
// loads and saves by extension) and the image control that shows it. The picture's own
// bitmap (GetBitmap) is its "BMP" graphic, so components may work on its pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/object.h"

class TCanvas;
class TStream;
struct TRect;

// The device-independent bitmap clipboard format: a packed DIB with its length.
constexpr uint16_t CF_DIB = 8;

struct TGraphicClassInfo;
using TGraphicClass = const TGraphicClassInfo*;

class TGraphic : public TObject {
public:
    // The class of this graphic (its registry descriptor).
    virtual TGraphicClass GetGraphicClass() const = 0;
    // Takes Source's picture; this base takes nothing and raises EConvertError (also for
    // nullptr).
    virtual void Assign(TObject* Source);
    virtual void Draw(TCanvas* Canvas, const TRect& Rect) = 0;
    virtual bool GetEmpty() const = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    virtual void SetWidth(int Value) = 0;
    virtual void SetHeight(int Value) = 0;
    // The form-streaming forms of the picture; this base uses the plain stream forms.
    virtual void ReadData(TStream* Stream) { LoadFromStream(Stream); }
    virtual void WriteData(TStream* Stream) { SaveToStream(Stream); }
    virtual void LoadFromStream(TStream* Stream) = 0;
    virtual void SaveToStream(TStream* Stream) = 0;
    // Clipboard data of Format (Size bytes at Data); this base ignores it.
    virtual void LoadFromClipboardFormat(uint16_t Format, const void* Data, int64_t Size);
    // Clipboard data of the picture; this base gives none (Format 0).
    virtual void SaveToClipboardFormat(uint16_t& Format, std::vector<uint8_t>& Data);

    void LoadFromFile(const std::string& FileName);
    // Through the safe-file writer: an existing file is replaced only by a complete save.
    void SaveToFile(const std::string& FileName);

    // The picture changed (Changed fires it).
    std::function<void(TObject* Sender)> OnChange;

protected:
    void Changed();
};

// A graphic class: its name and how to make an empty instance. Classes are told apart by
// the address of their descriptor.
struct TGraphicClassInfo {
    const char* ClassName;
    std::unique_ptr<TGraphic> (*Create)();
};

// The platform bitmap as a graphic (the "BMP" row of the registry): Windows bitmap files
// in and out, drawn stretched.
class TBitmapGraphic : public TGraphic {
public:
    TBitmapGraphic() : FBitmap(std::make_unique<TBitmap>()) {}
    static const TGraphicClassInfo ClassInfo;
    TGraphicClass GetGraphicClass() const override { return &ClassInfo; }

    // Owned; never nullptr.
    TBitmap* GetBitmap() const { return FBitmap.get(); }

    // Takes another bitmap graphic's or a TBitmap's pixels.
    void Assign(TObject* Source) override;
    void Draw(TCanvas* Canvas, const TRect& Rect) override;
    bool GetEmpty() const override { return FBitmap->Empty(); }
    int GetWidth() const override { return FBitmap->GetWidth(); }
    int GetHeight() const override { return FBitmap->GetHeight(); }
    void SetWidth(int Value) override { FBitmap->SetWidth(Value); }
    void SetHeight(int Value) override { FBitmap->SetHeight(Value); }
    // A bitmap file from the stream's position to its end; raises EInvalidGraphic for one
    // that cannot be read (the pixels stay as they were).
    void LoadFromStream(TStream* Stream) override;
    void SaveToStream(TStream* Stream) override;

private:
    std::unique_ptr<TBitmap> FBitmap;
};

class TPicture : public TObject {
public:
    TPicture();
    ~TPicture() override;

    // The picture's own bitmap; owned, never nullptr, the same object for the picture's
    // life (components may hold it). It is the graphic unless another format was loaded.
    TBitmap* GetBitmap() const { return FBitmapGraphic->GetBitmap(); }
    // Copies Value's pixels into the owned bitmap (nullptr empties it), which becomes the
    // graphic again; then Modified.
    void SetBitmap(const TBitmap* Value);
    // The picture changed: fires OnChange.
    void Modified();

    // The graphic shown: the bitmap's graphic or the one last loaded; never nullptr.
    TGraphic* GetGraphic() const;
    // A new graphic of Value's class taking Value's picture (nullptr: the bitmap again,
    // emptied).
    void SetGraphic(TGraphic* Value);

    // By extension, case ignored: EInvalidGraphic for an extension no class is registered
    // for. A load that raises keeps the old graphic.
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);

    // ---- the registry (GUI thread) ----
    // The last registration of an extension wins. Extension with or without its dot.
    static void RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                   TGraphicClass GraphicClass);
    // Removes every extension of GraphicClass.
    static void UnregisterGraphicClass(TGraphicClass GraphicClass);
    // The class and description registered for Extension; nullptr and "" when none.
    static TGraphicClass GraphicClassOfExt(const std::string& Extension, std::string* Description = nullptr);

    std::function<void(TObject* Sender)> OnChange;

private:
    // Takes Graphic as the picture (the bitmap's own graphic when nullptr).
    void Take(std::unique_ptr<TGraphic> Graphic);

    std::unique_ptr<TBitmapGraphic> FBitmapGraphic;
    std::unique_ptr<TGraphic> FOther;  // a graphic of another class, when one was loaded
};

class TImage : public TObject {
public:
    TImage() = default;
    // Owned; never nullptr.
    TPicture* GetPicture() { return &FPicture; }

private:
    TPicture FPicture;
};

namespace platform {

// A bitmap changed outside its picture: the picture that holds it, if any, fires OnChange
// (a bare bitmap has nobody to tell). GUI thread only.
void BitmapModified(TBitmap* Bitmap);

}  // namespace platform
