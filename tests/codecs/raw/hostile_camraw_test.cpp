// Camera RAW on malformed input: every prefix of every fixture through identification, the
// preview and the CIFF routines; cyclic IFDs and heaps, absurd counts, indexes and sizes.
#include <gtest/gtest.h>

#include <algorithm>

#include "codecs/ioparams.h"
#include "codecs/raw/camraw.h"
#include "codecs/raw/camraw_support.h"
#include "core/bitmap.h"
#include "core/coredefs.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace kxrawtest;

namespace {

// The prefix lengths tried: every length of the first bytes, where the containers' headers
// lie, then a spread over the rest.
std::vector<int64_t> PrefixLengths(int64_t Size)
{
    std::vector<int64_t> r;
    const int64_t Dense = std::min<int64_t>(Size, 320);
    for (int64_t n = 0; n <= Dense; n++)
        r.push_back(n);
    for (int64_t n = Dense + 1; n < Size; n += std::max<int64_t>(97, (Size - Dense) / 40))
        r.push_back(n);
    r.push_back(Size);
    return r;
}

// A stream over the first Length bytes of a file, without copying it.
class TPrefixStream : public TStream {
public:
    TPrefixStream(const std::string& Bytes, int64_t Length) : FBytes(Bytes), FLength(Length) {}
    int64_t Read(void* Buffer, int64_t Count) override
    {
        Count = std::max<int64_t>(0, std::min(Count, FLength - FPos));
        if (Count)
            std::memcpy(Buffer, FBytes.data() + FPos, size_t(Count));
        FPos += Count;
        return Count;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        FPos = std::max<int64_t>(0, (Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : FLength) + Offset);
        return FPos;
    }
    int64_t GetSize() override { return FLength; }

private:
    const std::string& FBytes;
    int64_t FLength, FPos = 0;
};

void RunAll(TStream& s)
{
    s.SetPosition(0);
    Kxraw::KXRAWTryStream(&s);
    TIOParamsVals Params;
    Preview(&s, Params);
    // Thumbnail mode, which decodes the whole image when there is no thumbnail: the
    // decoders' documented exceptions may leave it.
    TIOParamsVals Thumb;
    Thumb.SetRAW_GetExifThumbnail(true);
    TKXBitmap B;
    try {
        Preview(&s, Thumb, true, &B);
    } catch (const std::exception&) {
    }
    EXPECT_TRUE(Thumb.RAW_GETEXIFTHUMBNAIL);
    s.SetPosition(0);
    TIOParamsVals Exif;
    Kxraw::KXCRWGetCIFFAsExif(&s, Exif);
    s.SetPosition(0);
    TKXBitmap J;
    Kxraw::KXCRWGetJpeg(&J, &s);
}

// Full decodes stay small: larger cameras stop before allocating.
struct TPixelLimit {
    int64_t Old = kxgMaxImagePixels;
    explicit TPixelLimit(int64_t Limit) { kxgMaxImagePixels = Limit; }
    ~TPixelLimit() { kxgMaxImagePixels = Old; }
};

TEST(CamRawHostile, EveryPrefixOfEveryFixture)
{
    TPixelLimit Limit(1 << 16);
    const auto All = Fixtures();
    ASSERT_GT(All.size(), 100u);
    for (const TFixture& f : All) {
        SCOPED_TRACE(f.Name);
        std::string Bytes = kxtest::ReadFileBytes(FixturePath(f.Name));
        // The sparse dumps are zeros past their heads: their prefixes are the head's.
        if (Bytes.size() > (1u << 20))
            Bytes.resize(4096);
        for (const int64_t n : PrefixLengths(int64_t(Bytes.size()))) {
            TPrefixStream s(Bytes, n);
            RunAll(s);
        }
    }
}

// The rows of a picture that hold anything but black.
int64_t RowsHoldingColour(TKXBitmap& B)
{
    int64_t n = 0;
    const int64_t bytes = int64_t(B.GetWidth()) * B.GetBitCount() / 8;
    for (int y = 0; y < B.GetHeight(); ++y) {
        const uint8_t* p = B.GetScanLine(y);
        n += std::any_of(p, p + bytes, [](uint8_t v) { return v != 0; });
    }
    return n;
}

// Files with sensor data cut in half: a file that is still recognised decodes to its full
// size with the missing part black and the abort flag set, and tells the rows the sensor
// data before the cut reached (none where they reached none: the Kodak DCS620X's four rows,
// and the Huffman-coded D100, which lost its tone curve to the cut, come out black); one
// that is not recognised (its directory was at the end),
// or one cut where its sensor data begins, only sets the flag: a picture far larger than
// the data left is refused before anything is allocated.
TEST(CamRawHostile, SensorDataCutInHalf)
{
    const auto All = DecodeFixtures();
    ASSERT_GE(All.size(), 30u);
    int Decoded = 0, NoData = 0, NoRow = 0;
    for (const TDecodeFixture& f : All) {
        SCOPED_TRACE(f.Name);
        const std::string Bytes = kxtest::ReadFileBytes(DecodePath(f.Name));
        // One byte over half: half of the larger DC20 file is a whole smaller one.
        TPrefixStream s(Bytes, int64_t(Bytes.size()) / 2 + 1);
        const bool Known = Kxraw::KXRAWTryStream(&s);
        Kxraw::TCameraRAWState S;
        S.Stream = &s;
        S.ClearDecoders();
        ASSERT_EQ(Kxraw::identify(S) == 0, Known);
        S.Stream = nullptr;
        s.SetPosition(0);
        TIOParamsVals Params;
        TKXBitmap B;
        const TPreview p = Preview(&s, Params, true, &B);
        EXPECT_TRUE(p.Aborted);
        // The DC50's sensor data begin in the second half.
        const bool DataGone = f.Name == "decode_kodak_dc50_radc";
        if (!Known || DataGone) {
            NoData += Known;
            EXPECT_TRUE(B.IsEmpty());
            continue;
        }
        Decoded++;
        const TSize Want = f.TurnedRows ? TSize{f.TurnedCols, f.TurnedRows} : ExpectedSize(S, false);
        EXPECT_EQ(B.GetWidth(), Want.W);
        EXPECT_EQ(B.GetHeight(), Want.H);
        EXPECT_EQ(p.Rows, RowsHoldingColour(B));
        NoRow += p.Rows == 0;
        EXPECT_EQ(p.Rows == 0, f.Name == "decode_nikon_d100_huffman" || f.Name == "decode_kodak_dcs620x_cmy");
    }
    EXPECT_GE(Decoded, 15);
    EXPECT_EQ(NoData, 1);
    EXPECT_EQ(NoRow, 2);
}

TEST(CamRawHostile, MalformedContainersAreSafe)
{
    TPixelLimit Limit(1 << 16);
    for (const TFixture& f : Fixtures("hostile")) {
        SCOPED_TRACE(f.Name);
        TFileStream s(FixturePath(f.Name), fmOpenRead);
        RunAll(s);
        Kxraw::TCameraRAWState S;
        Identify(FixturePath(f.Name), S);
        EXPECT_EQ(S.Make[63], 0);
        EXPECT_EQ(S.Model[63], 0);
    }
    // A camera of 65535 x 65535: recognised, previewed, but never allocated.
    TIOParamsVals Params;
    const TPreview p = PreviewFile(FixturePath("sinar_65535x65535"), Params, true);
    EXPECT_TRUE(p.Aborted);
    EXPECT_TRUE(p.BitmapUntouched);
}

}  // namespace
