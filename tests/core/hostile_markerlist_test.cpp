// The marker and IPTC lists fed truncated and hostile streams and IIM buffers: they
// raise or stop cleanly, never read past the data and never allocate what is not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/iptclist.h"
#include "core/markerlist.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "test_support.h"

namespace {

using kxtest::TBytesStream;
using kxtest::TPipeStream;

std::string Le32(int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    return std::string{char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
}

std::string MarkerStream()
{
    TKXMarkerList l;
    l.AddMarker(0xE0, "JFIF\0", 5);
    l.AddMarker(0xFE, "a comment", 9);
    TMemoryStream s;
    l.SaveToStream(&s);
    return std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

std::string IPTCStream()
{
    TKXIPTCInfoList l;
    l.AddStringItem(2, 120, "abc");
    l.AddStringItem(2, 25, "keyword");
    TMemoryStream s;
    l.SaveToStream(&s);
    return std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

}  // namespace

TEST(HostileMarkerList, EveryPrefixRaisesAndLeavesTheListAlone)
{
    const std::string full = MarkerStream();
    for (size_t n = 0; n < full.size(); ++n) {
        TKXMarkerList l;
        l.AddMarker(0x42, "keep", 4);
        TBytesStream s(full.substr(0, n));
        EXPECT_THROW(l.LoadFromStream(&s), EReadError) << n;
        ASSERT_EQ(l.GetCount(), 1) << n;
        EXPECT_EQ(l.GetMarkerType(0), 0x42);

        TPipeStream p(full.substr(0, n));
        EXPECT_THROW(l.LoadFromStream(&p), EReadError) << n;
        EXPECT_EQ(l.GetCount(), 1) << n;
    }
}

TEST(HostileMarkerList, BadCountsAndLengthsAreRefused)
{
    const std::string cases[] = {
        std::string(1, '\0') + Le32(-1),
        std::string(1, '\0') + Le32(0x7FFFFFFF),
        std::string(1, '\0') + Le32(1) + "\xE0" + Le32(-5),
        std::string(1, '\0') + Le32(1) + "\xE0" + Le32(0x7FFFFFF0) + "abc",
        // a length past what a JPEG segment can say, with the bytes present
        std::string(1, '\0') + Le32(1) + "\xE0" + Le32(70000) + std::string(70000, 'x'),
    };
    for (const std::string& c : cases) {
        TKXMarkerList l;
        TBytesStream s(c);
        EXPECT_THROW(l.LoadFromStream(&s), EReadError);
        EXPECT_EQ(l.GetCount(), 0);
        TPipeStream p(c);
        EXPECT_THROW(l.LoadFromStream(&p), EReadError);
    }
}

TEST(HostileIPTCInfoList, EveryPrefixRaisesAndLeavesTheListAlone)
{
    const std::string full = IPTCStream();
    for (size_t n = 0; n < full.size(); ++n) {
        TKXIPTCInfoList l;
        l.AddStringItem(1, 1, "keep");
        TBytesStream s(full.substr(0, n));
        EXPECT_THROW(l.LoadFromStream(&s), EReadError) << n;
        ASSERT_EQ(l.GetCount(), 1) << n;
        EXPECT_EQ(l.GetStrings(0), "keep");
        TPipeStream p(full.substr(0, n));
        EXPECT_THROW(l.LoadFromStream(&p), EReadError) << n;
        EXPECT_EQ(l.GetCount(), 1) << n;
    }
}

TEST(HostileIPTCInfoList, HugeDeclaredSizesAreRefusedWithoutAllocating)
{
    const std::string cases[] = {
        Le32(0) + Le32(-3),
        Le32(0) + Le32(0x7FFFFFFF),
        Le32(0) + Le32(1) + Le32(2) + Le32(5) + Le32(-1),
        Le32(0) + Le32(1) + Le32(2) + Le32(5) + Le32(0x7FFFFFFF) + "tiny",
    };
    for (const std::string& c : cases) {
        TKXIPTCInfoList l;
        TBytesStream s(c);
        EXPECT_THROW(l.LoadFromStream(&s), EReadError);
        // Without a size the huge length is read in pieces until the bytes run out.
        TPipeStream p(c);
        EXPECT_THROW(l.LoadFromStream(&p), EReadError);
        EXPECT_EQ(l.GetCount(), 0);
    }
}

TEST(HostileIPTCInfoList, MalformedStandardBuffersStopAtTheLastWholeDataset)
{
    const std::string good("\x1C\x02\x78\x00\x03" "abc", 8);
    struct Case {
        const char* Name;
        std::string Tail;  // after one good dataset
    };
    const Case cases[] = {
        {"truncated header", std::string("\x1C\x02\x05\x00", 4)},
        {"header ending the buffer", std::string("\x1C\x02\x05\x00\x00", 5)},
        {"length past the end", std::string("\x1C\x02\x05\x00\x09" "abc", 8)},
        {"extended length cut short", std::string("\x1C\x02\x05\x80\x04\x00\x00", 7)},
        {"extended length past the end", std::string("\x1C\x02\x05\x80\x04\x00\x01\x00\x00" "xy", 11)},
        {"extended length of the most negative int",
         std::string("\x1C\x02\x05\x80\x04\x80\x00\x00\x00" "xy", 11)},
        {"extended length of -1 (taken as 1), past the end",
         std::string("\x1C\x02\x05\x80\x04\xFF\xFF\xFF\xFF", 9)},
        {"junk instead of a tag", std::string("\x00\x1C\x02\x05\x00\x01z", 7)},
    };
    for (const Case& c : cases) {
        const std::string b = good + c.Tail;
        // An exact-size heap copy, so the sanitizer sees any read past the end.
        std::vector<uint8_t> heap(b.begin(), b.end());
        TKXIPTCInfoList l;
        l.LoadFromStandardBuffer(heap.data(), static_cast<int64_t>(heap.size()));
        ASSERT_EQ(l.GetCount(), 1) << c.Name;
        EXPECT_EQ(l.GetStrings(0), "abc") << c.Name;
    }

    TKXIPTCInfoList l;
    l.LoadFromStandardBuffer(nullptr, 100);
    EXPECT_EQ(l.GetCount(), 0);
    l.LoadFromStandardBuffer(good.data(), -4);
    EXPECT_EQ(l.GetCount(), 0);
    const std::string noTag(40, 'x');
    l.LoadFromStandardBuffer(noTag.data(), static_cast<int64_t>(noTag.size()));
    EXPECT_EQ(l.GetCount(), 0);
}

TEST(HostileIPTCInfoList, EveryPrefixOfAStandardBufferLoadsCleanly)
{
    TKXIPTCInfoList src;
    src.AddStringItem(2, 120, "caption");
    src.AddStringItem(2, 5, std::string(0x8100, 'w'));  // extended length
    src.AddStringItem(2, 25, "key");
    const std::vector<uint8_t> full = src.SaveToStandardBuffer(true);
    // Every cut near the ends and around the datasets, a sample of those in the long one.
    std::vector<size_t> cuts;
    for (size_t n = 0; n <= full.size(); ++n)
        if (n < 80 || n + 80 > full.size() || n % 997 == 0)
            cuts.push_back(n);
    int32_t last = -1;
    for (const size_t n : cuts) {
        std::vector<uint8_t> heap(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        TKXIPTCInfoList l;
        l.LoadFromStandardBuffer(heap.data(), static_cast<int64_t>(heap.size()));
        EXPECT_GE(l.GetCount(), last) << n;  // a longer prefix never loses a dataset
        last = l.GetCount();
    }
    EXPECT_EQ(last, 3);
}
