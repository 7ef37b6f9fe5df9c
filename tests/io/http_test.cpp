// Loading from web addresses: the address rules, the request on the wire, direct and
// proxied access, and loads from a scripted server and from python's http.server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "acquire/media/mediagraph.h"
#include "avi_support.h"
#include "codecs/formats.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "http_support.h"
#include "io/http.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixmview.h"

namespace {

TEST(HttpAddress, SplitTable)
{
    struct Case {
        const char* URL;
        Kestrixio::TKXURLSplit Split;
        const char* Host;
        int Port;
        const char* Path;
    };
    const Case cases[] = {
        {"http://example.org:8080/img/a.gif?x=1", Kestrixio::kxuOk, "example.org", 8080, "/img/a.gif?x=1"},
        {"http://example.org:abc/a.gif", Kestrixio::kxuOk, "example.org", 80, "/a.gif"},
        {"HTTP://Example.org/a.gif", Kestrixio::kxuOk, "Example.org", 80, "/a.gif"},
        {"http://h:0/a", Kestrixio::kxuOk, "h", 80, "/a"},
        {"http://h:65536/a", Kestrixio::kxuOk, "h", 80, "/a"},
        {"http://h:65535/", Kestrixio::kxuOk, "h", 65535, "/"},
        {"http://example.org", Kestrixio::kxuNoPath, "", 80, ""},
        {"ftp://example.org/a.gif", Kestrixio::kxuNotHttp, "", 80, ""},
        {"https://example.org/a.gif", Kestrixio::kxuNotHttp, "", 80, ""},
        {"http:/", Kestrixio::kxuNotHttp, "", 80, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.URL);
        Kestrixio::TKXURLParts p;
        EXPECT_EQ(Kestrixio::KXSplitURL(c.URL, p), c.Split);
        EXPECT_EQ(p.Host, c.Host);
        EXPECT_EQ(p.Port, c.Port);
        EXPECT_EQ(p.Path, c.Path);
    }
    EXPECT_EQ(Kestrixio::KXEncodeURLPath("/a b\r\nX: y/\x7f\xc3\xa9?q=1"), "/a%20b%0D%0AX:%20y/%7F%C3%A9?q=1");
}

// Neither reads anything, and each says why.
TEST(HttpAddress, RefusedAndPathlessAddressesNeverTouchTheNetwork)
{
    struct Case {
        const char* URL;
        const char* Why;
    };
    for (const Case& c : {Case{"http://127.0.0.1:1", "the address names no file on its server"},
                          Case{"ftp://127.0.0.1:1/a.png", "it is not an http:// address"},
                          Case{"https://127.0.0.1:1/a.png", "it is not an http:// address"}}) {
        SCOPED_TRACE(c.URL);
        kxhttp::CountedIO t;
        t.IO.LoadFromURL(c.URL);
        EXPECT_TRUE(t.IO.Aborting);
        EXPECT_EQ(t.IO.GetLoadFailure(), "Cannot read \"" + std::string(c.URL) + "\": " + c.Why);
        EXPECT_EQ(t.Finished, 1);
    }
}

// A PNG made by Pillow, and its pixels as Pillow reads them (RGB rows).
struct PillowPng {
    std::string Png, Rgb;
    int W = 23, H = 17;
    explicit PillowPng(const kxtest::TempDir& Dir)
    {
        const std::string png = Dir.file("a.png"), rgb = Dir.file("a.rgb");
        const std::string script = std::string(kxtest::kPython) + " -c \"\n"
            "from PIL import Image\n"
            "im = Image.new('RGB', (23, 17))\n"
            "im.putdata([((x * 11) % 256, (y * 15) % 256, (x * y) % 256) for y in range(17) for x in range(23)])\n"
            "im.save('" + png + "')\n"
            "open('" + rgb + "', 'wb').write(Image.open('" + png + "').convert('RGB').tobytes())\n\"";
        EXPECT_EQ(kxtest::RunCommand(script), 0);
        Png = kxtest::ReadFileBytes(png);
        Rgb = kxtest::ReadFileBytes(rgb);
    }
    bool Matches(TKXBitmap& B) const
    {
        if (B.GetWidth() != W || B.GetHeight() != H || static_cast<int>(Rgb.size()) != W * H * 3)
            return false;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const TRGB c = B.GetPixels_kx24RGB(x, y);
                const char* p = &Rgb[static_cast<size_t>(y * W + x) * 3];
                if (c.r != static_cast<uint8_t>(p[0]) || c.g != static_cast<uint8_t>(p[1]) || c.b != static_cast<uint8_t>(p[2]))
                    return false;
            }
        return true;
    }
};

bool Has(const std::string& Request, const std::string& Line) { return Request.find(Line + "\r\n") != std::string::npos; }

TEST(HttpLoad, RequestOnTheWireAndPixelsOfPillow)
{
    kxtest::TempDir dir;
    const PillowPng png(dir);
    kxhttp::Server server([&](const std::string&) { return kxhttp::Answer(png.Png, "image/png"); });
    kxhttp::CountedIO t;
    t.IO.LoadFromURL("HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/img/a.png?x=1");
    EXPECT_FALSE(t.IO.Aborting);
    EXPECT_EQ(t.Finished, 1);
    EXPECT_TRUE(png.Matches(t.Image));
    const std::vector<std::string> log = server.Log();
    ASSERT_EQ(log.size(), 1u);
    const std::string& r = log[0];
    EXPECT_EQ(r.rfind("GET /img/a.png?x=1 HTTP/1.1\r\n", 0), 0u) << r;
    EXPECT_TRUE(Has(r, "User-Agent: Mozilla/4.*")) << r;
    EXPECT_TRUE(Has(r, "Cache-Control: no-cache")) << r;
    EXPECT_TRUE(Has(r, "Pragma: no-cache")) << r;
    EXPECT_EQ(r.find("Authorization"), std::string::npos) << r;
}

TEST(HttpLoad, ReplyWithoutLengthLoadsAndFailedConnectionsFinishWithAborting)
{
    kxtest::TempDir dir;
    const PillowPng png(dir);
    kxhttp::Server server([&](const std::string&) { return kxhttp::Answer(png.Png, "image/png", "200 OK", -2); });
    kxhttp::CountedIO t;
    t.IO.LoadFromURL(server.Base() + "/a.png");
    EXPECT_FALSE(t.IO.Aborting);
    EXPECT_EQ(t.Finished, 1);
    EXPECT_TRUE(png.Matches(t.Image));

    // a port nobody listens on, and a host name that cannot exist
    for (const std::string url : {"http://127.0.0.1:1/a.png", "http://no-such-host.invalid/a.png"}) {
        SCOPED_TRACE(url);
        kxhttp::CountedIO f;
        f.IO.LoadFromURL(url);
        EXPECT_TRUE(f.IO.Aborting);
        EXPECT_EQ(f.Finished, 1);
        EXPECT_EQ(f.IO.GetLoadFailure().rfind("Cannot read \"" + url + "\": the download failed: ", 0), 0u)
            << f.IO.GetLoadFailure();
    }
}

// Sets an environment variable for one scope.
struct EnvScope {
    std::string Name;
    EnvScope(const char* N, const char* Value) : Name(N) { ::setenv(N, Value, 1); }
    ~EnvScope() { ::unsetenv(Name.c_str()); }
};

TEST(HttpLoad, CredentialsGoToTheProxyAloneAndTheEnvironmentIsIgnored)
{
    kxtest::TempDir dir;
    const PillowPng png(dir);
    // our server as the proxy; the target's port is never connected to
    kxhttp::Server proxy([&](const std::string&) { return kxhttp::Answer(png.Png, "image/png"); });
    {
        kxhttp::CountedIO t;
        t.IO.ProxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
        t.IO.ProxyUser = "u";
        t.IO.ProxyPassword = "p";
        t.IO.LoadFromURL("http://127.0.0.1:9/a.png");
        EXPECT_FALSE(t.IO.Aborting);
        EXPECT_TRUE(png.Matches(t.Image));
        const std::vector<std::string> log = proxy.Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].rfind("GET http://127.0.0.1:9/a.png HTTP/1.1\r\n", 0), 0u) << log[0];
        EXPECT_TRUE(Has(log[0], "Proxy-Authorization: Basic dTpw")) << log[0];
        EXPECT_EQ(log[0].find("\r\nAuthorization"), std::string::npos) << log[0];
    }
    // a server asking for credentials gets none
    kxhttp::Server guarded([&](const std::string&) {
        kxhttp::Reply r = kxhttp::Answer("<html>no</html>", "text/html", "401 Unauthorized");
        r.Head += "\r\nWWW-Authenticate: Basic realm=\"x\"";
        return r;
    });
    {
        EnvScope env("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str());
        kxhttp::CountedIO t;
        t.IO.ProxyUser = "u";
        t.IO.ProxyPassword = "p";
        t.IO.LoadFromURL(guarded.Base() + "/a.png");
        EXPECT_TRUE(t.IO.Aborting);
        EXPECT_EQ(t.Finished, 1);
        const std::vector<std::string> log = guarded.Log();
        ASSERT_EQ(log.size(), 1u);  // straight to the server, not through http_proxy
        EXPECT_EQ(log[0].find("Authorization"), std::string::npos) << log[0];
        EXPECT_EQ(proxy.Log().size(), 1u);
    }
}

TEST(HttpLoad, TemporaryExtensionTable)
{
    struct Case {
        const char* Type;
        int Format;
        const char* Ext;
    };
    const Case cases[] = {
        {"image/jpeg", 3, "jpeg"},
        {"Image/PNG; charset=x", 0, "png"},
        {"image/jpeg;x=../a", 3, "jpeg"},
        {"image/../../evil", 3, "jpg"},
        {"image/svg+xml", 0, ""},
        {"", 8, "png"},
        {"text", 0, ""},
        {"image/abcdefghi", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Type);
        EXPECT_EQ(Kestrixio::KXURLTempExtension(c.Type, c.Format), c.Ext);
    }
}

TEST(HttpLoadInterop, PythonServerAnimationsJpegFilesAndMissingPages)
{
    kxtest::TempDir site, temp;
    const std::string gif = site.file("five.gif"), jpg = site.file("photo.jpg");
    const std::string make = std::string(kxtest::kPython) + " -c \"\n"
        "from PIL import Image\n"
        "frames = [Image.new('RGB', (20, 12), (40 * i, 200 - 30 * i, 90)) for i in range(5)]\n"
        "frames[0].save('" + gif + "', save_all=True, append_images=frames[1:], duration=50)\n"
        "Image.new('RGB', (30, 20), (200, 100, 50)).save('" + jpg + "', quality=90)\n"
        "assert Image.open('" + gif + "').n_frames == 5\n\"";
    ASSERT_EQ(kxtest::RunCommand(make), 0);
    kxhttp::PythonServer server(site.path());
    ASSERT_GT(server.Port(), 0);
    kxtest::ThresholdScope scope(0, temp.path());

    // the animation through the address and from the file give the same items
    TKestrixMView byUrl, byFile;
    byUrl.GetKestrixMIO()->LoadFromFile(server.Base() + "/five.gif");
    EXPECT_FALSE(byUrl.GetKestrixMIO()->Aborting);
    byFile.GetKestrixMIO()->LoadFromFile(gif);
    ASSERT_EQ(byUrl.GetImageCount(), 5);
    ASSERT_EQ(byFile.GetImageCount(), 5);
    for (int k = 0; k < 5; ++k) {
        TKXBitmap a, b;
        byUrl.CopyToKXBitmap(k, &a);
        byFile.CopyToKXBitmap(k, &b);
        ASSERT_EQ(a.GetWidth(), 20);
        ASSERT_EQ(b.GetWidth(), 20);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x) {
                const TRGB p = a.GetPixels_kx24RGB(x, y), q = b.GetPixels_kx24RGB(x, y);
                ASSERT_TRUE(p.r == q.r && p.g == q.g && p.b == q.b) << k << " " << x << "," << y;
            }
    }

    // image/jpeg goes through a temporary file, which is gone afterwards
    TKestrixMView photo;
    photo.GetKestrixMIO()->LoadFromURL(server.Base() + "/photo.jpg");
    EXPECT_FALSE(photo.GetKestrixMIO()->Aborting);
    ASSERT_EQ(photo.GetImageCount(), 1);
    EXPECT_EQ(photo.GetImageWidth(0), 30);
    EXPECT_TRUE(kxtest::DirEntries(temp.path()).empty());

    // a 404 page is no image: Aborting, and the end reported once
    kxhttp::CountedIO t;
    t.IO.LoadFromURL(server.Base() + "/missing.png");
    EXPECT_TRUE(t.IO.Aborting);
    EXPECT_EQ(t.Finished, 1);
}

// An AVI body has no stream reader: it gives the frame the same bytes give as a local .avi
// file, or fails as that file does, with one end report either way.
TEST(HttpLoad, AnAviBodyLoadsAsTheSameLocalFile)
{
    kxtest::TempDir site, temp;
    ASSERT_TRUE(avitest::MakeTestsrc(site.file("raw.avi"), 3, "-c:v rawvideo -pix_fmt bgr24", 24, 16));
    const std::string whole = kxtest::ReadFileBytes(site.file("raw.avi"));
    struct Case {
        const char* Name;
        std::string Body;
        int Index;
        bool Fails;
    };
    const Case cases[] = {
        {"first frame", whole, 0, false},
        {"third frame", whole, 2, false},
        {"headers cut", whole.substr(0, 100), 0, true},
    };
    kxtest::ThresholdScope scope(0, temp.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string local = site.file("local.avi");
        kxtest::WriteFileBytes(local, c.Body);
        kxhttp::CountedIO byFile, byUrl;
        for (kxhttp::CountedIO* t : {&byFile, &byUrl}) {
            t->Image.Allocate(5, 5, kx24RGB);
            t->IO.GetParams()->IMAGEINDEX = c.Index;
        }
        byFile.IO.LoadFromFile(local);
        kxhttp::Server server([&](const std::string&) { return kxhttp::Answer(c.Body, "video/avi"); });
        byUrl.IO.LoadFromURL(server.Base() + "/a.avi");
        EXPECT_EQ(byFile.IO.Aborting, c.Fails);
        EXPECT_EQ(byUrl.IO.Aborting, c.Fails);
        EXPECT_EQ(byUrl.Finished, 1);
        EXPECT_EQ(byFile.Finished, 1);
        EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(byUrl.Image), avitest::Bgr(byFile.Image)));
        EXPECT_EQ(byUrl.IO.GetParams()->FILETYPE, byFile.IO.GetParams()->FILETYPE);
        EXPECT_EQ(byUrl.IO.GetParams()->FILENAME, "");
        EXPECT_FALSE(byUrl.IO.IsOpenAVI());
        EXPECT_TRUE(kxtest::DirEntries(temp.path()).empty());
    }
}

// A process killed while it loads the downloaded copy runs no destructor: the copy must
// have no name in the temporary folder by then.
TEST(HttpLoad, NoCopyOfTheDownloadStaysWhenTheLoadingProcessIsKilled)
{
    kxtest::TempDir site, temp;
    const PillowPng png(site);
    kxhttp::Server server([&](const std::string&) { return kxhttp::Answer(png.Png, "image/png"); });
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TMPDIR", temp.path().c_str(), 1);
        kxtest::ThresholdScope scope(Kxcoreutils::KXDefMinFileSize, temp.path());
        TKestrixMView view;
        // The view's own loader reports its end while the copy is still open: stop there.
        view.OnIOProgress = [&](TObject*, int) {
            if (write(ready[1], "y", 1) != 1)
                _exit(2);
            for (;;)
                pause();
        };
        view.GetKestrixMIO()->LoadFromURL(server.Base() + "/a.png");
        _exit(write(ready[1], "n", 1) == 1 ? 3 : 2);
    }
    close(ready[1]);
    char state = 0;
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    close(ready[0]);
    EXPECT_EQ(state, 'y');
    // The child holds the copy open (and its reader too), and the folder does not list it.
    EXPECT_GE(kxtest::OpenFilesIn(temp.path(), "kxtemp-", child), 1);
    EXPECT_TRUE(kxtest::DirEntries(temp.path()).empty());
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(kxtest::DirEntries(temp.path()).empty());
}

TEST(HttpLoad, ContentNoDetectorNamesLoadsByTheTypesExtension)
{
    // an 8 x 2 WBMP: type 0, header 0, width, height, one byte a row
    const std::string wbmp("\x00\x00\x08\x02\xF0\x0F", 6);
    kxhttp::Server server([&](const std::string&) { return kxhttp::Answer(wbmp, "image/wbmp"); });
    TKestrixMView view;
    view.GetKestrixMIO()->LoadFromURL(server.Base() + "/a");
    EXPECT_FALSE(view.GetKestrixMIO()->Aborting);
    ASSERT_EQ(view.GetImageCount(), 1);
    EXPECT_EQ(view.GetImageWidth(0), 8);
    EXPECT_EQ(view.GetImageHeight(0), 2);
}

// Every way a download reaches the thumbnail view (the pages of TIFF, GIF, icons and DCX
// from memory; single images, AVI and other media from a copy reached through its
// descriptor) leaves records that name the address, never that descriptor: it is closed
// when the load returns, and the next file opened takes its number.
TEST(HttpLoad, EveryLoadPathNamesTheAddressInItsRecords)
{
    if (Kestrixio::kxgFileFormats().empty())
        Kestrixio::KXFormatsStart();
    kxtest::TempDir site, temp;
    const std::string d = site.path();
    const std::string make = std::string(kxtest::kPython) + " -c \"\n"
        "from PIL import Image\n"
        "import io, struct\n"
        "im = Image.new('RGB', (24, 16))\n"
        "im.putdata([((x * 10) % 256, (y * 15) % 256, (x * y) % 256) for y in range(16) for x in range(24)])\n"
        "for e in ('png', 'jpg', 'bmp'):\n"
        "    im.save('" + d + "a.' + e)\n"
        "Image.new('RGB', (5, 7), (9, 9, 9)).save('" + d + "other.png')\n"
        "pages = [Image.new('RGB', (24, 16), (60 * i, 100, 200 - 60 * i)) for i in range(3)]\n"
        "pages[0].save('" + d + "a.tif', save_all=True, append_images=pages[1:2])\n"
        "pages[0].save('" + d + "a.gif', save_all=True, append_images=pages[1:], duration=50)\n"
        "Image.new('RGB', (32, 32), (1, 2, 3)).save('" + d + "a.ico', sizes=[(16, 16), (32, 32)])\n"
        "pcx = []\n"
        "for p in pages[:2]:\n"
        "    b = io.BytesIO()\n"
        "    p.save(b, 'PCX')\n"
        "    pcx.append(b.getvalue())\n"
        "table = [4100, 4100 + len(pcx[0])] + [0] * 1022\n"
        "open('" + d + "a.dcx', 'wb').write(struct.pack('<1025I', 987654321, *table) + b''.join(pcx))\n\"";
    ASSERT_EQ(kxtest::RunCommand(make), 0);
    ASSERT_TRUE(avitest::MakeTestsrc(d + "raw.avi", 3, "-c:v rawvideo -pix_fmt bgr24", 24, 16));
    // an AVI whose video the AVI layer leaves to the media files' module
    ASSERT_TRUE(avitest::MakeTestsrc(d + "mpeg4.avi", 3, "-c:v mpeg4", 24, 16));
    kxtest::WriteFileBytes(d + "a.wbmp", std::string("\x00\x00\x08\x02\xF0\x0F", 6));

    struct Case {
        const char* File;
        const char* Type;
        int Items;
    };
    std::vector<Case> cases = {
        {"a.png", "image/png", 1},   {"a.jpg", "image/jpeg", 1},     {"a.bmp", "image/bmp", 1},
        {"a.wbmp", "image/wbmp", 1}, {"a.tif", "image/tiff", 2},     {"a.gif", "image/gif", 3},
        {"a.ico", "image/x-icon", 2}, {"a.dcx", "image/x-dcx", 2},   {"raw.avi", "video/avi", 3},
    };
#ifdef KX_MEDIA_GST
    struct MediaModule {
        MediaModule() { Kxds::DefMEDIADEVICES = KX_MEDIA_GST; }
        ~MediaModule() { Kxds::DefMEDIADEVICES.clear(); }
    } media;
    cases.push_back({"mpeg4.avi", "video/avi", 3});
#endif
    kxtest::ThresholdScope scope(0, temp.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string body = kxtest::ReadFileBytes(d + c.File);
        kxhttp::Server server([&](const std::string&) { return kxhttp::Answer(body, c.Type); });
        const std::string url = server.Base() + "/" + c.File;
        TKestrixMView view;
        view.AppendImage2(5, 5, kx24RGB);
        view.Deselect();  // the load appends
        TKestrixMIO* mio = view.GetKestrixMIO();
        mio->LoadFromURL(url);
        EXPECT_FALSE(mio->Aborting);
        ASSERT_EQ(view.GetImageCount(), 1 + c.Items);
        EXPECT_EQ(mio->GetParams(0)->FILENAME, "");
        for (int k = 1; k <= c.Items; ++k)
            EXPECT_EQ(mio->GetParams(k)->FILENAME, url) << k;
        EXPECT_NE(view.GetOwnIO()->GetParams()->FILENAME.rfind("/proc/", 0), 0u);

        // The name read back from a saved record, and read again after another file has
        // taken the descriptor's number: the address's picture, not that file.
        TMemoryStream saved;
        mio->GetParams(1)->SaveToStream(&saved);
        saved.SetPosition(0);
        TIOParamsVals back;
        back.LoadFromStream(&saved);
        EXPECT_EQ(back.FILENAME, url);
        if (std::string(c.File) == "a.png") {
            TFileStream other(d + "other.png", fmOpenRead);
            kxhttp::CountedIO again;
            again.IO.LoadFromFileAuto(back.FILENAME);
            EXPECT_FALSE(again.IO.Aborting);
            EXPECT_EQ(again.Image.GetWidth(), 24);
            EXPECT_EQ(again.Image.GetHeight(), 16);
        }
    }

    // A load that the end handler starts names its own file.
    const std::string png = kxtest::ReadFileBytes(d + "a.png");
    kxhttp::Server server([&](const std::string&) { return kxhttp::Answer(png, "image/png"); });
    TKestrixMView view;
    TKestrixMIO* mio = view.GetKestrixMIO();
    int finished = 0;
    mio->OnFinishWork = [&](TObject*) {
        if (++finished == 1)
            mio->LoadFromFile(d + "raw.avi");
    };
    mio->LoadFromURL(server.Base() + "/a.png");
    ASSERT_EQ(view.GetImageCount(), 4);
    EXPECT_EQ(mio->GetParams(0)->FILENAME, server.Base() + "/a.png");
    for (int k = 1; k < 4; ++k)
        EXPECT_EQ(mio->GetParams(k)->FILENAME, d + "raw.avi") << k;
    EXPECT_TRUE(kxtest::DirEntries(temp.path()).empty());
}

}  // namespace
