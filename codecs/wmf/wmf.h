// Recognising Windows metafiles (WMF, with or without the placeable header) and enhanced
// metafiles (EMF) by their headers. Metafiles are detected, not drawn.
#pragma once

class TStream;

namespace Bmpfilt {

// True when an enhanced metafile header is at the stream's position: record type 1 and
// the " EMF" signature at offset 40. The position is restored; short streams give false.
bool KXEMFTryStream(TStream* Stream);
// True when a standard metafile header (type 1, 9 words, no parameters) is at the
// position, or 22 bytes on behind a placeable header. The position is restored.
bool KXWMFTryStream(TStream* Stream);

}  // namespace Bmpfilt
