// Selection records: the view's selection written to a stream and read back (fitted to a
// resized image or merged into the current selection), and the saved-selection stack.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/mask.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "view/kestrixview.h"

namespace {

constexpr int64_t kMaxSelCoord = int64_t(1) << 30;

void PutI32(TStream* S, int32_t V)
{
    uint8_t b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(static_cast<uint32_t>(V) >> (8 * i));
    S->WriteBuffer(b, 4);
}

void PutU8(TStream* S, uint8_t V) { S->WriteBuffer(&V, 1); }

// Reads with the bytes left known, so that every size can be checked before allocating.
class TRecordReader {
public:
    explicit TRecordReader(TStream* S) : FStream(S)
    {
        const int64_t size = S->GetSize(), pos = S->GetPosition();
        FLeft = size > pos ? size - pos : 0;
    }
    int64_t Left() const { return FLeft; }
    void Bytes(void* Buffer, int64_t Count)
    {
        if (Count < 0 || Count > FLeft)
            throw EReadError("Selection record is truncated");
        FStream->ReadBuffer(Buffer, Count);
        FLeft -= Count;
    }
    int32_t I32()
    {
        uint8_t b[4];
        Bytes(b, 4);
        return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                    uint32_t(b[3]) << 24);
    }
    uint8_t U8()
    {
        uint8_t b = 0;
        Bytes(&b, 1);
        return b;
    }

private:
    TStream* FStream;
    int64_t FLeft = 0;
};

// A whole record, read and checked before anything of the view changes.
struct TSelectionRecord {
    int32_t Width = 0, Height = 0;
    std::vector<TPoint> Points;
    int32_t PX1 = 0, PY1 = 0, PX2 = 0, PY2 = 0;
    bool Selected = false;
    int32_t Depth = 1;
    int32_t MX1 = TKXMask::EmptyRectX1, MY1 = TKXMask::EmptyRectX1, MX2 = 0, MY2 = 0;
    std::unique_ptr<TKXMask> Mask;
};

void Fail(const char* Why) { throw EReadError(std::string("Invalid selection record: ") + Why); }

TSelectionRecord ReadRecord(TStream* Stream)
{
    if (!Stream)
        Fail("no stream");
    TRecordReader r(Stream);
    TSelectionRecord rec;
    rec.Width = r.I32();
    rec.Height = r.I32();
    if (rec.Width < 0 || rec.Height < 0 || int64_t(rec.Width) * rec.Height > kxgMaxImagePixels)
        Fail("mask size");
    const int32_t n = r.I32();
    if (n < 0 || int64_t(n) * 8 > r.Left())
        Fail("point count");
    rec.Points.resize(static_cast<size_t>(n));
    for (TPoint& p : rec.Points) {
        p.X = r.I32();
        p.Y = r.I32();
        const bool brk = p.X == TKXMask::PolygonSeparator && p.Y == TKXMask::PolygonSeparator;
        if (!brk && (int64_t(p.X) <= -kMaxSelCoord || int64_t(p.X) >= kMaxSelCoord || int64_t(p.Y) <= -kMaxSelCoord ||
                     int64_t(p.Y) >= kMaxSelCoord))
            Fail("point coordinates");
    }
    rec.PX1 = r.I32();
    rec.PY1 = r.I32();
    rec.PX2 = r.I32();
    rec.PY2 = r.I32();
    rec.Selected = r.U8() != 0;
    rec.Depth = r.I32();
    if (rec.Depth != 1 && rec.Depth != 8)
        Fail("mask depth");
    rec.MX1 = r.I32();
    rec.MY1 = r.I32();
    rec.MX2 = r.I32();
    rec.MY2 = r.I32();
    const bool emptyBox = rec.MX1 == TKXMask::EmptyRectX1 && rec.MY1 == TKXMask::EmptyRectX1 && rec.MX2 == 0 &&
                          rec.MY2 == 0;
    const bool inside = rec.MX1 >= 0 && rec.MY1 >= 0 && rec.MX1 <= rec.MX2 && rec.MY1 <= rec.MY2 &&
                        rec.MX2 < rec.Width && rec.MY2 < rec.Height;
    if (!emptyBox && !inside)
        Fail("mask box");
    r.U8();  // the full flag: recomputed from the rows
    // The row length the mask keeps: 32-bit aligned.
    const int64_t rowLen = (int64_t(rec.Width) * rec.Depth + 31) / 32 * 4;
    if (int64_t(rec.Height) * rowLen > r.Left())
        Fail("mask rows");
    rec.Mask = std::make_unique<TKXMask>();
    if (rec.Width > 0 && rec.Height > 0) {
        rec.Mask->AllocateBits(rec.Width, rec.Height, rec.Depth);
        if (rec.Mask->GetRowLen() != rowLen || !rec.Mask->GetBits())
            Fail("mask layout");
        std::vector<uint8_t> row(static_cast<size_t>(rowLen));
        for (int32_t i = 0; i < rec.Height; ++i) {
            r.Bytes(row.data(), rowLen);
            std::memcpy(rec.Mask->GetScanLine(rec.Height - 1 - i), row.data(), static_cast<size_t>(rowLen));
        }
    }
    rec.Mask->X1 = rec.MX1;
    rec.Mask->Y1 = rec.MY1;
    rec.Mask->X2 = rec.MX2;
    rec.Mask->Y2 = rec.MY2;
    rec.Mask->SyncFull();
    return rec;
}

}  // namespace

bool TKestrixView::SaveSelectionToStream(TStream* Stream)
{
    if (!Stream)
        return false;
    TKXMask* m = FSelectionMask.get();
    const TKXAnimPolygon* p = GetSelectionPolygon();
    const int w = m->GetBits() ? m->GetWidth() : 0, h = m->GetBits() ? m->GetHeight() : 0;
    PutI32(Stream, w);
    PutI32(Stream, h);
    PutI32(Stream, static_cast<int32_t>(p->Points.size()));
    for (const TPoint& q : p->Points) {
        PutI32(Stream, q.X);
        PutI32(Stream, q.Y);
    }
    PutI32(Stream, p->X1);
    PutI32(Stream, p->Y1);
    PutI32(Stream, p->X2);
    PutI32(Stream, p->Y2);
    PutU8(Stream, FSelected ? 1 : 0);
    PutI32(Stream, m->GetBits() ? m->GetBitsPerPixel() : FSelectionMaskDepth);
    PutI32(Stream, m->X1);
    PutI32(Stream, m->Y1);
    PutI32(Stream, m->X2);
    PutI32(Stream, m->Y2);
    PutU8(Stream, m->Full ? 1 : 0);
    // Bottom-up whatever order the mask keeps in memory.
    for (int y = h - 1; y >= 0; --y)
        Stream->WriteBuffer(m->GetScanLine(y), m->GetRowLen());
    return true;
}

bool TKestrixView::LoadSelectionFromStream(TStream* Stream)
{
    TSelectionRecord rec = ReadRecord(Stream);
    // Complete and valid: commit.
    TKXAnimPolygon* p = GetSelectionPolygon();
    p->Points = std::move(rec.Points);
    p->X1 = rec.PX1;
    p->Y1 = rec.PY1;
    p->X2 = rec.PX2;
    p->Y2 = rec.PY2;
    FSelected = rec.Selected;
    if (rec.Depth != FSelectionMaskDepth) {
        FSelectionMaskDepth = rec.Depth;
        FSelectionIntensity = rec.Depth == 1 ? 1 : 255;
    }
    FSelectionMask = std::move(rec.Mask);
    FMovingRect = false;
    ShowSelectionEx(true);
    Update();
    FitLoadedSelection();
    FBackBufferDirty = true;
    Invalidate();
    return true;
}

void TKestrixView::FitLoadedSelection()
{
    const int w = FBitmap->GetWidth(), h = FBitmap->GetHeight();
    TKXMask* m = FSelectionMask.get();
    if (m->GetWidth() == w && m->GetHeight() == h && (m->GetBits() || w <= 0 || h <= 0))
        return;
    if (!m->IsEmpty()) {
        // Kept inside as far as a move can. A box reaching column or row "width" itself is
        // already outside, so the test is X2 >= width.
        if (int64_t(m->X2) >= w)
            MoveSelection(static_cast<int>(int64_t(w) - (int64_t(m->X2) - m->X1 + 1) - m->X1), 0);
        m = FSelectionMask.get();
        if (!m->IsEmpty() && int64_t(m->Y2) >= h)
            MoveSelection(0, static_cast<int>(int64_t(h) - (int64_t(m->Y2) - m->Y1 + 1) - m->Y1));
    }
    m = FSelectionMask.get();
    if (m->GetBits()) {
        m->Resize(w, h);
    } else {
        m->AllocateBits(w, h, FSelectionMaskDepth);
        m->Empty();
    }
    if (m->GetBits())
        m->SyncRect();
    m->SyncFull();
    FSelected = FSelected && !m->IsEmpty();
}

bool TKestrixView::MergeSelectionFromStream(TStream* Stream)
{
    TSelectionRecord rec = ReadRecord(Stream);
    GetSelectionPolygon()->Points.clear();
    TKXMask* stored = rec.Mask.get();
    TKXMask* m = FSelectionMask.get();
    const bool bothFull = stored->Full && m->Full;
    if (!stored->IsEmpty()) {
        for (int y = stored->Y1; y <= stored->Y2; ++y)
            for (int x = stored->X1; x <= stored->X2; ++x) {
                if (x >= m->GetWidth() || y >= m->GetHeight())
                    continue;
                const int v = std::max(stored->GetPixel(x, y), m->GetPixel(x, y));
                if (v)
                    m->SetPixel(x, y, v);
            }
    }
    m->Full = bothFull;
    SelectCustom();
    return true;
}

void TKestrixView::SaveSelection()
{
    auto s = std::make_unique<TMemoryStream>();
    SaveSelectionToStream(s.get());
    FSavedSelections.push_back(std::move(s));
}

bool TKestrixView::RestoreSelection()
{
    if (FSavedSelections.empty())
        return false;
    std::unique_ptr<TMemoryStream> top = std::move(FSavedSelections.back());
    FSavedSelections.pop_back();
    top->SetPosition(0);
    return LoadSelectionFromStream(top.get());
}

bool TKestrixView::DiscardSavedSelection()
{
    if (FSavedSelections.empty())
        return false;
    FSavedSelections.pop_back();
    return true;
}
