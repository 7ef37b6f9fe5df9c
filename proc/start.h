// Start-up of the processing layer: installs the routines the image model calls through
// its processing hooks.
#pragma once

namespace Kestrixproc {

// Idempotent; KXStartLibrary calls it.
void KXProcStart();

}  // namespace Kestrixproc
