// DXF texts for the import tests: a text from code/value pairs, lists joined, the
// entities section around them, and a vector view that imports a text through a file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "test_support.h"
#include "view/kestrixvect.h"

namespace kxdxftest {

// A DXF text from code/value pairs.
inline std::string Dxf(const std::vector<std::pair<std::string, std::string>>& Pairs, const char* Eol = "\n")
{
    std::string s;
    for (const auto& [c, v] : Pairs)
        s += c + Eol + v + Eol;
    return s;
}

inline std::vector<std::pair<std::string, std::string>> Cat(
    std::vector<std::vector<std::pair<std::string, std::string>>> Parts)
{
    std::vector<std::pair<std::string, std::string>> r;
    for (auto& p : Parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

inline const std::vector<std::pair<std::string, std::string>> kEntitiesOpen = {{"0", "SECTION"},
                                                                             {"2", "ENTITIES"}};
inline const std::vector<std::pair<std::string, std::string>> kEnd = {{"0", "ENDSEC"}, {"0", "EOF"}};

struct DxfView {
    TKestrixVect View;
    kxtest::TempDir Dir;
    DxfView(int W = 200, int H = 100) { View.GetKXBitmap()->Allocate(W, H, kx24RGB); }
    bool Import(const std::string& Text)
    {
        kxtest::WriteFileBytes(Dir.file("d.dxf"), Text);
        return View.ImportDXF(Dir.file("d.dxf"));
    }
    TKXVObject* Obj(int i) { return View.GetObj(View.GetObjFromIndex(i)); }
};

}  // namespace kxdxftest
