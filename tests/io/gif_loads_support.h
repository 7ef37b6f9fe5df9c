// The GIF files of the GIF load tests, made by gif_loads.py beside this header.
#pragma once

#include <string>

#include "test_support.h"

namespace kxiotest {

// Runs gif_loads.py with Args (its output into Out where given): "" where it succeeded, else
// what failed.
inline std::string GifTool(const std::string& Args, std::string* Out = nullptr)
{
    const int rc = kxtest::RunCommand(
        std::string(kxtest::kPython) + " " + kxtest::BesideSource(__FILE__, "gif_loads.py") + " " + Args, Out);
    return rc == 0 ? "" : "gif_loads.py " + Args + " failed";
}

}  // namespace kxiotest
