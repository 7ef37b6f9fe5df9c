// The media layer's sources and graph: AVI files through the AVI layer, capture devices
// and other media files from modules loaded at run time, and the graph that plays one of
// them into the sample grabber and a capture file (AVI, or ASF a module multiplexes).
#include "acquire/media/mediagraph.h"
#include "acquire/modulepaths.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include <QCoreApplication>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "io/avi.h"
#include "platform/dib.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"

namespace Kxds {

std::string DefMEDIADEVICES;

uint64_t KXFrameBytes(int64_t Width, int64_t Height)
{
    if (Width < 1 || Height < 1 || Width > kxgMaxImagePixels || Height > kxgMaxImagePixels ||
        Width * Height > kxgMaxImagePixels)
        return 0;
    return static_cast<uint64_t>(KXDibRowLen(Width, 24) * Height);
}

namespace {

// A frame of a 24-bit image as padded bottom-up rows, or the reverse.
void ImageToRows(TKXBitmap& Image, std::vector<uint8_t>& Rows)
{
    const int w = Image.GetWidth(), h = Image.GetHeight();
    const size_t row = static_cast<size_t>(KXDibRowLen(w, 24));
    Rows.assign(row * static_cast<size_t>(h), 0);
    for (int y = 0; y < h; ++y) {
        uint8_t* d = Rows.data() + row * static_cast<size_t>(h - 1 - y);
        if (Image.GetPixelFormat() == kx24RGB) {
            std::memcpy(d, Image.GetScanLine(y), static_cast<size_t>(w) * 3);
        } else {
            for (int x = 0; x < w; ++x)
                std::memset(d + x * 3, Image.GetPixels_kx1g(x, y) ? 255 : 0, 3);
        }
    }
}

void RowsToImage(const uint8_t* Rows, int Width, int Height, TKXBitmap& Image)
{
    Image.Allocate(Width, Height, kx24RGB);
    const size_t row = static_cast<size_t>(KXDibRowLen(Width, 24));
    for (int y = 0; y < Height; ++y)
        std::memcpy(Image.GetScanLine(y), Rows + row * static_cast<size_t>(Height - 1 - y),
                    static_cast<size_t>(Width) * 3);
}

// ---- AVI files ----

class TKXFileSource : public IKXMediaSource {
public:
    bool Open(const std::string& FileName)
    {
        if (FReader.Open(FileName) != Kestrixio::TKXAVIReader::orOpened)
            return false;
        // A file of no frame is refused by the graph: why, where the reader knows.
        FWhy = FReader.Shortfall();
        const Kxvfw::TAVIStreamInfo& i = FReader.Info();
        // 100 ns units per frame: scale / rate seconds.
        if (i.dwRate > 0)
            FAvg = static_cast<int64_t>(10000000.0 * i.dwScale / i.dwRate);
        return true;
    }
    int Width() override { return FReader.Width(); }
    int Height() override { return FReader.Height(); }
    int64_t AvgTimePerFrame() override { return FAvg; }
    int64_t FrameCount() override { return std::max<int64_t>(FReader.FrameCount(), 0); }
    bool Seekable() override { return true; }
    bool ReadFrame(int64_t Number, std::vector<uint8_t>& Buffer) override
    {
        FWhy.clear();
        if (Number < 0 || Number >= FrameCount())
            return false;
        if (FReader.ReadFrame(static_cast<int32_t>(Number), &FFrame) == 0) {
            FWhy = FReader.FrameFailure();
            return false;
        }
        ImageToRows(FFrame, Buffer);
        return true;
    }
    // What the reader knows of the file where the last call failed, as the I/O component's
    // AVI loads say it.
    std::string Error() override { return FWhy; }
    // Its frames are whole, or not there.
    std::string Shortfall(int64_t& CutFrame) override
    {
        CutFrame = -1;
        return FReader.Shortfall();
    }

private:
    Kestrixio::TKXAVIReader FReader;
    std::string FWhy;
    TKXBitmap FFrame;
    int64_t FAvg = 0;
};

// ---- device modules ----

struct TKXDeviceModule {
    const KXMD_API* Api = nullptr;
    std::string Status;  // the module's last status, said once
};

struct TKXDeviceEntry {
    const KXMD_API* Api;
    int32_t Index;
    std::string Name;
};

std::mutex gModulesLock;
std::map<std::string, TKXDeviceModule> gModules;  // loaded once, kept for the process

bool RegularFile(const std::string& Path)
{
    struct stat st {};
    return !Path.empty() && Path[0] == '/' && ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HasVersion1(const KXMD_API* A)
{
    return A->DeviceCount && A->DeviceName && A->Open && A->Close && A->FormatCount && A->GetFormat &&
           A->GetCurrentFormat && A->SetCurrentFormat && A->FrameLimit && A->ReadFrame;
}

bool HasVersion2(const KXMD_API* A)
{
    return A->Status && A->DeviceError && A->SetState && A->ReadSample && A->Describe && A->AudioDeviceCount &&
           A->AudioDeviceName && A->OpenAudio && A->CloseAudio && A->GetAudioFormat && A->SetAudioState &&
           A->ReadAudio && A->AudioDeviceError && A->EncoderCount && A->EncoderName && A->EncoderFourCC &&
           A->OpenEncoder && A->CloseEncoder && A->EncodeFrame && A->ReadChunk && A->EncoderError && A->ControlCount &&
           A->GetControl && A->SetControl;
}

bool HasVersion3(const KXMD_API* A)
{
    return A->OpenFile && A->CloseFile && A->GetFileInfo && A->ReadFileFrame && A->FileError;
}

bool HasVersion4(const KXMD_API* A)
{
    return A->MuxerStatus && A->OpenMuxer && A->CloseMuxer && A->MuxFrame && A->MuxAudio && A->ReadMuxed &&
           A->MuxerError;
}

bool HasVersion5(const KXMD_API* A) { return A->OpenSound && A->CloseSound && A->SetSoundState && A->SeekSound; }

bool HasVersion6(const KXMD_API* A) { return A->FileShortfall; }

bool Version2(const KXMD_API* A) { return A->Version >= 2; }

// A module's text, at most Limit bytes of it.
std::string ModuleText(const char* S, size_t Limit = 4096)
{
    return S ? std::string(S, strnlen(S, Limit)) : std::string();
}

// Loads the module once; a module that cannot be used is said so once, and gives no device.
TKXDeviceModule& LoadModule(const std::string& Path)
{
    auto it = gModules.find(Path);
    if (it != gModules.end())
        return it->second;
    TKXDeviceModule& m = gModules[Path];
    if (!RegularFile(Path)) {
        qWarning("Capture-device module %s: no such file (only absolute paths are taken)", Path.c_str());
        return m;
    }
    void* lib = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* e = dlerror();
        qWarning("Capture-device module %s cannot be loaded: %s", Path.c_str(), e ? e : "unknown error");
        return m;
    }
    auto entry = reinterpret_cast<KXMD_ENTRYPROC>(dlsym(lib, "KXMD_Devices"));
    const KXMD_API* a = entry ? entry() : nullptr;
    // The fields of a later version are read only from a module that says it has them.
    if (a && HasVersion1(a) &&
        (a->Version == 1 || (a->Version == 2 && HasVersion2(a)) ||
         (a->Version == 3 && HasVersion2(a) && HasVersion3(a)) ||
         (a->Version == 4 && HasVersion2(a) && HasVersion3(a) && HasVersion4(a)) ||
         (a->Version == 5 && HasVersion2(a) && HasVersion3(a) && HasVersion4(a) && HasVersion5(a)) ||
         (a->Version >= 6 && HasVersion2(a) && HasVersion3(a) && HasVersion4(a) && HasVersion5(a) &&
          HasVersion6(a)))) {
        m.Api = a;
    } else {
        qWarning("Capture-device module %s is no module of this program's kind", Path.c_str());
        dlclose(lib);
    }
    return m;
}

// What a version 2 module has to say about its devices, said when it changes.
void SayStatus(TKXDeviceModule& M, const std::string& Path)
{
    if (!Version2(M.Api))
        return;
    const std::string s = ModuleText(M.Api->Status());
    if (!s.empty() && s != M.Status)
        qWarning("Capture devices of %s: %s", Path.c_str(), s.c_str());
    M.Status = s;
}

// The modules: DefMEDIADEVICES, else KX_MEDIA_DEVICES, else every module in the folder
// media_devices beside the program.
std::vector<std::string> ModulePaths()
{
    return Kxacquire::KXModulePaths(DefMEDIADEVICES, "KX_MEDIA_DEVICES", "media_devices");
}

enum class TKXDeviceKind { Video, Audio, Encoder };

std::vector<TKXDeviceEntry> Devices(TKXDeviceKind Kind)
{
    std::vector<TKXDeviceEntry> out;
    std::lock_guard<std::mutex> g(gModulesLock);
    for (const std::string& path : ModulePaths()) {
        TKXDeviceModule& m = LoadModule(path);
        const KXMD_API* api = m.Api;
        if (!api || (Kind != TKXDeviceKind::Video && !Version2(api)))
            continue;
        const int32_t count = Kind == TKXDeviceKind::Video   ? api->DeviceCount()
                              : Kind == TKXDeviceKind::Audio ? api->AudioDeviceCount()
                                                             : api->EncoderCount();
        if (Kind != TKXDeviceKind::Encoder)
            SayStatus(m, path);
        const int32_t n = std::clamp<int32_t>(count, 0, 1024);
        for (int32_t i = 0; i < n; ++i) {
            const char* name = Kind == TKXDeviceKind::Video   ? api->DeviceName(i)
                               : Kind == TKXDeviceKind::Audio ? api->AudioDeviceName(i)
                                                              : api->EncoderName(i);
            out.push_back({api, i, ModuleText(name, 1024)});
        }
    }
    return out;
}

class TKXDeviceSource : public IKXDeviceSource {
public:
    TKXDeviceSource(const KXMD_API* Api, void* Device) : FApi(Api), FDevice(Device) {}
    ~TKXDeviceSource() override { FApi->Close(FDevice); }
    int Width() override
    {
        TKXDeviceFormat f{};
        return Current(f) ? f.Width : 0;
    }
    int Height() override
    {
        TKXDeviceFormat f{};
        return Current(f) ? f.Height : 0;
    }
    int64_t AvgTimePerFrame() override
    {
        TKXDeviceFormat f{};
        return Current(f) ? std::max<int64_t>(f.AvgTimePerFrame, 0) : 0;
    }
    int64_t FrameCount() override
    {
        const int64_t n = FApi->FrameLimit(FDevice);
        return n < 0 ? -1 : n;
    }
    bool Seekable() override { return false; }
    bool ReadFrame(int64_t Number, std::vector<uint8_t>& Buffer) override
    {
        const uint64_t size = FrameSize(Buffer);
        return size && FApi->ReadFrame(FDevice, Number, Buffer.data(), size) == 1;
    }
    bool Live() override { return Version2(FApi); }
    bool SetState(TKXGraphState State) override
    {
        if (!Version2(FApi))
            return true;
        const int32_t s = State == gstRunning ? KXMD_RUNNING : State == gstPaused ? KXMD_PAUSED : KXMD_STOPPED;
        return FApi->SetState(FDevice, s) == 1;
    }
    int ReadNext(std::vector<uint8_t>& Buffer, int64_t& Time, int WaitMs) override
    {
        Time = -1;
        const uint64_t size = FrameSize(Buffer);
        if (!Version2(FApi) || !size)
            return -1;
        const int32_t r = FApi->ReadSample(FDevice, Buffer.data(), size, &Time, WaitMs);
        return r == KXMD_SAMPLE ? 1 : r == KXMD_NOSAMPLE ? 0 : r == KXMD_ENDED ? -2 : -1;
    }
    std::string Describe() override
    {
        if (!Version2(FApi))
            return {};
        const int64_t n = FApi->Describe(FDevice, nullptr, 0);
        if (n <= 0 || n > (int64_t(1) << 20))
            return {};
        std::string s(size_t(n) + 1, '\0');
        FApi->Describe(FDevice, s.data(), s.size());
        s.resize(strnlen(s.data(), size_t(n)));
        return s;
    }
    std::string Error() override { return Version2(FApi) ? ModuleText(FApi->DeviceError(FDevice)) : std::string(); }
    int FormatCount() override { return std::clamp<int32_t>(FApi->FormatCount(FDevice), 0, 4096); }
    bool GetFormat(int Index, TKXDeviceFormat& Format) override
    {
        Format = {};
        return FApi->GetFormat(FDevice, Index, &Format) == 1;
    }
    bool GetCurrentFormat(TKXDeviceFormat& Format) override { return Current(Format); }
    bool SetCurrentFormat(const TKXDeviceFormat& Format) override
    {
        return FApi->SetCurrentFormat(FDevice, &Format) == 1;
    }
    std::vector<TKXDeviceControl> Controls() override
    {
        std::vector<TKXDeviceControl> out;
        const int32_t n = Version2(FApi) ? std::clamp<int32_t>(FApi->ControlCount(FDevice), 0, 256) : 0;
        for (int32_t i = 0; i < n; ++i) {
            KXMD_CONTROL c{};
            // A control whose value lies outside its range is no control to show.
            if (FApi->GetControl(FDevice, i, &c) == 1 && c.Min <= c.Max && c.Value >= c.Min && c.Value <= c.Max)
                out.push_back({i, ModuleText(c.Name, sizeof(c.Name)), c.Min, c.Max, c.Value});
        }
        return out;
    }
    bool SetControl(int Index, int32_t Value) override
    {
        return Version2(FApi) && FApi->SetControl(FDevice, Index, Value) == 1;
    }

private:
    // The device's current format, when its size is one a frame may have. Asked on every
    // use: the streaming thread and the caller's thread both read it.
    bool Current(TKXDeviceFormat& Format)
    {
        KXMD_FORMAT f{};
        if (FApi->GetCurrentFormat(FDevice, &f) != 1 || KXFrameBytes(f.Width, f.Height) == 0)
            return false;
        Format = f;
        return true;
    }
    // Buffer sized for a frame of the current format; its bytes, 0 without one.
    uint64_t FrameSize(std::vector<uint8_t>& Buffer)
    {
        TKXDeviceFormat f{};
        if (!Current(f))
            return 0;
        const uint64_t size = KXFrameBytes(f.Width, f.Height);
        Buffer.resize(size);
        return size;
    }
    const KXMD_API* FApi;
    void* FDevice;
};

}  // namespace

namespace {

// ---- media files of the modules ----

// The video of a file a module reads, its frames by number.
class TKXModuleFileSource : public IKXMediaSource {
public:
    TKXModuleFileSource(const KXMD_API* Api, void* File, std::string Name)
        : FApi(Api), FFile(File), FName(std::move(Name))
    {
    }
    ~TKXModuleFileSource() override { FApi->CloseFile(FFile); }
    // Takes what the module says of the file, or says why not.
    bool Open(std::string& Why)
    {
        if (FApi->GetFileInfo(FFile, &FInfo) != 1) {
            Why = ModuleText(FApi->FileError(FFile));
            if (Why.empty())
                Why = "it cannot be read";
            return false;
        }
        if (KXFrameBytes(FInfo.Width, FInfo.Height) == 0)
            Why = "its frames are " + std::to_string(FInfo.Width) + " x " + std::to_string(FInfo.Height) + " pixels";
        else if (FInfo.FrameCount < 1 || FInfo.FrameCount > INT32_MAX)
            Why = "it says it has " + std::to_string(FInfo.FrameCount) + " frames";
        else if (FInfo.Duration < FInfo.FrameCount)
            Why = "it says its " + std::to_string(FInfo.FrameCount) + " frames last " + std::to_string(FInfo.Duration) +
                  " x 100 ns";
        else
            FAvg = (FInfo.Duration + FInfo.FrameCount / 2) / FInfo.FrameCount;
        return Why.empty();
    }
    int Width() override { return FInfo.Width; }
    int Height() override { return FInfo.Height; }
    int64_t AvgTimePerFrame() override { return FAvg; }
    int64_t FrameCount() override { return FInfo.FrameCount; }
    bool Seekable() override { return true; }
    bool ReadFrame(int64_t Number, std::vector<uint8_t>& Buffer) override
    {
        if (Number < 0 || Number >= FInfo.FrameCount)
            return false;
        const uint64_t size = KXFrameBytes(FInfo.Width, FInfo.Height);
        Buffer.resize(size);
        if (FApi->ReadFileFrame(FFile, Number, Buffer.data(), size) == 1)
            return true;
        qWarning("Frame %lld of %s cannot be read: %s", static_cast<long long>(Number), FName.c_str(),
                 ModuleText(FApi->FileError(FFile)).c_str());
        return false;
    }
    std::string Error() override { return ModuleText(FApi->FileError(FFile)); }
    std::string Shortfall(int64_t& CutFrame) override
    {
        CutFrame = -1;
        if (FApi->Version < 6)
            return {};
        const std::string why = ModuleText(FApi->FileShortfall(FFile, &CutFrame));
        if (why.empty() || CutFrame < 0 || CutFrame >= FInfo.FrameCount)
            CutFrame = -1;
        return why;
    }

private:
    const KXMD_API* FApi;
    void* FFile;
    std::string FName;
    KXMD_FILEINFO FInfo{};
    int64_t FAvg = 0;
};

// The modules of at least version Version, in module order.
std::vector<const KXMD_API*> ModulesOf(uint32_t Version)
{
    std::vector<const KXMD_API*> apis;
    std::lock_guard<std::mutex> g(gModulesLock);
    for (const std::string& path : ModulePaths())
        if (const KXMD_API* a = LoadModule(path).Api; a && a->Version >= Version)
            apis.push_back(a);
    return apis;
}

// FileName through the first module that reads it; a file none reads is said so, with
// each module's reason.
std::unique_ptr<IKXMediaSource> OpenModuleFile(const std::string& FileName, std::string* Why)
{
    const std::vector<const KXMD_API*> apis = ModulesOf(3);
    std::string why;
    for (const KXMD_API* a : apis) {
        void* f = a->OpenFile(FileName.c_str());
        if (!f)
            continue;
        auto s = std::make_unique<TKXModuleFileSource>(a, f, FileName);
        std::string reason;
        if (s->Open(reason))
            return s;
        why += (why.empty() ? "" : "; ") + reason;
    }
    if (!why.empty())
        qWarning("The media file %s cannot be read: %s", FileName.c_str(), why.c_str());
    if (Why)
        *Why = why.empty() ? std::string("no media module reads it") : why;
    return nullptr;
}

}  // namespace

std::unique_ptr<IKXMediaSource> KXOpenMediaFileSource(const std::string& FileName, std::string* Why)
{
    // AVI files through the AVI layer; other files, and AVI files whose video the layer
    // cannot decode, through the modules that read media files.
    auto s = std::make_unique<TKXFileSource>();
    if (s->Open(FileName))
        return s;
    return OpenModuleFile(FileName, Why);
}

namespace {
std::vector<std::string> Names(TKXDeviceKind Kind)
{
    std::vector<std::string> names;
    for (const TKXDeviceEntry& e : Devices(Kind))
        names.push_back(e.Name);
    return names;
}
}  // namespace

std::vector<std::string> KXVideoDeviceNames() { return Names(TKXDeviceKind::Video); }
std::vector<std::string> KXAudioDeviceNames() { return Names(TKXDeviceKind::Audio); }

namespace {
// The module's handle on device Index of the kind's list; nullptr when there is none.
void* OpenEntry(TKXDeviceKind Kind, int Index, const KXMD_API*& Api)
{
    const std::vector<TKXDeviceEntry> list = Devices(Kind);
    if (Index < 0 || Index >= static_cast<int>(list.size()))
        return nullptr;
    const TKXDeviceEntry& e = list[static_cast<size_t>(Index)];
    Api = e.Api;
    return Kind == TKXDeviceKind::Video ? e.Api->Open(e.Index) : e.Api->OpenAudio(e.Index);
}
}  // namespace

std::unique_ptr<IKXDeviceSource> KXOpenVideoDevice(int Index)
{
    const KXMD_API* api = nullptr;
    void* d = OpenEntry(TKXDeviceKind::Video, Index, api);
    return d ? std::make_unique<TKXDeviceSource>(api, d) : nullptr;
}

std::unique_ptr<TKXAudioDevice> KXOpenAudioDevice(int Index)
{
    const KXMD_API* api = nullptr;
    void* d = OpenEntry(TKXDeviceKind::Audio, Index, api);
    return d ? std::make_unique<TKXAudioDevice>(api, d) : nullptr;
}

std::vector<TKXVideoEncoder> KXVideoEncoders()
{
    std::vector<TKXVideoEncoder> out;
    for (const TKXDeviceEntry& e : Devices(TKXDeviceKind::Encoder))
        out.push_back({e.Name, e.Api->EncoderFourCC(e.Index), e.Api, e.Index});
    return out;
}

namespace {
// The module that writes capture files of Format: Preferred when it can, else the first
// that can; nullptr when none can, said once for the process (the modules' elements do not
// come while it runs).
const KXMD_API* MuxerModule(const char* Format, const KXMD_API* Preferred)
{
    const std::vector<const KXMD_API*> apis = ModulesOf(4);
    std::string why;
    const KXMD_API* found = nullptr;
    for (const KXMD_API* a : apis) {
        const std::string status = ModuleText(a->MuxerStatus(Format));
        if (!status.empty())
            why += (why.empty() ? "" : "; ") + status;
        else if (!found || a == Preferred)
            found = a;
    }
    static std::atomic<bool> said{false};
    if (!found && !said.exchange(true))
        qWarning("No %s capture file can be written: %s", Format,
                 why.empty() ? "no capture-device module writes one" : why.c_str());
    return found;
}
}  // namespace

// ---- the sound of media files ----

std::unique_ptr<TKXMediaSound> KXOpenMediaSound(const std::string& FileName)
{
    std::unique_ptr<TKXMediaSound> s(new TKXMediaSound(FileName));
    for (const KXMD_API* a : ModulesOf(5))
        if ((s->FSound = a->OpenSound(FileName.c_str(), &TKXMediaSound::Say, s.get()))) {
            s->FApi = a;
            return s;
        }
    qWarning("The sound of %s is not played: no capture-device module plays sound", FileName.c_str());
    return nullptr;
}

TKXMediaSound::~TKXMediaSound() { FApi->CloseSound(FSound); }

void TKXMediaSound::Say(void* Data, const char* Text)
{
    const std::string why = ModuleText(Text);
    qWarning("The sound of %s is not played: %s", static_cast<TKXMediaSound*>(Data)->FName.c_str(),
             why.empty() ? "unknown error" : why.c_str());
}

void TKXMediaSound::SetState(TKXGraphState State)
{
    FApi->SetSoundState(FSound, State == gstRunning ? KXMD_RUNNING : State == gstPaused ? KXMD_PAUSED : KXMD_STOPPED);
}

void TKXMediaSound::Seek(int64_t Time, double Rate) { FApi->SeekSound(FSound, Time, Rate); }

TKXAudioDevice::~TKXAudioDevice() { FApi->CloseAudio(FDevice); }

bool TKXAudioDevice::Format(KXMD_AUDIOFORMAT& Format)
{
    Format = {};
    // Rates and channels a capture file can carry, in 16-bit samples.
    return FApi->GetAudioFormat(FDevice, &Format) == 1 && Format.SamplesPerSec >= 1000 &&
           Format.SamplesPerSec <= 384000 && Format.Channels >= 1 && Format.Channels <= 8 && Format.BitsPerSample == 16;
}

bool TKXAudioDevice::SetState(TKXGraphState State)
{
    const int32_t s = State == gstRunning ? KXMD_RUNNING : State == gstPaused ? KXMD_PAUSED : KXMD_STOPPED;
    return FApi->SetAudioState(FDevice, s) == 1;
}

int64_t TKXAudioDevice::Read(uint8_t* Buffer, uint64_t Size, int WaitMs)
{
    int64_t t = -1;
    const int64_t n = FApi->ReadAudio(FDevice, Buffer, Size, &t, WaitMs);
    return n > int64_t(Size) ? -1 : n;
}

std::string TKXAudioDevice::Error() { return ModuleText(FApi->AudioDeviceError(FDevice)); }

// ---------------------------------------------------------------------------
// The graph

namespace {
// How long a live source's read waits before the streaming thread looks whether it must stop.
constexpr int kLiveWaitMs = 50;
// How long the end of a capture file waits for an encoder's last chunks.
constexpr int kDrainMs = 10000;

// How a drain of a module's output pieces stopped.
enum class TDrain { Empty, Ended, Late, Oversized, Unwritten };

// A module's output pieces read into Chunk and each handed to Put (its size; false when it
// could not be written): those ready (WaitMs 0, Empty when none is left), or, waiting up
// to WaitMs, all up to the module's end or failure (Ended; Late when it never came).
// Read(buffer, size, wait in ms) gives a piece's size, 0 when none is ready, a negative
// number at the end or on a failure, and more than size when the piece needs a larger
// buffer: up to MaxPiece bytes it is read again into one (Size then the piece's size).
template <class TRead, class TPut>
TDrain DrainPieces(std::vector<uint8_t>& Chunk, int WaitMs, uint64_t MaxPiece, int64_t& Size, TRead Read, TPut Put)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    for (;;) {
        if (Chunk.empty())
            Chunk.resize(65536);
        Size = Read(Chunk.data(), Chunk.size(), WaitMs ? 100 : 0);
        if (Size < 0)
            return TDrain::Ended;
        if (Size == 0) {
            if (!WaitMs)
                return TDrain::Empty;
            if (std::chrono::steady_clock::now() > until)
                return TDrain::Late;
            continue;
        }
        if (uint64_t(Size) > Chunk.size()) {
            if (uint64_t(Size) > MaxPiece)
                return TDrain::Oversized;
            Chunk.resize(size_t(Size));
            continue;
        }
        if (!Put(Size))
            return TDrain::Unwritten;
    }
}
}  // namespace

struct TKXMediaGraph::TOutput {
    std::unique_ptr<Kestrixio::TKXAVIWriter> Writer;
    TKXBitmap Frame;
    TKXVideoEncoder Encoder;
    void* Encoding = nullptr;  // the module's encoder
    std::vector<uint8_t> Chunk;
    std::string Name;     // the capture file, for the message that it is not written
    bool Failed = false;  // a frame was lost: the file goes (said once, by OutputFailed)
    // A file a module multiplexes (ASF): its bytes go into File, up to End so far.
    const KXMD_API* Mux = nullptr;
    void* Muxing = nullptr;
    std::unique_ptr<TKXSafeFileWriter> File;
    int64_t End = 0;
    std::string Why;  // why the last drain of the encoder's or the muxer's pieces failed
};

TKXMediaGraph::TKXMediaGraph(std::unique_ptr<IKXMediaSource> Source, bool Grabber, const TKXGraphOutput& Output,
                             std::function<void()> OnSample, std::function<void()> OnEvent,
                             std::unique_ptr<TKXAudioDevice> Audio, std::unique_ptr<TKXMediaSound> Sound)
    : FSource(std::move(Source)), FGrabber(Grabber), FOnSample(std::move(OnSample)), FOnEvent(std::move(OnEvent)),
      FSound(FSource ? std::move(Sound) : nullptr)
{
    if (!FSource || Output.FileName.empty())
        return;
    const int w = FSource->Width(), h = FSource->Height();
    const int64_t a = FSource->AvgTimePerFrame();
    const int rate = a > 0 ? static_cast<int>(std::clamp<int64_t>((10000000 + a / 2) / a, 1, 1000)) : 30;
    if (KXFrameBytes(w, h) == 0)
        return;
    // The audio input goes into the file beside the video.
    Kestrixio::TKXAVIAudio sound;
    KXMD_AUDIOFORMAT af{};
    if (Audio && Audio->Format(af)) {
        sound.SamplesPerSec = af.SamplesPerSec;
        sound.Channels = af.Channels;
        sound.BitsPerSample = af.BitsPerSample;
        FAudio = std::move(Audio);
    } else if (Audio) {
        qWarning("The audio input reports a format no capture file takes: it is left out");
    }
    if (Output.Asf) {
        OpenMuxed(Output, w, h, 10000000 / rate, FAudio ? &af : nullptr);
        return;
    }
    auto out = std::make_unique<TOutput>();
    out->Name = Output.FileName;
    const TKXVideoEncoder& enc = Output.Encoder;
    if (enc.Api) {
        const int64_t frameTime = 10000000 / rate;
        out->Encoding = enc.Api->OpenEncoder(enc.Index, w, h, frameTime);
        const std::string why = out->Encoding ? ModuleText(enc.Api->EncoderError(out->Encoding)) : "it cannot be opened";
        if (!out->Encoding || !why.empty()) {
            if (out->Encoding)
                enc.Api->CloseEncoder(out->Encoding);
            FAudio.reset();
            NotWritten(Output.FileName, "the encoder \"" + enc.Name + "\" cannot take " + std::to_string(w) + " x " +
                                            std::to_string(h) + " frames: " + why);
            return;
        }
        out->Encoder = enc;
    }
    try {
        out->Writer = std::make_unique<Kestrixio::TKXAVIWriter>(
            Output.FileName, rate, enc.Api ? enc.FourCC : Output.Codec ? Output.Codec : Kxvfw::KXFOURCC_DIB,
            Kxvfw::ICQUALITY_DEFAULT, w, h, false, FAudio ? &sound : nullptr, enc.Api != nullptr);
    } catch (const std::exception& e) {
        // The file cannot be made: the graph renders nothing.
        if (out->Encoding)
            enc.Api->CloseEncoder(out->Encoding);
        FAudio.reset();
        NotWritten(Output.FileName, e.what());
        return;
    }
    FOutput = std::move(out);
}

void TKXMediaGraph::NotWritten(const std::string& Name, const std::string& Why, bool Event)
{
    qWarning("The capture file %s is not written: %s", Name.c_str(), Why.empty() ? "unknown error" : Why.c_str());
    if (Event)
        QueueEvent(EC_ERRORABORT);
}

void TKXMediaGraph::OutputFailed(const std::string& Why, bool Event)
{
    TOutput& o = *FOutput;
    if (o.Failed)
        return;
    o.Failed = true;
    NotWritten(o.Name, Why, Event);
}

void TKXMediaGraph::OpenMuxed(const TKXGraphOutput& Output, int Width, int Height, int64_t FrameTime,
                              const KXMD_AUDIOFORMAT* Sound)
{
    const KXMD_API* api = MuxerModule("ASF", Output.Encoder.Api);
    if (!api) {
        FAudio.reset();
        return;
    }
    auto out = std::make_unique<TOutput>();
    out->Mux = api;
    out->Name = Output.FileName;
    // The chosen encoder when it is this module's; the module falls back on the format's
    // own when the file cannot hold its output.
    const int32_t encoder = Output.Encoder.Api == api ? Output.Encoder.Index : -1;
    out->Muxing = api->OpenMuxer("asf", Width, Height, FrameTime, encoder, Sound);
    std::string why = out->Muxing ? ModuleText(api->MuxerError(out->Muxing)) : "it cannot be made";
    if (why.empty()) {
        try {
            out->File = std::make_unique<TKXSafeFileWriter>(Output.FileName);
        } catch (const std::exception& e) {
            why = e.what();
        }
    }
    if (!why.empty()) {
        if (out->Muxing)
            api->CloseMuxer(out->Muxing);
        FAudio.reset();
        NotWritten(Output.FileName, why);
        return;
    }
    FOutput = std::move(out);
}

bool TKXMediaGraph::WriteMuxed(int WaitMs)
{
    TOutput& o = *FOutput;
    int64_t at = -1, n = 0;
    // No piece of the file is larger than a few uncompressed frames.
    const uint64_t most = 4 * KXFrameBytes(FSource->Width(), FSource->Height()) + 65536;
    const TDrain d = DrainPieces(
        o.Chunk, WaitMs, most, n,
        [&](uint8_t* Buffer, size_t Size, int Wait) {
            at = -1;
            return o.Mux->ReadMuxed(o.Muxing, Buffer, Size, &at, Wait);
        },
        [&](int64_t Size) {
            // A piece goes where the file has bytes or right after them: the file has no holes.
            if (at < 0 || at > o.End) {
                o.Why = "its writer put bytes at " + std::to_string(at) + ", past its end";
                return false;
            }
            try {
                TStream* s = o.File->Stream();
                s->Seek(at, soBeginning);
                s->WriteBuffer(o.Chunk.data(), Size);
            } catch (const std::exception& e) {
                o.Why = e.what();
                return false;
            }
            o.End = std::max(o.End, at + Size);
            return true;
        });
    switch (d) {
    case TDrain::Empty:
        return true;
    case TDrain::Ended: {
        // The end of the file after the last frame; a failure otherwise.
        const std::string why = ModuleText(o.Mux->MuxerError(o.Muxing));
        if (why.empty() && WaitMs)
            return true;
        o.Why = why.empty() ? "the file ended before its last frame" : why;
        return false;
    }
    case TDrain::Late:
        o.Why = "the file was not finished in time";
        return false;
    case TDrain::Oversized:
        o.Why = "its writer gave a piece of " + std::to_string(n) + " bytes";
        return false;
    case TDrain::Unwritten:
        return false;
    }
    return false;
}

TKXMediaGraph::~TKXMediaGraph()
{
    StopThread();
    if (FOutput)
        FinishOutput();
}

void TKXMediaGraph::FinishOutput()
{
    // The graph goes, and its events with it: a failure found now is only said.
    TOutput& o = *FOutput;
    if (o.Muxing) {
        // The end of both streams; the writer's last pieces (its header rewritten) follow.
        if (!o.Failed && (o.Mux->MuxFrame(o.Muxing, nullptr, 0) != 1 || o.Mux->MuxAudio(o.Muxing, nullptr, 0) != 1))
            OutputFailed(ModuleText(o.Mux->MuxerError(o.Muxing)), false);
        if (!o.Failed && !WriteMuxed(kDrainMs))
            OutputFailed(o.Why, false);
        o.Mux->CloseMuxer(o.Muxing);
        o.Muxing = nullptr;
        if (!o.Failed) {
            try {
                o.File->Commit();
                return;
            } catch (const std::exception& e) {
                OutputFailed(e.what(), false);
            }
        }
        o.File->Discard();
        return;
    }
    if (o.Encoding) {
        // The encoder's held-back chunks go into the file before it is closed.
        if (!o.Failed && o.Encoder.Api->EncodeFrame(o.Encoding, nullptr, 0) != 1)
            OutputFailed("the encoder \"" + o.Encoder.Name +
                             "\" cannot end its stream: " + ModuleText(o.Encoder.Api->EncoderError(o.Encoding)),
                         false);
        if (!o.Failed && !WriteChunks(kDrainMs))
            OutputFailed(o.Why, false);
        o.Encoder.Api->CloseEncoder(o.Encoding);
        o.Encoding = nullptr;
    }
    if (o.Writer && !o.Writer->Close(!o.Failed) && !o.Failed)
        OutputFailed(o.Writer->Failure(), false);
}

bool TKXMediaGraph::WriteChunks(int WaitMs)
{
    TOutput& o = *FOutput;
    int32_t key = 0;
    int64_t n = 0;
    // A chunk larger than any uncompressed frame is no chunk of this stream.
    const uint64_t most = KXFrameBytes(FSource->Width(), FSource->Height()) + 65536;
    const TDrain d = DrainPieces(
        o.Chunk, WaitMs, most, n,
        [&](uint8_t* Buffer, size_t Size, int Wait) {
            key = 0;
            return o.Encoder.Api->ReadChunk(o.Encoding, Buffer, Size, &key, Wait);
        },
        [&](int64_t Size) { return o.Writer->WriteChunk(o.Chunk.data(), size_t(Size), key != 0); });
    switch (d) {
    case TDrain::Empty:
        return true;
    case TDrain::Ended: {
        // The end of the stream after the last frame; a failure otherwise.
        const std::string why = ModuleText(o.Encoder.Api->EncoderError(o.Encoding));
        if (why.empty() && WaitMs)
            return true;
        o.Why = "the encoder \"" + o.Encoder.Name + "\" failed: " + (why.empty() ? "its stream ended" : why);
        return false;
    }
    case TDrain::Late:
        o.Why = "the encoder \"" + o.Encoder.Name + "\" gave no end to its stream";
        return false;
    case TDrain::Oversized:
        o.Why = "the encoder \"" + o.Encoder.Name + "\" gave a chunk of " + std::to_string(n) + " bytes";
        return false;
    case TDrain::Unwritten:
        o.Why = o.Writer->Failure();
        return false;
    }
    return false;
}

void TKXMediaGraph::WriteOutput(int Width, int Height)
{
    std::lock_guard<std::mutex> g(FOutputLock);
    TOutput& o = *FOutput;
    if (o.Failed)
        return;
    if (o.Muxing) {
        if (o.Mux->MuxFrame(o.Muxing, FRead.data(), KXFrameBytes(Width, Height)) != 1)
            OutputFailed("a frame was not taken: " + ModuleText(o.Mux->MuxerError(o.Muxing)));
        else if (!WriteMuxed(0))
            OutputFailed(o.Why);
        return;
    }
    if (o.Encoding) {
        if (o.Encoder.Api->EncodeFrame(o.Encoding, FRead.data(), KXFrameBytes(Width, Height)) != 1)
            OutputFailed("a captured frame was not encoded: " + ModuleText(o.Encoder.Api->EncoderError(o.Encoding)));
        else if (!WriteChunks(0))
            OutputFailed(o.Why);
        return;
    }
    // A frame the file did not take: the file goes.
    std::string why;
    try {
        RowsToImage(FRead.data(), Width, Height, o.Frame);
        if (o.Writer->Write(&o.Frame))
            return;
        why = o.Writer->Failure();
    } catch (const std::exception& e) {
        why = e.what();
    }
    OutputFailed(why);
}

void TKXMediaGraph::StopThread()
{
    {
        std::lock_guard<std::mutex> g(FRunLock);
        FStopThread = true;
    }
    FRunWake.notify_all();
    if (FThread.joinable())
        FThread.join();
    if (FAudioThread.joinable())
        FAudioThread.join();
    std::lock_guard<std::mutex> g(FRunLock);
    FStopThread = false;
}

bool TKXMediaGraph::Stopping()
{
    std::lock_guard<std::mutex> g(FRunLock);
    return FStopThread;
}

void TKXMediaGraph::QueueEvent(int Code)
{
    // The end is marked before its event can be read: whoever takes EC_COMPLETE sees the stream ended.
    if (Code == EC_COMPLETE)
        FComplete = true;
    {
        std::lock_guard<std::mutex> g(FEventLock);
        FEvents.push_back(Code);
    }
    if (FOnEvent)
        FOnEvent();
}

void TKXMediaGraph::Abort(const char* What, const std::string& Why)
{
    qWarning("%s: %s", What, Why.empty() ? "unknown error" : Why.c_str());
    QueueEvent(EC_ERRORABORT);
}

bool TKXMediaGraph::GetEvent(int& Code)
{
    std::lock_guard<std::mutex> g(FEventLock);
    if (FEvents.empty())
        return false;
    Code = FEvents.front();
    FEvents.pop_front();
    return true;
}

int TKXMediaGraph::Present(int64_t N)
{
    {
        std::lock_guard<std::mutex> g(FSourceLock);
        if (!FSource)
            return -1;
        if (N < 0) {
            int64_t time = -1;
            const int r = FSource->ReadNext(FRead, time, kLiveWaitMs);
            if (r <= 0)
                return r;
            N = FPos;
        } else if (!FSource->ReadFrame(N, FRead)) {
            // The frame asked for is not shown: the grabber holds none rather than an older one.
            std::lock_guard<std::mutex> s(FSampleLock);
            FSample.clear();
            return -1;
        }
        const int w = FSource->Width(), h = FSource->Height();
        if (FRead.size() < KXFrameBytes(w, h) || KXFrameBytes(w, h) == 0)
            return -1;
        if (FOutput)
            WriteOutput(w, h);
        FPos = N;
        if (!FGrabber)
            return 1;
        std::lock_guard<std::mutex> s(FSampleLock);
        FSample.swap(FRead);
        FSample.resize(KXFrameBytes(w, h));
        FSampleWidth = w;
        FSampleHeight = h;
    }
    if (FOnSample)
        FOnSample();
    return 1;
}

void TKXMediaGraph::Stream()
{
    if (FSource->Live()) {
        // The source keeps the pace: each frame is taken as it comes.
        while (!Stopping()) {
            const int r = Present(-1);
            if (r == -2)
                return QueueEvent(EC_COMPLETE);
            if (r < 0)
                return Abort("The capture device stopped", FSource->Error());
            if (r > 0)
                ++FPos;
        }
        return;
    }
    using Clock = std::chrono::steady_clock;
    const int64_t a = FSource->AvgTimePerFrame() > 0 ? FSource->AvgTimePerFrame() : 333333;
    auto due = Clock::now();
    for (;;) {
        const int64_t n = FPos;
        const int64_t count = FSource->FrameCount();
        if (count >= 0 && n >= count) {
            QueueEvent(EC_COMPLETE);
            return;
        }
        if (Present(n) <= 0) {
            QueueEvent(EC_ERRORABORT);
            return;
        }
        FPos = n + 1;
        const double rate = FRate.load() > 0 ? FRate.load() : 1.0;
        due += std::chrono::nanoseconds(static_cast<int64_t>(a * 100 / rate));
        std::unique_lock<std::mutex> l(FRunLock);
        if (FRunWake.wait_until(l, due, [this] { return FStopThread; }))
            return;
    }
}

void TKXMediaGraph::StreamAudio()
{
    KXMD_AUDIOFORMAT f{};
    FAudio->Format(f);
    const size_t frame = size_t(f.Channels) * 2;
    std::vector<uint8_t> buf(std::max<size_t>(frame, f.SamplesPerSec / 10 * frame));  // a tenth of a second
    while (!Stopping()) {
        const int64_t n = FAudio->Read(buf.data(), buf.size(), kLiveWaitMs);
        TOutput& o = *FOutput;
        if (n < 0) {
            // The video goes on without the sound: a multiplexed file no longer waits for it.
            qWarning("The audio input stopped: %s", FAudio->Error().c_str());
            std::lock_guard<std::mutex> g(FOutputLock);
            if (o.Muxing && !o.Failed && o.Mux->MuxAudio(o.Muxing, nullptr, 0) != 1)
                OutputFailed(ModuleText(o.Mux->MuxerError(o.Muxing)));
            return;
        }
        const size_t whole = size_t(n) / frame * frame;
        std::lock_guard<std::mutex> g(FOutputLock);
        if (n <= 0 || o.Failed)
            continue;
        if (o.Muxing) {
            if (o.Mux->MuxAudio(o.Muxing, buf.data(), whole) != 1)
                OutputFailed("sound was not taken: " + ModuleText(o.Mux->MuxerError(o.Muxing)));
            else if (!WriteMuxed(0))
                OutputFailed(o.Why);
        } else if (!o.Writer->WriteAudio(buf.data(), whole)) {
            OutputFailed(o.Writer->Failure());
        }
    }
}

void TKXMediaGraph::Run()
{
    if (FState == gstRunning)
        return;
    StopThread();  // a stream that reached its end has left its thread to be joined
    FState = gstRunning;
    if (!FSource || FComplete)
        return;
    if (!FSource->SetState(gstRunning)) {
        FState = gstStopped;
        return Abort("The capture device cannot start", FSource->Error());
    }
    // The sound from the frame the video starts with (read before the thread moves on).
    const int64_t first = FPos;
    FThread = std::thread([this] { Stream(); });
    if (FSound) {
        SeekSound(first);
        FSound->SetState(gstRunning);
    }
    if (FAudio) {
        if (FAudio->SetState(gstRunning))
            FAudioThread = std::thread([this] { StreamAudio(); });
        else
            qWarning("The audio input cannot start: %s", FAudio->Error().c_str());
    }
}

void TKXMediaGraph::Pause()
{
    const TKXGraphState old = FState;
    StopThread();
    FState = gstPaused;
    if (FAudio)
        FAudio->SetState(gstPaused);
    if (FSound)
        FSound->SetState(gstPaused);
    if (!FSource)
        return;
    // A live device holds its stream; a file cues the frame it stands at.
    if (!FSource->SetState(gstPaused)) {
        FState = gstStopped;
        return Abort("The capture device cannot pause", FSource->Error());
    }
    if (old == gstStopped && FSource->Seekable() && FPos < FSource->FrameCount())
        Present(FPos);
}

void TKXMediaGraph::Stop()
{
    StopThread();
    FState = gstStopped;
    if (FAudio)
        FAudio->SetState(gstStopped);
    if (FSound)
        FSound->SetState(gstStopped);
    if (FSource)
        FSource->SetState(gstStopped);
}

std::string TKXMediaGraph::Describe()
{
    std::lock_guard<std::mutex> g(FSourceLock);
    return FSource ? FSource->Describe() : std::string();
}

bool TKXMediaGraph::HasSeeking() const { return FSource && FSource->Seekable(); }

bool TKXMediaGraph::SetRate(double Rate)
{
    if (!HasSeeking() || !(Rate > 0) || Rate > 100)
        return false;
    FRate = Rate;
    // Playing, the sound takes the new rate where the video stands; else with the next Run.
    if (FSound && FState == gstRunning && !FComplete)
        SeekSound(FPos);
    return true;
}

bool TKXMediaGraph::SetTimeFormat(TKXMediaTime Format)
{
    if (!HasSeeking() || (Format != mtFrame && Format != mtMediaTime))
        return false;
    FTimeFormat = Format;
    return true;
}

int64_t TKXMediaGraph::FramesToTime(int64_t Frames)
{
    const int64_t a = FSource->AvgTimePerFrame();
    if (a <= 0 || Frames > INT64_MAX / a)
        return 0;
    return Frames * a;
}

void TKXMediaGraph::SeekSound(int64_t Frame) { FSound->Seek(FramesToTime(Frame), FRate); }

bool TKXMediaGraph::ConvertTime(int64_t Source, TKXMediaTime SourceFormat, TKXMediaTime TargetFormat,
                                int64_t& Target)
{
    if (!HasSeeking())
        return false;
    auto known = [](TKXMediaTime F) { return F == mtFrame || F == mtMediaTime; };
    if (!known(SourceFormat) || !known(TargetFormat))
        return false;
    if (SourceFormat == TargetFormat) {
        Target = Source;
        return true;
    }
    const int64_t a = FSource->AvgTimePerFrame();
    if (a <= 0)
        return false;
    Target = SourceFormat == mtFrame ? FramesToTime(Source) : Source / a;
    return true;
}

bool TKXMediaGraph::Duration(int64_t& Value)
{
    if (!HasSeeking())
        return false;
    const int64_t n = FSource->FrameCount();
    Value = FTimeFormat == mtFrame ? n : FramesToTime(n);
    return true;
}

bool TKXMediaGraph::Position(int64_t& Value)
{
    if (!HasSeeking())
        return false;
    Value = FTimeFormat == mtFrame ? FPos.load() : FramesToTime(FPos);
    return true;
}

bool TKXMediaGraph::SetPosition(int64_t Position)
{
    int64_t frame = 0;
    if (!ConvertTime(Position, FTimeFormat, mtFrame, frame))
        return false;
    const int64_t count = FSource->FrameCount();
    if (count <= 0)
        return false;
    frame = std::clamp<int64_t>(frame, 0, count - 1);
    const TKXGraphState state = FState;
    StopThread();
    FComplete = false;
    FPos = frame;
    // Paused or running, the graph shows the new frame before the call returns.
    const bool shown = state == gstStopped || Present(frame) > 0;
    if (state == gstRunning) {
        FPos = frame + 1;
        FThread = std::thread([this] { Stream(); });
    }
    // The sound from the frame the video shows next (running, the thread shows the one
    // after the new frame at once); stopped, it waits for the next Run.
    if (FSound && state != gstStopped)
        SeekSound(state == gstRunning ? frame + 1 : frame);
    return shown;
}

bool TKXMediaGraph::Step(int Frames)
{
    if (!HasSeeking() || Frames < 1)
        return false;
    StopThread();
    FState = gstPaused;
    if (FSound)
        FSound->SetState(gstPaused);
    const int64_t target = FPos + Frames;
    if (target >= FSource->FrameCount())
        return false;
    return Present(target) > 0;
}

bool TKXMediaGraph::ConnectedSize(int& Width, int& Height, int64_t& AvgTimePerFrame)
{
    if (!FGrabber || !FSource)
        return false;
    {
        // The type of the samples received, else of what the source will send.
        std::lock_guard<std::mutex> s(FSampleLock);
        if (!FSample.empty()) {
            Width = FSampleWidth;
            Height = FSampleHeight;
            AvgTimePerFrame = FSource->AvgTimePerFrame();
            return true;
        }
    }
    std::lock_guard<std::mutex> g(FSourceLock);
    Width = FSource->Width();
    Height = FSource->Height();
    AvgTimePerFrame = FSource->AvgTimePerFrame();
    return Width > 0 && Height > 0;
}

int64_t TKXMediaGraph::SampleSize()
{
    std::lock_guard<std::mutex> g(FSampleLock);
    return static_cast<int64_t>(FSample.size());
}

bool TKXMediaGraph::CopySample(uint8_t* Dest, int64_t Size)
{
    std::lock_guard<std::mutex> g(FSampleLock);
    if (FSample.empty() || Size < static_cast<int64_t>(FSample.size()))
        return false;
    std::memcpy(Dest, FSample.data(), FSample.size());
    return true;
}

}  // namespace Kxds
