// TRulerBox: a graduated ruler over real-valued units (decimal or hexadecimal labels)
// with any number of draggable grips, each with its own position, colour, shape and
// limits. Dragging a grip past an end scrolls the ruler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/boxcontrol.h"

class QTimer;

enum TGripsDir : int { gdUp, gdDown };
enum TRulerDir : int { rdHorizontal, rdVertical };
enum TGripKind : int { gkTriangle, gkLeftTriangle, gkRightTriangle, gkArrow, gkArrow2 };

class TRulerBox : public TKXBoxControl {
public:
    explicit TRulerBox(QObject* Owner = nullptr, QWidget* Parent = nullptr);
    ~TRulerBox() override;

    double GetViewPos() const { return FViewPos; }
    void SetViewPos(double Value);
    TColor GetBackground() const { return FBackground; }
    void SetBackground(TColor Value);
    int GetGripBaseDim() const { return FGripBaseDim; }
    void SetGripBaseDim(int Value);
    TGripsDir GetGripsDir() const { return FGripsDir; }
    void SetGripsDir(TGripsDir Value);
    bool GetRuler() const { return FRuler; }
    void SetRuler(bool Value);
    double GetDotPerUnit() const { return FDPU; }
    // Values that are not finite and positive are ignored (here and for the frequencies).
    void SetDPU(double Value);
    double GetFrequency() const { return FFrequency; }
    void SetFrequency(double Value);
    double GetLabelFreq() const { return FLabelFreq; }
    void SetLabelFreq(double Value);
    TColor GetRulerColor() const { return FRulerColor; }
    void SetRulerColor(TColor Value);
    TRulerDir GetRulerDir() const { return FRulerDir; }
    void SetRulerDir(TRulerDir Value);
    double GetViewMin() const { return FViewMin; }
    void SetViewMin(double Value);
    double GetViewMax() const { return FViewMax; }
    void SetViewMax(double Value);
    bool GetFitInView() const { return FFitInView; }
    void SetFitInView(bool Value);
    int GetGripsCount() const { return int(FGrips.size()); }
    // A negative count is 0.
    void SetGripsCount(int Value);
    bool GetHexLabels() const { return FHexLabels; }
    void SetHexLabels(bool Value);

    // Indexed grip properties: getters give 0 out of range, setters ignore it.
    double GetGripsPos(int Index) const;
    // Stores, applies the grip's limits, fires OnRulerPosChange, redraws. NaN is ignored.
    void SetGripsPos(int Index, double Value);
    TColor GetGripsCol(int Index) const;
    void SetGripsCol(int Index, TColor Value);
    TGripKind GetGripsKind(int Index) const;
    void SetGripsKind(int Index, TGripKind Value);
    double GetGripsMin(int Index) const;
    void SetGripsMin(int Index, double Value);
    double GetGripsMax(int Index) const;
    void SetGripsMax(int Index, double Value);

    // The highest-index grip whose rectangle holds the point, else -1.
    int GetClickedGrip(int X, int Y);
    // The grip polygon's bounds, right and bottom one past the last pixel.
    TRect GetGripRect(int Index);
    int GetXGripPos(int Index) const;
    double GetWidthInUnit() const;
    int GetRulerHeight() const;
    // A label's text for unit value V.
    std::string LabelText(double V) const;

    // One step of scrolling while a grip is dragged past an end (the timer's tick).
    void ScrollTick();
    bool Scrolling() const;

    std::function<void(TObject* Sender, int Grip)> OnRulerPosChange;
    std::function<void(TObject* Sender, int Grip)> OnRulerGripClick;
    std::function<void(TObject* Sender, int Grip)> OnRulerGripDblClick;
    std::function<void(TObject* Sender, double Position)> OnRulerClick;

protected:
    void Redraw() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

private:
    struct TGrip {
        double Pos = 0;
        TColor Col = clBtnFace;
        TGripKind Kind = gkTriangle;
        double Min = 0, Max = 0;
    };
    // Stores a finite positive Value and redraws; ignores any other.
    void SetPositive(double& Field, double Value);
    bool InRange(int Index) const { return Index >= 0 && Index < int(FGrips.size()); }
    // The grip's position brought within its limits (when it has any).
    double Limited(const TGrip& G, double V) const;
    void ApplyViewLimits();
    // Unit value to pixel offset from the start, clamped to +-2^30; false for NaN.
    bool ToPixel(double V, int64_t& Pixel) const;
    std::vector<TPoint> GripPoints(int Index) const;
    void DrawRuler();
    void DrawTicks(double Freq, int Length, bool Labels);
    void DrawGrips();
    // Text at (X, Y); on vertical rulers rotated by Angle degrees.
    void DrawLabel(int X, int Y, const std::string& Text, int Angle);
    // Extent along the ruler: the width, or the height of a vertical ruler.
    int Along() const;
    int Across() const;
    void DragTo(int C);

    double FViewPos = 0;
    TColor FBackground = clBtnFace;
    int FGripBaseDim = 12;
    TGripsDir FGripsDir = gdUp;
    bool FRuler = true;
    double FDPU = 1.0, FFrequency = 10.0, FLabelFreq = 40.0;
    TColor FRulerColor = clBtnFace;
    TRulerDir FRulerDir = rdHorizontal;
    double FViewMin = 0, FViewMax = 0;
    bool FFitInView = false;
    bool FHexLabels = false;
    std::vector<TGrip> FGrips;

    int FPressed = -1;
    int FPressX = 0, FPressY = 0;
    int FGripPixel = 0;
    bool FLeftHeld = false;
    int FScrollDir = 0;  // -1 past the start, 1 past the end, 0 inside
    QTimer* FScrollTimer;
};
