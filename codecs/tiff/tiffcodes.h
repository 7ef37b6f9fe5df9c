// TIFF tag codes and the offset limit shared by the reader, the writer and the page edits.
#pragma once

#include <cstdint>

namespace Tiffilt {

enum TTIFFTagCode : uint16_t {
    tgNewSubfileType = 254, tgImageWidth = 256, tgImageLength = 257, tgBitsPerSample = 258,
    tgCompression = 259, tgPhotometric = 262, tgFillOrder = 266, tgDocumentName = 269,
    tgImageDescription = 270, tgMake = 271, tgModel = 272, tgStripOffsets = 273,
    tgOrientation = 274, tgSamplesPerPixel = 277, tgRowsPerStrip = 278,
    tgStripByteCounts = 279, tgXResolution = 282, tgYResolution = 283, tgPlanarConfig = 284,
    tgPageName = 285, tgXPosition = 286, tgYPosition = 287, tgFreeOffsets = 288,
    tgFreeByteCounts = 289, tgT4Options = 292, tgT6Options = 293, tgResolutionUnit = 296,
    tgPageNumber = 297, tgSoftware = 305, tgDateTime = 306, tgArtist = 315,
    tgPredictor = 317, tgWhitePoint = 318, tgPrimaryChromaticities = 319, tgColorMap = 320,
    tgTileWidth = 322, tgTileLength = 323, tgTileOffsets = 324, tgTileByteCounts = 325,
    tgSubIFDs = 330, tgExtraSamples = 338, tgSampleFormat = 339, tgJPEGTables = 347, tgJPEGProc = 512,
    tgJPEGInterchangeFormat = 513, tgJPEGInterchangeFormatLength = 514, tgJPEGQTables = 519,
    tgJPEGDCTables = 520, tgJPEGACTables = 521, tgYCbCrCoefficients = 529,
    tgYCbCrPositioning = 531, tgReferenceBlackWhite = 532, tgImagingAnnot = 32932,
    tgCopyright = 33432, tgIPTC = 33723, tgExifIFD = 34665, tgICC = 34675, tgGPSIFD = 34853,
    tgInteropIFD = 40965,
};

// Offsets in a classic TIFF are 32 bits: nothing may end past this.
constexpr int64_t kTIFFMaxOffset = int64_t(0xFFFFFFFF);

}  // namespace Tiffilt
