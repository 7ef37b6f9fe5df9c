// The standard EXIF block ("Exif", two NULs and a little-endian TIFF whose first IFD holds
// the EXIF tags and whose second, when there is one, the thumbnail) built from and read
// into the parameter record, and EXIF areas found inside other files.
#pragma once

#include <cstdint>
#include <vector>

class TStream;
class TIOParamsVals;

namespace Kxcoreutils {

// The record's EXIF tags as a block. EXIF_THUMBNAIL, when not empty, becomes IFD 1 as
// old-style JPEG, unless that takes the block past one JPEG segment (65,533 bytes): then
// the block holds the tags only.
std::vector<uint8_t> SaveEXIFToStandardBuffer(TIOParamsVals& Params);
// False, nothing changed, unless the buffer starts with "Exif" and a NUL. Otherwise what
// the TIFF reader finds in IFD 0 (bad data are not reported) replaces the record's EXIF
// fields, EXIF_HASEXIF is set and IFD 1 becomes EXIF_THUMBNAIL (empty without one),
// turned upright by the orientation. Under 6 bytes no TIFF part is read.
bool LoadEXIFFromStandardBuffer(const void* Buffer, int64_t Size, TIOParamsVals& Params);
// Offset from the stream's position of the first TIFF header ("II" or "MM", 42, 20306 or
// 21330, a first-IFD offset inside the stream) within the next 131,072 bytes; -1 when
// none. The position is kept.
int64_t KXSearchEXIFInfo(TStream* Stream);
// Reads the EXIF fields of the TIFF at the stream's position (offsets from there) into the
// record and sets EXIF_HASEXIF; EXIF_THUMBNAIL gets page 0, or page 1 when page 0 is not
// there or all black (empty when both are). Always true; the position is kept.
bool KXLoadEXIFFromTIFF(TStream* Stream, TIOParamsVals& Params);
// The EXIF group of Source into Target: EXIF_IMAGEDESCRIPTION from Source's
// TIFF_IMAGEDESCRIPTION, orientation and resolution through Target's setters, the
// maker-note tags copied; everything else one to one.
void CopyEXIFFields(TIOParamsVals& Source, TIOParamsVals& Target);

}  // namespace Kxcoreutils
