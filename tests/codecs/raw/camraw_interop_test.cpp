// Camera files checked by other programs: the TIFF containers by the libtiff tools, the CIFF
// heaps in both byte orders by the generator's own heap reader (EXIF fields, maker-note tags)
// and their embedded JPEGs by djpeg.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "codecs/ioparams.h"
#include "codecs/lebytes.h"
#include "codecs/raw/camraw.h"
#include "codecs/raw/camraw_support.h"
#include "core/bitmap.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace kxrawtest;

namespace {

struct TJpegRecord {
    int64_t Pos = 0, Length = 0;
    int Width = 0, Height = 0;
};

// The generator's reading of a heap: key=value lines.
struct TCiffSummary {
    std::map<std::string, std::string> Fields;
    std::vector<std::string> Notes;
    std::vector<TJpegRecord> Jpegs;
};

TCiffSummary Summary(const std::string& Path)
{
    TCiffSummary r;
    std::string Out;
    EXPECT_EQ(RunGenerator("ciff " + Path, &Out), 0);
    std::istringstream In(Out);
    std::string Line;
    while (std::getline(In, Line)) {
        const size_t Eq = Line.find('=');
        const std::string Key = Line.substr(0, Eq), Value = Line.substr(Eq + 1);
        if (Key == "note")
            r.Notes.push_back(Value);
        else if (Key == "jpeg") {
            TJpegRecord j;
            std::sscanf(Value.c_str(), "%ld,%ld,%d,%d", &j.Pos, &j.Length, &j.Width, &j.Height);
            r.Jpegs.push_back(j);
        } else
            r.Fields[Key] = Value;
    }
    return r;
}

// djpeg's decode of the JPEG of a record, compared with an image of ours.
void ExpectDjpeg(const std::string& File, const TJpegRecord& J, TKXBitmap& B)
{
    kxtest::TempDir Dir;
    const std::string All = kxtest::ReadFileBytes(File);
    kxtest::WriteFileBytes(Dir.file("e.jpg"), All.substr(size_t(J.Pos), size_t(J.Length)));
    ASSERT_EQ(kxtest::RunCommand("djpeg -ppm -outfile " + Dir.file("e.ppm") + " " + Dir.file("e.jpg")), 0);
    const std::string Ppm = kxtest::ReadFileBytes(Dir.file("e.ppm"));
    int W = 0, H = 0, Max = 0, Skip = 0;
    ASSERT_EQ(std::sscanf(Ppm.c_str(), "P6 %d %d %d%n", &W, &H, &Max, &Skip), 3);
    ASSERT_EQ(B.GetWidth(), W);
    ASSERT_EQ(B.GetHeight(), H);
    const uint8_t* Px = reinterpret_cast<const uint8_t*>(Ppm.data()) + Skip + 1;
    int Bad = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint8_t* o = B.GetScanLine(y) + x * 3;
            const uint8_t* e = Px + (size_t(y) * W + x) * 3;
            Bad += !(o[2] == e[0] && o[1] == e[1] && o[0] == e[2]);
        }
    EXPECT_EQ(Bad, 0);
}

TEST(CamRawCiffInterop, ExifFieldsMakerNoteAndThumbnail)
{
    for (const char* Order : {"II", "MM"}) {
        SCOPED_TRACE(Order);
        const std::string File = FixturePath(std::string("ciff_exif_") + Order);
        const TCiffSummary Want = Summary(File);
        ASSERT_EQ(Want.Jpegs.size(), 4u);
        TFileStream f(File, fmOpenRead);
        TIOParamsVals Params;
        EXPECT_TRUE(Kxraw::KXCRWGetCIFFAsExif(&f, Params));
        EXPECT_EQ(Params.EXIF_MAKE, Want.Fields.at("make"));
        EXPECT_EQ(Params.EXIF_MODEL, Want.Fields.at("model"));
        EXPECT_EQ(Params.EXIF_IMAGEDESCRIPTION, Want.Fields.at("description"));
        EXPECT_EQ(Params.EXIF_SOFTWARE, Want.Fields.at("software"));
        EXPECT_EQ(std::to_string(Params.EXIF_EXIFIMAGEWIDTH) + "x" + std::to_string(Params.EXIF_EXIFIMAGEHEIGHT),
                  Want.Fields.at("size"));

        // The maker-note block: count, 12-byte entries, their data in the same order.
        TMemoryStream* Tags = Params.EXIF_TAGS.GetStream();
        const uint8_t* m = static_cast<const uint8_t*>(Tags->Memory());
        ASSERT_GE(Tags->GetSize(), 2);
        ASSERT_EQ(Kxle::U16(m), Want.Notes.size());
        EXPECT_EQ(Params.EXIF_TAGS.GetTagsCount(), 2);
        for (size_t i = 0; i < Want.Notes.size(); i++) {
            int Tag = 0, Count = 0;
            char Hex[4096] = {};
            ASSERT_EQ(std::sscanf(Want.Notes[i].c_str(), "%d,%d,%4095s", &Tag, &Count, Hex), 3);
            const uint8_t* e = m + 2 + 12 * i;
            EXPECT_EQ(Kxle::U16(e), Tag);
            EXPECT_EQ(Kxle::U16(e + 2), 3);
            EXPECT_EQ(int(Kxle::U32(e + 4)), Count);
            const uint32_t At = Kxle::U32(e + 8);
            ASSERT_LE(At + 2 * Count, uint64_t(Tags->GetSize()));
            std::string Data;
            for (int k = 0; k < 2 * Count; k++) {
                char b[3];
                std::snprintf(b, sizeof b, "%02x", m[At + k]);
                Data += b;
            }
            EXPECT_EQ(Data, Hex);
        }
        EXPECT_EQ(Kxle::U16(m + 2), 4);
        EXPECT_EQ(Kxle::U32(m + 6), 42u);
        // Read back through the handler's queries: the shot record (tag 4) of 42 values
        // 100 .. 141 and the camera settings (tag 1) of 10 values 1 .. 10, their bytes as
        // the heap stores them (so swapped in a big-endian heap).
        const auto Stored = [&](int v) { return std::string(Order) == "II" ? v : ((v & 0xFF) << 8 | v >> 8); };
        EXPECT_EQ(Params.EXIF_TAGS.TagLength(4), 42);
        EXPECT_EQ(Params.EXIF_TAGS.TagLength(1), 10);
        EXPECT_EQ(Params.EXIF_TAGS.GetInteger(4), 26);  // a single-value read gives the entry's field: the data position
        EXPECT_EQ(Params.EXIF_TAGS.GetIntegerIndexed(4, 0), Stored(100));
        EXPECT_EQ(Params.EXIF_TAGS.GetIntegerIndexed(4, 41), Stored(141));
        EXPECT_EQ(Params.EXIF_TAGS.GetIntegerIndexed(1, 0), Stored(1));
        EXPECT_EQ(Params.EXIF_TAGS.GetIntegerIndexed(1, 9), Stored(10));
        EXPECT_FALSE(Params.EXIF_TAGS.TagExists(2));

        // The smallest JPEG (160 x 120); 100 x 200 is smaller in one dimension only.
        ASSERT_TRUE(Params.EXIF_THUMBNAIL);
        ExpectDjpeg(File, Want.Jpegs[1], *Params.EXIF_THUMBNAIL);

        // The largest (640 x 480); 800 x 400 is larger in one dimension only.
        TKXBitmap Big;
        f.SetPosition(0);
        EXPECT_TRUE(Kxraw::KXCRWGetJpeg(&Big, &f));
        ExpectDjpeg(File, Want.Jpegs[0], Big);

        // The camera reader's thumbnail mode takes the heap's thumbnail.
        TIOParamsVals Raw;
        Raw.SetRAW_GetExifThumbnail(true);
        TKXBitmap Thumb;
        f.SetPosition(0);
        const TPreview p = Preview(&f, Raw, true, &Thumb);
        EXPECT_FALSE(p.Aborted);
        ExpectDjpeg(File, Want.Jpegs[1], Thumb);
    }
}

TEST(CamRawCiffInterop, HeapWithoutJpegs)
{
    for (const char* Order : {"II", "MM"}) {
        const std::string File = FixturePath(std::string("ciff_exif_nojpeg_") + Order);
        TFileStream f(File, fmOpenRead);
        TIOParamsVals Params;
        EXPECT_TRUE(Kxraw::KXCRWGetCIFFAsExif(&f, Params));
        ASSERT_TRUE(Params.EXIF_THUMBNAIL);
        EXPECT_TRUE(Params.EXIF_THUMBNAIL->IsEmpty());
        EXPECT_EQ(Params.EXIF_MODEL, "Canon PowerShot A5 Zoom");
        TKXBitmap B(3, 3, kx24RGB);
        f.SetPosition(0);
        EXPECT_FALSE(Kxraw::KXCRWGetJpeg(&B, &f));
        EXPECT_EQ(B.GetWidth(), 3);
    }
    // Not a heap: nothing happens.
    kxtest::TBytesStream Tiff(std::string("II*\0\x08\0\0\0", 8) + std::string(64, '\0'));
    TIOParamsVals Params;
    EXPECT_FALSE(Kxraw::KXCRWGetCIFFAsExif(&Tiff, Params));
    EXPECT_FALSE(Params.EXIF_THUMBNAIL);
}

// tiffinfo reads every TIFF container's IFDs (without decoding the camera data) and
// tiffdump shows the make and model that identification turned into the state's.
TEST(CamRawTiffInterop, LibtiffToolsReadTheContainers)
{
    int Checked = 0;
    for (const TFixture& f : Fixtures("built")) {
        const std::string Path = FixturePath(f.Name);
        const std::string Head = kxtest::ReadFileBytes(Path).substr(0, 4);
        if (Head != std::string("II*\0", 4) && Head != std::string("MM\0*", 4))
            continue;
        SCOPED_TRACE(f.Name);
        Checked++;
        std::string Out;
        EXPECT_EQ(kxtest::RunCommand("tiffinfo " + Path + " 2>&1", &Out), 0) << Out;
        EXPECT_EQ(Out.find("Error"), std::string::npos) << Out;
        ASSERT_EQ(kxtest::RunCommand("tiffdump " + Path, &Out), 0);
        Kxraw::TCameraRAWState S;
        ASSERT_EQ(Identify(Path, S), 0);
        const size_t Make = Out.find("Make (271) ASCII (2)"), Model = Out.find("Model (272) ASCII (2)");
        ASSERT_NE(Make, std::string::npos);
        ASSERT_NE(Model, std::string::npos);
        const std::string MakeLine = Out.substr(Make, Out.find('\n', Make) - Make);
        const std::string ModelLine = Out.substr(Model, Out.find('\n', Model) - Model);
        EXPECT_NE(MakeLine.find(S.Make), std::string::npos) << MakeLine;
        // Renamed DC models keep their number.
        EXPECT_NE(ModelLine.find(std::string(S.Model).substr(std::string(S.Model).size() - 2)), std::string::npos)
            << ModelLine;
    }
    EXPECT_GE(Checked, 20);
}

}  // namespace
