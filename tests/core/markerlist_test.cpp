// The JPEG marker list and the IPTC list: editing, stream forms and the standard IIM
// buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/iptclist.h"
#include "core/markerlist.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

std::string Bytes(TMemoryStream& s)
{
    return std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

std::string Payload(TKXMarkerList& l, int32_t i)
{
    const uint8_t* p = l.GetMarkerData(i);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(l.GetMarkerLength(i)))
             : std::string();
}

std::string Hex(const std::vector<uint8_t>& b)
{
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b) {
        if (!s.empty())
            s += ' ';
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Marker list

TEST(KXMarkerList, EditsKeepTypesAndPayloadsInStep)
{
    TKXMarkerList l;
    EXPECT_EQ(l.AddMarker(0xE0, "JFIF", 4), 0);
    EXPECT_EQ(l.AddMarker(0xFE, "comment", 7), 1);
    EXPECT_TRUE(l.InsertMarker(1, "x", 0xED, 1));
    EXPECT_EQ(l.AddMarker(0xE1, nullptr, 0), 3);  // an empty payload is allowed

    ASSERT_EQ(l.GetCount(), 4);
    EXPECT_EQ(l.GetMarkerType(1), 0xED);
    EXPECT_EQ(Payload(l, 1), "x");
    EXPECT_EQ(Payload(l, 2), "comment");
    EXPECT_EQ(l.GetMarkerData(3), nullptr);
    EXPECT_EQ(l.GetMarkerLength(3), 0);
    EXPECT_EQ(l.IndexOf(0xFE), 2);
    EXPECT_EQ(l.IndexOf(0xE2), -1);

    // The replacement may come from the payload it replaces.
    ASSERT_TRUE(l.SetMarker(2, 0xFE, l.GetMarkerData(2) + 3, 4));
    EXPECT_EQ(Payload(l, 2), "ment");

    TMemoryStream* s = l.GetMarkerStream(0);
    s->SetPosition(3);
    EXPECT_EQ(l.GetMarkerStream(0)->GetPosition(), 0);

    l.DeleteMarker(0);
    EXPECT_EQ(l.GetCount(), 3);
    EXPECT_EQ(l.GetMarkerType(0), 0xED);
    l.Clear();
    EXPECT_EQ(l.GetCount(), 0);
}

TEST(KXMarkerList, PayloadsPastSixteenBitsAreRefused)
{
    TKXMarkerList l;
    std::vector<uint8_t> big(70000, 7);
    EXPECT_EQ(l.AddMarker(0xE2, big.data(), 65535), 0);
    EXPECT_EQ(l.GetMarkerLength(0), 65535);
    EXPECT_EQ(l.AddMarker(0xE2, big.data(), 65536), -1);
    EXPECT_FALSE(l.InsertMarker(0, big.data(), 0xE2, 70000));
    EXPECT_FALSE(l.SetMarker(0, 0xE3, big.data(), 65536));
    EXPECT_EQ(l.AddMarker(0xE2, big.data(), -1), -1);
    EXPECT_EQ(l.AddMarker(0xE2, nullptr, 5), -1);
    ASSERT_EQ(l.GetCount(), 1);
    EXPECT_EQ(l.GetMarkerType(0), 0xE2);  // the refused SetMarker changed nothing
}

TEST(KXMarkerList, BadIndexesRaiseListErrors)
{
    TKXMarkerList l;
    l.AddMarker(0xE0, "a", 1);
    EXPECT_THROW(l.GetMarkerType(1), EListError);
    EXPECT_THROW(l.GetMarkerData(-1), EListError);
    EXPECT_THROW(l.DeleteMarker(1), EListError);
    EXPECT_THROW(l.SetMarker(5, 0, "a", 1), EListError);
    EXPECT_THROW(l.InsertMarker(2, "a", 0, 1), EListError);
    EXPECT_TRUE(l.InsertMarker(1, "b", 0xE1, 1));  // at Count appends
}

TEST(KXMarkerList, StreamFormHasTheDocumentedBytesAndRoundTrips)
{
    TKXMarkerList l;
    l.AddMarker(0xE0, "AB", 2);
    l.AddMarker(0xFE, nullptr, 0);
    TMemoryStream s;
    l.SaveToStream(&s);
    const std::string expected("\x00\x02\x00\x00\x00"
                               "\xE0\x02\x00\x00\x00"
                               "AB"
                               "\xFE\x00\x00\x00\x00",
                               17);
    EXPECT_EQ(Bytes(s), expected);

    TKXMarkerList back;
    back.AddMarker(0x01, "old", 3);  // loading replaces
    s.SetPosition(0);
    back.LoadFromStream(&s);
    ASSERT_EQ(back.GetCount(), 2);
    EXPECT_EQ(back.GetMarkerType(0), 0xE0);
    EXPECT_EQ(Payload(back, 0), "AB");
    EXPECT_EQ(back.GetMarkerType(1), 0xFE);
    EXPECT_EQ(back.GetMarkerLength(1), 0);
    EXPECT_EQ(s.GetPosition(), s.GetSize());
}

TEST(KXMarkerList, AssignCopiesIndependently)
{
    TKXMarkerList a, b;
    a.AddMarker(0xE0, "one", 3);
    a.AddMarker(0xE1, "two", 3);
    b.AddMarker(0xFE, "gone", 4);
    b.Assign(&a);
    b.Assign(nullptr);
    ASSERT_EQ(b.GetCount(), 2);
    a.SetMarker(0, 0xE5, "zzz", 3);
    EXPECT_EQ(b.GetMarkerType(0), 0xE0);
    EXPECT_EQ(Payload(b, 0), "one");
    EXPECT_EQ(Payload(b, 1), "two");
}

// ---------------------------------------------------------------------------
// IPTC list

TEST(KXIPTCInfoList, StandardBufferPlainAndPhotoshopForms)
{
    TKXIPTCInfoList l;
    l.AddStringItem(2, 120, "abc");
    EXPECT_EQ(Hex(l.SaveToStandardBuffer(false)), "1C 02 00 00 02 00 02 1C 02 78 00 03 61 62 63 00");
    EXPECT_EQ(Hex(l.SaveToStandardBuffer(true)),
              "50 68 6F 74 6F 73 68 6F 70 20 33 2E 30 00 38 42 49 4D 04 04 00 00 00 00 00 08 "
              "1C 02 78 00 03 61 62 63");
    EXPECT_TRUE(TKXIPTCInfoList().SaveToStandardBuffer(true).empty());
}

TEST(KXIPTCInfoList, LengthFormsAndSkippedEntries)
{
    struct Case {
        int32_t Length;
        const char* Header;  // the bytes after 1C 02 05
    };
    for (const Case c : {Case{0x7FFF, "7F FF"}, Case{0x9C40, "80 04 00 00 9C 40"}}) {
        TKXIPTCInfoList l;
        l.AddStringItem(2, 0, "version");  // the record version is the header's job
        l.AddStringItem(2, 25, "");        // empty entries are not written
        l.AddStringItem(2, 5, std::string(static_cast<size_t>(c.Length), 'q'));
        const std::vector<uint8_t> b = l.SaveToStandardBuffer(false);
        const std::string head = Hex(std::vector<uint8_t>(b.begin(), b.begin() + 10 + (c.Length > 0x7FFF ? 6 : 2)));
        EXPECT_EQ(head, std::string("1C 02 00 00 02 00 02 1C 02 05 ") + c.Header) << c.Length;

        TKXIPTCInfoList back;
        back.LoadFromStandardBuffer(b.data(), static_cast<int64_t>(b.size()));
        // The header's record-version dataset comes back as an entry of its own.
        ASSERT_EQ(back.GetCount(), 2);
        EXPECT_EQ(back.GetDataSet(0), 0);
        EXPECT_EQ(back.GetStrings(0), std::string("\x00\x02", 2));
        EXPECT_EQ(back.GetDataSet(1), 5);
        EXPECT_EQ(back.GetStrings(1).size(), static_cast<size_t>(c.Length));
        EXPECT_FALSE(back.GetUserChanged());
    }
}

TEST(KXIPTCInfoList, PhotoshopHeaderIsSkippedWhenLoading)
{
    TKXIPTCInfoList l;
    l.AddStringItem(2, 120, "caption");
    l.AddStringItem(2, 25, "key");
    const std::vector<uint8_t> b = l.SaveToStandardBuffer(true);
    TKXIPTCInfoList back;
    back.LoadFromStandardBuffer(b.data(), static_cast<int64_t>(b.size()));
    ASSERT_EQ(back.GetCount(), 2);
    EXPECT_EQ(back.GetRecordNumber(0), 2);
    EXPECT_EQ(back.GetDataSet(0), 120);
    EXPECT_EQ(back.GetStrings(0), "caption");
    EXPECT_EQ(back.GetStrings(1), "key");
}

TEST(KXIPTCInfoList, EditingKeepsTheListsParallelAndFlagsChanges)
{
    TKXIPTCInfoList l;
    EXPECT_FALSE(l.GetUserChanged());
    l.AddStringItem(2, 120, "b");
    l.InsertStringItem(0, 1, 90, "a");
    EXPECT_EQ(l.GetStrings(0), "a");
    EXPECT_EQ(l.GetRecordNumber(0), 1);
    EXPECT_EQ(l.GetDataSet(1), 120);
    EXPECT_EQ(l.IndexOf(2, 120), 1);
    EXPECT_EQ(l.IndexOf(2, 121), -1);
    EXPECT_EQ(l.GetStrings(2), "");
    EXPECT_EQ(l.GetStrings(-1), "");
    EXPECT_THROW(l.GetRecordNumber(2), EListError);
    EXPECT_THROW(l.InsertStringItem(3, 2, 5, "x"), EListError);

    const char raw[] = {'\x00', '\xFF', 'z'};
    l.AddBufferItem(2, 202, raw, 3);
    EXPECT_EQ(l.GetStrings(2), std::string(raw, 3));
    l.SetDataSet(2, 203);
    l.SetRecordNumber(2, 3);
    l.SetStrings(2, "new");
    EXPECT_EQ(l.IndexOf(3, 203), 2);
    EXPECT_EQ(l.GetStrings(2), "new");
    l.DeleteItem(0);
    EXPECT_EQ(l.GetStrings(0), "b");

    l.SetUserChanged(false);
    l.Clear();
    EXPECT_TRUE(l.GetUserChanged());
    const uint8_t buf[] = {0x1C, 2, 120, 0, 1, 'x'};
    l.LoadFromStandardBuffer(buf, 6);
    EXPECT_FALSE(l.GetUserChanged());
    EXPECT_EQ(l.GetStrings(0), "x");
}

TEST(KXIPTCInfoList, StreamFormRoundTripsAndMarksTheListChanged)
{
    TKXIPTCInfoList l;
    l.AddStringItem(2, 120, "abc");
    l.AddStringItem(1, 90, std::string("\x1B%G", 3));
    TMemoryStream s;
    l.SaveToStream(&s);
    const std::string expected("\x00\x00\x00\x00\x02\x00\x00\x00"
                               "\x02\x00\x00\x00\x78\x00\x00\x00\x03\x00\x00\x00"
                               "abc"
                               "\x01\x00\x00\x00\x5A\x00\x00\x00\x03\x00\x00\x00"
                               "\x1B%G",
                               8 + 15 + 15);
    EXPECT_EQ(Bytes(s), expected);

    TKXIPTCInfoList back;
    back.AddStringItem(9, 9, "old");
    back.SetUserChanged(false);
    s.SetPosition(0);
    back.LoadFromStream(&s);
    EXPECT_TRUE(back.GetUserChanged());
    ASSERT_EQ(back.GetCount(), 2);
    EXPECT_EQ(back.GetStrings(0), "abc");
    EXPECT_EQ(back.GetDataSet(1), 90);
    EXPECT_EQ(back.GetStrings(1), std::string("\x1B%G", 3));

    TKXIPTCInfoList copy;
    copy.Assign(&back);
    back.SetStrings(0, "changed");
    EXPECT_EQ(copy.GetStrings(0), "abc");
    EXPECT_EQ(copy.GetCount(), 2);
}
