// Animated GIF in and out of a thumbnail view: the frame composition shared by the GIF
// loaders, the multi-image GIF loader (one scan of the block structure, then each frame
// read at its offset) and the animation writer.
#include "io/kestrixmio_gif.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "codecs/codecimage.h"
#include "codecs/gif/gif.h"
#include "core/bitmap.h"
#include "core/coreutils.h"
#include "core/kxfuncs.h"
#include "core/kxview.h"
#include "core/mask.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "io/mviewhost.h"
#include "proc/quantizer.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace Kestrixio {

namespace {

// Image->Assign(Frame) for a frame about to be dropped: its pixels move over, not copied,
// when the two keep them alike.
void AssignFrame(TKXBitmap* Image, TKXBitmap* Frame)
{
    if (Image->GetBitAlignment() != Frame->GetBitAlignment() || Frame->IsEmpty()) {
        Image->Assign(Frame);
        return;
    }
    // The alpha first: taking the pixels frees the frame's alpha with them.
    if (Frame->GetHasAlphaChannel())
        Image->GetAlphaChannel()->Assign(Frame->GetAlphaChannel());
    else
        Image->RemoveAlphaChannel();
    const bool full = Frame->Full;
    Image->TakeImage(Frame);
    Image->Full = full;
    Image->DitherMethod = Frame->DitherMethod;
}

}  // namespace

TKXGIFComposer::TKXGIFComposer() = default;
TKXGIFComposer::~TKXGIFComposer() = default;

bool TKXGIFComposer::CanvasFits(int64_t Width, int64_t Height, int64_t GifBytes)
{
    if (Width <= 0 || Height <= 0)
        return false;
    const int64_t pixels = Width * Height;  // both at most 65,535
    // As for a frame: no larger than the bytes could fill.
    return pixels <= kxgMaxImagePixels && Giffilter::GIFDataCanFill(pixels, GifBytes);
}

bool TKXGIFComposer::ClipToCanvas(int X, int Y, int W, int H, int& X0, int& Y0, int& X1, int& Y1) const
{
    X0 = std::max(X, 0);
    Y0 = std::max(Y, 0);
    X1 = static_cast<int>(std::min<int64_t>(int64_t(X) + W, FCanvas->GetWidth()));
    Y1 = static_cast<int>(std::min<int64_t>(int64_t(Y) + H, FCanvas->GetHeight()));
    return X0 < X1 && Y0 < Y1;
}

bool TKXGIFComposer::AddFrame(TKXBitmap* Frame, TIOParamsVals& Params, int64_t GifBytes, TProgressRec& Progress)
{
    if (!Frame) {
        Progress.Abort();
        return false;
    }
    const int fw = Frame->GetWidth(), fh = Frame->GetHeight();
    const int W = std::max(Params.GIF_WINWIDTH, fw);
    const int H = std::max(Params.GIF_WINHEIGHT, fh);
    const bool empty = !FCanvas || FCanvas->GetWidth() < 1 || FCanvas->GetHeight() < 1;
    const bool grows = !empty && (FCanvas->GetWidth() < W || FCanvas->GetHeight() < H);
    const int64_t cw = std::max(W, empty ? 0 : FCanvas->GetWidth());
    const int64_t ch = std::max(H, empty ? 0 : FCanvas->GetHeight());
    if ((empty || grows) && !CanvasFits(cw, ch, GifBytes)) {
        if (cw * ch > kxgMaxImagePixels)
            Progress.Refuse(KXOverPixelLimit(cw, ch));
        else
            Progress.Abort();
        return false;
    }
    const TColor bg = Kestrixproc::TRGB2TColor(Params.GIF_BACKGROUND);
    int x0, y0, x1, y1;

    // The previous frame's disposal: its area back to the background, or to what it held
    // before that frame (the canvas has not changed size since).
    if (!empty && FPrevAction == ioGIF_DrawBackground && FPrevW > 0 && FPrevH > 0) {
        const int x2 = FPrevX + FPrevW - 1, y2 = FPrevY + FPrevH - 1;
        FCanvas->FillRect(FPrevX, FPrevY, x2, y2, bg);
        FCanvas->GetAlphaChannel()->FillRect(FPrevX, FPrevY, x2, y2, 0);
    } else if (!empty && FPrevAction == ioGIF_RestorePrev &&
               ClipToCanvas(FPrevX, FPrevY, FPrevW, FPrevH, x0, y0, x1, y1) &&
               FSavedAlpha.size() == size_t(x1 - x0) * size_t(y1 - y0)) {
        const size_t n = static_cast<size_t>(x1 - x0);
        TKXBitmap* ca = FCanvas->GetAlphaChannel();
        for (int y = y0; y < y1; ++y) {
            const size_t row = static_cast<size_t>(y - y0);
            std::memcpy(FCanvas->GetScanLine(y) + 3 * x0, FSavedPixels.data() + 3 * n * row, 3 * n);
            std::memcpy(ca->GetScanLine(y) + x0, FSavedAlpha.data() + n * row, n);
        }
    }
    FSavedPixels.clear();
    FSavedAlpha.clear();
    if (empty) {
        FCanvas = std::make_unique<TKXBitmap>();
        FCanvas->Allocate(W, H, kx24RGB);
        FCanvas->Fill(bg);
        FCanvas->GetAlphaChannel()->Fill(0);
    } else {
        if (FCanvas->GetPixelFormat() != kx24RGB)
            FCanvas->ConvertToPixelFormat(kx24RGB);
        if (grows)
            FCanvas->Resize(std::max(W, FCanvas->GetWidth()), std::max(H, FCanvas->GetHeight()), bg, 255, kxhLeft,
                            kxvTop);
    }

    // The frame at its place, clipped to the canvas; transparent pixels leave the canvas.
    // What it covers is kept first when the frame is to be taken away again.
    const int fx = Params.GIF_XPOS, fy = Params.GIF_YPOS;
    TKXBitmap* ca = FCanvas->GetAlphaChannel();
    TKXBitmap* fa = Frame->GetHasAlphaChannel() ? Frame->GetAlphaChannel() : nullptr;
    const bool frameRgb = Frame->GetPixelFormat() == kx24RGB;
    if (ClipToCanvas(fx, fy, fw, fh, x0, y0, x1, y1)) {
        if (Params.GIF_ACTION == ioGIF_RestorePrev) {
            const size_t n = static_cast<size_t>(x1 - x0);
            FSavedPixels.resize(3 * n * static_cast<size_t>(y1 - y0));
            FSavedAlpha.resize(n * static_cast<size_t>(y1 - y0));
            for (int y = y0; y < y1; ++y) {
                const size_t row = static_cast<size_t>(y - y0);
                std::memcpy(FSavedPixels.data() + 3 * n * row, FCanvas->GetScanLine(y) + 3 * x0, 3 * n);
                std::memcpy(FSavedAlpha.data() + n * row, ca->GetScanLine(y) + x0, n);
            }
        }
        const TKXAccessGuard g1(Frame, kxdRead);
        for (int y = y0; y < y1; ++y) {
            const int sy = y - fy;
            uint8_t* crow = FCanvas->GetScanLine(y);
            uint8_t* arow = ca->GetScanLine(y);
            const uint8_t* frow = frameRgb ? Frame->GetScanLine(sy) : nullptr;
            const uint8_t* farow = fa ? fa->GetScanLine(sy) : nullptr;
            for (int x = x0; x < x1; ++x) {
                const int sx = x - fx;
                const uint8_t a = farow ? farow[sx] : 255;
                if (a == 0)
                    continue;
                if (frameRgb)
                    std::memcpy(crow + 3 * x, frow + 3 * sx, 3);
                else {
                    const TRGB c = Frame->GetPixels(sx, sy);
                    std::memcpy(crow + 3 * x, &c, 3);
                }
                arow[x] = std::max(arow[x], a);
            }
        }
    }
    ca->Full = false;

    FTable.resize(size_t(1) << std::clamp(Params.BITSPERSAMPLE, 1, 8));
    for (size_t i = 0; i < FTable.size(); ++i)
        FTable[i] = Params.GetColorMapItem(static_cast<int32_t>(i));
    FPrevX = fx;
    FPrevY = fy;
    FPrevW = fw;
    FPrevH = fh;
    FPrevAction = Params.GIF_ACTION;
    Params.GIF_ACTION = ioGIF_DrawBackground;
    Params.GIF_XPOS = 0;
    Params.GIF_YPOS = 0;
    return true;
}

void TKXGIFComposer::MoveTo(TKXBitmap* Dest, TKXPixelFormat PixelFormat)
{
    if (!Dest || !FCanvas || (PixelFormat != kxnull && PixelFormat != FCanvas->GetPixelFormat())) {
        CopyTo(Dest, PixelFormat);
        return;
    }
    AssignFrame(Dest, FCanvas.get());
    FCanvas.reset();
}

void TKXGIFComposer::CopyTo(TKXBitmap* Dest, TKXPixelFormat PixelFormat)
{
    if (!Dest)
        return;
    if (!FCanvas) {
        Dest->Allocate(0, 0, kxnull);
        return;
    }
    Dest->Assign(FCanvas.get());
    if (PixelFormat == kxnull || Dest->GetPixelFormat() == PixelFormat)
        return;
    const int w = FCanvas->GetWidth(), h = FCanvas->GetHeight();
    auto key = [](const uint8_t* Bgr) { return uint32_t(Bgr[0]) | uint32_t(Bgr[1]) << 8 | uint32_t(Bgr[2]) << 16; };
    auto keyOf = [](TRGB C) { return uint32_t(C.b) | uint32_t(C.g) << 8 | uint32_t(C.r) << 16; };
    if (PixelFormat == kx8p && !FTable.empty()) {
        // The table's entries as they are; a colour it lacks takes the next free entry.
        std::vector<TRGB> table = FTable;
        std::unordered_map<uint32_t, uint8_t> entry;
        for (size_t i = table.size(); i-- > 0;)
            entry[keyOf(table[i])] = static_cast<uint8_t>(i);
        TKXBitmap indices(w, h, kx8p);
        uint32_t lastKey = 0xFFFFFFFF;  // runs of one colour look up once
        uint8_t last = 0;
        for (int y = 0; y < h; ++y) {
            const uint8_t* c = FCanvas->GetScanLine(y);
            uint8_t* d = indices.GetScanLine(y);
            for (int x = 0; x < w; ++x, c += 3) {
                if (key(c) == lastKey) {
                    d[x] = last;
                    continue;
                }
                lastKey = key(c);
                const auto it = entry.find(lastKey);
                if (it != entry.end()) {
                    d[x] = last = it->second;
                    continue;
                }
                TRGB colour;
                std::memcpy(&colour, c, 3);
                uint8_t i;
                if (table.size() < 256) {
                    i = static_cast<uint8_t>(table.size());
                    table.push_back(colour);
                } else {
                    i = static_cast<uint8_t>(Kestrixproc::_GetSimilColor(table.data(), 256, colour));
                }
                entry[lastKey] = i;
                d[x] = last = i;
            }
        }
        for (size_t i = 0; i < table.size(); ++i)
            indices.SetPalette(static_cast<int>(i), table[i]);
        indices.PaletteColors = static_cast<int>(table.size());
        Dest->AssignImage(&indices);  // the canvas alpha stays
        return;
    }
    Dest->ConvertToPixelFormat(PixelFormat);
    if (PixelFormat == kx1g && Dest->GetPixelFormat() == kx1g) {
        // The threshold sees only levels: black and white, the two-colour table's entries,
        // come back as themselves (a canvas all black stays black).
        for (int y = 0; y < h; ++y) {
            const uint8_t* c = FCanvas->GetScanLine(y);
            uint8_t* d = Dest->GetScanLine(y);
            for (int x = 0; x < w; ++x, c += 3) {
                const uint32_t k = key(c);
                if (k == 0)
                    d[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
                else if (k == 0xFFFFFF)
                    d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
        }
    }
}

namespace {

// Whether the frames of a GIF are shown composed on its screen: those of an animation, and
// the one frame of a file without its trailer that says it is a looping animation (an
// animation cut short after that frame, which shows as the whole animation shows it). A
// file of one frame that does not say so gives its frame as read, with its trailer or
// without it, as a whole still GIF does.
bool GifFramesComposed(const Giffilter::TGIFStructure& S, int Frames)
{
    return Frames > 1 || (Frames == 1 && !S.HasTrailer && S.Loops);
}

// The screen each frame of S is kept on by the many-image load: for frames composed, a whole
// canvas as TKXGIFComposer::AddFrame makes it (the logical screen, grown to hold any larger
// frame so far); else the frame's own size.
std::vector<std::pair<int, int>> GifScreens(const Giffilter::TGIFStructure& S, bool Composed)
{
    const int sw = Giffilter::GifU16(S.Header + 6), sh = Giffilter::GifU16(S.Header + 8);
    std::vector<std::pair<int, int>> screens;
    screens.reserve(S.FrameBlock.size());
    int w = 0, h = 0;
    for (const size_t b : S.FrameBlock) {
        const int fw = b < S.Blocks.size() ? S.Blocks[b].Width : 0;
        const int fh = b < S.Blocks.size() ? S.Blocks[b].Height : 0;
        w = Composed ? std::max({w, sw, fw}) : fw;
        h = Composed ? std::max({h, sh, fh}) : fh;
        screens.emplace_back(w, h);
    }
    return screens;
}

// The first of Screens, the composed screens of the frames of an animation of GifBytes bytes,
// that takes the pixels of the screens up to it past kxgMaxAnimationPixels; Width and Height
// receive that screen's size. -1 when all of them stay within the limit, or the composer
// refuses a screen before the limit is passed: the load stops there for that reason.
int GifFramePastLimit(const std::vector<std::pair<int, int>>& Screens, int64_t GifBytes, int64_t& Width,
                      int64_t& Height)
{
    int64_t pixels = 0;
    for (size_t i = 0; i < Screens.size(); ++i) {
        const int64_t w = Screens[i].first, h = Screens[i].second;
        if (!TKXGIFComposer::CanvasFits(w, h, GifBytes))
            return -1;
        // The sum stays within the limit until it would pass it: it never overflows.
        if (w * h > kxgMaxAnimationPixels - pixels) {
            Width = w;
            Height = h;
            return static_cast<int>(i);
        }
        pixels += w * h;
    }
    return -1;
}

// A GIF of a file or another stream that is not in memory, up to this size, is read into memory
// once before its blocks are scanned: the scan reads it through, and the frames up to the one
// asked for would otherwise be read from the file a second time.
constexpr int64_t kGifInMemoryMost = int64_t(64) << 20;

// The GIF's bytes from the stream's position on, read once into memory where the stream is
// not there already and they are within kGifInMemoryMost; null otherwise (read where it is).
std::unique_ptr<TMemoryStream> GifInMemory(TStream* Stream)
{
    if (dynamic_cast<TCustomMemoryStream*>(Stream))
        return nullptr;
    int64_t start = 0;
    try {
        start = Stream->GetPosition();
        const int64_t bytes = Stream->GetSize() - start;
        if (bytes <= 0 || bytes > kGifInMemoryMost)
            return nullptr;
        auto whole = std::make_unique<TMemoryStream>();
        whole->SetSize(bytes);
        auto* at = static_cast<uint8_t*>(whole->Memory());
        int64_t got = 0;
        for (int64_t n = 0; got < bytes && (n = Stream->Read(at + got, bytes - got)) > 0;)
            got += n;
        // A file cut while it is read is what the read found.
        whole->SetSize(got);
        return whole;
    } catch (...) {
        // Read where it is, as it was: the reader meets what stopped this read and says so.
        try {
            Stream->SetPosition(start);
        } catch (...) {
        }
        return nullptr;
    }
}

}  // namespace

int KXLoadGIFComposed(TKestrixIO* IO, TStream* Stream)
{
    if (!IO)
        return 0;
    IO->Aborting = false;
    if (!Stream) {
        IO->ReadNothing("Cannot read: there is no stream");
        return 0;
    }
    if (const std::unique_ptr<TMemoryStream> whole = GifInMemory(Stream)) {
        const int64_t start = Stream->GetPosition() - whole->GetSize();
        const int frames = KXLoadGIFComposed(IO, whole.get());
        // The stream is left after the GIF, as a read of it there leaves it.
        try {
            Stream->SetPosition(start + whole->GetPosition());
        } catch (...) {
        }
        return frames;
    }
    if (!IO->MakeConsistentBitmap({})) {
        IO->ReadNothing("Cannot read the GIF: there is no image to read it into");
        return 0;
    }
    TIOParamsVals* params = IO->GetParams();
    params->ResetInfo();
    TKXBitmap* image = IO->GetKXBitmap();
    image->RemoveAlphaChannel();
    const int wanted = params->GIF_IMAGEINDEX;
    // Frame 0 alone reports through the reader; a later frame is reported per frame read.
    TProgressRec withEvents;
    withEvents.OnProgress = [IO](TObject* Sender, int Percent) { IO->DoIntProgress(Sender, Percent); };
    withEvents.Sender = IO;
    withEvents.Aborting = &IO->Aborting;
    withEvents.OnRefuse = IO->RefuseSink();
    withEvents.RowsWritten = IO->RowsSink();
    TProgressRec abortOnly;
    abortOnly.Sender = IO;
    abortOnly.Aborting = &IO->Aborting;
    abortOnly.OnRefuse = IO->RefuseSink();
    abortOnly.RowsWritten = IO->RowsSink();
    TProgressRec& readerProgress = wanted < 1 ? withEvents : abortOnly;

    int frames = 0;
    try {
        const int64_t gifBytes = std::max<int64_t>(Stream->GetSize() - Stream->GetPosition(), 0);
        Giffilter::TGIFStructure S;
        Giffilter::ScanGIFBlocks(Stream, S, true);
        TKXGIFComposer composer;
        // The frames before the one asked for are composed on the canvas alone: the image
        // takes the composition once, when the frame asked for (or the last whole one) is
        // there.
        bool pending = false;
        TKXPixelFormat pendingFormat = kxnull;
        for (int i = 0;; ++i) {
            auto frame = std::make_unique<TKXBitmap>();
            std::unique_ptr<TKXMask> mask;
            params->SetImageIndex(i);
            // The rows counted are the frame's own, not the composition's.
            IO->StartPicture();
            Giffilter::ReadGIFFrame(Stream, S, frame.get(), *params, readerProgress, false, mask, false);
            frames = params->GIF_IMAGECOUNT;
            const bool composed = GifFramesComposed(S, frames);
            const TKXPixelFormat readFormat = frame->GetPixelFormat();
            IO->CheckDPI();
            // A frame cut short comes flagged with the rows it holds, which are shown.
            const bool rows = frames > 0 && frame->GetWidth() >= 1 && frame->GetHeight() >= 1;
            if (rows && mask)
                frame->GetAlphaChannel()->CopyFromTKXMask(mask.get());
            mask.reset();
            const bool shown =
                rows && (!composed || composer.AddFrame(frame.get(), *params, gifBytes, readerProgress));
            if (IO->Aborting && !shown)
                break;  // the last whole composition stays
            const bool last = IO->Aborting || i + 1 >= frames || i == wanted;
            if (shown && composed) {
                frame.reset();
                pending = true;
                pendingFormat = readFormat;
            } else if (shown) {
                AssignFrame(image, frame.get());
            }
            if (wanted >= 1 && frames > 0)
                IO->DoIntProgress(IO, static_cast<int>(int64_t(i) * 100 / frames));
            if (last || IO->Aborting)
                break;
        }
        // The composition is not needed after the load: it moves.
        if (pending)
            composer.MoveTo(image, pendingFormat);
        // A frame asked for past the last one read may be lost to a cut.
        if (!IO->Aborting && frames > 0 && wanted >= frames && !S.HasTrailer)
            readerProgress.Refuse(Kestrixio::kxCutShort);
        if (frames < 1 && !IO->Aborting) {
            IO->Aborting = true;  // a GIF of no frame reads nothing
            IO->LoadingFound(kxHoldsNoFrame);
        }
    } catch (const Exception&) {
        IO->Aborting = true;
    } catch (const std::bad_alloc&) {
        IO->Aborting = true;
    }
    params->SetImageIndex(wanted);
    if (IO->GetAutoAdjustDPI())
        IO->AdjustDPI();
    IO->SetReBackground(
        Kestrixproc::TRGB2TColor(params->GIF_TRANSPARENT ? params->GIF_TRANSPCOLOR : params->GIF_BACKGROUND));
    params->FILETYPE = ioGIF;
    params->FILENAME.clear();
    IO->Update();
    IO->DoFinishWork();
    return frames;
}

}  // namespace Kestrixio

namespace {

using Kestrixio::TKXGIFComposer;

// Bytes before the first block: header, screen descriptor and global table.
size_t HeaderLength(const uint8_t* Bytes, size_t Size)
{
    if (Size < 13)
        return Size;
    size_t n = 13;
    if (Bytes[10] & 0x80)
        n += size_t(3) << ((Bytes[10] & 7) + 1);
    return std::min(n, Size);
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading

void TKestrixMIO::LoadFromFileGIF(const std::string& FileName) { LoadFileWith(FileName, ioGIF, &TKestrixMIO::LoadGIF); }

void TKestrixMIO::LoadFromStreamGIF(TStream* Stream) { LoadStreamWith(Stream, ioGIF, &TKestrixMIO::LoadGIF); }

void TKestrixMIO::LoadGIF(TStream* Stream)
{
    IKXMViewHost* host = FHost;
    {
        const Kestrixio::TKXPaintLock lock(FView);
        Aborting = false;
        // The reader only shares the abort flag; progress is reported here, per frame.
        TProgressRec progress = MakeProgress(false);
        const int64_t P = Stream->GetPosition();
        const int64_t gifBytes = std::max<int64_t>(Stream->GetSize() - P, 0);
        Giffilter::TGIFStructure S;
        FlagErrors([&] { Giffilter::ScanGIFBlocks(Stream, S, true); });
        if (!Aborting && S.FrameBlock.empty() && S.HasTrailer)
            LoadingFound(Kestrixio::kxHoldsNoFrame);
        // Each frame the load keeps is a whole screen, however little of it the frame draws:
        // an animation whose composed screens pass the limit is refused before any frame is
        // read (the scan shows it), rather than after writing as many screens as the limit
        // allows into the view's file. The loop below then keeps nothing.
        int64_t screenW = 0, screenH = 0;
        const bool composedAll = Kestrixio::GifFramesComposed(S, S.FrameCount);
        const std::vector<std::pair<int, int>> screens = Kestrixio::GifScreens(S, composedAll);
        const int past = composedAll ? Kestrixio::GifFramePastLimit(screens, gifBytes, screenW, screenH) : -1;
        if (!Aborting && past >= 0)
            progress.Refuse(Kestrixio::KXOverAnimationLimit(past + 1, screenW, screenH));
        // Nor does it read the frames whose screens the temporary folder has no room for: each
        // is kept with its alpha, 4 bytes a pixel at most.
        std::string roomWhy;
        int room = 0;
        if (!Aborting && !screens.empty()) {
            std::pair<int, int> last{0, 0};
            int64_t bytes = 0;
            room = RoomForFrames(static_cast<int>(screens.size()), screens.back().first, screens.back().second,
                                 [&](int i) {
                                     if (screens[static_cast<size_t>(i)] != last) {
                                         last = screens[static_cast<size_t>(i)];
                                         bytes = host->MViewStoredBytes(last.first, last.second, 24, true);
                                     }
                                     return bytes;
                                 },
                                 roomWhy);
        }
        TKXGIFComposer composer;
        int k = InsertionIndex();
        int previousTime = 100;
        for (int i = 0;; ++i) {
            if (i >= room && !roomWhy.empty() && !Aborting) {
                progress.Refuse(roomWhy);
                break;
            }
            host->MViewInsertImage(k);
            TIOParamsVals* rec = GetParams(k);
            if (!rec) {  // the view did not take the item
                Aborting = true;
                break;
            }
            auto frame = std::make_unique<TKXBitmap>();
            std::unique_ptr<TKXMask> mask;
            rec->SetImageIndex(i);
            int frames = 0;
            StartPicture();  // the frame's own rows are counted, not the composition's
            if (!Aborting) {
                FlagErrors([&] {
                    Giffilter::ReadGIFFrame(Stream, S, frame.get(), *rec, progress, false, mask, false);
                    frames = rec->GIF_IMAGECOUNT;
                });
            }
            const bool composed = Kestrixio::GifFramesComposed(S, frames);
            const TKXPixelFormat readFormat = frame->GetPixelFormat();
            // A frame cut short comes flagged with the rows it holds, which are kept; a frame
            // that holds none is not.
            bool usable = false;
            FlagErrors([&] {
                const bool rows = frames > 0 && frame->GetWidth() >= 1 && frame->GetHeight() >= 1;
                if (rows && mask)
                    frame->GetAlphaChannel()->CopyFromTKXMask(mask.get());
                mask.reset();
                if (frames > 0)
                    AdjustFrameDPI(frame, rec);
                usable = rows && (!composed || composer.AddFrame(frame.get(), *rec, gifBytes, progress));
            });
            TKXBitmap nothing;
            if (!KeepLoadedFrame(k, rec, ioGIF, frames, usable ? frame.get() : &nothing))
                break;
            TKXBitmap shown;
            if (composed) {
                frame.reset();
                // After the last frame the composition is not needed: it moves.
                if (Aborting || i + 1 >= frames)
                    composer.MoveTo(&shown, readFormat);
                else
                    composer.CopyTo(&shown, readFormat);
            }
            // Either picture goes once stored: the view keeps a large one in its file alone.
            if (!StoreFrame(k, composed ? &shown : frame.get(), true))
                break;
            const int time = rec->GIF_DELAYTIME >= 1 ? rec->GIF_DELAYTIME * 10 : previousTime;
            previousTime = time;
            host->MViewSetDelayTime(k, time);
            host->MViewSetImageBackground(k, Kestrixproc::TRGB2TColor(rec->GIF_BACKGROUND));
            if (OnProgress)
                OnProgress(this, static_cast<int>(int64_t(i) * 100 / frames));
            if (Aborting || i + 1 >= frames)
                break;
            ++k;
        }
        // The frames after the last one read may be lost to a cut.
        if (!Aborting && !S.HasTrailer)
            progress.Refuse(Kestrixio::kxCutShort);
        Update();
    }
    DoFinishWork();
}

// ---------------------------------------------------------------------------
// Saving

bool TKestrixMIO::BuildGIF(std::vector<uint8_t>& Out)
{
    Out.clear();
    IKXMViewHost* host = FHost;
    const int count = host ? host->MViewImageCount() : 0;
    if (count < 1) {
        Aborting = true;
        return false;
    }
    SyncCount();
    TProgressRec progress = MakeProgress(false);
    // The animation grows frame by frame: each new frame is written by the frame inserter
    // against the header alone and its blocks are put after the last frame, which gives
    // the bytes an insert into the whole animation would give, at a cost linear in it.
    std::vector<uint8_t> gif;
    size_t afterLastFrame = 0;
    for (int i = 0; i < count && !Aborting; ++i) {
        TIOParamsVals* rec = FParams[static_cast<size_t>(i)].get();
        rec->SetImageIndex(i);
        try {
            TKXBitmap work;
            host->MViewCopyImage(i, &work);
            work.DitherMethod = DefaultDitherMethod;
            TMemoryStream m;
            if (i == 0) {
                Giffilter::WriteGIFStream(&m, &work, *rec, progress);
                if (Aborting)
                    break;
                const auto* b = static_cast<const uint8_t*>(m.Memory());
                gif.assign(b, b + m.GetSize());
                m.SetPosition(0);
                Giffilter::TGIFStructure S;
                if (!Giffilter::ScanGIFBlocks(&m, S, false) || S.FrameCount != 1 || S.FrameBlock.size() != 1 ||
                    S.FrameBlock[0] >= S.Blocks.size()) {
                    Aborting = true;
                    break;
                }
                afterLastFrame = static_cast<size_t>(S.Blocks[S.FrameBlock[0]].End);
                // A comment block without a line says nothing, and giflib refuses a
                // file that holds one: leave it out.
                if (gif.size() >= afterLastFrame + 3 && gif[afterLastFrame] == 0x21 &&
                    gif[afterLastFrame + 1] == 0xFE && gif[afterLastFrame + 2] == 0)
                    gif.erase(gif.begin() + static_cast<std::ptrdiff_t>(afterLastFrame),
                              gif.begin() + static_cast<std::ptrdiff_t>(afterLastFrame + 3));
            } else {
                const size_t head = HeaderLength(gif.data(), gif.size());
                m.WriteBuffer(gif.data(), static_cast<int64_t>(head));
                const uint8_t trailer = ';';
                m.WriteBuffer(&trailer, 1);
                m.SetPosition(0);
                if (Giffilter::_InsertGIFImStream(&m, &work, *rec, progress) < 1 || Aborting) {
                    Aborting = true;
                    break;
                }
                const auto* b = static_cast<const uint8_t*>(m.Memory());
                const size_t size = static_cast<size_t>(m.GetSize());
                const size_t newHead = HeaderLength(b, size);
                if (newHead != head || size < head + 1) {
                    Aborting = true;
                    break;
                }
                // The screen may have grown to hold the frame; the blocks go after the
                // last frame, before anything that followed it.
                std::copy(b, b + head, gif.begin());
                gif.insert(gif.begin() + static_cast<std::ptrdiff_t>(afterLastFrame), b + head, b + size - 1);
                afterLastFrame += size - 1 - head;
            }
        } catch (const Exception& e) {
            Aborting = true;
            NoteSaveFailure(SaveFailureOf(e.what()));
        } catch (const std::bad_alloc&) {
            Aborting = true;
            NoteSaveFailure(SaveFailureOf(EOutOfMemory().what()));
        }
        if (OnProgress)
            OnProgress(this, static_cast<int>(100.0 / count * i));
    }
    if (Aborting)
        return false;
    Out.swap(gif);
    return true;
}

void TKestrixMIO::SaveToStreamGIF(TStream* Stream)
{
    Aborting = false;
    std::vector<uint8_t> gif;
    if (Stream && BuildGIF(gif)) {
        try {
            const int64_t P = Stream->GetPosition();
            std::atomic<bool> shortWrite{false};
            Kxcoreutils::SafeStreamWrite(Stream, shortWrite, gif.data(), static_cast<int64_t>(gif.size()));
            if (shortWrite)
                Aborting = true;
            else
                Stream->SetSize(P + static_cast<int64_t>(gif.size()));
        } catch (const Exception&) {
            Aborting = true;
        }
    } else {
        Aborting = true;
    }
    DoFinishWork();
}

void TKestrixMIO::SaveToFileGIF(const std::string& FileName)
{
    Aborting = false;
    FSaveFailure.clear();
    const TSaveTargetScope target(FSaveTarget, FileName);
    std::vector<uint8_t> gif;
    if (!BuildGIF(gif)) {
        DoFinishWork();
        return;
    }
    Giffilter::KXGIFSetLoop(gif, 0);  // loop for ever
    try {
        SaveThroughSafeFile(FileName, [&](TStream* S) {
            std::atomic<bool> shortWrite{false};
            Kxcoreutils::SafeStreamWrite(S, shortWrite, gif.data(), static_cast<int64_t>(gif.size()));
            if (shortWrite)
                Aborting = true;
            return !shortWrite;
        });
    } catch (const std::exception&) {
        Aborting = true;
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}
