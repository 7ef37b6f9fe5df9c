// Random line pairs on two vector views, the same for the same seed: the morph benchmarks'
// input.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "core/coredefs.h"
#include "view/kestrixvect.h"

// Pairs lines anywhere in a W x H picture on A, each end moved by up to ShiftX, ShiftY on
// B. From and To, when given, receive the lines.
inline void KXBenchLinePairs(TKestrixVect& A, TKestrixVect& B, int W, int H, int Pairs, uint32_t Seed, int ShiftX,
                             int ShiftY, std::vector<TKXLine>* From = nullptr, std::vector<TKXLine>* To = nullptr)
{
    std::mt19937 rng(Seed);
    std::uniform_int_distribution<int> xs(0, W - 1), ys(0, H - 1);
    std::uniform_int_distribution<int> dx(-ShiftX, ShiftX), dy(-ShiftY, ShiftY);
    for (int i = 0; i < Pairs; ++i) {
        const TKXLine f{xs(rng), ys(rng), xs(rng), ys(rng)};
        const TKXLine t{f.sx + dx(rng), f.sy + dy(rng), f.ex + dx(rng), f.ey + dy(rng)};
        if (From)
            From->push_back(f);
        if (To)
            To->push_back(t);
        int h = A.AddNewObject();
        A.SetObjKind(h, kxkLINE);
        A.SetObjRect(h, TRect{f.sx, f.sy, f.ex, f.ey});
        h = B.AddNewObject();
        B.SetObjKind(h, kxkLINE);
        B.SetObjRect(h, TRect{t.sx, t.sy, t.ex, t.ey});
    }
}
