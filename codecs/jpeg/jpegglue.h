// The libjpeg glue the JPEG codec's files share (not for use outside codecs/jpeg/). libjpeg
// reports errors by calling error_exit, which must not return: ours long-jumps back into
// the small guard that made the call, so no C++ exception ever crosses the library's C
// frames. The stream managers read and write through 64 KiB buffers.
#pragma once

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

#include "codecs/jpeg/jpeg.h"
#include "platform/stream.h"

namespace Jpegfilt::Glue {

constexpr int kBufSize = 65536;
constexpr uint32_t kSrcMagic = 0x4B58534D;  // marks source managers this glue made

// ---- error manager ----

struct TErrMgr {
    jpeg_error_mgr Pub;  // first: libjpeg sees only this part
    std::atomic<bool>* Aborting = nullptr;
    jmp_buf Jump;
};

inline TErrMgr* Err(j_common_ptr C) { return reinterpret_cast<TErrMgr*>(C->err); }

// Warnings are counted, nothing is printed; errors set the abort flag and jump back.
void InitErr(TErrMgr& E, std::atomic<bool>* Aborting);

// Runs one library call; false when the library raised an error (the abort flag is set).
// Nothing with a destructor may live between the setjmp and the long jump.
template <class F> bool Guard(TErrMgr& E, F&& Call)
{
    if (setjmp(E.Jump))
        return false;
    Call();
    return true;
}

// ---- source manager ----

struct TSrcMgr {
    jpeg_source_mgr Pub;
    uint32_t Magic = kSrcMagic;
    TStream* Stream = nullptr;
    bool StartOfFile = true;
    std::atomic<bool>* Aborting = nullptr;
    TKXJpegFillInput UserFill = nullptr;
    bool HitEnd = false;  // the stream ended before the library was done with it
    JOCTET Buffer[kBufSize];
};

inline TSrcMgr* Src(j_decompress_ptr C) { return reinterpret_cast<TSrcMgr*>(C->src); }

// Reads the next block; at the end of the stream a fake end of image, so the library
// finishes with a warning instead of an error (an empty stream also sets the abort flag).
boolean SrcFill(j_decompress_ptr C);
// Calls the caller's fill function installed by KXJPEG_SetFillInputBuffer.
boolean SrcUserFill(j_decompress_ptr C);
// Puts a source manager on Stream, reusing the one the record has; FreeSource frees it.
TSrcMgr* InstallSource(j_decompress_ptr C, TStream* Stream, std::atomic<bool>* Aborting);
void FreeSource(j_decompress_ptr C);

// ---- destination manager ----

struct TDestMgr {
    jpeg_destination_mgr Pub;
    TStream* Stream = nullptr;
    std::atomic<bool>* Aborting = nullptr;
    std::unique_ptr<JOCTET[]> Buffer;
    TMemoryStream* Memory = nullptr;  // Stream, when the library writes into its block
};

// Short writes set the abort flag.
void DestInit(j_compress_ptr C);
boolean DestEmpty(j_compress_ptr C);
void DestTerm(j_compress_ptr C);

}  // namespace Jpegfilt::Glue
