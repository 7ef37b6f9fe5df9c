// EXIF blocks cut at every length or with damaged bytes: read without a fault, inside the
// buffer; the header search keeps the position on every exit.
#include <gtest/gtest.h>

#include <string>

#include "codecs/codec_support.h"
#include "codecs/exif.h"
#include "codecs/ioparams.h"
#include "codecs/tiff/tiff_write_support.h"
#include "core/bitmap.h"
#include "core/streams.h"

namespace {

std::string Block()
{
    TIOParamsVals p;
    kxtiffwrite::FillExif(p);
    p.EXIF_ORIENTATION = 6;
    p.EXIF_THUMBNAIL = kxtiffwrite::MakeImage(kx24RGB, 24, 16);
    const std::vector<uint8_t> b = Kxcoreutils::SaveEXIFToStandardBuffer(p);
    return std::string(b.begin(), b.end());
}

void Read(const std::string& S)
{
    // A heap copy of exactly the block's size, so a read past it shows.
    std::vector<uint8_t> exact(S.begin(), S.end());
    TIOParamsVals p;
    Kxcoreutils::LoadEXIFFromStandardBuffer(exact.data(), int64_t(exact.size()), p);
    if (p.EXIF_THUMBNAIL && !p.EXIF_THUMBNAIL->IsEmpty()) {
        EXPECT_LE(p.EXIF_THUMBNAIL->GetWidth(), 400);
        EXPECT_LE(p.EXIF_THUMBNAIL->GetHeight(), 400);
    }
    TKXMemStream s(exact.data(), int64_t(exact.size()));
    s.SetPosition(int64_t(exact.size()) / 2);
    const int64_t at = Kxcoreutils::KXSearchEXIFInfo(&s);
    EXPECT_EQ(s.GetPosition(), int64_t(exact.size()) / 2);
    EXPECT_LT(at, int64_t(exact.size()));
}

}  // namespace

TEST(HostileEXIF, EveryPrefixOfABlockWithAThumbnail)
{
    const std::string block = Block();
    ASSERT_GT(block.size(), 200u);
    TIOParamsVals whole;
    ASSERT_TRUE(Kxcoreutils::LoadEXIFFromStandardBuffer(block.data(), int64_t(block.size()), whole));
    ASSERT_TRUE(whole.EXIF_THUMBNAIL && !whole.EXIF_THUMBNAIL->IsEmpty());
    for (size_t n = 0; n <= block.size(); ++n) {
        SCOPED_TRACE(n);
        Read(block.substr(0, n));
    }
}

TEST(HostileEXIF, DamagedBytesThroughTheBlock)
{
    const std::string block = Block();
    for (size_t i = 6; i < block.size(); i += 5) {
        SCOPED_TRACE(i);
        for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x7F)}) {
            std::string s = block;
            s[i] = char(v);
            Read(s);
        }
    }
}
