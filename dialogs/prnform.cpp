// The one-image print forms: the full preview and the compact print dialog.
#include <QAction>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>

#include "core/bitmap.h"
#include "core/kxmsg.h"
#include "dialogs/prnforms.h"
#include "io/kestrixio.h"
#include "platform/bitmap.h"
#include "platform/printer.h"
#include "platform/updown.h"
#include "view/background.h"
#include "view/kestrixvect.h"
#include "view/kestrixview.h"

using Kxcoreutils::kxmsg;

namespace {

QString W(TMsgLanguageWords Word, TMsgLanguage Language) { return QString::fromStdString(kxmsg(Word, Language)); }

// A box and its up-down side by side.
QWidget* BoxPair(QWidget* Parent, QLineEdit* Edit, TUpDown* UpDown)
{
    auto* w = new QWidget(Parent);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(Edit);
    l->addWidget(UpDown);
    return w;
}

QToolButton* ToolButton(QWidget* Parent, const char* Name, const QString& Text)
{
    auto* b = new QToolButton(Parent);
    b->setObjectName(QString::fromLatin1(Name));
    b->setText(Text);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return b;
}

// The hints the full preview and the many-image form share.
void LayoutHints(TKXPrnLayoutControls& L, TMsgLanguage Language)
{
    const TMsgLanguageWords margins[4] = {KXMSG_TOPMARGIN, KXMSG_LEFTMARGIN, KXMSG_RIGHTMARGIN, KXMSG_BOTTOMMARGIN};
    for (int i = 0; i < 4; ++i)
        L.Edit[i]->setToolTip(W(margins[i], Language));
    L.ComboBox1->setToolTip(W(KXMSG_LOCATIONSIZE, Language));
    L.Edit[4]->setToolTip(W(KXMSG_WIDTH, Language));
    L.Edit[5]->setToolTip(W(KXMSG_HEIGHT, Language));
    const TMsgLanguageWords positions[9] = {KXMSG_TOPLEFT,    KXMSG_TOPCENTER,    KXMSG_TOPRIGHT,
                                            KXMSG_CENTERLEFT, KXMSG_CENTER,       KXMSG_CENTERRIGHT,
                                            KXMSG_BOTTOMLEFT, KXMSG_BOTTOMCENTER, KXMSG_BOTTOMRIGHT};
    for (int i = 0; i < 9; ++i)
        L.SpeedButton[i]->setToolTip(W(positions[i], Language));
    L.Edit[6]->setToolTip(W(KXMSG_GAMMACORRECTION, Language));
}

}  // namespace

// ---------------------------------------------------------------------------
// shared

TKXPrnForm::TKXPrnForm(QWidget* Parent) : QDialog(Parent), L(this)
{
    setWindowTitle(QStringLiteral("Print"));
    KestrixView1 = new TKestrixView(nullptr, this);
    KestrixView1->setObjectName(QStringLiteral("KestrixView1"));
    KestrixView1->SetBackgroundStyle(kxbsCropShadow);
    KestrixView1->SetMouseInteract(miZoom | miScroll);
}

TKXPrnForm::~TKXPrnForm() = default;

void TKXPrnForm::WireChanges()
{
    for (QLineEdit* e : L.Edit)
        QObject::connect(e, &QLineEdit::textChanged, this, [this] { PrintPreview(false); });
    QObject::connect(L.Positions, &QButtonGroup::idClicked, this, [this] { PrintPreview(false); });
    QObject::connect(L.ComboBox1, &QComboBox::currentIndexChanged, this, [this] {
        L.SizeModeChanged();
        PrintPreview(false);
    });
}

void TKXPrnForm::PrintPreview(bool Print)
{
    if (FActivating || !IO || (!Print && !PreviewAllowed()))
        return;
    const TKXPrintLayout l = L.Read(true);
    TKestrixIO* source = IO;
    std::unique_ptr<TKestrixVect> page;
    if (PrintAnnotations) {
        page = std::make_unique<TKestrixVect>();
        KXMakeAnnotatedPage(page.get(), IO->GetKXBitmap(), IO->GetParams(), IO->GetParams()->DPIX,
                            IO->GetParams()->DPIY, IO->GetPrintingFilter(), !Print);
        source = page->GetKestrixIO();
    }
    if (Print) {
        TPrinter* printer = Printer();
        printer->Title = TaskName;
        printer->BeginDoc();
        try {
            source->PrintImage(nullptr, l.Left, l.Top, l.Right, l.Bottom, l.Vertical, l.Horizontal, l.Size, l.Width,
                               l.Height, l.Gamma);
        } catch (...) {
            printer->Abort();  // a cut document never replaces a file
            throw;
        }
        printer->EndDoc();
        return;
    }
    TBitmap preview;
    source->PreviewPrintImage(&preview, KestrixView1->width(), KestrixView1->height(), nullptr, l.Left, l.Top,
                              l.Right, l.Bottom, l.Vertical, l.Horizontal, l.Size, l.Width, l.Height, l.Gamma);
    KestrixView1->GetKXBitmap()->CopyFromTBitmap(&preview);
    KestrixView1->Update();
}

void TKXPrnForm::PrinterSetup()
{
    KXExecutePrinterSetup(this);
    PrintPreview(false);
}

void TKXPrnForm::FormActivate()
{
    if (FActivating) {
        if (PrintParams)
            LoadParameters();
        if (L.ComboBox1->currentIndex() < 0)
            L.ComboBox1->setCurrentIndex(psFitToPage);
        L.SizeModeChanged();
    }
    FActivating = false;
    PrintPreview(false);
}

void TKXPrnForm::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    if (!FActivated) {
        FActivated = true;
        FormActivate();
    }
}

void TKXPrnForm::resizeEvent(QResizeEvent* Event)
{
    QDialog::resizeEvent(Event);
    PrintPreview(false);
}

// ---------------------------------------------------------------------------
// the full preview

TfkxPrnForm1::TfkxPrnForm1(QWidget* Parent) : TKXPrnForm(Parent)
{
    setObjectName(QStringLiteral("TFKXPRNFORM1"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setWindowState(Qt::WindowMaximized);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(11);
    setFont(f);

    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    File1 = MainMenu1->addMenu(QStringLiteral("&File"));
    Print1 = File1->addAction(QStringLiteral("&Print..."));
    Button3 = File1->addAction(QStringLiteral("P&rint Setup..."));
    File1->addSeparator();
    Exit1 = File1->addAction(QStringLiteral("&Close"));

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(28);
    auto* bar = new QHBoxLayout(Panel1);
    bar->setContentsMargins(2, 2, 2, 2);
    bar->setSpacing(2);
    for (int i = 0; i < 4; ++i)
        bar->addWidget(BoxPair(Panel1, L.Edit[i], L.UpDown[i]));
    bar->addSpacing(6);
    bar->addWidget(L.ComboBox1);
    bar->addWidget(BoxPair(Panel1, L.Edit[4], L.UpDown[4]));
    bar->addWidget(BoxPair(Panel1, L.Edit[5], L.UpDown[5]));
    bar->addSpacing(6);
    for (QToolButton* b : L.SpeedButton)
        bar->addWidget(b);
    bar->addSpacing(6);
    bar->addWidget(BoxPair(Panel1, L.Edit[6], L.UpDown[6]));
    bar->addSpacing(6);
    SpeedButton10 = ToolButton(Panel1, "SpeedButton10", QStringLiteral("Printer Setup..."));
    SpeedButton11 = ToolButton(Panel1, "SpeedButton11", QStringLiteral("Print"));
    SpeedButton12 = ToolButton(Panel1, "SpeedButton12", QStringLiteral("&Close"));
    bar->addWidget(SpeedButton10);
    bar->addWidget(SpeedButton11);
    bar->addWidget(SpeedButton12);
    bar->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(MainMenu1);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(Panel1);
    layout->addWidget(KestrixView1, 1);

    WireChanges();
    connect(SpeedButton10, &QToolButton::clicked, this, [this] { PrinterSetup(); });
    connect(Button3, &QAction::triggered, this, [this] { PrinterSetup(); });
    connect(SpeedButton11, &QToolButton::clicked, this, [this] { PrintPreview(true); });
    connect(Print1, &QAction::triggered, this, [this] { PrintPreview(true); });
    connect(SpeedButton12, &QToolButton::clicked, this, [this] {
        SaveParameters();
        done(1);
    });
    connect(Exit1, &QAction::triggered, this, [this] { done(1); });
}

void TfkxPrnForm1::SetLanguage(TMsgLanguage Language)
{
    setWindowTitle(W(KXMSG_PRINT, Language));
    File1->setTitle(W(KXMSG_PRINT, Language));
    Button3->setText(W(KXMSG_PRINTSETUP, Language) + QStringLiteral("..."));
    Exit1->setText(W(KXMSG_CLOSE2, Language));
    SpeedButton12->setText(W(KXMSG_CLOSE2, Language));
    LayoutHints(L, Language);
    SpeedButton10->setToolTip(W(KXMSG_PRINTSETUP, Language));
    SpeedButton11->setToolTip(W(KXMSG_PRINT, Language));
}

// ---------------------------------------------------------------------------
// the compact dialog

TfkxPrnForm2::TfkxPrnForm2(QWidget* Parent) : TKXPrnForm(Parent)
{
    setObjectName(QStringLiteral("TFKXPRNFORM2"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    resize(664, 356);
    auto label = [this](const char* Name, const QString& Text) {
        auto* l = new QLabel(Text, this);
        l->setObjectName(QString::fromLatin1(Name));
        return l;
    };
    auto group = [this](const char* Name, const QString& Title) {
        auto* g = new QGroupBox(Title, this);
        g->setObjectName(QString::fromLatin1(Name));
        return g;
    };
    Label1 = label("Label1", QStringLiteral("Top"));
    Label2 = label("Label2", QStringLiteral("Left"));
    Label3 = label("Label3", QStringLiteral("Right"));
    Label4 = label("Label4", QStringLiteral("Bottom"));
    Label5 = label("Label5", QStringLiteral("Width"));
    Label6 = label("Label6", QStringLiteral("Height"));
    Label7 = label("Label7", QStringLiteral("inches"));
    Label8 = label("Label8", QStringLiteral("inches"));
    Label9 = label("Label9", QStringLiteral("Value"));
    Label10 = label("Label10", QStringLiteral("Units"));
    L.SizeExtras[0] = Label5;
    L.SizeExtras[1] = Label6;
    L.SizeExtras[2] = Label7;
    L.SizeExtras[3] = Label8;

    GroupBox1 = group("GroupBox1", QStringLiteral(" Margins (inches) "));
    auto* g1 = new QGridLayout(GroupBox1);
    QLabel* const marginLabels[4] = {Label1, Label2, Label3, Label4};
    for (int i = 0; i < 4; ++i) {
        g1->addWidget(marginLabels[i], i, 0);
        g1->addWidget(BoxPair(GroupBox1, L.Edit[i], L.UpDown[i]), i, 1);
    }
    GroupBox2 = group("GroupBox2", QStringLiteral(" Position "));
    auto* g2 = new QGridLayout(GroupBox2);
    for (int i = 0; i < 9; ++i)
        g2->addWidget(L.SpeedButton[i], i / 3, i % 3);
    GroupBox3 = group("GroupBox3", QStringLiteral(" Size "));
    auto* g3 = new QGridLayout(GroupBox3);
    g3->addWidget(L.ComboBox1, 0, 0, 1, 3);
    g3->addWidget(Label5, 1, 0);
    g3->addWidget(BoxPair(GroupBox3, L.Edit[4], L.UpDown[4]), 1, 1);
    g3->addWidget(Label7, 1, 2);
    g3->addWidget(Label6, 2, 0);
    g3->addWidget(BoxPair(GroupBox3, L.Edit[5], L.UpDown[5]), 2, 1);
    g3->addWidget(Label8, 2, 2);
    GroupBox4 = group("GroupBox4", QStringLiteral(" Gamma correction "));
    auto* g4 = new QHBoxLayout(GroupBox4);
    g4->addWidget(Label9);
    g4->addWidget(BoxPair(GroupBox4, L.Edit[6], L.UpDown[6]));
    GroupBox5 = group("GroupBox5", QStringLiteral(" Preview "));
    auto* g5 = new QVBoxLayout(GroupBox5);
    KestrixView1->setParent(GroupBox5);
    g5->addWidget(KestrixView1);
    GroupBox6 = group("GroupBox6", QStringLiteral(" Measure units "));
    auto* g6 = new QHBoxLayout(GroupBox6);
    ComboBox2 = new QComboBox(GroupBox6);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->addItems({QStringLiteral("Inches"), QStringLiteral("cm")});
    g6->addWidget(Label10);
    g6->addWidget(ComboBox2);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button4 = new QPushButton(QStringLiteral("Printer Setup"), this);
    Button4->setObjectName(QStringLiteral("Button4"));

    auto* left = new QVBoxLayout;
    left->addWidget(GroupBox1);
    left->addWidget(GroupBox4);
    left->addWidget(GroupBox6);
    left->addStretch(1);
    auto* middle = new QVBoxLayout;
    middle->addWidget(GroupBox2);
    middle->addWidget(GroupBox3);
    middle->addStretch(1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addWidget(Button4);
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(middle);
    layout->addWidget(GroupBox5, 1);
    layout->addLayout(buttons);

    WireChanges();
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, [this] { ComboBox2Change(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { done(2); });
    connect(Button4, &QPushButton::clicked, this, [this] { PrinterSetup(); });
}

void TfkxPrnForm2::SetMeasureUnit(TKXDialogsMeasureUnit Value)
{
    L.MeasureUnit = Value;
    UnitCaptions();
}

void TfkxPrnForm2::UnitCaptions()
{
    const bool cm = L.MeasureUnit == kxduCm || L.MeasureUnit == kxduSelectableDefCm;
    const QString inches = W(KXMSG_INCHES, FLanguage);
    GroupBox1->setTitle(QStringLiteral(" ") + W(KXMSG_MARGINS, FLanguage) +
                        (cm ? QStringLiteral(" (cm) ") : QStringLiteral(" (") + inches + QStringLiteral(") ")));
    Label7->setText(cm ? QStringLiteral("cm") : inches);
    Label8->setText(cm ? QStringLiteral("cm") : inches);
}

void TfkxPrnForm2::SetLanguage(TMsgLanguage Language)
{
    FLanguage = Language;
    setWindowTitle(W(KXMSG_PRINT, Language));
    UnitCaptions();
    Label1->setText(W(KXMSG_TOP, Language));
    Label2->setText(W(KXMSG_LEFT, Language));
    Label3->setText(W(KXMSG_RIGHT, Language));
    Label4->setText(W(KXMSG_BOTTOM, Language));
    const auto blanks = [](const QString& S) { return QStringLiteral(" ") + S + QStringLiteral(" "); };
    GroupBox2->setTitle(blanks(W(KXMSG_POSITION, Language)));
    GroupBox5->setTitle(blanks(W(KXMSG_PREVIEW, Language)));
    GroupBox3->setTitle(blanks(W(KXMSG_SIZE, Language)));
    GroupBox4->setTitle(blanks(W(KXMSG_GAMMACORRECTION, Language)));
    const TMsgLanguageWords sizes[4] = {KXMSG_NORMAL, KXMSG_FITTOPAGE, KXMSG_STRETCHTOPAGE, KXMSG_SPECIFIEDSIZE};
    for (int i = 0; i < 4; ++i)
        L.ComboBox1->setItemText(i, W(sizes[i], Language));
    Label5->setText(W(KXMSG_WIDTH, Language));
    Label6->setText(W(KXMSG_HEIGHT, Language));
    Label9->setText(W(KXMSG_VALUE2, Language));
    Button1->setText(W(KXMSG_OK, Language));
    Button2->setText(W(KXMSG_CANCEL, Language));
    Button4->setText(W(KXMSG_PRINTSETUP, Language) + QStringLiteral("..."));
    GroupBox6->setTitle(W(KXMSG_MEASUREUNITS, Language));
    Label10->setText(W(KXMSG_UNITS, Language));
    ComboBox2->setItemText(0, W(KXMSG_INCHES, Language));
}

void TfkxPrnForm2::FormActivate()
{
    if (FActivating) {
        if (PrintParams)
            LoadParameters();
        if (L.ComboBox1->currentIndex() < 0)
            L.ComboBox1->setCurrentIndex(psFitToPage);
        L.SizeModeChanged();
        const bool selectable = L.MeasureUnit == kxduSelectableDefInches || L.MeasureUnit == kxduSelectableDefCm;
        GroupBox6->setVisible(selectable);
        if (selectable) {
            const QSignalBlocker quiet(ComboBox2);
            ComboBox2->setCurrentIndex(L.MeasureUnit == kxduSelectableDefCm ? 1 : 0);
        }
    }
    FActivating = false;
    PrintPreview(false);
}

void TfkxPrnForm2::ComboBox2Change()
{
    const TKXDialogsMeasureUnit unit = ComboBox2->currentIndex() == 1 ? kxduSelectableDefCm : kxduSelectableDefInches;
    const bool wasCm = L.XMult() != 1.0;
    if (unit == L.MeasureUnit)
        return;
    L.MeasureUnit = unit;
    const bool isCm = L.XMult() != 1.0;
    if (wasCm != isCm) {
        const double factor = isCm ? 2.54 : 1 / 2.54;
        const bool activating = FActivating;
        FActivating = true;  // one preview for the six boxes
        for (int i = 0; i < 6; ++i)
            L.Edit[i]->setText(L.Format(L.Number(L.Edit[i]->text(), 0) * factor));
        FActivating = activating;
    }
    UnitCaptions();
    PrintPreview(false);
}

void TfkxPrnForm2::Button1Click()
{
    SaveParameters();
    PrintPreview(true);
    done(1);
}
