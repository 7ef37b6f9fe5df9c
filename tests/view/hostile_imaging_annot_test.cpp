// Damaged annotation data: the parser stays inside the buffer and never raises.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/imagingannot.h"
#include "core/bitmap.h"

namespace {

void Put(std::vector<uint8_t>& b, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(uint8_t(v >> (8 * k)));
}

void Named(std::vector<uint8_t>& b, const char* Name, const std::vector<uint8_t>& Data, uint32_t Length)
{
    Put(b, 6);
    Put(b, 12);
    char n[8] = {};
    std::memcpy(n, Name, std::strlen(Name));
    b.insert(b.end(), n, n + 8);
    Put(b, Length);
    b.insert(b.end(), Data.begin(), Data.end());
}

std::vector<uint8_t> Header() { return {0, 0, 0, 0, 1, 0, 0, 0}; }

void Mark(std::vector<uint8_t>& b, uint32_t Type)
{
    Put(b, 5);
    Put(b, 164);
    TKXImagingMarkAttributes a;
    a.uType = Type;
    a.lrBounds[2] = 20;
    a.lrBounds[3] = 20;
    a.lfFont.lfHeight = 12;
    const auto* p = reinterpret_cast<const uint8_t*>(&a);
    b.insert(b.end(), p, p + 164);
}

// A set of every kind of mark: image, line, freehand, boxes, text.
std::vector<uint8_t> Sample()
{
    TKXImagingAnnot a;
    auto add = [&](uint32_t type) {
        auto m = std::make_unique<TKXImagingObject>();
        m->attrib.uType = type;
        m->attrib.lrBounds[2] = 30;
        m->attrib.lrBounds[3] = 30;
        return m;
    };
    auto image = add(1);
    image->bitmap = std::make_unique<TKXBitmap>(5, 3, kx24RGB);
    image->bitmap->Fill(0x102030);
    a.AddObject(std::move(image));
    auto line = add(3);
    line->points = {{1, 2}, {3, 4}};
    a.AddObject(std::move(line));
    auto free = add(4);
    free->points = {{1, 2}, {3, 4}, {5, 6}};
    a.AddObject(std::move(free));
    a.AddObject(add(5));
    a.AddObject(add(6));
    auto text = add(7);
    text->text = "a\r\nb";
    a.AddObject(std::move(text));
    return a.SaveToStandardBuffer();
}

// The parse on a heap copy of exactly Length bytes, so a read past it is caught.
int Parse(const std::vector<uint8_t>& B, size_t Length)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[Length ? Length : 1]);
    if (Length)
        std::memcpy(copy.get(), B.data(), Length);
    TKXImagingAnnot a;
    a.LoadFromStandardBuffer(copy.get(), int64_t(Length));
    a.SaveToStandardBuffer();
    return a.GetObjectsCount();
}

}  // namespace

TEST(ImagingAnnotHostile, PrefixesAndMutations)
{
    const std::vector<uint8_t> b = Sample();
    ASSERT_EQ(Parse(b, b.size()), 6);
    for (size_t n = 0; n <= b.size(); ++n)
        EXPECT_LE(Parse(b, n), 6);
    EXPECT_EQ(Parse(b, 7), 0);
    std::mt19937 rng(31);
    std::vector<uint8_t> m;
    for (int i = 0; i < 100000; ++i) {
        m = b;
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % m.size();
            switch (rng() % 3) {
            case 0: m[at] = uint8_t(rng()); break;
            case 1: m[at] ^= uint8_t(1u << (rng() % 8)); break;
            default: m[at] = (rng() & 1) ? 0xFF : 0; break;
            }
        }
        Parse(m, m.size());
    }
}

TEST(ImagingAnnotHostile, OddCountsLengthsAndImages)
{
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int Marks;
        size_t Points;
    };
    std::vector<Case> cases;
    {
        // A point count of 2^32 - 1 with two points held.
        std::vector<uint8_t> b = Header(), d;
        Mark(b, 4);
        Put(d, 0xFFFFFFFF);
        Put(d, 0xFFFFFFFF);
        for (uint32_t v : {1u, 2u, 3u, 4u})
            Put(d, v);
        Named(b, "OiAnoDat", d, uint32_t(d.size()));
        cases.push_back({"point count", b, 1, 2});
    }
    {
        // A named length past the end: the parse ends, the mark in hand is kept.
        std::vector<uint8_t> b = Header();
        Mark(b, 4);
        Named(b, "OiAnoDat", {1, 2, 3}, 1000);
        cases.push_back({"named length", b, 1, 0});
    }
    {
        // A block of type 9 sized 0xFFFFFFF0, then a mark the parse never reaches.
        std::vector<uint8_t> b = Header();
        Mark(b, 5);
        Put(b, 9);
        Put(b, 0xFFFFFFF0);
        Mark(b, 6);
        cases.push_back({"type 9", b, 1, 0});
    }
    {
        // A block of type 9 skipped by its size.
        std::vector<uint8_t> b = Header();
        Mark(b, 5);
        Put(b, 9);
        Put(b, 4);
        Put(b, 0);
        Mark(b, 6);
        cases.push_back({"type 9 skipped", b, 2, 0});
    }
    {
        // A text without NUL, and a creation scale of 0.
        std::vector<uint8_t> b = Header(), d;
        Mark(b, 7);
        for (uint32_t v : {0u, 1000u, 0u, 5u})
            Put(d, v);
        for (char c : std::string("hello"))
            d.push_back(uint8_t(c));
        Named(b, "OiAnText", d, uint32_t(d.size()));
        cases.push_back({"text", b, 1, 0});
    }
    {
        // A 60000 x 60000 DIB in 40 bytes.
        std::vector<uint8_t> b = Header(), d;
        Mark(b, 1);
        Put(d, 40);
        Put(d, 60000);
        Put(d, 60000);
        Put(d, 1 | 24 << 16);
        for (int i = 0; i < 6; ++i)
            Put(d, 0);
        Named(b, "OiDIB", d, uint32_t(d.size()));
        cases.push_back({"DIB", b, 1, 0});
    }
    {
        // A short attribute record is zero-filled.
        std::vector<uint8_t> b = Header();
        Put(b, 5);
        Put(b, 164);
        Put(b, 6);
        Put(b, 7);
        cases.push_back({"short record", b, 1, 0});
    }
    for (const Case& c : cases) {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[c.Bytes.size()]);
        std::memcpy(copy.get(), c.Bytes.data(), c.Bytes.size());
        TKXImagingAnnot a;
        a.LoadFromStandardBuffer(copy.get(), int64_t(c.Bytes.size()));
        ASSERT_EQ(a.GetObjectsCount(), c.Marks) << c.Name;
        EXPECT_EQ(a.GetObject(0)->points.size(), c.Points) << c.Name;
        EXPECT_EQ(a.GetObject(0)->bitmap, nullptr) << c.Name;
    }
    TKXImagingAnnot text;
    text.LoadFromStandardBuffer(cases[4].Bytes.data(), int64_t(cases[4].Bytes.size()));
    EXPECT_EQ(text.GetObject(0)->text, "hello");
    EXPECT_EQ(text.GetObject(0)->attrib.lfFont.lfHeight, 12);  // scale 0 keeps the height
    TKXImagingAnnot shortRecord;
    shortRecord.LoadFromStandardBuffer(cases.back().Bytes.data(), int64_t(cases.back().Bytes.size()));
    EXPECT_EQ(shortRecord.GetObject(0)->attrib.lrBounds[0], 7);
    EXPECT_EQ(shortRecord.GetObject(0)->attrib.lrBounds[1], 0);
}
