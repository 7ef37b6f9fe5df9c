// Helpers of the analysis tests: raw pixel rows and the NumPy/Pillow oracle script.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "../test_support.h"
#include "core/bitmap.h"
#include "proc/kestrixproc.h"

namespace kxanalysistest {

// The used bytes of every row, top row first.
inline std::string RawRows(TKXBitmap* b)
{
    const int64_t n = (int64_t(b->GetWidth()) * KXPixelFormatBitCount[b->GetPixelFormat()] + 7) / 8;
    std::string s;
    for (int y = 0; y < b->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(b->GetScanLine(y)), size_t(n));
    return s;
}

// Runs analysis_check.py with Args; its standard output ("" when it failed).
inline std::string RunCheck(const std::string& Args)
{
    const std::string script = kxtest::BesideSource(__FILE__, "analysis_check.py");
    std::string out;
    if (kxtest::RunCommand(std::string(kxtest::kPython) + " " + script + " " + Args, &out) != 0)
        return {};
    return out;
}

// A processor working on Image, which the caller keeps.
inline std::unique_ptr<TKestrixProc> ProcOn(TKXBitmap* Image)
{
    auto p = std::make_unique<TKestrixProc>();
    p->SetKXBitmap(Image);
    return p;
}

}  // namespace kxanalysistest
