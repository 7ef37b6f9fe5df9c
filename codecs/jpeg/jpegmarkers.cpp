// JPEG work at the level of marker segments, without decoding: replacing the IPTC or EXIF
// segment, estimating the quality from the quantization tables, measuring the data length.
#include <cmath>
#include <cstring>
#include <memory>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeginject.h"
#include "core/iptclist.h"
#include "core/streams.h"
#include "platform/stream.h"

namespace Jpegfilt {

namespace {

// The example tables of the JPEG standard (luminance, chrominance), in natural order.
constexpr int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Natural position of each coefficient in the zig-zag order DQT segments use.
constexpr int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Byte reader over a stream with a read-ahead buffer; Pos() is the stream position of the
// next byte.
class TByteReader {
public:
    explicit TByteReader(TStream* S) : FStream(S), FPos(S->GetPosition()), FBuf(new uint8_t[kSize]) {}
    bool Get(int& B)
    {
        if (FAt == FLen && !Fill())
            return false;
        B = FBuf[FAt++];
        return true;
    }
    // Up to N bytes into Dest (nullptr skips them); answers how many.
    int64_t Take(uint8_t* Dest, int64_t N)
    {
        int64_t done = 0;
        while (done < N) {
            if (FAt == FLen && !Fill())
                break;
            const int64_t k = std::min<int64_t>(N - done, FLen - FAt);
            if (Dest)
                std::memcpy(Dest + done, FBuf.get() + FAt, static_cast<size_t>(k));
            FAt += k;
            done += k;
        }
        return done;
    }
    int64_t Pos() const { return FPos - (FLen - FAt); }

private:
    static constexpr int64_t kSize = 65536;
    bool Fill()
    {
        int64_t n = 0;
        try {
            n = FStream->Read(FBuf.get(), kSize);
        } catch (...) {
            n = 0;
        }
        if (n <= 0)
            return false;
        FPos += n;
        FLen = n;
        FAt = 0;
        return true;
    }
    TStream* FStream;
    int64_t FPos;
    std::unique_ptr<uint8_t[]> FBuf;
    int64_t FLen = 0, FAt = 0;
};

class TByteWriter {
public:
    explicit TByteWriter(TStream* S) : FStream(S) {}
    ~TByteWriter()
    {
        try {
            Flush();
        } catch (...) {
        }
    }
    void Put(const uint8_t* P, int64_t N)
    {
        FBuf.insert(FBuf.end(), P, P + N);
        if (FBuf.size() >= 65536)
            Flush();
    }
    void Put(int B)
    {
        const uint8_t b = static_cast<uint8_t>(B);
        Put(&b, 1);
    }
    bool Flush()
    {
        if (!FBuf.empty()) {
            FStream->WriteBuffer(FBuf.data(), static_cast<int64_t>(FBuf.size()));
            FBuf.clear();
        }
        return true;
    }

private:
    TStream* FStream;
    std::vector<uint8_t> FBuf;
};

}  // namespace

bool KXJpegInjectSegment(TStream* Source, TStream* Target, uint8_t Code, const std::vector<uint8_t>& Payload,
                         TProgressRec& Progress)
{
    if (!Source || !Target)
        return false;
    if (Payload.size() > 65533)
        return false;  // cannot be one segment
    const int64_t start = Source->GetPosition();
    const int64_t span = Source->GetSize() - start;
    const double factor = span > 0 ? 100.0 / static_cast<double>(span) : 0;
    int last = -1;
    TByteReader in(Source);
    TByteWriter out(Target);
    bool written = false, failed = false, app1Seen = false;
    auto writeNew = [&] {
        if (written)
            return;
        written = true;
        if (Payload.empty())
            return;
        const int len = static_cast<int>(Payload.size()) + 2;
        const uint8_t head[4] = {0xFF, Code, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
        out.Put(head, 4);
        out.Put(Payload.data(), static_cast<int64_t>(Payload.size()));
    };
    // Copies (or with Skip drops) the segment whose marker was just read; false at the end
    // of the data or on a bad length.
    auto segment = [&](int Marker, bool Skip) {
        int hi, lo;
        if (!in.Get(hi) || !in.Get(lo))
            return false;
        const int len = (hi << 8) | lo;
        if (len < 2) {
            failed = true;
            return false;
        }
        std::vector<uint8_t> body(static_cast<size_t>(len - 2));
        if (in.Take(body.data(), len - 2) != len - 2)
            return false;
        if (!Skip) {
            const uint8_t head[4] = {0xFF, static_cast<uint8_t>(Marker), static_cast<uint8_t>(hi),
                                     static_cast<uint8_t>(lo)};
            out.Put(head, 4);
            out.Put(body.data(), static_cast<int64_t>(body.size()));
        }
        return true;
    };
    try {
        int b;
        while (in.Get(b)) {
            if (b != 0xFF) {
                out.Put(b);
                continue;
            }
            int code;
            if (!in.Get(code))
                break;
            if (code == 0 || code == 1 || (code >= 208 && code <= 216)) {
                out.Put(0xFF);
                out.Put(code);
            } else if ((code >= 2 && code <= 191) || code == 255) {
                failed = true;
                break;
            } else if (code == 217) {
                out.Put(0xFF);
                out.Put(0xD9);
                uint8_t chunk[65536];
                for (int64_t n; (n = in.Take(chunk, sizeof chunk)) > 0;)
                    out.Put(chunk, n);
                break;
            } else if (code == Code) {
                // The old segment of the kind goes wherever it stood; the new one is
                // written at the first.
                if (!segment(code, true))
                    break;
                writeNew();
            } else if (code == 225) {
                // The first APP1 stays, later ones go; the new segment follows.
                if (!segment(code, app1Seen))
                    break;
                app1Seen = true;
                writeNew();
            } else {
                if (!segment(code, false))
                    break;
                if (code == 224)
                    writeNew();
            }
            const int pct = static_cast<int>(static_cast<double>(in.Pos() - start) * factor);
            if (pct != last) {
                last = pct;
                if (Progress.OnProgress)
                    Progress.OnProgress(Progress.Sender, pct);
            }
        }
        out.Flush();
    } catch (...) {
        return false;  // the target could not be written
    }
    return written && !failed;
}

bool KXJpegInjectIPTC(TStream* Source, TStream* Target, TKXIPTCInfoList* List, TProgressRec& Progress)
{
    const std::vector<uint8_t> payload = List ? List->SaveToStandardBuffer(true) : std::vector<uint8_t>();
    return KXJpegInjectSegment(Source, Target, 237, payload, Progress);
}

std::vector<int> KXGetJpegQuality(TStream* Stream)
{
    std::vector<int> q;
    if (!Stream)
        return q;
    TByteReader in(Stream);
    int b;
    while (in.Get(b)) {
        if (b != 0xFF)
            continue;
        int code;
        if (!in.Get(code))
            break;
        if (code == 217)
            break;
        const bool skip = (code >= 192 && code <= 207) || code == 218 || (code >= 220 && code <= 254);
        if (!skip && code != 219)
            continue;
        int hi, lo;
        if (!in.Get(hi) || !in.Get(lo))
            break;
        const int len = (hi << 8) | lo;
        if (len < 2)
            break;
        if (code != 219) {
            if (in.Take(nullptr, len - 2) != len - 2)
                break;
            continue;
        }
        // Each table of the segment. libjpeg writes one table per segment, so every DQT
        // segment counts, not only the first.
        int64_t left = len - 2;
        while (left > 0) {
            if (q.size() >= 15)
                return q;
            int pq;
            if (!in.Get(pq))
                return q;
            --left;
            const int size = (pq >> 4) == 0 ? 1 : 2;
            if (left < 64 * size)
                return q;
            int values[64];
            for (int k = 0; k < 64; ++k) {
                int v = 0, x;
                for (int s = 0; s < size; ++s) {
                    if (!in.Get(x))
                        return q;
                    v = (v << 8) | x;
                }
                values[k] = v;
            }
            left -= 64 * size;
            const int table = pq & 15;
            if (table > 1)
                continue;
            const int* ref = table == 0 ? kLuminance : kChrominance;
            double sum = 0;
            bool allOne = true;
            for (int k = 0; k < 64; ++k) {
                sum += values[k] * 100.0 / ref[kZigZag[k]];
                allOne = allOne && values[k] == 1;
            }
            const double mean = sum / 64;
            const double quality = allOne ? 100 : mean > 100 ? 5000 / mean : (200 - mean) / 2;
            q.push_back(static_cast<int>(std::lround(quality)));
        }
    }
    return q;
}

int64_t KXGetJpegLength(TStream* Stream)
{
    if (!Stream)
        return 0;
    const int64_t start = Stream->GetPosition();
    TByteReader in(Stream);
    int b;
    while (in.Get(b)) {
        if (b != 0xFF)
            continue;
        int code;
        if (!in.Get(code) || code == 217)
            break;
        if ((code >= 192 && code <= 207) || (code >= 218 && code <= 254)) {
            int hi, lo;
            if (!in.Get(hi) || !in.Get(lo))
                break;
            const int len = (hi << 8) | lo;
            if (len < 2 || in.Take(nullptr, len - 2) != len - 2)
                break;
        }
    }
    const int64_t end = in.Pos();
    Stream->SetPosition(start);
    return end - start;
}

}  // namespace Jpegfilt
