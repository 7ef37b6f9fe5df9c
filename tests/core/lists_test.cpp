// The item lists, the integer hash set and the byte buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "core/lists.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

std::vector<int32_t> Items(const TKXIntegerList& l)
{
    std::vector<int32_t> v;
    for (int32_t i = 0; i < l.GetCount(); ++i)
        v.push_back(l.GetItem(i));
    return v;
}

void Fill(TKXIntegerList& l, std::initializer_list<int32_t> values)
{
    for (int32_t v : values)
        l.Add(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// Lists

TEST(KXList, FreshValueListsAreEmptyWithTheirItemSize)
{
    TKXIntegerList il;
    TKXDoubleList dl;
    EXPECT_EQ(il.GetItemSize(), 4);
    EXPECT_EQ(dl.GetItemSize(), 8);
    for (TKXList* l : {static_cast<TKXList*>(&il), static_cast<TKXList*>(&dl)}) {
        EXPECT_EQ(l->GetCount(), 0);
        EXPECT_EQ(l->GetData(), nullptr);
        EXPECT_TRUE(l->GetChanges().Empty());
    }
    EXPECT_EQ(il.GetRangeMin(), 0);
    EXPECT_EQ(il.GetRangeMax(), 0);
    EXPECT_EQ(il.GetRangeStep(), 0);
    EXPECT_EQ(il.GetCurrentValue(), 0);
    EXPECT_EQ(dl.GetRangeMin(), 0.0);
    EXPECT_EQ(dl.GetCurrentValue(), 0.0);

    EXPECT_EQ(il.Add(7), 0);
    EXPECT_EQ(il.GetChanges(), TKXListChanges{kxlItems});
    EXPECT_EQ(il.Add(-3), 1);
    EXPECT_EQ(Items(il), (std::vector<int32_t>{7, -3}));
    EXPECT_EQ(dl.Add(2.5), 0);
    EXPECT_EQ(dl.GetItem(0), 2.5);
}

TEST(KXList, RangeSettersFlagOnlyTheirPartAndClearResetsAll)
{
    struct Case {
        const char* name;
        void (*set)(TKXIntegerList&, int32_t);
        int32_t (*get)(const TKXIntegerList&);
        TKXListChange flag;
    };
    const Case cases[] = {
        {"RangeMin", [](TKXIntegerList& l, int32_t v) { l.SetRangeMin(v); },
         [](const TKXIntegerList& l) { return l.GetRangeMin(); }, kxlRange},
        {"RangeMax", [](TKXIntegerList& l, int32_t v) { l.SetRangeMax(v); },
         [](const TKXIntegerList& l) { return l.GetRangeMax(); }, kxlRange},
        {"RangeStep", [](TKXIntegerList& l, int32_t v) { l.SetRangeStep(v); },
         [](const TKXIntegerList& l) { return l.GetRangeStep(); }, kxlRange},
        {"CurrentValue", [](TKXIntegerList& l, int32_t v) { l.SetCurrentValue(v); },
         [](const TKXIntegerList& l) { return l.GetCurrentValue(); }, kxlCurrentValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKXIntegerList l;
        c.set(l, -42);
        EXPECT_EQ(c.get(l), -42);
        EXPECT_EQ(l.GetChanges(), TKXListChanges{c.flag});
        l.Add(1);
        EXPECT_EQ(l.GetChanges(), (TKXListChanges{c.flag, kxlItems}));
        // The owner acknowledges changes by assigning an empty set.
        l.SetChanges({});
        EXPECT_TRUE(l.GetChanges().Empty());
        c.set(l, 9);
        l.Clear();
        EXPECT_EQ(c.get(l), 0);
        EXPECT_EQ(l.GetCount(), 0);
        EXPECT_EQ(l.GetItemSize(), 4);
        EXPECT_TRUE(l.GetChanges().Empty());
    }

    TKXDoubleList d;
    d.SetRangeStep(0.25);
    d.SetCurrentValue(-1.5);
    EXPECT_EQ(d.GetRangeStep(), 0.25);
    EXPECT_EQ(d.GetCurrentValue(), -1.5);
    EXPECT_EQ(d.GetChanges(), (TKXListChanges{kxlRange, kxlCurrentValue}));
    d.Clear();
    EXPECT_EQ(d.GetItemSize(), 8);
    EXPECT_EQ(d.GetRangeStep(), 0.0);
}

TEST(KXList, SetCountKeepsLeadingItemsZeroesNewOnesAndFreesAtZero)
{
    TKXIntegerList l;
    Fill(l, {10, 20, 30});
    l.SetChanges({});

    l.SetCount(1000);
    ASSERT_EQ(l.GetCount(), 1000);
    EXPECT_EQ(l.GetItem(0), 10);
    EXPECT_EQ(l.GetItem(1), 20);
    EXPECT_EQ(l.GetItem(2), 30);
    EXPECT_EQ(l.GetItem(3), 0);
    EXPECT_EQ(l.GetItem(999), 0);
    EXPECT_EQ(l.GetChanges(), TKXListChanges{kxlItems});

    l.SetCount(2);
    EXPECT_EQ(Items(l), (std::vector<int32_t>{10, 20}));
    // Growing again must not bring back the dropped value.
    l.SetCount(3);
    EXPECT_EQ(Items(l), (std::vector<int32_t>{10, 20, 0}));

    l.SetCount(0);
    EXPECT_EQ(l.GetCount(), 0);
    EXPECT_EQ(l.GetData(), nullptr);

    l.Add(5);
    l.SetCount(-7);
    EXPECT_EQ(l.GetCount(), 0);
    EXPECT_EQ(l.GetData(), nullptr);
}

TEST(KXList, InsertPlacesItemOrAppendsPastTheEnd)
{
    struct Case {
        int32_t index;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {0, {99, 1, 2, 3}},
        {1, {1, 99, 2, 3}},
        {2, {1, 2, 99, 3}},
        {3, {1, 2, 3, 99}},
        {3 + 5, {1, 2, 3, 99}},
        {std::numeric_limits<int32_t>::max(), {1, 2, 3, 99}},
        {-1, {1, 2, 3}},  // ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        TKXIntegerList l;
        Fill(l, {1, 2, 3});
        l.SetChanges({});
        l.Insert(c.index, 99);
        EXPECT_EQ(Items(l), c.expected);
        EXPECT_EQ(l.GetChanges().Contains(kxlItems), c.expected.size() == 4);
    }

    TKXIntegerList empty;
    empty.Insert(5, 4);
    EXPECT_EQ(Items(empty), (std::vector<int32_t>{4}));
}

TEST(KXList, DeleteRemovesInRangeIndexesAndIgnoresOthers)
{
    struct Case {
        int32_t index;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {0, {2, 3}}, {1, {1, 3}}, {2, {1, 2}},
        {-1, {1, 2, 3}}, {3, {1, 2, 3}}, {4, {1, 2, 3}}, {std::numeric_limits<int32_t>::min(), {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        TKXIntegerList l;
        Fill(l, {1, 2, 3});
        l.SetChanges({});
        l.Delete(c.index);
        EXPECT_EQ(Items(l), c.expected);
        EXPECT_EQ(l.GetChanges().Contains(kxlItems), c.expected.size() == 2);
    }

    TKXIntegerList one;
    one.Add(8);
    one.Delete(0);
    EXPECT_EQ(one.GetCount(), 0);
    EXPECT_EQ(one.GetData(), nullptr);
}

TEST(KXList, SetItemWritesOnlyExistingIndexes)
{
    TKXIntegerList l;
    Fill(l, {1, 2, 3});
    for (int32_t bad : {-1, 3, 100}) {
        l.SetChanges({});
        l.SetItem(bad, 77);
        EXPECT_EQ(Items(l), (std::vector<int32_t>{1, 2, 3})) << bad;
        EXPECT_TRUE(l.GetChanges().Empty()) << bad;
    }
    l.SetItem(2, 77);
    EXPECT_EQ(Items(l), (std::vector<int32_t>{1, 2, 77}));
    EXPECT_EQ(l.GetChanges(), TKXListChanges{kxlItems});
}

TEST(KXList, IndexOfComparesBytes)
{
    TKXDoubleList d;
    d.Add(1.0);
    d.Add(-0.0);
    d.Add(std::nan("1"));
    d.Add(1.0);
    EXPECT_EQ(d.IndexOf(1.0), 0);  // first of duplicates
    EXPECT_EQ(d.IndexOf(-0.0), 1);
    EXPECT_EQ(d.IndexOf(0.0), -1);  // equal as numbers, not as bytes
    EXPECT_EQ(d.IndexOf(std::nan("1")), 2);
    EXPECT_EQ(d.IndexOf(2.0), -1);

    TKXIntegerList i;
    EXPECT_EQ(i.IndexOf(0), -1);
    Fill(i, {5, -5, 5});
    EXPECT_EQ(i.IndexOf(-5), 1);
    EXPECT_EQ(i.IndexOf(5), 0);
}

TEST(KXList, AssignCopiesItemsRangesAndChanges)
{
    TKXIntegerList src;
    Fill(src, {4, 5, 6});
    src.SetRangeMin(-10);
    src.SetRangeMax(10);
    src.SetRangeStep(2);
    src.SetCurrentValue(4);

    TKXIntegerList dst;
    Fill(dst, {9});
    dst.SetChanges({});
    dst.Assign(&src);
    EXPECT_EQ(Items(dst), (std::vector<int32_t>{4, 5, 6}));
    EXPECT_EQ(dst.GetRangeMin(), -10);
    EXPECT_EQ(dst.GetRangeMax(), 10);
    EXPECT_EQ(dst.GetRangeStep(), 2);
    EXPECT_EQ(dst.GetCurrentValue(), 4);
    EXPECT_EQ(dst.GetChanges(), src.GetChanges());
    // A copy, not a shared block.
    EXPECT_NE(dst.GetData(), src.GetData());
    src.SetItem(0, 100);
    EXPECT_EQ(dst.GetItem(0), 4);

    dst.Assign(nullptr);
    dst.Assign(&dst);
    EXPECT_EQ(Items(dst), (std::vector<int32_t>{4, 5, 6}));

    TKXIntegerList empty;
    dst.Assign(&empty);
    EXPECT_EQ(dst.GetCount(), 0);
    EXPECT_EQ(dst.GetData(), nullptr);
    EXPECT_EQ(dst.GetRangeMax(), 0);
}

TEST(KXList, AssignFromAnotherClassRaisesAndLeavesTheTargetAlone)
{
    TKXDoubleList d;
    d.Add(1.5);
    d.SetRangeMax(3.0);
    TKXRecordList r(4);
    const int32_t rec = 0x01020304;
    r.Add(&rec);

    TKXIntegerList i;
    Fill(i, {1, 2});
    i.SetRangeMax(8);
    for (TKXList* other : {static_cast<TKXList*>(&d), static_cast<TKXList*>(&r)}) {
        EXPECT_THROW(i.Assign(other), EInvalidCast);
        EXPECT_EQ(Items(i), (std::vector<int32_t>{1, 2}));
        EXPECT_EQ(i.GetRangeMax(), 8);
        EXPECT_EQ(i.GetItemSize(), 4);
    }
    EXPECT_THROW(d.Assign(&i), EInvalidCast);
    EXPECT_EQ(d.GetItem(0), 1.5);

    // The record list takes any list, with its item size.
    TKXRecordList any(12);
    any.Assign(&d);
    EXPECT_EQ(any.GetItemSize(), 8);
    ASSERT_EQ(any.GetCount(), 1);
    double v;
    std::memcpy(&v, any.GetItem(0), sizeof v);
    EXPECT_EQ(v, 1.5);
}

TEST(KXList, RecordListStoresRecordsOfItsSize)
{
    struct Rec {
        int32_t a;
        int16_t b;
        uint8_t c[2];
    };
    TKXRecordList l(sizeof(Rec));
    EXPECT_EQ(l.GetItemSize(), int32_t(sizeof(Rec)));
    const Rec r1{1, 2, {3, 4}}, r2{5, 6, {7, 8}}, r3{9, 10, {11, 12}};
    EXPECT_EQ(l.Add(&r1), 0);
    EXPECT_EQ(l.Add(&r3), 1);
    l.Insert(1, &r2);
    EXPECT_EQ(l.IndexOf(&r2), 1);
    EXPECT_EQ(l.IndexOf(&r3), 2);
    l.SetItem(0, &r3);
    EXPECT_EQ(l.IndexOf(&r1), -1);
    EXPECT_EQ(std::memcmp(l.GetItem(0), &r3, sizeof(Rec)), 0);
    l.Clear();
    EXPECT_EQ(l.GetItemSize(), int32_t(sizeof(Rec)));

    EXPECT_THROW(TKXRecordList(-1), EListError);
}

TEST(KXList, ItemsTakenFromTheListItselfSurviveGrowth)
{
    // The block moves while the list grows; the source item must be read before that.
    TKXRecordList l(16);
    uint8_t seed[16];
    for (int i = 0; i < 16; ++i)
        seed[i] = static_cast<uint8_t>(i + 1);
    l.Add(seed);
    for (int round = 0; round < 200; ++round) {
        l.Add(l.GetItem(0));
        l.Insert(0, l.GetItem(l.GetCount() - 1));
    }
    ASSERT_EQ(l.GetCount(), 401);
    for (int32_t i = 0; i < l.GetCount(); ++i)
        ASSERT_EQ(std::memcmp(l.GetItem(i), seed, 16), 0) << i;

    TKXIntegerList m;
    Fill(m, {1, 2, 3, 4});
    m.InsertItem(1, m.BaseGetItem(3));
    EXPECT_EQ(Items(m), (std::vector<int32_t>{1, 4, 2, 3, 4}));
}

// ---------------------------------------------------------------------------
// Hash

TEST(Hash1, CollidingKeysChainInInsertionOrder)
{
    THash1 h(2);
    EXPECT_EQ(h.GetSize(), 4);
    for (intptr_t k : {1, 5, 9}) {
        EXPECT_EQ(h.HashFunc(k), 1);
        EXPECT_TRUE(h.Insert(k)) << k;
    }
    EXPECT_EQ(h.GetCount(), 3);

    int32_t index = -1;
    THash1Item* item = nullptr;
    EXPECT_FALSE(h.Insert2(5, index, item));
    EXPECT_EQ(index, 1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Key, 5);
    EXPECT_EQ(h.GetCount(), 3);

    std::vector<intptr_t> keys;
    for (bool ok = h.IterateBegin(); ok; ok = h.IterateNext())
        keys.push_back(h.IterateGetKey());
    EXPECT_EQ(keys, (std::vector<intptr_t>{1, 5, 9}));

    EXPECT_FALSE(h.KeyPresent(13));
    EXPECT_TRUE(h.KeyPresent(9));
    EXPECT_FALSE(h.KeyPresent(2));
}

TEST(Hash1, FirstValueOfABucketSurvivesItsChain)
{
    THash1 h(2);
    int32_t index;
    THash1Item* item;
    ASSERT_TRUE(h.Insert2(1, index, item));
    EXPECT_EQ(item, nullptr);  // a lone key lives in the bucket itself
    h.SetValue(index, item, 42);

    ASSERT_TRUE(h.Insert2(5, index, item));
    ASSERT_NE(item, nullptr);
    h.SetValue(index, item, 7);

    ASSERT_FALSE(h.Insert2(1, index, item));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(h.GetValue(index, item), 42);
    ASSERT_FALSE(h.Insert2(5, index, item));
    EXPECT_EQ(h.GetValue(index, item), 7);
}

TEST(Hash1, CountsOccurrencesLikeAMap)
{
    // Bits 0 puts every key in one chain; 3 mixes lone keys and chains.
    for (int32_t bits : {0, 3, 13}) {
        SCOPED_TRACE(bits);
        THash1 h(bits);
        std::map<intptr_t, intptr_t> expected;
        uint32_t x = 12345;
        for (int n = 0; n < 2000; ++n) {
            x = x * 1103515245u + 12345u;
            const intptr_t key = static_cast<intptr_t>((x >> 16) % 300) - 150;  // negatives too
            int32_t index;
            THash1Item* item;
            if (h.Insert2(key, index, item))
                h.SetValue(index, item, 1);
            else
                h.SetValue(index, item, h.GetValue(index, item) + 1);
            ++expected[key];
        }
        EXPECT_EQ(h.GetCount(), int32_t(expected.size()));

        std::map<intptr_t, intptr_t> seen;
        int32_t lastBucket = -1;
        for (bool ok = h.IterateBegin(); ok; ok = h.IterateNext()) {
            const intptr_t key = h.IterateGetKey();
            EXPECT_TRUE(seen.emplace(key, h.IterateGetValue()).second) << "key twice: " << key;
            EXPECT_GE(h.HashFunc(key), lastBucket);  // buckets ascending
            lastBucket = h.HashFunc(key);
            EXPECT_TRUE(h.KeyPresent(key));
        }
        EXPECT_EQ(seen, expected);
    }
}

TEST(Hash1, EmptyTableAndExhaustedIteration)
{
    THash1 h(4);
    EXPECT_FALSE(h.IterateBegin());
    EXPECT_EQ(h.IterateGetValue(), 0);
    EXPECT_FALSE(h.IterateNext());
    EXPECT_FALSE(h.KeyPresent(0));

    h.Insert(3);
    EXPECT_TRUE(h.IterateBegin());
    EXPECT_EQ(h.IterateGetKey(), 3);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(h.IterateNext());
    EXPECT_EQ(h.IterateGetValue(), 0);

    // Locations outside the table read 0 and are not written.
    h.SetValue(-1, nullptr, 5);
    h.SetValue(16, nullptr, 5);
    EXPECT_EQ(h.GetValue(-1, nullptr), 0);
    EXPECT_EQ(h.GetValue(16, nullptr), 0);
}

TEST(Hash1, BitsOutsideZeroToThirtyAreRefused)
{
    for (int32_t bits : {-1, 31, 32, 64, std::numeric_limits<int32_t>::max()})
        EXPECT_THROW(THash1{bits}, EListError) << bits;
    THash1 one(0);
    EXPECT_EQ(one.GetSize(), 1);
    EXPECT_EQ(one.HashFunc(-12345), 0);
    THash1 h(13);
    EXPECT_EQ(h.GetSize(), 8192);
    EXPECT_EQ(h.HashFunc(0xABCDEF), 0xABCDEF & 0x1FFF);
    EXPECT_EQ(h.HashFunc(-1), 0x1FFF);
}

// ---------------------------------------------------------------------------
// Byte buffer

TEST(KXByteArray, AddByteGrowsOncePerBlock)
{
    TKXByteArray a;
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(a.GetBlockSize(), 8192);
    EXPECT_EQ(a.GetCapacity(), 8192);
    ASSERT_NE(a.GetData(), nullptr);

    for (int i = 0; i < 8192; ++i)
        a.AddByte(static_cast<uint8_t>(i * 7));
    EXPECT_EQ(a.GetCapacity(), 8192);
    a.AddByte(0xEE);
    EXPECT_EQ(a.GetSize(), 8193);
    EXPECT_EQ(a.GetCapacity(), 8193 + 8192);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ(a.GetData()[i], static_cast<uint8_t>(i * 7)) << i;
    EXPECT_EQ(a.GetData()[8192], 0xEE);

    a.Clear();
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(a.GetCapacity(), 8192);
}

TEST(KXByteArray, SetSizeReservesSizePlusBlockAndGivesBackFarShrinks)
{
    struct Case {
        int32_t via;  // size set first, from Size 100000 with Capacity 108192
        int32_t n;
        int32_t capacity;
    };
    const Case cases[] = {
        {100000, 100000, 108192},
        {100000, 108192, 108192},  // grows within the block
        {100000, 108193, 116385},  // beyond: size plus block
        {108192, 100000, 108192},  // down to Capacity - BlockSize: the block stays
        {108192, 99999, 108191},   // below it: a block of size plus block
        {100000, 0, 8192},
        {100000, -5, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.via << " -> " << c.n);
        TKXByteArray a;
        a.SetSize(100000);
        ASSERT_EQ(a.GetCapacity(), 108192);
        for (int i = 0; i < 100000; ++i)
            a.GetData()[i] = static_cast<uint8_t>(i % 251);
        a.SetSize(c.via);
        a.SetSize(c.n);
        EXPECT_EQ(a.GetSize(), std::max(c.n, 0));
        EXPECT_EQ(a.GetCapacity(), c.capacity);
        for (int i = 0; i < std::min(std::max(c.n, 0), 100000); ++i)
            ASSERT_EQ(a.GetData()[i], static_cast<uint8_t>(i % 251)) << i;
    }
}

TEST(KXByteArray, SizesBeyondTheLimitRaise)
{
    TKXByteArray a;
    a.AddByte(1);
    for (int32_t n : {a.GetMaxSize() + 1, std::numeric_limits<int32_t>::max()}) {
        EXPECT_THROW(a.SetSize(n), EOutOfMemory) << n;
        EXPECT_EQ(a.GetSize(), 1);
        EXPECT_EQ(a.GetCapacity(), 8192);
    }
}

TEST(KXByteArray, AppendFromStreamKeepsOnlyWhatArrived)
{
    struct Case {
        int32_t count;
        int32_t start;  // stream position
        int32_t expected;
    };
    const Case cases[] = {
        {0, 0, 0},       {-5, 0, 0},     {4, 0, 4},      {10, 0, 10},
        {11, 0, 10},     {1000000, 0, 10}, {std::numeric_limits<int32_t>::max(), 0, 10},
        {100, 7, 3},     {100, 10, 0},   {100, 50, 0},
    };
    const char* payload = "ABCDEFGHIJ";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " at " << c.start);
        TMemoryStream s;
        s.WriteBuffer(payload, 10);
        s.SetPosition(c.start);

        TKXByteArray a;
        for (int i = 0; i < 20000; ++i)  // past the first block, so the old bytes have moved once
            a.AddByte(static_cast<uint8_t>(i));
        EXPECT_EQ(a.AppendFromStream(&s, c.count), c.expected);
        ASSERT_EQ(a.GetSize(), 20000 + c.expected);
        for (int i = 0; i < 20000; ++i)
            ASSERT_EQ(a.GetData()[i], static_cast<uint8_t>(i)) << i;
        EXPECT_EQ(std::memcmp(a.GetData() + 20000, payload + std::min(c.start, 10), size_t(c.expected)), 0);
        EXPECT_LE(a.GetCapacity(), a.GetSize() + a.GetBlockSize());
    }

    TKXByteArray a;
    EXPECT_EQ(a.AppendFromStream(nullptr, 100), 0);
    EXPECT_EQ(a.GetSize(), 0);
}

TEST(KXByteArray, SetSizeZeroAfterALargeBufferKeepsOneBlock)
{
    TKXByteArray a;
    TMemoryStream s;
    std::vector<uint8_t> big(3 << 20, 0x5A);
    s.WriteBuffer(big.data(), int64_t(big.size()));
    s.SetPosition(0);
    EXPECT_EQ(a.AppendFromStream(&s, int32_t(big.size())), int32_t(big.size()));
    EXPECT_EQ(a.GetData()[big.size() - 1], 0x5A);
    a.SetSize(0);
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(a.GetCapacity(), 8192);
}
