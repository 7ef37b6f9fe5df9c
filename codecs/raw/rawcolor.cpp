// The camera RAW colour stages, in place on the state's image array.
#include "codecs/raw/rawcolor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/codecimage.h"
#include "core/bitmap.h"

namespace Kxraw {

namespace {

// Trunc of a float product limited to 0 .. Max; NaN gives 0.
uint16_t ColorLimitTrunc(double V, int64_t Max)
{
    if (!(V > 0))
        return 0;
    if (V >= static_cast<double>(Max))
        return static_cast<uint16_t>(std::clamp<int64_t>(Max, 0, 65535));
    return static_cast<uint16_t>(static_cast<int64_t>(V));
}

}  // namespace

void scale_colors(TCameraRAWState& S)
{
    S.RGBMax = std::max(S.RGBMax - S.Black, 1);
    const int colors = std::clamp(S.Colors, 0, 4);
    const size_t pixels = std::min(S.Image.size(), static_cast<size_t>(std::max(S.Height, 0)) *
                                                       static_cast<size_t>(std::max(S.Width, 0)));
    if (S.UseAutoWB || (S.UseCameraWB && S.CameraRed == -1)) {
        int64_t sum[4] = {}, count[4] = {};
        for (size_t p = 0; p < pixels; ++p)
            for (int c = 0; c < colors; ++c) {
                int64_t v = S.Image[p][static_cast<size_t>(c)];
                if (v == 0)
                    continue;
                v -= S.Black;
                if (v < 0)
                    v = 0;
                if (v > S.RGBMax - 100)
                    continue;
                sum[c] += v;
                ++count[c];
            }
        double mean[4] = {}, m = 0;
        for (int c = 0; c < colors; ++c) {
            mean[c] = count[c] ? static_cast<double>(sum[c]) / static_cast<double>(count[c]) : 0;
            m = std::max(m, mean[c]);
        }
        for (int c = 0; c < colors; ++c)
            S.PreMul[c] = mean[c] > 0 ? static_cast<float>(m / mean[c]) : 1.0f;
    }
    if (S.UseCameraWB && S.CameraRed != -1) {
        int64_t sum[4] = {}, count[4] = {};
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col) {
                const int c = FC(S, row, col);
                const int64_t v = S.White[row][col] - S.Black;
                if (v > 0)
                    sum[c] += v;
                ++count[c];
            }
        double mean[4] = {}, lo = 0, hi = 0;
        for (int c = 0; c < colors; ++c) {
            mean[c] = count[c] ? static_cast<double>(sum[c]) / static_cast<double>(count[c]) : 0;
            if (c == 0 || mean[c] < lo)
                lo = mean[c];
            hi = std::max(hi, mean[c]);
        }
        if (colors > 0 && lo > 0) {
            for (int c = 0; c < colors; ++c)
                S.PreMul[c] = static_cast<float>(hi / mean[c]);
        } else if (S.CameraRed != 0 && S.CameraBlue != 0) {
            S.PreMul[0] = S.CameraRed;
            S.PreMul[1] = 1;
            S.PreMul[2] = S.CameraBlue;
            S.PreMul[3] = 1;
        }
    }
    if (!S.UseCoeff) {
        S.PreMul[0] *= S.RedScale;
        S.PreMul[2] *= S.BlueScale;
    }
    for (size_t p = 0; p < pixels; ++p)
        for (int c = 0; c < colors; ++c) {
            uint16_t& v = S.Image[p][static_cast<size_t>(c)];
            if (v == 0)
                continue;
            const float f = static_cast<float>(static_cast<int64_t>(v) - S.Black) * S.PreMul[c];
            v = ColorLimitTrunc(f, S.RGBMax);
        }
}

void vng_interpolate(TCameraRAWState& S)
{
    const int W = S.Width, H = S.Height;
    if (W < 3 || H < 3 || S.Image.size() < static_cast<size_t>(W) * static_cast<size_t>(H))
        return;
    struct TNeighbour {
        int64_t Offset;
        int Shift, Color;
    };
    struct TPhase {
        TNeighbour N[8];
        int Missing = 0;
        int Color[4], Weight[4];
    };
    TPhase phases[8][2];
    for (int row = 0; row < 8; ++row)
        for (int col = 1; col < 3; ++col) {
            TPhase& ph = phases[row][col & 1];
            int sum[4] = {};
            int k = 0;
            for (int y = -1; y <= 1; ++y)
                for (int x = -1; x <= 1; ++x) {
                    const int shift = (y == 0) + (x == 0);
                    if (shift == 2)
                        continue;
                    const int color = FC(S, row + y, col + x);
                    ph.N[k++] = TNeighbour{static_cast<int64_t>(W) * y + x, shift, color};
                    sum[color] += 1 << shift;
                }
            const int own = FC(S, row, col);
            for (int c = 0; c < std::clamp(S.Colors, 0, 4); ++c)
                if (c != own && sum[c] > 0) {
                    ph.Color[ph.Missing] = c;
                    ph.Weight[ph.Missing++] = sum[c];
                }
        }
    TRawPixel* img = S.Image.data();
    for (int row = 1; row < H - 1; ++row)
        for (int col = 1; col < W - 1; ++col) {
            TRawPixel* pix = img + static_cast<int64_t>(row) * W + col;
            const TPhase& ph = phases[row & 7][col & 1];
            uint32_t sum[4] = {};
            for (const TNeighbour& n : ph.N)
                sum[n.Color] += static_cast<uint32_t>(pix[n.Offset][static_cast<size_t>(n.Color)]) << n.Shift;
            for (int g = 0; g < ph.Missing; ++g)
                (*pix)[static_cast<size_t>(ph.Color[g])] = static_cast<uint16_t>(sum[ph.Color[g]] / static_cast<uint32_t>(ph.Weight[g]));
        }
}

void convert_to_rgb(TCameraRAWState& S)
{
    std::memset(S.Histogram, 0, sizeof S.Histogram);
    const int W = S.Width, H = S.Height, t = S.Trim;
    if (W <= 0 || H <= 0 || S.Image.size() < static_cast<size_t>(W) * static_cast<size_t>(H))
        return;
    const int colors = std::clamp(S.Colors, 0, 4);
    for (int row = t; row < H - t; ++row)
        for (int col = t; col < W - t; ++col) {
            TRawPixel& img = S.Image[static_cast<size_t>(row) * static_cast<size_t>(W) + static_cast<size_t>(col)];
            if (colors == 4 && !S.UseCoeff)
                img[1] = static_cast<uint16_t>((img[1] + img[3]) >> 1);
            bool convert = true;
            float rgb[3] = {};
            if (colors == 1) {
                rgb[0] = rgb[1] = rgb[2] = img[0];
            } else if (S.UseCoeff) {
                for (int r = 0; r < 3; ++r)
                    for (int g = 0; g < colors; ++g)
                        rgb[r] += static_cast<float>(img[static_cast<size_t>(g)]) * S.Coeff[r][g];
            } else if (S.IsCMY) {
                rgb[0] = static_cast<float>(img[0] + img[1] - img[2]);
                rgb[1] = static_cast<float>(img[1] + img[2] - img[0]);
                rgb[2] = static_cast<float>(img[2] + img[0] - img[1]);
            } else {
                convert = false;
            }
            if (convert)
                for (int r = 0; r < 3; ++r)
                    img[static_cast<size_t>(r)] = ColorLimitTrunc(rgb[r], S.RGBMax);
            const int64_t sq = int64_t{img[0]} * img[0] + int64_t{img[1]} * img[1] + int64_t{img[2]} * img[2];
            const double mag = std::min(std::sqrt(static_cast<double>(sq)) / 2, 65535.0);
            img[3] = static_cast<uint16_t>(mag);
            ++S.Histogram[img[3] >> 3];
        }
}

// ---- Foveon ----

namespace {

const int kFovCurveA[72] = {0,  1,  2,  2,  3,  4,  5,  6,  6,  7,  8,  9,  9,  10, 11, 11, 12, 13,
                         13, 14, 14, 15, 16, 16, 17, 17, 18, 18, 18, 19, 19, 20, 20, 20, 21, 21,
                         21, 22, 22, 22, 23, 23, 23, 23, 23, 24, 24, 24, 24, 24, 25, 25, 25, 25,
                         25, 25, 25, 25, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26};
const int kFovCurveB[20] = {0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7};

struct TFovCurve {
    std::vector<int> V;
};

TFovCurve MakeFovCurve(std::initializer_list<int> Head, int Fill, int Total)
{
    TFovCurve c{std::vector<int>(Head)};
    while (static_cast<int>(c.V.size()) < Total)
        c.V.push_back(Fill);
    return c;
}

const TFovCurve& FovCurve0()
{
    static const TFovCurve c = MakeFovCurve({0,  1,  1,  2,  2,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  8,  9,  9,  10,
                                       10, 10, 10, 11, 11, 11, 12, 12, 12, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13},
                                      14, 72);
    return c;
}
const TFovCurve& FovCurve1()
{
    static const TFovCurve c = MakeFovCurve(
        {0, 1, 1, 2, 3, 3, 4, 4, 5, 6, 6, 7, 7, 7, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11, 11, 11}, 12, 36);
    return c;
}
const TFovCurve& FovCurve2()
{
    static const TFovCurve c = MakeFovCurve({0,  1,  1,  2,  3,  3,  4,  5,  6,  6,  7,  7,  8,  9,  9,  10, 11, 11, 12,
                                       12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 18, 19, 19, 19, 20, 20,
                                       20, 21, 21, 21, 21, 22, 22, 22, 22, 22, 23, 23, 23, 23, 23, 24, 24, 24, 24,
                                       24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25},
                                      26, 110);
    return c;
}

int64_t FovApply(int64_t V, const int* C, int64_t N)
{
    if (V <= -N)
        return -C[N - 1] - 1;
    if (V < 0)
        return -C[-V];
    if (V < N)
        return C[V];
    return C[N - 1] + 1;
}
int64_t FovApply(int64_t V, const TFovCurve& C) { return FovApply(V, C.V.data(), static_cast<int64_t>(C.V.size())); }

const int64_t kFovWeight[3][3][3] = {{{4141, 37726, 11265}, {-30437, 16066, -41102}, {326, -413, 362}},
                                  {{1770, -1316, 3480}, {-2139, 213, -4998}, {-2381, 3496, -2008}},
                                  {{-3838, -24025, -12968}, {20144, -12195, 30272}, {-631, -2025, 822}}};
const double kFovMul[3] = {1.0321, 1.0, 1.1124};
const int64_t kFovMatrix[3][3] = {{7576, -2933, 1279}, {-11594, 29911, -12394}, {4000, -18850, 20772}};

// Signed shift right rounding toward minus infinity.
inline int64_t FovShr(int64_t V, int N) { return V >> N; }

}  // namespace

void foveon_interpolate(TCameraRAWState& S)
{
    const int64_t W = S.Width, H = S.Height;
    if (W < 8 || H < 8 || S.Image.size() < static_cast<size_t>(W * H)) {
        S.LoadFailed = true;
        return;
    }
    TRawPixel* img = S.Image.data();
    const auto px = [&](int64_t r, int64_t c) -> TRawPixel& { return img[r * W + c]; };

    // 1. Linearisation.
    for (int64_t row = 0; row < H; ++row) {
        int64_t prev[3];
        for (int c = 0; c < 3; ++c)
            prev[c] = px(row, 0)[static_cast<size_t>(c)];
        for (int64_t col = 0; col < W; ++col) {
            TRawPixel& p = px(row, col);
            int64_t i[3], w[3][3];
            for (int c = 0; c < 3; ++c) {
                const int64_t v = p[static_cast<size_t>(c)];
                const int64_t d = v - prev[c];
                i[c] = v + FovShr((d + d * d / 16384) * 13107, 14);
                prev[c] = v;
            }
            for (int c = 0; c < 3; ++c) {
                w[0][c] = FovShr(i[c] * i[c], 14);
                w[2][c] = FovShr(i[c] * w[0][c], 14);
                w[1][2 - c] = FovShr(i[(c + 1) % 3] * i[(c + 2) % 3], 14);
            }
            for (int c = 0; c < 3; ++c) {
                int64_t acc = 0;
                for (int k = 0; k < 3; ++k)
                    for (int j = 0; j < 3; ++j)
                        acc += kFovWeight[c][k][j] * w[k][j];
                const double v = static_cast<double>(i[c] + FovShr(acc, 14)) * kFovMul[c];
                p[static_cast<size_t>(c)] = ColorLimitTrunc(v, 32000);
            }
        }
    }

    // 2. Red sharpening against a 5 x 5 blur; the blurred rows are taken before their row
    // is sharpened.
    {
        std::vector<int64_t> smrow(static_cast<size_t>(5 * W), 0);
        const auto blurRow = [&](int64_t r, int64_t* out) {
            for (int64_t c = 2; c < W - 2; ++c)
                out[c] = (int64_t{px(r, c)[0]} * 6 + (int64_t{px(r, c - 1)[0]} + px(r, c + 1)[0]) * 4 +
                          px(r, c - 2)[0] + px(r, c + 2)[0] + 8) >> 4;
        };
        int64_t smlast = -1;
        for (int64_t row = 2; row < H - 2; ++row) {
            while (smlast < row + 2) {
                std::copy(smrow.begin() + W, smrow.end(), smrow.begin());
                blurRow(++smlast, smrow.data() + 4 * W);
            }
            int64_t prevb = 0;
            for (int64_t col = 2; col < W - 2; ++col) {
                const auto s = [&](int k) { return smrow[static_cast<size_t>(k * W + col)]; };
                const int64_t b = (6 * s(2) + 4 * (s(1) + s(3)) + s(0) + s(4) + 8) >> 4;
                if (col == 2)
                    prevb = b;
                const int64_t sm = (b * 7 + prevb) >> 3;
                const int64_t v = px(row, col)[0];
                px(row, col)[0] = static_cast<uint16_t>(std::clamp<int64_t>(v + FovShr(v - sm, 2), 0, 10000));
                prevb = b;
            }
        }
    }

    // 3. Each channel within the range of its neighbours.
    for (int64_t row = 1; row < H - 1; ++row) {
        int64_t left[3];
        for (int c = 0; c < 3; ++c)
            left[c] = px(row, 0)[static_cast<size_t>(c)];
        for (int64_t col = 1; col < W - 1; ++col) {
            TRawPixel& p = px(row, col);
            for (int c = 0; c < 3; ++c) {
                int64_t lo = left[c], hi = left[c];
                for (int y = -1; y <= 1; ++y)
                    for (int x = -1; x <= 1; ++x) {
                        if ((y == 0 && x == 0) || (y == 0 && x == -1))
                            continue;
                        const int64_t v = px(row + y, col + x)[static_cast<size_t>(c)];
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                const int64_t v = p[static_cast<size_t>(c)];
                left[c] = v;
                p[static_cast<size_t>(c)] = static_cast<uint16_t>(std::clamp(v, lo, hi));
            }
        }
    }

    // 4. Brightness linearity against 5 x 5 sums, taken before their row changes.
    {
        std::vector<int64_t> sums(static_cast<size_t>(5 * W * 3), 0);
        const auto sumRow = [&](int64_t r, int64_t* out) {
            for (int64_t c = 2; c < W - 2; ++c)
                for (int ch = 0; ch < 3; ++ch) {
                    int64_t s = 0;
                    for (int k = -2; k <= 2; ++k)
                        s += px(r, c + k)[static_cast<size_t>(ch)];
                    out[c * 3 + ch] = s;
                }
        };
        int64_t last = -1;
        for (int64_t row = 2; row < H - 2; ++row) {
            while (last < row + 2) {
                std::copy(sums.begin() + 3 * W, sums.end(), sums.begin());
                sumRow(++last, sums.data() + 4 * 3 * W);
            }
            for (int64_t col = 2; col < W - 2; ++col) {
                TRawPixel& p = px(row, col);
                int64_t t[3];
                for (int c = 0; c < 3; ++c) {
                    t[c] = 0;
                    for (int k = 0; k < 5; ++k)
                        t[c] += sums[static_cast<size_t>((k * W + col) * 3 + c)];
                }
                const int64_t T = 1500 + t[0] + t[1] + t[2];
                const int64_t Sv = 60 + int64_t{p[0]} + p[1] + p[2];
                const int64_t j = (Sv << 16) / T;
                int64_t iv[3];
                for (int c = 0; c < 3; ++c) {
                    const int64_t pc = p[static_cast<size_t>(c)];
                    const int64_t i = FovApply(FovShr(t[c] * j, 16) - pc, kFovCurveA, 72) + pc - 13 - (c == 1 ? 1 : 0);
                    iv[c] = i - FovApply(i, kFovCurveB, 20);
                }
                const int64_t s = FovShr(iv[0] + 2 * iv[1] + iv[2], 2);
                for (int c = 0; c < 3; ++c) {
                    const int64_t v = iv[c] - FovApply(iv[c] - s, kFovCurveB, 20);
                    p[static_cast<size_t>(c)] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
                }
            }
        }
    }

    // 5. Colour matrix.
    for (int64_t k = 0; k < W * H; ++k) {
        TRawPixel& p = img[k];
        int64_t out[3];
        for (int r = 0; r < 3; ++r)
            out[r] = std::clamp<int64_t>(
                FovShr(kFovMatrix[r][0] * p[0] + kFovMatrix[r][1] * p[1] + kFovMatrix[r][2] * p[2] + 4096, 13), 0, 24000);
        for (int r = 0; r < 3; ++r)
            p[static_cast<size_t>(r)] = static_cast<uint16_t>(out[r]);
    }

    // 6. The quarter-size image, smoothed from the bottom up.
    const int64_t qw = W / 4, qh = H / 4;
    std::vector<int64_t> quarter(static_cast<size_t>(qw * qh * 3), 0);
    for (int64_t qr = qh - 1; qr >= 0; --qr)
        for (int64_t qc = 0; qc < qw; ++qc)
            for (int c = 0; c < 3; ++c) {
                int64_t sum = 0;
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                        sum += px(qr * 4 + y, qc * 4 + x)[static_cast<size_t>(c)];
                int64_t& cell = quarter[static_cast<size_t>((qr * qw + qc) * 3 + c)];
                if (qr >= qh - 2)
                    cell = sum >> 4;
                else
                    cell = (quarter[static_cast<size_t>(((qr + 1) * qw + qc) * 3 + c)] * 1840 + sum * 141) >> 12;
                cell &= 0xFFFF;  // a 16-bit image
            }

    // 7. Chroma against the smoothed quarter image.
    const int64_t cols = W & -4, rows = H & -4;
    std::vector<int64_t> rpass(static_cast<size_t>(cols * 3), 0), vpass(static_cast<size_t>(cols * 3), 0);
    const TFovCurve* curves[3] = {&FovCurve0(), &FovCurve1(), &FovCurve2()};
    for (int64_t row = 0; row < rows; ++row) {
        if (row % 4 == 0) {
            int64_t run[3] = {0, 0, 0};
            for (int64_t col = cols - 1; col >= 0; --col)
                for (int c = 0; c < 3; ++c) {
                    const int64_t q = quarter[static_cast<size_t>(((row / 4) * qw + col / 4) * 3 + c)];
                    run[c] = FovShr(q * 1485 + run[c] * 6707, 13);
                    rpass[static_cast<size_t>(col * 3 + c)] = run[c];
                }
        }
        int64_t run[3] = {0, 0, 0};
        for (int64_t col = 0; col < cols; ++col) {
            TRawPixel& p = px(row, col);
            int64_t v[3];
            for (int c = 0; c < 3; ++c) {
                run[c] = FovShr(rpass[static_cast<size_t>(col * 3 + c)] * 1485 + run[c] * 6707, 13);
                int64_t& vv = vpass[static_cast<size_t>(col * 3 + c)];
                vv = row == 0 ? run[c] : FovShr(vv * 6707 + run[c] * 1485, 13);
                v[c] = vv;
            }
            const int64_t V = 60 + v[0] + v[1] + v[2];
            const int64_t P = 60 + int64_t{p[0]} + p[1] + p[2];
            const int64_t j = V != 0 ? (P << 16) / V : 0;
            int64_t d[3];
            for (int c = 0; c < 3; ++c)
                d[c] = FovApply(FovShr(v[c] * j, 16) - p[static_cast<size_t>(c)], *curves[c]);
            const int64_t s = FovShr(d[0] + d[1] + d[2], 3);
            for (int c = 0; c < 3; ++c)
                p[static_cast<size_t>(c)] =
                    static_cast<uint16_t>(std::clamp<int64_t>(p[static_cast<size_t>(c)] + d[c] - s, 0, 65535));
        }
    }
}

// ---- Fuji rotation ----

void fuji_rotate(TKXBitmap* Bitmap, TProgressRec& Progress)
{
    if (!Bitmap)
        return;
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();
    if (pf != kx24RGB && pf != kx48RGB)
        return;
    const bool wide = pf == kx48RGB;
    const int64_t W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    if (W < 1 || H < 1)
        return;
    // Samples of pixel (r, c), in the bitmap's channel order.
    const auto sample = [&](int64_t r, int64_t c, int ch) -> uint32_t {
        const uint8_t* row = Bitmap->GetScanLine(static_cast<int>(r));
        if (wide)
            return reinterpret_cast<const uint16_t*>(row)[c * 3 + ch];
        return row[c * 3 + ch];
    };
    const auto black = [&](int64_t c) { return sample(0, c, 0) == 0 && sample(0, c, 1) == 0 && sample(0, c, 2) == 0; };
    int64_t z = 0;
    while (z < W && black(z))
        ++z;
    int64_t n = W - 1;
    while (n >= 0 && black(n))
        --n;
    const int64_t a = 2 * W - 2 * z - 4;
    if (n < 1 || a < 2)
        return;
    if (a * 2 * n > kxgMaxImagePixels || 2 * n > INT32_MAX || a > INT32_MAX) {
        Progress.Refuse(Kestrixio::KXOverPixelLimit(2 * n, a));
        return;
    }
    // The grid: a rows by n columns of three channels.
    std::vector<uint32_t> grid(static_cast<size_t>(a * n * 3), 0);
    for (int64_t r = 0; r < H; ++r)
        for (int64_t c = 0; c < W; ++c) {
            const int64_t t = c + r - n + 5;
            const int64_t u = (c + n - r - 1) / 2;
            if (t < 0 || t >= a || u < 0 || u >= n)
                continue;
            for (int ch = 0; ch < 3; ++ch)
                grid[static_cast<size_t>((t * n + u) * 3 + ch)] = sample(r, c, ch);
        }
    const auto g = [&](int64_t j, int64_t k, int ch) { return grid[static_cast<size_t>((j * n + k) * 3 + ch)]; };
    TKXBitmap out(static_cast<int>(2 * n), static_cast<int>(a), pf);
    std::vector<uint32_t> line(static_cast<size_t>(2 * n * 3), 0);
    for (int64_t j = 1; j < a; ++j) {
        for (int64_t k = 1; k < 2 * n; ++k) {
            uint32_t* o = line.data() + k * 3;
            if (((j + k) & 1) == 0) {
                for (int ch = 0; ch < 3; ++ch)
                    o[ch] = g(j, k / 2, ch);
            } else if (j - 1 < a - 2 && k - 1 < 2 * n - 2) {
                const int64_t l = (j & 1) ? k / 2 - 1 : k / 2;
                for (int ch = 0; ch < 3; ++ch)
                    o[ch] = (g(j - 1, k / 2, ch) + g(j + 1, k / 2, ch) + g(j, l, ch) + g(j, l + 1, ch)) >> 2;
            }
        }
        line[0] = line[1] = line[2] = 0;
        uint8_t* dst = out.GetScanLine(static_cast<int>(j - 1));
        for (int64_t i = 0; i < 2 * n * 3; ++i) {
            if (wide)
                reinterpret_cast<uint16_t*>(dst)[i] = static_cast<uint16_t>(line[static_cast<size_t>(i)]);
            else
                dst[i] = static_cast<uint8_t>(line[static_cast<size_t>(i)]);
        }
    }
    uint8_t* lastRow = out.GetScanLine(static_cast<int>(a - 1));
    std::memset(lastRow, 0, static_cast<size_t>(2 * n * 3 * (wide ? 2 : 1)));
    Bitmap->Assign(&out);
}

}  // namespace Kxraw
