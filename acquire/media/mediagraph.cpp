// The media layer's sources and graph: AVI files through the AVI layer, capture devices
// from modules loaded at run time, and the graph that plays one of them into the sample
// grabber and an AVI file.
#include "acquire/media/mediagraph.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "io/avi.h"
#include "platform/dib.h"
#include "platform/exceptions.h"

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
        if (Number < 0 || Number >= FrameCount())
            return false;
        if (FReader.ReadFrame(static_cast<int32_t>(Number), &FFrame) == 0)
            return false;
        ImageToRows(FFrame, Buffer);
        return true;
    }

private:
    Kestrixio::TKXAVIReader FReader;
    TKXBitmap FFrame;
    int64_t FAvg = 0;
};

// ---- device modules ----

struct TKXDeviceModule {
    const KXMD_API* Api = nullptr;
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

const KXMD_API* LoadModule(const std::string& Path)
{
    auto it = gModules.find(Path);
    if (it != gModules.end())
        return it->second.Api;
    TKXDeviceModule m;
    if (RegularFile(Path))
        if (void* lib = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            auto entry = reinterpret_cast<KXMD_ENTRYPROC>(dlsym(lib, "KXMD_Devices"));
            const KXMD_API* a = entry ? entry() : nullptr;
            if (a && a->Version == KXMD_VERSION && a->DeviceCount && a->DeviceName && a->Open && a->Close &&
                a->FormatCount && a->GetFormat && a->GetCurrentFormat && a->SetCurrentFormat && a->FrameLimit &&
                a->ReadFrame)
                m.Api = a;
            else
                dlclose(lib);
        }
    gModules[Path] = m;
    return m.Api;
}

std::vector<TKXDeviceEntry> Devices()
{
    std::string list = DefMEDIADEVICES;
    if (list.empty())
        if (const char* e = std::getenv("KX_MEDIA_DEVICES"))
            list = e;
    std::vector<TKXDeviceEntry> out;
    std::lock_guard<std::mutex> g(gModulesLock);
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string path = list.substr(start, end - start);
        start = end + 1;
        const KXMD_API* api = path.empty() ? nullptr : LoadModule(path);
        if (!api)
            continue;
        const int32_t n = std::clamp<int32_t>(api->DeviceCount(), 0, 1024);
        for (int32_t i = 0; i < n; ++i) {
            const char* name = api->DeviceName(i);
            out.push_back({api, i, name ? std::string(name, strnlen(name, 1024)) : std::string()});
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
        TKXDeviceFormat f{};
        if (!Current(f))
            return false;
        const uint64_t size = KXFrameBytes(f.Width, f.Height);
        Buffer.resize(size);
        return FApi->ReadFrame(FDevice, Number, Buffer.data(), size) == 1;
    }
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
    const KXMD_API* FApi;
    void* FDevice;
};

}  // namespace

std::unique_ptr<IKXMediaSource> KXOpenMediaFileSource(const std::string& FileName)
{
    auto s = std::make_unique<TKXFileSource>();
    if (!s->Open(FileName))
        return nullptr;
    return s;
}

std::vector<std::string> KXVideoDeviceNames()
{
    std::vector<std::string> names;
    for (const TKXDeviceEntry& e : Devices())
        names.push_back(e.Name);
    return names;
}

std::unique_ptr<IKXDeviceSource> KXOpenVideoDevice(int Index)
{
    const std::vector<TKXDeviceEntry> list = Devices();
    if (Index < 0 || Index >= static_cast<int>(list.size()))
        return nullptr;
    void* d = list[static_cast<size_t>(Index)].Api->Open(list[static_cast<size_t>(Index)].Index);
    if (!d)
        return nullptr;
    return std::make_unique<TKXDeviceSource>(list[static_cast<size_t>(Index)].Api, d);
}

// ---------------------------------------------------------------------------
// The graph

struct TKXMediaGraph::TOutput {
    std::unique_ptr<Kestrixio::TKXAVIWriter> Writer;
    TKXBitmap Frame;
};

TKXMediaGraph::TKXMediaGraph(std::unique_ptr<IKXMediaSource> Source, bool Grabber, const TKXGraphOutput& Output,
                             std::function<void()> OnSample, std::function<void()> OnEvent)
    : FSource(std::move(Source)), FGrabber(Grabber), FOnSample(std::move(OnSample)), FOnEvent(std::move(OnEvent))
{
    if (FSource && !Output.FileName.empty()) {
        const int w = FSource->Width(), h = FSource->Height();
        const int64_t a = FSource->AvgTimePerFrame();
        const int rate = a > 0 ? static_cast<int>(std::clamp<int64_t>((10000000 + a / 2) / a, 1, 1000)) : 30;
        if (KXFrameBytes(w, h) > 0) {
            FOutput = std::make_unique<TOutput>();
            try {
                FOutput->Writer = std::make_unique<Kestrixio::TKXAVIWriter>(
                    Output.FileName, rate, Output.Codec ? Output.Codec : Kxvfw::KXFOURCC_DIB,
                    Kxvfw::ICQUALITY_DEFAULT, w, h, false);
            } catch (const std::exception&) {
                FOutput.reset();  // the file cannot be made: the graph renders nothing
            }
        }
    }
}

TKXMediaGraph::~TKXMediaGraph()
{
    StopThread();
    if (FOutput && FOutput->Writer)
        FOutput->Writer->Close(true);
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
    std::lock_guard<std::mutex> g(FRunLock);
    FStopThread = false;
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

bool TKXMediaGraph::GetEvent(int& Code)
{
    std::lock_guard<std::mutex> g(FEventLock);
    if (FEvents.empty())
        return false;
    Code = FEvents.front();
    FEvents.pop_front();
    return true;
}

bool TKXMediaGraph::Present(int64_t N)
{
    {
        std::lock_guard<std::mutex> g(FSourceLock);
        if (!FSource || !FSource->ReadFrame(N, FRead))
            return false;
        const int w = FSource->Width(), h = FSource->Height();
        if (FRead.size() < KXFrameBytes(w, h) || KXFrameBytes(w, h) == 0)
            return false;
        if (FOutput && FOutput->Writer) {
            try {
                RowsToImage(FRead.data(), w, h, FOutput->Frame);
                FOutput->Writer->Write(&FOutput->Frame);
            } catch (const std::exception&) {
                // A frame the file did not take: the writer keeps its failure and the file goes.
            }
        }
        FPos = N;
        if (!FGrabber)
            return true;
        std::lock_guard<std::mutex> s(FSampleLock);
        FSample.swap(FRead);
        FSample.resize(KXFrameBytes(w, h));
        FSampleWidth = w;
        FSampleHeight = h;
    }
    if (FOnSample)
        FOnSample();
    return true;
}

void TKXMediaGraph::Stream()
{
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
        if (!Present(n)) {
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

void TKXMediaGraph::Run()
{
    if (FState == gstRunning)
        return;
    StopThread();  // a stream that reached its end has left its thread to be joined
    FState = gstRunning;
    if (FSource && !FComplete)
        FThread = std::thread([this] { Stream(); });
}

void TKXMediaGraph::Pause()
{
    const TKXGraphState old = FState;
    StopThread();
    FState = gstPaused;
    // A file cues the frame it stands at; a live source shows nothing while paused.
    if (old == gstStopped && FSource && FSource->Seekable() && FPos < FSource->FrameCount())
        Present(FPos);
}

void TKXMediaGraph::Stop()
{
    StopThread();
    FState = gstStopped;
}

bool TKXMediaGraph::HasSeeking() const { return FSource && FSource->Seekable(); }

bool TKXMediaGraph::SetRate(double Rate)
{
    if (!HasSeeking() || !(Rate > 0) || Rate > 100)
        return false;
    FRate = Rate;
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
    if (state != gstStopped)
        Present(frame);
    if (state == gstRunning) {
        FPos = frame + 1;
        FThread = std::thread([this] { Stream(); });
    }
    return true;
}

bool TKXMediaGraph::Step(int Frames)
{
    if (!HasSeeking() || Frames < 1)
        return false;
    StopThread();
    FState = gstPaused;
    const int64_t target = FPos + Frames;
    if (target >= FSource->FrameCount())
        return false;
    return Present(target);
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
