// The GIF writer and the frame insertion into a GIF stream: palette from TKXQuantizer,
// transparency from the alpha channel, LZW through the record's or the default hook.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "codecs/gif/gif.h"
#include "codecs/ioparams.h"
#include "codecs/codecimage.h"
#include "core/bitmap.h"
#include "core/coreutils.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"
#include "platform/stream.h"
#include "proc/quantizer.h"
#include "proc/reduce.h"

namespace Giffilter {

namespace {

constexpr int kMaxSide = 65535;

// One frame ready to be written: indices, palette and the chosen entries.
struct TGIFFrameData {
    int Width = 0;
    int Height = 0;
    int Bits = 8;     // bits of the colour table and of the LZW minimum code size
    int K = 256;      // entries for pixels; with alpha entry K is the transparent one
    bool Alpha = false;
    int Left = 0;
    int Top = 0;
    std::vector<uint8_t> Index;
    TRGB Palette[256] = {};
    int Background = 0;
    int Transparent = 0;
};

// False when the image cannot be written (empty, a side over 65,535).
bool PrepareFrame(TKXBitmap* Bitmap, TIOParamsVals& Params, bool ForInsert, TGIFFrameData& F)
{
    if (!Bitmap || Bitmap->IsEmpty())
        return false;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
        return false;
    F.Width = w;
    F.Height = h;
    // A frame position must fit the 16-bit fields together with the frame.
    F.Left = std::clamp(Params.GIF_XPOS, 0, kMaxSide - w);
    F.Top = std::clamp(Params.GIF_YPOS, 0, kMaxSide - h);

    // 16 bits and more would give a broken header; 0 and below mean the fewest.
    int b = std::clamp(Params.BITSPERSAMPLE, 1, 8);
    TKXBitmap* src = Bitmap;
    std::unique_ptr<TKXBitmap> owned;
    bool oneBit = false;
    // Bit 0 and bit 1: black and white, the two colours of a picture of two, or the one
    // colour of a picture of one in both.
    TRGB two[2] = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    if (b == 1) {
        if (Bitmap->GetPixelFormat() == kx1g) {
            oneBit = true;
        } else {
            TRGB back, fore;
            owned = Kestrixproc::_ConvertTo1bitEx(Bitmap, back, fore);
            if (owned) {
                oneBit = true;
                two[0] = back;
                two[1] = fore;
            } else if (Kestrixproc::OneColourTable(Bitmap, two)) {
                owned = Kestrixio::KXCodecCopyAs(Bitmap, kx1g);
                oneBit = true;
            } else if (ForInsert) {
                b = 8;
            } else {
                owned = Kestrixio::KXCodecCopyAs(Bitmap, kx1g);
                oneBit = true;
            }
            if (owned)
                src = owned.get();
        }
    }
    if (!oneBit && src->GetPixelFormat() != kx8p && src->GetPixelFormat() != kx24RGB) {
        owned = Kestrixio::KXCodecCopyAs(src, kx24RGB);
        src = owned.get();
    }
    F.Alpha = Bitmap->GetHasAlphaChannel();
    // A two-colour table has no room for a transparent entry beside its two colours.
    F.Bits = F.Alpha && b == 1 ? 2 : b;
    F.K = F.Alpha ? (1 << F.Bits) - 1 : 1 << F.Bits;
    F.Index.assign(static_cast<size_t>(int64_t(w) * h), 0);

    std::unique_ptr<TKXQuantizer> quant;
    int colours = F.K;
    if (oneBit) {
        colours = 2;
        F.Palette[0] = two[0];
        F.Palette[1] = two[1];
        const TKXAccessGuard guard(src, kxdRead);
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = src->GetScanLine(y);
            uint8_t* dst = F.Index.data() + int64_t(y) * w;
            for (int x = 0; x < w; ++x)
                dst[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        }
    } else {
        // Pixels of an alpha below 255 are written as the transparent entry whatever their colour.
        TKXBitmap* alpha = F.Alpha ? Bitmap->GetAlphaChannel() : nullptr;
        std::optional<TKXAccessGuard> alphaRead;
        if (alpha)
            alphaRead.emplace(alpha, kxdRead);
        quant = std::make_unique<TKXQuantizer>(src, F.Palette, 256, F.K, -1, 0,
                                               Kestrixproc::OpaqueWhereAlphaIsFull(alpha, w));
        const TKXAccessGuard guard(src, kxdRead);
        if (src->GetPixelFormat() == kx8p) {
            // Indices inside the table are kept; the others go to their nearest entry.
            int remap[256];
            for (int i = 0; i < 256; ++i)
                remap[i] = i < F.K ? i : quant->GetRGBIndex(src->GetPalette(i));
            for (int y = 0; y < h; ++y) {
                const uint8_t* row = src->GetScanLine(y);
                uint8_t* dst = F.Index.data() + int64_t(y) * w;
                for (int x = 0; x < w; ++x)
                    dst[x] = static_cast<uint8_t>(remap[row[x]]);
            }
        } else {
            for (int y = 0; y < h; ++y) {
                const uint8_t* row = src->GetScanLine(y);
                const uint8_t* a = alpha ? alpha->GetScanLine(y) : nullptr;
                uint8_t* dst = F.Index.data() + int64_t(y) * w;
                TRGB last{};
                int lastIndex = -1;
                for (int x = 0; x < w; ++x) {
                    if (a && a[x] < 255)
                        continue;  // set to the transparent entry below
                    TRGB c;
                    std::memcpy(&c, row + 3 * x, 3);
                    if (lastIndex < 0 || !(c == last)) {
                        last = c;
                        lastIndex = quant->GetRGBIndex(c);
                    }
                    dst[x] = static_cast<uint8_t>(lastIndex);
                }
            }
        }
    }
    if (F.Alpha) {
        TKXBitmap* a = Bitmap->GetAlphaChannel();
        const TKXAccessGuard guard(a, kxdRead);
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = a->GetScanLine(y);
            uint8_t* dst = F.Index.data() + int64_t(y) * w;
            for (int x = 0; x < w; ++x)
                if (row[x] < 255)
                    dst[x] = static_cast<uint8_t>(F.K);
        }
        Params.GIF_TRANSPARENT = true;
    }
    auto nearest = [&](TRGB c) {
        if (quant && src->GetPixelFormat() == kx24RGB)
            return quant->GetRGBIndex(c);
        return Kestrixproc::_GetSimilColor(F.Palette, colours, c);
    };
    F.Background = nearest(Params.GIF_BACKGROUND);
    // A loaded GIF often gives its background colour to its transparent pixels alone, which
    // take no entry: it gets one of its own while the exact palette leaves one free.
    if (F.Alpha && quant && quant->GetStrategy() == kxqExact && quant->GetFilledCount() < F.K &&
        !(F.Palette[F.Background] == Params.GIF_BACKGROUND)) {
        F.Background = quant->GetFilledCount();
        F.Palette[F.Background] = Params.GIF_BACKGROUND;
    }
    F.Transparent = F.Alpha ? F.K : nearest(Params.GIF_TRANSPCOLOR);
    return true;
}

void PutU16(std::vector<uint8_t>& Out, int Value)
{
    Out.push_back(static_cast<uint8_t>(Value & 0xFF));
    Out.push_back(static_cast<uint8_t>((Value >> 8) & 0xFF));
}

// 2^Bits entries, red, green, blue.
void PutTable(std::vector<uint8_t>& Out, const TGIFFrameData& F)
{
    for (int i = 0; i < (1 << F.Bits); ++i) {
        Out.push_back(F.Palette[i].r);
        Out.push_back(F.Palette[i].g);
        Out.push_back(F.Palette[i].b);
    }
}

void PutControl(std::vector<uint8_t>& Out, const TIOParamsVals& Params, const TGIFFrameData& F)
{
    const uint8_t head[3] = {0x21, 0xF9, 4};
    Out.insert(Out.end(), head, head + 3);
    Out.push_back(static_cast<uint8_t>(((Params.GIF_ACTION & 7) << 2) | (Params.GIF_TRANSPARENT ? 1 : 0)));
    PutU16(Out, std::clamp(Params.GIF_DELAYTIME, 0, 65535));
    Out.push_back(static_cast<uint8_t>(F.Transparent));
    Out.push_back(0);
}

void PutDescriptor(std::vector<uint8_t>& Out, const TGIFFrameData& F, uint8_t Packed)
{
    Out.push_back(',');
    PutU16(Out, F.Left);
    PutU16(Out, F.Top);
    PutU16(Out, F.Width);
    PutU16(Out, F.Height);
    Out.push_back(Packed);
}

// The code stream through the record's or the default encoder; false when there is none
// or it failed.
bool PutImageData(std::vector<uint8_t>& Out, const TIOParamsVals& Params, const TGIFFrameData& F)
{
    Kestrixio::TGIFLZWCompFunc encode =
        Params.GIF_LZWCOMPFUNC ? Params.GIF_LZWCOMPFUNC : Kestrixio::DefGIF_LZWCOMPFUNC;
    if (!encode)
        return false;
    TMemoryStream m;
    try {
        encode(&m, F.Height, F.Width, Params.GIF_INTERLACED, F.Index.data(), F.Bits);
    } catch (const Exception&) {
        return false;
    }
    const uint8_t* p = static_cast<const uint8_t*>(m.Memory());
    Out.insert(Out.end(), p, p + m.GetSize());
    return true;
}

// Comment lines as sub-blocks: a long line takes several, an empty one none (a length
// of 0 would end the extension).
void PutComments(std::vector<uint8_t>& Out, const std::vector<std::string>& Lines)
{
    Out.push_back(0x21);
    Out.push_back(0xFE);
    for (const std::string& line : Lines)
        for (size_t i = 0; i < line.size(); i += 255) {
            const size_t n = std::min<size_t>(255, line.size() - i);
            Out.push_back(static_cast<uint8_t>(n));
            Out.insert(Out.end(), line.begin() + static_cast<std::ptrdiff_t>(i),
                       line.begin() + static_cast<std::ptrdiff_t>(i + n));
        }
    Out.push_back(0);
}

// Writes Bytes; a short write sets the abort flag.
void WriteOut(TStream* Stream, TProgressRec& Progress, const std::vector<uint8_t>& Bytes)
{
    std::atomic<bool> shortWrite{false};
    Kxcoreutils::SafeStreamWrite(Stream, shortWrite, Bytes.data(), static_cast<int64_t>(Bytes.size()));
    if (shortWrite)
        Progress.Abort();
}

}  // namespace

// The whole one-frame GIF, or false (abort flag set) when nothing is to be written.
static bool BuildGIF(TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, std::vector<uint8_t>& Out)
{
    Progress.Per = 1;
    Progress.Report(0);
    if (Progress.Aborted())
        return false;
    TGIFFrameData F;
    bool ok = false;
    try {
        ok = PrepareFrame(Bitmap, Params, false, F);
    } catch (const std::bad_alloc&) {
    } catch (const Exception&) {
    }
    if (!ok) {
        Progress.Abort();
        return false;
    }
    if (!Progress.Continue(30))
        return false;
    const std::string& v = Params.GIF_VERSION;
    const char* version = v == "GIF87a" ? "GIF87a" : "GIF89a";
    Out.insert(Out.end(), version, version + 6);
    // The screen holds the frame at its position.
    PutU16(Out, F.Left + F.Width);
    PutU16(Out, F.Top + F.Height);
    Out.push_back(static_cast<uint8_t>(0x80 | ((F.Bits - 1) << 4) | (F.Bits - 1)));
    Out.push_back(static_cast<uint8_t>(F.Background));
    Out.push_back(0);
    PutTable(Out, F);
    PutControl(Out, Params, F);
    PutDescriptor(Out, F, static_cast<uint8_t>(Params.GIF_INTERLACED ? 0x40 : 0));
    if (!Progress.Continue(70))
        return false;
    if (!PutImageData(Out, Params, F)) {
        Progress.Abort();
        return false;
    }
    PutComments(Out, Params.GIF_COMMENTS);
    Out.push_back(';');
    return true;
}

void WriteGIFStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    std::vector<uint8_t> out;
    if (!BuildGIF(Bitmap, Params, Progress, out))
        return;
    WriteOut(Stream, Progress, out);
    if (!Progress.Aborted())
        Progress.Report(100);
}

void WriteGIF(const std::string& FileName, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    std::vector<uint8_t> out;
    if (!BuildGIF(Bitmap, Params, Progress, out))
        return;
    TKXSafeFileWriter file(FileName);
    WriteOut(file.Stream(), Progress, out);
    if (Progress.Aborted())
        return;
    file.Commit();
    Progress.Report(100);
}

int _InsertGIFImStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    Progress.Per = 1;
    Progress.Report(0);
    if (Progress.Aborted())
        return 0;
    const int64_t start = Stream->GetPosition();
    TGIFStructure S;
    std::vector<uint8_t> src;
    try {
        ScanGIFBlocks(Stream, S, false);
        Stream->SetPosition(start);
        if (!S.IsGIF)
            return 0;
        bool whole = S.HeaderComplete;
        for (const TGIFBlock& b : S.Blocks)
            whole = whole && b.Complete;
        if (!whole) {
            Progress.Abort();  // a copy would lose or garble what lies past the break
            return 0;
        }
        src.resize(static_cast<size_t>(S.End - start));
        Stream->ReadBuffer(src.data(), static_cast<int64_t>(src.size()));
        Stream->SetPosition(start);
    } catch (const std::bad_alloc&) {
        Progress.Abort();
        return 0;
    } catch (const Exception&) {
        Progress.Abort();
        return 0;
    }

    TGIFFrameData F;
    bool ok = false;
    try {
        ok = PrepareFrame(Bitmap, Params, true, F);
    } catch (const std::bad_alloc&) {
    } catch (const Exception&) {
    }
    if (!ok) {
        Progress.Abort();
        return 0;
    }
    if (!Progress.Continue(30))
        return 0;

    // Where the new frame goes: before frame 0's first block (its graphic control
    // extension, else its descriptor), right after image w - 1, or at the end.
    const int count = S.FrameCount;
    const int w = Params.GIF_IMAGEINDEX;
    size_t at = S.Blocks.size();
    const bool insert = w >= 0;
    if (w == 0) {
        for (size_t i = 0; i < S.Blocks.size(); ++i) {
            const TGIFBlock& b = S.Blocks[i];
            if (b.Frame == 0 && (b.Kind == TGIFBlock::bkImage || b.Label == 0xF9)) {
                at = i;
                break;
            }
        }
    } else if (w > 0 && w <= count) {
        for (size_t i = 0; i < S.Blocks.size(); ++i)
            if (S.Blocks[i].Kind == TGIFBlock::bkImage && S.Blocks[i].Frame == w - 1) {
                at = i + 1;
                break;
            }
    }

    std::vector<uint8_t> out;
    std::vector<uint8_t> frame;
    try {
        out.reserve(src.size() + F.Index.size() / 2 + 1024);
        out.insert(out.end(), src.begin(), src.begin() + (S.BlocksStart - start));
        std::memcpy(out.data() + 3, "89a", 3);
        // The screen grows to hold the new frame.
        const int sw = std::max(GifU16(out.data() + 6), F.Left + F.Width);
        const int sh = std::max(GifU16(out.data() + 8), F.Top + F.Height);
        out[6] = static_cast<uint8_t>(sw & 0xFF);
        out[7] = static_cast<uint8_t>(sw >> 8);
        out[8] = static_cast<uint8_t>(sh & 0xFF);
        out[9] = static_cast<uint8_t>(sh >> 8);

        if (insert) {
            PutControl(frame, Params, F);
            PutDescriptor(frame, F,
                          static_cast<uint8_t>(0x80 | (Params.GIF_INTERLACED ? 0x40 : 0) | (F.Bits - 1)));
            PutTable(frame, F);
            if (!Progress.Continue(70))
                return 0;
            if (!PutImageData(frame, Params, F)) {
                Progress.Abort();
                return 0;
            }
        }
        for (size_t i = 0; i <= S.Blocks.size(); ++i) {
            if (insert && i == at)
                out.insert(out.end(), frame.begin(), frame.end());
            if (i < S.Blocks.size()) {
                const TGIFBlock& b = S.Blocks[i];
                out.insert(out.end(), src.begin() + (b.Start - start), src.begin() + (b.End - start));
            }
        }
        out.push_back(';');
    } catch (const std::bad_alloc&) {
        Progress.Abort();
        return 0;
    }
    try {
        Stream->SetPosition(start);
        WriteOut(Stream, Progress, out);
        Stream->SetSize(start + static_cast<int64_t>(out.size()));
    } catch (const Exception&) {
        Progress.Abort();
        return 0;
    }
    if (Progress.Aborted())
        return 0;
    Progress.Report(100);
    return count + (insert ? 1 : 0);
}

}  // namespace Giffilter
