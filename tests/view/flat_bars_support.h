// Checks shared by the tests of the views' flat scroll bars.
#pragma once

#include <gtest/gtest.h>

#include "core/drawutils.h"

namespace kxtest {

// Flat bars just turned on: both bars start again over the full range 0..65535.
inline void ExpectFlatBarsOverTheFullRange(TKXControl* View)
{
    for (int bar : {Kxcoreutils::SB_HORZ, Kxcoreutils::SB_VERT}) {
        SCOPED_TRACE(bar);
        const Kxcoreutils::TScrollInfo si = Kxcoreutils::KXGetScrollInfo(View, bar);
        EXPECT_EQ(si.nMin, 0);
        EXPECT_EQ(si.nMax, 65535);
    }
}

}  // namespace kxtest
