// The shared page layout controls of the print preview forms.
#include "dialogs/prnlayout.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>

#include <cmath>
#include <limits>

#include "core/bitmap.h"
#include "core/coreutils.h"
#include "io/kestrixio.h"
#include "platform/updown.h"
#include "view/kestrixvect.h"

namespace {

const char* const kPositionGlyphs[9] = {"\u2196", "\u2191", "\u2197", "\u2190", "\u25cf", "\u2192", "\u2199", "\u2193", "\u2198"};

}  // namespace

TKXPrnLayoutControls::TKXPrnLayoutControls(QWidget* Parent)
{
    for (int i = 0; i < 7; ++i) {
        Edit[i] = new QLineEdit(Parent);
        Edit[i]->setObjectName(QStringLiteral("Edit%1").arg(i + 1));
        Edit[i]->setText(i == 4 ? QStringLiteral("6") : i == 5 ? QStringLiteral("4") : QStringLiteral("1"));
        Edit[i]->setFixedWidth(48);
        UpDown[i] = new TUpDown(Parent);
        UpDown[i]->setObjectName(QStringLiteral("UpDown%1").arg(i + 1));
        UpDown[i]->SetKeepText(true);
        UpDown[i]->SetRange(-10000, 10000);
        UpDown[i]->setFixedSize(16, 22);
        UpDown[i]->OnClick = [this, i](bool Up) { Step(i, Up); };
    }
    ComboBox1 = new QComboBox(Parent);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems({QStringLiteral("Normal"), QStringLiteral("Fit to page"), QStringLiteral("Stretch to page"),
                         QStringLiteral("Specified size")});
    ComboBox1->setCurrentIndex(-1);
    Positions = new QButtonGroup(Parent);
    Positions->setExclusive(true);
    for (int i = 0; i < 9; ++i) {
        SpeedButton[i] = new QToolButton(Parent);
        SpeedButton[i]->setObjectName(QStringLiteral("SpeedButton%1").arg(i + 1));
        SpeedButton[i]->setCheckable(true);
        SpeedButton[i]->setText(QString::fromUtf8(kPositionGlyphs[i]));
        SpeedButton[i]->setFixedSize(22, 22);
        Positions->addButton(SpeedButton[i], i);
    }
    SpeedButton[4]->setChecked(true);
    for (int i : {4, 5}) {
        Edit[i]->setEnabled(false);
        Edit[i]->setVisible(false);
        UpDown[i]->setEnabled(false);
        UpDown[i]->setVisible(false);
    }
}

double TKXPrnLayoutControls::XMult() const
{
    return MeasureUnit == kxduCm || MeasureUnit == kxduSelectableDefCm ? 2.54 : 1.0;
}

QString TKXPrnLayoutControls::Format(double Value) { return QString::number(Value, 'g', 4); }

double TKXPrnLayoutControls::Number(const QString& Text, double Default)
{
    return static_cast<double>(Kxcoreutils::KXStrToFloatDef(Text.toStdString(), Default));
}

int TKXPrnLayoutControls::PositionIndex() const
{
    for (int i = 0; i < 9; ++i)
        if (SpeedButton[i]->isChecked())
            return i;
    return -1;
}

TKXPrintLayout TKXPrnLayoutControls::Read(bool ZeroSizeGuard) const
{
    TKXPrintLayout r;
    const int p = PositionIndex();
    r.Vertical = p >= 0 && p <= 2 ? kxvpTOP : p >= 6 ? kxvpBOTTOM : kxvpCENTER;
    r.Horizontal = p >= 0 && p % 3 == 0 ? kxhpLEFT : p >= 0 && p % 3 == 2 ? kxhpRIGHT : kxhpCENTER;
    r.Size = static_cast<TKXSize>(std::clamp(ComboBox1->currentIndex(), 0, 3));
    const double m = XMult();
    r.Top = Number(Edit[0]->text(), 0) / m;
    r.Left = Number(Edit[1]->text(), 0) / m;
    r.Right = Number(Edit[2]->text(), 0) / m;
    r.Bottom = Number(Edit[3]->text(), 0) / m;
    r.Width = Number(Edit[4]->text(), m) / m;
    r.Height = Number(Edit[5]->text(), m) / m;
    if (ZeroSizeGuard) {
        if (r.Width == 0)
            r.Width = 0.001;
        if (r.Height == 0)
            r.Height = 0.001;
    }
    r.Gamma = Number(Edit[6]->text(), 1);
    return r;
}

void TKXPrnLayoutControls::LoadParameters(const TIOPrintPreviewParams* Params, TKestrixIO* IO)
{
    const double m = XMult();
    Edit[0]->setText(Format(Params->MarginTop * m));
    Edit[1]->setText(Format(Params->MarginLeft * m));
    Edit[2]->setText(Format(Params->MarginRight * m));
    Edit[3]->setText(Format(Params->MarginBottom * m));
    if (Params->Position <= ppBottomRight)
        SpeedButton[Params->Position]->setChecked(true);
    ComboBox1->setCurrentIndex(Params->Size);
    SizeModeChanged();
    // Without a size of its own the image's: pixels over the record's resolution.
    double w = Params->Width, h = Params->Height;
    if (IO && (w <= 0 || h <= 0)) {
        TKXBitmap* image = IO->GetKXBitmap();
        const TIOParamsVals* p = IO->GetParams();
        if (w <= 0)
            w = image && p->DPIX > 0 ? double(image->GetWidth()) / p->DPIX : 0;
        if (h <= 0)
            h = image && p->DPIY > 0 ? double(image->GetHeight()) / p->DPIY : 0;
    }
    Edit[4]->setText(Format(w * m));
    Edit[5]->setText(Format(h * m));
    Edit[6]->setText(Format(Params->Gamma));
}

void TKXPrnLayoutControls::SaveParameters(TIOPrintPreviewParams* Params) const
{
    const TKXPrintLayout l = Read(false);
    // A box whose text is no number stores the form's default for it (a margin of one
    // inch, a page of 6 by 4 inches); the preview reads the same text as 0 or 1.
    const double m = XMult();
    auto stored = [m](const QLineEdit* Edit, double Default) {
        const double v = Number(Edit->text(), std::numeric_limits<double>::quiet_NaN());
        return std::isnan(v) ? Default : v / m;
    };
    Params->MarginTop = stored(Edit[0], 1.0);
    Params->MarginLeft = stored(Edit[1], 1.0);
    Params->MarginRight = stored(Edit[2], 1.0);
    Params->MarginBottom = stored(Edit[3], 1.0);
    const int p = PositionIndex();
    if (p >= 0)
        Params->Position = static_cast<TIOPrintPreviewPosition>(p);
    const int size = ComboBox1->currentIndex();
    if (size >= 0 && size <= psSpecifiedSize)
        Params->Size = static_cast<TIOPrintPreviewSize>(size);
    if (Params->Size == psSpecifiedSize) {
        Params->Width = stored(Edit[4], 6.0);
        Params->Height = stored(Edit[5], 4.0);
    }
    Params->Gamma = l.Gamma;
}

void TKXPrnLayoutControls::Step(int Index, bool Up)
{
    if (Index < 0 || Index > 6)
        return;
    const double step = Index == 6 ? 0.1 : 0.01;
    const double v = std::max(0.0, Number(Edit[Index]->text(), 0) + (Up ? step : -step));
    Edit[Index]->setText(Format(v));
}

void TKXPrnLayoutControls::SizeModeChanged()
{
    const bool specified = ComboBox1->currentIndex() == psSpecifiedSize;
    QWidget* const controls[] = {Edit[4], Edit[5], UpDown[4], UpDown[5],
                                 SizeExtras[0], SizeExtras[1], SizeExtras[2], SizeExtras[3]};
    for (QWidget* w : controls)
        if (w) {
            w->setEnabled(specified);
            w->setVisible(specified);
        }
}

void KXMakeAnnotatedPage(TKestrixVect* View, TKXBitmap* Image, TIOParamsVals* Params, int DpiX, int DpiY,
                         TResampleFilter Filter, bool Update)
{
    TKXBitmap* page = View->GetKXBitmap();
    if (Image)
        page->Assign(Image);
    if (Params && Params->HasImagingAnnot() && Params->GetImagingAnnot()->GetObjectsCount() > 0 &&
        !page->IsEmpty()) {
        Params->GetImagingAnnot()->CopyToTKestrixVect(View);
        page->ConvertToPixelFormat(kx24RGB);
        View->DrawObjectsToBitmap(page, false);
        View->RemoveAllObjects();
    }
    TKestrixIO* io = View->GetKestrixIO();
    io->GetParams()->SetDpiX(DpiX);
    io->GetParams()->SetDpiY(DpiY);
    View->SetDPIX(DpiX);
    View->SetDPIY(DpiY);
    io->SetPrintingFilter(Filter);
    if (Update)
        View->Update();
}
