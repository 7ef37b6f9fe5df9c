// Helpers of the AVI tests: fixtures made by ffmpeg, frames read back by ffmpeg, frames of
// our own, and the bytes of a bitmap in ffmpeg's bgr24 order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "test_support.h"

namespace avitest {

// ffmpeg quietly; its exit status, standard output in Out.
inline int Ff(const std::string& Args, std::string* Out = nullptr)
{
    return kxtest::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + Args, Out);
}

// ffmpeg's test picture, W x H at Rate frames per second, Frames frames, written with
// Codec (ffmpeg's output options, e.g. "-c:v rawvideo -pix_fmt bgr24").
inline bool MakeTestsrc(const std::string& Path, int Frames, const std::string& Codec, int W = 64, int H = 48,
                        int Rate = 25)
{
    return Ff("-f lavfi -i testsrc=size=" + std::to_string(W) + "x" + std::to_string(H) +
              ":rate=" + std::to_string(Rate) + " -frames:v " + std::to_string(Frames) + " " + Codec + " '" + Path +
              "'") == 0;
}

// ffmpeg's decode of every frame of Path's first video stream as raw PixFmt, back to back.
inline std::string FfFrames(const std::string& Path, const std::string& PixFmt, const std::string& Filter = "")
{
    std::string out;
    Ff("-i '" + Path + "' " + Filter + " -f rawvideo -pix_fmt " + PixFmt + " pipe:1", &out);
    return out;
}

// ffprobe's answer for the first video stream: "codec_name=...\nwidth=..." for Entries.
inline std::string Probe(const std::string& Path, const std::string& Entries)
{
    std::string out;
    kxtest::RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=" + Entries +
                           " -of default=noprint_wrappers=1 '" + Path + "'",
                       &out);
    return out;
}

// The pixels of a kx24RGB image, top row first, blue, green, red (ffmpeg's bgr24).
inline std::string Bgr(TKXBitmap& B)
{
    std::string s;
    const int w = B.GetWidth(), h = B.GetHeight();
    s.reserve(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        s.append(reinterpret_cast<const char*>(B.GetScanLine(y)), size_t(w) * 3);
    return s;
}

// Equal bytes, or where they part (frames are too long to print).
inline ::testing::AssertionResult SameBytes(const std::string& A, const std::string& B)
{
    if (A == B)
        return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < A.size() && i < B.size() && A[i] == B[i])
        ++i;
    return ::testing::AssertionFailure() << "sizes " << A.size() << " and " << B.size() << ", first difference at byte "
                                         << i;
}

// Frame i of a moving picture: a smooth gradient with a square that moves and changes
// colour, easy on JPEG and different in every frame.
inline void MakeFrame(TKXBitmap& B, int i, int W = 64, int H = 48)
{
    B.Allocate(W, H, kx24RGB);
    const int side = std::min(12, std::min(W, H) / 2);
    const int sx = (i * 3) % (W - side), sy = (i * 2) % (H - side);
    for (int y = 0; y < H; ++y) {
        uint8_t* row = B.GetScanLine(y);
        for (int x = 0; x < W; ++x) {
            uint8_t* p = row + 3 * x;
            const bool square = x >= sx && x < sx + side && y >= sy && y < sy + side;
            p[0] = static_cast<uint8_t>(square ? 40 + i * 9 : x * 255 / W);
            p[1] = static_cast<uint8_t>(square ? 200 - i * 5 : y * 255 / H);
            p[2] = static_cast<uint8_t>(square ? 220 : (x + y + i * 4) & 0xFF);
        }
    }
}

// Frames frames of MakeFrame, W x H, written by the I/O component into Path with Codec at
// 25 frames a second; false when the writer flagged any step.
inline bool WriteFrames(const std::string& Path, const std::string& Codec, int Frames, int W, int H)
{
    TKestrixIO io;
    io.GetParams()->WIDTH = W;
    io.GetParams()->HEIGHT = H;
    TKXBitmap f;
    io.SetKXBitmap(&f);
    io.CreateAVIFile(Path, 25, Codec);
    for (int i = 0; i < Frames && !io.Aborting; ++i) {
        MakeFrame(f, i, W, H);
        io.SaveToAVI();
    }
    const bool written = !io.Aborting;
    io.CloseAVIFile();
    return written && !io.Aborting;
}

// Bytes of the sound chunks ("..wb") of an AVI file as far as it is written: while it is,
// its header's sizes are not yet the file's, so the chunks are walked from the "movi" list's
// code up to the last whole one.
inline uint64_t SoundChunkBytes(const std::string& Avi)
{
    const auto le32 = [&](size_t At) {
        return uint32_t(uint8_t(Avi[At])) | uint32_t(uint8_t(Avi[At + 1])) << 8 |
               uint32_t(uint8_t(Avi[At + 2])) << 16 | uint32_t(uint8_t(Avi[At + 3])) << 24;
    };
    size_t at = Avi.find("movi");
    while (at != std::string::npos && (at < 8 || Avi.compare(at - 8, 4, "LIST") != 0))
        at = Avi.find("movi", at + 1);
    if (at == std::string::npos)
        return 0;
    uint64_t bytes = 0;
    for (size_t pos = at + 4; Avi.size() - pos >= 8;) {
        const uint64_t size = le32(pos + 4);
        if (Avi.size() - pos - 8 < size)
            break;
        if (Avi.compare(pos + 2, 2, "wb") == 0)
            bytes += size;
        pos += 8 + size + (size & 1);
        if (pos > Avi.size())
            break;
    }
    return bytes;
}

}  // namespace avitest
