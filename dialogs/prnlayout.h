// The page layout controls the three print preview forms share (four margins, nine
// positions, size mode with width and height, gamma) and what they read and store.
#pragma once

#include <QString>

#include "core/coredefs.h"
#include "io/printparams.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QToolButton;
class QWidget;
class TKestrixIO;
class TUpDown;

// The layout as printing takes it: lengths in inches.
struct TKXPrintLayout {
    double Left = 0, Top = 0, Right = 0, Bottom = 0, Width = 1, Height = 1, Gamma = 1;
    TKXVerticalPos Vertical = kxvpCENTER;
    TKXHorizontalPos Horizontal = kxhpCENTER;
    TKXSize Size = kxsFITTOPAGE;
};

class TKXPrnLayoutControls {
public:
    // Makes the controls as children of Parent, named as the forms name them: Edit1..Edit4
    // the top, left, right and bottom margins, Edit5 and Edit6 the specified width and
    // height, Edit7 the gamma, each with its up-down; ComboBox1 the size mode;
    // SpeedButton1..SpeedButton9 the positions, the centre pressed.
    explicit TKXPrnLayoutControls(QWidget* Parent);

    QLineEdit* Edit[7];
    TUpDown* UpDown[7];
    QComboBox* ComboBox1;
    QToolButton* SpeedButton[9];
    QButtonGroup* Positions;
    // Shown and enabled with the width and height boxes for "Specified size".
    QWidget* SizeExtras[4] = {};

    TKXDialogsMeasureUnit MeasureUnit = kxduInches;
    // 2.54 for the centimetre units, else 1: the boxes show lengths in the dialog's unit.
    double XMult() const;
    // The layout from the boxes. Text that is not a number is 0 for a margin and 1 for a
    // width, height or gamma; with ZeroSizeGuard a width or height of 0 becomes 0.001.
    TKXPrintLayout Read(bool ZeroSizeGuard) const;
    // Stored lengths (inches) shown in the dialog's unit; a width or height of -1 shows the
    // image's own size.
    void LoadParameters(const TIOPrintPreviewParams* Params, TKestrixIO* IO);
    // The boxes stored in inches; text that is no number stores 1 for a margin, 6 and 4
    // for the width and height. Width and Height whenever the mode is "Specified size".
    void SaveParameters(TIOPrintPreviewParams* Params) const;
    // An up-down step of box Index (0..6): 0.01 (0.1 for gamma), never below 0.
    void Step(int Index, bool Up);
    // The width and height controls follow the size mode.
    void SizeModeChanged();
    // The pressed position button, -1 for none.
    int PositionIndex() const;

    // "general format, 4 significant digits".
    static QString Format(double Value);
    // The number in Text, or Default when it is not one (NaN and infinities neither).
    static double Number(const QString& Text, double Default);
};

class TKXBitmap;
class TIOParamsVals;
class TKestrixVect;

// Makes View's image a copy of Image with the imaging annotations of Params (if any) drawn
// into it, and gives View and its I/O component the resolution and the printing filter:
// the page the forms print when annotations are asked for.
void KXMakeAnnotatedPage(TKestrixVect* View, TKXBitmap* Image, TIOParamsVals* Params, int DpiX, int DpiY,
                         TResampleFilter Filter, bool Update);
