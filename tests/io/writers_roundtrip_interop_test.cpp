// One table of round trips through every writer that keeps pixels: small pictures made by
// Pillow and ImageMagick (grey at every depth, palettes, one colour, transparency) are loaded
// by name, saved by name with the depth the load set, and read back by our reader and by
// Pillow or ImageMagick. On its opaque pixels a picture comes back as our reader loaded it; a
// row whose format gives back less on purpose says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "test_support.h"

using kxtest::TempDir;

namespace {

struct TRoundTripWriter {
    const char* Name;
    const char* Ext;
    const char* Outside;  // the outside reader: "pillow" or "magick"
    // The writer's own choices; the depth stays as the load set it.
    std::function<void(TIOParamsVals&, int W, int H)> Choose;
};

const std::vector<TRoundTripWriter>& RoundTripWriters()
{
    using P = TIOParamsVals;
    static const std::vector<TRoundTripWriter> writers = {
        {"BMP", "bmp", "pillow", [](P& p, int, int) { p.BMP_COMPRESSION = ioBMP_UNCOMPRESSED; }},
        {"BMP RLE", "bmp", "pillow", [](P& p, int, int) { p.BMP_COMPRESSION = ioBMP_RLE; }},
        {"PNG", "png", "pillow", [](P&, int, int) {}},
        {"TIFF", "tif", "pillow", [](P& p, int, int) { p.TIFF_COMPRESSION = ioTIFF_UNCOMPRESSED; }},
        {"TIFF LZW", "tif", "pillow", [](P& p, int, int) { p.TIFF_COMPRESSION = ioTIFF_LZW; }},
        {"TIFF PackBits", "tif", "pillow", [](P& p, int, int) { p.TIFF_COMPRESSION = ioTIFF_PACKBITS; }},
        {"TGA", "tga", "pillow", [](P& p, int, int) { p.TGA_COMPRESSED = false; }},
        {"TGA RLE", "tga", "pillow", [](P& p, int, int) { p.TGA_COMPRESSED = true; }},
        // Pillow reads no PCX of 4 bits: ImageMagick reads those. It is not asked first: it
        // reads one of 1 bit inverted, Pillow's own as well.
        {"PCX", "pcx", "pillow", [](P&, int, int) {}},
        {"DCX", "dcx", "pillow", [](P&, int, int) {}},
        {"PXM", "ppm", "pillow", [](P&, int, int) {}},
        {"GIF", "gif", "pillow", [](P&, int, int) {}},
        // One image at the picture's size, its bit count from the record's depth (0).
        {"ICO", "ico", "pillow",
         [](P& p, int W, int H) {
             p.ICO_SIZES = {};
             p.ICO_BITCOUNT = {};
             p.ICO_SIZES[0] = TIOICOSize{W, H};
         }},
        // Pillow reads a sample of fewer than 8 bits as its top bits and takes 16-bit ones
        // down by a shift; ImageMagick scales both to the whole range.
        {"J2K", "j2k", "magick", [](P&, int, int) {}},
    };
    return writers;
}

// Made by writers_roundtrip.py (Pillow; the 1-bit GIFs ImageMagick); the depth the load
// sets in brackets (bits, samples).
const char* const kRoundTripFixtures[] = {
    "grey1.png",    // black and white (1, 1)
    "grey2.png",    // grey (2, 1), 4 levels
    "grey3.gif",    // 8 grey entries (3, 1)
    "grey4.png",    // grey (4, 1), 16 levels
    "grey8.png",    // grey (8, 1), 255 levels
    "grey16.png",   // grey (16, 1), 64 levels in the high byte
    "pal2.gif",     // 2 colours (1, 1), neither black nor white
    "pal16.png",    // 16 colours (4, 1)
    "pal16t.gif",   // 15 colours and a transparent entry of its own colour (4, 1)
    "pal256.bmp",   // 256 colours (8, 1)
    "gif255t.gif",  // 255 colours and a transparent entry of its own colour (8, 1)
    "black1.gif",   // one colour: black (1, 1)
    "red1.png",     // one colour: red (1, 1)
    "rgb.png",      // 1,024 colours (8, 3)
    "rgba.png",     // the same with transparent and half-covered pixels (8, 4)
};

// Why a row gives back less on purpose.
enum TRoundTripKeep {
    kGreyPXM,     // PXM writes "8 bits and 1 sample" as grey
    kTGA1Bit,     // a TGA at 1 bit is type 3: black and white
    kPCX1Bit,     // a PCX page at 1 bit is one plane of one bit: black and white to its readers
    kPBM,         // PXM at 1 bit is PBM (P4): black and white
    kGreyLevels,  // below 8 bits a sample reads as Trunc(v x 255 / (2^p - 1)): a grey between levels moves
    kQuantized,   // a palette writer quantizes a picture whose opaque colours outnumber its entries
};

struct TRoundTripKept {
    const char* Fixture;
    const char* Writer;
    TRoundTripKeep Why;
    int Holds = 0;  // kQuantized: the opaque colours the writer's depth holds
};

const TRoundTripKept kRoundTripKept[] = {
    {"pal256.bmp", "PXM", kGreyPXM},
    {"gif255t.gif", "PXM", kGreyPXM},
    {"pal2.gif", "TGA", kTGA1Bit},
    {"pal2.gif", "TGA RLE", kTGA1Bit},
    {"pal2.gif", "PCX", kPCX1Bit},
    {"pal2.gif", "DCX", kPCX1Bit},
    {"pal2.gif", "PXM", kPBM},
    {"red1.png", "TGA", kTGA1Bit},
    {"red1.png", "TGA RLE", kTGA1Bit},
    {"red1.png", "PCX", kPCX1Bit},
    {"red1.png", "DCX", kPCX1Bit},
    {"red1.png", "PXM", kPBM},
    // The GIF's ramp is Pillow's, Round(255 x i / 7): 73, 146 and 219 lie between levels.
    {"grey3.gif", "TIFF", kGreyLevels},
    {"grey3.gif", "TIFF LZW", kGreyLevels},
    {"grey3.gif", "TIFF PackBits", kGreyLevels},
    {"grey3.gif", "J2K", kGreyLevels},
    {"rgb.png", "GIF", kQuantized, 256},
    {"rgba.png", "GIF", kQuantized, 255},     // the last entry is the transparent one
    // An icon's entry 0 is its transparent one.
    {"grey4.png", "ICO", kQuantized, 15},
    {"pal16.png", "ICO", kQuantized, 15},
    {"pal256.bmp", "ICO", kQuantized, 255},
};

std::string RoundTripReason(const TRoundTripKept& K)
{
    switch (K.Why) {
    case kGreyPXM:
        return "PXM writes 8 bits and 1 sample as grey";
    case kTGA1Bit:
        return "a TGA at 1 bit is type 3, black and white";
    case kPCX1Bit:
        return "a PCX page at 1 bit is one plane of one bit, which has no colours for its readers: black and white";
    case kPBM:
        return "PXM at 1 bit is PBM (P4), which holds black and white only";
    case kGreyLevels:
        return "below 8 bits a sample v of p bits reads as Trunc(v x 255 / (2^p - 1)), as libtiff and ImageMagick "
               "read it: a grey between those levels comes back as the level it is written as";
    case kQuantized:
        return "quantized: its opaque colours outnumber the " + std::to_string(K.Holds) + " its depth holds";
    }
    return "";
}

const TRoundTripKept* RoundTripKeptRow(const std::string& Fixture, const std::string& Writer)
{
    for (const TRoundTripKept& k : kRoundTripKept)
        if (Fixture == k.Fixture && Writer == k.Writer)
            return &k;
    return nullptr;
}

struct TRoundTripRGBA {
    int W = 0, H = 0;
    std::string Bytes;  // 4 a pixel, top row first
};

TRoundTripRGBA RoundTripRGBA(TKXBitmap& B)
{
    TRoundTripRGBA r;
    r.W = B.GetWidth();
    r.H = B.GetHeight();
    r.Bytes.reserve(size_t(r.W) * r.H * 4);
    for (int y = 0; y < r.H; ++y)
        for (int x = 0; x < r.W; ++x) {
            const TRGB c = B.GetPixels(x, y);
            const int a = B.GetHasAlphaChannel() ? B.GetAlpha(x, y) : 255;
            r.Bytes += {char(c.r), char(c.g), char(c.b), char(a)};
        }
    return r;
}

std::string RoundTripPixel(const std::string& S, size_t I)
{
    const auto v = [&](size_t K) { return std::to_string(uint8_t(S[I + K])); };
    return v(0) + "," + v(1) + "," + v(2) + (uint8_t(S[I + 3]) == 255 ? "" : " alpha " + v(3));
}

// Where Got differs from Want on Want's opaque pixels (colour, or no longer opaque): empty
// when nowhere, else the first pixel and how many differ.
std::string RoundTripDifference(const TRoundTripRGBA& Want, const TRoundTripRGBA& Got)
{
    if (Got.W != Want.W || Got.H != Want.H || Got.Bytes.size() != Want.Bytes.size())
        return "size " + std::to_string(Got.W) + " x " + std::to_string(Got.H) + ", loaded " + std::to_string(Want.W) +
               " x " + std::to_string(Want.H);
    size_t first = 0, count = 0;
    for (size_t i = 0; i + 3 < Want.Bytes.size(); i += 4) {
        if (uint8_t(Want.Bytes[i + 3]) != 255)
            continue;
        if (Want.Bytes.compare(i, 3, Got.Bytes, i, 3) != 0 || uint8_t(Got.Bytes[i + 3]) != 255)
            if (count++ == 0)
                first = i;
    }
    if (count == 0)
        return "";
    const size_t p = first / 4;
    return "pixel (" + std::to_string(p % Want.W) + "," + std::to_string(p / Want.W) + ") loaded " +
           RoundTripPixel(Want.Bytes, first) + ", came back " + RoundTripPixel(Got.Bytes, first) + " (" +
           std::to_string(count) + " opaque pixels differ)";
}

int RoundTripOpaqueColours(const TRoundTripRGBA& P)
{
    std::set<std::string> colours;
    for (size_t i = 0; i + 3 < P.Bytes.size(); i += 4)
        if (uint8_t(P.Bytes[i + 3]) == 255)
            colours.insert(P.Bytes.substr(i, 3));
    return int(colours.size());
}

struct TRoundTripRow {
    std::string Fixture, Writer, File;
    const TRoundTripKept* Kept = nullptr;
    TRoundTripRGBA Loaded;  // what our reader loaded of the fixture
    int Bits = 0, Samples = 0;  // the depth the load set
    std::string SaveFailure;  // empty: saved
    bool OursRead = false;
    TRoundTripRGBA Ours;
    std::string OutsideFirst;   // the outside reader asked first
    std::string OutsideReader;  // the one that read it: "pillow", "magick", or "-"
    TRoundTripRGBA Outside;
};

// Loads File by name; false when the load is flagged or gives no picture.
bool RoundTripLoad(TKestrixIO& IO, TKXBitmap& B, const std::string& File)
{
    IO.SetAttachedKXBitmap(&B);
    IO.LoadFromFile(File);
    return !IO.Aborting && !B.IsEmpty();
}

// Where our reader's read back has a colour other than black and white; empty when nowhere.
std::string RoundTripNotBlackAndWhite(const TRoundTripRGBA& Got)
{
    for (size_t i = 0; i + 3 < Got.Bytes.size(); i += 4) {
        const std::string c = Got.Bytes.substr(i, 3);
        if (c != std::string(3, '\0') && c != std::string(3, '\xFF'))
            return "it comes back with " + RoundTripPixel(Got.Bytes, i);
    }
    return "";
}

// Bits a pixel and planes of the PCX page in File (DCX: its first page); -1 where unread.
void RoundTripPCXDepth(const std::string& File, int& Bits, int& Planes)
{
    const std::string f = kxtest::ReadFileBytes(File);
    size_t at = 0;
    const auto le32 = [&](size_t I) { return uint32_t(uint8_t(f[I])) | uint32_t(uint8_t(f[I + 1])) << 8 |
                                             uint32_t(uint8_t(f[I + 2])) << 16 | uint32_t(uint8_t(f[I + 3])) << 24; };
    if (f.size() >= 8 && le32(0) == 987654321u)
        at = le32(4);
    Bits = Planes = -1;
    if (at + 128 <= f.size() && f[at] == 0x0A) {
        Bits = uint8_t(f[at + 3]);
        Planes = uint8_t(f[at + 65]);
    }
}

// Where a sample of Bits bits does not explain what came back: every opaque pixel that
// differs is a grey between the levels Trunc(s x 255 / (2^Bits - 1)) that came back as the
// level nearest it. Empty when it explains every one.
std::string RoundTripNotGreyLevels(const TRoundTripRGBA& Want, const TRoundTripRGBA& Got, int Bits)
{
    const int m = (1 << Bits) - 1;
    std::set<int> levels;
    for (int s = 0; s <= m; ++s)
        levels.insert(s * 255 / m);
    for (size_t i = 0; i + 3 < Want.Bytes.size() && i + 3 < Got.Bytes.size(); i += 4) {
        if (uint8_t(Want.Bytes[i + 3]) != 255 || Want.Bytes.compare(i, 3, Got.Bytes, i, 3) == 0)
            continue;
        const int g = uint8_t(Want.Bytes[i]), c = uint8_t(Got.Bytes[i]);
        int nearest = 255;
        for (const int l : levels)
            nearest = std::min(nearest, std::abs(l - g));
        const bool grey = Want.Bytes.substr(i, 3) == std::string(3, Want.Bytes[i]) &&
                          Got.Bytes.substr(i, 3) == std::string(3, Got.Bytes[i]);
        if (!grey || levels.count(g) || !levels.count(c) || std::abs(c - g) != nearest)
            return "pixel (" + std::to_string(i / 4 % Want.W) + "," + std::to_string(i / 4 / Want.W) + ") loaded " +
                   RoundTripPixel(Want.Bytes, i) + " comes back " + RoundTripPixel(Got.Bytes, i) +
                   ", not a grey between levels of " + std::to_string(Bits) + " bits come back as the nearest";
    }
    return "";
}

// Why a kept row's reason does not hold for its fixture; empty when it holds.
std::string RoundTripReasonFails(const TRoundTripRow& R)
{
    const std::string depth = std::to_string(R.Bits) + " bits and " + std::to_string(R.Samples) + " samples";
    const bool oneBit = R.Bits == 1 && R.Samples == 1;
    switch (R.Kept->Why) {
    case kGreyPXM:
        return R.Bits == 8 && R.Samples == 1 ? "" : "the load sets " + depth;
    case kTGA1Bit:
        return oneBit ? RoundTripNotBlackAndWhite(R.Ours) : "the load sets " + depth;
    case kPCX1Bit: {
        if (!oneBit)
            return "the load sets " + depth;
        int bits = 0, planes = 0;
        RoundTripPCXDepth(R.File, bits, planes);
        if (bits != 1 || planes != 1)
            return "its page has " + std::to_string(bits) + " bits and " + std::to_string(planes) + " planes";
        return RoundTripNotBlackAndWhite(R.Ours);
    }
    case kPBM:
        if (!oneBit)
            return "the load sets " + depth;
        if (kxtest::ReadFileBytes(R.File).substr(0, 2) != "P4")
            return "the file is no PBM";
        return RoundTripNotBlackAndWhite(R.Ours);
    case kGreyLevels:
        if (R.Bits < 2 || R.Bits > 7 || R.Samples != 1)
            return "the load sets " + depth;
        return RoundTripNotGreyLevels(R.Loaded, R.Ours, R.Bits);
    case kQuantized: {
        const int colours = RoundTripOpaqueColours(R.Loaded);
        return colours > R.Kept->Holds ? "" : "the picture has " + std::to_string(colours) + " opaque colours";
    }
    }
    return "";
}

}  // namespace

TEST(WritersRoundTripInterop, EveryWriterGivesBackWhatWasLoaded)
{
    TempDir d;
    const std::string tool =
        std::string(kxtest::kPython) + " " + kxtest::BesideSource(__FILE__, "writers_roundtrip.py");
    ASSERT_EQ(kxtest::RunCommand(tool + " fixtures " + d.path()), 0);

    std::vector<TRoundTripRow> rows;
    for (const char* fixture : kRoundTripFixtures)
        for (const TRoundTripWriter& w : RoundTripWriters()) {
            TRoundTripRow r;
            r.Fixture = fixture;
            r.Writer = w.Name;
            r.OutsideFirst = w.Outside;
            r.Kept = RoundTripKeptRow(r.Fixture, r.Writer);
            r.File = d.file(std::to_string(rows.size()) + "." + w.Ext);
            // Loaded again for every writer: a save may convert the picture and change the record.
            TKXBitmap picture;
            TKestrixIO io;
            ASSERT_TRUE(RoundTripLoad(io, picture, d.file(fixture))) << fixture;
            r.Loaded = RoundTripRGBA(picture);
            r.Bits = io.GetParams()->BITSPERSAMPLE;
            r.Samples = io.GetParams()->SAMPLESPERPIXEL;
            w.Choose(*io.GetParams(), picture.GetWidth(), picture.GetHeight());
            try {
                io.SaveToFile(r.File);
                if (io.Aborting)
                    r.SaveFailure = "the save is flagged";
            } catch (const std::exception& e) {
                r.SaveFailure = e.what();
            }
            if (r.SaveFailure.empty()) {
                TKXBitmap back;
                TKestrixIO in;
                r.OursRead = RoundTripLoad(in, back, r.File);
                if (r.OursRead)
                    r.Ours = RoundTripRGBA(back);
            }
            rows.push_back(std::move(r));
        }

    // The outside decodes in one run: every fixture (by Pillow, to see that our reader loads
    // what the table starts from), then every file written.
    std::string args, listing;
    for (const char* fixture : kRoundTripFixtures)
        args += " pillow:'" + d.file(fixture) + "'";
    for (const TRoundTripRow& r : rows)
        args += " " + r.OutsideFirst + ":'" + r.File + "'";
    ASSERT_EQ(kxtest::RunCommand(tool + " rgba " + d.path() + args, &listing), 0);
    std::istringstream in(listing);
    auto next = [&](size_t I, std::string& Reader, TRoundTripRGBA& Got) {
        if (!(in >> Reader >> Got.W >> Got.H))
            return false;
        if (Reader != "-")
            Got.Bytes = kxtest::ReadFileBytes(d.file(std::to_string(I) + ".rgba"));
        return true;
    };
    size_t decoded = 0;
    for (size_t i = 0; i < std::size(kRoundTripFixtures); ++i, ++decoded) {
        std::string reader;
        TRoundTripRGBA pillow;
        ASSERT_TRUE(next(decoded, reader, pillow));
        const TRoundTripRow& first = rows[i * RoundTripWriters().size()];
        const std::string apart = RoundTripDifference(first.Loaded, pillow);
        EXPECT_TRUE(reader == "pillow" && apart.empty()) << first.Fixture << ": our reader loads it apart from Pillow: "
                                                         << (reader == "pillow" ? apart : "Pillow reads nothing");
    }
    for (TRoundTripRow& r : rows)
        ASSERT_TRUE(next(decoded++, r.OutsideReader, r.Outside));

    for (const TRoundTripRow& r : rows) {
        const std::string row = r.Fixture + " through " + r.Writer;
        if (!r.SaveFailure.empty()) {
            ADD_FAILURE() << row << ": the save fails: " << r.SaveFailure;
            continue;
        }
        if (!r.OursRead)
            ADD_FAILURE() << row << ": our reader does not read the file back";
        if (r.OutsideReader == "-")
            ADD_FAILURE() << row << ": neither Pillow nor ImageMagick reads the file";
        if (!r.OursRead || r.OutsideReader == "-")
            continue;
        const std::string ours = RoundTripDifference(r.Loaded, r.Ours);
        const std::string outside = RoundTripDifference(r.Loaded, r.Outside);
        if (!r.Kept) {
            if (!ours.empty())
                ADD_FAILURE() << row << ", read back by our reader: " << ours;
            if (!outside.empty())
                ADD_FAILURE() << row << ", read back by " << r.OutsideReader << ": " << outside;
            continue;
        }
        // A row kept on purpose still writes a file both readers read alike, and it is kept
        // only where its reason holds and the picture does change.
        const std::string why = RoundTripReason(*r.Kept);
        const std::string apart = RoundTripDifference(r.Ours, r.Outside);
        if (!apart.empty())
            ADD_FAILURE() << row << " (" << why << "): our reader and " << r.OutsideReader
                          << " read it apart: " << apart;
        if (ours.empty() && outside.empty())
            ADD_FAILURE() << row << " comes back exact: it needs no row \"" << why << "\"";
        const std::string fails = RoundTripReasonFails(r);
        if (!fails.empty())
            ADD_FAILURE() << row << " is kept as \"" << why << "\", but " << fails;
    }
}

// A picture of one colour saved at 1 bit as a GIF, inserted as a second frame and put in the
// first frame's place keeps its colour in every frame, to our reader and to Pillow: red and a
// grey of 90 are no longer black, green no longer white.
TEST(WritersRoundTripInterop, OneColourGIFFramesKeepTheirColour)
{
    TempDir d;
    const std::string tool =
        std::string(kxtest::kPython) + " " + kxtest::BesideSource(__FILE__, "writers_roundtrip.py");
    struct TCase {
        const char* Name;
        TRGB Colour;
    };
    const TCase cases[] = {{"red", TRGB{0, 0, 255}}, {"grey of 90", TRGB{90, 90, 90}}, {"green", TRGB{0, 255, 0}}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = d.file(std::string(c.Name) + ".gif");
        const std::string want = std::to_string(c.Colour.r) + "," + std::to_string(c.Colour.g) + "," +
                                 std::to_string(c.Colour.b);
        TKXBitmap picture(16, 16, kx24RGB);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                picture.SetPixels_kx24RGB(x, y, c.Colour);
        TKestrixIO io;
        io.SetAttachedKXBitmap(&picture);
        io.GetParams()->BITSPERSAMPLE = 1;
        io.GetParams()->SAMPLESPERPIXEL = 1;
        io.SaveToFile(file);
        ASSERT_FALSE(io.Aborting);
        io.GetParams()->GIF_IMAGEINDEX = 1;
        ASSERT_EQ(io.InsertToFileGIF(file), 2);
        std::string listing;
        ASSERT_EQ(kxtest::RunCommand(tool + " frames '" + file + "'", &listing), 0);
        EXPECT_EQ(listing, want + "\n" + want + "\n") << "inserted";
        io.GetParams()->GIF_IMAGEINDEX = 0;
        ASSERT_EQ(io.ReplaceFileGIF(file), 2);
        ASSERT_FALSE(io.Aborting);
        ASSERT_EQ(kxtest::RunCommand(tool + " frames '" + file + "'", &listing), 0);
        EXPECT_EQ(listing, want + "\n" + want + "\n") << "replaced";
        for (int frame = 0; frame < 2; ++frame) {
            TKXBitmap back;
            TKestrixIO in;
            in.GetParams()->GIF_IMAGEINDEX = frame;
            ASSERT_TRUE(RoundTripLoad(in, back, file)) << frame;
            EXPECT_EQ(RoundTripOpaqueColours(RoundTripRGBA(back)), 1) << frame;
            EXPECT_TRUE(back.GetPixels(5, 7) == c.Colour) << frame;
        }
    }
}
