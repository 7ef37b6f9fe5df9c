// TKXDirectShow over the media layer: device and codec lists, the graph built by Connect,
// its control, and the sample grabber's frame copied into an image.
#include "acquire/directshow.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include <QWidget>

#include "acquire/media/devicecontrols.h"
#include "acquire/media/mediagraph.h"
#include "core/bitmap.h"
#include "core/coredefs.h"
#include "platform/avifile.h"
#include "platform/dib.h"
#include "platform/messages.h"
#include "platform/safefile.h"

using namespace Kxds;

TKXDirectShow::TKXDirectShow(QObject* Parent) : QObject(Parent) {}

TKXDirectShow::~TKXDirectShow()
{
    Disconnect();
    ClearVideoFormats();
}

const std::vector<std::string>& TKXDirectShow::GetVideoInputs()
{
    if (!FVideoInputsRead || FVideoInputs.empty()) {
        FVideoInputs = KXVideoDeviceNames();
        FVideoInputsRead = true;
    }
    return FVideoInputs;
}

const std::vector<std::string>& TKXDirectShow::GetAudioInputs()
{
    if (!FAudioInputsRead || FAudioInputs.empty()) {
        FAudioInputs = KXAudioDeviceNames();
        FAudioInputsRead = true;
    }
    return FAudioInputs;
}

// Audio goes into the capture file uncompressed: there are no audio codecs.
const std::vector<std::string>& TKXDirectShow::GetAudioCodecs() { return FAudioCodecs; }

const std::vector<std::string>& TKXDirectShow::GetVideoCodecs()
{
    if (!FVideoCodecsRead) {
        for (const Kxvfw::TAVICodec& c : Kxvfw::AVICodecList()) {
            FVideoCodecs.push_back(c.Description.empty() ? Kxvfw::FOURCCToString(c.Handler) : c.Description);
            FVideoCodecCodes.push_back(c.Handler);
        }
        // The modules' encoders of streams the AVI layer cannot write itself.
        for (TKXVideoEncoder& e : KXVideoEncoders())
            if (e.FourCC && !Kxvfw::AVICanCompress(e.FourCC)) {
                FVideoCodecs.push_back(e.Name.empty() ? Kxvfw::FOURCCToString(e.FourCC) : e.Name);
                FVideoEncoders.push_back(std::move(e));
            }
        FVideoCodecsRead = true;
    }
    return FVideoCodecs;
}

bool TKXDirectShow::DeviceIndex(const std::vector<std::string>& List, int Index, int Instance, int& Device)
{
    if (Index >= static_cast<int>(List.size()))
        return false;
    if (Index < 0) {
        Device = -1;
        return true;
    }
    const std::string& name = List[static_cast<size_t>(Index)];
    int seen = 0;
    for (size_t i = 0; i < List.size(); ++i)
        if (List[i] == name && seen++ == Instance) {
            Device = static_cast<int>(i);
            return true;
        }
    return false;
}

void TKXDirectShow::SetVideoInput(int Index, int Instance)
{
    int d = -1;
    if (DeviceIndex(GetVideoInputs(), Index, Instance, d))
        FVideoDevice = d;
}

void TKXDirectShow::SetAudioInput(int Index, int Instance)
{
    int d = -1;
    if (DeviceIndex(GetAudioInputs(), Index, Instance, d))
        FAudioDevice = d;
}

void TKXDirectShow::SetVideoCodec(int Index)
{
    const int n = static_cast<int>(GetVideoCodecs().size());
    if (Index < 0)
        FVideoCodec = -1;
    else if (Index < n)
        FVideoCodec = Index;
}

void TKXDirectShow::SetAudioCodec(int) {}

void TKXDirectShow::PostNewFrame()
{
    if (QObject* w = FNotifyWindow.load())
        KXPostMessage(w, FNewFrameMsg.load(), 0, this);
}

void TKXDirectShow::PostEvent()
{
    if (QObject* w = FNotifyWindow.load())
        KXPostMessage(w, FEventMsg.load(), 0, this);
}

void TKXDirectShow::Connect()
{
    Disconnect();
    std::unique_ptr<IKXMediaSource> source;
    if (FVideoDevice >= 0) {
        std::unique_ptr<IKXDeviceSource> d = KXOpenVideoDevice(FVideoDevice);
        FDevice = d.get();
        source = std::move(d);
    } else if (!MediaFileName.empty()) {
        FMediaFileError.clear();
        source = KXOpenMediaFileSource(MediaFileName, &FMediaFileError);
    }
    TKXGraphOutput out;
    std::string ext;
    if (const size_t dot = CaptureFileName.rfind('.'); dot != std::string::npos)
        ext = CaptureFileName.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const bool compressor = FVideoCodec >= 0;
    // ".avi" through the AVI layer, ".asf" multiplexed by a device module (Windows Media
    // video, and audio when an input is chosen); any other name gives no file.
    std::unique_ptr<TKXAudioDevice> audio;
    if (ext == ".avi" || ext == ".asf") {
        out.FileName = CaptureFileName;
        out.Asf = ext == ".asf";
        const size_t codec = static_cast<size_t>(FVideoCodec);
        // The AVI layer's own codecs write AVI streams only: an ASF file gets the module's
        // Windows Media encoder instead. A module's encoder is the module's to take, when
        // the ASF file holds what it makes.
        if (compressor && codec < FVideoCodecCodes.size())
            out.Codec = FVideoCodecCodes[codec];
        else if (compressor)
            out.Encoder = FVideoEncoders[codec - FVideoCodecCodes.size()];
        // The audio input is captured into the file beside the video.
        if (FAudioDevice >= 0 && FDevice)
            audio = KXOpenAudioDevice(FAudioDevice);
    }
    // The grabber takes the compressor's slot, so a chosen codec leaves it out.
    const bool grabber = EnableSampleGrabber && !compressor;
    // The file's sound to the default audio output, played beside its video.
    std::unique_ptr<TKXMediaSound> sound;
    if (RenderAudio && !FDevice && source)
        sound = KXOpenMediaSound(MediaFileName);
    FGraph = std::make_unique<TKXMediaGraph>(
        std::move(source), grabber, out, grabber && FNotifyWindow.load() ? std::function<void()>([this] { PostNewFrame(); }) : nullptr,
        FNotifyWindow.load() ? std::function<void()>([this] { PostEvent(); }) : nullptr, std::move(audio),
        std::move(sound));
    FVideoFormats.clear();
    if (FDevice) {
        const int n = FDevice->FormatCount();
        for (int i = 0; i < n; ++i) {
            TKXDeviceFormat f{};
            TKXVideoFormat v;
            if (FDevice->GetFormat(i, f)) {
                v.Format = KXSubtypeName(KXGuidFromDevice(f.Subtype));
                v.BitRate = f.BitRate;
                v.VideoStandard = KXVideoStandardNames(f.VideoStandard);
                v.MinWidth = f.MinWidth;
                v.MinHeight = f.MinHeight;
                v.MaxWidth = f.MaxWidth;
                v.MaxHeight = f.MaxHeight;
                v.GranularityX = f.GranularityX;
                v.GranularityY = f.GranularityY;
            }
            FVideoFormats.push_back(v);
        }
    }
}

void TKXDirectShow::Disconnect()
{
    FGraph.reset();
    FDevice = nullptr;
}

bool TKXDirectShow::GetGraphCreated() const { return FGraph != nullptr; }

void TKXDirectShow::Run()
{
    if (FGraph)
        FGraph->Run();
}

void TKXDirectShow::Pause()
{
    if (FGraph)
        FGraph->Pause();
}

void TKXDirectShow::Stop()
{
    if (FGraph)
        FGraph->Stop();
}

TKXDirectShowState TKXDirectShow::GetState() const
{
    return FGraph ? static_cast<TKXDirectShowState>(FGraph->State()) : gsStopped;
}

void TKXDirectShow::SetRate(double Value)
{
    if (FGraph)
        FGraph->SetRate(Value);
}

double TKXDirectShow::GetRate() const { return FGraph && FGraph->HasSeeking() ? FGraph->Rate() : 0; }

namespace {
TKXMediaTime ToMediaTime(TKXTimeFormat F)
{
    switch (F) {
    case tfNone: return mtNone;
    case tfFrame: return mtFrame;
    case tfSample: return mtSample;
    case tfField: return mtField;
    case tfByte: return mtByte;
    case tfTime: return mtMediaTime;
    }
    return mtNone;
}
}  // namespace

void TKXDirectShow::SetXTimeFormat(TKXTimeFormat Value)
{
    if (FGraph && Value >= tfNone && Value <= tfTime)
        FGraph->SetTimeFormat(ToMediaTime(Value));
}

TKXTimeFormat TKXDirectShow::GetXTimeFormat() const
{
    if (!FGraph || !FGraph->HasSeeking())
        return tfNone;
    return FGraph->TimeFormat() == mtFrame ? tfFrame : tfTime;
}

int64_t TKXDirectShow::ConvertTimeFormat(int64_t Source, TKXTimeFormat SourceFormat, TKXTimeFormat TargetFormat)
{
    int64_t t = 0;
    if (!FGraph || !FGraph->ConvertTime(Source, ToMediaTime(SourceFormat), ToMediaTime(TargetFormat), t))
        return 0;
    return t;
}

int64_t TKXDirectShow::GetDuration()
{
    int64_t v = 0;
    return FGraph && FGraph->Duration(v) ? v : 0;
}

int64_t TKXDirectShow::GetPosition()
{
    int64_t v = 0;
    return FGraph && FGraph->Position(v) ? v : 0;
}

void TKXDirectShow::SetPosition(int64_t Position)
{
    if (FGraph)
        FGraph->SetPosition(Position);
}

bool TKXDirectShow::GetEndOfStream() const { return !FGraph || FGraph->Complete(); }

bool TKXDirectShow::GetEventCode(int& Code) { return FGraph && FGraph->GetEvent(Code); }

bool TKXDirectShow::Step(int Frames) { return FGraph && FGraph->Step(Frames); }

// The AVI layer's codecs take their quality from the codec choice, not from the graph.
void TKXDirectShow::SetVideoCodecQuality(double) {}
double TKXDirectShow::GetVideoCodecQuality() const { return 0; }

TKXVideoFormat* TKXDirectShow::GetVideoFormats(int Index)
{
    if (Index < 0 || Index >= GetVideoFormatsCount())
        return nullptr;
    return &FVideoFormats[static_cast<size_t>(Index)];
}

void TKXDirectShow::GetCurrentVideoFormat(int& Width, int& Height, std::string& Format)
{
    TKXDeviceFormat f{};
    if (FDevice && FDevice->GetCurrentFormat(f)) {
        Width = f.Width;
        Height = f.Height;
        Format = KXSubtypeName(KXGuidFromDevice(f.Subtype));
        return;
    }
    int w = 0, h = 0;
    int64_t a = 0;
    if (FGraph && FGraph->ConnectedSize(w, h, a)) {
        Width = w;
        Height = h;
    }
}

void TKXDirectShow::SetCurrentVideoFormat(int Width, int Height, const std::string& Format)
{
    TKXDeviceFormat f{};
    if (!FDevice || !FDevice->GetCurrentFormat(f) || GetState() == gsRunning)
        return;
    f.Width = Width;
    f.Height = Height;
    if (!Format.empty())
        f.Subtype = KXGuidToDevice(KXSubtypeGUID(Format));
    FDevice->SetCurrentFormat(f);
}

int64_t TKXDirectShow::GetAverageTimePerFrame()
{
    TKXDeviceFormat f{};
    if (FDevice && FDevice->GetCurrentFormat(f))
        return f.AvgTimePerFrame;
    int w = 0, h = 0;
    int64_t a = 0;
    if (FGraph && FGraph->ConnectedSize(w, h, a))
        return a;
    return 0;
}

void TKXDirectShow::SaveGraph(const std::string& FileName)
{
    if (!FGraph || FileName.empty())
        return;
    const auto name = [](const std::vector<std::string>& List, int Index) {
        if (Index < 0 || Index >= static_cast<int>(List.size()))
            return std::string();
        return "\"" + List[static_cast<size_t>(Index)] + "\"";
    };
    std::string text;
    if (FDevice) {
        const std::string pipeline = FGraph->Describe();
        text += "VideoCapture " + name(FVideoInputs, FVideoDevice) + (pipeline.empty() ? "" : ": " + pipeline) + "\n";
    }
    else if (FGraph->HasSource())
        text += "FileFilter: " + MediaFileName + "\n";
    if (FGraph->HasAudio())
        text += "AudioCapture " + name(FAudioInputs, FAudioDevice) + "\n";
    if (FVideoCodec >= 0)
        text += "VideoCodec " + name(FVideoCodecs, FVideoCodec) + "\n";
    if (FGraph->HasGrabber())
        text += "SampleGrabber: RGB24\n";
    const bool asf = CaptureFileName.size() >= 4 &&
                     strcasecmp(CaptureFileName.c_str() + CaptureFileName.size() - 4, ".asf") == 0;
    text += FGraph->HasOutput() ? (asf ? "ASF Writer: " : "AVI Mux: ") + CaptureFileName + "\n"
                                : std::string("NullRenderer\n");
    try {
        TKXSafeFileWriter::WriteFile(FileName, text.data(), static_cast<int64_t>(text.size()));
    } catch (const std::exception& e) {
        qWarning("The graph cannot be saved to %s: %s", FileName.c_str(), e.what());
    }
}

// The one page here is the video capture device's: its controls. Files, codecs, audio
// inputs and pins have none.
bool TKXDirectShow::ShowPropertyPages(TKXPropertyPages Page, TKXPropertyPagesType PageType, bool CheckOnly)
{
    if (!FGraph)
        Connect();
    if (Page != kxpVideoInput || PageType != kxtFilter || !FDevice || FDevice->Controls().empty())
        return false;
    if (CheckOnly)
        return true;
    const std::vector<std::string>& names = GetVideoInputs();
    const std::string title = FVideoDevice < static_cast<int>(names.size()) ? names[size_t(FVideoDevice)] : "";
    return KXShowDeviceControls(qobject_cast<QWidget*>(FNotifyWindow.load()), title, *FDevice);
}

void TKXDirectShow::SetNotifyWindow(QObject* Window, int NewFrameMsg, int EventMsg)
{
    FNewFrameMsg = NewFrameMsg;
    FEventMsg = EventMsg;
    FNotifyWindow = Window;
}

void TKXDirectShow::GetSample(TKXBitmap* Bitmap) { BufferToTKXBitmap(nullptr, 0, Bitmap); }

void TKXDirectShow::BufferToTKXBitmap(const uint8_t* Buffer, int64_t BufLen, TKXBitmap* Bitmap)
{
    int width = 0, height = 0;
    int64_t avg = 0;
    if (!Bitmap || !FGraph || !FGraph->ConnectedSize(width, height, avg))
        return;
    // A negative height stands for top-down rows.
    const bool topDown = height < 0;
    const int64_t rows = topDown ? -int64_t(height) : height;
    const uint64_t need = KXFrameBytes(width, rows);
    if (need == 0)
        return;
    const int64_t rowLen = KXDibRowLen(width, 24);
    std::vector<uint8_t> temp;
    const uint8_t* src = Buffer;
    int64_t srcLen = BufLen;
    if (!Buffer) {
        srcLen = FGraph->SampleSize();
        if (srcLen == 0)
            return;
    } else if (BufLen < static_cast<int64_t>(need)) {
        return;
    }
    if (Bitmap->GetLocation() != kxMemory)
        Bitmap->SetLocation(kxMemory);
    if (Bitmap->GetPixelFormat() != kx24RGB || Bitmap->GetWidth() != width || Bitmap->GetHeight() != rows)
        Bitmap->Allocate(width, static_cast<int>(rows), kx24RGB);
    if (Bitmap->GetLocation() != kxMemory || Bitmap->GetWidth() != width || Bitmap->GetHeight() != rows)
        return;
    const int64_t imageBytes = int64_t(Bitmap->GetRowLen()) * rows;
    const bool sameRows = Bitmap->GetRowLen() == rowLen && !topDown;
    if (!Buffer) {
        // The rows match the image's pixel block: the grabber writes straight into it.
        if (sameRows && srcLen == imageBytes) {
            FGraph->CopySample(Bitmap->GetScanLine(static_cast<int>(rows) - 1), imageBytes);
            return;
        }
        temp.resize(static_cast<size_t>(srcLen));
        if (!FGraph->CopySample(temp.data(), srcLen))
            return;
        src = temp.data();
    }
    if (sameRows && srcLen >= imageBytes) {
        std::memcpy(Bitmap->GetScanLine(static_cast<int>(rows) - 1), src, static_cast<size_t>(imageBytes));
        return;
    }
    // Row by row, from the bottom row up, as far as the buffer holds rows.
    const int64_t have = std::min<int64_t>(rows, srcLen / rowLen);
    for (int64_t i = 0; i < have; ++i) {
        const int y = static_cast<int>(topDown ? i : rows - 1 - i);
        std::memcpy(Bitmap->GetScanLine(y), src + i * rowLen, static_cast<size_t>(width) * 3);
    }
}

bool KXOpenMediaFileGraph(TKXDirectShow& DS, const std::string& FileName, int64_t& Frames, int64_t& Step,
                          int64_t& Duration)
{
    DS.MediaFileName = FileName;
    DS.EnableSampleGrabber = true;
    DS.Connect();
    DS.Pause();
    DS.SetXTimeFormat(tfTime);
    Duration = DS.GetDuration();
    Frames = 0;
    Step = 1;
    if (Duration <= 0)
        return false;
    DS.SetXTimeFormat(tfFrame);
    Frames = DS.GetDuration();
    if (Frames == Duration) {
        const int64_t a = DS.GetAverageTimePerFrame();
        if (a <= 0) {
            Frames = 0;
            return false;
        }
        Frames = Duration / a;
        Step = a;
    }
    return Frames > 0;
}

std::string KXMediaFileFailure(TKXDirectShow& DS)
{
    if (!DS.FGraph || !DS.FGraph->HasSource())
        return DS.FMediaFileError;
    return DS.FGraph->Source()->Error();
}

std::string KXMediaFileShortfall(TKXDirectShow& DS, int64_t& CutFrame)
{
    CutFrame = -1;
    if (!DS.FGraph || !DS.FGraph->HasSource())
        return {};
    return DS.FGraph->Source()->Shortfall(CutFrame);
}

bool KXReadMediaFileFrame(TKXDirectShow& DS, int64_t Position, TKXBitmap* Bitmap)
{
    if (!DS.FGraph || !DS.FGraph->SetPosition(Position) || DS.FGraph->SampleSize() == 0)
        return false;
    DS.GetSample(Bitmap);
    return true;
}
