// External format plug-ins: shared libraries (io/kxx_plugin.h) whose formats join the
// format registry from id 4096 up, with reader, writer and recognition adapters.
#pragma once

#include <cstdint>
#include <string>

namespace Kestrixio {

// Registers every format of the library FileName (opened as given): the id of the last
// format registered, 0 when none was, when a library of that file name is already
// registered, when an entry point is missing or the library reports a format count
// outside 1..256. Meant for the GUI thread at start-up.
int32_t KXAddExtIOPlugin(const std::string& FileName);
// Whether a registered plug-in format came from a library of the same file name (the name
// part only, compared exactly).
bool KXIsExtIOPluginLoaded(const std::string& FileName);
// Removes every plug-in format from the registry and releases its library (library stop).
void KXExtIOPluginsStop();

}  // namespace Kestrixio
