// The image-acquisition provider over libgphoto2: each camera the framework finds is a
// camera device, its folders and files the item tree, a file's information its properties;
// a transfer downloads the file and hands its bytes over in the camera's format; taking a
// picture and deleting one go to cameras that can. Without the framework it lists no
// camera and says why on the standard error.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "acquire/wia/wiaproviderkit.h"
#include "wia/gphoto2/gpdialogs.h"
#include "wia/gphoto2/gplib.h"

#define KX_EXPORT extern "C" __attribute__((visibility("default")))

using namespace Kxwia;
using kxgp::TCamera;
using kxgp::TCameraDesc;

namespace {

// Published values the provider interface does not name.
constexpr int32_t WiaItemTypeAudio = 0x20;
constexpr int32_t WiaItemTypeVideo = 0x10000;
constexpr PROPID WIA_IPA_FULL_ITEM_NAME = 4099;
constexpr PROPID WIA_IPA_ITEM_TIME = 4100;
constexpr PROPID WIA_IPA_ITEM_SIZE = 4116;
constexpr GUID WiaImgFmt_UNDEFINED = MakeGUID(0xB96B3CA9, 0x0728, 0x11D3, 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E);

// Bytes per data callback.
constexpr size_t kBand = 65536;

struct TState {
    std::mutex Lock;
    // The cameras of the last look, and the cameras open now (one session per camera).
    std::vector<TCameraDesc> Cameras;
    std::map<std::string, std::weak_ptr<TCamera>> Open;
    TKXWiaEventRegistry Events;
};

TState& St()
{
    static TState s;
    return s;
}

void FireEvent(const GUID& Event) { St().Events.Fire(Event); }

GUID FormatOf(const std::string& Mime)
{
    static const std::pair<const char*, GUID> known[] = {
        {"image/jpeg", WiaImgFmt_JPEG}, {"image/png", WiaImgFmt_PNG}, {"image/tiff", WiaImgFmt_TIFF},
        {"image/bmp", WiaImgFmt_BMP},   {"image/x-ms-bmp", WiaImgFmt_BMP}, {"image/gif", WiaImgFmt_GIF},
    };
    for (const auto& k : known)
        if (Mime == k.first)
            return k.second;
    return WiaImgFmt_UNDEFINED;
}

int32_t FileTypeOf(const std::string& Mime)
{
    if (Mime.rfind("video/", 0) == 0)
        return WiaItemTypeVideo | WiaItemTypeFile;
    if (Mime.rfind("audio/", 0) == 0)
        return WiaItemTypeAudio | WiaItemTypeFile;
    return WiaItemTypeImage | WiaItemTypeFile;
}

// The camera's local time of T as the eight words of a SYSTEMTIME; false when it has none.
bool SystemTime(std::time_t T, TKXVariant& V)
{
    std::tm tm{};
    if (!localtime_r(&T, &tm))
        return false;
    const int64_t year = static_cast<int64_t>(tm.tm_year) + 1900;
    if (year < 1601 || year > 30827)
        return false;
    V.Vt = VT_VECTOR | VT_UI2;
    V.Ints = {year, tm.tm_mon + 1, tm.tm_wday, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
    return true;
}

TKXWiaProps DevInfo(const TCameraDesc& D, const std::string& Version)
{
    return {{WIA_DIP_DEV_ID, TKXVariant::Str(D.Id())},
            {WIA_DIP_DEV_NAME, TKXVariant::Str(D.Model)},
            {WIA_DIP_DEV_TYPE, TKXVariant::I4(static_cast<int64_t>(StiDeviceTypeDigitalCamera) << 16)},
            {WIA_DIP_DRIVER_VERSION, TKXVariant::Str(Version)},
            {WIA_DIP_PORT_NAME, TKXVariant::Str(D.Port)},
            {WIA_DIP_SERVER_NAME, TKXVariant::Str("local")},
            {WIA_DIP_VEND_DESC, TKXVariant::Str(D.Driver)}};
}

// An item: the root, a folder (Folder its path) or a file (Name in Folder).
enum class TKind { Root, Folder, File };

struct TNode {
    std::shared_ptr<TCamera> Cam;
    std::string Version;
    TKind Kind = TKind::Root;
    std::string Folder = "/", Name = "Root";
    std::string Path() const { return Kind == TKind::File ? kxgp::Join(Folder, Name) : Folder; }
};

// The file Name in Folder of the camera of From.
TNode FileAt(const TNode& From, const std::string& Folder, const std::string& Name)
{
    TNode n = From;
    n.Kind = TKind::File;
    n.Folder = Folder;
    n.Name = Name;
    return n;
}

TNode Child(const TNode& Parent, TKind Kind, const std::string& Name)
{
    TNode n = FileAt(Parent, Parent.Folder, Name);
    if (Kind == TKind::Folder) {
        n.Kind = TKind::Folder;
        n.Folder = kxgp::Join(Parent.Folder, Name);
    }
    return n;
}

// ---- properties ----

class TStorage final : public TKXWiaObject<IWiaPropertyStorage> {
public:
    explicit TStorage(TNode Node) : FNode(std::move(Node)) {}

    HRESULT ReadMultiple(const std::vector<PROPID>& Ids, std::vector<TKXVariant>& Values) override
    {
        const std::map<PROPID, TKXVariant> props = Props();
        Values.clear();
        bool any = false;
        for (PROPID id : Ids) {
            auto it = props.find(id);
            Values.push_back(it == props.end() ? TKXVariant() : it->second);
            any |= it != props.end();
        }
        return any ? S_OK : S_FALSE;
    }
    // A camera's file comes as it is: only its own format and the one-page medium.
    HRESULT WriteMultiple(const std::vector<PROPID>& Ids, const std::vector<TKXVariant>& Values, PROPID) override
    {
        if (FNode.Kind != TKind::File || Ids.size() != Values.size())
            return E_FAIL;
        const std::map<PROPID, TKXVariant> props = Props();
        for (size_t i = 0; i < Ids.size(); ++i) {
            const TKXVariant& v = Values[i];
            auto f = props.find(WIA_IPA_FORMAT);
            const bool ok = (Ids[i] == WIA_IPA_TYMED && v.IsInteger() && v.Int == TYMED_CALLBACK) ||
                            (Ids[i] == WIA_IPA_FORMAT && v.Vt == VT_CLSID && f != props.end() && f->second.Guid == v.Guid);
            if (!ok)
                return E_FAIL;
        }
        return S_OK;
    }
    HRESULT GetPropertyAttributes(const std::vector<PROPID>& Ids, std::vector<uint32_t>& Flags,
                                  std::vector<TKXVariant>& Values) override
    {
        const std::map<PROPID, TKXVariant> props = Props();
        Flags.clear();
        Values.clear();
        for (PROPID id : Ids) {
            auto it = props.find(id);
            if (it == props.end())
                return E_FAIL;
            TKXVariant v;
            uint32_t f = WIA_PROP_READ | WIA_PROP_NONE;
            if (FNode.Kind == TKind::File && id == WIA_IPA_TYMED) {
                f = WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_LIST;
                v.Vt = VT_VECTOR | VT_I4;
                v.Ints = {1, TYMED_CALLBACK, TYMED_CALLBACK};
            } else if (FNode.Kind == TKind::File && id == WIA_IPA_FORMAT) {
                f = WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_LIST;
                v.Vt = VT_VECTOR | VT_CLSID;
                v.Guids = {it->second.Guid};
            }
            Flags.push_back(f);
            Values.push_back(v);
        }
        return S_OK;
    }

private:
    std::map<PROPID, TKXVariant> Props() const
    {
        std::map<PROPID, TKXVariant> p;
        p[WIA_IPA_ITEM_NAME] = TKXVariant::Str(FNode.Name);
        p[WIA_IPA_FULL_ITEM_NAME] = TKXVariant::Str(FNode.Path());
        if (FNode.Kind == TKind::Root)
            for (auto& d : DevInfo(FNode.Cam->Desc(), FNode.Version))
                p[d.first] = d.second;
        if (FNode.Kind != TKind::File)
            return p;
        p[WIA_IPA_TYMED] = TKXVariant::I4(TYMED_CALLBACK);
        kxgp::TFileInfo info;
        if (!FNode.Cam->Info(FNode.Folder, FNode.Name, info))
            return p;
        p[WIA_IPA_FORMAT] = TKXVariant::Clsid(FormatOf(info.Mime));
        if (info.HasSize)
            p[WIA_IPA_ITEM_SIZE] = TKXVariant::I4(static_cast<int64_t>(std::min<uint64_t>(info.Size, INT64_MAX)));
        TKXVariant t;
        if (info.HasTime && SystemTime(info.Time, t))
            p[WIA_IPA_ITEM_TIME] = t;
        return p;
    }

    TNode FNode;
};

// ---- transfer ----

class TTransfer final : public TKXWiaObject<IWiaDataTransfer> {
public:
    explicit TTransfer(TNode Node) : FNode(std::move(Node)) {}

    // The download is the first half of the progress, handing the bytes over the second.
    HRESULT idtGetBandedData(WIA_DATA_TRANSFER_INFO* Info, IWiaDataCallback* Callback) override
    {
        if (!Info || !Callback || Info->ulSize != sizeof(WIA_DATA_TRANSFER_INFO))
            return E_INVALIDARG;
        bool cancelled = false;
        const std::function<bool(int)> progress = [&](int Percent) {
            cancelled = Callback->BandedDataCallback(IT_MSG_STATUS, 0, Percent / 2, 0, 0, 0, 0, nullptr) != S_OK;
            return !cancelled;
        };
        kxgp::TFileInfo info;
        FNode.Cam->Info(FNode.Folder, FNode.Name, info);
        std::vector<uint8_t> data;
        std::string why;
        if (!FNode.Cam->Download(FNode.Folder, FNode.Name, data, progress, why)) {
            if (cancelled)
                return S_FALSE;
            kxgp::Report(why);
            return E_FAIL;
        }
        const size_t total = data.size();
        size_t sent = 0;
        const auto call = [&](int32_t Message, size_t Length, uint8_t* Buffer) {
            const int32_t percent = static_cast<int32_t>(50 + sent * 50 / total);
            return Callback->BandedDataCallback(Message, 0, percent, 0, static_cast<int32_t>(Length), 0, 0, Buffer);
        };
        WIA_DATA_CALLBACK_HEADER h{};
        h.lSize = sizeof h;
        h.guidFormatID = FormatOf(info.Mime);
        h.lBufferSize = static_cast<int32_t>(total);
        h.lPageCount = 0;
        HRESULT hr = call(IT_MSG_DATA_HEADER, sizeof h, reinterpret_cast<uint8_t*>(&h));
        for (size_t off = 0; off < total && hr == S_OK; off += kBand) {
            const size_t len = std::min(kBand, total - off);
            sent += len;
            hr = call(IT_MSG_DATA, len, data.data() + off);
        }
        if (hr == S_OK)
            hr = call(IT_MSG_TERMINATION, 0, nullptr);
        return hr == S_OK ? S_OK : S_FALSE;
    }

private:
    TNode FNode;
};

// ---- items ----

class TItem final : public TKXWiaObject<IWiaItem> {
public:
    explicit TItem(TNode Node) : FNode(std::move(Node)) {}

    HRESULT QueryInterface(const GUID& Iid, void** Object) override
    {
        return KXWiaItemQuery(
            this, Iid, Object, [&] { return new TStorage(FNode); },
            [&] { return FNode.Kind == TKind::File ? new TTransfer(FNode) : nullptr; });
    }
    HRESULT GetItemType(int32_t* Type) override
    {
        if (!Type)
            return E_INVALIDARG;
        if (FNode.Kind == TKind::Root) {
            *Type = WiaItemTypeFolder | WiaItemTypeRoot | WiaItemTypeDevice;
        } else if (FNode.Kind == TKind::Folder) {
            *Type = WiaItemTypeFolder;
        } else {
            kxgp::TFileInfo info;
            FNode.Cam->Info(FNode.Folder, FNode.Name, info);
            *Type = FileTypeOf(info.Mime);
        }
        return S_OK;
    }
    HRESULT EnumChildItems(IEnumWiaItem** Enum) override;
    HRESULT DeviceCommand(int32_t Flags, const GUID& Command, IWiaItem** Item) override;
    HRESULT DeleteItem(int32_t) override
    {
        std::string why;
        if (FNode.Kind != TKind::File)
            return E_FAIL;
        if (!FNode.Cam->Delete(FNode.Folder, FNode.Name, why)) {
            kxgp::Report(why);
            return E_FAIL;
        }
        FireEvent(WIA_EVENT_ITEM_DELETED);
        return S_OK;
    }
    HRESULT DeviceDlg(void* Parent, int32_t Flags, int32_t Intent, std::vector<IWiaItem*>& Items) override;

private:
    TNode FNode;
};

HRESULT TItem::EnumChildItems(IEnumWiaItem** Enum)
{
    if (!Enum)
        return E_INVALIDARG;
    *Enum = nullptr;
    std::vector<IWiaItem*> children;
    if (FNode.Kind != TKind::File) {
        kxgp::TEntries e;
        if (!FNode.Cam->List(FNode.Folder, e))
            return E_FAIL;
        for (const std::string& f : e.Folders)
            children.push_back(new TItem(Child(FNode, TKind::Folder, f)));
        for (const std::string& f : e.Files)
            children.push_back(new TItem(Child(FNode, TKind::File, f)));
    }
    *Enum = new TKXWiaListEnum<IEnumWiaItem, IWiaItem>(std::move(children));
    return S_OK;
}

HRESULT TItem::DeviceCommand(int32_t, const GUID& Command, IWiaItem** Item)
{
    if (Item)
        *Item = nullptr;
    if (FNode.Kind != TKind::Root)
        return E_FAIL;
    // The framework keeps the camera's listing up to date itself; what the synchronisation
    // brings is the picture taken since the last one, so that the picture transferred
    // after taking one is that picture, wherever the camera put it in its tree.
    if (Command == WIA_CMD_SYNCHRONIZE) {
        kxgp::TPicture taken;
        if (Item && FNode.Cam->TakeTaken(taken))
            *Item = new TItem(FileAt(FNode, taken.Folder, taken.Name));
        return S_OK;
    }
    if (Command != WIA_CMD_TAKE_PICTURE)
        return E_FAIL;
    // A camera that cannot take pictures answers as a device without the command.
    if (!FNode.Cam->CanCapture())
        return E_FAIL;
    std::string folder, name, why;
    if (!FNode.Cam->Capture(folder, name, why)) {
        kxgp::Report(why);
        return E_FAIL;
    }
    if (Item)
        *Item = new TItem(FileAt(FNode, folder, name));
    FireEvent(WIA_EVENT_ITEM_CREATED);
    return S_OK;
}

HRESULT TItem::DeviceDlg(void* Parent, int32_t, int32_t, std::vector<IWiaItem*>& Items)
{
    if (FNode.Kind != TKind::Root)
        return E_FAIL;
    std::vector<kxgp::TPicture> chosen;
    switch (kxgp::ChoosePictures(Parent, *FNode.Cam, chosen)) {
    case kxgp::TDialogResult::Unavailable: return E_FAIL;
    case kxgp::TDialogResult::Cancelled: return S_FALSE;
    case kxgp::TDialogResult::Chosen: break;
    }
    for (const kxgp::TPicture& p : chosen)
        Items.push_back(new TItem(FileAt(FNode, p.Folder, p.Name)));
    return S_OK;
}

// ---- the device manager ----

class TDevMgr final : public TKXWiaObject<IWiaDevMgr> {
public:
    TDevMgr() { FLib = kxgp::Load(FWhy); }

    HRESULT EnumDeviceInfo(int32_t, IEnumWIA_DEV_INFO** Enum) override
    {
        if (!Enum)
            return E_INVALIDARG;
        std::vector<IWiaPropertyStorage*> devices;
        for (const TCameraDesc& d : Look())
            devices.push_back(new TKXWiaFixedStorage(DevInfo(d, FLib->Version)));
        *Enum = new TKXWiaListEnum<IEnumWIA_DEV_INFO, IWiaPropertyStorage>(std::move(devices));
        return S_OK;
    }
    HRESULT CreateDevice(const char* DeviceID, IWiaItem** Root) override
    {
        if (!Root || !DeviceID)
            return E_INVALIDARG;
        *Root = nullptr;
        if (!FLib)
            return E_FAIL;
        const std::string id = DeviceID;
        TCameraDesc desc;
        if (!Find(id, desc) && !(Look(), Find(id, desc)))
            return E_FAIL;
        std::shared_ptr<TCamera> cam;
        {
            std::lock_guard<std::mutex> g(St().Lock);
            cam = St().Open[id].lock();
        }
        if (!cam) {
            std::string why;
            cam = TCamera::Open(*FLib, desc, why);
            if (!cam) {
                kxgp::Report(why);
                return E_FAIL;
            }
            std::lock_guard<std::mutex> g(St().Lock);
            St().Open[id] = cam;
        }
        TNode root;
        root.Cam = cam;
        root.Version = FLib->Version;
        *Root = new TItem(root);
        return S_OK;
    }
    HRESULT SelectDeviceDlgID(void* Parent, int32_t DeviceType, int32_t, std::string& DeviceID) override
    {
        std::vector<TCameraDesc> cameras;
        if (DeviceType == 0 || DeviceType == StiDeviceTypeDigitalCamera)
            cameras = Look();
        switch (kxgp::ChooseCamera(Parent, cameras, DeviceID)) {
        case kxgp::TDialogResult::Unavailable: return E_FAIL;
        case kxgp::TDialogResult::Cancelled: return S_FALSE;
        case kxgp::TDialogResult::Chosen: break;
        }
        return S_OK;
    }
    HRESULT RegisterEventCallbackInterface(int32_t, const char*, const GUID* EventGUID, IWiaEventCallback* Callback,
                                           IKXWiaUnknown** EventObject) override
    {
        return St().Events.Register(EventGUID, Callback, EventObject);
    }

private:
    // Looks for cameras again; none, said on the standard error, when the framework fails.
    std::vector<TCameraDesc> Look()
    {
        std::vector<TCameraDesc> cameras;
        std::string why = FWhy;
        if (!FLib || !kxgp::Detect(*FLib, cameras, why)) {
            kxgp::Report("no camera is listed: " + why);
            cameras.clear();
        }
        std::lock_guard<std::mutex> g(St().Lock);
        St().Cameras = cameras;
        return cameras;
    }
    bool Find(const std::string& Id, TCameraDesc& Desc)
    {
        std::lock_guard<std::mutex> g(St().Lock);
        for (const TCameraDesc& d : St().Cameras)
            if (d.Id() == Id) {
                Desc = d;
                return true;
            }
        return false;
    }

    kxgp::TLib* FLib = nullptr;
    std::string FWhy;
};

}  // namespace

KX_EXPORT HRESULT KXWiaCreateInstance(const GUID* Clsid, const GUID* Iid, void** Object)
{
    if (const HRESULT hr = KXWiaFactoryArgs(Clsid, Iid, Object); hr != S_OK)
        return hr;
    *Object = static_cast<IWiaDevMgr*>(new TDevMgr);
    return S_OK;
}
