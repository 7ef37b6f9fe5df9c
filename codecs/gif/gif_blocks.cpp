// One pass over a GIF's block structure: where each extension and image lies, whether it
// is whole, and (for the reader) the comments and each frame's graphic control data.
#include "codecs/gif/gif_blocks.h"

#include <algorithm>
#include <cstring>

#include "platform/stream.h"

namespace Giffilter {

namespace {

// Reads the stream through a 64 KiB window; skips inside the window cost nothing and
// longer ones seek.
class TBlockReader {
public:
    TBlockReader(TStream* Stream, int64_t Pos, int64_t Size) : FStream(Stream), FPos(Pos), FSize(Size) {}

    int64_t Pos() const { return FPos; }
    bool AtEnd() const { return FPos >= FSize; }

    // The next byte, or -1 at the end.
    int Byte()
    {
        if (FPos >= FSize)
            return -1;
        if (!Fill())
            return -1;
        return FBuf[static_cast<size_t>(FPos++ - FBufStart)];
    }

    // Up to Count bytes into Out; how many were there.
    int64_t Read(uint8_t* Out, int64_t Count)
    {
        int64_t done = 0;
        while (done < Count && FPos < FSize) {
            if (!Fill())
                break;
            const int64_t avail = FBufStart + static_cast<int64_t>(FBufLen) - FPos;
            const int64_t n = std::min(avail, Count - done);
            std::memcpy(Out + done, FBuf.data() + (FPos - FBufStart), static_cast<size_t>(n));
            FPos += n;
            done += n;
        }
        return done;
    }

    // Moves on Count bytes; false when that passes the end (the position is then the end).
    bool Skip(int64_t Count)
    {
        if (Count > FSize - FPos) {
            FPos = FSize;
            return false;
        }
        FPos += Count;
        return true;
    }

private:
    bool Fill()
    {
        if (FPos >= FBufStart && FPos < FBufStart + static_cast<int64_t>(FBufLen))
            return true;
        FStream->SetPosition(FPos);
        const int64_t want = std::min<int64_t>(kWindow, FSize - FPos);
        FBuf.resize(kWindow);
        const int64_t got = want > 0 ? FStream->Read(FBuf.data(), want) : 0;
        FBufStart = FPos;
        FBufLen = got > 0 ? static_cast<size_t>(got) : 0;
        if (FBufLen == 0) {
            FSize = FPos;  // the stream gave less than its size promised
            return false;
        }
        return true;
    }

    static constexpr int64_t kWindow = 65536;
    TStream* FStream;
    int64_t FPos;
    int64_t FSize;
    std::vector<uint8_t> FBuf;
    int64_t FBufStart = 0;
    size_t FBufLen = 0;
};

// Sub-blocks up to and including the 0 terminator; OnBlock(data, length) sees each one's
// bytes when given. False when a sub-block or the terminator lies past the end.
template <typename Fn>
bool WalkSubBlocks(TBlockReader& R, Fn&& OnBlock)
{
    uint8_t buf[255];
    for (;;) {
        const int len = R.Byte();
        if (len < 0)
            return false;
        if (len == 0)
            return true;
        const int64_t got = R.Read(buf, len);
        OnBlock(buf, static_cast<int>(got));
        if (got < len)
            return false;
    }
}

bool SkipSubBlocks(TBlockReader& R)
{
    for (;;) {
        const int len = R.Byte();
        if (len < 0)
            return false;
        if (len == 0)
            return true;
        if (!R.Skip(len))
            return false;
    }
}

}  // namespace

bool ScanGIFBlocks(TStream* Stream, TGIFStructure& S, bool CollectDetails)
{
    S = TGIFStructure{};
    S.Start = Stream->GetPosition();
    S.Size = Stream->GetSize();
    TBlockReader R(Stream, S.Start, S.Size);
    const int64_t got = R.Read(S.Header, 13);
    if (got < 3 || std::memcmp(S.Header, "GIF", 3) != 0) {
        S.End = R.Pos();
        Stream->SetPosition(S.End);
        return false;
    }
    S.IsGIF = true;
    S.HeaderComplete = got == 13;
    if (S.HeaderComplete && (S.Header[10] & 0x80)) {
        S.HasGlobalTable = true;
        S.GlobalBits = (S.Header[10] & 7) + 1;
        S.GlobalTable.resize(size_t(3) << S.GlobalBits);
        const int64_t n = R.Read(S.GlobalTable.data(), static_cast<int64_t>(S.GlobalTable.size()));
        if (n < static_cast<int64_t>(S.GlobalTable.size())) {
            S.GlobalTable.resize(static_cast<size_t>(n));
            S.HeaderComplete = false;
        }
    }
    S.BlocksStart = R.Pos();

    std::array<uint8_t, 4> control{};
    bool hasControl = false;
    while (!R.AtEnd()) {
        const int64_t start = R.Pos();
        const int b = R.Byte();
        if (b < 0)
            break;
        if (b == ';') {
            S.HasTrailer = true;
            break;
        }
        TGIFBlock blk;
        blk.Start = start;
        blk.Frame = S.FrameCount;
        if (b == '!') {
            blk.Kind = TGIFBlock::bkExtension;
            const int label = R.Byte();
            if (label < 0) {
                blk.End = R.Pos();
                S.Blocks.push_back(blk);
                break;
            }
            blk.Label = static_cast<uint8_t>(label);
            if (CollectDetails && label == 0xF9) {
                std::array<uint8_t, 4> data{};
                bool first = true;
                blk.Complete = WalkSubBlocks(R, [&](const uint8_t* p, int n) {
                    if (first)
                        std::memcpy(data.data(), p, static_cast<size_t>(std::min(n, 4)));
                    first = false;
                });
                // A later extension before the same image replaces an earlier one.
                control = data;
                hasControl = true;
            } else if (CollectDetails && label == 0xFE) {
                blk.Complete = WalkSubBlocks(R, [&](const uint8_t* p, int n) {
                    const size_t len = static_cast<size_t>(std::find(p, p + n, 0) - p);
                    if (len > 0)
                        S.Comments.emplace_back(reinterpret_cast<const char*>(p), len);
                });
            } else if (label == 0xFF) {
                // The application's name and code come first, in a sub-block of their own.
                bool first = true;
                blk.Complete = WalkSubBlocks(R, [&](const uint8_t* p, int n) {
                    if (first && n >= 11 &&
                        (std::memcmp(p, "NETSCAPE2.0", 11) == 0 || std::memcmp(p, "ANIMEXTS1.0", 11) == 0))
                        S.Loops = true;
                    first = false;
                });
            } else {
                blk.Complete = SkipSubBlocks(R);
            }
        } else if (b == ',') {
            blk.Kind = TGIFBlock::bkImage;
            uint8_t d[9];
            bool ok = R.Read(d, 9) == 9;
            if (ok) {
                blk.Width = GifU16(d + 4);
                blk.Height = GifU16(d + 6);
            }
            if (ok && (d[8] & 0x80))
                ok = R.Skip(int64_t(3) << ((d[8] & 7) + 1));
            ok = ok && R.Byte() >= 0;  // the minimum code size
            blk.Complete = ok && SkipSubBlocks(R);
            if (CollectDetails) {
                S.Control.push_back(hasControl ? control : std::array<uint8_t, 4>{});
                S.HasControl.push_back(hasControl);
            }
            control = {};
            hasControl = false;
            S.FrameBlock.push_back(S.Blocks.size());
            ++S.FrameCount;
        } else {
            continue;  // a byte that starts no block is passed over
        }
        blk.End = R.Pos();
        S.Blocks.push_back(blk);
    }
    S.End = R.Pos();
    Stream->SetPosition(S.End);
    return true;
}

}  // namespace Giffilter
