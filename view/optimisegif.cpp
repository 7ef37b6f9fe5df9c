// The GIF optimiser: every frame in a hidden view, later frames cropped to what changed.
#include "view/optimisegif.h"

#include <exception>
#include <memory>
#include <vector>

#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "platform/safefile.h"
#include "platform/stream.h"
#include "platform/sync.h"
#include "proc/kestrixproc.h"
#include "view/kestrixview.h"

namespace Kestrixio {

namespace {

// A frame's pixels as blue, green, red and alpha (255 without an alpha channel).
struct TFramePixels {
    int Width = 0, Height = 0;
    std::vector<TRGBA> Pixels;
};

TFramePixels SnapshotOf(TKXBitmap* Image)
{
    TFramePixels f;
    f.Width = Image->GetWidth();
    f.Height = Image->GetHeight();
    TKXBitmap rgb;
    TKXBitmap* source = Image;
    if (Image->GetPixelFormat() != kx24RGB) {
        rgb.Assign(Image);
        rgb.ConvertToPixelFormat(kx24RGB);
        source = &rgb;
    }
    const bool alpha = Image->GetHasAlphaChannel();
    f.Pixels.resize(static_cast<size_t>(f.Width) * static_cast<size_t>(f.Height));
    for (int y = 0; y < f.Height; ++y) {
        const TRGB* row = source->GetPPixels_kx24RGB(0, y);
        TRGBA* out = &f.Pixels[static_cast<size_t>(y) * f.Width];
        for (int x = 0; x < f.Width; ++x)
            out[x] = TRGBA{row[x].b, row[x].g, row[x].r, static_cast<uint8_t>(alpha ? Image->GetAlpha(x, y) : 255)};
    }
    return f;
}

struct TChangeBox {
    int MinX = 1000000, MinY = 1000000, MaxX = 0, MaxY = 0;
    // A maximum at 0 counts as no change: a box then needs both maxima above 0.
    bool Found() const { return MinX < 1000000 && MinY < 1000000 && MaxX > 0 && MaxY > 0; }
};

// The box of the pixels that differ over the overlap of both frames; none when an opaque
// pixel became fully transparent (a partial frame could not clear it).
TChangeBox ChangedBox(const TFramePixels& Ref, const TFramePixels& Now)
{
    TChangeBox box;
    const int w = std::min(Ref.Width, Now.Width), h = std::min(Ref.Height, Now.Height);
    for (int y = 0; y < h; ++y) {
        const TRGBA* r = &Ref.Pixels[static_cast<size_t>(y) * Ref.Width];
        const TRGBA* n = &Now.Pixels[static_cast<size_t>(y) * Now.Width];
        for (int x = 0; x < w; ++x) {
            if (n[x].a == 0 && r[x].a == 255)
                return TChangeBox{};
            if (n[x].b != r[x].b || n[x].g != r[x].g || n[x].r != r[x].r || n[x].a != r[x].a) {
                box.MinX = std::min(box.MinX, x);
                box.MinY = std::min(box.MinY, y);
                box.MaxX = std::max(box.MaxX, x);
                box.MaxY = std::max(box.MaxY, y);
            }
        }
    }
    return box;
}

void Optimize(const std::string& SourceFileName, const std::string& DestFileName)
{
    // The source is read once, through one descriptor: where it is the destination itself,
    // the edit's, whose commit goes through only while the name still leads to the file
    // read. A file that cannot be opened raises here.
    TKXSafeFileCopy file(SourceFileName, DestFileName);
    TMemoryStream source;
    source.LoadFromStream(file.Source());
    std::vector<std::unique_ptr<TKestrixView>> views;
    std::vector<TKXGIFAction> actions;
    TFramePixels reference;
    int count = 0;
    for (int i = 0;; ++i) {
        auto view = std::make_unique<TKestrixView>(nullptr, nullptr);
        TKestrixIO* io = view->GetKestrixIO();
        io->SetAsyncMode(false);
        TIOParamsVals* params = io->GetParams();
        params->SetImageIndex(i);
        source.SetPosition(0);
        io->LoadFromStreamGIF(&source);
        if (i == 0)
            count = params->GIF_IMAGECOUNT;
        TKXBitmap* image = view->GetKXBitmap();
        // A frame that failed, or a file without frames, leaves the destination alone.
        if (io->Aborting || count < 1 || !image || image->GetWidth() < 1 || image->GetHeight() < 1)
            return;
        // A frame of few colours is written with a full table: the reserved transparent
        // entry and the two-colour writing path would otherwise lose colours.
        params->BITSPERSAMPLE = 8;
        TFramePixels now = SnapshotOf(image);
        TKXGIFAction action = ioGIF_DontRemove;
        if (i > 0) {
            const TChangeBox box = ChangedBox(reference, now);
            if (box.Found()) {
                TKestrixProc* proc = view->GetKestrixProc();
                proc->SetAutoUndo(false);
                proc->Crop(box.MinX, box.MinY, box.MaxX, box.MaxY);
                params->GIF_XPOS = box.MinX;
                params->GIF_YPOS = box.MinY;
                params->GIF_WINWIDTH = now.Width;
                params->GIF_WINHEIGHT = now.Height;
            } else {
                action = ioGIF_DrawBackground;
            }
        }
        reference = std::move(now);
        actions.push_back(action);
        views.push_back(std::move(view));
        if (i + 1 >= count)
            break;
    }
    // A frame stays on screen when the next one only updates part of it.
    for (size_t i = 0; i < views.size(); ++i) {
        const TKXGIFAction a = i + 1 < views.size() ? actions[i + 1] : actions[i];
        views[i]->GetKestrixIO()->GetParams()->GIF_ACTION = a;
    }
    // The frames go together in memory, then into the new file beside the destination, which
    // takes its place when whole.
    TMemoryStream gif;
    for (size_t i = 0; i < views.size(); ++i) {
        TKestrixIO* io = views[i]->GetKestrixIO();
        gif.SetPosition(0);
        if (i == 0) {
            io->SaveToStreamGIF(&gif);
        } else {
            io->GetParams()->SetImageIndex(static_cast<int32_t>(i));
            if (io->InsertToStreamGIF(&gif) < 1)
                return;
        }
        if (io->Aborting)
            return;
        views[i].reset();
    }
    gif.SaveToStream(file.Dest().Stream());
    file.Dest().Commit();
}

}  // namespace

void KXOptimizeGIF(const std::string& SourceFileName, const std::string& DestFileName)
{
    std::exception_ptr failure;
    runOnGuiThread(
        [&] {
            try {
                Optimize(SourceFileName, DestFileName);
            } catch (...) {
                failure = std::current_exception();
            }
        },
        true);
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace Kestrixio
