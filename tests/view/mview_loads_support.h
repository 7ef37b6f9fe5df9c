// What the tests of the thumbnail view's loads on demand share: a shown view that loads while
// painting, the pictures of the one-image load to compare with, and a folder of pictures that
// do not load whole, made by outside tools (failed_loads.py of the I/O tests: every reader's
// file cut inside its data, in its header, over the pixel limit...), with the check that the
// view shows each as the one-image load reads it: the rows of a file cut short, the mark of a
// file that does not load only where nothing was read.
#pragma once

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "test_support.h"
#include "view/kestrixmview.h"

namespace kxmviewloads {

// The files of failed_loads.py whose names pass Keep, in Dir; false when the maker failed.
inline bool MakeCutFolder(const kxtest::TempDir& Dir, const std::function<bool(const std::string&)>& Keep)
{
    const std::string made = Dir.file("made");
    if (kxtest::RunCommand(std::string(kxtest::kPython) + " " +
                           kxtest::BesideSource(__FILE__, "../io/failed_loads.py") + " " + made) != 0)
        return false;
    for (const auto& e : std::filesystem::directory_iterator(made)) {
        const std::string name = e.path().filename().string();
        if (Keep(name))
            std::filesystem::copy_file(e.path(), Dir.file(name));
    }
    std::filesystem::remove_all(made);
    return true;
}

// A shown view W x H with Thumb-sized cells, nothing selected, that keeps what it loaded.
struct LoaderView {
    QWidget Parent;
    TKestrixMView* V;
    LoaderView(int W, int H, int Thumb, int Columns = -1)
    {
        Parent.resize(W + 20, H + 20);
        V = new TKestrixMView(nullptr, &Parent);
        V->SetBorderStyle(bsNone);
        V->SetScrollBars(ssNone);
        V->SetBounds(0, 0, W, H);
        V->SetThumbWidth(Thumb);
        V->SetThumbHeight(Thumb);
        V->SetGridWidth(Columns);
        V->SetUnloadDistance(-1);
        Parent.show();
        QApplication::processEvents();
    }
    void Fill(const std::vector<std::string>& Files)
    {
        for (const std::string& f : Files) {
            const int i = V->AppendImage();
            V->SetImageFileName(i, f);
        }
        V->Deselect();
        V->Update();
    }
    void Paint() { V->Paint(); }
    bool Loaded(int I) { return V->GetImageWidth(I) > 0; }
    // Paints until the first Count items have their pictures.
    bool PaintUntilLoaded(int Count)
    {
        return kxtest::PumpUntil(
            [&] {
                Paint();
                for (int i = 0; i < Count; ++i)
                    if (!Loaded(i))
                        return false;
                return true;
            },
            60);
    }
};

inline std::vector<uint8_t> Pixels(TKXBitmap& B)
{
    std::vector<uint8_t> v;
    const size_t used = (size_t(B.GetWidth()) * B.GetBitCount() + 7) / 8;
    for (int y = 0; y < B.GetHeight(); ++y) {
        const uint8_t* r = B.GetScanLine(y);
        v.insert(v.end(), r, r + used);
    }
    return v;
}

// What the one-image load keeps of frame Frame of File: its picture, or nothing (empty) where
// it read nothing.
inline std::vector<uint8_t> LoadedAlone(const std::string& File, int Frame = 0)
{
    TKXBitmap b;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&b);
    io.GetParams()->SetImageIndex(Frame);
    io.LoadFromFileAuto(File);
    if (b.GetWidth() <= 0 || b.GetHeight() <= 0 || (io.Aborting && !io.HoldsRows(&b)))
        return {};
    return Pixels(b);
}

// Every item of V has its picture: the one-image load's of its file (of its frame, for an
// item of a frame), or, where that load reads nothing, the mark, reported once to OnWrongImage
// (Wrong: the indexes reported). The items with the mark.
inline std::vector<int> ExpectAsLoadedAlone(TKestrixMView& V, const std::vector<int>& Wrong)
{
    std::vector<int> marked;
    for (int i = 0; i < V.GetImageCount(); ++i) {
        const TKXImageInfo* info = V.GetImageInfo(i);
        SCOPED_TRACE(V.GetImageFileName(i));
        const std::vector<uint8_t> alone = LoadedAlone(info->Name, info->IsFrame ? info->Frame : 0);
        EXPECT_GT(V.GetImageWidth(i), 0) << "no picture";
        if (alone.empty()) {
            marked.push_back(i);
            continue;
        }
        TKXBitmap b;
        V.CopyToKXBitmap(i, &b);
        EXPECT_EQ(Pixels(b), alone) << "not the picture the one-image load reads";
    }
    std::vector<int> wrong = Wrong;
    std::sort(wrong.begin(), wrong.end());
    EXPECT_EQ(wrong, marked) << "the items with the mark";
    return marked;
}

}  // namespace kxmviewloads
