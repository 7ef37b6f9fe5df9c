// Where the device layers find their run-time modules.
#pragma once

#include <string>
#include <vector>

namespace Kxacquire {

// The ':'-separated paths of List, else those of the environment variable Env, else every
// shared library in the folder Folder beside the program (sorted by name). The caller
// decides what to do with a path that is not absolute.
std::vector<std::string> KXModulePaths(const std::string& List, const char* Env, const char* Folder);

}  // namespace Kxacquire
