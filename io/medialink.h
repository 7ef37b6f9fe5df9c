// What the I/O components need of capture devices and media files: an interface declared
// here and implemented by the acquisition layer (TKXDirectShow, acquire/directshow.h),
// which installs itself at library start, so that io/ never includes that layer. Until it
// is installed no capture object is made and no media file opens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class QObject;
class TKXBitmap;
class TKXDirectShow;

// A media file read frame by frame; it is closed when the object goes.
class IKXMediaFile {
public:
    virtual ~IKXMediaFile() = default;
    // Opens FileName: its frame count, and its duration in 100 ns units. False when it has
    // no duration or no frames; ReadFrame then reads nothing.
    virtual bool Open(const std::string& FileName, int64_t& Frames, int64_t& Duration) = 0;
    // The size of the frames.
    virtual void FrameSize(int& Width, int& Height) = 0;
    // Frame Index into Bitmap (kx24RGB). False, with Bitmap untouched, when Index names no
    // frame of the file or the frame cannot be read.
    virtual bool ReadFrame(int64_t Index, TKXBitmap* Bitmap) = 0;
    // Why the last Open or ReadFrame failed, as the file's reader said it; empty when it
    // gave no reason.
    virtual std::string Failure() { return {}; }
    // Why the open file holds less than it says (it ends within a frame, or before frames its
    // index or headers name), as its reader found at the open; empty when it holds all, or
    // the reader does not say. The frames it holds read as ever; CutFrame is the one whose
    // bytes the file's end cuts (read as its decoder makes it of what is left), -1 for none.
    virtual std::string Shortfall(int64_t& CutFrame)
    {
        CutFrame = -1;
        return {};
    }
};

class IKXMediaLink {
public:
    virtual std::unique_ptr<IKXMediaFile> NewMediaFile() = 0;
    // A new capture object owned by the caller; Capture is the same object as a
    // TKXDirectShow.
    virtual std::unique_ptr<QObject> NewCapture(TKXDirectShow*& Capture) = 0;
    // Capture's new frames post NewFrameMsg, its graph events EventMsg, to Window.
    virtual void SetCaptureNotify(TKXDirectShow* Capture, QObject* Window, int NewFrameMsg, int EventMsg) = 0;

protected:
    ~IKXMediaLink() = default;
};

namespace Kestrixio {
void KXSetMediaLink(IKXMediaLink* Link);
IKXMediaLink* KXGetMediaLink();
// Why Media (nullptr: no media file could be made) did not open a file, or opened one of
// Frames frames, more than a component counts: its reader's reason, else a plain one.
std::string KXMediaOpenFailure(IKXMediaFile* Media, int64_t Frames);
// Why frame Index of Media's file of Frames frames was not read: it is not there, or it
// cannot be read, with its reader's reason where it gave one.
std::string KXMediaFrameFailure(IKXMediaFile& Media, int64_t Index, int64_t Frames);
}  // namespace Kestrixio
