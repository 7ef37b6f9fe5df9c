// TIPDialogParams: the last values of every page of the processing preview dialog, kept by
// the processor between openings; a fixed 221-byte block for files and streams, and keyed
// text access for macros.
#pragma once

#include <cstdint>
#include <string>

#include "core/coredefs.h"
#include "platform/object.h"
#include "platform/stream.h"
#include "proc/filters.h"

class TIPDialogParams : public TObject {
public:
    // Bytes of the block: no header, version or checksum.
    static constexpr int kxBlockSize = 221;

    TIPDialogParams();

    // The block at the stream position, little-endian, one field after the other.
    void SaveToStream(TStream* Stream);
    // Up to 221 bytes from the stream position; a shorter stream fills only the first bytes.
    void LoadFromStream(TStream* Stream);
    // Replaces the file only once the whole block is written.
    void SaveToFile(const std::string& FileName);
    // A missing file raises EFOpenError.
    void LoadFromFile(const std::string& FileName);

    // Keys are matched exactly after control characters are removed and letters are
    // upper-cased. Filter coefficients are "USERFILTER_VALUES" plus a row and a column
    // digit 0..2. An unknown key gives "INVALID PROPERTY" and is ignored by SetProperty.
    std::string GetProperty(const std::string& Key);
    void SetProperty(const std::string& Key, const std::string& Value);

    // The block as bytes, and the reverse (Count bytes replace the first Count).
    void Encode(uint8_t* Block) const;
    void Decode(const uint8_t* Block, int Count);

    int32_t CONTRAST_CONTRAST = 0;
    int32_t CONTRAST_BRIGHTNESS = 0;
    int32_t HSV_H = 0, HSV_S = 0, HSV_V = 0;
    int32_t HSL_H = 0, HSL_S = 0, HSL_L = 0;
    int32_t RGB_R = 0, RGB_G = 0, RGB_B = 0;
    Kestrixproc::TGraphFilter USERFILTER;  // VALUES and DIVISOR
    TRGB EQUALIZATION_THRESHOLDDOWN;
    TRGB EQUALIZATION_THRESHOLDUP;
    TRGB EQUALIZATION_EQDOWN;
    TRGB EQUALIZATION_EQUP;
    int32_t BUMPMAP_LEFT = 0, BUMPMAP_TOP = 0, BUMPMAP_WIDTH = 150, BUMPMAP_HEIGHT = 150;
    TRGB BUMPMAP_COL;
    int32_t BUMPMAP_SRC = 0;
    bool BUMPMAP_AUTO = true;
    int32_t LENS_LEFT = 0, LENS_TOP = 0, LENS_WIDTH = 150, LENS_HEIGHT = 150;
    double LENS_REF = 1.7;
    bool LENS_AUTO = true;
    int32_t WAVE_AMPLITUDE = 10, WAVE_WAVELENGTH = 10, WAVE_PHASE = 0;
    bool WAVE_REFLECT = false;
    int32_t MORPH_FILTER = 0, MORPH_WINSIZE = 1;
    double ROTATE_ANGLE = 0.0;
    double GAMMACORRECTION_VALUE = 1.0;
    int32_t SHARPEN_SHARPEN = 1, SHARPEN_SIZE = 4;
    int32_t FFT_LEFT = -1, FFT_TOP = -1, FFT_RIGHT = -1, FFT_BOTTOM = -1;
    bool FFT_GRAYSCALE = true;

    // The bytes of the block that carry no field, kept as read so a block round-trips.
    uint8_t Unused[14] = {};
};
