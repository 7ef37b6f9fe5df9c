// System colours taken from the running application's palette.
#include "platform/color.h"

#include <QGuiApplication>
#include <QPalette>

namespace {

TColor FromQColor(const QColor& c)
{
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}

// Classic values, used before an application object exists.
constexpr TColor kFallback[31] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0};

}  // namespace

TColor ColorToRGB(TColor Color)
{
    if (Color >= 0)
        return Color & 0xFFFFFF;
    const int index = Color & 0xFF;
    if (index > 30)
        return 0;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return kFallback[index];
    const QPalette pal = QGuiApplication::palette();
    using R = QPalette::ColorRole;
    auto role = [&](R r) { return FromQColor(pal.color(QPalette::Active, r)); };
    switch (index) {
    case 0: return role(R::Mid);
    case 1: return role(R::Dark);
    case 2: case 13: case 27: case 29: return role(R::Highlight);
    case 3: case 28: return role(R::Midlight);
    case 4: case 15: case 30: return role(R::Button);
    case 5: return role(R::Base);
    case 6: case 21: return role(R::Shadow);
    case 7: case 8: return role(R::WindowText);
    case 9: case 14: return role(R::HighlightedText);
    case 10: case 11: return role(R::Mid);
    case 12: return role(R::Dark);
    case 16: return role(R::Dark);
    case 17: return FromQColor(pal.color(QPalette::Disabled, R::Text));
    case 18: return role(R::ButtonText);
    case 19: return FromQColor(pal.color(QPalette::Inactive, R::WindowText));
    case 20: return role(R::Light);
    case 22: return role(R::Midlight);
    case 23: return role(R::ToolTipText);
    case 24: return role(R::ToolTipBase);
    case 26: return role(R::Link);
    default: return kFallback[index];
    }
}
