// Inside the JPEG codec: the marker copy loop the IPTC and EXIF injectors share, and the
// reader's EXIF steps.
#pragma once

#include <cstdint>
#include <vector>

#include "core/coredefs.h"

class TStream;
class TKXBitmap;
class TIOParamsVals;

namespace Jpegfilt {

// Copies the JPEG from Source's position to Target, dropping every segment of marker Code
// and writing one of Payload (none when empty) where the first stood, or right after the
// first APP0 (IPTC also after the first APP1, dropping later APP1s) when that comes
// first. True when the segment was placed and the copy reached its end; a payload longer
// than one segment gives false with nothing written.
bool KXJpegInjectSegment(TStream* Source, TStream* Target, uint8_t Code, const std::vector<uint8_t>& Payload,
                         TProgressRec& Progress);

// With JPEG_GETEXIFTHUMBNAIL: the EXIF thumbnail of the JPEG at the stream's position
// becomes Bitmap and true is returned; else (no thumbnail) the stream is back where it
// was and the caller reads the image.
bool ReadEXIFThumbnail(TStream* Stream, TStream* TableStream, TKXBitmap* Bitmap, TIOParamsVals& Params,
                       bool NoColorConversion, bool InvertCMYK, bool DropProfileMarkers);
// The first APP1 of the marker list into the EXIF fields: the resolution from EXIF when
// the file said 1 by 1, and with JPEG_ENABLEADJUSTORIENTATION (not in a preview) Bitmap
// turned upright.
void ReadEXIFMarker(TKXBitmap* Bitmap, TIOParamsVals& Params, bool Preview);

}  // namespace Jpegfilt
