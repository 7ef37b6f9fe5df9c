// The SANE-backed source on SANE's test device against scanimage's picture of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "acquire/imscan.h"
#include "core/bitmap.h"
#include "io/twainparams.h"
#include "twain_support.h"

namespace {

struct SaneDevice {
    kxtest::TempDir Dir;
    explicit SaneDevice(bool HandScanner)
    {
        std::ofstream(Dir.file("dll.conf")) << "test\n";
        std::ofstream(Dir.file("test.conf")) << "number_of_devices 1\ntest-picture \"Color pattern\"\nhand-scanner "
                                             << (HandScanner ? "true" : "false") << "\n";
        setenv("SANE_CONFIG_DIR", Dir.path().c_str(), 1);
        Imscan::DefTWAINMANAGER = KX_TWAIN_DSM;
        Imscan::DefTWAINSOURCES = KX_TWAIN_SANE_SOURCES;
    }
    ~SaneDevice()
    {
        unsetenv("SANE_CONFIG_DIR");
        Imscan::DefTWAINMANAGER.clear();
        Imscan::DefTWAINSOURCES.clear();
    }
    std::vector<uint8_t> Reference(const std::string& Args)
    {
        const std::string cmd = std::string(kxtest::kPython) + " " + KX_SANE_REFERENCE + " " + Dir.file("ref") + " " +
                                Args + " >/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(Dir.file("ref.raw"), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
};

bool Scan(TKXBitmap& B, int PixelType, int Depth, bool Buffered, bool Native)
{
    TKXTWainParams p(nullptr);
    p.ShowSourceDialog = false;
    p.SetBufferedTransfer(Buffered);
    if (!p.SelectSourceByName("test:0"))
        return false;
    TKXTWSourceCaps& c = p.Capabilities();
    c.PixelType->SetCurrentValue(PixelType);
    c.BitDepth->SetCurrentValue(Depth);
    c.XResolution->SetCurrentValue(75);
    c.YResolution->SetCurrentValue(75);
    const bool ok = Imscan::KXTW_Acquire(&B, false, nullptr, &p, nullptr, nullptr, p.Shared(), nullptr, Native);
    p.FreeResources();
    return ok;
}

}  // namespace

TEST(SaneTwainInterop, ColourPatternThroughMemoryAndNative)
{
    SaneDevice dev(false);
    const std::vector<uint8_t> want =
        dev.Reference("--mode Color --depth 8 --resolution 75 --test-picture 'Color pattern'");
    for (bool buffered : {true, false}) {
        SCOPED_TRACE(buffered ? "memory" : "native");
        TKXBitmap b;
        ASSERT_TRUE(Scan(b, TWPT_RGB, 8, buffered, false));
        EXPECT_EQ(b.GetWidth(), 236);
        EXPECT_EQ(b.GetHeight(), 295);
        EXPECT_EQ(kxtest::Pixels(b, false), want);
    }
}

TEST(SaneTwainInterop, SixteenBitGreyKeptWithTheNativeFlag)
{
    SaneDevice dev(false);
    const std::vector<uint8_t> want =
        dev.Reference("--mode Gray --depth 16 --resolution 75 --test-picture 'Color pattern'");
    TKXBitmap b;
    ASSERT_TRUE(Scan(b, TWPT_GRAY, 16, true, true));
    EXPECT_EQ(int(b.GetPixelFormat()), int(kx16g)) << b.GetWidth() << "x" << b.GetHeight();
    EXPECT_EQ(kxtest::Pixels(b, false), want);
}

TEST(SaneTwainInterop, HandScannerThroughTheUndefinedLength)
{
    SaneDevice dev(true);
    const std::vector<uint8_t> want =
        dev.Reference("--mode Color --depth 8 --resolution 75 --test-picture 'Color pattern' --hand-scanner=yes");
    TKXBitmap b;
    ASSERT_TRUE(Scan(b, TWPT_RGB, 8, true, false));
    EXPECT_EQ(kxtest::Pixels(b, false), want);
}
