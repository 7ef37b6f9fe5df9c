// The image model's I/O hook served by the PNG and BMP codecs alone, until the file I/O
// component takes over: PNG read and write, BMP read, file loads by content.
#pragma once

#include <string>

#include "core/iohook.h"

namespace Kestrixio {

class TKXInterimImageIO : public IKXImageIO {
public:
    // ioPNG or ioBMP at the stream's position; the stream is left right after the image.
    // 1-bit files give kx1g, every other file kx24RGB, with an alpha channel when the file
    // has alpha. On any failure (bad or truncated data, other formats) Dest is left
    // unchanged.
    bool LoadFromStreamFormat(TStream* Stream, int FileFormat, TKXBitmap* Dest) override;
    // ioPNG only: kx1g, kx8p, kx8g and kx16g keep their own form, other formats are
    // written as 24-bit colour; a non-opaque alpha channel is written as PNG alpha.
    bool SaveToStream(TStream* Stream, int FileFormat, TKXBitmap* Source) override;
    // A PNG or BMP file, known by its first bytes.
    bool LoadFromFile(const std::string& FileName, TKXBitmap* Dest) override;
};

// Installs one shared TKXInterimImageIO as the image model's I/O hook; idempotent.
void KXInstallInterimImageIO();

}  // namespace Kestrixio
