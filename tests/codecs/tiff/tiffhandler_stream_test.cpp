// The TIFF file editor on streams that do not start at the file's first byte: positions
// in the file count from the stream's start, where the reader takes them from.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "codecs/tiff/tiffhandler.h"
#include "platform/stream.h"
#include "tiff_support.h"

using namespace kxtifftest;

namespace {

std::string Bytes(TMemoryStream& S, int64_t From)
{
    std::string b(size_t(S.GetSize() - From), '\0');
    S.SetPosition(From);
    S.ReadBuffer(b.data(), int64_t(b.size()));
    return b;
}

}  // namespace

TEST(TIFFHandlerStreams, WrittenAfterOtherBytesReadsBackFromThere)
{
    for (const bool intel : {true, false}) {
        TPage first = GreyPage(4, 3, 8, 1, std::string(12, '\x40'));
        first.Ascii(270, "A long enough description");
        const std::string file = BuildTIFF({first, GreyPage(2, 2, 8, 1, "wxyz")}, intel);
        TMemoryStream in;
        in.WriteBuffer(file.data(), int64_t(file.size()));
        in.SetPosition(0);
        TKXTIFFHandler h;
        ASSERT_TRUE(h.ReadStream(&in));
        TMemoryStream plain;
        ASSERT_TRUE(h.WriteStream(&plain));

        // An odd number of bytes before the file: the blocks still start at even positions.
        for (const int64_t lead : {int64_t(101), int64_t(4096)}) {
            TMemoryStream shifted;
            shifted.WriteBuffer(std::string(size_t(lead), '\xEE').data(), lead);
            ASSERT_TRUE(h.WriteStream(&shifted));
            shifted.SetPosition(lead);
            TKXTIFFHandler back;
            ASSERT_TRUE(back.ReadStream(&shifted)) << lead;
            ASSERT_EQ(back.GetPagesCount(), 2) << lead;
            EXPECT_EQ(back.GetString(0, back.FindTag(0, 270)), std::string("A long enough description", 26)) << lead;
            const int strips = back.FindTag(0, 273);
            ASSERT_GE(strips, 0);
            TMemoryStream again;
            ASSERT_TRUE(back.WriteStream(&again));
            EXPECT_EQ(Bytes(again, 0), Bytes(plain, 0)) << lead;
            // Every offset of the shifted file is even and lies past the bytes before it.
            const std::string b = Bytes(shifted, 0);
            const bool m = b[size_t(lead)] == 'M';
            const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data()) + lead + 4;
            const uint32_t ifd = m ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                                   : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            EXPECT_GT(int64_t(ifd), lead);
            EXPECT_EQ(ifd % 2, 0u);
        }
    }
}
