/* The interface of external format plug-ins: shared libraries that export the nine
 * entry points below by name. The library sees image data as plain rows and reaches the
 * stream and the parameter record only through the callbacks it is handed. Plain C, so
 * that a plug-in can be written in C or C++. */
#ifndef KXX_PLUGIN_H
#define KXX_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Info codes of KXX_GetInfo and KXX_SetInfo; each value is passed as a pointer. */
enum {
    KXX_INFO_WIDTH = 0,        /* int32_t */
    KXX_INFO_HEIGHT = 1,       /* int32_t */
    KXX_INFO_PIXELFORMAT = 2,  /* int32_t, 1..8: kx1g, kx8p, kx8g, kx16g, kx24RGB, kx32f, kxCMYK, kx48RGB */
    KXX_INFO_DATA = 4,         /* rows top to bottom, byte-aligned, 24-bit pixels red, green, blue */
    KXX_INFO_FLAGS = 257,      /* int32_t: KXX_CAN_READ | KXX_CAN_WRITE | KXX_THREAD_SAFE */
    KXX_INFO_NAME = 258,       /* NUL-terminated UTF-8, at most 80 bytes are read */
    KXX_INFO_EXTENSIONS = 259, /* NUL-terminated, ";"-separated, at most 80 bytes are read */
    KXX_INFO_LOOKFOREXIF = 260,/* int32_t, non-zero: look for EXIF data in the stream */
    KXX_INFO_FORMATCOUNT = 261 /* int32_t, formats in the library, 1..256 */
};

enum {
    KXX_CAN_READ = 1,      /* reads and recognises its format */
    KXX_CAN_WRITE = 16,    /* writes it */
    KXX_THREAD_SAFE = 256  /* may be entered by several threads at once */
};

/* The callbacks; each receives the context given to KXX_SetCallBacks as its last argument. */
typedef void (*KXX_ProgressProc)(int32_t Percent, void* Context);
typedef int64_t (*KXX_ReadProc)(void* Buffer, int64_t Count, void* Context);         /* bytes read */
typedef int64_t (*KXX_WriteProc)(const void* Buffer, int64_t Count, void* Context);  /* bytes written */
typedef void (*KXX_SeekProc)(int64_t Position, void* Context);
typedef int64_t (*KXX_PositionProc)(void* Context);
typedef int64_t (*KXX_SizeProc)(void* Context);
/* The value of a parameter key: its length; at most DestSize - 1 bytes and a NUL are
 * copied into Dest. -1 when there is no parameter record (a recognition call). */
typedef int64_t (*KXX_GetParameterProc)(const char* Key, char* Dest, int64_t DestSize, void* Context);
typedef void (*KXX_SetParameterProc)(const char* Key, const char* Value, void* Context);

/* The exports. A failure in a callback sets the caller's abort flag; reads and writes
 * then answer 0, positions, sizes and parameters -1. */
typedef void* (*KXX_Initialize_t)(int32_t FormatNumber);
typedef void (*KXX_Finalize_t)(void* Handle);
typedef const void* (*KXX_GetInfo_t)(void* Handle, int32_t Code);
typedef void (*KXX_SetInfo_t)(void* Handle, int32_t Code, const void* Value);
typedef void (*KXX_SetCallBacks_t)(void* Handle, KXX_ProgressProc Progress, KXX_ReadProc Read, KXX_WriteProc Write,
                                   KXX_SeekProc Seek, KXX_PositionProc Position, KXX_SizeProc Size,
                                   KXX_GetParameterProc GetParameter, KXX_SetParameterProc SetParameter,
                                   void* Context);
typedef void (*KXX_ExecuteRead_t)(void* Handle, int32_t Preview); /* -1 preview, 0 the whole image */
typedef void (*KXX_ExecuteWrite_t)(void* Handle);
typedef int32_t (*KXX_ExecuteTry_t)(void* Handle); /* non-zero: the stream holds the format */
typedef void (*KXX_AddParameter_t)(void);          /* must exist; never called */

#ifdef __cplusplus
}
#endif

#endif
