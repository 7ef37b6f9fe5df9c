// The picture holder and image control.
#include "platform/image.h"

#include <algorithm>
#include <vector>

namespace {

// Live pictures, so that a change made through a bare bitmap pointer reaches its holder.
std::vector<TPicture*>& Pictures()
{
    static std::vector<TPicture*> list;
    return list;
}

}  // namespace

TPicture::TPicture() : FBitmap(std::make_unique<TBitmap>())
{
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
    FBitmap->Assign(Value ? Value : &empty);
    Modified();
}

void TPicture::Modified()
{
    if (OnChange)
        OnChange(this);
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
