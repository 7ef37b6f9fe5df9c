// The media module, over GStreamer and FFmpeg both: the video and audio capture devices
// GStreamer's device monitor finds (or the tests' list, see gst/gstdevices.h), their formats
// and samples, the video encoders of capture files, ASF capture files, and the sound of media
// files played to the default audio output, through GStreamer; the video of media files
// through FFmpeg's libraries; all through the plain C surface of the media layer. Devices
// that report sizes, rates or counts no device has are refused and named in the module's
// status; so is a GStreamer that cannot start. Files that do are refused with the reason,
// given by FileError.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acquire/media/mediadevice.h"
#include "mediadev/gst/gstcapture.h"
#include "mediadev/ff/ffmediafile.h"
#include "mediadev/gst/gstmux.h"
#include "mediadev/gst/gstsound.h"

using namespace Kxgst;

namespace {

constexpr int32_t kMaxDevices = 1024;

struct TList {
    std::vector<TKXGstDevice> Devices;
    std::vector<std::vector<TKXGstVideoFormat>> Formats;  // video devices only
    std::string Status;
};

std::mutex gLock;
TList gVideo, gAudio;
std::string gStatus;
std::vector<TKXGstEncoderInfo> gEncoders;
bool gEncodersRead = false;

void Note(std::string& Status, const std::string& Text)
{
    Status += (Status.empty() ? "" : "\n") + Text;
}

void UpdateStatus()
{
    gStatus = gVideo.Status;
    if (!gAudio.Status.empty() && gAudio.Status != gVideo.Status)
        Note(gStatus, gAudio.Status);
}

int32_t Enumerate(bool Audio)
{
    std::lock_guard<std::mutex> g(gLock);
    TList& l = Audio ? gAudio : gVideo;
    l = TList();
    std::vector<TKXGstDevice> all = KXGstDevices(Audio, l.Status);
    for (TKXGstDevice& d : all) {
        if (l.Devices.size() >= size_t(kMaxDevices)) {
            Note(l.Status, "More than " + std::to_string(kMaxDevices) + " devices: the others are left out");
            break;
        }
        if (!Audio) {
            std::vector<TKXGstVideoFormat> f;
            std::string refused;
            if (!KXGstVideoFormats(d.Caps.get(), f, refused) || f.empty()) {
                Note(l.Status, "Capture device \"" + d.Name + "\" refused: " +
                                   (refused.empty() ? "it offers no frame format this program takes" : refused));
                continue;
            }
            if (!refused.empty())
                Note(l.Status, "Capture device \"" + d.Name + "\": formats left out: " + refused);
            l.Formats.push_back(std::move(f));
        }
        l.Devices.push_back(std::move(d));
    }
    UpdateStatus();
    return static_cast<int32_t>(l.Devices.size());
}

const char* Name(const TList& L, int32_t Index)
{
    std::lock_guard<std::mutex> g(gLock);
    return Index >= 0 && size_t(Index) < L.Devices.size() ? L.Devices[size_t(Index)].Name.c_str() : nullptr;
}

// What every handle holds: its lock (a handle serves one call at a time) and the text of
// its last error.
template <class T>
struct THandle {
    std::mutex Lock;
    std::unique_ptr<T> Object;
    std::string Error;
    // Runs F on the object under the lock, keeping its error text.
    template <class F>
    auto Call(F&& Fn)
    {
        std::lock_guard<std::mutex> g(Lock);
        auto r = Fn(*Object);
        Error = Object->Error();
        return r;
    }
    const char* LastError()
    {
        std::lock_guard<std::mutex> g(Lock);
        return Error.c_str();
    }
};
// A handle on device Index of the list, its object made by Make (under the list's lock).
template <class T, class F>
void* OpenHandle(const TList& L, int32_t Index, F&& Make)
{
    std::lock_guard<std::mutex> g(gLock);
    if (Index < 0 || size_t(Index) >= L.Devices.size())
        return nullptr;
    auto* h = new THandle<T>;
    h->Object = Make(size_t(Index));
    return h;
}

using TVideo = THandle<TKXGstVideoCapture>;
using TAudio = THandle<TKXGstAudioCapture>;
using TEncoder = THandle<TKXGstEncoder>;

// ---- video ----

int32_t DeviceCount() { return Enumerate(false); }
const char* DeviceName(int32_t Index) { return Name(gVideo, Index); }

void* Open(int32_t Index)
{
    return OpenHandle<TKXGstVideoCapture>(gVideo, Index, [](size_t I) {
        return std::make_unique<TKXGstVideoCapture>(gVideo.Devices[I], gVideo.Formats[I]);
    });
}

void Close(void* Device)
{
    auto* h = static_cast<TVideo*>(Device);
    h->Call([](TKXGstVideoCapture& C) { return C.SetState(KXMD_STOPPED); });
    delete h;
}

int32_t FormatCount(void* Device)
{
    return static_cast<TVideo*>(Device)->Call([](TKXGstVideoCapture& C) { return int32_t(C.Formats().size()); });
}

int32_t GetFormat(void* Device, int32_t Index, KXMD_FORMAT* Format)
{
    return static_cast<TVideo*>(Device)->Call([&](TKXGstVideoCapture& C) {
        if (Index < 0 || size_t(Index) >= C.Formats().size())
            return 0;
        *Format = C.Formats()[size_t(Index)].Format;
        return 1;
    });
}

int32_t GetCurrentFormat(void* Device, KXMD_FORMAT* Format)
{
    return static_cast<TVideo*>(Device)->Call([&](TKXGstVideoCapture& C) {
        *Format = C.Current();
        return 1;
    });
}

int32_t SetCurrentFormat(void* Device, const KXMD_FORMAT* Format)
{
    return static_cast<TVideo*>(Device)->Call([&](TKXGstVideoCapture& C) { return C.SetCurrent(*Format) ? 1 : 0; });
}

int64_t FrameLimit(void*) { return -1; }

int32_t ReadSample(void* Device, uint8_t* Buffer, uint64_t Size, int64_t* Time, int32_t WaitMs)
{
    return static_cast<TVideo*>(Device)->Call(
        [&](TKXGstVideoCapture& C) { return C.ReadSample(Buffer, Size, Time, WaitMs); });
}

// Frames by number from a live device: the next one it delivers.
int32_t ReadFrame(void* Device, int64_t, uint8_t* Buffer, uint64_t Size)
{
    int64_t t = 0;
    return ReadSample(Device, Buffer, Size, &t, 2000) == KXMD_SAMPLE ? 1 : 0;
}

int32_t SetState(void* Device, int32_t State)
{
    return static_cast<TVideo*>(Device)->Call([&](TKXGstVideoCapture& C) { return C.SetState(State) ? 1 : 0; });
}

const char* DeviceError(void* Device) { return static_cast<TVideo*>(Device)->LastError(); }

int32_t ControlCount(void* Device)
{
    return static_cast<TVideo*>(Device)->Call([](TKXGstVideoCapture& C) { return int32_t(C.Controls().size()); });
}

int32_t GetControl(void* Device, int32_t Index, KXMD_CONTROL* Control)
{
    return static_cast<TVideo*>(Device)->Call([&](TKXGstVideoCapture& C) {
        const std::vector<KXMD_CONTROL> all = C.Controls();
        if (Index < 0 || size_t(Index) >= all.size())
            return 0;
        *Control = all[size_t(Index)];
        return 1;
    });
}

int32_t SetControl(void* Device, int32_t Index, int32_t Value)
{
    return static_cast<TVideo*>(Device)->Call(
        [&](TKXGstVideoCapture& C) { return C.SetControl(Index, Value) ? 1 : 0; });
}

int64_t CopyText(const std::string& Text, char* Buffer, uint64_t Size)
{
    if (Buffer && Size > 0) {
        const size_t n = std::min<uint64_t>(Size - 1, Text.size());
        std::memcpy(Buffer, Text.data(), n);
        Buffer[n] = 0;
    }
    return static_cast<int64_t>(Text.size());
}

int64_t Describe(void* Device, char* Buffer, uint64_t Size)
{
    const std::string text = static_cast<TVideo*>(Device)->Call([](TKXGstVideoCapture& C) { return C.Describe(); });
    return CopyText(text, Buffer, Size);
}

const char* Status()
{
    std::lock_guard<std::mutex> g(gLock);
    return gStatus.c_str();
}

// ---- audio ----

int32_t AudioDeviceCount() { return Enumerate(true); }
const char* AudioDeviceName(int32_t Index) { return Name(gAudio, Index); }

void* OpenAudio(int32_t Index)
{
    return OpenHandle<TKXGstAudioCapture>(
        gAudio, Index, [](size_t I) { return std::make_unique<TKXGstAudioCapture>(gAudio.Devices[I]); });
}

void CloseAudio(void* Device)
{
    auto* h = static_cast<TAudio*>(Device);
    h->Call([](TKXGstAudioCapture& C) { return C.SetState(KXMD_STOPPED); });
    delete h;
}

int32_t GetAudioFormat(void* Device, KXMD_AUDIOFORMAT* Format)
{
    return static_cast<TAudio*>(Device)->Call([&](TKXGstAudioCapture& C) {
        *Format = C.Format();
        return 1;
    });
}

int32_t SetAudioState(void* Device, int32_t State)
{
    return static_cast<TAudio*>(Device)->Call([&](TKXGstAudioCapture& C) { return C.SetState(State) ? 1 : 0; });
}

int64_t ReadAudio(void* Device, uint8_t* Buffer, uint64_t Size, int64_t* Time, int32_t WaitMs)
{
    return static_cast<TAudio*>(Device)->Call(
        [&](TKXGstAudioCapture& C) { return C.Read(Buffer, Size, Time, WaitMs); });
}

const char* AudioDeviceError(void* Device) { return static_cast<TAudio*>(Device)->LastError(); }

// ---- encoders ----

const std::vector<TKXGstEncoderInfo>& Encoders()
{
    // The installed encoders do not change while the program runs.
    if (!gEncodersRead) {
        gEncoders = KXGstEncoders();
        gEncodersRead = true;
    }
    return gEncoders;
}

int32_t EncoderCount()
{
    std::lock_guard<std::mutex> g(gLock);
    return static_cast<int32_t>(std::min<size_t>(Encoders().size(), kMaxDevices));
}

const char* EncoderName(int32_t Index)
{
    std::lock_guard<std::mutex> g(gLock);
    return Index >= 0 && size_t(Index) < Encoders().size() ? Encoders()[size_t(Index)].Name.c_str() : nullptr;
}

uint32_t EncoderFourCC(int32_t Index)
{
    std::lock_guard<std::mutex> g(gLock);
    return Index >= 0 && size_t(Index) < Encoders().size() ? Encoders()[size_t(Index)].FourCC : 0;
}

void* OpenEncoder(int32_t Index, int32_t Width, int32_t Height, int64_t AvgTimePerFrame)
{
    TKXGstEncoderInfo info;
    {
        std::lock_guard<std::mutex> g(gLock);
        if (Index < 0 || size_t(Index) >= Encoders().size())
            return nullptr;
        info = Encoders()[size_t(Index)];
    }
    auto* h = new TEncoder;
    h->Object = std::make_unique<TKXGstEncoder>(info, Width, Height, AvgTimePerFrame);
    h->Error = h->Object->Error();
    return h;
}

void CloseEncoder(void* Encoder) { delete static_cast<TEncoder*>(Encoder); }

int32_t EncodeFrame(void* Encoder, const uint8_t* Rows, uint64_t Size)
{
    return static_cast<TEncoder*>(Encoder)->Call([&](TKXGstEncoder& E) { return E.Encode(Rows, Size) ? 1 : 0; });
}

int64_t ReadChunk(void* Encoder, uint8_t* Buffer, uint64_t Size, int32_t* KeyFrame, int32_t WaitMs)
{
    return static_cast<TEncoder*>(Encoder)->Call(
        [&](TKXGstEncoder& E) { return E.ReadChunk(Buffer, Size, KeyFrame, WaitMs); });
}

const char* EncoderError(void* Encoder) { return static_cast<TEncoder*>(Encoder)->LastError(); }

// ---- media files ----

using TFile = THandle<Kxff::TKXFfMediaFile>;

void* OpenFile(const char* FileName)
{
    auto* h = new TFile;
    h->Object = std::make_unique<Kxff::TKXFfMediaFile>(FileName ? FileName : "");
    h->Error = h->Object->Error();
    return h;
}

void CloseFile(void* File) { delete static_cast<TFile*>(File); }

int32_t GetFileInfo(void* File, KXMD_FILEINFO* Info)
{
    return static_cast<TFile*>(File)->Call([&](Kxff::TKXFfMediaFile& F) {
        if (!F.Ok())
            return 0;
        *Info = {F.Width(), F.Height(), F.FrameCount(), F.Duration() / 100};
        return 1;
    });
}

int32_t ReadFileFrame(void* File, int64_t Number, uint8_t* Buffer, uint64_t Size)
{
    return static_cast<TFile*>(File)->Call(
        [&](Kxff::TKXFfMediaFile& F) { return F.ReadFrame(Number, Buffer, Size) ? 1 : 0; });
}

const char* FileError(void* File) { return static_cast<TFile*>(File)->LastError(); }

const char* FileShortfall(void* File, int64_t* CutFrame)
{
    return static_cast<TFile*>(File)->Call([&](Kxff::TKXFfMediaFile& F) {
        const bool cut = F.Ok() && F.CutShort();
        if (CutFrame)
            *CutFrame = cut ? F.CutFrame() : -1;
        return cut ? Kxff::kKXFfCutShort : "";
    });
}

// ---- ASF capture files ----

using TMuxer = THandle<TKXGstMuxer>;

const char* MuxerStatus(const char* Format)
{
    static thread_local std::string status;
    status = KXGstMuxerStatus(Format ? Format : "");
    return status.c_str();
}

void* OpenMuxer(const char* Format, int32_t Width, int32_t Height, int64_t AvgTimePerFrame, int32_t Encoder,
                const KXMD_AUDIOFORMAT* Audio)
{
    TKXGstEncoderInfo info;
    bool chosen = false;
    {
        std::lock_guard<std::mutex> g(gLock);
        if (Encoder >= 0 && size_t(Encoder) < Encoders().size()) {
            info = Encoders()[size_t(Encoder)];
            chosen = true;
        }
    }
    auto* h = new TMuxer;
    h->Object = std::make_unique<TKXGstMuxer>(Format ? Format : "", Width, Height, AvgTimePerFrame,
                                              chosen ? &info : nullptr, Audio);
    h->Error = h->Object->Error();
    return h;
}

void CloseMuxer(void* Muxer) { delete static_cast<TMuxer*>(Muxer); }

int32_t MuxFrame(void* Muxer, const uint8_t* Rows, uint64_t Size)
{
    return static_cast<TMuxer*>(Muxer)->Call([&](TKXGstMuxer& M) { return M.Frame(Rows, Size) ? 1 : 0; });
}

int32_t MuxAudio(void* Muxer, const uint8_t* Samples, uint64_t Size)
{
    return static_cast<TMuxer*>(Muxer)->Call([&](TKXGstMuxer& M) { return M.Audio(Samples, Size) ? 1 : 0; });
}

int64_t ReadMuxed(void* Muxer, uint8_t* Buffer, uint64_t Size, int64_t* Offset, int32_t WaitMs)
{
    return static_cast<TMuxer*>(Muxer)->Call([&](TKXGstMuxer& M) { return M.Read(Buffer, Size, Offset, WaitMs); });
}

const char* MuxerError(void* Muxer) { return static_cast<TMuxer*>(Muxer)->LastError(); }

// ---- the sound of media files ----

// Each sound is driven on its own thread: its object takes calls from any thread at once.
void* OpenSound(const char* FileName, void (*Say)(void* Data, const char* Text), void* Data)
{
    return new TKXGstSound(FileName ? FileName : "", Say, Data);
}

void CloseSound(void* Sound) { delete static_cast<TKXGstSound*>(Sound); }

int32_t SetSoundState(void* Sound, int32_t State)
{
    if (State != KXMD_STOPPED && State != KXMD_PAUSED && State != KXMD_RUNNING)
        return 0;
    return static_cast<TKXGstSound*>(Sound)->SetState(State) ? 1 : 0;
}

int32_t SeekSound(void* Sound, int64_t Time, double Rate)
{
    // Times within what any file lasts; rates forward, as the graph plays.
    if (!(Rate > 0) || Time < 0 || Time > kMaxFileTime / 100)
        return 0;
    return static_cast<TKXGstSound*>(Sound)->Seek(Time * 100, Rate) ? 1 : 0;
}

const KXMD_API kApi = {
    .Version = KXMD_VERSION, .DeviceCount = DeviceCount, .DeviceName = DeviceName, .Open = Open, .Close = Close,
    .FormatCount = FormatCount, .GetFormat = GetFormat, .GetCurrentFormat = GetCurrentFormat,
    .SetCurrentFormat = SetCurrentFormat, .FrameLimit = FrameLimit, .ReadFrame = ReadFrame, .Status = Status,
    .DeviceError = DeviceError, .SetState = SetState, .ReadSample = ReadSample, .Describe = Describe,
    .AudioDeviceCount = AudioDeviceCount, .AudioDeviceName = AudioDeviceName, .OpenAudio = OpenAudio,
    .CloseAudio = CloseAudio, .GetAudioFormat = GetAudioFormat, .SetAudioState = SetAudioState,
    .ReadAudio = ReadAudio, .AudioDeviceError = AudioDeviceError, .EncoderCount = EncoderCount,
    .EncoderName = EncoderName, .EncoderFourCC = EncoderFourCC, .OpenEncoder = OpenEncoder,
    .CloseEncoder = CloseEncoder, .EncodeFrame = EncodeFrame, .ReadChunk = ReadChunk, .EncoderError = EncoderError,
    .ControlCount = ControlCount, .GetControl = GetControl, .SetControl = SetControl, .OpenFile = OpenFile,
    .CloseFile = CloseFile, .GetFileInfo = GetFileInfo, .ReadFileFrame = ReadFileFrame, .FileError = FileError,
    .MuxerStatus = MuxerStatus, .OpenMuxer = OpenMuxer, .CloseMuxer = CloseMuxer, .MuxFrame = MuxFrame,
    .MuxAudio = MuxAudio, .ReadMuxed = ReadMuxed, .MuxerError = MuxerError, .OpenSound = OpenSound,
    .CloseSound = CloseSound, .SetSoundState = SetSoundState, .SeekSound = SeekSound, .FileShortfall = FileShortfall};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KXMD_API* KXMD_Devices(void) { return &kApi; }
