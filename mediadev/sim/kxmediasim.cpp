// The simulated capture devices of the tests: three devices (two of one name), three
// formats each, frames drawn from their number and device id. KX_MEDIA_SIM_SCENARIO, a
// list of key=value separated by ';', sets "frames" (the frames before the stream ends,
// -1 none), "fps" (frames per second) and "bad" (a fault: "size", "read", "names",
// "count").
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "acquire/media/mediadevice.h"
#include "mediadev/sim/simpattern.h"

namespace {

struct TScenario {
    int64_t Frames = -1;
    int Fps = 100;
    std::string Bad;
};

TScenario Scenario()
{
    TScenario s;
    const char* e = std::getenv("KX_MEDIA_SIM_SCENARIO");
    std::string text = e ? e : "";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        if (key == "frames")
            s.Frames = std::atoll(value.c_str());
        else if (key == "fps")
            s.Fps = std::atoi(value.c_str()) > 0 ? std::atoi(value.c_str()) : 100;
        else if (key == "bad")
            s.Bad = value;
    }
    return s;
}

KXMD_GUID FourCC(const char* Code)
{
    KXMD_GUID g{0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    for (int i = 0; i < 4; ++i)
        g.Data1 |= uint32_t(uint8_t(Code[i])) << (8 * i);
    return g;
}

const KXMD_GUID kRGB24 = {0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

struct TDevice {
    std::mutex Lock;
    int Id = 0;
    TScenario S;
    KXMD_FORMAT Current{};
};

KXMD_FORMAT Format(int Index, int Fps)
{
    KXMD_FORMAT f{};
    f.MinWidth = 160;
    f.MinHeight = 120;
    f.MaxWidth = 640;
    f.MaxHeight = 480;
    f.GranularityX = 8;
    f.GranularityY = 8;
    f.AvgTimePerFrame = 10000000 / Fps;
    switch (Index) {
    case 0:
        f.Subtype = kRGB24;
        f.VideoStandard = 0x30;
        f.Width = 320;
        f.Height = 240;
        break;
    case 1:
        f.Subtype = FourCC("MJPG");
        f.VideoStandard = 0x1;
        f.Width = 640;
        f.Height = 480;
        break;
    default:
        f.Subtype = FourCC("ZZZZ");  // a subtype of no table row
        f.Width = 160;
        f.Height = 120;
        break;
    }
    f.BitRate = f.Width * f.Height * 24 * Fps;
    return f;
}

int32_t DeviceCount() { return Scenario().Bad == "count" ? 1000000000 : 3; }

const char* DeviceName(int32_t Index)
{
    if (Scenario().Bad == "names")
        return nullptr;
    switch (Index) {
    case 0:
    case 1: return "Lineshift Sim Camera";
    case 2: return "Lineshift Sim Tuner";
    default: return nullptr;
    }
}

void* Open(int32_t Index)
{
    if (Index < 0 || Index > 2)
        return nullptr;
    auto* d = new TDevice;
    d->Id = Index;
    d->S = Scenario();
    d->Current = Format(0, d->S.Fps);
    if (d->S.Bad == "size") {
        d->Current.Width = 1 << 30;
        d->Current.Height = -5;
    }
    return d;
}

void Close(void* Device) { delete static_cast<TDevice*>(Device); }

int32_t FormatCount(void*) { return 3; }

int32_t GetFormat(void* Device, int32_t Index, KXMD_FORMAT* F)
{
    if (Index < 0 || Index > 2)
        return 0;
    *F = Format(Index, static_cast<TDevice*>(Device)->S.Fps);
    return 1;
}

int32_t GetCurrentFormat(void* Device, KXMD_FORMAT* F)
{
    auto* d = static_cast<TDevice*>(Device);
    std::lock_guard<std::mutex> g(d->Lock);
    *F = d->Current;
    return 1;
}

int32_t SetCurrentFormat(void* Device, const KXMD_FORMAT* F)
{
    auto* d = static_cast<TDevice*>(Device);
    if (F->Width < 16 || F->Width > 640 || F->Height < 16 || F->Height > 480)
        return 0;
    std::lock_guard<std::mutex> g(d->Lock);
    d->Current.Width = F->Width;
    d->Current.Height = F->Height;
    d->Current.Subtype = F->Subtype;
    return 1;
}

int64_t FrameLimit(void* Device) { return static_cast<TDevice*>(Device)->S.Frames; }

int32_t ReadFrame(void* Device, int64_t Number, uint8_t* Buffer, uint64_t Size)
{
    auto* d = static_cast<TDevice*>(Device);
    std::lock_guard<std::mutex> g(d->Lock);
    if (d->S.Bad == "read")
        return 0;
    const int w = d->Current.Width, h = d->Current.Height;
    if (w < 1 || h < 1)
        return 0;
    const uint64_t row = (uint64_t(w) * 3 + 3) / 4 * 4;
    if (Size < row * uint64_t(h))
        return 0;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = Buffer + row * uint64_t(h - 1 - y);
        std::memset(p + w * 3, 0, row - uint64_t(w) * 3);
        for (int x = 0; x < w; ++x) {
            const Kxmediasim::TPixel c = Kxmediasim::SimPixel(Number, d->Id, x, y);
            p[x * 3] = c.B;
            p[x * 3 + 1] = c.G;
            p[x * 3 + 2] = c.R;
        }
    }
    return 1;
}

// A version 1 module: frames asked for by number, at the pace the media layer keeps. The
// later versions' entries stay null.
constexpr KXMD_API VersionOneApi()
{
    KXMD_API a{};
    a.Version = 1;
    a.DeviceCount = DeviceCount;
    a.DeviceName = DeviceName;
    a.Open = Open;
    a.Close = Close;
    a.FormatCount = FormatCount;
    a.GetFormat = GetFormat;
    a.GetCurrentFormat = GetCurrentFormat;
    a.SetCurrentFormat = SetCurrentFormat;
    a.FrameLimit = FrameLimit;
    a.ReadFrame = ReadFrame;
    return a;
}
constexpr KXMD_API kApi = VersionOneApi();

}  // namespace

extern "C" __attribute__((visibility("default"))) const KXMD_API* KXMD_Devices(void) { return &kApi; }
