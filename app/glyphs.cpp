// Glyphs of the main form's buttons, painted with QPainter.
#include "app/glyphs.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace Lineshift {

namespace {

constexpr int kSize = 16;

void Magnifier(QPainter& p, bool Plus)
{
    p.setPen(QPen(QColor(0, 0, 0), 1.5));
    p.setBrush(QColor(220, 240, 255));
    p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    p.setPen(QPen(QColor(128, 64, 0), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, 10), QPointF(14, 14));
    p.setPen(QPen(QColor(0, 0, 128), 1.5));
    p.drawLine(QPointF(3.5, 6), QPointF(8.5, 6));
    if (Plus)
        p.drawLine(QPointF(6, 3.5), QPointF(6, 8.5));
}

void Disk(QPainter& p, const QColor& Body)
{
    p.setPen(QPen(QColor(0, 0, 0), 1));
    p.setBrush(Body);
    p.drawRect(QRectF(1.5, 1.5, 13, 13));
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(QRectF(4.5, 1.5, 7, 5));
    p.setBrush(QColor(192, 192, 192));
    p.drawRect(QRectF(4.5, 9.5, 7, 5));
}

void Film(QPainter& p, const QRectF& R)
{
    p.setPen(QPen(QColor(0, 0, 0), 1));
    p.setBrush(QColor(64, 64, 64));
    p.drawRect(R);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255));
    for (double x = R.left() + 1.5; x < R.right() - 1; x += 3) {
        p.drawRect(QRectF(x, R.top() + 1, 1.5, 1.5));
        p.drawRect(QRectF(x, R.bottom() - 2.5, 1.5, 1.5));
    }
    p.setBrush(QColor(120, 180, 255));
    const double w = (R.width() - 4) / 3;
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(R.left() + 1 + i * (w + 1), R.top() + 3.5, w - 0.5, R.height() - 7));
}

void Paint(QPainter& p, TGlyph Kind)
{
    switch (Kind) {
    case TGlyph::AddLines:
        p.setPen(QPen(QColor(255, 0, 0), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(2, 13), QPointF(10, 5));
        p.setPen(QPen(QColor(0, 128, 0), 2));
        p.drawLine(QPointF(12, 9), QPointF(12, 15));
        p.drawLine(QPointF(9, 12), QPointF(15, 12));
        break;
    case TGlyph::EditLines: {
        p.setPen(QPen(QColor(255, 0, 0), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(2, 14), QPointF(14, 2));
        p.setPen(QPen(QColor(0, 0, 255), 1));
        p.setBrush(QColor(255, 255, 255));
        p.drawRect(QRectF(0.5, 11.5, 4, 4));
        p.drawRect(QRectF(11.5, 0.5, 4, 4));
        QPainterPath arrow;
        arrow.moveTo(7, 6);
        arrow.lineTo(7, 15);
        arrow.lineTo(9.5, 12.5);
        arrow.lineTo(11.5, 15.5);
        arrow.lineTo(12.5, 14.5);
        arrow.lineTo(10.5, 11.5);
        arrow.lineTo(13.5, 11.5);
        arrow.closeSubpath();
        p.setPen(QPen(QColor(0, 0, 0), 1));
        p.setBrush(QColor(255, 255, 255));
        p.drawPath(arrow);
        break;
    }
    case TGlyph::Play: {
        QPainterPath tri;
        tri.moveTo(4, 2);
        tri.lineTo(13, 8);
        tri.lineTo(4, 14);
        tri.closeSubpath();
        p.setPen(QPen(QColor(0, 64, 0), 1));
        p.setBrush(QColor(0, 176, 0));
        p.drawPath(tri);
        break;
    }
    case TGlyph::ZoomIn:
        Magnifier(p, true);
        break;
    case TGlyph::ZoomOut:
        Magnifier(p, false);
        break;
    case TGlyph::CreateSequence:
        Film(p, QRectF(0.5, 3.5, 15, 9));
        break;
    case TGlyph::DeleteAllLines:
        p.setPen(QPen(QColor(200, 0, 0), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3, 3), QPointF(13, 13));
        p.drawLine(QPointF(13, 3), QPointF(3, 13));
        break;
    case TGlyph::SaveLines:
        Disk(p, QColor(0, 0, 160));
        p.setPen(QPen(QColor(255, 0, 0), 1.5));
        p.drawLine(QPointF(5, 6), QPointF(11, 2.5));
        break;
    case TGlyph::SaveAnimation:
        Disk(p, QColor(0, 96, 0));
        break;
    case TGlyph::LoadImage: {
        p.setPen(QPen(QColor(96, 64, 0), 1));
        p.setBrush(QColor(255, 208, 80));
        p.drawRect(QRectF(1.5, 4.5, 13, 9));
        p.drawRect(QRectF(1.5, 2.5, 5, 2));
        p.setBrush(QColor(255, 232, 144));
        QPainterPath flap;
        flap.moveTo(3.5, 7.5);
        flap.lineTo(15.5, 7.5);
        flap.lineTo(13.5, 13.5);
        flap.lineTo(1.5, 13.5);
        flap.closeSubpath();
        p.drawPath(flap);
        break;
    }
    }
}

QPixmap Greyed(const QImage& Normal)
{
    QImage g = Normal.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < g.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(g.scanLine(y));
        for (int x = 0; x < g.width(); ++x) {
            const int v = 128 + qGray(row[x]) / 2;
            row[x] = qRgba(v, v, v, qAlpha(row[x]));
        }
    }
    return QPixmap::fromImage(g);
}

}  // namespace

QIcon Glyph(TGlyph Kind)
{
    QImage img(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        Paint(p, Kind);
    }
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(img), QIcon::Normal);
    icon.addPixmap(Greyed(img), QIcon::Disabled);
    return icon;
}

}  // namespace Lineshift
