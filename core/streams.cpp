// Buffered read and write streams, the memory-block and counting streams, and the
// length-prefixed string routines.
#include "core/streams.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/exceptions.h"

namespace {

// Used when a caller passes no usable buffer size.
constexpr int32_t kDefaultBufSize = 4096;
// Strings from streams of unknown size are read in pieces of this many bytes, so a
// lying length costs no more memory than the bytes that really arrive.
constexpr int64_t kStringChunk = int64_t(1) << 20;

// Positions saturate instead of wrapping: a position past either end reads nothing.
int64_t SatAdd(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

int64_t SatSub(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? INT64_MAX : INT64_MIN;
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------

TKXBufferedReadStream::TKXBufferedReadStream(TStream* Stream, int32_t BufSize) : FStream(Stream)
{
    if (FStream) {
        FStreamSize = std::max<int64_t>(0, FStream->GetSize());
        FPosition = FStream->GetPosition();
    }
    AllocBufferSize(BufSize);
}

TKXBufferedReadStream::~TKXBufferedReadStream() = default;

void TKXBufferedReadStream::AllocBufferSize(int32_t n)
{
    if (n <= 0)
        n = kDefaultBufSize;
    // Allocate before letting go of the old block, so a failure leaves a usable stream.
    FBuffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(n));
    FBufSize = n;
    LoadData();
}

void TKXBufferedReadStream::LoadData()
{
    FBufPos = 0;
    FBufLen = 0;
    if (!FStream || FPosition < 0 || FPosition >= FStreamSize)
        return;
    if (FStream->Seek(FPosition, soBeginning) != FPosition)
        return;
    const int64_t got = FStream->Read(FBuffer.get(), FBufSize);
    // A wrapped stream that claims more than it was asked for is not believed.
    FBufLen = static_cast<int32_t>(std::clamp<int64_t>(got, 0, FBufSize));
}

int64_t TKXBufferedReadStream::Read(void* Buffer, int64_t Count)
{
    if (Count <= 0)
        return 0;
    auto* dst = static_cast<uint8_t*>(Buffer);
    // The byte-at-a-time path the codecs live on.
    if (Count == 1 && FBufPos < FBufLen && FPosition < FStreamSize) {
        *dst = FBuffer[FBufPos++];
        ++FPosition;
        return 1;
    }
    if (Count > FBufSize && FPosition >= 0 && FPosition < FStreamSize) {
        // Grow to the request, but never past the bytes that exist: a huge count
        // from a damaged file must not become a huge allocation.
        const int64_t want = std::min({Count, FStreamSize - FPosition, int64_t(INT32_MAX)});
        if (want > FBufSize)
            AllocBufferSize(static_cast<int32_t>(want));
    }
    int64_t done = 0;
    while (done < Count && FPosition < FStreamSize) {
        if (FBufPos >= FBufLen) {
            LoadData();
            if (FBufLen == 0)
                break;
        }
        const int64_t n = std::min({Count - done, int64_t(FBufLen - FBufPos), FStreamSize - FPosition});
        std::memcpy(dst + done, FBuffer.get() + FBufPos, static_cast<size_t>(n));
        FBufPos += static_cast<int32_t>(n);
        FPosition += n;
        done += n;
    }
    return done;
}

int64_t TKXBufferedReadStream::Write(const void*, int64_t)
{
    throw Exception("TKXBufferedReadStream cannot write!");
}

int64_t TKXBufferedReadStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    int64_t target;
    switch (Origin) {
    case soBeginning: target = Offset; break;
    case soCurrent: target = SatAdd(FPosition, Offset); break;
    // This stream counts back from the end.
    case soEnd: target = SatSub(FStreamSize, Offset); break;
    default: target = FPosition; break;
    }
    // Staying put keeps the buffer, so asking for the position costs nothing.
    if (target != FPosition) {
        FPosition = target;
        LoadData();
    }
    return FPosition;
}

// ---------------------------------------------------------------------------

TKXBufferedWriteStream::TKXBufferedWriteStream(TStream* Stream, int32_t BufSize)
    : FStream(Stream), FBufSize(BufSize > 0 ? BufSize : kDefaultBufSize)
{
    FBuffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(FBufSize));
}

TKXBufferedWriteStream::~TKXBufferedWriteStream()
{
    try {
        Flush();
    } catch (...) {
        // Nobody can hear a failure here; a caller who cares calls FlushData first.
    }
}

int64_t TKXBufferedWriteStream::Flush()
{
    if (FUsed <= 0)
        return 0;
    const int64_t pending = FUsed;
    FUsed = 0;
    const int64_t taken = FStream ? std::clamp<int64_t>(FStream->Write(FBuffer.get(), pending), 0, pending) : 0;
    // Bytes are lost: whatever follows would land in the wrong place.
    if (taken < pending)
        FFailed = true;
    return taken;
}

void TKXBufferedWriteStream::FlushData()
{
    Flush();
}

int64_t TKXBufferedWriteStream::Write(const void* Buffer, int64_t Count)
{
    if (Count <= 0 || FFailed)
        return 0;
    const auto* src = static_cast<const uint8_t*>(Buffer);
    int64_t done = 0;
    // Bytes in the buffer that earlier calls put there.
    int64_t earlier = FUsed;
    while (done < Count) {
        const int64_t n = std::min<int64_t>(Count - done, FBufSize - FUsed);
        std::memcpy(FBuffer.get() + FUsed, src + done, static_cast<size_t>(n));
        FUsed += static_cast<int32_t>(n);
        done += n;
        if (FUsed == FBufSize) {
            const int64_t pending = FUsed;
            const int64_t taken = Flush();
            if (taken < pending) {
                // Count only this call's bytes that reached the wrapped stream.
                const int64_t before = done - (pending - earlier);
                return before + std::max<int64_t>(0, taken - earlier);
            }
            earlier = 0;
        }
    }
    return Count;
}

int64_t TKXBufferedWriteStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    FlushData();
    return FStream ? FStream->Seek(Offset, Origin) : 0;
}

int64_t TKXBufferedWriteStream::Read(void*, int64_t)
{
    throw Exception("TKXBufferedWriteStream cannot read!");
}

// ---------------------------------------------------------------------------

TKXMemStream::TKXMemStream(void* Buffer, int64_t Size)
{
    SetPointer(Buffer, Buffer && Size > 0 ? Size : 0);
}

void TKXMemStream::SetSize(int64_t) {}

int64_t TKXMemStream::Write(const void*, int64_t)
{
    return 0;
}

// ---------------------------------------------------------------------------

void TNulStream::MoveTo(int64_t Pos)
{
    FPosition = Pos;
    if (FPosition >= FSize)
        FSize = FPosition;
}

int64_t TNulStream::Read(void*, int64_t Count)
{
    if (Count <= 0)
        return 0;
    MoveTo(SatAdd(FPosition, Count));
    return Count;
}

int64_t TNulStream::Write(const void*, int64_t Count)
{
    if (Count <= 0)
        return 0;
    MoveTo(SatAdd(FPosition, Count));
    return Count;
}

int64_t TNulStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    switch (Origin) {
    case soBeginning: MoveTo(Offset); break;
    case soCurrent: MoveTo(SatAdd(FPosition, Offset)); break;
    case soEnd: FPosition = SatSub(FSize, Offset); break;
    default: break;
    }
    return FPosition;
}

// ---------------------------------------------------------------------------

namespace Kxcoreutils {

void KXWriteInt32LE(TStream* Stream, int32_t Value)
{
    const auto u = static_cast<uint32_t>(Value);
    const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    Stream->WriteBuffer(b, 4);
}

int32_t KXReadInt32LE(TStream* Stream)
{
    // Zeroed: a stream that reports bytes without delivering them yields 0, not garbage.
    uint8_t b[4] = {};
    Stream->ReadBuffer(b, 4);
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                uint32_t(b[3]) << 24);
}

int64_t KXStreamBytesLeft(TStream* Stream)
{
    const int64_t size = Stream->GetSize();
    const int64_t pos = Stream->GetPosition();
    if (size < 0 || pos < 0)
        return -1;
    return pos >= size ? 0 : size - pos;
}

void SaveStringToStream(TStream* Stream, const std::string& S)
{
    if (S.size() > size_t(INT32_MAX))
        throw EWriteError("String too long for the stream form");
    KXWriteInt32LE(Stream, static_cast<int32_t>(S.size()));
    Stream->WriteBuffer(S.data(), static_cast<int64_t>(S.size()));
}

void LoadStringFromStream(TStream* Stream, std::string& S)
{
    const int32_t n = KXReadInt32LE(Stream);
    if (n < 0)
        throw EReadError("Negative string length in stream");
    const int64_t left = KXStreamBytesLeft(Stream);
    if (left >= 0 && n > left)
        throw EReadError("String length beyond the end of the stream");
    std::string tmp;
    if (left >= 0) {
        tmp.resize(static_cast<size_t>(n));
        Stream->ReadBuffer(tmp.data(), n);
    } else {
        while (static_cast<int64_t>(tmp.size()) < n) {
            const size_t old = tmp.size();
            const int64_t chunk = std::min<int64_t>(n - static_cast<int64_t>(old), kStringChunk);
            tmp.resize(old + static_cast<size_t>(chunk));
            Stream->ReadBuffer(tmp.data() + old, chunk);
        }
    }
    S = std::move(tmp);
}

void SaveStringListToStream(TStream* Stream, const std::vector<std::string>& List)
{
    if (List.size() > size_t(INT32_MAX))
        throw EWriteError("String list too long for the stream form");
    KXWriteInt32LE(Stream, static_cast<int32_t>(List.size()));
    for (const std::string& s : List)
        SaveStringToStream(Stream, s);
}

void LoadStringListFromStream(TStream* Stream, std::vector<std::string>& List)
{
    const int32_t c = KXReadInt32LE(Stream);
    if (c < 0)
        throw EReadError("Negative string count in stream");
    // Every string takes at least its four length bytes.
    const int64_t left = KXStreamBytesLeft(Stream);
    if (left >= 0 && c > left / 4)
        throw EReadError("String count beyond the end of the stream");
    std::vector<std::string> tmp;
    for (int32_t i = 0; i < c; ++i) {
        std::string s;
        LoadStringFromStream(Stream, s);
        tmp.push_back(std::move(s));
    }
    List = std::move(tmp);
}

}  // namespace Kxcoreutils
