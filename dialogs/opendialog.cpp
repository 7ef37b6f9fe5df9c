// The open dialog: a non-native QFileDialog hosted beside the preview and information
// panels, the registry filter, the single-image preview and its labels, the zoom list and
// the preview window.
#include "dialogs/opendialog.h"

#include <algorithm>
#include <exception>

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

#include "codecs/ico/ico.h"
#include "codecs/formats.h"
#include "codecs/gif/gif.h"
#include "codecs/pcx/pcx.h"
#include "codecs/tiff/tiff.h"
#include "core/bitmap.h"
#include "core/kxmsg.h"
#include "core/sysutils.h"
#include "core/kxview.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "view/kestrixmview.h"
#include "view/kestrixview.h"

TColor kxgPreviewImageBackgroundColor = clWhite;
TKXBackgroundStyle kxgPreviewImageBackgroundStyle = kxbsChessboard;

namespace {

using Kxcoreutils::KXAsciiLower;

using Kxcoreutils::KXTrim;

std::vector<std::string> Split(const std::string& S, char Sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = S.find(Sep, start);
        parts.push_back(S.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// "1234 KB" from 1024 bytes up, else "12 byte".
std::string FileSizeText(int64_t Bytes)
{
    if (Bytes < 0)
        Bytes = 0;
    if (Bytes >= 1024)
        return std::to_string(Bytes / 1024) + " KB";
    return std::to_string(Bytes) + " byte";
}

// A regular file whose attributes can be read.
bool UsableFile(const std::string& Name)
{
    struct stat st{};
    return !Name.empty() && ::stat(Name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

QString Q(const std::string& S) { return QString::fromStdString(S); }

// Runs an event handler of the dialog. The event loop cannot carry an exception, so one
// that a handler (or a caller's event) lets out is reported on stderr and goes no further.
// False when one was raised.
bool Guarded(const std::function<void()>& Handler)
{
    try {
        Handler();
        return true;
    } catch (const std::exception& e) {
        qWarning("File dialog: %s", e.what());
    } catch (...) {
        qWarning("File dialog: unknown exception");
    }
    return false;
}

// A flat button of the picture panel with a glyph drawn here.
QIcon Glyph(bool Play)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(Qt::black, 1));
    if (Play) {
        p.setBrush(QColor(0, 128, 0));
        const QPointF tri[3] = {{4, 2}, {13, 8}, {4, 14}};
        p.drawPolygon(tri, 3);
    } else {
        // A magnifying glass.
        p.setBrush(QColor(200, 230, 255));
        p.drawEllipse(QRectF(2, 2, 8, 8));
        p.setPen(QPen(Qt::black, 2));
        p.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
    }
    return QIcon(pm);
}

}  // namespace

// The embedded file dialog: its accept asks the component first, as the file-ok
// notification does.
class TKXOpenFileWidget : public QFileDialog {
public:
    TKXOpenFileWidget(TOpenKestrixDialog* Owner, QWidget* Parent) : QFileDialog(Parent), FOwner(Owner)
    {
        setOption(QFileDialog::DontUseNativeDialog, true);
        setWindowFlags(Qt::Widget);
        setSizeGripEnabled(false);
    }

    void done(int Result) override
    {
        // A refusal, or a failing close-query event, keeps the dialog open.
        bool can = true;
        if (Result == QDialog::Accepted && FOwner && (!Guarded([&] { can = FOwner->CanClose(); }) || !can))
            return;
        QFileDialog::done(Result);
    }

    QLineEdit* NameEdit() const
    {
        if (auto* e = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            return e;
        return findChild<QLineEdit*>();
    }
    QComboBox* TypeCombo() const { return findChild<QComboBox*>(QStringLiteral("fileTypeCombo")); }
    // The OK button's action: the typed name is taken as the file dialog takes it.
    void Confirm() { accept(); }

private:
    TOpenKestrixDialog* FOwner;
};

namespace {

// Reports the first show of the host window, once its layout has placed everything.
class TShowWatch : public QObject {
public:
    TShowWatch(QObject* Parent, std::function<void()> OnFirstShow) : QObject(Parent), FOnShow(std::move(OnFirstShow)) {}
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() == QEvent::Show && FOnShow) {
            auto f = std::move(FOnShow);
            FOnShow = nullptr;
            f();
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    std::function<void()> FOnShow;
};

}  // namespace

TOpenKestrixDialog::TOpenKestrixDialog(QObject* Owner) : TOpenKestrixDialog(Owner, false) {}

TOpenKestrixDialog::TOpenKestrixDialog(QObject* Owner, bool SaveDialog)
    : TKXCommonDialog(Owner), FSaveDialog(SaveDialog)
{
    BuildControls();
    FFilter = BuildStrFilter();
}

TOpenKestrixDialog::~TOpenKestrixDialog()
{
    // A dialog freed from inside its own run (an event handler) takes its window along.
    if (QDialog* host = GetHandle())
        host->reject();
    FHolder.reset();
}

void TOpenKestrixDialog::BuildControls()
{
    FHolder = std::make_unique<QWidget>();
    FHolder->setObjectName(QStringLiteral("KXOpenDialogControls"));

    InfoPanel = new QFrame(FHolder.get());
    InfoPanel->setObjectName(QStringLiteral("InfoPanel"));
    InfoPanel->setGeometry(204, 5, 169, 200);
    InfoPanel->setFrameStyle(QFrame::NoFrame);
    InfoPanel->setMinimumHeight(52);
    InfoLabel1 = new QLabel(InfoPanel);
    InfoLabel1->setObjectName(QStringLiteral("InfoLabel1"));
    InfoLabel1->setGeometry(6, 6, 157, 23);
    InfoLabel2 = new QLabel(InfoPanel);
    InfoLabel2->setObjectName(QStringLiteral("InfoLabel2"));
    InfoLabel2->setGeometry(6, 29, 157, 23);
    AdvancedButton = new QPushButton(InfoPanel);
    AdvancedButton->setObjectName(QStringLiteral("AdvancedButton"));
    AdvancedButton->setGeometry(GetShowPlacesBar() ? 474 : 333, 0, 75, 23);
    AdvancedButton->setEnabled(true);
    AdvancedButton->setVisible(false);
    PreviewCheck = new QCheckBox(InfoPanel);
    PreviewCheck->setObjectName(QStringLiteral("PreviewCheck"));
    PreviewCheck->setGeometry(195, 24, 130, 23);
    PreviewCheck->setChecked(true);
    PreviewCheck->setVisible(false);
    connect(PreviewCheck, &QCheckBox::clicked, this, [this] { DoCheckPreview(); });

    PicturePanel = new QFrame(FHolder.get());
    PicturePanel->setObjectName(QStringLiteral("PicturePanel"));
    PicturePanel->setGeometry(204, 5, 169, 200);
    PicturePanel->setFrameStyle(QFrame::NoFrame);
    PicturePanel->setMinimumSize(169, 252);
    QLabel** picLabels[3] = {&PicLabel1, &PicLabel2, &PicLabel3};
    const int tops[3] = {180, 203, 226};
    for (int i = 0; i < 3; ++i) {
        *picLabels[i] = new QLabel(PicturePanel);
        (*picLabels[i])->setObjectName(QStringLiteral("PicLabel%1").arg(i + 1));
        (*picLabels[i])->setGeometry(6, tops[i], 157, 23);
    }
    ZoomCombo = new QComboBox(PicturePanel);
    ZoomCombo->setObjectName(QStringLiteral("ZoomCombo"));
    ZoomCombo->setGeometry(6, 5, 50, 21);
    ZoomCombo->setToolTip(QStringLiteral("Zoom"));
    ZoomCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    connect(ZoomCombo, &QComboBox::activated, this, [this](int) { SetZoom(); });
    PreviewButton = new QToolButton(PicturePanel);
    PreviewButton->setObjectName(QStringLiteral("PreviewButton"));
    PreviewButton->setGeometry(60, 5, 23, 22);
    PreviewButton->setAutoRaise(true);
    PreviewButton->setIcon(Glyph(false));
    PreviewButton->setEnabled(false);
    connect(PreviewButton, &QToolButton::clicked, this, [this] { ShowPreviewWindow(); });
    PlayButton = new QToolButton(PicturePanel);
    PlayButton->setObjectName(QStringLiteral("PlayButton"));
    PlayButton->setGeometry(85, 5, 23, 22);
    PlayButton->setAutoRaise(true);
    PlayButton->setCheckable(true);
    PlayButton->setIcon(Glyph(true));
    PlayButton->setEnabled(false);
    connect(PlayButton, &QToolButton::clicked, this, [this] { PlayClick(); });

    KestrixView = new TKestrixView(nullptr, PicturePanel);
    KestrixView->setObjectName(QStringLiteral("KestrixView"));
    KestrixView->SetBounds(6, 36, 133, 139);
    KestrixView->SetCursor(crDefault);
    KestrixView->SetCtl3D(true);
    KestrixView->OnDblClick = [this](TObject*) { ShowPreviewWindow(); };
    KestrixView->SetMouseInteract(miScroll);
    KestrixView->SetBackGround(kxgPreviewImageBackgroundColor);
    KestrixView->SetBackgroundStyle(kxgPreviewImageBackgroundStyle);
    KestrixView->SetBorderStyle(bsSingle);
    KestrixView->SetCenter(true);
    KestrixView->SetZoomFilter(rfFastLinear);
    KestrixView->SetDelayZoomFilter(false);
    KestrixView->EnableAlphaChannel = true;
    KestrixView->SetChessboardStyle(12, bsSolid);
    KestrixView->GetKestrixIO()->GetParams()->FreeOutputICC();

    KestrixMView = new TKestrixMView(nullptr, PicturePanel);
    KestrixMView->setObjectName(QStringLiteral("KestrixMView"));
    KestrixMView->SetBounds(6, 36, 133, 139);
    KestrixMView->setCursor(Qt::ArrowCursor);
    KestrixMView->SetBorderStyle(bsSingle);
    KestrixMView->SetCtl3D(true);
    KestrixMView->SetMouseInteract(mmiScroll | mmiSelect);
    KestrixMView->SetScrollBars(ssHorizontal);
    KestrixMView->SetKeyInteract(mkiMoveSelected);
    SizeThumbnails(false);
    KestrixMView->setVisible(false);
    KestrixMView->SetBackGround(kxgPreviewImageBackgroundColor);
    KestrixMView->SetBackgroundStyle(kxgPreviewImageBackgroundStyle);
    KestrixMView->SetEnableAlphaChannel(true);
    KestrixMView->SetFillThumbnail(false);
    KestrixMView->SetStyle(kxmsFlat);
    KestrixMView->SetChessboardStyle(12, bsSolid);
    KestrixMView->OnImageSelect = [this](TObject*, int Index) { Guarded([this, Index] { OnMViewSelect(Index); }); };
    KestrixMView->OnAllDisplayed = [this](TObject*) { Guarded([this] { DoAllDisplayed(); }); };

    ProgressBar = new QProgressBar(FHolder.get());
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setGeometry(0, 55, 127, 19);
    ProgressBar->setRange(0, 100);
    ProgressBar->setVisible(false);
    ProgressBar->setTextVisible(false);
    QPointer<QProgressBar> bar(ProgressBar);
    const auto progress = [bar](TObject*, int Percent) {
        if (bar)
            bar->setValue(std::clamp(Percent, 0, 100));
    };
    KestrixView->SetOnProgress(progress);
    KestrixMView->SetOnProgress(progress);
}

// ---------------------------------------------------------------------------
// Properties

void TOpenKestrixDialog::SetInitialDir(const std::string& Value)
{
    FInitialDir = Value;
    if (FInitialDir.size() > 1 && FInitialDir.back() == '/')
        FInitialDir.pop_back();
}

void TOpenKestrixDialog::SetAlwaysAnimate(bool Value)
{
    FAlwaysAnimate = Value;
    if (Value)
        FShowAllFrames = true;
}

void TOpenKestrixDialog::SetPreviewBorderStyle(TKXDBorderStyle Value)
{
    FPreviewBorderStyle = Value;
    switch (Value) {
    case kxpsDefault:
        KestrixView->SetBackgroundStyle(kxbsSolid);
        KestrixView->SetBorderStyle(bsSingle);
        break;
    case kxpsCropped:
        KestrixView->SetBackgroundStyle(kxbsCropped);
        KestrixView->SetBorderStyle(bsNone);
        break;
    case kxpsCropShadow:
        KestrixView->SetBackgroundStyle(kxbsCropShadow);
        KestrixView->SetBorderStyle(bsNone);
        break;
    }
    KestrixView->Invalidate();
}

TResampleFilter TOpenKestrixDialog::GetZoomFilter() const { return KestrixView->GetZoomFilter(); }

void TOpenKestrixDialog::SetZoomFilter(TResampleFilter Value) { KestrixView->SetZoomFilter(Value); }

int TOpenKestrixDialog::GetFilterIndex() const { return GetHandle() ? FCurFilterIndex : FFilterIndex; }

QFileDialog* TOpenKestrixDialog::GetFileDialog() const { return GetHandle() ? FFileDialog.data() : nullptr; }

std::string TOpenKestrixDialog::GetTypedFileName() const
{
    if (!GetHandle() || !FFileDialog)
        return FFileName;
    QLineEdit* edit = FFileDialog->NameEdit();
    return edit ? edit->text().toStdString() : std::string();
}

std::string TOpenKestrixDialog::GetFileName() const
{
    if (!GetHandle() || !FFileDialog)
        return FFileName;
    const std::string dir = FFileDialog->directory().absolutePath().toStdString();
    const std::string typed = GetTypedFileName();
    if (typed.empty())
        return dir == "/" ? dir : dir + "/";
    if (typed.front() == '"') {
        // Several quoted names: the first of them.
        const QStringList files = FFileDialog->selectedFiles();
        return files.isEmpty() ? std::string() : files.front().toStdString();
    }
    if (typed.front() == '/')
        return typed;
    return (dir == "/" ? dir : dir + "/") + typed;
}

// ---------------------------------------------------------------------------
// Filters

std::string TOpenKestrixDialog::BuildStrFilter() const
{
    using namespace Kestrixio;
    KXUpdateGIFStatus();
    std::string R;
    std::vector<std::string> common;
    for (const auto& row : kxgFileFormats()) {
        // A built-in format whose reader is still to come keeps its entry in the open
        // list, so that filter indexes mean the same formats as in the finished library
        // (5 is JPEG); only formats read today join the common entry. PostScript and PDF
        // are written, never read.
        const bool placeOnly = !FSaveDialog && !row->ReadProc && row->BuiltIn && row->FormatId != ioPS &&
                               row->FormatId != ioPDF;
        if ((FSaveDialog ? !row->WriteProc : !row->ReadProc) && !placeOnly)
            continue;
        const std::vector<std::string> exts = Split(KXAsciiLower(row->Extensions), ';');
        if (exts.empty() || exts.front().empty())
            continue;
        std::string P = "*." + exts.front();
        if (row->BuiltIn && !placeOnly)
            common.push_back(P);
        for (size_t i = 1; i < exts.size(); ++i)
            if (!exts[i].empty())
                P += ";*." + exts[i];
        R += "|" + row->DisplayName + " (" + P + ")|" + P;
    }
    if (FVideoFilter) {
        common.push_back("*.avi");
        R += "|" + Kxcoreutils::kxmsg(KXMSG_VIDEOFORWINDOWS, GetMsgLanguage()) + " (*.avi)|*.avi";
        if (!FSaveDialog) {
            common.push_back("*.mpg");
            common.push_back("*.wmv");
            R += "|Mpeg (*.mpeg;*.mpg)|*.mpeg;*.mpg|Windows Media Video (*.wmv)|*.wmv";
        }
    }
    // The caller's pairs: the whole text goes to the list, its pattern parts to the
    // common entry.
    const std::string D = KXTrim(FExtraFilter);
    std::string Q;
    const std::vector<std::string> parts = Split(FExtraFilter, '|');
    for (size_t i = 1; i < parts.size(); i += 2) {
        const std::string p = KXTrim(parts[i]);
        if (p.empty())
            continue;
        if (!Q.empty())
            Q += ";";
        Q += p;
    }
    if (!D.empty())
        R += "|" + D;
    if (!Q.empty())
        common.push_back(Q);
    std::string A;
    for (const std::string& p : common)
        A += (A.empty() ? "" : ";") + p;
    if (FSaveDialog)
        return R.empty() ? R : R.substr(1);
    A = Kxcoreutils::kxmsg(KXMSG_COMMONGRAPHICFILES, GetMsgLanguage()) + " (" + A + ")|" + A;
    return A + "|" + Kxcoreutils::kxmsg(KXMSG_ALLFILES, GetMsgLanguage()) + " (*.*)|*.*" + R;
}

std::string TOpenKestrixDialog::PatternsAt(int Index) const
{
    const std::vector<std::string> parts = Split(FFilter, '|');
    const size_t at = static_cast<size_t>(Index) * 2 - 1;
    if (Index < 1 || at >= parts.size())
        return {};
    return parts[at];
}

std::vector<std::string> TOpenKestrixDialog::QtNameFilters() const
{
    std::vector<std::string> result;
    const std::vector<std::string> parts = Split(FFilter, '|');
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string pats;
        for (const std::string& p : Split(parts[i + 1], ';')) {
            const std::string t = KXTrim(p);
            if (!t.empty())
                pats += (pats.empty() ? "" : " ") + t;
        }
        // The description is shown as it stands; Qt reads the patterns from the last
        // parenthesised group and hides it.
        result.push_back(parts[i] + " (" + (pats.empty() ? std::string("*") : pats) + ")");
    }
    return result;
}

int TOpenKestrixDialog::FileName2FilterIndex(const std::string& FileName) const
{
    std::string name = KXAsciiLower(FileName);
    if (!name.empty() && name.front() == '.')
        name.erase(0, 1);
    const std::string ext = Kestrixio::KXExtractFileExt(name);
    if (ext.empty())
        return 1;
    const std::string want = "*." + ext;
    const std::vector<std::string> parts = Split(FFilter, '|');
    for (size_t i = 1; i < parts.size(); i += 2)
        for (const std::string& p : Split(parts[i], ';'))
            if (KXAsciiLower(KXTrim(p)) == want)
                return static_cast<int>(i / 2) + 1;
    return 1;
}

std::string TOpenKestrixDialog::PatternExt(const std::string& Patterns)
{
    const size_t dot = Patterns.find('.');
    if (dot == std::string::npos)
        return {};
    const size_t semi = Patterns.find(';', dot);
    return Patterns.substr(dot, semi == std::string::npos ? std::string::npos : semi - dot);
}

// ---------------------------------------------------------------------------
// Words and labels

void TOpenKestrixDialog::SetLang()
{
    using Kxcoreutils::kxmsg;
    const QString preview = Q(kxmsg(KXMSG_PREVIEW, GetMsgLanguage()));
    PreviewButton->setToolTip(preview);
    PreviewCheck->setText(preview);
    AdvancedButton->setText(Q(kxmsg(KXMSG_ADVANCED, GetMsgLanguage()) + "..."));
    PlayButton->setToolTip(Q(kxmsg(KXMSG_ANIMATE, GetMsgLanguage())));
}

void TOpenKestrixDialog::ShowIOParams(TIOParamsVals* Params)
{
    QLabel* labels[5] = {InfoLabel1, InfoLabel2, PicLabel1, PicLabel2, PicLabel3};
    if (!Params) {
        for (QLabel* l : labels)
            l->clear();
        return;
    }
    using Kxcoreutils::kxmsg;
    const bool jpeg = Params->FILETYPE == ioJPEG;
    const int64_t w = std::max<int64_t>(0, jpeg ? Params->JPEG_ORIGINALWIDTH : Params->WIDTH);
    const int64_t h = std::max<int64_t>(0, jpeg ? Params->JPEG_ORIGINALHEIGHT : Params->HEIGHT);
    std::string size = std::to_string(w) + " x " + std::to_string(h) + " pixel";
    if (FFramesCount > 1)
        size += " , " + std::to_string(FFramesCount) + " frames";
    PicLabel1->setText(Q(size));

    PicLabel3->setText(Q(std::to_string(Params->DPIX) + " x " + std::to_string(Params->DPIY) + " dpi"));

    const int64_t spp = Params->SAMPLESPERPIXEL, bps = Params->BITSPERSAMPLE;
    const int64_t bits = spp * bps;
    std::string colours;
    if (spp == 4 && bps == 8)
        colours = "16777216";
    else if (spp == 3 && bps == 16)
        colours = "2^48";
    else if (bits >= 32 || bits < 0)
        colours = "2^" + std::to_string(bits);  // too many to write out
    else
        colours = std::to_string(int64_t(1) << bits);
    PicLabel2->setText(Q(colours + " " + kxmsg(KXMSG_COLORS, GetMsgLanguage()) + " (" + std::to_string(bits) + " bit)"));

    const int64_t b = (spp == 1 && bps == 1) ? 1 : 24;
    const int64_t mem = h * (((w * b) + 31) / 32 * 4);
    InfoLabel2->setText(Q(kxmsg(KXMSG_FILE, GetMsgLanguage()) + ": " + FileSizeText(FFileSize) + "   " +
                          kxmsg(KXMSG_MEM, GetMsgLanguage()) + ": " + FileSizeText(mem)));
    InfoLabel1->setText(Q(Params->GetFileTypeStr()));
    for (QLabel* l : labels)
        l->adjustSize();
}

// ---------------------------------------------------------------------------
// Preview

void TOpenKestrixDialog::SetZoom()
{
    if (!ZoomCombo || !KestrixView || ZoomCombo->currentIndex() < 0)
        return;
    const int percent = ZoomCombo->currentData().toInt();
    if (percent > 0) {
        KestrixView->SetAutoFit(false);
        KestrixView->SetZoom(percent);
    } else {
        KestrixView->SetAutoFit(true);
        KestrixView->Update();
    }
}

void TOpenKestrixDialog::EmptyPreview()
{
    ShowIOParams(nullptr);
    PreviewButton->setEnabled(false);
    ZoomCombo->setEnabled(false);
    KestrixView->Blank();
    ClearThumbnails();
    PlayButton->setChecked(false);
    PlayButton->setEnabled(false);
}

void TOpenKestrixDialog::DoCheckPreview()
{
    if (PreviewCheck->isChecked()) {
        DoSelectionChange();
        return;
    }
    ShowIOParams(nullptr);
    KestrixView->SetBackGround(clWhite);
    KestrixView->Blank();
    KestrixView->SetZoom(100);
    ClearThumbnails();
    KestrixMView->SetBackGround(clWhite);
    KestrixMView->hide();
    PreviewButton->setEnabled(false);
    ZoomCombo->setEnabled(false);
}

void TOpenKestrixDialog::SizeThumbnails(bool Playing)
{
    if (Playing) {
        KestrixMView->SetHorizBorder(0);
        KestrixMView->SetVertBorder(0);
        KestrixMView->SetThumbWidth(std::max(1, KestrixMView->width() - 2 * gEdgeX));
        KestrixMView->SetThumbHeight(std::max(1, KestrixMView->height() - 2 * gEdgeY));
    } else {
        KestrixMView->SetThumbWidth(100);
        KestrixMView->SetThumbHeight(109);
        KestrixMView->SetHorizBorder(4);
        KestrixMView->SetVertBorder(4);
    }
}

void TOpenKestrixDialog::ClearThumbnails()
{
    if (KestrixMView->GetPlaying()) {
        KestrixMView->SetPlaying(false);
        SizeThumbnails(false);
    }
    KestrixMView->Clear();
}

void TOpenKestrixDialog::PlayClick()
{
    // The preview window waits while the frames play.
    const bool play = PlayButton->isChecked();
    SizeThumbnails(play);
    KestrixMView->SetPlaying(play);
    PreviewButton->setEnabled(!play);
}

void TOpenKestrixDialog::OnMViewSelect(int Index)
{
    FSelectedFrame = std::max(Index, 0);
    TKestrixMIO* mio = KestrixMView->GetKestrixMIO();
    if (Index >= 0 && Index < mio->GetParamsCount())
        ShowIOParams(mio->GetParams(Index));
}

void TOpenKestrixDialog::DoAllDisplayed()
{
    const int selected = KestrixMView->GetSelectedItem();
    TKestrixMIO* mio = KestrixMView->GetKestrixMIO();
    if (selected >= 0 && selected < mio->GetParamsCount())
        ShowIOParams(mio->GetParams(selected));
}

bool TOpenKestrixDialog::PreviewAllFrames(const std::string& Name, const std::string& Ext)
{
    SizeThumbnails(false);
    PlayButton->setEnabled(true);
    ZoomCombo->setEnabled(false);
    KestrixView->hide();
    KestrixMView->show();
    ProgressBar->setParent(KestrixMView);
    ProgressBar->setGeometry(0, 55, 127, 19);
    ProgressBar->setValue(0);
    ProgressBar->show();
    ProgressBar->repaint();
    TKestrixMIO* mio = KestrixMView->GetKestrixMIO();
    mio->AutoAdjustDPI = FAutoAdjustDPI;
    mio->FilteredAdjustDPI = FFilteredAdjustDPI;
    KestrixMView->LoadFromFileOnDemand(Name);
    FFramesCount = mio->GetParamsCount();
    if (FFramesCount < 1)
        return false;
    // The first frame loads now, so that its size and colours can be shown at once; the
    // others load as their thumbnails come into view (a frame that fails shows the
    // placeholder).
    KestrixMView->ObtainImageNow(0);
    KestrixMView->SelectSeek(iskFirst);
    FSelectedFrame = std::max(KestrixMView->GetSelectedItem(), 0);
    PreviewButton->setEnabled(true);
    ShowIOParams(mio->GetParams(0));
    const PKXFileFormatInfo gif = Kestrixio::KXFileFormatGetInfo(ioGIF);
    if (FAlwaysAnimate && (Ext == ".avi" || (Ext == ".gif" && gif && gif->ReadProc))) {
        PlayButton->setChecked(true);
        PlayClick();
    }
    return true;
}

bool TOpenKestrixDialog::PreviewSingleImage(const std::string& Name)
{
    TKestrixIO* io = KestrixView->GetKestrixIO();
    TIOParamsVals* params = io->GetParams();
    PlayButton->setEnabled(false);
    ZoomCombo->setEnabled(true);
    KestrixMView->hide();
    KestrixView->show();
    ProgressBar->setParent(KestrixView);
    ProgressBar->setGeometry(0, 55, 127, 19);
    ProgressBar->setValue(0);
    ProgressBar->show();
    ProgressBar->repaint();
    params->WIDTH = KestrixView->GetWidth();
    params->HEIGHT = KestrixView->GetHeight();
    params->JPEG_SCALE = ioJPEG_AUTOCALC;
    params->RAW_HALFSIZE = true;
    params->SetRAW_GetExifThumbnail(true);
    params->SetJPEG_GetExifThumbnail(true);
    params->TIFF_IMAGEINDEX = 0;  // a multipage TIFF previews its first page
    params->DCX_IMAGEINDEX = 0;   // and so does a DCX
    io->SetAutoAdjustDPI(FAutoAdjustDPI);
    io->SetFilteredAdjustDPI(FFilteredAdjustDPI);
    io->LoadFromFileAuto(Name);
    // A reader that flagged bad data leaves nothing worth showing.
    if (io->Aborting || params->FILETYPE == 0 || KestrixView->IsEmpty())
        return false;
    switch (params->FILETYPE) {
    case ioAVI: FFramesCount = params->AVI_FRAMECOUNT; break;
    case ioGIF: FFramesCount = Kestrixio::EnumGIFIm(Name); break;
    case ioTIFF: FFramesCount = Kestrixio::EnumTIFFIm(Name); break;
    case ioICO: FFramesCount = Bmpfilt::EnumICOIm(Name); break;
    case ioDCX: FFramesCount = Kestrixio::EnumDCXIm(Name); break;
    default: FFramesCount = 1; break;
    }
    ShowIOParams(params);
    PreviewButton->setEnabled(true);
    ZoomCombo->setEnabled(true);
    return true;
}

void TOpenKestrixDialog::DoSelectionChange()
{
    if (FBusy)
        return;
    if (FPreviewEnabled) {
        FBusy = true;
        struct TNotBusy {
            bool& Busy;
            ~TNotBusy() { Busy = false; }
        } notBusy{FBusy};
        const std::string name = GetFileName();
        bool usable = UsableFile(name);
        try {
            if (usable)
                FFileSize = Kxcoreutils::_getfilesize(name);
            if (FFileSize < 0)
                usable = false;
        } catch (...) {
            usable = false;
        }
        TKestrixIO* io = KestrixView->GetKestrixIO();
        TIOParamsVals* params = io->GetParams();
        if (usable && PreviewCheck->isChecked()) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            struct TCursorBack {
                ~TCursorBack() { QApplication::restoreOverrideCursor(); }
            } cursorBack;
            KestrixView->SetBackGround(clWhite);
            KestrixView->Blank();
            KestrixView->Repaint();
            ClearThumbnails();
            KestrixMView->SetBackGround(clWhite);
            KestrixMView->Repaint();
            PlayButton->setChecked(false);
            FSelectedFrame = 0;
            try {
                const std::string ext = "." + KXAsciiLower(Kestrixio::KXExtractFileExt(name));
                const int format = Kestrixio::FindFileFormat(name, false);
                const PKXFileFormatInfo gif = Kestrixio::KXFileFormatGetInfo(ioGIF);
                const bool multi = format == ioAVI ||
                                   (format == ioGIF && gif && gif->ReadProc && Kestrixio::EnumGIFIm(name) > 1) ||
                                   (format == ioTIFF && Kestrixio::EnumTIFFIm(name) > 1) || format == ioDCX ||
                                   ext == ".mpg" || ext == ".mpeg" || ext == ".wmv";
                // A file whose frames the thumbnail view cannot list (a video before media
                // files are read) previews as one image.
                usable = (multi && FShowAllFrames && PreviewAllFrames(name, ext)) || PreviewSingleImage(name);
            } catch (...) {
                usable = false;
            }
            ProgressBar->hide();
            SetZoom();
        } else if (usable) {
            try {
                io->ParamsFromFile(name);
                FFramesCount = 1;
                ShowIOParams(params->FILETYPE != 0 && !io->Aborting ? params : nullptr);
            } catch (...) {
                usable = false;
            }
        }
        if (!usable)
            EmptyPreview();
    }
    if (OnSelectionChange)
        OnSelectionChange(this);
}

void TOpenKestrixDialog::ShowPreviewWindow()
{
    // The image view's picture when it shows, else the thumbnail view's chosen frame.
    const bool single = !KestrixMView->isVisible();
    if (single ? KestrixView->IsEmpty() : KestrixMView->GetImageCount() == 0)
        return;
    QDialog form(GetHandle() ? static_cast<QWidget*>(GetHandle()) : OwnerWindow());
    form.setObjectName(QStringLiteral("PreviewForm"));
    form.setWindowFlags(Qt::Tool | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    form.setWindowTitle(Q(GetFileName()));
    auto* layout = new QVBoxLayout(&form);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new TKestrixView(nullptr, &form);
    view->setObjectName(QStringLiteral("KestrixView"));
    layout->addWidget(view);
    view->SetCursor(crDefault);
    view->SetMouseInteract(miZoom | miScroll);
    view->SetScrollBars(ssBoth);
    view->EnableAlphaChannel = true;
    view->SetCenter(true);
    if (single) {
        view->Assign(KestrixView);
    } else {
        const int frame = std::clamp(KestrixMView->GetSelectedItem(), 0, KestrixMView->GetImageCount() - 1);
        KestrixMView->CopyToKXBitmap(frame, view->GetKXBitmap());
    }
    view->SetBackGround(kxgPreviewImageBackgroundColor);
    view->SetBackgroundStyle(kxgPreviewImageBackgroundStyle);
    // As large as the image, at least 100 pixels, at most the screen.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize avail = screen ? screen->availableGeometry().size() : QSize(1024, 768);
    auto side = [](int Image, int Screen) { return Image <= 100 ? 100 : (Image < Screen ? Image : Screen); };
    form.resize(side(view->GetBitmapWidth(), avail.width()), side(view->GetBitmapHeight(), avail.height()));
    if (screen)
        form.move(screen->availableGeometry().center() - form.rect().center());
    view->Update();
    form.exec();
}

// ---------------------------------------------------------------------------
// The run

bool TOpenKestrixDialog::Execute()
{
    FTemplateName = "IDD_KXTEMPLATE";
    SetLang();
    PreviewCheck->setVisible(true);
    if (FAutoSetFilter)
        FFilter = BuildStrFilter();
    return DoExecute(false);
}

void TOpenKestrixDialog::SetFileNameBox(const std::string& Text)
{
    if (!GetHandle() || !FFileDialog)
        return;
    if (QLineEdit* edit = FFileDialog->NameEdit())
        edit->setText(Q(Text));
}

bool TOpenKestrixDialog::DoExecute(bool Save)
{
    PlayButton->setVisible(!FAlwaysAnimate);
    FSelectedFrame = 0;
    FFiles.clear();
    if (FFilterIndex == 0)
        FFilterIndex = FileName2FilterIndex(FFileName);

    const std::vector<std::string> filters = QtNameFilters();
    const int count = static_cast<int>(filters.size());
    FCurFilterIndex = count == 0 ? 1 : std::clamp(FFilterIndex, 1, count);
    FPatternText = PatternsAt(FCurFilterIndex);
    FInitDone = false;

    auto* host = new QDialog(OwnerWindow());
    host->setObjectName(QStringLiteral("KXFileDialog"));
    host->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* fd = new TKXOpenFileWidget(this, host);
    fd->setObjectName(QStringLiteral("FileDialog"));
    // Room for the list's name, size, type and date columns, each as wide as its text.
    fd->setMinimumSize(720, 400);
    if (auto* tree = fd->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = tree->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    FFileDialog = fd;
    fd->setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (!Save && (FOptions & OpenOption(ofAllowMultiSelect)))
        fd->setFileMode(QFileDialog::ExistingFiles);
    else if (!Save && (FOptions & OpenOption(ofFileMustExist)))
        fd->setFileMode(QFileDialog::ExistingFile);
    else
        fd->setFileMode(QFileDialog::AnyFile);
    fd->setOption(QFileDialog::HideNameFilterDetails, true);
    fd->setOption(QFileDialog::DontConfirmOverwrite, !(FOptions & OpenOption(ofOverwritePrompt)));
    fd->setOption(QFileDialog::DontResolveSymlinks, (FOptions & OpenOption(ofNoDereferenceLinks)) != 0);
    if (FOptions & OpenOption(ofForceShowHidden))
        fd->setFilter(fd->filter() | QDir::Hidden);
    QStringList qtFilters;
    for (const std::string& f : filters)
        qtFilters << Q(f);
    if (!qtFilters.isEmpty()) {
        fd->setNameFilters(qtFilters);
        fd->selectNameFilter(qtFilters.at(FCurFilterIndex - 1));
    }
    if (!FInitialDir.empty())
        fd->setDirectory(Q(FInitialDir));
    if (!FFileName.empty())
        fd->selectFile(Q(FFileName));
    if (!FHistory.empty()) {
        QStringList h;
        for (const std::string& s : FHistory)
            h << Q(s);
        fd->setHistory(h);
    }
    // The default extension: DefaultExt, else the selected entry's first pattern. Only a
    // saved name gets it: an existing file without extension opens as it is named.
    std::string defExt = FDefaultExt.empty() ? PatternExt(FPatternText) : FDefaultExt;
    if (!defExt.empty() && defExt.front() == '.')
        defExt.erase(0, 1);
    if (Save && defExt.find_first_of("*?[") == std::string::npos)
        fd->setDefaultSuffix(Q(defExt));
    host->setWindowTitle(FTitle.empty() ? fd->windowTitle() : Q(FTitle));

    auto* grid = new QGridLayout(host);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->addWidget(fd, 0, 0);
    if (FPreviewEnabled) {
        grid->addWidget(PicturePanel, 0, 1, Qt::AlignTop);
        PicturePanel->show();
    }
    if (GetExtendedDialog()) {
        grid->addWidget(InfoPanel, 1, 0, 1, 2);
        InfoPanel->show();
    }
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);
    const bool sizing = (FOptions & OpenOption(ofEnableSizing)) != 0;
    host->setSizeGripEnabled(sizing);
    if (!sizing)
        grid->setSizeConstraint(QLayout::SetFixedSize);

    // A changed selection previews the file. The selection, not the current item: a mouse
    // press makes the pressed file current before it selects it, and only the selection
    // puts its name into the name box that the preview reads.
    auto selectionChange = [this] {
        if (GetHandle())
            Guarded([this] { DoSelectionChange(); });
    };
    const auto* list = fd->findChild<QListView*>(QStringLiteral("listView"));
    if (list && list->selectionModel())
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, selectionChange);
    else
        connect(fd, &QFileDialog::currentChanged, this, selectionChange);
    connect(fd, &QFileDialog::directoryEntered, this,
            [this](const QString&) { Guarded([this] { DoFolderChange(); }); });
    connect(fd, &QFileDialog::filterSelected, this, [this, fd](const QString& Filter) {
        int index = -1;
        if (QComboBox* combo = fd->TypeCombo())
            index = combo->currentIndex();
        if (index < 0)
            index = static_cast<int>(fd->nameFilters().indexOf(Filter));
        Guarded([this, index] { TypeChanged(index); });
    });
    connect(fd, &QFileDialog::finished, host, [host](int Result) { host->done(Result); });
    connect(host, &QDialog::finished, this, [this](int) { Guarded([this] { DoClose(); }); });
    host->installEventFilter(new TShowWatch(host, [this] { Guarded([this] { InitDone(); }); }));

    const int result = TaskModalDialog(host);

    bool ok = result == QDialog::Accepted;
    if (ok) {
        FFiles.clear();
        for (const QString& f : fd->selectedFiles())
            FFiles.push_back(f.toStdString());
        if (FFiles.empty())
            ok = false;
    }
    if (ok) {
        FFileName = FFiles.front();
        const std::string ext = KXAsciiLower(Kestrixio::KXExtractFileExt(FFileName));
        if (!defExt.empty() && ext != KXAsciiLower(defExt))
            FOptions |= OpenOption(ofExtensionDifferent);
        else
            FOptions &= ~OpenOption(ofExtensionDifferent);
        FFilterIndex = FCurFilterIndex;
    }
    // The panels go back to their holder before the window goes.
    PicturePanel->setParent(FHolder.get());
    InfoPanel->setParent(FHolder.get());
    FFileDialog.clear();
    delete host;
    return ok;
}

namespace {
TOpenKestrixDialog::TKXShownHook& ShownHook()
{
    static TOpenKestrixDialog::TKXShownHook hook;
    return hook;
}
}  // namespace

TOpenKestrixDialog::TKXShownHook TOpenKestrixDialog::SetShownHook(TKXShownHook Hook)
{
    TKXShownHook previous = std::move(ShownHook());
    ShownHook() = std::move(Hook);
    return previous;
}

void TOpenKestrixDialog::InitDone()
{
    FInitDone = true;
    Kxcoreutils::KXCenterWindow(GetHandle());
    FPatternText = PatternsAt(FCurFilterIndex);
    if (FTimer)
        FTimer->start();
    DoShow();
    if (ShownHook()) {
        // Once exec's loop runs; the window owns the call, so it dies with the window.
        TKXShownHook hook = ShownHook();
        QTimer::singleShot(0, GetHandle(), [this, hook] { hook(this); });
    }
}

void TOpenKestrixDialog::TypeFileName(const std::string& Text)
{
    if (!GetHandle() || !FFileDialog)
        return;
    if (QLineEdit* edit = FFileDialog->NameEdit()) {
        edit->setFocus();
        edit->setText(Q(Text));
    }
}

void TOpenKestrixDialog::SelectFilter(int Index)
{
    if (!GetHandle() || !FFileDialog)
        return;
    const QStringList filters = FFileDialog->nameFilters();
    if (Index < 1 || Index > filters.size())
        return;
    FFileDialog->selectNameFilter(filters.at(Index - 1));
    Guarded([this, Index] { TypeChanged(Index - 1); });
}

void TOpenKestrixDialog::ChooseFile(const std::string& Path)
{
    if (!GetHandle() || !FFileDialog)
        return;
    const size_t slash = Path.find_last_of('/');
    if (slash != std::string::npos)
        FFileDialog->setDirectory(Q(slash == 0 ? std::string("/") : Path.substr(0, slash)));
    const std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    {
        // Previewed once, when the name is in the box: not for the selection on the way.
        const bool wasBusy = FBusy;
        FBusy = true;
        FFileDialog->selectFile(Q(name));
        TypeFileName(name);
        FBusy = wasBusy;
    }
    Guarded([this] { DoSelectionChange(); });
}

void TOpenKestrixDialog::Accept()
{
    if (GetHandle() && FFileDialog)
        FFileDialog->Confirm();
}

void TOpenKestrixDialog::Cancel()
{
    if (GetHandle() && FFileDialog)
        FFileDialog->reject();
}

void TOpenKestrixDialog::DoShow()
{
    if (FPreviewEnabled) {
        ZoomCombo->clear();
        ZoomCombo->addItem(QStringLiteral("Fit"), 0);
        for (int p : {25, 50, 75, 100, 125, 150, 175, 200, 300, 400})
            ZoomCombo->addItem(QStringLiteral("%1%").arg(p), p);
        ZoomCombo->setCurrentIndex(0);
        KestrixView->SetBackGround(clWhite);
        KestrixView->SetCenter(true);
        KestrixMView->SetBackGround(clWhite);
        PlayButton->setChecked(false);
        PlayButton->setEnabled(false);
        if (KestrixMView->GetPlaying()) {
            KestrixMView->SetPlaying(false);
            SizeThumbnails(false);
        }
    }
    const bool extended = GetExtendedDialog();
    PicLabel1->setVisible(extended);
    PicLabel2->setVisible(extended);
    PicLabel3->setVisible(extended);
    ZoomCombo->setVisible(extended);
    TKXCommonDialog::DoShow();
}

void TOpenKestrixDialog::DoClose()
{
    if (FTimer)
        FTimer->stop();
    TKXCommonDialog::DoClose();
    PlayButton->setChecked(false);
    ClearThumbnails();
    KestrixView->Blank();
    QToolTip::hideText();
}

void TOpenKestrixDialog::TypeChanged(int QtIndex)
{
    if (QtIndex < 0)
        return;
    const int index = QtIndex + 1;
    FPatternText = PatternsAt(index);
    if (FSaveDialog && FFileDialog) {
        std::string ext = PatternExt(FPatternText);
        if (!ext.empty() && ext.front() == '.')
            ext.erase(0, 1);
        if (FDefaultExt.empty() && ext.find_first_of("*?[") == std::string::npos)
            FFileDialog->setDefaultSuffix(Q(ext));
    }
    if (index != FCurFilterIndex) {
        FCurFilterIndex = index;
        DoTypeChange();
    }
}

bool TOpenKestrixDialog::CanClose()
{
    FFiles.clear();
    if (FFileDialog)
        for (const QString& f : FFileDialog->selectedFiles())
            FFiles.push_back(f.toStdString());
    bool can = true;
    DoCanClose(can);
    FFiles.clear();
    return can;
}

void TOpenKestrixDialog::DoCanClose(bool& CanClose)
{
    if (OnCanClose)
        OnCanClose(this, CanClose);
}

void TOpenKestrixDialog::DoFolderChange()
{
    if (OnFolderChange)
        OnFolderChange(this);
}

void TOpenKestrixDialog::DoTypeChange()
{
    if (OnTypeChange)
        OnTypeChange(this);
}

TRect TOpenKestrixDialog::GetStaticRect() const
{
    QDialog* host = GetHandle();
    if (!host || !FFileDialog)
        return Rect(0, 0, 0, 0);
    const QRect g = FFileDialog->geometry();
    return Rect(g.left(), g.top(), g.left() + g.width(), g.top() + g.height());
}
