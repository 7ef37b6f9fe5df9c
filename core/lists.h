// The small containers of the image model: lists of fixed-size items with change flags
// (device capabilities, region records), an integer hash set with one value per key
// (colour counting) and a growable byte buffer (GIF data, magic wand).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <memory>

#include "platform/object.h"

class TStream;

// ---------------------------------------------------------------------------
// Lists

enum TKXListChange : uint8_t { kxlItems, kxlRange, kxlCurrentValue };

// A set of TKXListChange: which parts of a list changed since the owner last cleared them.
class TKXListChanges {
public:
    constexpr TKXListChanges() = default;
    constexpr TKXListChanges(std::initializer_list<TKXListChange> Items)
    {
        for (TKXListChange c : Items)
            FBits |= Bit(c);
    }
    constexpr bool Contains(TKXListChange c) const { return (FBits & Bit(c)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr TKXListChanges& operator+=(TKXListChange c)
    {
        FBits |= Bit(c);
        return *this;
    }
    constexpr TKXListChanges& operator-=(TKXListChange c)
    {
        FBits &= static_cast<uint8_t>(~Bit(c));
        return *this;
    }
    constexpr TKXListChanges operator+(TKXListChange c) const { return TKXListChanges(*this) += c; }
    constexpr TKXListChanges operator-(TKXListChange c) const { return TKXListChanges(*this) -= c; }
    constexpr uint8_t Bits() const { return FBits; }
    friend constexpr bool operator==(TKXListChanges, TKXListChanges) = default;

private:
    static constexpr uint8_t Bit(TKXListChange c) { return static_cast<uint8_t>(1u << c); }
    uint8_t FBits = 0;
};

// Items of ItemSize bytes in one contiguous block, so an item is found by a multiplication.
// Item pointers stay valid until the next structural change (SetCount, Delete, InsertItem,
// AddItem, Clear, Assign). The block holds room for more items than Count, so a run of
// AddItem calls is amortised linear; Data is nullptr whenever Count is 0.
class TKXList : public TObject {
public:
    TKXList();
    ~TKXList() override;

    int32_t GetCount() const { return FCount; }
    int32_t GetItemSize() const { return FItemSize; }
    uint8_t* GetData() const { return FData; }
    TKXListChanges GetChanges() const { return FChanges; }
    void SetChanges(TKXListChanges Value) { FChanges = Value; }

    // Keeps the first min(Count, Value) items; new items are zeroed. Negative means 0.
    virtual void SetCount(int32_t Value);
    // Ignored unless 0 <= Index < Count.
    virtual void Delete(int32_t Index);
    // Count 0, no block, no changes.
    virtual void Clear();
    // Copies Count, ItemSize, Changes and the items of Source; nullptr does nothing.
    virtual void Assign(TKXList* Source);

    // Index >= Count appends; a negative Index is ignored. Item may point into this list.
    void InsertItem(int32_t Index, const void* Item);
    // Returns the new item's index. Item may point into this list.
    int32_t AddItem(const void* Item);
    // First index whose bytes equal Item's, else -1.
    int32_t IndexOfItem(const void* Item) const;
    // No range check (checked builds raise EListError).
    void* BaseGetItem(int32_t Index) const;
    // Ignored unless 0 <= Index < Count.
    void BaseSetItem(int32_t Index, const void* Item);

protected:
    int32_t FCount = 0;
    int32_t FItemSize = 0;
    uint8_t* FData = nullptr;
    TKXListChanges FChanges;

private:
    // Makes room for Items items without changing Count.
    void Reserve(int64_t Items);
    void FreeBlock();
    bool PointsIntoBlock(const void* p) const;

    int32_t FCapacity = 0;  // items the block has room for
};

// The double and integer lists: values plus a range (minimum, maximum, step) and a current
// value, which is how a device describes one capability.
template <class T>
class TKXValueList : public TKXList {
public:
    TKXValueList() { FItemSize = sizeof(T); }

    // Also resets ItemSize and the range fields (without flagging kxlRange).
    void Clear() override;
    // Raises EInvalidCast, leaving this list unchanged, when Source is of another class.
    void Assign(TKXList* Source) override;

    int32_t Add(T Value) { return AddItem(&Value); }
    void Insert(int32_t Index, T Value) { InsertItem(Index, &Value); }
    // Bytewise: for doubles 0.0 and -0.0 differ and a NaN finds its own bit pattern.
    int32_t IndexOf(T Value) const { return IndexOfItem(&Value); }
    // No range check (checked builds raise EListError).
    T GetItem(int32_t Index) const;
    void SetItem(int32_t Index, T Value) { BaseSetItem(Index, &Value); }

    T GetRangeMin() const { return FRangeMin; }
    T GetRangeMax() const { return FRangeMax; }
    T GetRangeStep() const { return FRangeStep; }
    T GetCurrentValue() const { return FCurrentValue; }
    void SetRangeMin(T Value);
    void SetRangeMax(T Value);
    void SetRangeStep(T Value);
    void SetCurrentValue(T Value);

protected:
    T FRangeMin{};
    T FRangeMax{};
    T FRangeStep{};
    T FCurrentValue{};
};

extern template class TKXValueList<double>;
extern template class TKXValueList<int32_t>;

class TKXDoubleList : public TKXValueList<double> {};
class TKXIntegerList : public TKXValueList<int32_t> {};

// Records of a size fixed at construction.
class TKXRecordList : public TKXList {
public:
    // A negative ItemSize raises EListError.
    explicit TKXRecordList(int32_t ItemSize);

    int32_t Add(const void* Item) { return AddItem(Item); }
    void Insert(int32_t Index, const void* Item) { InsertItem(Index, Item); }
    int32_t IndexOf(const void* Item) const { return IndexOfItem(Item); }
    // Valid until the next structural change of the list.
    void* GetItem(int32_t Index) const { return BaseGetItem(Index); }
    void SetItem(int32_t Index, const void* Item) { BaseSetItem(Index, Item); }
};

// ---------------------------------------------------------------------------
// Hash

// One key of a chained bucket.
class THash1Item : public TObject {
public:
    THash1Item(intptr_t AKey, THash1Item* ANext, intptr_t AValue) : Key(AKey), Next(ANext), Value(AValue) {}
    intptr_t Key;
    THash1Item* Next;  // nullptr at the end of the chain
    intptr_t Value;
};

// A set of integer keys with one integer value each, in 2^Bits buckets chosen by the key's
// low bits. No removal and no rehashing: keys stay until the table goes. A bucket holding one
// key keeps it (and its value) inline; a second key turns it into a chain of THash1Item,
// which the table owns.
class THash1 : public TObject {
public:
    // Bits outside 0..30 raise EListError; the library uses 13.
    explicit THash1(int32_t Bits);
    ~THash1() override;

    int32_t HashFunc(intptr_t Key) const { return static_cast<int32_t>(Key & (FSize - 1)); }

    // True when Key was new. Either way Index is its bucket and Item its chain item
    // (nullptr when the bucket holds the key inline): the location for GetValue/SetValue.
    bool Insert2(intptr_t Key, int32_t& Index, THash1Item*& Item);
    bool Insert(intptr_t Key);
    bool KeyPresent(intptr_t Key) const;

    // Item's value, or the inline value of bucket Index when Item is nullptr
    // (an Index outside the table is ignored / reads 0).
    void SetValue(int32_t Index, THash1Item* Item, intptr_t Value);
    intptr_t GetValue(int32_t Index, THash1Item* Item) const;

    // One iteration at a time: buckets ascending, a chain in insertion order.
    bool IterateBegin();
    bool IterateNext();
    // The value and key at the iteration position; 0 when there is none.
    intptr_t IterateGetValue() const;
    intptr_t IterateGetKey() const;

    int32_t GetCount() const { return FCount; }
    int32_t GetBits() const { return FBits; }
    int32_t GetSize() const { return FSize; }

private:
    enum : uint8_t { bsEmpty = 0, bsSingle = 1, bsChained = 2 };
    // All-zero is an empty bucket, so the table can come from calloc untouched.
    struct TBucket {
        intptr_t Key;       // bsSingle
        intptr_t Value;     // bsSingle
        THash1Item* Head;   // bsChained
        uint8_t State;
    };
    struct TFree {
        void operator()(void* p) const { std::free(p); }
    };
    THash1Item* NewItem(intptr_t Key, THash1Item* Next, intptr_t Value);
    bool IterOnKey() const { return FIterBucket >= 0 && FIterBucket < FSize; }

    std::unique_ptr<TBucket[], TFree> FBuckets;
    std::deque<THash1Item> FItems;  // every chain item, owned; addresses stay put
    int32_t FBits = 0;
    int32_t FSize = 0;
    int32_t FIterBucket = -1;
    THash1Item* FIterItem = nullptr;
    int32_t FCount = 0;
};

// ---------------------------------------------------------------------------
// Byte buffer

// A growable byte buffer. It grows to the requested size plus BlockSize, so a run of
// AddByte calls reallocates once per BlockSize bytes.
class TKXByteArray : public TObject {
public:
    TKXByteArray();
    ~TKXByteArray() override;
    TKXByteArray(const TKXByteArray&) = delete;
    TKXByteArray& operator=(const TKXByteArray&) = delete;

    void AddByte(uint8_t b)
    {
        if (FSize < FCapacity)
            FData[FSize++] = b;
        else
            AddByteSlow(b);
    }
    // Size 0 with a fresh block of BlockSize bytes.
    void Clear();
    // Growing keeps the bytes in use (new bytes are not initialised); shrinking far below
    // the capacity gives memory back. Negative means 0; beyond GetMaxSize raises EOutOfMemory.
    void SetSize(int32_t n);
    // Appends up to Count bytes read from Stream and returns how many came. The buffer grows
    // only as far as the stream's remaining bytes (or, when the stream cannot tell, in steps
    // bounded by what has already arrived), never by Count up front. Stops at GetMaxSize.
    int32_t AppendFromStream(TStream* Stream, int32_t Count);

    uint8_t* GetData() const { return FData; }
    int32_t GetSize() const { return FSize; }
    int32_t GetCapacity() const { return FCapacity; }
    int32_t GetBlockSize() const { return FBlockSize; }
    // Largest Size: the capacity, Size plus BlockSize, is a signed 32-bit count too.
    int32_t GetMaxSize() const { return INT32_MAX - FBlockSize; }

private:
    void AddByteSlow(uint8_t b);
    void Reallocate(int32_t NewCapacity);

    int32_t FSize = 0;
    int32_t FCapacity = 0;
    int32_t FBlockSize = 8192;
    uint8_t* FData = nullptr;
};
