// SANE devices, their options and their frames (see sanedevice.h).
#include "kxsane/sanedevice.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kxsane {

namespace {

// SANE's entry points, taken from the library at run time.
struct TApi {
    decltype(&sane_init) Init = nullptr;
    decltype(&sane_exit) Exit = nullptr;
    decltype(&sane_get_devices) GetDevices = nullptr;
    decltype(&sane_open) Open = nullptr;
    decltype(&sane_close) Close = nullptr;
    decltype(&sane_get_option_descriptor) Descriptor = nullptr;
    decltype(&sane_control_option) Control = nullptr;
    decltype(&sane_get_parameters) Parameters = nullptr;
    decltype(&sane_start) Start = nullptr;
    decltype(&sane_read) Read = nullptr;
    decltype(&sane_cancel) Cancel = nullptr;
    decltype(&sane_get_select_fd) SelectFd = nullptr;
    decltype(&sane_strstatus) StrStatus = nullptr;
};

// What the process shares: the library loaded, and how many callers have SANE started.
// The lock also keeps the calls that touch SANE's list of devices apart.
struct TShared {
    std::recursive_mutex Lock;
    void* Library = nullptr;
    TApi Api;
    int Users = 0;
    SANE_Int Version = 0;
};

TShared& G()
{
    static TShared g;
    return g;
}

const TApi& Api() { return G().Api; }

template <class F>
bool Bind(void* Lib, const char* Name, F& Fn)
{
    Fn = reinterpret_cast<F>(dlsym(Lib, Name));
    return Fn != nullptr;
}

// The library to load: an absolute path from the environment, else the system's.
std::string LibraryName()
{
    const char* e = std::getenv("KX_SANE_LIBRARY");
    return e && *e ? e : "libsane.so.1";
}

// Loads Name; false, saying why, when it is not there or not SANE. Unloaded when SANE
// ends: it keeps what it read of its configuration until then.
bool Load(const std::string& Name)
{
    TShared& g = G();
    // A relative path would load from the current folder.
    if (Name.find('/') != std::string::npos && Name[0] != '/') {
        std::fprintf(stderr, "SANE is not used from %s: not an absolute path; no scanners\n", Name.c_str());
        return false;
    }
    void* lib = dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        std::fprintf(stderr, "SANE could not be loaded (%s); no scanners\n", why ? why : Name.c_str());
        return false;
    }
    TApi a;
    if (!Bind(lib, "sane_init", a.Init) || !Bind(lib, "sane_exit", a.Exit) ||
        !Bind(lib, "sane_get_devices", a.GetDevices) || !Bind(lib, "sane_open", a.Open) ||
        !Bind(lib, "sane_close", a.Close) || !Bind(lib, "sane_get_option_descriptor", a.Descriptor) ||
        !Bind(lib, "sane_control_option", a.Control) || !Bind(lib, "sane_get_parameters", a.Parameters) ||
        !Bind(lib, "sane_start", a.Start) || !Bind(lib, "sane_read", a.Read) || !Bind(lib, "sane_cancel", a.Cancel) ||
        !Bind(lib, "sane_strstatus", a.StrStatus)) {
        std::fprintf(stderr, "SANE could not be loaded (%s lacks SANE's functions); no scanners\n", Name.c_str());
        dlclose(lib);
        return false;
    }
    Bind(lib, "sane_get_select_fd", a.SelectFd);  // used only where offered
    g.Api = a;
    g.Library = lib;
    return true;
}

void Unload()
{
    TShared& g = G();
    if (g.Library)
        dlclose(g.Library);
    g.Library = nullptr;
    g.Api = TApi{};
}

// More options than any device has, and a value larger than any option's (a gamma table
// of 4096 words takes 16 KiB).
constexpr SANE_Int kMaxOptions = 10000;
constexpr SANE_Int kMaxOptionBytes = 1 << 20;

// No scanner sends rows of 64 MiB; a device that says so is not believed.
constexpr int64_t kMaxRowBytes = int64_t(1) << 26;

const char* Text(SANE_String_Const S) { return S ? S : ""; }

// Rows that hold their pixels, of a frame taken.
bool Takes(const SANE_Parameters& P)
{
    if (!P.last_frame || (P.format != SANE_FRAME_GRAY && P.format != SANE_FRAME_RGB))
        return false;
    const bool rgb = P.format == SANE_FRAME_RGB;
    if (P.depth != 8 && P.depth != 16 && !(P.depth == 1 && !rgb))
        return false;
    if (P.pixels_per_line <= 0 || P.lines < -1 || P.bytes_per_line <= 0 || P.bytes_per_line > kMaxRowBytes)
        return false;
    const int64_t bits = int64_t(P.pixels_per_line) * (rgb ? 3 : 1) * P.depth;
    return P.bytes_per_line >= (bits + 7) / 8;
}

}  // namespace

bool Init()
{
    TShared& g = G();
    std::lock_guard<std::recursive_mutex> lock(g.Lock);
    if (g.Users > 0) {
        ++g.Users;
        return true;
    }
    if (!Load(LibraryName()))
        return false;
    SANE_Int version = 0;
    const SANE_Status st = g.Api.Init(&version, nullptr);
    if (st != SANE_STATUS_GOOD) {
        std::fprintf(stderr, "SANE did not start (%s); no scanners\n", g.Api.StrStatus(st));
        Unload();
        return false;
    }
    g.Version = version;
    g.Users = 1;
    return true;
}

void Exit()
{
    TShared& g = G();
    std::lock_guard<std::recursive_mutex> lock(g.Lock);
    if (g.Users > 0 && --g.Users == 0) {
        g.Api.Exit();
        Unload();
    }
}

std::string Version()
{
    TShared& g = G();
    std::lock_guard<std::recursive_mutex> lock(g.Lock);
    if (g.Users == 0)
        return "";
    return std::to_string(SANE_VERSION_MAJOR(g.Version)) + "." + std::to_string(SANE_VERSION_MINOR(g.Version)) + "." +
           std::to_string(SANE_VERSION_BUILD(g.Version));
}

std::string StatusText(SANE_Status Status)
{
    std::lock_guard<std::recursive_mutex> lock(G().Lock);
    const char* s = Api().StrStatus ? Api().StrStatus(Status) : nullptr;
    return s ? s : "status " + std::to_string(static_cast<int>(Status));
}

std::vector<TDeviceInfo> Devices()
{
    std::vector<TDeviceInfo> out;
    std::lock_guard<std::recursive_mutex> lock(G().Lock);
    if (G().Users == 0)
        return out;
    const SANE_Device** list = nullptr;
    if (Api().GetDevices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list)
        return out;
    for (int i = 0; list[i] && i < 1000; ++i)
        if (list[i]->name)
            out.push_back({list[i]->name, Text(list[i]->vendor), Text(list[i]->model), Text(list[i]->type)});
    return out;
}

bool TDevice::Open(const std::string& Name)
{
    Close();
    std::lock_guard<std::recursive_mutex> lock(G().Lock);
    if (G().Users == 0)
        return false;
    SANE_Handle h = nullptr;
    if (Api().Open(Name.c_str(), &h) != SANE_STATUS_GOOD || !h)
        return false;
    FHandle = h;
    return true;
}

void TDevice::Close()
{
    if (!FHandle)
        return;
    Cancel();
    std::lock_guard<std::recursive_mutex> lock(G().Lock);
    // Once SANE has ended, its handles are gone with it.
    if (G().Users > 0)
        Api().Close(FHandle);
    FHandle = nullptr;
}

// ---- options ----

const SANE_Option_Descriptor* TDevice::Option(const char* Name, SANE_Int* Index) const
{
    if (!FHandle)
        return nullptr;
    // A device that lists options without end stops here.
    for (SANE_Int i = 1; i < kMaxOptions; ++i) {
        const SANE_Option_Descriptor* d = Api().Descriptor(FHandle, i);
        if (!d)
            return nullptr;
        if (d->name && std::strcmp(d->name, Name) == 0) {
            if (!SANE_OPTION_IS_ACTIVE(d->cap) || d->size > kMaxOptionBytes)
                return nullptr;
            if (Index)
                *Index = i;
            return d;
        }
    }
    return nullptr;
}

bool TDevice::GetNumber(const char* Name, double& Value) const
{
    SANE_Int i = 0;
    const SANE_Option_Descriptor* d = Option(Name, &i);
    if (!d || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED && d->type != SANE_TYPE_BOOL) ||
        d->size < static_cast<SANE_Int>(sizeof(SANE_Word)))
        return false;
    // An array option answers with all its words; the first is taken.
    std::vector<SANE_Word> buf(static_cast<size_t>(d->size) / sizeof(SANE_Word) + 1);
    if (Api().Control(FHandle, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
        return false;
    Value = WordValue(d->type, buf[0]);
    return true;
}

bool TDevice::SetNumber(const char* Name, double Value)
{
    SANE_Int i = 0;
    const SANE_Option_Descriptor* d = Option(Name, &i);
    if (!d || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || !std::isfinite(Value))
        return false;
    // Out of a word's reach is out of every device's range.
    const double limit = d->type == SANE_TYPE_FIXED ? 32767.0 : 2147483647.0;
    if (std::fabs(Value) > limit)
        return false;
    SANE_Word w = d->type == SANE_TYPE_FIXED ? SANE_FIX(Value) : static_cast<SANE_Word>(std::lround(Value));
    return Api().Control(FHandle, i, SANE_ACTION_SET_VALUE, &w, nullptr) == SANE_STATUS_GOOD;
}

std::string TDevice::GetString(const char* Name) const
{
    SANE_Int i = 0;
    const SANE_Option_Descriptor* d = Option(Name, &i);
    if (!d || d->type != SANE_TYPE_STRING || d->size <= 0)
        return "";
    std::vector<char> buf(static_cast<size_t>(d->size) + 1, 0);
    if (Api().Control(FHandle, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
        return "";
    return buf.data();
}

bool TDevice::SetString(const char* Name, const std::string& Value)
{
    SANE_Int i = 0;
    const SANE_Option_Descriptor* d = Option(Name, &i);
    if (!d || d->type != SANE_TYPE_STRING)
        return false;
    std::vector<char> buf(std::max<size_t>(static_cast<size_t>(std::max(d->size, 0)), Value.size() + 1), 0);
    std::memcpy(buf.data(), Value.data(), Value.size());
    return Api().Control(FHandle, i, SANE_ACTION_SET_VALUE, buf.data(), nullptr) == SANE_STATUS_GOOD;
}

TAllowed TDevice::Allowed(const char* Name) const
{
    const SANE_Option_Descriptor* d = Option(Name);
    return d ? AllowedOf(*d) : TAllowed{};
}

std::vector<std::string> TDevice::Sources() const
{
    TAllowed a = Allowed("source");
    return a.Kind == TAllowed::NameList ? std::move(a.Names) : std::vector<std::string>{};
}

const char* TDevice::ResolutionOption(bool Y) const
{
    const char* axis = Y ? "y-resolution" : "x-resolution";
    return Option(axis) ? axis : "resolution";
}

// ---- scanning ----

bool TDevice::Start()
{
    if (FScanning)
        return true;
    if (!FHandle)
        return false;
    double x = 0, y = 0;
    GetNumber(ResolutionOption(false), x);
    if (!GetNumber("y-resolution", y))
        y = x;
    FXRes = x;
    FYRes = y;
    return StartPage();
}

bool TDevice::NextPage()
{
    if (!FScanning)
        return false;
    if (!FDone) {
        Cancel();
        return false;
    }
    FScanning = false;
    return StartPage();
}

bool TDevice::StartPage()
{
    FStatus = Api().Start(FHandle);
    if (FStatus == SANE_STATUS_GOOD)
        FStatus = Api().Parameters(FHandle, &FParams);
    if (FStatus == SANE_STATUS_GOOD && !Takes(FParams))
        FStatus = SANE_STATUS_INVAL;
    if (FStatus != SANE_STATUS_GOOD) {
        Api().Cancel(FHandle);
        return false;
    }
    FScanning = true;
    FCarry.clear();
    FRows = 0;
    FEof = false;
    FDone = false;
    return true;
}

void TDevice::Cancel()
{
    if (FScanning) {
        // Backends that feed a page through a pipe from a reader thread may close the pipe
        // before they cancel that thread, asynchronously: the reader's failed write then
        // runs into glibc's message lookup, and a thread cancelled in there leaves the
        // locale locks held for good (the process's next setlocale or freelocale, its exit
        // among them, never returns). Holding the pipe open over the cancel keeps the
        // reader blocked in its write, where cancelling it is clean.
        SANE_Int fd = -1;
        int held = -1;
        if (Api().SelectFd && Api().SelectFd(FHandle, &fd) == SANE_STATUS_GOOD && fd >= 0)
            held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        Api().Cancel(FHandle);
        if (held >= 0)
            close(held);
    }
    FScanning = false;
}

int TDevice::ReadRows(uint8_t* Out, int MaxRows)
{
    if (!FScanning || MaxRows <= 0)
        return 0;
    const size_t bpl = static_cast<size_t>(FParams.bytes_per_line);
    while (!FEof && FCarry.size() < bpl * static_cast<size_t>(MaxRows)) {
        uint8_t buf[65536];
        SANE_Int n = 0;
        // A read that fails ends the page with the rows it has.
        FStatus = Api().Read(FHandle, buf, sizeof buf, &n);
        if (FStatus == SANE_STATUS_GOOD && (n < 0 || n > static_cast<SANE_Int>(sizeof buf)))
            FStatus = SANE_STATUS_IO_ERROR;
        if (FStatus != SANE_STATUS_GOOD) {
            FEof = true;
            break;
        }
        FCarry.insert(FCarry.end(), buf, buf + n);
    }
    const int rows = static_cast<int>(std::min<size_t>(static_cast<size_t>(MaxRows), FCarry.size() / bpl));
    const size_t bytes = bpl * static_cast<size_t>(rows);
    // A page that failed at once has no bytes at all.
    if (bytes > 0)
        std::memcpy(Out, FCarry.data(), bytes);
    FCarry.erase(FCarry.begin(), FCarry.begin() + static_cast<std::ptrdiff_t>(bytes));
    FRows += rows;
    if (FEof && FCarry.size() < bpl)
        FDone = true;
    return rows;
}

}  // namespace kxsane
