// One opened SANE device as the provider's scanner: its items (the root and one image item
// per source), the published properties read from and written to its options with the
// values they allow, and the transfer of its pages.
//
// The root scans too, from the source the device's document handling select names, as a
// scanner of one item does; each source's item scans from that source. So a caller that
// selects the feeder on the device and transfers the first image item gets the feeder's
// pages, and one that names an item gets that item's.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acquire/wia/wiaproviderkit.h"
#include "kxsane/sanedevice.h"

namespace kxwiasane {

struct TRawPage;

using Kxwia::GUID;
using Kxwia::HRESULT;
using Kxwia::PROPID;
using Kxwia::TKXVariant;

// SANE started while one object holds it.
class TSaneSession {
public:
    TSaneSession() : FOk(kxsane::Init()) {}
    ~TSaneSession()
    {
        if (FOk)
            kxsane::Exit();
    }
    TSaneSession(const TSaneSession&) = delete;
    TSaneSession& operator=(const TSaneSession&) = delete;
    bool Ok() const { return FOk; }

private:
    const bool FOk;
};

// The device information properties of a SANE device (device name, maker and model, ...).
Kxwia::TKXWiaProps DeviceInfoProps(const kxsane::TDeviceInfo& Info);

// A feeder runs at most this many pages in one transfer: a device that never runs out of
// paper ends there.
constexpr int kMaxPages = 10000;

class TScanner {
public:
    // The scanner of device Info, opened; nullptr (and why, on the standard error) when it
    // cannot be. One scanner per device at a time: a second call shares the first.
    static std::shared_ptr<TScanner> Open(std::shared_ptr<TSaneSession> Session, const kxsane::TDeviceInfo& Info);
    ~TScanner();
    TScanner(const TScanner&) = delete;
    TScanner& operator=(const TScanner&) = delete;

    // Items: 0 the root, 1.. the sources in the order flatbed, feeder, duplex.
    int ItemCount() const { return static_cast<int>(FSources.size()) + 1; }
    int32_t ItemType(int Item) const;
    std::string ItemName(int Item) const;
    const kxsane::TDeviceInfo& Info() const { return FInfo; }

    // ---- properties of an item ----
    // False when the item has no such property (or the device's option is inactive).
    bool Read(int Item, PROPID Id, TKXVariant& Value);
    // S_OK, or E_INVALIDARG for a value not allowed or a property that cannot be written.
    HRESULT Write(int Item, PROPID Id, const TKXVariant& Value);
    // The flags (WIA_PROP_*) and allowed values: a range as min, nominal, max, step; a list
    // as count, nominal, items; a flag as nominal, valid bits. False without the property.
    bool Attributes(int Item, PROPID Id, uint32_t& Flags, TKXVariant& Values);

    // ---- transfer ----
    // The item's pages through the callback: one, or every page of a feeder when the
    // item's medium is the multi-page callback. S_FALSE when the callback cancelled, E_FAIL
    // (saying why on the standard error) when the device failed or sent what is refused.
    HRESULT Transfer(int Item, const Kxwia::WIA_DATA_TRANSFER_INFO& Info, Kxwia::IWiaDataCallback* Callback);

    // Taken around every call from the provider's objects and dialogs.
    std::recursive_mutex Lock;

private:
    struct TSource {
        kxsane::TSourceKind Kind;
        std::string Name;  // the device's name for it; "" for a device without sources
    };
    // What the device was opened with: the nominal values of the properties.
    struct TNominal {
        double XRes = 0, YRes = 0, Brightness = 0, Contrast = 0;
        int32_t DataType = -1;
    };

    TScanner(std::shared_ptr<TSaneSession> Session, kxsane::TDeviceInfo Info);
    bool OpenDevice();
    kxsane::TSourceKind KindOf(int Item) const;
    bool HasKind(kxsane::TSourceKind Kind) const;
    bool SelectSource(kxsane::TSourceKind Kind);
    void Fail(const std::string& What) const;

    // Option-backed properties.
    const char* ResolutionOption(bool Y) const;
    bool DataType(int32_t& Value) const;
    bool Depth(int32_t& Value) const;
    std::vector<int32_t> DataTypes() const;
    HRESULT SetDataType(int32_t Value);
    // Scan area in pixels at the current resolution: position and extent of one axis.
    struct TAxis {
        double Origin = 0, Max = 0, Start = 0, End = 0, Dpi = 0;  // the device's units
        bool Pixels = false;  // the device's units are pixels already
        int64_t ToPixels(double Length) const;
        double FromPixels(int64_t Px) const;
    };
    bool Axis(bool Y, TAxis& A) const;
    HRESULT SetArea(bool Y, bool Extent, int64_t Value);
    bool NumberAttributes(const char* Option, double Nominal, uint32_t& Flags, TKXVariant& Values) const;
    HRESULT SetAllowedNumber(const char* Option, const TKXVariant& Value);

    // From the page under way on, until Limit pages.
    HRESULT TransferPages(int Limit, const GUID& Format, size_t Band, Kxwia::IWiaDataCallback* Callback);
    // The rows of the page under way, with progress reports; then the page in Format.
    HRESULT ReadPage(TRawPage& Page, Kxwia::IWiaDataCallback* Callback);
    HRESULT SendPage(const TRawPage& Page, const GUID& Format, int Index, bool More, Kxwia::IWiaDataCallback* Callback,
                     std::vector<uint8_t>& Buffer);

    std::shared_ptr<TSaneSession> FSession;
    kxsane::TDeviceInfo FInfo;
    kxsane::TDevice FDev;
    std::vector<TSource> FSources;
    kxsane::TSourceKind FSelected = kxsane::TSourceKind::Flatbed;
    kxsane::TSourceKind FNominalSelected = kxsane::TSourceKind::Flatbed;
    int32_t FPages = 1;
    std::vector<GUID> FFormat;  // per item
    std::vector<int32_t> FTymed;  // per item
    TNominal FNominal;
    bool FListed = false;  // among the scanners open in the process
};

}  // namespace kxwiasane
