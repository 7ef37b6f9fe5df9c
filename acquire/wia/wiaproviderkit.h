// What provider modules share beyond the interface: the factory's checks, a property
// storage of fixed values (a device's information), an enumeration over objects made
// beforehand and the registry of event callbacks.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "acquire/wia/wiaprovider.h"

namespace Kxwia {

// The factory's arguments: S_OK when they ask for the device manager (Object then cleared
// for it), else the answer to give.
inline HRESULT KXWiaFactoryArgs(const GUID* Clsid, const GUID* Iid, void** Object)
{
    if (!Object)
        return E_INVALIDARG;
    *Object = nullptr;
    if (!Clsid || !Iid || *Clsid != CLSID_WiaDevMgr || *Iid != IID_IWiaDevMgr)
        return E_NOINTERFACE;
    return S_OK;
}

// An item's answer to QueryInterface: a new property storage, a new data transfer where
// Transfer makes one (nullptr where the item has none), or the item itself.
template <class MakeStorage, class MakeTransfer>
HRESULT KXWiaItemQuery(IWiaItem* Item, const GUID& Iid, void** Object, MakeStorage Storage, MakeTransfer Transfer)
{
    if (!Object)
        return E_INVALIDARG;
    *Object = nullptr;
    if (Iid == IID_IWiaPropertyStorage) {
        *Object = static_cast<IWiaPropertyStorage*>(Storage());
    } else if (Iid == IID_IWiaDataTransfer) {
        *Object = static_cast<IWiaDataTransfer*>(Transfer());
    } else if (Iid == IID_IWiaItem) {
        Item->AddRef();
        *Object = Item;
    }
    return *Object ? S_OK : E_NOINTERFACE;
}

using TKXWiaProps = std::vector<std::pair<PROPID, TKXVariant>>;

// Properties read as they were given; none written.
class TKXWiaFixedStorage final : public TKXWiaObject<IWiaPropertyStorage> {
public:
    explicit TKXWiaFixedStorage(TKXWiaProps Props) : FProps(std::move(Props)) {}
    HRESULT ReadMultiple(const std::vector<PROPID>& Ids, std::vector<TKXVariant>& Values) override
    {
        Values.assign(Ids.size(), TKXVariant());
        bool any = false;
        for (size_t i = 0; i < Ids.size(); ++i)
            for (const auto& p : FProps)
                if (p.first == Ids[i]) {
                    Values[i] = p.second;
                    any = true;
                }
        return any ? S_OK : S_FALSE;
    }
    HRESULT WriteMultiple(const std::vector<PROPID>&, const std::vector<TKXVariant>&, PROPID) override { return E_FAIL; }
    HRESULT GetPropertyAttributes(const std::vector<PROPID>&, std::vector<uint32_t>&, std::vector<TKXVariant>&) override
    {
        return E_FAIL;
    }

private:
    TKXWiaProps FProps;
};

// Hands out the objects it was given (taking over their references), one new reference each.
template <class E, class T>
class TKXWiaListEnum final : public TKXWiaObject<E> {
public:
    explicit TKXWiaListEnum(std::vector<T*> Items) : FItems(std::move(Items)) {}
    HRESULT Next(uint32_t Count, T** Items, uint32_t* Fetched) override
    {
        uint32_t n = 0;
        while (Items && n < Count && FNext < FItems.size()) {
            FItems[FNext]->AddRef();
            Items[n++] = FItems[FNext++];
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

protected:
    ~TKXWiaListEnum() override
    {
        for (T* i : FItems)
            i->Release();
    }

private:
    std::vector<T*> FItems;
    size_t FNext = 0;
};

// The event callbacks registered with the device manager: a registration object holds
// each one until released.
class TKXWiaEventRegistry {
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
        TRegistration(TKXWiaEventRegistry* Registry, IWiaEventCallback* Callback) : FRegistry(Registry), FCallback(Callback)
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
        TKXWiaEventRegistry* FRegistry;
        IWiaEventCallback* FCallback;
    };

    std::mutex FLock;
    std::vector<std::pair<GUID, IWiaEventCallback*>> FCallbacks;
};

}  // namespace Kxwia
