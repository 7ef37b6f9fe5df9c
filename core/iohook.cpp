// The hook through which the image model reaches the file I/O layer.
#include "core/iohook.h"

#include <atomic>

namespace Kxcoreutils {

namespace {
std::atomic<IKXImageIO*> gImageIO{nullptr};
}

void KXSetImageIO(IKXImageIO* IO)
{
    gImageIO = IO;
}

IKXImageIO* KXGetImageIO()
{
    return gImageIO;
}

bool KXLoadImageFromStream(TStream* Stream, int FileFormat, TKXBitmap* Dest)
{
    IKXImageIO* io = gImageIO;
    return io && Stream && Dest && io->LoadFromStreamFormat(Stream, FileFormat, Dest);
}

bool KXSaveImageToStream(TStream* Stream, int FileFormat, TKXBitmap* Source)
{
    IKXImageIO* io = gImageIO;
    return io && Stream && Source && io->SaveToStream(Stream, FileFormat, Source);
}

bool KXLoadImageFromFile(const std::string& FileName, TKXBitmap* Dest)
{
    IKXImageIO* io = gImageIO;
    return io && Dest && io->LoadFromFile(FileName, Dest);
}

}  // namespace Kxcoreutils
