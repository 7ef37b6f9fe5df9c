// The save dialog: the open dialog run in save mode with a fixed filter, a typed name that
// follows the selected file type, format tracking for an attached I/O component (the
// Advanced button's enable logic) and the component's parameters put back on cancel.
#include "dialogs/savedialog.h"

#include <QPushButton>
#include <QCheckBox>
#include <QTimer>

#include "codecs/ioparams.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "view/kestrixmview.h"
#include "view/kestrixview.h"

namespace {

std::string FileNamePart(const std::string& Name)
{
    const size_t slash = Name.find_last_of('/');
    return slash == std::string::npos ? Name : Name.substr(slash + 1);
}

// The GIF entry is offered only when GIF can be written.
bool GifWritable()
{
    Kestrixio::KXUpdateGIFStatus();
    const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo(ioGIF);
    return row && row->WriteProc;
}

}  // namespace

TSaveKestrixDialog::TSaveKestrixDialog(QObject* Owner) : TOpenKestrixDialog(Owner, true)
{
    FPreviewEnabled = true;
    std::string filter = "JPEG Bitmap (JPG)|*.jpg";
    if (GifWritable())
        filter += "|CompuServe Bitmap (GIF)|*.gif";
    filter +=
        "|TIFF Bitmap (TIF)|*.tif"
        "|PaintBrush (PCX)|*.pcx"
        "|Portable Network Graphics (PNG)|*.png"
        "|Windows Bitmap (BMP)|*.bmp"
        "|OS/2 Bitmap (BMP)|*.bmp"
        "|Targa Bitmap (TGA)|*.tga"
        "|Portable PixMap (PXM)|*.pxm"
        "|Portable PixMap (PPM)|*.ppm"
        "|Portable GreyMap (PGM)|*.pgm"
        "|Portable Bitmap (PBM)|*.pbm"
        "|JPEG2000 (JP2)|*.jp2"
        "|JPEG2000 Code Stream (J2K)|*.j2k"
        "|Multipage PCX (DCX)|*.dcx";
    SetFilter(filter);
    FTimer = new QTimer(this);
    FTimer->setObjectName(QStringLiteral("WatchTimer"));
    FTimer->setInterval(100);
    connect(FTimer, &QTimer::timeout, this, [this] { EnableDisableAdvanced(); });
    connect(AdvancedButton, &QPushButton::clicked, this, [this] { DoAdvanced(); });
}

TSaveKestrixDialog::~TSaveKestrixDialog()
{
    if (FTimer)
        FTimer->stop();
}

void TSaveKestrixDialog::SetAttachedKestrixIO(TObject* Value)
{
    if (!Value)
        return;
    if (auto* io = dynamic_cast<TKestrixIO*>(Value)) {
        FAttached = Value;
        SetMsgLanguage(io->GetMsgLanguage());
        return;
    }
    if (auto* mio = dynamic_cast<TKestrixMIO*>(Value)) {
        FAttached = Value;
        SetMsgLanguage(mio->MsgLanguage);
        return;
    }
    QObject* view = dynamic_cast<TKestrixView*>(Value);
    if (!view)
        view = dynamic_cast<TKestrixMView*>(Value);
    if (!view)
        return;
    FAttached = Value;
    // A view going away while attached is forgotten.
    connect(view, &QObject::destroyed, this, [this, Value] { Notification(Value); });
}

void TSaveKestrixDialog::Notification(TObject* Component)
{
    if (Component && Component == FAttached)
        FAttached = nullptr;
}

bool TSaveKestrixDialog::AttachedIsMulti() const
{
    return dynamic_cast<TKestrixMIO*>(FAttached) || dynamic_cast<TKestrixMView*>(FAttached);
}

std::vector<TIOParamsVals*> TSaveKestrixDialog::AttachedRecords() const
{
    std::vector<TIOParamsVals*> records;
    if (!FAttached)
        return records;
    if (auto* io = dynamic_cast<TKestrixIO*>(FAttached)) {
        records.push_back(io->GetParams());
        return records;
    }
    if (auto* view = dynamic_cast<TKestrixView*>(FAttached)) {
        records.push_back(view->GetKestrixIO()->GetParams());
        return records;
    }
    TKestrixMIO* mio = dynamic_cast<TKestrixMIO*>(FAttached);
    if (!mio)
        if (auto* mview = dynamic_cast<TKestrixMView*>(FAttached))
            mio = mview->GetKestrixMIO();
    if (mio)
        for (int i = 0, n = mio->GetParamsCount(); i < n; ++i)
            if (TIOParamsVals* p = mio->GetParams(i))
                records.push_back(p);
    return records;
}

void TSaveKestrixDialog::GetAdvancedType(TPreviewParams& Pages, int& FormatId) const
{
    Pages = 0;
    FormatId = 0;
    auto lookUp = [&](std::string Ext) {
        if (!Ext.empty() && Ext.front() == '.')
            Ext.erase(0, 1);
        if (Ext.empty())
            return;
        if (const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo2(Ext)) {
            Pages = row->ParamsPage;
            FormatId = row->FormatId;
        }
    };
    std::string ext = Kestrixio::KXExtractFileExt(FileNamePart(GetFileName()));
    if (ext.empty())
        ext = GetDefaultExt();
    // A name without extension is saved with the selected entry's: that format counts. A
    // name whose extension no row knows has no format.
    if (ext.empty() || ext == ".")
        ext = Kestrixio::KXExtractFileExt(FPatternText);
    lookUp(ext);
}

void TSaveKestrixDialog::EnableDisableAdvanced()
{
    TPreviewParams pages = 0;
    int id = 0;
    GetAdvancedType(pages, id);
    if (auto* io = dynamic_cast<TKestrixIO*>(FAttached))
        io->GetParams()->FILETYPE = id;
    AdvancedButton->setEnabled(pages != 0);
}

void TSaveKestrixDialog::DoAdvanced()
{
    TPreviewParams pages = 0;
    int id = 0;
    GetAdvancedType(pages, id);
    if (!pages)
        return;
    if (auto* io = dynamic_cast<TKestrixIO*>(FAttached)) {
        io->GetParams()->FILETYPE = id;
        io->DoPreviews(pages);
    } else if (auto* mio = dynamic_cast<TKestrixMIO*>(FAttached)) {
        mio->DoPreviews(-1, pages);
    } else if (auto* mview = dynamic_cast<TKestrixMView*>(FAttached)) {
        if (TKestrixMIO* m = mview->GetKestrixMIO())
            m->DoPreviews(-1, pages);
    } else if (auto* view = dynamic_cast<TKestrixView*>(FAttached)) {
        view->GetKestrixIO()->GetParams()->FILETYPE = id;
        view->GetKestrixIO()->DoPreviews(pages);
    }
}

void TSaveKestrixDialog::SetFileNameExt()
{
    std::string name = FileNamePart(GetTypedFileName());
    // Nothing typed yet: the box stays empty rather than holding a bare extension.
    if (name.empty())
        return;
    const size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.erase(dot);
    SetFileNameBox(name + PatternExt(FPatternText));
}

void TSaveKestrixDialog::DoTypeChange()
{
    SetFileNameExt();
    EnableDisableAdvanced();
    TOpenKestrixDialog::DoTypeChange();
}

bool TSaveKestrixDialog::Execute()
{
    FPreviewEnabled = (FExOptions & sdShowPreview) != 0;
    FTemplateName = FPreviewEnabled ? "IDD_KXTEMPLATE" : "IDD_KXTEMPLATE1";
    if (GetAutoSetFilter())
        SetFilter(BuildStrFilter());
    SetLang();
    AdvancedButton->setVisible((FExOptions & sdShowAdvanced) != 0);
    AdvancedButton->setGeometry(GetShowPlacesBar() ? 474 : 333, 0, 75, 23);
    PreviewCheck->setVisible(FPreviewEnabled);

    // What the Advanced button may change is copied first, and put back on cancel.
    const std::vector<TIOParamsVals*> records = AttachedRecords();
    if (records.empty() && AttachedIsMulti())
        return false;  // no frames: nothing to save
    FKept.clear();
    for (TIOParamsVals* r : records) {
        FKept.push_back(std::make_unique<TIOParamsVals>());
        FKept.back()->Assign(r);
    }
    EnableDisableAdvanced();
    const bool ok = DoExecute(true);
    if (ok) {
        // The component ends up knowing the format of the name chosen.
        EnableDisableAdvanced();
    } else {
        // Every record copied goes back, as far as the component still has it.
        const std::vector<TIOParamsVals*> now = AttachedRecords();
        for (size_t i = 0; i < now.size() && i < FKept.size() && now == records; ++i)
            now[i]->Assign(FKept[i].get());
    }
    FKept.clear();
    if (Kestrixio::KXExtractFileExt(FileNamePart(FFileName)).empty())
        FFileName += PatternExt(FPatternText);
    return ok;
}
