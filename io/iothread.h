// TKXIOThread: one background job of a TKestrixIO. The public operation stores itself,
// with its arguments, as the job's call; the job runs it again on its own thread, where
// the operation sees that it is inside a job and works synchronously.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "platform/sync.h"

class TKestrixIO;

// What kind of call a job holds.
enum TKXIOMethodTypes : uint8_t {
    kxLoadSaveFile,
    kxLoadSaveStream,
    kxLoadSaveFileRetInt,
    kxRetBool,
    kxLoadSaveStreamRetInt,
    kxLoadSaveFileFormat,
    kxLoadSaveStreamFormat,
    kxCaptureFromScreen,
    kxLoadSaveIndex,
    kxImportMetaFile,
    kxLoadFromURL,
    kxAcquire
};

class TKXIOThread : public TThread {
public:
    // Call holds the operation with copies of its arguments (a stream is borrowed: the
    // caller keeps it alive and leaves it alone until the job has ended). Created
    // suspended; the owner queues it and starts it.
    TKXIOThread(TKestrixIO* Owner, TKXIOMethodTypes Kind, std::function<void()> Call);
    // Joins the thread.
    ~TKXIOThread() override;

    TKXIOMethodTypes GetKind() const { return FKind; }
    TKestrixIO* GetOwner() const { return FOwner; }

protected:
    // Waits for its turn (the owner's jobs run one at a time, in call order), runs the
    // call and leaves the owner's list. An exception goes no further: it is written to
    // stderr and sets the owner's Aborting.
    void Execute() override;

private:
    friend class TKestrixIO;
    TKestrixIO* FOwner;
    TKXIOMethodTypes FKind;
    std::function<void()> FCall;
    // Guarded by the owner's job lock.
    std::thread::id FThreadId;
    bool FRunning = false;    // its call has begun
    bool FCancelled = false;  // dropped by WaitThreads(true) before it began
};
