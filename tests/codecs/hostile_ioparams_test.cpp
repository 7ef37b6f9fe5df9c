// The parameter record's stream reader fed truncated, corrupted and hostile streams: it
// either takes a whole consistent stream or raises EReadError and changes nothing, never
// reading past the data or allocating what the stream does not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "test_support.h"

namespace {

using kxtest::TBytesStream;
using kxtest::TPipeStream;

std::string Save(TIOParamsVals& p)
{
    TMemoryStream s;
    p.SaveToStream(&s);
    return std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

// A stream with something in every variable-length part.
std::string FullStream()
{
    TIOParamsVals p;
    p.FILENAME = "name.tif";
    const TRGB pal[4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    p.SetColorMap(pal, 4);
    p.TIFF_DOCUMENTNAME = "doc";
    p.GIF_COMMENTS = {"one", "two"};
    p.JPEG_MARKERLIST.AddMarker(0xE0, "JFIF", 4);
    p.JPEG_MARKERLIST.AddMarker(0xFE, "comment", 7);
    p.PNG_TEXTKEYS = {"k"};
    p.PNG_TEXTVALUES = {"v"};
    p.IPTC_INFO.AddStringItem(2, 120, "caption");
    p.PXM_COMMENTS = {"pxm"};
    p.PDF_TITLE = "title";
    p.GetInputICC()->LoadFromBuffer("profile", 7);
    p.RAW_CAMERA = "cam";
    return Save(p);
}

// A record with values of its own, and its stream bytes as the witness of "unchanged".
struct TTarget {
    TIOParamsVals P;
    std::string Before;
    TTarget()
    {
        P.FILENAME = "before";
        P.SetColorMap(nullptr, 2);
        P.JPEG_MARKERLIST.AddMarker(0xE2, "icc", 3);
        P.IPTC_INFO.AddStringItem(2, 5, "obj");
        P.GIF_DELAYTIME = 9;
        Before = Save(P);
    }
    bool Unchanged() { return Save(P) == Before; }
};

std::string Le32(int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    return std::string{char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
}

// Offset of the int32 that follows the first occurrence of Marker.
size_t After(const std::string& s, const std::string& Marker)
{
    const size_t at = s.find(Marker);
    EXPECT_NE(at, std::string::npos) << Marker;
    return at + Marker.size();
}

}  // namespace

TEST(HostileIOParams, EveryPrefixRaisesAndChangesNothing)
{
    const std::string full = FullStream();
    for (size_t n = 0; n < full.size(); ++n) {
        TTarget t;
        TBytesStream s(full.substr(0, n));
        EXPECT_THROW(t.P.LoadFromStream(&s), EReadError) << n;
        EXPECT_TRUE(t.Unchanged()) << n;

        TTarget u;
        TPipeStream p(full.substr(0, n));
        EXPECT_THROW(u.P.LoadFromStream(&p), EReadError) << n;
        EXPECT_TRUE(u.Unchanged()) << n;
    }
    TTarget t;
    TPipeStream p(full);
    t.P.LoadFromStream(&p);
    EXPECT_EQ(Save(t.P), full);
}

TEST(HostileIOParams, HostileCountsAndLengthsAreRefused)
{
    const std::string full = FullStream();
    struct Case {
        const char* Name;
        size_t At;
        int32_t Value;
    };
    // Each count or length is found by the bytes it stands before.
    const size_t palette = After(full, "name.tif") + 4 * 7;
    const size_t comments = full.find(std::string("\x02\x00\x00\x00\x03\x00\x00\x00one", 11));
    const size_t markerCount = full.find(std::string("\x00\x02\x00\x00\x00\xE0", 6)) + 1;
    const size_t iptcLength = After(full, std::string("\x02\x00\x00\x00\x78\x00\x00\x00", 8));
    const size_t iccLength = full.find(std::string("\x07\x00\x00\x00profile", 11));
    const Case cases[] = {
        {"negative version", 0, -1},
        {"file name length", 4, 0x7FFFFFFF},
        {"negative file name length", 4, -2},
        {"palette count", palette, 0x7FFFFFFF},
        {"palette count past the end", palette, 1000},
        {"comment list count", comments, 0x7FFFFFFF},
        {"negative comment list count", comments, -1},
        {"marker count", markerCount, 0x7FFFFFFF},
        {"negative marker count", markerCount, -1},
        {"IPTC length", iptcLength, 0x7FFFFFF0},
        {"negative IPTC length", iptcLength, -7},
        {"profile length", iccLength, 0x7FFFFFFF},
        {"negative profile length", iccLength, -1},
    };
    for (const Case& c : cases) {
        std::string bad = full;
        ASSERT_LT(c.At + 4, bad.size()) << c.Name;
        bad.replace(c.At, 4, Le32(c.Value));
        TTarget t;
        TBytesStream s(bad);
        EXPECT_THROW(t.P.LoadFromStream(&s), EReadError) << c.Name;
        EXPECT_TRUE(t.Unchanged()) << c.Name;
        TTarget u;
        TPipeStream p(bad);
        EXPECT_THROW(u.P.LoadFromStream(&p), EReadError) << c.Name;
        EXPECT_TRUE(u.Unchanged()) << c.Name;
    }
}

TEST(HostileIOParams, EnumerationBytesOutOfRangeLeaveTheFieldAlone)
{
    TIOParamsVals src;
    src.TIFF_COMPRESSION = ioTIFF_LZW;
    src.GIF_DELAYTIME = 77;
    std::string b = Save(src);
    // TIFF_COMPRESSION is the byte after the version-25 items, which follow the palette.
    const size_t at = 4 + 4 + 4 + 6 * 4 + 4 + 9;
    ASSERT_EQ(static_cast<uint8_t>(b[at]), ioTIFF_LZW);
    b[at] = static_cast<char>(200);
    TIOParamsVals p;
    p.TIFF_COMPRESSION = ioTIFF_G4FAX;
    TBytesStream s(b);
    p.LoadFromStream(&s);
    EXPECT_EQ(p.TIFF_COMPRESSION, ioTIFF_G4FAX);
    EXPECT_EQ(p.GIF_DELAYTIME, 77);
}

TEST(HostileIOParams, EveryCorruptedByteLoadsOrRaisesCleanly)
{
    const std::string full = FullStream();
    for (size_t i = 0; i < full.size(); ++i) {
        for (const uint8_t v : {uint8_t(0xFF), uint8_t(0x80), uint8_t(0x7F)}) {
            std::string bad = full;
            bad[i] = static_cast<char>(v);
            TTarget t;
            TBytesStream s(bad);
            try {
                t.P.LoadFromStream(&s);
            } catch (const EReadError&) {
                EXPECT_TRUE(t.Unchanged()) << i;
            }
        }
    }
}
