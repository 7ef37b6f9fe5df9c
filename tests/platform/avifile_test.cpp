// The AVI layer on its own: frames written to a memory stream and read back as packed
// DIBs, palette changes only where the table changes, and the writer's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/avifile.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace Kxvfw;

namespace {

// An 8-bit 4 x 2 format whose table gives entry i the colour (i, Shade, 255 - i).
std::vector<uint8_t> Format8(int Shade)
{
    std::vector<uint8_t> f(40 + 1024, 0);
    TKXDibInfoHeader h;
    h.biWidth = 4;
    h.biHeight = 2;
    h.biBitCount = 8;
    h.biClrUsed = 256;
    std::memcpy(f.data(), &h, 40);
    for (int i = 0; i < 256; ++i) {
        f[40 + 4 * i] = static_cast<uint8_t>(255 - i);
        f[41 + 4 * i] = static_cast<uint8_t>(Shade);
        f[42 + 4 * i] = static_cast<uint8_t>(i);
    }
    return f;
}

int Count(const std::string& Bytes, const std::string& What)
{
    int n = 0;
    for (size_t at = Bytes.find(What); at != std::string::npos; at = Bytes.find(What, at + 1))
        ++n;
    return n;
}

}  // namespace

TEST(AVILayer, PalettedFramesRoundTripWithChangesOnlyWhereTheTableChanges)
{
    TMemoryStream m;
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenStream(&file, &m, OF_CREATE | OF_WRITE), AVIERR_OK);
    TAVIStreamInfo info;
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 5;
    PAVISTREAM raw = nullptr, compressed = nullptr;
    ASSERT_EQ(AVIFileCreateStream(file, &raw, &info), AVIERR_OK);
    TAVICompressOptions options;
    options.fccHandler = mmioFOURCC("DIB");
    ASSERT_EQ(AVIMakeCompressedStream(&compressed, raw, &options, nullptr), AVIERR_OK);
    // Tables by frame: 10, 10, 20, 20, 10.
    const int shades[] = {10, 10, 20, 20, 10};
    for (int i = 0; i < 5; ++i) {
        const std::vector<uint8_t> f = Format8(shades[i]);
        ASSERT_EQ(AVIStreamSetFormat(compressed, i, f.data(), static_cast<int32_t>(f.size())), AVIERR_OK);
        const uint8_t rows[8] = {uint8_t(i), 1, 2, 3, 4, 5, 6, 7};
        ASSERT_EQ(AVIStreamWrite(compressed, i, 1, rows, 8, AVIIF_KEYFRAME, nullptr, nullptr), AVIERR_OK);
    }
    // Another frame size cannot follow.
    std::vector<uint8_t> other = Format8(10);
    reinterpret_cast<TKXDibInfoHeader*>(other.data())->biWidth = 8;
    EXPECT_EQ(AVIStreamSetFormat(compressed, 5, other.data(), static_cast<int32_t>(other.size())), AVIERR_UNSUPPORTED);
    EXPECT_EQ(AVIFileRelease(file), AVIERR_FILEWRITE);  // the refusal failed the file

    // Again without the refusal.
    m.Clear();
    ASSERT_EQ(AVIFileOpenStream(&file, &m, OF_CREATE | OF_WRITE), AVIERR_OK);
    ASSERT_EQ(AVIFileCreateStream(file, &raw, &info), AVIERR_OK);
    ASSERT_EQ(AVIMakeCompressedStream(&compressed, raw, &options, nullptr), AVIERR_OK);
    for (int i = 0; i < 5; ++i) {
        const std::vector<uint8_t> f = Format8(shades[i]);
        ASSERT_EQ(AVIStreamSetFormat(compressed, i, f.data(), static_cast<int32_t>(f.size())), AVIERR_OK);
        const uint8_t rows[8] = {uint8_t(i), 1, 2, 3, 4, 5, 6, 7};
        ASSERT_EQ(AVIStreamWrite(compressed, i, 1, rows, 8, AVIIF_KEYFRAME, nullptr, nullptr), AVIERR_OK);
    }
    ASSERT_EQ(AVIFileRelease(file), AVIERR_OK);
    const std::string bytes(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize()));
    EXPECT_EQ(Count(bytes, "00db"), 5 + 5);  // the chunks and their index entries
    EXPECT_EQ(Count(bytes, "00pc"), 2 + 2);  // before frames 2 and 4

    m.SetPosition(0);
    ASSERT_EQ(AVIFileOpenStream(&file, &m, OF_READ), AVIERR_OK);
    PAVISTREAM s = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &s, streamtypeVIDEO, 0), AVIERR_OK);
    TAVIStreamInfo back;
    ASSERT_EQ(AVIStreamInfo(s, &back), AVIERR_OK);
    EXPECT_EQ(back.dwLength, 5u);
    EXPECT_EQ(back.dwRate, 5u);
    EXPECT_EQ(back.fccHandler, mmioFOURCC("DIB "));
    PGETFRAME g = AVIStreamGetFrameOpen(s, nullptr);
    ASSERT_NE(g, nullptr);
    for (int i : {4, 0, 3, 1, 2}) {
        int64_t size = 0;
        const auto* dib = static_cast<const uint8_t*>(AVIStreamGetFrame(g, i, &size));
        ASSERT_NE(dib, nullptr);
        ASSERT_EQ(size, 40 + 1024 + 8);
        TKXDibInfoHeader h;
        std::memcpy(&h, dib, 40);
        EXPECT_EQ(h.biBitCount, 8);
        EXPECT_EQ(h.biClrUsed, 256u);
        EXPECT_EQ(dib[40 + 1024], i) << "frame " << i;
        EXPECT_EQ(dib[41 + 4 * 7], shades[i]) << "frame " << i;
    }
    EXPECT_EQ(AVIStreamGetFrame(g, 5), nullptr);
    EXPECT_EQ(AVIStreamGetFrame(g, -1), nullptr);
    AVIStreamGetFrameClose(g);
    AVIFileRelease(file);
}

TEST(AVILayer, CreatingNeverReplacesAFileAndUnknownCodecsAreRefused)
{
    kxtest::TempDir d;
    kxtest::WriteFileBytes(d.file("a.avi"), "old");
    PAVIFILE file = nullptr;
    EXPECT_EQ(AVIFileOpen(&file, d.file("a.avi"), OF_CREATE | OF_WRITE), AVIERR_FILEOPEN);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(kxtest::ReadFileBytes(d.file("a.avi")), "old");
    EXPECT_EQ(AVIFileOpen(&file, d.file("missing.avi"), OF_READ), AVIERR_FILEOPEN);

    ASSERT_EQ(AVIFileOpen(&file, d.file("b.avi"), OF_CREATE | OF_WRITE), AVIERR_OK);
    TAVIStreamInfo info;
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 0;
    PAVISTREAM raw = nullptr, compressed = nullptr;
    EXPECT_EQ(AVIFileCreateStream(file, &raw, &info), AVIERR_UNSUPPORTED);  // no rate
    info.dwRate = 10;
    info.rcFrameRight = 2;
    info.rcFrameBottom = 2;
    ASSERT_EQ(AVIFileCreateStream(file, &raw, &info), AVIERR_OK);
    TAVICompressOptions options;
    options.fccHandler = mmioFOURCC("XVID");
    EXPECT_EQ(AVIMakeCompressedStream(&compressed, raw, &options, nullptr), AVIERR_NOCOMPRESSOR);
    EXPECT_FALSE(AVICanCompress(mmioFOURCC("XVID")));
    EXPECT_TRUE(AVICanCompress(mmioFOURCC("DIB")));
    // Without a frame the file still closes whole: 24-bit frames of the stream's rectangle.
    EXPECT_EQ(AVIFileRelease(file), AVIERR_OK);
    ASSERT_EQ(AVIFileOpen(&file, d.file("b.avi"), OF_READ), AVIERR_OK);
    PAVISTREAM s = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &s, streamtypeVIDEO, 0), AVIERR_OK);
    EXPECT_EQ(AVIStreamLength(s), 0);
    AVIFileRelease(file);
}
