// The few image loads and saves that the image model and the views need of the file I/O
// layer. That layer sits above them, so it installs an implementation here at start-up;
// until it does, every call answers false.
#pragma once

#include <string>

class TKXBitmap;
class TStream;

class IKXImageIO {
public:
    virtual ~IKXImageIO() = default;
    // Reads one image of the format id at the stream's position into Dest; false on failure.
    virtual bool LoadFromStreamFormat(TStream* Stream, int FileFormat, TKXBitmap* Dest) = 0;
    // Writes Source at the stream's position in the format id.
    virtual bool SaveToStream(TStream* Stream, int FileFormat, TKXBitmap* Source) = 0;
    // Loads a file of any known format.
    virtual bool LoadFromFile(const std::string& FileName, TKXBitmap* Dest) = 0;
};

namespace Kxcoreutils {

// Installs the I/O layer's implementation (nullptr removes it); not owned.
void KXSetImageIO(IKXImageIO* IO);
IKXImageIO* KXGetImageIO();

bool KXLoadImageFromStream(TStream* Stream, int FileFormat, TKXBitmap* Dest);
bool KXSaveImageToStream(TStream* Stream, int FileFormat, TKXBitmap* Source);
bool KXLoadImageFromFile(const std::string& FileName, TKXBitmap* Dest);

}  // namespace Kxcoreutils
