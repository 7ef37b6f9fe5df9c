// The picture framework: graphics, the registry of graphic classes, the picture holder and
// the image control.
#include "platform/image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include "platform/canvas.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"
#include "platform/stream.h"

namespace {

// Live pictures, so that a change made through a bare bitmap pointer reaches its holder.
std::vector<TPicture*>& Pictures()
{
    static std::vector<TPicture*> list;
    return list;
}

struct TFileFormatRow {
    std::string Extension;  // upper case, no dot
    std::string Description;
    TGraphicClass Class;
};

std::vector<TFileFormatRow>& FileFormats()
{
    static std::vector<TFileFormatRow> rows{{"BMP", "Bitmaps", &TBitmapGraphic::ClassInfo}};
    return rows;
}

std::string UpperExt(std::string Ext)
{
    if (!Ext.empty() && Ext[0] == '.')
        Ext.erase(0, 1);
    for (char& c : Ext)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return Ext;
}

// The extension of a file name's last part, without its dot.
std::string FileExt(const std::string& FileName)
{
    const size_t slash = FileName.find_last_of('/');
    const size_t dot = FileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return FileName.substr(dot + 1);
}

}  // namespace

// ---- TGraphic ----

void TGraphic::Assign(TObject*)
{
    throw EConvertError("Cannot assign this object to a graphic");
}

void TGraphic::LoadFromClipboardFormat(uint16_t, const void*, int64_t) {}

void TGraphic::SaveToClipboardFormat(uint16_t& Format, std::vector<uint8_t>& Data)
{
    Format = 0;
    Data.clear();
}

void TGraphic::LoadFromFile(const std::string& FileName)
{
    TFileStream file(FileName, fmOpenRead);
    LoadFromStream(&file);
}

void TGraphic::SaveToFile(const std::string& FileName)
{
    TKXSafeFileWriter file(FileName);
    SaveToStream(file.Stream());
    file.Commit();
}

void TGraphic::Changed()
{
    if (OnChange)
        OnChange(this);
}

// ---- TBitmapGraphic ----

const TGraphicClassInfo TBitmapGraphic::ClassInfo{
    "TBitmap", []() -> std::unique_ptr<TGraphic> { return std::make_unique<TBitmapGraphic>(); }};

void TBitmapGraphic::Assign(TObject* Source)
{
    if (auto* g = dynamic_cast<TBitmapGraphic*>(Source)) {
        if (g != this)
            FBitmap->Assign(g->GetBitmap());
    } else if (auto* b = dynamic_cast<TBitmap*>(Source)) {
        FBitmap->Assign(b);
    } else {
        TGraphic::Assign(Source);
    }
    Changed();
}

void TBitmapGraphic::Draw(TCanvas* Canvas, const TRect& Rect)
{
    if (Canvas && !FBitmap->Empty())
        Canvas->StretchDraw(Rect, FBitmap.get());
}

void TBitmapGraphic::LoadFromStream(TStream* Stream)
{
    const int64_t left = Stream->GetSize() - Stream->GetPosition();
    // Qt's reader takes an int-sized block.
    if (left <= 0 || left > INT32_MAX)
        throw EInvalidGraphic("Bitmap image is not valid");
    QByteArray data(static_cast<qsizetype>(left), Qt::Uninitialized);
    data.resize(static_cast<qsizetype>(Stream->Read(data.data(), left)));
    QImage image;
    if (!image.loadFromData(data, "BMP") || image.isNull())
        throw EInvalidGraphic("Bitmap image is not valid");
    image = image.convertToFormat(QImage::Format_BGR888);
    TBitmap loaded;
    loaded.SetPixelFormat(pf24bit);
    loaded.SetSize(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(loaded.ScanLine(y), image.constScanLine(y), size_t(image.width()) * 3);
    FBitmap->Assign(&loaded);
    Changed();
}

void TBitmapGraphic::SaveToStream(TStream* Stream)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (FBitmap->Empty() || !FBitmap->ToQImage().save(&buffer, "BMP"))
        throw EInvalidGraphic("Bitmap image is not valid");
    Stream->WriteBuffer(data.constData(), data.size());
}

// ---- TPicture ----

TPicture::TPicture() : FBitmapGraphic(std::make_unique<TBitmapGraphic>())
{
    FBitmapGraphic->OnChange = [this](TObject*) { Modified(); };
    Pictures().push_back(this);
}

TPicture::~TPicture()
{
    auto& list = Pictures();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TPicture::SetBitmap(const TBitmap* Value)
{
    // The bitmap object stays: components may hold it.
    const TBitmap empty;
    FBitmapGraphic->GetBitmap()->Assign(Value ? Value : &empty);
    FOther.reset();
    Modified();
}

void TPicture::Modified()
{
    if (OnChange)
        OnChange(this);
}

TGraphic* TPicture::GetGraphic() const
{
    return FOther ? FOther.get() : static_cast<TGraphic*>(FBitmapGraphic.get());
}

void TPicture::SetGraphic(TGraphic* Value)
{
    if (!Value) {
        SetBitmap(nullptr);
        return;
    }
    std::unique_ptr<TGraphic> g = Value->GetGraphicClass()->Create();
    g->Assign(Value);
    Take(std::move(g));
}

void TPicture::Take(std::unique_ptr<TGraphic> Graphic)
{
    if (!Graphic || Graphic->GetGraphicClass() == &TBitmapGraphic::ClassInfo) {
        if (Graphic)
            FBitmapGraphic->GetBitmap()->Assign(static_cast<TBitmapGraphic*>(Graphic.get())->GetBitmap());
        FOther.reset();
    } else {
        Graphic->OnChange = [this](TObject*) { Modified(); };
        FOther = std::move(Graphic);
    }
    Modified();
}

void TPicture::LoadFromFile(const std::string& FileName)
{
    const std::string ext = FileExt(FileName);
    TGraphicClass cls = GraphicClassOfExt(ext);
    if (!cls)
        throw EInvalidGraphic("Unknown picture file extension (." + ext + ")");
    std::unique_ptr<TGraphic> g = cls->Create();
    g->LoadFromFile(FileName);
    Take(std::move(g));
}

void TPicture::SaveToFile(const std::string& FileName)
{
    GetGraphic()->SaveToFile(FileName);
}

void TPicture::RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                  TGraphicClass GraphicClass)
{
    if (GraphicClass)
        FileFormats().push_back({UpperExt(Extension), Description, GraphicClass});
}

void TPicture::UnregisterGraphicClass(TGraphicClass GraphicClass)
{
    auto& rows = FileFormats();
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const TFileFormatRow& r) { return r.Class == GraphicClass; }),
               rows.end());
}

TGraphicClass TPicture::GraphicClassOfExt(const std::string& Extension, std::string* Description)
{
    const std::string ext = UpperExt(Extension);
    const auto& rows = FileFormats();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (it->Extension == ext) {
            if (Description)
                *Description = it->Description;
            return it->Class;
        }
    if (Description)
        Description->clear();
    return nullptr;
}

namespace platform {

void BitmapModified(TBitmap* Bitmap)
{
    if (!Bitmap)
        return;
    // A copy: a handler may create or free pictures.
    const std::vector<TPicture*> list = Pictures();
    for (TPicture* p : list) {
        const auto& live = Pictures();
        if (std::find(live.begin(), live.end(), p) != live.end() && p->GetBitmap() == Bitmap)
            p->Modified();
    }
}

}  // namespace platform
