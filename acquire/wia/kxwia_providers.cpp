// The provider modules behind TKXWia: each one loaded names its own devices, and several
// of them (a scanner provider beside a camera provider) act as one device manager, as the
// system service stands for every installed driver at once.
#include "acquire/wia/kxwia_providers.h"

#include <dlfcn.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QVBoxLayout>

#include "acquire/modulepaths.h"
#include "acquire/wia/wiaproviderkit.h"

namespace Kxwia {

namespace {

// A provider that enumerates without end stops here.
constexpr size_t kMaxDevicesPerProvider = 4096;

TKXComPtr<IWiaDevMgr> ManagerOf(const std::string& Path)
{
    if (Path.empty() || Path[0] != '/')
        return {};
    // Never closed: the provider's threads may outlive any one device manager.
    void* lib = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto create = lib ? reinterpret_cast<TKXWiaCreateInstance>(dlsym(lib, KXWIA_FACTORY_NAME)) : nullptr;
    void* obj = nullptr;
    if (!create || create(&CLSID_WiaDevMgr, &IID_IWiaDevMgr, &obj) != S_OK || !obj)
        return {};
    return TKXComPtr<IWiaDevMgr>(static_cast<IWiaDevMgr*>(obj));
}

// One device of one provider, as the set lists it.
struct TListed {
    TKXComPtr<IWiaPropertyStorage> Info;
    size_t Provider = 0;
    std::string ID, Name;
};

std::string Text(const TKXVariant& V) { return V.Vt == VT_BSTR ? V.Text : std::string(); }

// Ends every registration it holds when released.
class TRegistrations final : public TKXWiaObject<IKXWiaUnknown> {
public:
    explicit TRegistrations(std::vector<TKXComPtr<IKXWiaUnknown>> Items) : FItems(std::move(Items)) {}

private:
    std::vector<TKXComPtr<IKXWiaUnknown>> FItems;
};

class TDevMgrSet final : public TKXWiaObject<IWiaDevMgr> {
public:
    explicit TDevMgrSet(std::vector<TKXComPtr<IWiaDevMgr>> Managers) : FManagers(std::move(Managers)) {}

    HRESULT EnumDeviceInfo(int32_t Flag, IEnumWIA_DEV_INFO** Enum) override
    {
        if (!Enum)
            return E_INVALIDARG;
        std::vector<IWiaPropertyStorage*> items;
        for (TListed& d : List(Flag)) {
            d.Info->AddRef();
            items.push_back(d.Info.Get());
        }
        *Enum = new TKXWiaListEnum<IEnumWIA_DEV_INFO, IWiaPropertyStorage>(std::move(items));
        return S_OK;
    }

    HRESULT CreateDevice(const char* DeviceID, IWiaItem** Root) override
    {
        if (!DeviceID || !Root)
            return E_INVALIDARG;
        *Root = nullptr;
        // The provider that lists the device makes it; IDs of two providers may look alike.
        for (const TListed& d : List(WIA_DEVINFO_ENUM_LOCAL))
            if (d.ID == DeviceID)
                return FManagers[d.Provider]->CreateDevice(DeviceID, Root);
        return E_FAIL;
    }

    HRESULT SelectDeviceDlgID(void* Parent, int32_t DeviceType, int32_t Flags, std::string& DeviceID) override
    {
        std::vector<TListed> devices = List(WIA_DEVINFO_ENUM_LOCAL);
        // With the devices of one provider only, its own dialog asks.
        size_t provider = devices.empty() ? 0 : devices.front().Provider;
        bool one = true;
        for (const TListed& d : devices)
            one = one && d.Provider == provider;
        if (one)
            return FManagers[provider]->SelectDeviceDlgID(Parent, DeviceType, Flags, DeviceID);
        QDialog dlg(static_cast<QWidget*>(Parent));
        dlg.setWindowTitle("Select Device");
        auto* list = new QListWidget(&dlg);
        list->setObjectName("devices");
        for (const TListed& d : devices)
            list->addItem(QString::fromStdString(d.Name.empty() ? d.ID : d.Name));
        list->setCurrentRow(0);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
        buttons->setObjectName("buttons");
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
        QObject::connect(list, &QListWidget::itemDoubleClicked, &dlg, &QDialog::accept);
        auto* layout = new QVBoxLayout(&dlg);
        layout->addWidget(list);
        layout->addWidget(buttons);
        if (dlg.exec() != QDialog::Accepted || list->currentRow() < 0)
            return S_FALSE;
        DeviceID = devices[static_cast<size_t>(list->currentRow())].ID;
        return S_OK;
    }

    HRESULT RegisterEventCallbackInterface(int32_t Flags, const char* DeviceID, const GUID* EventGUID,
                                           IWiaEventCallback* Callback, IKXWiaUnknown** EventObject) override
    {
        std::vector<TKXComPtr<IKXWiaUnknown>> held;
        for (const TKXComPtr<IWiaDevMgr>& m : FManagers) {
            TKXComPtr<IKXWiaUnknown> r;
            if (m->RegisterEventCallbackInterface(Flags, DeviceID, EventGUID, Callback, r.Put()) == S_OK && r)
                held.push_back(std::move(r));
        }
        if (!EventObject || held.empty())
            return E_FAIL;
        *EventObject = new TRegistrations(std::move(held));
        return S_OK;
    }

private:
    std::vector<TListed> List(int32_t Flag)
    {
        std::vector<TListed> out;
        for (size_t p = 0; p < FManagers.size(); ++p)
            KXWiaEachDeviceInfo(FManagers[p].Get(), Flag, kMaxDevicesPerProvider, [&](TKXComPtr<IWiaPropertyStorage> St) {
                std::vector<TKXVariant> v;
                St->ReadMultiple({WIA_DIP_DEV_ID, WIA_DIP_DEV_NAME}, v);
                TListed d;
                d.Provider = p;
                d.ID = v.size() == 2 ? Text(v[0]) : std::string();
                d.Name = v.size() == 2 ? Text(v[1]) : std::string();
                d.Info = std::move(St);
                out.push_back(std::move(d));
            });
        return out;
    }

    std::vector<TKXComPtr<IWiaDevMgr>> FManagers;
};

}  // namespace

void KXWiaEachDeviceInfo(IWiaDevMgr* Manager, int32_t Flag, size_t Limit,
                         const std::function<void(TKXComPtr<IWiaPropertyStorage>)>& Fn)
{
    TKXComPtr<IEnumWIA_DEV_INFO> en;
    if (!Manager || Manager->EnumDeviceInfo(Flag, en.Put()) != S_OK || !en)
        return;
    en->Reset();
    for (size_t n = 0; n < Limit; ++n) {
        IWiaPropertyStorage* raw = nullptr;
        uint32_t fetched = 0;
        en->Next(1, &raw, &fetched);
        TKXComPtr<IWiaPropertyStorage> st(raw);
        if (fetched < 1 || !st)
            break;
        Fn(std::move(st));
    }
}

TKXComPtr<IWiaDevMgr> KXWiaDeviceManager()
{
    std::vector<TKXComPtr<IWiaDevMgr>> managers;
    for (const std::string& path : Kxacquire::KXModulePaths(DefWIAPROVIDER, "KX_WIA_PROVIDER", "wia_providers"))
        if (TKXComPtr<IWiaDevMgr> m = ManagerOf(path))
            managers.push_back(std::move(m));
    if (managers.empty())
        return {};
    if (managers.size() == 1)
        return std::move(managers.front());
    return TKXComPtr<IWiaDevMgr>(new TDevMgrSet(std::move(managers)));
}

}  // namespace Kxwia
