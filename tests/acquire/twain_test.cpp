// Scanner sessions through the source manager and the simulated source: transfers against
// Pillow's and NumPy's pixels, negotiation, parameters, sessions and the components.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <QApplication>
#include <QWidget>

#include "acquire/imscan.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "io/twainparams.h"
#include "twain_support.h"
#include "view/kestrixmview.h"

using kxtest::TwainEnv;

namespace {

bool Acquire(TKXBitmap& B, TKXTWainParams& P, TIOParamsVals* IO = nullptr, bool Native = false,
             TProgressRec* Progress = nullptr)
{
    return Imscan::KXTW_Acquire(&B, false, nullptr, &P, IO, Progress, P.Shared(), nullptr, Native);
}

}  // namespace

TEST(TwainSession, MemoryRgbPageWithTraceAndLog)
{
    TwainEnv env;
    env.Pages(64, 48);
    env.Scenario("sources Scan A\nstrip 4096\npage file=" + env.P("rgb.ppm") + "\n");
    TKXTWainParams p(nullptr);
    p.ShowSourceDialog = false;
    TKXTWainParams::SetLogFile(env.P("log"));
    TKXBitmap b;
    ASSERT_TRUE(Acquire(b, p));
    EXPECT_EQ(b.GetPixelFormat(), kx24RGB);
    EXPECT_EQ(kxtest::Pixels(b, false), env.Raw("rgb.raw"));

    std::vector<std::string> t = env.Trace();
    // 64 x 48 x 3 bytes in 4096-byte strips: 21 rows, 21 rows, 6 rows.
    const std::vector<std::string> tail = {
        "IMAGEMEMXFER GET SUCCESS", "IMAGEMEMXFER GET SUCCESS", "IMAGEMEMXFER GET XFERDONE",
        "CAPABILITY GET FAILURE", "PENDINGXFERS ENDXFER SUCCESS", "USERINTERFACE DISABLEDS SUCCESS",
        "IDENTITY CLOSEDS SUCCESS", "PARENT CLOSEDSM SUCCESS"};
    ASSERT_GE(t.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(t.end() - static_cast<long>(tail.size()), t.end()), tail);
    EXPECT_EQ(t.front(), "PARENT OPENDSM SUCCESS");

    TKXTWainParams::SetLogFile("");
    std::ifstream in(env.P("log"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_FALSE(lines.empty());
    const std::regex form(R"(^.+ \d\d:\d\d:\d\d : .*$)");
    for (const std::string& l : lines)
        EXPECT_TRUE(std::regex_match(l, form)) << l;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.size() > 15 && l.substr(l.size() - 15) == " : KXTW_Acquire"; }),
              1);
    EXPECT_NE(lines.back().find(" :   KXTW_Acquire : end"), std::string::npos);
}

// Each mode at each depth against the independent readers' pixels.
TEST(TwainSession, TransferModesAndDepths)
{
    TwainEnv env;
    env.Pages(37, 23);
    struct Case {
        const char* Page;
        const char* Extra;
        int Mode;  // 0 native, 1 memory handle, 2 memory pointer, 3 file
        bool Native;
        TKXPixelFormat Format;
        const char* Raw;
        bool Grey, High;
    };
    const Case cases[] = {
        {"bw.pbm", "", 1, false, kx1g, "bw.raw", true, false},
        {"bw.pbm", "", 0, false, kx1g, "bw.raw", true, false},
        {"bw.pbm", "", 3, false, kx1g, "bw.raw", true, false},
        {"grey.pgm", "", 1, false, kx24RGB, "grey.raw", true, false},
        {"grey.pgm", "", 2, true, kx8g, "grey.raw", true, false},
        {"grey.pgm", "", 0, false, kx24RGB, "grey.raw", true, false},
        {"grey16.pgm", "", 1, false, kx24RGB, "grey16.raw", true, true},
        {"grey16.pgm", "", 1, true, kx16g, "grey16.raw", false, false},
        {"grey16.pgm", "", 0, true, kx24RGB, "grey16.raw", true, true},
        {"rgb48.ppm", "", 1, false, kx24RGB, "rgb48.raw", false, true},
        {"rgb48.ppm", "", 2, true, kx48RGB, "rgb48.raw", false, false},
        {"rgb48.ppm", "", 0, false, kx24RGB, "rgb48.raw", false, true},
        {"rgb.ppm", "", 1, false, kx24RGB, "rgb.raw", false, false},
        {"rgb.ppm", "", 2, false, kx24RGB, "rgb.raw", false, false},
        {"rgb.ppm", "", 0, false, kx24RGB, "rgb.raw", false, false},
        {"rgb.ppm", "", 3, false, kx24RGB, "rgb.raw", false, false},
        {"rgb.ppm", "fileformat tiff\n", 3, false, kx24RGB, "rgb.raw", false, false},
        {"rgb.ppm", "fileformat png\n", 3, false, kx24RGB, "rgb.raw", false, false},
        {"rgb.ppm", "fileformat pict\n", 3, false, kx24RGB, "rgb.raw", false, false},
        // Vanilla data is inverted before it reaches the caller.
        {"bw.pbm", "cap ICAP_PIXELFLAVOR one uint16 1\nrefuse ICAP_PIXELFLAVOR set\n", 1, false, kx1g, "bw.raw", true,
         false},
        {"rgb.ppm", "page file=PAGE undefined=1\n", 1, false, kx24RGB, "rgb.raw", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Page) + " mode " + std::to_string(c.Mode) + " " + c.Extra);
        std::string extra = c.Extra;
        std::string page = "page file=" + env.P(c.Page) + " tiff=" + env.P("rgb.tif") + " png=" + env.P("rgb.png") + "\n";
        if (extra.rfind("page ", 0) == 0) {
            page = std::regex_replace(extra, std::regex("PAGE"), env.P(c.Page));
            extra.clear();
        }
        env.Scenario("sources Scan A\nstrip 1000\n" + extra + page);
        TKXTWainParams p(nullptr);
        p.ShowSourceDialog = false;
        p.SetBufferedTransfer(c.Mode == 1 || c.Mode == 2);
        p.SetUseMemoryHandle(c.Mode == 1);
        p.SetFileTransfer(c.Mode == 3);
        TKXBitmap b;
        TIOParamsVals io;
        ASSERT_TRUE(Acquire(b, p, &io, c.Native));
        EXPECT_EQ(b.GetPixelFormat(), c.Format);
        std::vector<uint8_t> want = env.Raw(c.Raw);
        if (c.High)
            want = kxtest::HighBytes(want);
        EXPECT_EQ(kxtest::Pixels(b, c.Grey), want);
        EXPECT_EQ(io.WIDTH, 37);
        EXPECT_EQ(io.HEIGHT, 23);
        EXPECT_EQ(io.DPIX, 150);
    }
    // No transfer file is left in the temporary folder.
    EXPECT_EQ(std::system(("ls " + Kxcoreutils::KXTempDir() + " | grep -q kxtwain-").c_str()) == 0, false);
}

TEST(TwainSession, FourBitsGoNativeAndParamsDescribeTheImage)
{
    TwainEnv env;
    env.Pages(16, 8);
    env.Scenario("sources Scan A\npage file=" + env.P("grey.pgm") + " depth=4\n");
    TKXTWainParams p(nullptr);
    p.ShowSourceDialog = false;
    TKXBitmap b;
    TIOParamsVals io;
    ASSERT_TRUE(Acquire(b, p, &io, true));
    bool native = false;
    for (const std::string& l : env.Trace())
        native = native || l == "IMAGENATIVEXFER GET XFERDONE";
    EXPECT_TRUE(native);
    EXPECT_EQ(io.BITSPERSAMPLE, 4);
    EXPECT_EQ(io.SAMPLESPERPIXEL, 1);
}

TEST(TwainSession, SinglePageSessionKeepsTheFirstOfThree)
{
    TwainEnv env;
    env.Pages(8, 8);
    const std::string page = "page file=" + env.P("rgb.ppm") + "\n";
    env.Scenario("sources Scan A\n" + page + page + page);
    TKXTWainParams p(nullptr);
    p.ShowSourceDialog = false;
    TKXBitmap b;
    ASSERT_TRUE(Acquire(b, p));
    const std::vector<std::string> t = env.Trace(true);
    std::vector<std::string> ends;
    for (const std::string& l : t)
        if (l.rfind("PENDINGXFERS", 0) == 0)
            ends.push_back(l);
    EXPECT_EQ(ends, (std::vector<std::string>{"PENDINGXFERS ENDXFER SUCCESS count=2", "PENDINGXFERS RESET SUCCESS count=0"}));
}

TEST(TwainSession, CancelFailureAndSilentSourceLeaveWindowsEnabled)
{
    TwainEnv env;
    env.Pages(8, 8);
    QWidget top;
    top.show();
    const std::string page = "page file=" + env.P("rgb.ppm") + "\n";
    for (const std::string& s : {std::string("inject USERINTERFACE ENABLEDS CANCEL\n"),
                                 std::string("inject USERINTERFACE ENABLEDS FAILURE 1\n"),
                                 std::string("inject IMAGEMEMXFER GET CANCEL\n"), std::string("events none\n")}) {
        SCOPED_TRACE(s);
        env.Scenario("sources Scan A\n" + s + page);
        TKXTWainParams p(nullptr);
        p.ShowSourceDialog = false;
        TKXBitmap b;
        std::atomic<bool> abort{false};
        TProgressRec progress;
        progress.Aborting = &abort;
        QTimer::singleShot(100, [&] { abort = true; });
        EXPECT_FALSE(Acquire(b, p, nullptr, false, &progress));
        EXPECT_TRUE(top.isEnabled());
        EXPECT_EQ(env.Trace().back(), "PARENT CLOSEDSM SUCCESS");
    }
}

TEST(TwainSession, FailureTextAndFreeResources)
{
    TwainEnv env;
    env.Pages(8, 8);
    env.Scenario("sources Scan A\ninject USERINTERFACE ENABLEDS FAILURE 1\npage file=" + env.P("rgb.ppm") + "\n");
    TKXTWainParams p(nullptr);
    TKXBitmap b;
    EXPECT_FALSE(Acquire(b, p));
    EXPECT_EQ(p.LastReturnCode, TWRC_FAILURE);
    EXPECT_EQ(p.LastErrorText, "General failure. Unload Source immediately.");
    EXPECT_NE(p.Shared().DSMModule, nullptr);
    p.FreeResources();
    EXPECT_EQ(p.Shared().DSMModule, nullptr);
    EXPECT_TRUE(p.Shared().ProxyWindow.isNull());
    env.Scenario("sources Scan A\npage file=" + env.P("rgb.ppm") + "\n");
    p.ShowSourceDialog = false;
    EXPECT_TRUE(Acquire(b, p));
    EXPECT_NE(p.Shared().DSMModule, nullptr);
}

TEST(TwainNegotiation, DoubleToFix32)
{
    struct {
        double V;
        int Whole;
        unsigned Frac;
    } cases[] = {{-1.5, -2, 32768}, {1.5, 1, 32768}, {0, 0, 0}, {40000, 32767, 65535}, {-40000, -32768, 0}};
    for (auto c : cases) {
        TW_FIX32 f;
        Imscan::DoubleToFIX32(c.V, f);
        EXPECT_EQ(f.Whole, c.Whole) << c.V;
        EXPECT_EQ(f.Frac, c.Frac) << c.V;
    }
    TW_FIX32 f;
    Imscan::DoubleToFIX32(-1.5, f);
    EXPECT_EQ(Imscan::FIX32ToDouble(f), -1.5);
}

TEST(TwainNegotiation, ChangedValuesAreSentInOrder)
{
    TwainEnv env;
    env.Scenario("sources Scan A\ncap ICAP_CONTRAST one fix32 0\ncap CAP_AUTOFEED one bool 0\n"
                 "cap ICAP_FILTER one uint16 0\ncap ICAP_ORIENTATION one uint16 0\n");
    TKXTWainParams p(nullptr);
    TKXTWSourceCaps& c = p.Capabilities();
    c.Contrast->SetCurrentValue(10);
    c.PixelType->SetCurrentValue(4);
    c.BitDepth->Add(8);
    c.BitDepth->SetChanges({kxlItems});
    c.XResolution->SetRangeMin(50);
    c.XResolution->SetRangeMax(600);
    c.XResolution->SetRangeStep(1);
    c.XResolution->SetCurrentValue(200);
    c.AutoFeed = true;
    c.Filter = kxtwGreen;
    c.Orientation->SetCurrentValue(1);
    c.AcquireFrameEnabled = true;
    c.AcquireFrame[2] = 4;
    ASSERT_TRUE(p.Update());
    std::vector<std::string> sets;
    for (const std::string& l : env.Trace(true))
        if (l.rfind("CAPABILITY SET", 0) == 0 || l.rfind("IMAGELAYOUT SET", 0) == 0) {
            std::istringstream s(l);
            std::string a, b, rc, cap;
            s >> a >> b >> rc >> cap;
            sets.push_back(a == "IMAGELAYOUT" ? "FRAME" : cap);
        }
    EXPECT_EQ(sets, (std::vector<std::string>{"ICAP_PIXELFLAVOR", "ICAP_CONTRAST", "ICAP_PIXELTYPE", "ICAP_BITDEPTH",
                                              "ICAP_XRESOLUTION", "ICAP_XRESOLUTION", "ICAP_XFERMECH",
                                              "CAP_FEEDERENABLED", "CAP_AUTOFEED", "ICAP_FILTER",
                                              "ICAP_ORIENTATION", "CAP_INDICATORS", "CAP_DUPLEXENABLED", "FRAME"}));
    // A pixel type of 4 went out as RGB; the range with a default of 0.
    bool rgb = false, range = false;
    for (const std::string& l : env.Trace(true)) {
        rgb = rgb || l.find("CAPABILITY SET SUCCESS ICAP_PIXELTYPE one type=4 2") != std::string::npos;
        range = range || l.find("ICAP_XRESOLUTION range type=7 50 600 1 def=0 cur=200") != std::string::npos;
    }
    EXPECT_TRUE(rgb);
    EXPECT_TRUE(range);
    EXPECT_EQ(c.PixelType->GetCurrentValue(), 2);
    // Update keeps what is pending.
    EXPECT_TRUE(c.Contrast->GetChanges().Contains(kxlCurrentValue));
}

TEST(TwainNegotiation, SkipFallbacksAndItemTypes)
{
    TwainEnv env;
    env.Pages(8, 8);
    env.Scenario("sources Scan A\ncap ICAP_XRESOLUTION one uint32 200\ncap ICAP_YRESOLUTION one int16 -5\n"
                 "cap ICAP_BRIGHTNESS range fix32 -1000 1000 0.5 0 12.25\nrefuse ICAP_GAMMA get\n"
                 "cap ICAP_XFERMECH enum uint16 0 0 0 1\npage file=" + env.P("rgb.ppm") + "\n");
    TKXTWainParams p(nullptr);
    ASSERT_TRUE(p.GetFromScanner());
    EXPECT_EQ(p.XResolution()->GetCurrentValue(), 200);
    EXPECT_EQ(p.YResolution()->GetCurrentValue(), 300);  // a negative one value
    EXPECT_EQ(p.Brightness()->GetRangeMax(), 1000);
    EXPECT_EQ(p.Brightness()->GetCurrentValue(), 12.25);
    EXPECT_EQ(p.GetGamma(), 2.2);
    ASSERT_EQ(p.XScaling()->GetCount(), 1);
    EXPECT_EQ(p.XScaling()->GetItem(0), 1.0);
    EXPECT_EQ(p.Orientation()->GetItem(0), 0);
    EXPECT_TRUE(p.GetIndicators());
    // Without memory transfers on offer a buffered request goes native.
    p.ShowSourceDialog = false;
    TKXBitmap b;
    EXPECT_TRUE(Acquire(b, p));
    bool native = false;
    for (const std::string& l : env.Trace())
        native = native || l == "IMAGENATIVEXFER GET XFERDONE";
    EXPECT_TRUE(native);

    // Skipping negotiation: no set, file mode, the resolutions only.
    env.Scenario("sources Scan A\npage file=" + env.P("rgb.ppm") + "\n");
    TKXTWainParams q(nullptr);
    q.SkipNegotiation = true;
    q.ShowSourceDialog = false;
    q.Capabilities().Contrast->SetCurrentValue(3);
    ASSERT_TRUE(q.GetFromScanner());
    EXPECT_TRUE(Acquire(b, q));
    int sets = 0, gets = 0;
    bool file = false;
    for (const std::string& l : env.Trace(true)) {
        sets += l.rfind("CAPABILITY SET", 0) == 0;
        gets += l.rfind("CAPABILITY GET", 0) == 0 && l.find("CAP_CAPTION") == std::string::npos;
        file = file || l.rfind("IMAGEFILEXFER GET XFERDONE", 0) == 0;
    }
    EXPECT_EQ(sets, 0);
    EXPECT_EQ(gets, 2);
    EXPECT_TRUE(file);
}

TEST(TwainParams, SourcesByNameAndLimits)
{
    TwainEnv env;
    env.Scenario("sources Scan A2;Scan A;Über Scanner;Other\n");
    struct {
        const char* Name;
        bool Found;
        int Index;
    } cases[] = {{"scan a", true, 1}, {"scan", true, 0}, {"SCAN A2", true, 0}, {"über", true, 2},
                 {"", true, 0},       {"Nope", false, -1}};
    for (auto c : cases) {
        TKXTWainParams p(nullptr);
        EXPECT_EQ(p.SelectSourceByName(c.Name), c.Found) << c.Name;
        if (c.Found) {
            EXPECT_EQ(p.GetSelectedSource(), c.Index) << c.Name;
        }
    }
    TKXTWainParams p(nullptr);
    EXPECT_EQ(p.SourceCount(), 4);
    EXPECT_EQ(p.SourceName(-1), "");
    EXPECT_EQ(p.SourceName(4), "");
    EXPECT_EQ(p.GetDefaultSource(), 0);
    p.SetAppProductName(std::string(40, 'x'));
    EXPECT_EQ(p.GetAppProductName().size(), 32u);
    p.SetAppProductName(std::string(31, 'x') + "é");  // two bytes across the 32nd
    EXPECT_EQ(p.GetAppProductName(), std::string(31, 'x'));
    EXPECT_EQ(p.GetAcquireFrame(7), 0);
    p.SetAcquireFrame(7, 3);
    EXPECT_EQ(p.GetAcquireFrame(7), 0);
    TKXTWainParams copy(nullptr);
    copy.Assign(&p);
    EXPECT_EQ(copy.SourceCount(), 4);

    // The dialog: a cancel selects nothing; a choice selects by name.
    int opened = 0;
    Imscan::KXTWSetUserSelect([](const std::vector<std::string>&, int) { return -1; });
    TKestrixIO io;
    io.GetTWainParams()->SelectSourceByName("Other");
    EXPECT_FALSE(io.SelectAcquireSource(kxaTWain));
    EXPECT_EQ(io.GetTWainParams()->GetSelectedSource(), 3);
    for (const std::string& l : env.Trace())
        opened += l.rfind("IDENTITY OPENDS", 0) == 0;
    const int before = opened;
    Imscan::KXTWSetUserSelect([](const std::vector<std::string>& Names, int) {
        return Names.size() > 1 ? 1 : -1;
    });
    EXPECT_TRUE(io.SelectAcquireSource(kxaTWain));
    EXPECT_EQ(io.GetTWainParams()->GetSelectedSource(), 1);
    (void)before;
}

TEST(TwainParams, LogFileErrors)
{
    EXPECT_THROW(TKXTWainParams::SetLogFile("/nonexistent-folder/x.log"), EInOutError);
    EXPECT_EQ(TKXTWainParams::GetLogFile(), "");
    TwainEnv env;
    env.Pages(8, 8);
    env.Scenario("sources Scan A\npage file=" + env.P("rgb.ppm") + "\n");
    TKXTWainParams::SetLogFile("/dev/full");
    TKXTWainParams p(nullptr);
    p.ShowSourceDialog = false;
    TKXBitmap b;
    EXPECT_TRUE(Acquire(b, p));
    EXPECT_FALSE(Kestrixio::KXTWLogging());
}

TEST(TwainParams, MissingManagerFailsQuietly)
{
    TwainEnv env;
    env.Scenario("sources Scan A\n");
    for (const std::string& m : {std::string("/nonexistent/libkxtwaindsm.so"), std::string("libkxtwaindsm.so"),
                                 env.P("scenario"), std::string("/usr/lib/x86_64-linux-gnu/libz.so.1")}) {
        SCOPED_TRACE(m);
        Imscan::DefTWAINMANAGER = m;
        const int windows = QApplication::topLevelWidgets().size();
        TKestrixIO io;
        EXPECT_FALSE(io.SelectAcquireSource(kxaTWain));
        EXPECT_EQ(io.GetTWainParams()->SourceName(0), "");
        EXPECT_FALSE(io.Acquire(kxaTWain));
        EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
    }
}

TEST(TwainComponents, MultiImageFeederAndModeless)
{
    TwainEnv env;
    env.Pages(20, 10);
    const std::string page = "page file=" + env.P("rgb.ppm") + " dpi=200\n";
    env.Scenario("sources Scan A\n" + page + page + page);
    TKestrixMView view;
    TKestrixMIO mio;
    mio.SetAttachedMView(&view);
    IKXMViewHost* host = dynamic_cast<IKXMViewHost*>(&view);
    ASSERT_NE(host, nullptr);
    host->MViewInsertImage(0);
    host->MViewInsertImage(1);
    view.SetSelectedItem(1);
    mio.GetTWainParams()->ShowSourceDialog = false;
    EXPECT_TRUE(mio.GetTWainParams()->Capabilities().FeederEnabled);
    ASSERT_TRUE(mio.Acquire(kxaTWain));
    ASSERT_EQ(host->MViewImageCount(), 5);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(mio.GetParams(i)->WIDTH, 20);
        EXPECT_EQ(mio.GetParams(i)->DPIX, 200);
        EXPECT_EQ(host->MViewDelayTime(i), 100);
    }
    mio.OnAcquireBitmap = [](TObject*, TKXBitmap*, bool& Handled) { Handled = true; };
    EXPECT_TRUE(mio.Acquire(kxaTWain));
    EXPECT_EQ(host->MViewImageCount(), 5);
    mio.OnAcquireBitmap = nullptr;
    // No image-acquisition provider is configured here.
    EXPECT_FALSE(mio.Acquire(kxaWIA));
    EXPECT_EQ(host->MViewImageCount(), 5);
}

TEST(TwainComponents, IOAcquireSetsImageAndViewDPI)
{
    TwainEnv env;
    env.Pages(20, 10);
    env.Scenario("sources Scan A\npage file=" + env.P("rgb.ppm") + " dpi=240\n");
    TKestrixIO io;
    io.GetTWainParams()->ShowSourceDialog = false;
    ASSERT_TRUE(io.Acquire(kxaTWain));
    EXPECT_EQ(io.GetKXBitmap()->GetWidth(), 20);
    EXPECT_EQ(io.GetParams()->DPIX, 240);
    // No image-acquisition provider is configured here.
    EXPECT_FALSE(io.Acquire(kxaWIA));
    EXPECT_EQ(io.GetKXBitmap()->GetWidth(), 20);
}

TEST(TwainSession, MultiStripsStartAtTheFirstStripsOffset)
{
    TwainEnv env;
    env.Pages(25, 17);
    env.Scenario("sources Scan A\nstrip 300\npage file=" + env.P("rgb.ppm") + " yoffset=100\n");
    TKXTWainParams p(nullptr);
    p.ShowSourceDialog = false;
    TKXBitmap got;
    TIOParamsVals rec;
    const bool ok = Imscan::KXTW_Acquire(
        nullptr, true, [&](TKXBitmap* B, TIOParamsVals*& P) { got.Assign(B); P = &rec; }, &p, nullptr, nullptr,
        p.Shared(), nullptr, false);
    ASSERT_TRUE(ok);
    EXPECT_EQ(kxtest::Pixels(got, false), env.Raw("rgb.raw"));
    EXPECT_EQ(rec.WIDTH, 25);
    EXPECT_EQ(rec.BITSPERSAMPLE, 8);
    EXPECT_EQ(rec.SAMPLESPERPIXEL, 3);
}
