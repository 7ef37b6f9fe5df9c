// Damaged and hostile metafiles: every prefix, bad record sizes, objects outside the
// table, a huge DIB in a few bytes, overlong counts, a zero extent, endless saves and
// EMF+ only; each raises or sets Aborting, says why, and leaves the image and record alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "metafile_support.h"
#include "platform/exceptions.h"
#include "test_support.h"

namespace {

std::string Le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Le16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }

// An EMF of the ellipse fixture's header with Records in place of its records.
std::string Emf(const std::string& Ellipse, const std::string& Records, uint32_t Handles = 4)
{
    std::string h = Ellipse.substr(0, 88);
    const std::string eof = Le32(14) + Le32(20) + Le32(0) + Le32(16) + Le32(20);
    const std::string all = h + Records + eof;
    std::string out = all;
    const uint32_t size = static_cast<uint32_t>(all.size());
    std::memcpy(&out[48], &size, 4);
    std::memcpy(&out[56], &Handles, 4);
    return out;
}

std::string Rec(uint32_t Type, const std::string& Payload) { return Le32(Type) + Le32(static_cast<uint32_t>(8 + Payload.size())) + Payload; }

// Expects a raise or Aborting, with the image and record unchanged.
void ExpectRefused(const std::string& Bytes, const kxtest::TempDir& Dir)
{
    kxtest::WriteFileBytes(Dir.file("bad.emf"), Bytes);
    TKXBitmap image(7, 5, kx24RGB);
    TKestrixIO io;
    io.SetKXBitmap(&image);
    io.GetParams()->JPEG_QUALITY = 12;
    int finished = 0;
    io.OnFinishWork = [&](TObject*) { ++finished; };
    bool raised = false;
    try {
        io.ImportMetafile(Dir.file("bad.emf"), -1, -1, true);
    } catch (const EInvalidGraphic&) {
        raised = true;
    }
    EXPECT_TRUE(raised || io.Aborting);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(image.GetWidth(), 7);
    EXPECT_FALSE(image.GetHasAlphaChannel());
    EXPECT_EQ(io.GetParams()->JPEG_QUALITY, 12);
    EXPECT_EQ(io.GetLoadFailure().rfind("Cannot read \"" + Dir.file("bad.emf") + "\": ", 0), 0u) << io.GetLoadFailure();
    // A merge of it is refused too, and is no load: it gives none a reason.
    TKestrixIO merger;
    merger.SetKXBitmap(&image);
    try {
        merger.MergeMetafile(Dir.file("bad.emf"), 0, 0, -1, -1);
    } catch (const EInvalidGraphic&) {
    }
    EXPECT_EQ(merger.GetLoadFailure(), "");
}

TEST(HostileMetafile, PrefixesAndBadStructures)
{
    kxtest::TempDir dir;
    kxmeta::MakeFixtures(dir);
    for (const char* f : {"ellipse.emf", "shapes.wmf", "plain.wmf"}) {
        const std::string whole = kxtest::ReadFileBytes(dir.file(f));
        for (size_t n = 0; n < whole.size(); ++n) {
            SCOPED_TRACE(std::string(f) + " cut at " + std::to_string(n));
            ExpectRefused(whole.substr(0, n), dir);
        }
    }
    const std::string ellipse = kxtest::ReadFileBytes(dir.file("ellipse.emf"));
    std::string zero = Emf(ellipse, Le32(42) + Le32(0) + std::string(16, '\0'));
    std::string past = Emf(ellipse, Le32(42) + Le32(4000) + std::string(16, '\0'));
    // a bitmap header of 60000 x 60000 pixels with 10 bytes of bits
    std::string bmi = Le32(40) + Le32(60000) + Le32(60000) + Le16(1) + Le16(24) + std::string(24, '\0');
    std::string dib;
    for (int32_t v : {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60000, 60000})  // bounds, dest, src, sizes
        dib += Le32(static_cast<uint32_t>(v));
    dib = std::string(16, '\0') + Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(60000) + Le32(60000) + Le32(80) +
          Le32(40) + Le32(120) + Le32(10) + Le32(0) + Le32(0xCC0020) + Le32(100) + Le32(100) + bmi + std::string(12, 'x');
    std::string saves;
    for (int i = 0; i < 10000; ++i)
        saves += Rec(33, "");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"record size 0", zero},
        {"record past the end", past},
        {"object 5 of 1", Emf(ellipse, Rec(37, Le32(5)), 1)},
        {"60000 x 60000 DIB in 10 bytes", Emf(ellipse, Rec(81, dib))},
        {"overlong count", Emf(ellipse, Rec(86, std::string(16, '\0') + Le32(1000000) + std::string(8, '\0')))},
        {"10,000 saves", Emf(ellipse, saves)},
        {"EMF+ only", kxtest::ReadFileBytes(dir.file("plus.emf"))},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        ExpectRefused(bytes, dir);
    }
    // a plain WMF whose window extent is 0
    std::string wmf = kxtest::ReadFileBytes(dir.file("plain.wmf"));
    const size_t at = wmf.find(std::string("\x05\x00\x00\x00\x0C\x02", 6));
    ASSERT_NE(at, std::string::npos);
    wmf.replace(at + 6, 4, std::string(4, '\0'));
    SCOPED_TRACE("extent 0");
    ExpectRefused(wmf, dir);
}

}  // namespace
