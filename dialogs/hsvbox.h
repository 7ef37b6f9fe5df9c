// THSVBox: a colour picker with a saturation/value square for the current hue and a hue
// bar beside it; inverted-outline grips mark the colour, and mouse picking reports through
// OnChange. Hue 0..359, saturation and value 0..99.
#pragma once

#include <cstdint>
#include <functional>

#include "dialogs/boxcontrol.h"

class THSVBox : public TKXBoxControl {
public:
    explicit THSVBox(QObject* Owner = nullptr, QWidget* Parent = nullptr);

    int GetHue() const { return FHue; }
    void SetHue(int Value);
    int GetSat() const { return FSat; }
    void SetSat(int Value);
    int GetVal() const { return FVal; }
    void SetVal(int Value);
    uint8_t GetRed() const { return FRed; }
    uint8_t GetGreen() const { return FGreen; }
    uint8_t GetBlue() const { return FBlue; }
    TColor GetColor() const { return FColor; }
    void SetRGB(uint8_t Red, uint8_t Green, uint8_t Blue);
    void SetColor(TColor Value);
    TColor GetBackground() const { return FBackground; }
    void SetBackground(TColor Value);
    int GetHueBarWidth() const { return FHueBarWidth; }
    void SetHueBarWidth(int Value);
    int GetBarsDistance() const { return FBarsDistance; }
    void SetBarsDistance(int Value);
    // The colour of the square at (X, Y) for the current hue; Color outside the square.
    TColor GetColorAt(int X, int Y);

    std::function<void(TObject* Sender)> OnChange;

protected:
    void Redraw() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

private:
    // Width of the square (S).
    int64_t SquareWidth() const;
    void DrawHue();
    void DrawValSat();
    // Inverting: a second call removes them.
    void DrawGrips();
    void ColorFromHSV();
    void MoveTo(int X, int Y);
    // Erases the grips, runs Change, draws them again and repaints.
    template <class F> void Regrip(F&& Change);

    int FHue = 0, FSat = 0, FVal = 0;
    uint8_t FRed = 0, FGreen = 0, FBlue = 0;
    TColor FColor = clBlack;
    TColor FBackground = clBtnFace;
    int FHueBarWidth = 20, FBarsDistance = 5;
    enum { dmNone, dmSquare, dmHue } FDrag = dmNone;
};
