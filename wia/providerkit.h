// What every image-acquisition provider module needs alike: its factory's checks, an
// item's interfaces, a read-only property storage over fixed values (a device's
// information), an enumeration over a fixed list, and the event callbacks registered with
// the device manager, with their firing.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "acquire/wia/wiaprovider.h"

namespace Kxwia {

// An item's QueryInterface: the property storage Storage makes, the data transfer Transfer
// makes (nullptr for an item without one), or the item itself.
template <class TStorageMaker, class TTransferMaker>
HRESULT KXItemInterface(IWiaItem* Self, const GUID& Iid, void** Object, TStorageMaker Storage, TTransferMaker Transfer)
{
    if (!Object)
        return E_INVALIDARG;
    *Object = nullptr;
    if (Iid == IID_IWiaPropertyStorage) {
        *Object = static_cast<IWiaPropertyStorage*>(Storage());
    } else if (Iid == IID_IWiaDataTransfer) {
        *Object = static_cast<IWiaDataTransfer*>(Transfer());
    } else if (Iid == IID_IWiaItem) {
        Self->AddRef();
        *Object = Self;
    }
    return *Object ? S_OK : E_NOINTERFACE;
}

// The checks of the module factory's arguments: S_OK when it is asked for the device manager.
inline HRESULT KXFactoryCheck(const GUID* Clsid, const GUID* Iid, void** Object)
{
    if (!Object)
        return E_INVALIDARG;
    *Object = nullptr;
    if (!Clsid || !Iid || *Clsid != CLSID_WiaDevMgr || *Iid != IID_IWiaDevMgr)
        return E_NOINTERFACE;
    return S_OK;
}

class TKXFixedStorage final : public TKXWiaObject<IWiaPropertyStorage> {
public:
    explicit TKXFixedStorage(std::map<PROPID, TKXVariant> Props) : FProps(std::move(Props)) {}
    HRESULT ReadMultiple(const std::vector<PROPID>& Ids, std::vector<TKXVariant>& Values) override
    {
        Values.clear();
        for (PROPID id : Ids) {
            auto it = FProps.find(id);
            Values.push_back(it == FProps.end() ? TKXVariant() : it->second);
        }
        return S_OK;
    }
    HRESULT WriteMultiple(const std::vector<PROPID>&, const std::vector<TKXVariant>&, PROPID) override { return E_FAIL; }
    HRESULT GetPropertyAttributes(const std::vector<PROPID>&, std::vector<uint32_t>&, std::vector<TKXVariant>&) override
    {
        return E_FAIL;
    }

private:
    std::map<PROPID, TKXVariant> FProps;
};

// An enumeration (IEnumWiaItem, IEnumWIA_DEV_INFO) over Items; Make hands out an entry's
// interface with a reference for the receiver. Cycle: it starts again after the last entry,
// without end (a faulty device, for the tests).
template <class IEnum, class IElem, class T>
class TKXListEnum final : public TKXWiaObject<IEnum> {
public:
    using TMake = IElem* (*)(const T&);
    TKXListEnum(std::vector<T> Items, TMake Make, bool Cycle = false)
        : FItems(std::move(Items)), FMake(Make), FCycle(Cycle)
    {
    }
    HRESULT Next(uint32_t Count, IElem** Out, uint32_t* Fetched) override
    {
        uint32_t n = 0;
        while (Out && n < Count && (FNext < FItems.size() || (FCycle && !FItems.empty())))
            Out[n++] = FMake(FItems[FNext++ % FItems.size()]);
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
    std::vector<T> FItems;
    TMake FMake;
    bool FCycle;
    size_t FNext = 0;
};

// The device manager's enumeration of its devices' information (Cycle: see TKXListEnum).
using TKXDevInfo = std::map<PROPID, TKXVariant>;
inline IEnumWIA_DEV_INFO* KXDevInfoEnum(std::vector<TKXDevInfo> Devices, bool Cycle = false)
{
    return new TKXListEnum<IEnumWIA_DEV_INFO, IWiaPropertyStorage, TKXDevInfo>(
        std::move(Devices), [](const TKXDevInfo& D) -> IWiaPropertyStorage* { return new TKXFixedStorage(D); }, Cycle);
}

// The event callbacks of a module: a registration object holds each one until released.
class TKXEventRegistry {
public:
    HRESULT Register(const GUID* EventGUID, IWiaEventCallback* Callback, IKXWiaUnknown** EventObject)
    {
        if (!EventGUID || !Callback || !EventObject)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> g(FLock);
        Callback->AddRef();
        FCallbacks.emplace_back(*EventGUID, Callback);
        *EventObject = new TRegistration(this, Callback);
        return S_OK;
    }
    // Calls every callback registered for Event, on this thread, outside the lock.
    void Fire(const GUID& Event)
    {
        std::vector<IWiaEventCallback*> cbs;
        {
            std::lock_guard<std::mutex> g(FLock);
            for (auto& r : FCallbacks)
                if (r.first == Event) {
                    r.second->AddRef();
                    cbs.push_back(r.second);
                }
        }
        for (IWiaEventCallback* cb : cbs) {
            cb->ImageEventCallback(&Event, "", "", "", 0, "", nullptr, 0);
            cb->Release();
        }
    }

private:
    class TRegistration final : public TKXWiaObject<IKXWiaUnknown> {
    public:
        TRegistration(TKXEventRegistry* Registry, IWiaEventCallback* Callback) : FRegistry(Registry), FCallback(Callback)
        {
        }

    protected:
        ~TRegistration() override
        {
            {
                std::lock_guard<std::mutex> g(FRegistry->FLock);
                auto& r = FRegistry->FCallbacks;
                for (size_t i = 0; i < r.size(); ++i)
                    if (r[i].second == FCallback) {
                        r.erase(r.begin() + static_cast<long>(i));
                        break;
                    }
            }
            FCallback->Release();
        }

    private:
        TKXEventRegistry* FRegistry;
        IWiaEventCallback* FCallback;
    };

    std::mutex FLock;
    std::vector<std::pair<GUID, IWiaEventCallback*>> FCallbacks;
};

}  // namespace Kxwia
