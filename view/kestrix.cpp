// TKestrix: the image view whose I/O and processing companions exist from construction on.
#include "view/kestrix.h"

namespace {

int gInitCount = 0;
int gFinalCount = 0;

struct TUnit {
    TUnit() { ++gInitCount; }
    ~TUnit() { ++gFinalCount; }
} gUnit;

}  // namespace

TKestrix::TKestrix(QObject* Owner, QWidget* Parent) : TKestrixView(Owner, Parent)
{
    GetKestrixIO();
    GetKestrixProc();
}

TKestrix::~TKestrix() = default;

namespace Kestrix {

int UnitInitCount() { return gInitCount; }
int UnitFinalCount() { return gFinalCount; }

}  // namespace Kestrix
