// The camera provider's dialogs, as Qt dialogs on the GUI thread: the choice of a camera,
// and the choice of pictures on the opened one.
#pragma once

#include <string>
#include <vector>

#include "wia/gphoto2/gplib.h"

namespace kxgp {

enum class TDialogResult { Unavailable, Cancelled, Chosen };

// Parent: the QWidget the dialog belongs to, or nullptr. Unavailable without a Qt
// application or off its GUI thread.
TDialogResult ChooseCamera(void* Parent, const std::vector<TCameraDesc>& Cameras, std::string& Id);
TDialogResult ChoosePictures(void* Parent, TCamera& Camera, std::vector<TPicture>& Chosen);

}  // namespace kxgp
