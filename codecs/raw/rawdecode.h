// The unpacking routines: each reads the sensor data from where identification left the
// stream and stores every sample into the state's image array.
#pragma once

#include "codecs/raw/rawstate.h"

namespace Kxraw {

// Plain and bit-packed layouts.
void canon_600_load_raw(TCameraRAWState& S);
void canon_a5_load_raw(TCameraRAWState& S);
void nikon_load_raw(TCameraRAWState& S);
void nikon_e950_load_raw(TCameraRAWState& S);
void nikon_e2100_load_raw(TCameraRAWState& S);
void fuji_s2_load_raw(TCameraRAWState& S);
void fuji_common_load_raw(TCameraRAWState& S, int Columns, int LastColumn, int Rows);
void fuji_s5000_load_raw(TCameraRAWState& S);
void fuji_s7000_load_raw(TCameraRAWState& S);
void fuji_f700_load_raw(TCameraRAWState& S);
void rollei_load_raw(TCameraRAWState& S);
void phase_one_load_raw(TCameraRAWState& S);
void ixpress_load_raw(TCameraRAWState& S);
void packed_12_load_raw(TCameraRAWState& S);
// Order 0x55AA big-endian, 0xAA55 little-endian.
void unpacked_load_raw(TCameraRAWState& S, int Order, int Shift);
void be_16_load_raw(TCameraRAWState& S);
void be_high_12_load_raw(TCameraRAWState& S);
void be_low_12_load_raw(TCameraRAWState& S);
void be_low_10_load_raw(TCameraRAWState& S);
void le_high_12_load_raw(TCameraRAWState& S);
void olympus_cseries_load_raw(TCameraRAWState& S);
void eight_bit_load_raw(TCameraRAWState& S);
void casio_qv5700_load_raw(TCameraRAWState& S);
void nucore_load_raw(TCameraRAWState& S);
void kodak_easy_load_raw(TCameraRAWState& S);
void kodak_dc120_load_raw(TCameraRAWState& S);
void sony_load_raw(TCameraRAWState& S);

// Coded layouts.
void canon_compressed_load_raw(TCameraRAWState& S);
void lossless_jpeg_load_raw(TCameraRAWState& S);
void nikon_compressed_load_raw(TCameraRAWState& S);
void kodak_compressed_load_raw(TCameraRAWState& S);
void kodak_yuv_load_raw(TCameraRAWState& S);
void kodak_radc_load_raw(TCameraRAWState& S);
void kodak_jpeg_load_raw(TCameraRAWState& S);
void foveon_load_raw(TCameraRAWState& S);

// Seeds the Sony scrambling pad with Key.
void sony_seed_pad(TCameraRAWState& S, uint32_t Key);
// The next pad word.
uint32_t sony_next_pad(TCameraRAWState& S);

}  // namespace Kxraw
