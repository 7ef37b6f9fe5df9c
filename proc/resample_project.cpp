// Black-or-white projection for line art: each destination pixel looks at a cell of
// source pixels (neighbouring cells share their border row and column) and takes the
// colour that wins when it occurs anywhere in the cell.
#include <algorithm>

#include "proc/resample.h"
#include "proc/resample_algos.h"

namespace Kestrixproc {

using namespace detail;

namespace {

void Project(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, bool WhiteWins, TKXPixelFormat Format,
             const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Source || !Dest || Source == Dest)
        return;
    const TRaster sr(Source);
    if (sr.Empty() || sr.Format != Format || Dest->GetWidth() <= 0 || Dest->GetHeight() <= 0)
        return;
    if (!PrepareDest(Dest, kx1g))
        return;
    const TRaster dr(Dest);
    const int Sw = sr.W, Sh = sr.H, Dw = dr.W, Dh = dr.H;
    const bool oneBit = Format == kx1g;

    // Columns q[k - 1] to q[k] of destination column k; column 0 looks at column 0 only.
    const std::vector<int> q = NearestMap(Sw, Dw);
    const double cy = static_cast<double>(Sh) / Dh;

    // Whether a source pixel is of the winning colour. A channel of exactly 128 counts
    // neither way.
    auto wins = [&](const uint8_t* row, int x) -> bool {
        if (oneBit) {
            const bool set = (row[x >> 3] & (0x80 >> (x & 7))) != 0;
            return WhiteWins ? set : !set;
        }
        const uint8_t* p = row + static_cast<size_t>(x) * 3;
        return WhiteWins ? (p[0] > 128 && p[1] > 128 && p[2] > 128) : (p[0] < 128 && p[1] < 128 && p[2] < 128);
    };
    // The destination columns whose cell holds a winning pixel of source row r; the row
    // last looked at is kept, since neighbouring cells share it.
    std::vector<uint8_t> rowHits(CheckedBytes(Dw, 1)), cellHits(static_cast<size_t>(Dw));
    int hitsRow = -1;
    auto scanRow = [&](int r) {
        if (r == hitsRow)
            return;
        const uint8_t* row = Source->GetScanLine(r);
        for (int k = 0; k < Dw; ++k) {
            const int lo = k == 0 ? 0 : q[static_cast<size_t>(k) - 1], hi = q[static_cast<size_t>(k)];
            uint8_t hit = 0;
            for (int x = lo; x <= hi && !hit; ++x)
                hit = wins(row, x);
            rowHits[static_cast<size_t>(k)] = hit;
        }
        hitsRow = r;
    };

    TAccessScope readOnly(Source, kxdRead), writeOnly(Dest, kxdWrite);
    std::vector<uint8_t> line(static_cast<size_t>(dr.RowLen));
    for (int j = 0; j < Dh; ++j) {
        const int r0 = j == 0 ? 0 : NearestIndex(cy, j - 1, Sh);
        const int r1 = j == 0 ? 0 : NearestIndex(cy, j, Sh);
        std::fill(cellHits.begin(), cellHits.end(), 0);
        for (int r = r0; r <= r1; ++r) {
            scanRow(r);
            for (int k = 0; k < Dw; ++k)
                cellHits[static_cast<size_t>(k)] |= rowHits[static_cast<size_t>(k)];
        }
        // White wins: the row starts black; black wins: it starts white.
        std::fill(line.begin(), line.end(), WhiteWins ? 0x00 : 0xFF);
        for (int k = 0; k < Dw; ++k) {
            if (!cellHits[static_cast<size_t>(k)])
                continue;
            const auto bit = static_cast<uint8_t>(0x80 >> (k & 7));
            if (WhiteWins)
                line[static_cast<size_t>(k) >> 3] |= bit;
            else
                line[static_cast<size_t>(k) >> 3] &= static_cast<uint8_t>(~bit);
        }
        std::memcpy(Dest->GetScanLine(j), line.data(), line.size());
        Report(OnProgress, Sender, j * 100.0 / (Dh + 0.5));
    }
}

}  // namespace

void _ResampleProject24Bit(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, bool WhiteWins,
                           const TKXProgressEvent& OnProgress, TObject* Sender)
{
    Project(Source, Dest, WhiteWins, kx24RGB, OnProgress, Sender);
}

void _ResampleProject1Bit(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, bool WhiteWins,
                          const TKXProgressEvent& OnProgress, TObject* Sender)
{
    Project(Source, Dest, WhiteWins, kx1g, OnProgress, Sender);
}

}  // namespace Kestrixproc
