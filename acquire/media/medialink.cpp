// The I/O components' way to TKXDirectShow: the capture object, and media files read
// frame by frame through a graph of their own.
#include "acquire/media/medialink.h"

#include <cstdint>

#include "acquire/directshow.h"
#include "io/medialink.h"

namespace {

class TKXDirectShowFile final : public IKXMediaFile {
public:
    bool Open(const std::string& FileName, int64_t& Frames, int64_t& Duration) override
    {
        return KXOpenMediaFileGraph(FGraph, FileName, Frames, FStep, Duration);
    }
    void FrameSize(int& Width, int& Height) override
    {
        std::string format;
        FGraph.GetCurrentVideoFormat(Width, Height, format);
    }
    bool ReadFrame(int64_t Index, TKXBitmap* Bitmap) override
    {
        // Frame i is at position i x step.
        if (Index > 0 && FStep > INT64_MAX / Index)
            return false;
        return KXReadMediaFileFrame(FGraph, Index * FStep, Bitmap);
    }
    std::string Failure() override { return KXMediaFileFailure(FGraph); }
    std::string Shortfall(int64_t& CutFrame) override
    {
        const std::string why = KXMediaFileShortfall(FGraph, CutFrame);
        // The source's frames are positions here where they are counted.
        if (FStep != 1)
            CutFrame = -1;
        return why;
    }

private:
    TKXDirectShow FGraph;
    int64_t FStep = 1;
};

class TKXMediaLinkImpl final : public IKXMediaLink {
public:
    std::unique_ptr<IKXMediaFile> NewMediaFile() override { return std::make_unique<TKXDirectShowFile>(); }
    std::unique_ptr<QObject> NewCapture(TKXDirectShow*& Capture) override
    {
        auto c = std::make_unique<TKXDirectShow>();
        Capture = c.get();
        return c;
    }
    void SetCaptureNotify(TKXDirectShow* Capture, QObject* Window, int NewFrameMsg, int EventMsg) override
    {
        Capture->SetNotifyWindow(Window, NewFrameMsg, EventMsg);
    }
};

}  // namespace

namespace Kxds {

void KXInstallMediaLink()
{
    static TKXMediaLinkImpl link;
    Kestrixio::KXSetMediaLink(&link);
}

}  // namespace Kxds
