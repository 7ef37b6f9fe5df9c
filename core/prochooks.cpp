// Storage of the processing hooks.
#include "core/prochooks.h"

namespace Kxcoreutils {

TKXProcHooks& KXProcHooks()
{
    static TKXProcHooks hooks;
    return hooks;
}

}  // namespace Kxcoreutils
