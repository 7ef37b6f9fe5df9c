// The Kodak DC120's JPEG layout: a baseline JPEG stored with each byte pair swapped, whose
// half-height colour image carries the mosaic.
#include <cstdio>

#include <jpeglib.h>

#include "codecs/jpeg/jpeg.h"
#include "codecs/raw/rawbits.h"
#include "codecs/raw/rawdecode.h"

namespace Kxraw {

namespace {

struct TKodakJpegSource {
    TCameraRAWState* S;
    TRawInput* In;
};

// Up to 4096 bytes into the state's buffer, pairs swapped. libjpeg is never handed an
// empty buffer: at the end it gets an end-of-image marker, and the data counts as short.
int KodakFill(void* DecompStruct)
{
    auto* c = static_cast<j_decompress_ptr>(DecompStruct);
    auto* src = static_cast<TKodakJpegSource*>(c->client_data);
    TCameraRAWState& S = *src->S;
    TRawInput& in = *src->In;
    const int64_t left = in.Size() - in.Tell();
    int64_t n = left < kRawJpegBufSize ? (left > 0 ? left : 0) : kRawJpegBufSize;
    if (n <= 0) {
        S.JpegBuffer[0] = 0xFF;
        S.JpegBuffer[1] = JPEG_EOI;
        S.ShortData = true;
        n = 2;
    } else {
        in.Read(S.JpegBuffer, n);
        for (int64_t i = 0; i + 1 < n; i += 2)
            std::swap(S.JpegBuffer[i], S.JpegBuffer[i + 1]);
    }
    Jpegfilt::KXJPEG_SetNextInput(DecompStruct, S.JpegBuffer, n);
    return 1;
}

// Frees the decompressor, its source and the error manager however the call ends.
struct TKodakDecompressor {
    void* Dec = Jpegfilt::KXJPEG_CreateDecompStruct();
    void* Err = Jpegfilt::KXJPEG_CreateErrMgr(Dec);
    bool Created = false;
    ~TKodakDecompressor()
    {
        if (Created)
            Jpegfilt::KXJPEG_DestroyDecompress(Dec);
        Jpegfilt::KXJPEG_FreeErrMgr(Err);
        Jpegfilt::KXJPEG_FreeDecompStruct(Dec);
    }
};

}  // namespace

void kodak_jpeg_load_raw(TCameraRAWState& S)
{
    if (!RawGeometryOk(S))
        return;
    TRawInput in(S);
    TKodakJpegSource src{&S, &in};
    TKodakDecompressor d;
    Jpegfilt::KXJPEG_CreateDecompress(d.Dec);
    d.Created = true;
    static_cast<j_decompress_ptr>(d.Dec)->client_data = &src;
    Jpegfilt::KXJPEG_SetFillInputBuffer(d.Dec, KodakFill);
    Jpegfilt::KXJPEG_SetNextInput(d.Dec, nullptr, 0);
    Jpegfilt::KXJPEG_ReadHeader(d.Dec, true);
    Jpegfilt::KXJPEG_StartDecompress(d.Dec);
    const int w = Jpegfilt::KXJPEG_GetOutputWidth(d.Dec);
    const int h = Jpegfilt::KXJPEG_GetOutputHeight(d.Dec);
    if (w != S.Width || h != S.Height / 2 || Jpegfilt::KXJPEG_GetOutputComponents(d.Dec) != 3)
        throw Exception(": incorrect JPEG dimensions");
    RawProgressRows(S, h);
    uint8_t** buf = Jpegfilt::KXJPEG_AllocSArray(d.Dec, JPOOL_IMAGE, w * 3, 1);
    while (Jpegfilt::KXJPEG_GetOutputScanline(d.Dec) < h) {
        const int r = Jpegfilt::KXJPEG_GetOutputScanline(d.Dec);
        RawProgress(S, r);
        if (Jpegfilt::KXJPEG_ReadScanlines(d.Dec, buf, 1) != 1)
            break;
        const uint8_t* p = buf[0];
        for (int c = 0; c + 1 < w; c += 2) {
            const uint8_t* a = p + 3 * c;
            const uint8_t* b = a + 3;
            RawPut(S, 2 * r, c, static_cast<uint32_t>(a[1]) << 6);
            RawPut(S, 2 * r + 1, c + 1, static_cast<uint32_t>(b[1]) << 6);
            RawPut(S, 2 * r, c + 1, static_cast<uint32_t>(a[0] + b[0]) << 5);
            RawPut(S, 2 * r + 1, c, static_cast<uint32_t>(a[2] + b[2]) << 5);
        }
    }
    Jpegfilt::KXJPEG_FinishDecompress(d.Dec);
    in.Sync();
}

}  // namespace Kxraw
