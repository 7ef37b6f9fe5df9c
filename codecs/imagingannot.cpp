// The imaging annotation marks and their list.
#include "codecs/imagingannot.h"

#include "core/bitmap.h"

TKXImagingObject::TKXImagingObject() = default;
TKXImagingObject::~TKXImagingObject() = default;

void TKXImagingObject::Assign(const TKXImagingObject* Source)
{
    if (!Source || Source == this)
        return;
    attrib = Source->attrib;
    points = Source->points;
    text = Source->text;
    bitmap.reset();
    if (Source->bitmap) {
        bitmap = std::make_unique<TKXBitmap>();
        bitmap->Assign(Source->bitmap.get());
    }
}

TKXImagingAnnot::TKXImagingAnnot() = default;
TKXImagingAnnot::~TKXImagingAnnot() = default;

void TKXImagingAnnot::Clear() { FObjects.clear(); }

void TKXImagingAnnot::Assign(const TKXImagingAnnot* Source)
{
    if (Source == this)
        return;
    Clear();
    if (!Source)
        return;
    FObjects.reserve(Source->FObjects.size());
    for (const auto& o : Source->FObjects) {
        auto copy = std::make_unique<TKXImagingObject>();
        copy->Assign(o.get());
        FObjects.push_back(std::move(copy));
    }
}

TKXImagingObject* TKXImagingAnnot::GetObject(int Index) const
{
    if (Index < 0 || Index >= GetObjectsCount())
        return nullptr;
    return FObjects[static_cast<size_t>(Index)].get();
}

int TKXImagingAnnot::AddObject(std::unique_ptr<TKXImagingObject> Mark)
{
    if (!Mark)
        return -1;
    FObjects.push_back(std::move(Mark));
    return GetObjectsCount() - 1;
}
