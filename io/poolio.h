// The image model's I/O hook served by the I/O component: the vector objects' pool images
// (PNG, and BMP in older files) and image files of any readable format.
#pragma once

#include <string>

#include "core/iohook.h"

namespace Kestrixio {

class TKXPoolImageIO : public IKXImageIO {
public:
    // The image of the format id at the stream's position; the stream is left right after
    // it. 1-bit images give kx1g, every other image kx24RGB, with an alpha channel when
    // the file has alpha. On any failure (bad or truncated data, no reader) Dest is left
    // unchanged.
    bool LoadFromStreamFormat(TStream* Stream, int FileFormat, TKXBitmap* Dest) override;
    // PNG in the image's own form: kx1g 1-bit grey, kx8p palette, kx8g grey, kx16g 16-bit
    // grey, others RGB, with alpha when the alpha channel is not full. BMP, and the other
    // writable formats, through the I/O component.
    bool SaveToStream(TStream* Stream, int FileFormat, TKXBitmap* Source) override;
    // A file of any readable format, known by its content.
    bool LoadFromFile(const std::string& FileName, TKXBitmap* Dest) override;
};

// Installs one shared TKXPoolImageIO as the image model's I/O hook; idempotent.
void KXInstallPoolImageIO();

}  // namespace Kestrixio
