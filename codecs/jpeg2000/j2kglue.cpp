// OpenJPEG's stream callbacks on TStream and the codec set-up the reader and writer share.
#include "codecs/jpeg2000/j2kglue.h"

#include <algorithm>
#include <cstring>

#include "codecs/jpeg2000/jpeg2000.h"
#include "platform/stream.h"

namespace Kxj2000 {

namespace {

constexpr OPJ_SIZE_T kChunk = 64 * 1024;

void Quiet(const char*, void*) {}

// No C++ exception may cross the library's frames: every callback catches.
OPJ_SIZE_T ReadFn(void* Buffer, OPJ_SIZE_T Count, void* User)
{
    auto* c = static_cast<TJ2KStreamCtx*>(User);
    int64_t got = -1;
    try {
        got = c->Stream->Read(Buffer, static_cast<int64_t>(std::min<OPJ_SIZE_T>(Count, INT64_MAX)));
    } catch (...) {
        c->Failed = true;
    }
    if (got == 0)
        c->Ended = true;
    return got > 0 ? static_cast<OPJ_SIZE_T>(got) : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_SIZE_T WriteFn(void* Buffer, OPJ_SIZE_T Count, void* User)
{
    auto* c = static_cast<TJ2KStreamCtx*>(User);
    int64_t put = -1;
    try {
        put = c->Stream->Write(Buffer, static_cast<int64_t>(std::min<OPJ_SIZE_T>(Count, INT64_MAX)));
    } catch (...) {
        put = -1;
    }
    if (put != static_cast<int64_t>(Count)) {
        c->Failed = true;
        return static_cast<OPJ_SIZE_T>(-1);
    }
    return Count;
}

OPJ_OFF_T SkipFn(OPJ_OFF_T Count, void* User)
{
    auto* c = static_cast<TJ2KStreamCtx*>(User);
    try {
        const int64_t from = c->Stream->GetPosition();
        if (Count < 0 && from + Count < c->Base)
            return -1;
        c->Stream->Seek(Count, soCurrent);
        return Count;
    } catch (...) {
        c->Failed = true;
        return -1;
    }
}

OPJ_BOOL SeekFn(OPJ_OFF_T Offset, void* User)
{
    auto* c = static_cast<TJ2KStreamCtx*>(User);
    if (Offset < 0 || Offset > INT64_MAX - c->Base)
        return OPJ_FALSE;
    try {
        c->Stream->SetPosition(c->Base + Offset);
        return OPJ_TRUE;
    } catch (...) {
        c->Failed = true;
        return OPJ_FALSE;
    }
}

}  // namespace

TJ2KSession::~TJ2KSession()
{
    if (Image)
        opj_image_destroy(Image);
    if (Stream)
        opj_stream_destroy(Stream);
    if (Codec)
        opj_destroy_codec(Codec);
}

bool TJ2KSession::MakeCodec(OPJ_CODEC_FORMAT Format, bool Decoder)
{
    Codec = Decoder ? opj_create_decompress(Format) : opj_create_compress(Format);
    if (!Codec)
        return false;
    opj_set_info_handler(Codec, Quiet, nullptr);
    opj_set_warning_handler(Codec, Quiet, nullptr);
    opj_set_error_handler(Codec, Quiet, nullptr);
    return true;
}

bool TJ2KSession::MakeStream(TStream* S, bool Input)
{
    Ctx.Stream = S;
    Ctx.Base = S->GetPosition();
    Stream = opj_stream_create(kChunk, Input ? OPJ_TRUE : OPJ_FALSE);
    if (!Stream)
        return false;
    opj_stream_set_user_data(Stream, &Ctx, nullptr);
    if (Input) {
        const int64_t size = S->GetSize();
        opj_stream_set_user_data_length(Stream, static_cast<OPJ_UINT64>(std::max<int64_t>(0, size - Ctx.Base)));
        opj_stream_set_read_function(Stream, ReadFn);
    } else {
        opj_stream_set_write_function(Stream, WriteFn);
    }
    opj_stream_set_skip_function(Stream, SkipFn);
    opj_stream_set_seek_function(Stream, SeekFn);
    return true;
}

// ---------------------------------------------------------------------------
// Signatures

namespace {

// The first N bytes at the position, which is kept; false when fewer are there.
bool PeekBytes(TStream* S, uint8_t* Buf, int64_t N)
{
    if (!S)
        return false;
    try {
        const int64_t p = S->GetPosition();
        const int64_t got = S->Read(Buf, N);
        S->SetPosition(p);
        return got == N;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool J2KTryStreamJP2(TStream* Stream)
{
    static const uint8_t kSig[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    uint8_t h[12];
    return PeekBytes(Stream, h, 12) && std::memcmp(h, kSig, 12) == 0;
}

bool J2KTryStreamJ2K(TStream* Stream)
{
    uint8_t h[4];
    return PeekBytes(Stream, h, 4) && h[0] == 0xFF && h[1] == 0x4F && h[2] == 0xFF && h[3] == 0x51;
}

}  // namespace Kxj2000
