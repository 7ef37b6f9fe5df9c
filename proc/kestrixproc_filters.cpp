// The processing component's convolution filters.
#include <string>

#include "core/bitmap.h"
#include "proc/filters.h"
#include "proc/kestrixproc.h"

using namespace Kestrixproc;

void TKestrixProc::ApplyFilter(const TGraphFilter& Filter)
{
    // A copy: the caller's record may live in the image's own undo history or registry
    // and must not change under the worker.
    const TGraphFilter filter = Filter;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TKXBitmap* proc = nullptr;
    TKXMask* mask = nullptr;
    if (!BeginImageProcessing({kx24RGB}, x1, y1, x2, y2, "ApplyFilter", proc, mask))
        return;
    try {
        TProgressRec progress;
        progress.OnProgress = OnProgress;
        progress.Sender = this;
        _ApplyFilter(proc, filter, x1, y1, x2, y2, progress);
    } catch (...) {
        EndImageAnalysis(proc);
        throw;
    }
    EndImageProcessing(proc, mask);
}

void TKestrixProc::ApplyFilterPreset(int Index)
{
    // Raises for an unknown index before anything is saved or changed.
    ApplyFilter(*KXGetFilter(Index));
}
