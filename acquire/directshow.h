// TKXDirectShow: capture devices and media files as a graph of the media layer. It lists
// capture devices and codecs, builds a graph from a capture device or an AVI file, writes
// captured frames to an AVI or ASF file, and taps the video with a sample grabber whose current
// frame is copied into a TKXBitmap. It drives the graph (run, pause, stop, seeking, rate,
// stepping) and tells a window of new frames and graph events with posted messages, the
// object itself as LParam. Audio inputs are captured into the capture file beside a video
// device, and a media file's sound is played to the default audio output; the video codecs
// are the AVI layer's and the encoders the device modules offer; the video device's
// property page shows its controls. Crossbar, TV tuner, other property pages, audio codecs
// and codec quality are not available: they answer 0, False or nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

class TKXBitmap;

namespace Kxds {
class TKXMediaGraph;
class IKXDeviceSource;
struct TKXVideoEncoder;
}  // namespace Kxds

enum TKXDirectShowState { gsStopped, gsPaused, gsRunning };
enum TKXTimeFormat { tfNone, tfFrame, tfSample, tfField, tfByte, tfTime };
enum TKXPropertyPages { kxpVideoInput, kxpAudioInput, kxpVideoCodec, kxpAudioCodec, kxpVideoInputSource, kxpTuner };
enum TKXPropertyPagesType { kxtFilter, kxtInput, kxtOutput };

// One capture format of the connected device.
struct TKXVideoFormat {
    std::string Format;  // the subtype's table name, "" when unknown
    int32_t BitRate = 0;
    std::string VideoStandard;
    int32_t MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
    int32_t GranularityX = 0, GranularityY = 0;
};

class TKXDirectShow : public QObject {
    Q_OBJECT

public:
    explicit TKXDirectShow(QObject* Parent = nullptr);
    // Disconnects (the streaming thread has ended before the object goes).
    ~TKXDirectShow() override;

    // Device and codec names, filled on first read and kept; duplicates included.
    const std::vector<std::string>& GetVideoInputs();
    const std::vector<std::string>& GetAudioInputs();
    const std::vector<std::string>& GetVideoCodecs();
    const std::vector<std::string>& GetAudioCodecs();
    // A negative Index clears the choice; Index names the device, Instance which of the
    // devices of that name (from 0); an Index past the list does nothing. For the next
    // Connect.
    void SetVideoInput(int Index, int Instance);
    void SetAudioInput(int Index, int Instance);
    void SetVideoCodec(int Index);
    void SetAudioCodec(int Index);

    // When set, Connect plays this file (AVI) instead of a device.
    std::string MediaFileName;
    // When set, Connect writes the video to it, by its extension in any case: ".avi" an AVI
    // file; ".asf" an ASF file of Windows Media video (and audio), where a device module
    // writes one (else no file, said once); anything else no file.
    std::string CaptureFileName;
    bool EnableSampleGrabber = false;
    // When set, Connect also plays the media file's sound to the default audio output, in
    // step with its video, where a device module plays sound; a file without sound, or a
    // machine without an audio output, plays its video as without (the reason said once).
    bool RenderAudio = false;

    void Connect();
    // Stops and releases the graph; the choices stay for the next Connect.
    void Disconnect();
    virtual bool GetGraphCreated() const;

    void Run();
    void Pause();
    void Stop();
    TKXDirectShowState GetState() const;
    void SetRate(double Value);
    double GetRate() const;
    void SetXTimeFormat(TKXTimeFormat Value);
    TKXTimeFormat GetXTimeFormat() const;
    int64_t ConvertTimeFormat(int64_t Source, TKXTimeFormat SourceFormat, TKXTimeFormat TargetFormat);
    int64_t GetDuration();
    int64_t GetPosition();
    // Returns when the frame at Position is in the grabber.
    void SetPosition(int64_t Position);
    bool GetEndOfStream() const;
    bool GetEventCode(int& Code);
    bool Step(int Frames);
    void SetVideoCodecQuality(double Value);
    double GetVideoCodecQuality() const;

    // Formats of the connected device; nullptr for an index outside the list.
    TKXVideoFormat* GetVideoFormats(int Index);
    int GetVideoFormatsCount() const { return static_cast<int>(FVideoFormats.size()); }
    void ClearVideoFormats() { FVideoFormats.clear(); }
    void GetCurrentVideoFormat(int& Width, int& Height, std::string& Format);
    void SetCurrentVideoFormat(int Width, int Height, const std::string& Format);
    int64_t GetAverageTimePerFrame();

    // No crossbar or tuner here.
    const std::vector<std::string>& GetVideoInputSources() const { return FVideoInputSources; }
    int GetInputSource() const { return 0; }
    void SetInputSource(int) {}
    int GetVideoTunerChannel() const { return 0; }
    void SetVideoTunerChannel(int) {}
    bool TunerFindSignal() { return false; }
    bool ShowPropertyPages(TKXPropertyPages Page, TKXPropertyPagesType PageType, bool CheckOnly);
    // Writes the graph as text: one line a filter, the capture device's with the pipeline it
    // runs; nothing without a graph. A file that cannot be written is said so.
    void SaveGraph(const std::string& FileName);

    // New frames post NewFrameMsg, graph events EventMsg, to Window (LParam: this object).
    void SetNotifyWindow(QObject* Window, int NewFrameMsg, int EventMsg);
    QObject* GetNotifyWindow() const { return FNotifyWindow.load(); }

    // The grabber's current frame into Bitmap (kx24RGB, kept in memory); unchanged without
    // a grabber or a frame.
    void GetSample(TKXBitmap* Bitmap);
    // Buffer: the frame's rows (24 bits, padded to 4 bytes, bottom-up for a positive
    // height); nullptr takes the grabber's current frame. Unchanged when the buffer is
    // shorter than the frame.
    void BufferToTKXBitmap(const uint8_t* Buffer, int64_t BufLen, TKXBitmap* Bitmap);

private:
    friend bool KXReadMediaFileFrame(TKXDirectShow& DS, int64_t Position, TKXBitmap* Bitmap);
    friend std::string KXMediaFileFailure(TKXDirectShow& DS);
    friend std::string KXMediaFileShortfall(TKXDirectShow& DS, int64_t& CutFrame);
    void PostNewFrame();
    void PostEvent();
    bool DeviceIndex(const std::vector<std::string>& List, int Index, int Instance, int& Device);

    std::vector<std::string> FAudioInputs, FVideoInputs, FVideoCodecs, FAudioCodecs;
    bool FVideoInputsRead = false, FAudioInputsRead = false, FVideoCodecsRead = false;
    std::vector<uint32_t> FVideoCodecCodes;                // the AVI layer's, first in the list
    std::vector<Kxds::TKXVideoEncoder> FVideoEncoders;     // the modules', after them
    std::vector<TKXVideoFormat> FVideoFormats;
    std::vector<std::string> FVideoInputSources;
    int FVideoDevice = -1;    // in the device list
    int FAudioDevice = -1;    // in the audio input list
    int FVideoCodec = -1;     // in the codec list
    std::unique_ptr<Kxds::TKXMediaGraph> FGraph;
    Kxds::IKXDeviceSource* FDevice = nullptr;  // the graph's source when it is a device
    std::string FMediaFileError;                // why the media file found no source
    // Read by the streaming thread.
    std::atomic<QObject*> FNotifyWindow{nullptr};
    std::atomic<int> FNewFrameMsg{0}, FEventMsg{0};
};

// DS set up to read FileName frame by frame (grabber on, connected, paused). Frames is
// the frame count and Step the seek step (frame i is at position i x Step), from the
// duration in 100 ns units (Duration) and in frames; a source that counts no frames gives
// the duration in time units twice, and its frames follow from the time per frame. False
// when the file has no duration or no frames.
bool KXOpenMediaFileGraph(TKXDirectShow& DS, const std::string& FileName, int64_t& Frames, int64_t& Step,
                          int64_t& Duration);
// DS (as KXOpenMediaFileGraph set it up) seeks to Position and its frame goes into Bitmap;
// false, with Bitmap untouched, when that frame cannot be read.
bool KXReadMediaFileFrame(TKXDirectShow& DS, int64_t Position, TKXBitmap* Bitmap);
// Why the last of those two calls failed, as its reader said it; empty when no reason is
// known.
std::string KXMediaFileFailure(TKXDirectShow& DS);
// Why the file DS opened holds less than it says, as its reader found at the open; empty
// when it holds all or the reader does not say. CutFrame: the source's frame whose bytes the
// file's end cuts, -1 for none.
std::string KXMediaFileShortfall(TKXDirectShow& DS, int64_t& CutFrame);
