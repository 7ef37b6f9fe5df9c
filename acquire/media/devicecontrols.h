// The property page of a capture device: its controls (brightness, contrast...) as sliders.
#pragma once

#include <string>

class QWidget;

namespace Kxds {

class IKXDeviceSource;

// Shows the controls of Device in a modal dialog owned by Owner, each applied as it moves;
// Cancel puts back the values the dialog found. False when the device has no controls.
bool KXShowDeviceControls(QWidget* Owner, const std::string& Title, IKXDeviceSource& Device);

}  // namespace Kxds
