// The layers file: an independent Python reader of our streams (and Pillow for PNG layer
// images), streams of every older version written by Python, round trips of every layer
// setting, the layers-and-objects stream and the failing saves.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixvect.h"
#include "view/kestrixview.h"
#include "view/kxlayer.h"

namespace {

void Pattern(TKXBitmap* B, int W, int H, TKXPixelFormat F, int Seed)
{
    B->Allocate(W, H, F);
    const int bytes = F == kx8g ? 1 : 3;
    for (int y = 0; y < H; ++y) {
        uint8_t* row = B->GetScanLine(y);
        for (int x = 0; x < W * bytes; ++x)
            row[x] = static_cast<uint8_t>((x * 31 + y * 17 + Seed * 13) & 255);
    }
}

std::string Raw(TKXBitmap* B)
{
    TMemoryStream m;
    B->SaveRAWToBufferOrStream(nullptr, 0, &m);
    return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize()));
}

std::string Bytes(TMemoryStream& M) { return std::string(static_cast<const char*>(M.Memory()), static_cast<size_t>(M.GetSize())); }

std::string Script(const char* Name)
{
    std::filesystem::path script = std::filesystem::path(__FILE__).parent_path() / Name;
    if (script.is_relative())
        script = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / script;
    return script.string();
}

// A view of two layers: the background and a named layer with user data, placed and
// magnified.
struct TwoLayers {
    TKestrixVect View;
    TwoLayers()
    {
        View.SetBounds(0, 0, 120, 90);
        Pattern(View.GetKXBitmap(), 40, 30, kx24RGB, 1);
        View.GetLayer(0)->Name = "back";
        View.LayersAdd();
        TKXLayer* l = View.GetLayer(1);
        Pattern(l->Bitmap, 17, 9, kx24RGB, 2);
        l->Name = "top layer";
        const char user[] = "\x01\x02\x03\xff";
        l->SetUserData(user, 4);
        l->PosX = -5;
        l->PosY = 7;
        l->Transparency = 200;
        l->Magnify.Enabled = true;
        l->Magnify.Rate = 2.5;
        l->Magnify.Style = kxmEllipse;
        l->Magnify.Source = kxmBackgroundLayer;
        l->Operation = kxlXOR;
        l->Width = 30;
        l->Height = 12;
        l->ResampleFilter = rfLanczos3;
        l->UseResampleFilter = true;
        l->Locked = true;
        l->DrawOuter = true;
    }
};

}  // namespace

TEST(LayersFileInterop, PythonReadsEveryFieldAndInflatesOurRawRecords)
{
    TwoLayers t;
    kxtest::TempDir dir;
    TMemoryStream m;
    t.View.LayersSaveToStream(&m, -1);
    kxtest::WriteFileBytes(dir.file("l.bin"), Bytes(m));
    kxtest::WriteFileBytes(dir.file("r0"), Raw(t.View.GetLayer(0)->Bitmap));
    kxtest::WriteFileBytes(dir.file("r1"), Raw(t.View.GetLayer(1)->Bitmap));
    std::string out;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + Script("layers_file_check.py") + " " +
                                     dir.file("l.bin") + " " + dir.file("r0") + " " + dir.file("r1"),
                                 &out),
              0)
        << out;
    // Header, then Visible VisibleBox Transparency PosX PosY Cropped Locked Magnify
    // (Enabled Rate Style Source) Operation Width Height ResampleFilter UseResampleFilter
    // Name UserData IsMask Selectable DrawOuter @offset L same.
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> r;
        size_t a = 0, b;
        while ((b = out.find('\n', a)) != std::string::npos) {
            r.push_back(out.substr(a, b - a));
            a = b + 1;
        }
        return r;
    }();
    ASSERT_EQ(lines.size(), 3u) << out;
    EXPECT_EQ(lines[0], "6 -1 2");
    EXPECT_EQ(lines[1].substr(0, lines[1].find(" @")), "1 0 255 0 0 0 1 0 2.0 0 1 0 0 0 0 0 back  0 1 0");
    EXPECT_EQ(lines[2].substr(0, lines[2].find(" @")), "1 1 200 -5 7 0 1 1 2.5 1 0 7 30 12 5 1 top layer 010203ff 0 1 1");
    EXPECT_NE(lines[1].find("same=1"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("same=1"), std::string::npos) << lines[2];
    // The first image right after the records.
    const int64_t recordsEnd = 25 + (57 + 4) + (57 + 9 + 4);
    EXPECT_NE(lines[1].find(" @" + std::to_string(recordsEnd) + " "), std::string::npos) << lines[1];
}

TEST(LayersFileInterop, CodecOneWritesPngThatPillowOpens)
{
    TwoLayers t;
    kxtest::TempDir dir;
    TMemoryStream m;
    t.View.LayersSaveToStream(&m, 1);
    kxtest::WriteFileBytes(dir.file("l.bin"), Bytes(m));
    std::string out;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + Script("layers_file_check.py") + " " +
                                     dir.file("l.bin"),
                                 &out),
              0)
        << out;
    EXPECT_EQ(out.substr(0, out.find('\n')), "6 8 2");
    // Pillow's RGB bytes of the top layer, summed, against ours.
    TKXBitmap* img = t.View.GetLayer(1)->Bitmap;
    int64_t sum = 0;
    for (int y = 0; y < img->GetHeight(); ++y)
        for (int x = 0; x < img->GetWidth() * 3; ++x)
            sum += img->GetScanLine(y)[x];
    EXPECT_NE(out.find("PNG 17x9 RGB " + std::to_string(sum)), std::string::npos) << out;
    // And our own reader gives the pixels back.
    TKestrixView back;
    m.SetPosition(0);
    ASSERT_TRUE(back.LayersLoadFromStream(&m));
    ASSERT_EQ(back.LayersCount(), 2);
    EXPECT_EQ(Raw(back.GetLayer(1)->Bitmap), Raw(img));
}

TEST(LayersFile, RoundTripKeepsEverySettingMaskAndNonSelectableLayer)
{
    TwoLayers t;
    t.View.LayersAdd();
    TKXLayer* mask = t.View.GetLayer(2);
    Pattern(mask->Bitmap, 17, 9, kx8g, 3);
    mask->IsMask = true;
    mask->Selectable = false;
    for (int codec : {-1, 8}) {
        TMemoryStream m;
        t.View.LayersSaveToStream(&m, codec);
        TKestrixView v;
        Pattern(v.GetKXBitmap(), 3, 3, kx24RGB, 9);
        v.LayersAdd();
        v.LayersAdd();
        v.LayersAdd();
        m.SetPosition(0);
        ASSERT_TRUE(v.LayersLoadFromStream(&m)) << codec;
        ASSERT_EQ(v.LayersCount(), 3);
        for (int i = 0; i < 3; ++i) {
            TKXLayer* a = t.View.GetLayer(i);
            TKXLayer* b = v.GetLayer(i);
            EXPECT_EQ(b->Name, a->Name);
            EXPECT_EQ(b->GetUserDataLen(), a->GetUserDataLen());
            if (a->GetUserDataLen() > 0) {
                EXPECT_EQ(std::memcmp(b->GetUserData(), a->GetUserData(), static_cast<size_t>(a->GetUserDataLen())), 0);
            }
            EXPECT_EQ(b->PosX, a->PosX);
            EXPECT_EQ(b->PosY, a->PosY);
            EXPECT_EQ(b->Transparency, a->Transparency);
            EXPECT_EQ(b->Magnify.Enabled, a->Magnify.Enabled);
            EXPECT_EQ(b->Magnify.Rate, a->Magnify.Rate);
            EXPECT_EQ(b->Magnify.Style, a->Magnify.Style);
            EXPECT_EQ(b->Magnify.Source, a->Magnify.Source);
            EXPECT_EQ(b->Operation, a->Operation);
            EXPECT_EQ(b->Width, a->Width);
            EXPECT_EQ(b->Height, a->Height);
            EXPECT_EQ(b->ResampleFilter, a->ResampleFilter);
            EXPECT_EQ(b->UseResampleFilter, a->UseResampleFilter);
            EXPECT_EQ(b->Locked, a->Locked);
            EXPECT_EQ(b->IsMask, a->IsMask);
            EXPECT_EQ(b->Selectable, a->Selectable);
            EXPECT_EQ(b->DrawOuter, a->DrawOuter);
            EXPECT_EQ(b->Bitmap->GetPixelFormat(), a->Bitmap->GetPixelFormat()) << codec << " layer " << i;
            EXPECT_EQ(Raw(b->Bitmap), Raw(a->Bitmap)) << codec << " layer " << i;
        }
    }
    // The saves leave the current layer where it was.
    EXPECT_EQ(t.View.GetLayersCurrent(), 2);
}

TEST(LayersFileInterop, PythonWrittenOlderVersionsKeepTheDefaults)
{
    kxtest::TempDir dir;
    TKXBitmap img;
    Pattern(&img, 5, 4, kx24RGB, 4);
    kxtest::WriteFileBytes(dir.file("raw"), Raw(&img));
    // Python writes one layer record in the layout of each version, every field set away
    // from its default; the fields the version lacks must keep the defaults.
    kxtest::WriteFileBytes(dir.file("w.py"), R"(
import struct, sys, zlib
raw = zlib.compress(open(sys.argv[1], "rb").read())
for v in range(-1, 8):
    rec = struct.pack("<??iii???dBBii", False, False, 100, 3, 4, True, True, True, 3.0, 1, 5, 6, 7)
    if v >= 3:
        rec = struct.pack("<??iii???dB", False, False, 100, 3, 4, True, True, True, 3.0, 1) + b"\x00" + \
            struct.pack("<Bii", 5, 6, 7) + struct.pack("<B?", 4, True) + struct.pack("<i", 2) + b"nm" + \
            struct.pack("<i", 1) + b"\x09" + struct.pack("<?", True)
    if v >= 4:
        rec += struct.pack("<?", False)
    if v >= 6:
        rec += struct.pack("<?", True)
    off = 25 + len(rec) + 8
    data = b"KESTRIXLAYERS" + struct.pack("<iii", v, -1, 1) + rec + struct.pack("<q", off) + \
        struct.pack("<i", len(raw)) + raw
    open(sys.argv[2] + "/v%d.bin" % v, "wb").write(data)
)");
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("w.py") + " " + dir.file("raw") + " " +
                                 dir.path()),
              0);
    for (int v = -1; v <= 7; ++v) {
        TKestrixView view;
        Pattern(view.GetKXBitmap(), 2, 2, kx24RGB, 0);
        view.LayersAdd();
        TFileStream f(dir.file("v" + std::to_string(v) + ".bin"), fmOpenRead);
        if (v < 1) {
            EXPECT_FALSE(view.LayersLoadFromStream(&f)) << v;
            EXPECT_EQ(view.LayersCount(), 2) << v;
            continue;
        }
        ASSERT_TRUE(view.LayersLoadFromStream(&f)) << v;
        ASSERT_EQ(view.LayersCount(), 1);
        TKXLayer* l = view.GetLayer(0);
        const TKXLayer defaults(nullptr, nullptr, false);
        EXPECT_EQ(l->Transparency, 100);
        EXPECT_EQ(l->Operation, 5);
        EXPECT_EQ(l->Width, 6);
        EXPECT_EQ(l->Magnify.Source, v >= 3 ? kxmBackgroundLayer : defaults.Magnify.Source) << v;
        EXPECT_EQ(l->ResampleFilter, v >= 3 ? rfBSpline : defaults.ResampleFilter) << v;
        EXPECT_EQ(l->Name, v >= 3 ? "nm" : defaults.Name) << v;
        EXPECT_EQ(l->GetUserDataLen(), v >= 3 ? 1 : 0) << v;
        EXPECT_EQ(l->IsMask, v >= 3) << v;
        EXPECT_EQ(l->Selectable, v >= 4 ? false : defaults.Selectable) << v;
        EXPECT_EQ(l->DrawOuter, v >= 6 ? true : defaults.DrawOuter) << v;
        EXPECT_EQ(Raw(l->Bitmap), Raw(&img)) << v;
    }
}

TEST(LayersFile, LayersAndObjectsTogether)
{
    TwoLayers t;
    const int h = t.View.AddNewObject();
    t.View.SetObjKind(h, kxkLINE);
    t.View.SetObjRect(h, TRect{1, 2, 30, 20});
    TMemoryStream m;
    const std::string lead = "xyz";
    m.Write(lead.data(), 3);
    t.View.SaveToStreamAll(&m, -1);
    // P is patched where the stream began and points at the objects.
    int32_t p;
    std::memcpy(&p, static_cast<const char*>(m.Memory()) + 3, 4);
    EXPECT_EQ(std::string(static_cast<const char*>(m.Memory()) + p, 3), "KXV");

    TKestrixVect v;
    Pattern(v.GetKXBitmap(), 3, 3, kx24RGB, 9);
    m.SetPosition(3);
    ASSERT_TRUE(v.LoadFromStreamAll(&m));
    EXPECT_EQ(v.LayersCount(), 2);
    ASSERT_EQ(v.GetObjCount(), 1);
    EXPECT_EQ(v.GetObjRect(v.GetObjFromIndex(0)).Right, 30);

    // A broken objects part changes neither the layers nor the objects.
    std::string bytes = Bytes(m).substr(3);
    bytes[static_cast<size_t>(p - 3 + 1)] = 'Q';
    TKestrixVect w;
    Pattern(w.GetKXBitmap(), 3, 3, kx24RGB, 9);
    const int keep = w.AddNewObject();
    kxtest::TBytesStream broken(bytes);
    EXPECT_FALSE(w.LoadFromStreamAll(&broken));
    EXPECT_EQ(w.LayersCount(), 1);
    EXPECT_EQ(w.GetKXBitmap()->GetWidth(), 3);
    EXPECT_EQ(w.GetObjCount(), 1);
    EXPECT_EQ(w.GetObjFromIndex(0), keep);

    kxtest::TempDir dir;
    t.View.SaveToFileAll(dir.file("all.bin"), -1);
    TKestrixVect f;
    ASSERT_TRUE(f.LoadFromFileAll(dir.file("all.bin")));
    EXPECT_EQ(f.LayersCount(), 2);
    EXPECT_EQ(f.GetObjCount(), 1);
}

TEST(LayersFile, SavesThatCannotWriteRaiseAndKeepTheOldFile)
{
    TwoLayers t;
    kxtest::TempDir dir;
    const std::string file = dir.file("l.bin");
    t.View.LayersSaveToFile(file, -1);
    const std::string before = kxtest::ReadFileBytes(file);
    ASSERT_FALSE(before.empty());
    // Codec 0 has no writer, nor an unknown number; PostScript writes but is not read.
    for (int codec : {0, 9999})
        EXPECT_THROW(t.View.LayersSaveToFile(file, codec), EWriteError) << codec;
    EXPECT_EQ(kxtest::ReadFileBytes(file), before);
    EXPECT_EQ(t.View.GetLayersCurrent(), 1);
    TKestrixView v;
    ASSERT_TRUE(v.LayersLoadFromFile(file));
    EXPECT_EQ(v.LayersCount(), 2);
}
