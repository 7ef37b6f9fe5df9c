// A misbehaving acquisition provider and malformed pages: short or misplaced headers, bad
// lengths, oversized pages, broken page files, bad thumbnails and attribute vectors, an item
// tree that holds itself and a device list without end. Nothing crashes or hangs; the
// transfer answers false or leaves the image as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "acquire/wia/kxwia.h"
#include "core/bitmap.h"
#include "twain_support.h"
#include "wia_support.h"

using kxtest::WiaEnv;
using namespace Kxwia;

namespace {

void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes)
{
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()),
                                               static_cast<std::streamsize>(Bytes.size()));
}

// A 3 x 2 image marked in its first byte, to see whether a transfer touched it.
void Sentinel(TKXBitmap& B)
{
    B.Allocate(3, 2, kx24RGB);
    B.GetScanLine(0)[0] = 201;
}

bool Untouched(TKXBitmap& B) { return B.GetWidth() == 3 && B.GetHeight() == 2 && B.GetScanLine(0)[0] == 201; }

}  // namespace

TEST(HostileWia, CallbackMessagesOutOfOrderOrMalformed)
{
    WiaEnv env;
    env.Pages(37, 23);
    struct Case {
        const char* Bad;
        bool Ok;  // the page still arrives whole
    } cases[] = {
        {"shortheader", false},      // a header under 28 bytes says nothing: no page
        {"databeforeheader", true},  // ignored
        {"negativelength", true},    // ignored
        {"nullbuffer", true},        // ignored
        {"hugeheader", true},        // the announced size is only a hint
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Bad);
        env.Scenario("device scanner S1 Flat Scanner\nitem Scan image\nband 500\nbad " + std::string(c.Bad) +
                     "\npage flatbed bmp " + env.P("page.bmp") + "\n");
        TKXWia w(nullptr);
        TKXBitmap b;
        Sentinel(b);
        w.TargetBitmap = &b;
        EXPECT_EQ(w.Transfer(nullptr, false), c.Ok);
        if (c.Ok)
            EXPECT_EQ(kxtest::Pixels(b, false), env.Raw("page.bmp.raw"));
        else
            EXPECT_TRUE(Untouched(b));
    }
}

TEST(HostileWia, OversizedPageCancels)
{
    WiaEnv env;
    env.Pages(37, 23);
    env.Scenario("device scanner S1 Feeder Scanner\nitem Scan image\nband 1000\npage feeder bmp " + env.P("page.bmp") +
                 "\npage feeder bmp " + env.P("page.bmp") + "\n");
    KXWiaMaxPageBytes = 2000;  // the page has 2,630 bytes
    TKXWia w(nullptr);
    w.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, 1);
    TKXBitmap b;
    Sentinel(b);
    w.TargetBitmap = &b;
    int calls = 0;
    w.OnPageAcquired = [&](TKXBitmap*, TIOParamsVals*&) { ++calls; };
    // The progress answer does not override the cancel.
    w.OnTransferProgress = [](int) { return true; };
    EXPECT_FALSE(w.Transfer(nullptr, true));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(Untouched(b));
    EXPECT_TRUE(env.Traced("END S_FALSE"));
}

TEST(HostileWia, BrokenPageFiles)
{
    WiaEnv env;
    env.Pages(37, 23);
    const std::vector<uint8_t> bmp = env.Raw("page.bmp"), jpg = env.Raw("page.jpg"), tif = env.Raw("page.tif");
    auto cut = [](std::vector<uint8_t> V, size_t N) {
        V.resize(std::min(N, V.size()));
        return V;
    };
    auto patch32 = [](std::vector<uint8_t> V, size_t At, uint32_t X) {
        for (int i = 0; i < 4; ++i)
            V[At + static_cast<size_t>(i)] = static_cast<uint8_t>(X >> (8 * i));
        return V;
    };
    std::vector<uint8_t> noise(3000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>(i * 131 + (i >> 3));
    struct Case {
        const char* Name;
        const char* Format;
        std::vector<uint8_t> Bytes;
        bool Ok = false;
    } cases[] = {
        {"empty bmp", "bmp", {}},
        {"bmp header cut", "bmp", cut(bmp, 40)},
        {"bmp rows cut", "bmp", cut(bmp, 200)},
        {"bmp huge width", "bmp", patch32(bmp, 18, 0x7FFFFFFF)},
        {"bmp huge height", "bmp", patch32(bmp, 22, 0x40000000)},
        {"bmp negative width", "bmp", patch32(bmp, 18, 0xFFFFFFF0)},
        {"memorybmp cut", "memorybmp", cut(bmp, 30)},
        {"memorybmp huge width", "memorybmp", patch32(bmp, 18, 0x7FFFFFFF)},
        {"jpeg cut", "jpeg", cut(jpg, jpg.size() / 2)},
        {"jpeg header only", "jpeg", cut(jpg, 200)},
        {"jpeg noise", "jpeg", noise},
        {"tiff cut", "tiff", cut(tif, 100)},
        {"tiff ifd past the end", "tiff", patch32(tif, 4, 0xFFFFFF00)},
        {"tiff noise", "tiff", noise},
        {"empty tiff", "tiff", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(env.P("bad"), c.Bytes);
        env.Scenario("device scanner S1 Flat Scanner\nitem Scan image\nband 64\npage flatbed " + std::string(c.Format) +
                     " " + env.P("bad") + "\n");
        TKXWia w(nullptr);
        TKXBitmap b;
        Sentinel(b);
        w.TargetBitmap = &b;
        int calls = 0;
        w.OnPageAcquired = [&](TKXBitmap*, TIOParamsVals*&) { ++calls; };
        const bool ok = w.Transfer(nullptr, false);
        EXPECT_EQ(ok, c.Ok);
        EXPECT_EQ(calls, ok ? 1 : 0);
        // A page is taken with the size its header gives, or not at all.
        if (ok) {
            EXPECT_EQ(b.GetWidth(), 37);
            EXPECT_EQ(b.GetHeight(), 23);
        } else {
            EXPECT_TRUE(Untouched(b));
        }
    }
}

TEST(HostileWia, BadThumbnailsAreRefused)
{
    WiaEnv env;
    for (const char* bad : {"thumbshort", "thumbhuge", "thumbnegative", "thumbscalar"}) {
        SCOPED_TRACE(bad);
        env.Scenario("device camera C1 Camera One\nbad " + std::string(bad) + "\nitem a image thumb=7x5\n");
        TKXWia w(nullptr);
        TKXBitmap b;
        Sentinel(b);
        EXPECT_FALSE(w.GetItemThumbnail(nullptr, &b));
        EXPECT_TRUE(Untouched(b));
    }
    env.Scenario("device camera C1 Camera One\nitem a image thumb=7x5\nprop a 5123 i4 0\n");
    TKXWia w(nullptr);
    TKXBitmap b;
    Sentinel(b);
    EXPECT_FALSE(w.GetItemThumbnail(nullptr, &b));
    EXPECT_TRUE(Untouched(b));
}

TEST(HostileWia, AttributeVectorsShorterThanTheyClaim)
{
    WiaEnv env;
    env.Scenario("device scanner S1 Flat Scanner\nitem Scan image\nattr 4103 list 1000000 2 1 2\n"
                 "attr 4104 list -5 2 1\nattr 6147 range 75\nattr 6148 range\nattr 6149 list\nattr 6150 flag\n"
                 "prop Scan 7000 words\n");
    TKXWia w(nullptr);
    struct Case {
        PROPID Id;
        int64_t Count, Nominal, Min;
        size_t Values;
    } cases[] = {
        {4103, 2, 2, 0, 2}, {4104, 0, 2, 0, 0}, {6147, 0, 0, 75, 0}, {6148, 0, 0, 0, 0},
        {6149, 0, 0, 0, 0}, {6150, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Id);
        TKXWiaAttrib a = 0;
        std::unique_ptr<TKXWiaValues> v;
        w.GetItemPropertyAttrib(c.Id, nullptr, a, v);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->Count.Int, c.Count);
        EXPECT_EQ(v->Nominal.Int, c.Nominal);
        EXPECT_EQ(v->RangeMin.Int, c.Min);
        EXPECT_EQ(v->Values.size(), c.Values);
    }
    EXPECT_TRUE(w.GetItemProperty(7000, nullptr).Ints.empty());
}

TEST(HostileWia, SelfHoldingTreeAndEndlessDeviceList)
{
    WiaEnv env;
    env.Scenario("device camera C1 Camera One\nbad cycle\nitem DCIM folder\nitem DCIM/a image\n");
    {
        TKXWia w(nullptr);
        ASSERT_TRUE(w.ConnectTo(0));
        int depth = 0;
        for (TKXWiaItem* it = w.GetRoot(); it && !it->SubItems.empty(); it = it->SubItems.back().get())
            ++depth;
        EXPECT_GT(depth, 2);
        EXPECT_LE(depth, 40);
        TKXWiaItem* item = nullptr;
        EXPECT_TRUE(w.GetDefaultItem(item, true));
    }
    env.Scenario("device scanner S1 Flat Scanner\nbad endless\n");
    TKXWia w(nullptr);
    const int n = w.GetDevicesInfoCount();
    EXPECT_GT(n, 1);
    EXPECT_LE(n, 4096);
}
