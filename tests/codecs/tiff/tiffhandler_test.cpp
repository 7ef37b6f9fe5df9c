// Tag access objects: the maker-note block of the parameter record, the page readers and
// the file editor.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <algorithm>
#include <memory>
#include <variant>

#include "codecs/ioparams.h"
#include "codecs/tiff/tiffhandler.h"
#include "core/streams.h"
#include "tiff_support.h"

using namespace kxtifftest;

namespace {

uint32_t Get32Test(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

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

namespace {

TPage NamedPage(int W, const std::string& Name)
{
    TPage p = GreyPage(W, 2, 8, 1, std::string(size_t(2 * W), char(W)));
    p.Ascii(270, Name);
    p.Ascii(305, "tool");
    p.Rational(282, 72, 1);
    return p;
}

std::string Write(TKXTIFFHandler& H)
{
    TMemoryStream m;
    EXPECT_TRUE(H.WriteStream(&m));
    return std::string(static_cast<const char*>(m.Memory()), size_t(m.GetSize()));
}

bool Read(TKXTIFFHandler& H, const std::string& Bytes)
{
    std::string copy = Bytes;
    TKXMemStream s(copy.data(), int64_t(copy.size()));
    return H.ReadStream(&s);
}

bool Insert(TKXTIFFHandler& H, const std::string& Bytes, int At)
{
    std::string copy = Bytes;
    TKXMemStream s(copy.data(), int64_t(copy.size()));
    return H.InsertTIFFStream(&s, At);
}

// The entry codes of page Page in stored order.
std::vector<int> Codes(const TKXTIFFHandler& H, int Page)
{
    std::vector<int> c;
    for (int i = 0; i < H.GetTagsCount(Page); ++i)
        c.push_back(H.GetTagCode(Page, i));
    return c;
}

}  // namespace

TEST(TIFFHandlerEdits, MotorolaFileKeepsItsOrderPixelsAndAscendingEntries)
{
    TPage a = NamedPage(4, "first"), b = NamedPage(6, "second");
    // Entries out of order in the file.
    std::string f = BuildTIFF({a, b}, false);
    TKXTIFFHandler h;
    ASSERT_TRUE(Read(h, f));
    EXPECT_TRUE(h.IsMotorola());
    ASSERT_EQ(h.GetPagesCount(), 2);
    const std::string out = Write(h);
    EXPECT_EQ(out.substr(0, 4), std::string("MM\0*", 4));
    for (int page = 0; page < 2; ++page) {
        auto r = ReadTIFF(out, page);
        ASSERT_FALSE(r->Aborted);
        EXPECT_EQ(r->Bitmap.GetWidth(), page ? 6 : 4);
        EXPECT_EQ(r->Params.TIFF_IMAGEDESCRIPTION, page ? "second" : "first");
        EXPECT_EQ(r->Bitmap.GetPixels_kx24RGB(1, 1).r, page ? 6 : 4);
    }
    TKXTIFFHandler again;
    ASSERT_TRUE(Read(again, out));
    std::vector<int> codes = Codes(again, 0);
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    EXPECT_EQ(Write(again), out);  // a second round trip is byte-identical
    // Offset tags answer with the offsets as read.
    EXPECT_EQ(h.GetIntegerByCode(0, 273, 0), 8);
    EXPECT_EQ(again.GetIntegerByCode(0, 279, 0), 8);
}

TEST(TIFFHandlerEdits, ValuesSetReadAndDeleted)
{
    TKXTIFFHandler h;
    ASSERT_TRUE(Read(h, BuildTIFF({NamedPage(4, "desc")}, false)));
    h.SetValue(0, 282, ttRational, 0.5);
    h.SetValue(0, 274, ttShort, int64_t(6));
    h.SetValue(0, 305, ttAscii, std::string("Lineshift"));
    h.SetValue(0, 318, ttSRational, -1.25);
    h.SetValue(0, 50000, ttDouble, 2.5);
    h.SetValue(0, 50001, ttUndefined, int64_t(3));  // changes nothing
    const std::vector<uint8_t> k(1000, 7);
    h.SetValueRAW(0, 40101, ttByte, 1000, k.data());
    h.SetValueRAW(0, 40102, ttLong, 3, nullptr);
    h.DeleteTag(0, h.FindTag(0, 270));
    h.DeleteTag(0, -1);
    h.SortTags(0);
    EXPECT_EQ(h.FindTag(0, 50001), -1);
    const int x = h.FindTag(0, 282);
    ASSERT_GE(x, 0);
    EXPECT_EQ(h.GetTagType(0, x), ttRational);
    TKXTagType t = ttUnknown;
    const uint8_t* raw = h.GetValueRAWEx(0, x, 0, t);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(Get32Test(raw), 5000u);
    EXPECT_EQ(Get32Test(raw + 4), 10000u);
    EXPECT_DOUBLE_EQ(h.GetFloat(0, x, 0), 0.5);
    EXPECT_EQ(h.GetValueRAW(0, x, 1), nullptr);  // past the count
    EXPECT_EQ(h.GetIntegerByCode(0, 274, 0), 6);
    const int sw = h.FindTag(0, 305);
    EXPECT_EQ(h.GetString(0, sw), std::string("Lineshift\0", 10));  // the NUL kept
    EXPECT_EQ(std::get<std::string>(h.GetValue(0, sw, 0)), std::string("Lineshift\0", 10));
    EXPECT_DOUBLE_EQ(h.GetFloat(0, h.FindTag(0, 318), 0), -1.25);
    EXPECT_DOUBLE_EQ(std::get<double>(h.GetValue(0, h.FindTag(0, 50000), 0)), 2.5);
    EXPECT_EQ(h.GetTagLengthInBytes(0, h.FindTag(0, 40101)), 1000);
    EXPECT_EQ(h.GetIntegerByCode(0, 40102, 2), 0);

    // Written and read again by the page reader: a SHORT in a Motorola entry reads as set.
    const std::string out = Write(h);
    auto r = ReadTIFF(out, 0, false, true);
    EXPECT_EQ(r->Params.TIFF_ORIENTATION, 6);
    EXPECT_EQ(r->Params.EXIF_SOFTWARE, "Lineshift");
    EXPECT_EQ(r->Params.TIFF_IMAGEDESCRIPTION, "");
    TKXTIFFHandler back;
    ASSERT_TRUE(Read(back, out));
    EXPECT_EQ(back.GetString(0, back.FindTag(0, 40101)), std::string(1000, '\7'));
    EXPECT_EQ(back.GetIntegerByCode(0, 274, 0), 6);

    // Indexes outside the lists.
    EXPECT_EQ(h.GetTagCode(3, 0), -1);
    EXPECT_EQ(h.GetTagsCount(3), 0);
    EXPECT_EQ(h.GetTagLengthInBytes(3, 0), 0);
    EXPECT_EQ(h.GetString(0, -1), "");
    EXPECT_EQ(h.GetValueRAW(0, 999, 0), nullptr);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.GetValue(0, -1, 0)));
}

TEST(TIFFHandlerEdits, TagNamesAllEightyNine)
{
    const std::vector<std::pair<int, const char*>> names = {
        {254, "NewSubfileType"}, {255, "SubfileType"}, {256, "ImageWidth"}, {257, "ImageLength"},
        {258, "BitsPerSample"}, {259, "Compression"}, {262, "PhotometricInterpretation"}, {263, "Thresholding"},
        {264, "CellWidth"}, {265, "CellHeight"}, {266, "FillOrder"}, {269, "DocumentName"},
        {270, "ImageDescription"}, {271, "Make"}, {272, "Model"}, {273, "StripOffsets"}, {274, "Orientation"},
        {277, "SamplesPerPixel"}, {278, "RowsPerStrip"}, {279, "StripByteCounts"}, {280, "MinSampleValue"},
        {281, "MaxSampleValue"}, {282, "XResolution"}, {283, "YResolution"}, {284, "PlanarConfiguration"},
        {285, "PageName"}, {286, "XPosition"}, {287, "YPosition"}, {288, "FreeOffsets"}, {289, "FreeByteCounts"},
        {290, "GratResponseUnit"}, {291, "GrayResponseCurve"}, {292, "T4Options"}, {293, "T6Options"},
        {296, "ResolutionUnit"}, {297, "PageNumber"}, {301, "TransferFunction"}, {305, "Software"},
        {306, "DateTime"}, {315, "Artist"}, {316, "HostComputer"}, {317, "Predictor"}, {318, "WhitePoint"},
        {319, "PrimaryChromaticities"}, {320, "ColorMap"}, {321, "HalftoneHints"}, {322, "TileWidth"},
        {323, "TileLength"}, {324, "TileOffsets"}, {325, "TileByteCounts"}, {326, "BadFaxLines"},
        {327, "CleanFaxData"}, {328, "ConsecutiveBadFaxLines"}, {330, "SubIFDs"}, {332, "InkSet"},
        {333, "InkNames"}, {334, "NumberOfInks"}, {336, "DotRange"}, {337, "TargetPrinter"},
        {338, "ExtraSamples"}, {339, "SampleFormat"}, {340, "SMinSampleValue"}, {341, "SMaxSampleValue"},
        {342, "TransferRange"}, {347, "JPEGTables"}, {512, "JPEGProc"}, {513, "JPEGInterchangeFormat"},
        {514, "JPEGInterchangeFormatLength"}, {515, "JPEGRestartInterval"}, {517, "JPEGLosslessPredictors"},
        {518, "JPEGPointTransforms"}, {519, "JPEGQTables"}, {520, "JPEGDCTables"}, {521, "JPEGACTables"},
        {529, "YCbCrCoefficients"}, {530, "YCbCrSubSampling"}, {531, "YCbCrPositioning"},
        {532, "ReferenceBlackWhite"}, {700, "XMP"}, {32932, "Imaging Wang annot."}, {33432, "Copyright"},
        {33723, "IPTC info"}, {34377, "PhotoshopTags"}, {34665, "Sub EXIF"}, {34675, "ICC Color Profile"},
        {34853, "GPS IFD"}, {37398, "EP Standard"}, {40965, "Interoperability IFD"}, {50706, "DNGVersion"},
        {1000, "Unknown"}, {-1, "Unknown"}};
    ASSERT_EQ(names.size(), 91u);
    for (const auto& [code, name] : names)
        EXPECT_EQ(TKXTIFFHandler::GetTagName(code), name) << code;
    TKXTIFFHandler h;
    ASSERT_TRUE(Read(h, BuildTIFF({NamedPage(4, "x")})));
    EXPECT_EQ(h.GetTagDescription(0, h.FindTag(0, 270)), "ImageDescription");
    EXPECT_EQ(h.GetTagDescription(0, -1), "Unknown");
}

TEST(TIFFHandlerEdits, PagesInsertedDeletedAndConverted)
{
    TKXTIFFHandler h;
    ASSERT_TRUE(Read(h, BuildTIFF({NamedPage(1, "a"), NamedPage(2, "b"), NamedPage(3, "c")}, true)));
    // A 2-page Motorola file inserted at 1: its pages are converted to Intel.
    ASSERT_TRUE(Insert(h, BuildTIFF({NamedPage(4, "d"), NamedPage(5, "e")}, false), 1));
    ASSERT_EQ(h.GetPagesCount(), 5);
    EXPECT_FALSE(h.IsMotorola());
    std::string out = Write(h);
    const char* order[] = {"a", "d", "e", "b", "c"};
    for (int i = 0; i < 5; ++i) {
        auto r = ReadTIFF(out, i);
        ASSERT_FALSE(r->Aborted) << i;
        EXPECT_EQ(r->Params.TIFF_IMAGEDESCRIPTION, order[i]);
        EXPECT_EQ(r->Params.DPIX, 72);
        EXPECT_EQ(r->Bitmap.GetPixels_kx24RGB(0, 1).g, uint8_t(r->Bitmap.GetWidth()));
    }
    h.DeletePage(0);
    h.DeletePage(7);
    EXPECT_EQ(h.GetPagesCount(), 4);
    // Past the count appends; 16-bit samples of the other order are refused, nothing changed.
    TPage wide = GreyPage(2, 1, 16, 1, "\1\2\3\4");
    EXPECT_FALSE(Insert(h, BuildTIFF({wide}, false), 99));
    EXPECT_TRUE(Insert(h, BuildTIFF({wide}, true), 99));
    EXPECT_EQ(h.GetPagesCount(), 5);
    EXPECT_FALSE(Insert(h, "not a tiff at all", 0));
    EXPECT_EQ(h.GetPagesCount(), 5);
    TKXTIFFHandler empty;
    TMemoryStream m;
    EXPECT_FALSE(empty.WriteStream(&m));
    EXPECT_EQ(m.GetSize(), 0);
}

TEST(TIFFHandlerEdits, ChainsEndAtLoopsAndBadLinks)
{
    // A page linking to itself, and 2- and 3-cycles: each page is read once.
    for (int pages : {1, 2, 3}) {
        std::vector<TPage> list;
        for (int i = 0; i < pages; ++i)
            list.push_back(NamedPage(i + 1, "p"));
        std::string f = BuildTIFF(list, true);
        // The last link points back at the first IFD.
        const uint32_t first = uint32_t(uint8_t(f[4]) | uint8_t(f[5]) << 8 | uint8_t(f[6]) << 16);
        const size_t lastLink = f.size() - 4;
        Set32(f, lastLink, true, first);
        TKXTIFFHandler h;
        ASSERT_TRUE(Read(h, f));
        EXPECT_EQ(h.GetPagesCount(), pages);
        const std::string out = Write(h);
        TKXTIFFHandler back;
        ASSERT_TRUE(Read(back, out));
        EXPECT_EQ(back.GetPagesCount(), pages);
    }
}

TEST(TIFFHandlerEdits, StripBlocksFollowTheirEntries)
{
    TKXTIFFHandler h;
    ASSERT_TRUE(Read(h, BuildTIFF({NamedPage(4, "x")})));
    const int strips = h.FindTag(0, 273);
    const std::string out = Write(h);
    EXPECT_NE(out.find(std::string(8, '\4')), std::string::npos);
    h.DeleteTag(0, strips);
    const std::string without = Write(h);
    EXPECT_EQ(without.find(std::string(8, '\4')), std::string::npos);
    TKXTIFFHandler s;
    ASSERT_TRUE(Read(s, BuildTIFF({NamedPage(4, "x")})));
    s.SimpleDeleteTag(0, s.FindTag(0, 273));
    EXPECT_EQ(s.FindTag(0, 273), -1);
}

TEST(TIFFTagsReaderQueries, PagesAndSubReaders)
{
    std::string f = MakerNoteFile(true);
    std::string copy = f;
    TKXMemStream s(copy.data(), int64_t(copy.size()));
    auto page = std::make_unique<TKXTIFTagsReader>(&s, 0);
    EXPECT_EQ(page->GetPagesCount(), 1);
    EXPECT_EQ(page->GetInteger(256), 4);
    auto exif = std::make_unique<TKXTIFTagsReader>(page.get(), 34665);
    EXPECT_EQ(exif->TagLength(37500), 2 + 3 * 12 + 12);
    page.reset();  // the sub-reader outlives its parent
    EXPECT_EQ(exif->GetRawData(37500).size(), 50u);
    TKXTIFTagsReader absent(exif.get(), 34853);
    EXPECT_FALSE(absent.TagExists(1));
    s.SetPosition(0);  // the header is read at the stream's position
    TKXTIFTagsReader noPage(&s, 4);
    EXPECT_FALSE(noPage.TagExists(256));
    EXPECT_EQ(noPage.GetPagesCount(), 1);
}

TEST(TIFFHandlerEdits, LargeAndOddBlocksWrittenWholeAtEvenPositions)
{
    // Strips and values on both sides of the size the writer copies rather than refers to,
    // odd sizes among them, written after three bytes already in the stream.
    auto pattern = [](size_t N, int Seed) {
        std::string s(N, '\0');
        for (size_t i = 0; i < N; ++i)
            s[i] = char((i * 7 + size_t(Seed) * 13 + i / 251) & 0xFF);
        return s;
    };
    std::vector<TPage> pages;
    std::vector<std::string> strips, values;
    for (const int w : {4095, 4096, 4097, 9001}) {
        strips.push_back(pattern(size_t(w), w));
        values.push_back(pattern(size_t(w) + 3, w + 1));
        TPage p = GreyPage(w, 1, 8, 1, strips.back());
        p.Raw(40101, 1, values.back());
        p.Ascii(270, "odd");
        pages.push_back(p);
    }
    TKXTIFFHandler h;
    ASSERT_TRUE(Read(h, BuildTIFF(pages)));
    TMemoryStream m;
    m.WriteBuffer("abc", 3);
    ASSERT_TRUE(h.WriteStream(&m));
    // Positions count from the stream's start, so the file reads back from where it begins.
    const std::string out(static_cast<const char*>(m.Memory()), size_t(m.GetSize()));
    m.SetPosition(3);
    TKXTIFFHandler back;
    ASSERT_TRUE(back.ReadStream(&m));
    ASSERT_EQ(back.GetPagesCount(), 4);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const int64_t at = back.GetIntegerByCode(k, 273, 0);
        EXPECT_EQ(at % 2, 0);
        EXPECT_EQ(back.GetIntegerByCode(k, 279, 0), int64_t(strips[size_t(k)].size()));
        EXPECT_EQ(out.substr(size_t(at), strips[size_t(k)].size()), strips[size_t(k)]);
        const int tag = back.FindTag(k, 40101);
        ASSERT_GE(tag, 0);
        EXPECT_EQ(back.GetString(k, tag), values[size_t(k)]);
        EXPECT_EQ(back.GetString(k, back.FindTag(k, 270)), std::string("odd\0", 4));
    }
    TMemoryStream again;
    again.WriteBuffer("abc", 3);
    ASSERT_TRUE(back.WriteStream(&again));
    EXPECT_EQ(std::string(static_cast<const char*>(again.Memory()), size_t(again.GetSize())), out);
}
