// What provider modules share beyond the interface: the factory's checks, a property
// storage of fixed values (a device's information) and an enumeration over objects made
// beforehand.
#pragma once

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

}  // namespace Kxwia
