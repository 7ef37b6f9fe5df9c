// Fixtures for the JPEG tests: test pictures as PPM files, the libjpeg command-line tools
// that make and decode reference files, and PPM/PGM parsing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "test_support.h"

namespace jpegtest {

struct Pnm {
    int W = 0, H = 0, Channels = 0;
    std::vector<uint8_t> Data;  // R, G, B (or grey) rows top to bottom
};

// A picture with smooth areas, edges and noise, so every coder path is used.
inline Pnm TestPicture(int W, int H, uint32_t Seed = 7)
{
    Pnm p;
    p.W = W;
    p.H = H;
    p.Channels = 3;
    p.Data.resize(static_cast<size_t>(W) * H * 3);
    uint32_t s = Seed;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            s = s * 1103515245u + 12345u;
            const int n = static_cast<int>((s >> 16) & 15);
            uint8_t* q = &p.Data[(static_cast<size_t>(y) * W + x) * 3];
            q[0] = static_cast<uint8_t>((x * 255) / (W > 1 ? W - 1 : 1));
            q[1] = static_cast<uint8_t>(((x / 8 + y / 8) & 1) ? 200 : 40);
            q[2] = static_cast<uint8_t>(((y * 255) / (H > 1 ? H - 1 : 1) + n) & 255);
        }
    return p;
}

inline void WritePnm(const std::string& Path, const Pnm& P)
{
    std::string s = (P.Channels == 1 ? "P5\n" : "P6\n") + std::to_string(P.W) + " " + std::to_string(P.H) + "\n255\n";
    s.append(reinterpret_cast<const char*>(P.Data.data()), P.Data.size());
    kxtest::WriteFileBytes(Path, s);
}

inline Pnm ReadPnm(const std::string& Path)
{
    const std::string b = kxtest::ReadFileBytes(Path);
    Pnm p;
    size_t i = 0;
    auto token = [&] {
        while (i < b.size() && (b[i] == ' ' || b[i] == '\n' || b[i] == '\r' || b[i] == '\t'))
            ++i;
        std::string t;
        while (i < b.size() && !(b[i] == ' ' || b[i] == '\n' || b[i] == '\r' || b[i] == '\t'))
            t += b[i++];
        return t;
    };
    const std::string magic = token();
    p.Channels = magic == "P5" ? 1 : 3;
    p.W = std::stoi(token());
    p.H = std::stoi(token());
    token();  // maxval
    ++i;
    p.Data.assign(b.begin() + static_cast<std::ptrdiff_t>(i), b.end());
    return p;
}

// The image's pixels as R, G, B (or grey for kx8g) rows, comparable with a Pnm.
inline std::vector<uint8_t> PixelsOf(TKXBitmap& B)
{
    std::vector<uint8_t> out;
    const int w = B.GetWidth();
    for (int y = 0; y < B.GetHeight(); ++y) {
        const uint8_t* r = B.GetScanLine(y);
        if (B.GetPixelFormat() == kx8g) {
            out.insert(out.end(), r, r + w);
            continue;
        }
        for (int x = 0; x < w; ++x) {
            out.push_back(r[x * 3 + 2]);
            out.push_back(r[x * 3 + 1]);
            out.push_back(r[x * 3]);
        }
    }
    return out;
}

inline void FillFrom(TKXBitmap& B, const Pnm& P)
{
    B.Allocate(P.W, P.H, kx24RGB);
    for (int y = 0; y < P.H; ++y) {
        uint8_t* r = B.GetScanLine(y);
        for (int x = 0; x < P.W; ++x) {
            const uint8_t* q = &P.Data[(static_cast<size_t>(y) * P.W + x) * 3];
            r[x * 3] = q[2];
            r[x * 3 + 1] = q[1];
            r[x * 3 + 2] = q[0];
        }
    }
}

inline int Run(const std::string& Cmd, std::string* Out = nullptr) { return kxtest::RunCommand(Cmd, Out); }

}  // namespace jpegtest
