// Capability negotiation: the application's changed values sent to the open source in a
// fixed order, and the source's values, allowed values and ranges read back. Containers
// from the source are read only within their block and by their item type.
#include <cmath>
#include <cstring>
#include <optional>

#include "acquire/imscan.h"

namespace Imscan {

void DoubleToFIX32(double Value, TW_FIX32& Fix)
{
    double v = Value >= 0 ? std::trunc(Value * 65536.0 + 0.5) : std::trunc(Value * 65536.0 - 0.5);
    // Past the range of a FIX32 the value is held at its end; NaN reads as 0.
    if (!(v == v))
        v = 0;
    v = std::fmin(std::fmax(v, -2147483648.0), 2147483647.0);
    const int32_t i = static_cast<int32_t>(v);
    Fix.Whole = static_cast<TW_INT16>(i >> 16);
    Fix.Frac = static_cast<TW_UINT16>(i & 0xffff);
}

double FIX32ToDouble(const TW_FIX32& Fix) { return Fix.Whole + Fix.Frac / 65536.0; }

namespace {

const char* CapName(TW_UINT16 Cap)
{
    switch (Cap) {
    case ICAP_UNITS: return "ICAP_UNITS";
    case ICAP_PIXELFLAVOR: return "ICAP_PIXELFLAVOR";
    case ICAP_UNDEFINEDIMAGESIZE: return "ICAP_UNDEFINEDIMAGESIZE";
    case ICAP_CONTRAST: return "ICAP_CONTRAST";
    case ICAP_BRIGHTNESS: return "ICAP_BRIGHTNESS";
    case ICAP_THRESHOLD: return "ICAP_THRESHOLD";
    case ICAP_ROTATION: return "ICAP_ROTATION";
    case ICAP_PIXELTYPE: return "ICAP_PIXELTYPE";
    case ICAP_BITDEPTH: return "ICAP_BITDEPTH";
    case ICAP_XRESOLUTION: return "ICAP_XRESOLUTION";
    case ICAP_YRESOLUTION: return "ICAP_YRESOLUTION";
    case ICAP_XSCALING: return "ICAP_XSCALING";
    case ICAP_YSCALING: return "ICAP_YSCALING";
    case CAP_FEEDERENABLED: return "CAP_FEEDERENABLED";
    case CAP_AUTOFEED: return "CAP_AUTOFEED";
    case ICAP_AUTOMATICDESKEW: return "ICAP_AUTOMATICDESKEW";
    case ICAP_AUTOMATICBORDERDETECTION: return "ICAP_AUTOMATICBORDERDETECTION";
    case ICAP_AUTOBRIGHT: return "ICAP_AUTOBRIGHT";
    case ICAP_AUTOMATICROTATE: return "ICAP_AUTOMATICROTATE";
    case ICAP_FILTER: return "ICAP_FILTER";
    case ICAP_SUPPORTEDSIZES: return "ICAP_SUPPORTEDSIZES";
    case ICAP_ORIENTATION: return "ICAP_ORIENTATION";
    case CAP_INDICATORS: return "CAP_INDICATORS";
    case CAP_DUPLEXENABLED: return "CAP_DUPLEXENABLED";
    default: return "CAP";
    }
}

void Note(const std::string& What) { Log("  KXTW_SetCapabilities : " + What); }

// A container the manager handed over, read only within its block.
struct TBlockView {
    const uint8_t* P = nullptr;
    uint32_t Size = 0;
};

TBlockView View(TKXTWainSession& S, TW_HANDLE H)
{
    TBlockView v;
    if (!H || !S.MemLock || !S.MemSize)
        return v;
    v.P = static_cast<const uint8_t*>(S.MemLock(H));
    v.Size = v.P ? S.MemSize(H) : 0;
    return v;
}

void FreeContainer(TKXTWainSession& S, TW_CAPABILITY& C)
{
    if (C.hContainer && S.MemFree) {
        S.MemUnlock(C.hContainer);
        S.MemFree(C.hContainer);
    }
    C.hContainer = nullptr;
}

int ItemSize(TW_UINT16 Type)
{
    switch (Type) {
    case TWTY_INT8: case TWTY_UINT8: return 1;
    case TWTY_INT16: case TWTY_UINT16: case TWTY_BOOL: return 2;
    case TWTY_INT32: case TWTY_UINT32: case TWTY_FIX32: return 4;
    default: return 0;  // strings, frames: not read as numbers
    }
}

double ItemValue(const uint8_t* P, TW_UINT16 Type)
{
    switch (Type) {
    case TWTY_INT8: return static_cast<int8_t>(*P);
    case TWTY_UINT8: return *P;
    case TWTY_INT16: { int16_t v; std::memcpy(&v, P, 2); return v; }
    case TWTY_UINT16: case TWTY_BOOL: { uint16_t v; std::memcpy(&v, P, 2); return v; }
    case TWTY_INT32: { int32_t v; std::memcpy(&v, P, 4); return v; }
    case TWTY_UINT32: { uint32_t v; std::memcpy(&v, P, 4); return v; }
    case TWTY_FIX32: { TW_FIX32 f; std::memcpy(&f, P, 4); return FIX32ToDouble(f); }
    default: return 0;
    }
}

// What a container holds, as numbers.
struct TValues {
    TW_UINT16 Con = 0;
    std::vector<double> Items;
    double Current = 0;
    bool HasCurrent = false;
    double Min = 0, Max = 0, Step = 0;
};

std::optional<TValues> ReadContainer(TKXTWainSession& S, const TW_CAPABILITY& C)
{
    const TBlockView b = View(S, C.hContainer);
    if (!b.P || b.Size < 2)
        return std::nullopt;
    TW_UINT16 type;
    std::memcpy(&type, b.P, 2);
    const int isz = ItemSize(type);
    if (!isz)
        return std::nullopt;
    TValues v;
    v.Con = C.ConType;
    switch (C.ConType) {
    case TWON_ONEVALUE:
        if (b.Size < offsetof(TW_ONEVALUE, Item) + static_cast<uint32_t>(isz))
            return std::nullopt;
        v.Current = ItemValue(b.P + offsetof(TW_ONEVALUE, Item), type);
        v.Items.push_back(v.Current);
        v.HasCurrent = true;
        return v;
    case TWON_ARRAY:
    case TWON_ENUMERATION: {
        const bool e = C.ConType == TWON_ENUMERATION;
        const size_t head = e ? offsetof(TW_ENUMERATION, ItemList) : offsetof(TW_ARRAY, ItemList);
        if (b.Size < head)
            return std::nullopt;
        TW_UINT32 n, cur = 0;
        std::memcpy(&n, b.P + offsetof(TW_ARRAY, NumItems), 4);
        if (e)
            std::memcpy(&cur, b.P + offsetof(TW_ENUMERATION, CurrentIndex), 4);
        if (uint64_t(n) * isz > b.Size - head || (e && n > 0 && cur >= n))
            return std::nullopt;
        for (TW_UINT32 i = 0; i < n; ++i)
            v.Items.push_back(ItemValue(b.P + head + size_t(i) * isz, type));
        if (e && n > 0) {
            v.Current = v.Items[cur];
            v.HasCurrent = true;
        }
        return v;
    }
    case TWON_RANGE: {
        if (b.Size < sizeof(TW_RANGE))
            return std::nullopt;
        // Every range value sits in a 32-bit field.
        auto field = [&](size_t At) { return ItemValue(b.P + At, type); };
        v.Min = field(offsetof(TW_RANGE, MinValue));
        v.Max = field(offsetof(TW_RANGE, MaxValue));
        v.Step = field(offsetof(TW_RANGE, StepSize));
        v.Current = field(offsetof(TW_RANGE, CurrentValue));
        v.HasCurrent = true;
        return v;
    }
    default:
        return std::nullopt;
    }
}

bool GetCapability(TKXTWainSession& S, TW_UINT16 Cap, TW_CAPABILITY& C)
{
    C = {Cap, TWON_DONTCARE16, nullptr};
    Log("GetCapability : $" + Hex4(Cap));
    const bool ok = CallSource(S, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &C);
    Log(ok ? "  GetCapability : Ok" : "  GetCapability : FAILED!");
    if (!ok)
        FreeContainer(S, C);
    return ok;
}

// The capability read (and its container freed) first; one that cannot be read is not set.
bool Readable(TKXTWainSession& S, TW_UINT16 Cap)
{
    TW_CAPABILITY c;
    if (!GetCapability(S, Cap, c))
        return false;
    FreeContainer(S, c);
    return true;
}

std::optional<TValues> ReadValues(TKXTWainSession& S, TW_UINT16 Cap)
{
    TW_CAPABILITY c;
    if (!GetCapability(S, Cap, c))
        return std::nullopt;
    std::optional<TValues> v = ReadContainer(S, c);
    FreeContainer(S, c);
    return v;
}

// Sends one container of Size bytes that Fill writes (zero-filled block).
bool SendContainer(TKXTWainSession& S, TW_UINT16 Cap, TW_UINT16 Con, size_t Size,
                   const std::function<void(uint8_t*)>& Fill)
{
    if (!S.MemAllocate || Size > UINT32_MAX)
        return false;
    TW_CAPABILITY c{Cap, Con, S.MemAllocate(static_cast<TW_UINT32>(Size))};
    if (!c.hContainer)
        return false;
    auto* p = static_cast<uint8_t*>(S.MemLock(c.hContainer));
    if (!p || S.MemSize(c.hContainer) < Size) {
        FreeContainer(S, c);
        return false;
    }
    std::memset(p, 0, Size);
    Fill(p);
    S.MemUnlock(c.hContainer);
    const bool ok = CallSource(S, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
    FreeContainer(S, c);
    return ok;
}

void PutU16(uint8_t* P, uint16_t V) { std::memcpy(P, &V, 2); }
void PutU32(uint8_t* P, uint32_t V) { std::memcpy(P, &V, 4); }
uint32_t FixBits(double V)
{
    TW_FIX32 f;
    DoubleToFIX32(V, f);
    uint32_t r;
    std::memcpy(&r, &f, 4);
    return r;
}

bool SendOne(TKXTWainSession& S, TW_UINT16 Cap, TW_UINT16 Type, uint32_t Bits)
{
    if (!Readable(S, Cap))
        return false;
    return SendContainer(S, Cap, TWON_ONEVALUE, sizeof(TW_ONEVALUE), [&](uint8_t* p) {
        PutU16(p, Type);
        if (ItemSize(Type) == 2)
            PutU16(p + offsetof(TW_ONEVALUE, Item), static_cast<uint16_t>(Bits));
        else
            PutU32(p + offsetof(TW_ONEVALUE, Item), Bits);
    });
}

bool SetOnBoolCapability(TKXTWainSession& S, TW_UINT16 Cap, bool Value)
{
    return SendOne(S, Cap, TWTY_BOOL, Value ? 1 : 0);
}

bool SetOneUINT16Capability(TKXTWainSession& S, TW_UINT16 Cap, uint16_t Value)
{
    return SendOne(S, Cap, TWTY_UINT16, Value);
}

template <class TList>
uint32_t CurrentIndexOf(TList* L)
{
    for (int32_t i = 0; i < L->GetCount(); ++i)
        if (L->GetItem(i) == L->GetCurrentValue())
            return static_cast<uint32_t>(i);
    return 0;  // an absent current value
}

// Items as an enumeration, then the current value as a one value; no range.
bool SetIntegerAsUINT16Capability(TKXTWainSession& S, TW_UINT16 Cap, TKXIntegerList* L)
{
    const TKXListChanges ch = L->GetChanges();
    bool result = true;
    if (ch.Contains(kxlItems) && L->GetCount() > 0 && Readable(S, Cap)) {
        const size_t head = offsetof(TW_ENUMERATION, ItemList);
        result = SendContainer(S, Cap, TWON_ENUMERATION, head + 2 * size_t(L->GetCount()), [&](uint8_t* p) {
            PutU16(p, TWTY_UINT16);
            PutU32(p + offsetof(TW_ENUMERATION, NumItems), static_cast<uint32_t>(L->GetCount()));
            PutU32(p + offsetof(TW_ENUMERATION, CurrentIndex), CurrentIndexOf(L));
            for (int32_t i = 0; i < L->GetCount(); ++i)
                PutU16(p + head + 2 * size_t(i), static_cast<uint16_t>(L->GetItem(i)));
        });
    }
    if (ch.Contains(kxlCurrentValue))
        result = SetOneUINT16Capability(S, Cap, static_cast<uint16_t>(L->GetCurrentValue()));
    return result;
}

bool SetDoubleAsFIX32Capability(TKXTWainSession& S, TW_UINT16 Cap, TKXDoubleList* L)
{
    const TKXListChanges ch = L->GetChanges();
    bool result = true;
    if (ch.Contains(kxlItems) && L->GetCount() > 0 && Readable(S, Cap)) {
        const size_t head = offsetof(TW_ENUMERATION, ItemList);
        result = SendContainer(S, Cap, TWON_ENUMERATION, head + 4 * size_t(L->GetCount()), [&](uint8_t* p) {
            PutU16(p, TWTY_FIX32);
            PutU32(p + offsetof(TW_ENUMERATION, NumItems), static_cast<uint32_t>(L->GetCount()));
            PutU32(p + offsetof(TW_ENUMERATION, CurrentIndex), CurrentIndexOf(L));
            for (int32_t i = 0; i < L->GetCount(); ++i)
                PutU32(p + head + 4 * size_t(i), FixBits(L->GetItem(i)));
        });
    }
    if (ch.Contains(kxlCurrentValue))
        result = SendOne(S, Cap, TWTY_FIX32, FixBits(L->GetCurrentValue()));
    if (ch.Contains(kxlRange) && Readable(S, Cap))
        result = SendContainer(S, Cap, TWON_RANGE, sizeof(TW_RANGE), [&](uint8_t* p) {
            PutU16(p, TWTY_FIX32);
            PutU32(p + offsetof(TW_RANGE, MinValue), FixBits(L->GetRangeMin()));
            PutU32(p + offsetof(TW_RANGE, MaxValue), FixBits(L->GetRangeMax()));
            PutU32(p + offsetof(TW_RANGE, StepSize), FixBits(L->GetRangeStep()));
            PutU32(p + offsetof(TW_RANGE, DefaultValue), 0);
            PutU32(p + offsetof(TW_RANGE, CurrentValue), FixBits(L->GetCurrentValue()));
        });
    return result;
}

bool Changed(const TKXList* L) { return !L->GetChanges().Empty(); }

void ForceInches(TKXTWainSession& S)
{
    const std::optional<TValues> v = ReadValues(S, ICAP_UNITS);
    if (v && v->HasCurrent && v->Current != TWUN_INCHES) {
        Note("ICAP_UNITS");
        SetOneUINT16Capability(S, ICAP_UNITS, TWUN_INCHES);
    }
}

// A list refilled from the source's container; false when it could not be read.
template <class TList>
bool FillList(TKXTWainSession& S, TW_UINT16 Cap, TList* L, bool Resolution)
{
    L->Clear();
    const std::optional<TValues> v = ReadValues(S, Cap);
    if (!v)
        return false;
    using T = decltype(L->GetCurrentValue());
    auto conv = [](double D) {
        if constexpr (std::is_integral_v<T>)
            return static_cast<T>(std::fmax(std::fmin(D, 2147483647.0), -2147483648.0));
        else
            return static_cast<T>(D);
    };
    if (v->Con == TWON_RANGE) {
        L->SetRangeMin(conv(v->Min));
        L->SetRangeMax(conv(v->Max));
        L->SetRangeStep(conv(v->Step));
        L->SetCurrentValue(conv(v->Current));
        return true;
    }
    for (double d : v->Items)
        L->Add(conv(Resolution && v->Con == TWON_ONEVALUE && d < 0 ? 300 : d));
    if (v->HasCurrent)
        L->SetCurrentValue(conv(Resolution && v->Con == TWON_ONEVALUE && v->Current < 0 ? 300 : v->Current));
    return true;
}

std::optional<double> GetOne(TKXTWainSession& S, TW_UINT16 Cap)
{
    const std::optional<TValues> v = ReadValues(S, Cap);
    if (!v || v->Con != TWON_ONEVALUE)
        return std::nullopt;
    return v->Current;
}

bool GetBool(TKXTWainSession& S, TW_UINT16 Cap, bool Fallback)
{
    const std::optional<double> v = GetOne(S, Cap);
    return v ? *v != 0 : Fallback;
}

}  // namespace

bool KXTW_SetCapabilities(TKXTWainSession& S)
{
    Log("KXTW_SetCapabilities");
    TKXTWainParams* p = S.Params;
    if (!p)
        return true;
    if (p->SkipNegotiation) {
        S.Mode = 2;
        Log("  KXTW_SetCapabilities : end");
        return true;
    }
    TKXTWSourceCaps& c = p->Capabilities();
    // 1, 2: inches, and the pixel flavour the data comes in.
    ForceInches(S);
    Note("ICAP_PIXELFLAVOR");
    SetOneUINT16Capability(S, ICAP_PIXELFLAVOR, TWPF_CHOCOLATE);
    if (const std::optional<TValues> v = ReadValues(S, ICAP_PIXELFLAVOR))
        S.Vanilla = v->HasCurrent && v->Current == TWPF_VANILLA;
    // 3, 4
    if (c.UndefinedImageSize) {
        Note("ICAP_UNDEFINEDIMAGESIZE");
        SetOnBoolCapability(S, ICAP_UNDEFINEDIMAGESIZE, true);
    }
    const std::pair<TW_UINT16, TKXDoubleList*> tones[] = {{ICAP_CONTRAST, c.Contrast.get()},
                                                          {ICAP_BRIGHTNESS, c.Brightness.get()},
                                                          {ICAP_THRESHOLD, c.Threshold.get()},
                                                          {ICAP_ROTATION, c.Rotation.get()}};
    for (const auto& [cap, list] : tones)
        if (Changed(list)) {
            Note(CapName(cap));
            SetDoubleAsFIX32Capability(S, cap, list);
        }
    // 5: only black and white, grey and RGB are asked for.
    if (c.PixelType->GetCurrentValue() > TWPT_RGB)
        c.PixelType->SetCurrentValue(TWPT_RGB);
    Note("ICAP_PIXELTYPE");
    bool accepted = SetIntegerAsUINT16Capability(S, ICAP_PIXELTYPE, c.PixelType.get());
    // 6
    if (Changed(c.BitDepth.get())) {
        Note("ICAP_BITDEPTH");
        SetIntegerAsUINT16Capability(S, ICAP_BITDEPTH, c.BitDepth.get());
    }
    const std::pair<TW_UINT16, TKXDoubleList*> sizes[] = {{ICAP_XRESOLUTION, c.XResolution.get()},
                                                          {ICAP_YRESOLUTION, c.YResolution.get()},
                                                          {ICAP_XSCALING, c.XScaling.get()},
                                                          {ICAP_YSCALING, c.YScaling.get()}};
    for (const auto& [cap, list] : sizes)
        if (Changed(list)) {
            Note(CapName(cap));
            SetDoubleAsFIX32Capability(S, cap, list);
        }
    // 7: RGB data interleaved.
    if (const std::optional<TValues> v = ReadValues(S, ICAP_PLANARCHUNKY);
        v && v->HasCurrent && v->Current != TWPC_CHUNKY && accepted && c.PixelType->GetCurrentValue() == TWPT_RGB) {
        Note("TWPC_CHUNKY - ICAP_PLANARCHUNKY");
        accepted = SetOneUINT16Capability(S, ICAP_PLANARCHUNKY, TWPC_CHUNKY);
    }
    // 8: buffered transfers only where the source offers them.
    if (S.Mode == 1 && accepted) {
        const std::optional<TValues> v = ReadValues(S, ICAP_XFERMECH);
        bool memory = false;
        if (v) {
            for (double d : v->Items)
                memory = memory || d == TWSX_MEMORY;
            if (v->Con == TWON_RANGE)
                memory = v->Min <= TWSX_MEMORY && v->Max >= TWSX_MEMORY;
        }
        if (!memory) {
            S.Mode = 0;
        } else {
            Note("TWSX_MEMORY - ICAP_XFERMECH");
            const bool set = SetOneUINT16Capability(S, ICAP_XFERMECH, TWSX_MEMORY);
            const std::optional<TValues> back = ReadValues(S, ICAP_XFERMECH);
            if (!set || !back || !back->HasCurrent || back->Current != TWSX_MEMORY)
                S.Mode = 0;
        }
    } else if (S.Mode != 2) {
        S.Mode = 0;
    }
    // 9
    Note("CAP_FEEDERENABLED");
    SetOnBoolCapability(S, CAP_FEEDERENABLED, c.FeederEnabled);
    const std::pair<TW_UINT16, bool> flags[] = {{CAP_AUTOFEED, c.AutoFeed},
                                                {ICAP_AUTOMATICDESKEW, c.AutoDeskew},
                                                {ICAP_AUTOMATICBORDERDETECTION, c.AutoBorderDetection},
                                                {ICAP_AUTOBRIGHT, c.AutoBright},
                                                {ICAP_AUTOMATICROTATE, c.AutoRotate}};
    for (const auto& [cap, on] : flags)
        if (on) {
            Note(CapName(cap));
            SetOnBoolCapability(S, cap, true);
        }
    if (c.Filter != kxtwUndefined) {
        Note("ICAP_FILTER");
        SetOneUINT16Capability(S, ICAP_FILTER, static_cast<uint16_t>(c.Filter - 1));
    }
    // 10
    if (Changed(c.StandardSize.get())) {
        Note("ICAP_SUPPORTEDSIZES");
        SetIntegerAsUINT16Capability(S, ICAP_SUPPORTEDSIZES, c.StandardSize.get());
    }
    if (Changed(c.Orientation.get())) {
        Note("ICAP_ORIENTATION");
        SetIntegerAsUINT16Capability(S, ICAP_ORIENTATION, c.Orientation.get());
    }
    // 11
    Note("CAP_INDICATORS");
    SetOnBoolCapability(S, CAP_INDICATORS, c.Indicators);
    Note("CAP_DUPLEXENABLED");
    SetOnBoolCapability(S, CAP_DUPLEXENABLED, c.DuplexEnabled);
    // 12
    if (c.AcquireFrameEnabled) {
        Note("SETACQUIREFRAME");
        TW_IMAGELAYOUT l{};
        DoubleToFIX32(c.AcquireFrame[0], l.Frame.Left);
        DoubleToFIX32(c.AcquireFrame[1], l.Frame.Top);
        DoubleToFIX32(c.AcquireFrame[2], l.Frame.Right);
        DoubleToFIX32(c.AcquireFrame[3], l.Frame.Bottom);
        CallSource(S, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &l);
    }
    Log("  KXTW_SetCapabilities : end");
    return true;
}

void KXTW_ReadCapabilities(TKXTWainSession& S, TKXTWSourceCaps& C, bool SetFirst)
{
    const bool skip = S.Params && S.Params->SkipNegotiation;
    std::vector<TKXListChanges> saved;
    for (TKXList* l : C.Lists())
        saved.push_back(l->GetChanges());
    if (!skip)
        ForceInches(S);
    FillList(S, ICAP_XRESOLUTION, C.XResolution.get(), true);
    FillList(S, ICAP_YRESOLUTION, C.YResolution.get(), true);
    if (!skip) {
        for (auto [cap, list] : {std::pair{ICAP_XSCALING, C.XScaling.get()}, std::pair{ICAP_YSCALING, C.YScaling.get()}})
            if (!FillList(S, cap, list, false)) {
                list->Add(1.0);
                list->SetCurrentValue(1.0);
            }
        FillList(S, ICAP_CONTRAST, C.Contrast.get(), false);
        FillList(S, ICAP_BRIGHTNESS, C.Brightness.get(), false);
        FillList(S, ICAP_THRESHOLD, C.Threshold.get(), false);
        FillList(S, ICAP_ROTATION, C.Rotation.get(), false);
        FillList(S, ICAP_PIXELTYPE, C.PixelType.get(), false);
        FillList(S, ICAP_BITDEPTH, C.BitDepth.get(), false);
        C.Gamma = GetOne(S, ICAP_GAMMA).value_or(2.2);
        C.PhysicalHeight = GetOne(S, ICAP_PHYSICALHEIGHT).value_or(0);
        C.PhysicalWidth = GetOne(S, ICAP_PHYSICALWIDTH).value_or(0);
        C.FeederEnabled = GetBool(S, CAP_FEEDERENABLED, false);
        C.AutoFeed = GetBool(S, CAP_AUTOFEED, false);
        C.AutoDeskew = GetBool(S, ICAP_AUTOMATICDESKEW, false);
        C.AutoBorderDetection = GetBool(S, ICAP_AUTOMATICBORDERDETECTION, false);
        C.AutoBright = GetBool(S, ICAP_AUTOBRIGHT, false);
        C.AutoRotate = GetBool(S, ICAP_AUTOMATICROTATE, false);
        const std::optional<double> f = GetOne(S, ICAP_FILTER);
        C.Filter = f && *f >= 0 && *f <= 8 ? static_cast<TKXTWFilter>(static_cast<int>(*f) + 1) : kxtwUndefined;
        C.FeederLoaded = GetBool(S, CAP_FEEDERLOADED, false);
        C.PaperDetectable = GetBool(S, CAP_PAPERDETECTABLE, false);
        C.DuplexEnabled = GetBool(S, CAP_DUPLEXENABLED, false);
        C.DuplexSupported = GetBool(S, CAP_DUPLEX, false);
        if (!FillList(S, ICAP_ORIENTATION, C.Orientation.get(), false)) {
            C.Orientation->Add(0);
            C.Orientation->SetCurrentValue(0);
        }
        FillList(S, ICAP_SUPPORTEDSIZES, C.StandardSize.get(), false);
        C.Indicators = GetBool(S, CAP_INDICATORS, true);
        if (C.AcquireFrameEnabled) {
            TW_IMAGELAYOUT l{};
            if (CallSource(S, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &l)) {
                C.AcquireFrame[0] = FIX32ToDouble(l.Frame.Left);
                C.AcquireFrame[1] = FIX32ToDouble(l.Frame.Top);
                C.AcquireFrame[2] = FIX32ToDouble(l.Frame.Right);
                C.AcquireFrame[3] = FIX32ToDouble(l.Frame.Bottom);
                Log("  GetAcquireFrame : ok");
            } else {
                Log("  GetAcquireFrame : FAILED!");
            }
        }
    }
    const std::vector<TKXList*> lists = C.Lists();
    for (size_t i = 0; i < lists.size(); ++i)
        lists[i]->SetChanges(SetFirst ? saved[i] : TKXListChanges{});
}

}  // namespace Imscan
