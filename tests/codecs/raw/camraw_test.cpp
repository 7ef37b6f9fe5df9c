// Camera RAW: identification of every built rule and container on generated fixtures, the
// unsupported rules, the preview parameters, the complementary matrix, detection, and the
// output stage against a numpy evaluation of its formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "codecs/formats.h"
#include "codecs/ioparams.h"
#include "codecs/raw/camraw.h"
#include "codecs/raw/camraw_support.h"
#include "codecs/raw/rawidentify.h"
#include "codecs/raw/rawloaders.h"
#include "codecs/raw/rawmatrix.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace kxrawtest;

namespace {

TEST(CamRawIdentify, EveryBuiltFixturePreviewsAsItsRow)
{
    const auto Built = Fixtures("built");
    ASSERT_GT(Built.size(), 30u);
    for (const TFixture& f : Built) {
        SCOPED_TRACE(f.Name);
        TIOParamsVals Params;
        Params.DPIX = 17;
        Params.SetColorMap(std::vector<TRGB>(4).data(), 4);
        const TPreview p = PreviewFile(FixturePath(f.Name), Params);
        EXPECT_FALSE(p.Aborted);
        EXPECT_EQ(Params.RAW_CAMERA, f.Camera);
        EXPECT_EQ(Params.WIDTH, f.Width);
        EXPECT_EQ(Params.HEIGHT, f.Height);
        EXPECT_EQ(Params.DPIX, gDefaultDPIX);
        EXPECT_EQ(Params.DPIY, gDefaultDPIY);
        EXPECT_EQ(Params.COLORMAPCOUNT, 0);
        EXPECT_TRUE(p.BitmapUntouched);
        EXPECT_EQ(p.LastPercent, 100);
        std::unique_ptr<TFileStream> s = std::make_unique<TFileStream>(FixturePath(f.Name), fmOpenRead);
        s->SetPosition(5);
        EXPECT_TRUE(Kxraw::KXRAWTryStream(s.get()));
        EXPECT_EQ(s->GetPosition(), 5);
    }
}

TEST(CamRawIdentify, UnsupportedRulesLeaveEverythingAlone)
{
    const auto Unsupported = Fixtures("unsupported");
    ASSERT_GT(Unsupported.size(), 80u);
    for (const TFixture& f : Unsupported) {
        SCOPED_TRACE(f.Name);
        TIOParamsVals Params;
        Params.RAW_CAMERA = "before";
        Params.WIDTH = 7;
        const TPreview p = PreviewFile(FixturePath(f.Name), Params);
        EXPECT_TRUE(p.Aborted);
        EXPECT_EQ(Params.RAW_CAMERA, "before");
        EXPECT_EQ(Params.WIDTH, 7);
        EXPECT_TRUE(p.BitmapUntouched);
        TFileStream s(FixturePath(f.Name), fmOpenRead);
        EXPECT_FALSE(Kxraw::KXRAWTryStream(&s));
    }
}

// The state of a few rows field by field.
TEST(CamRawIdentify, StatesEqualTheirRows)
{
    Kxraw::TCameraRAWState S;
    ASSERT_EQ(Identify(FixturePath("nikon_e950_by_size"), S), 0);
    EXPECT_EQ(S.Filters, 0x4B4B4B4Bu);
    EXPECT_EQ(S.Colors, 4);
    EXPECT_EQ(S.LoadRaw, Kxraw::lrNikonE950);
    EXPECT_FLOAT_EQ(S.PreMul[0], 1.18193f);
    EXPECT_FLOAT_EQ(S.PreMul[1], 1.0f);
    EXPECT_FLOAT_EQ(S.PreMul[3], 1.17250f);
    EXPECT_EQ(S.UseCoeff, 1);
    EXPECT_FLOAT_EQ(S.Coeff[0][0], -1.936280f);
    EXPECT_FLOAT_EQ(S.Coeff[2][3], -1.818705f);

    for (const auto& [Name, Offset, RawWidth] :
         {std::tuple{"kodak_dc20_62464_bytes", 257, 256}, std::tuple{"kodak_dc20_124928_bytes", 513, 512}}) {
        Kxraw::TCameraRAWState K;
        ASSERT_EQ(Identify(FixturePath(Name), K), 0);
        EXPECT_EQ(K.DataOffset, Offset);
        EXPECT_EQ(K.RawWidth, RawWidth);
        EXPECT_EQ(K.Filters, 0x8D8D8D8Du);
        EXPECT_EQ(K.LoadRaw, Kxraw::lrKodakEasy);
        EXPECT_FLOAT_EQ(K.PreMul[1], 1.179f);
        // The DC20 matrix with weight 0.5.
        EXPECT_FLOAT_EQ(K.Coeff[0][0], 0.5f * 2.25f + 0.5f);
        EXPECT_FLOAT_EQ(K.Coeff[1][1], 0.5f * 0.75f + 0.25f);
    }

    Kxraw::TCameraRAWState D;
    ASSERT_EQ(Identify(FixturePath("nikon_d100_packed_34713_widens"), D), 0);
    EXPECT_STREQ(D.Make, "NIKON");
    EXPECT_STREQ(D.Model, "D100");
    EXPECT_FLOAT_EQ(D.CameraRed, 2.0f);
    EXPECT_FLOAT_EQ(D.CameraBlue, 1.5f);
    EXPECT_EQ(D.LoadRaw, Kxraw::lrNikon);
    EXPECT_EQ(D.Width, 3037);
    EXPECT_EQ(D.RawWidth, 3040);
    EXPECT_EQ(D.RGBMax, 15632);
    Kxraw::TCameraRAWState H;
    ASSERT_EQ(Identify(FixturePath("nikon_d100_huffman_34713_keeps_width"), H), 0);
    EXPECT_EQ(H.LoadRaw, Kxraw::lrNikonCompressed);
    EXPECT_EQ(H.RawWidth, 3034);

    Kxraw::TCameraRAWState X;
    ASSERT_EQ(Identify(FixturePath("nikon_d1x_ymag2"), X), 0);
    EXPECT_EQ(X.YMag, 2);
    EXPECT_EQ(X.Filters, 0x16161616u);

    Kxraw::TCameraRAWState C;
    ASSERT_EQ(Identify(FixturePath("canon_eos1ds_mark2_cr2"), C), 0);
    EXPECT_EQ(C.LoadRaw, Kxraw::lrLosslessJpeg);
    EXPECT_EQ(C.TopMargin, 13);
    EXPECT_EQ(C.LeftMargin, 98);
    EXPECT_EQ(C.RGBMax, 0x3A00);
    EXPECT_FLOAT_EQ(C.PreMul[2], 1.848f);

    Kxraw::TCameraRAWState U;
    ASSERT_EQ(Identify(FixturePath("canon_unknown_eos999_defaults"), U), 0);
    EXPECT_EQ(U.Filters, 0x61616161u);
    EXPECT_EQ(U.LoadRaw, Kxraw::lrLosslessJpeg);
    EXPECT_FLOAT_EQ(U.PreMul[0], 1.0f);

    Kxraw::TCameraRAWState K;
    ASSERT_EQ(Identify(FixturePath("kodak_dcs620x_cmy"), K), 0);
    EXPECT_EQ(K.IsCMY, 1);
    EXPECT_EQ(K.Black, 740);
    EXPECT_EQ(K.LoadRaw, Kxraw::lrKodakCompressed);
    Kxraw::TCameraRAWState M;
    ASSERT_EQ(Identify(FixturePath("kodak_dcs660m_mono"), M), 0);
    EXPECT_EQ(M.Colors, 1);
    EXPECT_EQ(M.Filters, 0u);
    EXPECT_EQ(M.Black, 855);
    EXPECT_EQ(M.LoadRaw, Kxraw::lrKodakEasy);

    Kxraw::TCameraRAWState Sony;
    ASSERT_EQ(Identify(FixturePath("sony_dsc_f828"), Sony), 0);
    EXPECT_EQ(Sony.LoadRaw, Kxraw::lrSony);
    EXPECT_EQ(Sony.RawWidth, 3360);
    EXPECT_FLOAT_EQ(Sony.Coeff[0][0], 1.321918f);

    Kxraw::TCameraRAWState Sig;
    ASSERT_EQ(Identify(FixturePath("sigma_sd10_foveon_763x2304"), Sig), 0);
    EXPECT_EQ(Sig.YMag, 2);
    EXPECT_EQ(Sig.IsFoveon, 1);
    EXPECT_EQ(Sig.Filters, 0u);
    EXPECT_EQ(Sig.TopMargin, 2);
    EXPECT_EQ(Sig.LeftMargin, 17);
    EXPECT_FLOAT_EQ(Sig.PreMul[0], 1.179f * 2.07f);
    EXPECT_FLOAT_EQ(Sig.PreMul[2], 0.713f * 2.3f);
    // The Foveon matrix scaled by PreMul row by row.
    EXPECT_FLOAT_EQ(Sig.Coeff[0][0], 2.0343955f * Sig.PreMul[0]);
    EXPECT_FLOAT_EQ(Sig.Coeff[2][2], 1.1617814f * Sig.PreMul[2]);

    Kxraw::TCameraRAWState P;
    ASSERT_EQ(Identify(FixturePath("phase_one_2060_lightphase"), P), 0);
    EXPECT_STREQ(P.Model, "LightPhase");
    EXPECT_EQ(P.Filters, 0x94949494u);
    EXPECT_EQ(P.RGBMax, 0xFFFF);

    Kxraw::TCameraRAWState F;
    ASSERT_EQ(Identify(FixturePath("fuji_f700"), F), 0);
    EXPECT_EQ(F.LoadRaw, Kxraw::lrFujiF700);
    EXPECT_EQ(F.DataOffset, 4096);
    Kxraw::TCameraRAWState F2;
    ASSERT_EQ(Identify(FixturePath("fuji_s2pro"), F2), 0);
    EXPECT_EQ(F2.Black, 512);

    Kxraw::TCameraRAWState KD;
    ASSERT_EQ(Identify(FixturePath("konica_kd400z_exif_jpeg"), KD), 0);
    EXPECT_EQ(KD.DataOffset, 4034);
    EXPECT_EQ(KD.LoadRaw, Kxraw::lrBeLow10);
    EXPECT_EQ(KD.Order, 0x4D4D);
    EXPECT_FLOAT_EQ(KD.CameraRed, 0.0f);

    Kxraw::TCameraRAWState Sin;
    ASSERT_EQ(Identify(FixturePath("sinar_8bps_3072x2048"), Sin), 0);
    EXPECT_EQ(Sin.LoadRaw, Kxraw::lrBe16);
    EXPECT_EQ(Sin.DataOffset, 68);
}

TEST(CamRawIdentify, CiffBalanceAndWhiteSamples)
{
    Kxraw::TCameraRAWState S;
    ASSERT_EQ(Identify(FixturePath("canon_powershot_600_ciff"), S), 0);
    EXPECT_EQ(S.LoadRaw, Kxraw::lrCanon600);
    EXPECT_EQ(S.Filters, 0xE1E4E1E4u);
    EXPECT_FLOAT_EQ(S.CameraRed, 1.5f);
    EXPECT_FLOAT_EQ(S.CameraBlue, 1.2f);
    EXPECT_FLOAT_EQ(S.PreMul[0], 1.137f);
    EXPECT_FLOAT_EQ(S.PreMul[1], 1.257f);
    EXPECT_EQ(S.UseCoeff, 1);  // the complementary matrix of a four-colour camera

    Kxraw::TCameraRAWState A;
    ASSERT_EQ(Identify(FixturePath("canon_a5_zoom_ciff_w0"), A), 0);
    EXPECT_EQ(A.RawWidth, 992);
    EXPECT_FLOAT_EQ(A.CameraRed, -1.0f);

    Kxraw::TCameraRAWState W;
    ASSERT_EQ(Identify(FixturePath("canon_3152_white_sample_ciff"), W), 0);
    EXPECT_EQ(W.LoadRaw, Kxraw::lrCanonCompressed);
    EXPECT_EQ(W.TopMargin, 12);
    EXPECT_EQ(W.LeftMargin, 64);
    EXPECT_EQ(W.RGBMax, 16000);
    EXPECT_FLOAT_EQ(W.PreMul[0], 2.242f);
    EXPECT_FLOAT_EQ(W.CameraRed, 2.0f);
    EXPECT_FLOAT_EQ(W.CameraBlue, 1.6f);
    std::istringstream Whites(kxtest::ReadFileBytes(FixtureDir() + "white_samples.txt"));
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            int v = 0;
            Whites >> v;
            EXPECT_EQ(W.White[r][c], v) << r << "," << c;
        }

    Kxraw::TCameraRAWState K;
    ASSERT_EQ(Identify(FixturePath("canon_3152_kiss_ciff_mm"), K), 0);
    EXPECT_FLOAT_EQ(K.PreMul[0], 1.882f);
    EXPECT_FLOAT_EQ(K.PreMul[2], 1.094f);
}

TEST(CamRawIdentify, FourColorOptionAndScales)
{
    for (const auto& [In, Out] : {std::pair{0x94949494u, 0xB4B4B4B4u}, std::pair{0x61616161u, 0xE1E1E1E1u},
                                  std::pair{0x16161616u, 0x1E1E1E1Eu}, std::pair{0x49494949u, 0x4B4B4B4Bu}})
        EXPECT_EQ(Kxraw::FourColorFilters(In), Out);

    Kxraw::TCameraRAWState S;
    S.FourColorRGB = 1;
    ASSERT_EQ(Identify(FixturePath("nikon_d100_packed_34713_widens"), S), 0);
    EXPECT_EQ(S.Colors, 4);
    EXPECT_EQ(S.Filters, 0xE1E1E1E1u);
    EXPECT_FLOAT_EQ(S.PreMul[3], S.PreMul[1]);

    // RedScale doubles the red row of a matrix, BlueScale scales the blue one.
    Kxraw::TCameraRAWState One, Two;
    Two.RedScale = 2;
    Two.BlueScale = 0.5f;
    ASSERT_EQ(Identify(FixturePath("nikon_e950_by_size"), One), 0);
    ASSERT_EQ(Identify(FixturePath("nikon_e950_by_size"), Two), 0);
    for (int c = 0; c < 4; c++) {
        EXPECT_FLOAT_EQ(Two.Coeff[0][c], 2 * One.Coeff[0][c]);
        EXPECT_FLOAT_EQ(Two.Coeff[1][c], One.Coeff[1][c]);
        EXPECT_FLOAT_EQ(Two.Coeff[2][c], 0.5f * One.Coeff[2][c]);
    }
}

TEST(CamRawIdentify, ComplementaryMatrixMatchesNumpy)
{
    std::string Out;
    ASSERT_EQ(RunGenerator("cmy", &Out), 0);
    std::istringstream In(Out);
    Kxraw::TCameraRAWState S;
    Kxraw::cmy_coeff(S);
    EXPECT_EQ(S.UseCoeff, 1);
    for (int r = 0; r < 3; r++) {
        double Sum = 0;
        for (int c = 0; c < 4; c++) {
            double v = 0;
            In >> v;
            EXPECT_NEAR(S.Coeff[r][c], v, 1e-6) << r << "," << c;
            Sum += S.Coeff[r][c];
        }
        EXPECT_NEAR(Sum, 1.0, 1e-6);
    }
}

TEST(CamRawDetect, ByNameAndContent)
{
    kxtest::TempDir Dir;
    const std::string D100 = kxtest::ReadFileBytes(FixturePath("nikon_d100_packed_34713_widens"));
    const std::string Dng = kxtest::ReadFileBytes(FixturePath("dng_built_rule"));
    const std::string Adobe = kxtest::ReadFileBytes(FixturePath("dng_adobe_converter"));
    struct {
        std::string Name, Bytes;
        int Id;
    } Cases[] = {{"x.nef", D100, ioRAW}, {"x.tif", D100, ioTIFF},  {"y.dng", Dng, ioRAW},
                 {"y.tif", Dng, ioRAW},  {"z.dng", Adobe, 0},      {"z.tif", Adobe, 0}};
    for (const auto& c : Cases) {
        kxtest::WriteFileBytes(Dir.file(c.Name), c.Bytes);
        EXPECT_EQ(Kestrixio::FindFileFormat(Dir.file(c.Name), false), c.Id) << c.Name;
    }
    // A headerless camera dump is found by the last test only.
    TFileStream E950(FixturePath("nikon_e950_by_size"), fmOpenRead);
    EXPECT_EQ(Kestrixio::FindStreamFormat(&E950), ioRAW);
}

TEST(CamRawDetect, OtherFilesAreNotCameraFiles)
{
    TKXBitmap Tiny(4, 4, kx24RGB);
    std::string Png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, '\0');
    std::string Jpeg = std::string("\xff\xd8\xff\xe0\x00\x10JFIF\0", 11) + std::string(300, '\x11');
    std::mt19937 Gen(5);
    std::string Random(100000, '\0');
    for (char& c : Random)
        c = static_cast<char>(Gen());
    for (const std::string& Bytes : {Png, Jpeg, Random}) {
        kxtest::TBytesStream s(Bytes);
        s.SetPosition(3);
        EXPECT_FALSE(Kxraw::KXRAWTryStream(&s));
        EXPECT_EQ(s.GetPosition(), 3);
    }
}

// A stream of seeded random bytes made as they are read, counting what is read.
class TRandomStream : public TStream {
public:
    TRandomStream(int64_t Size, const std::string& Head) : FSize(Size), FHead(Head) {}
    int64_t Read(void* Buffer, int64_t Count) override
    {
        Count = std::max<int64_t>(0, std::min(Count, FSize - FPos));
        auto* p = static_cast<uint8_t*>(Buffer);
        for (int64_t i = 0; i < Count; i++) {
            const int64_t at = FPos + i;
            p[i] = at < int64_t(FHead.size()) ? uint8_t(FHead[size_t(at)])
                                              : uint8_t((uint64_t(at) * 2654435761u + 12345u) >> 13);
        }
        FPos += Count;
        Read_ += Count;
        return Count;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        FPos = (Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : FSize) + Offset;
        return FPos;
    }
    int64_t GetSize() override { return FSize; }
    int64_t Read_ = 0;

private:
    int64_t FSize, FPos = 0;
    std::string FHead;
};

TEST(CamRawDetect, ReadsLittleOfHugeOrJunkStreams)
{
    TRandomStream Big(200LL << 20, "");
    EXPECT_FALSE(Kxraw::KXRAWTryStream(&Big));
    EXPECT_LE(Big.Read_, 1 << 20);
    const std::string Junk = kxtest::ReadFileBytes(FixturePath("tiff_junk_ifds"));
    TRandomStream J(200LL << 20, Junk);
    Kxraw::KXRAWTryStream(&J);
    EXPECT_LE(J.Read_, 1 << 20);
}

// The output stage on prepared states equals the numpy evaluation exactly.
TEST(CamRawOutput, MatchesNumpyEvaluation)
{
    kxtest::TempDir Dir;
    const char* Cases[] = {"uniform", "ramp", "fuji", "black", "ymag2", "trim0", "wide", "ramp_wide_trim0",
                           "gamma_nan", "gamma_inf", "gamma_minf", "gamma_m1", "gamma_big", "bright_nan",
                           "bright_inf", "bright_minf", "bright_m1", "bright_big", "gamma_nan_wide",
                           "gamma_big_wide", "bright_inf_wide", "bright_m1_wide"};
    // Every case's state and picture in one run of the generator.
    std::string All = "output";
    for (const char* Case : Cases)
        All += std::string(" ") + Case;
    ASSERT_EQ(RunGenerator(All + " " + Dir.path()), 0);
    for (const char* Case : Cases) {
        SCOPED_TRACE(Case);
        const std::string St = kxtest::ReadFileBytes(Dir.file(std::string(Case) + ".state"));
        const std::string Ex = kxtest::ReadFileBytes(Dir.file(std::string(Case) + ".expected"));
        int32_t Head[7];
        float GB[2];
        std::memcpy(Head, St.data(), sizeof Head);
        std::memcpy(GB, St.data() + sizeof Head, sizeof GB);
        auto S = std::make_unique<Kxraw::TCameraRAWState>();
        S->Width = Head[0];
        S->Height = Head[1];
        S->Trim = Head[2];
        S->YMag = Head[3];
        const bool Wide = Head[4];
        std::strcpy(S->Make, Head[5] ? "FUJIFILM" : "Canon");
        S->Gamma = GB[0];
        S->Bright = GB[1];
        const size_t N = size_t(S->Width) * S->Height;
        S->Image.resize(N);
        size_t At = sizeof Head + sizeof GB;
        std::memcpy(S->Image.data(), St.data() + At, N * 8);
        At += N * 8;
        std::memcpy(S->Histogram, St.data() + At, sizeof S->Histogram);
        TKXBitmap B;
        ASSERT_TRUE(Wide ? Kxraw::write_ppm16(*S, &B) : Kxraw::write_ppm(*S, &B));
        EXPECT_TRUE(S->Image.empty());
        int32_t WH[2];
        std::memcpy(WH, Ex.data(), sizeof WH);
        ASSERT_EQ(B.GetWidth(), WH[0]);
        ASSERT_EQ(B.GetHeight(), WH[1]);
        ASSERT_EQ(B.GetPixelFormat(), Wide ? kx48RGB : kx24RGB);
        const uint8_t* E = reinterpret_cast<const uint8_t*>(Ex.data()) + sizeof WH;
        int Bad = 0;
        for (int y = 0; y < WH[1]; y++) {
            const uint8_t* Row = B.GetScanLine(y);
            for (int x = 0; x < WH[0]; x++) {
                if (Wide) {
                    uint16_t e[3], o[3];
                    std::memcpy(e, E + (size_t(y) * WH[0] + x) * 6, 6);
                    std::memcpy(o, Row + x * 6, 6);  // red, green, blue words
                    Bad += std::memcmp(e, o, 6) != 0;
                } else {
                    const uint8_t* e = E + (size_t(y) * WH[0] + x) * 3;
                    const uint8_t* o = Row + x * 3;  // blue, green, red
                    Bad += !(o[2] == e[0] && o[1] == e[1] && o[0] == e[2]);
                }
            }
        }
        EXPECT_EQ(Bad, 0);
    }
}

TEST(CamRawOutput, EmptyAreaLeavesBitmap)
{
    for (const auto& [W, H, Trim] : {std::tuple{2, 10, 1}, std::tuple{10, 2, 1}, std::tuple{0, 5, 0}}) {
        auto S = std::make_unique<Kxraw::TCameraRAWState>();
        S->Width = W;
        S->Height = H;
        S->Trim = Trim;
        S->Image.resize(size_t(W) * H);
        TKXBitmap B(3, 3, kx24RGB);
        EXPECT_FALSE(Kxraw::write_ppm(*S, &B));
        EXPECT_EQ(B.GetWidth(), 3);
    }
}

// A full decode reports the bitmap's size: the border cut of a mosaic, half size without it.
TEST(CamRawPipeline, FullDecodeSizes)
{
    if (!Kxraw::KXLoadRawRoutine(Kxraw::lrKodakEasy) || !Kxraw::KXRawColorStages().Complete())
        GTEST_SKIP() << "no Kodak routine in this build";
    struct {
        bool Half, Native;
        int W, H;
        TKXPixelFormat Format;
        int Bits;
    } Cases[] = {{false, false, 247, 240, kx24RGB, 8}, {true, true, 125, 121, kx48RGB, 16}};
    for (const auto& c : Cases) {
        TIOParamsVals Params;
        Params.RAW_HALFSIZE = c.Half;
        Params.ISNATIVEPIXELFORMAT = c.Native;
        TKXBitmap B;
        const TPreview p = PreviewFile(FixturePath("kodak_dc20_62464_bytes"), Params, true, &B);
        EXPECT_FALSE(p.Aborted);
        EXPECT_EQ(p.LastPercent, 100);
        EXPECT_EQ(B.GetWidth(), c.W);
        EXPECT_EQ(B.GetHeight(), c.H);
        EXPECT_EQ(B.GetPixelFormat(), c.Format);
        EXPECT_EQ(Params.WIDTH, c.W);
        EXPECT_EQ(Params.HEIGHT, c.H);
        EXPECT_EQ(Params.BITSPERSAMPLE, c.Bits);
        EXPECT_EQ(Params.SAMPLESPERPIXEL, 3);
    }
}

TEST(CamRawPipeline, ThumbnailModeGivesPageZero)
{
    kxtest::TempDir Dir;
    for (const char* Name : {"nikon_d100_thumbnail_ifd0", "nikon_d70_thumbnail_ifd0_unsupported"}) {
        SCOPED_TRACE(Name);
        TIOParamsVals Params;
        Params.SetRAW_GetExifThumbnail(true);
        TKXBitmap B;
        const TPreview p = PreviewFile(FixturePath(Name), Params, true, &B);
        EXPECT_FALSE(p.Aborted);
        EXPECT_TRUE(Params.RAW_GETEXIFTHUMBNAIL);
        ASSERT_EQ(B.GetWidth(), 160);
        ASSERT_EQ(B.GetHeight(), 120);
        // Pillow's page 0.
        const std::string Raw = Dir.file("page0.rgba");
        ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) +
                                     " -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]); "
                                     "im.seek(0); open(sys.argv[2],'wb').write(im.convert('RGB').tobytes())\" " +
                                     FixturePath(Name) + " " + Raw),
                  0);
        const std::string Rgb = kxtest::ReadFileBytes(Raw);
        ASSERT_EQ(Rgb.size(), 160u * 120 * 3);
        int Bad = 0;
        for (int y = 0; y < 120; y++)
            for (int x = 0; x < 160; x++) {
                const uint8_t* o = B.GetScanLine(y) + x * 3;
                const uint8_t* e = reinterpret_cast<const uint8_t*>(Rgb.data()) + (y * 160 + x) * 3;
                Bad += !(o[2] == e[0] && o[1] == e[1] && o[0] == e[2]);
            }
        EXPECT_EQ(Bad, 0);
    }
}

}  // namespace
