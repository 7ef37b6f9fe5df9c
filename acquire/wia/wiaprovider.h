// The image-acquisition provider interface: the device manager, item, property-storage,
// banded-transfer, dialog and event objects a provider module hands out, shaped like the
// system service's object interfaces (reference counted, answering S_OK, S_FALSE or
// E_FAIL), with the published property ids, formats, commands and events. A provider is a
// shared library exporting one C factory (KXWIA_FACTORY_NAME); this header is all it and
// the library share.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace Kxwia {

using HRESULT = int32_t;
using PROPID = uint32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    bool operator==(const GUID& O) const
    {
        return Data1 == O.Data1 && Data2 == O.Data2 && Data3 == O.Data3 && std::memcmp(Data4, O.Data4, 8) == 0;
    }
    bool operator!=(const GUID& O) const { return !(*this == O); }
};

// The 38-character registry text, upper-case: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
inline std::string GUIDToString(const GUID& G)
{
    char s[39];
    std::snprintf(s, sizeof s, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", G.Data1, G.Data2, G.Data3,
                  G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
    return s;
}

// The first 38 characters of Text as a GUID; false (G unchanged) when they are not one.
inline bool StringToGUID(const std::string& Text, GUID& G)
{
    if (Text.size() < 38 || Text[0] != '{' || Text[37] != '}')
        return false;
    uint8_t b[16];
    size_t k = 0;
    for (size_t i = 1; i < 37; ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (Text[i] != '-')
                return false;
            continue;
        }
        const char c = Text[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0)
            return false;
        if (k % 2 == 0)
            b[k / 2] = static_cast<uint8_t>(v << 4);
        else
            b[k / 2] |= static_cast<uint8_t>(v);
        ++k;
    }
    GUID r;
    r.Data1 = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
    r.Data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
    r.Data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
    std::memcpy(r.Data4, b + 8, 8);
    G = r;
    return true;
}

constexpr GUID MakeGUID(uint32_t D1, uint16_t D2, uint16_t D3, uint8_t A, uint8_t B, uint8_t C, uint8_t D, uint8_t E,
                        uint8_t F, uint8_t G, uint8_t H)
{
    return GUID{D1, D2, D3, {A, B, C, D, E, F, G, H}};
}

// ---- published identifiers ----
constexpr GUID CLSID_WiaDevMgr = MakeGUID(0xA1F4E726, 0x8CF1, 0x11D1, 0xBF, 0x92, 0x00, 0x60, 0x08, 0x1E, 0xD8, 0x11);
constexpr GUID IID_IWiaDevMgr = MakeGUID(0x5EB2502A, 0x8CF1, 0x11D1, 0xBF, 0x92, 0x00, 0x60, 0x08, 0x1E, 0xD8, 0x11);
constexpr GUID IID_IWiaItem = MakeGUID(0x4DB1AD10, 0x3391, 0x11D2, 0x9A, 0x33, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45);
constexpr GUID IID_IWiaPropertyStorage =
    MakeGUID(0x98B5E8A0, 0x29CC, 0x491A, 0xAA, 0xC0, 0xE6, 0xDB, 0x4F, 0xDC, 0xCE, 0xB6);
constexpr GUID IID_IWiaDataTransfer =
    MakeGUID(0xA6CEF998, 0xA5B0, 0x11D2, 0xA0, 0x8F, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C);

constexpr GUID WIA_EVENT_ITEM_CREATED =
    MakeGUID(0x4C8F4EF5, 0xE14F, 0x11D2, 0xB3, 0x26, 0x00, 0xC0, 0x4F, 0x68, 0xCE, 0x61);
constexpr GUID WIA_EVENT_ITEM_DELETED =
    MakeGUID(0x1D22A559, 0xE14F, 0x11D2, 0xB3, 0x26, 0x00, 0xC0, 0x4F, 0x68, 0xCE, 0x61);
constexpr GUID WIA_EVENT_TREE_UPDATED =
    MakeGUID(0xC9859B91, 0x4AB2, 0x4CD6, 0xA1, 0xFC, 0x58, 0x2E, 0xEC, 0x55, 0xE5, 0x85);
constexpr GUID WIA_CMD_TAKE_PICTURE = MakeGUID(0xAF933CAC, 0xACAD, 0x11D2, 0xA0, 0x93, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C);
constexpr GUID WIA_CMD_SYNCHRONIZE = MakeGUID(0x9B26B7B2, 0xACAD, 0x11D2, 0xA0, 0x93, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C);

constexpr GUID WiaImgFmt_MEMORYBMP = MakeGUID(0xB96B3CAA, 0x0728, 0x11D3, 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E);
constexpr GUID WiaImgFmt_BMP = MakeGUID(0xB96B3CAB, 0x0728, 0x11D3, 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E);
constexpr GUID WiaImgFmt_JPEG = MakeGUID(0xB96B3CAE, 0x0728, 0x11D3, 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E);
constexpr GUID WiaImgFmt_TIFF = MakeGUID(0xB96B3CB1, 0x0728, 0x11D3, 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E);
constexpr GUID WiaImgFmt_PNG = MakeGUID(0xB96B3CAF, 0x0728, 0x11D3, 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E);
constexpr GUID WiaImgFmt_GIF = MakeGUID(0xB96B3CB0, 0x0728, 0x11D3, 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E);

// Device information properties.
constexpr PROPID WIA_DIP_DEV_ID = 2;
constexpr PROPID WIA_DIP_VEND_DESC = 3;
constexpr PROPID WIA_DIP_DEV_TYPE = 5;
constexpr PROPID WIA_DIP_PORT_NAME = 6;
constexpr PROPID WIA_DIP_DEV_NAME = 7;
constexpr PROPID WIA_DIP_SERVER_NAME = 8;
constexpr PROPID WIA_DIP_DRIVER_VERSION = 15;
// Device and item properties.
constexpr PROPID WIA_DPS_DOCUMENT_HANDLING_SELECT = 3088;
constexpr PROPID WIA_DPS_PAGES = 3096;
constexpr PROPID WIA_IPA_ITEM_NAME = 4098;
constexpr PROPID WIA_IPA_FORMAT = 4106;
constexpr PROPID WIA_IPA_TYMED = 4108;
constexpr PROPID WIA_IPC_THUMBNAIL = 5122;
constexpr PROPID WIA_IPC_THUMB_WIDTH = 5123;
constexpr PROPID WIA_IPC_THUMB_HEIGHT = 5124;

constexpr int32_t StiDeviceTypeScanner = 1;
constexpr int32_t StiDeviceTypeDigitalCamera = 2;
constexpr int32_t StiDeviceTypeStreamingVideo = 3;

constexpr int32_t WIA_DEVINFO_ENUM_LOCAL = 0x10;
constexpr int32_t WIA_SELECT_DEVICE_NODEFAULT = 1;
constexpr int32_t WIA_DEVICE_DIALOG_USE_COMMON_UI = 4;

constexpr int32_t TYMED_CALLBACK = 128;
constexpr int32_t TYMED_MULTIPAGE_CALLBACK = 512;

constexpr int32_t IT_MSG_DATA_HEADER = 1;
constexpr int32_t IT_MSG_DATA = 2;
constexpr int32_t IT_MSG_STATUS = 3;
constexpr int32_t IT_MSG_TERMINATION = 4;
constexpr int32_t IT_MSG_NEW_PAGE = 5;

// Item type flags.
constexpr int32_t WiaItemTypeFree = 0;
constexpr int32_t WiaItemTypeImage = 0x1;
constexpr int32_t WiaItemTypeFile = 0x2;
constexpr int32_t WiaItemTypeFolder = 0x4;
constexpr int32_t WiaItemTypeRoot = 0x8;
constexpr int32_t WiaItemTypeDevice = 0x40;
constexpr int32_t WiaItemTypeRemoved = static_cast<int32_t>(0x80000000u);
constexpr uint32_t WiaItemTypeMask = 0x8003FFFFu;

// Property attribute flags.
constexpr uint32_t WIA_PROP_READ = 0x1;
constexpr uint32_t WIA_PROP_WRITE = 0x2;
constexpr uint32_t WIA_PROP_SYNC_REQUIRED = 0x4;
constexpr uint32_t WIA_PROP_NONE = 0x8;
constexpr uint32_t WIA_PROP_RANGE = 0x10;
constexpr uint32_t WIA_PROP_LIST = 0x20;
constexpr uint32_t WIA_PROP_FLAG = 0x40;
constexpr uint32_t WIA_PROP_CACHEABLE = 0x10000;

// Variant types.
constexpr uint16_t VT_EMPTY = 0;
constexpr uint16_t VT_I2 = 2;
constexpr uint16_t VT_I4 = 3;
constexpr uint16_t VT_R8 = 5;
constexpr uint16_t VT_BSTR = 8;
constexpr uint16_t VT_UI1 = 17;
constexpr uint16_t VT_UI2 = 18;
constexpr uint16_t VT_UI4 = 19;
constexpr uint16_t VT_CLSID = 72;
constexpr uint16_t VT_VECTOR = 0x1000;
constexpr uint16_t VT_ARRAY = 0x2000;

// A property value. Vt says which field holds it: Int (VT_I2, VT_I4, VT_UI1, VT_UI2,
// VT_UI4), Real (VT_R8), Text (VT_BSTR, UTF-8), Guid (VT_CLSID), Bytes (VT_VECTOR|VT_UI1,
// VT_ARRAY|VT_UI1), Ints (other vectors and arrays of integers), Guids (VT_VECTOR|VT_CLSID).
// A provider's value may be inconsistent (a vector type over an empty field): readers
// look only at the field the type names and check its length.
struct TKXVariant {
    uint16_t Vt = VT_EMPTY;
    int64_t Int = 0;
    double Real = 0;
    std::string Text;
    GUID Guid;
    std::vector<uint8_t> Bytes;
    std::vector<int64_t> Ints;
    std::vector<GUID> Guids;

    TKXVariant() = default;
    static TKXVariant I4(int64_t V)
    {
        TKXVariant r;
        r.Vt = VT_I4;
        r.Int = V;
        return r;
    }
    static TKXVariant Str(std::string V)
    {
        TKXVariant r;
        r.Vt = VT_BSTR;
        r.Text = std::move(V);
        return r;
    }
    static TKXVariant Clsid(const GUID& V)
    {
        TKXVariant r;
        r.Vt = VT_CLSID;
        r.Guid = V;
        return r;
    }
    bool IsEmpty() const { return Vt == VT_EMPTY; }
    bool IsInteger() const { return Vt == VT_I2 || Vt == VT_I4 || Vt == VT_UI1 || Vt == VT_UI2 || Vt == VT_UI4; }
    bool IsIntVector() const
    {
        const uint16_t base = Vt & 0x0FFF;
        return (Vt & (VT_VECTOR | VT_ARRAY)) && (base == VT_I2 || base == VT_I4 || base == VT_UI2 || base == VT_UI4);
    }
    bool IsByteVector() const { return Vt == (VT_VECTOR | VT_UI1) || Vt == (VT_ARRAY | VT_UI1); }
};

// The header of each page of a banded transfer: 28 bytes.
#pragma pack(push, 4)
struct WIA_DATA_CALLBACK_HEADER {
    int32_t lSize;
    GUID guidFormatID;
    int32_t lBufferSize;
    int32_t lPageCount;
};
struct WIA_DATA_TRANSFER_INFO {
    uint32_t ulSize;
    uint32_t ulSection;
    uint32_t ulBufferSize;
    int32_t bDoubleBuffer;
    uint32_t ulReserved1;
    uint32_t ulReserved2;
    uint32_t ulReserved3;
};
#pragma pack(pop)
static_assert(sizeof(WIA_DATA_CALLBACK_HEADER) == 28);
static_assert(sizeof(WIA_DATA_TRANSFER_INFO) == 28);

// ---- the object interfaces ----
// Every object is reference counted; an interface handed out (an out parameter) carries a
// reference its receiver releases.

class IKXWiaUnknown {
public:
    virtual HRESULT QueryInterface(const GUID& Iid, void** Object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IKXWiaUnknown() = default;
};

class IWiaPropertyStorage : public IKXWiaUnknown {
public:
    // Values gets one entry per id (VT_EMPTY for a property the item lacks); S_FALSE when
    // none of them exists.
    virtual HRESULT ReadMultiple(const std::vector<PROPID>& Ids, std::vector<TKXVariant>& Values) = 0;
    virtual HRESULT WriteMultiple(const std::vector<PROPID>& Ids, const std::vector<TKXVariant>& Values,
                                  PROPID NameFirst) = 0;
    // Flags (WIA_PROP_*) and the allowed values (a range as min, nominal, max, step; a list
    // as count, nominal, items; a flag as nominal, mask) of each id.
    virtual HRESULT GetPropertyAttributes(const std::vector<PROPID>& Ids, std::vector<uint32_t>& Flags,
                                          std::vector<TKXVariant>& Values) = 0;

protected:
    ~IWiaPropertyStorage() = default;
};

class IWiaItem;

class IEnumWiaItem : public IKXWiaUnknown {
public:
    virtual HRESULT Next(uint32_t Count, IWiaItem** Items, uint32_t* Fetched) = 0;
    virtual HRESULT Reset() = 0;

protected:
    ~IEnumWiaItem() = default;
};

class IWiaItem : public IKXWiaUnknown {
public:
    virtual HRESULT GetItemType(int32_t* Type) = 0;
    virtual HRESULT EnumChildItems(IEnumWiaItem** Enum) = 0;
    // Item: the item the command made, or nullptr.
    virtual HRESULT DeviceCommand(int32_t Flags, const GUID& Command, IWiaItem** Item) = 0;
    virtual HRESULT DeleteItem(int32_t Flags) = 0;
    // The device's acquisition dialog; Items receives the chosen items (S_FALSE: cancelled).
    virtual HRESULT DeviceDlg(void* Parent, int32_t Flags, int32_t Intent, std::vector<IWiaItem*>& Items) = 0;

protected:
    ~IWiaItem() = default;
};

class IWiaDataCallback : public IKXWiaUnknown {
public:
    // S_OK goes on, S_FALSE cancels the transfer.
    virtual HRESULT BandedDataCallback(int32_t Message, int32_t Status, int32_t PercentComplete, int32_t Offset,
                                       int32_t Length, int32_t Reserved, int32_t ResLength, uint8_t* Buffer) = 0;

protected:
    ~IWiaDataCallback() = default;
};

class IWiaDataTransfer : public IKXWiaUnknown {
public:
    // Returns when the transfer is over: S_OK, S_FALSE when the callback cancelled it.
    virtual HRESULT idtGetBandedData(WIA_DATA_TRANSFER_INFO* Info, IWiaDataCallback* Callback) = 0;

protected:
    ~IWiaDataTransfer() = default;
};

class IWiaEventCallback : public IKXWiaUnknown {
public:
    // Called on a thread of the provider's.
    virtual HRESULT ImageEventCallback(const GUID* EventGUID, const char* EventDescription, const char* DeviceID,
                                       const char* DeviceDescription, uint32_t DeviceType, const char* FullItemName,
                                       uint32_t* EventType, uint32_t Reserved) = 0;

protected:
    ~IWiaEventCallback() = default;
};

class IEnumWIA_DEV_INFO : public IKXWiaUnknown {
public:
    virtual HRESULT Next(uint32_t Count, IWiaPropertyStorage** Storage, uint32_t* Fetched) = 0;
    virtual HRESULT Reset() = 0;

protected:
    ~IEnumWIA_DEV_INFO() = default;
};

class IWiaDevMgr : public IKXWiaUnknown {
public:
    virtual HRESULT EnumDeviceInfo(int32_t Flag, IEnumWIA_DEV_INFO** Enum) = 0;
    virtual HRESULT CreateDevice(const char* DeviceID, IWiaItem** Root) = 0;
    // The device selection dialog; S_FALSE when cancelled.
    virtual HRESULT SelectDeviceDlgID(void* Parent, int32_t DeviceType, int32_t Flags, std::string& DeviceID) = 0;
    // EventObject: the registration; releasing it ends the notifications.
    virtual HRESULT RegisterEventCallbackInterface(int32_t Flags, const char* DeviceID, const GUID* EventGUID,
                                                   IWiaEventCallback* Callback, IKXWiaUnknown** EventObject) = 0;

protected:
    ~IWiaDevMgr() = default;
};

// The provider module's one export: the device manager for Clsid and Iid.
using TKXWiaCreateInstance = HRESULT (*)(const GUID* Clsid, const GUID* Iid, void** Object);
constexpr const char* KXWIA_FACTORY_NAME = "KXWiaCreateInstance";

// The reference counting of an object implementing interface I (and no other one it hands
// out through QueryInterface unless it overrides it); the last Release deletes it.
template <class I>
class TKXWiaObject : public I {
public:
    HRESULT QueryInterface(const GUID&, void** Object) override
    {
        if (Object)
            *Object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++FRefCount; }
    uint32_t Release() override
    {
        const uint32_t left = --FRefCount;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~TKXWiaObject() = default;

private:
    std::atomic<uint32_t> FRefCount{1};
};

// Holds one reference to an interface.
template <class T>
class TKXComPtr {
public:
    TKXComPtr() = default;
    // Takes over a reference the caller holds (AddRef: takes a new one).
    explicit TKXComPtr(T* P, bool AddRef = false) : FP(P)
    {
        if (FP && AddRef)
            FP->AddRef();
    }
    TKXComPtr(const TKXComPtr& O) : FP(O.FP)
    {
        if (FP)
            FP->AddRef();
    }
    TKXComPtr(TKXComPtr&& O) noexcept : FP(O.FP) { O.FP = nullptr; }
    TKXComPtr& operator=(TKXComPtr O) noexcept
    {
        std::swap(FP, O.FP);
        return *this;
    }
    ~TKXComPtr() { Reset(); }

    void Reset()
    {
        if (FP)
            FP->Release();
        FP = nullptr;
    }
    T* Get() const { return FP; }
    T* operator->() const { return FP; }
    explicit operator bool() const { return FP != nullptr; }
    // For an out parameter: the held reference goes first.
    T** Put()
    {
        Reset();
        return &FP;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

private:
    T* FP = nullptr;
};

}  // namespace Kxwia
