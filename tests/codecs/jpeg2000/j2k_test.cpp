// JPEG 2000: files of OpenJPEG's own tools read back as their sources, ours read by
// opj_decompress and Pillow, the sample mapping of sub-sampled, offset, signed and deep
// components, the writer's settings and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

#include "../codec_support.h"
#include "../decode_support.h"
#include "core/kxview.h"
#include "j2k_support.h"

using kxtest::TempDir;
using namespace j2ktest;

namespace {

int Sh(const std::string& Cmd, std::string* Out = nullptr) { return kxtest::RunCommand(Cmd + " 2>&1", Out); }

std::string GreyPattern(int W, int H)
{
    std::string g;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            g += static_cast<char>((x * 37 + y * 91 + (x * y) % 13) & 0xFF);
    return g;
}

// The samples of a binary PGM or PPM as opj_decompress writes them (a comment line after
// the magic, samples of one byte), and its largest value; empty when it is not one.
std::string PnmSamples(const std::string& File, int& MaxVal)
{
    std::istringstream in(File);
    std::string magic, token;
    std::vector<int> fields;
    in >> magic;
    while (fields.size() < 3 && in >> token) {
        if (token[0] == '#')
            std::getline(in, token);
        else
            fields.push_back(std::atoi(token.c_str()));
    }
    if ((magic != "P5" && magic != "P6") || fields.size() < 3 || in.get() != '\n')
        return {};
    MaxVal = fields[2];
    return File.substr(size_t(in.tellg()));
}

}  // namespace

TEST(J2KInterop, LosslessFilesOfOpjCompressReadAsTheirSource)
{
    TempDir d;
    TKXBitmap src;
    Photo(src, 37, 23);
    const std::string rgb = RGBBytes(src), grey = GreyPattern(37, 23);
    kxtest::WriteFileBytes(d.file("c.ppm"), PPM(37, 23, rgb));
    kxtest::WriteFileBytes(d.file("g.pgm"), PGM(37, 23, grey));
    for (const char* ext : {"jp2", "j2k"})
        for (const bool colour : {false, true}) {
            SCOPED_TRACE(std::string(ext) + (colour ? " RGB" : " grey"));
            const std::string out = d.file(std::string(colour ? "c." : "g.") + ext);
            ASSERT_EQ(Sh("opj_compress -n 4 -i " + d.file(colour ? "c.ppm" : "g.pgm") + " -o " + out), 0);
            TKXBitmap b;
            TIOParamsVals p;
            ASSERT_FALSE(Read(kxtest::ReadFileBytes(out), b, p));
            EXPECT_EQ(b.GetPixelFormat(), kx24RGB);
            EXPECT_EQ(p.WIDTH, 37);
            EXPECT_EQ(p.HEIGHT, 23);
            EXPECT_EQ(p.BITSPERSAMPLE, 8);
            EXPECT_EQ(p.SAMPLESPERPIXEL, colour ? 3 : 1);
            EXPECT_EQ(p.DPIX, gDefaultDPIX);
            EXPECT_EQ(p.COLORMAPCOUNT, 0);
            if (colour) {
                EXPECT_EQ(RGBBytes(b), rgb);
            } else {
                std::string three;
                for (const char g : grey)
                    three += std::string(3, g);
                EXPECT_EQ(RGBBytes(b), three);
            }
        }
}

// Lossy files of other tools (9/7 wavelet, layers, tiles, precincts, markers, an image
// offset): ours equals opj_decompress's output and Pillow's decode.
TEST(J2KInterop, LossyFilesOfOtherToolsEqualOpjDecompressAndPillow)
{
    TempDir d;
    TKXBitmap src;
    Photo(src, 70, 50);
    kxtest::WriteFileBytes(d.file("c.ppm"), PPM(70, 50, RGBBytes(src)));
    kxtest::WriteFileBytes(d.file("g.pgm"), PGM(70, 50, GreyPattern(70, 50)));
    const std::string pillow = std::string(kxtest::kPython) + " " + Tool() + " write ";
    struct TCase {
        const char* Name;
        std::string Make;
        bool Colour;
    };
    const TCase cases[] = {
        {"a.jp2", "opj_compress -I -r 20,8 -t 32,24 -p RPCL -SOP -EPH -n 3 -i " + d.file("c.ppm"), true},
        {"b.j2k", "opj_compress -I -q 30 -b 16,16 -c '[32,32]' -p CPRL -i " + d.file("g.pgm"), false},
        {"o.j2k", "opj_compress -r 10 -d 3,5 -i " + d.file("c.ppm"), true},
        {"p.jp2", pillow + d.file("c.ppm"), true},
        {"q.j2k", pillow + d.file("g.pgm"), false},
    };
    std::vector<std::string> files;
    for (const TCase& c : cases) {
        const std::string f = d.file(c.Name);
        ASSERT_EQ(Sh(c.Make + (c.Make.rfind("opj", 0) == 0 ? " -o " : " ") + f), 0) << c.Name;
        ASSERT_EQ(Sh("opj_decompress -i " + f + " -o " + f + (c.Colour ? ".ppm" : ".pgm")), 0) << c.Name;
        files.push_back(f);
        files.push_back(f + (c.Colour ? ".ppm" : ".pgm"));
    }
    const std::vector<TPillowRead> read = PillowRead(files);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        TKXBitmap b;
        TIOParamsVals p;
        ASSERT_FALSE(Read(kxtest::ReadFileBytes(files[2 * i]), b, p));
        EXPECT_EQ(b.GetWidth(), 70);
        EXPECT_EQ(b.GetHeight(), 50);
        const std::string ours = c.Colour ? RGBBytes(b) : GreyBytes(b);
        EXPECT_EQ(ours, read[2 * i + 1].Bytes);  // opj_decompress
        EXPECT_EQ(ours, read[2 * i].Bytes);      // Pillow
        EXPECT_NE(ours, c.Colour ? RGBBytes(src) : GreyPattern(70, 50));  // lossy indeed
    }
}

// The mean squared difference of two pictures' samples, as a peak signal-to-noise ratio in dB.
double Psnr(const std::string& A, const std::string& B)
{
    double sum = 0;
    for (size_t i = 0; i < A.size() && i < B.size(); ++i)
        sum += (double(uint8_t(A[i])) - uint8_t(B[i])) * (double(uint8_t(A[i])) - uint8_t(B[i]));
    const double mse = sum / double(std::max<size_t>(A.size(), 1));
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Files of opj_compress cut inside their data (one tile in layers, tiles, a progression by
// resolution, grey) keep a picture of their whole size, refused as cut short with every row
// told written: what OpenJPEG decodes of the data before the cut, never of bytes that are
// not there, so the picture is the whole file's at a lower quality, near what
// opj_decompress -allow-partial makes of it (within 8 dB of its distance to the whole
// picture). The packet the cut falls in plays no part: the cut file with its last byte
// changed gives the same picture (a decode of that packet's missing bytes as zeros would
// not). A layered file cut in its last layer is, to the sample, what opj_decompress decodes
// of its first layers, from the cut file made whole by j2k_cut_whole.py. The same file read
// again gives the same picture, and so does the same cut of the file whose last tile-part
// says no length (Psot 0, "to the end"), whose data the decoder runs out of.
TEST(J2KInterop, FilesCutInTheirDataKeepWhatTheirDataBeforeTheCutHold)
{
    TempDir d;
    TKXBitmap src;
    Photo(src, 70, 50);
    kxtest::WriteFileBytes(d.file("c.ppm"), PPM(70, 50, RGBBytes(src)));
    kxtest::WriteFileBytes(d.file("g.pgm"), PGM(70, 50, GreyPattern(70, 50)));
    struct TCase {
        const char* Name;
        const char* Options;
        bool Colour;
    };
    const TCase cases[] = {
        {"layers.j2k", "-r 40,10,1", true},
        {"tiles.jp2", "-t 32,24 -n 3", true},
        {"rpcl.j2k", "-p RPCL -n 4", true},
        {"grey.jp2", "-r 4", false},
    };
    const std::string whole = kxtest::BesideSource(__FILE__, "j2k_cut_whole.py");
    for (const TCase& c : cases) {
        const std::string name = d.file(c.Name);
        ASSERT_EQ(Sh(std::string("opj_compress ") + c.Options + " -i " + d.file(c.Colour ? "c.ppm" : "g.pgm") +
                     " -o " + name),
                  0)
            << c.Name;
        const std::string bytes = kxtest::ReadFileBytes(name);
        TKXBitmap full;
        TIOParamsVals fp;
        ASSERT_FALSE(Read(bytes, full, fp));
        const std::string fullBytes = c.Colour ? RGBBytes(full) : GreyBytes(full);
        // The same file with the length of its last tile-part 0.
        ASSERT_NE(FirstTilePart(bytes), std::string::npos);
        const std::string open = LastTilePartOpen(bytes);
        for (const int percent : {30, 60, 90}) {
            SCOPED_TRACE(std::string(c.Name) + " cut at " + std::to_string(percent) + " %");
            const std::string cut = bytes.substr(0, bytes.size() * size_t(percent) / 100);
            std::string changed = cut;
            changed.back() = static_cast<char>(changed.back() ^ 0xFF);
            std::string ours;
            for (int pass = 0; pass < 4; ++pass) {
                const std::string file = pass < 2 ? cut : pass == 2 ? changed : open.substr(0, cut.size());
                TMemoryStream m;
                m.WriteBuffer(file.data(), int64_t(file.size()));
                m.SetPosition(0);
                std::atomic<bool> abort{false};
                std::atomic<int64_t> rows{-1};
                std::string why;
                TProgressRec progress;
                progress.Aborting = &abort;
                progress.RowsWritten = &rows;
                progress.OnRefuse = [&](const std::string& Why) { why = Why; };
                TKXBitmap b;
                TIOParamsVals p;
                Kxj2000::J2KReadStream(&m, &b, p, progress, false);
                EXPECT_TRUE(abort);
                EXPECT_EQ(why, "it is cut short");
                EXPECT_EQ(rows, 50);
                ASSERT_EQ(b.GetWidth(), 70);
                ASSERT_EQ(b.GetHeight(), 50);
                const std::string got = c.Colour ? RGBBytes(b) : GreyBytes(b);
                if (pass > 0) {
                    EXPECT_EQ(got, ours) << (pass == 1 ? "read again" : pass == 2 ? "last byte changed" : "Psot 0");
                }
                ours = got;
            }
            EXPECT_NE(ours, fullBytes);  // cut in its data indeed
            // What OpenJPEG decodes of the cut file on its own (in its own process, where what
            // it does with bytes it never filled does no harm), as near the whole picture.
            const std::string cutFile = d.file(std::to_string(percent) + c.Name);
            kxtest::WriteFileBytes(cutFile, cut);
            const std::string pnm = cutFile + (c.Colour ? ".ppm" : ".pgm");
            ASSERT_EQ(Sh("opj_decompress -allow-partial -i " + cutFile + " -o " + pnm), 0);
            int maxVal = 0;
            const std::string theirs = PnmSamples(kxtest::ReadFileBytes(pnm), maxVal);
            EXPECT_GT(Psnr(ours, fullBytes), Psnr(theirs, fullBytes) - 8.0);
            if (std::string(c.Name) == "layers.j2k" && percent == 90) {
                const std::string made = cutFile + ".whole.j2k";
                ASSERT_EQ(Sh(std::string(kxtest::kPython) + " " + whole + " " + cutFile + " " + made), 0);
                ASSERT_EQ(Sh("opj_decompress -l 2 -i " + made + " -o " + made + ".ppm"), 0);
                EXPECT_EQ(ours, PnmSamples(kxtest::ReadFileBytes(made + ".ppm"), maxVal));
            }
        }
    }
}

// A file is cut where bytes its tiles need are missing, not where its end marker (EOC) is:
// tiled files of opj_compress in tile-parts by resolution (three a tile, each saying so),
// as JP2 and code stream. With every tile-part whole and no end marker (and, in a JP2 file,
// its box past the end), or with the last tile-part saying no length (Psot 0) and no end
// marker, the picture is the whole file's, the flag clear. Where the file ends before a
// tile has its tile-parts (its last one missing, or later tiles none), it is cut short and
// keeps what OpenJPEG decodes of its whole tile-parts (opj_decompress of them with the end
// marker). With its end marker after them, tiles left out make no cut: the picture is
// OpenJPEG's decode of the file as it stands, which it reads whole.
TEST(J2KInterop, TilePartsNotTheEndMarkerTellACut)
{
    TempDir d;
    TKXBitmap src;
    Photo(src, 64, 48);
    kxtest::WriteFileBytes(d.file("c.ppm"), PPM(64, 48, RGBBytes(src)));
    for (const char* ext : {"jp2", "j2k"}) {
        const std::string name = d.file(std::string("t.") + ext);
        ASSERT_EQ(Sh("opj_compress -t 32,24 -n 3 -TP R -i " + d.file("c.ppm") + " -o " + name), 0);
        const std::string bytes = kxtest::ReadFileBytes(name);
        TKXBitmap full;
        TIOParamsVals fp;
        ASSERT_FALSE(Read(bytes, full, fp));
        // The tile-parts, by their lengths: four tiles of three each, then the end marker.
        const std::vector<size_t> parts = TileParts(bytes);
        ASSERT_EQ(parts.size(), 12u);
        ASSERT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9");
        const size_t box = bytes.find("jp2c");
        // A JP2 file's code stream box says its length: patched bytes keep it, so that only
        // the cases that say so have it past the end.
        auto boxed = [&](std::string File) {
            if (box != std::string::npos)
                PutBE32(File, box - 4, uint32_t(File.size() - (box - 4)));
            return File;
        };
        const std::string open = LastTilePartOpen(bytes);
        std::string raised = bytes.substr(0, bytes.size() - 2);
        if (box != std::string::npos)
            PutBE32(raised, box - 4, uint32_t(bytes.size() - (box - 4)));
        const std::string eoc("\xFF\xD9", 2);
        struct TCase {
            const char* What;
            std::string File;
            bool Cut;
            std::string Expected;  // what opj_decompress decodes: "" for the whole file's picture
        };
        const TCase cases[] = {
            {"every tile-part, no end marker", boxed(bytes.substr(0, bytes.size() - 2)), false, ""},
            {"every tile-part, no end marker, the box past the end", raised, false, ""},
            {"the last tile-part of no length, no end marker", boxed(open.substr(0, open.size() - 2)), false, ""},
            {"the last tile-part missing", boxed(bytes.substr(0, parts[11])), true,
             boxed(bytes.substr(0, parts[11]) + eoc)},
            {"the last tile missing", boxed(bytes.substr(0, parts[9])), true, boxed(bytes.substr(0, parts[9]) + eoc)},
            {"a tile's last tile-part missing, later tiles too", boxed(bytes.substr(0, parts[5])), true,
             boxed(bytes.substr(0, parts[5]) + eoc)},
            {"the last tile missing, the end marker there", boxed(bytes.substr(0, parts[9]) + eoc), false,
             boxed(bytes.substr(0, parts[9]) + eoc)},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(ext) + ": " + c.What);
            std::string want = RGBBytes(full);
            if (!c.Expected.empty()) {
                const std::string f = d.file(std::string("expected.") + ext);
                kxtest::WriteFileBytes(f, c.Expected);
                ASSERT_EQ(Sh("opj_decompress -i " + f + " -o " + f + ".ppm"), 0);
                int maxVal = 0;
                want = PnmSamples(kxtest::ReadFileBytes(f + ".ppm"), maxVal);
                EXPECT_TRUE(want != RGBBytes(full));
            }
            TMemoryStream m;
            m.WriteBuffer(c.File.data(), int64_t(c.File.size()));
            m.SetPosition(0);
            std::atomic<bool> abort{false};
            std::string why;
            TProgressRec progress;
            progress.Aborting = &abort;
            progress.OnRefuse = [&](const std::string& Why) { why = Why; };
            TKXBitmap b;
            TIOParamsVals p;
            Kxj2000::J2KReadStream(&m, &b, p, progress, false);
            EXPECT_EQ(abort, c.Cut);
            EXPECT_EQ(why, c.Cut ? "it is cut short" : "");
            EXPECT_TRUE(RGBBytes(b) == want);
        }
    }
}

// Markers 0xFF30 to 0xFF3F carry no segment (no length follows them); put between the
// main header's segments of tiled files of opj_compress, they are stepped over: the
// pixels are opj_decompress's, and those of the file without them.
TEST(J2KInterop, MarkersWithoutASegmentInTheMainHeaderAreSteppedOver)
{
    TempDir d;
    TKXBitmap src;
    Photo(src, 37, 23);
    kxtest::WriteFileBytes(d.file("c.ppm"), PPM(37, 23, RGBBytes(src)));
    const std::string opj = "opj_compress -t 16,16 -n 3 -i " + d.file("c.ppm") + " -o ";
    const std::pair<const char*, std::string> cases[] = {
        {"lossless.j2k", opj},
        {"lossy.j2k", "opj_compress -I -r 10 -p RPCL -t 16,8 -n 2 -i " + d.file("c.ppm") + " -o "},
        {"lossless.jp2", opj},
    };
    std::vector<std::string> decoded;
    for (const auto& [name, make] : cases) {
        const std::string plain = d.file(name), bare = d.file(std::string("bare-") + name);
        ASSERT_EQ(Sh(make + plain), 0) << name;
        ASSERT_EQ(Sh(std::string(kxtest::kPython) + " " + Tool() + " bare " + plain + " " + bare), 0) << name;
        ASSERT_EQ(kxtest::ReadFileBytes(bare).size(), kxtest::ReadFileBytes(plain).size() + 8) << name;
        ASSERT_EQ(Sh("opj_decompress -i " + bare + " -o " + bare + ".ppm"), 0) << name;
        decoded.push_back(bare + ".ppm");
    }
    const std::vector<TPillowRead> read = PillowRead(decoded);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].first);
        ASSERT_EQ(read[i].Mode, "RGB");
        TKXBitmap plain, bare;
        TIOParamsVals p;
        ASSERT_FALSE(Read(kxtest::ReadFileBytes(d.file(cases[i].first)), plain, p));
        ASSERT_FALSE(Read(kxtest::ReadFileBytes(d.file(std::string("bare-") + cases[i].first)), bare, p));
        EXPECT_EQ(RGBBytes(bare), read[i].Bytes);
        EXPECT_EQ(RGBBytes(bare), RGBBytes(plain));
    }
}

TEST(J2KInterop, DeepSignedAndSubsampledComponentsMapToEightBitPixels)
{
    TempDir d;
    // 12 bits (maxval 4095): the top 8 of each value.
    {
        std::string pgm = "P5\n4 2\n4095\n";
        const uint16_t v[8] = {0xABC, 0x000, 0xFFF, 0x123, 0x80F, 0x7F0, 0x010, 0xFEE};
        for (uint16_t s : v) {
            pgm += static_cast<char>(s >> 8);
            pgm += static_cast<char>(s & 0xFF);
        }
        kxtest::WriteFileBytes(d.file("deep.pgm"), pgm);
        ASSERT_EQ(Sh("opj_compress -n 2 -i " + d.file("deep.pgm") + " -o " + d.file("deep.jp2")), 0);
        TKXBitmap b;
        TIOParamsVals p;
        ASSERT_FALSE(Read(kxtest::ReadFileBytes(d.file("deep.jp2")), b, p));
        EXPECT_EQ(p.BITSPERSAMPLE, 12);
        const std::string g = GreyBytes(b);
        ASSERT_EQ(g.size(), 8u);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(uint8_t(g[i]), v[i] >> 4) << i;
    }
    // Signed 8-bit samples: -128 is black, 127 white.
    {
        std::string raw;
        for (int i = 0; i < 16; ++i)
            raw += static_cast<char>(int8_t(-128 + i * 17));
        kxtest::WriteFileBytes(d.file("s.raw"), raw);
        ASSERT_EQ(Sh("opj_compress -n 2 -F 8,2,1,8,s -i " + d.file("s.raw") + " -o " + d.file("s.j2k")), 0);
        TKXBitmap b;
        TIOParamsVals p;
        ASSERT_FALSE(Read(kxtest::ReadFileBytes(d.file("s.j2k")), b, p));
        const std::string g = GreyBytes(b);
        ASSERT_EQ(g.size(), 16u);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(uint8_t(g[i]), i * 17) << i;
    }
    // A J2K code stream of three components, the last two at half size each way, on an
    // image whose origin is (1, 1): image column x lies on grid column 1 + x, which chroma
    // column (1 + x) div 2 covers; the component starts at grid column 1 div 2 rounded up,
    // so the first image column (chroma index -1) takes chroma column 0.
    {
        const int w = 9, h = 7, cw = 4, ch = 3;
        auto fill = [](int k, int i) { return k == 0 ? i * 3 : k == 1 ? 10 + i * 11 : 250 - i * 7; };
        const std::string f = OpjEncode(d.file("o.j2k"), OPJ_CODEC_J2K, OPJ_CLRSPC_UNSPECIFIED, 1, 1, 1 + w, 1 + h,
                                        {TComp{}, TComp{2, 2}, TComp{2, 2}}, fill);
        TKXBitmap b;
        TIOParamsVals p;
        ASSERT_FALSE(Read(f, b, p));
        ASSERT_EQ(b.GetWidth(), w);
        ASSERT_EQ(b.GetHeight(), h);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                const int cc = std::max(0, (1 + c) / 2 - 1), cr = std::max(0, (1 + r) / 2 - 1);
                ASSERT_LT(cc, cw);
                ASSERT_LT(cr, ch);
                const TRGB px = b.GetPixels(c, r);
                ASSERT_EQ(px.r, uint8_t(fill(0, r * w + c))) << c << "," << r;
                ASSERT_EQ(px.g, uint8_t(fill(1, cr * cw + cc))) << c << "," << r;
                ASSERT_EQ(px.b, uint8_t(fill(2, cr * cw + cc))) << c << "," << r;
            }
    }
}

// Samples of 1 to 7 bits span the whole range, Trunc(v x 255 / (2^p - 1)), as ImageMagick
// reads them (their top bits would give 224 for white at 3 bits). Files of opj_compress
// read so; ours written at the depth read hold the samples again (opj_decompress's output)
// and read back as loaded, by us and by ImageMagick.
TEST(J2KInterop, ShallowSamplesSpanTheWholeRangeBothWays)
{
    TempDir d;
    const int w = 16, h = 8, n = w * h;
    struct TCase {
        int Bits;
        bool Colour;
        std::string Name;
        std::string Samples;  // interleaved, as a PGM or PPM holds them
        std::string Want;     // R, G, B bytes
    };
    std::vector<TCase> cases;
    for (int bits = 1; bits <= 7; ++bits)
        for (const bool colour : {false, true}) {
            const int m = (1 << bits) - 1, comps = colour ? 3 : 1;
            TCase c{bits, colour, std::string(colour ? "c" : "g") + std::to_string(bits) + (bits % 2 ? ".jp2" : ".j2k"),
                    {}, {}};
            std::string planes(size_t(n) * comps, '\0');
            for (int i = 0; i < n; ++i)
                for (int k = 0; k < comps; ++k) {
                    // Pixel 0 black, pixel 1 white, then every level in each component.
                    const int v = i == 0 ? 0 : i == 1 ? m : (i * 7 + k * 5 + i / w) % (m + 1);
                    planes[size_t(k) * n + i] = char(v);
                    c.Samples += char(v);
                    c.Want += std::string(colour ? 1 : 3, char(v * 255 / m));
                }
            kxtest::WriteFileBytes(d.file(c.Name + ".raw"), planes);
            ASSERT_EQ(Sh("opj_compress -n 3 -F " + std::to_string(w) + "," + std::to_string(h) + "," +
                         std::to_string(comps) + "," + std::to_string(bits) + ",u -i " + d.file(c.Name + ".raw") +
                         " -o " + d.file(c.Name)),
                      0)
                << c.Name;
            cases.push_back(c);
        }
    std::vector<std::string> magickFiles;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKXBitmap b;
        TIOParamsVals p;
        p.SetDefaultParams();
        ASSERT_FALSE(Read(kxtest::ReadFileBytes(d.file(c.Name)), b, p));
        EXPECT_EQ(p.BITSPERSAMPLE, c.Bits);
        EXPECT_EQ(RGBBytes(b), c.Want);
        EXPECT_EQ(RGBBytes(b).substr(3, 3), "\xFF\xFF\xFF");

        // Written at the depth read, in the colour space read.
        p.J2000_COLORSPACE = c.Colour ? ioJ2000_RGB : ioJ2000_GRAYLEV;
        const std::string ours = d.file("ours-" + c.Name);
        bool aborted = true;
        kxtest::WriteFileBytes(ours, Write(b, p, c.Bits % 2 ? Kxj2000::kJ2KWriteJP2 : Kxj2000::kJ2KWriteJ2K, &aborted));
        ASSERT_FALSE(aborted);
        ASSERT_EQ(Sh("opj_decompress -i " + ours + " -o " + ours + ".pnm"), 0);
        int maxVal = 0;
        EXPECT_EQ(PnmSamples(kxtest::ReadFileBytes(ours + ".pnm"), maxVal), c.Samples);
        EXPECT_EQ(maxVal, (1 << c.Bits) - 1);
        TKXBitmap back;
        TIOParamsVals r;
        ASSERT_FALSE(Read(kxtest::ReadFileBytes(ours), back, r));
        EXPECT_EQ(RGBBytes(back), c.Want);
        magickFiles.push_back(d.file(c.Name));
        magickFiles.push_back(ours);
    }
    kxtest::TempDir raw;
    const std::vector<kxcodectest::TRgba> magick = kxcodectest::ToolDecodeEach("magick", magickFiles, raw.path());
    for (size_t i = 0; i < magickFiles.size(); ++i) {
        SCOPED_TRACE(magickFiles[i]);
        std::string rgb;
        for (size_t j = 0; j + 3 < magick[i].Bytes.size(); j += 4)
            rgb += magick[i].Bytes.substr(j, 3);
        EXPECT_EQ(rgb, cases[i / 2].Want);
    }
}

TEST(J2KInterop, SubsampledSYCCFileMatchesPillow)
{
    TempDir d;
    const int w = 64, h = 48;
    std::string yuv;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            yuv += static_cast<char>(16 + (x * 3 + y * 2) % 220);
    for (int plane = 0; plane < 2; ++plane)
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x)
                yuv += static_cast<char>(plane ? 40 + (x * 5 + y * 3) % 180 : 200 - (x * 4 + y * 7) % 170);
    kxtest::WriteFileBytes(d.file("a.yuv"), yuv);
    const std::string f = d.file("a.jp2");
    ASSERT_EQ(Sh("opj_compress -F 64,48,3,8,u@1x1:2x2:2x2 -i " + d.file("a.yuv") + " -o " + f), 0);
    const std::string bytes = kxtest::ReadFileBytes(f);
    const size_t colr = bytes.find("colr");
    ASSERT_NE(colr, std::string::npos);
    ASSERT_EQ(bytes.substr(colr + 4, 7), std::string("\x01\x00\x00\x00\x00\x00\x12", 7));  // sYCC

    TKXBitmap b;
    TIOParamsVals p;
    ASSERT_FALSE(Read(bytes, b, p));
    EXPECT_EQ(p.SAMPLESPERPIXEL, 3);
    const TPillowRead read = PillowRead({f})[0];
    ASSERT_EQ(read.Mode, "RGB");
    const std::string& pil = read.Bytes;
    const std::string ours = RGBBytes(b);
    ASSERT_EQ(ours.size(), pil.size());
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::abs(int(uint8_t(ours[i])) - int(uint8_t(pil[i]))));
    EXPECT_LE(worst, 1);
    // The four pixels of a 2 x 2 block share their chroma: with the same Y they are equal.
    EXPECT_NE(RGBBytes(b).substr(0, 3), RGBBytes(b).substr(6, 3));
}

TEST(J2KInterop, WrittenFilesReadByOpjDecompressAndPillowAsTheSource)
{
    TempDir d;
    struct TCase {
        int W, H;
    };
    // The record the picture is written with: grey or colour of 8 bits, or the index depth of
    // a palette (one sample of 4 or 1 bits), which a picture of colours keeps 8 bits a
    // component through.
    struct TRecord {
        const char* Tag;
        TIOJ2000ColorSpace Space;
        int Bits, Samples;
    };
    const TRecord records[] = {
        {"g", ioJ2000_GRAYLEV, 8, 3}, {"c", ioJ2000_RGB, 8, 3}, {"p4", ioJ2000_RGB, 4, 1}, {"p1", ioJ2000_RGB, 1, 1}};
    std::vector<std::string> names, files, want, modes;
    for (const TCase c : {TCase{37, 23}, TCase{16, 16}, TCase{1, 1}})
        for (const int format : {Kxj2000::kJ2KWriteJP2, Kxj2000::kJ2KWriteJ2K})
            for (const TRecord& rec : records) {
                const std::string name = std::to_string(c.W) + "x" + std::to_string(c.H) + rec.Tag +
                                         (format == Kxj2000::kJ2KWriteJP2 ? ".jp2" : ".j2k");
                TKXBitmap b;
                Photo(b, c.W, c.H, c.W + c.H);
                TIOParamsVals p;
                p.BITSPERSAMPLE = rec.Bits;
                p.SAMPLESPERPIXEL = rec.Samples;
                p.J2000_COLORSPACE = rec.Space;
                p.J2000_RATE = 1.0;
                kxtest::WriteFileBytes(d.file(name), Write(b, p, format));
                ASSERT_EQ(Sh("opj_decompress -i " + d.file(name) + " -o " + d.file(name + ".pnm")), 0) << name;
                names.push_back(name);
                files.push_back(d.file(name));
                files.push_back(d.file(name + ".pnm"));
                const bool colour = rec.Space == ioJ2000_RGB;
                want.push_back(colour ? RGBBytes(b) : WeightedGrey(b));
                modes.push_back(colour ? "RGB" : "L");
            }
    const std::vector<TPillowRead> read = PillowRead(files);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string& mode = modes[i];
        EXPECT_EQ(read[2 * i].Mode, mode);
        EXPECT_EQ(read[2 * i].Bytes, want[i]);
        EXPECT_EQ(read[2 * i + 1].Mode, mode);
        EXPECT_EQ(read[2 * i + 1].Bytes, want[i]);
    }
}

TEST(J2KInterop, ProgressionRateAndOneBitImagesInTheDump)
{
    TempDir d;
    TKXBitmap b;
    Photo(b, 40, 30);
    for (const auto by : {ioJ2000_Rate, ioJ2000_Resolution}) {
        TIOParamsVals p;
        p.SetDefaultParams();
        p.BITSPERSAMPLE = 8;
        p.J2000_SCALABLEBY = by;
        const std::string f = d.file("p" + std::to_string(int(by)) + ".j2k");
        kxtest::WriteFileBytes(f, Write(b, p, Kxj2000::kJ2KWriteJ2K));
        std::string dump;
        ASSERT_EQ(Sh("opj_dump -i " + f, &dump), 0);
        EXPECT_NE(dump.find(by == ioJ2000_Rate ? "prg=0\n" : "prg=0x1\n"), std::string::npos) << dump;
        EXPECT_NE(dump.find("mct=1"), std::string::npos);
        EXPECT_NE(dump.find("numresolutions=5"), std::string::npos);  // 1 + log2(30)
    }

    // A tenth of the raw size, give or take a quarter.
    TKXBitmap photo;
    Photo(photo, 256, 256);
    TIOParamsVals p;
    p.SetDefaultParams();
    p.BITSPERSAMPLE = 8;
    p.J2000_RATE = 0.1;
    const std::string small = Write(photo, p, Kxj2000::kJ2KWriteJP2);
    const double raw = 256.0 * 256 * 3;
    EXPECT_GE(small.size(), raw * 0.075);
    EXPECT_LE(small.size(), raw * 0.125);
    kxtest::WriteFileBytes(d.file("tenth.jp2"), small);
    EXPECT_EQ(PillowRead({d.file("tenth.jp2")})[0].W, 256);

    // kx1g: one 1-bit grey component, which reads back as kx1g.
    TKXBitmap bw(37, 23, kx1g);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            bw.SetPixels_kx1g(x, y, ((x * 7 + y * 3) % 5) < 2);
    TIOParamsVals q;
    q.SetDefaultParams();
    q.J2000_COLORSPACE = ioJ2000_RGB;
    q.BITSPERSAMPLE = 8;
    const std::string one = Write(bw, q, Kxj2000::kJ2KWriteJP2);
    EXPECT_EQ(q.BITSPERSAMPLE, 1);
    EXPECT_EQ(q.J2000_COLORSPACE, ioJ2000_GRAYLEV);
    kxtest::WriteFileBytes(d.file("bw.jp2"), one);
    std::string dump;
    ASSERT_EQ(Sh("opj_dump -i " + d.file("bw.jp2"), &dump), 0);
    EXPECT_NE(dump.find("prec=1\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("numcomps=1\n"), std::string::npos);
    TKXBitmap back;
    TIOParamsVals r;
    ASSERT_FALSE(Read(one, back, r));
    EXPECT_EQ(back.GetPixelFormat(), kx1g);
    EXPECT_EQ(RGBBytes(back), RGBBytes(bw));
}

TEST(J2KInterop, ColourSpaceByEnumerationOrProfile)
{
    TempDir d;
    const std::string four = FourComponentJP2(d.file("four.jp2"));
    ASSERT_FALSE(four.empty());
    // Pixel (1, 0) holds samples 3, 43, 83 and 123 of the four components.
    struct TCase {
        const char* What;
        std::string Box;
        bool Abort;
        int Samples;
        TRGB Pixel;
    };
    const TCase cases[] = {
        {"sRGB", Enumerated(16), false, 3, {83, 43, 3}},
        {"grey", Enumerated(17), false, 1, {3, 3, 3}},
        {"CMYK", Enumerated(12), true, 0, {}},
        {"RGB profile", Profile("RGB "), false, 3, {83, 43, 3}},
        {"grey profile", Profile("GRAY"), false, 1, {3, 3, 3}},
        {"CMYK profile", Profile("CMYK"), true, 0, {}},
        {"Lab profile", Profile("Lab "), true, 0, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string f = WithColourBox(four, c.Box);
        ASSERT_FALSE(f.empty());
        TKXBitmap b(5, 5, kx24RGB);
        TIOParamsVals p;
        ASSERT_EQ(Read(f, b, p), c.Abort);
        if (c.Abort) {
            EXPECT_EQ(b.GetWidth(), 5);  // the image left alone
            continue;
        }
        EXPECT_EQ(p.SAMPLESPERPIXEL, c.Samples);
        EXPECT_EQ(b.GetPixels(1, 0), c.Pixel);
    }
    // Pillow agrees on the file with an RGB profile.
    kxtest::WriteFileBytes(d.file("icc.jp2"), WithColourBox(four, Profile("RGB ")));
    EXPECT_EQ(PillowRead({d.file("icc.jp2")})[0].Mode, "RGB");
    // The colour box reaches OpenJPEG's image only with the data: a preview counts the
    // components.
    TKXBitmap b;
    TIOParamsVals p;
    EXPECT_FALSE(Read(WithColourBox(four, Enumerated(12)), b, p, true));
    EXPECT_EQ(p.SAMPLESPERPIXEL, 3);
}

TEST(J2K, WriterSettingsAndRefusals)
{
    TKXBitmap b;
    Photo(b, 20, 12);
    // Grey of the 16 levels of 4 bits, as RGB.
    TKXBitmap grey(20, 12, kx24RGB);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) {
            const uint8_t v = uint8_t((x + 3 * y) % 16 * 17);
            grey.SetPixels_kx24RGB(x, y, TRGB{v, v, v});
        }
    // Deeper samples, a rate that is no number or not above 0 (lossless), and the YCbCr
    // choice (RGB components) all come back exact. A record of one sample below 8 bits is a
    // palette's index depth: a picture of colours keeps 8 bits a component, a grey one the
    // depth; three samples below 8 bits stay at the depth.
    struct TCase {
        int Bits;
        double Rate;
        TIOJ2000ColorSpace Space;
        int Samples = 3;
        bool Grey = false;
        int Precision = 0;  // written and read back; 0: Bits
        bool Exact = true;
    };
    for (const TCase c : {TCase{12, 1.0, ioJ2000_RGB}, TCase{16, 3.0, ioJ2000_RGB},
                          TCase{8, std::numeric_limits<double>::quiet_NaN(), ioJ2000_RGB}, TCase{8, -2, ioJ2000_RGB},
                          TCase{8, 0, ioJ2000_YCbCr}, TCase{4, 1.0, ioJ2000_RGB, 1, false, 8},
                          TCase{1, 1.0, ioJ2000_YCbCr, 1, false, 8}, TCase{4, 1.0, ioJ2000_RGB, 1, true, 4},
                          TCase{4, 1.0, ioJ2000_RGB, 3, false, 4, false}}) {
        SCOPED_TRACE(std::to_string(c.Bits) + " " + std::to_string(c.Rate) + " " + std::to_string(c.Samples) +
                     (c.Grey ? " grey" : ""));
        TKXBitmap& picture = c.Grey ? grey : b;
        TIOParamsVals p;
        p.SetDefaultParams();
        p.BITSPERSAMPLE = c.Bits;
        p.SAMPLESPERPIXEL = c.Samples;
        p.J2000_RATE = c.Rate;
        p.J2000_COLORSPACE = c.Space;
        bool aborted = true;
        const std::string f = Write(picture, p, Kxj2000::kJ2KWriteJ2K, &aborted);
        EXPECT_FALSE(aborted);
        EXPECT_EQ(p.BITSPERSAMPLE, c.Bits);  // the record stays as it was
        EXPECT_EQ(p.SAMPLESPERPIXEL, c.Samples);
        TKXBitmap back;
        TIOParamsVals r;
        ASSERT_FALSE(Read(f, back, r));
        EXPECT_EQ(r.BITSPERSAMPLE, c.Precision ? c.Precision : c.Bits);
        EXPECT_EQ(RGBBytes(back) == RGBBytes(picture), c.Exact);
    }
    // Out of range: nothing written, the abort flag set.
    for (const int bits : {0, 17})
        for (const int space : {0, 3}) {
            TIOParamsVals p;
            p.SetDefaultParams();
            p.BITSPERSAMPLE = space == 3 ? 8 : bits;
            p.J2000_COLORSPACE = static_cast<TIOJ2000ColorSpace>(space);
            bool aborted = false;
            EXPECT_TRUE(Write(b, p, Kxj2000::kJ2KWriteJP2, &aborted).empty());
            EXPECT_TRUE(aborted);
        }
    // A stream that takes only 100 bytes.
    kxcodectest::TLimitedStream limited(100);
    std::atomic<bool> abort{false};
    TProgressRec progress;
    progress.Aborting = &abort;
    TIOParamsVals p;
    p.SetDefaultParams();
    p.BITSPERSAMPLE = 8;
    Kxj2000::J2KWriteStream(&limited, &b, p, progress, Kxj2000::kJ2KWriteJP2);
    EXPECT_TRUE(abort);
}

TEST(J2K, PreviewProgressAbortAndSignatures)
{
    TKXBitmap src;
    Photo(src, 30, 20);
    const std::string jp2 = Write(src, Kxj2000::kJ2KWriteJP2), j2k = Write(src, Kxj2000::kJ2KWriteJ2K);

    // Preview: the record only.
    TKXBitmap keep(5, 5, kx24RGB);
    TIOParamsVals p;
    EXPECT_FALSE(Read(jp2, keep, p, true));
    EXPECT_EQ(p.WIDTH, 30);
    EXPECT_EQ(p.HEIGHT, 20);
    EXPECT_EQ(p.SAMPLESPERPIXEL, 3);
    EXPECT_EQ(keep.GetWidth(), 5);

    // Progress by rows; the abort flag stops the row loop.
    TMemoryStream m;
    m.WriteBuffer(j2k.data(), int64_t(j2k.size()));
    m.SetPosition(0);
    std::atomic<bool> abort{false};
    std::vector<int> seen;
    TProgressRec progress;
    progress.Aborting = &abort;
    progress.OnProgress = [&](TObject*, int per) {
        seen.push_back(per);
        if (seen.size() == 2)
            abort = true;
    };
    TKXBitmap b;
    Kxj2000::J2KReadStream(&m, &b, p, progress, false);
    EXPECT_EQ(seen, (std::vector<int>{5, 10}));

    // The signatures, and the position kept.
    m.SetPosition(0);
    EXPECT_FALSE(Kxj2000::J2KTryStreamJP2(&m));
    EXPECT_TRUE(Kxj2000::J2KTryStreamJ2K(&m));
    kxcodectest::SetBytes(m, "xx" + jp2);
    m.SetPosition(2);
    EXPECT_TRUE(Kxj2000::J2KTryStreamJP2(&m));
    EXPECT_FALSE(Kxj2000::J2KTryStreamJ2K(&m));
    EXPECT_EQ(m.GetPosition(), 2);
    kxcodectest::SetBytes(m, jp2.substr(0, 11));
    EXPECT_FALSE(Kxj2000::J2KTryStreamJP2(&m));
    kxcodectest::SetBytes(m, "\xFF\x4F\xFF");
    EXPECT_FALSE(Kxj2000::J2KTryStreamJ2K(&m));
    // Neither: the abort flag.
    TKXBitmap none;
    EXPECT_TRUE(Read("not a jpeg 2000 file", none, p));
}
