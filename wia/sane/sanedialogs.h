// The SANE provider's dialogs: the device selection and the acquisition settings, as Qt
// dialogs on the GUI thread of a widget application.
#pragma once

#include <vector>

#include "kxsane/sanedevice.h"

class QWidget;

namespace kxwiasane {

class TScanner;

// Whether dialogs can be shown on this thread.
bool CanShowDialogs();
// The index of the device chosen among Devices; -1 when cancelled.
int ChooseDevice(QWidget* Parent, const std::vector<kxsane::TDeviceInfo>& Devices);
// The source, picture type, resolution, brightness and contrast of a scan: false when
// cancelled; else the choices are written to the device and Item is the source's item.
bool ChooseScan(QWidget* Parent, TScanner& Scanner, int& Item);

}  // namespace kxwiasane
