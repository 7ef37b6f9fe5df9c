// The processing preview dialog's frame: the form built in code, activation, the source
// and result views, the preview step, "<<", OK, the words, and its installation as the
// processor's dialog.
#include "dialogs/previews.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "core/kxmsg.h"
#include "dialogs/dialogs_install.h"
#include "dialogs/histogrambox.h"
#include "dialogs/hsvbox.h"
#include "dialogs/rulerbox.h"
#include "platform/updown.h"
#include "proc/fourier.h"
#include "proc/kestrixproc.h"
#include "view/kestrixview.h"

namespace previews_form {

struct TPageInfo {
    const char* Name;
    const char* Caption;
    const char* UndoCaption;
    TPreviewEffectsItem Member;
};

// By tag.
const TPageInfo kPages[TfPreviews::ptCount] = {
    {"", "", "", peAll},
    {"TabSheet1", "Contrast", "Contrast/Brightness", peContrast},
    {"TabSheet2", "HSL", "HSL adjust", peHSL},
    {"TabSheet3", "RGB", "RGB adjust", peRGB},
    {"TabSheet4", "User filter", "Convolution Filter", peUserFilt},
    {"TabSheet5", "HSV", "HSV adjust", peHSV},
    {"TabSheet6", "Equalization", "Histogram adjust", peEqualize},
    {"TabSheet7", "Bump map", "Bump Map", peBumpMap},
    {"TabSheet8", "Lens", "Lens effect", peLens},
    {"TabSheet9", "Wave", "Wave effect", peWave},
    {"TabSheet10", "Morph filters", "Morph", peMorph},
    {"TabSheet11", "Rotate", "Rotate", peRotate},
    {"TabSheet12", "FFT", "FFT", peFFT},
    {"tabGamma", "Gamma Correction", "Gamma Correction", peGamma},
    {"TabSheet14", "Sharpen", "Sharpen", peSharpen},
};

// The tab order.
const int kTabOrder[] = {TfPreviews::ptContrast, TfPreviews::ptHSV,     TfPreviews::ptHSL,    TfPreviews::ptRGB,
                         TfPreviews::ptUserFilt, TfPreviews::ptEqualize, TfPreviews::ptBumpMap, TfPreviews::ptLens,
                         TfPreviews::ptWave,     TfPreviews::ptMorph,    TfPreviews::ptRotate, TfPreviews::ptFFT,
                         TfPreviews::ptGamma,    TfPreviews::ptSharpen};

QLabel* PvLabel(QWidget* Parent, const char* Name, const char* Text, int X, int Y, int W = 90)
{
    auto* l = new QLabel(QString::fromUtf8(Text), Parent);
    if (Name)
        l->setObjectName(Name);
    l->setGeometry(X, Y, W, 16);
    return l;
}

QLineEdit* PvEdit(QWidget* Parent, const char* Name, int X, int Y, int W = 45)
{
    auto* e = new QLineEdit(Parent);
    e->setObjectName(Name);
    e->setGeometry(X, Y, W, 21);
    return e;
}

QSlider* PvTrack(QWidget* Parent, const char* Name, int X, int Y, int Min, int Max, int Tick, int W = 250)
{
    auto* s = new QSlider(Qt::Horizontal, Parent);
    s->setObjectName(Name);
    s->setGeometry(X, Y, W, 25);
    s->setRange(Min, Max);
    s->setTickInterval(Tick);
    s->setTickPosition(QSlider::TicksBelow);
    return s;
}

// An up-down in keep-text mode: the arrows step the number in the edit within the range;
// other text stays as typed (it reads as the page's default).
TUpDown* PvUpDown(QWidget* Parent, const char* Name, QLineEdit* Edit, int Min, int Max, int Step = 1)
{
    auto* u = new TUpDown(Parent);
    u->setObjectName(Name);
    u->setGeometry(Edit->x() + Edit->width(), Edit->y(), 16, 21);
    u->SetRange(Min, Max);
    u->SetKeepText(true);
    u->SetAssociate(Edit);
    u->OnClick = [u, Edit, Step](bool Up) {
        bool ok = false;
        const int v = Edit->text().trimmed().toInt(&ok);
        Edit->setText(QString::number(std::clamp((ok ? v : 0) + (Up ? Step : -Step), u->GetMin(), u->GetMax())));
    };
    return u;
}

QListWidget* PvCheckList(QWidget* Parent, const char* Name, std::initializer_list<const char*> Items, int X, int Y)
{
    auto* l = new QListWidget(Parent);
    l->setObjectName(Name);
    l->setGeometry(X, Y, 74, 18 * int(Items.size()) + 6);
    for (const char* i : Items) {
        auto* item = new QListWidgetItem(QString::fromUtf8(i), l);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    return l;
}

TKestrixView* PvView(QWidget* Parent, const char* Name, int X, int Y, int W, int H)
{
    auto* v = new TKestrixView(nullptr, Parent);
    v->setObjectName(Name);
    v->SetBounds(X, Y, W, H);
    return v;
}

}  // namespace previews_form

using namespace previews_form;

namespace previews_form {

// A ".flt" file dialog: an existing file to open, or a name to save under.
bool FilterFileDialog(QWidget* Parent, const std::string& Title, const std::string& Folder, bool Save,
                      std::string& FileName)
{
    QFileDialog d(Parent, QString::fromStdString(Title), QString::fromStdString(Folder), "Filter (*.flt)");
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setDefaultSuffix("flt");
    if (Save)
        d.setAcceptMode(QFileDialog::AcceptSave);
    else
        d.setFileMode(QFileDialog::ExistingFile);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
        return false;
    FileName = d.selectedFiles().first().toStdString();
    return true;
}

}  // namespace previews_form

TfPreviews::TFileCall TfPreviews::OpenFilterCall = [](QWidget* Parent, const std::string& Title,
                                                      const std::string& Folder, std::string& FileName) {
    return FilterFileDialog(Parent, Title, Folder, false, FileName);
};

TfPreviews::TFileCall TfPreviews::SaveFilterCall = [](QWidget* Parent, const std::string& Title,
                                                      const std::string& Folder, std::string& FileName) {
    return FilterFileDialog(Parent, Title, Folder, true, FileName);
};

TfPreviews::TfPreviews(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("fPreviews");
    setWindowTitle("Previews");
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QFont f = font();
    f.setPointSize(8);
    setFont(f);
    resize(528, 394);
    KestrixProc2 = std::make_unique<TKestrixProc>();
    BuildControls();
    // Creation: the result view's processor keeps no undo of its own operations.
    Kestrix2->GetKestrixProc()->SetAutoUndo(false);
    PageControl1->setCurrentIndex(0);
}

TfPreviews::~TfPreviews()
{
    // The histogram lets go of the result view's processor before the view goes.
    HistogramBox1->SetAttachedKestrixProc(nullptr);
    KestrixProc2->SetAttachedKestrix(nullptr);
}

QWidget* TfPreviews::NewPage(int Tag, const char* Name, const char* Caption)
{
    auto* p = new QWidget();
    p->setObjectName(Name);
    p->setProperty("tag", Tag);
    PageControl1->addTab(p, QString::fromUtf8(Caption));
    Pages[Tag] = p;
    return p;
}

int TfPreviews::PageIndex(int Tag) const { return Tag > ptNone && Tag < ptCount ? PageControl1->indexOf(Pages[Tag]) : -1; }

int TfPreviews::ActiveTag() const
{
    const QWidget* w = PageControl1->currentWidget();
    return w ? w->property("tag").toInt() : ptNone;
}

void TfPreviews::ShowPage(int Tag)
{
    const int i = PageIndex(Tag);
    if (i >= 0 && PageControl1->isTabVisible(i))
        PageControl1->setCurrentIndex(i);
}

void TfPreviews::BuildControls()
{
    Label1 = PvLabel(this, "Label1", "Source:", 8, 4);
    Label2 = PvLabel(this, "Label2", "Result:", 216, 4);
    Kestrix1 = PvView(this, "Kestrix1", 8, 20, 191, 135);
    Kestrix1->SetMouseInteract(miZoom | miScroll);
    Kestrix1->EnableAlphaChannel = true;
    Kestrix1->OnViewChange = [this](TObject*, int) {
        if (FActivated)
            CopyOrg();
    };
    Kestrix2 = PvView(this, "Kestrix2", 216, 20, 191, 135);
    Kestrix2->EnableAlphaChannel = true;
    Kestrix2->OnMouseDown = [this](TObject*, TMouseButton B, TShiftState, int X, int Y) { ResultMouse(B, X, Y); };
    Kestrix2->OnMouseUp = [this](TObject*, TMouseButton B, TShiftState, int X, int Y) { ResultMouse(B, X, Y); };

    auto button = [this](const char* Name, const char* Text, int Y) {
        auto* b = new QPushButton(QString::fromUtf8(Text), this);
        b->setObjectName(Name);
        b->setGeometry(440, Y, 75, 25);
        return b;
    };
    Button1 = button("Button1", "OK", 20);
    Button1->setDefault(true);
    Button2 = button("Button2", "Cancel", 52);
    Button3 = button("Button3", "&Preview", 84);
    Button6 = button("Button6", "<<", 128);
    Button6->setToolTip("Copy Result to Source");
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { reject(); });
    connect(Button3, &QPushButton::clicked, this, [this] { PreviewStep(); });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });

    chkLockPreview = new QCheckBox("Lock Preview", this);
    chkLockPreview->setObjectName("chkLockPreview");
    chkLockPreview->setGeometry(415, 160, 110, 19);
    chkLockPreview->setToolTip("Automatically updates your preview with the changes you have selected");
    connect(chkLockPreview, &QCheckBox::clicked, this, [this] {
        Button3->setVisible(!chkLockPreview->isChecked());
        Button3->setEnabled(!chkLockPreview->isChecked());
        if (chkLockPreview->isChecked())
            PreviewStep();
    });

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    PageControl1->setGeometry(8, 182, 512, 204);
    PageControl1->setUsesScrollButtons(true);
    for (int tag : kTabOrder)
        NewPage(tag, kPages[tag].Name, kPages[tag].Caption);

    // The number pages: a label, an edit and a track bar per value.
    auto row = [](QWidget* P, int Y, const char* Caption, const char* EditName, const char* TrackName, int Min, int Max,
                  int Tick, QLineEdit*& Edit, QSlider*& Track) {
        PvLabel(P, nullptr, Caption, 8, Y + 3, 110);
        Edit = PvEdit(P, EditName, 120, Y);
        Track = PvTrack(P, TrackName, 175, Y - 2, Min, Max, Tick);
    };
    QWidget* p = Pages[ptContrast];
    row(p, 12, "Contrast", "Edit1", "TrackBar1", -100, 100, 10, Edit1, TrackBar1);
    row(p, 48, "Brightness:", "Edit21", "TrackBar12", -100, 100, 10, Edit21, TrackBar12);
    p = Pages[ptHSL];
    row(p, 12, "Hue (H):", "Edit4", "TrackBar2", -180, 180, 10, Edit4, TrackBar2);
    row(p, 48, "Saturation (S):", "Edit2", "TrackBar3", -100, 100, 10, Edit2, TrackBar3);
    row(p, 84, "Luminosity (L):", "Edit3", "TrackBar5", -100, 100, 10, Edit3, TrackBar5);
    p = Pages[ptRGB];
    row(p, 12, "Red (R):", "Edit7", "TrackBar6", -255, 255, 10, Edit7, TrackBar6);
    row(p, 48, "Green (G):", "Edit6", "TrackBar7", -255, 255, 10, Edit6, TrackBar7);
    row(p, 84, "Blue (B):", "Edit5", "TrackBar8", -255, 255, 10, Edit5, TrackBar8);
    p = Pages[ptHSV];
    auto hsvRow = [&](int Y, const char* Caption, const char* EditName, const char* TrackName, int Min, int Max,
                      QLineEdit*& Edit, QSlider*& Track) {
        PvLabel(p, nullptr, Caption, 8, Y + 3, 100);
        Edit = PvEdit(p, EditName, 105, Y, 40);
        Track = PvTrack(p, TrackName, 150, Y - 2, Min, Max, 10, 150);
    };
    hsvRow(12, "Hue (H):", "Edit19", "TrackBar9", -180, 180, Edit19, TrackBar9);
    hsvRow(48, "Saturation (S):", "Edit18", "TrackBar10", -100, 100, Edit18, TrackBar10);
    hsvRow(84, "Value (V):", "Edit17", "TrackBar11", -100, 100, Edit17, TrackBar11);
    PvLabel(p, "Label31", "Base color:", 310, 2);
    PvLabel(p, "Label32", "New color:", 405, 2);
    HSVBox3 = new THSVBox(nullptr, p);
    HSVBox3->setObjectName("HSVBox3");
    HSVBox3->SetBounds(310, 20, 90, 90);
    HSVBox1 = new THSVBox(nullptr, p);
    HSVBox1->setObjectName("HSVBox1");
    HSVBox1->SetBounds(405, 20, 90, 90);

    // User filter
    p = Pages[ptUserFilt];
    FilterValuesGroup = new QGroupBox(" Filter values ", p);
    FilterValuesGroup->setGeometry(8, 4, 230, 165);
    for (int k = 0; k < 9; ++k) {
        const std::string name = "Edit" + std::to_string(8 + k);
        FilterEdits[k] = PvEdit(FilterValuesGroup, name.c_str(), 12 + (k % 3) * 70, 22 + (k / 3) * 30, 45);
        FilterEdits[k]->setProperty("tag", k);
        PvUpDown(FilterValuesGroup, ("UpDown" + std::to_string(1 + k)).c_str(), FilterEdits[k], -100, 100);
    }
    PvLabel(FilterValuesGroup, "Label33", "Divisor", 12, 117, 60);
    Edit20 = PvEdit(FilterValuesGroup, "Edit20", 82, 114);
    UpDown10 = PvUpDown(FilterValuesGroup, "UpDown10", Edit20, -100, 100);
    Button4 = new QPushButton("&Load", p);
    Button4->setObjectName("Button4");
    Button4->setGeometry(250, 130, 75, 25);
    Button5 = new QPushButton("&Save", p);
    Button5->setObjectName("Button5");
    Button5->setGeometry(335, 130, 75, 25);
    PresetsGroup = new QGroupBox(" Presets ", p);
    PresetsGroup->setGeometry(250, 4, 245, 120);
    ListBox1 = new QListWidget(PresetsGroup);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setGeometry(8, 18, 229, 94);

    // Equalization: the equalization ruler above the histogram, the threshold ruler below.
    p = Pages[ptEqualize];
    RulerBox2 = new TRulerBox(nullptr, p);
    RulerBox2->setObjectName("RulerBox2");
    RulerBox2->SetBounds(8, 2, 256, 16);
    RulerBox2->SetGripsDir(gdDown);
    RulerBox2->SetRuler(false);
    RulerBox2->SetViewMax(255);
    RulerBox2->SetFitInView(true);
    RulerBox2->SetGripsCount(2);
    HistogramBox1 = new THistogramBox(nullptr, p);
    HistogramBox1->setObjectName("HistogramBox1");
    HistogramBox1->SetBounds(8, 18, 256, 92);
    HistogramBox1->SetLabels(0);
    HistogramBox1->SetBackground(clSilver);
    RulerBox1 = new TRulerBox(nullptr, p);
    RulerBox1->setObjectName("RulerBox1");
    RulerBox1->SetBounds(8, 110, 256, 40);
    RulerBox1->SetFrequency(16);
    RulerBox1->SetLabelFreq(32);
    RulerBox1->SetViewMax(255);
    RulerBox1->SetFitInView(true);
    RulerBox1->SetGripsCount(2);
    PvLabel(p, "Label18", "Threshold", 275, 112, 70);
    Label16 = PvLabel(p, "Label16", "0", 350, 112, 30);
    Label17 = PvLabel(p, "Label17", "255", 385, 112, 30);
    PvLabel(p, "Label19", "Equalization", 275, 4, 75);
    Label20 = PvLabel(p, "Label20", "0", 350, 4, 30);
    Label21 = PvLabel(p, "Label21", "255", 385, 4, 30);
    SpeedButton3 = new QToolButton(p);
    SpeedButton3->setObjectName("SpeedButton3");
    SpeedButton3->setText("Equalize");
    SpeedButton3->setCheckable(true);
    SpeedButton3->setGeometry(275, 140, 80, 23);
    auto* channels = new QGroupBox(" Histogram ", p);
    channels->setObjectName("GroupBox6");
    channels->setGeometry(415, 24, 90, 100);
    CheckListBox1 = PvCheckList(channels, "CheckListBox1", {"Red", "Green", "Blue", "Gray"}, 8, 18);

    // Bump map and Lens: the geometry edits.
    auto geometry = [](QWidget* P, int X, const char* const Names[4], QLineEdit** Edits) {
        static const char* const captions[4] = {"Left:", "Top:", "Width:", "Height:"};
        for (int k = 0; k < 4; ++k) {
            PvLabel(P, nullptr, captions[k], X, 15 + k * 28, 55);
            Edits[k] = PvEdit(P, Names[k], X + 60, 12 + k * 28, 50);
            PvUpDown(P, (std::string("UpDown_") + Names[k]).c_str(), Edits[k], 0, 32767, 10);
        }
    };
    p = Pages[ptBumpMap];
    auto* light = new QGroupBox(" Light ", p);
    light->setGeometry(8, 2, 315, 168);
    static const char* const bumpNames[4] = {"Edit22", "Edit23", "Edit24", "Edit25"};
    QLineEdit* bump[4];
    geometry(light, 8, bumpNames, bump);
    Edit22 = bump[0], Edit23 = bump[1], Edit24 = bump[2], Edit25 = bump[3];
    PvLabel(light, nullptr, "Color:", 140, 15, 50);
    HSVBox2 = new THSVBox(nullptr, light);
    HSVBox2->setObjectName("HSVBox2");
    HSVBox2->SetBounds(200, 15, 105, 105);
    PvLabel(p, nullptr, "Source image quantity (%):", 330, 15, 175);
    Edit26 = PvEdit(p, "Edit26", 330, 35, 50);
    PvUpDown(p, "UpDown26", Edit26, 0, 32767, 10);

    p = Pages[ptLens];
    auto* lens = new QGroupBox(" Lens ", p);
    lens->setGeometry(8, 2, 330, 168);
    static const char* const lensNames[4] = {"Edit27", "Edit28", "Edit29", "Edit30"};
    QLineEdit* lg[4];
    geometry(lens, 8, lensNames, lg);
    Edit27 = lg[0], Edit28 = lg[1], Edit29 = lg[2], Edit30 = lg[3];
    PvLabel(lens, nullptr, "Refraction:", 150, 15, 80);
    Edit31 = PvEdit(lens, "Edit31", 235, 12, 50);
    PvUpDown(lens, "UpDown31", Edit31, 0, 32767);

    p = Pages[ptWave];
    auto* wave = new QGroupBox(" Wave ", p);
    wave->setGeometry(8, 2, 300, 140);
    PvLabel(wave, nullptr, "Amplitude", 8, 23, 90);
    Edit32 = PvEdit(wave, "Edit32", 110, 20, 50);
    PvUpDown(wave, "UpDown32", Edit32, 0, 32767);
    PvLabel(wave, nullptr, "Wave length", 8, 51, 90);
    Edit33 = PvEdit(wave, "Edit33", 110, 48, 50);
    PvUpDown(wave, "UpDown33", Edit33, 0, 32767);
    PvLabel(wave, nullptr, "Phase", 8, 79, 90);
    Edit34 = PvEdit(wave, "Edit34", 110, 76, 50);
    PvUpDown(wave, "UpDown34", Edit34, 0, 359);
    CheckBox2 = new QCheckBox("Reflective", wave);
    CheckBox2->setObjectName("CheckBox2");
    CheckBox2->setGeometry(8, 106, 150, 19);

    p = Pages[ptMorph];
    auto* morph = new QGroupBox(" Morph filter ", p);
    morph->setGeometry(8, 2, 300, 140);
    PvLabel(morph, nullptr, "Filter:", 8, 20, 60);
    ListBox2 = new QListWidget(morph);
    ListBox2->setObjectName("ListBox2");
    ListBox2->setGeometry(80, 20, 120, 80);
    ListBox2->addItems({"Maximum", "Minimum", "Open", "Close"});
    PvLabel(morph, nullptr, "Window size:", 8, 112, 70);
    Edit35 = PvEdit(morph, "Edit35", 80, 108, 50);
    PvUpDown(morph, "UpDown35", Edit35, 1, 64);

    p = Pages[ptRotate];
    PvLabel(p, nullptr, "Rotate:", 8, 15, 60);
    EditRotate = PvEdit(p, "EditRotate", 80, 12, 60);
    TrackBarRotate = PvTrack(p, "TrackBarRotate", 8, 42, -18000, 18000, 500, 480);
    auto* flip = new QGroupBox(" Flip ", p);
    flip->setGeometry(8, 80, 250, 60);
    CheckBox3 = new QCheckBox("Horizontally", flip);
    CheckBox3->setObjectName("CheckBox3");
    CheckBox3->setGeometry(8, 24, 110, 19);
    CheckBox4 = new QCheckBox("Vertically", flip);
    CheckBox4->setObjectName("CheckBox4");
    CheckBox4->setGeometry(125, 24, 110, 19);

    p = Pages[ptFFT];
    auto* region = new QGroupBox(" Select the region to clear ", p);
    region->setGeometry(8, 2, 200, 172);
    KestrixView1 = PvView(region, "KestrixView1", 8, 18, 184, 130);
    KestrixView1->SetMouseInteract(miZoom | miSelect);
    KestrixView1->SelectionBase = kxsbBitmap;
    ProgressBar1 = new QProgressBar(region);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(8, 152, 184, 12);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    Clear = new QPushButton("Clear", p);
    Clear->setObjectName("Clear");
    Clear->setGeometry(220, 20, 75, 25);
    Button7 = new QPushButton("Reset", p);
    Button7->setObjectName("Button7");
    Button7->setGeometry(220, 52, 75, 25);
    CheckBox1 = new QCheckBox("Gray scale", p);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setGeometry(220, 90, 120, 19);
    KestrixProc2->SetAttachedKestrix(KestrixView1);
    KestrixProc2->SetAutoUndo(false);
    KestrixProc2->OnProgress = [this](TObject*, int Percent) { ProgressBar1->setValue(std::clamp(Percent, 0, 100)); };

    p = Pages[ptGamma];
    PvLabel(p, "Label40", "Gamma correction", 8, 12, 110);
    edtGamma = PvEdit(p, "edtGamma", 120, 10, 45);
    edtGamma->setReadOnly(true);
    trkGamma = PvTrack(p, "trkGamma", 8, 40, 1, 100, 10, 240);
    auto* gch = new QGroupBox(" Channels ", p);
    gch->setGeometry(8, 75, 120, 90);
    cbxGamma = PvCheckList(gch, "cbxGamma", {"Red", "Green", "Blue"}, 8, 18);
    KestrixView2 = PvView(p, "KestrixView2", 300, 8, 150, 150);

    p = Pages[ptSharpen];
    row(p, 12, "Amplitude", "Edit36", "TrackBar4", 1, 50, 1, Edit36, TrackBar4);
    PvLabel(p, nullptr, "Window size", 8, 51, 110);
    Edit37 = PvEdit(p, "Edit37", 120, 48);
    UpDown25 = PvUpDown(p, "UpDown25", Edit37, 1, 64);

    for (QSlider* s : findChildren<QSlider*>())
        s->setStyleSheet("QSlider::handle:horizontal { width: 10px; }");

    // ---- change handlers; Qt's signals fire on programmatic changes too, which the
    // ready flag mutes ----
    const std::pair<int, std::vector<QSlider*>> numberTracks[] = {
        {ptContrast, {TrackBar1, TrackBar12}},
        {ptHSL, {TrackBar2, TrackBar3, TrackBar5}},
        {ptRGB, {TrackBar6, TrackBar7, TrackBar8}},
        {ptHSV, {TrackBar9, TrackBar10, TrackBar11}}};
    for (const auto& t : numberTracks)
        for (QSlider* s : t.second) {
            const int tag = t.first;
            connect(s, &QSlider::valueChanged, this, [this, tag] { NumberTrackChange(tag); });
        }
    const std::pair<int, std::vector<QLineEdit*>> numberEdits[] = {
        {ptContrast, {Edit1, Edit21}},
        {ptHSL, {Edit4, Edit2, Edit3}},
        {ptRGB, {Edit7, Edit6, Edit5}},
        {ptHSV, {Edit19, Edit18, Edit17}}};
    for (const auto& t : numberEdits)
        for (QLineEdit* e : t.second) {
            const int tag = t.first;
            connect(e, &QLineEdit::textChanged, this, [this, tag] { NumberEditChange(tag); });
        }
    for (int k = 0; k < 9; ++k)
        connect(FilterEdits[k], &QLineEdit::textChanged, this, [this, k] { FilterEditChange(k); });
    connect(Edit20, &QLineEdit::textChanged, this, [this] { FilterEditChange(-1); });
    connect(ListBox1, &QListWidget::itemClicked, this, [this] { ListBox1Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    HSVBox1->OnChange = [this](TObject*) { HSVBoxChange(); };
    HSVBox3->OnChange = [this](TObject*) { HSVBoxChange(); };
    RulerBox1->OnRulerPosChange = [this](TObject*, int Grip) { RulerPosChange(RulerBox1, Grip); };
    RulerBox2->OnRulerPosChange = [this](TObject*, int Grip) { RulerPosChange(RulerBox2, Grip); };
    connect(CheckListBox1, &QListWidget::itemChanged, this, [this] { CheckListBox1ClickCheck(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] {
        if (FReady)
            UpdatePreview();
    });
    for (QLineEdit* e : {Edit22, Edit23, Edit24, Edit25, Edit26})
        connect(e, &QLineEdit::textChanged, this, [this] { GeometryEditChange(ptBumpMap); });
    for (QLineEdit* e : {Edit27, Edit28, Edit29, Edit30, Edit31})
        connect(e, &QLineEdit::textChanged, this, [this] { GeometryEditChange(ptLens); });
    HSVBox2->OnChange = [this](TObject*) {
        if (!FReady)
            return;
        FWork.BUMPMAP_COL = TRGB{HSVBox2->GetBlue(), HSVBox2->GetGreen(), HSVBox2->GetRed()};
        UpdatePreview();
    };
    for (QLineEdit* e : {Edit32, Edit33, Edit34})
        connect(e, &QLineEdit::textChanged, this, [this] { WaveChange(); });
    connect(CheckBox2, &QCheckBox::toggled, this, [this] { WaveChange(); });
    connect(ListBox2, &QListWidget::currentRowChanged, this, [this] { MorphChange(); });
    connect(Edit35, &QLineEdit::textChanged, this, [this] { MorphChange(); });
    connect(TrackBarRotate, &QSlider::valueChanged, this, [this] { RotateTrackChange(); });
    connect(EditRotate, &QLineEdit::textChanged, this, [this] { RotateEditChange(); });
    for (QCheckBox* c : {CheckBox3, CheckBox4})
        connect(c, &QCheckBox::toggled, this, [this] {
            if (FReady)
                UpdatePreview();
        });
    connect(Clear, &QPushButton::clicked, this, [this] { PreviewStep(); });
    connect(Button7, &QPushButton::clicked, this, [this] {
        KestrixView1->DeSelect();
        FPendingSpectrum = false;
        CopyOrg();
    });
    connect(CheckBox1, &QCheckBox::toggled, this, [this] {
        if (FReady)
            CopyOrg();
    });
    connect(trkGamma, &QSlider::valueChanged, this, [this] { GammaTrackChange(); });
    connect(cbxGamma, &QListWidget::itemChanged, this, [this] {
        if (!FReady)
            return;
        DrawGammaGraph(trkGamma->value() / 10.0);
        UpdatePreview();
    });
    connect(TrackBar4, &QSlider::valueChanged, this, [this] { SharpenChange(); });
    connect(Edit37, &QLineEdit::textChanged, this, [this] { SharpenChange(); });
    connect(Edit36, &QLineEdit::textChanged, this, [this] { Sharpen36Change(); });
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
        if (FActivated)
            PageControl1Change();
    });
}

void TfPreviews::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    FormActivate();
}

void TfPreviews::FormActivate()
{
    // Once: activating again (after a filter file dialog) would reload every page and
    // drop the values set so far.
    if (FActivated)
        return;
    FProgressRouting = false;
    FReady = true;
    chkLockPreview->setChecked(DefaultLockPreview);
    Button3->setEnabled(!DefaultLockPreview);
    Button3->setVisible(!DefaultLockPreview);
    HistogramBox1->SetAttachedKestrixProc(Kestrix2->GetKestrixProc());
    PageControl1->setVisible(false);
    int first = -1;
    for (int i = 0; i < PageControl1->count(); ++i) {
        const int tag = PageControl1->widget(i)->property("tag").toInt();
        const bool visible = (Effects & PreviewEffect(peAll)) || (Effects & PreviewEffect(kPages[tag].Member));
        PageControl1->setTabVisible(i, visible);
        if (visible && first < 0)
            first = i;
    }
    const int start = PageIndex(StartPage);
    if (start >= 0 && PageControl1->isTabVisible(start))
        PageControl1->setCurrentIndex(start);
    else if (first >= 0)
        PageControl1->setCurrentIndex(first);
    PageControl1->setVisible(true);
    ResetParameters(true);
    for (TKestrixView* v : {Kestrix1, Kestrix2}) {
        v->SetBackgroundStyle(kxbsChessboard);
        v->SetChessboardStyle(12, bsSolid);
    }
    Kestrix1->Fit();
    Muted([this] {
        ListBox1->clear();
        for (int i = 0; i < Kestrixproc::KXGetFiltersCount(); ++i)
            ListBox1->addItem(QString::fromStdString(Kestrixproc::KXGetFilterName(i)));
        if (ListBox1->count() > 0)
            ListBox1->setCurrentRow(0);
    });
    // No event processing here: activation runs inside the show, and a handler run now
    // could close the form before its modal loop begins.
    FActivated = true;
    PageControl1Change();
}

void TfPreviews::PageControl1Change()
{
    ResetParameters(false);
    UpdatePreviewZoom();
    CopyOrg();
}

void TfPreviews::ResetParameters(bool All)
{
    if (All)
        std::fill(std::begin(FLoaded), std::end(FLoaded), false);
    const int tag = ActiveTag();
    if (tag <= ptNone || tag >= ptCount || FLoaded[tag])
        return;
    LoadPage(tag);
    FLoaded[tag] = true;
    FCaptions[tag] = kPages[tag].UndoCaption;
}

void TfPreviews::UpdatePreviewZoom()
{
    const int tag = ActiveTag();
    const bool positions = tag == ptBumpMap || tag == ptLens || tag == ptWave || tag == ptRotate || tag == ptFFT;
    if (positions) {
        // The positions given on these pages refer to the whole image.
        Kestrix1->SetMouseInteract(Kestrix1->GetMouseInteract() & ~miZoom);
        Kestrix1->Fit();
    } else {
        Kestrix1->SetMouseInteract(Kestrix1->GetMouseInteract() | miZoom);
    }
}

TKXProgressEvent TfPreviews::Progress()
{
    if (!FProgressRouting || !OnProgress)
        return {};
    return [this](TObject*, int Percent) { OnProgress(Processor, Percent); };
}

void TfPreviews::CopyOrg()
{
    // Fitting the source view on the geometry pages reports a view change of its own.
    if (FInCopyOrg)
        return;
    FInCopyOrg = true;
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FInCopyOrg};
    TKXBitmap* source = Kestrix1->GetKXBitmap();
    TKXBitmap* result = Kestrix2->GetKXBitmap();
    Kestrix2->LockPaint();
    int dx = 0, dy = 0, dw = 0, dh = 0, sx = 0, sy = 0, sw = 0, sh = 0;
    Kestrix1->GetRenderRectangles(dx, dy, dw, dh, sx, sy, sw, sh);
    if (source && result && dw > 0 && dh > 0 && sw > 0 && sh > 0) {
        result->Allocate(dw, dh, kx24RGB);
        source->StretchRectTo(result, 0, 0, dw, dh, sx, sy, sw, sh, rfNone, 255);
        if (result->GetHasAlphaChannel())
            result->GetAlphaChannel()->Full = !source->GetHasAlphaChannel() || source->GetAlphaChannel()->Full;
    } else if (result) {
        result->Allocate(0, 0, kx24RGB);
    }
    Kestrix2->Update();
    Kestrix2->GetKestrixProc()->ClearUndo();
    Kestrix2->GetKestrixProc()->SaveUndo(kxuImage);
    PrepareTransform();
    applyAct(Kestrix2);
    Kestrix2->UnLockPaint();
    if (ActiveTag() == ptEqualize)
        HistogramBox1->Update();
}

void TfPreviews::PrepareTransform()
{
    if (!FFt) {
        FFt = std::make_unique<Kxfft::TKXFtImage>();
        FFt->OnProgress = [this](TObject*, int Percent) { ProgressBar1->setValue(std::clamp(Percent, 0, 100)); };
    }
    TKXBitmap* source = Kestrix1->GetKXBitmap();
    if (!source || source->GetWidth() < 1 || source->GetHeight() < 1)
        return;
    const int64_t w = source->GetWidth(), h = source->GetHeight();
    // The longer side becomes 128; the other keeps at least one pixel.
    const int nw = w >= h ? 128 : int(std::max<int64_t>(w * 128 / h, 1));
    const int nh = w >= h ? int(std::max<int64_t>(h * 128 / w, 1)) : 128;
    TKXBitmap small;
    Kestrix1->GetKestrixProc()->ResampleTo(&small, nw, nh, rfTriangle);
    small.ConvertToPixelFormat(kx24RGB);
    FFt->BuildFT(&small, CheckBox1->isChecked() ? Kxfft::kxitGrayscale : Kxfft::kxitRGB);
    ProgressBar1->setValue(0);
}

void TfPreviews::CopyModToOrg()
{
    applyAct(Kestrix1);
    Kestrix1->Update();
    CopyOrg();
}

void TfPreviews::PreviewStep()
{
    Kestrix2->GetKestrixProc()->Undo();
    applyAct(Kestrix2);
    Kestrix2->Update();
    if (ActiveTag() == ptEqualize)
        HistogramBox1->Update();
}

void TfPreviews::UpdatePreview()
{
    if (chkLockPreview->isChecked())
        PreviewStep();
}

void TfPreviews::Button6Click()
{
    const int tag = ActiveTag();
    CopyModToOrg();
    ResetParameters(true);
    CopyOrg();
    UndoCaption += FCaptions[tag] + ",";
}

void TfPreviews::Button1Click()
{
    FProgressRouting = true;
    const int tag = ActiveTag();
    applyAct(Kestrix1);
    Kestrix1->Update();
    UndoCaption += FCaptions[tag];
    GetIPParams();
    DefaultLockPreview = chkLockPreview->isChecked();
    accept();
}

void TfPreviews::SetLanguage(TMsgLanguage Language)
{
    auto w = [Language](TMsgLanguageWords Word) { return QString::fromStdString(Kxcoreutils::kxmsg(Word, Language)); };
    auto tab = [this](int Tag, const QString& Text) { PageControl1->setTabText(PageIndex(Tag), Text); };
    auto label = [](QWidget* Page, int Index, const QString& Text) {
        const QList<QLabel*> labels = Page->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        if (Index < labels.size())
            labels[Index]->setText(Text);
    };
    setWindowTitle(w(KXMSG_PREVIEW));
    Label1->setText(w(KXMSG_SOURCE) + ":");
    Label2->setText(w(KXMSG_RESULT) + ":");
    Button1->setText(w(KXMSG_OK));
    Button2->setText(w(KXMSG_CANCEL));
    chkLockPreview->setText(w(KXMSG_LOCKPREVIEW));
    chkLockPreview->setToolTip(w(KXMSG_LOCKPREVIEWHINT));
    Button6->setToolTip(w(KXMSG_COPYRESULTTOSOURCE));
    Button3->setText(w(KXMSG_PREVIEW));
    tab(ptContrast, w(KXMSG_CONTRAST));
    label(Pages[ptContrast], 0, w(KXMSG_CONTRAST));
    label(Pages[ptContrast], 1, w(KXMSG_BRIGHTNESS) + ":");
    label(Pages[ptHSL], 0, w(KXMSG_HUE) + " (H):");
    label(Pages[ptHSL], 1, w(KXMSG_SATURATION) + " (S):");
    label(Pages[ptHSL], 2, w(KXMSG_LUMINOSITY) + " (L):");
    label(Pages[ptRGB], 0, w(KXMSG_RED) + " (R):");
    label(Pages[ptRGB], 1, w(KXMSG_GREEN) + " (G):");
    label(Pages[ptRGB], 2, w(KXMSG_BLUE) + " (B):");
    label(Pages[ptHSV], 0, w(KXMSG_HUE) + " (H):");
    label(Pages[ptHSV], 1, w(KXMSG_SATURATION) + " (S):");
    label(Pages[ptHSV], 2, w(KXMSG_VALUE) + " (V):");
    label(Pages[ptHSV], 3, w(KXMSG_BASECOLOR) + ":");
    label(Pages[ptHSV], 4, w(KXMSG_NEWCOLOR) + ":");
    tab(ptUserFilt, w(KXMSG_USERFILTER));
    FilterValuesGroup->setTitle(" " + w(KXMSG_FILTERVALUES) + " ");
    PresetsGroup->setTitle(" " + w(KXMSG_PRESETS) + " ");
    label(FilterValuesGroup, 0, w(KXMSG_DIVISOR));
    Button4->setText(w(KXMSG_LOAD));
    Button5->setText(w(KXMSG_SAVE));
    tab(ptEqualize, w(KXMSG_EQUALIZATION));
    label(Pages[ptEqualize], 0, w(KXMSG_THRESHOLD));
    label(Pages[ptEqualize], 3, w(KXMSG_EQUALIZATION));
    SpeedButton3->setText(w(KXMSG_EQUALIZE));
    static_cast<QGroupBox*>(CheckListBox1->parentWidget())->setTitle(" " + w(KXMSG_HISTOGRAM) + " ");
    const TMsgLanguageWords channelWords[4] = {KXMSG_RED, KXMSG_GREEN, KXMSG_BLUE, KXMSG_GRAY};
    Muted([&] {
        for (int i = 0; i < CheckListBox1->count(); ++i)
            CheckListBox1->item(i)->setText(w(channelWords[i]));
        for (int i = 0; i < cbxGamma->count(); ++i)
            cbxGamma->item(i)->setText(w(channelWords[i]));
        const TMsgLanguageWords morphWords[4] = {KXMSG_MAXIMUM, KXMSG_MINIMUM, KXMSG_OPEN, KXMSG_CLOSE};
        for (int i = 0; i < ListBox2->count(); ++i)
            ListBox2->item(i)->setText(w(morphWords[i]));
    });
    tab(ptBumpMap, w(KXMSG_BUMPMAP));
    tab(ptLens, w(KXMSG_LENS));
    tab(ptWave, w(KXMSG_WAVE));
    tab(ptMorph, w(KXMSG_MORPHFILTER));
    tab(ptRotate, w(KXMSG_ROTATE));
    const TMsgLanguageWords geometryWords[4] = {KXMSG_LEFT, KXMSG_TOP, KXMSG_WIDTH, KXMSG_HEIGHT};
    for (QGroupBox* g : Pages[ptBumpMap]->findChildren<QGroupBox*>()) {
        g->setTitle(" " + w(KXMSG_LIGHT) + " ");
        for (int k = 0; k < 4; ++k)
            label(g, k, w(geometryWords[k]) + ":");
        label(g, 4, w(KXMSG_COLOR) + ":");
    }
    label(Pages[ptBumpMap], 0, w(KXMSG_SOURCEIMAGEQUANTITY) + " (%):");
    for (QGroupBox* g : Pages[ptLens]->findChildren<QGroupBox*>()) {
        g->setTitle(" " + w(KXMSG_LENS) + " ");
        for (int k = 0; k < 4; ++k)
            label(g, k, w(geometryWords[k]) + ":");
        label(g, 4, w(KXMSG_REFRACTION) + ":");
    }
    for (QGroupBox* g : Pages[ptWave]->findChildren<QGroupBox*>()) {
        g->setTitle(" " + w(KXMSG_WAVE) + " ");
        label(g, 0, w(KXMSG_AMPLITUDE));
        label(g, 1, w(KXMSG_WAVELENGTH));
        label(g, 2, w(KXMSG_PHASE));
    }
    CheckBox2->setText(w(KXMSG_REFLECTIVE));
    for (QGroupBox* g : Pages[ptMorph]->findChildren<QGroupBox*>()) {
        g->setTitle(" " + w(KXMSG_MORPHFILTER) + " ");
        label(g, 0, w(KXMSG_FILTER) + ":");
        label(g, 1, w(KXMSG_WINDOWSIZE) + ":");
    }
    label(Pages[ptRotate], 0, w(KXMSG_ROTATE) + ":");
    for (QGroupBox* g : Pages[ptRotate]->findChildren<QGroupBox*>())
        g->setTitle(" " + w(KXMSG_FLIP) + " ");
    CheckBox3->setText(w(KXMSG_FLIPHOR));
    CheckBox4->setText(w(KXMSG_FLIPVER));
    static_cast<QGroupBox*>(KestrixView1->parentWidget())->setTitle(" " + w(KXMSG_SELECTTHEREGIONTOCLEAR) + " ");
    Clear->setText(w(KXMSG_CLEAR));
    Button7->setText(w(KXMSG_RESET));
    CheckBox1->setText(w(KXMSG_GRAYSCALE));
    label(Pages[ptGamma], 0, w(KXMSG_GAMMACORRECTION));
    label(Pages[ptSharpen], 0, w(KXMSG_AMPLITUDE));
    label(Pages[ptSharpen], 1, w(KXMSG_WINDOWSIZE));
}

// ---- the processor's dialog ----

namespace Kxdialogs {

namespace {

class TKXPreviewDialog : public IKXPreviewDialog {
public:
    void Setup(const TKXPreviewDialogSetup& S) override
    {
        FForm.DefaultLockPreview = S.LockPreview;
        FForm.SetLanguage(S.Language);
        FForm.setFont(S.Font);
        FForm.OnProgress = S.OnProgress;
        FForm.Processor = S.Processor;
        FForm.Kestrix1->SetLegacyBitmap(false);
        FForm.Kestrix1->SetBackGround(S.Background);
        FForm.Kestrix2->SetBackGround(S.Background);
        FForm.FilterFolder = S.FilterFolder;
        FForm.Effects = S.Effects;
        FForm.fParams = S.Params;
    }
    TKXBitmap* SourceImage() override { return FForm.Kestrix1->GetKXBitmap(); }
    void UpdateViews() override
    {
        FForm.Kestrix1->Update();
        FForm.update();
    }
    QWidget* Form() override { return &FForm; }
    bool Execute() override { return FForm.exec() == QDialog::Accepted; }
    std::string MacroText() override { return FForm.MacrosText; }
    std::string OperationName() override { return FForm.UndoCaption; }
    bool LockPreview() override { return FForm.DefaultLockPreview; }

private:
    TfPreviews FForm;
};

}  // namespace

void KXInstallPreviewDialog()
{
    Kestrixproc::KXSetPreviewDialogFactory(
        [](TKestrixProc*) -> std::unique_ptr<IKXPreviewDialog> { return std::make_unique<TKXPreviewDialog>(); });
}

void KXUninstallPreviewDialog() { Kestrixproc::KXSetPreviewDialogFactory({}); }

}  // namespace Kxdialogs
