// THistogramBox: the 256-level histogram of the image of an attached processor, as bars
// or lines per channel, with optional count and level labels and a colour ramp below.
#pragma once

#include <cstdint>

#include "dialogs/boxcontrol.h"

class TKestrixProc;

enum THistogramKindItem : uint8_t { hkRed, hkGreen, hkBlue, hkGray };
// A set of THistogramKindItem: bit (1 << item).
using THistogramKind = uint8_t;
enum THistogramLabelsItem : uint8_t { hlVertical, hlHorizontal };
using THistogramLabels = uint8_t;
enum THistogramStyle : int { hsBars, hsLines };

class THistogramBox : public TKXBoxControl {
public:
    explicit THistogramBox(QObject* Owner = nullptr, QWidget* Parent = nullptr);
    ~THistogramBox() override;

    TKestrixProc* GetAttachedKestrixProc() const { return FProc; }
    void SetAttachedKestrixProc(TKestrixProc* Value);
    TColor GetBackground() const { return FBackground; }
    void SetBackground(TColor Value);
    THistogramKind GetHistogramKind() const { return FKind; }
    void SetHistogramKind(THistogramKind Value);
    THistogramLabels GetLabels() const { return FLabels; }
    void SetLabels(THistogramLabels Value);
    bool GetCompBar() const { return FCompBar; }
    void SetCompBar(bool Value);
    THistogramStyle GetHistogramStyle() const { return FStyle; }
    void SetHistogramStyle(THistogramStyle Value);
    TColor GetGrayColor() const { return FGrayColor; }
    void SetGrayColor(TColor Value);
    // The left edge of the plotting area in the parent's coordinates (set by Update).
    int PlotLeft = 0;

protected:
    void Redraw() override;

private:
    void Forget();

    TKestrixProc* FProc = nullptr;
    int FFreeHandle = 0;
    TColor FBackground = clWhite;
    THistogramKind FKind = 1u << hkGray;
    THistogramLabels FLabels = (1u << hlVertical) | (1u << hlHorizontal);
    bool FCompBar = true;
    THistogramStyle FStyle = hsBars;
    TColor FGrayColor = clBlack;
};
