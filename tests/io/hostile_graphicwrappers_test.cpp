// Form-streamed pictures and clipboard blocks with hostile sizes load nothing and read
// nothing past their block.
#include <gtest/gtest.h>

#include <cstring>

#include "core/bitmap.h"
#include "io/graphicwrappers.h"
#include "platform/image.h"
#include "platform/stream.h"

TEST(GraphicWrappersHostile, ReadDataSizes)
{
    const struct {
        const char* Name;
        std::string Bytes;
        int64_t Position;  // where the stream is left
    } cases[] = {
        {"short size field", std::string("\x05\x00", 2), 2},
        {"size 0", std::string("\x00\x00\x00\x00xyz", 7), 4},
        {"negative size", std::string("\xFF\xFF\xFF\xFFxyz", 7), 4},
        {"size past the end", std::string("\x40\x00\x00\x00\x89PNG", 8), 4},
        {"garbage block", std::string("\x03\x00\x00\x00\x89PN", 7), 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream s;
        s.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
        s.SetPosition(0);
        TKXPNGImage g;
        try {
            g.ReadData(&s);
        } catch (const std::exception&) {
            // A block that is no PNG raises the read error after its block.
        }
        EXPECT_EQ(s.GetPosition(), c.Position);
        EXPECT_EQ(g.GetWidth(), 0);
    }
}

TEST(GraphicWrappersHostile, ClipboardBlocks)
{
    // A BITMAPINFOHEADER whose sizes or bit count do not fit its block.
    auto header = [](int32_t W, int32_t H, uint16_t Bits, size_t Total) {
        std::vector<uint8_t> d(Total, 0);
        const uint32_t size = 40;
        std::memcpy(d.data(), &size, 4);
        std::memcpy(d.data() + 4, &W, 4);
        std::memcpy(d.data() + 8, &H, 4);
        const uint16_t planes = 1;
        std::memcpy(d.data() + 12, &planes, 2);
        std::memcpy(d.data() + 14, &Bits, 2);
        return d;
    };
    const std::vector<std::vector<uint8_t>> blocks = {
        std::vector<uint8_t>(10, 0),       header(100, 100, 24, 60), header(0, 5, 24, 100),
        header(1 << 20, 1 << 20, 24, 100), header(4, 4, 7, 200),     header(4, 4, 8, 60),
    };
    for (const auto& b : blocks) {
        TKXPNGImage g;
        g.LoadFromClipboardFormat(CF_DIB, b.data(), int64_t(b.size()));
        EXPECT_EQ(g.GetWidth(), 0);
    }
}
