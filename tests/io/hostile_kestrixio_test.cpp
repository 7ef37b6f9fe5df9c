// TKestrixIO on bad input: every load ends with exactly one end-of-work report, flags
// what is wrong, and never reads or writes outside a buffer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_support.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixview.h"

using kxtest::TempDir;

namespace {

// A small baseline JPEG of the test picture.
std::string SmallJpeg(const TempDir& D, int W, int H, const std::string& Options = "")
{
    jpegtest::WritePnm(D.file("in.ppm"), jpegtest::TestPicture(W, H));
    EXPECT_EQ(jpegtest::Run("cjpeg " + Options + " " + D.file("in.ppm") + " > " + D.file("in.jpg")), 0);
    return kxtest::ReadFileBytes(D.file("in.jpg"));
}

struct TResult {
    bool Aborted = false;
    int Finished = 0;
    int Width = 0, Height = 0;
    int Warnings = 0;
};

TResult LoadBuffer(const std::string& Bytes, int FileType)
{
    TKestrixIO io;
    TResult r;
    io.OnFinishWork = [&](TObject*) { ++r.Finished; };
    io.LoadFromBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()), FileType);
    r.Aborted = io.Aborting;
    r.Width = io.GetKXBitmap()->GetWidth();
    r.Height = io.GetKXBitmap()->GetHeight();
    r.Warnings = io.GetParams()->JPEG_WARNINGTOT;
    return r;
}

std::string Header(int32_t Length)
{
    std::string h("JFIF\0\0\0\0", 8);
    const uint32_t l = static_cast<uint32_t>(Length);
    for (int i = 0; i < 4; ++i)
        h += static_cast<char>((l >> (8 * i)) & 255);
    return h;
}

}  // namespace

TEST(HostileKestrixIO, JpegTable)
{
    TempDir d;
    const std::string good = SmallJpeg(d, 200, 160);
    // 300 bytes whose frame header declares 60000 x 60000.
    std::string huge = good.substr(0, 300);
    const size_t sof = huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    huge[sof + 5] = huge[sof + 7] = static_cast<char>(60000 >> 8);
    huge[sof + 6] = huge[sof + 8] = static_cast<char>(60000 & 255);
    // Entropy data overwritten past the scan header.
    std::string corrupt = good;
    const size_t sos = corrupt.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    for (size_t i = sos + 20; i + 2 < corrupt.size(); i += 7)
        corrupt[i] = static_cast<char>(0xFF);
    // ICC chunks with a bad sequence number and one too short, before the image.
    auto app2 = [](uint8_t Seq, uint8_t Count, const std::string& Body) {
        const std::string payload = std::string("ICC_PROFILE\0", 12) + char(Seq) + char(Count) + Body;
        const size_t len = payload.size() + 2;
        return std::string("\xFF\xE2", 2) + char(len >> 8) + char(len & 255) + payload;
    };
    const std::string badIcc = good.substr(0, 2) + app2(0, 1, std::string(40, 'x')) + app2(3, 2, "yy") +
                               app2(1, 1, "") + good.substr(2);

    const struct {
        const char* Name;
        std::string Bytes;
        bool Aborted;
        int Width;  // -1: any
    } cases[] = {
        {"empty", "", true, -1},
        {"30 junk bytes", std::string(30, 'j') + good, false, 200},
        {"100 junk bytes", std::string(100, 'j') + good, true, -1},
        {"cut at 60%", good.substr(0, good.size() * 6 / 10), false, 200},
        {"huge frame", huge, true, -1},
        {"corrupt entropy data", corrupt, false, 200},
        {"bad ICC chunks", badIcc, false, 200},
        {"header, negative length", Header(-5) + good, false, 200},
        {"header, length past the end", Header(1 << 30) + good, false, 200},
        {"header, nothing after it", Header(0), true, -1},
    };
    for (const auto& c : cases) {
        for (int type : {0, int(ioJPEG)}) {
            const TResult r = LoadBuffer(c.Bytes, type);
            if (type == 0 && (c.Bytes.size() < 13 || std::string(c.Name).find("junk") != std::string::npos)) {
                // Detection finds nothing in these: no load, no report.
                if (r.Finished == 0)
                    continue;
            }
            EXPECT_EQ(r.Finished, 1) << c.Name << " " << type;
            EXPECT_EQ(r.Aborted, c.Aborted) << c.Name << " " << type;
            if (c.Width >= 0) {
                EXPECT_EQ(r.Width, c.Width) << c.Name;
                EXPECT_EQ(r.Height, 160) << c.Name;
            }
        }
    }
    const TResult cut = LoadBuffer(good.substr(0, good.size() * 6 / 10), ioJPEG);
    EXPECT_GE(cut.Warnings, 1);
    EXPECT_FALSE(cut.Aborted);
}

TEST(HostileKestrixIO, EveryPrefixEndsOnceAndCleanly)
{
    TempDir d;
    for (const std::string& options : {std::string(), std::string("-progressive")}) {
        const std::string good = SmallJpeg(d, 19, 13, options);
        for (size_t n = 0; n <= good.size(); ++n) {
            const std::string prefix = good.substr(0, n);
            const TResult r = LoadBuffer(prefix, ioJPEG);
            ASSERT_EQ(r.Finished, 1) << n;
            // Behind a stream header that claims the whole image.
            const TResult h = LoadBuffer(Header(static_cast<int32_t>(good.size())) + prefix, ioJPEG);
            ASSERT_EQ(h.Finished, 1) << n;
        }
    }
}

TEST(HostileKestrixIO, HeaderLengthNeverMovesPastTheEnd)
{
    TempDir d;
    const std::string good = SmallJpeg(d, 10, 10);
    for (int32_t len : {-1, INT32_MIN, 0, 5, static_cast<int32_t>(good.size()) + 1000, INT32_MAX}) {
        TMemoryStream ms;
        const std::string bytes = Header(len) + good;
        ms.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        ms.SetPosition(0);
        TKestrixIO io;
        int finished = 0;
        io.OnFinishWork = [&](TObject*) { ++finished; };
        io.LoadFromStreamJpeg(&ms);
        EXPECT_EQ(finished, 1);
        EXPECT_GE(ms.GetPosition(), 0);
        EXPECT_LE(ms.GetPosition(), ms.GetSize()) << len;
        if (len < 0 || len > static_cast<int32_t>(good.size())) {
            EXPECT_EQ(ms.GetPosition(), ms.GetSize()) << len;
        } else {
            EXPECT_EQ(ms.GetPosition(), 12 + len) << len;
        }
    }
}

TEST(HostileKestrixIO, ParamsReadsOfBadData)
{
    TempDir d;
    const std::string good = SmallJpeg(d, 21, 11);
    for (size_t n : {size_t(0), size_t(3), size_t(50), good.size() / 2}) {
        TMemoryStream ms;
        ms.Write(good.data(), static_cast<int64_t>(n));
        ms.SetPosition(0);
        TKestrixIO io;
        int finished = 0;
        io.OnFinishWork = [&](TObject*) { ++finished; };
        io.ParamsFromStreamFormat(&ms, ioJPEG);
        EXPECT_EQ(finished, 1);
        if (n < 50) {
            EXPECT_EQ(io.GetParams()->FILETYPE, 0) << n;
        }
    }
    // Every prefix of a GIF: one end report; no frame count before the first image block.
    TKestrixIO writer;
    writer.GetKXBitmap()->Allocate(9, 4, kx24RGB);
    TMemoryStream gif;
    writer.SaveToStreamGIF(&gif);
    ASSERT_FALSE(writer.Aborting);
    for (int64_t n = 0; n <= gif.GetSize(); ++n) {
        TMemoryStream ms;
        ms.Write(gif.Memory(), n);
        ms.SetPosition(0);
        TKestrixIO io;
        int finished = 0;
        io.OnFinishWork = [&](TObject*) { ++finished; };
        io.ParamsFromStreamFormat(&ms, ioGIF);
        EXPECT_EQ(finished, 1);
        if (n < 14) {
            EXPECT_EQ(io.GetParams()->FILETYPE, 0) << n;
        }
        if (io.GetParams()->FILETYPE == ioGIF) {
            EXPECT_LE(io.GetParams()->GIF_IMAGECOUNT, 1) << n;
        }
    }
}

TEST(HostileKestrixIO, QueuedJobsOfBadDataAndAViewFreedMidway)
{
    TempDir d;
    const std::string good = SmallJpeg(d, 200, 160);
    // Prefixes and junk, each in a stream that outlives the view.
    std::vector<std::unique_ptr<TMemoryStream>> streams;
    for (size_t n : {size_t(0), size_t(7), good.size() / 3, good.size() / 2, good.size()}) {
        streams.push_back(std::make_unique<TMemoryStream>());
        streams.back()->Write(good.data(), static_cast<int64_t>(n));
        streams.back()->SetPosition(0);
    }
    streams.push_back(std::make_unique<TMemoryStream>());
    streams.back()->Write(std::string(500, '\xFF').data(), 500);
    streams.back()->SetPosition(0);
    QWidget parent;
    auto view = std::make_unique<TKestrixView>(nullptr, &parent);
    int finished = 0;
    view->SetOnFinishWork([&](TObject*) { ++finished; });
    TKestrixIO* io = view->GetKestrixIO();
    io->SetAsyncMode(true);
    for (auto& s : streams)
        io->LoadFromStreamJpeg(s.get());
    // The view goes with its jobs queued: it waits for them before its image goes, and
    // their posted reports die with it.
    view.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 0);
}
