// The provider modules behind TKXWia, as one device manager.
#pragma once

#include <functional>

#include "acquire/wia/kxwia.h"

namespace Kxwia {

// The device manager of the provider modules: those DefWIAPROVIDER lists (absolute paths
// separated by ':'), else those the environment's KX_WIA_PROVIDER lists, else every module
// in the folder wia_providers beside the program. One provider serves as it is; several
// list their devices together, each device made by the provider that lists it, and a
// device selection among the devices of several providers is the library's own dialog.
// Empty when no module gives a device manager (a relative path, a missing file, a module
// without the factory).
TKXComPtr<IWiaDevMgr> KXWiaDeviceManager();

// Calls Fn with each device's information Manager lists, in its order, at most Limit of them
// (a provider that enumerates without end stops there).
void KXWiaEachDeviceInfo(IWiaDevMgr* Manager, int32_t Flag, size_t Limit,
                         const std::function<void(TKXComPtr<IWiaPropertyStorage>)>& Fn);

}  // namespace Kxwia
