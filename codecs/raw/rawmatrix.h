// The colour matrices identification installs into the camera RAW state.
#pragma once

#include "codecs/raw/rawstate.h"

namespace Kxraw {

// Each sets Coeff (rows red, green, blue by sensor colour) and UseCoeff.
void nikon_e950_coeff(TCameraRAWState& S);
void sony_rgbe_coeff(TCameraRAWState& S);
// The DC20 matrix blended with the plain two-green matrix by weight Juice.
void dc20_coeff(TCameraRAWState& S, float Juice);
// The Foveon 3 x 3 matrix, row i scaled by PreMul[i].
void foveon_coeff(TCameraRAWState& S);
// The complementary-colour matrix (green, magenta, cyan, yellow sensor colours).
void cmy_coeff(TCameraRAWState& S);

}  // namespace Kxraw
