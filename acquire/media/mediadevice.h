/* The plain C surface of a capture-device module: a shared library that names its video
 * capture devices and hands out their frames. The media layer loads each module named in
 * DefMEDIADEVICES at run time and calls its one entry point "KXMD_Devices".
 *
 * Version 1 modules fill the fields up to ReadFrame: devices whose frames are asked for
 * by number at the pace the media layer keeps. Version 2 modules also fill the fields
 * after it: live devices that are started and stopped and deliver frames at their own
 * pace, their controls, audio inputs, and video encoders for capture files. Version 3
 * modules also read media files: the video of a file, frame by frame. Version 4 modules
 * also write capture files of formats of their own (ASF): they encode the frames and the
 * sound and multiplex them, and hand the file's bytes to the media layer, which writes
 * them. Version 5 modules also play the sound of media files to the default audio output.
 * Version 6 modules also say when a media file holds less of its video than it says. The
 * media layer takes all six. */
#ifndef KX_MEDIADEVICE_H
#define KX_MEDIADEVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KXMD_VERSION 6u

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

/* Streaming states (SetState, SetAudioState, SetSoundState). */
#define KXMD_STOPPED 0
#define KXMD_PAUSED 1
#define KXMD_RUNNING 2

/* Answers of ReadSample. */
#define KXMD_SAMPLE 1    /* a frame was written */
#define KXMD_NOSAMPLE 0  /* none came within the wait: ask again */
#define KXMD_FAILED (-1) /* the stream failed; DeviceError says why */
#define KXMD_ENDED (-2)  /* the stream ended (a source with an end) */

/* Audio samples as an audio input delivers them: signed 16-bit little-endian, the
 * channels interleaved. */
typedef struct KXMD_AUDIOFORMAT {
    uint32_t SamplesPerSec;
    uint16_t Channels;
    uint16_t BitsPerSample;
} KXMD_AUDIOFORMAT;

/* A control of a video device (brightness, contrast...), shown on its property page. */
typedef struct KXMD_CONTROL {
    char Name[64]; /* 0-terminated */
    int32_t Min, Max, Value;
} KXMD_CONTROL;

/* The video of a media file: its frames' size, how many there are, and how long they
 * last from the first one's start to the last one's end (100 ns units). */
typedef struct KXMD_FILEINFO {
    int32_t Width, Height;
    int64_t FrameCount;
    int64_t Duration;
} KXMD_FILEINFO;

typedef struct KXMD_API {
    uint32_t Version; /* 1 to 5, or KXMD_VERSION */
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

    /* ---- version 2 ---- */
    /* Why the module offers no device or left some out (its framework is missing, a
     * device reported what no device can have); NULL or "" when all is well. Valid until
     * the next DeviceCount or AudioDeviceCount. */
    const char* (*Status)(void);
    /* Why the device's last call failed; valid until the next call on the device. */
    const char* (*DeviceError)(void* Device);
    /* Starts, pauses or stops the device: it delivers frames only while running, and
     * takes the current format when it starts. 1 when the state was reached. */
    int32_t (*SetState)(void* Device, int32_t State);
    /* The next frame the device delivers, waiting at most WaitMs milliseconds: rows as
     * ReadFrame writes them into Buffer (Size bytes); *Time is its time in 100 ns units
     * since the device started (-1 when unknown). KXMD_SAMPLE, KXMD_NOSAMPLE, KXMD_ENDED
     * or KXMD_FAILED (also when Size is short of the frame). */
    int32_t (*ReadSample)(void* Device, uint8_t* Buffer, uint64_t Size, int64_t* Time, int32_t WaitMs);
    /* What the device runs, as text (for a graph file): up to Size - 1 bytes and a 0 into
     * Buffer; the length of the whole text. */
    int64_t (*Describe)(void* Device, char* Buffer, uint64_t Size);

    /* Audio inputs, listed and opened as the video devices are. */
    int32_t (*AudioDeviceCount)(void);
    const char* (*AudioDeviceName)(int32_t Index);
    void* (*OpenAudio)(int32_t Index);
    void (*CloseAudio)(void* Device);
    int32_t (*GetAudioFormat)(void* Device, KXMD_AUDIOFORMAT* Format);
    int32_t (*SetAudioState)(void* Device, int32_t State);
    /* Up to Size bytes of whole sample frames, waiting at most WaitMs; *Time the time of
     * the first (100 ns units, -1 unknown). The bytes written; 0 when none came; -1 when
     * the stream failed or ended. */
    int64_t (*ReadAudio)(void* Device, uint8_t* Buffer, uint64_t Size, int64_t* Time, int32_t WaitMs);
    const char* (*AudioDeviceError)(void* Device);

    /* Video encoders for capture files: each writes the chunks of one AVI stream whose
     * handler is its FOURCC. */
    int32_t (*EncoderCount)(void);
    const char* (*EncoderName)(int32_t Index);
    uint32_t (*EncoderFourCC)(int32_t Index);
    /* An encoder for frames of Width x Height, one every AvgTimePerFrame (100 ns units). */
    void* (*OpenEncoder)(int32_t Index, int32_t Width, int32_t Height, int64_t AvgTimePerFrame);
    void (*CloseEncoder)(void* Encoder);
    /* One frame's rows as ReadFrame writes them (Size bytes); Rows NULL: no more frames,
     * the encoder's held-back chunks follow. 1 when taken. */
    int32_t (*EncodeFrame)(void* Encoder, const uint8_t* Rows, uint64_t Size);
    /* The next chunk, waiting at most WaitMs: its size; when that is more than Size,
     * nothing is written and the chunk waits for a larger buffer. *KeyFrame 1 for a chunk
     * that decodes alone. 0 when none is ready; -1 after the last chunk of a finished
     * stream, or on a failure (EncoderError says why). */
    int64_t (*ReadChunk)(void* Encoder, uint8_t* Buffer, uint64_t Size, int32_t* KeyFrame, int32_t WaitMs);
    const char* (*EncoderError)(void* Encoder);

    /* The video device's controls: their count, and control Index (1 when there is one). */
    int32_t (*ControlCount)(void* Device);
    int32_t (*GetControl)(void* Device, int32_t Index, KXMD_CONTROL* Control);
    /* Value, within the control's range, for control Index; 1 when it was set. */
    int32_t (*SetControl)(void* Device, int32_t Index, int32_t Value);

    /* ---- version 3 ---- */
    /* Media files. OpenFile gives a handle to close, also for a file the module cannot
     * read: GetFileInfo then answers 0 and FileError says why. NULL only when the module
     * reads no files at all. */
    void* (*OpenFile)(const char* FileName);
    void (*CloseFile)(void* File);
    /* 1 with Info filled when the file's video can be read, else 0. */
    int32_t (*GetFileInfo)(void* File, KXMD_FILEINFO* Info);
    /* Frame Number (from 0) as 24-bit rows, as ReadFrame writes them; 1 when written, 0
     * (FileError says why) when Size is short or the frame cannot be read. */
    int32_t (*ReadFileFrame)(void* File, int64_t Number, uint8_t* Buffer, uint64_t Size);
    /* Why the file did not open or its last read failed; valid until the next call on it. */
    const char* (*FileError)(void* File);

    /* ---- version 4 ---- */
    /* Capture files of Format ("asf"). MuxerStatus: why the module cannot write that format
     * (an element it needs is missing), "" when it can; valid until the next call. */
    const char* (*MuxerStatus)(const char* Format);
    /* A file of Format for frames of Width x Height, one every AvgTimePerFrame (100 ns
     * units), encoded by encoder Encoder (EncoderCount's list) when the format holds its
     * output, else by the format's own; -1: the format's own. Audio: the samples MuxAudio
     * takes, NULL for none. A handle to close, also when the file cannot be made: MuxerError
     * then says why and the handle takes nothing. */
    void* (*OpenMuxer)(const char* Format, int32_t Width, int32_t Height, int64_t AvgTimePerFrame, int32_t Encoder,
                       const KXMD_AUDIOFORMAT* Audio);
    void (*CloseMuxer)(void* Muxer);
    /* One frame's rows as ReadFrame writes them (Size bytes), the next in time; Rows NULL:
     * no more frames. 1 when taken (a frame the encoder is too far behind for is dropped). */
    int32_t (*MuxFrame)(void* Muxer, const uint8_t* Rows, uint64_t Size);
    /* Whole sample frames as ReadAudio writes them, the next in time; Samples NULL: no more
     * sound. 1 when taken. */
    int32_t (*MuxAudio)(void* Muxer, const uint8_t* Samples, uint64_t Size);
    /* The next piece of the file, waiting at most WaitMs: its size, its bytes written to
     * Buffer, *Offset where they go in the file (a later piece may rewrite an earlier one's
     * bytes); when the size is more than Size, nothing is written and the piece waits for a
     * larger buffer. 0 when none is ready; -1 after the last piece of a finished file, or on
     * a failure (MuxerError says why). */
    int64_t (*ReadMuxed)(void* Muxer, uint8_t* Buffer, uint64_t Size, int64_t* Offset, int32_t WaitMs);
    const char* (*MuxerError)(void* Muxer);

    /* ---- version 5 ---- */
    /* The sound of a media file, played to the default audio output beside its video. The
     * player decodes the file on its own and is driven on a thread of its own: every call
     * returns at once, and nothing it waits for (an output slow to open, a seek that reads
     * far) holds the caller or the file's video. OpenSound gives a handle to close, also
     * when the sound cannot be played; NULL only when the module plays no sound. Opened,
     * the sound is stopped. When the player gives up the sound (the file has none, it
     * cannot be decoded, there is no audio output), it calls Say once with Data and the
     * reason, on its own thread and never after CloseSound has returned, and plays nothing
     * from then on. */
    void* (*OpenSound)(const char* FileName, void (*Say)(void* Data, const char* Text), void* Data);
    void (*CloseSound)(void* Sound);
    /* Plays, holds or stops the sound (KXMD_RUNNING, KXMD_PAUSED, KXMD_STOPPED); stopped, the
     * audio output is let go. 1 when taken; 0 once the player has given up. */
    int32_t (*SetSoundState)(void* Sound, int32_t State);
    /* The sound from Time (100 ns units of the file's time, not negative) on, at Rate times
     * its speed (more than 0). While it plays, Time is where it stands at the time of the
     * call, and the player makes up for the time it takes to get there. 1 when taken; 0 for
     * a time or rate outside those, or once the player has given up. */
    int32_t (*SeekSound)(void* Sound, int64_t Time, double Rate);

    /* ---- version 6 ---- */
    /* Why a file GetFileInfo took holds less of its video than it says, as its open found
     * it (it ends within a frame, or before frames its index or headers name); "" when it
     * holds all it says or nothing is known. The frames it holds read as ever; *CutFrame is
     * the one whose bytes its end cuts (read as its decoder makes it of what is left), -1
     * for none. Valid until the next call on the file. */
    const char* (*FileShortfall)(void* File, int64_t* CutFrame);
} KXMD_API;

typedef const KXMD_API* (*KXMD_ENTRYPROC)(void);

#ifdef __cplusplus
}
#endif

#endif
