// An image-acquisition provider over SANE: every SANE device as a scanner, its root and one
// image item per source (flatbed, feeder, duplex), the published properties over its
// options, banded transfers of its pages as memory bitmaps, BMP or JPEG files, and the
// device selection and acquisition dialogs. Without SANE on the machine it has no devices.
// SANE reports no device events: registrations for them are refused.
#include <memory>
#include <string>
#include <vector>

#include <QWidget>
#include <QtGlobal>

#include "acquire/wia/wiaproviderkit.h"
#include "wia/sane/sanedialogs.h"
#include "wia/sane/sanescanner.h"

#define KX_EXPORT extern "C" __attribute__((visibility("default")))

using namespace Kxwia;
using namespace kxwiasane;

namespace {

// No exception leaves the provider: the caller hears a failure.
template <class F>
HRESULT Guarded(F Body)
{
    try {
        return Body();
    } catch (...) {
        return E_FAIL;
    }
}

// ---- items ----

class TSaneStorage final : public TKXWiaObject<IWiaPropertyStorage> {
public:
    TSaneStorage(std::shared_ptr<TScanner> Scanner, int Item) : FScanner(std::move(Scanner)), FItem(Item) {}

    HRESULT ReadMultiple(const std::vector<PROPID>& Ids, std::vector<TKXVariant>& Values) override
    {
        return Guarded([&] {
            Values.assign(Ids.size(), TKXVariant());
            bool any = false;
            for (size_t i = 0; i < Ids.size(); ++i)
                any |= FScanner->Read(FItem, Ids[i], Values[i]);
            return any ? S_OK : S_FALSE;
        });
    }
    HRESULT WriteMultiple(const std::vector<PROPID>& Ids, const std::vector<TKXVariant>& Values, PROPID) override
    {
        return Guarded([&] {
            if (Ids.size() != Values.size())
                return E_INVALIDARG;
            for (size_t i = 0; i < Ids.size(); ++i)
                if (HRESULT hr = FScanner->Write(FItem, Ids[i], Values[i]); hr != S_OK)
                    return hr;
            return S_OK;
        });
    }
    HRESULT GetPropertyAttributes(const std::vector<PROPID>& Ids, std::vector<uint32_t>& Flags,
                                  std::vector<TKXVariant>& Values) override
    {
        return Guarded([&] {
            Flags.assign(Ids.size(), 0);
            Values.assign(Ids.size(), TKXVariant());
            for (size_t i = 0; i < Ids.size(); ++i)
                if (!FScanner->Attributes(FItem, Ids[i], Flags[i], Values[i]))
                    return E_FAIL;
            return S_OK;
        });
    }

private:
    std::shared_ptr<TScanner> FScanner;
    int FItem;
};

class TSaneTransfer final : public TKXWiaObject<IWiaDataTransfer> {
public:
    TSaneTransfer(std::shared_ptr<TScanner> Scanner, int Item) : FScanner(std::move(Scanner)), FItem(Item) {}

    HRESULT idtGetBandedData(WIA_DATA_TRANSFER_INFO* Info, IWiaDataCallback* Callback) override
    {
        if (!Info || !Callback || Info->ulSize != sizeof(WIA_DATA_TRANSFER_INFO))
            return E_INVALIDARG;
        return Guarded([&] { return FScanner->Transfer(FItem, *Info, Callback); });
    }

private:
    std::shared_ptr<TScanner> FScanner;
    int FItem;
};

class TSaneItem final : public TKXWiaObject<IWiaItem> {
public:
    TSaneItem(std::shared_ptr<TScanner> Scanner, int Item) : FScanner(std::move(Scanner)), FItem(Item) {}

    HRESULT QueryInterface(const GUID& Iid, void** Object) override
    {
        return KXWiaItemQuery(
            this, Iid, Object, [&] { return new TSaneStorage(FScanner, FItem); },
            [&] { return new TSaneTransfer(FScanner, FItem); });
    }
    HRESULT GetItemType(int32_t* Type) override
    {
        if (!Type)
            return E_INVALIDARG;
        *Type = FScanner->ItemType(FItem);
        return S_OK;
    }
    HRESULT EnumChildItems(IEnumWiaItem** Enum) override
    {
        if (!Enum)
            return E_INVALIDARG;
        std::vector<IWiaItem*> items;
        if (FItem == 0)
            for (int i = 1; i < FScanner->ItemCount(); ++i)
                items.push_back(new TSaneItem(FScanner, i));
        *Enum = new TKXWiaListEnum<IEnumWiaItem, IWiaItem>(std::move(items));
        return S_OK;
    }
    HRESULT DeviceCommand(int32_t, const GUID& Command, IWiaItem** Item) override
    {
        if (Item)
            *Item = nullptr;
        // A scanner's items change only with its sources; it takes no pictures.
        return Command == WIA_CMD_SYNCHRONIZE ? S_OK : E_FAIL;
    }
    HRESULT DeleteItem(int32_t) override { return E_FAIL; }
    HRESULT DeviceDlg(void* Parent, int32_t, int32_t, std::vector<IWiaItem*>& Items) override
    {
        if (FItem != 0 || !CanShowDialogs())
            return E_FAIL;
        return Guarded([&] {
            int item = 0;
            if (!ChooseScan(static_cast<QWidget*>(Parent), *FScanner, item))
                return S_FALSE;
            Items.push_back(new TSaneItem(FScanner, item));
            return S_OK;
        });
    }

private:
    std::shared_ptr<TScanner> FScanner;
    int FItem;
};

// ---- the device manager ----

class TSaneDevMgr final : public TKXWiaObject<IWiaDevMgr> {
public:
    HRESULT EnumDeviceInfo(int32_t, IEnumWIA_DEV_INFO** Enum) override
    {
        if (!Enum)
            return E_INVALIDARG;
        *Enum = nullptr;
        return Guarded([&] {
            std::vector<IWiaPropertyStorage*> infos;
            for (const kxsane::TDeviceInfo& d : Devices())
                infos.push_back(new TKXWiaFixedStorage(DeviceInfoProps(d)));
            *Enum = new TKXWiaListEnum<IEnumWIA_DEV_INFO, IWiaPropertyStorage>(std::move(infos));
            return S_OK;
        });
    }
    HRESULT CreateDevice(const char* DeviceID, IWiaItem** Root) override
    {
        if (!Root || !DeviceID)
            return E_INVALIDARG;
        *Root = nullptr;
        return Guarded([&] {
            // The device as last listed; one named otherwise is looked for once more.
            const kxsane::TDeviceInfo* info = Find(DeviceID);
            if (!info) {
                Devices();
                info = Find(DeviceID);
            }
            std::shared_ptr<TScanner> s = info ? TScanner::Open(FSession, *info) : nullptr;
            if (!s)
                return E_FAIL;
            *Root = new TSaneItem(std::move(s), 0);
            return S_OK;
        });
    }
    HRESULT SelectDeviceDlgID(void* Parent, int32_t DeviceType, int32_t Flags, std::string& DeviceID) override
    {
        return Guarded([&] {
            const std::vector<kxsane::TDeviceInfo> devices =
                DeviceType == 0 || DeviceType == StiDeviceTypeScanner ? Devices() : std::vector<kxsane::TDeviceInfo>{};
            if (devices.empty()) {
                qWarning("No scanner was found");
                return S_FALSE;
            }
            if (devices.size() == 1 && !(Flags & WIA_SELECT_DEVICE_NODEFAULT)) {
                DeviceID = devices[0].Name;
                return S_OK;
            }
            if (!CanShowDialogs())
                return E_FAIL;
            const int i = ChooseDevice(static_cast<QWidget*>(Parent), devices);
            if (i < 0)
                return S_FALSE;
            DeviceID = devices[static_cast<size_t>(i)].Name;
            return S_OK;
        });
    }
    HRESULT RegisterEventCallbackInterface(int32_t, const char*, const GUID*, IWiaEventCallback*,
                                           IKXWiaUnknown** EventObject) override
    {
        if (EventObject)
            *EventObject = nullptr;
        return E_FAIL;
    }

private:
    std::vector<kxsane::TDeviceInfo> Devices()
    {
        FDevices = FSession->Ok() ? kxsane::Devices() : std::vector<kxsane::TDeviceInfo>{};
        return FDevices;
    }
    const kxsane::TDeviceInfo* Find(const std::string& Id) const
    {
        for (const kxsane::TDeviceInfo& d : FDevices)
            if (d.Name == Id)
                return &d;
        return nullptr;
    }

    std::shared_ptr<TSaneSession> FSession = std::make_shared<TSaneSession>();
    std::vector<kxsane::TDeviceInfo> FDevices;
};

}  // namespace

KX_EXPORT HRESULT KXWiaCreateInstance(const GUID* Clsid, const GUID* Iid, void** Object)
{
    if (HRESULT hr = KXWiaFactoryArgs(Clsid, Iid, Object); hr != S_OK)
        return hr;
    try {
        *Object = static_cast<IWiaDevMgr*>(new TSaneDevMgr);
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}
