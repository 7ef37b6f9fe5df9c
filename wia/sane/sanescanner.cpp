// The SANE provider's scanners: items, properties and transfers (see sanescanner.h).
#include "wia/sane/sanescanner.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QtGlobal>

#include "wia/sane/sanepage.h"
#include "wia/sane/scanprops.h"

namespace kxwiasane {

using namespace Kxwia;
using kxsane::TModeKind;
using kxsane::TSourceKind;

namespace {

// The scanners open in the process, by device name.
std::mutex gOpenLock;
std::map<std::string, std::weak_ptr<TScanner>>& OpenScanners()
{
    static std::map<std::string, std::weak_ptr<TScanner>> open;
    return open;
}

// Rows read at a time from the device: about this many bytes, a progress report each.
constexpr int64_t kReadChunkBytes = 256 * 1024;
// What a page's announced size reserves at most; the rest grows as rows come.
constexpr int64_t kReserveCap = int64_t(64) << 20;

constexpr uint32_t kReadOnly = WIA_PROP_READ | WIA_PROP_NONE;

int32_t SelectFlags(TSourceKind K)
{
    return K == TSourceKind::Flatbed ? FLATBED : K == TSourceKind::Feeder ? FEEDER : FEEDER | DUPLEX;
}

const char* KindName(TSourceKind K)
{
    return K == TSourceKind::Flatbed ? "Flatbed" : K == TSourceKind::Feeder ? "Feeder" : "Duplex";
}

TKXVariant Ints(std::vector<int64_t> V)
{
    TKXVariant r;
    r.Vt = VT_VECTOR | VT_I4;
    r.Ints = std::move(V);
    return r;
}

TKXVariant RangeOf(int64_t Min, int64_t Nominal, int64_t Max, int64_t Step) { return Ints({Min, Nominal, Max, Step}); }

TKXVariant ListOf(int64_t Nominal, const std::vector<int64_t>& Items)
{
    std::vector<int64_t> v{static_cast<int64_t>(Items.size()), Nominal};
    v.insert(v.end(), Items.begin(), Items.end());
    return Ints(std::move(v));
}

// A number written by the caller: an integer, or a finite real.
bool NumberOf(const TKXVariant& V, double& Out)
{
    if (V.IsInteger()) {
        Out = static_cast<double>(V.Int);
        return true;
    }
    if (V.Vt == VT_R8 && std::isfinite(V.Real)) {
        Out = V.Real;
        return true;
    }
    return false;
}

bool IntOf(const TKXVariant& V, int64_t& Out)
{
    double d = 0;
    if (!NumberOf(V, d) || d != std::floor(d) || std::fabs(d) > 2147483647.0)
        return false;
    Out = static_cast<int64_t>(d);
    return true;
}

// A device's number as a property's integer.
int64_t Whole(double V) { return std::isfinite(V) ? static_cast<int64_t>(std::nearbyint(std::clamp(V, -2147483648.0, 2147483647.0))) : 0; }

bool DeviceInfoId(PROPID Id)
{
    return Id == WIA_DIP_DEV_ID || Id == WIA_DIP_VEND_DESC || Id == WIA_DIP_DEV_DESC || Id == WIA_DIP_DEV_TYPE ||
           Id == WIA_DIP_PORT_NAME || Id == WIA_DIP_DEV_NAME || Id == WIA_DIP_SERVER_NAME ||
           Id == WIA_DIP_DRIVER_VERSION;
}

}  // namespace

TKXWiaProps DeviceInfoProps(const kxsane::TDeviceInfo& Info)
{
    std::string name = Info.Vendor;
    if (!Info.Model.empty())
        name += (name.empty() ? "" : " ") + Info.Model;
    if (name.empty())
        name = Info.Name;
    // SANE names a device "backend:where": the part after the backend says where it is.
    const size_t colon = Info.Name.find(':');
    const std::string port = colon == std::string::npos ? Info.Name : Info.Name.substr(colon + 1);
    return {{WIA_DIP_DEV_ID, TKXVariant::Str(Info.Name)},
            {WIA_DIP_VEND_DESC, TKXVariant::Str(Info.Vendor)},
            {WIA_DIP_DEV_DESC, TKXVariant::Str(Info.Model)},
            {WIA_DIP_DEV_TYPE, TKXVariant::I4(int64_t(StiDeviceTypeScanner) << 16)},
            {WIA_DIP_PORT_NAME, TKXVariant::Str(port)},
            {WIA_DIP_DEV_NAME, TKXVariant::Str(name)},
            {WIA_DIP_SERVER_NAME, TKXVariant::Str("local")},
            {WIA_DIP_DRIVER_VERSION, TKXVariant::Str(kxsane::Version())}};
}

// ---- opening ----

TScanner::TScanner(std::shared_ptr<TSaneSession> Session, kxsane::TDeviceInfo Info)
    : FSession(std::move(Session)), FInfo(std::move(Info))
{
}

TScanner::~TScanner()
{
    FDev.Close();
    // One that never opened was never listed (and goes while the list is locked).
    if (!FListed)
        return;
    std::lock_guard<std::mutex> g(gOpenLock);
    auto it = OpenScanners().find(FInfo.Name);
    if (it != OpenScanners().end() && it->second.expired())
        OpenScanners().erase(it);
}

std::shared_ptr<TScanner> TScanner::Open(std::shared_ptr<TSaneSession> Session, const kxsane::TDeviceInfo& Info)
{
    std::lock_guard<std::mutex> g(gOpenLock);
    if (auto it = OpenScanners().find(Info.Name); it != OpenScanners().end())
        if (std::shared_ptr<TScanner> s = it->second.lock())
            return s;
    if (!Session || !Session->Ok() || Info.Name.empty())
        return nullptr;
    std::shared_ptr<TScanner> s(new TScanner(std::move(Session), Info));
    if (!s->OpenDevice())
        return nullptr;
    OpenScanners()[Info.Name] = s;
    s->FListed = true;
    return s;
}

bool TScanner::OpenDevice()
{
    if (!FDev.Open(FInfo.Name)) {
        Fail("it could not be opened");
        return false;
    }
    const std::vector<std::string> names = FDev.Sources();
    for (TSourceKind k : {TSourceKind::Flatbed, TSourceKind::Feeder, TSourceKind::Duplex}) {
        const std::string n = kxsane::SourceFor(names, k);
        if (!n.empty())
            FSources.push_back({k, n});
    }
    // Without sources to choose from, the device is what its type says.
    if (FSources.empty())
        FSources.push_back({kxsane::HasWord(FInfo.Type, "sheetfed") ? TSourceKind::Feeder : TSourceKind::Flatbed, ""});
    FSelected = names.empty() ? FSources[0].Kind : kxsane::SourceKind(FDev.GetString("source"));
    if (!HasKind(FSelected))
        FSelected = FSources[0].Kind;
    FNominalSelected = FSelected;
    FFormat.assign(static_cast<size_t>(ItemCount()), WiaImgFmt_MEMORYBMP);
    FTymed.assign(static_cast<size_t>(ItemCount()), TYMED_CALLBACK);
    FDev.GetNumber(FDev.ResolutionOption(false), FNominal.XRes);
    FDev.GetNumber(FDev.ResolutionOption(true), FNominal.YRes);
    FDev.GetNumber("brightness", FNominal.Brightness);
    FDev.GetNumber("contrast", FNominal.Contrast);
    DataType(FNominal.DataType);
    return true;
}

void TScanner::Fail(const std::string& What) const { qWarning("Scanner %s: %s", FInfo.Name.c_str(), What.c_str()); }

// ---- items ----

int32_t TScanner::ItemType(int Item) const
{
    return Item == 0 ? WiaItemTypeFolder | WiaItemTypeRoot | WiaItemTypeDevice | WiaItemTypeImage
                     : WiaItemTypeImage | WiaItemTypeFile;
}

std::string TScanner::ItemName(int Item) const
{
    return Item <= 0 || Item >= ItemCount() ? "Root" : KindName(FSources[static_cast<size_t>(Item - 1)].Kind);
}

TSourceKind TScanner::KindOf(int Item) const
{
    return Item <= 0 || Item >= ItemCount() ? FSelected : FSources[static_cast<size_t>(Item - 1)].Kind;
}

bool TScanner::HasKind(TSourceKind Kind) const
{
    return std::any_of(FSources.begin(), FSources.end(), [&](const TSource& S) { return S.Kind == Kind; });
}

bool TScanner::SelectSource(TSourceKind Kind)
{
    for (const TSource& s : FSources)
        if (s.Kind == Kind)
            return s.Name.empty() || FDev.GetString("source") == s.Name || FDev.SetString("source", s.Name);
    return false;
}

// ---- option-backed properties ----

bool TScanner::DataType(int32_t& Value) const
{
    const std::string mode = FDev.GetString("mode");
    if (mode.empty())
        return false;
    double depth = 8;
    FDev.GetNumber("depth", depth);
    switch (kxsane::ModeKind(mode)) {
    case TModeKind::Colour: Value = WIA_DATA_COLOR; return true;
    case TModeKind::Grey: Value = depth == 1 ? WIA_DATA_THRESHOLD : WIA_DATA_GRAYSCALE; return true;
    case TModeKind::LineArt: Value = WIA_DATA_THRESHOLD; return true;
    case TModeKind::Halftone: Value = WIA_DATA_DITHER; return true;
    default: return false;
    }
}

// The bits a pixel of the pages: 16-bit samples go out as 8, so their depth is not offered.
bool TScanner::Depth(int32_t& Value) const
{
    int32_t type = 0;
    if (!DataType(type))
        return false;
    double depth = 8;
    FDev.GetNumber("depth", depth);
    Value = type == WIA_DATA_COLOR ? static_cast<int32_t>(depth) * 3
            : type == WIA_DATA_GRAYSCALE ? static_cast<int32_t>(depth)
                                         : 1;
    return true;
}

std::vector<int32_t> TScanner::DataTypes() const
{
    kxsane::TAllowed modes = FDev.Allowed("mode");
    if (modes.Kind != kxsane::TAllowed::NameList)
        modes.Names = {FDev.GetString("mode")};
    const kxsane::TAllowed depths = FDev.Allowed("depth");
    const bool oneBit = std::find(depths.Numbers.begin(), depths.Numbers.end(), 1.0) != depths.Numbers.end();
    std::vector<int32_t> out;
    for (const std::string& m : modes.Names) {
        switch (kxsane::ModeKind(m)) {
        case TModeKind::Colour: out.push_back(WIA_DATA_COLOR); break;
        case TModeKind::Grey:
            out.push_back(WIA_DATA_GRAYSCALE);
            if (oneBit)
                out.push_back(WIA_DATA_THRESHOLD);
            break;
        case TModeKind::LineArt: out.push_back(WIA_DATA_THRESHOLD); break;
        case TModeKind::Halftone: out.push_back(WIA_DATA_DITHER); break;
        default: break;
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

HRESULT TScanner::SetDataType(int32_t Value)
{
    const std::vector<int32_t> types = DataTypes();
    if (std::find(types.begin(), types.end(), Value) == types.end())
        return E_INVALIDARG;
    kxsane::TAllowed modes = FDev.Allowed("mode");
    if (modes.Kind != kxsane::TAllowed::NameList)
        modes.Names = {FDev.GetString("mode")};
    auto modeOf = [&](TModeKind K) {
        for (const std::string& m : modes.Names)
            if (kxsane::ModeKind(m) == K)
                return m;
        return std::string();
    };
    // Black and white from a grey mode of one bit where the device has no line-art mode.
    std::string mode = modeOf(Value == WIA_DATA_COLOR       ? TModeKind::Colour
                              : Value == WIA_DATA_GRAYSCALE ? TModeKind::Grey
                              : Value == WIA_DATA_DITHER    ? TModeKind::Halftone
                                                            : TModeKind::LineArt);
    const bool greyBits = Value == WIA_DATA_THRESHOLD && mode.empty();
    if (greyBits)
        mode = modeOf(TModeKind::Grey);
    if (mode.empty() || (FDev.GetString("mode") != mode && !FDev.SetString("mode", mode)))
        return E_INVALIDARG;
    double depth = 0;
    if (FDev.GetNumber("depth", depth)) {
        if (greyBits && depth != 1 && !FDev.SetNumber("depth", 1))
            return E_INVALIDARG;
        // Colour and grey of one bit have no transfer form.
        if ((Value == WIA_DATA_COLOR || Value == WIA_DATA_GRAYSCALE) && depth == 1 && !FDev.SetNumber("depth", 8))
            return E_INVALIDARG;
    }
    return S_OK;
}

int64_t TScanner::TAxis::ToPixels(double Length) const
{
    const double px = Pixels ? Length : Length / 25.4 * Dpi;
    return std::isfinite(px) ? static_cast<int64_t>(std::floor(std::clamp(px + 1e-6, 0.0, 2147483647.0))) : 0;
}

double TScanner::TAxis::FromPixels(int64_t Px) const
{
    // A little over the pixel's edge, so that the device's fixed-point mm count it whole.
    return Pixels ? static_cast<double>(Px) : static_cast<double>(Px) * 25.4 / Dpi + 1e-4;
}

bool TScanner::Axis(bool Y, TAxis& A) const
{
    const char* tl = Y ? "tl-y" : "tl-x";
    const char* br = Y ? "br-y" : "br-x";
    const SANE_Option_Descriptor* d = FDev.Option(br);
    if (!d || !FDev.GetNumber(tl, A.Start) || !FDev.GetNumber(br, A.End))
        return false;
    A.Pixels = d->unit == SANE_UNIT_PIXEL;
    if (!A.Pixels && (d->unit != SANE_UNIT_MM || !FDev.GetNumber(FDev.ResolutionOption(Y), A.Dpi) || !(A.Dpi > 0)))
        return false;
    const kxsane::TAllowed start = FDev.Allowed(tl), end = FDev.Allowed(br);
    A.Origin = start.Kind == kxsane::TAllowed::Range ? start.Min : 0;
    A.Max = end.Kind == kxsane::TAllowed::Range ? end.Max : A.End;
    return A.Max > A.Origin;
}

HRESULT TScanner::SetArea(bool Y, bool Extent, int64_t Value)
{
    TAxis a;
    if (!Axis(Y, a))
        return E_INVALIDARG;
    const int64_t bed = a.ToPixels(a.Max - a.Origin), pos = a.ToPixels(a.Start - a.Origin);
    const char* tl = Y ? "tl-y" : "tl-x";
    const char* br = Y ? "br-y" : "br-x";
    if (Extent) {
        if (Value < 1 || Value > bed - pos)
            return E_INVALIDARG;
        return FDev.SetNumber(br, std::min(a.Start + a.FromPixels(Value), a.Max)) ? S_OK : E_INVALIDARG;
    }
    // A new position keeps the extent, as far as the bed reaches.
    if (Value < 0 || Value >= bed)
        return E_INVALIDARG;
    const double start = std::min(a.Origin + a.FromPixels(Value), a.Max);
    const double end = std::min(start + (a.End - a.Start), a.Max);
    return FDev.SetNumber(tl, start) && FDev.SetNumber(br, end) ? S_OK : E_INVALIDARG;
}

bool TScanner::NumberAttributes(const char* Option, double Nominal, uint32_t& Flags, TKXVariant& Values) const
{
    const SANE_Option_Descriptor* d = FDev.Option(Option);
    if (!d)
        return false;
    const kxsane::TAllowed a = kxsane::AllowedOf(*d);
    Flags = SANE_OPTION_IS_SETTABLE(d->cap) ? WIA_PROP_READ | WIA_PROP_WRITE : WIA_PROP_READ;
    if (a.Kind == kxsane::TAllowed::Range) {
        Flags |= WIA_PROP_RANGE;
        Values = RangeOf(Whole(std::ceil(a.Min)), Whole(Nominal), Whole(std::floor(a.Max)),
                         std::max<int64_t>(1, Whole(a.Step)));
    } else if (a.Kind == kxsane::TAllowed::NumberList) {
        Flags |= WIA_PROP_LIST;
        std::vector<int64_t> items;
        for (double v : a.Numbers)
            if (std::find(items.begin(), items.end(), Whole(v)) == items.end())
                items.push_back(Whole(v));
        Values = ListOf(Whole(Nominal), items);
    } else {
        Flags |= WIA_PROP_NONE;
        Values = Ints({});
    }
    return true;
}

HRESULT TScanner::SetAllowedNumber(const char* Option, const TKXVariant& Value)
{
    double v = 0;
    if (!NumberOf(Value, v))
        return E_INVALIDARG;
    const kxsane::TAllowed a = FDev.Allowed(Option);
    if (a.Kind == kxsane::TAllowed::Range && (v < a.Min - 1e-9 || v > a.Max + 1e-9))
        return E_INVALIDARG;
    if (a.Kind == kxsane::TAllowed::NumberList) {
        // The caller's whole number stands for the device's value nearest it.
        auto it = std::find_if(a.Numbers.begin(), a.Numbers.end(), [&](double N) { return Whole(N) == Whole(v); });
        if (it == a.Numbers.end())
            return E_INVALIDARG;
        v = *it;
    }
    return FDev.SetNumber(Option, v) ? S_OK : E_INVALIDARG;
}

// ---- properties ----

bool TScanner::Read(int Item, PROPID Id, TKXVariant& Value)
{
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (Item < 0 || Item >= ItemCount())
        return false;
    const bool root = Item == 0;
    const size_t i = static_cast<size_t>(Item);
    if (DeviceInfoId(Id)) {
        if (!root)
            return false;
        for (auto& p : DeviceInfoProps(FInfo))
            if (p.first == Id)
                Value = p.second;
        return true;
    }
    double v = 0;
    int32_t n = 0;
    TAxis a;
    switch (Id) {
    case WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES: {
        if (!root)
            return false;
        int32_t caps = 0;
        for (const TSource& s : FSources)
            caps |= s.Kind == TSourceKind::Flatbed ? FLAT : s.Kind == TSourceKind::Feeder ? FEED : FEED | DUP;
        Value = TKXVariant::I4(caps);
        return true;
    }
    case WIA_DPS_DOCUMENT_HANDLING_STATUS: {
        if (!root)
            return false;
        // Paper in the feeder, where the device can tell; an open cover on the way of the
        // paper of the source selected.
        double loaded = 1, cover = 0;
        FDev.GetNumber("page-loaded", loaded);
        FDev.GetNumber("cover-open", cover);
        int32_t status = 0;
        for (const TSource& s : FSources)
            status |= s.Kind == TSourceKind::Flatbed ? FLAT_READY
                      : loaded == 0                  ? 0
                      : s.Kind == TSourceKind::Feeder ? FEED_READY
                                                      : FEED_READY | DUP_READY;
        if (cover != 0)
            status |= FSelected == TSourceKind::Flatbed ? FLAT_COVER_UP : PATH_COVER_UP;
        Value = TKXVariant::I4(status);
        return true;
    }
    case WIA_DPS_DOCUMENT_HANDLING_SELECT: Value = TKXVariant::I4(SelectFlags(KindOf(Item))); return true;
    case WIA_DPS_PAGES:
        if (!root)
            return false;
        Value = TKXVariant::I4(FPages);
        return true;
    case WIA_IPA_ITEM_NAME: Value = TKXVariant::Str(ItemName(Item)); return true;
    case WIA_IPA_FULL_ITEM_NAME:
        Value = TKXVariant::Str(FInfo.Name + "\\Root" + (root ? "" : "\\" + ItemName(Item)));
        return true;
    case WIA_IPA_ITEM_FLAGS: Value = TKXVariant::I4(ItemType(Item)); return true;
    case WIA_IPA_DATATYPE:
        if (!DataType(n))
            return false;
        Value = TKXVariant::I4(n);
        return true;
    case WIA_IPA_DEPTH:
        if (!Depth(n))
            return false;
        Value = TKXVariant::I4(n);
        return true;
    case WIA_IPA_PREFERRED_FORMAT: Value = TKXVariant::Clsid(WiaImgFmt_MEMORYBMP); return true;
    case WIA_IPA_FORMAT: Value = TKXVariant::Clsid(FFormat[i]); return true;
    case WIA_IPA_TYMED: Value = TKXVariant::I4(FTymed[i]); return true;
    case WIA_IPS_XRES:
    case WIA_IPS_YRES:
        if (!FDev.GetNumber(FDev.ResolutionOption(Id == WIA_IPS_YRES), v))
            return false;
        Value = TKXVariant::I4(Whole(v));
        return true;
    case WIA_IPS_XPOS:
    case WIA_IPS_YPOS:
    case WIA_IPS_XEXTENT:
    case WIA_IPS_YEXTENT: {
        const bool y = Id == WIA_IPS_YPOS || Id == WIA_IPS_YEXTENT;
        if (!Axis(y, a))
            return false;
        const bool extent = Id == WIA_IPS_XEXTENT || Id == WIA_IPS_YEXTENT;
        Value = TKXVariant::I4(extent ? a.ToPixels(a.End - a.Start) : a.ToPixels(a.Start - a.Origin));
        return true;
    }
    case WIA_IPS_BRIGHTNESS:
    case WIA_IPS_CONTRAST:
        if (!FDev.GetNumber(Id == WIA_IPS_BRIGHTNESS ? "brightness" : "contrast", v))
            return false;
        Value = TKXVariant::I4(Whole(v));
        return true;
    default: return false;
    }
}

HRESULT TScanner::Write(int Item, PROPID Id, const TKXVariant& Value)
{
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (Item < 0 || Item >= ItemCount())
        return E_INVALIDARG;
    const bool root = Item == 0;
    const size_t i = static_cast<size_t>(Item);
    int64_t n = 0;
    switch (Id) {
    case WIA_DPS_DOCUMENT_HANDLING_SELECT: {
        if (!root || !IntOf(Value, n))
            return E_INVALIDARG;
        const TSourceKind k = (n & DUPLEX) ? TSourceKind::Duplex
                              : (n & FEEDER) ? TSourceKind::Feeder
                                             : TSourceKind::Flatbed;
        if (!(n & (DUPLEX | FEEDER | FLATBED)) || !HasKind(k) || !SelectSource(k))
            return E_INVALIDARG;
        FSelected = k;
        return S_OK;
    }
    case WIA_DPS_PAGES:
        if (!root || !IntOf(Value, n) || n < 0 || n > kMaxPages)
            return E_INVALIDARG;
        FPages = static_cast<int32_t>(n);
        return S_OK;
    case WIA_IPA_DATATYPE: return IntOf(Value, n) ? SetDataType(static_cast<int32_t>(n)) : E_INVALIDARG;
    case WIA_IPA_DEPTH: {
        int32_t type = 0, cur = 0;
        if (!IntOf(Value, n) || !DataType(type) || !Depth(cur))
            return E_INVALIDARG;
        // One depth a data type: 8-bit samples, or one bit.
        const int32_t allowed = type == WIA_DATA_COLOR ? 24 : type == WIA_DATA_GRAYSCALE ? 8 : 1;
        if (n != allowed)
            return E_INVALIDARG;
        return cur == allowed || FDev.SetNumber("depth", allowed == 24 ? 8 : allowed) ? S_OK : E_INVALIDARG;
    }
    case WIA_IPA_FORMAT:
        if (Value.Vt != VT_CLSID || !PageFormatKnown(Value.Guid))
            return E_INVALIDARG;
        FFormat[i] = Value.Guid;
        return S_OK;
    case WIA_IPA_TYMED:
        if (!IntOf(Value, n) || (n != TYMED_CALLBACK && n != TYMED_MULTIPAGE_CALLBACK))
            return E_INVALIDARG;
        FTymed[i] = static_cast<int32_t>(n);
        return S_OK;
    case WIA_IPS_XRES:
    case WIA_IPS_YRES: return SetAllowedNumber(FDev.ResolutionOption(Id == WIA_IPS_YRES), Value);
    case WIA_IPS_XPOS:
    case WIA_IPS_YPOS:
    case WIA_IPS_XEXTENT:
    case WIA_IPS_YEXTENT:
        if (!IntOf(Value, n))
            return E_INVALIDARG;
        return SetArea(Id == WIA_IPS_YPOS || Id == WIA_IPS_YEXTENT, Id == WIA_IPS_XEXTENT || Id == WIA_IPS_YEXTENT, n);
    case WIA_IPS_BRIGHTNESS: return SetAllowedNumber("brightness", Value);
    case WIA_IPS_CONTRAST: return SetAllowedNumber("contrast", Value);
    default: return E_INVALIDARG;
    }
}

bool TScanner::Attributes(int Item, PROPID Id, uint32_t& Flags, TKXVariant& Values)
{
    std::lock_guard<std::recursive_mutex> g(Lock);
    TKXVariant current;
    if (!Read(Item, Id, current))
        return false;
    const bool root = Item == 0;
    Flags = kReadOnly;
    Values = Ints({});
    int32_t n = 0;
    TAxis a;
    switch (Id) {
    case WIA_DPS_DOCUMENT_HANDLING_SELECT:
        if (root) {
            int32_t valid = 0;
            for (const TSource& s : FSources)
                valid |= SelectFlags(s.Kind);
            Flags = WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_FLAG;
            Values = Ints({SelectFlags(FNominalSelected), valid});
        }
        return true;
    case WIA_DPS_PAGES:
        Flags = WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_RANGE;
        Values = RangeOf(0, 1, kMaxPages, 1);
        return true;
    case WIA_IPA_DATATYPE: {
        std::vector<int64_t> items;
        for (int32_t t : DataTypes())
            items.push_back(t);
        Flags = WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_LIST;
        Values = ListOf(FNominal.DataType >= 0 ? FNominal.DataType : current.Int, items);
        return true;
    }
    case WIA_IPA_DEPTH:
        DataType(n);
        n = n == WIA_DATA_COLOR ? 24 : n == WIA_DATA_GRAYSCALE ? 8 : 1;
        Flags = WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_LIST;
        Values = ListOf(n, {n});
        return true;
    case WIA_IPA_FORMAT:
        Flags = WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_LIST;
        Values = TKXVariant();
        Values.Vt = VT_VECTOR | VT_CLSID;
        Values.Guids = {WiaImgFmt_MEMORYBMP, WiaImgFmt_BMP, WiaImgFmt_JPEG};
        return true;
    case WIA_IPA_TYMED:
        Flags = WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_LIST;
        Values = ListOf(TYMED_CALLBACK, {TYMED_CALLBACK, TYMED_MULTIPAGE_CALLBACK});
        return true;
    case WIA_IPS_XRES:
    case WIA_IPS_YRES:
        return NumberAttributes(FDev.ResolutionOption(Id == WIA_IPS_YRES), Id == WIA_IPS_YRES ? FNominal.YRes : FNominal.XRes,
                                Flags, Values);
    case WIA_IPS_XPOS:
    case WIA_IPS_YPOS:
    case WIA_IPS_XEXTENT:
    case WIA_IPS_YEXTENT: {
        const bool y = Id == WIA_IPS_YPOS || Id == WIA_IPS_YEXTENT;
        Axis(y, a);
        const int64_t bed = a.ToPixels(a.Max - a.Origin);
        Flags = WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_RANGE;
        Values = Id == WIA_IPS_XPOS || Id == WIA_IPS_YPOS ? RangeOf(0, 0, bed - 1, 1) : RangeOf(1, bed, bed, 1);
        return true;
    }
    case WIA_IPS_BRIGHTNESS: return NumberAttributes("brightness", FNominal.Brightness, Flags, Values);
    case WIA_IPS_CONTRAST: return NumberAttributes("contrast", FNominal.Contrast, Flags, Values);
    default: return true;  // read only
    }
}

// ---- transfer ----

namespace {

HRESULT Call(IWiaDataCallback* C, int32_t Message, int32_t Status, int32_t Percent, int64_t Offset, size_t Length,
             uint8_t* Buffer)
{
    // Anything but S_OK ends the transfer.
    return C->BandedDataCallback(Message, Status, Percent, static_cast<int32_t>(Offset),
                                 static_cast<int32_t>(Length), 0, 0, Buffer) == S_OK
               ? S_OK
               : S_FALSE;
}

constexpr int32_t IT_STATUS_TRANSFER_FROM_DEVICE = 1;
constexpr int32_t IT_STATUS_TRANSFER_TO_CLIENT = 4;

}  // namespace

HRESULT TScanner::Transfer(int Item, const WIA_DATA_TRANSFER_INFO& Info, IWiaDataCallback* Callback)
{
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (!Callback || Item < 0 || Item >= ItemCount())
        return E_INVALIDARG;
    const TSourceKind kind = KindOf(Item);
    if (!SelectSource(kind)) {
        Fail(std::string("its source for the ") + KindName(kind) + " could not be selected");
        return E_FAIL;
    }
    const size_t item = static_cast<size_t>(Item);
    // Pages follow one another from a feeder only, and only on the multi-page medium.
    const int limit = FTymed[item] == TYMED_MULTIPAGE_CALLBACK && kind != TSourceKind::Flatbed
                          ? (FPages == 0 ? kMaxPages : FPages)
                          : 1;
    const GUID format = FFormat[item];
    const size_t band = Info.ulBufferSize >= 1024 && Info.ulBufferSize <= (16u << 20) ? Info.ulBufferSize : 65536;
    if (!FDev.Start()) {
        const SANE_Status st = FDev.LastStatus();
        const SANE_Parameters& p = FDev.Params();
        Fail(st == SANE_STATUS_NO_DOCS ? std::string("the feeder is empty")
             : st == SANE_STATUS_INVAL
                 ? "its pages are refused: frame format " + std::to_string(p.format) + ", " + std::to_string(p.depth) +
                       " bits a sample, " + std::to_string(p.pixels_per_line) + " pixels and " +
                       std::to_string(p.bytes_per_line) + " bytes a row"
                 : "the scan did not start: " + kxsane::StatusText(st));
        return E_FAIL;
    }
    try {
        return TransferPages(limit, format, band, Callback);
    } catch (...) {
        FDev.Cancel();
        Fail("the transfer failed: out of memory");
        return E_FAIL;
    }
}

HRESULT TScanner::TransferPages(int Limit, const GUID& Format, size_t Band, IWiaDataCallback* Callback)
{
    std::vector<uint8_t> buffer(Band);
    TRawPage page;
    for (int n = 1;; ++n) {
        HRESULT hr = ReadPage(page, Callback);
        bool more = false;
        SANE_Status next = SANE_STATUS_NO_DOCS;
        if (hr == S_OK && n < Limit) {
            // The next page starts before this one is handed over: it says which message
            // ends this one.
            more = FDev.NextPage();
            next = FDev.LastStatus();
        }
        if (hr == S_OK)
            hr = SendPage(page, Format, n - 1, more, Callback, buffer);
        if (hr != S_OK || !more) {
            FDev.Cancel();
            if (hr == S_OK && n == kMaxPages)
                Fail("the feeder stopped after " + std::to_string(n) + " pages, the most one transfer takes");
            if (hr == S_OK && n < Limit && next != SANE_STATUS_NO_DOCS) {
                Fail("the next page did not start: " + kxsane::StatusText(next));
                return E_FAIL;
            }
            return hr;
        }
    }
}

HRESULT TScanner::ReadPage(TRawPage& Page, IWiaDataCallback* Callback)
{
    const SANE_Parameters& p = FDev.Params();
    Page.Params = p;
    Page.XRes = FDev.XResolution();
    Page.YRes = FDev.YResolution();
    Page.Rows.clear();
    Page.Height = 0;
    const int64_t bpl = p.bytes_per_line;
    const std::string size = std::to_string(p.pixels_per_line) + " x " + std::to_string(p.lines) + " pixels";
    if (p.lines > 0 && p.lines > kMaxPageBytes / bpl) {
        Fail("a page of " + size + " is refused: larger than 2 GiB");
        return E_FAIL;
    }
    if (p.lines > 0)
        Page.Rows.reserve(static_cast<size_t>(std::min(p.lines * bpl, kReserveCap)));
    const int chunk = static_cast<int>(std::max<int64_t>(1, kReadChunkBytes / bpl));
    while (!FDev.PageDone()) {
        const int64_t have = static_cast<int64_t>(Page.Rows.size());
        const int rows = static_cast<int>(std::min<int64_t>(chunk, (kMaxPageBytes - have) / bpl));
        if (rows <= 0) {
            Fail("a page of " + std::to_string(p.pixels_per_line) + " pixels a row is refused: longer than 2 GiB");
            return E_FAIL;
        }
        Page.Rows.resize(static_cast<size_t>(have + rows * bpl));
        const int got = FDev.ReadRows(Page.Rows.data() + have, rows);
        Page.Rows.resize(static_cast<size_t>(have + got * bpl));
        const int percent = p.lines > 0 ? static_cast<int>(std::min<int64_t>(100, int64_t(FDev.RowsRead()) * 100 / p.lines)) : 0;
        if (Call(Callback, IT_MSG_STATUS, IT_STATUS_TRANSFER_FROM_DEVICE, percent, 0, 0, nullptr) != S_OK)
            return S_FALSE;
    }
    Page.Height = FDev.RowsRead();
    if (FDev.LastStatus() != SANE_STATUS_EOF) {
        Fail("the scan stopped: " + kxsane::StatusText(FDev.LastStatus()));
        return E_FAIL;
    }
    if (Page.Height == 0) {
        Fail("the device sent a page without rows");
        return E_FAIL;
    }
    return S_OK;
}

HRESULT TScanner::SendPage(const TRawPage& Page, const GUID& Format, int Index, bool More, IWiaDataCallback* Callback,
                           std::vector<uint8_t>& Buffer)
{
    TPageBytes bytes(Page, Format);
    if (!bytes.Ok()) {
        Fail("a page could not be sent: " + bytes.Error());
        return E_FAIL;
    }
    WIA_DATA_CALLBACK_HEADER h{};
    h.lSize = sizeof h;
    h.guidFormatID = Format;
    h.lBufferSize = static_cast<int32_t>(bytes.Size());
    h.lPageCount = Index;
    if (Call(Callback, IT_MSG_DATA_HEADER, IT_STATUS_TRANSFER_TO_CLIENT, 0, 0, sizeof h, reinterpret_cast<uint8_t*>(&h)) !=
        S_OK)
        return S_FALSE;
    int64_t at = 0;
    for (size_t k; (k = bytes.Next(Buffer.data(), Buffer.size())) > 0;) {
        const int percent = static_cast<int>((at + static_cast<int64_t>(k)) * 100 / bytes.Size());
        if (Call(Callback, IT_MSG_DATA, IT_STATUS_TRANSFER_TO_CLIENT, percent, at, k, Buffer.data()) != S_OK)
            return S_FALSE;
        at += static_cast<int64_t>(k);
    }
    return Call(Callback, More ? IT_MSG_NEW_PAGE : IT_MSG_TERMINATION, IT_STATUS_TRANSFER_TO_CLIENT, 100, 0, 0, nullptr);
}

}  // namespace kxwiasane
