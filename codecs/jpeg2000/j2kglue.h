// What the JPEG 2000 reader and writer share: OpenJPEG streams over TStream, a codec
// with its diagnostics discarded, and the owner that frees the library's objects.
#pragma once

#include <openjpeg.h>

#include <cstdint>

class TStream;

namespace Kxj2000 {

// The library's stream works on the caller's TStream from the position it had when the
// stream was made (the library's offset 0). Any exception or short transfer inside a
// callback marks Failed; a read at the end of the stream marks Ended.
struct TJ2KStreamCtx {
    TStream* Stream = nullptr;
    int64_t Base = 0;
    bool Failed = false;
    bool Ended = false;
};

// The library's objects of one read or write, freed in the right order.
struct TJ2KSession {
    opj_codec_t* Codec = nullptr;
    opj_stream_t* Stream = nullptr;
    opj_image_t* Image = nullptr;
    TJ2KStreamCtx Ctx;

    TJ2KSession() = default;
    TJ2KSession(const TJ2KSession&) = delete;
    TJ2KSession& operator=(const TJ2KSession&) = delete;
    ~TJ2KSession();

    // A decoder or encoder for the format, with the info, warning and error texts
    // discarded; false when the library refuses.
    bool MakeCodec(OPJ_CODEC_FORMAT Format, bool Decoder);
    // The library's stream over Stream from its position: reading to the end of Stream,
    // or writing. False when the library refuses.
    bool MakeStream(TStream* Stream, bool Input);
};

}  // namespace Kxj2000
