// The metafile fixtures: the recipe run into a fresh folder at the screen resolution.
#pragma once

#include <string>

#include "core/kxview.h"
#include "test_support.h"

namespace kxmeta {

inline void MakeFixtures(const kxtest::TempDir& Dir)
{
    const std::string recipe = kxtest::BesideSource(__FILE__, "metafile_recipe.py");
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + recipe + " " + Dir.path() + " " +
                                 std::to_string(gSystemDPIX)),
              0);
}

}  // namespace kxmeta
