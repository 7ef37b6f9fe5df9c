// The processing component working through a view's selection: only the selected pixels
// change, and undo gives back both the pixels and the selection.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <array>
#include <string>

#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/stream.h"
#include "proc/kestrixproc.h"
#include "view/kestrixview.h"

namespace {

void Pattern(TKXBitmap* B)
{
    for (int y = 0; y < B->GetHeight(); ++y) {
        uint8_t* row = B->GetScanLine(y);
        for (int x = 0; x < B->GetWidth() * 3; ++x)
            row[x] = static_cast<uint8_t>(x * 7 + y * 13);
    }
}

std::string Pixels(TKXBitmap* B)
{
    std::string s;
    for (int y = 0; y < B->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(B->GetScanLine(y)), static_cast<size_t>(B->GetWidth() * 3));
    return s;
}

std::string Record(TKestrixView& V)
{
    TMemoryStream s;
    V.SaveSelectionToStream(&s);
    return std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

}  // namespace

TEST(KestrixProcSelection, NegativeChangesOnlySelectedPixelsAndUndoRestoresBoth)
{
    TKestrixView v;
    v.SetBounds(0, 0, 60, 60);
    v.GetKXBitmap()->Allocate(40, 40, kx24RGB);
    Pattern(v.GetKXBitmap());
    v.Update();
    v.SelectionBase = kxsbBitmap;
    v.Select(10, 10, 20, 20, kxspReplace);
    const std::string sel = Record(v);
    const std::string before = Pixels(v.GetKXBitmap());
    TKestrixProc* proc = v.GetKestrixProc();

    int x1, y1, x2, y2, n;
    TPoint* poly;
    TKXMask* mask;
    EXPECT_TRUE(proc->GetReSel(x1, y1, x2, y2, poly, n, mask));
    EXPECT_EQ((std::array{x1, y1, x2, y2}), (std::array{10, 10, 20, 20}));
    EXPECT_EQ(n, 4);
    EXPECT_EQ(mask, v.GetSelectionMask());

    proc->Negative();
    const std::string after = Pixels(v.GetKXBitmap());
    int changed = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const size_t o = static_cast<size_t>((y * 40 + x) * 3);
            const bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
            const bool differs = after.compare(o, 3, before, o, 3) != 0;
            changed += differs;
            if (inside)
                EXPECT_EQ(static_cast<uint8_t>(after[o]), static_cast<uint8_t>(255 - uint8_t(before[o])));
            else
                EXPECT_FALSE(differs) << x << "," << y;
        }
    EXPECT_EQ(changed, 100);

    // The user changes the selection; undo brings back the pixels and the old selection.
    v.Select(0, 0, 5, 5, kxspReplace);
    proc->Undo();
    EXPECT_EQ(Pixels(v.GetKXBitmap()), before);
    EXPECT_EQ(Record(v), sel);
    EXPECT_TRUE(v.GetSelected());

    // A selection-only snapshot.
    proc->SaveUndo(kxuSelection);
    v.DeSelect();
    EXPECT_FALSE(proc->GetReSel(x1, y1, x2, y2, poly, n, mask));
    EXPECT_EQ((std::array{x1, y1, x2, y2}), (std::array{0, 0, 40, 40}));
    proc->Undo();
    EXPECT_EQ(Record(v), sel);
}
