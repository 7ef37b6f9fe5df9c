// Helpers of the processing component's tests: images, pixel dumps, an event recorder and
// a processor whose selection and undo entries the tests can reach.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/bitmap.h"
#include "proc/kestrixproc.h"

namespace kxproctest {

using Img = std::unique_ptr<TKXBitmap>;

inline uint8_t Noise(uint32_t i)
{
    i = i * 2654435761u + 12345u;
    return static_cast<uint8_t>((i >> 16) ^ (i >> 7));
}

// Noise in every byte of the pixels; kx32f gets levels 0..1, kx8p a colourful palette.
inline Img Make(int w, int h, TKXPixelFormat pf, uint32_t Seed = 1)
{
    auto b = std::make_unique<TKXBitmap>(w, h, pf);
    const int64_t n = (int64_t(w) * KXPixelFormatBitCount[pf] + 7) / 8;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int64_t i = 0; i < n; ++i)
            row[i] = Noise(static_cast<uint32_t>(y * n + i) + Seed * 7919u);
        if (pf == kx32f)
            for (int x = 0; x < w; ++x) {
                const float v = row[4 * x] / 255.0f;
                std::memcpy(row + 4 * x, &v, 4);
            }
    }
    if (pf == kx8p)
        for (int i = 0; i < 256; ++i)
            b->SetPalette(i, TRGB{Noise(i * 3u), Noise(i * 3u + 1), Noise(i * 3u + 2)});
    return b;
}

inline Img Solid(int w, int h, uint8_t v)
{
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    for (int y = 0; y < h; ++y)
        std::memset(b->GetScanLine(y), v, static_cast<size_t>(w) * 3);
    return b;
}

inline Img Copy(TKXBitmap* b)
{
    auto c = std::make_unique<TKXBitmap>();
    c->Assign(b);
    return c;
}

// The format, size and used bytes of every row, the alpha layer when there is one.
inline std::string Dump(TKXBitmap* b)
{
    const TKXPixelFormat pf = b->GetPixelFormat();
    const int w = b->GetWidth(), h = b->GetHeight();
    std::string s = std::to_string(pf) + ":" + std::to_string(w) + "x" + std::to_string(h) + ":";
    const int64_t n = (int64_t(w) * KXPixelFormatBitCount[pf] + 7) / 8;
    for (int y = 0; y < h; ++y)
        s.append(reinterpret_cast<const char*>(b->GetScanLine(y)), static_cast<size_t>(n));
    if (pf == kx8p)
        for (int i = 0; i < b->GetPaletteLen(); ++i) {
            const TRGB c = b->GetPalette(i);
            s.append(reinterpret_cast<const char*>(&c), 3);
        }
    if (b->GetHasAlphaChannel()) {
        s += ":alpha:";
        TKXBitmap* a = b->GetAlphaChannel();
        for (int y = 0; y < a->GetHeight(); ++y)
            s.append(reinterpret_cast<const char*>(a->GetScanLine(y)), static_cast<size_t>(a->GetWidth()));
    }
    return s;
}

inline std::string Rows(TBitmap* b)
{
    std::string s = std::to_string(b->GetWidth()) + "x" + std::to_string(b->GetHeight()) + ":";
    for (int y = 0; y < b->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(b->ScanLine(y)), static_cast<size_t>(b->RowBytes()));
    return s;
}

inline void FillBitmap(TBitmap& b, int w, int h, TPixelFormat pf, uint32_t Seed = 1)
{
    b.SetPixelFormat(pf);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int64_t i = 0; i < b.RowBytes(); ++i)
            b.ScanLine(y)[i] = Noise(static_cast<uint32_t>(y * 1000 + i) + Seed * 7919u);
}

// What the component reported, in order: "p<percent>" and "finish".
struct Events {
    std::vector<std::string> List;
    void Hook(TKestrixProc& Proc)
    {
        Proc.OnProgress = [this, &Proc](TObject* Sender, int per) {
            List.push_back(Sender == &Proc ? "p" + std::to_string(per) : "p?");
        };
        Proc.OnFinishWork = [this, &Proc](TObject* Sender) { List.push_back(Sender == &Proc ? "finish" : "finish?"); };
    }
    int Count(const std::string& What) const
    {
        int n = 0;
        for (const auto& e : List)
            n += e == What;
        return n;
    }
};

// A processor with a selection of the test's making (views bring the real one) and a
// look at its undo entries.
class TProbe : public TKestrixProc {
public:
    TKXMask* Selection = nullptr;

    bool GetReSel(int& x1, int& y1, int& x2, int& y2, TPoint*& PolySel, int& PolySelCount, TKXMask*& Mask) override
    {
        const bool r = TKestrixProc::GetReSel(x1, y1, x2, y2, PolySel, PolySelCount, Mask);
        if (!Selection)
            return r;
        Mask = Selection;
        if (!Mask->IsEmpty()) {
            x1 = Mask->X1;
            y1 = Mask->Y1;
            x2 = static_cast<int>(std::min<int64_t>(int64_t(Mask->X2) + 1, INT32_MAX));
            y2 = static_cast<int>(std::min<int64_t>(int64_t(Mask->Y2) + 1, INT32_MAX));
        }
        return true;
    }

    // Index from the oldest; nullptr past the end or for other kinds of entry.
    TKXBitmap* UndoImage(size_t Index) const
    {
        return Index < GetUndoList().size() ? GetUndoList()[Index].Image.get() : nullptr;
    }
    TKXBitmap* RedoImage(size_t Index) const
    {
        return Index < GetRedoList().size() ? GetRedoList()[Index].Image.get() : nullptr;
    }
};

}  // namespace kxproctest
