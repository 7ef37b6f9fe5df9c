// The two-dimensional Fourier transform of an image: complex planes of single floats,
// band filters on the spectrum, the spectrum as a picture and the way back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/coredefs.h"
#include "platform/object.h"

class TKXBitmap;

namespace Kxfft {

enum TKXFtImageType : uint8_t { kxitUnknown, kxitRGB, kxitGrayscale };

// An n x n plane: each row holds the n real parts, then the n imaginary parts.
class TKXComplexPlane {
public:
    // Raises EOutOfMemory, before allocating, when the plane would pass the image limit.
    // Zeroed unless Zeroed is false (a plane that is overwritten whole).
    explicit TKXComplexPlane(int64_t N, bool Zeroed = true);
    int N() const { return FN; }
    float* Row(int64_t y) { return FData.get() + y * 2 * FN; }
    const float* Row(int64_t y) const { return FData.get() + y * 2 * FN; }
    std::unique_ptr<TKXComplexPlane> Duplicate() const;
    // Takes the values of a plane of the same size.
    void CopyFrom(const TKXComplexPlane& Source);

private:
    int FN;
    std::unique_ptr<float[]> FData;
};

// The eight element addresses GetComplexImage hands out; nullptr for absent planes.
struct TKXComplexElement {
    float* RedReal = nullptr;
    float* RedImag = nullptr;
    float* BlueReal = nullptr;
    float* BlueImag = nullptr;
    float* GreenReal = nullptr;
    float* GreenImag = nullptr;
    float* GrayImag = nullptr;
    float* GrayReal = nullptr;
};

class TKXFtImage : public TObject {
public:
    TKXFtImage() = default;
    ~TKXFtImage() override = default;

    void FreeAll();
    // Takes Source's size, offsets, image type, progress event and a copy of its planes.
    void Assign(TKXFtImage* Source);

    // The spectrum of a kx24RGB Bitmap, centred on the square of the next power of two
    // (three planes for kxitRGB, one grey plane for kxitGrayscale, none otherwise).
    void BuildFT(TKXBitmap* Bitmap, TKXFtImageType ImageType);
    // Bitmap becomes n x n kx24RGB showing the logarithm of the magnitudes.
    void GetFTImage(TKXBitmap* Bitmap);
    // Bitmap becomes width x height kx24RGB: the inverse transform, each plane stretched
    // to 0..255.
    void BuildBitmap(TKXBitmap* Bitmap);

    // Zero the frequencies within Radius of the centre (HiPass) or beyond it (LoPass), or
    // the inclusive rectangle, clipped to the square (ClearZone).
    void HiPass(int Radius);
    void LoPass(int Radius);
    void ClearZone(int x1, int y1, int x2, int y2);
    // The elements at column x, row y; all nullptr outside the square.
    TKXComplexElement GetComplexImage(int x, int y);

    int GetN() const { return FN; }
    int GetXOffset() const { return FXOffset; }
    int GetYOffset() const { return FYOffset; }
    int GetWidth() const { return FWidth; }
    int GetHeight() const { return FHeight; }
    TKXFtImageType GetImageType() const { return FImageType; }
    TKXComplexPlane* GetPlane(int Index) const;  // 0 red, 1 green, 2 blue, 3 grey

    TKXProgressEvent OnProgress;

private:
    friend void fft2d(TKXFtImage& Ft, TKXComplexPlane& Plane, int Pass, int Passes, int Direction);
    void fftinit(int N);
    std::unique_ptr<TKXComplexPlane> fftx(TKXBitmap* Square, int Channel, int Pass, int Passes);
    template <class F> void Zero(F&& Cleared);

    std::vector<double> FSine;
    std::vector<int32_t> FBitRev;
    std::vector<int32_t> FPowers;
    int FTableSize = 0;
    int FLog2N = 0;
    double FScale = 0;
    int FN = 0;
    bool FNormalise = false;
    std::unique_ptr<TKXComplexPlane> FRed, FGreen, FBlue, FGray;
    int FXOffset = 0, FYOffset = 0;
    int FWidth = 0, FHeight = 0;
    TKXFtImageType FImageType = kxitUnknown;
};

// The transform of every row, then of every column, of a plane (Direction -1 forward, +1
// inverse), each line scaled by 1 / sqrt(n); progress after each column for pass Pass of
// Passes.
void fft2d(TKXFtImage& Ft, TKXComplexPlane& Plane, int Pass, int Passes, int Direction);

// The bit-reversal permutation's index of i among n = 2^Bits.
int32_t bitrev(int32_t i, int Bits);

// Every real part of the plane becomes its absolute value stretched linearly to 0..255
// (all 0 when they are equal).
void realtoint(TKXComplexPlane& Plane);
// With a histogram: the real parts, sorted by absolute value, take grey level k for the
// next Histogram[k] of them (and the values equal to the last one taken); the rest
// become their absolute values.
void realtoint(TKXComplexPlane& Plane, const int32_t Histogram[256]);

}  // namespace Kxfft
