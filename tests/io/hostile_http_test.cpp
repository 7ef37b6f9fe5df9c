// Web-address loads against a hostile server: content types that try to name paths,
// oversized and endless bodies, short bodies, silence, and redirect chains.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "codecs/formats.h"
#include "core/bitmap.h"
#include "core/coredefs.h"
#include "http_support.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "test_support.h"
#include "view/kestrixmview.h"

namespace {

std::string SmallJpeg(const kxtest::TempDir& Dir)
{
    const std::string jpg = Dir.file("s.jpg");
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " -c \"from PIL import Image; Image.new('RGB', (9, 6), (1, 2, 3)).save('" + jpg + "')\""), 0);
    return kxtest::ReadFileBytes(jpg);
}

TEST(HostileHttp, ContentTypesNeverNameAPathOutsideTheTemporaryFolder)
{
    if (Kestrixio::kxgFileFormats().empty())
        Kestrixio::KXFormatsStart();
    kxtest::TempDir root;
    const std::string jpeg = SmallJpeg(root);
    ASSERT_EQ(kxtest::RunCommand("mkdir -p '" + root.file("t/deeper") + "'"), 0);
    kxtest::ThresholdScope scope(0, root.file("t/deeper/"));
    for (const std::string& type : std::vector<std::string>{"image/../../evil", "image/jpeg;x=../a", std::string(300, 'a'), "image/" + std::string(300, 'j')}) {
        SCOPED_TRACE(type.substr(0, 20));
        kxhttp::Server server([&](const std::string&) { return kxhttp::Answer(jpeg, type); });
        TKestrixMView view;
        int finished = 0;
        view.GetKestrixMIO()->OnFinishWork = [&](TObject*) { ++finished; };
        view.GetKestrixMIO()->LoadFromURL(server.Base() + "/x");
        EXPECT_FALSE(view.GetKestrixMIO()->Aborting);
        EXPECT_EQ(view.GetImageCount(), 1);  // the detected format's extension stands in
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(kxtest::DirEntries(root.path()), (std::vector<std::string>{"s.jpg", "t"}));
        EXPECT_EQ(kxtest::DirEntries(root.file("t/")), (std::vector<std::string>{"deeper"}));
        EXPECT_TRUE(kxtest::DirEntries(root.file("t/deeper/")).empty());
    }
}

// The download limit for one scope.
struct LimitScope {
    int64_t Old = kxgMaxDownloadBytes;
    explicit LimitScope(int64_t Bytes) { kxgMaxDownloadBytes = Bytes; }
    ~LimitScope() { kxgMaxDownloadBytes = Old; }
};

TEST(HostileHttp, OversizedEndlessShortAndRedirectedBodiesLoadNothing)
{
    if (Kestrixio::kxgFileFormats().empty())
        Kestrixio::KXFormatsStart();
    kxtest::TempDir dir;
    const std::string jpeg = SmallJpeg(dir);
    LimitScope limit(1 << 20);
    int hops = 0;
    struct Case {
        const char* Name;
        std::function<kxhttp::Reply(const std::string&)> Handler;
        bool Loads;
        const char* Why = "";  // a part of the reason of a load that fails
    };
    auto redirect = [](const std::string& To) {
        kxhttp::Reply r = kxhttp::Answer("", "text/plain", "302 Found");
        r.Head += "\r\nLocation: " + To;
        return r;
    };
    kxhttp::Server* self = nullptr;
    // /r<n> redirects n more times, then serves the picture
    auto chain = [&](const std::string& R) {
        const int n = std::atoi(R.c_str() + 6);
        ++hops;
        return n > 0 ? redirect(self->Base() + "/r" + std::to_string(n - 1)) : kxhttp::Answer(jpeg, "image/jpeg");
    };
    const std::vector<Case> cases = {
        {"length 2^40", [&](const std::string&) { return kxhttp::Answer(jpeg, "image/jpeg", "200 OK", int64_t(1) << 40); }, false,
         "it is larger than 1048576 bytes, the most a download takes"},
        {"endless", [&](const std::string&) {
             kxhttp::Reply r = kxhttp::Answer(jpeg, "image/jpeg", "200 OK", -2);
             r.Endless = true;
             return r;
         }, false, "it is larger than 1048576 bytes"},
        {"10 bytes short", [&](const std::string&) {
             return kxhttp::Answer(jpeg.substr(0, jpeg.size() - 10), "image/jpeg", "200 OK", static_cast<int64_t>(jpeg.size()));
         }, false, "the download failed: Transferred a partial file"},
        {"5 redirects", chain, true},
        {"6 redirects", chain, false, "the download failed: "},
        {"to file://", [&](const std::string&) { return redirect("file:///etc/passwd"); }, false, "the download failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        kxhttp::Server server(c.Handler);
        self = &server;
        TKXBitmap image(2, 3, kx24RGB);
        TKestrixIO io;
        io.SetKXBitmap(&image);
        int finished = 0;
        io.OnFinishWork = [&](TObject*) { ++finished; };
        const std::string path = std::string(c.Name) == "5 redirects" ? "/r5" : std::string(c.Name) == "6 redirects" ? "/r6" : "/a";
        io.LoadFromURL(server.Base() + path);
        EXPECT_EQ(io.Aborting, !c.Loads);
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(image.GetWidth(), c.Loads ? 9 : 2);
        EXPECT_NE(io.GetLoadFailure().find(c.Why), std::string::npos) << io.GetLoadFailure();
        EXPECT_EQ(io.GetLoadFailure().empty(), c.Loads) << io.GetLoadFailure();
    }
}

TEST(HostileHttp, SilenceAfterTheHeadersEndsAtTheCallersAbort)
{
    kxhttp::Server server([](const std::string&) {
        kxhttp::Reply r = kxhttp::Answer("", "image/jpeg", "200 OK", 5000);
        r.Silent = true;
        return r;
    });
    TKXBitmap image(2, 3, kx24RGB);
    TKestrixIO io;
    io.SetKXBitmap(&image);
    int finished = 0;
    io.OnFinishWork = [&](TObject*) { ++finished; };
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        io.Aborting = true;
    });
    const auto start = std::chrono::steady_clock::now();
    io.LoadFromURL(server.Base() + "/a.jpg");
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(finished, 0);  // a caller's abort fires no event
    EXPECT_EQ(image.GetWidth(), 2);
}

// The low-speed rule for one scope.
struct LowSpeedScope {
    int OldLimit = kxgHttpLowSpeedLimit, OldTime = kxgHttpLowSpeedTime;
    LowSpeedScope(int Limit, int Seconds)
    {
        kxgHttpLowSpeedLimit = Limit;
        kxgHttpLowSpeedTime = Seconds;
    }
    ~LowSpeedScope()
    {
        kxgHttpLowSpeedLimit = OldLimit;
        kxgHttpLowSpeedTime = OldTime;
    }
};

TEST(HostileHttp, ATrickleEndsLikeSilenceWithTheFailureFlagged)
{
    LowSpeedScope slow(1024, 2);
    // 40 bytes a second for 12 seconds, far below the limit but never silent
    kxhttp::Server server([](const std::string&) {
        kxhttp::Reply r = kxhttp::Answer(std::string(480, 'x'), "image/jpeg", "200 OK", 5000);
        r.TrickleMs = 100;
        return r;
    });
    kxhttp::CountedIO t;
    const auto start = std::chrono::steady_clock::now();
    t.IO.LoadFromURL(server.Base() + "/a.jpg");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_TRUE(t.IO.Aborting);
    EXPECT_EQ(t.Finished, 1);
    EXPECT_EQ(t.Image.GetWidth(), 0);
}

TEST(HostileHttp, AHalfSentPictureOfUnknownLengthKeepsItsRowsFlagged)
{
    if (Kestrixio::kxgFileFormats().empty())
        Kestrixio::KXFormatsStart();
    kxtest::TempDir dir;
    const std::string make = std::string(kxtest::kPython) + " -c \"\n"
        "from PIL import Image\n"
        "import random\n"
        "random.seed(7)\n"
        "im = Image.new('RGB', (64, 48))\n"
        "im.putdata([(random.randrange(256), random.randrange(256), random.randrange(256)) for _ in range(64 * 48)])\n"
        "for f in ('png', 'gif', 'bmp'):\n"
        "    im.save('" + dir.path() + "a.' + f, f)\n\"";
    ASSERT_EQ(kxtest::RunCommand(make), 0);
    kxtest::ThresholdScope scope(0, dir.file("t/"));
    ASSERT_EQ(kxtest::RunCommand("mkdir '" + dir.file("t") + "'"), 0);
    // (a cut JPEG loads, with a grey lower part)
    for (const std::string type : {"png", "gif", "bmp"}) {
        SCOPED_TRACE(type);
        const std::string whole = kxtest::ReadFileBytes(dir.file("a." + type));
        kxhttp::Server server([&](const std::string&) {
            return kxhttp::Answer(whole.substr(0, whole.size() / 2), "image/" + type, "200 OK", -2);
        });
        TKestrixMView view;
        view.AppendImage2(5, 5, kx24RGB);
        TKestrixMIO* mio = view.GetKestrixMIO();
        int finished = 0;
        mio->OnFinishWork = [&](TObject*) { ++finished; };
        mio->LoadFromURL(server.Base() + "/a");
        EXPECT_TRUE(mio->Aborting);
        EXPECT_EQ(mio->GetLoadFailure(), "Cannot read \"" + server.Base() + "/a\": it is cut short");
        EXPECT_EQ(finished, 1);
        // The rows that came are kept, flagged; the record names the address.
        ASSERT_EQ(view.GetImageCount(), 2);
        EXPECT_EQ(mio->GetParamsCount(), 2);
        int at = -1;
        for (int i = 0; i < 2; ++i) {
            TKXBitmap got;
            view.CopyToKXBitmap(i, &got);
            if (got.GetWidth() == 64 && got.GetHeight() == 48)
                at = i;
        }
        ASSERT_GE(at, 0);
        EXPECT_EQ(mio->GetParams(at)->FILENAME, server.Base() + "/a");
        EXPECT_TRUE(kxtest::DirEntries(dir.file("t/")).empty());
    }
}

// A TIFF whose directory lies past the end of the body, with a whole JPEG strip at byte 8,
// is a TIFF cut short through both components, whatever the server calls it: never the JPEG
// its first strip holds.
TEST(HostileHttp, ATiffCutBeforeItsDirectoryIsNotTheJpegOfItsFirstStrip)
{
    if (Kestrixio::kxgFileFormats().empty())
        Kestrixio::KXFormatsStart();
    kxtest::TempDir dir;
    const std::string body = std::string("II*\0\xA0\x86\x01\0", 8) + SmallJpeg(dir);  // directory at 100000
    kxtest::ThresholdScope scope(0, dir.file("t/"));
    ASSERT_EQ(kxtest::RunCommand("mkdir '" + dir.file("t") + "'"), 0);
    for (const std::string type : {"image/jpeg", "image/tiff"}) {
        SCOPED_TRACE(type);
        kxhttp::Server server([&](const std::string&) { return kxhttp::Answer(body, type); });
        const std::string url = server.Base() + "/a";
        const std::string cut = "Cannot read \"" + url + "\": it is cut short";

        TKXBitmap image(2, 3, kx24RGB);
        TKestrixIO io;
        io.SetKXBitmap(&image);
        io.LoadFromURL(url);
        EXPECT_TRUE(io.Aborting);
        EXPECT_EQ(io.GetLoadFailure(), cut);
        EXPECT_EQ(image.GetWidth(), 2);

        TKestrixMView view;
        view.AppendImage2(5, 5, kx24RGB);
        TKestrixMIO* mio = view.GetKestrixMIO();
        mio->LoadFromURL(url);
        EXPECT_TRUE(mio->Aborting);
        EXPECT_EQ(mio->GetLoadFailure(), cut);
        EXPECT_EQ(view.GetImageCount(), 1);
        EXPECT_TRUE(kxtest::DirEntries(dir.file("t/")).empty());
    }
}

}  // namespace
