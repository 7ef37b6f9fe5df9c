// TKXWia: the provider modules, devices, the item tree, properties, dialogs and events.
#include "acquire/wia/kxwia.h"
#include "acquire/wia/kxwia_providers.h"

#include <cmath>
#include <cstdlib>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "platform/sync.h"

using namespace Kxwia;

namespace Kxwia {

std::string DefWIAPROVIDER;
bool KXOleInitialized = false;
int64_t KXWiaMaxPageBytes = 0x7FFFFFFF;

TKXWiaItemType KXWiaItemTypeFromFlags(int32_t Flags)
{
    const uint32_t f = static_cast<uint32_t>(Flags);
    TKXWiaItemType r = 0;
    for (unsigned n = 0; n <= 17; ++n)
        if (f & (1u << n))
            r |= 1u << (n + 1);
    if (f & 0x80000000u)
        r |= KXWiaBit(witRemoved);
    if (f & WiaItemTypeMask)
        r |= KXWiaBit(witMask);
    return r;
}

TKXWiaAttrib KXWiaAttribFromFlags(uint32_t Flags)
{
    TKXWiaAttrib r = Flags & 0x7F;  // READ .. FLAG, bit for bit
    if (Flags & WIA_PROP_CACHEABLE)
        r |= KXWiaBit(kxwaCacheable);
    return r;
}

}  // namespace Kxwia

namespace {

// A provider that enumerates without end, or an item tree that holds itself, stops here.
constexpr size_t kMaxDevices = 4096;
constexpr size_t kMaxTreeItems = 65536;
constexpr int kMaxTreeDepth = 32;

std::string TextOf(const TKXVariant& V) { return V.Vt == VT_BSTR ? V.Text : std::string(); }

// At most Count code points of a UTF-8 text.
std::string CutCodePoints(const std::string& S, size_t Count)
{
    size_t i = 0, n = 0;
    while (i < S.size()) {
        if ((static_cast<unsigned char>(S[i]) & 0xC0) != 0x80) {
            if (n == Count)
                break;
            ++n;
        }
        ++i;
    }
    return S.substr(0, i);
}

// The registry text form: '{' at 0, '-' at 9, 14, 19, 24 and '}' at 37 of a longer text.
bool LooksLikeGUID(const std::string& S)
{
    return S.size() > 37 && S[0] == '{' && S[9] == '-' && S[14] == '-' && S[19] == '-' && S[24] == '-' && S[37] == '}';
}

TKXVariant ForCaller(const TKXVariant& V)
{
    if (V.Vt == VT_CLSID)
        return TKXVariant::Str(GUIDToString(V.Guid));
    if (V.Vt == (VT_VECTOR | VT_UI1)) {
        TKXVariant r;
        r.Vt = VT_ARRAY | VT_UI1;
        r.Bytes = V.Bytes;
        return r;
    }
    if (V.Vt == (VT_VECTOR | VT_UI2)) {
        TKXVariant r;
        r.Vt = VT_ARRAY | VT_I2;
        r.Ints.reserve(V.Ints.size());
        for (int64_t x : V.Ints)
            r.Ints.push_back(static_cast<int16_t>(x));
        return r;
    }
    return V;
}

class TWiaEventCallBack final : public TKXWiaObject<IWiaEventCallback> {
public:
    explicit TWiaEventCallBack(std::shared_ptr<TKXWia::TEventSink> Sink) : FSink(std::move(Sink)) {}

    HRESULT ImageEventCallback(const GUID* EventGUID, const char*, const char*, const char*, uint32_t, const char*,
                               uint32_t*, uint32_t) override;

private:
    std::shared_ptr<TKXWia::TEventSink> FSink;
};

}  // namespace

// What the event callbacks reach: the object while it lives.
struct TKXWia::TEventSink {
    std::mutex Lock;
    TKXWia* Wia = nullptr;
};

namespace {

HRESULT TWiaEventCallBack::ImageEventCallback(const GUID* EventGUID, const char*, const char*, const char*, uint32_t,
                                              const char*, uint32_t*, uint32_t)
{
    if (!EventGUID)
        return S_OK;
    TKXWiaEvent e;
    if (*EventGUID == WIA_EVENT_TREE_UPDATED)
        e = kxeTreeUpdated;
    else if (*EventGUID == WIA_EVENT_ITEM_CREATED)
        e = kxeItemCreated;
    else if (*EventGUID == WIA_EVENT_ITEM_DELETED)
        e = kxeItemDeleted;
    else
        return S_OK;
    {
        std::lock_guard<std::mutex> g(FSink->Lock);
        if (!FSink->Wia)
            return S_OK;
        FSink->Wia->SetLastDeviceEvent(e);
    }
    // The notification belongs to the GUI thread, where the object is also freed.
    std::shared_ptr<TKXWia::TEventSink> sink = FSink;
    postToGuiThread([sink] {
        TKXWia* w;
        {
            std::lock_guard<std::mutex> g(sink->Lock);
            w = sink->Wia;
        }
        if (w)
            w->DoItemsTreeUpdated();
    });
    return S_OK;
}

}  // namespace

TKXWiaValues::~TKXWiaValues()
{
    for (TKXVariant& v : Values)
        v = TKXVariant::I4(0);
}

TKXVariant TKXWiaValues::GetValues(int Index) const
{
    return Index >= 0 && static_cast<size_t>(Index) < Values.size() ? Values[static_cast<size_t>(Index)] : TKXVariant();
}

// ---------------------------------------------------------------------------

TKXWia::TKXWia(TObject* Owner) : FOwner(Owner), FSink(std::make_shared<TEventSink>())
{
    if (!KXOleInitialized)
        KXOleInitialized = true;
    FSink->Wia = this;
    FDevMgr = KXWiaDeviceManager();
    if (!FDevMgr)
        return;
    const GUID* events[3] = {&WIA_EVENT_ITEM_CREATED, &WIA_EVENT_ITEM_DELETED, &WIA_EVENT_TREE_UPDATED};
    for (int i = 0; i < 3; ++i) {
        TKXComPtr<IWiaEventCallback> cb(new TWiaEventCallBack(FSink));
        FDevMgr->RegisterEventCallbackInterface(0, nullptr, events[i], cb.Get(), FEventRegistrations[i].Put());
    }
}

TKXWia::~TKXWia()
{
    {
        std::lock_guard<std::mutex> g(FSink->Lock);
        FSink->Wia = nullptr;
    }
    for (auto& r : FEventRegistrations)
        r.Reset();
    FreeRoot();
    EmptyDeviceInfo();
    FDevMgr.Reset();
}

void TKXWia::FreeRoot() { FRoot.reset(); }

// ---- devices ----

void TKXWia::FillDevices()
{
    if (!FDevMgr)
        return;
    EmptyDeviceInfo();
    const std::vector<PROPID> ids = {WIA_DIP_DEV_ID,      WIA_DIP_DEV_NAME,  WIA_DIP_DEV_TYPE, WIA_DIP_DRIVER_VERSION,
                                     WIA_DIP_PORT_NAME,   WIA_DIP_SERVER_NAME, WIA_DIP_VEND_DESC};
    KXWiaEachDeviceInfo(FDevMgr.Get(), WIA_DEVINFO_ENUM_LOCAL, kMaxDevices, [&](TKXComPtr<IWiaPropertyStorage> st) {
        std::vector<TKXVariant> v;
        const HRESULT hr = st->ReadMultiple(ids, v);
        if (hr != S_OK || v.size() != ids.size())
            return;
        auto info = std::make_unique<TKXWiaDeviceInfo>();
        info->ID = TextOf(v[0]);
        info->Name = TextOf(v[1]);
        if (v[2].IsInteger()) {
            const int64_t high = (v[2].Int >> 16) & 0xFFFF;
            info->DeviceType = high == StiDeviceTypeDigitalCamera   ? kxwDigitalCamera
                               : high == StiDeviceTypeStreamingVideo ? kxwStreamingVideo
                                                                     : kxwScanner;
        }
        info->DriverVersion = TextOf(v[3]);
        info->PortName = TextOf(v[4]);
        info->ServerName = TextOf(v[5]);
        info->VendorDescription = TextOf(v[6]);
        FDevices.push_back(std::move(info));
    });
}

void TKXWia::EmptyDeviceInfo() { FDevices.clear(); }

TKXWiaDeviceInfo* TKXWia::GetDevicesInfo(int Index)
{
    if (FDevices.empty())
        FillDevices();
    return Index >= 0 && static_cast<size_t>(Index) < FDevices.size() ? FDevices[static_cast<size_t>(Index)].get()
                                                                      : nullptr;
}

int TKXWia::GetDevicesInfoCount()
{
    ConnectToDefault();
    if (FDevices.empty())
        FillDevices();
    return static_cast<int>(FDevices.size());
}

bool TKXWia::ConnectTo(int Index)
{
    if (!FDevMgr)
        return false;
    FreeRoot();
    CurrentDeviceIndex = Index;
    TKXWiaDeviceInfo* info = GetDevicesInfo(Index);
    if (!info)
        return false;
    const std::string id = CutCodePoints(info->ID, 255);
    TKXComPtr<IWiaItem> root;
    if (FDevMgr->CreateDevice(id.c_str(), root.Put()) != S_OK || !root) {
        FreeRoot();
        return false;
    }
    FRoot = std::make_unique<TKXWiaItem>();
    FRoot->WiaItem = root;
    CaptureNewPicture = info->DeviceType == kxwDigitalCamera;
    FillItemChildren(FRoot.get());
    return true;
}

void TKXWia::ConnectToDefault()
{
    if (!FRoot)
        ConnectTo(0);
}

bool TKXWia::ConnectToUsingDialog()
{
    if (!FDevMgr)
        return false;
    FreeRoot();
    std::string id;
    if (FDevMgr->SelectDeviceDlgID(OwnerWindow(), 0, WIA_SELECT_DEVICE_NODEFAULT, id) != S_OK)
        return false;
    if (FDevices.empty())
        FillDevices();
    for (size_t i = 0; i < FDevices.size(); ++i)
        if (FDevices[i]->ID == id)
            return ConnectTo(static_cast<int>(i));
    return false;
}

// ---- the item tree ----

void TKXWia::UpdateItems()
{
    if (!FRoot)
        return;
    FRoot->SubItems.clear();
    FillItemChildren(FRoot.get());
}

void TKXWia::FillItemChildren(TKXWiaItem* Item)
{
    size_t budget = kMaxTreeItems;
    FillItemChildren(Item, 0, budget);
}

void TKXWia::FillItemChildren(TKXWiaItem* Item, int Depth, size_t& Budget)
{
    if (!Item || !Item->WiaItem)
        return;
    int32_t type = 0;
    if (Item->WiaItem->GetItemType(&type) == S_OK)
        Item->TypeFlags = KXWiaItemTypeFromFlags(type);
    if (Depth >= kMaxTreeDepth)
        return;
    TKXComPtr<IEnumWiaItem> en;
    if (Item->WiaItem->EnumChildItems(en.Put()) != S_OK || !en)
        return;
    while (Budget > 0) {
        IWiaItem* raw = nullptr;
        uint32_t fetched = 0;
        en->Next(1, &raw, &fetched);
        TKXComPtr<IWiaItem> child(raw);
        if (fetched < 1 || !child)
            break;
        --Budget;
        AddChild(Item, child, Depth + 1, Budget);
    }
}

void TKXWia::AddChild(TKXWiaItem* Parent, const TKXComPtr<IWiaItem>& Child, int Depth, size_t& Budget)
{
    auto sub = std::make_unique<TKXWiaItem>();
    sub->WiaItem = Child;
    int32_t type = 0;
    if (Child->GetItemType(&type) == S_OK)
        sub->TypeFlags = KXWiaItemTypeFromFlags(type);
    TKXWiaItem* s = sub.get();
    Parent->SubItems.push_back(std::move(sub));
    if (type & WiaItemTypeFolder)
        FillItemChildren(s, Depth, Budget);
}

namespace {

TKXWiaItem* FindImageItem(TKXWiaItem* Item, bool Last)
{
    if (!Item)
        return nullptr;
    if (Item->TypeFlags & KXWiaBit(witImage))
        return Item;
    if (!(Item->TypeFlags & KXWiaBit(witFolder)))
        return nullptr;
    const size_t n = Item->SubItems.size();
    for (size_t i = 0; i < n; ++i)
        if (TKXWiaItem* r = FindImageItem(Item->SubItems[Last ? n - 1 - i : i].get(), Last))
            return r;
    return nullptr;
}

}  // namespace

bool TKXWia::GetDefaultItem(TKXWiaItem*& Item, bool Last)
{
    if (Item)
        return true;
    Item = FindImageItem(FRoot.get(), Last);
    return Item != nullptr;
}

TKXComPtr<IWiaItem> TKXWia::LastImageOnDevice()
{
    if (!FRoot)
        return {};
    // A tree of its own, freed here: the mirrored tree's items are left as they are.
    TKXWiaItem look;
    look.WiaItem = FRoot->WiaItem;
    FillItemChildren(&look);
    const TKXWiaItem* last = FindImageItem(&look, true);
    return last ? last->WiaItem : TKXComPtr<IWiaItem>();
}

// ---- properties ----

TKXComPtr<IWiaPropertyStorage> TKXWia::Storage(TKXWiaItem* Item)
{
    TKXComPtr<IWiaPropertyStorage> st;
    if (Item && Item->WiaItem)
        if (Item->WiaItem->QueryInterface(IID_IWiaPropertyStorage, st.PutVoid()) != S_OK)
            st.Reset();
    return st;
}

TKXWiaItem* TKXWia::PropertyItem(TKXWiaItem* Item)
{
    ConnectToDefault();
    TKXWiaItem* it = Item;
    return GetDefaultItem(it, false) ? it : nullptr;
}

TKXVariant TKXWia::GetItemProperty(PROPID PropId, TKXWiaItem* Item)
{
    TKXComPtr<IWiaPropertyStorage> st = Storage(PropertyItem(Item));
    std::vector<TKXVariant> v;
    if (!st || st->ReadMultiple({PropId}, v) != S_OK || v.empty())
        return {};
    return ForCaller(v[0]);
}

TKXVariant TKXWia::GetDeviceProperty(PROPID PropId)
{
    ConnectToDefault();
    return FRoot ? GetItemProperty(PropId, FRoot.get()) : TKXVariant();
}

bool TKXWia::WriteProperty(PROPID PropId, const TKXVariant& Value, IWiaItem* Item)
{
    if (!Item)
        return false;
    TKXComPtr<IWiaPropertyStorage> st;
    if (Item->QueryInterface(IID_IWiaPropertyStorage, st.PutVoid()) != S_OK || !st)
        return false;
    return st->WriteMultiple({PropId}, {Value}, 0) == S_OK;
}

bool TKXWia::WriteProperty(PROPID PropId, const TKXVariant& Value, TKXWiaItem* Item)
{
    return Item && WriteProperty(PropId, Value, Item->WiaItem.Get());
}

bool TKXWia::SetItemProperty(PROPID PropId, int32_t Value, TKXWiaItem* Item)
{
    return WriteProperty(PropId, TKXVariant::I4(Value), PropertyItem(Item));
}

bool TKXWia::SetItemPropertyVariant(PROPID PropId, const TKXVariant& Value, TKXWiaItem* Item)
{
    TKXWiaItem* it = PropertyItem(Item);
    GUID g;
    // A text that does not parse stays a text.
    if (Value.Vt == VT_BSTR && LooksLikeGUID(Value.Text) && StringToGUID(Value.Text, g))
        return WriteProperty(PropId, TKXVariant::Clsid(g), it);
    return WriteProperty(PropId, Value, it);
}

bool TKXWia::SetDeviceProperty(PROPID PropId, int32_t Value)
{
    ConnectToDefault();
    return FRoot && WriteProperty(PropId, TKXVariant::I4(Value), FRoot.get());
}

bool TKXWia::SetDevicePropertyVariant(PROPID PropId, const TKXVariant& Value)
{
    int64_t v = 0;
    if (Value.IsInteger()) {
        v = Value.Int;
    } else if (Value.Vt == VT_R8 && std::isfinite(Value.Real) && std::fabs(Value.Real) < 2147483648.0) {
        v = static_cast<int64_t>(std::nearbyint(Value.Real));
    } else if (Value.Vt == VT_BSTR && !Value.Text.empty()) {
        char* end = nullptr;
        v = std::strtoll(Value.Text.c_str(), &end, 10);
        if (*end)
            return false;
    } else {
        return false;
    }
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    return SetDeviceProperty(PropId, static_cast<int32_t>(v));
}

void TKXWia::GetItemPropertyAttrib(PROPID PropId, TKXWiaItem* Item, TKXWiaAttrib& Attrib,
                                   std::unique_ptr<TKXWiaValues>& Values)
{
    Values = std::make_unique<TKXWiaValues>();
    try {
        TKXComPtr<IWiaPropertyStorage> st = Storage(PropertyItem(Item));
        std::vector<uint32_t> flags;
        std::vector<TKXVariant> vals;
        if (!st || st->GetPropertyAttributes({PropId}, flags, vals) != S_OK || flags.empty() || vals.empty())
            return;
        const uint32_t f = flags[0];
        Attrib = KXWiaAttribFromFlags(f);
        const TKXVariant& v = vals[0];
        const size_t n = v.IsIntVector() ? v.Ints.size() : 0;
        TKXWiaValues& out = *Values;
        if ((f & WIA_PROP_RANGE) && n > 0) {
            out.RangeMin = TKXVariant::I4(v.Ints[0]);
            if (n > 1)
                out.Nominal = TKXVariant::I4(v.Ints[1]);
            if (n > 2)
                out.RangeMax = TKXVariant::I4(v.Ints[2]);
            if (n > 3)
                out.RangeStep = TKXVariant::I4(v.Ints[3]);
        }
        if ((f & WIA_PROP_LIST) && n > 0) {
            // The count the provider gives, within the items it actually sent.
            const int64_t avail = static_cast<int64_t>(n) - 2;
            const int64_t count = std::max<int64_t>(0, std::min(v.Ints[0], avail));
            out.Count = TKXVariant::I4(count);
            if (n > 1)
                out.Nominal = TKXVariant::I4(v.Ints[1]);
            for (int64_t i = 0; i < count; ++i)
                out.Values.push_back(TKXVariant::I4(v.Ints[static_cast<size_t>(2 + i)]));
        } else if ((f & WIA_PROP_LIST) && v.Vt == (VT_VECTOR | VT_CLSID)) {
            out.Count = TKXVariant::I4(static_cast<int64_t>(v.Guids.size()));
            out.Nominal = TKXVariant::I4(0);
            for (const GUID& g : v.Guids)
                out.Values.push_back(TKXVariant::Str(GUIDToString(g)));
        }
        if ((f & WIA_PROP_FLAG) && n > 0)
            out.Nominal = TKXVariant::I4(v.Ints[0]);
    } catch (...) {
    }
}

// ---- dialogs and events ----

bool TKXWia::ShowAcquireDialog(bool CommonUI)
{
    if (!FDevMgr)
        return false;
    ConnectToDefault();
    if (!FRoot || !FRoot->WiaItem)
        return false;
    FRoot->SubItems.clear();
    std::vector<IWiaItem*> items;
    const HRESULT hr = FRoot->WiaItem->DeviceDlg(OwnerWindow(), CommonUI ? WIA_DEVICE_DIALOG_USE_COMMON_UI : 0, 0, items);
    size_t budget = kMaxTreeItems;
    for (IWiaItem* raw : items) {
        TKXComPtr<IWiaItem> ref(raw);
        if (!ref || budget == 0)
            continue;
        --budget;
        AddChild(FRoot.get(), ref, 1, budget);
    }
    return hr == S_OK;
}

void TKXWia::DoItemsTreeUpdated()
{
    if (OnItemsTreeUpdated)
        OnItemsTreeUpdated(this);
}

void TKXWia::PauseForEvent(int Milliseconds)
{
    if (QCoreApplication::instance() && isGuiThread()) {
        // The event's notification is queued to this thread: let it run meanwhile.
        QEventLoop loop;
        QTimer::singleShot(Milliseconds, &loop, &QEventLoop::quit);
        loop.exec();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
    }
}
