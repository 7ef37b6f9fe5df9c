// The main form: its components at their fixed geometry, start-up, loading images with
// their line files, the two drawing modes, line pairing across the views, deleting and
// saving lines, zoom and the start option.
#include "app/unit1.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstring>

#include "app/appservices.h"
#include "app/glyphs.h"
#include "platform/updown.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "dialogs/savedialog.h"
#include "io/kestrixio.h"
#include "platform/color.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/system.h"
#include "view/kestrixmview.h"
#include "view/kestrixvect.h"
#include "view/kestrixview.h"

using namespace Lineshift;

namespace Lineshift {

bool ParseCreateAtStart(const QVariant& Stored)
{
    if (!Stored.isValid() || Stored.isNull())
        return true;
    switch (Stored.typeId()) {
    case QMetaType::Bool:
        return Stored.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return Stored.toLongLong() != 0;
    case QMetaType::QString:
        break;
    default:
        return true;  // a list or anything else the file may hold is no number
    }
    bool ok = false;
    const qlonglong n = Stored.toString().trimmed().toLongLong(&ok, 10);
    return ok ? n != 0 : true;
}

std::string TooLargeMessage(const std::string& FileName, int64_t Width, int64_t Height)
{
    std::string limit = std::to_string(kxgMaxImagePixels);
    for (int at = static_cast<int>(limit.size()) - 3; at > 0; at -= 3)
        limit.insert(static_cast<size_t>(at), ",");
    return std::string(kNotReadMessage) + "\"" + FileName + "\". Its picture, " + std::to_string(Width) + " x " +
           std::to_string(Height) + kTooLargeReason + limit + " pixels";
}

}  // namespace Lineshift

namespace {

// What a view shows and what its I/O component read last, taken before a load and put
// back when the file does not load.
class TKeptImage {
public:
    explicit TKeptImage(TKestrixVect* View) : FView(View), FDpiX(View->GetDPIX()), FDpiY(View->GetDPIY())
    {
        FImage.Assign(View->GetKXBitmap());
        FParams.Assign(View->GetKestrixIO()->GetParams());
    }
    void Restore()
    {
        FView->GetKXBitmap()->Assign(&FImage);
        FView->GetKestrixIO()->GetParams()->Assign(&FParams);
        FView->SetDPI(FDpiX, FDpiY);
        FView->ImageChange();
        FView->Update();
    }

private:
    TKestrixVect* FView;
    TKXBitmap FImage;
    TIOParamsVals FParams;
    int FDpiX, FDpiY;
};

// Reads the line file Lines into View: "" when it did, else why not, the file named (the
// view keeps its objects then).
std::string LoadLines(TKestrixVect* View, const std::string& Lines)
{
    try {
        TFileStream file(Lines, fmOpenRead);
        if (View->LoadFromStreamKXV(&file))
            return "";
        // The view says only that it refused the file: its first bytes tell what kind of
        // file it is.
        const std::string named = std::string(kLinesNotReadMessage) + "\"" + Lines + "\"";
        char head[4] = {};
        file.SetPosition(0);
        const int64_t got = file.Read(head, 4);
        if (got <= 0)
            return named + kLinesEmptyReason;
        if (std::memcmp(head, "KXV", size_t(std::min<int64_t>(got, 3))) != 0)
            return named + kLinesForeignReason;
        if (got == 4 && (head[3] < KXVVERMIN || head[3] > KXVVER))
            return named + kLinesVersionReason;
        return named + kLinesDamagedReason;
    } catch (const Exception& e) {
        // A file that does not open: the open error names it and says why.
        std::string said = e.Message();
        if (!said.empty() && said.back() == '.')
            said.pop_back();
        return said;
    }
}

// The Windows-form geometry of one control.
template <class W> W* Place(W* Widget, const char* Name, int Left, int Top, int Width, int Height)
{
    Widget->setObjectName(QString::fromLatin1(Name));
    Widget->setGeometry(Left, Top, Width, Height);
    return Widget;
}

QToolButton* SpeedButton(QWidget* Parent, const char* Name, int L, int T, int W, int H, const char* Caption,
                         TGlyph Glyph)
{
    auto* b = Place(new QToolButton(Parent), Name, L, T, W, H);
    b->setText(QString::fromLatin1(Caption));
    b->setIcon(Lineshift::Glyph(Glyph));
    b->setToolButtonStyle(Caption[0] ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    b->setAutoRaise(false);
    b->setFocusPolicy(Qt::NoFocus);  // speed buttons never take the focus
    return b;
}

}  // namespace

TForm1::TForm1(QWidget* Parent) : QWidget(Parent, Qt::Window)
{
    // 1. The components of the form, their settings and events.
    CreateComponents();
    BindEvents();
    // 2. No names yet.
    SourceFileName.clear();
    TargetFileName.clear();
    // 3. The start option.
    ReadOptions();
    CheckBox2->setChecked(CreateAtStart);
    // 4.
    Busy = false;
    // 5.
    SetupLineView(SourceView);
    SetupLineView(TargetView);
    // 6.
    KestrixMView1->GetSoftShadow()->Enabled = true;
    // 7. Line drawing is the initial mode.
    AddLinesButton->setChecked(true);
}

TForm1::~TForm1()
{
    Timer1->stop();
    Timer2->stop();
}

void TForm1::CreateComponents()
{
    setObjectName("Form1");
    setWindowTitle("Lineshift");
    // A single fixed border with the system menu and the minimise button only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(792, 573);
    // "MS Sans Serif", height -11: the desktop's sans serif at 8 points.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    setFont(font);
    setAutoFillBackground(true);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.left() + (area.width() - 792) / 2, area.top() + (area.height() - 573) / 2);
    }

    Label3 = Place(new QLabel("Frames count:", this), "Label3", 230, 546, 67, 13);
    AddLinesButton = SpeedButton(this, "AddLinesButton", 651, 42, 102, 25, "  Add lines", TGlyph::AddLines);
    EditLinesButton = SpeedButton(this, "EditLinesButton", 652, 72, 101, 25, "    Edit lines", TGlyph::EditLines);
    Label4 = Place(new QLabel("Frame: 0", this), "Label4", 686, 283, 41, 13);
    SpeedButton6 = SpeedButton(this, "SpeedButton6", 652, 246, 101, 25, "  Play", TGlyph::Play);
    SpeedButton6->setEnabled(false);
    SpeedButton1 = SpeedButton(this, "SpeedButton1", 136, 8, 25, 25, "", TGlyph::ZoomIn);
    SpeedButton2 = SpeedButton(this, "SpeedButton2", 168, 8, 25, 25, "", TGlyph::ZoomOut);
    SpeedButton3 = SpeedButton(this, "SpeedButton3", 448, 8, 25, 25, "", TGlyph::ZoomIn);
    SpeedButton4 = SpeedButton(this, "SpeedButton4", 480, 8, 25, 25, "", TGlyph::ZoomOut);
    CreateSequenceButton =
        SpeedButton(this, "CreateSequenceButton", 8, 540, 129, 25, "Create sequence", TGlyph::CreateSequence);
    DeleteAllLinesButton =
        SpeedButton(this, "DeleteAllLinesButton", 652, 132, 101, 25, "Delete all lines", TGlyph::DeleteAllLines);
    SaveLinesButton = SpeedButton(this, "SaveLinesButton", 652, 102, 101, 25, "Save lines", TGlyph::SaveLines);
    Button1 = SpeedButton(this, "Button1", 652, 216, 101, 25, "Save animation", TGlyph::SaveAnimation);
    Edit1 = Place(new QLineEdit("16", this), "Edit1", 301, 543, 39, 21);
    FramesCount = Place(new TUpDown(this), "FramesCount", 340, 543, 17, 21);
    FramesCount->SetRange(2, 100);
    FramesCount->SetPosition(16);
    FramesCount->SetAssociate(Edit1);
    CurrentFrame = Place(new QScrollBar(Qt::Horizontal, this), "CurrentFrame", 632, 298, 153, 17);
    CurrentFrame->setRange(0, 100);
    CurrentFrame->setPageStep(1);  // the bar's large change of 1; the page size stays 0
    CurrentFrame->setValue(0);
    CheckBox1 = Place(new QCheckBox("Symmetric", this), "CheckBox1", 149, 545, 73, 17);

    SourceView = new TKestrixVect(nullptr, this);
    SourceView->setObjectName("SourceView");
    SourceView->SetBounds(8, 40, 305, 273);
    TargetView = new TKestrixVect(nullptr, this);
    TargetView->setObjectName("TargetView");
    TargetView->SetBounds(320, 40, 305, 273);

    KestrixMView1 = new TKestrixMView(nullptr, this);
    KestrixMView1->setObjectName("KestrixMView1");
    KestrixMView1->SetBounds(8, 320, 513, 209);
    KestrixMView1->SetScrollBars(ssHorizontal);
    KestrixMView1->SetThumbWidth(200);
    KestrixMView1->SetThumbHeight(200);
    KestrixMView1->SetSelectionWidth(0);
    KestrixMView1->SetSelectionColor(clRed);
    KestrixMView1->SetThumbnailsBorderColor(clBlack);

    KestrixView1 = new TKestrixView(nullptr, this);
    KestrixView1->setObjectName("KestrixView1");
    KestrixView1->SetBounds(528, 320, 257, 249);
    KestrixView1->SetScrollBars(ssNone);

    LoadSourceButton = Place(new QPushButton(Glyph(TGlyph::LoadImage), "Load Source", this), "LoadSourceButton", 8,
                             8, 105, 25);
    LoadTargetButton = Place(new QPushButton(Glyph(TGlyph::LoadImage), "Load Target", this), "LoadTargetButton",
                             320, 8, 105, 25);
    CheckBox2 = Place(new QCheckBox("Create sequence at start", this), "CheckBox2", 376, 545, 145, 17);
    CheckBox2->setChecked(true);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(250);

    // Not extended; overwrite prompt and hidden read-only box; the form sets the filter.
    SaveKestrixDialog1 = new TSaveKestrixDialog(this);
    SaveKestrixDialog1->setObjectName("SaveKestrixDialog1");
    SaveKestrixDialog1->SetOptions(OpenOption(ofOverwritePrompt) | OpenOption(ofHideReadOnly));
    SaveKestrixDialog1->SetExtendedDialog(false);
    SaveKestrixDialog1->SetAutoSetFilter(false);
    SaveKestrixDialog1->SetExOptions(sdShowPreview | sdShowAdvanced);

    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    Timer2->setInterval(300);

    FitFontToCaptions();

    Group1 = new QButtonGroup(this);
    Group1->setObjectName("Group1");
    Group1->setExclusive(true);
    for (QToolButton* b : {AddLinesButton, EditLinesButton}) {
        b->setCheckable(true);
        Group1->addButton(b);
    }
}

void TForm1::FitFontToCaptions()
{
    // The captions were laid out for a narrower face than today's sans fonts: the font
    // keeps its 8 points and is condensed only as far as every caption needs to fit its
    // control (never below three quarters of its width).
    const QList<QWidget*> captioned = {Label3, Label4, CheckBox1, CheckBox2, AddLinesButton, EditLinesButton,
                                       SpeedButton6, CreateSequenceButton, DeleteAllLinesButton, SaveLinesButton,
                                       Button1, LoadSourceButton, LoadTargetButton};
    QFont f = font();
    for (int stretch = 100; stretch >= 75; --stretch) {
        f.setStretch(stretch);
        setFont(f);
        bool fits = true;
        for (QWidget* w : captioned)
            fits = fits && w->sizeHint().width() <= w->width();
        if (fits)
            break;
    }
}

void TForm1::BindEvents()
{
    // Every event runs its handler the way the application's dispatch does: an
    // exception that leaves it is shown in the error box.
    auto click = [this](QAbstractButton* Button, void (TForm1::*Handler)(QObject*)) {
        connect(Button, &QAbstractButton::clicked, this, [this, Button, Handler] {
            Dispatch([&] { (this->*Handler)(Button); });
        });
    };
    click(AddLinesButton, &TForm1::AddLinesButtonClick);
    click(EditLinesButton, &TForm1::EditLinesButtonClick);
    click(SpeedButton6, &TForm1::SpeedButton6Click);
    click(SpeedButton1, &TForm1::SpeedButton1Click);
    click(SpeedButton2, &TForm1::SpeedButton2Click);
    click(SpeedButton3, &TForm1::SpeedButton3Click);
    click(SpeedButton4, &TForm1::SpeedButton4Click);
    click(CreateSequenceButton, &TForm1::CreateSequenceButtonClick);
    click(DeleteAllLinesButton, &TForm1::DeleteAllLinesButtonClick);
    click(SaveLinesButton, &TForm1::SaveLinesButtonClick);
    click(Button1, &TForm1::Button1Click);
    click(LoadSourceButton, &TForm1::LoadSourceButtonClick);
    click(LoadTargetButton, &TForm1::LoadTargetButtonClick);
    click(CheckBox2, &TForm1::CheckBox2Click);

    connect(CurrentFrame, &QScrollBar::valueChanged, this,
            [this] { Dispatch([&] { CurrentFrameChange(CurrentFrame); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { Dispatch([&] { Timer1Timer(Timer1); }); });
    connect(Timer2, &QTimer::timeout, this, [this] { Dispatch([&] { Timer2Timer(Timer2); }); });

    SourceView->OnKeyDown = [this](TObject* S, uint16_t& Key, TShiftState Shift) {
        Dispatch([&] { SourceViewKeyDown(S, Key, Shift); });
    };
    SourceView->OnSelectObject = [this](TObject* S) { Dispatch([&] { SourceViewSelectObject(S); }); };
    SourceView->OnNewObject = [this](TObject* S, int h) { Dispatch([&] { SourceViewNewObject(S, h); }); };
    TargetView->OnKeyDown = [this](TObject* S, uint16_t& Key, TShiftState Shift) {
        Dispatch([&] { TargetViewKeyDown(S, Key, Shift); });
    };
    TargetView->OnSelectObject = [this](TObject* S) { Dispatch([&] { TargetViewSelectObject(S); }); };
    TargetView->OnNewObject = [this](TObject* S, int h) { Dispatch([&] { TargetViewNewObject(S, h); }); };
}

void TForm1::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Restoring from the task bar is the window system's show, not the form's.
    if (!e->spontaneous())
        Dispatch([&] { FormShow(); });
}

// ---- start-up ----

void TForm1::FormShow()
{
    // A name is kept only once its image has loaded: a missing "1.jpg" stops here with
    // the open error, and "Save lines" then writes no line file over "2.jpg.kxv".
    LoadImageWithLines(SourceView, "1.jpg", &SourceFileName);
    LoadImageWithLines(TargetView, "2.jpg", &TargetFileName);
    if (CreateAtStart) {
        Timer2->stop();
        Timer2->start();
    }
}

void TForm1::SetupLineView(TKestrixVect* View)
{
    View->SetMouseInteractVt(miPutLine);
    View->SetObjPenColor(kxhTemplate, clRed);
    View->SetObjPenWidth(kxhTemplate, 2);
    View->GetGripPen()->SetColor(clBlue);
    View->SetObjGraphicRender(true);
    View->SetObjAntialias(true);
}

void TForm1::LoadImageWithLines(TKestrixVect* View, const std::string& FileName, std::string* StoredName)
{
    if (FileName.empty())
        return;
    TKestrixIO* io = View->GetKestrixIO();
    TKeptImage kept(View);
    try {
        // A file that cannot be opened raises here, before anything is stored.
        io->LoadFromFile(FileName);
    } catch (...) {
        kept.Restore();
        throw;
    }
    TKXBitmap* image = View->GetKXBitmap();
    if (io->Aborting || !image || image->GetWidth() < 1 || image->GetHeight() < 1) {
        // Whatever the reader left is dropped: the image, its name and its lines stay
        // as they were, so "Save lines" never writes beside a file that did not load.
        kept.Restore();
        // A file that does not open says why, whatever the ending of its name (a name no
        // reader takes is never opened by the load).
        { const TFileStream opens(FileName, fmOpenRead); }
        // The load goes by the name's ending: it reads nothing of a name without one it
        // has a reader for, whatever the file holds.
        if (!TKestrixIO::LoadsByExtension(FileName))
            throw Exception(std::string(kNotReadMessage) + "\"" + FileName + "\"" + kNoEndingReason);
        // Every reader refuses a picture of more pixels than the limit before allocating
        // it; the header tells whether that was the reason.
        TKestrixIO header;
        header.ParamsFromFile(FileName);
        const int64_t width = header.GetParams()->WIDTH, height = header.GetParams()->HEIGHT;
        if (!header.Aborting && width > 0 && height > 0 && width * height > kxgMaxImagePixels)
            throw Exception(TooLargeMessage(FileName, width, height));
        throw Exception(std::string(kNotReadMessage) + "\"" + FileName + "\"" + kNotReadReason);
    }
    if (StoredName)
        *StoredName = FileName;
    // Without a line file the view keeps the lines it showed. One it does not take leaves
    // it without lines: those it showed belong to the picture opened before, and "Save
    // lines" would write them over this picture's line file.
    const std::string lines = FileName + ".kxv";
    std::string linesFailure;
    if (platform::FileExists(lines)) {
        linesFailure = LoadLines(View, lines);
        if (!linesFailure.empty())
            View->RemoveAllObjects();
    }
    if (std::string* refused = View == SourceView ? &SourceLinesRefused : View == TargetView ? &TargetLinesRefused : nullptr)
        *refused = linesFailure.empty() ? std::string() : lines;
    View->Fit();
    // A JPEG cut short keeps what its reader decoded (grey below); the reader's warnings
    // are the only sign of it, so the user is told.
    const TIOParamsVals* params = io->GetParams();
    if (params->FILETYPE == ioJPEG && params->JPEG_WARNINGTOT > 0)
        MessageBox(std::string(kCutShortMessage) + "\"" + FileName + "\"" + kCutShortReason + ".", "", MB_OK);
    if (!linesFailure.empty())
        MessageBox(linesFailure + kLinesDroppedNote + ".", "Lineshift", MB_OK | MB_ICONSTOP);
}

std::string TForm1::ExecuteOpenDialog(TKestrixVect* View)
{
    // No folder or name of its own, no animation, the fifth entry (JPEG), no extras.
    return View->GetKestrixIO()->ExecuteOpenDialog("", "", false, 5, "");
}

void TForm1::LoadSourceButtonClick(QObject*)
{
    const std::string name = ExecuteOpenDialog(SourceView);
    if (!name.empty())
        LoadImageWithLines(SourceView, name, &SourceFileName);
    SpeedButton6->setEnabled(false);
}

void TForm1::LoadTargetButtonClick(QObject*)
{
    const std::string name = ExecuteOpenDialog(TargetView);
    if (!name.empty())
        LoadImageWithLines(TargetView, name, &TargetFileName);
    SpeedButton6->setEnabled(false);
    TKXBitmap* s = SourceView->GetKXBitmap();
    TKXBitmap* t = TargetView->GetKXBitmap();
    const int sw = s ? s->GetWidth() : 0, sh = s ? s->GetHeight() : 0;
    const int tw = t ? t->GetWidth() : 0, th = t ? t->GetHeight() : 0;
    if (sw != tw || sh != th)
        MessageBox(kSizeMessage, "", MB_OK);
}

// ---- drawing modes ----

void TForm1::AddLinesButtonClick(QObject*)
{
    if (!AddLinesButton->isChecked())
        return;
    SourceView->SetMouseInteractVt(miPutLine);
    TargetView->SetMouseInteractVt(miPutLine);
}

void TForm1::EditLinesButtonClick(QObject*)
{
    if (!EditLinesButton->isChecked())
        return;
    SourceView->SetMouseInteractVt(miObjectSelect);
    TargetView->SetMouseInteractVt(miObjectSelect);
}

// ---- line pairing ----

void TForm1::SourceViewNewObject(TObject*, int hobj)
{
    SourceView->CopyObjectTo(hobj, TargetView);
    TargetView->UnSelAllObjects();
}

void TForm1::TargetViewNewObject(TObject*, int hobj)
{
    TargetView->CopyObjectTo(hobj, SourceView);
    SourceView->UnSelAllObjects();
}

void TForm1::MirrorSelection(TKestrixVect* From, TKestrixVect* To)
{
    if (Busy)
        return;
    Busy = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{Busy};
    To->UnSelAllObjects();
    for (int i = 0; i < From->GetSelObjCount(); ++i) {
        const int h = From->GetSelObjects(i);
        // A pair lives under one handle in both views; a handle the other view lacks
        // (the views were made unequal by their line files) has nothing to select.
        if (h >= 0 && To->GetObj(h))
            To->AddSelObject(h);
    }
}

void TForm1::SourceViewSelectObject(TObject*)
{
    MirrorSelection(SourceView, TargetView);
}

void TForm1::TargetViewSelectObject(TObject*)
{
    MirrorSelection(TargetView, SourceView);
}

void TForm1::DeleteSelectedPairs()
{
    Busy = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{Busy};
    for (TKestrixVect* v : {SourceView, TargetView}) {
        while (v->GetSelObjCount() > 0) {
            const int before = v->GetSelObjCount();
            v->RemoveObject(v->GetSelObjects(0));
            if (v->GetSelObjCount() >= before)
                break;  // nothing left the selection: never spin
        }
    }
}

void TForm1::SourceViewKeyDown(TObject*, uint16_t& Key, uint16_t)
{
    if (Key == VK_DELETE)
        DeleteSelectedPairs();
}

void TForm1::TargetViewKeyDown(TObject*, uint16_t& Key, uint16_t)
{
    if (Key == VK_DELETE)
        DeleteSelectedPairs();
}

void TForm1::DeleteAllLinesButtonClick(QObject*)
{
    SourceView->RemoveAllObjects();
    TargetView->RemoveAllObjects();
}

void TForm1::SaveLinesButtonClick(QObject*)
{
    // A view without a loaded image has no name, and no line file of its own to write. A
    // line file that could not be read when its picture was opened may still be mended by
    // hand: it is replaced only when the user says so.
    auto save = [](TKestrixVect* View, const std::string& FileName, std::string& Refused) {
        if (FileName.empty())
            return;
        const std::string lines = FileName + ".kxv";
        if (Refused == lines && platform::FileExists(lines) &&
            MessageBox(std::string(kReplaceLinesMessage) + "\"" + lines + "\"" + kReplaceLinesQuestion, "",
                       MB_YESNO) != IDYES)
            return;
        View->SaveToFileKXV(lines);
        Refused.clear();
    };
    save(SourceView, SourceFileName, SourceLinesRefused);
    save(TargetView, TargetFileName, TargetLinesRefused);
}

// ---- zoom ----

void TForm1::SpeedButton1Click(QObject*)
{
    SourceView->SetZoom(SourceView->GetZoom() * 1.25);
}

void TForm1::SpeedButton2Click(QObject*)
{
    SourceView->SetZoom(SourceView->GetZoom() * 0.8);
}

void TForm1::SpeedButton3Click(QObject*)
{
    TargetView->SetZoom(TargetView->GetZoom() * 1.25);
}

void TForm1::SpeedButton4Click(QObject*)
{
    TargetView->SetZoom(TargetView->GetZoom() * 0.8);
}

// ---- the start option ----

void TForm1::ReadOptions()
{
    QSettings settings("Quillmark", "Lineshift");
    settings.beginGroup("Options");
    CreateAtStart = ParseCreateAtStart(settings.value("CreateSequenceAtStart"));
    settings.endGroup();
}

void TForm1::WriteOptions()
{
    QSettings settings("Quillmark", "Lineshift");
    settings.beginGroup("Options");
    settings.setValue("CreateSequenceAtStart", QString::fromLatin1(CreateAtStart ? "1" : "0"));
    settings.endGroup();
    settings.sync();
}

void TForm1::CheckBox2Click(QObject*)
{
    CreateAtStart = CheckBox2->isChecked();
    WriteOptions();
}
