// 3 x 3 convolution, the preset registry and the ".flt" filter file.
#include "proc/filters.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"
#include "platform/stream.h"
#include "proc/resample_rows.h"

namespace Kestrixproc {

using namespace detail;

namespace {

// Convolves the rectangle of an image of Channels bytes per pixel in place. Only three
// unfiltered source rows are held at a time: the row above, the row itself and the row
// below are copied before the row is rewritten, and the row below is still unfiltered
// when it is read, so every sum sees original pixels only.
void Convolve(TKXBitmap* Bitmap, int Channels, const TGraphFilter& Filter, int x1, int y1, int x2, int y2,
              TProgressRec* Progress)
{
    const TRaster raster(Bitmap);
    if (raster.Empty())
        return;
    const int w = raster.W, h = raster.H;
    x2 = std::min(x2, w);
    y2 = std::min(y2, h);
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    if (x2 <= x1 || y2 <= y1)
        return;
    const int64_t divisor = Filter.Divisor == 0 ? 1 : Filter.Divisor;

    // Table k (k = 3 row + column) holds coefficient k times every level, so the inner
    // loop only adds. 64-bit: coefficients may use the whole 32-bit range.
    std::vector<int64_t> tables(9 * 256);
    for (int k = 0; k < 9; ++k)
        for (int v = 0; v < 256; ++v)
            tables[static_cast<size_t>(k * 256 + v)] = int64_t(Filter.Values[k / 3][k % 3]) * v;

    // Each copy holds the pixels x1 - 1 .. x2 of a row (clamped to the image).
    const int left = std::max(x1 - 1, 0), right = std::min(x2, w - 1);
    const size_t span = CheckedBytes(int64_t(right - left + 1) * Channels, 1);
    std::vector<uint8_t> rows[3] = {std::vector<uint8_t>(span), std::vector<uint8_t>(span),
                                    std::vector<uint8_t>(span)};
    std::vector<uint8_t> out(CheckedBytes(int64_t(x2 - x1) * Channels, 1));
    const size_t offset = static_cast<size_t>(left) * static_cast<size_t>(Channels);

    TAccessScope access(Bitmap, kxdReadWrite);
    auto load = [&](std::vector<uint8_t>& Dest, int y) {
        const uint8_t* p = Bitmap->GetScanLine(ilimit(y, 0, h - 1));
        std::memcpy(Dest.data(), p + offset, span);
    };
    std::vector<uint8_t>* above = &rows[0];
    std::vector<uint8_t>* here = &rows[1];
    std::vector<uint8_t>* below = &rows[2];
    load(*above, y1 - 1);
    load(*here, y1);

    const double per = 100.0 / ((y2 - y1) - 1 + 0.5);
    if (Progress)
        Progress->Per = per;
    const int64_t* t = tables.data();
    for (int y = y1; y < y2; ++y) {
        load(*below, y + 1);
        const uint8_t* ra = above->data();
        const uint8_t* rc = here->data();
        const uint8_t* rb = below->data();
        uint8_t* o = out.data();
        for (int x = x1; x < x2; ++x) {
            // Byte positions inside the copies; the edge pixel stands in beyond the image.
            const size_t xl = static_cast<size_t>(std::max(x - 1, 0) - left) * Channels;
            const size_t xc = static_cast<size_t>(x - left) * Channels;
            const size_t xr = static_cast<size_t>(std::min(x + 1, w - 1) - left) * Channels;
            for (int c = 0; c < Channels; ++c) {
                const int64_t s = t[0 * 256 + ra[xl + c]] + t[1 * 256 + ra[xc + c]] + t[2 * 256 + ra[xr + c]] +
                                  t[3 * 256 + rc[xl + c]] + t[4 * 256 + rc[xc + c]] + t[5 * 256 + rc[xr + c]] +
                                  t[6 * 256 + rb[xl + c]] + t[7 * 256 + rb[xc + c]] + t[8 * 256 + rb[xr + c]];
                const int64_t v = (s < 0 ? -s : s) / divisor;
                *o++ = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
        std::memcpy(Bitmap->GetScanLine(y) + static_cast<size_t>(x1) * Channels, out.data(), out.size());
        if (Progress)
            Progress->Report(y - y1 + 1);
        std::swap(above, here);
        std::swap(here, below);
    }
}

struct TFilterRegistry {
    std::vector<std::unique_ptr<TGraphFilter>> Filters;
    std::vector<std::string> Names;

    TFilterRegistry()
    {
        struct TPreset {
            const char* Name;
            int32_t Values[3][3];
            int32_t Divisor;
        };
        static const TPreset presets[] = {
            {"None", {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0},
            {"Blur", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 9},
            {"Edges", {{1, 1, 1}, {1, -8, 1}, {1, 1, 1}}, 1},
            {"Emboss", {{-1, 0, 1}, {-1, 1, 1}, {-1, 0, 1}}, 1},
            {"High Pass 1", {{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}}, 1},
            {"High Pass 2", {{-1, -1, -1}, {-1, 9, -1}, {-1, -1, -1}}, 1},
            {"High Pass 3", {{1, -2, 1}, {-2, 5, -2}, {1, -2, 1}}, 1},
            {"Low Pass 1", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 10},
            {"Low Pass 2", {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16},
        };
        for (const TPreset& p : presets) {
            TGraphFilter f;
            std::memcpy(f.Values, p.Values, sizeof f.Values);
            f.Divisor = p.Divisor;
            Add(f, p.Name);
        }
    }

    int Add(const TGraphFilter& Filter, const std::string& Name)
    {
        Filters.push_back(std::make_unique<TGraphFilter>(Filter));
        Names.push_back(Name);
        return static_cast<int>(Filters.size()) - 1;
    }

    void Check(int Index) const
    {
        if (Index < 0 || Index >= static_cast<int>(Filters.size()))
            throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    }
};

TFilterRegistry& Registry()
{
    static TFilterRegistry registry;
    return registry;
}

void PutInt32(uint8_t* p, int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

int32_t GetInt32(const uint8_t* p)
{
    const uint32_t u = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    return static_cast<int32_t>(u);
}

}  // namespace

void _ApplyFilter(TKXBitmap* Bitmap, const TGraphFilter& Filter, int x1, int y1, int x2, int y2,
                  TProgressRec& Progress)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB)
        return;
    Convolve(Bitmap, 3, Filter, x1, y1, x2, y2, &Progress);
}

void _ApplyFilter8(TKXBitmap* Bitmap, const TGraphFilter& Filter, int x1, int y1, int x2, int y2)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx8g)
        return;
    Convolve(Bitmap, 1, Filter, x1, y1, x2, y2, nullptr);
}

TGraphFilter LoadFilterFromFile(const std::string& FileName)
{
    TFileStream stream(FileName, fmOpenRead);
    uint8_t bytes[kxFilterFileSize];
    // Short files and foreign headers are refused rather than returning a half-filled record.
    if (stream.Read(bytes, kxFilterFileSize) != kxFilterFileSize || bytes[0] != 1 || bytes[1] != 3 ||
        bytes[2] != 3)
        throw EReadError();
    TGraphFilter f;
    for (int k = 0; k < 9; ++k)
        f.Values[k / 3][k % 3] = GetInt32(bytes + 3 + 4 * k);
    f.Divisor = GetInt32(bytes + 39);
    return f;
}

void SaveFilterToFile(const std::string& FileName, const TGraphFilter& Filter)
{
    uint8_t bytes[kxFilterFileSize] = {1, 3, 3};
    for (int k = 0; k < 9; ++k)
        PutInt32(bytes + 3 + 4 * k, Filter.Values[k / 3][k % 3]);
    PutInt32(bytes + 39, Filter.Divisor);
    TKXSafeFileWriter::WriteFile(FileName, bytes, kxFilterFileSize);
}

int KXAddNewFilter(const TGraphFilter& Filter, const std::string& Name)
{
    return Registry().Add(Filter, Name);
}

TGraphFilter* KXGetFilter(int Index)
{
    TFilterRegistry& r = Registry();
    r.Check(Index);
    return r.Filters[static_cast<size_t>(Index)].get();
}

std::string KXGetFilterName(int Index)
{
    TFilterRegistry& r = Registry();
    r.Check(Index);
    return r.Names[static_cast<size_t>(Index)];
}

int KXGetFiltersCount()
{
    return static_cast<int>(Registry().Filters.size());
}

}  // namespace Kestrixproc
