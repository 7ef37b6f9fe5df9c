// External format plug-ins: registration ids and refusals, detection, rows handed over in
// both directions, the parameter callbacks, a plug-in's failures, and release at stop.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "codecs/formats.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/plugins.h"
#include "platform/stream.h"
#include "plugins_support.h"
#include "test_support.h"

namespace {

int PluginRows()
{
    int n = 0;
    for (auto& r : Kestrixio::kxgFileFormats())
        n += r->FormatId >= 4096;
    return n;
}

TEST(ExtIOPlugins, RegistrationIdsAndRefusedLibraries)
{
    if (Kestrixio::kxgFileFormats().empty())
        Kestrixio::KXFormatsStart();
    ASSERT_FALSE(Kestrixio::KXIsExtIOPluginLoaded(KXT_TWO_PATH)) << "another test registered it first";
    const int base = 4096 + PluginRows();
    EXPECT_EQ(Kestrixio::KXAddExtIOPlugin(KXT_THREE_PATH), base + 2);
    EXPECT_EQ(Kestrixio::KXAddExtIOPlugin(KXT_TWO_PATH), base + 4);
    EXPECT_TRUE(Kestrixio::KXIsExtIOPluginLoaded(KXT_TWO_PATH));
    const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo(base + 3);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Extensions, "KT1");
    EXPECT_EQ(row->DisplayName, "KXT test format 1");

    // the same file name from another folder, a missing (never called) export, format
    // counts of 0 and 100,000: nothing is registered
    kxtest::TempDir dir;
    const std::string copy = dir.file(Kestrixio::KXExtractFileExt(KXT_TWO_PATH).empty() ? "x" : "") +
                             std::string(KXT_TWO_PATH).substr(std::string(KXT_TWO_PATH).find_last_of('/') + 1);
    kxtest::WriteFileBytes(copy, kxtest::ReadFileBytes(KXT_TWO_PATH));
    const int rows = PluginRows();
    for (const char* lib : {copy.c_str(), KXT_NOADD_PATH, KXT_ZERO_PATH, KXT_MANY_PATH, "/no/such/library.so"}) {
        SCOPED_TRACE(lib);
        EXPECT_EQ(Kestrixio::KXAddExtIOPlugin(lib), 0);
        EXPECT_EQ(PluginRows(), rows);
    }
    for (const char* lib : {KXT_NOADD_PATH, KXT_ZERO_PATH, KXT_MANY_PATH})
        EXPECT_EQ(dlopen(lib, RTLD_NOW | RTLD_NOLOAD), nullptr) << lib;
}

// A 3 x 2 picture of distinct samples in Format.
void Picture(TKXBitmap& B, TKXPixelFormat Format)
{
    B.Allocate(3, 2, Format);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const int i = y * 3 + x;
            if (Format == kx24RGB)
                B.SetPixels_kx24RGB(x, y, TRGB{static_cast<uint8_t>(10 + i), static_cast<uint8_t>(100 + i), static_cast<uint8_t>(200 + i)});
            else
                B.SetPixels_kx48RGB(x, y, TRGB48{static_cast<uint16_t>(0x1234 + i), static_cast<uint16_t>(0x5600 + i), static_cast<uint16_t>(0x9A00 + i)});
        }
}

TEST(ExtIOPlugins, RowsRoundTripAndDetection)
{
    const int id = kxplug::TwoFormatId();
    ASSERT_GT(id, 0);
    kxtest::TempDir dir;
    for (const TKXPixelFormat format : {kx24RGB, kx48RGB}) {
        SCOPED_TRACE(format);
        TKXBitmap image, back;
        Picture(image, format);
        // the component saves 24-bit pictures; 48-bit rows reach the writer through the row
        const std::string file = dir.file("p.kt1");
        if (format == kx24RGB) {
            TKestrixIO io;
            io.SetKXBitmap(&image);
            io.SaveToFile(file);
            ASSERT_FALSE(io.Aborting);
        } else {
            TIOParamsVals params;
            params.FILETYPE = id;
            std::atomic<bool> aborting{false};
            TProgressRec progress;
            progress.Aborting = &aborting;
            TFileStream out(file, fmCreate);
            Kestrixio::KXFileFormatGetInfo(id)->WriteProc(&out, &image, params, progress);
            ASSERT_FALSE(aborting);
        }
        // no row padding: 9- and 18-byte rows after the 16-byte header, red first
        const std::string bytes = kxtest::ReadFileBytes(file);
        const int row = format == kx24RGB ? 9 : 18;
        EXPECT_EQ(*kxplug::Var<int64_t>(KXT_TWO_PATH, "KXT_LastRowBytes"), row);
        ASSERT_EQ(bytes.size(), 16u + 2 * row);
        if (format == kx24RGB) {
            EXPECT_EQ(bytes.substr(16, 3), std::string("\xC8\x64\x0A"));
        }

        TMemoryStream m;
        m.LoadFromFile(file);
        EXPECT_EQ(Kestrixio::FindStreamFormat(&m), id);
        EXPECT_EQ(*kxplug::Var<int64_t>(KXT_TWO_PATH, "KXT_TryParameter"), -1);  // no record while recognising

        TKestrixIO in;
        in.SetKXBitmap(&back);
        in.SetNativePixelFormat(true);
        in.LoadFromFile(file);
        ASSERT_FALSE(in.Aborting);
        EXPECT_EQ(in.GetParams()->FILETYPE, id);
        EXPECT_EQ(*kxplug::Var<int64_t>(KXT_TWO_PATH, "KXT_ReadParameter"), 4);  // "4099" and more
        EXPECT_EQ(std::string(kxplug::Var<char>(KXT_TWO_PATH, "KXT_ReadParameterText")), std::to_string(id).substr(0, 3));
        ASSERT_EQ(back.GetPixelFormat(), format);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                if (format == kx24RGB) {
                    const TRGB a = image.GetPixels_kx24RGB(x, y), b = back.GetPixels_kx24RGB(x, y);
                    EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << x << "," << y;
                } else {
                    const TRGB48 a = image.GetPixels_kx48RGB(x, y), b = back.GetPixels_kx48RGB(x, y);
                    EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << x << "," << y;
                }
    }
}

TEST(ExtIOPlugins, WriteOnlyFormatIsNeverReadNorDetected)
{
    kxplug::TwoFormatId();
    if (!Kestrixio::KXIsExtIOPluginLoaded(KXT_WRITEONLY_PATH)) {
        ASSERT_GT(Kestrixio::KXAddExtIOPlugin(KXT_WRITEONLY_PATH), 0);
    }
    kxtest::TempDir dir;
    TKXBitmap image;
    Picture(image, kx24RGB);
    TKestrixIO io;
    io.SetKXBitmap(&image);
    io.SaveToFile(dir.file("p.ktw"));
    ASSERT_FALSE(io.Aborting);
    TMemoryStream m;
    m.LoadFromFile(dir.file("p.ktw"));
    EXPECT_EQ(m.GetSize(), 16 + 2 * 9);
    EXPECT_EQ(Kestrixio::FindStreamFormat(&m), 0);
    TKXBitmap back(1, 1, kx24RGB);
    TKestrixIO in;
    in.SetKXBitmap(&back);
    in.LoadFromFile(dir.file("p.ktw"));
    EXPECT_TRUE(in.Aborting);
    EXPECT_EQ(back.GetWidth(), 1);
}

TEST(ExtIOPlugins, FailedReadsSetAborting)
{
    kxplug::TwoFormatId();
    kxtest::TempDir dir;
    TKXBitmap image;
    Picture(image, kx24RGB);
    {
        TKestrixIO io;
        io.SetKXBitmap(&image);
        io.SaveToFile(dir.file("p.kt1"));
    }
    // a header announcing more pixels than the plug-in reads leaves it without data
    std::string big = kxtest::ReadFileBytes(dir.file("p.kt1"));
    big[5] = '\x7F';
    kxtest::WriteFileBytes(dir.file("big.kt1"), big);
    int* writeWhileReading = kxplug::Var<int>(KXT_TWO_PATH, "KXT_WriteWhileReading");
    struct Case {
        const char* Name;
        const char* File;
        int WriteWhileReading;
    };
    for (const Case& c : {Case{"write from a read", "p.kt1", 1}, Case{"no data", "big.kt1", 0}}) {
        SCOPED_TRACE(c.Name);
        *writeWhileReading = c.WriteWhileReading;
        TKXBitmap back(1, 1, kx24RGB);
        TKestrixIO in;
        in.SetKXBitmap(&back);
        in.LoadFromFile(dir.file(c.File));
        EXPECT_TRUE(in.Aborting);
        EXPECT_EQ(back.GetWidth(), 1);
    }
    *writeWhileReading = 0;
}

TEST(ExtIOPluginsStop, LibrariesAreReleasedAndRowsRemoved)
{
    const int id = kxplug::TwoFormatId();
    ASSERT_GT(id, 0);
    Kestrixio::KXExtIOPluginsStop();
    EXPECT_EQ(Kestrixio::KXFileFormatGetInfo(id), nullptr);
    EXPECT_FALSE(Kestrixio::KXIsExtIOPluginLoaded(KXT_TWO_PATH));
    EXPECT_EQ(dlopen(KXT_TWO_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
