// The view's saves of named files (the layers, the layers with the objects, the objects kept
// in a TIFF page) say why they failed as every other save does: the file's name and the
// system's reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/fileformats.h"
#include "io/edit_support.h"
#include "io/kestrixio.h"
#include "test_support.h"
#include "view/kestrixvect.h"

using kxtest::FillNoise;
using kxtest::Said;

// A full disk (where one can be mounted) and a file-size limit stop each save at its start
// or part way: it says so, naming the file and the system's reason, and the file stays as it was with
// nothing beside it.
TEST(ViewSaves, AStoppedWriteSaysWhy)
{
    TKestrixVect view;
    FillNoise(*view.GetKXBitmap(), 128, 777);
    view.SetObjKind(view.AddNewObject(), kxkLINE);
    kxtest::TempDir made;
    {
        TKestrixIO io;
        io.SetAttachedKXBitmap(view.GetKXBitmap());
        io.SaveToFileTIFF(made.file("a.tif"));
        ASSERT_FALSE(io.Aborting);
    }
    struct Save {
        const char* Name;
        const char* File;  // saved over, a copy of made's file of its kind ("" for a small old one)
        std::function<std::string(const std::string&)> Run;  // what it said
    };
    const Save saves[] = {
        {"the objects kept in a TIFF page", "o.tif",
         [&](const std::string& F) {
             std::string why;
             return view.SaveObjectsToTIFF(F, 0, &why) ? std::string("saved") : why;
         }},
        {"the layers as raw records", "r.lyr",
         [&](const std::string& F) {
             return Said([&] {
                 view.LayersSaveToFile(F, -1);
                 return "saved";
             });
         }},
        {"the layers as PNG pictures", "p.lyr",
         [&](const std::string& F) {
             return Said([&] {
                 view.LayersSaveToFile(F, ioPNG);
                 return "saved";
             });
         }},
        {"the layers and the objects", "a.all",
         [&](const std::string& F) {
             return Said([&] {
                 view.SaveToFileAll(F, -1);
                 return "saved";
             });
         }},
    };
    const auto old = [&](const Save& S) {
        return std::string(S.File).substr(2) == "tif" ? kxtest::ReadFileBytes(made.file("a.tif")) : "old";
    };
    std::vector<std::string> said;
    kxtest::SmallDisk disk(1 << 20);
    kxtest::TempDir d;
    // No room for the first bytes, and room for a little of each file.
    for (int64_t room : {int64_t(16), int64_t(4 << 10)}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
        kxtest::WithStoppedWrites(
            disk, d.path(), room,
            [&](const std::string& Dir) {
                for (const Save& s : saves)
                    kxtest::WriteFileBytes(Dir + s.File, old(s));
            },
            [&](const std::string& Dir) {
                said.clear();
                for (const Save& s : saves)
                    said.push_back(s.Run(Dir + s.File));
            },
            [&](const std::string& Dir, const std::string& Reason) {
                SCOPED_TRACE(Reason);
                std::vector<std::string> left;
                for (size_t i = 0; i < said.size(); ++i) {
                    const Save& s = saves[i];
                    SCOPED_TRACE(s.Name);
                    EXPECT_EQ(said[i], "Cannot write \"" + Dir + s.File + "\": " + Reason);
                    EXPECT_TRUE(kxtest::ReadFileBytes(Dir + s.File) == old(s)) << "the file changed";
                    left.push_back(s.File);
                }
                std::sort(left.begin(), left.end());
                EXPECT_EQ(kxtest::DirEntries(Dir), left);
            });
    }
    // With room again each saves, with nothing to say.
    for (const Save& s : saves)
        EXPECT_EQ(s.Run(d.file(s.File)), "saved") << s.Name;
}
