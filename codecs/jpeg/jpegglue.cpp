// The libjpeg error manager and stream managers the JPEG codec's files share.
#include "codecs/jpeg/jpegglue.h"

#include <jerror.h>

#include <typeinfo>

#include "platform/stream.h"

namespace Jpegfilt::Glue {

namespace {

void ErrorExit(j_common_ptr C)
{
    TErrMgr* e = Err(C);
    if (e->Aborting)
        *e->Aborting = true;
    longjmp(e->Jump, 1);
}

void EmitMessage(j_common_ptr C, int Level)
{
    if (Level == -1)
        ++C->err->num_warnings;
}

void OutputMessage(j_common_ptr) {}

void FormatMessage(j_common_ptr, char* Buffer) { Buffer[0] = 0; }

void ResetErrorMgr(j_common_ptr C)
{
    C->err->num_warnings = 0;
    C->err->msg_code = 0;
}

void SrcInit(j_decompress_ptr C) { Src(C)->StartOfFile = true; }

void SrcSkip(j_decompress_ptr C, long Count)
{
    TSrcMgr* s = Src(C);
    if (Count <= 0)
        return;
    while (Count > static_cast<long>(s->Pub.bytes_in_buffer)) {
        Count -= static_cast<long>(s->Pub.bytes_in_buffer);
        s->Pub.fill_input_buffer(C);
    }
    s->Pub.next_input_byte += Count;
    s->Pub.bytes_in_buffer -= static_cast<size_t>(Count);
}

void SrcTerm(j_decompress_ptr) {}

TDestMgr* Dest(j_compress_ptr C) { return reinterpret_cast<TDestMgr*>(C->dest); }

bool WriteOut(TDestMgr* D, int64_t Count)
{
    int64_t done = 0;
    try {
        done = D->Stream->Write(D->Buffer.get(), Count);
    } catch (...) {
        done = -1;
    }
    if (done != Count && D->Aborting)
        *D->Aborting = true;
    return done == Count;
}

}  // namespace

void InitErr(TErrMgr& E, std::atomic<bool>* Aborting)
{
    jpeg_std_error(&E.Pub);
    E.Pub.error_exit = ErrorExit;
    E.Pub.emit_message = EmitMessage;
    E.Pub.output_message = OutputMessage;
    E.Pub.format_message = FormatMessage;
    E.Pub.reset_error_mgr = ResetErrorMgr;
    E.Aborting = Aborting;
}

boolean SrcFill(j_decompress_ptr C)
{
    TSrcMgr* s = Src(C);
    int64_t n = 0;
    try {
        n = s->Stream ? s->Stream->Read(s->Buffer, kBufSize) : 0;
    } catch (...) {
        n = 0;  // a failing stream ends the data
    }
    if (n <= 0) {
        if (s->StartOfFile && s->Aborting)
            *s->Aborting = true;
        if (!s->StartOfFile) {
            s->HitEnd = true;
            WARNMS(C, JWRN_JPEG_EOF);
        }
        // A fake end of image: the library finishes with a warning instead of an error.
        s->Buffer[0] = 0xFF;
        s->Buffer[1] = JPEG_EOI;
        n = 2;
    }
    s->Pub.next_input_byte = s->Buffer;
    s->Pub.bytes_in_buffer = static_cast<size_t>(n);
    s->StartOfFile = false;
    return TRUE;
}

boolean SrcUserFill(j_decompress_ptr C) { return Src(C)->UserFill(C) ? TRUE : FALSE; }

TSrcMgr* InstallSource(j_decompress_ptr C, TStream* Stream, std::atomic<bool>* Aborting)
{
    TSrcMgr* s = C->src ? Src(C) : nullptr;
    if (!s || s->Magic != kSrcMagic) {
        s = new TSrcMgr();
        C->src = &s->Pub;
    }
    s->Stream = Stream;
    s->Aborting = Aborting;
    s->HitEnd = false;
    s->Pub.init_source = SrcInit;
    s->Pub.fill_input_buffer = SrcFill;
    s->Pub.skip_input_data = SrcSkip;
    s->Pub.resync_to_restart = jpeg_resync_to_restart;
    s->Pub.term_source = SrcTerm;
    s->Pub.next_input_byte = nullptr;
    s->Pub.bytes_in_buffer = 0;
    return s;
}

void FreeSource(j_decompress_ptr C)
{
    if (C->src && Src(C)->Magic == kSrcMagic)
        delete Src(C);
    C->src = nullptr;
}

namespace {

// The next kBufSize bytes for the library to fill: in a memory stream's own block, which
// spares a copy, else in the manager's buffer.
void NextRoom(TDestMgr* D)
{
    if (D->Memory) {
        JOCTET* room = nullptr;
        try {
            room = D->Memory->Reserve(kBufSize);
        } catch (...) {
            if (D->Aborting)
                *D->Aborting = true;
        }
        if (room) {
            D->Pub.next_output_byte = room;
            D->Pub.free_in_buffer = kBufSize;
            return;
        }
        D->Memory = nullptr;
        D->Stream = nullptr;  // nothing more is written once the stream failed
    }
    if (!D->Buffer)
        D->Buffer.reset(new JOCTET[kBufSize]);
    D->Pub.next_output_byte = D->Buffer.get();
    D->Pub.free_in_buffer = kBufSize;
}

// The bytes the library put into the room so far go to the stream.
void PutRoom(TDestMgr* D, int64_t Used)
{
    if (Used <= 0)
        return;
    if (D->Memory)
        D->Memory->Commit(Used);
    else if (D->Stream)
        WriteOut(D, Used);
}

}  // namespace

void DestInit(j_compress_ptr C)
{
    TDestMgr* d = Dest(C);
    // A class of its own over a memory stream may write otherwise: only the plain one.
    d->Memory = d->Stream && typeid(*d->Stream) == typeid(TMemoryStream) ? static_cast<TMemoryStream*>(d->Stream)
                                                                          : nullptr;
    NextRoom(d);
}

boolean DestEmpty(j_compress_ptr C)
{
    TDestMgr* d = Dest(C);
    PutRoom(d, kBufSize);
    NextRoom(d);
    return TRUE;
}

void DestTerm(j_compress_ptr C)
{
    TDestMgr* d = Dest(C);
    PutRoom(d, kBufSize - static_cast<int64_t>(d->Pub.free_in_buffer));
}

}  // namespace Jpegfilt::Glue
