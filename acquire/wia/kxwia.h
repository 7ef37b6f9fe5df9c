// TKXWia: acquisition from scanners, cameras and video devices through an image-acquisition
// provider loaded at run time (DefWIAPROVIDER; several act as one). It lists the devices, connects to one and
// mirrors its item tree, reads and writes item and device properties, runs the provider's
// device and acquisition dialogs, and transfers an item's pages into a TKXBitmap or page by
// page to a callback. Runs on the GUI thread; the provider's events arrive on its threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acquire/wia/wiaprovider.h"
#include "platform/object.h"

class QTreeWidget;
class QWidget;
class TKXBitmap;
class TIOParamsVals;

namespace Kxwia {

// The provider modules: absolute paths separated by ':'; empty: the environment's
// KX_WIA_PROVIDER, else every module in wia_providers beside the program (see
// KXWiaDeviceManager). A relative path, a missing file or a module without the factory
// give no device manager.
extern std::string DefWIAPROVIDER;
// Set once a TKXWia has started the object system (a plain flag here: nothing to start).
extern bool KXOleInitialized;
// Pages of more bytes cancel their transfer.
extern int64_t KXWiaMaxPageBytes;

}  // namespace Kxwia

enum TKXWiaDeviceType : uint8_t { kxwScanner, kxwDigitalCamera, kxwStreamingVideo };
enum TKXTransferFormat : uint8_t { kxtfDefault, kxtfBitmap, kxtfJpeg };
enum TKXWiaEvent : uint8_t { kxeNone, kxeTreeUpdated, kxeItemCreated, kxeItemDeleted };

// The item type set: bit (1 << element).
enum TKXWiaItemTypeElement : uint8_t {
    witFree, witImage, witFile, witFolder, witRoot, witAnalyze, witAudio, witDevice, witDeleted, witDisconnected,
    witHPanorama, witVPanorama, witBurst, witStorage, witTransfer, witGenerated, witHasAttachments, witVideo,
    witTwainCapabilityPassThrough, witRemoved, witMask
};
using TKXWiaItemType = uint32_t;
// The property attribute set: bit (1 << element).
enum TKXWiaAttribElement : uint8_t {
    kxwaRead, kxwaWrite, kxwaSyncRequired, kxwaNone, kxwaRange, kxwaList, kxwaFlag, kxwaCacheable
};
using TKXWiaAttrib = uint32_t;

template <class E>
constexpr uint32_t KXWiaBit(E Element)
{
    return 1u << static_cast<unsigned>(Element);
}

namespace Kxwia {
// The item type set of the provider's type flags.
TKXWiaItemType KXWiaItemTypeFromFlags(int32_t Flags);
// The attribute set of the provider's property flags.
TKXWiaAttrib KXWiaAttribFromFlags(uint32_t Flags);
}  // namespace Kxwia

class TKXWiaDeviceInfo : public TObject {
public:
    std::string Name;
    std::string ID;
    TKXWiaDeviceType DeviceType = kxwScanner;
    std::string DriverVersion;
    std::string PortName;
    std::string ServerName;
    std::string VendorDescription;
};

class TKXWiaItem : public TObject {
public:
    Kxwia::TKXComPtr<Kxwia::IWiaItem> WiaItem;
    std::vector<std::unique_ptr<TKXWiaItem>> SubItems;
    TKXWiaItemType TypeFlags = 0;
};

class TKXWiaValues : public TObject {
public:
    ~TKXWiaValues() override;
    // Values[Index], or an empty variant outside the list.
    Kxwia::TKXVariant GetValues(int Index) const;

    std::vector<Kxwia::TKXVariant> Values;
    Kxwia::TKXVariant RangeMax = Kxwia::TKXVariant::I4(0);
    Kxwia::TKXVariant RangeMin = Kxwia::TKXVariant::I4(0);
    Kxwia::TKXVariant Count = Kxwia::TKXVariant::I4(0);
    Kxwia::TKXVariant Nominal = Kxwia::TKXVariant::I4(0);
    Kxwia::TKXVariant RangeStep = Kxwia::TKXVariant::I4(0);
};

// Per page: the decoded image and, by reference, the record that receives the page's
// parameters (nullptr before the call: none).
using TKXWiaPageEvent = std::function<void(TKXBitmap* Bitmap, TIOParamsVals*& Params)>;
// False cancels the transfer.
using TKXWiaOnProgress = std::function<bool(int Percentage)>;

class TKXWia : public TObject {
public:
    // Owner: the component the pages' parameters go to when it is a TKestrixIO.
    explicit TKXWia(TObject* Owner);
    ~TKXWia() override;
    TKXWia(const TKXWia&) = delete;
    TKXWia& operator=(const TKXWia&) = delete;

    // The window that parents the provider's dialogs (the owner sets it).
    std::function<QWidget*()> FindWindow;

    // ---- devices ----
    bool HasDeviceManager() const { return static_cast<bool>(FDevMgr); }
    void FillDevices();
    void EmptyDeviceInfo();
    TKXWiaDeviceInfo* GetDevicesInfo(int Index);
    int GetDevicesInfoCount();
    bool ConnectTo(int Index);
    void ConnectToDefault();
    bool ConnectToUsingDialog();
    TKXWiaItem* GetRoot() const { return FRoot.get(); }
    int CurrentDeviceIndex = 0;

    // ---- the item tree ----
    void UpdateItems();
    void FillItemChildren(TKXWiaItem* Item);
    // An assigned Item is kept; else the first (or last) image item in depth-first order.
    bool GetDefaultItem(TKXWiaItem*& Item, bool Last);
    // One node per item under a top-level node for the root; a node's data is its item.
    void FillTreeView(QTreeWidget* Tree, bool ShowTypes);
    // The item's thumbnail as a kx24RGB image; false (Bitmap unchanged) without a valid one.
    bool GetItemThumbnail(TKXWiaItem* Item, TKXBitmap* Bitmap);

    // ---- properties (nullptr Item: the default item) ----
    Kxwia::TKXVariant GetItemProperty(Kxwia::PROPID PropId, TKXWiaItem* Item);
    Kxwia::TKXVariant GetDeviceProperty(Kxwia::PROPID PropId);
    bool SetItemProperty(Kxwia::PROPID PropId, int32_t Value, TKXWiaItem* Item);
    // A text of the GUID form is written as a GUID.
    bool SetItemPropertyVariant(Kxwia::PROPID PropId, const Kxwia::TKXVariant& Value, TKXWiaItem* Item);
    bool SetDeviceProperty(Kxwia::PROPID PropId, int32_t Value);
    bool SetDevicePropertyVariant(Kxwia::PROPID PropId, const Kxwia::TKXVariant& Value);
    // Always makes Values anew (the caller owns it), all zero when nothing could be read.
    void GetItemPropertyAttrib(Kxwia::PROPID PropId, TKXWiaItem* Item, TKXWiaAttrib& Attrib,
                               std::unique_ptr<TKXWiaValues>& Values);

    // ---- dialogs and transfer ----
    bool ShowAcquireDialog(bool CommonUI);
    // True when the provider finished the transfer and at least one page was decoded.
    bool Transfer(TKXWiaItem* Item, bool Multi);
    // The page function of the transfer: decodes one page's data (see Transfer).
    bool GetPage(const Kxwia::WIA_DATA_CALLBACK_HEADER* Header, const uint8_t* Data, size_t DataLen);

    // ---- events ----
    void DoItemsTreeUpdated();
    // Called by the event callback on the provider's thread.
    void SetLastDeviceEvent(TKXWiaEvent Value) { FLastDeviceEvent = Value; }
    TKXWiaEvent GetLastDeviceEvent() const { return FLastDeviceEvent; }

    TKXWiaPageEvent OnPageAcquired;
    TKXWiaOnProgress OnTransferProgress;
    std::function<void(TObject* Sender)> OnItemsTreeUpdated;
    bool CaptureNewPicture = true;
    bool DeleteCapturedPicture = false;
    std::string DumpFileName;
    TKXTransferFormat RequestedFormat = kxtfDefault;
    // Receives each page (the caller's; not owned).
    TKXBitmap* TargetBitmap = nullptr;
    struct TPageResolution {
        int DpiX = 0, DpiY = 0;
    } PageResolution;

    TObject* GetOwner() const { return FOwner; }
    // Pages decoded by the last Transfer.
    int GetPagesDecoded() const { return FPagesDecoded; }

    struct TEventSink;

private:
    QWidget* OwnerWindow() const { return FindWindow ? FindWindow() : nullptr; }
    void FreeRoot();
    void FillItemChildren(TKXWiaItem* Item, int Depth, size_t& Budget);
    // A new item under Parent, with its children when it is a folder.
    void AddChild(TKXWiaItem* Parent, const Kxwia::TKXComPtr<Kxwia::IWiaItem>& Child, int Depth, size_t& Budget);
    Kxwia::TKXComPtr<Kxwia::IWiaPropertyStorage> Storage(TKXWiaItem* Item);
    // The item for a property call: Item, else the default item (connecting first).
    TKXWiaItem* PropertyItem(TKXWiaItem* Item);
    bool WriteProperty(Kxwia::PROPID PropId, const Kxwia::TKXVariant& Value, Kxwia::IWiaItem* Item);
    bool WriteProperty(Kxwia::PROPID PropId, const Kxwia::TKXVariant& Value, TKXWiaItem* Item);
    // The camera's wait for a device event, with the GUI thread's queue running.
    void PauseForEvent(int Milliseconds);
    // The last image item of the device's tree as the device lists it now, the mirrored
    // tree left as it is; none when it has no image.
    Kxwia::TKXComPtr<Kxwia::IWiaItem> LastImageOnDevice();

    TObject* FOwner;
    Kxwia::TKXComPtr<Kxwia::IWiaDevMgr> FDevMgr;
    std::vector<std::unique_ptr<TKXWiaDeviceInfo>> FDevices;
    std::unique_ptr<TKXWiaItem> FRoot;
    Kxwia::TKXComPtr<Kxwia::IKXWiaUnknown> FEventRegistrations[3];
    std::shared_ptr<TEventSink> FSink;
    std::atomic<TKXWiaEvent> FLastDeviceEvent{kxeNone};
    int FPagesDecoded = 0;
};
