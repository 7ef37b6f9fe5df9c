// The many-image print form: the images of a multi-image view as thumbnails, the selected
// one previewed on the page, and all or the selected ones printed one a page.
#include <QAction>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QToolButton>

#include "core/bitmap.h"
#include "core/kxmsg.h"
#include "dialogs/prnforms.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/bitmap.h"
#include "platform/printer.h"
#include "platform/updown.h"
#include "view/background.h"
#include "view/kestrixmview.h"
#include "view/kestrixvect.h"
#include "view/kestrixview.h"

using Kxcoreutils::kxmsg;

namespace {

QString Word(TMsgLanguageWords Word, TMsgLanguage Language) { return QString::fromStdString(kxmsg(Word, Language)); }

constexpr int kMinThumb = 16;

}  // namespace

TfkxPrnForm3::TfkxPrnForm3(QWidget* Parent) : QDialog(Parent), L(this), FPage(std::make_unique<TKestrixVect>())
{
    setObjectName(QStringLiteral("TFKXPRNFORM3"));
    setWindowTitle(QStringLiteral("fkxPrnForm3"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    resize(898, 626);

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(72);
    auto* top = new QVBoxLayout(Panel2);
    top->setContentsMargins(2, 2, 2, 2);
    auto* row1 = new QHBoxLayout;
    auto* row2 = new QHBoxLayout;
    top->addLayout(row1);
    top->addLayout(row2);
    const auto pair = [this](QLayout* Row, int i) {
        Row->addWidget(L.Edit[i]);
        Row->addWidget(L.UpDown[i]);
    };
    for (int i = 0; i < 4; ++i)
        pair(row1, i);
    row1->addSpacing(6);
    row1->addWidget(L.ComboBox1);
    pair(row1, 4);
    pair(row1, 5);
    row1->addStretch(1);
    for (QToolButton* b : L.SpeedButton)
        row2->addWidget(b);
    row2->addSpacing(6);
    pair(row2, 6);
    SpeedButton10 = new QToolButton(Panel2);
    SpeedButton10->setObjectName(QStringLiteral("SpeedButton10"));
    SpeedButton10->setText(QStringLiteral("Printer Setup..."));
    SpeedButton11 = new QToolButton(Panel2);
    SpeedButton11->setObjectName(QStringLiteral("SpeedButton11"));
    SpeedButton11->setText(QStringLiteral("Print"));
    SpeedButton12 = new QToolButton(Panel2);
    SpeedButton12->setObjectName(QStringLiteral("SpeedButton12"));
    SpeedButton12->setText(QStringLiteral("&Close"));
    ComboBox2 = new QComboBox(Panel2);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    row2->addSpacing(6);
    row2->addWidget(ComboBox2);
    row2->addWidget(SpeedButton10);
    row2->addWidget(SpeedButton11);
    row2->addWidget(SpeedButton12);
    row2->addStretch(1);

    Splitter1 = new QSplitter(this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Panel3 = new QWidget(Splitter1);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    auto* strip = new QVBoxLayout(Panel3);
    strip->setContentsMargins(0, 0, 0, 0);
    KestrixMView1 = new TKestrixMView(nullptr, Panel3);
    KestrixMView1->setObjectName(QStringLiteral("KestrixMView1"));
    KestrixMView1->SetStoreType(kxtThumb);
    KestrixMView1->SetThumbWidth(150);
    KestrixMView1->SetThumbHeight(190);
    KestrixMView1->SetBottomGap(5);
    KestrixMView1->SetSelectionWidth(3);
    KestrixMView1->SetSelectionColor(clGreen);
    KestrixMView1->SetStyle(kxmsFlat);
    KestrixMView1->SetEnableMultiSelect(true);
    KestrixMView1->SetThumbnailsBorderWidth(1);
    KestrixMView1->SetThumbnailsBorderColor(clGray);
    strip->addWidget(KestrixMView1);
    Panel3->resize(185, Panel3->height());
    KestrixView1 = new TKestrixView(nullptr, Splitter1);
    KestrixView1->setObjectName(QStringLiteral("KestrixView1"));
    KestrixView1->SetBackgroundStyle(kxbsCropShadow);
    KestrixView1->SetMouseInteract(miZoom | miScroll);
    Splitter1->addWidget(Panel3);
    Splitter1->addWidget(KestrixView1);
    Splitter1->setSizes({185, 700});

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Add1 = PopupMenu1->addAction(QStringLiteral("Zoom In"));
    Delete1 = PopupMenu1->addAction(QStringLiteral("Zoom Out"));
    KestrixMView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(KestrixMView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { PopupMenu1->popup(KestrixMView1->mapToGlobal(At)); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(Panel2);
    layout->addWidget(Splitter1, 1);

    for (QLineEdit* e : L.Edit)
        connect(e, &QLineEdit::textChanged, this, [this] { PrintPreview(false); });
    connect(L.Positions, &QButtonGroup::idClicked, this, [this] { PrintPreview(false); });
    connect(L.ComboBox1, &QComboBox::currentIndexChanged, this, [this] {
        L.SizeModeChanged();
        PrintPreview(false);
    });
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, [this] { UpdatePrintButton(); });
    connect(SpeedButton10, &QToolButton::clicked, this, [this] { PrinterSetup(); });
    connect(SpeedButton11, &QToolButton::clicked, this, [this] { PrintPreview(true); });
    connect(SpeedButton12, &QToolButton::clicked, this, [this] { done(1); });
    connect(Add1, &QAction::triggered, this, [this] { ZoomIn(); });
    connect(Delete1, &QAction::triggered, this, [this] { ZoomOut(); });
    KestrixMView1->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int, int) { ImageSelect(); };
}

TfkxPrnForm3::~TfkxPrnForm3() = default;

TKestrixMView* TfkxPrnForm3::SourceView() const
{
    return MIO ? dynamic_cast<TKestrixMView*>(MIO->GetAttachedMView()) : nullptr;
}

void TfkxPrnForm3::SetLanguage(TMsgLanguage Language)
{
    setWindowTitle(Word(KXMSG_PRINT, Language));
    const TMsgLanguageWords margins[4] = {KXMSG_TOPMARGIN, KXMSG_LEFTMARGIN, KXMSG_RIGHTMARGIN, KXMSG_BOTTOMMARGIN};
    for (int i = 0; i < 4; ++i)
        L.Edit[i]->setToolTip(Word(margins[i], Language));
    L.ComboBox1->setToolTip(Word(KXMSG_LOCATIONSIZE, Language));
    L.Edit[4]->setToolTip(Word(KXMSG_WIDTH, Language));
    L.Edit[5]->setToolTip(Word(KXMSG_HEIGHT, Language));
    const TMsgLanguageWords positions[9] = {KXMSG_TOPLEFT,    KXMSG_TOPCENTER,    KXMSG_TOPRIGHT,
                                            KXMSG_CENTERLEFT, KXMSG_CENTER,       KXMSG_CENTERRIGHT,
                                            KXMSG_BOTTOMLEFT, KXMSG_BOTTOMCENTER, KXMSG_BOTTOMRIGHT};
    for (int i = 0; i < 9; ++i)
        L.SpeedButton[i]->setToolTip(Word(positions[i], Language));
    L.Edit[6]->setToolTip(Word(KXMSG_GAMMACORRECTION, Language));
    SpeedButton10->setToolTip(Word(KXMSG_PRINTSETUP, Language));
    SpeedButton11->setToolTip(Word(KXMSG_PRINT, Language));
    SpeedButton12->setText(Word(KXMSG_CLOSE2, Language));
    const QSignalBlocker quiet(ComboBox2);
    ComboBox2->clear();
    ComboBox2->addItem(Word(KXMSG_PRINTALL, Language));
    ComboBox2->addItem(Word(KXMSG_PRINTSELECTED, Language));
    ComboBox2->setCurrentIndex(0);
}

void TfkxPrnForm3::FormActivate()
{
    KestrixMView1->SetFillThumbnail(false);
    KestrixMView1->SetGradientEndColor(0x808080);
    TKestrixMView* source = SourceView();
    // The copies are made once: a later activation keeps them.
    if (!FFilled && source) {
        FFilled = true;
        for (int i = 0; i < source->GetImageCount(); ++i) {
            const int idx = KestrixMView1->AppendImage();
            if (TKXBitmap* image = source->GetTKXBitmap(i)) {
                KestrixMView1->SetKXBitmapEx(idx, image);
                source->ReleaseBitmap(i, false);
            }
            if (TKXMText* caption = KestrixMView1->GetImageTopText(idx))
                caption->SetCaption(QStringLiteral("Image %1").arg(i + 1));
            if (PrintAnnotations)
                KestrixMView1->GetKestrixMIO()->GetParams(idx)->Assign(MIO->GetParams(i));
        }
        KestrixMView1->SetSelectedItem(0);
        L.ComboBox1->setCurrentIndex(psFitToPage);
        ComboBox2->setCurrentIndex(0);
    }
    ImageSelect();
}

void TfkxPrnForm3::GetPage(int Index)
{
    TKestrixMView* source = SourceView();
    if (!source || Index < 0 || Index >= source->GetImageCount())
        return;
    source->CopyToKXBitmap(Index, FPage->GetKXBitmap());
    TIOParamsVals* params = MIO->GetParams(Index);
    KXMakeAnnotatedPage(FPage.get(), nullptr, PrintAnnotations ? params : nullptr, params ? params->DPIX : 0,
                        params ? params->DPIY : 0, MIO->PrintingFilter, true);
}

void TfkxPrnForm3::ImageSelect()
{
    const int selected = KestrixMView1->GetSelectedItem();
    if (selected >= 0)
        GetPage(selected);
    UpdatePrintButton();
    PrintPreview(false);
}

void TfkxPrnForm3::UpdatePrintButton()
{
    SpeedButton11->setEnabled(ComboBox2->currentIndex() <= 0 || KestrixMView1->GetMultiSelectedImagesCount() > 0);
}

void TfkxPrnForm3::PrintPreview(bool Print)
{
    if (!MIO || (!Print && (width() < 100 || height() < 100)))
        return;
    const TKXPrintLayout l = L.Read(false);
    TKestrixIO* io = FPage->GetKestrixIO();
    io->SetPrintingFilter(MIO->PrintingFilter);
    if (!Print) {
        TBitmap preview;
        io->PreviewPrintImage(&preview, KestrixView1->width(), KestrixView1->height(), nullptr, l.Left, l.Top,
                              l.Right, l.Bottom, l.Vertical, l.Horizontal, l.Size, l.Width, l.Height, l.Gamma);
        KestrixView1->GetKXBitmap()->CopyFromTBitmap(&preview);
        KestrixView1->Update();
        return;
    }
    TKestrixMView* source = SourceView();
    std::vector<int> pages;
    if (ComboBox2->currentIndex() > 0) {
        for (int i = 0; i < KestrixMView1->GetMultiSelectedImagesCount(); ++i)
            pages.push_back(KestrixMView1->GetMultiSelectedImages(i));
    } else if (source) {
        for (int i = 0; i < source->GetImageCount(); ++i)
            pages.push_back(i);
    }
    if (pages.empty())
        return;  // nothing to print: no empty document either
    TPrinter* printer = Printer();
    printer->Title = TaskName;
    printer->BeginDoc();
    try {
        for (size_t i = 0; i < pages.size(); ++i) {
            if (i > 0)
                printer->NewPage();
            GetPage(pages[i]);
            io->PrintImage(nullptr, l.Left, l.Top, l.Right, l.Bottom, l.Vertical, l.Horizontal, l.Size, l.Width,
                           l.Height, l.Gamma);
        }
    } catch (...) {
        printer->Abort();  // a cut document never replaces a file
        throw;
    }
    printer->EndDoc();
    ImageSelect();
}

void TfkxPrnForm3::PrinterSetup()
{
    KXExecutePrinterSetup(this);
    PrintPreview(false);
}

void TfkxPrnForm3::ZoomIn()
{
    KestrixMView1->SetThumbWidth(KestrixMView1->GetThumbWidth() + 50);
    KestrixMView1->SetThumbHeight(KestrixMView1->GetThumbHeight() + 50);
}

void TfkxPrnForm3::ZoomOut()
{
    KestrixMView1->SetThumbWidth(std::max(kMinThumb, KestrixMView1->GetThumbWidth() - 10));
    KestrixMView1->SetThumbHeight(std::max(kMinThumb, KestrixMView1->GetThumbHeight() - 10));
}

void TfkxPrnForm3::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    FormActivate();
}

void TfkxPrnForm3::resizeEvent(QResizeEvent* Event)
{
    QDialog::resizeEvent(Event);
    PrintPreview(false);
}
