// The reason each reader of PNG, BMP, Targa, PBM/PGM/PPM, WBMP, JPEG, JPEG 2000, metafiles
// and camera RAW files gives where it refuses one, as the one-image component's load
// failure: a file cut inside its data, or in or just after its header, is cut short; a
// picture over the pixel limit says so; the kinds refused on purpose say what they are. A
// JPEG cut inside its scan is read with the flag clear and its warnings counted.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/codecimage.h"
#include "codecs/raw/camraw_support.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "metafile_support.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixmview.h"

using kxtest::TempDir;

namespace {

const std::string kCut = Kestrixio::kxCutShort;
const std::string kOver = Kestrixio::KXOverPixelLimit(60000, 60000);

// A 64 x 48 picture of gradients and noise saved as Dir's file Name by our own writer.
std::string Saved(const TempDir& Dir, const std::string& Name)
{
    TKXBitmap picture(64, 48, kx24RGB);
    uint32_t seed = 7;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            seed = seed * 1103515245u + 12345u;
            picture.SetPixels_kx24RGB(
                x, y, TRGB{uint8_t(x * 4), uint8_t(y * 5), uint8_t(y > 20 && y < 30 ? seed >> 24 : x + y)});
        }
    TKestrixIO io;
    io.SetAttachedKXBitmap(&picture);
    io.SaveToFile(Dir.file(Name));
    EXPECT_FALSE(io.Aborting) << Name;
    return kxtest::ReadFileBytes(Dir.file(Name));
}

std::string Le16(uint32_t v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
std::string Be16(uint32_t v) { return {char(v >> 8 & 0xFF), char(v & 0xFF)}; }
std::string Be32(uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }

// A PNG chunk with its length and CRC.
std::string Chunk(const std::string& Type, const std::string& Data)
{
    const std::string body = Type + Data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    return Be32(uint32_t(Data.size())) + body + Be32(uint32_t(crc));
}

// Where Marker (two bytes) first starts in Bytes, from From.
size_t Find(const std::string& Bytes, const std::string& Marker, size_t From = 0)
{
    const size_t at = Bytes.find(Marker, From);
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos ? 0 : at;
}

// A BMP file header and 40-byte info header, and the pixels after it.
std::string Bmp(int32_t W, int32_t H, int Bits, uint32_t Compression, const std::string& Pixels)
{
    const std::string info = Le32(40) + Le32(uint32_t(W)) + Le32(uint32_t(H)) + Le16(1) + Le16(uint32_t(Bits)) +
                             Le32(Compression) + Le32(uint32_t(Pixels.size())) + Le32(2835) + Le32(2835) + Le32(0) +
                             Le32(0);
    return "BM" + Le32(uint32_t(54 + Pixels.size())) + Le32(0) + Le32(54) + info + Pixels;
}

// A Targa header of the type and depth, and what follows it.
std::string Tga(int Type, int Depth, int W, int H, const std::string& Rest, bool Map = false)
{
    std::string h(18, '\0');
    h[1] = Map ? 1 : 0;
    h[2] = char(Type);
    if (Map) {
        h[5] = 2;  // two entries
        h[7] = 24;
    }
    h.replace(12, 4, Le16(uint32_t(W)) + Le16(uint32_t(H)));
    h[16] = char(Depth);
    return h + (Map ? std::string(6, '\x40') : "") + Rest;
}

struct TCase {
    std::string Name;  // the file's name, its ending choosing the reader
    std::string Bytes;
    std::string Why;
};

// The load through the one-image component's LoadFromFile: flagged, and the reason said.
void ExpectReason(const TempDir& Dir, const TCase& C)
{
    SCOPED_TRACE(C.Name);
    const std::string path = Dir.file(C.Name);
    kxtest::WriteFileBytes(path, C.Bytes);
    TKXBitmap held(3, 2, kx24RGB);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&held);
    try {
        io.LoadFromFile(path);
    } catch (const std::exception&) {
        // a metafile's load raises after it was refused
    }
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.GetLoadFailure(), "Cannot read \"" + path + "\": " + C.Why);
}

// The cut points every reader is held to: inside (or just after) its header and inside
// its data.
std::vector<TCase> Cuts(const std::string& Stem, const std::string& Ext, const std::string& Bytes,
                        const std::vector<size_t>& At)
{
    std::vector<TCase> cases;
    for (const size_t n : At)
        cases.push_back({Stem + "-" + std::to_string(n) + "." + Ext, Bytes.substr(0, n), kCut});
    return cases;
}

TEST(HostileReaderReasons, AFileCutShortSaysSo)
{
    TempDir dir;
    std::vector<TCase> cases;
    auto add = [&](std::vector<TCase> More) { cases.insert(cases.end(), More.begin(), More.end()); };

    const std::string png = Saved(dir, "whole.png");
    const size_t idat = Find(png, "IDAT") - 4;
    // In the signature's last byte's wake, in the header chunk, before the data, in them.
    add(Cuts("png", "png", png, {8, 20, 33, idat, idat + 30, png.size() / 2, png.size() - 6}));

    const std::string bmp = Saved(dir, "whole.bmp");
    // In the file header, in the info header, after the headers, in the pixels.
    add(Cuts("bmp", "bmp", bmp, {2, 9, 30, 54, bmp.size() / 2, bmp.size() - 1}));

    const std::string tga = Saved(dir, "whole.tga");
    add(Cuts("tga", "tga", tga, {3, 10, 18, tga.size() / 2}));

    const std::string ppm = Saved(dir, "whole.ppm");
    const size_t ppmData = ppm.find("255") + 4;
    add(Cuts("ppm", "ppm", ppm, {2, 5, ppmData - 2, ppmData, ppm.size() / 2}));
    add(Cuts("pgm", "pgm", "P2\n3 2\n255\n1 2 3\n4 5", {2, 7, 11, 16, 19}));
    add(Cuts("pbm", "pbm", "P1\n10 2\n0101010101\n1010101010\n", {2, 6, 8, 18}));

    const std::string wbmp = Saved(dir, "whole.wbmp");
    add(Cuts("wbmp", "wbmp", wbmp, {2, 3, 4, wbmp.size() / 2}));

    const std::string jpg = Saved(dir, "whole.jpg");
    // In the markers, in the tables, in the frame header, in the scan's header.
    add(Cuts("jpg", "jpg", jpg, {3, 20, Find(jpg, "\xFF\xC0") + 8, Find(jpg, "\xFF\xDA") + 4}));

    const std::string j2k = Saved(dir, "whole.j2k");
    const size_t sot = Find(j2k, "\xFF\x90");
    // In the image size segment, after the main header, in a tile-part's header and data (up
    // to its last byte: a file cut in its end marker alone is whole).
    add(Cuts("j2k", "j2k", j2k, {6, 30, sot, sot + 6, j2k.size() / 2, j2k.size() - 3}));
    const std::string jp2 = Saved(dir, "whole.jp2");
    const size_t jp2c = Find(jp2, "jp2c") - 4;
    add(Cuts("jp2", "jp2", jp2, {20, jp2c, jp2c + 20, jp2.size() / 2, jp2.size() - 3}));

    for (const TCase& c : cases)
        ExpectReason(dir, c);
}

// A JPEG cut inside its scan (just after its header too) is read, the rows it lacks grey:
// the flag stays clear and the library's warnings are counted.
TEST(HostileReaderReasons, AJpegCutInsideItsScanIsReadWithWarnings)
{
    TempDir dir;
    const std::string jpg = Saved(dir, "whole.jpg");
    const size_t sos = Find(jpg, "\xFF\xDA");
    const size_t scan = sos + 2 + (uint8_t(jpg[sos + 2]) << 8 | uint8_t(jpg[sos + 3]));
    for (const size_t n : {scan, jpg.size() * 2 / 3, jpg.size() - 2}) {
        SCOPED_TRACE(n);
        kxtest::WriteFileBytes(dir.file("scan.jpg"), jpg.substr(0, n));
        TKXBitmap image;
        TKestrixIO io;
        io.SetAttachedKXBitmap(&image);
        io.LoadFromFile(dir.file("scan.jpg"));
        EXPECT_FALSE(io.Aborting) << io.GetLoadFailure();
        EXPECT_EQ(io.GetLoadFailure(), "");
        EXPECT_GT(io.GetParams()->JPEG_WARNINGTOT, 0);
        EXPECT_EQ(image.GetWidth(), 64);
    }
}

TEST(HostileReaderReasons, APictureOverThePixelLimitSaysSo)
{
    TempDir dir;
    const std::string ihdr = Be32(60000) + Be32(60000) + std::string("\x08\x02\0\0\0", 5);
    const std::string png = "\x89PNG\r\n\x1a\n" + Chunk("IHDR", ihdr) + Chunk("IDAT", std::string(64, 'x')) +
                            Chunk("IEND", "");
    std::string jpg = Saved(dir, "whole.jpg");
    jpg.replace(Find(jpg, "\xFF\xC0") + 5, 4, Be16(60000) + Be16(60000));
    std::string j2k = Saved(dir, "whole.j2k");
    // The image and its one tile of 60000 x 60000 from the origin.
    j2k.replace(Find(j2k, "\xFF\x51") + 6, 32,
                Be32(60000) + Be32(60000) + Be32(0) + Be32(0) + Be32(60000) + Be32(60000) + Be32(0) + Be32(0));
    const TCase cases[] = {
        {"over.png", png, kOver},
        {"over.bmp", Bmp(60000, 60000, 24, 0, std::string(300, '\0')), kOver},
        {"over.tga", Tga(2, 24, 60000, 60000, std::string(300, '\0')), kOver},
        {"over.ppm", "P6\n60000 60000\n255\n" + std::string(300, '\0'), kOver},
        {"wide.pgm", "P5\n4000000000 1\n255\n" + std::string(300, '\0'),
         Kestrixio::KXOverPixelLimit(4000000000, 1)},
        {"over.wbmp", std::string("\0\0\x83\xD4\x60\x83\xD4\x60", 8) + std::string(300, '\0'), kOver},
        {"over.jpg", jpg, kOver},
        {"over.j2k", j2k, kOver},
    };
    for (const TCase& c : cases)
        ExpectReason(dir, c);
}

// The kinds a reader refuses on purpose say what they are, and a CRC libpng finds wrong is
// passed on.
TEST(HostileReaderReasons, AKindRefusedOnPurposeSaysWhatItIs)
{
    TempDir dir;
    std::string crc = Saved(dir, "whole.png");
    const size_t idat = Find(crc, "IDAT");
    crc[idat + 4 + (uint8_t(crc[idat - 2]) << 8 | uint8_t(crc[idat - 1]))] ^= 0x55;  // its CRC's first byte
    const TCase cases[] = {
        {"crc.png", crc, "its IDAT chunk has a CRC error"},
        {"two-bit.bmp", Bmp(4, 4, 2, 0, std::string(16, '\0')), "its 2-bit pixels, which are not read"},
        {"jpeg.bmp", Bmp(4, 4, 24, 4, std::string(64, '\0')), "its JPEG compression, which is not read"},
        {"rle8-4.bmp", Bmp(4, 4, 4, 1, std::string(96, '\0')),
         "its run-length 8-bit compression with 4-bit pixels, which is not read"},
        {"four-bit.tga", Tga(3, 4, 4, 4, std::string(16, '\0')), "its pixels are of 4 bits, which are not read"},
        {"rle-one-bit.tga", Tga(11, 1, 8, 4, std::string(16, '\0')),
         "its 1-bit pixels are run-length coded, which is not read"},
        {"index16.tga", Tga(1, 16, 4, 4, std::string(32, '\0'), true),
         "its colour indexes are of 16 bits, which are not read"},
    };
    for (const TCase& c : cases)
        ExpectReason(dir, c);
}

// Metafiles are read from their files whole: one cut in its header or its records is cut
// short, junk is not a metafile.
TEST(HostileReaderReasons, AMetafileCutShortSaysSo)
{
    TempDir dir;
    kxmeta::MakeFixtures(dir);
    std::vector<TCase> cases;
    for (const char* name : {"size400.wmf", "plain.wmf", "ellipse.emf"}) {
        const std::string bytes = kxtest::ReadFileBytes(dir.file(name));
        const std::string ext = std::string(name).substr(std::string(name).size() - 3);
        const bool emf = ext == "emf";
        // In (or just after) the header, in the first record, in the records, in the end one.
        const std::vector<size_t> at = emf ? std::vector<size_t>{50, 88, 100, bytes.size() / 2, bytes.size() - 1}
                                           : std::vector<size_t>{8, 18, 30, 40, bytes.size() / 2, bytes.size() - 1};
        for (const TCase& c : Cuts(std::string("cut-") + name, ext, bytes, at))
            cases.push_back(c);
    }
    for (const TCase& c : cases)
        ExpectReason(dir, c);
    // Bytes without a metafile's start say nothing of a cut.
    kxtest::WriteFileBytes(dir.file("junk.wmf"), std::string(30, 'j'));
    TKXBitmap held(3, 2, kx24RGB);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&held);
    try {
        io.LoadFromFile(dir.file("junk.wmf"));
    } catch (const EInvalidGraphic&) {
    }
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.GetLoadFailure().find(kCut), std::string::npos) << io.GetLoadFailure();
}

TEST(HostileReaderReasons, ACameraFileSaysWhyItIsRefused)
{
    TempDir dir;
    ASSERT_EQ(kxrawtest::RunGenerator("picture " + dir.file("picture.nef")), 0);
    const std::string nef = kxtest::ReadFileBytes(dir.file("picture.nef"));
    std::vector<TCase> cases = Cuts("cut", "nef", nef, {nef.size() / 2, nef.size() * 9 / 10});
    const std::pair<const char*, const char*> refused[] = {
        {"rule_nikon_D70", "its camera model is NIKON D70, which is not read"},
        {"rule_canon_EOS_20D", "its camera model is Canon EOS 20D, which is not read"},
        {"adobe_photoshop_software", "it is a file converted by Adobe software, which is not read"},
        {"kodak_compression_99", "its compression is 99, which is not read"},
    };
    for (const auto& [name, why] : refused)
        cases.push_back({std::string(name) + ".raw", kxtest::ReadFileBytes(kxrawtest::FixturePath(name)), why});
    for (const TCase& c : cases)
        ExpectReason(dir, c);
    // A file cut inside its sensor data gives the whole picture, the part it lacks black.
    TKXBitmap image;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.LoadFromFile(dir.file(cases[0].Name));
    EXPECT_EQ(image.GetWidth(), 318);
}

// The reasons reach the load failure through every entry point that reads a file of one
// image: by name, format or content, from a stream or memory, and through the many-image
// component's loads.
TEST(HostileReaderReasons, EveryEntryPointSaysTheReadersReason)
{
    TempDir dir;
    const std::string png = Saved(dir, "whole.png"), bmp = Saved(dir, "whole.bmp"), jpg = Saved(dir, "whole.jpg");
    const std::string j2k = Saved(dir, "whole.j2k");
    struct TFormatCase {
        std::string Name, Bytes, Why;
        int Id;
    };
    const TFormatCase cases[] = {
        {"cut.png", png.substr(0, png.size() / 2), kCut, ioPNG},
        {"cut.bmp", bmp.substr(0, bmp.size() / 2), kCut, ioBMP},
        {"cut.jpg", jpg.substr(0, 40), kCut, ioJPEG},
        {"cut.j2k", j2k.substr(0, j2k.size() / 2), kCut, ioJ2K},
        {"over.ppm", "P6\n60000 60000\n255\n" + std::string(300, '\0'), kOver, ioPXM},
    };
    for (const TFormatCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir.file(c.Name);
        kxtest::WriteFileBytes(path, c.Bytes);
        const std::string ofFile = "Cannot read \"" + path + "\": " + c.Why;
        const std::string ofStream = "Cannot read the stream: " + c.Why;
        for (int entry = 0; entry < 6; ++entry) {
            SCOPED_TRACE(entry);
            TKXBitmap held(3, 2, kx24RGB);
            TKestrixIO io;
            io.SetAttachedKXBitmap(&held);
            kxtest::TBytesStream stream(c.Bytes);
            switch (entry) {
            case 0: io.LoadFromFileFormat(path, c.Id); break;
            case 1: io.LoadFromFileAuto(path); break;
            case 2: io.LoadFromStream(&stream); break;
            case 3: io.LoadFromStreamFormat(&stream, c.Id); break;
            case 4: io.LoadFromBuffer(c.Bytes.data(), int64_t(c.Bytes.size()), c.Id); break;
            default: io.LoadFromBuffer(c.Bytes.data(), int64_t(c.Bytes.size()), 0); break;
            }
            EXPECT_TRUE(io.Aborting);
            EXPECT_EQ(io.GetLoadFailure(), entry < 2 ? ofFile : ofStream);
        }
        for (int entry = 0; entry < 3; ++entry) {
            SCOPED_TRACE("many-image " + std::to_string(entry));
            TKestrixMView view;
            TKestrixMIO* mio = view.GetKestrixMIO();
            switch (entry) {
            case 0: mio->LoadFromFile(path); break;
            case 1: mio->LoadFromFileFormat(path, c.Id); break;
            default: mio->LoadFromFileAuto(path); break;
            }
            EXPECT_TRUE(mio->Aborting);
            EXPECT_EQ(mio->GetLoadFailure(), ofFile);
        }
    }
}

}  // namespace
