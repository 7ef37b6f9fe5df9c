// The image model's I/O hook over the I/O component.
#include "io/poolio.h"

#include <memory>
#include <new>

#include "codecs/formats.h"
#include "core/bitmap.h"
#include "core/fileformats.h"
#include "io/kestrixio.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace Kestrixio {

namespace {

// A component of its own over a private image, reading images as they are kept in the
// pool: no native forms, no resolution changes.
struct TPoolIO {
    TKXBitmap image;
    TKestrixIO io;
    TPoolIO()
    {
        io.SetAttachedKXBitmap(&image);
        io.SetNativePixelFormat(false);
    }
};

// The loaded image in the pool's forms; false when the load failed.
bool Take(TPoolIO& P, TKXBitmap* Dest)
{
    if (P.io.Aborting || P.image.IsEmpty() || P.image.GetWidth() < 1 || P.image.GetHeight() < 1)
        return false;
    const TKXPixelFormat pf = P.image.GetPixelFormat();
    if (pf != kx1g && pf != kx24RGB)
        P.image.ConvertToPixelFormat(kx24RGB);
    P.image.SwitchTo(Dest);
    return true;
}

}  // namespace

bool TKXPoolImageIO::LoadFromStreamFormat(TStream* Stream, int FileFormat, TKXBitmap* Dest)
{
    if (!Stream || !Dest)
        return false;
    try {
        TPoolIO p;
        p.io.LoadFromStreamFormat(Stream, FileFormat);
        return Take(p, Dest);
    } catch (const Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool TKXPoolImageIO::SaveToStream(TStream* Stream, int FileFormat, TKXBitmap* Source)
{
    if (!Stream || !Source || Source->IsEmpty())
        return false;
    try {
        TKXBitmap copy;
        copy.Assign(Source);
        TKestrixIO io;
        io.SetAttachedKXBitmap(&copy);
        TIOParamsVals* p = io.GetParams();
        switch (copy.GetPixelFormat()) {
        case kx1g: p->BITSPERSAMPLE = 1; p->SAMPLESPERPIXEL = 1; break;
        case kx8p:
        case kx8g: p->BITSPERSAMPLE = 8; p->SAMPLESPERPIXEL = 1; break;
        case kx16g: p->BITSPERSAMPLE = 16; p->SAMPLESPERPIXEL = 1; break;
        default: p->BITSPERSAMPLE = 8; p->SAMPLESPERPIXEL = 3; break;
        }
        if (copy.GetHasAlphaChannel()) {
            TKXBitmap* alpha = copy.GetAlphaChannel();
            alpha->SyncFull();
            if (alpha->Full) {
                copy.RemoveAlphaChannel();
            } else {
                // Every colour exact: transparency goes with 24-bit colour and alpha.
                if (copy.GetPixelFormat() != kx24RGB)
                    copy.ConvertToPixelFormat(kx24RGB);
                p->BITSPERSAMPLE = 8;
                p->SAMPLESPERPIXEL = 3;
            }
        }
        io.SaveToStream(Stream, FileFormat);
        return !io.Aborting;
    } catch (const Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool TKXPoolImageIO::LoadFromFile(const std::string& FileName, TKXBitmap* Dest)
{
    if (!Dest)
        return false;
    try {
        const int id = FindFileFormat(FileName, false);
        if (id == 0)
            return false;
        TPoolIO p;
        p.io.LoadFromFileFormat(FileName, id);
        return Take(p, Dest);
    } catch (const Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void KXInstallPoolImageIO()
{
    static TKXPoolImageIO io;
    Kxcoreutils::KXSetImageIO(&io);
}

}  // namespace Kestrixio
