// The virtual image list under the sanitizers: formats of every width copied out into
// empty bitmaps, and a long random run of adds, deletes, check-outs and write-backs
// compared with copies kept in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/imagelist.h"
#include "test_support.h"

namespace {

std::unique_ptr<TKXBitmap> Filled(int w, int h, TKXPixelFormat pf, uint32_t seed)
{
    auto b = std::make_unique<TKXBitmap>(w, h, pf);
    if (b->IsEmpty())
        return b;
    uint32_t s = seed * 747796405u + 1;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int i = 0; i < b->GetRowLen(); ++i) {
            s = s * 1664525u + 1013904223u;
            row[i] = static_cast<uint8_t>(s >> 24);
        }
    }
    return b;
}

std::string Rows(TKXBitmap* b)
{
    std::string out;
    if (b->IsEmpty())
        return out;
    for (int y = 0; y < b->GetHeight(); ++y)
        out.append(reinterpret_cast<const char*>(b->GetScanLine(y)), static_cast<size_t>(b->GetRowLen()));
    if (b->GetHasAlphaChannel())
        out += "|" + Rows(b->GetAlphaChannel());
    return out;
}

}  // namespace

TEST(ImageListHostile, GreyAndDeepImagesIntoEmptyBitmaps)
{
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(int64_t(1) << 40, dir.path());
    TKXVirtualImageList list("ILIST");
    list.SetMaxMapped(1);
    for (TKXPixelFormat pf : {kx8g, kx48RGB, kx16g, kx1g})
        for (int w : {1, 3, 31, 33}) {
            auto b = Filled(w, 5, pf, w);
            TKXVirtualImageInfo* im = list.AddKXBitmap(b.get());
            list.AddKXBitmap(b.get());  // pushes the first one out to the file
            TKXBitmap out;
            list.CopyToKXBitmap(im, &out);
            ASSERT_EQ(out.GetPixelFormat(), pf);
            EXPECT_EQ(Rows(&out), Rows(b.get())) << pf << " " << w;
            // Check-out into a fresh bitmap, and the bottom-up rows of the mapped block.
            TKXBitmap* c = list.GetBitmap(im);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(Rows(c), Rows(b.get()));
            list.ReleaseBitmap(c, false);
            const uint8_t* bits = list.GetImageBits(im);
            EXPECT_EQ(std::memcmp(bits, b->GetScanLine(4), static_cast<size_t>(b->GetRowLen())), 0);
        }
}

// Random operations on a list with a tiny mapping limit, checked against a model.
TEST(ImageListHostile, RandomOperationsMatchAModel)
{
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(int64_t(1) << 40, dir.path());
    for (int limit : {2, 0}) {
        TKXVirtualImageList list("ILIST");
        list.SetMaxMapped(limit);
        struct Item {
            TKXVirtualImageInfo* info;
            std::unique_ptr<TKXBitmap> model;
            TKXBitmap* out = nullptr;  // checked-out bitmap, when any
            int refs = 0;
        };
        std::vector<Item> items;
        uint32_t s = 99 + limit;
        auto rnd = [&](uint32_t n) {
            s = s * 1664525u + 1013904223u;
            return (s >> 8) % n;
        };
        const TKXPixelFormat formats[] = {kx1g, kx8g, kx24RGB, kx48RGB};
        for (int step = 0; step < 1500; ++step) {
            const uint32_t op = items.empty() ? 0 : rnd(10);
            if (op <= 2) {
                auto b = Filled(static_cast<int>(rnd(40)), static_cast<int>(rnd(12)), formats[rnd(4)], step);
                if (rnd(3) == 0 && !b->IsEmpty()) {
                    b->GetAlphaChannel()->Fill(rnd(256));
                    b->GetAlphaChannel()->Full = false;
                }
                TKXVirtualImageInfo* im = list.AddKXBitmap(b.get());
                ASSERT_NE(im, nullptr);
                items.push_back({im, std::move(b)});
            } else if (op == 3) {
                const size_t k = rnd(static_cast<uint32_t>(items.size()));
                list.Delete(items[k].info);
                items.erase(items.begin() + static_cast<int64_t>(k));
            } else if (op <= 5) {
                Item& it = items[rnd(static_cast<uint32_t>(items.size()))];
                TKXBitmap out;
                list.CopyToKXBitmap(it.info, &out);
                ASSERT_EQ(Rows(&out), Rows(it.out ? it.out : it.model.get())) << step;
            } else if (op == 6) {
                Item& it = items[rnd(static_cast<uint32_t>(items.size()))];
                it.out = list.GetBitmap(it.info);
                ASSERT_NE(it.out, nullptr);
                ++it.refs;
            } else if (op == 7) {
                Item& it = items[rnd(static_cast<uint32_t>(items.size()))];
                if (!it.out)
                    continue;
                // Change the checked-out image, sometimes its size too, and write it back.
                if (rnd(2)) {
                    it.out->Allocate(1 + static_cast<int>(rnd(30)), 1 + static_cast<int>(rnd(9)), kx24RGB);
                    it.out->Fill(rnd(1 << 24));
                } else if (!it.out->IsEmpty()) {
                    it.out->GetScanLine(0)[0] ^= 0x5A;
                }
                const bool last = it.refs == 1;
                it.model->Assign(it.out);
                list.ReleaseBitmap(it.out, true);
                if (last)
                    it.out = nullptr;
                --it.refs;
            } else if (op == 8) {
                Item& it = items[rnd(static_cast<uint32_t>(items.size()))];
                if (it.out) {
                    list.ReleaseBitmapByImage(it.info, false);
                    if (--it.refs == 0)
                        it.out = nullptr;
                }
            } else {
                Item& it = items[rnd(static_cast<uint32_t>(items.size()))];
                ASSERT_EQ(list.GetImageWidth(it.info), (it.out ? it.out : it.model.get())->GetWidth());
                list.GetImageBits(it.info);
                list.GetAlphaBits(it.info);
            }
            ASSERT_LE(list.GetMappedCount(), std::max(limit, 1));
            ASSERT_EQ(list.GetImageCount(), static_cast<int>(items.size()));
        }
    }
}
