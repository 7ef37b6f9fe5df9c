// Tag access objects: the maker-note block of the parameter record, the page readers and
// the file editor.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "tiff_support.h"

using namespace kxtifftest;

namespace {

// A page whose EXIF IFD holds a maker note: tag 1 SHORT 7, tag 4 SHORT [10, 20, 30],
// tag 2 ASCII "Maker" (the maker note's offsets count from the file's start). The value
// blocks are copied as they stand, so only an Intel file's arrays read back as written.
std::string MakerNoteFile(bool Intel)
{
    auto body = [Intel](uint32_t At) {
        std::string b = "MKNT";  // marker to find the block
        const uint32_t exif = At + 4;
        // EXIF IFD: one entry 37500 UNDEFINED.
        const uint32_t note = exif + 2 + 12 + 4;
        const uint32_t noteLen = 2 + 3 * 12 + 6 + 6;
        Put16(b, Intel, 1);
        Put16(b, Intel, 37500);
        Put16(b, Intel, 7);
        Put32(b, Intel, noteLen);
        Put32(b, Intel, note);
        Put32(b, Intel, 0);
        const uint32_t data = note + 2 + 3 * 12;
        Put16(b, Intel, 3);
        Put16(b, Intel, 1);
        Put16(b, Intel, 3);
        Put32(b, Intel, 1);
        Put16(b, Intel, 7);
        Put16(b, Intel, 0);
        Put16(b, Intel, 2);
        Put16(b, Intel, 2);
        Put32(b, Intel, 6);
        Put32(b, Intel, data + 6);
        Put16(b, Intel, 4);
        Put16(b, Intel, 3);
        Put32(b, Intel, 3);
        Put32(b, Intel, data);
        for (uint32_t v : {10u, 20u, 30u})
            Put16(b, Intel, v);
        b += std::string("Maker\0", 6);
        return b;
    };
    TPage p = GreyPage(4, 1, 8, 1, "abcd");
    p.Raw(65000, 7, body(0));
    p.Long(34665, {0});
    std::string f = BuildTIFF({p}, Intel);
    const auto at = static_cast<uint32_t>(f.find("MKNT"));
    p.Raw(65000, 7, body(at));
    p.Long(34665, {at + 4});
    f = BuildTIFF({p}, Intel);
    EXPECT_EQ(f.find("MKNT"), at);
    return f;
}

}  // namespace

TEST(TagsHandlerQueries, MakerNoteReadThroughTheReaderAnswersInIntelOrder)
{
    auto mm = ReadTIFF(MakerNoteFile(false), 0, false, true);
    EXPECT_EQ(mm->Params.EXIF_TAGS.GetInteger(1), 7);
    EXPECT_EQ(mm->Params.EXIF_TAGS.GetString(2), "Maker");
    EXPECT_EQ(mm->Params.EXIF_TAGS.TagLength(4), 3);
    auto r = ReadTIFF(MakerNoteFile(true), 0, false, true);
    ASSERT_FALSE(r->Aborted);
    TKXTagsHandler& t = r->Params.EXIF_TAGS;
    TKXTagsHandler copy;
    copy.Assign(&t);
    for (TKXTagsHandler* h : {&t, &copy}) {
        EXPECT_EQ(h->GetTagsCount(), 3);
        EXPECT_EQ(h->GetInteger(1), 7);
        EXPECT_EQ(h->TagLength(4), 3);
        EXPECT_EQ(h->GetIntegerIndexed(4, 2), 30);
        EXPECT_EQ(h->GetIntegerIndexed(4, 3), 0);
        // The count's bytes, whatever the type.
        EXPECT_EQ(h->GetRawData(4), (std::vector<uint8_t>{10, 0, 20}));
        std::vector<uint32_t> v;
        EXPECT_EQ(h->GetIntegerArray(4, v), 3);
        EXPECT_EQ(v, (std::vector<uint32_t>{10, 20, 30}));
        EXPECT_EQ(h->GetString(2), "Maker");
        EXPECT_TRUE(h->TagExists(2));
        EXPECT_FALSE(h->TagExists(5));
        EXPECT_EQ(h->GetInteger(5), 0);
        EXPECT_TRUE(h->GetRawData(5).empty());
        EXPECT_EQ(h->TagLength(-1), 0);
    }
    t.Clear();
    EXPECT_FALSE(t.TagExists(1));
    EXPECT_EQ(copy.GetInteger(1), 7);
}

TEST(TagsHandlerQueries, BlockWrittenInPlaceIsReadAfterUpdateOnly)
{
    TKXTagsHandler h;
    // One entry: tag 4 SHORT count 5 at 14, and a second entry cut off by the stream's end.
    std::string b;
    Put16(b, true, 2);
    Put16(b, true, 4);
    Put16(b, true, 3);
    Put32(b, true, 5);
    Put32(b, true, 14);
    for (uint32_t v : {1u, 2u, 3u, 4u, 5u})
        Put16(b, true, v);
    h.GetStream()->WriteBuffer(b.data(), int64_t(b.size()));
    EXPECT_FALSE(h.TagExists(4));
    h.Update();
    EXPECT_EQ(h.GetTagsCount(), 2);
    EXPECT_EQ(h.TagLength(4), 5);
    EXPECT_EQ(h.GetIntegerIndexed(4, 1), 2);
    EXPECT_EQ(h.GetRawData(4), (std::vector<uint8_t>{1, 0, 2, 0, 3}));
    // A value past the stream's end reads as absent data.
    h.GetStream()->SetSize(16);
    h.Update();
    EXPECT_EQ(h.GetIntegerIndexed(4, 1), 0);
    EXPECT_TRUE(h.GetRawData(4).empty());
}
