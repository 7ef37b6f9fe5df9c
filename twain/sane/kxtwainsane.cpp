// Real scanners for the source manager: one source per SANE device, with resolution, mode,
// depth and scan area as capabilities, and native and buffered memory transfers. An image
// whose line count SANE does not know is reported with an undefined length.
#include <sane/sane.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/twain.h"
#include "twain/sourcekit.h"

#define KX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct TSane {
    std::vector<std::string> Names;
    SANE_Handle Handle = nullptr;
    int Open = -1;
    int State = 3;
    TW_UINT32 Id = 0;
    TW_UINT16 Condition = TWCC_SUCCESS;
    bool ShowUI = false;
    kxds::TPoster Poster;
    bool Started = false;
    SANE_Parameters Params{};
    std::vector<uint8_t> Carry;  // bytes read past the last whole row
    int Lines = 0;               // rows delivered
    bool Eof = false;
    bool Done = false;
    int KnownLines = -1;
    TW_UINT32 Mech = TWSX_NATIVE;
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

// ---- SANE options ----

int FindOption(SANE_Handle H, const char* Name, const SANE_Option_Descriptor** D)
{
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(H, i);
        if (!d)
            return -1;
        if (d->name && std::strcmp(d->name, Name) == 0) {
            *D = d;
            return i;
        }
    }
}

bool GetNumber(SANE_Handle H, const char* Name, double& V)
{
    const SANE_Option_Descriptor* d = nullptr;
    const int i = FindOption(H, Name, &d);
    if (i < 0 || d->size < static_cast<SANE_Int>(sizeof(SANE_Word)))
        return false;
    SANE_Word w = 0;
    if (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED)
        return false;
    std::vector<SANE_Word> buf(static_cast<size_t>(d->size) / sizeof(SANE_Word) + 1);
    if (sane_control_option(H, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
        return false;
    w = buf[0];
    V = d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : w;
    return true;
}

bool SetNumber(SANE_Handle H, const char* Name, double V)
{
    const SANE_Option_Descriptor* d = nullptr;
    const int i = FindOption(H, Name, &d);
    if (i < 0 || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED))
        return false;
    SANE_Word w = d->type == SANE_TYPE_FIXED ? SANE_FIX(V) : static_cast<SANE_Word>(std::lround(V));
    return sane_control_option(H, i, SANE_ACTION_SET_VALUE, &w, nullptr) == SANE_STATUS_GOOD;
}

std::string GetString(SANE_Handle H, const char* Name)
{
    const SANE_Option_Descriptor* d = nullptr;
    const int i = FindOption(H, Name, &d);
    if (i < 0 || d->type != SANE_TYPE_STRING || d->size <= 0)
        return "";
    std::vector<char> buf(static_cast<size_t>(d->size) + 1, 0);
    if (sane_control_option(H, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
        return "";
    return buf.data();
}

bool SetString(SANE_Handle H, const char* Name, const char* V)
{
    const SANE_Option_Descriptor* d = nullptr;
    const int i = FindOption(H, Name, &d);
    if (i < 0 || d->type != SANE_TYPE_STRING)
        return false;
    std::vector<char> buf(std::max<size_t>(static_cast<size_t>(d->size), std::strlen(V) + 1), 0);
    std::memcpy(buf.data(), V, std::strlen(V));
    return sane_control_option(H, i, SANE_ACTION_SET_VALUE, buf.data(), nullptr) == SANE_STATUS_GOOD;
}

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

TW_HANDLE Enum16(const std::vector<uint16_t>& Items, uint32_t Cur)
{
    const size_t head = offsetof(TW_ENUMERATION, ItemList);
    TW_HANDLE h = gMem.MemAllocate(static_cast<TW_UINT32>(head + 2 * Items.size()));
    auto* p = static_cast<pTW_ENUMERATION>(gMem.MemLock(h));
    p->ItemType = TWTY_UINT16;
    p->NumItems = static_cast<TW_UINT32>(Items.size());
    p->CurrentIndex = Cur;
    p->DefaultIndex = 0;
    std::memcpy(p->ItemList, Items.data(), 2 * Items.size());
    return h;
}

int PixelTypeOf(const std::string& Mode)
{
    if (Mode == "Color")
        return TWPT_RGB;
    if (Mode == "Lineart" || Mode == "Binary")
        return TWPT_BW;
    return TWPT_GRAY;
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

TW_UINT16 Capability(TSane& s, TW_UINT16 MSG, pTW_CAPABILITY C)
{
    if (!C || s.State < 4)
        return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
    double v = 0;
    if (MSG == MSG_GET || MSG == MSG_GETCURRENT) {
        C->ConType = TWON_ONEVALUE;
        switch (C->Cap) {
        case ICAP_UNITS: case ICAP_PIXELFLAVOR: case ICAP_PLANARCHUNKY:
            C->hContainer = One(TWTY_UINT16, 0);
            return TWRC_SUCCESS;
        case ICAP_XFERMECH:
            C->ConType = TWON_ENUMERATION;
            C->hContainer = Enum16({TWSX_NATIVE, TWSX_MEMORY}, s.Mech == TWSX_MEMORY ? 1 : 0);
            return TWRC_SUCCESS;
        case ICAP_XRESOLUTION: case ICAP_YRESOLUTION:
            if (!GetNumber(s.Handle, "resolution", v))
                break;
            C->hContainer = One(TWTY_FIX32, FixBits(v));
            return TWRC_SUCCESS;
        case ICAP_PIXELTYPE:
            C->ConType = TWON_ENUMERATION;
            C->hContainer = Enum16({TWPT_BW, TWPT_GRAY, TWPT_RGB},
                                   static_cast<uint32_t>(PixelTypeOf(GetString(s.Handle, "mode"))));
            return TWRC_SUCCESS;
        case ICAP_BITDEPTH:
            if (!GetNumber(s.Handle, "depth", v))
                break;
            C->hContainer = One(TWTY_UINT16, static_cast<TW_UINT32>(v));
            return TWRC_SUCCESS;
        case CAP_FEEDERENABLED: case CAP_DUPLEXENABLED:
            C->hContainer = One(TWTY_BOOL, 0);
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
    TW_UINT16 type = 0;
    TW_UINT32 raw = 0;
    if (!OneValue(C, type, raw))
        return s.Condition = TWCC_BADVALUE, TWRC_FAILURE;
    bool ok = true;
    switch (C->Cap) {
    case ICAP_XRESOLUTION: case ICAP_YRESOLUTION:
        ok = SetNumber(s.Handle, "resolution", type == TWTY_FIX32 ? FixValue(raw) : raw);
        break;
    case ICAP_PIXELTYPE:
        ok = SetString(s.Handle, "mode", raw == TWPT_RGB ? "Color" : raw == TWPT_BW ? "Lineart" : "Gray");
        break;
    case ICAP_BITDEPTH: {
        // A depth counts per sample here; TWAIN's may count the whole pixel.
        const double per = GetString(s.Handle, "mode") == "Color" && raw >= 24 ? raw / 3 : raw;
        ok = SetNumber(s.Handle, "depth", per);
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
    default:
        ok = true;  // nothing to change on a scanner without it
        break;
    }
    return ok ? TWRC_SUCCESS : (s.Condition = TWCC_BADVALUE, TWRC_FAILURE);
}

// ---- scanning ----

bool Start(TSane& s)
{
    if (s.Started)
        return true;
    if (sane_start(s.Handle) != SANE_STATUS_GOOD || sane_get_parameters(s.Handle, &s.Params) != SANE_STATUS_GOOD)
        return false;
    if (s.Params.format != SANE_FRAME_GRAY && s.Params.format != SANE_FRAME_RGB) {
        sane_cancel(s.Handle);
        return false;
    }
    s.Started = true;
    s.Carry.clear();
    s.Lines = 0;
    s.Eof = false;
    s.Done = false;
    s.KnownLines = s.Params.lines;
    return true;
}

void Stop(TSane& s)
{
    if (s.Started)
        sane_cancel(s.Handle);
    s.Started = false;
}

int Bpp(const SANE_Parameters& P) { return P.depth * (P.format == SANE_FRAME_RGB ? 3 : 1); }

// Up to MaxRows whole rows into Out; fewer at the end of the image.
int ReadRows(TSane& s, uint8_t* Out, int MaxRows)
{
    const size_t bpl = static_cast<size_t>(s.Params.bytes_per_line);
    if (bpl == 0)
        return 0;
    while (!s.Eof && s.Carry.size() < bpl * static_cast<size_t>(MaxRows)) {
        uint8_t buf[65536];
        SANE_Int n = 0;
        const SANE_Status st = sane_read(s.Handle, buf, sizeof buf, &n);
        if (st == SANE_STATUS_EOF || st != SANE_STATUS_GOOD) {
            s.Eof = true;
            break;
        }
        s.Carry.insert(s.Carry.end(), buf, buf + n);
    }
    const int rows = static_cast<int>(std::min<size_t>(static_cast<size_t>(MaxRows), s.Carry.size() / bpl));
    const size_t bytes = bpl * static_cast<size_t>(rows);
    std::memcpy(Out, s.Carry.data(), bytes);
    s.Carry.erase(s.Carry.begin(), s.Carry.begin() + static_cast<ptrdiff_t>(bytes));
    // SANE's line art has 1 for black; TWAIN's chocolate data 0.
    if (s.Params.depth == 1)
        for (size_t i = 0; i < bytes; ++i)
            Out[i] = static_cast<uint8_t>(~Out[i]);
    s.Lines += rows;
    if (s.Eof && s.Carry.size() < bpl)
        s.Done = true;
    return rows;
}

TW_UINT16 ImageInfo(TSane& s, pTW_IMAGEINFO I)
{
    if (s.State < 6 || !I || !Start(s))
        return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
    std::memset(I, 0, sizeof *I);
    double res = 0;
    GetNumber(s.Handle, "resolution", res);
    const TW_UINT32 r = FixBits(res);
    std::memcpy(&I->XResolution, &r, 4);
    std::memcpy(&I->YResolution, &r, 4);
    I->ImageWidth = s.Params.pixels_per_line;
    I->ImageLength = s.Done ? s.Lines : s.KnownLines < 0 ? -1 : s.KnownLines;
    const int spp = s.Params.format == SANE_FRAME_RGB ? 3 : 1;
    I->SamplesPerPixel = static_cast<TW_INT16>(spp);
    for (int i = 0; i < spp; ++i)
        I->BitsPerSample[i] = static_cast<TW_INT16>(s.Params.depth);
    I->BitsPerPixel = static_cast<TW_INT16>(Bpp(s.Params));
    I->PixelType = static_cast<TW_INT16>(spp == 3 ? TWPT_RGB : s.Params.depth == 1 ? TWPT_BW : TWPT_GRAY);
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
    const int bpl = s.Params.bytes_per_line;
    if (!mem || bpl <= 0 || len < static_cast<TW_UINT32>(bpl))
        return s.Condition = TWCC_BADVALUE, TWRC_FAILURE;
    const int first = s.Lines;
    const int rows = ReadRows(s, mem, static_cast<int>(len / static_cast<TW_UINT32>(bpl)));
    X->Compression = TWCP_NONE;
    X->BytesPerRow = static_cast<TW_UINT32>(bpl);
    X->Columns = static_cast<TW_UINT32>(s.Params.pixels_per_line);
    X->Rows = static_cast<TW_UINT32>(rows);
    X->XOffset = 0;
    X->YOffset = static_cast<TW_UINT32>(first);
    X->BytesWritten = static_cast<TW_UINT32>(rows * bpl);
    return s.Done ? TWRC_XFERDONE : TWRC_SUCCESS;
}

// The whole image as a packed bottom-up DIB: 1, 8 (also from 16-bit grey) or 24 bits.
TW_UINT16 NativeXfer(TSane& s, TW_MEMREF Data)
{
    if (s.State != 6 || !Data || !Start(s))
        return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
    const int bpl = s.Params.bytes_per_line, w = s.Params.pixels_per_line;
    std::vector<uint8_t> all;
    std::vector<uint8_t> row(static_cast<size_t>(std::max(bpl, 1)) * 64);
    while (!s.Done) {
        const int n = ReadRows(s, row.data(), 64);
        if (n == 0 && s.Eof)
            break;
        all.insert(all.end(), row.begin(), row.begin() + static_cast<ptrdiff_t>(n) * bpl);
    }
    const int h = s.Lines;
    if (h <= 0 || w <= 0)
        return s.Condition = TWCC_OPERATIONERROR, TWRC_FAILURE;
    const bool rgb = s.Params.format == SANE_FRAME_RGB;
    const int depth = s.Params.depth;
    const int bits = rgb ? 24 : depth == 1 ? 1 : 8;
    const int colors = bits <= 8 ? 1 << bits : 0;
    const size_t stride = static_cast<size_t>((w * bits + 31) / 32) * 4;
    std::vector<uint8_t> d(40 + colors * 4 + stride * h);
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
    std::memcpy(gMem.MemLock(hd), d.data(), d.size());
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
        if (s.Open >= 0 || sane_open(s.Names[static_cast<size_t>(Index)].c_str(), &s.Handle) != SANE_STATUS_GOOD)
            return s.Condition = TWCC_OPERATIONERROR, TWRC_FAILURE;
        s.Open = Index;
        s.Id = static_cast<pTW_IDENTITY>(Data)->Id;
        s.State = 4;
        s.Mech = TWSX_NATIVE;
        return TWRC_SUCCESS;
    }
    if (DAT == DAT_IDENTITY && MSG == MSG_CLOSEDS) {
        if (s.State != 4)
            return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
        s.Poster.Join();
        sane_close(s.Handle);
        s.Handle = nullptr;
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
        // One page a scan.
        Stop(s);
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
                GetNumber(s.Handle, names[i], mm);
                raw = FixBits(mm / 25.4);
                std::memcpy(f[i], &raw, 4);
            } else {
                std::memcpy(&raw, f[i], 4);
                SetNumber(s.Handle, names[i], FixValue(raw) * 25.4);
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
    SANE_Int version = 0;
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD)
        return 0;
    const SANE_Device** list = nullptr;
    if (sane_get_devices(&list, SANE_TRUE) == SANE_STATUS_GOOD && list)
        for (int i = 0; list[i] && i < 1000; ++i)
            if (list[i]->name)
                s.Names.emplace_back(list[i]->name);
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
    Stop(s);
    if (s.Handle)
        sane_close(s.Handle);
    s.Handle = nullptr;
    s.Open = -1;
    sane_exit();
}
