// The JPEG 2000 writer: the image's samples scaled to the chosen precision and coded with
// the reversible 5/3 wavelet, losslessly or at a compression ratio.
#include <algorithm>
#include <cmath>

#include "codecs/ioparams.h"
#include "codecs/jpeg2000/j2kglue.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "core/bitmap.h"
#include "platform/stream.h"

namespace Kxj2000 {

namespace {

// Resolutions down to one sample at the coarsest level, and at most the usual six.
int Resolutions(int Width, int Height)
{
    int n = 1;
    for (int m = std::min(Width, Height); m >= 2 && n < 6; m >>= 1)
        ++n;
    return n;
}

// Round(v / 255 x Max) in whole numbers (no value falls half way: 255 is odd). 8 and 16 bits
// are exact; below 8 bits each level the reader gives, Trunc(s x 255 / Max), comes back as
// the sample s it was read from, where Trunc would drop all but white by one.
inline int32_t Scale(int V, int32_t Max) { return static_cast<int32_t>((int64_t(V) * Max * 2 + 255) / 510); }

// Fills the components from the rows; false when the abort flag stopped it.
bool FillSamples(TKXBitmap* Bitmap, opj_image_t* Im, int32_t Max, TProgressRec& Progress)
{
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    const bool bits = Bitmap->GetPixelFormat() == kx1g;
    const bool colour = Im->numcomps == 3;
    Progress.Per = 100.0 / h;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = Bitmap->GetScanLine(y);
        const size_t at = size_t(y) * size_t(w);
        if (bits) {
            int32_t* g = Im->comps[0].data + at;
            for (int x = 0; x < w; ++x)
                g[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
        } else if (colour) {
            int32_t* r = Im->comps[0].data + at;
            int32_t* g = Im->comps[1].data + at;
            int32_t* b = Im->comps[2].data + at;
            for (int x = 0; x < w; ++x, row += 3) {
                r[x] = Scale(row[2], Max);
                g[x] = Scale(row[1], Max);
                b[x] = Scale(row[0], Max);
            }
        } else {
            int32_t* g = Im->comps[0].data + at;
            for (int x = 0; x < w; ++x, row += 3)
                g[x] = Scale((row[2] * gRedToGrayCoef + row[1] * gGreenToGrayCoef + row[0] * gBlueToGrayCoef) / 100,
                             Max);
        }
        Progress.Report(y + 1);
        if (Progress.Aborted())
            return false;
    }
    return true;
}

}  // namespace

void J2KWriteStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, int Format)
{
    const TKXPixelFormat pf = Bitmap ? Bitmap->GetPixelFormat() : kxnull;
    if (!Stream || (pf != kx24RGB && pf != kx1g) || Bitmap->GetWidth() < 1 || Bitmap->GetHeight() < 1 ||
        (Format != kJ2KWriteJP2 && Format != kJ2KWriteJ2K)) {
        Progress.Abort();
        return;
    }
    if (pf == kx1g) {
        Params.BITSPERSAMPLE = 1;
        Params.J2000_COLORSPACE = ioJ2000_GRAYLEV;
    }
    // Fields out of range encode nothing.
    const int bps = Params.BITSPERSAMPLE;
    const int space = Params.J2000_COLORSPACE;
    if (bps < 1 || bps > 16 || space < ioJ2000_GRAYLEV || space > ioJ2000_YCbCr) {
        Progress.Abort();
        return;
    }
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    const uint32_t comps = space == ioJ2000_GRAYLEV ? 1 : 3;  // the YCbCr choice stores RGB
    // One sample below 8 bits is a palette's index depth where the picture has colours: its
    // colours keep 8 bits a component. Grey pictures keep the depth as their levels.
    int prec = bps;
    if (comps == 3 && Params.SAMPLESPERPIXEL == 1 && bps < 8 && !Bitmap->IsGrayScale())
        prec = 8;
    opj_image_cmptparm_t cp[3] = {};
    for (uint32_t i = 0; i < comps; ++i) {
        cp[i].dx = cp[i].dy = 1;
        cp[i].w = static_cast<uint32_t>(w);
        cp[i].h = static_cast<uint32_t>(h);
        cp[i].prec = static_cast<uint32_t>(prec);
        cp[i].sgnd = 0;
    }
    TJ2KSession s;
    s.Image = opj_image_create(comps, cp, comps == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    if (!s.Image) {
        Progress.Abort();
        return;
    }
    s.Image->x0 = s.Image->y0 = 0;
    s.Image->x1 = static_cast<uint32_t>(w);
    s.Image->y1 = static_cast<uint32_t>(h);
    if (!FillSamples(Bitmap, s.Image, (int32_t(1) << prec) - 1, Progress))
        return;

    opj_cparameters_t ep;
    opj_set_default_encoder_parameters(&ep);
    ep.irreversible = 0;
    ep.tcp_mct = comps == 3 ? 1 : 0;
    ep.numresolution = Resolutions(w, h);
    ep.prog_order = Params.J2000_SCALABLEBY == ioJ2000_Resolution ? OPJ_RLCP : OPJ_LRCP;
    // A rate of 1 or more is lossless; below it, the part of the raw size to keep.
    const double rate = Params.J2000_RATE > 0 ? Params.J2000_RATE : 1.0;  // NaN too
    ep.tcp_numlayers = 1;
    ep.cp_disto_alloc = 1;
    ep.tcp_rates[0] = rate >= 1.0 ? 0.0f : static_cast<float>(std::min(1.0 / rate, 1e30));
    const OPJ_CODEC_FORMAT format = Format == kJ2KWriteJ2K ? OPJ_CODEC_J2K : OPJ_CODEC_JP2;
    if (!s.MakeCodec(format, false) || !opj_setup_encoder(s.Codec, &ep, s.Image) || !s.MakeStream(Stream, false) ||
        !opj_start_compress(s.Codec, s.Image, s.Stream) || !opj_encode(s.Codec, s.Stream) ||
        !opj_end_compress(s.Codec, s.Stream) || s.Ctx.Failed)
        Progress.Abort();
}

}  // namespace Kxj2000
