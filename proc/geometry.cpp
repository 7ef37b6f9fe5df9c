// Mirroring, quarter turns, the three-shear rotation and the nearest-neighbour rotations.
// Every routine reads its source once (the image's own rows when it is kept in memory, a
// packed copy otherwise), builds the result in an image kept in memory and hands it over
// with AssignImage, which keeps the image's alpha layer and location.
#include "proc/geometry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/kxfuncs.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/system.h"
#include "proc/geometry_rows.h"
#include "proc/resample_rows.h"

namespace Kestrixproc {

namespace {

std::atomic<int> gRotMode{0};

}  // namespace

int KXGetRotMode()
{
    return gRotMode.load(std::memory_order_relaxed);
}

void KXSetRotMode(int Mode)
{
    if (Mode >= 0 && Mode <= 2)
        gRotMode.store(Mode, std::memory_order_relaxed);
}

namespace geometry {

TAllRows::TAllRows(TKXBitmap* B)
{
    W = B->GetWidth();
    H = B->GetHeight();
    Format = B->GetPixelFormat();
    Bpp = Kxcoreutils::pixels::BytesPerPixel(Format);
    RowBytes = Format == kx1g ? (int64_t(W) + 7) / 8 : int64_t(W) * Bpp;
    if (B->IsEmpty() || W <= 0 || H <= 0 || RowBytes <= 0) {
        W = H = 0;
        return;
    }
    Rows.resize(static_cast<size_t>(H));
    const TKXAccessGuard g(B, kxdRead);
    if (B->GetLocation() != kxFile) {
        for (int y = 0; y < H; ++y)
            Rows[size_t(y)] = B->GetScanLine(y);
        return;
    }
    Copy.resize(detail::CheckedBytes(RowBytes, H));
    for (int y = 0; y < H; ++y) {
        uint8_t* dst = Copy.data() + int64_t(y) * RowBytes;
        std::memcpy(dst, B->GetScanLine(y), static_cast<size_t>(RowBytes));
        Rows[size_t(y)] = dst;
    }
    B->FreeAllMaps();
}

std::unique_ptr<TKXBitmap> MemoryImage(int W, int H, TKXPixelFormat Format, TKXBitmap* PaletteFrom)
{
    auto b = std::make_unique<TKXBitmap>();
    b->SetLocation(kxMemory);
    b->SetMinFileSize(INT64_MAX);  // the result is read right away: keep it in memory
    b->Allocate(W, H, Format);
    if (Format == kx8p && PaletteFrom && PaletteFrom->GetPixelFormat() == kx8p) {
        for (int i = 0; i < 256; ++i)
            b->SetPalette(i, PaletteFrom->GetPalette(i));
        b->PaletteColors = PaletteFrom->PaletteColors;
    }
    return b;
}

TScratch::TScratch(int64_t Count, int64_t Size)
{
    FSize = static_cast<int64_t>(detail::CheckedBytes(Count, Size));
    FData = static_cast<uint8_t*>(platform::SystemAlloc(std::max<int64_t>(FSize, 1)));
    if (!FData)
        throw EOutOfMemory("Out of memory for a working image of " + std::to_string(FSize) + " bytes");
    platform::AdviseLargePages(FData, FSize);
}

TScratch::~TScratch()
{
    platform::SystemFree(FData, std::max<int64_t>(FSize, 1));
}

std::vector<uint8_t*> RowPointers(TKXBitmap* B)
{
    std::vector<uint8_t*> rows(static_cast<size_t>(std::max(B->GetHeight(), 0)));
    for (int y = 0; y < B->GetHeight(); ++y)
        rows[size_t(y)] = B->GetScanLine(y);
    return rows;
}

int64_t RoundSat(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 9.0e18)
        return INT64_C(9000000000000000000);
    if (v <= -9.0e18)
        return -INT64_C(9000000000000000000);
    return static_cast<int64_t>(std::nearbyint(v));
}

int64_t TruncSat(double v)
{
    return Kxcoreutils::pixels::TruncValue(v);
}

namespace {

// Copies Bpp bytes; the common sizes unrolled by the compiler.
template <int N>
inline void CopyPixel(uint8_t* d, const uint8_t* s)
{
    std::memcpy(d, s, N);
}

// Dest(x, y) = Source(W - 1 - y, x) counter-clockwise, Source(y, H - 1 - x) clockwise; the
// destination is H x W. The work goes in square tiles small enough that the tile's source
// and destination rows stay in the first-level cache while the tile is turned.
template <int N>
void TurnBytes(const TAllRows& S, uint8_t* const* D, bool Clockwise)
{
    const int W = S.W, H = S.H;  // destination: H wide, W high
    constexpr int kTile = N >= 4 ? 32 : 64;
    for (int y0 = 0; y0 < W; y0 += kTile) {
        const int y1 = std::min(W, y0 + kTile);
        for (int x0 = 0; x0 < H; x0 += kTile) {
            const int x1 = std::min(H, x0 + kTile);
            for (int y = y0; y < y1; ++y) {
                uint8_t* d = D[y];
                if (Clockwise) {
                    const int64_t sx = int64_t(y) * N;
                    for (int x = x0; x < x1; ++x)
                        CopyPixel<N>(d + int64_t(x) * N, S.Rows[size_t(H - 1 - x)] + sx);
                } else {
                    const int64_t sx = int64_t(W - 1 - y) * N;
                    for (int x = x0; x < x1; ++x)
                        CopyPixel<N>(d + int64_t(x) * N, S.Rows[size_t(x)] + sx);
                }
            }
        }
    }
}

void TurnBits(const TAllRows& S, uint8_t* const* D, bool Clockwise)
{
    const int W = S.W, H = S.H;
    for (int y = 0; y < W; ++y) {
        uint8_t* d = D[y];
        std::memset(d, 0, static_cast<size_t>((int64_t(H) + 7) / 8));
        for (int x = 0; x < H; ++x) {
            const bool v = Clockwise ? _GetPixelbw(S.Rows[size_t(H - 1 - x)], y) : _GetPixelbw(S.Rows[size_t(x)], W - 1 - y);
            if (v)
                _SetPixelbw(d, x, true);
        }
    }
}

// Reverses the W pixels of a row into Dst (which must not overlap Src).
void ReverseRow(const uint8_t* Src, uint8_t* Dst, int W, int Bpp)
{
    if (Bpp == 0) {
        std::memset(Dst, 0, static_cast<size_t>((int64_t(W) + 7) / 8));
        for (int x = 0; x < W; ++x)
            if (_GetPixelbw(Src, x))
                _SetPixelbw(Dst, W - 1 - x, true);
        return;
    }
    for (int x = 0; x < W; ++x)
        std::memcpy(Dst + int64_t(W - 1 - x) * Bpp, Src + int64_t(x) * Bpp, static_cast<size_t>(Bpp));
}

}  // namespace

void Turn(const TAllRows& S, uint8_t* const* D, int Turn)
{
    switch (Turn & 3) {
    case 1:
    case 3: {
        const bool cw = (Turn & 3) == 3;
        switch (S.Format == kx1g ? 0 : S.Bpp) {
        case 0: TurnBits(S, D, cw); break;
        case 1: TurnBytes<1>(S, D, cw); break;
        case 2: TurnBytes<2>(S, D, cw); break;
        case 3: TurnBytes<3>(S, D, cw); break;
        case 4: TurnBytes<4>(S, D, cw); break;
        case 6: TurnBytes<6>(S, D, cw); break;
        default: break;
        }
        break;
    }
    case 2:
        for (int y = 0; y < S.H; ++y)
            ReverseRow(S.Rows[size_t(S.H - 1 - y)], D[y], S.W, S.Format == kx1g ? 0 : S.Bpp);
        break;
    default:
        for (int y = 0; y < S.H; ++y)
            std::memcpy(D[y], S.Rows[size_t(y)], static_cast<size_t>(S.RowBytes));
        break;
    }
}

std::unique_ptr<TKXBitmap> Turned(TKXBitmap* Source, int TurnCount)
{
    const TAllRows s(Source);
    if (s.W <= 0)
        return nullptr;
    const bool swap = (TurnCount & 1) != 0;
    auto d = MemoryImage(swap ? s.H : s.W, swap ? s.W : s.H, s.Format, Source);
    const std::vector<uint8_t*> rows = RowPointers(d.get());
    Turn(s, rows.data(), TurnCount);
    return d;
}

}  // namespace geometry

using namespace geometry;

// ---------------------------------------------------------------------------
// Mirroring

void _FlipEx(TKXBitmap* Bitmap, TFlipDir Direction)
{
    if (!Bitmap || Bitmap->IsEmpty())
        return;
    const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();
    const int bpp = pf == kx1g ? 0 : Kxcoreutils::pixels::BytesPerPixel(pf);
    if (pf != kx1g && bpp == 0)
        return;
    const int64_t rowBytes = pf == kx1g ? (int64_t(W) + 7) / 8 : int64_t(W) * bpp;
    std::vector<uint8_t> a(static_cast<size_t>(rowBytes)), b(static_cast<size_t>(rowBytes));
    if (Direction == fdHorizontal) {
        for (int y = 0; y < H; ++y) {
            uint8_t* row = Bitmap->GetScanLine(y);
            std::memcpy(a.data(), row, a.size());
            ReverseRow(a.data(), b.data(), W, bpp);
            if (pf == kx1g)
                Kxcoreutils::pixels::CopyBits(b.data(), 0, row, 0, W);  // the padding bits stay
            else
                std::memcpy(row, b.data(), b.size());
        }
    } else {
        for (int y = 0; y < H / 2; ++y) {
            std::memcpy(a.data(), Bitmap->GetScanLine(y), a.size());
            uint8_t* low = Bitmap->GetScanLine(H - 1 - y);
            std::memcpy(b.data(), low, b.size());
            std::memcpy(low, a.data(), a.size());
            std::memcpy(Bitmap->GetScanLine(y), b.data(), b.size());
        }
    }
    Bitmap->FreeAllMaps();
    if (Bitmap->GetHasAlphaChannel())
        _FlipEx(Bitmap->GetAlphaChannel(), Direction);
}

// ---------------------------------------------------------------------------
// Quarter turns into a second image

namespace {

void Rot90Into(TKXBitmap* Source, TKXBitmap* Dest, bool Clockwise, bool Bytes)
{
    if (!Source || !Dest || Source == Dest || Source->IsEmpty())
        return;
    const TKXPixelFormat pf = Source->GetPixelFormat();
    if (Bytes ? Kxcoreutils::pixels::BytesPerPixel(pf) != 1 : pf != kx24RGB)
        return;
    std::unique_ptr<TKXBitmap> r = Turned(Source, Clockwise ? 3 : 1);
    Dest->Allocate(r->GetWidth(), r->GetHeight(), pf);
    Dest->TakeImage(r.get());
}

void Rot90Platform(TBitmap* Source, TBitmap* Dest, bool Clockwise)
{
    if (!Source || !Dest || Source == Dest || Source->Empty() || Source->GetPixelFormat() != pf24bit)
        return;
    const int W = Source->GetWidth(), H = Source->GetHeight();
    Dest->SetPixelFormat(pf24bit);
    Dest->SetSize(H, W);
    std::vector<const uint8_t*> rows(static_cast<size_t>(H));  // fetched once
    for (int y = 0; y < H; ++y)
        rows[size_t(y)] = Source->ScanLine(y);
    for (int y = 0; y < W; ++y) {
        uint8_t* d = Dest->ScanLine(y);
        for (int x = 0; x < H; ++x) {
            const uint8_t* s = Clockwise ? rows[size_t(H - 1 - x)] + int64_t(y) * 3 : rows[size_t(x)] + int64_t(W - 1 - y) * 3;
            std::memcpy(d + int64_t(x) * 3, s, 3);
        }
    }
}

}  // namespace

void _Rot90Ex(TKXBitmap* Source, TKXBitmap* Dest) { Rot90Into(Source, Dest, false, false); }
void _Rot90oEx(TKXBitmap* Source, TKXBitmap* Dest) { Rot90Into(Source, Dest, true, false); }
void _Rot90Ex8(TKXBitmap* Source, TKXBitmap* Dest) { Rot90Into(Source, Dest, false, true); }
void _Rot90oEx8(TKXBitmap* Source, TKXBitmap* Dest) { Rot90Into(Source, Dest, true, true); }
void _Rot90(TBitmap* Source, TBitmap* Dest) { Rot90Platform(Source, Dest, false); }
void _Rot90o(TBitmap* Source, TBitmap* Dest) { Rot90Platform(Source, Dest, true); }

// ---------------------------------------------------------------------------
// Nearest-neighbour rotation of 1-bit and 8-bit images

namespace {

// Turn for an angle the nearest-neighbour rotation takes exactly, or -1.
int ExactTurn(double Angle)
{
    if (Angle == 90)
        return 1;
    if (Angle == -90 || Angle == 270)
        return 3;
    if (Angle == 180 || Angle == -180)
        return 2;
    return -1;
}

// Bits (Byte false) or bytes: the inverse mapping with four-decimal sine and cosine.
void NearestRotate(TKXBitmap* Bitmap, double Angle, bool Bits, bool WhiteBackground, uint8_t Background,
                   TProgressRec* Progress)
{
    if (!std::isfinite(Angle) || Bitmap->IsEmpty())
        return;
    if (const int turn = ExactTurn(Angle); turn >= 0) {
        std::unique_ptr<TKXBitmap> r = Turned(Bitmap, turn);
        if (r)
            Bitmap->TakeImage(r.get());
        return;
    }
    const TAllRows s(Bitmap);
    if (s.W <= 0)
        return;
    const int W = s.W, H = s.H;
    const int mode = KXGetRotMode();
    const double theta = -Angle / 57.295779513082320877;
    const double c = static_cast<double>(TruncSat(std::cos(theta) * 10000)) / 10000;
    const double sn = static_cast<double>(TruncSat(std::sin(theta) * 10000)) / 10000;
    // A size that truncates to 0 (a line turned by a hair) keeps one pixel.
    int64_t W2 = TruncSat(std::fabs(H * sn) + std::fabs(W * c));
    int64_t H2 = TruncSat(std::fabs(H * c) + std::fabs(W * sn));
    if (mode == 1)
        H2 = H;
    else if (mode == 2)
        W2 = W;
    W2 = std::max<int64_t>(W2, 1);
    H2 = std::max<int64_t>(H2, 1);
    const int Wr = static_cast<int>(W2), Hr = static_cast<int>(H2);
    const double vs = mode == 1 ? 0.0 : sn;  // mode 1 drops the vertical component
    const double cx2 = Wr / 2.0 - 0.5, cy2 = Hr / 2.0 - 0.5, cx = W / 2.0 - 0.5, cy = H / 2.0 - 0.5;
    std::vector<int64_t> tx(static_cast<size_t>(Wr)), ty(static_cast<size_t>(Wr));
    for (int i = 0; i < Wr; ++i) {
        tx[size_t(i)] = TruncSat((i - cx2) * c);
        ty[size_t(i)] = TruncSat(-(i - cx2) * vs);
    }
    auto r = MemoryImage(Wr, Hr, Bitmap->GetPixelFormat(), Bitmap);
    if (Progress)
        Progress->Per = 100.0 / Hr;
    for (int y = 0; y < Hr; ++y) {
        uint8_t* d = r->GetScanLine(y);
        const int64_t rx = TruncSat((y - cy2) * sn + cx);
        const int64_t ry = TruncSat((y - cy2) * c + cy);
        for (int i = 0; i < Wr; ++i) {
            const int64_t u = mode == 2 ? i : tx[size_t(i)] + rx;
            const int64_t v = ty[size_t(i)] + ry;
            const bool inside = u >= 0 && u < W && v >= 0 && v < H;
            if (Bits) {
                if (inside ? _GetPixelbw(s.Rows[size_t(v)], static_cast<int>(u)) : WhiteBackground)
                    _SetPixelbw(d, i, true);
            } else {
                d[i] = inside ? s.Rows[size_t(v)][u] : Background;
            }
        }
        if (Progress && Progress->OnProgress)
            Progress->OnProgress(Progress->Sender, static_cast<int>(TruncSat(y * Progress->Per)));
    }
    Bitmap->TakeImage(r.get());
}

}  // namespace

void _rotate1bitEx(TKXBitmap* Bitmap, double Angle, int WhiteBackground, TProgressRec& Progress)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx1g)
        return;
    NearestRotate(Bitmap, Angle, true, WhiteBackground != 0, 0, &Progress);
}

void _rotate1bit(TBitmap* Bitmap, double Angle, int WhiteBackground, TProgressRec& Progress)
{
    if (!Bitmap || Bitmap->Empty() || Bitmap->GetPixelFormat() != pf1bit)
        return;
    TKXBitmap wrap;
    wrap.EncapsulateTBitmap(Bitmap, false);
    _rotate1bitEx(&wrap, Angle, WhiteBackground, Progress);
}

void _rotate8bit(TKXBitmap* Bitmap, double Angle, uint8_t Background)
{
    if (!Bitmap || (Bitmap->GetPixelFormat() != kx8g && Bitmap->GetPixelFormat() != kx8p))
        return;
    NearestRotate(Bitmap, Angle, false, false, Background, nullptr);
}

}  // namespace Kestrixproc
