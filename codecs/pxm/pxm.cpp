// PBM/PGM/PPM reader and writer.
#include "codecs/pxm/pxm.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/codecimage.h"
#include "codecs/convertcolor.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "core/coreutils.h"
#include "core/kxview.h"
#include "core/streams.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace pxmimpl {

constexpr int64_t kPxmMaxHeader = 65536;  // header bytes, comments included
constexpr size_t kPxmMaxDigits = 10;

bool PxmAlnum(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Bytes of the stream through a buffer, counted from the start.
class TPxmSource {
public:
    explicit TPxmSource(TStream* Stream) : FReader(Stream, 8192) {}
    // False at the end of the stream.
    bool Next(uint8_t& b) { return Read(&b, 1); }
    bool Read(uint8_t* Dest, size_t N) { return ReadSome(Dest, N) == N; }
    // Up to N bytes; fewer only at the end of the stream.
    size_t ReadSome(uint8_t* Dest, size_t N)
    {
        const int64_t got = std::max<int64_t>(0, FReader.Read(Dest, static_cast<int64_t>(N)));
        FCount += got;
        return static_cast<size_t>(got);
    }
    int64_t Count() const { return FCount; }

private:
    TKXBufferedReadStream FReader;
    int64_t FCount = 0;
};

// The next token: "#" and the trimmed comment, or a run of letters and digits (the byte
// ending it is consumed); empty at the end of the stream. Limit bounds the bytes read
// from the source's start (header reading); past it the token is empty.
std::string PxmToken(TPxmSource& Src, int64_t Limit = INT64_MAX)
{
    uint8_t c = 0;
    do {
        if (Src.Count() >= Limit || !Src.Next(c))
            return {};
    } while (!PxmAlnum(c) && c != '#');
    std::string t(1, static_cast<char>(c));
    if (c == '#') {
        while (Src.Count() < Limit && Src.Next(c) && c != '\r' && c != '\n')
            if (t.size() < static_cast<size_t>(kPxmMaxHeader))
                t += static_cast<char>(c);
        const size_t b = t.find_first_not_of(" \t", 1);
        const size_t e = t.find_last_not_of(" \t");
        return b == std::string::npos ? std::string("#") : "#" + t.substr(b, e - b + 1);
    }
    while (Src.Count() < Limit && Src.Next(c) && PxmAlnum(c)) {
        if (t.size() > kPxmMaxDigits)
            return {};
        t += static_cast<char>(c);
    }
    return t.size() > kPxmMaxDigits ? std::string() : t;
}

// A decimal number of at most 10 digits; Default otherwise.
int64_t PxmNumber(const std::string& t, int64_t Default)
{
    if (t.empty() || t.size() > kPxmMaxDigits)
        return Default;
    int64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return Default;
        v = v * 10 + (c - '0');
    }
    return v;
}

struct TPxmHeader {
    int Magic = 0;  // 1..6, 0 none
    int64_t Width = -1, Height = -1, Max = -1;
    std::vector<std::string> Comments;
    bool Complete = false;
};

// Reads the header tokens (at most MaxTokens, comments included, within 64 KiB).
TPxmHeader ReadPxmHeader(TPxmSource& Src, int MaxTokens)
{
    TPxmHeader h;
    int field = 0;  // 0 magic, 1 width, 2 height, 3 maximum
    for (int n = 0; n < MaxTokens; ++n) {
        const std::string t = PxmToken(Src, kPxmMaxHeader);
        if (t.empty())
            return h;
        if (t[0] == '#') {
            h.Comments.push_back(t.substr(1));
            continue;
        }
        switch (field++) {
        case 0:
            if (t.size() != 2 || t[0] != 'P' || t[1] < '1' || t[1] > '6')
                return h;
            h.Magic = t[1] - '0';
            break;
        case 1: h.Width = PxmNumber(t, -1); break;
        case 2:
            h.Height = PxmNumber(t, -1);
            if (h.Magic == 1 || h.Magic == 4) {
                h.Max = 1;
                h.Complete = true;
                return h;
            }
            break;
        default:
            h.Max = PxmNumber(t, -1);
            h.Complete = true;
            return h;
        }
    }
    return h;
}

// A sample scaled from 0..Max to 0..255: Trunc(v x 255 / Max), samples above Max clamped.
uint8_t PxmScale8(int64_t v, int64_t Max)
{
    v = std::min(v, Max);
    return static_cast<uint8_t>(Max == 255 ? v : v * 255 / Max);
}

}  // namespace pxmimpl

namespace Bmpfilt {

bool TryPXM(TStream* Stream)
{
    using namespace pxmimpl;
    if (!Stream)
        return false;
    const int64_t p = Stream->GetPosition();
    bool yes = false;
    try {
        TPxmSource src(Stream);
        const TPxmHeader h = ReadPxmHeader(src, 501);
        // The header must end within 64 KiB, its maximum included.
        yes = h.Complete && h.Width > 0 && h.Height > 0;
    } catch (...) {
        yes = false;
    }
    Stream->SetPosition(p);
    return yes;
}

void PXMReadStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
    using namespace pxmimpl;
    if (!Stream || (!Bitmap && !Preview)) {
        Progress.Abort();
        return;
    }
    Params.PXM_COMMENTS.clear();
    const int64_t streamBytes = Kxcoreutils::KXStreamBytesLeft(Stream);
    TPxmSource src(Stream);
    TPxmHeader h = ReadPxmHeader(src, INT32_MAX);
    Params.PXM_COMMENTS = h.Comments;
    // Whether the stream ended where the source stands: what was still to come is cut away.
    auto ended = [&] {
        uint8_t b = 0;
        return streamBytes >= 0 ? src.Count() >= streamBytes : !src.Next(b);
    };
    if (!h.Complete && h.Magic != 0 && ended()) {
        Progress.Refuse(Kestrixio::kxCutShort);
        return;
    }
    if (h.Complete && h.Width > 0 && h.Height > 0 && (h.Width > INT32_MAX || h.Height > INT32_MAX)) {
        Progress.Refuse(Kestrixio::KXOverPixelLimit(h.Width, h.Height));
        return;
    }
    if (!h.Complete || h.Width <= 0 || h.Height <= 0 || h.Width > INT32_MAX || h.Height > INT32_MAX || h.Max < 1 ||
        h.Max > 65535) {
        Progress.Abort();
        return;
    }
    const int w = static_cast<int>(h.Width), ht = static_cast<int>(h.Height);
    const int64_t maxv = h.Max;
    Params.FreeColorMap();
    Params.WIDTH = w;
    Params.HEIGHT = ht;
    // Plain fields: the I/O component decides whether the view takes them.
    Params.DPIX = gDefaultDPIX;
    Params.DPIY = gDefaultDPIY;
    const bool bits1 = h.Magic == 1 || h.Magic == 4;
    const bool colour = h.Magic == 3 || h.Magic == 6;
    Params.BITSPERSAMPLE = bits1 ? 1 : (h.Magic == 6 && maxv > 255) ? 16 : 8;
    Params.SAMPLESPERPIXEL = colour ? 3 : 1;
    Progress.Per = 100.0 / ht;
    if (Preview)
        return;
    const bool wide = maxv > 255;  // two big-endian bytes a binary sample
    const bool native48 = h.Magic == 6 && wide && Params.ISNATIVEPIXELFORMAT;
    const TKXPixelFormat pf = bits1 ? kx1g : native48 ? kx48RGB : kx24RGB;
    const int samples = colour ? 3 : 1;
    // The least data that could give every row: a byte for 8 pixels of a bit row, each
    // sample's bytes, or as text a character a pixel (P1) and a digit and a blank a sample.
    const int64_t pixels = int64_t(w) * ht;
    const int64_t dataBytes = streamBytes < 0 ? -1 : streamBytes - src.Count();
    int64_t least = 0;
    if (pixels <= kxgMaxImagePixels) {
        switch (h.Magic) {
        case 1: least = pixels; break;
        case 4: least = int64_t(ht) * ((w + 7) / 8); break;
        case 2:
        case 3: least = 2 * pixels * samples - 1; break;
        default: least = pixels * samples * (wide ? 2 : 1); break;
        }
    }
    if (!Kestrixio::KXDataCanFill(least, dataBytes, Kestrixio::kxUncodedExpansion)) {
        Progress.Refuse(Kestrixio::kxCutShort);
        return;
    }
    if (!Kestrixio::KXCodecAllocate(Bitmap, w, ht, pf, Progress))
        return;
    if (bits1) {
        Bitmap->SetPalette(0, TRGB{0, 0, 0});
        Bitmap->SetPalette(1, TRGB{255, 255, 255});
    }
    const int rowBytes1 = (w + 7) / 8;
    std::vector<uint8_t> buf;
    if (h.Magic >= 5)
        buf.resize(static_cast<size_t>(w) * samples * (wide ? 2 : 1));
    for (int y = 0; y < ht; ++y) {
        uint8_t* row = Bitmap->GetScanLine(y);
        bool ok = true;
        bool reached = false;  // a row cut short still holds the pixels read before the cut
        switch (h.Magic) {
        case 1: {
            std::fill_n(row, rowBytes1, uint8_t(0));
            int x = 0;
            while (x < w) {
                uint8_t c = 0;
                if (!src.Next(c)) {
                    ok = false;
                    break;
                }
                if (c == '0')
                    row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));  // 0 is white
                if (c == '0' || c == '1')
                    ++x;
            }
            reached = x > 0;
            break;
        }
        case 2:
        case 3: {
            TRGB* px = reinterpret_cast<TRGB*>(row);
            for (int x = 0; x < w && ok; ++x) {
                uint8_t v[3];
                for (int s = 0; s < samples && ok; ++s) {
                    std::string t = PxmToken(src);
                    while (!t.empty() && t[0] == '#')
                        t = PxmToken(src);  // comments between samples
                    ok = !t.empty();
                    v[s] = PxmScale8(PxmNumber(t, 0), maxv);
                }
                if (ok) {
                    px[x] = colour ? TRGB{v[2], v[1], v[0]} : TRGB{v[0], v[0], v[0]};
                    reached = true;
                }
            }
            break;
        }
        case 4: {
            // PBM 1 is black. A row cut short is inverted as the others, so its bytes never
            // read come out white, as do the rows never reached.
            const size_t got = src.ReadSome(row, static_cast<size_t>(rowBytes1));
            ok = got == static_cast<size_t>(rowBytes1);
            reached = got > 0;
            std::fill(row + got, row + rowBytes1, uint8_t(0));
            for (int i = 0; i < rowBytes1; ++i)
                row[i] = static_cast<uint8_t>(~row[i]);
            if (!ok)
                for (int r = y + 1; r < ht; ++r)
                    std::fill_n(Bitmap->GetScanLine(r), rowBytes1, uint8_t(0xFF));
            break;
        }
        default: {
            ok = src.Read(buf.data(), buf.size());
            if (!ok)
                break;
            const int n = w * samples;
            auto sample = [&](int i) -> int64_t {
                return wide ? (int64_t(buf[2 * i]) << 8 | buf[2 * i + 1]) : int64_t(buf[i]);
            };
            if (native48) {
                uint16_t* d = reinterpret_cast<uint16_t*>(row);
                for (int i = 0; i < n; ++i)
                    d[i] = static_cast<uint16_t>(std::min(sample(i), maxv) * 65535 / maxv);
            } else if (colour) {
                TRGB* px = reinterpret_cast<TRGB*>(row);
                for (int x = 0; x < w; ++x)
                    px[x] = TRGB{PxmScale8(sample(3 * x + 2), maxv), PxmScale8(sample(3 * x + 1), maxv),
                                 PxmScale8(sample(3 * x), maxv)};
            } else {
                TRGB* px = reinterpret_cast<TRGB*>(row);
                for (int x = 0; x < w; ++x) {
                    const uint8_t g = PxmScale8(sample(x), maxv);
                    px[x] = TRGB{g, g, g};
                }
            }
            break;
        }
        }
        if (!ok) {
            // The stream ended (the rows read stay), or a text sample is no number.
            if (reached)
                Progress.Wrote(y + 1);
            Kestrixio::KXStopRead(Progress, ended());
            return;
        }
        Progress.Wrote(y + 1);
        if (!Progress.Continue(y + 1))
            return;
    }
}

void PXMWriteStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    using namespace pxmimpl;
    if (!Stream || !Bitmap || Bitmap->GetWidth() < 1 || Bitmap->GetHeight() < 1) {
        Progress.Abort();
        return;
    }
    std::atomic<bool> localAbort{false};
    std::atomic<bool>& aborting = Progress.Aborting ? *Progress.Aborting : localAbort;
    TKXBitmap* src = Bitmap;
    std::unique_ptr<TKXBitmap> copy;
    auto convert = [&](TKXPixelFormat pf) { src = Kestrixio::KXCodecConvertedCopy(src, pf, copy); };
    const int bps = Params.BITSPERSAMPLE, spp = Params.SAMPLESPERPIXEL;
    TKXPixelFormat pf = src->GetPixelFormat();
    // The first case that applies.
    enum { kP4, kP5, kP6x16From24, kP6x16, kP6 } kind;
    if ((bps == 1 && spp == 1) || pf == kx1g) {
        kind = kP4;
        if (pf != kx1g)
            convert(kx1g);
    } else if (bps == 8 && spp == 1) {
        kind = kP5;
        if (pf != kx24RGB)
            convert(kx24RGB);
    } else if (bps == 16 && spp == 3 && pf == kx24RGB) {
        kind = kP6x16From24;
    } else if (pf == kx48RGB) {
        kind = kP6x16;
    } else {
        kind = kP6;
        if (pf != kx24RGB)
            convert(kx24RGB);
    }
    const int w = src->GetWidth(), h = src->GetHeight();
    const char magic = kind == kP4 ? '4' : kind == kP5 ? '5' : '6';
    std::string head = std::string("P") + magic + " ";
    for (const std::string& c : Params.PXM_COMMENTS) {
        std::string line = c;
        // A control character would end the comment line early and break the header.
        for (char& ch : line)
            if (static_cast<unsigned char>(ch) < 32 || ch == 127)
                ch = ' ';
        head += "\n# " + line + "\n";
    }
    head += std::to_string(w) + " " + std::to_string(h);
    if (kind == kP5)
        head += " 255";
    else if (kind != kP4)
        head += (kind == kP6) ? " 255" : " 65535";
    head += "\n";
    Kxcoreutils::SafeStreamWrite(Stream, aborting, head.data(), static_cast<int64_t>(head.size()));

    const bool invert = kind == kP4 && src->GetPalette(0).r + src->GetPalette(0).g + src->GetPalette(0).b >
                                           src->GetPalette(1).r + src->GetPalette(1).g + src->GetPalette(1).b;
    const int64_t outLen = kind == kP4 ? (w + 7) / 8
                           : kind == kP5 ? w
                           : kind == kP6 ? int64_t(w) * 3
                                         : int64_t(w) * 6;
    std::vector<uint8_t> out(static_cast<size_t>(outLen));
    Progress.Per = 100.0 / h;
    for (int y = 0; y < h && !aborting; ++y) {
        const uint8_t* s = src->GetScanLine(y);
        switch (kind) {
        case kP4:
            // PBM 1 is black; the image's bit 1 is its second palette colour.
            for (int64_t i = 0; i < outLen; ++i)
                out[i] = invert ? s[i] : static_cast<uint8_t>(~s[i]);
            if (w % 8)
                out[outLen - 1] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
            break;
        case kP5:
            Kestrixio::KXDefaultConvertColorFunction(const_cast<uint8_t*>(s), kxcmsBGR, out.data(), kxcmsGray8, w,
                                                     &Params);
            break;
        case kP6x16From24:
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const uint16_t v = static_cast<uint16_t>(s[3 * x + 2 - c] * 257);
                    out[6 * x + 2 * c] = static_cast<uint8_t>(v >> 8);
                    out[6 * x + 2 * c + 1] = static_cast<uint8_t>(v);
                }
            break;
        case kP6x16: {
            const uint16_t* p = reinterpret_cast<const uint16_t*>(s);
            for (int i = 0; i < 3 * w; ++i) {
                out[2 * i] = static_cast<uint8_t>(p[i] >> 8);
                out[2 * i + 1] = static_cast<uint8_t>(p[i]);
            }
            break;
        }
        case kP6:
            for (int x = 0; x < w; ++x) {
                out[3 * x] = s[3 * x + 2];
                out[3 * x + 1] = s[3 * x + 1];
                out[3 * x + 2] = s[3 * x];
            }
            break;
        }
        Kxcoreutils::SafeStreamWrite(Stream, aborting, out.data(), outLen);
        Progress.Report(y + 1);
    }
}

}  // namespace Bmpfilt
