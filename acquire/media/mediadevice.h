/* The plain C surface of a capture-device module: a shared library that names its video
 * capture devices and hands out their frames. The media layer loads each module named in
 * DefMEDIADEVICES at run time and calls its one entry point "KXMD_Devices". */
#ifndef KX_MEDIADEVICE_H
#define KX_MEDIADEVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KXMD_VERSION 1u

typedef struct KXMD_GUID {
    uint32_t Data1;
    uint16_t Data2, Data3;
    uint8_t Data4[8];
} KXMD_GUID;

/* One capture format: the media subtype, the stream configuration's limits, and, for the
 * current format, its size and frame time (100 ns units). */
typedef struct KXMD_FORMAT {
    KXMD_GUID Subtype;
    int32_t BitRate;
    uint32_t VideoStandard;
    int32_t MinWidth, MinHeight, MaxWidth, MaxHeight;
    int32_t GranularityX, GranularityY;
    int32_t Width, Height;
    int64_t AvgTimePerFrame;
} KXMD_FORMAT;

typedef struct KXMD_API {
    uint32_t Version; /* KXMD_VERSION */
    int32_t (*DeviceCount)(void);
    /* The friendly name; several devices may share one. */
    const char* (*DeviceName)(int32_t Index);
    void* (*Open)(int32_t Index);
    void (*Close)(void* Device);
    int32_t (*FormatCount)(void* Device);
    /* 1 when Index names a format, else 0. */
    int32_t (*GetFormat)(void* Device, int32_t Index, KXMD_FORMAT* Format);
    int32_t (*GetCurrentFormat)(void* Device, KXMD_FORMAT* Format);
    /* Size and subtype of Format become current; 1 when accepted. */
    int32_t (*SetCurrentFormat)(void* Device, const KXMD_FORMAT* Format);
    /* Frames the device delivers before its stream ends; -1 for no end. */
    int64_t (*FrameLimit)(void* Device);
    /* Frame Number in the current format as 24-bit rows, blue, green, red, each padded to
     * 4 bytes, bottom row first. 1 when written; 0 (nothing written) when Size is short. */
    int32_t (*ReadFrame)(void* Device, int64_t Number, uint8_t* Buffer, uint64_t Size);
} KXMD_API;

typedef const KXMD_API* (*KXMD_ENTRYPROC)(void);

#ifdef __cplusplus
}
#endif

#endif
