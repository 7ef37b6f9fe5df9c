// Real scanners for the source manager: one source per SANE device, with resolution (and the
// values the device allows), mode, depth, scan area and its feeder as capabilities, and
// native and buffered memory transfers. An image whose line count SANE does not know is
// reported with an undefined length; a feeder's pages follow one another until it is empty.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/twain.h"
#include "kxsane/sanedevice.h"
#include "twain/sourcekit.h"

#define KX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using kxsane::TSourceKind;

struct TSane {
    std::vector<std::string> Names;
    kxsane::TDevice Dev;
    int Open = -1;
    int State = 3;
    TW_UINT32 Id = 0;
    TW_UINT16 Condition = TWCC_SUCCESS;
    bool ShowUI = false;
    kxds::TPoster Poster;
    TW_UINT32 Mech = TWSX_NATIVE;
    double DefaultRes[2] = {0, 0};  // the resolutions the device opened with
    bool WantFeeder = false, WantDuplex = false;
    bool Batch = false;  // the scan runs from a feeder: more pages may follow
    bool Started = false;  // SANE was started for this module: it ends it once
};

KXTW_MEMFUNCS gMem;
std::recursive_mutex gLock;
TSane& S()
{
    static TSane s;
    return s;
}

using kxds::FixBits;
using kxds::FixValue;

// A FIX32 holds a 16-bit whole part.
constexpr double kFixMin = -32768.0, kFixMax = 32767.0, kFixUnit = 1.0 / 65536;

// ---- capabilities ----

TW_HANDLE One(TW_UINT16 Type, TW_UINT32 V)
{
    TW_HANDLE h = gMem.MemAllocate(sizeof(TW_ONEVALUE));
    auto* p = static_cast<pTW_ONEVALUE>(gMem.MemLock(h));
    p->ItemType = Type;
    if (Type == TWTY_UINT16 || Type == TWTY_BOOL) {
        const uint16_t w = static_cast<uint16_t>(V);
        std::memcpy(&p->Item, &w, 2);
    } else {
        p->Item = V;
    }
    return h;
}

// Items of UINT16 or of FIX32 (their bits).
TW_HANDLE Enum(TW_UINT16 Type, const std::vector<TW_UINT32>& Items, uint32_t Cur, uint32_t Def = 0)
{
    const size_t head = offsetof(TW_ENUMERATION, ItemList), size = Type == TWTY_UINT16 ? 2 : 4;
    TW_HANDLE h = gMem.MemAllocate(static_cast<TW_UINT32>(head + size * Items.size()));
    auto* p = static_cast<pTW_ENUMERATION>(gMem.MemLock(h));
    p->ItemType = Type;
    p->NumItems = static_cast<TW_UINT32>(Items.size());
    p->CurrentIndex = Cur;
    p->DefaultIndex = Def;
    for (size_t i = 0; i < Items.size(); ++i) {
        const uint16_t w = static_cast<uint16_t>(Items[i]);
        std::memcpy(p->ItemList + i * size, size == 2 ? static_cast<const void*>(&w) : &Items[i], size);
    }
    return h;
}

TW_HANDLE Range(TW_UINT16 Type, TW_UINT32 Min, TW_UINT32 Max, TW_UINT32 Step, TW_UINT32 Def, TW_UINT32 Cur)
{
    TW_HANDLE h = gMem.MemAllocate(sizeof(TW_RANGE));
    *static_cast<pTW_RANGE>(gMem.MemLock(h)) = {Type, Min, Max, Step, Def, Cur};
    return h;
}

// The item of Items nearest V.
uint32_t Nearest(const std::vector<double>& Items, double V)
{
    uint32_t best = 0;
    for (uint32_t i = 1; i < Items.size(); ++i)
        if (std::fabs(Items[i] - V) < std::fabs(Items[best] - V))
            best = i;
    return best;
}

// MSG_GET: the current resolution with the values the device allows (a range or a list, as
// far as a FIX32 reaches); MSG_GETCURRENT: the current one alone.
bool Resolution(TSane& s, bool Y, TW_UINT16 MSG, pTW_CAPABILITY C)
{
    const char* name = s.Dev.ResolutionOption(Y);
    double cur = 0;
    if (!s.Dev.GetNumber(name, cur))
        return false;
    const double def = s.DefaultRes[Y ? 1 : 0];
    const kxsane::TAllowed a = MSG == MSG_GET ? s.Dev.Allowed(name) : kxsane::TAllowed{};
    if (a.Kind == kxsane::TAllowed::Range && a.Min <= kFixMax && a.Max >= kFixMin) {
        const double step = std::clamp(a.Step, kFixUnit, kFixMax);  // step 0: any FIX32 between
        C->ConType = TWON_RANGE;
        C->hContainer = Range(TWTY_FIX32, FixBits(std::max(a.Min, kFixMin)), FixBits(std::min(a.Max, kFixMax)),
                              FixBits(step), FixBits(std::clamp(def, kFixMin, kFixMax)),
                              FixBits(std::clamp(cur, kFixMin, kFixMax)));
        return true;
    }
    std::vector<double> items;
    for (double v : a.Numbers)
        if (v >= kFixMin && v <= kFixMax)
            items.push_back(v);
    if (!items.empty()) {
        std::vector<TW_UINT32> bits;
        for (double v : items)
            bits.push_back(FixBits(v));
        C->ConType = TWON_ENUMERATION;
        C->hContainer = Enum(TWTY_FIX32, bits, Nearest(items, cur), Nearest(items, def));
        return true;
    }
    C->ConType = TWON_ONEVALUE;
    C->hContainer = One(TWTY_FIX32, FixBits(std::clamp(cur, kFixMin, kFixMax)));
    return true;
}

int PixelTypeOf(const std::string& Mode)
{
    if (Mode == "Color")
        return TWPT_RGB;
    if (Mode == "Lineart" || Mode == "Binary")
        return TWPT_BW;
    return TWPT_GRAY;
}

// The device's sources for each way of taking pages ("" where it has none), and the one set.
struct TSources {
    std::string Flatbed, Feeder, Duplex;
    TSourceKind Current = TSourceKind::Flatbed;
};

TSources SourcesOf(const kxsane::TDevice& D)
{
    const std::vector<std::string> all = D.Sources();
    TSources r;
    r.Flatbed = kxsane::SourceFor(all, TSourceKind::Flatbed);
    r.Feeder = kxsane::SourceFor(all, TSourceKind::Feeder);
    r.Duplex = kxsane::SourceFor(all, TSourceKind::Duplex);
    if (!all.empty())
        r.Current = kxsane::SourceKind(D.GetString("source"));
    return r;
}

// The source the feeder and duplex requests ask for: both sides from the duplex source, one
// from the feeder's front, else the source set unless it is a feeder.
bool ApplySource(TSane& s)
{
    const TSources src = SourcesOf(s.Dev);
    const TSourceKind want = s.WantDuplex   ? TSourceKind::Duplex
                             : s.WantFeeder ? TSourceKind::Feeder
                                            : TSourceKind::Flatbed;
    if (want == src.Current)
        return true;
    const std::string& name = want == TSourceKind::Duplex ? src.Duplex : want == TSourceKind::Feeder ? src.Feeder
                                                                                                      : src.Flatbed;
    return !name.empty() && s.Dev.SetString("source", name);
}

bool OneValue(pTW_CAPABILITY C, TW_UINT16& Type, TW_UINT32& V)
{
    const auto* p = static_cast<const uint8_t*>(gMem.MemLock(C->hContainer));
    if (!p || C->ConType != TWON_ONEVALUE || gMem.MemSize(C->hContainer) < sizeof(TW_ONEVALUE))
        return false;
    std::memcpy(&Type, p, 2);
    V = 0;
    if (Type == TWTY_UINT16 || Type == TWTY_BOOL || Type == TWTY_INT16)
        std::memcpy(&V, p + 2, 2);
    else
        std::memcpy(&V, p + 2, 4);
    return true;
}

// A device without a feeder (or a duplex source) answers for those as a source without the
// capability: it reports none and takes no request for it.
TW_UINT16 Capability(TSane& s, TW_UINT16 MSG, pTW_CAPABILITY C)
{
    if (!C || s.State < 4)
        return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
    kxsane::TDevice& dev = s.Dev;
    const bool feeder = C->Cap == CAP_FEEDERENABLED || C->Cap == CAP_DUPLEXENABLED || C->Cap == CAP_DUPLEX;
    const TSources src = feeder ? SourcesOf(dev) : TSources{};
    const bool hasFeeder = !src.Feeder.empty() || !src.Duplex.empty(), hasDuplex = !src.Duplex.empty();
    double v = 0;
    if (MSG == MSG_GET || MSG == MSG_GETCURRENT) {
        C->ConType = TWON_ONEVALUE;
        switch (C->Cap) {
        case ICAP_UNITS: case ICAP_PIXELFLAVOR: case ICAP_PLANARCHUNKY:
            C->hContainer = One(TWTY_UINT16, 0);
            return TWRC_SUCCESS;
        case ICAP_XFERMECH:
            C->ConType = TWON_ENUMERATION;
            C->hContainer = Enum(TWTY_UINT16, {TWSX_NATIVE, TWSX_MEMORY}, s.Mech == TWSX_MEMORY ? 1 : 0);
            return TWRC_SUCCESS;
        case ICAP_XRESOLUTION: case ICAP_YRESOLUTION:
            if (!Resolution(s, C->Cap == ICAP_YRESOLUTION, MSG, C))
                break;
            return TWRC_SUCCESS;
        case ICAP_PIXELTYPE:
            C->ConType = TWON_ENUMERATION;
            C->hContainer = Enum(TWTY_UINT16, {TWPT_BW, TWPT_GRAY, TWPT_RGB},
                                 static_cast<uint32_t>(PixelTypeOf(dev.GetString("mode"))));
            return TWRC_SUCCESS;
        case ICAP_BITDEPTH:
            if (!dev.GetNumber("depth", v))
                break;
            C->hContainer = One(TWTY_UINT16, static_cast<TW_UINT32>(v));
            return TWRC_SUCCESS;
        case CAP_FEEDERENABLED:
            if (!hasFeeder)
                break;
            C->hContainer = One(TWTY_BOOL, src.Current != TSourceKind::Flatbed);
            return TWRC_SUCCESS;
        case CAP_DUPLEXENABLED:
            if (!hasDuplex)
                break;
            C->hContainer = One(TWTY_BOOL, src.Current == TSourceKind::Duplex);
            return TWRC_SUCCESS;
        case CAP_DUPLEX:
            // SANE does not say whether both sides pass at once.
            C->hContainer = One(TWTY_UINT16, hasDuplex ? TWDX_1PASSDUPLEX : TWDX_NONE);
            return TWRC_SUCCESS;
        case CAP_INDICATORS:
            C->hContainer = One(TWTY_BOOL, 1);
            return TWRC_SUCCESS;
        default:
            break;
        }
        return s.Condition = TWCC_CAPUNSUPPORTED, TWRC_FAILURE;
    }
    if (MSG != MSG_SET || s.State != 4)
        return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
    if ((C->Cap == CAP_FEEDERENABLED && !hasFeeder) || (C->Cap == CAP_DUPLEXENABLED && !hasDuplex))
        return s.Condition = TWCC_CAPUNSUPPORTED, TWRC_FAILURE;
    TW_UINT16 type = 0;
    TW_UINT32 raw = 0;
    if (!OneValue(C, type, raw))
        return s.Condition = TWCC_BADVALUE, TWRC_FAILURE;
    bool ok = true;
    switch (C->Cap) {
    case ICAP_XRESOLUTION: case ICAP_YRESOLUTION:
        ok = dev.SetNumber(dev.ResolutionOption(C->Cap == ICAP_YRESOLUTION), type == TWTY_FIX32 ? FixValue(raw) : raw);
        break;
    case ICAP_PIXELTYPE:
        ok = dev.SetString("mode", raw == TWPT_RGB ? "Color" : raw == TWPT_BW ? "Lineart" : "Gray");
        break;
    case ICAP_BITDEPTH: {
        // A depth counts per sample here; TWAIN's may count the whole pixel.
        const double per = dev.GetString("mode") == "Color" && raw >= 24 ? raw / 3 : raw;
        ok = dev.SetNumber("depth", per);
        break;
    }
    case ICAP_XFERMECH:
        ok = raw == TWSX_MEMORY || raw == TWSX_NATIVE;
        if (ok)
            s.Mech = raw;
        break;
    case ICAP_UNITS: case ICAP_PIXELFLAVOR: case ICAP_PLANARCHUNKY:
        ok = raw == 0;
        break;
    case CAP_FEEDERENABLED: case CAP_DUPLEXENABLED: {
        bool& want = C->Cap == CAP_FEEDERENABLED ? s.WantFeeder : s.WantDuplex;
        const bool was = want;
        want = raw != 0;
        ok = ApplySource(s);
        if (!ok)
            want = was;
        break;
    }
    default:
        ok = true;  // nothing to change on a scanner without it
        break;
    }
    return ok ? TWRC_SUCCESS : (s.Condition = TWCC_BADVALUE, TWRC_FAILURE);
}

// ---- scanning ----

// The page under way, or the first: a scan from a feeder may go on to its next pages.
bool Start(TSane& s)
{
    if (s.Dev.Scanning())
        return true;
    s.Batch = SourcesOf(s.Dev).Current != TSourceKind::Flatbed;
    return s.Dev.Start();
}

int Bpp(const SANE_Parameters& P) { return P.depth * (P.format == SANE_FRAME_RGB ? 3 : 1); }

// Up to MaxRows whole rows into Out; fewer at the end of the image.
int ReadRows(TSane& s, uint8_t* Out, int MaxRows)
{
    const int rows = s.Dev.ReadRows(Out, MaxRows);
    // SANE's line art has 1 for black; TWAIN's chocolate data 0.
    if (s.Dev.Params().depth == 1) {
        const size_t bytes = static_cast<size_t>(rows) * static_cast<size_t>(s.Dev.Params().bytes_per_line);
        for (size_t i = 0; i < bytes; ++i)
            Out[i] = static_cast<uint8_t>(~Out[i]);
    }
    return rows;
}

TW_UINT16 ImageInfo(TSane& s, pTW_IMAGEINFO I)
{
    if (s.State < 6 || !I || !Start(s))
        return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
    const SANE_Parameters& p = s.Dev.Params();
    std::memset(I, 0, sizeof *I);
    const TW_UINT32 x = FixBits(std::clamp(s.Dev.XResolution(), 0.0, kFixMax));
    const TW_UINT32 y = FixBits(std::clamp(s.Dev.YResolution(), 0.0, kFixMax));
    std::memcpy(&I->XResolution, &x, 4);
    std::memcpy(&I->YResolution, &y, 4);
    I->ImageWidth = p.pixels_per_line;
    I->ImageLength = s.Dev.PageDone() ? s.Dev.RowsRead() : p.lines < 0 ? -1 : p.lines;
    const int spp = p.format == SANE_FRAME_RGB ? 3 : 1;
    I->SamplesPerPixel = static_cast<TW_INT16>(spp);
    for (int i = 0; i < spp; ++i)
        I->BitsPerSample[i] = static_cast<TW_INT16>(p.depth);
    I->BitsPerPixel = static_cast<TW_INT16>(Bpp(p));
    I->PixelType = static_cast<TW_INT16>(spp == 3 ? TWPT_RGB : p.depth == 1 ? TWPT_BW : TWPT_GRAY);
    return TWRC_SUCCESS;
}

TW_UINT16 MemXfer(TSane& s, pTW_IMAGEMEMXFER X)
{
    if ((s.State != 6 && s.State != 7) || !X || !Start(s))
        return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
    s.State = 7;
    uint8_t* mem = (X->Memory.Flags & TWMF_HANDLE) ? static_cast<uint8_t*>(gMem.MemLock(X->Memory.TheMem))
                                                     : static_cast<uint8_t*>(X->Memory.TheMem);
    TW_UINT32 len = X->Memory.Length;
    if (X->Memory.Flags & TWMF_HANDLE)
        len = std::min(len, gMem.MemSize(X->Memory.TheMem));
    const SANE_Parameters& p = s.Dev.Params();
    const int bpl = p.bytes_per_line;
    if (!mem || bpl <= 0 || len < static_cast<TW_UINT32>(bpl))
        return s.Condition = TWCC_BADVALUE, TWRC_FAILURE;
    const int first = s.Dev.RowsRead();
    const int rows = ReadRows(s, mem, static_cast<int>(len / static_cast<TW_UINT32>(bpl)));
    X->Compression = TWCP_NONE;
    X->BytesPerRow = static_cast<TW_UINT32>(bpl);
    X->Columns = static_cast<TW_UINT32>(p.pixels_per_line);
    X->Rows = static_cast<TW_UINT32>(rows);
    X->XOffset = 0;
    X->YOffset = static_cast<TW_UINT32>(first);
    X->BytesWritten = static_cast<TW_UINT32>(rows * bpl);
    return s.Dev.PageDone() ? TWRC_XFERDONE : TWRC_SUCCESS;
}

// The whole image as a packed bottom-up DIB: 1, 8 (also from 16-bit grey) or 24 bits.
TW_UINT16 NativeXfer(TSane& s, TW_MEMREF Data)
{
    if (s.State != 6 || !Data || !Start(s))
        return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
    const SANE_Parameters& p = s.Dev.Params();
    const int bpl = p.bytes_per_line, w = p.pixels_per_line;
    std::vector<uint8_t> all;
    std::vector<uint8_t> row(static_cast<size_t>(std::max(bpl, 1)) * 64);
    while (!s.Dev.PageDone()) {
        const int n = ReadRows(s, row.data(), 64);
        if (n == 0 && s.Dev.AtEnd())
            break;
        all.insert(all.end(), row.begin(), row.begin() + static_cast<ptrdiff_t>(n) * bpl);
    }
    const int h = s.Dev.RowsRead();
    if (h <= 0 || w <= 0)
        return s.Condition = TWCC_OPERATIONERROR, TWRC_FAILURE;
    const bool rgb = p.format == SANE_FRAME_RGB;
    const int depth = p.depth;
    const int bits = rgb ? 24 : depth == 1 ? 1 : 8;
    const int colors = bits <= 8 ? 1 << bits : 0;
    const size_t stride = (static_cast<size_t>(w) * bits + 31) / 32 * 4;
    const size_t size = 40 + colors * 4 + stride * static_cast<size_t>(h);
    if (size > UINT32_MAX)
        return s.Condition = TWCC_LOWMEMORY, TWRC_FAILURE;
    std::vector<uint8_t> d(size);
    auto put32 = [&](size_t at, int32_t v) { std::memcpy(&d[at], &v, 4); };
    put32(0, 40);
    put32(4, w);
    put32(8, h);
    d[12] = 1;
    d[14] = static_cast<uint8_t>(bits);
    put32(20, static_cast<int32_t>(stride * h));
    put32(32, colors);
    for (int i = 0; i < colors; ++i)
        d[40 + 4 * i] = d[41 + 4 * i] = d[42 + 4 * i] = static_cast<uint8_t>(i * 255 / (colors - 1));
    uint8_t* rows = d.data() + 40 + colors * 4;
    const int bps = depth == 16 ? 2 : 1;
    for (int y = 0; y < h; ++y) {
        const uint8_t* r = all.data() + static_cast<size_t>(y) * bpl;
        uint8_t* o = rows + static_cast<size_t>(h - 1 - y) * stride;
        if (bits == 1) {
            std::memcpy(o, r, static_cast<size_t>((w + 7) / 8));
            continue;
        }
        const int ch = rgb ? 3 : 1;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c) {
                uint8_t v = r[(ch * x + c) * bps];
                if (bps == 2) {
                    uint16_t wv;
                    std::memcpy(&wv, r + (ch * x + c) * 2, 2);
                    v = static_cast<uint8_t>(wv >> 8);
                }
                o[ch * x + (rgb ? 2 - c : 0)] = v;
            }
    }
    TW_HANDLE hd = gMem.MemAllocate(static_cast<TW_UINT32>(d.size()));
    void* to = hd ? gMem.MemLock(hd) : nullptr;
    if (!to)
        return s.Condition = TWCC_LOWMEMORY, TWRC_FAILURE;
    std::memcpy(to, d.data(), d.size());
    *static_cast<TW_HANDLE*>(Data) = hd;
    s.State = 7;
    return TWRC_XFERDONE;
}

TW_UINT16 Dispatch(TSane& s, int Index, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data)
{
    if (Index < 0) {
        if (MSG == MSG_CLOSEDSM)
            s.Poster.Join();
        return TWRC_SUCCESS;
    }
    if (DAT == DAT_IDENTITY && MSG == MSG_GET) {
        kxds::FillIdentity(static_cast<pTW_IDENTITY>(Data), s.Names[static_cast<size_t>(Index)], "SANE", "SANE");
        return TWRC_SUCCESS;
    }
    if (DAT == DAT_STATUS) {
        if (auto* st = static_cast<pTW_STATUS>(Data)) {
            st->ConditionCode = s.Condition;
            s.Condition = TWCC_SUCCESS;
        }
        return TWRC_SUCCESS;
    }
    if (DAT == DAT_IDENTITY && MSG == MSG_OPENDS) {
        if (s.Open >= 0 || !s.Dev.Open(s.Names[static_cast<size_t>(Index)]))
            return s.Condition = TWCC_OPERATIONERROR, TWRC_FAILURE;
        s.Open = Index;
        s.Id = static_cast<pTW_IDENTITY>(Data)->Id;
        s.State = 4;
        s.Mech = TWSX_NATIVE;
        for (int y = 0; y < 2; ++y)
            s.Dev.GetNumber(s.Dev.ResolutionOption(y == 1), s.DefaultRes[y]);
        const TSourceKind kind = SourcesOf(s.Dev).Current;
        s.WantFeeder = kind != TSourceKind::Flatbed;
        s.WantDuplex = kind == TSourceKind::Duplex;
        return TWRC_SUCCESS;
    }
    if (DAT == DAT_IDENTITY && MSG == MSG_CLOSEDS) {
        if (s.State != 4)
            return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
        s.Poster.Join();
        s.Dev.Close();
        s.Open = -1;
        s.State = 3;
        return TWRC_SUCCESS;
    }
    if (s.Open != Index)
        return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
    switch (DAT) {
    case DAT_CAPABILITY:
        return Capability(s, MSG, static_cast<pTW_CAPABILITY>(Data));
    case DAT_USERINTERFACE: {
        auto* ui = static_cast<pTW_USERINTERFACE>(Data);
        if (MSG == MSG_ENABLEDS && s.State == 4 && ui) {
            s.ShowUI = ui->ShowUI != 0;
            s.Poster.Attach(ui, s.Id);
            s.State = 5;
            s.Poster.Post(MSG_XFERREADY);
            return TWRC_SUCCESS;
        }
        if (MSG == MSG_DISABLEDS && s.State == 5) {
            s.Poster.Join();
            s.State = 4;
            return TWRC_SUCCESS;
        }
        return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
    }
    case DAT_EVENT: {
        auto* ev = static_cast<pTW_EVENT>(Data);
        if (s.State < 5 || s.Poster.Recognise(ev) != TWRC_DSEVENT)
            return TWRC_NOTDSEVENT;
        if (ev->TWMessage == MSG_XFERREADY)
            s.State = 6;
        return TWRC_DSEVENT;
    }
    case DAT_PENDINGXFERS: {
        auto* p = static_cast<pTW_PENDINGXFERS>(Data);
        if (!p || (MSG != MSG_ENDXFER && MSG != MSG_RESET) || s.State < 6)
            return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
        // A feeder's next page is started now: the count must say whether one follows. How
        // many more, SANE cannot tell.
        if (MSG == MSG_ENDXFER && s.Batch && s.Dev.NextPage()) {
            p->Count = static_cast<TW_UINT16>(-1);
            s.State = 6;
            return TWRC_SUCCESS;
        }
        s.Dev.Cancel();
        p->Count = 0;
        s.State = 5;
        if (s.ShowUI)
            s.Poster.Post(MSG_CLOSEDSREQ);
        return TWRC_SUCCESS;
    }
    case DAT_SETUPMEMXFER: {
        if (s.State < 4 || !Data)
            return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
        *static_cast<pTW_SETUPMEMXFER>(Data) = {1024, 1u << 24, 1u << 18};
        return TWRC_SUCCESS;
    }
    case DAT_IMAGEINFO:
        return ImageInfo(s, static_cast<pTW_IMAGEINFO>(Data));
    case DAT_IMAGEMEMXFER:
        return MemXfer(s, static_cast<pTW_IMAGEMEMXFER>(Data));
    case DAT_IMAGENATIVEXFER:
        return NativeXfer(s, Data);
    case DAT_IMAGELAYOUT: {
        auto* l = static_cast<pTW_IMAGELAYOUT>(Data);
        if (!l || s.State < 4)
            return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
        const char* names[4] = {"tl-x", "tl-y", "br-x", "br-y"};
        TW_FIX32* f[4] = {&l->Frame.Left, &l->Frame.Top, &l->Frame.Right, &l->Frame.Bottom};
        for (int i = 0; i < 4; ++i) {
            TW_UINT32 raw;
            if (MSG == MSG_GET) {
                double mm = 0;
                s.Dev.GetNumber(names[i], mm);
                raw = FixBits(mm / 25.4);
                std::memcpy(f[i], &raw, 4);
            } else {
                std::memcpy(&raw, f[i], 4);
                s.Dev.SetNumber(names[i], FixValue(raw) * 25.4);
            }
        }
        return TWRC_SUCCESS;
    }
    default:
        return s.Condition = TWCC_BADPROTOCOL, TWRC_FAILURE;
    }
}

}  // namespace

KX_EXPORT int KXDS_Init(const KXTW_MEMFUNCS* Mem)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    gMem = *Mem;
    TSane& s = S();
    s.Names.clear();
    if (!s.Started && !kxsane::Init())
        return 0;
    s.Started = true;
    for (const kxsane::TDeviceInfo& d : kxsane::Devices())
        s.Names.push_back(d.Name);
    return static_cast<int>(s.Names.size());
}

KX_EXPORT TW_UINT16 KXDS_Entry(int Index, pTW_IDENTITY, TW_UINT32, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    try {
        return Dispatch(S(), Index, DAT, MSG, pData);
    } catch (...) {
        S().Condition = TWCC_BUMMER;
        return TWRC_FAILURE;
    }
}

KX_EXPORT void KXDS_Done()
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    TSane& s = S();
    s.Poster.Join();
    s.Dev.Close();
    s.Open = -1;
    if (s.Started)
        kxsane::Exit();
    s.Started = false;
}
