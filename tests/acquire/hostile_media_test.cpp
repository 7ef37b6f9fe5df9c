// Bad input to the capture object and the media files: short frame buffers, capture
// devices that report impossible sizes, fail their reads or name nothing, damaged AVI
// files, and the object freed while its frame notices are still queued.
#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "../io/avi_support.h"
#include "acquire/directshow.h"
#include "codecs/codecimage.h"
#include "gst_support.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "media_support.h"
#include "mediadev/ff/ffinput.h"
#include "platform/messages.h"
#include "view/kestrixmview.h"
#include "view/kestrixview.h"

using kxtest::MediaEnv;

namespace {

bool Unchanged(TKXBitmap& B) { return B.GetWidth() == 7 && B.GetHeight() == 5 && B.GetPixelFormat() == kx8g; }

// A big-endian ISO box of Type holding Payload; Full: a full box of version 0, no flags.
std::string HeifTestBox(const std::string& Type, const std::string& Payload, bool Full = false)
{
    const std::string body = (Full ? std::string(4, '\0') : std::string()) + Payload;
    std::string s;
    for (int k = 3; k >= 0; --k)
        s.push_back(char((8 + body.size()) >> (8 * k)));
    return s + Type + body;
}

std::string HeifTestBE(uint32_t V, int Bytes)
{
    std::string s;
    for (int k = Bytes - 1; k >= 0; --k)
        s.push_back(char(V >> (8 * k)));
    return s;
}

// A HEIC picture made by hand (no tool here writes HEIC): its file type, a meta atom
// naming one coded picture as its primary item and where its bytes lie, and those bytes.
std::string HandMadeHeic()
{
    const std::string coded = std::string("\0\0\0\x0C\x26\x01\xAF", 7) + std::string(9, '\x5A');
    const auto meta = [&](uint32_t Offset) {
        const std::string hdlr =
            HeifTestBox("hdlr", HeifTestBE(0, 4) + "pict" + std::string(13, '\0'), true);
        const std::string pitm = HeifTestBox("pitm", HeifTestBE(1, 2), true);
        const std::string iloc = HeifTestBox("iloc", std::string("\x44\0", 2) + HeifTestBE(1, 2) + HeifTestBE(1, 2) +
                                                         HeifTestBE(0, 2) + HeifTestBE(1, 2) + HeifTestBE(Offset, 4) +
                                                         HeifTestBE(uint32_t(coded.size()), 4),
                                             true);
        std::string infe = HeifTestBox("infe", HeifTestBE(1, 2) + HeifTestBE(0, 2) + "hvc1" + std::string(1, '\0'), true);
        infe[8] = 2;  // version 2
        return HeifTestBox("meta", hdlr + pitm + iloc + HeifTestBox("iinf", HeifTestBE(1, 2) + infe, true), true);
    };
    const std::string ftyp = HeifTestBox("ftyp", "heic" + HeifTestBE(0, 4) + "mif1heic");
    const std::string head = ftyp + meta(0);
    return ftyp + meta(uint32_t(head.size() + 8)) + HeifTestBox("mdat", coded);
}

// Where the top-level box Type of an ISO file starts, and its size.
std::pair<size_t, size_t> HeifTestTopBox(const std::string& Bytes, const std::string& Type)
{
    for (size_t at = 0; at + 8 <= Bytes.size();) {
        const size_t size = size_t(uint8_t(Bytes[at])) << 24 | size_t(uint8_t(Bytes[at + 1])) << 16 |
                            size_t(uint8_t(Bytes[at + 2])) << 8 | uint8_t(Bytes[at + 3]);
        if (Bytes.compare(at + 4, 4, Type) == 0)
            return {at, size};
        if (size < 8)
            break;
        at += size;
    }
    return {std::string::npos, 0};
}

// An ISO media file written as Name in Dir, opened through both components: with Why empty it
// opens with Frames frames of 64 x 48 (the many-image component's last one looked at), else
// neither opens it and both say Why.
void ExpectMediaOpens(const kxtest::TempDir& Dir, const char* Name, const std::string& Bytes, const std::string& Why,
                      int Frames)
{
    SCOPED_TRACE(Name);
    const std::string path = Dir.file(Name);
    kxtest::WriteFileBytes(path, Bytes);
    const std::string said = Why.empty() ? "" : "Cannot read \"" + path + "\": " + Why;
    TKestrixIO io;
    EXPECT_EQ(io.OpenMediaFile(path), Why.empty() ? Frames : 0);
    EXPECT_EQ(io.GetLoadFailure(), said);
    TKestrixMView view;
    view.GetKestrixMIO()->LoadFromFile(path);
    EXPECT_EQ(view.GetKestrixMIO()->Aborting, !Why.empty());
    EXPECT_EQ(view.GetKestrixMIO()->GetLoadFailure(), said);
    ASSERT_EQ(view.GetImageCount(), Why.empty() ? Frames : 0);
    if (Why.empty()) {
        TKXBitmap b;
        view.CopyToKXBitmap(Frames - 1, &b);
        EXPECT_EQ(b.GetWidth(), 64);
        EXPECT_EQ(b.GetHeight(), 48);
    }
}

}  // namespace

TEST(HostileMedia, FrameBuffersShorterThanTheFrameLeaveTheImage)
{
    MediaEnv env;
    TKXDirectShow ds;
    ds.SetVideoInput(0, 0);
    ds.EnableSampleGrabber = true;
    ds.Connect();  // 320 x 240, no frame yet
    TKXBitmap b(7, 5, kx8g);
    ds.GetSample(&b);
    EXPECT_TRUE(Unchanged(b));
    const size_t frame = 960 * 240;
    std::vector<uint8_t> buf(frame, 0x5A);
    for (int64_t len : {int64_t(0), int64_t(1), int64_t(frame - 1), int64_t(-1), INT64_MIN}) {
        ds.BufferToTKXBitmap(buf.data(), len, &b);
        EXPECT_TRUE(Unchanged(b)) << len;
    }
    ds.BufferToTKXBitmap(buf.data(), int64_t(frame), nullptr);
    ds.BufferToTKXBitmap(buf.data(), int64_t(frame), &b);
    ASSERT_EQ(b.GetWidth(), 320);
    EXPECT_EQ(b.GetScanLine(239)[959], 0x5A);
    // Without a grabber nothing is copied.
    TKXDirectShow plain;
    plain.SetVideoInput(0, 0);
    plain.Connect();
    TKXBitmap c(7, 5, kx8g);
    plain.BufferToTKXBitmap(buf.data(), int64_t(frame), &c);
    EXPECT_TRUE(Unchanged(c));
}

TEST(HostileMedia, DevicesThatMisbehave)
{
    for (const char* bad : {"size", "read", "names", "count"}) {
        SCOPED_TRACE(bad);
        MediaEnv env(std::string("bad=") + bad);
        TKXDirectShow ds;
        const std::vector<std::string>& names = ds.GetVideoInputs();
        EXPECT_LE(names.size(), 1024u);
        ds.SetVideoInput(0, 0);
        ds.EnableSampleGrabber = true;
        ds.CaptureFileName = env.Dir.file("out.avi");
        ds.Connect();
        ds.Run();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        TKXBitmap b(7, 5, kx8g);
        ds.GetSample(&b);
        int w = 0, h = 0;
        std::string f;
        ds.GetCurrentVideoFormat(w, h, f);
        ds.SetCurrentVideoFormat(INT_MAX, INT_MIN, "RGB24");
        ds.Disconnect();
        if (std::string(bad) == "size" || std::string(bad) == "read")
            EXPECT_TRUE(Unchanged(b));
        else
            EXPECT_EQ(b.GetWidth(), 320);
    }
}

TEST(HostileMedia, DamagedAVIFiles)
{
    kxtest::TempDir dir;
    const std::string good = dir.file("good.avi");
    ASSERT_TRUE(avitest::MakeTestsrc(good, 3, "-c:v rawvideo -pix_fmt bgr24", 16, 12));
    const std::string bytes = kxtest::ReadFileBytes(good);
    TKXBitmap image(7, 5, kx8g);
    TKestrixIO io;
    io.SetKXBitmap(&image);
    auto tryFile = [&](const std::string& Bytes) {
        const std::string name = dir.file("bad.avi");
        kxtest::WriteFileBytes(name, Bytes);
        const int n = io.OpenMediaFile(name);
        EXPECT_GE(n, 0);
        EXPECT_EQ(n == 0, io.Aborting.load());
        for (int i : {0, 1, n - 1, n, -1, INT_MAX})
            io.LoadFromMediaFile(i);
        io.CloseMediaFile();
    };
    // A rate of 0 gives no duration: 0 and Aborting, never a division by zero.
    const size_t strh = bytes.find("strh");
    ASSERT_NE(strh, std::string::npos);
    std::string zeroRate = bytes;
    std::memset(&zeroRate[strh + 8 + 24], 0, 4);
    kxtest::WriteFileBytes(dir.file("rate0.avi"), zeroRate);
    EXPECT_EQ(io.OpenMediaFile(dir.file("rate0.avi")), 0);
    EXPECT_TRUE(io.Aborting);
    io.CloseMediaFile();
    for (size_t cut = 0; cut < bytes.size(); cut += std::max<size_t>(1, bytes.size() / 97))
        tryFile(bytes.substr(0, cut));
    const size_t header = std::min<size_t>(bytes.size(), 600);
    for (size_t i = 0; i < header; ++i)
        for (char v : {'\xFF', '\x00', '\x7F'}) {
            std::string b = bytes;
            b[i] = v;
            tryFile(b);
        }
    EXPECT_EQ(Kestrixio::KXGetFileFramesCount(dir.file("bad.avi")) >= 0, true);
}

TEST(HostileMedia, FreedWithFrameNoticesInFlight)
{
    MediaEnv env;
    TKestrixView view;
    int seen = 0;
    view.OnDShowNewFrame = [&](TObject*) { ++seen; };
    auto* ds = new TKXDirectShow();
    ds->SetNotifyWindow(&view, KXM_DSHOWNEWFRAME, KXM_DSHOWEVENT);
    ds->SetVideoInput(0, 0);
    ds->EnableSampleGrabber = true;
    ds->Connect();
    ds->Run();
    // Frames arrive and their notices queue up while no event is handled.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    delete ds;
    kxtest::PumpFor(200);
    EXPECT_EQ(seen, 0);  // each notice arrives with a null object and is ignored
}


// Still pictures of the HEIF family through the media reader: a whole AVIF (which this
// FFmpeg reads) loads; one cut before, in or after its meta atom or in its media data is cut
// short, never a HEIF picture that is not read; a HEIC (read by no FFmpeg here), whole or cut
// before or in its meta atom, and an AVIF whose file type names it as a HEIF picture of
// another kind, are HEIF pictures that are not read. Through both components.
TEST(HostileMedia, HeifPicturesCutShortSayItAndThoseNotReadSaySo)
{
    // The media reader's words are the library's readers'.
    EXPECT_EQ(Kxff::kKXFfCutShort, std::string(Kestrixio::kxCutShort));
    EXPECT_EQ(Kxff::kKXFfHeif, Kestrixio::KXKindNotRead("it is a HEIF picture"));

    kxtest::GstEnv env("");
    const kxtest::TempDir& dir = env.Dir;
    const std::string made = dir.file("made.avif");
    ASSERT_EQ(avitest::Ff("-f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 -c:v libaom-av1 -still-picture 1 "
                          "-f avif '" + made + "'"),
              0);
    const std::string avif = kxtest::ReadFileBytes(made);
    const auto [metaAt, metaSize] = HeifTestTopBox(avif, "meta");
    const auto [mdatAt, mdatSize] = HeifTestTopBox(avif, "mdat");
    ASSERT_NE(metaAt, std::string::npos);
    ASSERT_NE(mdatAt, std::string::npos);
    ASSERT_EQ(avif.compare(8, 4, "avif"), 0);  // its major brand
    std::string otherBrand = avif;
    otherBrand.replace(8, 4, "mif1");
    const std::string heic = HandMadeHeic();
    const size_t heicMeta = HeifTestTopBox(heic, "meta").first;
    ASSERT_NE(heicMeta, std::string::npos);

    const std::string cut = Kxff::kKXFfCutShort, notRead = Kxff::kKXFfHeif;
    const struct {
        const char* Name;
        std::string Bytes, Why;
    } cases[] = {
        {"whole.avif", avif, ""},
        {"ftyp.avif", avif.substr(0, metaAt), cut},
        {"meta.avif", avif.substr(0, metaAt + metaSize / 2), cut},
        {"aftermeta.avif", avif.substr(0, metaAt + metaSize), cut},
        {"mdat.avif", avif.substr(0, mdatAt + mdatSize / 2), cut},
        {"mif1.avif", otherBrand, notRead},
        {"whole.heic", heic, notRead},
        {"ftyp.heic", heic.substr(0, heicMeta), notRead},
        {"meta.heic", heic.substr(0, heicMeta + 20), notRead},
    };
    for (const auto& c : cases)
        ExpectMediaOpens(dir, c.Name, c.Bytes, c.Why, 1);
    // The AVIF cut anywhere from its meta atom on is cut short, wherever the demultiplexer or
    // the decoder gives up on it.
    const std::string path = dir.file("cut.avif");
    for (size_t n = metaAt; n < avif.size(); n += 5) {
        SCOPED_TRACE(n);
        kxtest::WriteFileBytes(path, avif.substr(0, n));
        TKestrixIO io;
        EXPECT_EQ(io.OpenMediaFile(path), 0);
        EXPECT_EQ(io.GetLoadFailure(), "Cannot read \"" + path + "\": " + cut);
    }
}

// An animated AVIF (brand "avis") keeps its frames as a track of a moov atom, as a movie
// does, beside the still picture of its meta atom: whole, it opens with its frames; cut
// before its moov atom or inside it, its index is missing or cut away (never a HEIF picture
// that is not read); cut in its media data after a whole index, it is cut short. Through
// both components.
TEST(HostileMedia, AnimatedAvifCutBeforeItsIndexSaysItsIndexIsMissing)
{
    kxtest::GstEnv env("");
    const kxtest::TempDir& dir = env.Dir;
    const std::string made = dir.file("made.avif");
    ASSERT_EQ(avitest::Ff("-f lavfi -i testsrc=size=64x48:rate=5 -frames:v 4 -c:v libaom-av1 -cpu-used 8 "
                          "-pix_fmt yuv420p -f avif '" + made + "'"),
              0);
    const std::string avif = kxtest::ReadFileBytes(made);
    ASSERT_EQ(avif.compare(8, 4, "avis"), 0);  // its major brand
    const auto [metaAt, metaSize] = HeifTestTopBox(avif, "meta");
    const auto [moovAt, moovSize] = HeifTestTopBox(avif, "moov");
    const auto [mdatAt, mdatSize] = HeifTestTopBox(avif, "mdat");
    ASSERT_NE(metaAt, std::string::npos);
    ASSERT_NE(moovAt, std::string::npos);
    ASSERT_NE(mdatAt, std::string::npos);
    ASSERT_LT(metaAt, moovAt);
    ASSERT_LT(moovAt, mdatAt);

    const std::string noIndex = Kxff::kKXFfNoIndex, cut = Kxff::kKXFfCutShort;
    const struct {
        const char* Name;
        std::string Bytes, Why;
    } cases[] = {
        {"whole.avif", avif, ""},
        {"ftyp.avif", avif.substr(0, metaAt), noIndex},
        {"meta.avif", avif.substr(0, metaAt + metaSize / 2), noIndex},
        {"beforemoov.avif", avif.substr(0, moovAt), noIndex},
        {"moov.avif", avif.substr(0, moovAt + moovSize / 2), noIndex},
        {"mdat.avif", avif.substr(0, mdatAt + mdatSize / 2), cut},
    };
    for (const auto& c : cases)
        ExpectMediaOpens(dir, c.Name, c.Bytes, c.Why, 4);
}
