// The table of unpacking routines: one entry per TLoadRaw value.
#include "codecs/raw/rawloaders.h"

namespace Kxraw {

namespace {

// Indexed by TLoadRaw; an empty entry is a routine this build does not provide.
struct TLoadRawTable {
    TLoadRawProc Procs[lrCount] = {};
    TLoadRawTable()
    {
        // Procs[lrCanon600] = canon_600_load_raw; ...
    }
};

const TLoadRawTable& LoadRawTable()
{
    static const TLoadRawTable Table;
    return Table;
}

}  // namespace

const TRawColorStages& KXRawColorStages()
{
    static const TRawColorStages Stages = [] {
        TRawColorStages t;
        // t.ScaleColors = scale_colors; ...
        return t;
    }();
    return Stages;
}

TLoadRawProc KXLoadRawRoutine(TLoadRaw Routine)
{
    if (Routine <= lrNone || Routine >= lrCount)
        return nullptr;
    return LoadRawTable().Procs[Routine];
}

}  // namespace Kxraw
