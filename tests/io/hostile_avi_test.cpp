// AVI files on bad input: every prefix of small uncompressed and Motion-JPEG files, and a
// table of hand-made files (sizes, bit counts, tables, indexes, chunk sizes, nesting,
// rates) that must open and load what is whole, or be refused, without reading outside a
// buffer.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "avi_support.h"
#include "saved_support.h"
#include "codecs/codecimage.h"
#include "core/bitmap.h"
#include "io/avi.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "test_support.h"
#include "view/kestrixmview.h"

using kxtest::TempDir;

namespace {

std::string U32(uint32_t V)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = static_cast<char>(V >> (8 * i));
    return s;
}
std::string U16(uint32_t V) { return U32(V).substr(0, 2); }

std::string Chunk(const std::string& Id, const std::string& Data, int64_t Size = -1)
{
    std::string s = Id + U32(Size < 0 ? static_cast<uint32_t>(Data.size()) : static_cast<uint32_t>(Size)) + Data;
    if (Data.size() & 1)
        s.push_back('\0');
    return s;
}
std::string List(const std::string& Type, const std::string& Content)
{
    return "LIST" + U32(static_cast<uint32_t>(4 + Content.size())) + Type + Content;
}

// The parts of a hand-made file; Build assembles them.
struct TSpec {
    int W = 8, H = 6, Bits = 24;
    uint32_t Compression = 0;
    uint32_t ClrUsed = 0;
    int Entries = 0;  // colour table entries stored in strf
    uint32_t Rate = 25, Scale = 1;
    int Frames = 3;
    bool Idx1 = true;
    uint32_t StrhSize = 56;
    int64_t StrfSize = -1;  // the strf chunk's size field (-1: its bytes)
    uint32_t BiSize = 40;
    std::string BeforeFrame1;   // chunks put in front of frame 1 in movi (not indexed)
    std::vector<std::string> FrameBytes;  // replaces the generated frames when set
};

std::string FrameData(const TSpec& S, int I)
{
    const int64_t bytes = KXDibRowLen(S.W, S.Bits) * (S.H < 0 ? -int64_t(S.H) : S.H);
    if (bytes > (1 << 20))
        return std::string(16, 'x');  // frames of sizes no file can have stay small
    std::string d(static_cast<size_t>(bytes), '\0');
    for (size_t k = 0; k < d.size(); ++k)
        d[k] = static_cast<char>((k * 7 + size_t(I) * 31) & 0xFF);
    return d;
}

std::string Strh(const TSpec& S, const char* Type, const char* Handler)
{
    std::string h = std::string(Type) + Handler + U32(0) + U16(0) + U16(0) + U32(0) + U32(S.Scale) + U32(S.Rate) +
                    U32(0) + U32(static_cast<uint32_t>(S.Frames)) + U32(0) + U32(0xFFFFFFFF) + U32(0) + U16(0) +
                    U16(0) + U16(static_cast<uint32_t>(S.W)) + U16(static_cast<uint32_t>(S.H));
    h.resize(S.StrhSize, '\0');
    return Chunk("strh", h);
}

std::string Build(const TSpec& S)
{
    std::string strf = U32(S.BiSize) + U32(static_cast<uint32_t>(S.W)) + U32(static_cast<uint32_t>(S.H)) + U16(1) +
                       U16(static_cast<uint32_t>(S.Bits)) + U32(S.Compression) + U32(0) + U32(0) + U32(0) +
                       U32(S.ClrUsed) + U32(0);
    for (int i = 0; i < S.Entries; ++i)
        strf += U32(static_cast<uint32_t>(i * 0x010101));
    const std::string strl = List("strl", Strh(S, "vids", "DIB ") + Chunk("strf", strf, S.StrfSize));
    const std::string hdrl = List("hdrl", Chunk("avih", std::string(56, '\0')) + strl);
    const std::string id = "00db";
    std::string movi;
    std::string idx;
    for (int i = 0; i < S.Frames; ++i) {
        if (i == 1)
            movi += S.BeforeFrame1;
        const std::string data = i < static_cast<int>(S.FrameBytes.size()) ? S.FrameBytes[size_t(i)] : FrameData(S, i);
        idx += id + U32(0x10) + U32(static_cast<uint32_t>(4 + movi.size())) + U32(static_cast<uint32_t>(data.size()));
        movi += Chunk(id, data);
    }
    std::string body = hdrl + List("movi", movi);
    if (S.Idx1)
        body += Chunk("idx1", idx);
    return "RIFF" + U32(static_cast<uint32_t>(4 + body.size())) + "AVI " + body;
}

struct TOutcome {
    int Frames = -1;      // OpenAVIFile's answer
    bool OpenFailed = false;
    int Loaded = 0;       // frames that loaded
    int MissingAt = -1;   // first frame that did not
};

TOutcome OpenAndLoad(const std::string& Path)
{
    TOutcome o;
    TKestrixIO io;
    int finished = 0;
    io.OnFinishWork = [&](TObject*) { ++finished; };
    o.Frames = io.OpenAVIFile(Path);
    o.OpenFailed = io.Aborting;
    for (int i = 0; i < o.Frames && i < 8; ++i) {
        io.LoadFromAVI(i);
        if (io.Aborting) {
            if (o.MissingAt < 0)
                o.MissingAt = i;
        } else {
            ++o.Loaded;
        }
    }
    EXPECT_EQ(finished, std::min(o.Frames, 8));
    io.CloseAVIFile();
    return o;
}

// A file in memory, opened by name through /proc: thousands of contents cost no disk.
class TMemFile {
public:
    TMemFile() : FFd(memfd_create("avi", 0)) {}
    ~TMemFile()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TMemFile(const TMemFile&) = delete;
    TMemFile& operator=(const TMemFile&) = delete;
    // The file now holds Bytes; its name.
    std::string Set(const std::string& Bytes)
    {
        EXPECT_EQ(ftruncate(FFd, 0), 0);
        EXPECT_EQ(pwrite(FFd, Bytes.data(), Bytes.size(), 0), static_cast<ssize_t>(Bytes.size()));
        return "/proc/self/fd/" + std::to_string(FFd);
    }

private:
    int FFd;
};

}  // namespace

TEST(HostileAVI, EveryPrefixOfSmallFiles)
{
    TempDir d;
    for (const char* codec : {"DIB ", "MJPG"}) {
        SCOPED_TRACE(codec);
        const std::string full = d.file("full.avi");
        ASSERT_TRUE(avitest::WriteFrames(full, codec, 3, 16, 12));
        const std::string bytes = kxtest::ReadFileBytes(full);
        const TOutcome whole = OpenAndLoad(full);
        ASSERT_EQ(whole.Frames, 3);
        ASSERT_EQ(whole.Loaded, 3);
        int opened = 0;
        TMemFile file;
        for (size_t n = 0; n < bytes.size(); ++n) {
            const TOutcome o = OpenAndLoad(file.Set(bytes.substr(0, n)));
            ASSERT_LE(o.Frames, 3) << n;
            // Frames are whole or missing: a cut frame never loads.
            ASSERT_LE(o.Loaded, o.Frames) << n;
            opened += !o.OpenFailed;
        }
        EXPECT_GT(opened, 0);
    }
}

TEST(HostileAVI, HandMadeFilesOpenWhatIsWholeOrAreRefused)
{
    struct TCase {
        const char* Name;
        std::string Bytes;
        TOutcome Want;
    };
    const TSpec plain;
    auto with = [](auto Change) {
        TSpec s;
        Change(s);
        return Build(s);
    };
    const auto refused = TOutcome{0, true, 0, -1};
    const auto all = TOutcome{3, false, 3, -1};
    std::string riffHuge = Build(plain);
    riffHuge.replace(4, 4, U32(0xFFFFFFF0));
    std::string notAvi = Build(plain);
    notAvi.replace(8, 4, "WAVE");
    // 1000 nested lists inside movi.
    std::string nested;
    for (int i = 0; i < 1000; ++i)
        nested = List("rec ", nested);
    // idx1 entries past the end of the file.
    std::string idxPast = Build(plain);
    {
        const size_t at = idxPast.rfind("idx1") + 8;
        idxPast.replace(at + 16 + 8, 4, U32(0x7FFFFFF0));
    }
    // An entry at another chunk: frame 1 indexed where a JUNK chunk lies.
    TSpec junkSpec;
    junkSpec.BeforeFrame1 = Chunk("JUNK", std::string(FrameData(plain, 0).size(), 'j'));
    std::string idxJunk = Build(junkSpec);
    {
        const size_t at = idxJunk.rfind("idx1") + 8;
        // Frame 0 lies at 4 from the "movi" code, the JUNK chunk right after it.
        const uint32_t junk = 4 + 8 + static_cast<uint32_t>(FrameData(plain, 0).size());
        idxJunk.replace(at + 16 + 8, 4, U32(junk));
    }
    // A frame chunk whose size says 0xFFFFFFF0, without an index: the scan stops there.
    std::string hugeChunk = with([](TSpec& s) { s.Idx1 = false; });
    {
        const size_t first = hugeChunk.find("00db");
        const size_t second = hugeChunk.find("00db", first + 8);
        hugeChunk.replace(second + 4, 4, U32(0xFFFFFFF0));
    }
    // Palette changes: a good one and one that runs past its chunk.
    const std::string goodPc = Chunk("00pc", std::string("\x01\x01\0\0", 4) + std::string("\x10\x20\x30\0", 4));
    const std::string badPc = Chunk("00pc", std::string("\x00\x00\0\0", 4) + std::string(16, '\0'));
    const std::string pastPc = Chunk("00pc", std::string("\xF0\x20\0\0", 4) + std::string(128, '\0'));

    const std::vector<TCase> cases = {
        {"plain", Build(plain), all},
        {"no index", with([](TSpec& s) { s.Idx1 = false; }), all},
        {"70000 x 70000", with([](TSpec& s) { s.W = s.H = 70000; }), refused},
        {"65535 x 65535", with([](TSpec& s) { s.W = s.H = 65535; }), refused},
        {"width 0", with([](TSpec& s) { s.W = 0; }), refused},
        {"height 0", with([](TSpec& s) { s.H = 0; }), refused},
        {"bit count 7", with([](TSpec& s) { s.Bits = 7; }), refused},
        {"1000 palette entries", with([](TSpec& s) {
             s.Bits = 8;
             s.ClrUsed = 1000;
             s.Entries = 256;
         }),
         refused},
        {"table past strf", with([](TSpec& s) {
             s.Bits = 8;
             s.ClrUsed = 200;
             s.Entries = 10;
         }),
         refused},
        {"run-length", with([](TSpec& s) { s.Compression = 1; }), refused},
        {"unknown codec", with([](TSpec& s) { s.Compression = 0x44495658; }), refused},
        {"strh 40 bytes", with([](TSpec& s) { s.StrhSize = 40; }), refused},
        {"strf 30 bytes", with([](TSpec& s) { s.StrfSize = 30; }), refused},
        {"strf past its list", with([](TSpec& s) { s.StrfSize = 5000; }), refused},
        {"biSize past strf", with([](TSpec& s) { s.BiSize = 400; }), refused},
        {"not AVI", notAvi, refused},
        {"nothing", "", refused},
        {"1000 nested lists", with([&](TSpec& s) {
             s.Idx1 = false;
             s.BeforeFrame1 = nested;
         }),
         refused},
        {"RIFF size 0xFFFFFFF0", riffHuge, all},
        {"idx1 past the end", idxPast, all},
        {"idx1 at another chunk", idxJunk, {3, false, 2, 1}},
        {"chunk size 0xFFFFFFF0", hugeChunk, {1, false, 1, -1}},
        {"rate 0", with([](TSpec& s) { s.Rate = 0; }), all},
        {"scale 0", with([](TSpec& s) { s.Scale = 0; }), all},
        {"short frame", with([](TSpec& s) { s.FrameBytes = {FrameData(s, 0), "tiny"}; }), {3, false, 2, 1}},
        {"empty first frame", with([](TSpec& s) { s.FrameBytes = {""}; }), {3, false, 2, 0}},
        {"empty second frame", with([](TSpec& s) { s.FrameBytes = {FrameData(s, 0), ""}; }), all},
        {"palette change", with([&](TSpec& s) {
             s.Bits = 8;
             s.Entries = 256;
             s.Idx1 = false;
             s.BeforeFrame1 = goodPc;
         }),
         all},
        {"palette change past its chunk", with([&](TSpec& s) {
             s.Bits = 8;
             s.Entries = 256;
             s.Idx1 = false;
             s.BeforeFrame1 = badPc;
         }),
         {3, false, 1, 1}},
        {"palette change past 256 entries", with([&](TSpec& s) {
             s.Bits = 8;
             s.Entries = 256;
             s.Idx1 = false;
             s.BeforeFrame1 = pastPc;
         }),
         {3, false, 1, 1}},
        {"MJPG garbage", with([](TSpec& s) {
             s.Compression = Kxvfw::KXFOURCC_MJPG;
             s.FrameBytes = {"\xFF\xD8\xFF junk", std::string(100, 'x')};
         }),
         {3, false, 0, 0}},
    };
    TMemFile file;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = file.Set(c.Bytes);
        const TOutcome o = OpenAndLoad(path);
        EXPECT_EQ(o.Frames, c.Want.Frames);
        EXPECT_EQ(o.OpenFailed, c.Want.OpenFailed);
        EXPECT_EQ(o.Loaded, c.Want.Loaded);
        EXPECT_EQ(o.MissingAt, c.Want.MissingAt);
        // The multi-image load: whole frames in, a missing one ends it with Aborting.
        TKestrixMView view;
        TKestrixMIO* mio = view.GetKestrixMIO();
        mio->LoadFromFileAVI(path);
        const int whole = c.Want.MissingAt < 0 ? c.Want.Loaded : c.Want.MissingAt;
        EXPECT_EQ(view.GetImageCount(), whole);
        EXPECT_EQ(mio->Aborting, c.Want.OpenFailed || c.Want.MissingAt >= 0);
    }
}

// An AVI file of ours (three frames, its main header says so) cut in its headers, in its
// first frame, in its second, and in its index: a cut that takes frames is cut short through
// every load of both components, which keep the frames before it; one that takes none of
// them loses nothing and says nothing. Where the main header does not say how many frames
// there are (some writers leave the count 0), only a cut that leaves none is known.
TEST(HostileAVI, AFileCutShortSaysSoAndKeepsItsWholeFrames)
{
    TempDir d;
    const std::string full = d.file("full.avi");
    ASSERT_TRUE(avitest::WriteFrames(full, "DIB ", 3, 16, 12));
    const std::string bytes = kxtest::ReadFileBytes(full);
    std::vector<std::string> frames;
    {
        TKestrixMView view;
        view.GetKestrixMIO()->LoadFromFile(full);
        ASSERT_FALSE(view.GetKestrixMIO()->Aborting);
        ASSERT_EQ(view.GetImageCount(), 3);
        for (int k = 0; k < 3; ++k) {
            TKXBitmap b;
            view.CopyToKXBitmap(k, &b);
            frames.push_back(avitest::Bgr(b));
        }
    }
    const size_t movi = bytes.find("movi"), first = bytes.find("00db", movi), second = bytes.find("00db", first + 8),
                 index = bytes.rfind("idx1");
    ASSERT_NE(index, std::string::npos);
    const struct {
        const char* Where;
        size_t Keep;
        int Frames;  // the whole frames left
    } cuts[] = {
        {"in its headers", movi / 2, 0},
        {"in its first frame", first + 100, 0},
        {"in its second frame", second + 100, 1},
        {"in its index", index + 20, 3},
    };
    std::string uncounted = bytes;
    ASSERT_EQ(uncounted.compare(12, 16, std::string("LIST") + uncounted.substr(16, 4) + "hdrlavih"), 0);
    uncounted.replace(48, 4, std::string(4, '\0'));
    for (const auto& c : cuts) {
        for (const bool counted : {true, false}) {
            SCOPED_TRACE(std::string(c.Where) + (counted ? "" : ", its frames not counted"));
            const std::string path = d.file(std::string(c.Where).substr(3) + (counted ? "" : " uncounted") + ".avi");
            kxtest::WriteFileBytes(path, (counted ? bytes : uncounted).substr(0, c.Keep));
            const std::string said = "Cannot read \"" + path + "\": " + Kestrixio::kxCutShort;
            const bool lost = counted ? c.Frames < 3 : c.Frames == 0;
            // One image: the open says so when no frame is left, the load of a frame the cut
            // took too; the frames left read.
            TKXBitmap image;
            TKestrixIO io;
            io.SetKXBitmap(&image);
            EXPECT_EQ(io.OpenAVIFile(path), c.Frames);
            EXPECT_EQ(io.Aborting, c.Frames == 0);
            EXPECT_EQ(io.GetLoadFailure(), c.Frames == 0 ? said : "");
            EXPECT_EQ(io.IsOpenAVI(), c.Frames > 0);
            for (int k = 0; k < c.Frames; ++k) {
                io.LoadFromAVI(k);
                EXPECT_FALSE(io.Aborting);
                EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(image), frames[size_t(k)])) << k;
            }
            if (c.Frames > 0 && c.Frames < 3) {
                io.LoadFromAVI(2);
                EXPECT_TRUE(io.Aborting);
                EXPECT_EQ(io.GetLoadFailure(),
                          lost ? said : "Cannot read \"" + path + "\": it has no frame 2 (it has 1)");
            }
            io.CloseAVIFile();
            TKestrixIO named;
            TKXBitmap other;
            named.SetKXBitmap(&other);
            named.LoadFromFile(path);
            EXPECT_EQ(named.Aborting, c.Frames == 0);
            EXPECT_EQ(named.GetLoadFailure(), c.Frames == 0 ? said : "");
            // Many images: the frames left are kept, the flag set with the reason.
            TKestrixMView view;
            TKestrixMIO* mio = view.GetKestrixMIO();
            mio->LoadFromFile(path);
            EXPECT_EQ(mio->Aborting, lost);
            EXPECT_EQ(mio->GetLoadFailure(), lost ? said : "");
            ASSERT_EQ(view.GetImageCount(), c.Frames);
            for (int k = 0; k < c.Frames; ++k) {
                TKXBitmap b;
                view.CopyToKXBitmap(k, &b);
                EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(b), frames[size_t(k)])) << k;
            }
            // As a media file, read by the same reader: a file of no frame left says why.
            if (c.Frames == 0 && c.Keep > first) {
                TKestrixIO media;
                EXPECT_EQ(media.OpenMediaFile(path), 0);
                EXPECT_TRUE(media.Aborting);
                EXPECT_EQ(media.GetLoadFailure(), said);
                TKestrixMView strip;
                strip.GetKestrixMIO()->LoadFromMediaFile(path);
                EXPECT_TRUE(strip.GetKestrixMIO()->Aborting);
                EXPECT_EQ(strip.GetKestrixMIO()->GetLoadFailure(), said);
            }
        }
    }
}

// A frame the reader cannot read in a file that is whole (an uncompressed frame shorter
// than its picture) ends both many-image loads, the frames before it kept, flagged: the AVI
// load says what is known of the frame, the media load that it cannot be read.
TEST(HostileAVI, AFrameThatCannotBeReadEndsBothManyImageLoads)
{
    TSpec s;
    s.FrameBytes = {FrameData(s, 0), "tiny"};
    TMemFile file;
    const std::string path = file.Set(Build(s));
    const std::string said = "Cannot read \"" + path + "\": its frame 1 ";
    for (bool media : {false, true}) {
        SCOPED_TRACE(media);
        TKestrixMView view;
        TKestrixMIO* mio = view.GetKestrixMIO();
        if (media)
            mio->LoadFromMediaFile(path);
        else
            mio->LoadFromFileAVI(path);
        EXPECT_TRUE(mio->Aborting);
        EXPECT_EQ(view.GetImageCount(), 1);
        EXPECT_EQ(mio->GetLoadFailure(),
                  said + (media ? "cannot be read" : "is damaged or of a kind the AVI reader does not read"));
    }
}

TEST(HostileAVI, PaletteChangesApplyFromTheirFrameAndDelaysSaturate)
{
    TSpec s;
    s.Bits = 8;
    s.Entries = 256;
    s.Idx1 = false;
    s.W = 4;
    s.H = 1;
    s.FrameBytes = {std::string(4, '\x01'), std::string(4, '\x01'), std::string(4, '\x01')};
    s.BeforeFrame1 = Chunk("00pc", std::string("\x01\x01\0\0", 4) + std::string("\x10\x20\x30\0", 4));
    TMemFile file;
    TKestrixIO io;
    ASSERT_EQ(io.OpenAVIFile(file.Set(Build(s))), 3);
    // Read out of order: the change holds from frame 1 on, not before.
    for (int i : {2, 0, 1}) {
        io.LoadFromAVI(i);
        ASSERT_FALSE(io.Aborting);
        const TRGB c = io.GetKXBitmap()->GetPixels(3, 0);
        EXPECT_EQ(c.r, i == 0 ? 1 : 0x10) << i;
        EXPECT_EQ(c.b, i == 0 ? 1 : 0x30) << i;
    }
    io.CloseAVIFile();

    EXPECT_EQ(Kestrixio::KXAVIFrameDelay(25, 1), 40);
    EXPECT_EQ(Kestrixio::KXAVIFrameDelay(30000, 1001), 33);
    EXPECT_EQ(Kestrixio::KXAVIFrameDelay(0, 1), 100);
    EXPECT_EQ(Kestrixio::KXAVIFrameDelay(1, 0), 100);
    EXPECT_EQ(Kestrixio::KXAVIFrameDelay(1, 0xFFFFFFFF), 2147483647);
    EXPECT_EQ(Kestrixio::KXAVIFrameDelay(0xFFFFFFFF, 1), 0);
}

// An AVI file the library's own reader reads (uncompressed, Motion JPEG), cut, emptied or
// written over with another format's file while it is open: every read of a frame no longer
// there is refused with the reason, naming the file, the image left as it was; written back
// whole, it reads again. The many-image load of such a file, cut between two of its frames,
// keeps the frames before and says why it stopped.
TEST(HostileAVI, AFileChangedWhileOpenIsRefusedWithTheReason)
{
    TempDir d;
    const std::string png = kxiotest::SavedBytes(d, "other.png", 5, 4);
    // Frames large enough that frame 25 lies past what a read of frame 5 reads ahead.
    for (const char* codec : {"-c:v rawvideo -pix_fmt bgr24", "-c:v mjpeg -q:v 2"}) {
        SCOPED_TRACE(codec);
        const std::string avi = d.file("clip.avi");
        ASSERT_TRUE(avitest::MakeTestsrc(avi, 30, codec, 160, 120));
        const std::string bytes = kxtest::ReadFileBytes(avi);
        TKXBitmap image;
        TKestrixIO io;
        io.SetAttachedKXBitmap(&image);
        ASSERT_EQ(io.OpenAVIFile(avi), 30);
        io.LoadFromAVI(5);
        ASSERT_FALSE(io.Aborting);
        const std::string five = avitest::Bgr(image);
        const std::string said = "Cannot read \"" + avi + "\": ";
        const struct {
            std::string Bytes, Why;
        } changes[] = {
            {bytes.substr(0, bytes.size() / 10), "it is cut short"},
            {"", "the file is empty"},
            {png, "it is not an AVI file"},
        };
        for (const auto& c : changes) {
            SCOPED_TRACE(c.Why);
            kxtest::WriteFileBytes(avi, c.Bytes);  // in place: the open file sees it
            io.Aborting = false;
            io.LoadFromAVI(25);
            EXPECT_TRUE(io.Aborting);
            EXPECT_EQ(io.GetLoadFailure(), said + c.Why);
            EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(image), five));
        }
        kxtest::WriteFileBytes(avi, bytes);
        io.LoadFromAVI(25);
        EXPECT_FALSE(io.Aborting);
        EXPECT_EQ(io.GetLoadFailure(), "");
        io.CloseAVIFile();

        // Read as a media file (by the same reader), the same reasons.
        TKestrixIO media;
        media.SetAttachedKXBitmap(&image);
        ASSERT_EQ(media.OpenMediaFile(avi), 30);
        media.LoadFromMediaFile(5);
        ASSERT_FALSE(media.Aborting);
        for (const auto& c : changes) {
            SCOPED_TRACE(c.Why);
            kxtest::WriteFileBytes(avi, c.Bytes);
            media.LoadFromMediaFile(25);
            EXPECT_TRUE(media.Aborting);
            EXPECT_EQ(media.GetLoadFailure(), said + "its frame 25 cannot be read: " + c.Why);
            EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(image), five));
            media.Aborting = false;
        }
        kxtest::WriteFileBytes(avi, bytes);
        media.LoadFromMediaFile(25);
        EXPECT_FALSE(media.Aborting);
        media.CloseMediaFile();

        // Cut once the fourth frame is in.
        TKestrixMView view;
        TKestrixMIO* mio = view.GetKestrixMIO();
        mio->OnProgress = [&](TObject*, int) {
            if (view.GetImageCount() == 4)
                kxtest::WriteFileBytes(avi, bytes.substr(0, bytes.size() / 2));
        };
        mio->LoadFromFileAVI(avi);
        EXPECT_TRUE(mio->Aborting);
        EXPECT_GE(view.GetImageCount(), 4);
        EXPECT_LT(view.GetImageCount(), 30);
        EXPECT_EQ(mio->GetLoadFailure(), said + "it is cut short");
        kxtest::WriteFileBytes(avi, bytes);
        // Through the media load alike: the frames before the one the cut took stay.
        TKestrixMView strip;
        TKestrixMIO* smio = strip.GetKestrixMIO();
        smio->OnProgress = [&](TObject*, int) {
            if (strip.GetImageCount() == 4)
                kxtest::WriteFileBytes(avi, bytes.substr(0, bytes.size() / 2));
        };
        smio->LoadFromMediaFile(avi);
        EXPECT_TRUE(smio->Aborting);
        EXPECT_EQ(strip.GetImageCount(), view.GetImageCount());
        EXPECT_EQ(smio->GetLoadFailure(),
                  said + "its frame " + std::to_string(strip.GetImageCount()) + " cannot be read: it is cut short");
        kxtest::WriteFileBytes(avi, bytes);
    }
}
