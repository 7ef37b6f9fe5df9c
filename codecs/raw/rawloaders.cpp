// The table of unpacking routines: one entry per TLoadRaw value.
#include "codecs/raw/rawloaders.h"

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

}  // namespace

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
