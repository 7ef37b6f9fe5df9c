// The table of unpacking routines: one entry per TLoadRaw value.
#include "codecs/raw/rawloaders.h"

#include <algorithm>

#include "codecs/raw/rawcolor.h"
#include "codecs/raw/rawdecode.h"

namespace Kxraw {

namespace {

// Indexed by TLoadRaw; an empty entry is a routine this build does not provide.
struct TLoadRawTable {
    TLoadRawProc Procs[lrCount] = {};
    TLoadRawTable()
    {
        Procs[lrCanon600] = canon_600_load_raw;
        Procs[lrCanonA5] = canon_a5_load_raw;
        Procs[lrCanonCompressed] = canon_compressed_load_raw;
        Procs[lrLosslessJpeg] = lossless_jpeg_load_raw;
        Procs[lrNikonCompressed] = nikon_compressed_load_raw;
        Procs[lrNikon] = nikon_load_raw;
        Procs[lrNikonE950] = nikon_e950_load_raw;
        Procs[lrNikonE2100] = nikon_e2100_load_raw;
        Procs[lrFujiS2] = fuji_s2_load_raw;
        Procs[lrFujiS5000] = fuji_s5000_load_raw;
        Procs[lrFujiS7000] = fuji_s7000_load_raw;
        Procs[lrFujiF700] = fuji_f700_load_raw;
        Procs[lrRollei] = rollei_load_raw;
        Procs[lrPhaseOne] = phase_one_load_raw;
        Procs[lrIxpress] = ixpress_load_raw;
        Procs[lrPacked12] = packed_12_load_raw;
        Procs[lrBe16] = be_16_load_raw;
        Procs[lrBeHigh12] = be_high_12_load_raw;
        Procs[lrBeLow12] = be_low_12_load_raw;
        Procs[lrBeLow10] = be_low_10_load_raw;
        Procs[lrLeHigh12] = le_high_12_load_raw;
        Procs[lrOlympusCSeries] = olympus_cseries_load_raw;
        Procs[lrEightBit] = eight_bit_load_raw;
        Procs[lrCasioQV5700] = casio_qv5700_load_raw;
        Procs[lrNucore] = nucore_load_raw;
        Procs[lrKodakEasy] = kodak_easy_load_raw;
        Procs[lrKodakCompressed] = kodak_compressed_load_raw;
        Procs[lrKodakYuv] = kodak_yuv_load_raw;
        Procs[lrKodakRadc] = kodak_radc_load_raw;
        Procs[lrKodakJpeg] = kodak_jpeg_load_raw;
        Procs[lrKodakDC120] = kodak_dc120_load_raw;
        Procs[lrSony] = sony_load_raw;
        Procs[lrFoveon] = foveon_load_raw;
    }
};

const TLoadRawTable& LoadRawTable()
{
    static const TLoadRawTable Table;
    return Table;
}

// The densest coding a routine reads: at least Bits bits for every Samples visible samples.
struct TRawDensity {
    int64_t Bits = 0, Samples = 1;
};

TRawDensity RawDensity(const TCameraRAWState& S)
{
    switch (S.LoadRaw) {
    // Codes of at least one bit: a Huffman code a sample, a code for each of three
    // channels; two codes a block of 64 (the Canon end-of-block); one code an 8 x 8 block
    // of the Kodak JPEG's half-height image of three channels.
    case lrLosslessJpeg:
    case lrNikonCompressed: return {1, 1};
    case lrFoveon: return {3, 1};
    case lrCanonCompressed: return {2, 64};
    case lrKodakJpeg: return {1, 128};
    // A length nibble a sample (the Kodak blocks, three of them for two YUV pixels).
    case lrKodakCompressed:
    case lrKodakYuv: return {4, 1};
    // Each band of four rows starts with three 6-bit multipliers.
    case lrKodakRadc: return {18, 4 * std::max<int64_t>(S.Width, 1)};
    // Fuji stores half the samples of its turned picture, 16 bits each.
    case lrFujiS2:
    case lrFujiS5000:
    case lrFujiS7000:
    case lrFujiF700: return {8, 1};
    case lrEightBit:
    case lrKodakEasy:
    case lrKodakDC120: return {8, 1};
    case lrCanon600:
    case lrCanonA5:
    case lrNikonE950:
    case lrRollei:
    case lrCasioQV5700: return {10, 1};
    case lrNikon:
    case lrNikonE2100:
    case lrPacked12:
    case lrOlympusCSeries: return {12, 1};
    default: return {16, 1};  // the plain 16-bit layouts
    }
}

// Where a routine's data begins: most read from where identification left the stream.
int64_t RawDataStart(const TCameraRAWState& S)
{
    switch (S.LoadRaw) {
    case lrSony: return 862144;
    case lrIxpress: return 49384;
    default: return static_cast<uint32_t>(S.DataOffset);
    }
}

}  // namespace

bool KXRawDataCanFill(const TCameraRAWState& S, int64_t FileSize)
{
    const TRawDensity d = RawDensity(S);
    const int64_t bytes = std::max<int64_t>(FileSize - RawDataStart(S), 0);
    const int64_t samples = int64_t(std::max(S.Height, 0)) * std::max(S.Width, 0);
    // Bits needed against the bits present (a sample count within the pixel limit).
    int64_t bits = 0;
    if (__builtin_mul_overflow(samples, d.Bits, &bits))
        return false;
    return Kestrixio::KXDataCanFill(bits, bytes, 8 * d.Samples);
}

const TRawColorStages& KXRawColorStages()
{
    static const TRawColorStages Stages = [] {
        TRawColorStages t;
        t.ScaleColors = scale_colors;
        t.FoveonInterpolate = foveon_interpolate;
        t.VngInterpolate = vng_interpolate;
        t.ConvertToRgb = convert_to_rgb;
        t.FujiRotate = fuji_rotate;
        return t;
    }();
    return Stages;
}

TLoadRawProc KXLoadRawRoutine(TLoadRaw Routine)
{
    if (Routine <= lrNone || Routine >= lrCount)
        return nullptr;
    return LoadRawTable().Procs[Routine];
}

}  // namespace Kxraw
