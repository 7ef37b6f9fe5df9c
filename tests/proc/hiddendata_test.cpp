// Hidden data in the lowest bits of a true-colour image: capacity, round trips, the
// invalidating marker, cut-off data, and the bit stream as an outside reader sees it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../test_support.h"
#include "analysis_support.h"
#include "core/bitmap.h"
#include "kestrixproc_support.h"
#include "proc/hiddendata.h"
#include "proc/kestrixproc.h"

using namespace Kestrixproc;
using namespace kxanalysistest;
using kxproctest::Make;

namespace {

std::string Hex(const std::string& s)
{
    static const char* digits = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s)
        h += {digits[c >> 4], digits[c & 15]};
    return h;
}

TEST(HiddenData, CapacityRoundTripAndChannelsMoveByOne)
{
    auto small = Make(4, 4, kx24RGB);
    auto ten = Make(10, 10, kx24RGB);
    EXPECT_EQ(ProcOn(small.get())->GetHiddenDataSpace(), -2);
    EXPECT_EQ(ProcOn(ten.get())->GetHiddenDataSpace(), 29);

    // 10 pixels wide: the header spans three rows of 30 channel bytes.
    auto img = Make(10, 8, kx24RGB, 3);
    auto before = kxproctest::Copy(img.get());
    auto proc = ProcOn(img.get());
    EXPECT_EQ(proc->WriteHiddenText("abc"), 3);
    EXPECT_EQ(proc->ReadHiddenText(), "abc");
    for (int y = 0; y < 8; ++y)
        for (int i = 0; i < 30; ++i)
            EXPECT_LE(std::abs(img->GetScanLine(y)[i] - before->GetScanLine(y)[i]), 1);
    char buf[2] = {0, 0};
    EXPECT_EQ(proc->ReadHiddenData(buf, 2), 3);  // the stored size; the buffer's length kept
    EXPECT_EQ(std::string(buf, 2), "ab");

    EXPECT_EQ(proc->WriteHiddenData(nullptr, 0), 0);
    EXPECT_EQ(proc->ReadHiddenText(), "");
    EXPECT_EQ(proc->WriteHiddenData(nullptr, -1), 0);
    EXPECT_EQ(proc->ReadHiddenData(nullptr, 0), 0);
    const std::string kept = RawRows(img.get());
    EXPECT_EQ(proc->WriteHiddenData("x", -2), 0);
    EXPECT_EQ(RawRows(img.get()), kept);
}

TEST(HiddenData, CarrierBytesAndCutOffData)
{
    // 255 must hold 0 and 0 must hold 1: the first row (255) carries the marker and the
    // size, the second (0) the data.
    auto img = std::make_unique<TKXBitmap>(12, 4, kx24RGB);
    for (int y = 0; y < 4; ++y)
        for (int i = 0; i < 36; ++i)
            img->GetScanLine(y)[i] = y == 0 ? 255 : 0;
    auto proc = ProcOn(img.get());
    proc->WriteHiddenData("z", 1);
    EXPECT_EQ(img->GetScanLine(0)[0], 254);
    EXPECT_EQ(img->GetScanLine(0)[32], 255);  // the size's lowest bit is 1: odd stays
    EXPECT_EQ(img->GetScanLine(1)[0], 0);     // stream bit 36 is 0: even stays
    EXPECT_EQ(img->GetScanLine(1)[29], 1);    // bit 1 of 'z' (carrier byte 65)

    // More than the capacity: the bytes that fit are stored, the header keeps the length.
    auto ten = Make(10, 10, kx24RGB, 5);
    auto p = ProcOn(ten.get());
    const std::string data(100, 'q');
    EXPECT_EQ(p->WriteHiddenData(data.data(), 100), 29);
    EXPECT_EQ(p->ReadHiddenData(nullptr, 0), 100);
    EXPECT_EQ(p->ReadHiddenText(), std::string(29, 'q'));

    p->ClearHiddenText();
    EXPECT_EQ(p->ReadHiddenText(), "");
    auto tiny = Make(4, 4, kx24RGB, 6);
    const std::string tinyBefore = RawRows(tiny.get());
    ProcOn(tiny.get())->ClearHiddenText();  // negative capacity: nothing to clear
    EXPECT_EQ(RawRows(tiny.get()), tinyBefore);
}

TEST(HiddenData, OtherFormatsAreConverted)
{
    auto grey = Make(20, 20, kx8g, 2);
    auto proc = ProcOn(grey.get());
    EXPECT_EQ(proc->WriteHiddenText("hi"), 2);
    EXPECT_EQ(grey->GetPixelFormat(), kx24RGB);
    EXPECT_EQ(proc->ReadHiddenText(), "hi");
}

TEST(HiddenDataInterop, PillowReadsHeaderAndData)
{
    std::string kib(1024, '\0');
    for (size_t i = 0; i < kib.size(); ++i)
        kib[i] = static_cast<char>(i * 7 + 3);
    for (const std::string& data : {std::string("abc"), kib}) {
        auto img = Make(10, 300, kx24RGB, 9);
        ProcOn(img.get())->WriteHiddenText(data);
        kxtest::TempDir dir;
        kxtest::WriteFileBytes(dir.file("img.raw"), RawRows(img.get()));
        EXPECT_EQ(RunCheck("hidden " + dir.path() + " 10 300"),
                  "00000000 " + std::to_string(data.size()) + " " + Hex(data) + "\n");
    }
}

}  // namespace
