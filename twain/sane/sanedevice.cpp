// SANE devices, their options and their frames (see sanedevice.h).
#include "twain/sane/sanedevice.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace kxsane {

namespace {

// No scanner sends rows of 64 MiB; a device that says so is not believed.
constexpr int64_t kMaxRowBytes = int64_t(1) << 26;

const char* Text(SANE_String_Const S) { return S ? S : ""; }

// Rows that hold their pixels, of a frame taken.
bool Takes(const SANE_Parameters& P)
{
    if (!P.last_frame || (P.format != SANE_FRAME_GRAY && P.format != SANE_FRAME_RGB))
        return false;
    const bool rgb = P.format == SANE_FRAME_RGB;
    if (P.depth != 8 && P.depth != 16 && !(P.depth == 1 && !rgb))
        return false;
    if (P.pixels_per_line <= 0 || P.lines < -1 || P.bytes_per_line <= 0 || P.bytes_per_line > kMaxRowBytes)
        return false;
    const int64_t bits = int64_t(P.pixels_per_line) * (rgb ? 3 : 1) * P.depth;
    return P.bytes_per_line >= (bits + 7) / 8;
}

}  // namespace

bool Init()
{
    SANE_Int version = 0;
    return sane_init(&version, nullptr) == SANE_STATUS_GOOD;
}

void Exit() { sane_exit(); }

std::vector<TDeviceInfo> Devices()
{
    std::vector<TDeviceInfo> out;
    const SANE_Device** list = nullptr;
    if (sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list)
        return out;
    for (int i = 0; list[i] && i < 1000; ++i)
        if (list[i]->name)
            out.push_back({list[i]->name, Text(list[i]->vendor), Text(list[i]->model), Text(list[i]->type)});
    return out;
}

bool TDevice::Open(const std::string& Name)
{
    Close();
    SANE_Handle h = nullptr;
    if (sane_open(Name.c_str(), &h) != SANE_STATUS_GOOD || !h)
        return false;
    FHandle = h;
    return true;
}

void TDevice::Close()
{
    if (!FHandle)
        return;
    Cancel();
    sane_close(FHandle);
    FHandle = nullptr;
}

// ---- options ----

const SANE_Option_Descriptor* TDevice::Option(const char* Name, SANE_Int* Index) const
{
    if (!FHandle)
        return nullptr;
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(FHandle, i);
        if (!d)
            return nullptr;
        if (d->name && std::strcmp(d->name, Name) == 0) {
            if (!SANE_OPTION_IS_ACTIVE(d->cap))
                return nullptr;
            if (Index)
                *Index = i;
            return d;
        }
    }
}

bool TDevice::GetNumber(const char* Name, double& Value) const
{
    SANE_Int i = 0;
    const SANE_Option_Descriptor* d = Option(Name, &i);
    if (!d || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) ||
        d->size < static_cast<SANE_Int>(sizeof(SANE_Word)))
        return false;
    // An array option answers with all its words; the first is taken.
    std::vector<SANE_Word> buf(static_cast<size_t>(d->size) / sizeof(SANE_Word) + 1);
    if (sane_control_option(FHandle, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
        return false;
    Value = WordValue(d->type, buf[0]);
    return true;
}

bool TDevice::SetNumber(const char* Name, double Value)
{
    SANE_Int i = 0;
    const SANE_Option_Descriptor* d = Option(Name, &i);
    if (!d || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || !std::isfinite(Value))
        return false;
    // Out of a word's reach is out of every device's range.
    const double limit = d->type == SANE_TYPE_FIXED ? 32767.0 : 2147483647.0;
    if (std::fabs(Value) > limit)
        return false;
    SANE_Word w = d->type == SANE_TYPE_FIXED ? SANE_FIX(Value) : static_cast<SANE_Word>(std::lround(Value));
    return sane_control_option(FHandle, i, SANE_ACTION_SET_VALUE, &w, nullptr) == SANE_STATUS_GOOD;
}

std::string TDevice::GetString(const char* Name) const
{
    SANE_Int i = 0;
    const SANE_Option_Descriptor* d = Option(Name, &i);
    if (!d || d->type != SANE_TYPE_STRING || d->size <= 0)
        return "";
    std::vector<char> buf(static_cast<size_t>(d->size) + 1, 0);
    if (sane_control_option(FHandle, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
        return "";
    return buf.data();
}

bool TDevice::SetString(const char* Name, const std::string& Value)
{
    SANE_Int i = 0;
    const SANE_Option_Descriptor* d = Option(Name, &i);
    if (!d || d->type != SANE_TYPE_STRING)
        return false;
    std::vector<char> buf(std::max<size_t>(static_cast<size_t>(std::max(d->size, 0)), Value.size() + 1), 0);
    std::memcpy(buf.data(), Value.data(), Value.size());
    return sane_control_option(FHandle, i, SANE_ACTION_SET_VALUE, buf.data(), nullptr) == SANE_STATUS_GOOD;
}

TAllowed TDevice::Allowed(const char* Name) const
{
    const SANE_Option_Descriptor* d = Option(Name);
    return d ? AllowedOf(*d) : TAllowed{};
}

std::vector<std::string> TDevice::Sources() const
{
    TAllowed a = Allowed("source");
    return a.Kind == TAllowed::NameList ? std::move(a.Names) : std::vector<std::string>{};
}

// ---- scanning ----

bool TDevice::Start()
{
    if (FScanning)
        return true;
    if (!FHandle)
        return false;
    // Devices with a resolution per axis leave the common one inactive.
    double x = 0, y = 0;
    if (!GetNumber("x-resolution", x))
        GetNumber("resolution", x);
    if (!GetNumber("y-resolution", y))
        y = x;
    FXRes = x;
    FYRes = y;
    return StartPage();
}

bool TDevice::NextPage()
{
    if (!FScanning)
        return false;
    if (!FDone) {
        Cancel();
        return false;
    }
    FScanning = false;
    return StartPage();
}

bool TDevice::StartPage()
{
    if (sane_start(FHandle) != SANE_STATUS_GOOD || sane_get_parameters(FHandle, &FParams) != SANE_STATUS_GOOD ||
        !Takes(FParams)) {
        sane_cancel(FHandle);
        return false;
    }
    FScanning = true;
    FCarry.clear();
    FRows = 0;
    FEof = false;
    FDone = false;
    return true;
}

void TDevice::Cancel()
{
    if (FScanning)
        sane_cancel(FHandle);
    FScanning = false;
}

int TDevice::ReadRows(uint8_t* Out, int MaxRows)
{
    if (!FScanning || MaxRows <= 0)
        return 0;
    const size_t bpl = static_cast<size_t>(FParams.bytes_per_line);
    while (!FEof && FCarry.size() < bpl * static_cast<size_t>(MaxRows)) {
        uint8_t buf[65536];
        SANE_Int n = 0;
        // A read that fails ends the page with the rows it has.
        if (sane_read(FHandle, buf, sizeof buf, &n) != SANE_STATUS_GOOD || n < 0 ||
            n > static_cast<SANE_Int>(sizeof buf)) {
            FEof = true;
            break;
        }
        FCarry.insert(FCarry.end(), buf, buf + n);
    }
    const int rows = static_cast<int>(std::min<size_t>(static_cast<size_t>(MaxRows), FCarry.size() / bpl));
    const size_t bytes = bpl * static_cast<size_t>(rows);
    std::memcpy(Out, FCarry.data(), bytes);
    FCarry.erase(FCarry.begin(), FCarry.begin() + static_cast<std::ptrdiff_t>(bytes));
    FRows += rows;
    if (FEof && FCarry.size() < bpl)
        FDone = true;
    return rows;
}

}  // namespace kxsane
