// Scanner parameters of an I/O component, the acquisition hook and the scanner log.
#include "io/twainparams.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include <QDateTime>
#include <QLocale>
#include <QtGlobal>

#include "platform/sync.h"

namespace Kestrixio {

namespace {
IKXTWain* gTWain = nullptr;
std::mutex gLogLock;
FILE* gLogFile = nullptr;
}  // namespace

std::string kxgTWainLogName;

void KXSetTWain(IKXTWain* Driver) { gTWain = Driver; }
IKXTWain* KXGetTWain() { return gTWain; }

bool KXTWLogging()
{
    std::lock_guard<std::mutex> g(gLogLock);
    return gLogFile != nullptr;
}

void KXTWLog(const std::string& Message)
{
    std::lock_guard<std::mutex> g(gLogLock);
    if (!gLogFile)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const std::string line = QLocale::system().toString(now.date(), QLocale::ShortFormat).toStdString() + " " +
                             now.time().toString(QStringLiteral("HH:mm:ss")).toStdString() + " : " + Message + "\n";
    if (std::fwrite(line.data(), 1, line.size(), gLogFile) != line.size() || std::fflush(gLogFile) != 0) {
        // A step that cannot log still runs to its end: logging stops instead.
        qWarning("Scanner log \"%s\" cannot be written; logging stops", kxgTWainLogName.c_str());
        std::fclose(gLogFile);
        gLogFile = nullptr;
    }
}

std::string KXTWCutUTF8(const std::string& Text, size_t Bytes)
{
    if (Text.size() <= Bytes)
        return Text;
    size_t n = Bytes;
    // Back off continuation bytes so that no character is cut in two.
    while (n > 0 && (static_cast<unsigned char>(Text[n]) & 0xC0) == 0x80)
        --n;
    return Text.substr(0, n);
}

std::string KXTWProductName(const TW_IDENTITY& Id)
{
    return std::string(Id.ProductName, strnlen(Id.ProductName, sizeof Id.ProductName));
}

}  // namespace Kestrixio

using namespace Kestrixio;

// ---------------------------------------------------------------------------

TKXTWSourceCaps::TKXTWSourceCaps()
    : XResolution(std::make_unique<TKXDoubleList>()), YResolution(std::make_unique<TKXDoubleList>()),
      XScaling(std::make_unique<TKXDoubleList>()), YScaling(std::make_unique<TKXDoubleList>()),
      PixelType(std::make_unique<TKXIntegerList>()), BitDepth(std::make_unique<TKXIntegerList>()),
      Orientation(std::make_unique<TKXIntegerList>()), Contrast(std::make_unique<TKXDoubleList>()),
      Brightness(std::make_unique<TKXDoubleList>()), Threshold(std::make_unique<TKXDoubleList>()),
      Rotation(std::make_unique<TKXDoubleList>()), StandardSize(std::make_unique<TKXIntegerList>())
{
}

TKXTWSourceCaps::~TKXTWSourceCaps() = default;

std::vector<TKXList*> TKXTWSourceCaps::Lists() const
{
    return {XResolution.get(), YResolution.get(), XScaling.get(), YScaling.get(), PixelType.get(),
            BitDepth.get(), Orientation.get(), Contrast.get(), Brightness.get(), Threshold.get(),
            Rotation.get(), StandardSize.get()};
}

// ---------------------------------------------------------------------------

TKXTWainParams::TKXTWainParams(TObject* Owner, bool Multi) : FOwner(Owner), FMulti(Multi)
{
    SetDefaultParams();
}

TKXTWainParams::~TKXTWainParams()
{
    if (IKXTWain* t = KXGetTWain(); t && isGuiThread())
        t->FreeResources(FShared, OwnerWindow());
}

void TKXTWainParams::SetDefaultParams()
{
    FSourceList.clear();
    ShowSourceDialog = true;
    FSelectedSource = 0;
    FSourceListFilled = false;
    FCapabilitiesRead = false;
    TKXTWSourceCaps& c = FCapabilities;
    for (TKXList* l : c.Lists())
        l->Clear();
    c.Gamma = 2.2;
    c.PhysicalHeight = c.PhysicalWidth = 0;
    c.FeederEnabled = FMulti;
    c.Indicators = true;
    for (double& f : c.AcquireFrame)
        f = 0;
    c.BufferedTransfer = true;
    c.UseMemoryHandle = true;
    c.FileTransfer = false;
    c.DuplexEnabled = FMulti;
    c.AcquireFrameEnabled = false;
    c.FeederLoaded = c.DuplexSupported = c.PaperDetectable = false;
    c.UndefinedImageSize = false;
    c.AutoFeed = FMulti;
    c.AutoDeskew = c.AutoBorderDetection = c.AutoBright = c.AutoRotate = false;
    c.Filter = kxtwUndefined;
    FAppVersionInfo.clear();
    FAppManufacturer.clear();
    FAppProductFamily.clear();
    FAppProductName.clear();
    SkipNegotiation = false;
    LastReturnCode = 0;
    LastErrorText.clear();
}

void TKXTWainParams::Assign(TKXTWainParams* Source)
{
    if (!Source || Source == this)
        return;
    ShowSourceDialog = Source->ShowSourceDialog;
    SkipNegotiation = Source->SkipNegotiation;
    FSelectedSource = Source->FSelectedSource;
    FSourceListFilled = Source->FSourceListFilled;
    FSourceList = Source->FSourceList;
    TKXTWSourceCaps& d = FCapabilities;
    const TKXTWSourceCaps& s = Source->FCapabilities;
    const std::vector<TKXList*> dl = d.Lists(), sl = s.Lists();
    for (size_t i = 0; i < dl.size(); ++i)
        dl[i]->Assign(sl[i]);
    d.Gamma = s.Gamma;
    d.PhysicalHeight = s.PhysicalHeight;
    d.PhysicalWidth = s.PhysicalWidth;
    d.FeederEnabled = s.FeederEnabled;
    d.AutoFeed = s.AutoFeed;
    d.AutoDeskew = s.AutoDeskew;
    d.AutoBorderDetection = s.AutoBorderDetection;
    d.AutoBright = s.AutoBright;
    d.AutoRotate = s.AutoRotate;
    d.Filter = s.Filter;
    d.DuplexEnabled = s.DuplexEnabled;
    d.AcquireFrameEnabled = s.AcquireFrameEnabled;
    d.Indicators = s.Indicators;
    for (int i = 0; i < 4; ++i)
        d.AcquireFrame[i] = s.AcquireFrame[i];
    d.BufferedTransfer = s.BufferedTransfer;
    d.UseMemoryHandle = s.UseMemoryHandle;
    d.FileTransfer = s.FileTransfer;
    d.UndefinedImageSize = s.UndefinedImageSize;
    FAppVersionInfo = Source->FAppVersionInfo;
    FAppManufacturer = Source->FAppManufacturer;
    FAppProductFamily = Source->FAppProductFamily;
    FAppProductName = Source->FAppProductName;
}

void TKXTWainParams::FreeResources()
{
    if (IKXTWain* t = KXGetTWain(); t && isGuiThread())
        t->FreeResources(FShared, OwnerWindow());
    FShared.DSMModule = nullptr;
    FShared.DSMEntry = nullptr;
    FShared.ProxyWindow = nullptr;
}

// ---- sources ----

void TKXTWainParams::FillSourceListData()
{
    if (FSourceListFilled)
        return;
    FSourceList.clear();
    if (IKXTWain* t = KXGetTWain(); t && isGuiThread())
        t->GetSourceList(FSourceList, FShared, OwnerWindow());
    FSourceListFilled = true;
}

const std::vector<TW_IDENTITY>& TKXTWainParams::SourceList()
{
    FillSourceListData();
    return FSourceList;
}

int TKXTWainParams::SourceCount()
{
    FillSourceListData();
    return static_cast<int>(FSourceList.size());
}

std::string TKXTWainParams::SourceName(int Index)
{
    FillSourceListData();
    if (Index < 0 || Index >= static_cast<int>(FSourceList.size()))
        return "";
    return KXTWProductName(FSourceList[static_cast<size_t>(Index)]);
}

void TKXTWainParams::SetSelectedSource(int Value)
{
    if (Value == FSelectedSource)
        return;
    FSelectedSource = Value;
    FCapabilitiesRead = false;
    FillCapabilities();
}

namespace {

std::string Upper(const std::string& S) { return QString::fromStdString(S).toUpper().toStdString(); }

// An exact name (ignoring case) first, then the first name that begins with Name.
int FindByName(const std::vector<TW_IDENTITY>& List, const std::string& Name)
{
    const std::string u = Upper(Name);
    for (size_t i = 0; i < List.size(); ++i)
        if (Upper(KXTWProductName(List[i])) == u)
            return static_cast<int>(i);
    for (size_t i = 0; i < List.size(); ++i)
        if (Upper(KXTWProductName(List[i])).compare(0, u.size(), u) == 0)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

bool TKXTWainParams::SelectSourceByName(const std::string& Name)
{
    FillSourceListData();
    const int i = FindByName(FSourceList, Name);
    if (i < 0)
        return false;
    SetSelectedSource(i);
    return true;
}

int TKXTWainParams::GetDefaultSource()
{
    std::string name;
    if (IKXTWain* t = KXGetTWain(); t && isGuiThread())
        name = t->GetDefaultSource(FShared, OwnerWindow());
    FillSourceListData();
    const int i = FindByName(FSourceList, name);
    return i < 0 ? 0 : i;
}

// ---- capabilities ----

bool TKXTWainParams::ReadCapabilities(bool SetFirst)
{
    FCapabilitiesRead = true;
    IKXTWain* t = KXGetTWain();
    if (!t || !isGuiThread())
        return false;
    return t->GetCapabilities(this, FCapabilities, SetFirst, FShared, OwnerWindow());
}

void TKXTWainParams::FillCapabilities()
{
    if (!FCapabilitiesRead)
        ReadCapabilities(false);
}

bool TKXTWainParams::GetFromScanner() { return ReadCapabilities(false); }

bool TKXTWainParams::Update() { return ReadCapabilities(true); }

double TKXTWainParams::GetAcquireFrame(int Index)
{
    FillCapabilities();
    return Index >= 0 && Index < 4 ? FCapabilities.AcquireFrame[Index] : 0;
}

void TKXTWainParams::SetAcquireFrame(int Index, double Value)
{
    if (Index >= 0 && Index < 4)
        FCapabilities.AcquireFrame[Index] = Value;
}

// ---- log ----

std::string TKXTWainParams::GetLogFile()
{
    std::lock_guard<std::mutex> g(gLogLock);
    return kxgTWainLogName;
}

void TKXTWainParams::SetLogFile(const std::string& Name)
{
    std::lock_guard<std::mutex> g(gLogLock);
    if (gLogFile) {
        std::fclose(gLogFile);
        gLogFile = nullptr;
    }
    kxgTWainLogName = Name;
    if (Name.empty())
        return;
    gLogFile = std::fopen(Name.c_str(), "w");
    if (!gLogFile) {
        kxgTWainLogName.clear();
        throw EInOutError("Cannot create the scanner log \"" + Name + "\"");
    }
}
