// Scanner acquisition through the TWAIN-style source manager: one session at a time from
// state 1 (nothing loaded) to 7 (transfer under way) and back, modal (KXTW_Acquire) or
// modeless (KXTWAINAcquireOpen), with capability negotiation, the three transfer modes and
// a step-by-step log. Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "io/twainparams.h"
#include "platform/twain.h"

class TKXBitmap;
class TIOParamsVals;

namespace Imscan {

// Where the manager library and the folder of source modules are; empty: the environment
// (KX_TWAIN_MANAGER, KX_TWAIN_SOURCES), else beside the program. A relative path counts as
// missing.
extern std::string DefTWAINMANAGER;
extern std::string DefTWAINSOURCES;

// The source chooser the manager's MSG_USERSELECT shows: the index chosen among Names, -1
// for a cancel. The default shows a small list dialog; tests replace it.
using TKXTWUserSelect = std::function<int(const std::vector<std::string>& Names, int Default)>;
void KXTWSetUserSelect(TKXTWUserSelect Select);

// The message number the sources' events travel under (reserved at library start).
int KXTWMessageNumber();
// Installs the acquisition layer for the components; called by the library start.
void KXInstallTWain();

class TKXProxyWin;

struct TKXTWainSession {
    int32_t State = 1;
    void* Module = nullptr;
    DSMENTRYPROC Entry = nullptr;
    KXTW_WINDOW* Parent = nullptr;  // the window handle given with MSG_OPENDSM
    uint16_t ReturnCode = TWRC_FAILURE;
    TW_IDENTITY AppId{};
    TW_IDENTITY SourceId{};
    TW_USERINTERFACE UI{};
    uint8_t FailState = 0;
    uint16_t FailRC = 0, FailCC = 0;
    bool HideDialog = false;
    TW_PENDINGXFERS Pending{};
    bool Multi = false;
    TKXTWMultiCallBack MultiCallBack;
    bool CloseAfterTransfer = false;
    TKXTWainParams* Params = nullptr;
    TIOParamsVals* IOParams = nullptr;
    bool NativePixelFormat = false;
    uint8_t Mode = 0;  // 0 native, 1 buffered memory, 2 file
    bool GotImage = false;
    bool Stop = false;
    TKXBitmap* Bitmap = nullptr;
    TProgressRec* Progress = nullptr;
    TKXTWainShared* Shared = nullptr;
    QPointer<QWidget> PreviousActive;
    QWidget* ParentWindow = nullptr;
    bool Vanilla = false;
    TKXProxyWin* Proxy = nullptr;
    bool Modal = false;
    bool InTransfer = false;
    TKXTWCloseCallBack CloseCallBack;
    std::vector<QPointer<QWidget>> DisabledWindows;
    // Kept beside the session's own state: the condition read right after the last failing
    // triplet, the caption of the last multi image, and whether a quit request was seen.
    bool HasCondition = false;
    uint16_t Condition = 0;
    std::string Caption;
    bool QuitSeen = false;
    // The manager's memory functions.
    KXTW_MEMALLOC MemAllocate = nullptr;
    KXTW_MEMLOCK MemLock = nullptr;
    KXTW_MEMUNLOCK MemUnlock = nullptr;
    KXTW_MEMFREE MemFree = nullptr;
    KXTW_MEMSIZE MemSize = nullptr;
};

// A hidden control the sources' events are posted to (a registered message target); the
// modeless one owns its session and closes it when it goes.
class TKXProxyWin : public QWidget {
public:
    explicit TKXProxyWin(QWidget* Parent, TKXTWainSession* Session = nullptr, bool OwnsSession = false);
    ~TKXProxyWin() override;
    KXTW_WINDOW* Handle() { return &FHandle; }
    TKXTWainSession* Session = nullptr;

protected:
    bool event(QEvent* E) override;

private:
    KXTW_WINDOW FHandle{};
    bool FOwnsSession;
};

// ---- entry points ----

bool KXTW_SelectImageSource(std::string& Name, TKXTWainShared& Shared, QWidget* Window);
void KXTW_GetSourceList(std::vector<TW_IDENTITY>& List, TKXTWainShared& Shared, QWidget* Window);
std::string KXTW_GetDefaultSource(TKXTWainShared& Shared, QWidget* Window);
bool KXTW_GetCapabilities(TKXTWainParams* Params, TKXTWSourceCaps& Caps, bool SetFirst, TKXTWainShared& Shared,
                          QWidget* Window);
bool KXTW_Acquire(TKXBitmap* Bitmap, bool Multi, const TKXTWMultiCallBack& MultiCallBack, TKXTWainParams* Params,
                  TIOParamsVals* IOParams, TProgressRec* Progress, TKXTWainShared& Shared, QWidget* Window,
                  bool NativePixelFormat);
TKXTWainSession* KXTWAINAcquireOpen(const TKXTWCloseCallBack& OnClose, const TKXTWMultiCallBack& MultiCallBack,
                                    TKXTWainParams* Params, TKXTWainShared& Shared, TIOParamsVals* IOParams,
                                    QWidget* Parent, bool NativePixelFormat);
void KXTWAINAcquireClose(TKXTWainSession*& Session);
void KXTW_FreeResources(TKXTWainShared& Shared, QWidget* Window);

// ---- steps (shared by the session, negotiation and transfer units) ----

bool CallManager(TKXTWainSession& S, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data);
bool CallSource(TKXTWainSession& S, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data);
uint16_t GetConditionCode(TKXTWainSession& S);
void RecordFailure(TKXTWainSession& S, int State);
bool KXTW_AbortAllPendingXfers(TKXTWainSession& S);
bool KXTW_DisableSource(TKXTWainSession& S);
bool KXTW_MessageHook(TKXTWainSession& S, const KXTW_WINMSG& Msg);
std::string ConditionCodeText(int Code);
std::string ReturnCodeName(int Code);

// Capability negotiation.
bool KXTW_SetCapabilities(TKXTWainSession& S);
void KXTW_ReadCapabilities(TKXTWainSession& S, TKXTWSourceCaps& Caps, bool SetFirst);
void DoubleToFIX32(double Value, TW_FIX32& Fix);
double FIX32ToDouble(const TW_FIX32& Fix);

// Image transfer.
void KXTW_XferReady(TKXTWainSession& S);
void KXTW_XferReadyMulti(TKXTWainSession& S);

// "  Name : " lines of the log.
void Log(const std::string& Message);
std::string Hex4(unsigned Value);

}  // namespace Imscan
