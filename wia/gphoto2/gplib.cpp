// libgphoto2 loaded at run time, and the checks on what cameras report.
#include "wia/gphoto2/gplib.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>

namespace kxgp {

namespace {

// The system's library when the test setting names none.
constexpr const char* kSystemLibrary = "libgphoto2.so.6";
constexpr const char* kDirectoryModel = "Directory Browse";

// Decodes one UTF-8 sequence at S[I]; its length, or 0 when it is not valid.
size_t Utf8Length(const std::string& S, size_t I)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(S[k]); };
    const unsigned char c = b(I);
    size_t n;
    uint32_t cp;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (I + n > S.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(I + k) & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (b(I + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

bool IsControl(unsigned char C) { return C < 0x20 || C == 0x7F; }

// A text of a fixed-size field of the framework's records, which may lack its end.
std::string Field(const char* Text, size_t Size) { return std::string(Text, strnlen(Text, Size)); }

// Port and model texts as the framework reports them: printable UTF-8 of bounded length.
bool IsSafeText(const char* Text, size_t Max)
{
    if (!Text)
        return false;
    const std::string s(Text, strnlen(Text, Max + 1));
    if (s.empty() || s.size() > Max)
        return false;
    for (size_t i = 0; i < s.size();) {
        const size_t n = Utf8Length(s, i);
        if (n == 0 || (n == 1 && IsControl(static_cast<unsigned char>(s[i]))))
            return false;
        i += n;
    }
    return true;
}

const char* Env(const char* Name)
{
    const char* v = std::getenv(Name);
    return v && *v ? v : nullptr;
}

// Fills the driver and port lists once; the reason when the framework cannot.
bool Prepare(TLib& L, std::string& Why)
{
    if (L.Abilities && L.Ports)
        return true;
    GPContext* ctx = L.gp_context_new();
    CameraAbilitiesList* abilities = nullptr;
    GPPortInfoList* ports = nullptr;
    int r = L.gp_abilities_list_new(&abilities);
    if (r >= GP_OK)
        r = L.gp_abilities_list_load(abilities, ctx);
    if (r >= GP_OK)
        r = L.gp_port_info_list_new(&ports);
    if (r >= GP_OK)
        r = L.gp_port_info_list_load(ports);
    if (ctx)
        L.gp_context_unref(ctx);
    if (r < GP_OK || !abilities || !ports) {
        // Half-made lists stay: freeing what the framework may still point into is worse.
        Why = "libgphoto2 could not read its camera drivers and ports: " + L.Error(r);
        return false;
    }
    L.Abilities = abilities;
    L.Ports = ports;
    const char** version = L.gp_library_version(GP_VERSION_SHORT);
    L.Version = version && version[0] ? Field(version[0], 64) : std::string();
    return true;
}

void NameDrivers(TLib& L, std::vector<TCameraDesc>& Cameras)
{
    for (TCameraDesc& c : Cameras) {
        CameraAbilities a;
        const int m = L.gp_abilities_list_lookup_model(L.Abilities, c.Model.c_str());
        if (m >= GP_OK && L.gp_abilities_list_get_abilities(L.Abilities, m, &a) >= GP_OK)
            c.Driver = Printable(Field(a.id, sizeof a.id));
    }
}

}  // namespace

void Report(const std::string& Text) { std::fprintf(stderr, "Camera provider: %s\n", Text.c_str()); }

std::string Printable(const std::string& Text)
{
    std::string out;
    for (size_t i = 0; i < Text.size();) {
        const size_t n = Utf8Length(Text, i);
        if (n == 0 || (n == 1 && (IsControl(static_cast<unsigned char>(Text[i])) || Text[i] == '\\'))) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(Text[i]));
            out += hex;
            ++i;
        } else {
            out.append(Text, i, n);
            i += n;
        }
    }
    return out;
}

bool IsSafeName(const std::string& Name)
{
    if (Name.empty() || Name.size() > kMaxNameBytes || Name == "." || Name == "..")
        return false;
    for (size_t i = 0; i < Name.size();) {
        const size_t n = Utf8Length(Name, i);
        if (n == 0)
            return false;
        if (n == 1) {
            const unsigned char c = static_cast<unsigned char>(Name[i]);
            if (IsControl(c) || c == '/' || c == '\\')
                return false;
        }
        i += n;
    }
    return true;
}

std::string Join(const std::string& Folder, const std::string& Name)
{
    return Folder == "/" ? "/" + Name : Folder + "/" + Name;
}

std::string TLib::Error(int Result) const
{
    const char* t = gp_result_as_string ? gp_result_as_string(Result) : nullptr;
    return t ? Field(t, 256) : "error " + std::to_string(Result);
}

TLib* Load(std::string& Why)
{
    static std::mutex lock;
    // Kept to the end, with the framework's lists: the framework is never unloaded.
    static auto& loaded = *new std::map<std::string, std::unique_ptr<TLib>>;
    std::string path = kSystemLibrary;
    if (const char* test = Env("KX_GPHOTO2_TEST_LIBRARY")) {
        path = test;
        if (path[0] != '/') {
            Why = "the library " + Printable(path) + " is not named by an absolute path";
            return nullptr;
        }
    }
    std::lock_guard<std::mutex> g(lock);
    if (auto it = loaded.find(path); it != loaded.end())
        return it->second.get();
    // Never closed: the framework keeps its drivers loaded and its threads may run on.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        Why = "libgphoto2 is not installed or cannot be loaded (" + std::string(e ? e : path) + ")";
        return nullptr;
    }
    auto lib = std::make_unique<TLib>();
    lib->Path = path;
    std::string missing;
#define KXGP_RESOLVE(F)                                                                     \
    lib->F = reinterpret_cast<decltype(lib->F)>(dlsym(handle, #F));                         \
    if (!lib->F)                                                                            \
        missing += std::string(missing.empty() ? "" : ", ") + #F;
    KXGP_FUNCTIONS(KXGP_RESOLVE)
#undef KXGP_RESOLVE
    if (!missing.empty()) {
        Why = "the libgphoto2 at " + path + " lacks " + missing;
        return nullptr;
    }
    TLib* r = lib.get();
    loaded[path] = std::move(lib);
    return r;
}

bool Detect(TLib& L, std::vector<TCameraDesc>& Cameras, std::string& Why)
{
    Cameras.clear();
    std::lock_guard<std::mutex> g(L.Lock);
    if (!Prepare(L, Why))
        return false;
    if (const char* folder = Env("KX_GPHOTO2_TEST_FOLDER")) {
        if (folder[0] != '/' || !IsSafeText(folder, kMaxPathBytes - 5)) {
            Why = "the test folder " + Printable(folder) + " is not an absolute path";
            return false;
        }
        if (L.gp_abilities_list_lookup_model(L.Abilities, kDirectoryModel) < GP_OK) {
            Why = "libgphoto2's directory-browse driver is not installed";
            return false;
        }
        Cameras.push_back({kDirectoryModel, std::string("disk:") + folder, {}});
        NameDrivers(L, Cameras);
        return true;
    }
    GPContext* ctx = L.gp_context_new();
    CameraList* list = nullptr;
    int r = L.gp_list_new(&list);
    if (r >= GP_OK)
        r = L.gp_abilities_list_detect(L.Abilities, L.Ports, list, ctx);
    const int count = r >= GP_OK ? L.gp_list_count(list) : r;
    bool ok = true;
    if (count < GP_OK) {
        Why = "libgphoto2 could not look for cameras: " + L.Error(count);
        ok = false;
    } else if (static_cast<size_t>(count) > kMaxCameras) {
        Why = "libgphoto2 reported " + std::to_string(count) + " cameras, more than the " +
              std::to_string(kMaxCameras) + " taken";
        ok = false;
    }
    for (int i = 0; ok && i < count; ++i) {
        const char* model = nullptr;
        const char* port = nullptr;
        if (L.gp_list_get_name(list, i, &model) < GP_OK || L.gp_list_get_value(list, i, &port) < GP_OK ||
            !IsSafeText(model, 127) || !IsSafeText(port, kMaxPathBytes)) {
            Report("a camera whose model or port name is not readable text was left out");
            continue;
        }
        Cameras.push_back({model, port, {}});
    }
    NameDrivers(L, Cameras);
    if (list)
        L.gp_list_free(list);
    if (ctx)
        L.gp_context_unref(ctx);
    return ok;
}

// ---- one camera ----

struct TCamera::TGuard {
    explicit TGuard(TCamera& C) : Lock(C.FLock), Free(!C.FBusy) { C.FDriverError.clear(); }
    // False, with the reason, when a download is under way on this thread.
    bool Ready(std::string& Why) const
    {
        if (!Free)
            Why = "the camera is busy with a download";
        return Free;
    }
    std::lock_guard<std::recursive_mutex> Lock;
    bool Free;
};

TCamera::TCamera(TLib& L, const TCameraDesc& Desc) : FL(L), FDesc(Desc) {}

TCamera::~TCamera()
{
    if (FCamera) {
        FL.gp_camera_exit(FCamera, FContext);
        FL.gp_camera_unref(FCamera);
    }
    if (FContext)
        FL.gp_context_unref(FContext);
}

std::string TCamera::Failure(const char* What, int Result)
{
    std::string s = std::string(What) + ": " + FL.Error(Result);
    if (!FDriverError.empty())
        s += " (" + Printable(FDriverError) + ")";
    return s;
}

std::shared_ptr<TCamera> TCamera::Open(TLib& L, const TCameraDesc& Desc, std::string& Why)
{
    std::shared_ptr<TCamera> c(new TCamera(L, Desc));
    CameraAbilities abilities;
    GPPortInfo port = nullptr;
    {
        std::lock_guard<std::mutex> g(L.Lock);
        if (!Prepare(L, Why))
            return nullptr;
        const int m = L.gp_abilities_list_lookup_model(L.Abilities, Desc.Model.c_str());
        if (m < GP_OK || L.gp_abilities_list_get_abilities(L.Abilities, m, &abilities) < GP_OK) {
            Why = "libgphoto2 has no driver for the camera " + Printable(Desc.Model);
            return nullptr;
        }
        const int p = L.gp_port_info_list_lookup_path(L.Ports, Desc.Port.c_str());
        if (p < GP_OK || L.gp_port_info_list_get_info(L.Ports, p, &port) < GP_OK) {
            Why = "libgphoto2 knows no port " + Printable(Desc.Port);
            return nullptr;
        }
    }
    c->FContext = L.gp_context_new();
    if (!c->FContext || L.gp_camera_new(&c->FCamera) < GP_OK || !c->FCamera) {
        c->FCamera = nullptr;
        Why = "libgphoto2 could not make a camera";
        return nullptr;
    }
    TCamera* self = c.get();
    L.gp_context_set_error_func(
        c->FContext, [](GPContext*, const char* Text, void* Data) {
            if (Text)
                static_cast<TCamera*>(Data)->FDriverError = Field(Text, 1024);
        },
        self);
    L.gp_context_set_cancel_func(
        c->FContext, [](GPContext*, void* Data) {
            return static_cast<TCamera*>(Data)->FCancelled ? GP_CONTEXT_FEEDBACK_CANCEL : GP_CONTEXT_FEEDBACK_OK;
        },
        self);
    L.gp_context_set_progress_funcs(
        c->FContext,
        [](GPContext*, float Target, const char*, void* Data) -> unsigned int {
            static_cast<TCamera*>(Data)->FTarget = Target;
            return 1;
        },
        [](GPContext*, unsigned int, float Current, void* Data) {
            auto* t = static_cast<TCamera*>(Data);
            if (!t->FProgress || !*t->FProgress || !(t->FTarget > 0) || !(Current >= 0))
                return;
            const int percent = static_cast<int>(std::min(100.0f, Current * 100.0f / t->FTarget));
            if (!(*t->FProgress)(percent))
                t->FCancelled = true;
        },
        [](GPContext*, unsigned int, void*) {}, self);
    int r = L.gp_camera_set_abilities(c->FCamera, abilities);
    if (r >= GP_OK)
        r = L.gp_camera_set_port_info(c->FCamera, port);
    if (r >= GP_OK)
        r = L.gp_camera_init(c->FCamera, c->FContext);
    if (r < GP_OK) {
        Why = c->Failure(("the camera " + Printable(Desc.Model) + " on " + Printable(Desc.Port) + " could not be opened")
                             .c_str(),
                         r);
        L.gp_camera_unref(c->FCamera);
        c->FCamera = nullptr;
        return nullptr;
    }
    // A driver may tell what the camera can do only once it is open.
    if (L.gp_camera_get_abilities(c->FCamera, &abilities) >= GP_OK) {
        c->FCanCapture = abilities.operations & GP_OPERATION_CAPTURE_IMAGE;
        c->FCanDelete = abilities.file_operations & GP_FILE_OPERATION_DELETE;
    }
    return c;
}

bool TCamera::List(const std::string& Folder, TEntries& Out)
{
    Out = {};
    TGuard g(*this);
    if (!g.Free)
        return false;
    CameraList* list = nullptr;
    if (FL.gp_list_new(&list) < GP_OK || !list)
        return false;
    size_t total = 0;
    bool ok = true;
    for (int pass = 0; pass < 2 && ok; ++pass) {
        int r = pass == 0 ? FL.gp_camera_folder_list_folders(FCamera, Folder.c_str(), list, FContext)
                          : FL.gp_camera_folder_list_files(FCamera, Folder.c_str(), list, FContext);
        const int count = r >= GP_OK ? FL.gp_list_count(list) : r;
        if (count < GP_OK) {
            Report(Failure(("the folder " + Printable(Folder) + " could not be listed").c_str(), count));
            ok = false;
            break;
        }
        total += static_cast<size_t>(count);
        if (total > kMaxFolderEntries) {
            Report("the folder " + Printable(Folder) + " holds more than " + std::to_string(kMaxFolderEntries) +
                   " entries: it was not listed");
            ok = false;
            break;
        }
        std::vector<std::string>& to = pass == 0 ? Out.Folders : Out.Files;
        for (int i = 0; i < count; ++i) {
            const char* name = nullptr;
            if (FL.gp_list_get_name(list, i, &name) < GP_OK || !name)
                continue;
            const std::string n(name, strnlen(name, kMaxNameBytes + 1));
            if (!IsSafeName(n) || Join(Folder, n).size() > kMaxPathBytes) {
                Report("in the folder " + Printable(Folder) + ", the " + (pass == 0 ? "folder" : "file") + " named \"" +
                       Printable(n) + "\" was left out: not a name a file may have");
                continue;
            }
            to.push_back(n);
        }
        // The list object is used again for the files.
        FL.gp_list_free(list);
        list = nullptr;
        if (pass == 0 && (FL.gp_list_new(&list) < GP_OK || !list))
            ok = false;
    }
    if (list)
        FL.gp_list_free(list);
    if (!ok)
        Out = {};
    return ok;
}

bool TCamera::Info(const std::string& Folder, const std::string& Name, TFileInfo& Out)
{
    Out = {};
    TGuard g(*this);
    if (!g.Free)
        return false;
    CameraFileInfo info;
    std::memset(&info, 0, sizeof info);
    if (FL.gp_camera_file_get_info(FCamera, Folder.c_str(), Name.c_str(), &info, FContext) < GP_OK)
        return false;
    const CameraFileInfoFile& f = info.file;
    if (f.fields & GP_FILE_INFO_TYPE) {
        Out.Mime = Field(f.type, sizeof f.type);
        if (!IsSafeText(Out.Mime.c_str(), sizeof f.type))
            Out.Mime.clear();
    }
    if (f.fields & GP_FILE_INFO_SIZE) {
        Out.HasSize = true;
        Out.Size = f.size;
    }
    if (f.fields & GP_FILE_INFO_MTIME) {
        Out.HasTime = true;
        Out.Time = f.mtime;
    }
    if (f.fields & GP_FILE_INFO_PERMISSIONS)
        Out.Deletable = f.permissions & GP_FILE_PERM_DELETE;
    return true;
}

bool TCamera::Download(const std::string& Folder, const std::string& Name, std::vector<uint8_t>& Data,
                       const std::function<bool(int)>& Progress, std::string& Why)
{
    Data.clear();
    const std::string path = Printable(Join(Folder, Name));
    const auto tooBig = [&](uint64_t Size) {
        Why = "the file " + path + " holds " + std::to_string(Size) + " bytes, more than the " +
              std::to_string(kMaxFileBytes) + " a transfer carries";
    };
    TFileInfo info;
    if (Info(Folder, Name, info) && info.HasSize && info.Size > kMaxFileBytes) {
        tooBig(info.Size);
        return false;
    }
    TGuard g(*this);
    if (!g.Ready(Why))
        return false;
    FBusy = true;
    FProgress = &Progress;
    FTarget = 0;
    FCancelled = false;
    CameraFile* file = nullptr;
    int r = FL.gp_file_new(&file);
    if (r >= GP_OK && file)
        r = FL.gp_camera_file_get(FCamera, Folder.c_str(), Name.c_str(), GP_FILE_TYPE_NORMAL, file, FContext);
    FBusy = false;
    FProgress = nullptr;
    bool ok = false;
    const char* bytes = nullptr;
    unsigned long size = 0;
    if (FCancelled || r == GP_ERROR_CANCEL) {
        Why = "the download of " + path + " was cancelled";
    } else if (r < GP_OK || !file) {
        Why = Failure(("the file " + path + " could not be downloaded").c_str(), r);
    } else if (FL.gp_file_get_data_and_size(file, &bytes, &size) < GP_OK || (size > 0 && !bytes)) {
        Why = "libgphoto2 gave no data for the file " + path;
    } else if (size > kMaxFileBytes) {
        tooBig(size);
    } else if (size == 0) {
        Why = "the file " + path + " is empty";
    } else {
        Data.assign(reinterpret_cast<const uint8_t*>(bytes), reinterpret_cast<const uint8_t*>(bytes) + size);
        ok = true;
    }
    if (file)
        FL.gp_file_unref(file);
    return ok;
}

bool TCamera::Capture(std::string& Folder, std::string& Name, std::string& Why)
{
    TGuard g(*this);
    if (!g.Ready(Why))
        return false;
    if (!FCanCapture) {
        Why = "the camera " + Printable(FDesc.Model) + " cannot take pictures";
        return false;
    }
    CameraFilePath path;
    std::memset(&path, 0, sizeof path);
    const int r = FL.gp_camera_capture(FCamera, GP_CAPTURE_IMAGE, &path, FContext);
    if (r < GP_OK) {
        Why = Failure("the camera could not take a picture", r);
        return false;
    }
    Folder = Field(path.folder, sizeof path.folder);
    Name = Field(path.name, sizeof path.name);
    // Every part of the folder must be a name, as in a listing.
    bool safe = !Folder.empty() && Folder[0] == '/' && Folder.size() <= kMaxPathBytes && IsSafeName(Name);
    for (size_t i = 1; safe && i < Folder.size();) {
        const size_t end = std::min(Folder.find('/', i), Folder.size());
        safe = IsSafeName(Folder.substr(i, end - i));
        i = end + 1;
    }
    if (Folder.size() > 1 && Folder.back() == '/')
        Folder.pop_back();
    if (!safe) {
        Why = "the camera named its new picture \"" + Printable(Join(Folder, Name)) + "\", which is not a file's name";
        return false;
    }
    FHasTaken = true;
    FTaken = {Folder, Name};
    return true;
}

bool TCamera::TakeTaken(TPicture& Picture)
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (!FHasTaken)
        return false;
    FHasTaken = false;
    Picture = FTaken;
    return true;
}

bool TCamera::Delete(const std::string& Folder, const std::string& Name, std::string& Why)
{
    TFileInfo info;
    if (Info(Folder, Name, info) && !info.Deletable) {
        Why = "the camera does not let the file " + Printable(Join(Folder, Name)) + " be deleted";
        return false;
    }
    TGuard g(*this);
    if (!g.Ready(Why))
        return false;
    if (!FCanDelete) {
        Why = "the camera " + Printable(FDesc.Model) + " cannot delete pictures";
        return false;
    }
    const int r = FL.gp_camera_file_delete(FCamera, Folder.c_str(), Name.c_str(), FContext);
    if (r < GP_OK) {
        Why = Failure(("the file " + Printable(Join(Folder, Name)) + " could not be deleted").c_str(), r);
        return false;
    }
    return true;
}

}  // namespace kxgp
