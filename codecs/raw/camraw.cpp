// The camera RAW reader's entry points: EXIF thumbnail mode, EXIF search, identification, the
// stage sequence of a full decode, the output stage and the detection test.
#include "codecs/raw/camraw.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "codecs/codecimage.h"
#include "codecs/exif.h"
#include "codecs/ioparams.h"
#include "codecs/raw/rawidentify.h"
#include "codecs/raw/rawloaders.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "core/streams.h"
#include "platform/exceptions.h"
#include "proc/corrections.h"

namespace Kxraw {

namespace {

constexpr int kRawReadBuffer = 8192;
constexpr int32_t kMaxRawSide = 65535;

void ReportPercent(const TProgressRec& Progress, int Percent)
{
    if (Progress.OnProgress)
        Progress.OnProgress(Progress.Sender, Percent);
}

// Restores RAW_GETEXIFTHUMBNAIL on every path out of thumbnail mode.
struct TThumbFlag {
    TIOParamsVals& Params;
    ~TThumbFlag() { Params.SetRAW_GetExifThumbnail(true); }
};

bool HasThumbnail(TIOParamsVals& Params) { return Params.EXIF_THUMBNAIL && !Params.EXIF_THUMBNAIL->IsEmpty(); }

// A double as an integer sample in 0..Max; NaN gives 0.
int32_t ClampSample(double v, int32_t Max)
{
    if (!(v > 0))
        return 0;
    if (v >= Max)
        return Max;
    return static_cast<int32_t>(v);
}

// Width and height of the output area; false when empty or above the pixel limit.
bool OutputSize(const TCameraRAWState& S, int& W, int& H)
{
    const int64_t w = int64_t(S.Width) - 2 * int64_t(S.Trim);
    const int64_t h = (int64_t(S.Height) - 2 * int64_t(S.Trim)) * S.YMag;
    if (w <= 0 || h <= 0 || S.YMag < 1 || w > kMaxRawSide * 2 || h > kMaxRawSide * 2 || w * h > kxgMaxImagePixels)
        return false;
    W = static_cast<int>(w);
    H = static_cast<int>(h);
    return true;
}

// One row of the output: each pixel's three samples times its curve factor, clamped to
// 0..Max (NaN gives 0) and truncated. Branch-free, with nothing aliased, so that the
// compiler can vectorize it.
template <bool Wide, class TOut>
inline void OutputRowLoop(const uint16_t* __restrict P, const double* __restrict Curve, TOut* __restrict Row, int W)
{
    constexpr double Max = Wide ? 65535 : 255;
    using TSample = decltype(TOut::r);
    for (int c = 0; c < W; c++, P += 4) {
        const double f = Curve[P[3]];
        double r = P[0] * f, g = P[1] * f, b = P[2] * f;
        r = r > 0 ? r : 0;
        g = g > 0 ? g : 0;
        b = b > 0 ? b : 0;
        Row[c].r = static_cast<TSample>(static_cast<int32_t>(r < Max ? r : Max));
        Row[c].g = static_cast<TSample>(static_cast<int32_t>(g < Max ? g : Max));
        Row[c].b = static_cast<TSample>(static_cast<int32_t>(b < Max ? b : Max));
    }
}

#if defined(__x86_64__)
template <bool Wide, class TOut>
__attribute__((target("avx2"))) void OutputRowAvx2(const uint16_t* P, const double* Curve, TOut* Row, int W)
{
    OutputRowLoop<Wide>(P, Curve, Row, W);
}

const bool gOutputAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

template <bool Wide, class TOut>
void OutputRow(const TRawPixel* P, const double* Curve, TOut* Row, int W)
{
    static_assert(sizeof(TRawPixel) == 4 * sizeof(uint16_t));
    const auto* p = reinterpret_cast<const uint16_t*>(P);
#if defined(__x86_64__)
    if (gOutputAvx2) {
        OutputRowAvx2<Wide>(p, Curve, Row, W);
        return;
    }
#endif
    OutputRowLoop<Wide>(p, Curve, Row, W);
}

template <bool Wide>
bool WriteOutput(const TCameraRAWState& S, TKXBitmap* Bitmap)
{
    int W = 0, H = 0;
    if (!OutputSize(S, W, H) || int64_t(S.Width) * S.Height > int64_t(S.Image.size()))
        return false;
    std::vector<double> Curve;
    KXRawOutputCurve(S, Curve, Wide);
    Bitmap->Allocate(W, H, Wide ? kx48RGB : kx24RGB);
    using TOut = std::conditional_t<Wide, TRGB48, TRGB>;
    int Out = 0;
    for (int r = S.Trim; r < S.Height - S.Trim; r++) {
        const TRawPixel* p = &S.Image[size_t(r) * size_t(S.Width) + size_t(S.Trim)];
        // Straight into the scan line: red, green, blue words, or blue, green, red bytes.
        TOut* Row = reinterpret_cast<TOut*>(Bitmap->GetScanLine(Out));
        OutputRow<Wide>(p, Curve.data(), Row, W);
        for (int k = 1; k < S.YMag; k++)
            std::memcpy(Bitmap->GetScanLine(Out + k), Row, size_t(W) * sizeof(TOut));
        Out += S.YMag;
    }
    return true;
}

// The rows of a picture the pipeline made that hold anything but black. The sensor rows a
// short file lacks stay black through every stage; the rows next to them take a little of
// the rows read from the interpolation.
int64_t RawRowsNotBlack(TKXBitmap* Picture)
{
    const int64_t bytes = (int64_t(Picture->GetWidth()) * KXPixelFormatBitCount[Picture->GetPixelFormat()] + 7) / 8;
    int64_t rows = 0;
    for (int y = 0; y < Picture->GetHeight(); ++y) {
        const uint8_t* p = Picture->GetScanLine(y);
        rows += std::any_of(p, p + bytes, [](uint8_t b) { return b != 0; }) ? 1 : 0;
    }
    return rows;
}

}  // namespace

void KXRawOutputCurve(const TCameraRAWState& S, std::vector<double>& Curve, bool Wide)
{
    const double p = std::strcmp(S.Make, "FUJIFILM") == 0 ? 0.005 : 0.01;
    const double Limit = std::trunc(p * S.Width * S.Height);
    double White = 0;
    int64_t Sum = 0;
    for (int v = 0x1FFF; v > 0; v--) {
        Sum += S.Histogram[v];
        if (double(Sum) > Limit) {
            White = double(v << 4);
            break;
        }
    }
    if (White == 0)
        White = 1.0;
    Curve.assign(0x10000, 0.0);
    const double Ratio = double(S.Bright) * 442 / White;
    const double Exponent = double(S.Gamma) - 1;
    for (int i = 1; i < 0x10000; i++) {
        double v = std::pow(2 * i / White, Exponent) * Ratio;
        if (Wide)
            v = v / 255 * 65535;
        Curve[size_t(i)] = v;
    }
}

bool KXRawWriteOutput(const TCameraRAWState& S, TKXBitmap* Bitmap, bool Wide)
{
    return Wide ? WriteOutput<true>(S, Bitmap) : WriteOutput<false>(S, Bitmap);
}

bool write_ppm(TCameraRAWState& S, TKXBitmap* Bitmap)
{
    const bool Done = WriteOutput<false>(S, Bitmap);
    if (Done)
        std::vector<TRawPixel>().swap(S.Image);
    return Done;
}

bool write_ppm16(TCameraRAWState& S, TKXBitmap* Bitmap)
{
    const bool Done = WriteOutput<true>(S, Bitmap);
    if (Done)
        std::vector<TRawPixel>().swap(S.Image);
    return Done;
}

void KXReadCameraRAWStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                           bool Preview)
{
    if (Params.RAW_GETEXIFTHUMBNAIL) {
        if (Params.EXIF_THUMBNAIL)
            Params.EXIF_THUMBNAIL->FreeImage(true);
        {
            TThumbFlag Restore{Params};
            Params.SetRAW_GetExifThumbnail(false);
            KXReadCameraRAWStream(Stream, Bitmap, Params, Progress, true);
        }
        if (HasThumbnail(Params)) {
            Bitmap->Assign(Params.EXIF_THUMBNAIL.get());
            if (Progress.Aborting)
                Progress.Aborting->store(false);
            return;
        }
        if (Progress.Aborting)
            Progress.Aborting->store(false);
        Stream->SetPosition(0);
    }

    TKXBufferedReadStream Buffered(Stream, kRawReadBuffer);
    Buffered.SetPosition(0);
    const int64_t ExifAt = Kxcoreutils::KXSearchEXIFInfo(&Buffered);
    if (ExifAt < 0) {
        Buffered.SetPosition(0);
        KXCRWGetCIFFAsExif(&Buffered, Params);
    } else {
        Buffered.SetPosition(ExifAt);
        if (Kxcoreutils::KXLoadEXIFFromTIFF(&Buffered, Params)) {
            const double f = Params.EXIF_RESOLUTIONUNIT == 3 ? 2.54 : 1.0;
            Params.DPIX = ClampSample(std::trunc(Params.EXIF_XRESOLUTION * f), INT32_MAX);
            Params.DPIY = ClampSample(std::trunc(Params.EXIF_YRESOLUTION * f), INT32_MAX);
        }
    }

    auto S = std::make_unique<TCameraRAWState>();
    S->Stream = &Buffered;
    S->ClearDecoders();
    S->Gamma = static_cast<float>(Params.RAW_GAMMA);
    S->Bright = static_cast<float>(Params.RAW_BRIGHT);
    S->RedScale = static_cast<float>(Params.RAW_REDSCALE);
    S->BlueScale = static_cast<float>(Params.RAW_BLUESCALE);
    S->FourColorRGB = Params.RAW_FOURCOLORRGB;
    S->QuickInterpolate = Params.RAW_QUICKINTERPOLATE;
    S->UseAutoWB = Params.RAW_USEAUTOWB;
    S->UseCameraWB = Params.RAW_USECAMERAWB;
    const bool Adjust = Params.RAW_AUTOADJUSTCOLORS && HasThumbnail(Params);
    if (Adjust)
        S->Bright = 0.5f;
    S->FujiRotate = false;
    S->Progress = Progress;
    Buffered.SetPosition(0);

    if (identify(*S) != 0) {
        Progress.Refuse(S->HeaderCut ? std::string(Kestrixio::kxCutShort) : S->Unsupported);
        return;
    }

    Params.RAW_CAMERA = std::string(S->Make) + " " + S->Model + " " + S->Model2;
    Params.DPIX = gDefaultDPIX;
    Params.DPIY = gDefaultDPIY;
    Params.FreeColorMap();
    Params.WIDTH = S->Width - 2;
    Params.HEIGHT = S->Height - 2;

    if (!Preview) {
        const TLoadRawProc Load = KXLoadRawRoutine(S->LoadRaw);
        const TRawColorStages& Stages = KXRawColorStages();
        // Absurd sizes, and pictures far larger than the file's data could fill, stop
        // here, before anything is allocated.
        const int64_t Pixels = int64_t(S->Height) * S->Width;
        if (Load && Stages.Complete() && S->Width > 0 && S->Height > 0 &&
            (Pixels > kxgMaxImagePixels || Pixels * S->YMag > kxgMaxImagePixels)) {
            Progress.Refuse(Kestrixio::KXOverPixelLimit(S->Width, int64_t(S->Height) * S->YMag));
            return;
        }
        if (!Load || !Stages.Complete() || S->Width > kMaxRawSide || S->Height > kMaxRawSide) {
            Progress.Abort();
            return;
        }
        if (!KXRawDataCanFill(*S, Buffered.GetSize())) {
            Progress.Refuse(Kestrixio::kxCutShort);
            return;
        }
        S->Shrink = Params.RAW_HALFSIZE && S->Filters != 0;
        S->IHeight = (S->Height + S->Shrink) >> S->Shrink;
        S->IWidth = (S->Width + S->Shrink) >> S->Shrink;
        try {
            S->Image.assign(size_t(S->IHeight) * size_t(S->IWidth), TRawPixel{});
        } catch (const std::bad_alloc&) {
            throw Exception(": Out of memory in load_raw()");
        }
        Load(*S);
        S->Height = S->IHeight;
        S->Width = S->IWidth;
        S->QuickInterpolate = 1;
        if (S->IsFoveon)
            Stages.FoveonInterpolate(*S);
        else
            Stages.ScaleColors(*S);
        ReportPercent(Progress, 70);
        if (S->Shrink)
            S->Filters = 0;
        S->Trim = 0;
        if (S->Filters) {
            S->Trim = 1;
            Stages.VngInterpolate(*S);
        }
        Stages.ConvertToRgb(*S);
        ReportPercent(Progress, 85);
        // The output goes to a bitmap of its own, so a failure leaves the caller's intact.
        TKXBitmap Result;
        bool Done = false;
        try {
            Done = Params.ISNATIVEPIXELFORMAT ? write_ppm16(*S, &Result) : write_ppm(*S, &Result);
        } catch (const std::bad_alloc&) {
            throw Exception(": Out of memory in write_ppm()");
        }
        if (!Done) {
            Progress.Abort();
            return;
        }
        Params.BITSPERSAMPLE = Params.ISNATIVEPIXELFORMAT ? 16 : 8;
        Params.SAMPLESPERPIXEL = 3;
        ReportPercent(Progress, 90);
        if (S->FujiRotate)
            Stages.FujiRotate(&Result, Progress);
        Bitmap->Assign(&Result);
        // The picture comes whole: where the data ended early its rows of sensor data are
        // those not left black.
        Progress.Wrote(S->ShortData || S->LoadFailed ? RawRowsNotBlack(Bitmap) : Bitmap->GetHeight());
        Params.WIDTH = Bitmap->GetWidth();
        Params.HEIGHT = Bitmap->GetHeight();
        if (Adjust)
            Kestrixproc::KXAdjustColors(Params.EXIF_THUMBNAIL.get(), Bitmap);
        // Data that ended early, or a routine that refused it, still gives the whole
        // picture (the part it lacks black) but flags the load.
        if (S->ShortData)
            Progress.Refuse(Kestrixio::kxCutShort);
        else if (S->LoadFailed)
            Progress.Abort();
    }
    ReportPercent(Progress, 100);
}

bool KXRAWTryStream(TStream* Stream)
{
    if (!Stream)
        return false;
    const int64_t P = Stream->GetPosition();
    bool Found = false;
    try {
        auto S = std::make_unique<TCameraRAWState>();
        S->Stream = Stream;
        S->ClearDecoders();
        Found = identify(*S) == 0;
    } catch (...) {
        Found = false;
    }
    Stream->SetPosition(P);
    return Found;
}

}  // namespace Kxraw
