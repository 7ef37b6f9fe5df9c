// The test format plug-ins: their paths, registration once per process, and a look at
// the variables a plug-in keeps for the tests.
#pragma once

#include <dlfcn.h>

#include <string>

#include "codecs/formats.h"
#include "io/plugins.h"

namespace kxplug {

// The id of the two-format library's first format ("KXT1", extension KT1), registering
// the library when needed.
inline int TwoFormatId()
{
    if (Kestrixio::kxgFileFormats().empty())
        Kestrixio::KXFormatsStart();
    if (!Kestrixio::KXIsExtIOPluginLoaded(KXT_TWO_PATH))
        Kestrixio::KXAddExtIOPlugin(KXT_TWO_PATH);
    for (auto& r : Kestrixio::kxgFileFormats())
        if (r->FormatId >= 4096 && r->Extensions == "KT1")
            return r->FormatId;
    return 0;
}

// A variable of a loaded plug-in library.
template <class T> T* Var(const char* Path, const char* Name)
{
    void* lib = dlopen(Path, RTLD_NOW | RTLD_NOLOAD);
    if (!lib)
        return nullptr;
    T* v = static_cast<T*>(dlsym(lib, Name));
    dlclose(lib);  // the registry's own references keep it loaded
    return v;
}

}  // namespace kxplug
