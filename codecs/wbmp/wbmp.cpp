// WBMP reader and writer.
#include "codecs/wbmp/wbmp.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "codecs/codecimage.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "core/coreutils.h"
#include "core/kxview.h"
#include "core/streams.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace wbmpimpl {

// A multi-byte integer of at most 4 bytes; false when it is longer or the stream ends
// (Ended set then).
bool WbmpReadMBI(TStream* Stream, uint32_t& Value, bool& Ended)
{
    Value = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t b = 0;
        if (Stream->Read(&b, 1) != 1) {
            Ended = true;
            return false;
        }
        Value = (Value << 7) | (b & 0x7F);
        if (!(b & 0x80))
            return true;
    }
    return false;
}

void WbmpPutMBI(std::vector<uint8_t>& Out, uint32_t v)
{
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 0) {
        --n;
        Out.push_back(static_cast<uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
    }
}

}  // namespace wbmpimpl

namespace Bmpfilt {

void WBMPReadStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
    using namespace wbmpimpl;
    uint32_t type = 0, fix = 0, w = 0, h = 0;
    bool ended = false, marked = false;
    if (!Stream || (!Bitmap && !Preview) || !WbmpReadMBI(Stream, type, ended) || !WbmpReadMBI(Stream, fix, ended) ||
        !(marked = type == 0 && fix == 0) || !WbmpReadMBI(Stream, w, ended) || !WbmpReadMBI(Stream, h, ended) ||
        w == 0 || h == 0) {
        // A WBMP has no mark but its type 0 and fixed header 0: a header that ends after
        // them is cut short.
        Kestrixio::KXStopRead(Progress, marked && ended);
        return;
    }
    Params.BITSPERSAMPLE = 1;
    Params.SAMPLESPERPIXEL = 1;
    Params.WIDTH = static_cast<int32_t>(w);
    Params.HEIGHT = static_cast<int32_t>(h);
    // Plain fields: the I/O component decides whether the view takes them.
    Params.DPIX = gDefaultDPIX;
    Params.DPIY = gDefaultDPIY;
    Params.FreeColorMap();
    if (Preview)
        return;
    const int64_t rowLen = (static_cast<int64_t>(w) + 7) / 8;
    if (int64_t(w) * h > kxgMaxImagePixels) {
        Progress.Refuse(Kestrixio::KXOverPixelLimit(w, h));
        return;
    }
    if (!Kestrixio::KXDataCanFill(rowLen * h, Kxcoreutils::KXStreamBytesLeft(Stream), Kestrixio::kxUncodedExpansion)) {
        Progress.Refuse(Kestrixio::kxCutShort);
        return;
    }
    if (!Kestrixio::KXCodecAllocate(Bitmap, w, h, kx1g, Progress))
        return;
    Bitmap->SetPalette(0, TRGB{0, 0, 0});
    Bitmap->SetPalette(1, TRGB{255, 255, 255});
    Progress.Per = 100.0 / h;
    for (uint32_t y = 0; y < h; ++y) {
        const int64_t got = Stream->Read(Bitmap->GetScanLine(static_cast<int>(y)), rowLen);
        if (got != rowLen) {
            // The rows read stay, the one the cut reached with its bytes read.
            if (got > 0)
                Progress.Wrote(y + 1);
            Progress.Refuse(Kestrixio::kxCutShort);
            return;
        }
        Progress.Wrote(y + 1);
        if (!Progress.Continue(y + 1))
            return;
    }
}

void WBMPWriteStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals&, TProgressRec& Progress)
{
    using namespace wbmpimpl;
    if (!Stream || !Bitmap || Bitmap->GetWidth() < 1 || Bitmap->GetHeight() < 1) {
        Progress.Abort();
        return;
    }
    std::atomic<bool> localAbort{false};
    std::atomic<bool>& aborting = Progress.Aborting ? *Progress.Aborting : localAbort;
    std::unique_ptr<TKXBitmap> copy;
    TKXBitmap* src = Kestrixio::KXCodecConvertedCopy(Bitmap, kx1g, copy);
    int w = src->GetWidth(), h = src->GetHeight();
    if (w > 255 || h > 255) {
        // The top-left part, the longer side cut to 255 and the other in proportion.
        if (w > h) {
            h = std::max(1, static_cast<int>(static_cast<int64_t>(h) * 255 / w));
            w = 255;
        } else {
            w = std::max(1, static_cast<int>(static_cast<int64_t>(w) * 255 / h));
            h = 255;
        }
        if (!copy) {
            copy = std::make_unique<TKXBitmap>();
            copy->Assign(src);
        }
        copy->Resize(w, h, 0, 255, kxhLeft, kxvTop);
        src = copy.get();
    }
    // Bit 1 is white in the file.
    const bool invert = src->GetPalette(0).r + src->GetPalette(0).g + src->GetPalette(0).b >
                        src->GetPalette(1).r + src->GetPalette(1).g + src->GetPalette(1).b;
    std::vector<uint8_t> head{0, 0};
    WbmpPutMBI(head, static_cast<uint32_t>(w));
    WbmpPutMBI(head, static_cast<uint32_t>(h));
    Kxcoreutils::SafeStreamWrite(Stream, aborting, head.data(), static_cast<int64_t>(head.size()));
    const int rowLen = (w + 7) / 8;
    std::vector<uint8_t> row(static_cast<size_t>(rowLen));
    Progress.Per = 100.0 / h;
    for (int y = 0; y < h && !aborting; ++y) {
        std::copy_n(src->GetScanLine(y), rowLen, row.begin());
        if (invert)
            for (uint8_t& b : row)
                b = static_cast<uint8_t>(~b);
        // Bits past the width are 0.
        if (w % 8)
            row[rowLen - 1] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
        Kxcoreutils::SafeStreamWrite(Stream, aborting, row.data(), rowLen);
        Progress.Report(y + 1);
    }
}

}  // namespace Bmpfilt
