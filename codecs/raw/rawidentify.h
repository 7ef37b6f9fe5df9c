// Camera identification: reads a camera file's container and fills the decoder state with
// make, model, geometry, filter pattern, unpacking routine and balance.
#pragma once

#include "codecs/raw/rawstate.h"

namespace Kxraw {

// 0 when the stream is a supported camera file (the stream is then at DataOffset), 1 when
// it is not. Reads the stream freely. The user parameters of the state (RedScale,
// BlueScale, FourColorRGB) must be set before.
int identify(TCameraRAWState& S);

// The camera tests of the rule chain (each reads the stream).
bool nikon_is_compressed(TCameraRAWState& S);
bool nikon_e990(TCameraRAWState& S);
bool nikon_e2100(TCameraRAWState& S);
bool minolta_z2(TCameraRAWState& S);

// The four-colour option's transform of a filter pattern: codes 9 gain bit 1, codes 6
// bit 3 in every 4-bit group.
uint32_t FourColorFilters(uint32_t Filters);

}  // namespace Kxraw
