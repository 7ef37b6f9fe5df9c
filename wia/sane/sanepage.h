// A scanned page in the transfer formats: a device-independent bitmap without file header
// (memory bitmap), a BMP file, or a JPEG file. Bitmaps are made row by row as they are sent,
// so a page is held once, as the device sent it. Samples of 16 bits go out as 8.
#pragma once

#include <sane/sane.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acquire/wia/wiaprovider.h"

namespace kxwiasane {

// A page as the device sent it: whole rows of bytes_per_line bytes.
struct TRawPage {
    SANE_Parameters Params{};
    int Height = 0;
    double XRes = 0, YRes = 0;
    std::vector<uint8_t> Rows;
};

// The largest page sent: its size travels in 32-bit fields.
constexpr int64_t kMaxPageBytes = 0x7FFFFFFF - 4096;

// The formats a page is sent in.
bool PageFormatKnown(const Kxwia::GUID& Format);

class TPageBytes {
public:
    // False from Ok (and Error set) when the page cannot be made in Format.
    TPageBytes(const TRawPage& Page, const Kxwia::GUID& Format);
    bool Ok() const { return FError.empty(); }
    const std::string& Error() const { return FError; }
    int64_t Size() const { return FSize; }
    // The next bytes, up to Max; 0 at the end.
    size_t Next(uint8_t* Out, size_t Max);

private:
    void MakeRow();

    const TRawPage& FPage;
    std::string FError;
    int64_t FSize = 0;
    std::vector<uint8_t> FHead;  // the headers, or the whole of a JPEG file
    size_t FHeadAt = 0;
    int FRowsLeft = 0;  // bitmap rows still to make, from the bottom up
    std::vector<uint8_t> FRow;
    size_t FRowAt = 0;
};

}  // namespace kxwiasane
