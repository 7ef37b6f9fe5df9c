// The GIF reader: one frame into an image, its transparency into a mask, and every GIF
// field of the parameter record.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "codecs/codecimage.h"
#include "codecs/gif/gif.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "core/mask.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace Giffilter {

namespace {

// A stored table (red, green, blue) as 256 entries; entries it lacks are black.
void TableToMap(const uint8_t* Table, size_t Bytes, TRGB* Map)
{
    for (int i = 0; i < 256; ++i)
        Map[i] = TRGB{};
    const size_t n = std::min<size_t>(Bytes / 3, 256);
    for (size_t i = 0; i < n; ++i)
        Map[i] = TRGB{Table[3 * i + 2], Table[3 * i + 1], Table[3 * i]};
}

TKXGIFAction DisposalOf(uint8_t Packed)
{
    const int d = (Packed >> 2) & 7;
    return d <= 3 ? static_cast<TKXGIFAction>(d) : ioGIF_None;  // 4..7 are undefined
}

}  // namespace

int64_t GIFMaxPixels(int64_t Bytes)
{
    // A code takes at least one bit (minimum code size 0) and gives at most 4,096 pixels.
    return Bytes <= 0 ? 0 : int64_t(4096) * 8 * std::min<int64_t>(Bytes, int64_t(1) << 40);
}

void ReadGIFFrame(TStream* Stream, const TGIFStructure& S, TKXBitmap* Bitmap, TIOParamsVals& Params,
                  TProgressRec& Progress, bool Preview, std::unique_ptr<TKXMask>& Mask, bool SkipMask)
{
    Progress.Per = 1;
    Progress.Report(0);
    Params.GIF_COMMENTS.clear();
    if (!S.IsGIF) {
        Progress.Abort();
        return;
    }
    const uint8_t* h = S.Header;
    Params.GIF_VERSION.assign(reinterpret_cast<const char*>(h), 6);
    Params.GIF_WINWIDTH = GifU16(h + 6);
    Params.GIF_WINHEIGHT = GifU16(h + 8);
    Params.GIF_RATIO = h[12];
    Params.SetDpiX(gDefaultDPIX);
    Params.SetDpiY(gDefaultDPIY);
    Params.SAMPLESPERPIXEL = 1;
    TRGB global[256];
    TableToMap(S.GlobalTable.data(), S.GlobalTable.size(), global);
    if (S.HasGlobalTable)
        Params.GIF_BACKGROUND = global[h[11]];
    if (!S.HeaderComplete || S.BlocksStart >= S.Size) {
        // The file ends in its header or table, or after them: not even the trailer is there.
        Progress.Refuse(Kestrixio::kxCutShort);
        Params.SetImageCount(0);
        return;
    }
    Params.GIF_COMMENTS = S.Comments;
    Params.SetImageCount(S.FrameCount);
    // Whatever happens, the stream is left after the GIF, as a single pass leaves it.
    struct TAtEnd {
        TStream* Stream;
        int64_t End;
        ~TAtEnd()
        {
            try {
                Stream->SetPosition(End);
            } catch (...) {
            }
        }
    } atEnd{Stream, S.End};

    const int wanted = Params.GIF_IMAGEINDEX;
    auto finish = [&]() {
        if (!Progress.Aborted())
            Progress.Report(100);
    };
    if (wanted < 0 || wanted >= S.FrameCount) {
        // A file with no trailer may have lost the frame asked for.
        if (wanted >= 0 && !S.HasTrailer)
            Progress.Refuse(Kestrixio::kxCutShort);
        finish();
        return;
    }
    const size_t wi = static_cast<size_t>(wanted);
    if (wi >= S.FrameBlock.size() || S.FrameBlock[wi] >= S.Blocks.size() || wi >= S.Control.size()) {
        Progress.Abort();
        return;
    }
    // A frame whose data run past the end of the file is cut short: it keeps the pixels
    // its data reach. What else stops a frame is not known to be a cut.
    const bool cut = !S.Blocks[S.FrameBlock[wi]].Complete;
    const int64_t size = Stream->GetSize();
    Stream->SetPosition(S.Blocks[S.FrameBlock[wi]].Start + 1);
    uint8_t d[9];
    if (Stream->Read(d, 9) != 9) {
        Kestrixio::KXStopRead(Progress, cut);
        return;
    }
    const bool hasLocal = (d[8] & 0x80) != 0;
    const int localBits = (d[8] & 7) + 1;
    std::vector<uint8_t> local;
    if (hasLocal) {
        local.resize(size_t(3) << localBits);
        if (Stream->Read(local.data(), static_cast<int64_t>(local.size())) != static_cast<int64_t>(local.size())) {
            Kestrixio::KXStopRead(Progress, cut);
            return;
        }
    }
    if (!Progress.Continue(30))
        return;

    TRGB map[256];
    int bits = 8;
    if (hasLocal) {
        TableToMap(local.data(), local.size(), map);
        bits = localBits;
    } else if (S.HasGlobalTable) {
        std::copy(global, global + 256, map);
        bits = S.GlobalBits;
    } else {
        for (int i = 0; i < 256; ++i)  // no table at all: index i is grey i
            map[i] = TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
    }
    const std::array<uint8_t, 4>& gce = S.Control[wi];
    const int transpIndex = gce[3];
    const int w = GifU16(d + 4), hgt = GifU16(d + 6);
    Params.GIF_TRANSPCOLOR = map[transpIndex];
    Params.GIF_XPOS = GifU16(d);
    Params.GIF_YPOS = GifU16(d + 2);
    Params.WIDTH = w;
    Params.HEIGHT = hgt;
    Params.GIF_DELAYTIME = GifU16(gce.data() + 1);
    Params.GIF_TRANSPARENT = (gce[0] & 1) != 0;
    Params.GIF_ACTION = DisposalOf(gce[0]);
    Params.GIF_INTERLACED = (d[8] & 0x40) != 0;
    Params.BITSPERSAMPLE = bits;
    Params.SetColorMap(map, 256);

    if (Preview) {
        finish();
        return;
    }
    // A frame larger than the remaining bytes could describe is refused before anything is
    // allocated.
    const int64_t pixels = int64_t(w) * hgt;
    const int64_t rest = size - Stream->GetPosition();
    if (pixels == 0) {
        Progress.Abort();
        return;
    }
    if (pixels > kxgMaxImagePixels) {
        Progress.Refuse(Kestrixio::KXOverPixelLimit(w, hgt));
        return;
    }
    if (rest <= 0 || pixels > GIFMaxPixels(rest)) {
        Kestrixio::KXStopRead(Progress, cut);
        return;
    }
    Kestrixio::TGIFLZWDecompFunc decode =
        Params.GIF_LZWDECOMPFUNC ? Params.GIF_LZWDECOMPFUNC : Kestrixio::DefGIF_LZWDECOMPFUNC;
    if (!decode) {
        Progress.Abort();
        return;
    }
    std::vector<uint8_t> idx;
    // For a frame cut short: 1 at each pixel its data did not reach.
    std::vector<uint8_t> lost;
    try {
        idx.assign(static_cast<size_t>(pixels), 0);
        const int64_t before = Stream->GetPosition();
        decode(Stream, hgt, w, Params.GIF_INTERLACED, idx.data());
        if (!cut && Stream->GetPosition() == before) {
            Progress.Abort();
            return;
        }
        if (cut) {
            // The decoder leaves the pixels it does not reach as they were: a second decode
            // into pixels set otherwise tells them apart.
            lost.assign(static_cast<size_t>(pixels), 0xFF);
            Stream->SetPosition(before);
            decode(Stream, hgt, w, Params.GIF_INTERLACED, lost.data());
            bool any = false, all = true;
            for (size_t i = 0; i < lost.size(); ++i) {
                lost[i] = lost[i] != idx[i];
                any = any || lost[i];
                all = all && lost[i];
            }
            if (all) {
                Progress.Refuse(Kestrixio::kxCutShort);  // nothing of the frame is there
                return;
            }
            if (!any)
                lost.clear();  // only what follows the pixels is missing
        }
    } catch (const std::bad_alloc&) {
        Progress.Abort();
        return;
    } catch (const Exception&) {
        Kestrixio::KXStopRead(Progress, cut);
        return;
    }
    if (!Progress.Continue(70))
        return;

    const TRGB black{0, 0, 0}, white{255, 255, 255};
    try {
        if (bits == 1 && map[0] == black && map[1] == white) {
            Bitmap->Allocate(w, hgt, kx1g);
            const TKXAccessGuard guard(Bitmap, kxdWrite);
            for (int y = 0; y < hgt; ++y) {
                uint8_t* row = Bitmap->GetScanLine(y);
                const uint8_t* src = idx.data() + int64_t(y) * w;
                std::memset(row, 0, static_cast<size_t>((w + 7) / 8));
                for (int x = 0; x < w; ++x)
                    if (src[x] == 1)  // indices past the two entries read black
                        row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
        } else {
            if (Params.ISNATIVEPIXELFORMAT) {
                Bitmap->Allocate(w, hgt, kx8p);
                for (int i = 0; i < 256; ++i)
                    Bitmap->SetPalette(i, map[i]);
                Bitmap->PaletteColors = 1 << bits;
                const TKXAccessGuard guard(Bitmap, kxdWrite);
                for (int y = 0; y < hgt; ++y)
                    std::memcpy(Bitmap->GetScanLine(y), idx.data() + int64_t(y) * w, static_cast<size_t>(w));
            } else {
                Bitmap->Allocate(w, hgt, kx24RGB);
                const TKXAccessGuard guard(Bitmap, kxdWrite);
                for (int y = 0; y < hgt; ++y) {
                    uint8_t* row = Bitmap->GetScanLine(y);
                    const uint8_t* src = idx.data() + int64_t(y) * w;
                    for (int x = 0; x < w; ++x)
                        std::memcpy(row + 3 * x, &map[src[x]], 3);
                }
            }
        }
        if (!SkipMask && !Params.GIF_TRANSPARENT && lost.empty()) {
            Mask.reset();  // every pixel opaque: a full mask, which is no mask
        } else if (!SkipMask) {
            if (!Mask)
                Mask = std::make_unique<TKXMask>();
            Mask->AllocateBits(w, hgt, 8);
            Mask->Fill(255);
            // Pixels the data of a frame cut short did not reach are transparent.
            for (int y = 0; y < hgt; ++y) {
                uint8_t* m = Mask->GetScanLine(y);
                const uint8_t* src = idx.data() + int64_t(y) * w;
                const uint8_t* gone = lost.empty() ? nullptr : lost.data() + int64_t(y) * w;
                for (int x = 0; x < w; ++x)
                    if ((Params.GIF_TRANSPARENT && src[x] == transpIndex) || (gone && gone[x]))
                        m[x] = 0;
            }
            Mask->SyncFull();
            if (Mask->Full)
                Mask.reset();
            else
                Mask->SyncRect();
        }
    } catch (const std::bad_alloc&) {
        Progress.Abort();
        return;
    } catch (const EOutOfMemory&) {
        Progress.Abort();
        return;
    }
    if (!lost.empty())
        Progress.Refuse(Kestrixio::kxCutShort);  // the frame keeps the pixels read
    finish();
}

void ReadGIFStream(TStream* Stream, TKXBitmap* Bitmap, int& FrameCount, TIOParamsVals& Params,
                   TProgressRec& Progress, bool Preview, std::unique_ptr<TKXMask>& Mask, bool SkipMask)
{
    FrameCount = 0;
    TGIFStructure S;
    try {
        ScanGIFBlocks(Stream, S, true);
    } catch (const Exception&) {
        Progress.Abort();
        return;
    } catch (const std::bad_alloc&) {
        Progress.Abort();
        return;
    }
    FrameCount = S.FrameCount;
    ReadGIFFrame(Stream, S, Bitmap, Params, Progress, Preview, Mask, SkipMask);
}

void ReadGIF(const std::string& FileName, TKXBitmap* Bitmap, int& FrameCount, TIOParamsVals& Params,
             TProgressRec& Progress, std::unique_ptr<TKXMask>& Mask, bool SkipMask)
{
    TFileStream f(FileName, fmOpenRead);
    ReadGIFStream(&f, Bitmap, FrameCount, Params, Progress, false, Mask, SkipMask);
}

}  // namespace Giffilter
