// A simulated image-acquisition provider for the tests: its devices, items, pages, dialog
// answers and faults come from a scenario file (KX_WIA_SIM_SCENARIO, read when a device
// manager is made). Camera captures announce their item from a thread of their own after
// a delay; one trace line is written per call that matters (KX_WIA_SIM_TRACE).
//
// Scenario lines (# starts a comment); item paths are names joined by '/':
//   device scanner|camera|video ID NAME...   a device; the lines below belong to it
//   item PATH image|folder [file=FORMAT:FILE] [thumb=WxH]   an item below the root
//   page flatbed|feeder FORMAT FILE           a scanner page (FORMAT: bmp memorybmp jpeg
//                                              tiff png gif)
//   capture FORMAT FILE [delay=MS] [return]   what TAKE_PICTURE makes (an item "Picture N";
//                                              ITEM_CREATED after MS, or the item returned)
//   prop PATH|root ID i4|str|guid|bytes|words VALUES...   a property value
//   attr ID range|list|listguid|flag|none [cacheable] VALUES...   allowed values (any item)
//   band BYTES                                 data bytes per callback
//   refuse512                                  the multi-page medium is refused
//   selectdialog ID|cancel                     the device dialog's answer
//   acquiredialog PATH[;PATH...]|cancel        the acquisition dialog's answer
//   bad KIND                                   shortheader databeforeheader negativelength
//                                              nullbuffer hugeheader cycle endless thumbshort
//                                              thumbhuge thumbnegative thumbscalar
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "acquire/wia/wiaproviderkit.h"

#define KX_EXPORT extern "C" __attribute__((visibility("default")))

using namespace Kxwia;

namespace {

struct TSimDevice;

struct TSimItem {
    std::string Name;
    int32_t Type = WiaItemTypeImage | WiaItemTypeFile;
    std::map<PROPID, TKXVariant> Props;
    std::vector<std::shared_ptr<TSimItem>> Children;
    TSimItem* Parent = nullptr;
    TSimDevice* Device = nullptr;
    std::string Format, File;  // the item's own page, when it has one
};

struct TSimPage {
    std::string Format, File;
};

struct TSimDevice {
    std::string Id, Name;
    int Kind = StiDeviceTypeScanner;
    std::shared_ptr<TSimItem> Root;
    std::vector<TSimPage> Flatbed, Feeder;
    TSimPage Capture;
    int CaptureDelay = 300;
    bool CaptureReturns = false;
    int Captures = 0;
};

struct TSim {
    std::recursive_mutex Lock;
    std::vector<std::unique_ptr<TSimDevice>> Devices;
    std::map<PROPID, std::pair<uint32_t, TKXVariant>> Attrs;
    size_t Band = 65536;
    bool Refuse512 = false;
    std::string SelectAnswer = "cancel", AcquireAnswer = "cancel";
    std::set<std::string> Bad;
    std::string TracePath;
    // Event registrations, and the threads that fire captures' events.
    TKXWiaEventRegistry Events;
    std::vector<std::thread> Threads;
};

TSim& S()
{
    static TSim s;
    return s;
}

void Trace(const std::string& Line)
{
    std::lock_guard<std::recursive_mutex> g(S().Lock);
    if (S().TracePath.empty())
        return;
    std::ofstream(S().TracePath, std::ios::app) << Line << "\n";
}

std::string HrText(HRESULT Hr) { return Hr == S_OK ? "S_OK" : Hr == S_FALSE ? "S_FALSE" : "E_FAIL"; }

std::string ValueText(const TKXVariant& V)
{
    switch (V.Vt) {
    case VT_I4: return std::to_string(V.Int);
    case VT_BSTR: return "\"" + V.Text + "\"";
    case VT_CLSID: return GUIDToString(V.Guid);
    default: return "vt" + std::to_string(V.Vt);
    }
}

std::vector<uint8_t> ReadFile(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

GUID FormatGUID(const std::string& F)
{
    if (F == "bmp")
        return WiaImgFmt_BMP;
    if (F == "memorybmp")
        return WiaImgFmt_MEMORYBMP;
    if (F == "jpeg")
        return WiaImgFmt_JPEG;
    if (F == "tiff")
        return WiaImgFmt_TIFF;
    if (F == "gif")
        return WiaImgFmt_GIF;
    return WiaImgFmt_PNG;
}

template <class I>
using TSimObject = TKXWiaObject<I>;

// ---- properties ----

class TSimStorage final : public TSimObject<IWiaPropertyStorage> {
public:
    explicit TSimStorage(std::shared_ptr<TSimItem> Item) : FItem(std::move(Item)) {}

    HRESULT ReadMultiple(const std::vector<PROPID>& Ids, std::vector<TKXVariant>& Values) override
    {
        std::lock_guard<std::recursive_mutex> g(S().Lock);
        Values.clear();
        bool any = false;
        for (PROPID id : Ids) {
            auto it = FItem->Props.find(id);
            Values.push_back(it == FItem->Props.end() ? TKXVariant() : it->second);
            any |= it != FItem->Props.end();
        }
        return any ? S_OK : S_FALSE;
    }
    HRESULT WriteMultiple(const std::vector<PROPID>& Ids, const std::vector<TKXVariant>& Values, PROPID) override
    {
        std::lock_guard<std::recursive_mutex> g(S().Lock);
        HRESULT hr = S_OK;
        for (size_t i = 0; i < Ids.size() && i < Values.size(); ++i) {
            if (Ids[i] == WIA_IPA_TYMED && S().Refuse512 && Values[i].Vt == VT_I4 && Values[i].Int == TYMED_MULTIPAGE_CALLBACK)
                hr = E_FAIL;
            else
                FItem->Props[Ids[i]] = Values[i];
            Trace("WRITE " + FItem->Name + " " + std::to_string(Ids[i]) + " " + ValueText(Values[i]) + " " + HrText(hr));
        }
        return hr;
    }
    HRESULT GetPropertyAttributes(const std::vector<PROPID>& Ids, std::vector<uint32_t>& Flags,
                                  std::vector<TKXVariant>& Values) override
    {
        std::lock_guard<std::recursive_mutex> g(S().Lock);
        Flags.clear();
        Values.clear();
        for (PROPID id : Ids) {
            auto it = S().Attrs.find(id);
            if (it == S().Attrs.end())
                return E_FAIL;
            Flags.push_back(it->second.first);
            Values.push_back(it->second.second);
        }
        return S_OK;
    }

private:
    std::shared_ptr<TSimItem> FItem;
};

// ---- transfer ----

class TSimTransfer final : public TSimObject<IWiaDataTransfer> {
public:
    explicit TSimTransfer(std::shared_ptr<TSimItem> Item) : FItem(std::move(Item)) {}

    HRESULT idtGetBandedData(WIA_DATA_TRANSFER_INFO* Info, IWiaDataCallback* Callback) override
    {
        if (!Info || !Callback || Info->ulSize != sizeof(WIA_DATA_TRANSFER_INFO))
            return E_INVALIDARG;
        std::vector<TSimPage> pages;
        int64_t tymed = TYMED_CALLBACK;
        std::set<std::string> bad;
        size_t band;
        {
            std::lock_guard<std::recursive_mutex> g(S().Lock);
            bad = S().Bad;
            band = S().Band ? S().Band : 1;
            if (auto t = FItem->Props.find(WIA_IPA_TYMED); t != FItem->Props.end())
                tymed = t->second.Int;
            TSimDevice* d = FItem->Device;
            if (!FItem->File.empty()) {
                pages.push_back({FItem->Format, FItem->File});
            } else if (d) {
                int64_t handling = 0, count = 0;
                if (auto h = d->Root->Props.find(WIA_DPS_DOCUMENT_HANDLING_SELECT); h != d->Root->Props.end())
                    handling = h->second.Int;
                if (auto c = d->Root->Props.find(WIA_DPS_PAGES); c != d->Root->Props.end())
                    count = c->second.Int;
                const std::vector<TSimPage>& src = handling == 1 ? d->Feeder : d->Flatbed;
                size_t n = tymed == TYMED_MULTIPAGE_CALLBACK ? src.size() : std::min<size_t>(1, src.size());
                if (tymed == TYMED_MULTIPAGE_CALLBACK && count > 0)
                    n = std::min(n, static_cast<size_t>(count));
                pages.assign(src.begin(), src.begin() + static_cast<long>(n));
            }
        }
        Trace("XFER " + FItem->Name + " " + std::to_string(tymed) + " " + std::to_string(pages.size()));
        std::vector<std::vector<uint8_t>> data;
        size_t total = 0;
        for (const TSimPage& p : pages) {
            std::vector<uint8_t> d = ReadFile(p.File);
            if (p.Format == "memorybmp" && d.size() >= 14)
                d.erase(d.begin(), d.begin() + 14);
            total += d.size();
            data.push_back(std::move(d));
        }
        size_t sent = 0;
        auto percent = [&] { return total ? static_cast<int32_t>(sent * 100 / total) : 100; };
        auto call = [&](int32_t Msg, int32_t Len, uint8_t* Buf) {
            return Callback->BandedDataCallback(Msg, 0, percent(), 0, Len, 0, 0, Buf);
        };
        HRESULT hr = S_OK;
        for (size_t i = 0; i < pages.size() && hr == S_OK; ++i) {
            std::vector<uint8_t>& d = data[i];
            uint8_t junk[64] = {1, 2, 3};
            if (bad.count("databeforeheader"))
                hr = call(IT_MSG_DATA, sizeof junk, junk);
            WIA_DATA_CALLBACK_HEADER h{};
            h.lSize = sizeof h;
            h.guidFormatID = FormatGUID(pages[i].Format);
            h.lBufferSize = bad.count("hugeheader") ? 0x7FFFFFFF : static_cast<int32_t>(d.size());
            h.lPageCount = static_cast<int32_t>(i);
            if (hr == S_OK)
                hr = call(IT_MSG_DATA_HEADER, bad.count("shortheader") ? 20 : static_cast<int32_t>(sizeof h),
                          reinterpret_cast<uint8_t*>(&h));
            if (hr == S_OK && bad.count("negativelength"))
                hr = call(IT_MSG_DATA, -5, junk);
            if (hr == S_OK && bad.count("nullbuffer"))
                hr = call(IT_MSG_DATA, 100, nullptr);
            for (size_t off = 0; off < d.size() && hr == S_OK; off += band) {
                const size_t len = std::min(band, d.size() - off);
                sent += len;
                hr = call(IT_MSG_DATA, static_cast<int32_t>(len), d.data() + off);
            }
            if (hr == S_OK)
                hr = call(i + 1 < pages.size() ? IT_MSG_NEW_PAGE : IT_MSG_TERMINATION, 0, nullptr);
        }
        if (pages.empty())
            hr = call(IT_MSG_TERMINATION, 0, nullptr);
        Trace("END " + HrText(hr));
        return hr;
    }

private:
    std::shared_ptr<TSimItem> FItem;
};

// ---- items ----

class TSimItemObject;

class TSimItemEnum final : public TSimObject<IEnumWiaItem> {
public:
    explicit TSimItemEnum(std::vector<std::shared_ptr<TSimItem>> Items) : FItems(std::move(Items)) {}
    HRESULT Next(uint32_t Count, IWiaItem** Items, uint32_t* Fetched) override;
    HRESULT Reset() override
    {
        FNext = 0;
        return S_OK;
    }

private:
    std::vector<std::shared_ptr<TSimItem>> FItems;
    size_t FNext = 0;
};

class TSimItemObject final : public TSimObject<IWiaItem> {
public:
    explicit TSimItemObject(std::shared_ptr<TSimItem> Item) : FItem(std::move(Item)) {}

    HRESULT QueryInterface(const GUID& Iid, void** Object) override
    {
        return KXWiaItemQuery(
            this, Iid, Object, [&] { return new TSimStorage(FItem); },
            [&] { return FItem->Type & WiaItemTypeFolder ? nullptr : new TSimTransfer(FItem); });
    }
    HRESULT GetItemType(int32_t* Type) override
    {
        if (!Type)
            return E_INVALIDARG;
        std::lock_guard<std::recursive_mutex> g(S().Lock);
        *Type = FItem->Type;
        return S_OK;
    }
    HRESULT EnumChildItems(IEnumWiaItem** Enum) override
    {
        if (!Enum)
            return E_INVALIDARG;
        std::lock_guard<std::recursive_mutex> g(S().Lock);
        std::vector<std::shared_ptr<TSimItem>> items = FItem->Children;
        // A folder that holds itself.
        if (S().Bad.count("cycle") && (FItem->Type & WiaItemTypeFolder))
            items.push_back(FItem);
        *Enum = new TSimItemEnum(std::move(items));
        return S_OK;
    }
    HRESULT DeviceCommand(int32_t, const GUID& Command, IWiaItem** Item) override;
    HRESULT DeleteItem(int32_t) override
    {
        std::lock_guard<std::recursive_mutex> g(S().Lock);
        Trace("DELETE " + FItem->Name);
        if (TSimItem* p = FItem->Parent)
            for (size_t i = 0; i < p->Children.size(); ++i)
                if (p->Children[i] == FItem) {
                    p->Children.erase(p->Children.begin() + static_cast<long>(i));
                    return S_OK;
                }
        return E_FAIL;
    }
    HRESULT DeviceDlg(void*, int32_t Flags, int32_t Intent, std::vector<IWiaItem*>& Items) override;

private:
    std::shared_ptr<TSimItem> FItem;
};

HRESULT TSimItemEnum::Next(uint32_t Count, IWiaItem** Items, uint32_t* Fetched)
{
    uint32_t n = 0;
    while (n < Count && FNext < FItems.size())
        Items[n++] = new TSimItemObject(FItems[FNext++]);
    if (Fetched)
        *Fetched = n;
    return n == Count ? S_OK : S_FALSE;
}

std::shared_ptr<TSimItem> FindPath(const std::shared_ptr<TSimItem>& Root, const std::string& Path)
{
    std::shared_ptr<TSimItem> cur = Root;
    std::istringstream s(Path);
    std::string part;
    while (cur && std::getline(s, part, '/')) {
        std::shared_ptr<TSimItem> next;
        for (auto& c : cur->Children)
            if (c->Name == part)
                next = c;
        cur = next;
    }
    return cur;
}

void FireEvent(const GUID& Event) { S().Events.Fire(Event); }

HRESULT TSimItemObject::DeviceCommand(int32_t, const GUID& Command, IWiaItem** Item)
{
    if (Item)
        *Item = nullptr;
    std::lock_guard<std::recursive_mutex> g(S().Lock);
    TSimDevice* d = FItem->Device;
    if (Command == WIA_CMD_SYNCHRONIZE) {
        Trace("CMD SYNCHRONIZE");
        return S_OK;
    }
    if (Command != WIA_CMD_TAKE_PICTURE || !d || d->Kind == StiDeviceTypeScanner || d->Capture.File.empty()) {
        Trace("CMD " + GUIDToString(Command) + " E_FAIL");
        return E_FAIL;
    }
    Trace("CMD TAKE_PICTURE");
    auto it = std::make_shared<TSimItem>();
    it->Name = "Picture " + std::to_string(++d->Captures);
    it->Device = d;
    it->Parent = d->Root.get();
    it->Format = d->Capture.Format;
    it->File = d->Capture.File;
    it->Props[WIA_IPA_ITEM_NAME] = TKXVariant::Str(it->Name);
    it->Props[WIA_IPA_TYMED] = TKXVariant::I4(TYMED_CALLBACK);
    d->Root->Children.push_back(it);
    if (d->CaptureReturns) {
        if (Item)
            *Item = new TSimItemObject(it);
        return S_OK;
    }
    const int delay = d->CaptureDelay;
    S().Threads.emplace_back([delay] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        Trace("EVENT ITEM_CREATED");
        FireEvent(WIA_EVENT_ITEM_CREATED);
    });
    return S_OK;
}

HRESULT TSimItemObject::DeviceDlg(void*, int32_t Flags, int32_t Intent, std::vector<IWiaItem*>& Items)
{
    std::lock_guard<std::recursive_mutex> g(S().Lock);
    Trace("DEVDLG " + std::to_string(Flags) + " " + std::to_string(Intent));
    if (S().AcquireAnswer == "cancel")
        return S_FALSE;
    std::istringstream s(S().AcquireAnswer);
    std::string path;
    while (std::getline(s, path, ';'))
        if (auto it = FindPath(FItem, path))
            Items.push_back(new TSimItemObject(it));
    return S_OK;
}

// ---- the device manager ----

TKXWiaProps DevInfo(const TSimDevice& D)
{
    return {{WIA_DIP_DEV_ID, TKXVariant::Str(D.Id)},
            {WIA_DIP_DEV_NAME, TKXVariant::Str(D.Name)},
            {WIA_DIP_DEV_TYPE, TKXVariant::I4(static_cast<int64_t>(D.Kind) << 16 | 1)},
            {WIA_DIP_DRIVER_VERSION, TKXVariant::Str("1.0")},
            {WIA_DIP_PORT_NAME, TKXVariant::Str("sim")},
            {WIA_DIP_SERVER_NAME, TKXVariant::Str("local")},
            {WIA_DIP_VEND_DESC, TKXVariant::Str("Simulated")}};
}

class TSimDevEnum final : public TSimObject<IEnumWIA_DEV_INFO> {
public:
    HRESULT Next(uint32_t Count, IWiaPropertyStorage** Storage, uint32_t* Fetched) override
    {
        std::lock_guard<std::recursive_mutex> g(S().Lock);
        uint32_t n = 0;
        const bool endless = S().Bad.count("endless") > 0;
        while (n < Count && (FNext < S().Devices.size() || (endless && !S().Devices.empty()))) {
            const TSimDevice& d = *S().Devices[FNext % S().Devices.size()];
            ++FNext;
            Storage[n++] = new TKXWiaFixedStorage(DevInfo(d));
        }
        if (Fetched)
            *Fetched = n;
        return n == Count ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        FNext = 0;
        return S_OK;
    }

private:
    size_t FNext = 0;
};


void JoinThreads()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::recursive_mutex> g(S().Lock);
        threads.swap(S().Threads);
    }
    for (std::thread& t : threads)
        t.join();
}

std::atomic<int> gManagers{0};

class TSimDevMgr final : public TSimObject<IWiaDevMgr> {
public:
    TSimDevMgr() { ++gManagers; }

    HRESULT EnumDeviceInfo(int32_t Flag, IEnumWIA_DEV_INFO** Enum) override
    {
        if (!Enum)
            return E_INVALIDARG;
        Trace("ENUM " + std::to_string(Flag));
        *Enum = new TSimDevEnum;
        return S_OK;
    }
    HRESULT CreateDevice(const char* DeviceID, IWiaItem** Root) override
    {
        if (!Root || !DeviceID)
            return E_INVALIDARG;
        *Root = nullptr;
        std::lock_guard<std::recursive_mutex> g(S().Lock);
        for (auto& d : S().Devices)
            if (d->Id == DeviceID) {
                Trace(std::string("CREATE ") + DeviceID);
                *Root = new TSimItemObject(d->Root);
                return S_OK;
            }
        return E_FAIL;
    }
    HRESULT SelectDeviceDlgID(void*, int32_t DeviceType, int32_t Flags, std::string& DeviceID) override
    {
        std::lock_guard<std::recursive_mutex> g(S().Lock);
        Trace("SELECTDLG " + std::to_string(DeviceType) + " " + std::to_string(Flags));
        if (S().SelectAnswer == "cancel")
            return S_FALSE;
        DeviceID = S().SelectAnswer;
        return S_OK;
    }
    HRESULT RegisterEventCallbackInterface(int32_t, const char*, const GUID* EventGUID, IWiaEventCallback* Callback,
                                           IKXWiaUnknown** EventObject) override
    {
        return S().Events.Register(EventGUID, Callback, EventObject);
    }

protected:
    ~TSimDevMgr() override
    {
        if (--gManagers == 0)
            JoinThreads();
    }
};

// ---- the scenario ----

TKXVariant ParseValue(const std::string& Type, std::istringstream& In)
{
    TKXVariant v;
    std::string t;
    if (Type == "i4") {
        In >> v.Int;
        v.Vt = VT_I4;
    } else if (Type == "str") {
        std::getline(In, v.Text);
        if (!v.Text.empty() && v.Text[0] == ' ')
            v.Text.erase(0, 1);
        v.Vt = VT_BSTR;
    } else if (Type == "guid") {
        In >> t;
        StringToGUID(t, v.Guid);
        v.Vt = VT_CLSID;
    } else if (Type == "bytes" || Type == "words") {
        v.Vt = VT_VECTOR | (Type == "bytes" ? VT_UI1 : VT_UI2);
        int64_t x;
        while (In >> x)
            if (Type == "bytes")
                v.Bytes.push_back(static_cast<uint8_t>(x));
            else
                v.Ints.push_back(x);
    }
    return v;
}

// Bottom-up rows of a W x H pattern, padded to 32 bits: B = x, G = y, R = x + y.
std::vector<uint8_t> ThumbBytes(int W, int H)
{
    const size_t row = (static_cast<size_t>(W) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> b(row * static_cast<size_t>(H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = b.data() + static_cast<size_t>(H - 1 - y) * row + static_cast<size_t>(x) * 3;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x + y);
        }
    return b;
}

void SetThumb(TSimItem& It, int W, int H)
{
    TKXVariant t;
    t.Vt = VT_VECTOR | VT_UI1;
    t.Bytes = ThumbBytes(W, H);
    const std::set<std::string>& bad = S().Bad;
    if (bad.count("thumbshort"))
        t.Bytes.pop_back();
    if (bad.count("thumbhuge"))
        W = H = 1000000;
    if (bad.count("thumbnegative"))
        H = -H;
    if (bad.count("thumbscalar"))
        t = TKXVariant::I4(5);
    It.Props[WIA_IPC_THUMBNAIL] = t;
    It.Props[WIA_IPC_THUMB_WIDTH] = TKXVariant::I4(W);
    It.Props[WIA_IPC_THUMB_HEIGHT] = TKXVariant::I4(H);
}

void ReadScenario()
{
    TSim& s = S();
    std::lock_guard<std::recursive_mutex> g(s.Lock);
    s.Devices.clear();
    s.Attrs.clear();
    s.Bad.clear();
    s.Band = 65536;
    s.Refuse512 = false;
    s.SelectAnswer = s.AcquireAnswer = "cancel";
    const char* trace = std::getenv("KX_WIA_SIM_TRACE");
    s.TracePath = trace ? trace : "";
    const char* path = std::getenv("KX_WIA_SIM_SCENARIO");
    if (!path)
        return;
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    // Faults first: they shape how the rest is set up.
    for (const std::string& l : lines)
        if (l.rfind("bad ", 0) == 0)
            s.Bad.insert(l.substr(4));
    TSimDevice* dev = nullptr;
    for (const std::string& l : lines) {
        std::istringstream ls(l);
        std::string key;
        ls >> key;
        if (key == "device") {
            std::string kind;
            auto d = std::make_unique<TSimDevice>();
            ls >> kind >> d->Id;
            std::getline(ls, d->Name);
            if (!d->Name.empty() && d->Name[0] == ' ')
                d->Name.erase(0, 1);
            d->Kind = kind == "camera" ? StiDeviceTypeDigitalCamera : kind == "video" ? StiDeviceTypeStreamingVideo
                                                                                      : StiDeviceTypeScanner;
            d->Root = std::make_shared<TSimItem>();
            d->Root->Name = "Root";
            d->Root->Type = WiaItemTypeFolder | WiaItemTypeRoot | WiaItemTypeDevice;
            d->Root->Device = d.get();
            d->Root->Props[WIA_IPA_ITEM_NAME] = TKXVariant::Str("Root");
            d->Root->Props[WIA_DPS_DOCUMENT_HANDLING_SELECT] = TKXVariant::I4(2);
            d->Root->Props[WIA_DPS_PAGES] = TKXVariant::I4(1);
            dev = d.get();
            s.Devices.push_back(std::move(d));
        } else if (key == "item" && dev) {
            std::string p, kind, opt;
            ls >> p >> kind;
            auto it = std::make_shared<TSimItem>();
            const size_t slash = p.rfind('/');
            std::shared_ptr<TSimItem> parent = slash == std::string::npos ? dev->Root : FindPath(dev->Root, p.substr(0, slash));
            if (!parent)
                continue;
            it->Name = slash == std::string::npos ? p : p.substr(slash + 1);
            it->Type = kind == "folder" ? WiaItemTypeFolder : WiaItemTypeImage | WiaItemTypeFile;
            it->Device = dev;
            it->Parent = parent.get();
            it->Props[WIA_IPA_ITEM_NAME] = TKXVariant::Str(it->Name);
            it->Props[WIA_IPA_FORMAT] = TKXVariant::Clsid(WiaImgFmt_BMP);
            it->Props[WIA_IPA_TYMED] = TKXVariant::I4(TYMED_CALLBACK);
            while (ls >> opt) {
                if (opt.rfind("file=", 0) == 0) {
                    const size_t c = opt.find(':');
                    it->Format = opt.substr(5, c - 5);
                    it->File = opt.substr(c + 1);
                } else if (opt.rfind("thumb=", 0) == 0) {
                    int w = 0, h = 0;
                    std::sscanf(opt.c_str() + 6, "%dx%d", &w, &h);
                    SetThumb(*it, w, h);
                }
            }
            parent->Children.push_back(it);
        } else if (key == "page" && dev) {
            std::string where;
            TSimPage p;
            ls >> where >> p.Format >> p.File;
            (where == "feeder" ? dev->Feeder : dev->Flatbed).push_back(p);
        } else if (key == "capture" && dev) {
            std::string opt;
            ls >> dev->Capture.Format >> dev->Capture.File;
            while (ls >> opt) {
                if (opt.rfind("delay=", 0) == 0)
                    dev->CaptureDelay = std::atoi(opt.c_str() + 6);
                else if (opt == "return")
                    dev->CaptureReturns = true;
            }
        } else if (key == "prop" && dev) {
            std::string p, type;
            PROPID id = 0;
            ls >> p >> id >> type;
            std::shared_ptr<TSimItem> it = p == "root" ? dev->Root : FindPath(dev->Root, p);
            if (it)
                it->Props[id] = ParseValue(type, ls);
        } else if (key == "attr") {
            PROPID id = 0;
            std::string kind, t;
            ls >> id >> kind;
            uint32_t flags = WIA_PROP_READ | WIA_PROP_WRITE;
            flags |= kind == "range" ? WIA_PROP_RANGE : kind == "flag" ? WIA_PROP_FLAG
                   : kind == "none"  ? WIA_PROP_NONE  : WIA_PROP_LIST;
            TKXVariant v;
            v.Vt = VT_VECTOR | (kind == "listguid" ? VT_CLSID : VT_I4);
            while (ls >> t) {
                if (t == "cacheable") {
                    flags |= WIA_PROP_CACHEABLE;
                } else if (kind == "listguid") {
                    GUID gd;
                    if (StringToGUID(t, gd))
                        v.Guids.push_back(gd);
                } else {
                    v.Ints.push_back(std::atoll(t.c_str()));
                }
            }
            s.Attrs[id] = {flags, v};
        } else if (key == "band") {
            ls >> s.Band;
        } else if (key == "refuse512") {
            s.Refuse512 = true;
        } else if (key == "selectdialog") {
            ls >> s.SelectAnswer;
        } else if (key == "acquiredialog") {
            ls >> s.AcquireAnswer;
        }
    }
}

}  // namespace

KX_EXPORT HRESULT KXWiaCreateInstance(const GUID* Clsid, const GUID* Iid, void** Object)
{
    if (HRESULT hr = KXWiaFactoryArgs(Clsid, Iid, Object); hr != S_OK)
        return hr;
    if (gManagers == 0) {
        JoinThreads();
        ReadScenario();
    }
    Trace("DEVMGR");
    *Object = static_cast<IWiaDevMgr*>(new TSimDevMgr);
    return S_OK;
}
