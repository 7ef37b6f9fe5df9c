// TIFF pages made from any readable image, for the TIFF file editor.
#include <memory>
#include <string>

#include "codecs/tiff/tiffhandler.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/viewhost.h"
#include "platform/stream.h"

namespace {

// The image of IO saved as a TIFF page into a memory stream (no stream header); false
// when the save aborted or wrote nothing.
bool SaveAsTIFF(TKestrixIO& IO, TMemoryStream& Out)
{
    IO.Aborting = false;
    IO.SaveToStreamTIFF(&Out);
    if (IO.Aborting || Out.GetSize() == 0)
        return false;
    Out.SetPosition(0);
    return true;
}

}  // namespace

bool TKXTIFFHandler::InsertPageAsStream(TStream* Stream, int PageIndex)
{
    if (!Stream)
        return false;
    // A bare image stands in for a view: the load runs on this thread.
    TKXBitmap image;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.LoadFromStream(Stream);
    if (io.Aborting || image.GetWidth() <= 0 || image.GetHeight() <= 0)
        return false;
    TMemoryStream page;
    return SaveAsTIFF(io, page) && InsertTIFFStream(&page, PageIndex);
}

bool TKXTIFFHandler::InsertPageAsImage(TObject* Source, int PageIndex)
{
    TKestrixIO* io = dynamic_cast<TKestrixIO*>(Source);
    if (auto* view = dynamic_cast<IKXViewHost*>(Source))
        io = view->ViewKestrixIO();
    if (!io)
        return false;
    TMemoryStream page;
    return SaveAsTIFF(*io, page) && InsertTIFFStream(&page, PageIndex);
}
