// Layers streams that are cut, flipped or crafted: each load raises or answers False and
// leaves the view's layers exactly as they were.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "codecs/formats.h"
#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/rawrecord_support.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixview.h"
#include "view/kxlayer.h"

namespace {

std::string Bytes(TMemoryStream& M) { return std::string(static_cast<const char*>(M.Memory()), static_cast<size_t>(M.GetSize())); }

void Fill(TKXBitmap* B, int W, int H, int Seed)
{
    B->Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W * 3; ++x)
            B->GetScanLine(y)[x] = static_cast<uint8_t>(x * 7 + y * 3 + Seed);
}

std::string Snapshot(TKestrixView& V)
{
    TMemoryStream m;
    V.LayersSaveToStream(&m, -1);
    return Bytes(m) + std::to_string(V.GetLayersCurrent());
}

// The view whose layers must survive every bad load.
struct Target {
    TKestrixView View;
    std::string Before;
    Target()
    {
        Fill(View.GetKXBitmap(), 6, 5, 1);
        View.LayersAdd();
        Fill(View.GetCurrentLayer()->Bitmap, 3, 2, 2);
        View.GetCurrentLayer()->Name = "kept";
        Before = Snapshot(View);
    }
    // Loads Data; True when it was refused cleanly.
    bool Refused(const std::string& Data)
    {
        kxtest::TBytesStream s(Data);
        bool refused = false;
        try {
            refused = !View.LayersLoadFromStream(&s);
        } catch (const EReadError&) {
            refused = true;
        }
        return refused;
    }
    bool Unchanged() { return Snapshot(View) == Before; }
};

// The view's layers as their names, sizes, pixel formats and rows, and the current layer:
// what a load replaces, cheaper to take than a snapshot.
std::string Pixels(TKestrixView& V)
{
    std::string s = std::to_string(V.GetLayersCurrent());
    for (int i = 0; i < V.LayersCount(); ++i) {
        const TKXLayer* l = V.GetLayer(i);
        TKXBitmap* b = l->Bitmap;
        s += "|" + l->Name + " " + std::to_string(b->GetWidth()) + "x" + std::to_string(b->GetHeight()) + " " +
             std::to_string(int(b->GetPixelFormat())) + ":";
        const size_t row = size_t(Kxcoreutils::KXBitmapRowLen(b->GetWidth(), KXPixelFormatBitCount[b->GetPixelFormat()], 8));
        for (int y = 0; y < b->GetHeight(); ++y)
            s.append(reinterpret_cast<const char*>(b->GetScanLine(y)), row);
    }
    return s;
}

// A valid stream of two layers: "a" (no user data) and "b" with 2 bytes of user data.
std::string Source(int Codec = -1)
{
    TKestrixView v;
    Fill(v.GetKXBitmap(), 4, 3, 5);
    v.GetLayer(0)->Name = "a";
    v.LayersAdd();
    Fill(v.GetCurrentLayer()->Bitmap, 2, 2, 6);
    v.GetCurrentLayer()->Name = "b";
    v.GetCurrentLayer()->SetUserData("uv", 2);
    TMemoryStream m;
    v.LayersSaveToStream(&m, Codec);
    return Bytes(m);
}

// Offsets in Source(): record 0 starts at 25 and is 58 bytes long.
constexpr size_t kRec0 = 25, kRec1 = 25 + 58;

template <class T> void Put(std::string& S, size_t At, T V) { std::memcpy(S.data() + At, &V, sizeof V); }

}  // namespace

TEST(HostileLayersFile, EveryTruncationIsRefused)
{
    const std::string src = Source();
    Target t;
    for (size_t n = 0; n < src.size(); ++n) {
        EXPECT_TRUE(t.Refused(src.substr(0, n))) << n;
        ASSERT_TRUE(t.Unchanged()) << n;
    }
}

// Every codec a layers stream stores its images in, each cut anywhere: refused with
// the layers kept, or, where only bytes no image needs are cut (a GIF's trailer, the end
// marker of a JPEG 2000 codestream, a Targa's footer), loaded whole. A JPEG whose data end
// early decodes with grey rows below and only warns: that image is damaged data too.
TEST(HostileLayersFile, EveryCutOfEveryCodecIsRefusedOrWhole)
{
    std::vector<int> codecs{-1};
    for (int id = 1; id <= ioRAW; ++id) {
        const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo(id);
        if (row && row->ReadProc && row->WriteProc)
            codecs.push_back(id);
    }
    ASSERT_GE(codecs.size(), 10u);
    for (int codec : codecs) {
        TKestrixView v;
        Fill(v.GetKXBitmap(), 12, 9, 5);
        v.LayersAdd();
        Fill(v.GetCurrentLayer()->Bitmap, 16, 12, 6);
        TMemoryStream m;
        v.LayersSaveToStream(&m, codec);
        const std::string src = Bytes(m);
        TKestrixView whole;
        kxtest::TBytesStream all(src);
        ASSERT_TRUE(whole.LayersLoadFromStream(&all)) << codec;
        ASSERT_EQ(whole.LayersCount(), 2) << codec;
        const std::string wholeLayers = Pixels(whole);
        Target t;
        std::string before = Pixels(t.View);
        // About 300 cuts a codec, and every byte of the last 32.
        const size_t step = std::max<size_t>(1, src.size() / 300);
        for (size_t n = 0; n < src.size(); n += n + 32 < src.size() ? step : 1) {
            kxtest::TBytesStream in(src.substr(0, n));
            bool loaded = false;
            try {
                loaded = t.View.LayersLoadFromStream(&in);
            } catch (const EReadError& e) {
                if (codec == ioJPEG && n + 1 == src.size())
                    EXPECT_EQ(e.Message(), "Invalid layer image: its JPEG data are cut short or damaged");
            }
            if (loaded)
                before = wholeLayers;
            ASSERT_EQ(Pixels(t.View), before) << "codec " << codec << ", " << n << " of " << src.size() << " bytes, "
                                              << (loaded ? "loaded" : "refused");
        }
    }
}

TEST(HostileLayersFile, SeededByteFlipsNeverCorruptTheLayers)
{
    for (int codec : {-1, 8}) {
        const std::string src = Source(codec);
        Target t;
        std::mt19937 rng(1234 + codec);
        for (int i = 0; i < 5000; ++i) {
            std::string s = src;
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < flips; ++k)
                s[rng() % s.size()] ^= static_cast<char>(1 + rng() % 255);
            kxtest::TBytesStream in(s);
            try {
                if (t.View.LayersLoadFromStream(&in)) {
                    // A flip the format cannot see (a pixel, a Boolean): accepted whole.
                    t.Before = Snapshot(t.View);
                    continue;
                }
            } catch (const EReadError&) {
            }
            ASSERT_TRUE(t.Unchanged()) << codec << " " << i;
        }
    }
}

TEST(HostileLayersFile, CraftedStreams)
{
    const std::string src = Source();
    struct Case {
        const char* Name;
        std::string Data;
        bool Loads = false;  // a stream of layers whose images have no rows
    };
    std::vector<Case> cases;
    auto with = [&](const char* name, auto edit) {
        std::string s = src;
        edit(s);
        cases.push_back({name, s});
    };
    with("count 2^31-1", [](std::string& s) { Put<int32_t>(s, 21, INT32_MAX); });
    with("count -1", [](std::string& s) { Put<int32_t>(s, 21, -1); });
    with("name length -1", [](std::string& s) { Put<int32_t>(s, kRec0 + 38, -1); });
    with("name length huge", [](std::string& s) { Put<int32_t>(s, kRec0 + 38, 0x7FFFFFF0); });
    with("user length -1", [](std::string& s) { Put<int32_t>(s, kRec0 + 43, -1); });
    with("user length huge", [](std::string& s) { Put<int32_t>(s, kRec0 + 43, 0x7FFFFFF0); });
    with("offset negative", [](std::string& s) { Put<int64_t>(s, kRec0 + 50, -8); });
    with("offset past the end", [&](std::string& s) { Put<int64_t>(s, kRec0 + 50, int64_t(s.size()) + 10); });
    with("offset inside the records", [](std::string& s) { Put<int64_t>(s, kRec0 + 50, 30); });
    with("offset 2^40", [](std::string& s) { Put<int64_t>(s, kRec1 + 52, int64_t(1) << 40); });
    with("magnify style 2", [](std::string& s) { s[kRec0 + 25] = 2; });
    with("magnify source 2", [](std::string& s) { s[kRec0 + 26] = 2; });
    with("operation 38", [](std::string& s) { s[kRec0 + 27] = 38; });
    with("resample filter 14", [](std::string& s) { s[kRec0 + 36] = 14; });
    with("rate NaN", [](std::string& s) { Put<double>(s, kRec0 + 17, std::numeric_limits<double>::quiet_NaN()); });
    with("rate infinite", [](std::string& s) { Put<double>(s, kRec0 + 17, HUGE_VAL); });
    with("width -1", [](std::string& s) { Put<int32_t>(s, kRec0 + 28, -1); });
    with("codec 0", [](std::string& s) { Put<int32_t>(s, 17, 0); });
    with("codec PostScript (no reader)", [](std::string& s) { Put<int32_t>(s, 17, 16); });
    with("L -1", [&](std::string& s) {
        int64_t off;
        std::memcpy(&off, s.data() + kRec0 + 50, 8);
        Put<int32_t>(s, static_cast<size_t>(off), -1);
    });
    with("L huge", [&](std::string& s) {
        int64_t off;
        std::memcpy(&off, s.data() + kRec0 + 50, 8);
        Put<int32_t>(s, static_cast<size_t>(off), 0x7FFFFFF0);
    });
    // Both records, their images the one deflated block Packed.
    auto withImage = [&](const std::string& Packed) {
        std::string s = src.substr(0, kRec1 + 60);
        const int64_t off = static_cast<int64_t>(kRec1 + 60);
        Put<int64_t>(s, kRec0 + 50, off);
        Put<int64_t>(s, kRec1 + 52, off);
        const int32_t L = static_cast<int32_t>(Packed.size());
        s.append(reinterpret_cast<const char*>(&L), 4);
        return s + Packed;
    };
    // A gibibyte of zeros packed into the first layer's image.
    {
        std::string packed;
        z_stream z{};
        deflateInit(&z, 9);
        std::vector<uint8_t> zeros(1 << 20, 0), out(1 << 16);
        for (int i = 0; i < 1024; ++i) {
            z.next_in = zeros.data();
            z.avail_in = static_cast<uInt>(zeros.size());
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, i == 1023 ? Z_FINISH : Z_NO_FLUSH);
                packed.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        cases.push_back({"zero bomb", withImage(packed)});
    }
    // Raw records whose rows have no bytes or more bytes than the record holds, and records
    // of no rows.
    for (const kxtest::TCraftedRecord& c : kxtest::CraftedRecords()) {
        std::string packed(compressBound(static_cast<uLong>(c.Bytes.size())), '\0');
        uLongf n = static_cast<uLongf>(packed.size());
        ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &n, c.Bytes.data(),
                            static_cast<uLong>(c.Bytes.size()), Z_DEFAULT_COMPRESSION),
                  Z_OK);
        packed.resize(n);
        cases.push_back({c.Name, withImage(packed), c.Empty});
    }
    Target t;
    for (const Case& c : cases) {
        if (c.Loads)
            continue;
        EXPECT_TRUE(t.Refused(c.Data)) << c.Name;
        EXPECT_TRUE(t.Unchanged()) << c.Name;
    }
    // Images of no rows, however wide, load without their rows being allocated: the added
    // layer's image is empty (the first layer's image takes nothing from an empty one).
    for (const Case& c : cases) {
        if (!c.Loads)
            continue;
        Target e;
        bool refused = true;
        EXPECT_LT(kxtest::PeakRise([&] { refused = e.Refused(c.Data); }), kxtest::kNoRowRise) << c.Name;
        EXPECT_FALSE(refused) << c.Name;
        ASSERT_EQ(e.View.LayersCount(), 2) << c.Name;
        EXPECT_TRUE(e.View.GetLayer(1)->Bitmap->IsEmpty()) << c.Name;
    }
    // Wrong magic and versions 0 and -1 answer False without raising.
    for (int32_t v : {0, -1}) {
        std::string s = src;
        Put<int32_t>(s, 13, v);
        kxtest::TBytesStream in(s);
        EXPECT_FALSE(t.View.LayersLoadFromStream(&in)) << v;
    }
    std::string s = src;
    s[0] = 'X';
    kxtest::TBytesStream in(s);
    EXPECT_FALSE(t.View.LayersLoadFromStream(&in));
    EXPECT_TRUE(t.Unchanged());
}
