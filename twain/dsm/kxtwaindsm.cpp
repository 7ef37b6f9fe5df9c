// The TWAIN-style source manager of this platform: a shared library with the standard's
// single entry point, the global-memory stand-in shared by application and sources, and
// source modules loaded from a folder at MSG_OPENDSM (in name order) and unloaded at
// MSG_CLOSEDSM. It keeps the manager's part of the state table (2 loaded, 3 open, sources
// open or not) and lets no exception cross its C boundary.
#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/twain.h"

#define KX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// ---- memory handles ----

struct TBlock {
    TW_UINT32 Size;
    uint8_t* Data;
};

std::mutex gMemLock;
std::unordered_set<TBlock*>& Blocks()
{
    static std::unordered_set<TBlock*> blocks;
    return blocks;
}

TBlock* FindBlock(TW_HANDLE Handle)
{
    auto* b = static_cast<TBlock*>(Handle);
    return Blocks().count(b) ? b : nullptr;
}

// ---- sources ----

constexpr int kMaxSources = 1000;

struct TModule {
    void* Lib = nullptr;
    KXDS_ENTRYPROC Entry = nullptr;
    KXDS_DONEPROC Done = nullptr;
};

struct TSource {
    int Module = 0;
    int Index = 0;
    TW_IDENTITY Identity{};
    bool Open = false;
};

struct TManager {
    int State = 2;  // 2 loaded, 3 open
    TW_UINT16 Condition = TWCC_SUCCESS;
    TW_UINT32 AppId = 0;
    std::string Folder;
    KXTW_USERSELECTPROC Select = nullptr;
    void* SelectContext = nullptr;
    std::vector<TModule> Modules;
    std::vector<TSource> Sources;
    size_t Cursor = 0;
    std::string DefaultName;  // the user's last choice
};

TManager& M()
{
    static TManager m;
    return m;
}
std::recursive_mutex gLock;

TW_UINT16 Fail(TW_UINT16 CC)
{
    M().Condition = CC;
    return TWRC_FAILURE;
}

std::string NameOf(const TW_IDENTITY& Id)
{
    return std::string(Id.ProductName, strnlen(Id.ProductName, sizeof Id.ProductName));
}

KXTW_MEMFUNCS gMem;

std::string FolderToUse()
{
    if (!M().Folder.empty())
        return M().Folder;
    const char* env = std::getenv("KX_TWAIN_SOURCES");
    return env ? env : "";
}

void LoadModules(pTW_IDENTITY Origin, TW_MEMREF Parent)
{
    TManager& m = M();
    const std::string folder = FolderToUse();
    if (folder.empty() || folder[0] != '/')
        return;
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        if (static_cast<int>(m.Sources.size()) >= kMaxSources)
            break;
        void* lib = dlopen((folder + "/" + n).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            continue;
        auto init = reinterpret_cast<KXDS_INITPROC>(dlsym(lib, "KXDS_Init"));
        auto entry = reinterpret_cast<KXDS_ENTRYPROC>(dlsym(lib, "KXDS_Entry"));
        auto done = reinterpret_cast<KXDS_DONEPROC>(dlsym(lib, "KXDS_Done"));
        if (!init || !entry || !done) {
            dlclose(lib);
            continue;
        }
        const int count = init(&gMem);
        const int module = static_cast<int>(m.Modules.size());
        m.Modules.push_back({lib, entry, done});
        entry(-1, Origin, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, Parent);
        for (int i = 0; i < count && static_cast<int>(m.Sources.size()) < kMaxSources; ++i) {
            TSource s;
            s.Module = module;
            s.Index = i;
            if (entry(i, Origin, DG_CONTROL, DAT_IDENTITY, MSG_GET, &s.Identity) != TWRC_SUCCESS)
                continue;
            s.Identity.ProductName[sizeof s.Identity.ProductName - 1] = 0;
            s.Identity.Id = static_cast<TW_UINT32>(m.Sources.size() + 2);  // 1 is the application
            if (!NameOf(s.Identity).empty())
                m.Sources.push_back(s);
        }
    }
}

void UnloadModules(pTW_IDENTITY Origin, TW_MEMREF Parent)
{
    TManager& m = M();
    for (TModule& mod : m.Modules) {
        mod.Entry(-1, Origin, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, Parent);
        mod.Done();
        dlclose(mod.Lib);
    }
    m.Modules.clear();
    m.Sources.clear();
    m.Cursor = 0;
}

TSource* SourceById(TW_UINT32 Id)
{
    for (TSource& s : M().Sources)
        if (s.Identity.Id == Id)
            return &s;
    return nullptr;
}

int DefaultIndex()
{
    TManager& m = M();
    for (size_t i = 0; i < m.Sources.size(); ++i)
        if (NameOf(m.Sources[i].Identity) == m.DefaultName)
            return static_cast<int>(i);
    return m.Sources.empty() ? -1 : 0;
}

TW_UINT16 Identity(pTW_IDENTITY Origin, TW_UINT16 MSG, pTW_IDENTITY Id)
{
    TManager& m = M();
    if (m.State < 3)
        return Fail(TWCC_SEQERROR);
    if (!Id)
        return Fail(TWCC_BADVALUE);
    switch (MSG) {
    case MSG_GETFIRST:
        m.Cursor = 0;
        [[fallthrough]];
    case MSG_GETNEXT:
        if (m.Cursor >= m.Sources.size())
            return TWRC_ENDOFLIST;
        *Id = m.Sources[m.Cursor++].Identity;
        return TWRC_SUCCESS;
    case MSG_GETDEFAULT: {
        const int d = DefaultIndex();
        if (d < 0)
            return Fail(TWCC_NODS);
        *Id = m.Sources[d].Identity;
        return TWRC_SUCCESS;
    }
    case MSG_USERSELECT: {
        if (!m.Select || m.Sources.empty())
            return TWRC_CANCEL;
        std::vector<std::string> names;
        std::vector<const char*> ptrs;
        for (const TSource& s : m.Sources)
            names.push_back(NameOf(s.Identity));
        for (const std::string& n : names)
            ptrs.push_back(n.c_str());
        const int chosen = m.Select(m.SelectContext, ptrs.data(), static_cast<int>(ptrs.size()), DefaultIndex());
        if (chosen < 0 || chosen >= static_cast<int>(m.Sources.size()))
            return TWRC_CANCEL;
        m.DefaultName = names[chosen];
        *Id = m.Sources[chosen].Identity;
        return TWRC_SUCCESS;
    }
    case MSG_OPENDS: {
        TSource* s = nullptr;
        if (Id->Id != 0)
            s = SourceById(Id->Id);
        const std::string name(Id->ProductName, strnlen(Id->ProductName, sizeof Id->ProductName));
        if (!s && !name.empty())
            for (TSource& c : m.Sources)
                if (NameOf(c.Identity) == name) {
                    s = &c;
                    break;
                }
        if (!s && Id->Id == 0 && name.empty()) {
            const int d = DefaultIndex();
            if (d >= 0)
                s = &m.Sources[d];
        }
        if (!s)
            return Fail(TWCC_NODS);
        if (s->Open)
            return Fail(TWCC_MAXCONNECTIONS);
        TW_IDENTITY copy = s->Identity;
        const TW_UINT16 rc = m.Modules[s->Module].Entry(s->Index, Origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &copy);
        if (rc != TWRC_SUCCESS)
            return Fail(TWCC_OPERATIONERROR);
        s->Open = true;
        *Id = s->Identity;
        return TWRC_SUCCESS;
    }
    case MSG_CLOSEDS: {
        TSource* s = SourceById(Id->Id);
        if (!s || !s->Open)
            return Fail(TWCC_NODS);
        TW_IDENTITY copy = s->Identity;
        const TW_UINT16 rc = m.Modules[s->Module].Entry(s->Index, Origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &copy);
        if (rc == TWRC_SUCCESS)
            s->Open = false;
        else
            m.Condition = TWCC_SEQERROR;
        return rc;
    }
    default:
        return Fail(TWCC_BADPROTOCOL);
    }
}

TW_UINT16 Entry(pTW_IDENTITY Origin, pTW_IDENTITY Dest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                TW_MEMREF Data)
{
    TManager& m = M();
    if (!Origin)
        return Fail(TWCC_BADVALUE);
    if (Dest) {
        // A triplet for an open source goes through unchanged.
        if (m.State < 3)
            return Fail(TWCC_SEQERROR);
        TSource* s = SourceById(Dest->Id);
        if (!s || !s->Open)
            return Fail(TWCC_BADDEST);
        return m.Modules[s->Module].Entry(s->Index, Origin, DG, DAT, MSG, Data);
    }
    if (DG != DG_CONTROL)
        return Fail(TWCC_BADPROTOCOL);
    switch (DAT) {
    case DAT_PARENT:
        if (MSG == MSG_OPENDSM) {
            if (m.State != 2)
                return Fail(TWCC_SEQERROR);
            if (!Data)
                return Fail(TWCC_BADVALUE);
            m.AppId = 1;
            Origin->Id = m.AppId;
            LoadModules(Origin, Data);
            m.State = 3;
            m.Condition = TWCC_SUCCESS;
            return TWRC_SUCCESS;
        }
        if (MSG == MSG_CLOSEDSM) {
            if (m.State != 3)
                return Fail(TWCC_SEQERROR);
            for (const TSource& s : m.Sources)
                if (s.Open)
                    return Fail(TWCC_SEQERROR);
            UnloadModules(Origin, Data);
            m.State = 2;
            return TWRC_SUCCESS;
        }
        return Fail(TWCC_BADPROTOCOL);
    case DAT_IDENTITY:
        return Identity(Origin, MSG, static_cast<pTW_IDENTITY>(Data));
    case DAT_STATUS: {
        if (MSG != MSG_GET || !Data)
            return Fail(TWCC_BADPROTOCOL);
        auto* st = static_cast<pTW_STATUS>(Data);
        st->ConditionCode = m.Condition;
        st->Reserved = 0;
        m.Condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    default:
        return Fail(TWCC_BADPROTOCOL);
    }
}

}  // namespace

// ---- exports ----

KX_EXPORT TW_HANDLE DSM_MemAllocate(TW_UINT32 Size)
{
    try {
        auto* data = static_cast<uint8_t*>(std::calloc(Size ? Size : 1, 1));
        if (!data)
            return nullptr;
        auto* b = new TBlock{Size, data};
        std::lock_guard<std::mutex> g(gMemLock);
        Blocks().insert(b);
        return b;
    } catch (...) {
        return nullptr;
    }
}

KX_EXPORT TW_MEMREF DSM_MemLock(TW_HANDLE Handle)
{
    std::lock_guard<std::mutex> g(gMemLock);
    TBlock* b = FindBlock(Handle);
    return b ? b->Data : nullptr;
}

KX_EXPORT void DSM_MemUnlock(TW_HANDLE) {}

KX_EXPORT void DSM_MemFree(TW_HANDLE Handle)
{
    TBlock* b = nullptr;
    {
        std::lock_guard<std::mutex> g(gMemLock);
        b = FindBlock(Handle);
        if (b)
            Blocks().erase(b);
    }
    if (b) {
        std::free(b->Data);
        delete b;
    }
}

KX_EXPORT TW_UINT32 DSM_MemSize(TW_HANDLE Handle)
{
    std::lock_guard<std::mutex> g(gMemLock);
    TBlock* b = FindBlock(Handle);
    return b ? b->Size : 0;
}

// The folder of source modules (absolute; else KX_TWAIN_SOURCES), read at MSG_OPENDSM.
KX_EXPORT void DSM_SetSourceFolder(const char* Folder)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    try {
        M().Folder = Folder ? Folder : "";
    } catch (...) {
    }
}

// The application's source chooser for MSG_USERSELECT; none gives TWRC_CANCEL.
KX_EXPORT void DSM_SetUserSelect(KXTW_USERSELECTPROC Proc, void* Context)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    M().Select = Proc;
    M().SelectContext = Context;
}

KX_EXPORT TW_UINT16 DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                              TW_MEMREF pData)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    gMem = {DSM_MemAllocate, DSM_MemLock, DSM_MemUnlock, DSM_MemFree, DSM_MemSize};
    try {
        return Entry(pOrigin, pDest, DG, DAT, MSG, pData);
    } catch (...) {
        M().Condition = TWCC_BUMMER;
        return TWRC_FAILURE;
    }
}
