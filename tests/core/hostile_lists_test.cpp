// The byte buffer fed by streams that are shorter than asked, hide their size, dribble
// or fail: it must reserve only what arrives and stay consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/lists.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

uint8_t PatternByte(int64_t i) { return static_cast<uint8_t>((i * 31 + 7) & 0xFF); }

// Length pattern bytes. Records the largest read asked for and the largest capacity the
// watched buffer had meanwhile; can hide its size like a pipe, hand out short reads, and
// fail once FailAfter bytes have gone.
class TProbeStream : public TStream {
public:
    TProbeStream(int64_t Length, bool KnowsSize, int64_t MaxPerRead, const TKXByteArray* Watched)
        : FLength(Length), FKnowsSize(KnowsSize), FMaxPerRead(MaxPerRead), FWatched(Watched) {}

    int64_t Read(void* Buffer, int64_t Count) override
    {
        LargestRequest = std::max(LargestRequest, Count);
        if (FWatched)
            PeakCapacity = std::max<int64_t>(PeakCapacity, FWatched->GetCapacity());
        if (FailAfter >= 0 && FPos >= FailAfter)
            throw EReadError();
        const int64_t n = std::min({Count, FLength - FPos, FMaxPerRead});
        if (n <= 0)
            return 0;
        auto* p = static_cast<uint8_t*>(Buffer);
        for (int64_t i = 0; i < n; ++i)
            p[i] = PatternByte(FPos + i);
        FPos += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        if (!FKnowsSize)
            return -1;
        FPos = (Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : FLength) + Offset;
        return FPos;
    }
    int64_t GetSize() override { return FKnowsSize ? FLength : -1; }

    int64_t LargestRequest = 0;
    int64_t PeakCapacity = 0;
    int64_t FailAfter = -1;

private:
    int64_t FLength;
    bool FKnowsSize;
    int64_t FMaxPerRead;
    const TKXByteArray* FWatched;
    int64_t FPos = 0;
};

void ExpectPrefixThenPattern(const TKXByteArray& a, int32_t prefix, int64_t patternBytes)
{
    ASSERT_EQ(a.GetSize(), prefix + patternBytes);
    for (int32_t i = 0; i < prefix; ++i)
        ASSERT_EQ(a.GetData()[i], 0xC0 + i) << i;
    for (int64_t i = 0; i < patternBytes; ++i)
        ASSERT_EQ(a.GetData()[prefix + i], PatternByte(i)) << i;
}

}  // namespace

TEST(KXByteArrayHostile, HugeCountOnATenByteStreamReservesNothingBig)
{
    constexpr int64_t kBound = 1 << 20;
    struct Case {
        bool knowsSize;
        int64_t maxPerRead;
    };
    const Case cases[] = {{true, 1 << 30}, {true, 3}, {false, 1 << 30}, {false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size known " << c.knowsSize << ", per read " << c.maxPerRead);
        TKXByteArray a;
        for (int i = 0; i < 5; ++i)
            a.AddByte(static_cast<uint8_t>(0xC0 + i));
        TProbeStream s(10, c.knowsSize, c.maxPerRead, &a);
        // 5 + 2^31 - 1 does not fit a 32-bit size either.
        EXPECT_EQ(a.AppendFromStream(&s, std::numeric_limits<int32_t>::max()), 10);
        ExpectPrefixThenPattern(a, 5, 10);
        EXPECT_LE(s.LargestRequest, kBound);
        EXPECT_LE(s.PeakCapacity, kBound + a.GetBlockSize());
        EXPECT_LE(a.GetCapacity(), a.GetSize() + a.GetBlockSize());
    }
}

TEST(KXByteArrayHostile, StreamOfUnknownSizeArrivesWholeWithBoundedGrowth)
{
    constexpr int64_t kLength = (5 << 20) + 123;
    for (int64_t perRead : {int64_t(4096), int64_t(1) << 30}) {
        SCOPED_TRACE(perRead);
        TKXByteArray a;
        TProbeStream s(kLength, false, perRead, &a);
        EXPECT_EQ(a.AppendFromStream(&s, std::numeric_limits<int32_t>::max()), kLength);
        ExpectPrefixThenPattern(a, 0, kLength);
        // Each step is at most what already arrived, so the buffer stays within twice the data.
        EXPECT_LE(s.PeakCapacity, 2 * kLength + (64 << 10) + a.GetBlockSize());
        EXPECT_LE(a.GetCapacity(), a.GetSize() + a.GetBlockSize());
    }

    // Count below what the stream holds: exactly Count, nothing read beyond it.
    TKXByteArray a;
    TProbeStream s(kLength, false, 1000, &a);
    EXPECT_EQ(a.AppendFromStream(&s, 300000), 300000);
    ExpectPrefixThenPattern(a, 0, 300000);
    EXPECT_LE(s.LargestRequest, 300000);
}

TEST(KXByteArrayHostile, FailingStreamKeepsTheBytesThatArrived)
{
    for (bool knowsSize : {true, false}) {
        SCOPED_TRACE(knowsSize);
        TKXByteArray a;
        a.AddByte(0xC0);
        TProbeStream s(100, knowsSize, 3, &a);
        s.FailAfter = 6;
        EXPECT_THROW(a.AppendFromStream(&s, 50), EReadError);
        ExpectPrefixThenPattern(a, 1, 6);
        // Still usable.
        a.AddByte(0xAB);
        EXPECT_EQ(a.GetSize(), 8);
        EXPECT_EQ(a.GetData()[7], 0xAB);
    }
}
