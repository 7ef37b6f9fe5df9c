// The media layer under TKXDirectShow: frame sources (capture devices from modules loaded
// at run time, AVI files through the AVI layer, other media files through those modules),
// and the graph that drives one source:
// control, seeking in frames and 100 ns units, rate, events, stepping, a sample grabber
// with a per-frame callback on the streaming thread, a capture file output: AVI through
// the AVI layer, ASF multiplexed by a module; and a media file's sound played beside its
// video by a module.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquire/media/mediatypes.h"

class TKXBitmap;

namespace Kxds {

// The capture-device modules: a list of absolute paths separated by ':'; empty: the
// environment's KX_MEDIA_DEVICES; neither: every module (".so") in the folder
// media_devices beside the program. A module that cannot be used is said so, once.
extern std::string DefMEDIADEVICES;

// Bytes of one bottom-up 24-bit frame of Width x Height with rows padded to 4 bytes; 0 for
// a size outside 1..kxgMaxImagePixels.
uint64_t KXFrameBytes(int64_t Width, int64_t Height);

enum TKXGraphState : int { gstStopped, gstPaused, gstRunning };

// A source of video frames.
class IKXMediaSource {
public:
    virtual ~IKXMediaSource() = default;
    // A live source delivers its frames at its own pace (ReadNext) while the graph runs.
    virtual bool Live() { return false; }
    // Follows the graph's state; false when the source could not.
    virtual bool SetState(TKXGraphState) { return true; }
    // A live source's next frame (as ReadFrame), waiting at most WaitMs: 1 with Time its
    // time (100 ns units, -1 unknown), 0 when none came, -1 when the stream failed, -2
    // when it ended.
    virtual int ReadNext(std::vector<uint8_t>&, int64_t& Time, int)
    {
        Time = -1;
        return -1;
    }
    // What the source runs, for a graph file; "" when it does not say.
    virtual std::string Describe() { return {}; }
    // Why its last call failed; "" when it does not say.
    virtual std::string Error() { return {}; }
    virtual int Width() = 0;
    virtual int Height() = 0;
    // 100 ns units; 0 when unknown.
    virtual int64_t AvgTimePerFrame() = 0;
    // Frames before the stream ends; -1 for a live source without end.
    virtual int64_t FrameCount() = 0;
    virtual bool Seekable() = 0;
    // Frame Number as 24-bit bottom-up rows padded to 4 bytes (Buffer resized to fit).
    virtual bool ReadFrame(int64_t Number, std::vector<uint8_t>& Buffer) = 0;
    // Why a file's source holds less than the file says, as its reader found at the open;
    // "" when it holds all, or does not say. CutFrame: the frame whose bytes the file's end
    // cuts (read as its decoder makes it of what is left), -1 for none.
    virtual std::string Shortfall(int64_t& CutFrame)
    {
        CutFrame = -1;
        return {};
    }
};

// A media file's first video stream: an AVI file's through the AVI layer, any other
// file's (and an AVI file's the layer cannot decode) through the first module that reads
// it; nullptr when none can, and the reasons are said (and put in Why when given).
std::unique_ptr<IKXMediaSource> KXOpenMediaFileSource(const std::string& FileName, std::string* Why = nullptr);

// ---- capture devices ----
// A format as the device module gives it.
using TKXDeviceFormat = KXMD_FORMAT;

// A control of a capture device (brightness, contrast...), for its property page.
struct TKXDeviceControl {
    int32_t Index = 0;  // the device's number for it
    std::string Name;
    int32_t Min = 0, Max = 0, Value = 0;
};

// A capture device's source, with its stream configuration and its controls.
class IKXDeviceSource : public IKXMediaSource {
public:
    virtual int FormatCount() = 0;
    virtual bool GetFormat(int Index, TKXDeviceFormat& Format) = 0;
    virtual bool GetCurrentFormat(TKXDeviceFormat& Format) = 0;
    virtual bool SetCurrentFormat(const TKXDeviceFormat& Format) = 0;
    virtual std::vector<TKXDeviceControl> Controls() { return {}; }
    // Value (within the control's range) for the control of that Index.
    virtual bool SetControl(int, int32_t) { return false; }
};

// Friendly names of every device of every module, in module order, duplicates included.
std::vector<std::string> KXVideoDeviceNames();
// Device Index of the list opened; nullptr when it cannot be.
std::unique_ptr<IKXDeviceSource> KXOpenVideoDevice(int Index);

// An audio input of a module: 16-bit samples, the channels interleaved.
class TKXAudioDevice {
public:
    TKXAudioDevice(const KXMD_API* Api, void* Device) : FApi(Api), FDevice(Device) {}
    ~TKXAudioDevice();
    TKXAudioDevice(const TKXAudioDevice&) = delete;
    TKXAudioDevice& operator=(const TKXAudioDevice&) = delete;
    // False for a format no input has.
    bool Format(KXMD_AUDIOFORMAT& Format);
    bool SetState(TKXGraphState State);
    // Up to Size bytes of whole sample frames, waiting at most WaitMs: the bytes read, 0
    // when none came, -1 when the stream failed or ended.
    int64_t Read(uint8_t* Buffer, uint64_t Size, int WaitMs);
    std::string Error();

private:
    const KXMD_API* FApi;
    void* FDevice;
};

// Friendly names of every audio input of every module, as KXVideoDeviceNames.
std::vector<std::string> KXAudioDeviceNames();
std::unique_ptr<TKXAudioDevice> KXOpenAudioDevice(int Index);

// The video encoders the modules offer for capture files.
struct TKXVideoEncoder {
    std::string Name;
    uint32_t FourCC = 0;  // the AVI stream's handler
    const KXMD_API* Api = nullptr;
    int32_t Index = 0;
};
std::vector<TKXVideoEncoder> KXVideoEncoders();

// ---- the sound of media files ----

// A media file's sound, played by a module to the default audio output beside the graph's
// video, on the module's own: no call waits for it. Why it is not played (the file has no
// sound, it cannot be decoded, there is no audio output) is said once.
class TKXMediaSound {
public:
    ~TKXMediaSound();
    TKXMediaSound(const TKXMediaSound&) = delete;
    TKXMediaSound& operator=(const TKXMediaSound&) = delete;
    // Stopped, the output is let go; held or stopped, the sound stands still.
    void SetState(TKXGraphState State);
    // From Time (100 ns units of the file's time) at Rate; while it plays, Time is where it
    // stands now.
    void Seek(int64_t Time, double Rate);

private:
    friend std::unique_ptr<TKXMediaSound> KXOpenMediaSound(const std::string& FileName);
    explicit TKXMediaSound(std::string FileName) : FName(std::move(FileName)) {}
    static void Say(void* Data, const char* Text);
    const std::string FName;
    const KXMD_API* FApi = nullptr;
    void* FSound = nullptr;
};

// FileName's sound through the first module that plays sound, stopped; nullptr, said so,
// when no module does.
std::unique_ptr<TKXMediaSound> KXOpenMediaSound(const std::string& FileName);

// ---- the graph ----

struct TKXGraphOutput {
    std::string FileName;     // the capture file; empty: none
    uint32_t Codec = 0;       // a FOURCC of the AVI layer; 0: uncompressed
    TKXVideoEncoder Encoder;  // with an Api: a module's encoder in the AVI layer's place
    // An ASF file that a module encodes and multiplexes (Codec left out; Encoder used when
    // the file holds its output); without a module that writes one, no file.
    bool Asf = false;
};

class TKXMediaGraph {
public:
    // OnSample runs for every frame that reaches the grabber (streaming thread, or the
    // calling thread for frames shown by a seek, a step or a pause); OnEvent for every
    // event queued. Both must only hand work on.
    // Audio, when the output file is made, goes into it beside the video. Sound, the media
    // file's, plays as the video does: it starts with Run, holds with Pause, stops with Stop,
    // and follows seeks and the rate.
    TKXMediaGraph(std::unique_ptr<IKXMediaSource> Source, bool Grabber, const TKXGraphOutput& Output,
                  std::function<void()> OnSample, std::function<void()> OnEvent,
                  std::unique_ptr<TKXAudioDevice> Audio = nullptr, std::unique_ptr<TKXMediaSound> Sound = nullptr);
    // Stops, then finishes the output file.
    ~TKXMediaGraph();
    TKXMediaGraph(const TKXMediaGraph&) = delete;
    TKXMediaGraph& operator=(const TKXMediaGraph&) = delete;

    bool HasSource() const { return FSource != nullptr; }
    IKXMediaSource* Source() const { return FSource.get(); }
    bool HasGrabber() const { return FGrabber; }
    bool HasOutput() const { return FOutput != nullptr; }
    bool HasAudio() const { return FAudio != nullptr; }
    // What the source runs, as text.
    std::string Describe();

    void Run();
    void Pause();
    void Stop();
    TKXGraphState State() const { return FState.load(); }

    // Seeking; false (and no change) where the source cannot.
    bool HasSeeking() const;
    bool SetRate(double Rate);
    double Rate() const { return FRate.load(); }
    bool SetTimeFormat(TKXMediaTime Format);
    TKXMediaTime TimeFormat() const { return FTimeFormat; }
    bool ConvertTime(int64_t Source, TKXMediaTime SourceFormat, TKXMediaTime TargetFormat, int64_t& Target);
    bool Duration(int64_t& Value);
    bool Position(int64_t& Value);
    // Shows the frame at Position (current time format), read on the calling thread:
    // it is in the grabber when the call returns. False when the graph cannot seek, or the
    // frame cannot be read (the grabber then holds none).
    bool SetPosition(int64_t Position);
    bool Step(int Frames);

    // Events: the oldest queued; the end of the stream.
    bool GetEvent(int& Code);
    bool Complete() const { return FComplete.load(); }

    // The grabber's connected type: the size of the frames it receives (0 before any).
    bool ConnectedSize(int& Width, int& Height, int64_t& AvgTimePerFrame);
    // GetCurrentBuffer: the bytes of the last sample (0 when none); with Dest, copies them
    // when Size holds them all (false otherwise).
    int64_t SampleSize();
    bool CopySample(uint8_t* Dest, int64_t Size);

private:
    struct TOutput;
    void Stream();
    void StreamAudio();
    void StopThread();
    bool Stopping();
    // Reads frame N (N < 0: a live source's next frame), hands it to grabber and output:
    // 1; 0 when a live source had none yet; -1 at the end or on a failure, -2 at the end
    // of a live source's stream.
    int Present(int64_t N);
    // The frame just read into the output file (source lock held).
    void WriteOutput(int Width, int Height);
    // The encoder's chunks into the file: those ready (WaitMs 0), or, after its last
    // frame, all up to the end of its stream. False (the reason kept) on a failure.
    bool WriteChunks(int WaitMs);
    void FinishOutput();
    // The capture file Name is not written: says so with the reason and, while the graph
    // plays (Event), queues the error event.
    void NotWritten(const std::string& Name, const std::string& Why, bool Event = true);
    // The output's first failure: the file goes, said once (output lock held, or no
    // streaming thread running).
    void OutputFailed(const std::string& Why, bool Event = true);
    // The output as a file a module multiplexes; none when it cannot be made (said so).
    void OpenMuxed(const TKXGraphOutput& Output, int Width, int Height, int64_t FrameTime,
                   const KXMD_AUDIOFORMAT* Sound);
    // The module's pieces of the file into it: those ready (WaitMs 0), or, after the last
    // frame, all up to the file's end. False (the reason kept) on a failure.
    bool WriteMuxed(int WaitMs);
    void QueueEvent(int Code);
    // Says why the stream stopped and queues the error event.
    void Abort(const char* What, const std::string& Why);
    int64_t FramesToTime(int64_t Frames);
    // The sound from Frame's time on, at the graph's rate.
    void SeekSound(int64_t Frame);

    std::unique_ptr<IKXMediaSource> FSource;
    std::mutex FSourceLock;  // the source and the output are used by one thread at a time
    bool FGrabber;
    std::function<void()> FOnSample, FOnEvent;
    std::unique_ptr<TOutput> FOutput;
    std::mutex FOutputLock;  // the output file is written by the video and audio threads
    std::unique_ptr<TKXAudioDevice> FAudio;
    std::unique_ptr<TKXMediaSound> FSound;

    std::atomic<TKXGraphState> FState{gstStopped};
    std::atomic<double> FRate{1.0};
    TKXMediaTime FTimeFormat = mtMediaTime;
    std::atomic<int64_t> FPos{0};  // the frame the graph shows or shows next

    std::thread FThread, FAudioThread;
    std::mutex FRunLock;
    std::condition_variable FRunWake;
    bool FStopThread = false;

    std::mutex FEventLock;
    std::deque<int> FEvents;
    std::atomic<bool> FComplete{false};

    std::mutex FSampleLock;
    std::vector<uint8_t> FSample;
    int FSampleWidth = 0, FSampleHeight = 0;
    std::vector<uint8_t> FRead;  // the frame being read (source lock)
};

}  // namespace Kxds
