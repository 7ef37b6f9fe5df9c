/* A test format plug-in, "KXT": a 16-byte header ("KXT" and a letter, width, height and
 * pixel format as 32-bit little-endian numbers) and the rows as handed over. Variants are
 * built by definitions: KXT_COUNT formats (default 2), KXT_FLAGS (default 1 | 16),
 * KXT_LETTER (the magic's letter of format 0; format n uses the next ones),
 * KXT_NO_ADDPARAM (the export left out). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "io/kxx_plugin.h"

#ifndef KXT_COUNT
#define KXT_COUNT 2
#endif
#ifndef KXT_FLAGS
#define KXT_FLAGS (KXX_CAN_READ | KXX_CAN_WRITE)
#endif
#ifndef KXT_LETTER
#define KXT_LETTER '1'
#endif

#define EXPORT __attribute__((visibility("default")))

typedef struct {
    int32_t Format;
    char Name[32], Ext[16];
    int32_t W, H, PixelFormat, Flags, Count, Zero;
    uint8_t* Data;
    const uint8_t* Given;
    KXX_ProgressProc Progress;
    KXX_ReadProc Read;
    KXX_WriteProc Write;
    KXX_SeekProc Seek;
    KXX_PositionProc Position;
    KXX_SizeProc Size;
    KXX_GetParameterProc GetParameter;
    KXX_SetParameterProc SetParameter;
    void* Context;
} Handle;

/* What the tests look at: the last get-parameter answers, the rows written, and how many
 * calls were inside the library at once. */
EXPORT int64_t KXT_TryParameter = -2, KXT_ReadParameter = -2;
EXPORT char KXT_ReadParameterText[8];
EXPORT int64_t KXT_LastRowBytes = 0;
EXPORT int KXT_MaxInside = 0;
/* Set by a test: the read callback is used to write (which must fail); reads sleep. */
EXPORT int KXT_WriteWhileReading = 0, KXT_SleepMs = 0;
static int gInside = 0;

static int Bits(int32_t f)
{
    static const int bits[9] = {0, 1, 8, 8, 16, 24, 32, 32, 48};
    return f >= 1 && f <= 8 ? bits[f] : 0;
}

static int64_t RowBytes(int32_t w, int32_t f) { return ((int64_t)w * Bits(f) + 7) / 8; }

static void Enter(void)
{
    int now = __atomic_add_fetch(&gInside, 1, __ATOMIC_SEQ_CST);
    int max = __atomic_load_n(&KXT_MaxInside, __ATOMIC_SEQ_CST);
    while (now > max && !__atomic_compare_exchange_n(&KXT_MaxInside, &max, now, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
}

static void Leave(void) { __atomic_sub_fetch(&gInside, 1, __ATOMIC_SEQ_CST); }

static void Le32(uint8_t* p, int32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static int32_t Get32(const uint8_t* p) { return (int32_t)(p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24)); }

EXPORT void* KXX_Initialize(int32_t FormatNumber)
{
    Handle* h = (Handle*)calloc(1, sizeof(Handle));
    h->Format = FormatNumber;
    strcpy(h->Name, "KXT test format ");
    h->Name[16] = (char)(KXT_LETTER + FormatNumber);
    h->Ext[0] = 'K';
    h->Ext[1] = 'T';
    h->Ext[2] = (char)(KXT_LETTER + FormatNumber);
    h->Flags = KXT_FLAGS;
    h->Count = KXT_COUNT;
    return h;
}

EXPORT void KXX_Finalize(void* H)
{
    Handle* h = (Handle*)H;
    free(h->Data);
    free(h);
}

EXPORT const void* KXX_GetInfo(void* H, int32_t Code)
{
    Handle* h = (Handle*)H;
    switch (Code) {
    case KXX_INFO_WIDTH: return &h->W;
    case KXX_INFO_HEIGHT: return &h->H;
    case KXX_INFO_PIXELFORMAT: return &h->PixelFormat;
    case KXX_INFO_DATA: return h->Data;
    case KXX_INFO_FLAGS: return &h->Flags;
    case KXX_INFO_NAME: return h->Name;
    case KXX_INFO_EXTENSIONS: return h->Ext;
    case KXX_INFO_LOOKFOREXIF: return &h->Zero;
    case KXX_INFO_FORMATCOUNT: return &h->Count;
    default: return NULL;
    }
}

EXPORT void KXX_SetInfo(void* H, int32_t Code, const void* Value)
{
    Handle* h = (Handle*)H;
    switch (Code) {
    case KXX_INFO_WIDTH: memcpy(&h->W, Value, 4); break;
    case KXX_INFO_HEIGHT: memcpy(&h->H, Value, 4); break;
    case KXX_INFO_PIXELFORMAT: memcpy(&h->PixelFormat, Value, 4); break;
    case KXX_INFO_DATA: h->Given = (const uint8_t*)Value; break;
    default: break;
    }
}

EXPORT void KXX_SetCallBacks(void* H, KXX_ProgressProc Progress, KXX_ReadProc Read, KXX_WriteProc Write, KXX_SeekProc Seek,
                             KXX_PositionProc Position, KXX_SizeProc Size, KXX_GetParameterProc GetParameter,
                             KXX_SetParameterProc SetParameter, void* Context)
{
    Handle* h = (Handle*)H;
    h->Progress = Progress;
    h->Read = Read;
    h->Write = Write;
    h->Seek = Seek;
    h->Position = Position;
    h->Size = Size;
    h->GetParameter = GetParameter;
    h->SetParameter = SetParameter;
    h->Context = Context;
}

static int Magic(const Handle* h, const uint8_t* b)
{
    return b[0] == 'K' && b[1] == 'X' && b[2] == 'T' && b[3] == (uint8_t)(KXT_LETTER + h->Format);
}

EXPORT int32_t KXX_ExecuteTry(void* H)
{
    Handle* h = (Handle*)H;
    char probe[8];
    uint8_t b[4];
    KXT_TryParameter = h->GetParameter("WIDTH", probe, sizeof probe, h->Context);
    return h->Read(b, 4, h->Context) == 4 && Magic(h, b);
}

EXPORT void KXX_ExecuteRead(void* H, int32_t Preview)
{
    Handle* h = (Handle*)H;
    uint8_t head[16];
    Enter();
    if (KXT_SleepMs) {
        struct timespec t = {0, KXT_SleepMs * 1000000L};
        nanosleep(&t, NULL);
    }
    KXT_ReadParameter = h->GetParameter("FILETYPE", KXT_ReadParameterText, 4, h->Context);
    if (KXT_WriteWhileReading)
        h->Write("x", 1, h->Context);
    if (h->Read(head, 16, h->Context) == 16 && Magic(h, head)) {
        h->W = Get32(head + 4);
        h->H = Get32(head + 8);
        h->PixelFormat = Get32(head + 12);
        if (!Preview && h->W > 0 && h->H > 0 && h->W < 10000 && h->H < 10000 && Bits(h->PixelFormat)) {
            const int64_t n = RowBytes(h->W, h->PixelFormat) * h->H;
            h->Data = (uint8_t*)malloc((size_t)n);
            if (h->Data && h->Read(h->Data, n, h->Context) != n) {
                free(h->Data);
                h->Data = NULL;
            }
        }
    }
    h->Progress(100, h->Context);
    Leave();
}

EXPORT void KXX_ExecuteWrite(void* H)
{
    Handle* h = (Handle*)H;
    uint8_t head[16] = {'K', 'X', 'T', (uint8_t)(KXT_LETTER + h->Format)};
    Le32(head + 4, h->W);
    Le32(head + 8, h->H);
    Le32(head + 12, h->PixelFormat);
    h->Write(head, 16, h->Context);
    KXT_LastRowBytes = RowBytes(h->W, h->PixelFormat);
    h->Write(h->Given, KXT_LastRowBytes * h->H, h->Context);
}

#ifndef KXT_NO_ADDPARAM
EXPORT void KXX_AddParameter(void) {}
#endif
