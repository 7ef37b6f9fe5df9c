// Every blend mode over every pair of channel values, for the sanitizer build: no
// undefined arithmetic, and the per-channel modes treat each channel alone.
#include <gtest/gtest.h>

#include "core/blend.h"

using Kxcoreutils::KXBlend;

TEST(HostileBlend, AllModesOverAllPairs)
{
    for (int op = 0; op < kxRenderOperationCount; ++op) {
        const auto o = static_cast<TKXRenderOperation>(op);
        int mismatches = 0;
        for (int s = 0; s < 256; ++s)
            for (int d = 0; d < 256; ++d) {
                // The pair in red, swapped in green, mirrored in blue.
                const TRGB src{uint8_t(255 - s), uint8_t(d), uint8_t(s)};
                TRGB dst{uint8_t(255 - d), uint8_t(s), uint8_t(d)};
                KXBlend(src, dst, o);
                if (op <= kxlStamp) {
                    TRGB r{uint8_t(s), uint8_t(s), uint8_t(s)}, g{uint8_t(d), uint8_t(d), uint8_t(d)};
                    TRGB rd{uint8_t(d), uint8_t(d), uint8_t(d)}, gd{uint8_t(s), uint8_t(s), uint8_t(s)};
                    KXBlend(r, rd, o);
                    KXBlend(g, gd, o);
                    if (dst.r != rd.r || dst.g != gd.g)
                        ++mismatches;
                }
            }
        EXPECT_EQ(mismatches, 0) << "mode " << op;
    }
}
