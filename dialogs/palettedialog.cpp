// The palette picker.
#include "dialogs/palettedialog.h"

#include <algorithm>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "core/kxfuncs.h"

TKestrixPaletteDialog::TKestrixPaletteDialog(QWidget* Owner) : QDialog(Owner)
{
    setWindowTitle(QStringLiteral("Palette"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(520, 199);
    setMouseTracking(true);
    FCancelButton = new QPushButton(QStringLiteral("&Cancel"), this);
    FCancelButton->setGeometry(4, 136, 75, 25);
    connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);  // Escape rejects as well
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->availableGeometry();
        move(s.x() + (s.width() - width()) / 2, s.y() + (s.height() - height()) / 2);
    }
}

TKestrixPaletteDialog::~TKestrixPaletteDialog() = default;

void TKestrixPaletteDialog::SetPalette(std::span<const TRGB> Palette, int NumColors)
{
    FPalette = Palette;
    FNumColors = std::clamp<int64_t>(NumColors, 0, static_cast<int64_t>(Palette.size()));
    if (FHovered >= FNumColors)
        FHovered = -1;
    update();
}

bool TKestrixPaletteDialog::Execute()
{
    return exec() == QDialog::Accepted;
}

void TKestrixPaletteDialog::PaintCells(TCanvas* Canvas) const
{
    TPen* pen = Canvas->GetPen();
    pen->SetStyle(psSolid);
    pen->SetMode(pmCopy);
    pen->SetWidth(1);
    Canvas->GetBrush()->SetStyle(bsSolid);
    for (int i = 0; i < FNumColors; ++i) {
        const int col = i % 32, row = i / 32;
        pen->SetColor(i == FHovered ? clBlack : clWhite);
        Canvas->GetBrush()->SetColor(Kestrixproc::TRGB2TColor(FPalette[static_cast<size_t>(i)]));
        Canvas->Rectangle(16 * col + 1, 16 * row + 1, 16 * col + 16, 16 * row + 16);
    }
}

void TKestrixPaletteDialog::HoverAt(int X, int Y)
{
    // Division truncates toward zero, so points just left of or above the grid still hit
    // the first column or row; but a point beside the grid must not wrap into another
    // row's cells.
    const int64_t col = (int64_t(X) - 1) / 16, row = (int64_t(Y) - 1) / 16;
    if (col < 0 || col >= 32 || row < 0)
        return;
    const int64_t i = col + row * 32;
    if (i < FNumColors && i != FHovered) {
        FHovered = static_cast<int>(i);
        update();
    }
}

void TKestrixPaletteDialog::ClickAt()
{
    // Nothing has been under the mouse yet: no colour to answer.
    if (FHovered < 0 || FHovered >= FNumColors)
        return;
    FSelColor = Kestrixproc::TRGB2TColor(FPalette[static_cast<size_t>(FHovered)]);
    accept();
}

void TKestrixPaletteDialog::paintEvent(QPaintEvent*)
{
    QImage image(size(), QImage::Format_RGB32);
    image.fill(palette().color(QPalette::Window));
    TCanvas canvas(&image);
    PaintCells(&canvas);
    QPainter(this).drawImage(0, 0, image);
}

void TKestrixPaletteDialog::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    HoverAt(p.x(), p.y());
}

void TKestrixPaletteDialog::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        ClickAt();
}
