// The scanner session: manager and source life cycle, entry points, events and the log.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "acquire/imscan.h"
#include "core/bitmap.h"
#include "platform/messages.h"
#include "platform/sync.h"
#include "proc/reduce.h"

namespace Imscan {

std::string DefTWAINMANAGER;
std::string DefTWAINSOURCES;

namespace {

std::atomic<int> gMessage{0};
TKXTWUserSelect gUserSelect;

// The list dialog of MSG_USERSELECT.
int ShowSelectDialog(const std::vector<std::string>& Names, int Default)
{
    QDialog d(QApplication::activeWindow());
    d.setWindowTitle(QStringLiteral("Select Source"));
    auto* layout = new QVBoxLayout(&d);
    auto* list = new QListWidget(&d);
    for (const std::string& n : Names)
        list->addItem(QString::fromStdString(n));
    list->setCurrentRow(Default < 0 ? 0 : Default);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &d, &QDialog::accept);
    layout->addWidget(buttons);
    if (d.exec() != QDialog::Accepted)
        return -1;
    return list->currentRow();
}

extern "C" int UserSelectProc(void*, const char* const* Names, int Count, int Default)
{
    try {
        std::vector<std::string> names;
        for (int i = 0; i < Count; ++i)
            names.emplace_back(Names[i] ? Names[i] : "");
        return gUserSelect ? gUserSelect(names, Default) : ShowSelectDialog(names, Default);
    } catch (...) {
        return -1;
    }
}

extern "C" void PostEvent(void* Context, uintptr_t WParam)
{
    // From any thread: through the ordered GUI work queue, delivered only while the proxy
    // is registered.
    KXPostMessage(static_cast<QObject*>(Context), KXTWMessageNumber(), static_cast<intptr_t>(WParam));
}

// ---- the manager library ----

std::string ProgramDir()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath().toStdString() : std::string();
}

std::string ManagerPath()
{
    if (!DefTWAINMANAGER.empty())
        return DefTWAINMANAGER;
    if (const char* e = std::getenv("KX_TWAIN_MANAGER"); e && *e)
        return e;
    return ProgramDir() + "/libkxtwaindsm.so";
}

std::string SourcesPath()
{
    std::string p = DefTWAINSOURCES;
    if (p.empty())
        if (const char* e = std::getenv("KX_TWAIN_SOURCES"); e && *e)
            p = e;
    if (p.empty())
        p = ProgramDir() + "/twain_sources";
    return !p.empty() && p[0] == '/' ? p : std::string();
}

bool RegularFile(const std::string& Path)
{
    struct stat st {};
    return !Path.empty() && Path[0] == '/' && ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

template <class T>
T Sym(void* Lib, const char* Name)
{
    return reinterpret_cast<T>(dlsym(Lib, Name));
}

// The memory functions and the configuration of a loaded manager; false when one is missing.
bool BindManager(TKXTWainSession& S)
{
    S.MemAllocate = Sym<KXTW_MEMALLOC>(S.Module, "DSM_MemAllocate");
    S.MemLock = Sym<KXTW_MEMLOCK>(S.Module, "DSM_MemLock");
    S.MemUnlock = Sym<KXTW_MEMUNLOCK>(S.Module, "DSM_MemUnlock");
    S.MemFree = Sym<KXTW_MEMFREE>(S.Module, "DSM_MemFree");
    S.MemSize = Sym<KXTW_MEMSIZE>(S.Module, "DSM_MemSize");
    auto folder = Sym<void (*)(const char*)>(S.Module, "DSM_SetSourceFolder");
    auto select = Sym<void (*)(KXTW_USERSELECTPROC, void*)>(S.Module, "DSM_SetUserSelect");
    if (!S.MemAllocate || !S.MemLock || !S.MemUnlock || !S.MemFree || !S.MemSize || !folder || !select)
        return false;
    folder(SourcesPath().c_str());
    select(UserSelectProc, nullptr);
    return true;
}

bool KXTW_LoadSourceManager(TKXTWainSession& S)
{
    if (S.State >= 2) {
        Log("  KXTW_LoadSourceManager : already loaded");
        return true;
    }
    TKXTWainShared& sh = *S.Shared;
    if (sh.DSMModule && sh.DSMEntry) {
        S.Module = sh.DSMModule;
        S.Entry = sh.DSMEntry;
        if (BindManager(S)) {
            S.State = 2;
            Log("  KXTW_LoadSourceManager : already loaded");
        }
        return S.State == 2;
    }
    const std::string path = ManagerPath();
    if (!RegularFile(path))
        return false;
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    Log("  KXTW_LoadSourceManager : Load OK");
    S.Module = lib;
    S.Entry = Sym<DSMENTRYPROC>(lib, "DSM_Entry");
    if (!S.Entry || !BindManager(S)) {
        dlclose(lib);
        S.Module = nullptr;
        S.Entry = nullptr;
    }
    sh.DSMModule = S.Module;
    sh.DSMEntry = S.Entry;
    if (S.Entry)
        S.State = 2;
    return S.State == 2;
}

void KXTW_UnloadSourceManager(TKXTWainSession& S, bool Release)
{
    TKXTWainShared& sh = *S.Shared;
    if (Release && sh.DSMModule) {
        dlclose(sh.DSMModule);
        sh.DSMModule = nullptr;
        sh.DSMEntry = nullptr;
        S.Module = nullptr;
        S.Entry = nullptr;
        S.State = 1;
        Log("  KXTW_UnloadSourceManager : Unload OK");
    } else if (S.State == 2) {
        S.Module = nullptr;
        S.Entry = nullptr;
        S.State = 1;
        Log("  KXTW_UnloadSourceManager not Unloaded, for future uses");
    }
}

TKXProxyWin* CreateProxyWindow(TKXTWainSession& S, QWidget* Window)
{
    TKXTWainShared& sh = *S.Shared;
    if (auto* p = dynamic_cast<TKXProxyWin*>(sh.ProxyWindow.data())) {
        Log("  CreateProxyWindow : already created");
        return p;
    }
    auto* p = new TKXProxyWin(Window);
    p->setWindowTitle(QStringLiteral("Acquire Proxy"));
    sh.ProxyWindow = p;
    Log("  CreateProxyWindow : created");
    return p;
}

void DestroyProxyWindow(TKXTWainShared& Shared, bool Release)
{
    if (!Release) {
        Log("  DestroyProxyWindow : not destroyed, for future uses");
        return;
    }
    delete Shared.ProxyWindow.data();
    Shared.ProxyWindow = nullptr;
    Log("  DestroyProxyWindow : destroyed");
}

// ---- the application's windows ----

void DisableTaskWindows(TKXTWainSession& S)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isEnabled() && !dynamic_cast<TKXProxyWin*>(w)) {
            w->setEnabled(false);
            S.DisabledWindows.emplace_back(w);
        }
}

void EnableTaskWindows(TKXTWainSession& S)
{
    for (auto it = S.DisabledWindows.rbegin(); it != S.DisabledWindows.rend(); ++it)
        if (QWidget* w = it->data())
            w->setEnabled(true);
    S.DisabledWindows.clear();
}

void RestoreActive(TKXTWainSession& S)
{
    EnableTaskWindows(S);
    if (QWidget* w = S.PreviousActive.data())
        w->activateWindow();
}

// ---- the open and close steps ----

bool KXTW_EmptyMessageQueue(TKXTWainSession& S);

bool KXTW_OpenSourceManager(TKXTWainSession& S, KXTW_WINDOW* Handle)
{
    S.Parent = Handle;
    if (S.State != 2)
        return S.State >= 3;
    if (CallManager(S, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &S.Parent)) {
        S.State = 3;
        Log("  KXTW_OpenSourceManager : Ok");
    } else {
        RecordFailure(S, 2);
        Log("  KXTW_OpenSourceManager : FAILED!");
    }
    return S.State == 3;
}

bool KXTW_CloseSourceManager(TKXTWainSession& S)
{
    KXTW_EmptyMessageQueue(S);
    if (S.State == 3) {
        if (CallManager(S, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &S.Parent)) {
            S.State = 2;
            Log("  KXTW_CloseSourceManager : Ok");
        } else {
            Log("  KXTW_CloseSourceManager : FAILED!");
        }
    }
    return S.State <= 2;
}

bool KXTW_OpenSource(TKXTWainSession& S)
{
    if (S.State != 3) {
        Log("  KXTW_OpenSource : already loaded");
        return false;
    }
    std::string name;
    if (S.Params)
        name = S.Params->SourceName(S.Params->GetSelectedSource());
    std::memset(&S.SourceId, 0, sizeof S.SourceId);
    if (!name.empty()) {
        TW_IDENTITY id{};
        bool ok = CallManager(S, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
        for (int n = 0; ok && n < 1000; ++n) {
            if (Kestrixio::KXTWProductName(id) == name) {
                S.SourceId = id;
                break;
            }
            std::memset(&id, 0, sizeof id);
            ok = CallManager(S, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
        }
    }
    if (CallManager(S, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &S.SourceId)) {
        S.State = 4;
        Log("  KXTW_OpenSource : Ok");
    } else {
        RecordFailure(S, 4);
        Log("  KXTW_OpenSource : FAILED!");
    }
    return S.State == 4;
}

bool KXTW_EnableSource(TKXTWainSession& S, KXTW_WINDOW* Handle)
{
    if (S.State != 4) {
        Log("  KXTW_EnableSource : already enabled");
        return false;
    }
    S.UI.ShowUI = S.HideDialog ? 0 : 0xFFFF;
    S.UI.ModalUI = S.Modal ? 0xFFFF : 0;
    S.UI.hParent = Handle;
    DisableTaskWindows(S);
    Log("  KXTW_EnableSource : ShowUI=" + std::to_string(S.HideDialog ? 0 : -1) + " hParent=" +
        std::to_string(reinterpret_cast<intptr_t>(Handle)) + " ModalUI=" + std::to_string(S.Modal ? -1 : 0));
    CallSource(S, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &S.UI);
    if (S.ReturnCode == TWRC_FAILURE || S.ReturnCode == TWRC_CANCEL) {
        RecordFailure(S, 5);
        EnableTaskWindows(S);
        Log("  KXTW_EnableSource : FAILED!");
        return false;
    }
    S.State = 5;
    Log("  KXTW_EnableSource : Ok");
    return true;
}

bool KXTW_CloseSource(TKXTWainSession& S)
{
    S.Stop = true;
    if (S.State == 5)
        KXTW_DisableSource(S);
    if (S.State == 4) {
        if (CallManager(S, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &S.SourceId)) {
            S.State = 3;
            Log("  KXTW_CloseSource : Ok");
        } else {
            Log("  KXTW_CloseSource : FAILED!");
        }
    }
    return S.State <= 3;
}

// Delivers what is already waiting for the proxy (the hook sees the source's events).
bool KXTW_EmptyMessageQueue(TKXTWainSession& S)
{
    Log("KXTW_EmptyMessageQueue");
    // Only a modal session runs the loop itself; a modeless one is served by the
    // application's own.
    if (isGuiThread() && S.Modal && S.State >= 3)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    Log("  KXTW_EmptyMessageQueue : end");
    return true;
}

// Undoes, in reverse, the steps done so far when it goes out of scope.
class TKXSteps {
public:
    ~TKXSteps() { Undo(); }
    void Add(std::function<void()> Step) { FSteps.push_back(std::move(Step)); }
    void Dismiss() { FSteps.clear(); }
    void Undo()
    {
        while (!FSteps.empty()) {
            std::function<void()> s = std::move(FSteps.back());
            FSteps.pop_back();
            try {
                s();
            } catch (...) {
            }
        }
    }

private:
    std::vector<std::function<void()>> FSteps;
};

void InitSession(TKXTWainSession& S, TKXTWainShared& Shared, TKXTWainParams* Params, bool Blank)
{
    S.Shared = &Shared;
    S.Params = Params;
    S.PreviousActive = QApplication::activeWindow();
    TW_IDENTITY& a = S.AppId;
    std::memset(&a, 0, sizeof a);
    a.Version.MajorNum = 1;
    a.Version.MinorNum = 0;
    a.Version.Language = TWLG_USA;
    a.Version.Country = TWCY_USA;
    a.ProtocolMajor = 1;
    a.ProtocolMinor = 9;
    a.SupportedGroups = DG_CONTROL | DG_IMAGE;
    if (Blank) {
        a.Version.Info[0] = a.Manufacturer[0] = a.ProductFamily[0] = a.ProductName[0] = ' ';
    }
}

void SetAppIdentity(TKXTWainSession& S)
{
    if (!S.Params)
        return;
    auto put = [](char* Field, const std::string& V) {
        const std::string c = Kestrixio::KXTWCutUTF8(V, 32);
        std::memset(Field, 0, 34);
        std::memcpy(Field, c.data(), c.size());
    };
    put(S.AppId.Version.Info, S.Params->GetAppVersionInfo());
    put(S.AppId.Manufacturer, S.Params->GetAppManufacturer());
    put(S.AppId.ProductFamily, S.Params->GetAppProductFamily());
    put(S.AppId.ProductName, S.Params->GetAppProductName());
}

uint8_t ModeOf(TKXTWainParams* P)
{
    if (!P)
        return 0;
    return P->GetFileTransfer() ? 2 : P->GetBufferedTransfer() ? 1 : 0;
}

// Ends the modal loop on a quit request, which still reaches the application.
class TKXQuitWatch : public QObject {
public:
    explicit TKXQuitWatch(TKXTWainSession& S) : FS(S)
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->installEventFilter(this);
    }
    ~TKXQuitWatch() override
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeEventFilter(this);
    }
    bool eventFilter(QObject* Watched, QEvent* E) override
    {
        if (E->type() == QEvent::Quit && Watched == QCoreApplication::instance())
            FS.QuitSeen = true;
        return false;
    }

private:
    TKXTWainSession& FS;
};

void KXTW_ModalEventLoop(TKXTWainSession& S)
{
    S.Stop = false;
    TKXQuitWatch quit(S);
    // Wakes the wait now and then, so that the caller's abort flag is seen even when the
    // source stays silent.
    QTimer wake;
    wake.start(20);
    while (S.State > 4 && !S.GotImage && !S.Stop && !S.QuitSeen) {
        if (S.Progress && S.Progress->Aborted()) {
            KXTW_AbortAllPendingXfers(S);
            break;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    S.Stop = false;
    Log("KXTW_ModalEventLoop : end");
}

// The session a modeless proxy owns, closed when the proxy goes.
void _KXTWAINAcquireClose(TKXTWainSession*& S)
{
    if (!S)
        return;
    Log("_KXTWAINAcquireClose : begin");
    KXTW_DisableSource(*S);
    KXTW_CloseSource(*S);
    KXTW_CloseSourceManager(*S);
    KXTW_UnloadSourceManager(*S, true);
    TKXTWCloseCallBack close = std::move(S->CloseCallBack);
    delete S;
    S = nullptr;
    if (close)
        close();
    Log("_KXTWAINAcquireClose : end");
}

}  // namespace

// ---------------------------------------------------------------------------

void KXTWSetUserSelect(TKXTWUserSelect Select) { gUserSelect = std::move(Select); }

int KXTWMessageNumber()
{
    int m = gMessage.load();
    if (!m) {
        m = QEvent::registerEventType(8029);
        int expected = 0;
        if (!gMessage.compare_exchange_strong(expected, m))
            m = expected;
    }
    return m;
}

void Log(const std::string& Message) { Kestrixio::KXTWLog(Message); }

std::string Hex4(unsigned Value)
{
    char b[8];
    std::snprintf(b, sizeof b, "%04X", Value & 0xffff);
    return b;
}

std::string ReturnCodeName(int Code)
{
    static const char* n[] = {"TWRC_SUCCESS",   "TWRC_FAILURE",    "TWRC_CHECKSTATUS", "TWRC_CANCEL",
                              "TWRC_DSEVENT",   "TWRC_NOTDSEVENT", "TWRC_XFERDONE",    "TWRC_ENDOFLIST"};
    return Code >= 0 && Code < 8 ? n[Code] : "TWRC " + std::to_string(Code);
}

std::string ConditionCodeText(int Code)
{
    switch (Code) {
    case 0: return "Operation worked.";
    case 1: return "General failure. Unload Source immediately.";
    case 2: return "Not enough memory to complete operation.";
    case 3: return "Source Manager unable to find the specified Source.";
    case 4: return "Source is connected to maximum supported number of applications.";
    case 5: return "Source or Source Manager reported an error to the user and handled the error; no application action required.";
    case 6: return "Capability not supported by Source or operation (get,set) is not supported on capability, or capability had dependencies on other capabilities and cannot be operated upon at this time";
    case 9: return "Unrecognized operation triplet.";
    case 10: return "Data parameter out of supported range.";
    case 11: return "Illegal operation for current Source Manager Source state.";
    case 12: return "Unknown destination in DSM_Entry.";
    case 13: return "Capability not supported by Source.";
    case 14: return "Operation not supported on capability.";
    case 15: return "Capability has dependencies on other capabilities and cannot be operated upon at this time.";
    case 16: return "File System operation is denied (file is protected).";
    case 17: return "Operation failed because file already exists.";
    case 18: return "File not found.";
    case 19: return "Operation failed because directory is not empty.";
    case 20:
    case 21: return "Transfer failed because of a feeder error";
    default: return "Unknown Condition " + std::to_string(Code);
    }
}

namespace {

bool Call(TKXTWainSession& S, pTW_IDENTITY Dest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data)
{
    S.ReturnCode = TWRC_FAILURE;
    S.HasCondition = false;
    if (!S.Entry)
        return false;
    try {
        S.ReturnCode = S.Entry(&S.AppId, Dest, DG, DAT, MSG, Data);
    } catch (...) {
        S.ReturnCode = TWRC_FAILURE;
    }
    const uint16_t rc = S.ReturnCode;
    if (rc == TWRC_SUCCESS)
        return true;
    std::string text = ReturnCodeName(rc);
    if (rc == TWRC_FAILURE) {
        // One status call right after the failure; RecordFailure reuses its answer.
        TW_STATUS st{};
        uint16_t src = TWRC_FAILURE;
        try {
            src = S.Entry(&S.AppId, Dest, DG_CONTROL, DAT_STATUS, MSG_GET, &st);
        } catch (...) {
        }
        S.Condition = src == TWRC_SUCCESS ? st.ConditionCode : TWCC_BUMMER;
        S.HasCondition = true;
        text = ConditionCodeText(S.Condition);
    }
    if (S.Params) {
        S.Params->LastReturnCode = rc;
        S.Params->LastErrorText = text;
        Log((Dest ? "KXTW_DS : " : "KXTW_Mgr : ") + text);
    }
    S.ReturnCode = rc;
    return false;
}

}  // namespace

bool CallManager(TKXTWainSession& S, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data)
{
    return Call(S, nullptr, DG, DAT, MSG, Data);
}

bool CallSource(TKXTWainSession& S, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data)
{
    return Call(S, &S.SourceId, DG, DAT, MSG, Data);
}

uint16_t GetConditionCode(TKXTWainSession& S)
{
    if (S.State < 3)
        return TWCC_SEQERROR;
    TW_STATUS st{};
    const uint16_t rc = S.Entry ? S.Entry(&S.AppId, S.State >= 4 ? &S.SourceId : nullptr, DG_CONTROL, DAT_STATUS,
                                          MSG_GET, &st)
                                : TWRC_FAILURE;
    return rc == TWRC_SUCCESS ? st.ConditionCode : TWCC_BUMMER;
}

void RecordFailure(TKXTWainSession& S, int State)
{
    if (S.FailState)
        return;
    S.FailState = static_cast<uint8_t>(State);
    if (State >= 2 && State <= 5) {
        S.FailRC = S.ReturnCode;
        S.FailCC = S.HasCondition ? S.Condition : GetConditionCode(S);
    }
}

bool KXTW_DisableSource(TKXTWainSession& S)
{
    S.Stop = true;
    if (S.State == 5) {
        if (CallSource(S, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &S.UI)) {
            S.State = 4;
            Log("  KXTW_DisableSource : Ok");
        } else {
            Log("  KXTW_DisableSource : FAILED!");
        }
    }
    EnableTaskWindows(S);
    KXTW_EmptyMessageQueue(S);
    return S.State <= 4;
}

bool KXTW_AbortAllPendingXfers(TKXTWainSession& S)
{
    S.Stop = true;
    if (S.State == 7) {
        S.Pending = {};
        if (CallSource(S, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &S.Pending))
            S.State = S.Pending.Count ? 6 : 5;
    }
    if (S.State == 6) {
        S.Pending = {};
        if (CallSource(S, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &S.Pending))
            S.State = 5;
    }
    KXTW_EmptyMessageQueue(S);
    return S.State <= 5;
}

bool KXTW_MessageHook(TKXTWainSession& S, const KXTW_WINMSG& Msg)
{
    Log("KXTW_MessageHook");
    if (S.State < 5)
        return false;
    Log("KXTW_MessageHook : state>=5");
    KXTW_WINMSG m = Msg;
    TW_EVENT ev{};
    ev.pEvent = &m;
    ev.TWMessage = MSG_NULL;
    CallSource(S, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev);
    const bool consumed = S.ReturnCode == TWRC_DSEVENT;
    Log("KXTW_MessageHook : event.msg=$" + Hex4(ev.TWMessage));
    switch (ev.TWMessage) {
    case MSG_NULL:
        Log("  KXTW_MessageHook : MSG_NULL");
        break;
    case MSG_XFERREADY:
        if (!S.InTransfer) {
            S.InTransfer = true;
            S.State = 6;
            if (S.Multi)
                KXTW_XferReadyMulti(S);
            else
                KXTW_XferReady(S);
            if (S.CloseAfterTransfer)
                KXTW_DisableSource(S);
            S.InTransfer = false;
            Log("  KXTW_MessageHook : processed MSG_XFERREADY");
        }
        break;
    case MSG_CLOSEDSREQ:
        Log("  KXTW_MessageHook : processed MSG_CLOSEDSREQ");
        KXTW_DisableSource(S);
        if (!S.Modal && S.Proxy) {
            // The proxy closes the whole session when it goes; the session is not
            // touched after this.
            S.Proxy->deleteLater();
            return consumed;
        }
        break;
    default:
        break;
    }
    if (S.Modal)
        Log("KXTW_MessageHook : end");
    return consumed;
}

// ---------------------------------------------------------------------------

TKXProxyWin::TKXProxyWin(QWidget* Parent, TKXTWainSession* S, bool OwnsSession)
    : QWidget(Parent), Session(S), FOwnsSession(OwnsSession)
{
    setAttribute(Qt::WA_DontShowOnScreen);
    hide();
    FHandle.Magic = KXTW_WINDOW_MAGIC;
    FHandle.Message = static_cast<TW_UINT32>(KXTWMessageNumber());
    FHandle.Context = static_cast<QObject*>(this);
    FHandle.Post = PostEvent;
    KXRegisterMessageTarget(this);
}

TKXProxyWin::~TKXProxyWin()
{
    KXUnregisterMessageTarget(this);
    if (FOwnsSession)
        _KXTWAINAcquireClose(Session);
}

bool TKXProxyWin::event(QEvent* E)
{
    if (static_cast<int>(E->type()) != KXTWMessageNumber())
        return QWidget::event(E);
    auto* me = static_cast<TKXMessageEvent*>(E);
    TKXTWainSession* s = Session;
    Log("TKXProxyWin.WndProc. Msg=" + std::to_string(me->Msg()) + " grec=" +
        std::to_string(reinterpret_cast<uintptr_t>(s)) + (s ? " state=" + std::to_string(s->State) : " grec no assigned!"));
    if (s && s->State >= 5) {
        if (s->Modal)
            Log("KXTW_ModalEventLoop : event.msg=$" + Hex4(static_cast<unsigned>(me->Msg())));
        const KXTW_WINMSG m{static_cast<TW_UINT32>(me->Msg()), static_cast<uintptr_t>(me->WParam()), 0};
        KXTW_MessageHook(*s, m);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Entry points

namespace {

// Proxy, manager loaded and opened for the list, default and selection calls.
bool OpenManagerOnly(TKXTWainSession& S, TKXTWainShared& Shared, QWidget* Window, TKXSteps& Steps)
{
    InitSession(S, Shared, nullptr, true);
    if (!KXTW_LoadSourceManager(S))
        return false;
    Steps.Add([&S] { KXTW_UnloadSourceManager(S, false); });
    TKXProxyWin* proxy = CreateProxyWindow(S, Window);
    if (!KXTW_OpenSourceManager(S, proxy->Handle()))
        return false;
    Steps.Add([&S] { KXTW_CloseSourceManager(S); });
    return true;
}

}  // namespace

bool KXTW_SelectImageSource(std::string& Name, TKXTWainShared& Shared, QWidget* Window)
{
    Name.clear();
    if (!isGuiThread())
        return false;
    TKXTWainSession s;
    TKXSteps steps;
    bool ok = false;
    if (OpenManagerOnly(s, Shared, Window, steps)) {
        TW_IDENTITY id{};
        ok = CallManager(s, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &id);
        Name = ok ? Kestrixio::KXTWProductName(id) : std::string();
    }
    steps.Undo();
    RestoreActive(s);
    return ok;
}

void KXTW_GetSourceList(std::vector<TW_IDENTITY>& List, TKXTWainShared& Shared, QWidget* Window)
{
    List.clear();
    if (!isGuiThread())
        return;
    TKXTWainSession s;
    TKXSteps steps;
    if (OpenManagerOnly(s, Shared, Window, steps)) {
        TW_IDENTITY id{};
        bool ok = CallManager(s, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
        // A manager that never ends its list is cut at a thousand identities.
        while (ok && List.size() < 1000) {
            if (!Kestrixio::KXTWProductName(id).empty())
                List.push_back(id);
            std::memset(&id, 0, sizeof id);
            ok = CallManager(s, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
        }
    }
    steps.Undo();
    RestoreActive(s);
}

std::string KXTW_GetDefaultSource(TKXTWainShared& Shared, QWidget* Window)
{
    if (!isGuiThread())
        return "";
    TKXTWainSession s;
    TKXSteps steps;
    std::string name;
    if (OpenManagerOnly(s, Shared, Window, steps)) {
        TW_IDENTITY id{};
        if (CallManager(s, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &id))
            name = Kestrixio::KXTWProductName(id);
    }
    steps.Undo();
    RestoreActive(s);
    return name;
}

bool KXTW_GetCapabilities(TKXTWainParams* Params, TKXTWSourceCaps& Caps, bool SetFirst, TKXTWainShared& Shared,
                          QWidget* Window)
{
    if (!isGuiThread() || !Params)
        return false;
    if (Params->SkipNegotiation)
        Params->SetFileTransfer(true);
    // The list first: it takes a manager session of its own.
    Params->FillSourceListData();
    TKXTWainSession s;
    TKXSteps steps;
    bool ok = false;
    if (OpenManagerOnly(s, Shared, Window, steps)) {
        s.Params = Params;
        s.Mode = ModeOf(Params);
        if (KXTW_OpenSource(s)) {
            steps.Add([&s] { KXTW_CloseSource(s); });
            if (SetFirst)
                KXTW_SetCapabilities(s);
            KXTW_ReadCapabilities(s, Caps, SetFirst);
            ok = true;
        }
    }
    steps.Undo();
    RestoreActive(s);
    return ok;
}

bool KXTW_Acquire(TKXBitmap* Bitmap, bool Multi, const TKXTWMultiCallBack& MultiCallBack, TKXTWainParams* Params,
                  TIOParamsVals* IOParams, TProgressRec* Progress, TKXTWainShared& Shared, QWidget* Window,
                  bool NativePixelFormat)
{
    if (!isGuiThread() || !Params)
        return false;
    if (Params->SkipNegotiation)
        Params->SetFileTransfer(true);
    Params->FillSourceListData();
    TKXTWainSession s;
    InitSession(s, Shared, Params, false);
    s.HideDialog = !Params->ShowSourceDialog;
    s.Modal = true;
    s.Multi = Multi;
    s.MultiCallBack = MultiCallBack;
    s.IOParams = IOParams;
    s.Progress = Progress;
    s.Bitmap = Bitmap;
    s.NativePixelFormat = NativePixelFormat;
    s.ParentWindow = Window;
    s.Mode = ModeOf(Params);
    SetAppIdentity(s);
    Log("KXTW_Acquire");
    {
        TKXSteps steps;
        steps.Add([&s] { RestoreActive(s); });
        if (!KXTW_LoadSourceManager(s))
            return false;
        steps.Add([&s] { KXTW_UnloadSourceManager(s, false); });
        TKXProxyWin* proxy = CreateProxyWindow(s, Window);
        if (!KXTW_OpenSourceManager(s, proxy->Handle()))
            return false;
        steps.Add([&s] { KXTW_CloseSourceManager(s); });
        if (!KXTW_OpenSource(s))
            return false;
        steps.Add([&s] { KXTW_CloseSource(s); });
        KXTW_SetCapabilities(s);
        proxy->Session = &s;
        QPointer<TKXProxyWin> guard(proxy);
        steps.Add([guard] {
            if (TKXProxyWin* p = guard.data())
                p->Session = nullptr;
        });
        if (!KXTW_EnableSource(s, proxy->Handle()))
            return false;
        steps.Add([&s] { KXTW_DisableSource(s); });
        proxy->setEnabled(false);
        steps.Add([guard] {
            if (TKXProxyWin* p = guard.data())
                p->setEnabled(true);
        });
        KXTW_ModalEventLoop(s);
    }
    if (s.Bitmap && s.Vanilla && s.GotImage && s.Bitmap->GetPixelFormat() == kx1g)
        Kestrixproc::_Negative1BitEx(s.Bitmap);
    Log("  KXTW_Acquire : end");
    return s.GotImage;
}

TKXTWainSession* KXTWAINAcquireOpen(const TKXTWCloseCallBack& OnClose, const TKXTWMultiCallBack& MultiCallBack,
                                    TKXTWainParams* Params, TKXTWainShared& Shared, TIOParamsVals* IOParams,
                                    QWidget* Parent, bool NativePixelFormat)
{
    if (!isGuiThread() || !Params || !Parent)
        return nullptr;
    Params->FillSourceListData();
    auto* s = new TKXTWainSession;
    InitSession(*s, Shared, Params, false);
    s->HideDialog = !Params->ShowSourceDialog;
    s->NativePixelFormat = NativePixelFormat;
    s->Modal = false;
    s->Mode = ModeOf(Params);
    s->Multi = true;
    s->MultiCallBack = MultiCallBack;
    s->CloseCallBack = OnClose;
    s->IOParams = IOParams;
    s->ParentWindow = Parent;
    SetAppIdentity(*s);
    auto* proxy = new TKXProxyWin(Parent, s, true);
    s->Proxy = proxy;
    bool ok = false;
    {
        TKXSteps steps;
        if (KXTW_LoadSourceManager(*s)) {
            steps.Add([s] { KXTW_UnloadSourceManager(*s, false); });
            if (KXTW_OpenSourceManager(*s, proxy->Handle())) {
                steps.Add([s] { KXTW_CloseSourceManager(*s); });
                if (KXTW_OpenSource(*s)) {
                    steps.Add([s] { KXTW_CloseSource(*s); });
                    KXTW_SetCapabilities(*s);
                    ok = KXTW_EnableSource(*s, proxy->Handle());
                }
            }
        }
        if (ok)
            steps.Dismiss();
    }
    if (!ok) {
        // The proxy's destructor closes what is left and frees the session.
        s->CloseCallBack = nullptr;
        delete proxy;
        return nullptr;
    }
    Log("KXTWAINAcquireOpen : result=  " + std::to_string(reinterpret_cast<uintptr_t>(s)));
    return s;
}

void KXTWAINAcquireClose(TKXTWainSession*& Session)
{
    if (!isGuiThread() || !Session)
        return;
    Log("KXTWAINAcquireClose : begin");
    TKXProxyWin* proxy = Session->Proxy;
    Session = nullptr;
    delete proxy;
    Log("KXTWAINAcquireClose : end");
}

void KXTW_FreeResources(TKXTWainShared& Shared, QWidget*)
{
    if (!isGuiThread())
        return;
    if (Shared.ProxyWindow)
        DestroyProxyWindow(Shared, true);
    if (Shared.DSMModule) {
        dlclose(Shared.DSMModule);
        Shared.DSMModule = nullptr;
        Shared.DSMEntry = nullptr;
    }
}

// ---------------------------------------------------------------------------
// The components' way in.

namespace {

class TKXTWainDriver final : public IKXTWain {
public:
    bool SelectImageSource(std::string& Name, TKXTWainShared& Shared, QWidget* Window) override
    {
        return KXTW_SelectImageSource(Name, Shared, Window);
    }
    void GetSourceList(std::vector<TW_IDENTITY>& List, TKXTWainShared& Shared, QWidget* Window) override
    {
        KXTW_GetSourceList(List, Shared, Window);
    }
    std::string GetDefaultSource(TKXTWainShared& Shared, QWidget* Window) override
    {
        return KXTW_GetDefaultSource(Shared, Window);
    }
    bool GetCapabilities(TKXTWainParams* Params, TKXTWSourceCaps& Caps, bool SetFirst, TKXTWainShared& Shared,
                         QWidget* Window) override
    {
        return KXTW_GetCapabilities(Params, Caps, SetFirst, Shared, Window);
    }
    bool Acquire(TKXBitmap* Bitmap, bool Multi, const TKXTWMultiCallBack& MultiCallBack, TKXTWainParams* Params,
                 TIOParamsVals* IOParams, TProgressRec* Progress, TKXTWainShared& Shared, QWidget* Window,
                 bool NativePixelFormat) override
    {
        return KXTW_Acquire(Bitmap, Multi, MultiCallBack, Params, IOParams, Progress, Shared, Window,
                            NativePixelFormat);
    }
    void* AcquireOpen(const TKXTWCloseCallBack& OnClose, const TKXTWMultiCallBack& MultiCallBack,
                      TKXTWainParams* Params, TKXTWainShared& Shared, TIOParamsVals* IOParams, QWidget* Parent,
                      bool NativePixelFormat) override
    {
        return KXTWAINAcquireOpen(OnClose, MultiCallBack, Params, Shared, IOParams, Parent, NativePixelFormat);
    }
    void AcquireClose(void*& Session) override
    {
        auto* s = static_cast<TKXTWainSession*>(Session);
        KXTWAINAcquireClose(s);
        Session = nullptr;
    }
    void FreeResources(TKXTWainShared& Shared, QWidget* Window) override { KXTW_FreeResources(Shared, Window); }
};

}  // namespace

void KXInstallTWain()
{
    static TKXTWainDriver driver;
    KXTWMessageNumber();
    Kestrixio::KXSetTWain(&driver);
}

}  // namespace Imscan
