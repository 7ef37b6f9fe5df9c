// The sound of a media file played to the default audio output through the GStreamer
// layer: a pipeline of its own that decodes the file's first sound stream only (its
// pictures are handed out undecoded and dropped) into GStreamer's automatic audio sink,
// which is made only once the sound is found (a file without one opens no output). A
// thread of its own drives the pipeline toward what it was last asked (playing, held or
// stopped; from a time, at a rate), so that nothing the pipeline waits for (an output slow
// to open, a seek that reads far, a sound that never comes) holds the caller, nor the
// file's video, which another pipeline reads.
//
// The tests' sink: KX_MEDIA_GST_TEST_AUDIO_SINK, when set, names the factory of a sink
// element (of class Sink) that takes the automatic sink's place; the player has it play in
// time with the clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mediadev/gst/gstpipeline.h"

namespace Kxgst {

// The longest time a sound is believed to last: a thousand hours.
constexpr int64_t kMaxFileTime = int64_t(1000) * 3600 * GST_SECOND;

class TKXGstSound {
public:
    // Say(Data, reason) is called once when the player gives the sound up, on the player's
    // thread, before the object goes.
    using TSay = void (*)(void* Data, const char* Text);
    // Stopped; FileName is opened when the sound is first held or played.
    TKXGstSound(std::string FileName, TSay Say, void* Data);
    // Stops the player's thread; the pipeline goes with it.
    ~TKXGstSound();
    TKXGstSound(const TKXGstSound&) = delete;
    TKXGstSound& operator=(const TKXGstSound&) = delete;

    // KXMD_RUNNING, KXMD_PAUSED or KXMD_STOPPED (the pipeline let go). Held or stopped, the
    // time last asked stands still. False once the player has given up.
    bool SetState(int State);
    // From Time (ns of the file's stream time) at Rate; while playing, Time is where the
    // sound stands now. False once the player has given up.
    bool Seek(int64_t Time, double Rate);

    // What decodebin says of the file's streams, on its streaming threads.
    struct TStreams;

private:
    using TClock = std::chrono::steady_clock;
    // What the player was last asked.
    struct TTarget {
        int State = 0;  // KXMD_STOPPED
        int64_t Time = 0;
        double Rate = 1.0;
        TClock::time_point At{};  // when Time was asked, while it runs on; none when it stands still
        uint64_t Seeks = 0;       // how many seeks were asked
        uint64_t Changes = 0;     // how many calls changed it
    };

    void Play();  // the player's thread
    // Brings the pipeline to Target; false, with the reason (none when told to quit), when
    // the sound is given up.
    bool Apply(const TTarget& Target, std::string& Why);
    bool Build(std::string& Why);
    // Pauses the pipeline, its output not made yet, until decodebin hands out the file's
    // sound (true) or every stream without one.
    bool FindSound(std::string& Why);
    // Makes the sink, opens the output and pauses it with the rest.
    bool OpenOutput(std::string& Why);
    // Whether the sound stream goes into the converter.
    bool SoundLinked();
    // Whether decodebin has handed out every stream, none of them sound the pipeline takes;
    // the reason into Why.
    bool NoSound(std::string& Why);
    // Waits for the pipeline's change of state, or a seek, to end.
    bool Settle(std::string& Why);
    // Waits until Done says so of the pipeline's state change (true), or an error, a
    // failed change, a file found without sound, the thread's end or the time limit ends
    // the wait (false; the reason into Why).
    bool WaitUntil(const std::function<bool(GstStateChangeReturn)>& Done, std::string& Why);
    bool Quitting();

    const std::string FFileName;
    const TSay FSay;
    void* const FData;

    std::mutex FLock;  // the target and the flags below
    std::condition_variable FWake;
    TTarget FTarget;
    bool FQuit = false;
    bool FGaveUp = false;

    // The player's thread's own.
    std::shared_ptr<TStreams> FStreams;  // the current decoder's, shared with its signal handlers
    std::unique_ptr<TKXGstPipeline> FPipeline;
    GstElement* FConvert = nullptr;  // where the sound stream goes in
    uint64_t FSeeks = 0;             // the seeks applied
    TClock::duration FSeekTook{};    // how long the last seek took to stand ready
    std::thread FThread;
};

}  // namespace Kxgst
