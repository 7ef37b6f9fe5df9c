// Lists of fixed-size items, the integer hash set and the growable byte buffer.
#include "core/lists.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

// memcpy/memmove/memcmp want valid pointers even for zero bytes; an empty list has none.
void CopyBytes(void* Dest, const void* Src, int64_t n)
{
    if (n > 0)
        std::memmove(Dest, Src, static_cast<size_t>(n));
}

void* ReallocOrRaise(void* Block, int64_t Bytes)
{
    if (Bytes <= 0 || static_cast<uint64_t>(Bytes) > PTRDIFF_MAX)
        throw EOutOfMemory();
    void* p = std::realloc(Block, static_cast<size_t>(Bytes));
    if (!p)
        throw EOutOfMemory();
    return p;
}

}  // namespace

// ---------------------------------------------------------------------------
// TKXList

TKXList::TKXList()
{
    // Not virtual here: each descendant's constructor sets its own ItemSize and fields.
    TKXList::Clear();
}

TKXList::~TKXList()
{
    std::free(FData);
}

void TKXList::FreeBlock()
{
    std::free(FData);
    FData = nullptr;
    FCapacity = 0;
}

void TKXList::Reserve(int64_t Items)
{
    const int64_t bytes = Items * FItemSize;  // both at most 2^31: no overflow in 64 bits
    if (bytes <= 0) {
        // Items of size 0 need no block.
        std::free(FData);
        FData = nullptr;
    } else {
        FData = static_cast<uint8_t*>(ReallocOrRaise(FData, bytes));
    }
    FCapacity = static_cast<int32_t>(Items);
}

bool TKXList::PointsIntoBlock(const void* p) const
{
    if (!FData || !p)
        return false;
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto lo = reinterpret_cast<uintptr_t>(FData);
    return a >= lo && a - lo < static_cast<uint64_t>(FCapacity) * static_cast<uint64_t>(FItemSize);
}

void TKXList::SetCount(int32_t Value)
{
    if (Value < 0)
        Value = 0;
    if (Value == 0) {
        FreeBlock();
    } else if (Value > FCapacity) {
        // Grow by half again at least, so that AddItem runs are not quadratic.
        Reserve(std::min<int64_t>(INT32_MAX, std::max<int64_t>(Value, int64_t(FCapacity) + FCapacity / 2)));
    } else if (Value < FCapacity / 2) {
        Reserve(Value);
    }
    const int64_t added = int64_t(Value - FCount) * FItemSize;
    if (added > 0)
        std::memset(FData + int64_t(FCount) * FItemSize, 0, static_cast<size_t>(added));
    FCount = Value;
    FChanges += kxlItems;
}

void TKXList::Delete(int32_t Index)
{
    if (Index < 0 || Index >= FCount)
        return;
    const int64_t sz = FItemSize;
    CopyBytes(FData + Index * sz, FData + (Index + 1) * sz, (FCount - Index - 1) * sz);
    --FCount;
    if (FCount == 0)
        FreeBlock();
    FChanges += kxlItems;
}

void TKXList::Clear()
{
    FreeBlock();
    FCount = 0;
    FChanges = {};
}

void TKXList::Assign(TKXList* Source)
{
    if (!Source || Source == this)
        return;
    const int64_t bytes = int64_t(Source->FCount) * Source->FItemSize;
    uint8_t* block = nullptr;
    if (bytes > 0) {
        block = static_cast<uint8_t*>(ReallocOrRaise(nullptr, bytes));
        std::memcpy(block, Source->FData, static_cast<size_t>(bytes));
    }
    std::free(FData);
    FData = block;
    FCount = Source->FCount;
    FCapacity = Source->FCount;
    FItemSize = Source->FItemSize;
    FChanges = Source->FChanges;
}

int32_t TKXList::AddItem(const void* Item)
{
    if (FCount == INT32_MAX)
        throw EOutOfMemory("List is full");
    // The block may move under an Item that points into it.
    std::unique_ptr<uint8_t[]> copy;
    if (PointsIntoBlock(Item)) {
        copy.reset(new (std::nothrow) uint8_t[static_cast<size_t>(FItemSize)]);
        if (!copy)
            throw EOutOfMemory();
        std::memcpy(copy.get(), Item, static_cast<size_t>(FItemSize));
        Item = copy.get();
    }
    SetCount(FCount + 1);
    const int32_t index = FCount - 1;
    if (Item)
        CopyBytes(FData + int64_t(index) * FItemSize, Item, FItemSize);
    FChanges += kxlItems;
    return index;
}

void TKXList::InsertItem(int32_t Index, const void* Item)
{
    if (Index < 0)
        return;
    if (Index >= FCount) {
        AddItem(Item);
        return;
    }
    // Here Count >= 1, so INT32_MAX items cannot all fit anyway.
    if (FCount == INT32_MAX)
        throw EOutOfMemory("List is full");
    const int64_t sz = FItemSize;
    std::unique_ptr<uint8_t[]> copy;
    if (PointsIntoBlock(Item)) {
        copy.reset(new (std::nothrow) uint8_t[static_cast<size_t>(sz)]);
        if (!copy)
            throw EOutOfMemory();
        std::memcpy(copy.get(), Item, static_cast<size_t>(sz));
        Item = copy.get();
    }
    if (FCount + 1 > FCapacity)
        Reserve(std::min<int64_t>(INT32_MAX, std::max<int64_t>(FCount + 1, int64_t(FCapacity) + FCapacity / 2)));
    CopyBytes(FData + (Index + 1) * sz, FData + Index * sz, (FCount - Index) * sz);
    if (Item)
        CopyBytes(FData + Index * sz, Item, sz);
    else if (sz > 0)
        std::memset(FData + Index * sz, 0, static_cast<size_t>(sz));
    ++FCount;
    FChanges += kxlItems;
}

int32_t TKXList::IndexOfItem(const void* Item) const
{
    if (!Item)
        return -1;
    if (FItemSize == 0)
        return FCount > 0 ? 0 : -1;
    const size_t sz = static_cast<size_t>(FItemSize);
    for (int32_t i = 0; i < FCount; ++i)
        if (std::memcmp(FData + i * sz, Item, sz) == 0)
            return i;
    return -1;
}

void* TKXList::BaseGetItem(int32_t Index) const
{
#ifdef KX_CHECKS
    if (Index < 0 || Index >= FCount)
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
#endif
    return FData + int64_t(Index) * FItemSize;
}

void TKXList::BaseSetItem(int32_t Index, const void* Item)
{
    if (Index < 0 || Index >= FCount || !Item)
        return;
    CopyBytes(FData + int64_t(Index) * FItemSize, Item, FItemSize);
    FChanges += kxlItems;
}

// ---------------------------------------------------------------------------
// TKXValueList

template <class T>
void TKXValueList<T>::Clear()
{
    TKXList::Clear();
    FItemSize = sizeof(T);
    FRangeMin = FRangeMax = FRangeStep = FCurrentValue = T{};
}

template <class T>
void TKXValueList<T>::Assign(TKXList* Source)
{
    if (!Source)
        return;
    // Checked first, so a refused Source leaves this list as it was.
    auto* src = dynamic_cast<TKXValueList<T>*>(Source);
    if (!src)
        throw EInvalidCast();
    TKXList::Assign(Source);
    FRangeMin = src->FRangeMin;
    FRangeMax = src->FRangeMax;
    FRangeStep = src->FRangeStep;
    FCurrentValue = src->FCurrentValue;
}

template <class T>
T TKXValueList<T>::GetItem(int32_t Index) const
{
    T v;
    std::memcpy(&v, BaseGetItem(Index), sizeof(T));
    return v;
}

template <class T>
void TKXValueList<T>::SetRangeMin(T Value)
{
    FRangeMin = Value;
    FChanges += kxlRange;
}

template <class T>
void TKXValueList<T>::SetRangeMax(T Value)
{
    FRangeMax = Value;
    FChanges += kxlRange;
}

template <class T>
void TKXValueList<T>::SetRangeStep(T Value)
{
    FRangeStep = Value;
    FChanges += kxlRange;
}

template <class T>
void TKXValueList<T>::SetCurrentValue(T Value)
{
    FCurrentValue = Value;
    FChanges += kxlCurrentValue;
}

template class TKXValueList<double>;
template class TKXValueList<int32_t>;

// ---------------------------------------------------------------------------
// TKXRecordList

TKXRecordList::TKXRecordList(int32_t ItemSize)
{
    if (ItemSize < 0)
        throw EListError("Negative record size (" + std::to_string(ItemSize) + ")");
    FItemSize = ItemSize;
}

// ---------------------------------------------------------------------------
// THash1

THash1::THash1(int32_t Bits)
{
    // 2^30 buckets is already far beyond any caller; more would overflow Size.
    if (Bits < 0 || Bits > 30)
        throw EListError("Hash table bits out of range (" + std::to_string(Bits) + ")");
    FBits = Bits;
    FSize = int32_t(1) << Bits;
    // calloc: an all-zero bucket is empty, and a big table is not touched until used.
    FBuckets.reset(static_cast<TBucket*>(std::calloc(static_cast<size_t>(FSize), sizeof(TBucket))));
    if (!FBuckets)
        throw EOutOfMemory();
}

THash1::~THash1() = default;

THash1Item* THash1::NewItem(intptr_t Key, THash1Item* Next, intptr_t Value)
{
    try {
        return &FItems.emplace_back(Key, Next, Value);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

bool THash1::Insert2(intptr_t Key, int32_t& Index, THash1Item*& Item)
{
    Item = nullptr;
    Index = HashFunc(Key);
    TBucket& b = FBuckets[Index];
    switch (b.State) {
    case bsEmpty:
        b.State = bsSingle;
        b.Key = Key;
        break;
    case bsSingle: {
        if (b.Key == Key)
            return false;
        // The inline key moves to the head of a new chain, keeping its value.
        THash1Item* added = NewItem(Key, nullptr, 0);
        b.Head = NewItem(b.Key, added, b.Value);
        b.State = bsChained;
        Item = added;
        break;
    }
    default: {
        THash1Item* p = b.Head;
        for (;;) {
            if (p->Key == Key) {
                Item = p;
                return false;
            }
            if (!p->Next)
                break;
            p = p->Next;
        }
        p->Next = NewItem(Key, nullptr, 0);
        Item = p->Next;
        break;
    }
    }
    ++FCount;
    return true;
}

bool THash1::Insert(intptr_t Key)
{
    int32_t index;
    THash1Item* item;
    return Insert2(Key, index, item);
}

bool THash1::KeyPresent(intptr_t Key) const
{
    const TBucket& b = FBuckets[HashFunc(Key)];
    if (b.State == bsSingle)
        return b.Key == Key;
    if (b.State == bsChained)
        for (const THash1Item* p = b.Head; p; p = p->Next)
            if (p->Key == Key)
                return true;
    return false;
}

void THash1::SetValue(int32_t Index, THash1Item* Item, intptr_t Value)
{
    if (Item)
        Item->Value = Value;
    else if (Index >= 0 && Index < FSize)
        FBuckets[Index].Value = Value;
}

intptr_t THash1::GetValue(int32_t Index, THash1Item* Item) const
{
    if (Item)
        return Item->Value;
    if (Index >= 0 && Index < FSize)
        return FBuckets[Index].Value;
    return 0;
}

bool THash1::IterateBegin()
{
    FIterBucket = -1;
    FIterItem = nullptr;
    return IterateNext();
}

bool THash1::IterateNext()
{
    if (FIterItem) {
        FIterItem = FIterItem->Next;
        if (FIterItem)
            return true;
    }
    // Stays at Size once past the end, however often it is called.
    while (FIterBucket < FSize) {
        ++FIterBucket;
        if (FIterBucket >= FSize)
            return false;
        const TBucket& b = FBuckets[FIterBucket];
        if (b.State == bsSingle)
            return true;
        if (b.State == bsChained) {
            FIterItem = b.Head;
            return true;
        }
    }
    return false;
}

intptr_t THash1::IterateGetValue() const
{
    if (FIterItem)
        return FIterItem->Value;
    return IterOnKey() ? FBuckets[FIterBucket].Value : 0;
}

intptr_t THash1::IterateGetKey() const
{
    if (FIterItem)
        return FIterItem->Key;
    return IterOnKey() && FBuckets[FIterBucket].State == bsSingle ? FBuckets[FIterBucket].Key : 0;
}

// ---------------------------------------------------------------------------
// TKXByteArray

TKXByteArray::TKXByteArray()
{
    FData = static_cast<uint8_t*>(ReallocOrRaise(nullptr, FBlockSize));
    FCapacity = FBlockSize;
}

TKXByteArray::~TKXByteArray()
{
    std::free(FData);
}

void TKXByteArray::Reallocate(int32_t NewCapacity)
{
    FData = static_cast<uint8_t*>(ReallocOrRaise(FData, NewCapacity));
    FCapacity = NewCapacity;
}

void TKXByteArray::Clear()
{
    uint8_t* block = static_cast<uint8_t*>(ReallocOrRaise(nullptr, FBlockSize));
    std::free(FData);
    FData = block;
    FSize = 0;
    FCapacity = FBlockSize;
}

void TKXByteArray::SetSize(int32_t n)
{
    if (n < 0)
        n = 0;
    if (n > GetMaxSize())
        throw EOutOfMemory("Byte buffer beyond " + std::to_string(GetMaxSize()) + " bytes");
    if (n > FSize) {
        if (n > FCapacity)
            Reallocate(n + FBlockSize);
    } else if (n < FCapacity - FBlockSize) {
        Reallocate(n + FBlockSize);
    }
    FSize = n;
}

void TKXByteArray::AddByteSlow(uint8_t b)
{
    SetSize(FSize + 1);
    FData[FSize - 1] = b;
}

int32_t TKXByteArray::AppendFromStream(TStream* Stream, int32_t Count)
{
    if (!Stream || Count <= 0)
        return 0;
    const int64_t old = FSize;
    const int64_t want = std::min<int64_t>(Count, GetMaxSize() - old);

    // What the stream says it still holds bounds the first reservation; a stream that
    // cannot tell (or turns out to hold more) is read in steps no larger than what has
    // already arrived, so a huge Count on a short stream reserves next to nothing.
    constexpr int64_t kMinStep = 64 * 1024;
    int64_t avail = -1;
    const int64_t pos = Stream->GetPosition();
    const int64_t size = pos >= 0 ? Stream->GetSize() : -1;
    if (pos >= 0 && size >= 0)
        avail = std::max<int64_t>(0, size - pos);

    int64_t got = 0;       // bytes read
    int64_t reserved = 0;  // bytes beyond old that Size covers
    try {
        while (got < want) {
            if (got == reserved) {
                int64_t step = avail > got ? avail - got : std::max(kMinStep, got);
                step = std::min(step, want - got);
                SetSize(static_cast<int32_t>(old + got + step));
                reserved = got + step;
            }
            const int64_t n = Stream->Read(FData + old + got, reserved - got);
            if (n <= 0)
                break;
            got += std::min(n, reserved - got);
        }
    } catch (...) {
        // Keep what arrived; the block is at least that large.
        FSize = static_cast<int32_t>(old + got);
        throw;
    }
    if (reserved > got)
        SetSize(static_cast<int32_t>(old + got));
    return static_cast<int32_t>(got);
}
