// A block of memory as libtiff's client stream, shared by the TIFF benchmarks.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kxbenchtiff {

// A block of memory as libtiff's client stream (reading and writing).
struct TMem {
    std::vector<uint8_t> Bytes;
    toff_t Pos = 0;
};

inline tmsize_t MemRead(thandle_t H, void* Buf, tmsize_t N)
{
    auto* m = static_cast<TMem*>(H);
    const tmsize_t n = std::max<tmsize_t>(0, std::min<tmsize_t>(N, tmsize_t(m->Bytes.size()) - tmsize_t(m->Pos)));
    std::memcpy(Buf, m->Bytes.data() + m->Pos, size_t(n));
    m->Pos += toff_t(n);
    return n;
}

inline tmsize_t MemWrite(thandle_t H, void* Buf, tmsize_t N)
{
    auto* m = static_cast<TMem*>(H);
    if (m->Pos + toff_t(N) > m->Bytes.size())
        m->Bytes.resize(size_t(m->Pos) + size_t(N));
    std::memcpy(m->Bytes.data() + m->Pos, Buf, size_t(N));
    m->Pos += toff_t(N);
    return N;
}

inline toff_t MemSeek(thandle_t H, toff_t Off, int Whence)
{
    auto* m = static_cast<TMem*>(H);
    if (Whence == SEEK_SET)
        m->Pos = Off;
    else if (Whence == SEEK_CUR)
        m->Pos += Off;
    else
        m->Pos = m->Bytes.size() + Off;
    return m->Pos;
}

inline int MemClose(thandle_t) { return 0; }
inline toff_t MemSize(thandle_t H) { return static_cast<TMem*>(H)->Bytes.size(); }

inline int MemMap(thandle_t H, tdata_t* Base, toff_t* Size)
{
    auto* m = static_cast<TMem*>(H);
    *Base = m->Bytes.data();
    *Size = m->Bytes.size();
    return 1;
}

inline void MemUnmap(thandle_t, tdata_t, toff_t) {}

// Mapped: libtiff reads strips straight from the block, as from a mapped file.
inline TIFF* Open(TMem& M, const char* Mode, bool Mapped = false)
{
    M.Pos = 0;
    return TIFFClientOpen("mem", Mode, &M, MemRead, MemWrite, MemSeek, MemClose, MemSize, Mapped ? MemMap : nullptr,
                          Mapped ? MemUnmap : nullptr);
}

// The fields of a W x H page of 8-bit RGB samples, interleaved, with the compression and
// the rows a strip given.
inline void SetRgbPage(TIFF* T, int W, int H, int Compression, int RowsPerStrip)
{
    TIFFSetField(T, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(T, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(T, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(T, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(T, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(T, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(T, TIFFTAG_COMPRESSION, Compression);
    TIFFSetField(T, TIFFTAG_ROWSPERSTRIP, RowsPerStrip);
}

}  // namespace kxbenchtiff
