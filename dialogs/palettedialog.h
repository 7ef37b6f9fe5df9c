// TKestrixPaletteDialog: a modal picker that shows up to 256 palette entries as 16-pixel
// cells, 32 to a row, and answers the clicked one.
#pragma once

#include <span>

#include <QDialog>
#include <QImage>

#include "core/coredefs.h"
#include "platform/canvas.h"
#include "platform/color.h"

class QPushButton;

class TKestrixPaletteDialog : public QDialog {
    Q_OBJECT

public:
    explicit TKestrixPaletteDialog(QWidget* Owner = nullptr);
    ~TKestrixPaletteDialog() override;

    // Keeps a reference to Palette (the caller keeps it alive while the dialog shows) and
    // shows its first NumColors entries (never more than it holds).
    void SetPalette(std::span<const TRGB> Palette, int NumColors);
    // Modal; true when a colour was clicked, which SelColor then holds.
    bool Execute();

    QPushButton* CancelButton() const { return FCancelButton; }
    TColor SelColor() const { return FSelColor; }
    int Hovered() const { return FHovered; }
    int NumColors() const { return FNumColors; }

    // The cells, the hovered one outlined black, the others white.
    void PaintCells(TCanvas* Canvas) const;
    // What the mouse events do, in client coordinates (callable without a mouse).
    void HoverAt(int X, int Y);
    void ClickAt();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    std::span<const TRGB> FPalette;
    int FNumColors = 0;
    int FHovered = -1;
    TColor FSelColor = clBlack;
    QPushButton* FCancelButton = nullptr;
};
