// zlib stream classes and helpers.
#include "codecs/zstreams.h"

#include <algorithm>
#include <climits>

namespace {

const char* const kInvalidOp = "Invalid ZStream operation!";

// zlib takes counts as 32-bit unsigned: larger transfers go in slices of this size.
constexpr int64_t kSlice = int64_t(1) << 30;

std::string ZText(int Code)
{
    switch (Code) {
    case Z_ERRNO: return "file error";
    case Z_STREAM_ERROR: return "stream error";
    case Z_DATA_ERROR: return "data error";
    case Z_MEM_ERROR: return "insufficient memory";
    case Z_BUF_ERROR: return "buffer error";
    case Z_VERSION_ERROR: return "incompatible version";
    case Z_NEED_DICT: return "need dictionary";
    default: return "zlib error " + std::to_string(Code);
    }
}

int CCheck(int Code)
{
    if (Code < 0)
        throw EZCompressionError(ZText(Code));
    return Code;
}

// Inflate also refuses Z_NEED_DICT: we never hold a dictionary, and inflate would
// answer it again on every call without moving.
int DCheck(int Code)
{
    if (Code < 0 || Code == Z_NEED_DICT)
        throw EZDecompressionError(ZText(Code));
    return Code;
}

uInt Slice(int64_t n)
{
    return static_cast<uInt>(std::min(n, kSlice));
}

}  // namespace

namespace Kxzlib {

int ZLevel(TZCompressionLevel Level)
{
    switch (Level) {
    case zcNone: return Z_NO_COMPRESSION;
    case zcFastest: return Z_BEST_SPEED;
    case zcMax: return Z_BEST_COMPRESSION;
    default: return Z_DEFAULT_COMPRESSION;
    }
}

}  // namespace Kxzlib

// ---------------------------------------------------------------------------

TCustomZStream::TCustomZStream(TStream* Strm) : FStrm(Strm), FStrmPos(0)
{
    if (!Strm)
        throw EZLibError(kInvalidOp);
    FStrmPos = Strm->GetPosition();
}

void TCustomZStream::DoProgress()
{
    if (OnProgress)
        OnProgress(this);
}

// ---------------------------------------------------------------------------

TZCompressionStream::TZCompressionStream(TStream* Dest, TZCompressionLevel CompressionLevel)
    : TCustomZStream(Dest)
{
    FZRec.next_out = FBuffer;
    FZRec.avail_out = kBufferSize;
    CCheck(deflateInit(&FZRec, Kxzlib::ZLevel(CompressionLevel)));
}

TZCompressionStream::~TZCompressionStream()
{
    if (!FFinished) {
        try {
            Finish();
        } catch (...) {
            // A destructor cannot report: owners that care call Finish first.
        }
    }
}

int64_t TZCompressionStream::Write(const void* Buffer, int64_t Count)
{
    if (FFinished)
        throw EZCompressionError(kInvalidOp);
    if (Count <= 0)
        return 0;
    if (FStrm->GetPosition() != FStrmPos)
        FStrm->SetPosition(FStrmPos);
    const uint8_t* in = static_cast<const uint8_t*>(Buffer);
    int64_t left = Count;
    while (left > 0) {
        FZRec.next_in = const_cast<Bytef*>(in);
        FZRec.avail_in = Slice(left);
        in += FZRec.avail_in;
        left -= FZRec.avail_in;
        while (FZRec.avail_in > 0) {
            CCheck(deflate(&FZRec, Z_NO_FLUSH));
            if (FZRec.avail_out == 0) {
                FStrm->WriteBuffer(FBuffer, kBufferSize);
                FZRec.next_out = FBuffer;
                FZRec.avail_out = kBufferSize;
                FStrmPos = FStrm->GetPosition();
                DoProgress();
            }
        }
    }
    FZRec.next_in = nullptr;
    return Count;
}

int64_t TZCompressionStream::Read(void*, int64_t)
{
    throw EZCompressionError(kInvalidOp);
}

int64_t TZCompressionStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    if (Offset == 0 && Origin == soCurrent)
        return static_cast<int64_t>(FZRec.total_in);
    throw EZCompressionError(kInvalidOp);
}

void TZCompressionStream::Finish()
{
    if (FFinished)
        return;
    FFinished = true;
    try {
        FZRec.next_in = nullptr;
        FZRec.avail_in = 0;
        if (FStrm->GetPosition() != FStrmPos)
            FStrm->SetPosition(FStrmPos);
        for (;;) {
            const int r = CCheck(deflate(&FZRec, Z_FINISH));
            const int64_t used = kBufferSize - static_cast<int64_t>(FZRec.avail_out);
            if (used > 0)
                FStrm->WriteBuffer(FBuffer, used);
            FZRec.next_out = FBuffer;
            FZRec.avail_out = kBufferSize;
            if (r == Z_STREAM_END)
                break;
        }
        FStrmPos = FStrm->GetPosition();
    } catch (...) {
        deflateEnd(&FZRec);
        throw;
    }
    deflateEnd(&FZRec);
}

float TZCompressionStream::GetCompressionRate() const
{
    if (FZRec.total_in == 0)
        return 0.0f;
    return static_cast<float>((1.0 - static_cast<double>(FZRec.total_out) /
                                         static_cast<double>(FZRec.total_in)) * 100.0);
}

// ---------------------------------------------------------------------------

TZDecompressionStream::TZDecompressionStream(TStream* Source) : TCustomZStream(Source)
{
    FStartPos = FStrmPos;
    FZRec.next_in = FBuffer;
    FZRec.avail_in = 0;
    DCheck(inflateInit(&FZRec));
}

TZDecompressionStream::~TZDecompressionStream()
{
    inflateEnd(&FZRec);
}

int64_t TZDecompressionStream::Read(void* Buffer, int64_t Count)
{
    // Once the end is reached the source belongs to the caller again: leave it alone.
    if (Count <= 0 || FEnded)
        return 0;
    if (FStrm->GetPosition() != FStrmPos)
        FStrm->SetPosition(FStrmPos);
    uint8_t* out = static_cast<uint8_t*>(Buffer);
    int64_t produced = 0;
    while (produced < Count && !FEnded) {
        FZRec.next_out = out + produced;
        FZRec.avail_out = Slice(Count - produced);
        const uInt room = FZRec.avail_out;
        bool sourceEnded = false;
        while (FZRec.avail_out > 0 && !FEnded) {
            if (FZRec.avail_in == 0) {
                const int64_t n = FStrm->Read(FBuffer, kBufferSize);
                if (n <= 0) {
                    sourceEnded = true;
                    break;
                }
                FZRec.next_in = FBuffer;
                FZRec.avail_in = static_cast<uInt>(n);
                FStrmPos = FStrm->GetPosition();
                DoProgress();
            }
            if (DCheck(inflate(&FZRec, Z_NO_FLUSH)) == Z_STREAM_END) {
                FEnded = true;
                if (FZRec.avail_in > 0) {
                    // Hand back what was read ahead, so the caller reads on right after
                    // the compressed data.
                    FStrmPos = FStrm->Seek(FStrmPos - static_cast<int64_t>(FZRec.avail_in), soBeginning);
                    FZRec.avail_in = 0;
                }
            }
        }
        produced += room - FZRec.avail_out;
        if (sourceEnded)
            break;
    }
    FZRec.next_out = nullptr;
    return produced;
}

int64_t TZDecompressionStream::Write(const void*, int64_t)
{
    throw EZDecompressionError(kInvalidOp);
}

int64_t TZDecompressionStream::GetSize()
{
    throw EZDecompressionError(kInvalidOp);
}

void TZDecompressionStream::SkipForward(int64_t Count)
{
    uint8_t buf[8192];
    while (Count > 0) {
        const int64_t n = std::min<int64_t>(Count, sizeof(buf));
        ReadBuffer(buf, n);
        Count -= n;
    }
}

int64_t TZDecompressionStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    const int64_t pos = static_cast<int64_t>(FZRec.total_out);
    if (Offset == 0 && Origin == soBeginning) {
        // Back to the start of the compressed data, which need not be the source's start.
        DCheck(inflateReset(&FZRec));
        FZRec.next_in = FBuffer;
        FZRec.avail_in = 0;
        FEnded = false;
        FStrm->SetPosition(FStartPos);
        FStrmPos = FStartPos;
    } else if (Offset >= 0 && Origin == soCurrent) {
        SkipForward(Offset);
    } else if (Origin == soBeginning && Offset > pos) {
        SkipForward(Offset - pos);
    } else if (Offset == 0 && Origin == soEnd) {
        uint8_t buf[8192];
        while (Read(buf, sizeof(buf)) == static_cast<int64_t>(sizeof(buf))) {
        }
    } else {
        throw EZDecompressionError(kInvalidOp);
    }
    return static_cast<int64_t>(FZRec.total_out);
}

// ---------------------------------------------------------------------------

namespace Kxzlib {

void ZCompress(const void* InBuf, int64_t InBytes, std::vector<uint8_t>& OutBuf, int64_t& OutBytes,
               TZCompressionLevel Level)
{
    OutBuf.clear();
    OutBytes = 0;
    if (InBytes < 0 || (InBytes > 0 && !InBuf))
        throw EZCompressionError(ZText(Z_STREAM_ERROR));
    // Room for incompressible data at once, so the loop below rarely grows.
    const int64_t start = (InBytes + InBytes / 10 + 12 + 255) / 256 * 256;
    std::vector<uint8_t> out(static_cast<size_t>(start));
    z_stream strm{};
    CCheck(deflateInit(&strm, ZLevel(Level)));
    try {
        const uint8_t* in = static_cast<const uint8_t*>(InBuf);
        int64_t inLeft = InBytes;
        int64_t done = 0;
        for (;;) {
            if (strm.avail_in == 0 && inLeft > 0) {
                strm.next_in = const_cast<Bytef*>(in);
                strm.avail_in = Slice(inLeft);
                in += strm.avail_in;
                inLeft -= strm.avail_in;
            }
            if (done == static_cast<int64_t>(out.size()))
                out.resize(out.size() + 256);
            strm.next_out = out.data() + done;
            strm.avail_out = Slice(static_cast<int64_t>(out.size()) - done);
            const uInt room = strm.avail_out;
            const int r = CCheck(deflate(&strm, inLeft == 0 ? Z_FINISH : Z_NO_FLUSH));
            done += room - strm.avail_out;
            if (r == Z_STREAM_END)
                break;
        }
        CCheck(deflateEnd(&strm));
        out.resize(static_cast<size_t>(done));
    } catch (...) {
        deflateEnd(&strm);
        throw;
    }
    OutBytes = static_cast<int64_t>(out.size());
    OutBuf.swap(out);
}

void ZDecompress(const void* InBuf, int64_t InBytes, std::vector<uint8_t>& OutBuf, int64_t& OutBytes,
                 int64_t OutEstimate, int64_t MaxOutBytes)
{
    OutBuf.clear();
    OutBytes = 0;
    if (InBytes < 0 || (InBytes > 0 && !InBuf))
        throw EZDecompressionError(ZText(Z_STREAM_ERROR));
    const int64_t delta = std::max<int64_t>(256, (InBytes + 255) / 256 * 256);
    int64_t start = OutEstimate > 0 ? OutEstimate : delta;
    if (MaxOutBytes > 0)
        start = std::min(start, MaxOutBytes);
    std::vector<uint8_t> out(static_cast<size_t>(start));
    z_stream strm{};
    DCheck(inflateInit(&strm));
    try {
        const uint8_t* in = static_cast<const uint8_t*>(InBuf);
        int64_t inLeft = InBytes;
        int64_t done = 0;
        for (;;) {
            if (strm.avail_in == 0 && inLeft > 0) {
                strm.next_in = const_cast<Bytef*>(in);
                strm.avail_in = Slice(inLeft);
                in += strm.avail_in;
                inLeft -= strm.avail_in;
            }
            if (done == static_cast<int64_t>(out.size())) {
                // At the bound the buffer stays full: inflate then either ends without
                // more output or answers "buffer error".
                int64_t grown = static_cast<int64_t>(out.size()) + delta;
                if (MaxOutBytes > 0)
                    grown = std::min(grown, MaxOutBytes);
                out.resize(static_cast<size_t>(grown));
            }
            strm.next_out = out.data() + done;
            strm.avail_out = Slice(static_cast<int64_t>(out.size()) - done);
            const uInt room = strm.avail_out;
            const int r = DCheck(inflate(&strm, Z_NO_FLUSH));
            done += room - strm.avail_out;
            if (r == Z_STREAM_END)
                break;
        }
        DCheck(inflateEnd(&strm));
        out.resize(static_cast<size_t>(done));
    } catch (...) {
        inflateEnd(&strm);
        throw;
    }
    OutBytes = static_cast<int64_t>(out.size());
    OutBuf.swap(out);
}

std::string ZCompressStr(const std::string& Text, TZCompressionLevel Level)
{
    std::vector<uint8_t> out;
    int64_t n = 0;
    ZCompress(Text.data(), static_cast<int64_t>(Text.size()), out, n, Level);
    return std::string(out.begin(), out.end());
}

std::string ZDecompressStr(const std::string& Text)
{
    std::vector<uint8_t> out;
    int64_t n = 0;
    ZDecompress(Text.data(), static_cast<int64_t>(Text.size()), out, n);
    return std::string(out.begin(), out.end());
}

namespace {
constexpr int kStreamBlock = 32768;
}

int ZCompressStream(TStream* InStream, TStream* OutStream, TZCompressionLevel Level)
{
    if (!InStream || !OutStream)
        throw EZCompressionError(ZText(Z_STREAM_ERROR));
    uint8_t inBuf[kStreamBlock];
    uint8_t outBuf[kStreamBlock];
    z_stream strm{};
    CCheck(deflateInit(&strm, ZLevel(Level)));
    int r = Z_OK;
    try {
        for (;;) {
            const int64_t n = InStream->Read(inBuf, kStreamBlock);
            if (n <= 0)
                break;
            strm.next_in = inBuf;
            strm.avail_in = static_cast<uInt>(n);
            do {
                strm.next_out = outBuf;
                strm.avail_out = kStreamBlock;
                r = deflate(&strm, Z_NO_FLUSH);
                // Nothing left to move is not a failure here.
                if (r == Z_BUF_ERROR && strm.avail_in == 0)
                    break;
                CCheck(r);
                OutStream->WriteBuffer(outBuf, kStreamBlock - strm.avail_out);
            } while (strm.avail_in > 0 || strm.avail_out == 0);
        }
        strm.next_in = nullptr;
        strm.avail_in = 0;
        do {
            strm.next_out = outBuf;
            strm.avail_out = kStreamBlock;
            r = CCheck(deflate(&strm, Z_FINISH));
            OutStream->WriteBuffer(outBuf, kStreamBlock - strm.avail_out);
        } while (r != Z_STREAM_END || strm.avail_out == 0);
        CCheck(deflateEnd(&strm));
    } catch (...) {
        deflateEnd(&strm);
        throw;
    }
    return r;
}

int ZDecompressStream(TStream* InStream, TStream* OutStream)
{
    if (!InStream || !OutStream)
        throw EZDecompressionError(ZText(Z_STREAM_ERROR));
    uint8_t inBuf[kStreamBlock];
    uint8_t outBuf[kStreamBlock];
    z_stream strm{};
    DCheck(inflateInit(&strm));
    int r = Z_OK;
    try {
        bool ended = false;
        while (!ended) {
            const int64_t n = InStream->Read(inBuf, kStreamBlock);
            if (n <= 0)
                break;
            strm.next_in = inBuf;
            strm.avail_in = static_cast<uInt>(n);
            do {
                strm.next_out = outBuf;
                strm.avail_out = kStreamBlock;
                r = inflate(&strm, Z_NO_FLUSH);
                if (r == Z_BUF_ERROR && strm.avail_in == 0)
                    break;
                DCheck(r);
                OutStream->WriteBuffer(outBuf, kStreamBlock - strm.avail_out);
                if (r == Z_STREAM_END) {
                    // Leave the input right after the compressed data.
                    if (strm.avail_in > 0)
                        InStream->Seek(-static_cast<int64_t>(strm.avail_in), soCurrent);
                    strm.avail_in = 0;
                    ended = true;
                    break;
                }
            } while (strm.avail_in > 0 || strm.avail_out == 0);
        }
        if (!ended) {
            // Input ended inside the data: let inflate say how (a cut stream is
            // "buffer error").
            strm.next_in = nullptr;
            strm.avail_in = 0;
            do {
                strm.next_out = outBuf;
                strm.avail_out = kStreamBlock;
                r = DCheck(inflate(&strm, Z_FINISH));
                OutStream->WriteBuffer(outBuf, kStreamBlock - strm.avail_out);
            } while (r != Z_STREAM_END || strm.avail_out == 0);
        }
        DCheck(inflateEnd(&strm));
    } catch (...) {
        inflateEnd(&strm);
        throw;
    }
    return r;
}

}  // namespace Kxzlib
