// Shared by the annotation mark tests.
#pragma once

#include "core/kxview.h"

namespace kxannottest {

// The screen's vertical resolution set for a scope.
struct DpiY {
    int Old = gSystemDPIY;
    explicit DpiY(int v) { gSystemDPIY = v; }
    ~DpiY() { gSystemDPIY = Old; }
};

}  // namespace kxannottest
