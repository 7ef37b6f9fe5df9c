// Core helpers: a write that records a short write, 64-bit arithmetic on 32-bit halves,
// system version tests and a tolerant text-to-number conversion.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/stream.h"

namespace Kxcoreutils {

// Writes Count bytes; a short write sets Aborting, which is never cleared here, so a
// writer can run to its end and test the flag once.
void SafeStreamWrite(TStream* Stream, std::atomic<bool>& Aborting, const void* Buffer, int64_t Count);

// Unsigned AHi:ALo + BHi:BLo; returns the carry out of the top (overflow).
bool KXAdd64(uint32_t ALo, uint32_t AHi, uint32_t BLo, uint32_t BHi, uint32_t& RLo, uint32_t& RHi);
// Unsigned AHi:ALo > BHi:BLo.
bool KXGreater64(uint32_t ALo, uint32_t AHi, uint32_t BLo, uint32_t BHi);
// The unsigned 64-bit product of A and B.
void KXMul64(uint32_t A, uint32_t B, uint32_t& RLo, uint32_t& RHi);

// Callers ask these to choose between old and new system code paths. This system is
// always "the newest NT line": Win2000/ME/XP or later yes, exactly XP or 98 no.
bool KXIs_Win2000_ME_XP();
bool KXIs_XP();
bool KXIs_98();

// Text to number with "." as decimal point in any locale; when that fails, the first
// "," becomes "." (or, without a comma, the first "." becomes ",") and it tries again.
// Surrounding spaces are allowed; infinities, NaN and trailing rubbish give Default.
long double KXStrToFloatDef(const std::string& Text, long double Default);

}  // namespace Kxcoreutils
