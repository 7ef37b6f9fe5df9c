// The save-parameter preview form: building the pages, the working copy of the record,
// the previews and writing the values back.
#include "dialogs/iopreviews.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "codecs/lzw/tifflzw.h"
#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/kxmsg.h"
#include "core/streams.h"
#include "dialogs/palettedialog.h"
#include "io/kestrixio.h"
#include "platform/stream.h"
#include "platform/updown.h"
#include "proc/kestrixproc.h"
#include "view/kestrixview.h"

namespace {

// The number in an edit, as StrToIntDef reads it: Default for anything that is not a
// decimal int32.
int EditInt(const QLineEdit* Edit, int Default)
{
    bool ok = false;
    const QString t = Edit->text().trimmed();
    const qlonglong v = t.toLongLong(&ok, 10);
    if (!ok || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return Default;
    return static_cast<int>(v);
}

QString Num(int64_t V) { return QString::number(V); }

TPreviewParams PageMember(TfIOPreviews::TPage Page)
{
    switch (Page) {
    case TfIOPreviews::pgJPEG1:
    case TfIOPreviews::pgJPEG2: return ppJPEG;
    case TfIOPreviews::pgTIFF1:
    case TfIOPreviews::pgTIFF2: return ppTIFF;
    case TfIOPreviews::pgGIF1:
    case TfIOPreviews::pgGIF2: return ppGIF;
    case TfIOPreviews::pgBMP1: return ppBMP;
    case TfIOPreviews::pgPCX1: return ppPCX;
    case TfIOPreviews::pgPNG1: return ppPNG;
    case TfIOPreviews::pgTGA1: return ppTGA;
    default: return ppJ2000;
    }
}

QComboBox* NewCombo(QWidget* Parent, const char* Name, int X, int Y, int W, std::initializer_list<const char*> Items)
{
    auto* c = new QComboBox(Parent);
    c->setObjectName(Name);
    c->setGeometry(X, Y, W, 21);
    for (const char* i : Items)
        c->addItem(QString::fromUtf8(i));
    return c;
}

// The arrows step the number in the edit within the up-down's range; other text stays as
// typed (it reads as the default where it is used).
void BindUpDown(TUpDown* UpDown, QLineEdit* Edit)
{
    UpDown->SetKeepText(true);
    UpDown->OnClick = [UpDown, Edit](bool Up) {
        const int v = std::clamp(EditInt(Edit, 0) + (Up ? 1 : -1), UpDown->GetMin(), UpDown->GetMax());
        Edit->setText(QString::number(v));
    };
}

QLineEdit* NewEdit(QWidget* Parent, const char* Name, int X, int Y, int W)
{
    auto* e = new QLineEdit(Parent);
    e->setObjectName(Name);
    e->setGeometry(X, Y, W, 21);
    return e;
}

// The word a caption takes in the form's language, kept on the control.
constexpr const char* kWordProperty = "kxword";

template <class TControl>
TControl* Worded(TControl* Control, TMsgLanguageWords Word)
{
    Control->setProperty(kWordProperty, static_cast<int>(Word));
    return Control;
}

QLabel* NewLabel(QWidget* Parent, const char* Text, int X, int Y, int Width = 110)
{
    auto* l = new QLabel(QString::fromUtf8(Text), Parent);
    l->setGeometry(X, Y, Width, 16);
    return l;
}

// A page caption: Text in English, Word in the form's language (followed by ':').
QLabel* NewLabel(QWidget* Parent, const char* Text, TMsgLanguageWords Word, int X, int Y, int Width = 110)
{
    return Worded(NewLabel(Parent, Text, X, Y, Width), Word);
}

QCheckBox* NewCheck(QWidget* Parent, const char* Name, const char* Text, int X, int Y)
{
    auto* c = new QCheckBox(QString::fromUtf8(Text), Parent);
    c->setObjectName(Name);
    c->setGeometry(X, Y, 140, 19);
    return c;
}

QSlider* NewTrack(QWidget* Parent, const char* Name, int X, int Y, int Max, int Tick)
{
    auto* s = new QSlider(Qt::Horizontal, Parent);
    s->setObjectName(Name);
    s->setGeometry(X, Y, 200, 25);
    s->setRange(0, Max);
    s->setTickInterval(Tick);
    s->setTickPosition(QSlider::TicksBelow);
    return s;
}

QFrame* NewSwatch(QWidget* Parent, const char* Name, int X, int Y)
{
    auto* f = new QFrame(Parent);
    f->setObjectName(Name);
    f->setGeometry(X, Y, 33, 21);
    f->setFrameShape(QFrame::Panel);
    f->setFrameShadow(QFrame::Sunken);
    f->setAutoFillBackground(true);
    return f;
}

TRGB FromColor(TColor C) { return TRGB{uint8_t((C >> 16) & 0xFF), uint8_t((C >> 8) & 0xFF), uint8_t(C & 0xFF)}; }

// A swatch click that the mouse makes.
class TSwatchFilter : public QObject {
public:
    TSwatchFilter(TfIOPreviews* Form) : QObject(Form), FForm(Form) {}
    bool eventFilter(QObject* Obj, QEvent* E) override
    {
        if (E->type() == QEvent::MouseButtonRelease)
            FForm->SwatchClick(static_cast<QFrame*>(Obj));
        return false;
    }

private:
    TfIOPreviews* FForm;
};

}  // namespace

TfIOPreviews::TPaletteCall TfIOPreviews::PaletteDialogCall = [](std::span<const TRGB> Palette, int NumColors,
                                                                 const std::string& CancelCaption, TColor& Color) {
    TKestrixPaletteDialog d;
    d.SetPalette(Palette, NumColors);
    d.CancelButton()->setText(QString::fromStdString(CancelCaption));
    if (!d.Execute())
        return false;
    Color = d.SelColor();
    return true;
};

TfIOPreviews::TColorCall TfIOPreviews::ColorDialogCall = [](TColor& Color) {
    const QColor c = QColorDialog::getColor(QColor(int(Color & 0xFF), int((Color >> 8) & 0xFF), int((Color >> 16) & 0xFF)));
    if (!c.isValid())
        return false;
    Color = TColor(c.red()) | TColor(c.green()) << 8 | TColor(c.blue()) << 16;
    return true;
};

TfIOPreviews::TfIOPreviews(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("fIOPreviews");
    setWindowTitle("Parameters preview");
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QFont f = font();
    f.setPointSize(8);
    setFont(f);
    resize(527, 425);
    BuildControls();
}

TfIOPreviews::~TfIOPreviews()
{
    // The source view lets go of a shared image before it goes.
    if (Kestrix1)
        Kestrix1->SetExternalBitmap(nullptr);
}

QWidget* TfIOPreviews::NewPage(TPage Page, const char* Name, const char* Caption)
{
    auto* p = new QWidget();
    p->setObjectName(Name);
    PageControl1->addTab(p, QString::fromUtf8(Caption));
    Pages[Page] = p;
    OrigCaption[Page] = NewLabel(p, "Original size:", 250, 130);
    OrigSize[Page] = NewLabel(p, "---", 355, 130);
    CompCaption[Page] = NewLabel(p, "Compressed size:", 250, 150);
    CompSize[Page] = NewLabel(p, "---", 355, 150);
    return p;
}

void TfIOPreviews::BuildControls()
{
    auto button = [this](const char* Name, const char* Text, int Y) {
        auto* b = new QPushButton(QString::fromUtf8(Text), this);
        b->setObjectName(Name);
        b->setGeometry(440, Y, 75, 25);
        return b;
    };
    Button1 = button("Button1", "OK", 230);
    Button1->setDefault(true);
    Button2 = button("Button2", "Cancel", 262);
    Button3 = button("Button3", "&Preview", 294);
    Button4 = button("Button4", "&Apply", 326);
    Button4->setVisible(false);
    Button4->setEnabled(false);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { reject(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Preview(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });

    auto* panel2 = new QFrame(this);
    panel2->setObjectName("Panel2");
    panel2->setGeometry(0, 0, 527, 200);
    Label1 = NewLabel(panel2, "Source:", 8, 4);
    Label1->setObjectName("Label1");
    Label2 = NewLabel(panel2, "Result:", 216, 4);
    Label2->setObjectName("Label2");
    auto view = [this, panel2](const char* Name, int X, bool Mouse) {
        auto* v = new TKestrixView(nullptr, panel2);
        v->setObjectName(Name);
        v->SetBounds(X, 22, 191, 135);
        v->SetBackGround(clWhite);
        v->EnableAlphaChannel = true;
        if (Mouse)
            v->SetMouseInteract(miZoom | miScroll);
        v->SetOnProgress([this](TObject*, int Percent) {
            ProgressBar1->setValue(std::clamp(Percent / std::max(FProgressSteps, 1) + FProgressOffset, 0, 100));
        });
        return v;
    };
    Kestrix1 = view("Kestrix1", 8, true);
    Kestrix2 = view("Kestrix2", 216, false);
    Kestrix1->OnViewChange = [this](TObject*, int) { ViewChange(); };
    ProgressBar1 = new QProgressBar(panel2);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(8, 162, 399, 14);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    PageControl1->setGeometry(8, 184, 417, 217);

    QWidget* p = NewPage(pgJPEG1, "TabSheetJPEG1", "JPEG");
    NewLabel(p, "Quality:", KXMSG_QUALITY, 8, 12);
    Edit22 = NewEdit(p, "Edit22", 100, 10, 40);
    TrackBar13 = NewTrack(p, "TrackBar13", 150, 8, 100, 5);
    NewLabel(p, "DCT Method:", KXMSG_DCTMETHOD, 8, 42);
    ComboBox1 = NewCombo(p, "ComboBox1", 100, 40, 100, {"ISLOW", "IFAST", "FLOAT"});
    NewLabel(p, "Smoothing:", KXMSG_SMOOTHINGFACTOR, 8, 72);
    Edit23 = NewEdit(p, "Edit23", 100, 70, 40);
    UpDown11 = new TUpDown(p);
    UpDown11->setObjectName("UpDown11");
    UpDown11->setGeometry(140, 70, 16, 21);
    UpDown11->SetAssociate(Edit23);
    BindUpDown(UpDown11, Edit23);
    NewLabel(p, "Photometric:", KXMSG_PHOTOMETRIC, 8, 102);
    ComboBox13 = NewCombo(p, "ComboBox13", 100, 100, 100, {"RGB", "GrayScale", "YCbCr", "CMYK", "YCbCrK"});
    auto* adv = Worded(new QGroupBox(" Advanced ", p), KXMSG_ADVANCED);
    adv->setGeometry(250, 40, 150, 70);
    CheckBox2 = NewCheck(adv, "CheckBox2", "&Optimal Huffman", 8, 18);
    CheckBox3 = NewCheck(adv, "CheckBox3", "P&rogressive", 8, 42);

    p = NewPage(pgJPEG2, "TabSheetJPEG2", "JPEG");
    NewLabel(p, "Quality:", KXMSG_QUALITY, 8, 12);
    Edit16 = NewEdit(p, "Edit16", 100, 10, 40);
    TrackBar2 = NewTrack(p, "TrackBar2", 150, 8, 100, 5);

    p = NewPage(pgTIFF1, "TabSheetTIFF1", "TIFF");
    NewLabel(p, "Compression:", KXMSG_COMPRESSION, 8, 12);
    ComboBox2 = NewCombo(p, "ComboBox2", 100, 10, 110, {});
    NewLabel(p, "Image index:", KXMSG_IMAGEINDEX, 8, 38);
    Edit1 = NewEdit(p, "Edit1", 100, 36, 40);
    UpDown1 = new TUpDown(p);
    UpDown1->setObjectName("UpDown1");
    UpDown1->setGeometry(140, 36, 16, 21);
    UpDown1->SetRange(0, 1000);
    UpDown1->SetAssociate(Edit1);
    BindUpDown(UpDown1, Edit1);
    NewLabel(p, "Photometric:", KXMSG_PHOTOMETRIC, 8, 64);
    ComboBox3 = NewCombo(p, "ComboBox3", 100, 62, 110,
                         {"WHITEISZERO/Gray", "BLACKISZERO/Gray", "RGB", "RGBPALETTE", "TRANSPMASK", "CMYK", "YCBCR",
                          "CIELAB"});
    NewLabel(p, "Colors:", KXMSG_COLORS, 8, 90);
    ComboBox4 = NewCombo(p, "ComboBox4", 100, 88, 110, {"B/W", "16", "256", "65536", "16M"});
    auto* scan = Worded(new QGroupBox(" Scanned document info ", p), KXMSG_SCANNDEDDOCUMENTINFO);
    scan->setGeometry(220, 4, 185, 120);
    NewLabel(scan, "Horiz. Position (inch):", KXMSG_HORIZPOSITIONINCH, 8, 18);
    Edit2 = NewEdit(scan, "Edit2", 120, 16, 50);
    NewLabel(scan, "Vert. Position (inch):", KXMSG_VERTPOSITIONINCH, 8, 42);
    Edit3 = NewEdit(scan, "Edit3", 120, 40, 50);
    NewLabel(p, "Name:", KXMSG_NAME, 8, 116, 90);
    Edit4 = NewEdit(p, "Edit4", 100, 114, 110);
    NewLabel(p, "Description:", KXMSG_DESCRIPTION, 8, 140, 90);
    Edit5 = NewEdit(p, "Edit5", 100, 138, 110);
    NewLabel(p, "Page Name:", KXMSG_PAGENAME, 8, 164, 90);
    Edit6 = NewEdit(p, "Edit6", 100, 162, 110);
    NewLabel(scan, "Page N&umber:", KXMSG_PAGENUMBER, 8, 68, 170);
    Edit7 = NewEdit(scan, "Edit7", 8, 90, 40);
    QLabel* label16 = NewLabel(scan, "o&f", 56, 92, 30);
    label16->setObjectName("Label16");
    Worded(label16, KXMSG_OF)->setProperty("kxwordbare", true);
    Edit8 = NewEdit(scan, "Edit8", 90, 90, 40);

    p = NewPage(pgTIFF2, "TabSheetTIFF2", "TIFF");
    NewLabel(p, "Compression:", KXMSG_COMPRESSION, 8, 12);
    ComboBox16 = NewCombo(p, "ComboBox16", 100, 10, 110, {});
    NewLabel(p, "Colors:", KXMSG_COLORS, 8, 38);
    ComboBox17 = NewCombo(p, "ComboBox17", 100, 36, 110, {"2", "16", "256", "16777216"});

    const std::initializer_list<const char*> gifColors = {"B/W", "4", "8", "16", "32", "64", "128", "256"};
    p = NewPage(pgGIF1, "TabSheetGIF1", "GIF");
    NewLabel(p, "Image index:", KXMSG_IMAGEINDEX, 8, 12);
    Edit9 = NewEdit(p, "Edit9", 100, 10, 40);
    UpDown2 = new TUpDown(p);
    UpDown2->setObjectName("UpDown2");
    UpDown2->setGeometry(140, 10, 16, 21);
    UpDown2->SetRange(0, 1000);
    UpDown2->SetAssociate(Edit9);
    BindUpDown(UpDown2, Edit9);
    NewLabel(p, "Colors:", KXMSG_COLORS, 8, 38);
    ComboBox5 = NewCombo(p, "ComboBox5", 100, 36, 80, gifColors);
    CheckBox4 = NewCheck(p, "CheckBox4", "&Transparent:", 8, 64);
    TranspColorLabel = NewLabel(p, "Transparent color:", KXMSG_TRANSPARENTCOLOR, 24, 90, 120);
    Panel3 = NewSwatch(p, "Panel3", 150, 88);
    CheckBox5 = NewCheck(p, "CheckBox5", "I&nterlaced:", 8, 116);
    NewLabel(p, "&Background:", KXMSG_BACKGROUND, 8, 142);
    Panel4 = NewSwatch(p, "Panel4", 150, 140);
    auto* gadv = Worded(new QGroupBox(" Advanced ", p), KXMSG_ADVANCED);
    gadv->setGeometry(220, 4, 185, 100);
    NewLabel(gadv, "&Delay time:", KXMSG_DELAYTIME, 8, 18, 90);
    Edit12 = NewEdit(gadv, "Edit12", 100, 16, 40);
    NewLabel(gadv, "1/100 s", 144, 18, 40);
    NewLabel(gadv, "&Horiz. Position:", KXMSG_HORIZPOSITION, 8, 44, 90);
    Edit10 = NewEdit(gadv, "Edit10", 100, 42, 40);
    NewLabel(gadv, "&Vert. Position:", KXMSG_VERTPOSITION, 8, 70, 90);
    Edit11 = NewEdit(gadv, "Edit11", 100, 68, 40);

    p = NewPage(pgGIF2, "TabSheetGIF2", "GIF");
    NewLabel(p, "Colors:", KXMSG_COLORS, 8, 12);
    ComboBox18 = NewCombo(p, "ComboBox18", 100, 10, 80, gifColors);

    p = NewPage(pgBMP1, "TabSheetBMP1", "BMP");
    NewLabel(p, "Compression:", KXMSG_COMPRESSION, 8, 12);
    ComboBox6 = NewCombo(p, "ComboBox6", 100, 10, 110, {"UNCOMPRESSED", "RLE"});
    NewLabel(p, "Colors:", KXMSG_COLORS, 8, 38);
    ComboBox7 = NewCombo(p, "ComboBox7", 100, 36, 110, {"B/W", "16", "256", "16M", "16M (32bit)"});

    p = NewPage(pgPCX1, "TabSheetPCX1", "PCX");
    NewLabel(p, "Compression:", KXMSG_COMPRESSION, 8, 12);
    ComboBox8 = NewCombo(p, "ComboBox8", 100, 10, 110, {"UNCOMPRESSED", "RLE"});
    NewLabel(p, "Colors:", KXMSG_COLORS, 8, 38);
    ComboBox9 = NewCombo(p, "ComboBox9", 100, 36, 110, {"B/W", "16", "256", "16M"});

    p = NewPage(pgPNG1, "TabSheetPNG1", "PNG");
    NewLabel(p, "Colors:", KXMSG_COLORS, 8, 12);
    ComboBox10 = NewCombo(p, "ComboBox10", 100, 10, 80, {"B/W", "256", "16M"});
    PNGBackLabel = NewLabel(p, "&Background:", KXMSG_BACKGROUND, 8, 38);
    Panel1 = NewSwatch(p, "Panel1", 100, 36);
    PNGAdvanced = Worded(new QGroupBox(" Advanced ", p), KXMSG_ADVANCED);
    PNGAdvanced->setGeometry(220, 4, 185, 110);
    NewLabel(PNGAdvanced, "Filter:", KXMSG_FILTER, 8, 20, 70);
    ComboBox11 = NewCombo(PNGAdvanced, "ComboBox11", 80, 18, 90, {"None", "Sub", "Paeth"});
    CheckBox6 = NewCheck(p, "CheckBox6", "I&nterlaced:", 8, 64);
    NewLabel(p, "Compression:", KXMSG_COMPRESSION, 8, 92);
    ComboBox12 =
        NewCombo(p, "ComboBox12", 100, 90, 80, {"None", "1", "2", "3", "4", "5", "6", "7", "8", "Max"});

    p = NewPage(pgTGA1, "TabSheetTGA1", "TGA");
    NewLabel(p, "Colors:", KXMSG_COLORS, 8, 12);
    ComboBox14 = NewCombo(p, "ComboBox14", 100, 10, 80, {"B/W", "256", "16M"});
    TGABackLabel = NewLabel(p, "&Background:", KXMSG_BACKGROUND, 8, 38);
    Panel5 = NewSwatch(p, "Panel5", 100, 36);
    CheckBox1 = NewCheck(p, "CheckBox1", "Compression:", 8, 64);
    TGANameLabel = NewLabel(p, "&Name:", KXMSG_NAME, 8, 90);
    Edit13 = NewEdit(p, "Edit13", 100, 88, 110);
    TGADescLabel = NewLabel(p, "&Description:", KXMSG_DESCRIPTION, 8, 116);
    Edit14 = NewEdit(p, "Edit14", 100, 114, 110);

    p = NewPage(pgJ20001, "TabSheetJ20001", "JPEG2000");
    NewLabel(p, "Rate:", KXMSG_RATE, 8, 12);
    Edit15 = NewEdit(p, "Edit15", 100, 10, 40);
    TrackBar1 = NewTrack(p, "TrackBar1", 150, 8, 1000, 20);
    J2000ColorLabel = NewLabel(p, "Photometric:", KXMSG_PHOTOMETRIC, 8, 42);
    ComboBox15 = NewCombo(p, "ComboBox15", 100, 40, 100, {"GrayScale", "RGB", "YCbCr"});

    chkLockPreview = new QCheckBox("Lock Preview", this);
    chkLockPreview->setObjectName("chkLockPreview");
    chkLockPreview->setGeometry(8, 404, 200, 19);
    chkLockPreview->setToolTip("Automatically updates your preview with the changes you have selected");
    connect(chkLockPreview, &QCheckBox::clicked, this, [this] { LockPreviewClick(); });

    for (QSlider* s : findChildren<QSlider*>())
        s->setStyleSheet("QSlider::handle:horizontal { width: 10px; }");

    // Change handlers: Qt's signals fire on programmatic changes too; the ready flag mutes them.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        connect(e, &QLineEdit::textChanged, this, [this] { Changed(); });
    for (QComboBox* c : findChildren<QComboBox*>())
        connect(c, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
    for (QCheckBox* c : findChildren<QCheckBox*>())
        if (c != chkLockPreview)
            connect(c, &QCheckBox::toggled, this, [this] { Changed(); });
    for (QSlider* s : findChildren<QSlider*>())
        connect(s, &QSlider::valueChanged, this, [this, s] {
            if (s == TrackBar1)
                ChangedJ2000(false);
            else
                Changed();
        });
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageChange(); });
    auto* filter = new TSwatchFilter(this);
    for (QFrame* s : {Panel1, Panel3, Panel4, Panel5})
        s->installEventFilter(filter);
}

void TfIOPreviews::SetSourceImage(TKXBitmap* Image, bool Share)
{
    if (Share) {
        FOwnedSource.reset();
        FSource = Image;
    } else {
        FOwnedSource = std::make_unique<TKXBitmap>();
        if (Image)
            FOwnedSource->Assign(Image);
        FSource = FOwnedSource.get();
    }
    Kestrix1->SetExternalBitmap(FSource);
    Kestrix2->Blank();
}

bool TfIOPreviews::SetPreviewParams(TPreviewParams Value)
{
    FPages = Value;
    if ((Value & ppAUTO) && fParams) {
        switch (fParams->FILETYPE) {
        case 1: FPages |= ppTIFF; break;
        case 2: FPages |= ppGIF; break;
        case 3: FPages |= ppJPEG; break;
        case 4: FPages |= ppPCX; break;
        case 5: FPages |= ppBMP; break;
        case 8: FPages |= ppPNG; break;
        case 11: FPages |= ppTGA; break;
        case 13:
        case 14: FPages |= ppJ2000; break;
        default: break;
        }
    }
    return FPages != ppAUTO && FPages != 0;
}

TfIOPreviews::TPage TfIOPreviews::ActivePage() const
{
    const int i = PageControl1->currentIndex();
    return i >= 0 && i < pgCount ? TPage(i) : pgJPEG1;
}

bool TfIOPreviews::HasTIFFLZW() { return Kestrixio::DefTIFF_LZWCOMPFUNC != nullptr; }

int TfIOPreviews::CompToCombo(TIOTIFFCompression Value) const
{
    const bool lzw = HasTIFFLZW();
    switch (Value) {
    case ioTIFF_CCITT1D: return 1;
    case ioTIFF_G3FAX1D: return 2;
    case ioTIFF_G3FAX2D: return 3;
    case ioTIFF_G4FAX: return 4;
    case ioTIFF_LZW: return lzw ? 5 : 6;
    case ioTIFF_JPEG: return lzw ? 6 : 5;
    case ioTIFF_PACKBITS: return lzw ? 7 : 6;
    default: return 0;
    }
}

TIOTIFFCompression TfIOPreviews::ComboToComp(int Index) const
{
    const bool lzw = HasTIFFLZW();
    switch (Index) {
    case 1: return ioTIFF_CCITT1D;
    case 2: return ioTIFF_G3FAX1D;
    case 3: return ioTIFF_G3FAX2D;
    case 4: return ioTIFF_G4FAX;
    case 5: return lzw ? ioTIFF_LZW : ioTIFF_JPEG;
    case 6: return lzw ? ioTIFF_JPEG : ioTIFF_PACKBITS;
    case 7: return lzw ? ioTIFF_PACKBITS : ioTIFF_UNCOMPRESSED;
    default: return ioTIFF_UNCOMPRESSED;
    }
}

void TfIOPreviews::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    FormActivate();
}

void TfIOPreviews::FormActivate()
{
    // Once: activating again (after the palette or colour dialog) would reload the working
    // copy and lose the colour just picked.
    if (FActivated)
        return;
    FReady = false;
    chkLockPreview->setChecked(DefaultLockPreview);
    Button3->setEnabled(!DefaultLockPreview);
    PageControl1->setVisible(false);
    const PKXFileFormatInfo row = fParams ? Kestrixio::KXFileFormatGetInfo(fParams->FILETYPE) : nullptr;
    static const TPage normal[] = {pgJPEG1, pgTIFF1, pgGIF1, pgBMP1, pgPCX1, pgPNG1, pgTGA1, pgJ20001};
    static const TPage simple[] = {pgJPEG2, pgTIFF2, pgGIF2, pgBMP1, pgPCX1, pgPNG1, pgTGA1, pgJ20001};
    const TPage* variant = Simplified ? simple : normal;
    for (int i = 0; i < pgCount; ++i)
        PageControl1->setTabVisible(i, false);
    int active = -1, first = -1;
    for (int i = 0; i < 8; ++i) {
        const TPage pg = variant[i];
        const bool visible = (FPages & ppALL) || (FPages & PageMember(pg));
        PageControl1->setTabVisible(pg, visible);
        if (visible && first < 0)
            first = pg;
        if (visible && row && (row->ParamsPage & PageMember(pg)))
            active = pg;
    }
    // Without a page of the record's format the first shown page is active, never a
    // hidden one.
    if (active < 0)
        active = first;
    if (active >= 0)
        PageControl1->setCurrentIndex(active);
    if (Simplified) {
        const int ppi = logicalDpiY();
        for (int pg = pgBMP1; pg < pgCount; ++pg) {
            OrigCaption[pg]->move(8, 61);
            OrigSize[pg]->move(115, 61);
            CompCaption[pg]->move(8, 77);
            CompSize[pg]->move(115, 77);
        }
        chkLockPreview->move(chkLockPreview->x(), ppi * 151 / 48);
        PNGBackLabel->hide();
        Panel1->hide();
        PNGAdvanced->hide();
        for (QWidget* w : std::initializer_list<QWidget*>{TGABackLabel, Panel5, TGANameLabel, Edit13, TGADescLabel, Edit14})
            w->hide();
        J2000ColorLabel->hide();
        ComboBox15->hide();
    }
    for (QComboBox* c : {ComboBox2, ComboBox16}) {
        c->clear();
        c->addItems({"UNCOMPRESSED", "CCITT1D", "G3FAX1D", "G3FAX2D", "G4FAX"});
        if (HasTIFFLZW())
            c->addItem("LZW");
        c->addItems({"JPEG", "PACKBITS"});
    }
    for (TKestrixView* v : {Kestrix1, Kestrix2}) {
        v->SetBackgroundStyle(kxbsChessboard);
        v->SetChessboardStyle(12, v->GetChessboardBrushStyle());
    }
    PageControl1->setVisible(true);
    ResetParameters();
    ApplyParameters();
    // No event processing here: activation runs inside the show, and a handler run now
    // could close the form before its modal loop begins.
    Kestrix1->Fit();
    FActivated = true;
    PageChange();
    applyAct();
}

void TfIOPreviews::ResetParameters()
{
    if (fParams)
        FWork.Assign(fParams);
}

int TfIOPreviews::ColorChoice(TPage Page) const
{
    const int s = FWork.SAMPLESPERPIXEL, b = FWork.BITSPERSAMPLE;
    // Combinations the lists cannot show select the nearest entry.
    switch (Page) {
    case pgTIFF1:
        if (s >= 3) return 4;
        if (b <= 1) return 0;
        if (b <= 4) return 1;
        if (b <= 8) return 2;
        return 3;
    case pgTIFF2:
        if (s >= 3) return 3;
        if (b <= 1) return 0;
        if (b <= 4) return 1;
        return 2;
    case pgBMP1:
    case pgPCX1:
        if (s >= 3) return 3;
        if (b <= 1) return 0;
        if (b <= 4) return 1;
        return 2;
    case pgPNG1:
    case pgTGA1:
        if (s >= 3) return 2;
        if (s == 1 && b <= 1) return 0;
        return 1;
    default: return 0;
    }
}

void TfIOPreviews::ChoiceToSamples(TPage Page, int Index, int& Samples, int& Bits)
{
    Samples = 1;
    switch (Page) {
    case pgTIFF1: {
        static const int bits[] = {1, 4, 8, 16, 8};
        Bits = bits[std::clamp(Index, 0, 4)];
        if (Index == 4)
            Samples = 3;
        break;
    }
    case pgTIFF2:
    case pgBMP1:
    case pgPCX1: {
        static const int bits[] = {1, 4, 8, 8, 8};
        Bits = bits[std::clamp(Index, 0, 4)];
        if (Index >= 3)
            Samples = 3;
        break;
    }
    default: {  // PNG, TGA
        static const int bits[] = {1, 8, 8};
        Bits = bits[std::clamp(Index, 0, 2)];
        if (Index == 2)
            Samples = 3;
    }
    }
}

void TfIOPreviews::SetSwatch(QFrame* Swatch, TRGB Color)
{
    QPalette p = Swatch->palette();
    p.setColor(QPalette::Window, QColor(Color.r, Color.g, Color.b));
    Swatch->setPalette(p);
}

void TfIOPreviews::ApplyParameters()
{
    const bool ready = FReady;
    FReady = false;
    const TPage pg = ActivePage();
    if (FSource)
        OrigSize[pg]->setText(Num(int64_t(FSource->GetRowLen()) * FSource->GetHeight()) + " bytes");
    TIOParamsVals& w = FWork;
    switch (pg) {
    case pgJPEG1:
        Edit22->setText(Num(w.JPEG_QUALITY));
        TrackBar13->setValue(w.JPEG_QUALITY);
        ComboBox1->setCurrentIndex(std::clamp(int(w.JPEG_DCTMETHOD), 0, 2));
        Edit23->setText(Num(w.JPEG_SMOOTH));
        ComboBox13->setCurrentIndex(std::clamp(int(w.JPEG_COLORSPACE), 0, 4));
        CheckBox2->setChecked(w.JPEG_OPTIMALHUFFMAN);
        CheckBox3->setChecked(w.JPEG_PROGRESSIVE);
        break;
    case pgJPEG2:
        Edit16->setText(Num(w.JPEG_QUALITY));
        TrackBar2->setValue(w.JPEG_QUALITY);
        break;
    case pgTIFF1: {
        ComboBox2->setCurrentIndex(CompToCombo(w.TIFF_COMPRESSION));
        Edit1->setText(Num(w.TIFF_IMAGEINDEX));
        const int ph = std::clamp(int(w.TIFF_PHOTOMETINTEPRET), 0, 7);
        ComboBox3->setCurrentIndex(ph);
        int c = ColorChoice(pgTIFF1);
        if (ph >= 5)
            c = 4;
        else if (ph <= 1)
            c = w.BITSPERSAMPLE <= 1 ? 0 : 2;
        else if (c == 0)
            c = 4;
        ComboBox4->setCurrentIndex(c);
        Edit2->setText(Num(w.TIFF_XPOS));
        Edit3->setText(Num(w.TIFF_YPOS));
        Edit4->setText(QString::fromStdString(w.TIFF_DOCUMENTNAME));
        Edit5->setText(QString::fromStdString(w.TIFF_IMAGEDESCRIPTION));
        Edit6->setText(QString::fromStdString(w.TIFF_PAGENAME));
        Edit7->setText(Num(w.TIFF_PAGENUMBER));
        Edit8->setText(Num(w.TIFF_PAGECOUNT));
        break;
    }
    case pgTIFF2: {
        const int pos = CompToCombo(w.TIFF_COMPRESSION);
        ComboBox16->setCurrentIndex(pos);
        const TIOTIFFCompression comp = ComboToComp(pos);
        if (comp >= ioTIFF_CCITT1D && comp <= ioTIFF_G4FAX) {
            w.SAMPLESPERPIXEL = 1;
            w.BITSPERSAMPLE = 1;
        } else if (comp == ioTIFF_JPEG) {
            w.SAMPLESPERPIXEL = 3;
            w.BITSPERSAMPLE = 8;
        }
        ComboBox17->setCurrentIndex(ColorChoice(pgTIFF2));
        break;
    }
    case pgGIF1:
        Edit9->setText(Num(w.GIF_IMAGEINDEX));
        ComboBox5->setCurrentIndex(std::clamp(w.BITSPERSAMPLE - 1, 0, 7));
        CheckBox4->setChecked(w.GIF_TRANSPARENT);
        TranspColorLabel->setEnabled(w.GIF_TRANSPARENT);
        Panel3->setEnabled(w.GIF_TRANSPARENT);
        SetSwatch(Panel3, w.GIF_TRANSPCOLOR);
        CheckBox5->setChecked(w.GIF_INTERLACED);
        SetSwatch(Panel4, w.GIF_BACKGROUND);
        Edit12->setText(Num(w.GIF_DELAYTIME));
        Edit10->setText(Num(w.GIF_XPOS));
        Edit11->setText(Num(w.GIF_YPOS));
        break;
    case pgGIF2: ComboBox18->setCurrentIndex(std::clamp(w.BITSPERSAMPLE - 1, 0, 7)); break;
    case pgBMP1:
        ComboBox6->setCurrentIndex(w.BMP_COMPRESSION == ioBMP_UNCOMPRESSED ? 0 : 1);
        ComboBox7->setCurrentIndex(ColorChoice(pgBMP1));
        break;
    case pgPCX1:
        ComboBox8->setCurrentIndex(w.PCX_COMPRESSION == ioPCX_UNCOMPRESSED ? 0 : 1);
        ComboBox9->setCurrentIndex(ColorChoice(pgPCX1));
        break;
    case pgPNG1:
        ComboBox10->setCurrentIndex(ColorChoice(pgPNG1));
        SetSwatch(Panel1, w.PNG_BACKGROUND);
        ComboBox11->setCurrentIndex(std::clamp(int(w.PNG_FILTER), 0, 2));
        CheckBox6->setChecked(w.PNG_INTERLACED);
        ComboBox12->setCurrentIndex(std::clamp(w.PNG_COMPRESSION, 0, 9));
        break;
    case pgTGA1:
        ComboBox14->setCurrentIndex(ColorChoice(pgTGA1));
        SetSwatch(Panel5, w.TGA_BACKGROUND);
        CheckBox1->setChecked(w.TGA_COMPRESSED);
        Edit13->setText(QString::fromStdString(w.TGA_IMAGENAME));
        Edit14->setText(QString::fromStdString(w.TGA_DESCRIPTOR));
        break;
    case pgJ20001: {
        const double r = std::isfinite(w.J2000_RATE) ? std::clamp(w.J2000_RATE, 0.0, 1.0) : 1.0;
        const int v = static_cast<int>(std::nearbyint(r * 1000));
        Edit15->setText(Num(v));
        TrackBar1->setValue(v);
        ComboBox15->setCurrentIndex(std::clamp(int(w.J2000_COLORSPACE), 0, 2));
        break;
    }
    default: break;
    }
    FReady = ready;
}

void TfIOPreviews::PageChange()
{
    if (!FActivated)
        return;
    FReady = false;
    ResetParameters();
    ApplyParameters();
    FReady = true;
    if (chkLockPreview->isChecked())
        applyAct();
    Button4->setEnabled(false);
}

void TfIOPreviews::Changed()
{
    if (!FReady)
        return;
    FReady = false;
    switch (ActivePage()) {
    case pgJPEG1: ChangedJPEG1(); break;
    case pgJPEG2: ChangedJPEG2(); break;
    case pgTIFF1: ChangedTIFF1(); break;
    case pgTIFF2: ChangedTIFF2(); break;
    case pgGIF1:
    case pgGIF2: ChangedGIF(); break;
    case pgJ20001: ChangedJ2000(true); break;
    default: ChangedOthers(); break;
    }
    FReady = true;
    Button4->setEnabled(true);
}

void TfIOPreviews::Preview()
{
    applyAct();
    Kestrix2->Update();
}

// A value that changes the result: stored, and previewed when Lock Preview is ticked.
#define KX_STORE(Field, Value)                      \
    do {                                            \
        const auto v_ = (Value);                    \
        if (!(FWork.Field == v_)) {                 \
            FWork.Field = v_;                       \
            affects = true;                         \
        }                                           \
    } while (0)

void TfIOPreviews::ChangedJPEG1()
{
    bool affects = false;
    const QObject* s = sender();
    int q = s == TrackBar13 ? TrackBar13->value() : std::clamp(EditInt(Edit22, 50), 0, 100);
    TrackBar13->setValue(q);
    if (s == TrackBar13)
        Edit22->setText(Num(q));
    KX_STORE(JPEG_QUALITY, q);
    KX_STORE(JPEG_DCTMETHOD, TIOJPEGDctMethod(std::max(ComboBox1->currentIndex(), 0)));
    KX_STORE(JPEG_SMOOTH, std::clamp(EditInt(Edit23, 0), 0, 100));
    KX_STORE(JPEG_COLORSPACE, TIOJPEGColorspace(std::max(ComboBox13->currentIndex(), 0)));
    KX_STORE(JPEG_OPTIMALHUFFMAN, CheckBox2->isChecked());
    KX_STORE(JPEG_PROGRESSIVE, CheckBox3->isChecked());
    if (affects && chkLockPreview->isChecked())
        Preview();
}

void TfIOPreviews::ChangedJPEG2()
{
    bool affects = false;
    const int q = sender() == TrackBar2 ? TrackBar2->value() : std::clamp(EditInt(Edit16, 50), 0, 100);
    TrackBar2->setValue(q);
    if (sender() == TrackBar2)
        Edit16->setText(Num(q));
    KX_STORE(JPEG_QUALITY, q);
    if (affects && chkLockPreview->isChecked())
        Preview();
}

void TfIOPreviews::ChangedJ2000(bool FromEdit)
{
    if (!FReady && !FromEdit)
        return;
    const bool ready = FReady;
    FReady = false;
    bool affects = false;
    int v = FromEdit ? std::clamp(EditInt(Edit15, 1000), 0, 1000) : TrackBar1->value();
    if (TrackBar1->value() != v)
        TrackBar1->setValue(v);
    if (!FromEdit)
        Edit15->setText(Num(v));
    KX_STORE(J2000_RATE, v / 1000.0);
    KX_STORE(J2000_COLORSPACE, TIOJ2000ColorSpace(std::max(ComboBox15->currentIndex(), 0)));
    FReady = ready;
    if (affects && chkLockPreview->isChecked())
        Preview();
    Button4->setEnabled(true);
}

void TfIOPreviews::ChangedTIFF1()
{
    bool affects = false;
    const QObject* s = sender();
    int ph = std::max(ComboBox3->currentIndex(), 0);
    int col = std::max(ComboBox4->currentIndex(), 0);
    const bool grey = ph <= 1;
    if (s == ComboBox3) {
        if (ph == ioTIFF_RGB || ph >= ioTIFF_CMYK)
            col = 4;
        else if (ph == ioTIFF_RGBPALETTE)
            col = 2;
        else if (grey && col != 0)
            col = 2;
    } else if (s == ComboBox4) {
        if (col == 0 && !grey)
            ph = ioTIFF_BLACKISZERO;
        else if (col == 1)
            ph = ioTIFF_RGBPALETTE;
        else if (col == 2 && ph >= ioTIFF_RGB)
            ph = ioTIFF_RGBPALETTE;
    }
    ComboBox3->setCurrentIndex(ph);
    ComboBox4->setCurrentIndex(col);
    int spp, bps;
    ChoiceToSamples(pgTIFF1, col, spp, bps);
    if (ph == ioTIFF_CMYK) {
        spp = 4;
        bps = 8;
    }
    KX_STORE(TIFF_COMPRESSION, ComboToComp(ComboBox2->currentIndex()));
    KX_STORE(TIFF_PHOTOMETINTEPRET, TIOTIFFPhotometInterpret(ph));
    KX_STORE(SAMPLESPERPIXEL, spp);
    KX_STORE(BITSPERSAMPLE, bps);
    FWork.TIFF_IMAGEINDEX = EditInt(Edit1, 0);
    FWork.TIFF_XPOS = EditInt(Edit2, 0);
    FWork.TIFF_YPOS = EditInt(Edit3, 0);
    FWork.TIFF_DOCUMENTNAME = Edit4->text().toStdString();
    FWork.TIFF_IMAGEDESCRIPTION = Edit5->text().toStdString();
    FWork.TIFF_PAGENAME = Edit6->text().toStdString();
    FWork.TIFF_PAGENUMBER = EditInt(Edit7, 0);
    FWork.TIFF_PAGECOUNT = EditInt(Edit8, 0);
    if (affects && chkLockPreview->isChecked())
        Preview();
}

void TfIOPreviews::ChangedTIFF2()
{
    bool affects = false;
    int pos = std::max(ComboBox16->currentIndex(), 0);
    int col = std::max(ComboBox17->currentIndex(), 0);
    TIOTIFFCompression comp = ComboToComp(pos);
    const bool fax = comp >= ioTIFF_CCITT1D && comp <= ioTIFF_G4FAX;
    TIOTIFFPhotometInterpret ph = FWork.TIFF_PHOTOMETINTEPRET;
    if (sender() == ComboBox16) {
        if (fax) {
            col = 0;
            ph = ioTIFF_BLACKISZERO;
        } else if (comp == ioTIFF_JPEG) {
            col = 3;
            ph = ioTIFF_YCBCR;
        }
    } else if (sender() == ComboBox17) {
        if (col > 0 && (comp == ioTIFF_UNCOMPRESSED || fax))
            comp = ioTIFF_UNCOMPRESSED;
        else if (comp == ioTIFF_JPEG && col != 3 && col != 2)
            comp = ioTIFF_UNCOMPRESSED;
        pos = CompToCombo(comp);
    }
    ComboBox16->setCurrentIndex(pos);
    ComboBox17->setCurrentIndex(col);
    int spp, bps;
    ChoiceToSamples(pgTIFF2, col, spp, bps);
    KX_STORE(TIFF_COMPRESSION, comp);
    KX_STORE(TIFF_PHOTOMETINTEPRET, ph);
    KX_STORE(SAMPLESPERPIXEL, spp);
    KX_STORE(BITSPERSAMPLE, bps);
    if (affects && chkLockPreview->isChecked())
        Preview();
}

void TfIOPreviews::ChangedGIF()
{
    bool affects = false;
    const bool simple = ActivePage() == pgGIF2;
    KX_STORE(BITSPERSAMPLE, std::max((simple ? ComboBox18 : ComboBox5)->currentIndex(), 0) + 1);
    KX_STORE(SAMPLESPERPIXEL, 1);
    if (!simple) {
        KX_STORE(GIF_INTERLACED, CheckBox5->isChecked());
        FWork.GIF_IMAGEINDEX = EditInt(Edit9, 0);
        FWork.GIF_TRANSPARENT = CheckBox4->isChecked();
        TranspColorLabel->setEnabled(FWork.GIF_TRANSPARENT);
        Panel3->setEnabled(FWork.GIF_TRANSPARENT);
        FWork.GIF_DELAYTIME = EditInt(Edit12, 0);
        FWork.GIF_XPOS = EditInt(Edit10, 0);
        FWork.GIF_YPOS = EditInt(Edit11, 0);
    }
    if (affects && chkLockPreview->isChecked())
        Preview();
}

void TfIOPreviews::ChangedOthers()
{
    bool affects = false;
    int spp, bps;
    switch (ActivePage()) {
    case pgBMP1:
        KX_STORE(BMP_COMPRESSION, ComboBox6->currentIndex() <= 0 ? ioBMP_UNCOMPRESSED : ioBMP_RLE);
        ChoiceToSamples(pgBMP1, ComboBox7->currentIndex(), spp, bps);
        break;
    case pgPCX1:
        KX_STORE(PCX_COMPRESSION, ComboBox8->currentIndex() <= 0 ? ioPCX_UNCOMPRESSED : ioPCX_RLE);
        ChoiceToSamples(pgPCX1, ComboBox9->currentIndex(), spp, bps);
        break;
    case pgPNG1:
        ChoiceToSamples(pgPNG1, ComboBox10->currentIndex(), spp, bps);
        KX_STORE(PNG_FILTER, TIOPNGFilter(std::max(ComboBox11->currentIndex(), 0)));
        KX_STORE(PNG_INTERLACED, CheckBox6->isChecked());
        KX_STORE(PNG_COMPRESSION, std::max(ComboBox12->currentIndex(), 0));
        break;
    default:  // TGA
        ChoiceToSamples(pgTGA1, ComboBox14->currentIndex(), spp, bps);
        KX_STORE(TGA_COMPRESSED, CheckBox1->isChecked());
        FWork.TGA_IMAGENAME = Edit13->text().toStdString();
        FWork.TGA_DESCRIPTOR = Edit14->text().toStdString();
        break;
    }
    KX_STORE(SAMPLESPERPIXEL, spp);
    KX_STORE(BITSPERSAMPLE, bps);
    if (affects && chkLockPreview->isChecked())
        Preview();
}

#undef KX_STORE

void TfIOPreviews::ShowSize(TPage A, TPage B, int64_t Size)
{
    CompSize[A]->setText(Num(Size) + " bytes");
    CompSize[B]->setText(Num(Size) + " bytes");
}

void TfIOPreviews::ReducePalette(bool KeepPalette)
{
    TIOParamsVals* rp = Kestrix2->GetKestrixIO()->GetParams();
    const int spp = FWork.SAMPLESPERPIXEL, bps = FWork.BITSPERSAMPLE;
    const int n = Kxcoreutils::_GetNumCol(bps, spp);
    TKestrixProc proc;
    proc.SetAttachedKXBitmap(Kestrix2->GetKXBitmap());
    if (n > 0 && n <= 256) {
        std::vector<TRGB> pal(static_cast<size_t>(n));
        if (KeepPalette) {
            proc.ConvertToPalette(n, pal.data(), n, DitherMethod);
            rp->SetColorMap(pal.data(), n);
        } else {
            proc.ConvertTo(n, DitherMethod);
        }
    } else if (KeepPalette) {
        rp->FreeColorMap();
    }
}

void TfIOPreviews::applyAct()
{
    if (!FActivated || !FSource) {
        ViewChange();
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TMemoryStream mem;
    TNulStream nul;
    TKestrixIO* io = Kestrix1->GetKestrixIO();
    TIOParamsVals* p = io->GetParams();
    io->SetDefaultDitherMethod(DitherMethod);
    FProgressOffset = 0;
    const TPage pg = ActivePage();
    // The non-lossy pages show the source reduced to the chosen colours.
    auto copyToResult = [this]() {
        try {
            Kestrix2->GetKXBitmap()->Assign(FSource);
            Kestrix2->GetKestrixIO()->GetParams()->Assign(Kestrix1->GetKestrixIO()->GetParams());
            return true;
        } catch (const std::exception&) {
            setWindowTitle("Result can not be shown but parameters may be entered");
            return false;
        }
    };
    try {
        switch (pg) {
        case pgJPEG1:
        case pgJPEG2:
            FProgressSteps = 2;
            p->JPEG_QUALITY = std::clamp(FWork.JPEG_QUALITY, 0, 100);
            p->JPEG_COLORSPACE = FWork.JPEG_COLORSPACE;
            p->JPEG_DCTMETHOD = FWork.JPEG_DCTMETHOD;
            p->JPEG_OPTIMALHUFFMAN = FWork.JPEG_OPTIMALHUFFMAN;
            p->JPEG_SMOOTH = std::clamp(FWork.JPEG_SMOOTH, 0, 100);
            p->JPEG_PROGRESSIVE = FWork.JPEG_PROGRESSIVE;
            io->SaveToStreamJpeg(&mem);
            ShowSize(pgJPEG1, pgJPEG2, mem.GetSize());
            mem.SetPosition(0);
            FProgressOffset = 50;
            Kestrix2->GetKestrixIO()->LoadFromStreamJpeg(&mem);
            break;
        case pgJ20001:
            FProgressSteps = 2;
            p->J2000_RATE = std::isfinite(FWork.J2000_RATE) ? std::clamp(FWork.J2000_RATE, 0.0, 1.0) : 1.0;
            p->J2000_COLORSPACE = FWork.J2000_COLORSPACE;
            p->SAMPLESPERPIXEL = 3;
            p->BITSPERSAMPLE = 8;
            io->SaveToStreamJ2K(&mem);
            ShowSize(pgJ20001, pgJ20001, mem.GetSize());
            mem.SetPosition(0);
            FProgressOffset = 50;
            Kestrix2->GetKestrixIO()->LoadFromStreamJ2K(&mem);
            break;
        case pgTIFF1:
        case pgTIFF2: {
            FProgressSteps = 1;
            p->TIFF_LZWCOMPFUNC = FWork.TIFF_LZWCOMPFUNC;
            p->TIFF_LZWDECOMPFUNC = FWork.TIFF_LZWDECOMPFUNC;
            p->TIFF_COMPRESSION = FWork.TIFF_COMPRESSION;
            p->TIFF_PHOTOMETINTEPRET = FWork.TIFF_PHOTOMETINTEPRET;
            p->SAMPLESPERPIXEL = FWork.SAMPLESPERPIXEL;
            p->BITSPERSAMPLE = FWork.BITSPERSAMPLE;
            io->SaveToStreamTIFF(&nul);
            ShowSize(pgTIFF1, pgTIFF2, nul.GetSize());
            if (!copyToResult())
                break;
            const bool grey8 = FWork.TIFF_PHOTOMETINTEPRET <= ioTIFF_BLACKISZERO && FWork.SAMPLESPERPIXEL == 1 &&
                               FWork.BITSPERSAMPLE == 8;
            if (grey8) {
                TKestrixProc proc;
                proc.SetAttachedKXBitmap(Kestrix2->GetKXBitmap());
                proc.ConvertToGray();
                Kestrix2->GetKestrixIO()->GetParams()->FreeColorMap();
            } else if (FWork.TIFF_PHOTOMETINTEPRET < ioTIFF_CMYK) {
                ReducePalette(true);
            }
            break;
        }
        case pgGIF1:
        case pgGIF2:
            FProgressSteps = 1;
            p->BITSPERSAMPLE = std::clamp(FWork.BITSPERSAMPLE, 1, 8);
            p->SAMPLESPERPIXEL = 1;
            p->GIF_INTERLACED = FWork.GIF_INTERLACED;
            io->SaveToStreamGIF(&nul);
            ShowSize(pgGIF1, pgGIF2, nul.GetSize());
            if (copyToResult())
                ReducePalette(true);
            break;
        case pgBMP1:
        case pgPCX1:
            FProgressSteps = 1;
            p->SAMPLESPERPIXEL = FWork.SAMPLESPERPIXEL;
            p->BITSPERSAMPLE = FWork.BITSPERSAMPLE;
            if (pg == pgBMP1) {
                p->BMP_COMPRESSION = FWork.BMP_COMPRESSION;
                io->SaveToStreamBMP(&nul);
            } else {
                p->PCX_COMPRESSION = FWork.PCX_COMPRESSION;
                io->SaveToStreamPCX(&nul);
            }
            ShowSize(pg, pg, nul.GetSize());
            if (copyToResult())
                ReducePalette(false);
            break;
        case pgPNG1:
        case pgTGA1:
            FProgressSteps = 1;
            p->SAMPLESPERPIXEL = FWork.SAMPLESPERPIXEL;
            p->BITSPERSAMPLE = FWork.BITSPERSAMPLE;
            if (pg == pgPNG1) {
                p->PNG_INTERLACED = FWork.PNG_INTERLACED;
                p->PNG_FILTER = FWork.PNG_FILTER;
                p->PNG_COMPRESSION = std::clamp(FWork.PNG_COMPRESSION, 0, 9);
                io->SaveToStreamPNG(&nul);
            } else {
                p->TGA_COMPRESSED = FWork.TGA_COMPRESSED;
                io->SaveToStreamTGA(&nul);
            }
            ShowSize(pg, pg, nul.GetSize());
            if (copyToResult())
                ReducePalette(true);
            break;
        default: break;
        }
    } catch (const std::exception&) {
        setWindowTitle("Result can not be shown but parameters may be entered");
    }
    ProgressBar1->setValue(0);
    QApplication::restoreOverrideCursor();
    Kestrix2->Update();
    ViewChange();
}

void TfIOPreviews::ViewChange()
{
    Kestrix2->LockPaint();
    Kestrix2->SetZoom(Kestrix1->GetZoom());
    Kestrix2->SetViewXY(Kestrix1->GetViewX(), Kestrix1->GetViewY());
    Kestrix2->UnLockPaint();
}

void TfIOPreviews::LockPreviewClick()
{
    if (chkLockPreview->isChecked())
        applyAct();
    Button3->setEnabled(!chkLockPreview->isChecked());
}

void TfIOPreviews::SwatchClick(QFrame* Swatch)
{
    if (!Swatch->isEnabled())
        return;
    TIOParamsVals* rp = Kestrix2->GetKestrixIO()->GetParams();
    TColor color = 0;
    bool chosen = false;
    if (Swatch == Panel3 || Swatch == Panel4) {
        if (rp->COLORMAP.empty())
            applyAct();
        const int want = 1 << std::clamp(FWork.BITSPERSAMPLE, 1, 8);
        // Never more entries than the result's palette holds; none (the copy failed):
        // the colour dialog.
        const int n = std::min<int>(want, int(rp->COLORMAP.size()));
        chosen = n > 0 ? PaletteDialogCall(std::span<const TRGB>(rp->COLORMAP.data(), size_t(n)), n, FPaletteCancel, color)
                       : ColorDialogCall(color);
        if (chosen) {
            (Swatch == Panel3 ? FWork.GIF_TRANSPCOLOR : FWork.GIF_BACKGROUND) = FromColor(color);
            SetSwatch(Swatch, FromColor(color));
        }
    } else {
        const int n = std::min<int>(Kxcoreutils::_GetNumCol(FWork.BITSPERSAMPLE, FWork.SAMPLESPERPIXEL),
                                    int(rp->COLORMAP.size()));
        chosen = n > 0 && n <= 256 ? PaletteDialogCall(std::span<const TRGB>(rp->COLORMAP.data(), size_t(n)), n,
                                                       FPaletteCancel, color)
                                   : ColorDialogCall(color);
        if (chosen) {
            (Swatch == Panel1 ? FWork.PNG_BACKGROUND : FWork.TGA_BACKGROUND) = FromColor(color);
            SetSwatch(Swatch, FromColor(color));
        }
    }
    if (chosen)
        Button4->setEnabled(true);
}

void TfIOPreviews::WriteActivePage(TIOParamsVals* D)
{
    const TIOParamsVals& w = FWork;
    switch (ActivePage()) {
    case pgJPEG1:
    case pgJPEG2:
        D->JPEG_QUALITY = std::clamp(w.JPEG_QUALITY, 0, 100);
        D->JPEG_COLORSPACE = w.JPEG_COLORSPACE;
        D->JPEG_DCTMETHOD = w.JPEG_DCTMETHOD;
        D->JPEG_OPTIMALHUFFMAN = w.JPEG_OPTIMALHUFFMAN;
        D->JPEG_SMOOTH = std::clamp(w.JPEG_SMOOTH, 0, 100);
        D->JPEG_PROGRESSIVE = w.JPEG_PROGRESSIVE;
        D->FILETYPE = 3;
        break;
    case pgTIFF1:
    case pgTIFF2:
        D->TIFF_COMPRESSION = w.TIFF_COMPRESSION;
        D->SetImageIndex(w.TIFF_IMAGEINDEX);
        D->TIFF_PHOTOMETINTEPRET = w.TIFF_PHOTOMETINTEPRET;
        D->TIFF_XPOS = w.TIFF_XPOS;
        D->TIFF_YPOS = w.TIFF_YPOS;
        D->TIFF_DOCUMENTNAME = w.TIFF_DOCUMENTNAME;
        D->TIFF_IMAGEDESCRIPTION = w.TIFF_IMAGEDESCRIPTION;
        D->TIFF_PAGENAME = w.TIFF_PAGENAME;
        D->TIFF_PAGENUMBER = w.TIFF_PAGENUMBER;
        D->TIFF_PAGECOUNT = w.TIFF_PAGECOUNT;
        D->SAMPLESPERPIXEL = w.SAMPLESPERPIXEL;
        D->BITSPERSAMPLE = w.BITSPERSAMPLE;
        D->FILETYPE = 1;
        break;
    case pgGIF1:
    case pgGIF2:
        D->SetImageIndex(w.GIF_IMAGEINDEX);
        D->GIF_XPOS = w.GIF_XPOS;
        D->GIF_YPOS = w.GIF_YPOS;
        D->GIF_DELAYTIME = w.GIF_DELAYTIME;
        D->GIF_TRANSPARENT = w.GIF_TRANSPARENT;
        D->GIF_TRANSPCOLOR = w.GIF_TRANSPCOLOR;
        D->GIF_INTERLACED = w.GIF_INTERLACED;
        D->GIF_BACKGROUND = w.GIF_BACKGROUND;
        D->BITSPERSAMPLE = std::clamp(w.BITSPERSAMPLE, 1, 8);
        D->SAMPLESPERPIXEL = 1;
        D->FILETYPE = 2;
        break;
    case pgBMP1:
        D->BMP_COMPRESSION = w.BMP_COMPRESSION;
        D->SAMPLESPERPIXEL = w.SAMPLESPERPIXEL;
        D->BITSPERSAMPLE = w.BITSPERSAMPLE;
        D->FILETYPE = 5;
        break;
    case pgPCX1:
        D->PCX_COMPRESSION = w.PCX_COMPRESSION;
        D->SAMPLESPERPIXEL = w.SAMPLESPERPIXEL;
        D->BITSPERSAMPLE = w.BITSPERSAMPLE;
        D->FILETYPE = 4;
        break;
    case pgPNG1:
        D->SAMPLESPERPIXEL = w.SAMPLESPERPIXEL;
        D->BITSPERSAMPLE = w.BITSPERSAMPLE;
        D->PNG_BACKGROUND = w.PNG_BACKGROUND;
        D->PNG_INTERLACED = w.PNG_INTERLACED;
        D->PNG_FILTER = w.PNG_FILTER;
        D->PNG_COMPRESSION = std::clamp(w.PNG_COMPRESSION, 0, 9);
        D->FILETYPE = 8;
        break;
    case pgTGA1:
        D->SAMPLESPERPIXEL = w.SAMPLESPERPIXEL;
        D->BITSPERSAMPLE = w.BITSPERSAMPLE;
        D->TGA_BACKGROUND = w.TGA_BACKGROUND;
        D->TGA_COMPRESSED = w.TGA_COMPRESSED;
        D->TGA_IMAGENAME = w.TGA_IMAGENAME;
        D->TGA_DESCRIPTOR = w.TGA_DESCRIPTOR;
        D->FILETYPE = 11;
        break;
    case pgJ20001:
        D->SAMPLESPERPIXEL = w.J2000_COLORSPACE == ioJ2000_GRAYLEV ? 1 : 3;
        D->BITSPERSAMPLE = 8;
        D->J2000_COLORSPACE = w.J2000_COLORSPACE;
        D->J2000_RATE = std::isfinite(w.J2000_RATE) ? std::clamp(w.J2000_RATE, 0.0, 1.0) : 1.0;
        D->FILETYPE = 14;
        break;
    default: break;
    }
}

void TfIOPreviews::Button1Click()
{
    if (fParams)
        WriteActivePage(fParams);
    accept();
}

void TfIOPreviews::Button4Click()
{
    if (fParams)
        WriteActivePage(fParams);
    Button4->setEnabled(false);
}

void TfIOPreviews::SetLanguage(TMsgLanguage L)
{
    auto w = [L](TMsgLanguageWords Word) { return QString::fromStdString(Kxcoreutils::kxmsg(Word, L)); };
    setWindowTitle(w(KXMSG_PARAMETERSPREVIEW));
    Label1->setText(w(KXMSG_SOURCE) + ":");
    Label2->setText(w(KXMSG_RESULT) + ":");
    Button1->setText(w(KXMSG_OK));
    Button2->setText(w(KXMSG_CANCEL));
    Button3->setText(w(KXMSG_PREVIEW));
    chkLockPreview->setText(w(KXMSG_LOCKPREVIEW));
    Button4->setText(w(KXMSG_APPLY));
    FPaletteCancel = "&" + Kxcoreutils::kxmsg(KXMSG_CANCEL, L);
    for (int pg = 0; pg < pgCount; ++pg) {
        OrigCaption[pg]->setText(w(KXMSG_ORIGINALSIZE) + ":");
        CompCaption[pg]->setText(w(KXMSG_COMPRESSEDSIZE) + ":");
        // The sizes start past the longer caption, so no language's caption runs under them.
        int right = 0;
        for (QLabel* c : {OrigCaption[pg], CompCaption[pg]}) {
            const int tw = c->fontMetrics().horizontalAdvance(c->text()) + 2;
            c->resize(std::max(110, tw), c->height());
            right = std::max(right, c->x() + tw);
        }
        for (QLabel* v : {OrigSize[pg], CompSize[pg]})
            v->move(std::max(355, right + 6), v->y());
    }
    CheckBox2->setText(w(KXMSG_OPTIMALHUFFMAN));
    CheckBox3->setText(w(KXMSG_PROGRESSIVE));
    CheckBox6->setText(w(KXMSG_INTERLACED));
    CheckBox4->setText(w(KXMSG_TRANSPARENT) + ":");
    CheckBox5->setText(w(KXMSG_INTERLACED) + ":");
    CheckBox1->setText(w(KXMSG_COMPRESSION) + ":");
    // The page captions: labels take their word and ":", groups their word between blanks.
    for (QLabel* l : findChildren<QLabel*>()) {
        const QVariant word = l->property(kWordProperty);
        if (word.isValid())
            l->setText(w(static_cast<TMsgLanguageWords>(word.toInt())) +
                       (l->property("kxwordbare").toBool() ? "" : ":"));
    }
    for (QGroupBox* g : findChildren<QGroupBox*>()) {
        const QVariant word = g->property(kWordProperty);
        if (word.isValid())
            g->setTitle(" " + w(static_cast<TMsgLanguageWords>(word.toInt())) + " ");
    }
}
