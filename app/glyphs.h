// The buttons' glyphs, drawn by the program: 16 x 16 pictures in the spirit of the
// classic tool-bar images.
#pragma once

#include <QIcon>

namespace Lineshift {

enum class TGlyph {
    AddLines,
    EditLines,
    Play,
    ZoomIn,
    ZoomOut,
    CreateSequence,
    DeleteAllLines,
    SaveLines,
    SaveAnimation,
    LoadImage
};

// The glyph with its normal and disabled pictures (the disabled one greyed).
QIcon Glyph(TGlyph Kind);

}  // namespace Lineshift
