// TKXTWainParams: what an application sets or reads about scanner acquisition for one I/O
// component (installed sources and the selected one, the values to negotiate and those the
// source reports, transfer mode, application identity, last error, log file), and the
// interface through which it reaches the acquisition layer, which installs itself at start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "core/coredefs.h"
#include "core/lists.h"
#include "platform/exceptions.h"
#include "platform/object.h"
#include "platform/twain.h"

class TKXBitmap;
class TIOParamsVals;
class TKXTWainParams;

// The acquisition interface a component uses.
enum TKXAcquireApi : uint8_t { kxaTWain, kxaWIA };

enum TKXTWFilter : uint8_t {
    kxtwUndefined, kxtwRed, kxtwGreen, kxtwBlue, kxtwNone, kxtwWhite, kxtwCyan, kxtwMagenta, kxtwYellow, kxtwBlack
};

struct TKXTWSourceCaps {
    TKXTWSourceCaps();
    ~TKXTWSourceCaps();
    TKXTWSourceCaps(const TKXTWSourceCaps&) = delete;
    TKXTWSourceCaps& operator=(const TKXTWSourceCaps&) = delete;

    std::unique_ptr<TKXDoubleList> XResolution, YResolution, XScaling, YScaling;
    std::unique_ptr<TKXIntegerList> PixelType, BitDepth;
    double Gamma = 2.2;
    double PhysicalHeight = 0, PhysicalWidth = 0;
    bool FeederEnabled = false;
    std::unique_ptr<TKXIntegerList> Orientation;
    bool Indicators = true;
    double AcquireFrame[4] = {0, 0, 0, 0};
    bool BufferedTransfer = true;
    bool UseMemoryHandle = true;
    bool FileTransfer = false;
    bool DuplexEnabled = false;
    bool AcquireFrameEnabled = false;
    bool FeederLoaded = false;
    bool DuplexSupported = false;
    bool PaperDetectable = false;
    std::unique_ptr<TKXDoubleList> Contrast, Brightness, Threshold, Rotation;
    bool UndefinedImageSize = false;
    std::unique_ptr<TKXIntegerList> StandardSize;
    bool AutoFeed = false;
    bool AutoDeskew = false;
    bool AutoBorderDetection = false;
    bool AutoBright = false;
    bool AutoRotate = false;
    TKXTWFilter Filter = kxtwUndefined;

    // The twelve lists, in a fixed order (for saving and restoring their change flags).
    std::vector<TKXList*> Lists() const;
};

// Kept between sessions: the loaded manager and the hidden window its calls go through.
struct TKXTWainShared {
    void* DSMModule = nullptr;
    DSMENTRYPROC DSMEntry = nullptr;
    QPointer<QWidget> ProxyWindow;
};

// Per image of a multi-image session: the image (copied by the callee; freed after the
// call) and, by reference, the record that receives its parameters (nullptr: none).
using TKXTWMultiCallBack = std::function<void(TKXBitmap* Bitmap, TIOParamsVals*& Params)>;
using TKXTWCloseCallBack = std::function<void()>;

// What the acquisition layer offers the components; every call happens on the GUI thread.
class IKXTWain {
public:
    virtual bool SelectImageSource(std::string& Name, TKXTWainShared& Shared, QWidget* Window) = 0;
    virtual void GetSourceList(std::vector<TW_IDENTITY>& List, TKXTWainShared& Shared, QWidget* Window) = 0;
    virtual std::string GetDefaultSource(TKXTWainShared& Shared, QWidget* Window) = 0;
    virtual bool GetCapabilities(TKXTWainParams* Params, TKXTWSourceCaps& Caps, bool SetFirst, TKXTWainShared& Shared,
                                 QWidget* Window) = 0;
    virtual bool Acquire(TKXBitmap* Bitmap, bool Multi, const TKXTWMultiCallBack& MultiCallBack, TKXTWainParams* Params,
                         TIOParamsVals* IOParams, TProgressRec* Progress, TKXTWainShared& Shared, QWidget* Window,
                         bool NativePixelFormat) = 0;
    // The session, or nullptr.
    virtual void* AcquireOpen(const TKXTWCloseCallBack& OnClose, const TKXTWMultiCallBack& MultiCallBack,
                              TKXTWainParams* Params, TKXTWainShared& Shared, TIOParamsVals* IOParams, QWidget* Parent,
                              bool NativePixelFormat) = 0;
    virtual void AcquireClose(void*& Session) = 0;
    virtual void FreeResources(TKXTWainShared& Shared, QWidget* Window) = 0;

protected:
    ~IKXTWain() = default;
};

namespace Kestrixio {

void KXSetTWain(IKXTWain* Driver);
IKXTWain* KXGetTWain();

// The process-wide log: nothing is written while the name is empty. Each line is
// "<date> <time> : <message>", appended and flushed. A failed write stops logging with
// one warning.
extern std::string kxgTWainLogName;
void KXTWLog(const std::string& Message);
bool KXTWLogging();

// At most 32 bytes of Text, cut on a UTF-8 character boundary.
std::string KXTWCutUTF8(const std::string& Text, size_t Bytes);
// ProductName of an identity (up to its first zero, within the field).
std::string KXTWProductName(const TW_IDENTITY& Id);

}  // namespace Kestrixio

class TKXTWainParams : public TObject {
public:
    // Multi: the owner is a multi-image component (feeder on by default).
    explicit TKXTWainParams(TObject* Owner, bool Multi = false);
    ~TKXTWainParams() override;
    TKXTWainParams(const TKXTWainParams&) = delete;
    TKXTWainParams& operator=(const TKXTWainParams&) = delete;

    // The window that owns the dialogs (the owner component sets it).
    std::function<QWidget*()> FindWindow;
    QWidget* OwnerWindow() const { return FindWindow ? FindWindow() : nullptr; }

    void SetDefaultParams();
    void Assign(TKXTWainParams* Source);
    void FreeResources();

    // ---- sources ----
    void FillSourceListData();
    int SourceCount();
    std::string SourceName(int Index);
    int GetSelectedSource() const { return FSelectedSource; }
    void SetSelectedSource(int Value);
    bool SelectSourceByName(const std::string& Name);
    int GetDefaultSource();
    // The identity records (filled on first use).
    const std::vector<TW_IDENTITY>& SourceList();

    // ---- capabilities ----
    void FillCapabilities();
    bool GetFromScanner();
    bool Update();
    TKXTWSourceCaps& Capabilities() { return FCapabilities; }

    TKXDoubleList* XResolution() { return FillThen(FCapabilities.XResolution.get()); }
    TKXDoubleList* YResolution() { return FillThen(FCapabilities.YResolution.get()); }
    TKXDoubleList* XScaling() { return FillThen(FCapabilities.XScaling.get()); }
    TKXDoubleList* YScaling() { return FillThen(FCapabilities.YScaling.get()); }
    TKXDoubleList* Contrast() { return FillThen(FCapabilities.Contrast.get()); }
    TKXDoubleList* Brightness() { return FillThen(FCapabilities.Brightness.get()); }
    TKXDoubleList* Threshold() { return FillThen(FCapabilities.Threshold.get()); }
    TKXDoubleList* Rotation() { return FillThen(FCapabilities.Rotation.get()); }
    TKXIntegerList* PixelType() { return FillThen(FCapabilities.PixelType.get()); }
    TKXIntegerList* BitDepth() { return FillThen(FCapabilities.BitDepth.get()); }
    TKXIntegerList* Orientation() { return FillThen(FCapabilities.Orientation.get()); }
    TKXIntegerList* StandardSize() { return FillThen(FCapabilities.StandardSize.get()); }
    double GetGamma() { return FillThen(FCapabilities.Gamma); }
    double GetPhysicalHeight() { return FillThen(FCapabilities.PhysicalHeight); }
    double GetPhysicalWidth() { return FillThen(FCapabilities.PhysicalWidth); }
    bool GetFeederLoaded() { return FillThen(FCapabilities.FeederLoaded); }
    bool GetPaperDetectable() { return FillThen(FCapabilities.PaperDetectable); }
    bool GetDuplexSupported() { return FillThen(FCapabilities.DuplexSupported); }
    bool GetFeederEnabled() { return FillThen(FCapabilities.FeederEnabled); }
    bool GetAutoFeed() { return FillThen(FCapabilities.AutoFeed); }
    bool GetAutoDeskew() { return FillThen(FCapabilities.AutoDeskew); }
    bool GetAutoBorderDetection() { return FillThen(FCapabilities.AutoBorderDetection); }
    bool GetAutoBright() { return FillThen(FCapabilities.AutoBright); }
    bool GetAutoRotate() { return FillThen(FCapabilities.AutoRotate); }
    TKXTWFilter GetFilter() { return FillThen(FCapabilities.Filter); }
    bool GetDuplexEnabled() { return FillThen(FCapabilities.DuplexEnabled); }
    bool GetAcquireFrameEnabled() { return FillThen(FCapabilities.AcquireFrameEnabled); }
    bool GetIndicators() { return FillThen(FCapabilities.Indicators); }
    double GetAcquireFrame(int Index);

    bool GetUndefinedImageSize() const { return FCapabilities.UndefinedImageSize; }
    bool GetBufferedTransfer() const { return FCapabilities.BufferedTransfer; }
    bool GetUseMemoryHandle() const { return FCapabilities.UseMemoryHandle; }
    bool GetFileTransfer() const { return FCapabilities.FileTransfer; }

    void SetFeederEnabled(bool V) { FCapabilities.FeederEnabled = V; }
    void SetAutoFeed(bool V) { FCapabilities.AutoFeed = V; }
    void SetAutoDeskew(bool V) { FCapabilities.AutoDeskew = V; }
    void SetAutoBorderDetection(bool V) { FCapabilities.AutoBorderDetection = V; }
    void SetAutoBright(bool V) { FCapabilities.AutoBright = V; }
    void SetAutoRotate(bool V) { FCapabilities.AutoRotate = V; }
    void SetFilter(TKXTWFilter V) { FCapabilities.Filter = V; }
    void SetUndefinedImageSize(bool V) { FCapabilities.UndefinedImageSize = V; }
    void SetDuplexEnabled(bool V) { FCapabilities.DuplexEnabled = V; }
    void SetAcquireFrameEnabled(bool V) { FCapabilities.AcquireFrameEnabled = V; }
    void SetIndicators(bool V) { FCapabilities.Indicators = V; }
    void SetBufferedTransfer(bool V) { FCapabilities.BufferedTransfer = V; }
    void SetUseMemoryHandle(bool V) { FCapabilities.UseMemoryHandle = V; }
    void SetFileTransfer(bool V) { FCapabilities.FileTransfer = V; }
    void SetAcquireFrame(int Index, double Value);

    // ---- identity, error, log ----
    std::string GetAppVersionInfo() const { return FAppVersionInfo; }
    std::string GetAppManufacturer() const { return FAppManufacturer; }
    std::string GetAppProductFamily() const { return FAppProductFamily; }
    std::string GetAppProductName() const { return FAppProductName; }
    void SetAppVersionInfo(const std::string& V) { FAppVersionInfo = Kestrixio::KXTWCutUTF8(V, 32); }
    void SetAppManufacturer(const std::string& V) { FAppManufacturer = Kestrixio::KXTWCutUTF8(V, 32); }
    void SetAppProductFamily(const std::string& V) { FAppProductFamily = Kestrixio::KXTWCutUTF8(V, 32); }
    void SetAppProductName(const std::string& V) { FAppProductName = Kestrixio::KXTWCutUTF8(V, 32); }

    bool ShowSourceDialog = true;
    bool SkipNegotiation = false;
    int LastReturnCode = 0;
    std::string LastErrorText;

    // Process-wide: a non-empty name creates (or empties) that file and logs into it;
    // EInOutError when it cannot be created. Empty switches logging off.
    static std::string GetLogFile();
    static void SetLogFile(const std::string& Name);

    TKXTWainShared& Shared() { return FShared; }
    TObject* GetOwner() const { return FOwner; }

private:
    template <class T>
    T FillThen(T Value)
    {
        FillCapabilities();
        return Value;
    }
    template <class T>
    T* FillThen(T* Value)
    {
        FillCapabilities();
        return Value;
    }
    bool ReadCapabilities(bool SetFirst);

    TObject* FOwner;
    bool FMulti;
    std::vector<TW_IDENTITY> FSourceList;
    int FSelectedSource = 0;
    bool FSourceListFilled = false;
    bool FCapabilitiesRead = false;
    TKXTWSourceCaps FCapabilities;
    std::string FAppVersionInfo, FAppManufacturer, FAppProductFamily, FAppProductName;
    TKXTWainShared FShared;
};
