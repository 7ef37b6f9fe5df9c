// Colours as the library stores them: red in the low byte, green, then blue; negative
// values name system colours, resolved through the application palette.
#pragma once

#include <cstdint>

using TColor = int32_t;

constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
constexpr TColor clSysIndex(int Index) { return static_cast<TColor>(0x80000000u | static_cast<uint32_t>(Index)); }

constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080,
                 clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080,
                 clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                 clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF,
                 clNone = 0x1FFFFFFF, clDefault = 0x20000000;

// System colours by their classic index.
constexpr TColor clScrollBar = clSysIndex(0), clBackground = clSysIndex(1),
                 clActiveCaption = clSysIndex(2), clInactiveCaption = clSysIndex(3),
                 clMenu = clSysIndex(4), clWindow = clSysIndex(5), clWindowFrame = clSysIndex(6),
                 clMenuText = clSysIndex(7), clWindowText = clSysIndex(8),
                 clCaptionText = clSysIndex(9), clActiveBorder = clSysIndex(10),
                 clInactiveBorder = clSysIndex(11), clAppWorkSpace = clSysIndex(12),
                 clHighlight = clSysIndex(13), clHighlightText = clSysIndex(14),
                 clBtnFace = clSysIndex(15), clBtnShadow = clSysIndex(16), clGrayText = clSysIndex(17),
                 clBtnText = clSysIndex(18), clInactiveCaptionText = clSysIndex(19),
                 clBtnHighlight = clSysIndex(20), cl3DDkShadow = clSysIndex(21),
                 cl3DLight = clSysIndex(22), clInfoText = clSysIndex(23), clInfoBk = clSysIndex(24),
                 clHotLight = clSysIndex(26), clGradientActiveCaption = clSysIndex(27),
                 clGradientInactiveCaption = clSysIndex(28), clMenuHighlight = clSysIndex(29),
                 clMenuBar = clSysIndex(30);

// The RGB value of a colour: system colours resolved, others unchanged (low 24 bits).
TColor ColorToRGB(TColor Color);

inline constexpr uint8_t GetRValue(TColor c) { return static_cast<uint8_t>(c & 0xFF); }
inline constexpr uint8_t GetGValue(TColor c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
inline constexpr uint8_t GetBValue(TColor c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }
