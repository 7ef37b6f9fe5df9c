// Fixtures for the JPEG tests: test pictures as PPM files, the libjpeg command-line tools
// that make and decode reference files, and PPM/PGM parsing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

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

// A JPEG made by libjpeg's own encoder: Components samples per pixel handed over as InSpace
// and stored as FileSpace (JCS_UNKNOWN keeps any count). Sample k of pixel (x, y) is a
// small pattern, so rows differ. Markers, when given, writes segments after the headers.
inline std::string LibjpegFile(int W, int H, int Components, J_COLOR_SPACE InSpace, J_COLOR_SPACE FileSpace,
                               const std::function<void(j_compress_ptr)>& Markers = {})
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(W);
    c.image_height = static_cast<JDIMENSION>(H);
    c.input_components = Components;
    c.in_color_space = InSpace;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, FileSpace);
    jpeg_set_quality(&c, 90, TRUE);
    // A scan holds at most 4 components: more go one to a scan.
    std::vector<jpeg_scan_info> scans(static_cast<size_t>(Components));
    if (Components > MAX_COMPS_IN_SCAN) {
        for (int k = 0; k < Components; ++k) {
            jpeg_scan_info& i = scans[static_cast<size_t>(k)];
            i.comps_in_scan = 1;
            i.component_index[0] = k;
            i.Ss = 0, i.Se = 63, i.Ah = 0, i.Al = 0;
        }
        c.scan_info = scans.data();
        c.num_scans = Components;
    }
    jpeg_start_compress(&c, TRUE);
    if (Markers)
        Markers(&c);
    std::vector<JSAMPLE> row(static_cast<size_t>(W) * static_cast<size_t>(Components));
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x)
            for (int k = 0; k < Components; ++k)
                row[static_cast<size_t>(x * Components + k)] = static_cast<JSAMPLE>((x * 29 + y * 13 + k * 50) & 0xFF);
        JSAMPROW r[1] = {row.data()};
        jpeg_write_scanlines(&c, r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    if (Components > MAX_COMPS_IN_SCAN) {
        // libjpeg finds only the first four components of a frame in a scan: the file ends
        // after their scans, and the decoder leaves the others flat.
        int scans = 0;
        for (size_t i = 2; i + 1 < bytes.size(); ++i)
            if (static_cast<uint8_t>(bytes[i]) == 0xFF && static_cast<uint8_t>(bytes[i + 1]) == 0xDA &&
                ++scans > MAX_COMPS_IN_SCAN) {
                bytes.resize(i);
                bytes += "\xFF\xD9";
                break;
            }
    }
    return bytes;
}

inline int Run(const std::string& Cmd, std::string* Out = nullptr) { return kxtest::RunCommand(Cmd, Out); }

// The test picture of W x H as cjpeg codes it with Options.
inline std::string CjpegFile(const std::string& Options, int W = 48, int H = 40)
{
    kxtest::TempDir d;
    WritePnm(d.file("in.ppm"), TestPicture(W, H));
    EXPECT_EQ(Run("cjpeg " + Options + " " + d.file("in.ppm") + " > " + d.file("a.jpg")), 0);
    return kxtest::ReadFileBytes(d.file("a.jpg"));
}

}  // namespace jpegtest
