// A simulated scanner module for the tests: its sources, capabilities, pages and faults come
// from a scenario file (KX_TWAIN_SIM_SCENARIO, read at each MSG_OPENDSM). It enforces the
// source's part of the state table (4 open, 5 enabled, 6 transfer ready, 7 transferring),
// posts its events from a thread of its own, and writes one trace line per triplet
// (KX_TWAIN_SIM_TRACE).
//
// Scenario lines (# starts a comment):
//   sources NAME[;NAME...]          product names, one source each
//   many N                          N sources named "Source <i>"
//   strip BYTES                     preferred buffer size of memory transfers
//   fileformat tiff|bmp|png|jfif|pict   the format MSG_GET of the file set-up reports
//   events thread|none              how XFERREADY comes (none: a silent source)
//   cap NAME one|enum|array|range TYPE VALUES...   (enum: current default items...;
//                                    range: min max step default current)
//   refuse NAME get|set
//   inject DAT MSG RC [CC]          the triplet answers RC (condition CC) and does nothing
//   page KEY=VALUE...               file= PNM; depth= type= dpi= yoffset= infow= infoh=
//                                    undefined=1 tiff= png= jfif= (prepared files) caption=rest
//   bad KIND                        rows_overrun written_over short_bpr yoffset_below endless
//                                    enum_index enum_count string dib_header dib_rows
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/twain.h"
#include "twain/sourcekit.h"

#define KX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct TCap {
    TW_UINT16 Con = TWON_ONEVALUE;
    TW_UINT16 Type = TWTY_UINT16;
    std::vector<TW_UINT32> Items;  // one value: Items[0]
    TW_UINT32 Cur = 0, Def = 0;    // enumeration indexes
    TW_UINT32 Min = 0, Max = 0, Step = 0, RDef = 0, RCur = 0;
    bool RefuseGet = false, RefuseSet = false;
};

struct TPage {
    int W = 0, H = 0, Depth = 24, Type = TWPT_RGB;
    double XRes = 150, YRes = 150;
    int YOffset = 0;
    int InfoW = 0, InfoH = 0;  // reported sizes when set
    bool HasInfoW = false, HasInfoH = false;
    bool Undefined = false;
    std::string Caption, Tiff, Png, Jfif;
    std::vector<uint8_t> Rows;  // top-down rows in the transfer layout
    const std::vector<uint8_t>* Kept = nullptr;  // or those of a generated page
    int RowBytes = 0;
    const std::vector<uint8_t>& Bytes() const { return Kept ? *Kept : Rows; }
};

struct TSim {
    std::vector<std::string> Names;
    std::map<TW_UINT16, TCap> Caps;
    TW_UINT32 Strip = 8192;
    TW_UINT16 FileFormat = TWFF_BMP;
    bool Silent = false;
    std::set<std::string> Bad;
    struct TInject {
        std::string Dat, Msg;
        TW_UINT16 Rc, Cc;
    };
    std::vector<TInject> Injects;
    std::vector<TPage> Pages;
    // Session
    int State = 3;
    int Open = -1;
    size_t Next = 0;  // next page to transfer
    int Row = 0;      // rows of the current page delivered
    bool ShowUI = false;
    TW_UINT16 Condition = TWCC_SUCCESS;
    TW_UINT32 Id = 0;
    kxds::TPoster Poster;
    TW_SETUPFILEXFER File{};
    std::string Trace;
};

KXTW_MEMFUNCS gMem;
std::recursive_mutex gLock;
TSim& S()
{
    static TSim s;
    return s;
}

// ---- names ----

const std::map<std::string, TW_UINT16>& CapNames()
{
    static const std::map<std::string, TW_UINT16> m = {
        {"CAP_XFERCOUNT", CAP_XFERCOUNT}, {"ICAP_COMPRESSION", ICAP_COMPRESSION}, {"ICAP_PIXELTYPE", ICAP_PIXELTYPE},
        {"ICAP_UNITS", ICAP_UNITS}, {"ICAP_XFERMECH", ICAP_XFERMECH}, {"CAP_CAPTION", CAP_CAPTION},
        {"CAP_FEEDERENABLED", CAP_FEEDERENABLED}, {"CAP_FEEDERLOADED", CAP_FEEDERLOADED},
        {"CAP_AUTOFEED", CAP_AUTOFEED}, {"CAP_INDICATORS", CAP_INDICATORS},
        {"CAP_PAPERDETECTABLE", CAP_PAPERDETECTABLE}, {"CAP_DUPLEX", CAP_DUPLEX},
        {"CAP_DUPLEXENABLED", CAP_DUPLEXENABLED}, {"ICAP_BRIGHTNESS", ICAP_BRIGHTNESS},
        {"ICAP_CONTRAST", ICAP_CONTRAST}, {"ICAP_FILTER", ICAP_FILTER}, {"ICAP_GAMMA", ICAP_GAMMA},
        {"ICAP_ORIENTATION", ICAP_ORIENTATION}, {"ICAP_PHYSICALWIDTH", ICAP_PHYSICALWIDTH},
        {"ICAP_PHYSICALHEIGHT", ICAP_PHYSICALHEIGHT}, {"ICAP_XRESOLUTION", ICAP_XRESOLUTION},
        {"ICAP_YRESOLUTION", ICAP_YRESOLUTION}, {"ICAP_BITDEPTH", ICAP_BITDEPTH},
        {"ICAP_PIXELFLAVOR", ICAP_PIXELFLAVOR}, {"ICAP_PLANARCHUNKY", ICAP_PLANARCHUNKY},
        {"ICAP_ROTATION", ICAP_ROTATION}, {"ICAP_SUPPORTEDSIZES", ICAP_SUPPORTEDSIZES},
        {"ICAP_THRESHOLD", ICAP_THRESHOLD}, {"ICAP_XSCALING", ICAP_XSCALING}, {"ICAP_YSCALING", ICAP_YSCALING},
        {"ICAP_AUTOBRIGHT", ICAP_AUTOBRIGHT}, {"ICAP_UNDEFINEDIMAGESIZE", ICAP_UNDEFINEDIMAGESIZE},
        {"ICAP_AUTOMATICBORDERDETECTION", ICAP_AUTOMATICBORDERDETECTION},
        {"ICAP_AUTOMATICDESKEW", ICAP_AUTOMATICDESKEW}, {"ICAP_AUTOMATICROTATE", ICAP_AUTOMATICROTATE}};
    return m;
}

std::string CapName(TW_UINT16 Cap)
{
    for (const auto& [n, c] : CapNames())
        if (c == Cap)
            return n;
    char b[16];
    std::snprintf(b, sizeof b, "0x%04x", Cap);
    return b;
}

const char* DatName(TW_UINT16 D)
{
    switch (D) {
    case DAT_CAPABILITY: return "CAPABILITY";
    case DAT_EVENT: return "EVENT";
    case DAT_IDENTITY: return "IDENTITY";
    case DAT_PARENT: return "PARENT";
    case DAT_PENDINGXFERS: return "PENDINGXFERS";
    case DAT_SETUPMEMXFER: return "SETUPMEMXFER";
    case DAT_SETUPFILEXFER: return "SETUPFILEXFER";
    case DAT_STATUS: return "STATUS";
    case DAT_USERINTERFACE: return "USERINTERFACE";
    case DAT_IMAGEINFO: return "IMAGEINFO";
    case DAT_IMAGELAYOUT: return "IMAGELAYOUT";
    case DAT_IMAGEMEMXFER: return "IMAGEMEMXFER";
    case DAT_IMAGENATIVEXFER: return "IMAGENATIVEXFER";
    case DAT_IMAGEFILEXFER: return "IMAGEFILEXFER";
    default: return "DAT?";
    }
}

const char* MsgName(TW_UINT16 M)
{
    switch (M) {
    case MSG_GET: return "GET";
    case MSG_GETCURRENT: return "GETCURRENT";
    case MSG_GETDEFAULT: return "GETDEFAULT";
    case MSG_SET: return "SET";
    case MSG_RESET: return "RESET";
    case MSG_OPENDSM: return "OPENDSM";
    case MSG_CLOSEDSM: return "CLOSEDSM";
    case MSG_OPENDS: return "OPENDS";
    case MSG_CLOSEDS: return "CLOSEDS";
    case MSG_DISABLEDS: return "DISABLEDS";
    case MSG_ENABLEDS: return "ENABLEDS";
    case MSG_PROCESSEVENT: return "PROCESSEVENT";
    case MSG_ENDXFER: return "ENDXFER";
    default: return "MSG?";
    }
}

const char* RcName(TW_UINT16 Rc)
{
    static const char* n[] = {"SUCCESS", "FAILURE", "CHECKSTATUS", "CANCEL", "DSEVENT", "NOTDSEVENT", "XFERDONE",
                              "ENDOFLIST"};
    return Rc < 8 ? n[Rc] : "RC?";
}

TW_UINT16 RcByName(const std::string& N)
{
    for (TW_UINT16 i = 0; i < 8; ++i)
        if (N == RcName(i))
            return i;
    return TWRC_FAILURE;
}

void WriteTrace(const std::string& Line)
{
    const char* path = std::getenv("KX_TWAIN_SIM_TRACE");
    if (!path || !*path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", Line.c_str());
        std::fclose(f);
    }
}

// ---- values ----

TW_UINT32 FixToRaw(double V) { return kxds::FixBits(V); }
double RawToFix(TW_UINT32 R) { return kxds::FixValue(R); }

TW_UINT32 ParseValue(TW_UINT16 Type, const std::string& T)
{
    if (Type == TWTY_FIX32)
        return FixToRaw(std::stod(T));
    return static_cast<TW_UINT32>(std::stoll(T, nullptr, 0));
}

int ItemSize(TW_UINT16 Type)
{
    switch (Type) {
    case TWTY_INT8: case TWTY_UINT8: return 1;
    case TWTY_INT16: case TWTY_UINT16: case TWTY_BOOL: return 2;
    case TWTY_INT32: case TWTY_UINT32: case TWTY_FIX32: return 4;
    default: return 0;
    }
}

void PutItem(uint8_t* P, TW_UINT16 Type, TW_UINT32 V)
{
    const int n = ItemSize(Type);
    if (n == 1) {
        *P = static_cast<uint8_t>(V);
    } else if (n == 2) {
        const uint16_t w = static_cast<uint16_t>(V);
        std::memcpy(P, &w, 2);
    } else if (n == 4) {
        std::memcpy(P, &V, 4);
    }
}

TW_UINT32 GetItem(const uint8_t* P, TW_UINT16 Type)
{
    const int n = ItemSize(Type);
    if (n == 1)
        return *P;
    if (n == 2) {
        uint16_t w;
        std::memcpy(&w, P, 2);
        return w;
    }
    TW_UINT32 v = 0;
    std::memcpy(&v, P, 4);
    return v;
}

// ---- scenario ----

TCap One(TW_UINT16 Type, TW_UINT32 V)
{
    TCap c;
    c.Con = TWON_ONEVALUE;
    c.Type = Type;
    c.Items = {V};
    return c;
}

TCap Enum(TW_UINT16 Type, std::vector<TW_UINT32> Items, TW_UINT32 Cur)
{
    TCap c;
    c.Con = TWON_ENUMERATION;
    c.Type = Type;
    c.Items = std::move(Items);
    c.Cur = Cur;
    return c;
}

void DefaultCaps(TSim& s)
{
    s.Caps.clear();
    s.Caps[ICAP_UNITS] = One(TWTY_UINT16, TWUN_INCHES);
    s.Caps[ICAP_PIXELFLAVOR] = One(TWTY_UINT16, TWPF_CHOCOLATE);
    s.Caps[ICAP_XRESOLUTION] = Enum(TWTY_FIX32, {FixToRaw(75), FixToRaw(150), FixToRaw(300)}, 1);
    s.Caps[ICAP_YRESOLUTION] = Enum(TWTY_FIX32, {FixToRaw(75), FixToRaw(150), FixToRaw(300)}, 1);
    s.Caps[ICAP_PIXELTYPE] = Enum(TWTY_UINT16, {TWPT_BW, TWPT_GRAY, TWPT_RGB}, 2);
    s.Caps[ICAP_BITDEPTH] = Enum(TWTY_UINT16, {1, 8, 16, 24, 48}, 3);
    s.Caps[ICAP_XFERMECH] = Enum(TWTY_UINT16, {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY}, 0);
    s.Caps[ICAP_PLANARCHUNKY] = One(TWTY_UINT16, TWPC_CHUNKY);
    s.Caps[CAP_FEEDERENABLED] = One(TWTY_BOOL, 0);
    s.Caps[CAP_INDICATORS] = One(TWTY_BOOL, 1);
    s.Caps[CAP_DUPLEXENABLED] = One(TWTY_BOOL, 0);
    s.Caps[ICAP_GAMMA] = One(TWTY_FIX32, FixToRaw(2.2));
    s.Caps[ICAP_PHYSICALWIDTH] = One(TWTY_FIX32, FixToRaw(8.5));
    s.Caps[ICAP_PHYSICALHEIGHT] = One(TWTY_FIX32, FixToRaw(11));
}

TW_UINT16 TypeByName(const std::string& T)
{
    static const std::map<std::string, TW_UINT16> m = {
        {"int8", TWTY_INT8}, {"int16", TWTY_INT16}, {"int32", TWTY_INT32}, {"uint8", TWTY_UINT8},
        {"uint16", TWTY_UINT16}, {"uint32", TWTY_UINT32}, {"bool", TWTY_BOOL}, {"fix32", TWTY_FIX32},
        {"str255", TWTY_STR255}};
    auto it = m.find(T);
    return it == m.end() ? TWTY_UINT16 : it->second;
}

TW_UINT16 CapByName(const std::string& N)
{
    auto it = CapNames().find(N);
    if (it != CapNames().end())
        return it->second;
    return static_cast<TW_UINT16>(std::stoul(N, nullptr, 0));
}

// A binary PNM (P4, P5, P6; maxval 255 or 65535) into the transfer layout of Depth.
bool LoadPNM(const std::string& Path, TPage& P)
{
    std::ifstream in(Path, std::ios::binary);
    if (!in)
        return false;
    std::string magic;
    in >> magic;
    auto number = [&]() {
        int v = 0;
        while (in.peek() == '#' || std::isspace(in.peek())) {
            if (in.peek() == '#')
                in.ignore(1 << 20, '\n');
            else
                in.get();
        }
        in >> v;
        return v;
    };
    const int w = number(), h = number();
    const int maxval = magic == "P4" ? 1 : number();
    in.get();
    if (w <= 0 || h <= 0)
        return false;
    const int channels = magic == "P6" ? 3 : 1;
    const int bytes = maxval > 255 ? 2 : 1;
    std::vector<uint8_t> raw;
    if (magic == "P4")
        raw.resize(static_cast<size_t>((w + 7) / 8) * h);
    else
        raw.resize(static_cast<size_t>(w) * h * channels * bytes);
    in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    P.W = w;
    P.H = h;
    if (magic == "P4") {
        P.Depth = 1;
        P.Type = TWPT_BW;
        P.RowBytes = (w + 7) / 8;
        P.Rows = raw;
        for (uint8_t& b : P.Rows)
            b = static_cast<uint8_t>(~b);  // PBM 1 is black, TWAIN's 0 is
        return true;
    }
    // Samples as values of maxval's size, words in host order.
    std::vector<uint16_t> samples(static_cast<size_t>(w) * h * channels);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = bytes == 2 ? static_cast<uint16_t>(raw[2 * i] << 8 | raw[2 * i + 1]) : raw[i];
    P.Type = channels == 3 ? TWPT_RGB : TWPT_GRAY;
    P.Depth = channels * bytes * 8;
    P.RowBytes = w * channels * bytes;
    P.Rows.resize(static_cast<size_t>(P.RowBytes) * h);
    for (size_t i = 0; i < samples.size(); ++i) {
        if (bytes == 2)
            std::memcpy(&P.Rows[2 * i], &samples[i], 2);
        else
            P.Rows[i] = static_cast<uint8_t>(samples[i]);
    }
    return true;
}

// Keeps this module loaded for the rest of the process: the manager unloads its sources at
// every MSG_CLOSEDSM, which would take the generated pages with it.
void StayLoaded()
{
    static bool pinned = false;
    Dl_info info{};
    if (pinned || !dladdr(reinterpret_cast<void*>(&StayLoaded), &info) || !info.dli_fname)
        return;
    // A second reference that is never dropped; RTLD_NODELETE also outlives dlclose.
    pinned = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

// A generated RGB (or 1-bit) page of "WxH", made once and kept across scenario reads and
// sessions, so that timing runs measure the transfer and not the making of the page.
bool Synthetic(const std::string& Size, bool Bits, TPage& P)
{
    static std::map<std::string, TPage> made;
    const std::string key = Size + (Bits ? "/1" : "/24");
    auto it = made.find(key);
    if (it == made.end()) {
        StayLoaded();
        int w = 0, h = 0;
        if (std::sscanf(Size.c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w > 32768 || h > 32768)
            return false;
        TPage g;
        g.W = w;
        g.H = h;
        g.Depth = Bits ? 1 : 24;
        g.Type = Bits ? TWPT_BW : TWPT_RGB;
        g.RowBytes = Bits ? (w + 7) / 8 : 3 * w;
        g.Rows.resize(static_cast<size_t>(g.RowBytes) * h);
        for (size_t i = 0; i < g.Rows.size(); ++i)
            g.Rows[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
        it = made.emplace(key, std::move(g)).first;
    }
    const TPage& g = it->second;
    P.W = g.W;
    P.H = g.H;
    P.Depth = g.Depth;
    P.Type = g.Type;
    P.RowBytes = g.RowBytes;
    P.Kept = &g.Rows;
    return true;
}

// 8-bit grey rows as 4-bit ones (high nibbles).
void ToFourBits(TPage& P)
{
    const int rb = (P.W + 1) / 2;
    std::vector<uint8_t> out(static_cast<size_t>(rb) * P.H);
    for (int y = 0; y < P.H; ++y)
        for (int x = 0; x < P.W; ++x) {
            const uint8_t v = P.Rows[static_cast<size_t>(y) * P.RowBytes + x] >> 4;
            out[static_cast<size_t>(y) * rb + x / 2] |= static_cast<uint8_t>(x % 2 ? v : v << 4);
        }
    P.Rows = std::move(out);
    P.RowBytes = rb;
    P.Depth = 4;
}

void ReadScenario(TSim& s)
{
    s.Names.clear();
    s.Pages.clear();
    s.Bad.clear();
    s.Injects.clear();
    s.Strip = 8192;
    s.FileFormat = TWFF_BMP;
    s.Silent = false;
    DefaultCaps(s);
    const char* path = std::getenv("KX_TWAIN_SIM_SCENARIO");
    if (!path)
        return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        std::string key;
        ls >> key;
        std::string rest;
        std::getline(ls, rest);
        if (!rest.empty() && rest[0] == ' ')
            rest.erase(0, 1);
        std::istringstream rs(rest);
        if (key == "sources") {
            std::string n;
            std::istringstream ns(rest);
            while (std::getline(ns, n, ';'))
                s.Names.push_back(n);
        } else if (key == "many") {
            int n = 0;
            rs >> n;
            for (int i = 0; i < n; ++i)
                s.Names.push_back("Source " + std::to_string(i));
        } else if (key == "strip") {
            rs >> s.Strip;
        } else if (key == "fileformat") {
            std::string f;
            rs >> f;
            s.FileFormat = f == "tiff" ? TWFF_TIFF : f == "png" ? TWFF_PNG : f == "jfif" ? TWFF_JFIF
                         : f == "pict" ? TWFF_PICT : TWFF_BMP;
        } else if (key == "events") {
            std::string e;
            rs >> e;
            s.Silent = e == "none";
        } else if (key == "cap") {
            std::string name, con, type;
            rs >> name >> con >> type;
            TCap c;
            c.Type = TypeByName(type);
            std::vector<std::string> v;
            std::string t;
            while (rs >> t)
                v.push_back(t);
            if (con == "one") {
                c.Con = TWON_ONEVALUE;
                if (!v.empty())
                    c.Items = {ParseValue(c.Type, v[0])};
            } else if (con == "enum" && v.size() >= 2) {
                c.Con = TWON_ENUMERATION;
                c.Cur = static_cast<TW_UINT32>(std::stoul(v[0]));
                c.Def = static_cast<TW_UINT32>(std::stoul(v[1]));
                for (size_t i = 2; i < v.size(); ++i)
                    c.Items.push_back(ParseValue(c.Type, v[i]));
            } else if (con == "array") {
                c.Con = TWON_ARRAY;
                for (const auto& x : v)
                    c.Items.push_back(ParseValue(c.Type, x));
            } else if (con == "range" && v.size() >= 5) {
                c.Con = TWON_RANGE;
                c.Min = ParseValue(c.Type, v[0]);
                c.Max = ParseValue(c.Type, v[1]);
                c.Step = ParseValue(c.Type, v[2]);
                c.RDef = ParseValue(c.Type, v[3]);
                c.RCur = ParseValue(c.Type, v[4]);
            }
            const TW_UINT16 code = CapByName(name);
            const bool rg = s.Caps[code].RefuseGet, rset = s.Caps[code].RefuseSet;
            c.RefuseGet = rg;
            c.RefuseSet = rset;
            s.Caps[code] = c;
        } else if (key == "refuse") {
            std::string name, what;
            rs >> name >> what;
            TCap& c = s.Caps[CapByName(name)];
            (what == "get" ? c.RefuseGet : c.RefuseSet) = true;
        } else if (key == "inject") {
            TSim::TInject j;
            std::string rc;
            int cc = TWCC_BUMMER;
            rs >> j.Dat >> j.Msg >> rc >> cc;
            j.Rc = RcByName(rc);
            j.Cc = static_cast<TW_UINT16>(cc);
            s.Injects.push_back(j);
        } else if (key == "bad") {
            std::string b;
            rs >> b;
            s.Bad.insert(b);
        } else if (key == "page") {
            TPage p;
            std::string tok;
            std::string file, synth;
            int depth = 0;
            while (rs >> tok) {
                const size_t eq = tok.find('=');
                if (eq == std::string::npos)
                    continue;
                const std::string k = tok.substr(0, eq), v = tok.substr(eq + 1);
                if (k == "caption") {
                    std::string more;
                    std::getline(rs, more);
                    p.Caption = v + more;
                    break;
                }
                if (k == "file") file = v;
                else if (k == "synth") synth = v;
                else if (k == "depth") depth = std::stoi(v);
                else if (k == "dpi") p.XRes = p.YRes = std::stod(v);
                else if (k == "ydpi") p.YRes = std::stod(v);
                else if (k == "yoffset") p.YOffset = std::stoi(v);
                else if (k == "infow") { p.InfoW = std::stoi(v); p.HasInfoW = true; }
                else if (k == "infoh") { p.InfoH = std::stoi(v); p.HasInfoH = true; }
                else if (k == "undefined") p.Undefined = v == "1";
                else if (k == "tiff") p.Tiff = v;
                else if (k == "png") p.Png = v;
                else if (k == "jfif") p.Jfif = v;
            }
            if (!synth.empty()) {
                if (!Synthetic(synth, depth == 1, p))
                    continue;
            } else if (!LoadPNM(file, p)) {
                continue;
            }
            if (depth == 4 && p.Depth == 8)
                ToFourBits(p);
            s.Pages.push_back(std::move(p));
        }
    }
}

// ---- events ----

// A silent source posts nothing.
void PostLater(TSim& s, TW_UINT16 Msg)
{
    if (!s.Silent)
        s.Poster.Post(Msg);
}

// ---- containers ----

TW_HANDLE MakeContainer(const TCap& C, bool BadIndex, bool BadCount)
{
    const int isz = ItemSize(C.Type);
    TW_HANDLE h = nullptr;
    if (C.Con == TWON_ONEVALUE) {
        h = gMem.MemAllocate(sizeof(TW_ONEVALUE));
        auto* p = static_cast<pTW_ONEVALUE>(gMem.MemLock(h));
        p->ItemType = C.Type;
        PutItem(reinterpret_cast<uint8_t*>(&p->Item), C.Type, C.Items.empty() ? 0 : C.Items[0]);
    } else if (C.Con == TWON_RANGE) {
        h = gMem.MemAllocate(sizeof(TW_RANGE));
        auto* p = static_cast<pTW_RANGE>(gMem.MemLock(h));
        *p = {C.Type, C.Min, C.Max, C.Step, C.RDef, C.RCur};
    } else if (C.Con == TWON_ENUMERATION) {
        const size_t head = offsetof(TW_ENUMERATION, ItemList);
        h = gMem.MemAllocate(static_cast<TW_UINT32>(head + C.Items.size() * isz));
        auto* p = static_cast<pTW_ENUMERATION>(gMem.MemLock(h));
        p->ItemType = C.Type;
        p->NumItems = static_cast<TW_UINT32>(C.Items.size()) + (BadCount ? 1000 : 0);
        p->CurrentIndex = BadIndex ? p->NumItems + 5 : C.Cur;
        p->DefaultIndex = C.Def;
        for (size_t i = 0; i < C.Items.size(); ++i)
            PutItem(p->ItemList + i * isz, C.Type, C.Items[i]);
    } else {
        const size_t head = offsetof(TW_ARRAY, ItemList);
        h = gMem.MemAllocate(static_cast<TW_UINT32>(head + C.Items.size() * isz));
        auto* p = static_cast<pTW_ARRAY>(gMem.MemLock(h));
        p->ItemType = C.Type;
        p->NumItems = static_cast<TW_UINT32>(C.Items.size()) + (BadCount ? 1000 : 0);
        for (size_t i = 0; i < C.Items.size(); ++i)
            PutItem(p->ItemList + i * isz, C.Type, C.Items[i]);
    }
    return h;
}

std::string DescribeContainer(TW_UINT16 Con, TW_HANDLE H)
{
    std::ostringstream o;
    const uint8_t* p = static_cast<const uint8_t*>(gMem.MemLock(H));
    const TW_UINT32 size = gMem.MemSize(H);
    if (!p || size < 2)
        return "con=?";
    TW_UINT16 type;
    std::memcpy(&type, p, 2);
    auto item = [&](TW_UINT32 raw) {
        if (type == TWTY_FIX32)
            o << RawToFix(raw);
        else
            o << raw;
    };
    if (Con == TWON_ONEVALUE && size >= sizeof(TW_ONEVALUE)) {
        o << "one type=" << type << " ";
        item(GetItem(p + 2, type));
    } else if (Con == TWON_ENUMERATION && size >= offsetof(TW_ENUMERATION, ItemList)) {
        auto* e = reinterpret_cast<const TW_ENUMERATION*>(p);
        o << "enum type=" << type << " cur=" << e->CurrentIndex << " def=" << e->DefaultIndex << " items=";
        const int isz = ItemSize(type);
        for (TW_UINT32 i = 0; isz && i < e->NumItems && offsetof(TW_ENUMERATION, ItemList) + (i + 1) * isz <= size; ++i) {
            if (i)
                o << ",";
            item(GetItem(e->ItemList + i * isz, type));
        }
    } else if (Con == TWON_RANGE && size >= sizeof(TW_RANGE)) {
        auto* r = reinterpret_cast<const TW_RANGE*>(p);
        o << "range type=" << type << " ";
        item(r->MinValue);
        o << " ";
        item(r->MaxValue);
        o << " ";
        item(r->StepSize);
        o << " def=";
        item(r->DefaultValue);
        o << " cur=";
        item(r->CurrentValue);
    } else {
        o << "con=" << Con;
    }
    return o.str();
}

TW_UINT16 Capability(TSim& s, TW_UINT16 MSG, pTW_CAPABILITY Cap, std::string& Note)
{
    if (!Cap)
        return TWRC_FAILURE;
    Note = CapName(Cap->Cap);
    auto it = s.Caps.find(Cap->Cap);
    if (MSG == MSG_GET || MSG == MSG_GETCURRENT) {
        if (s.State < 4)
            return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
        if (it == s.Caps.end() || it->second.RefuseGet)
            return s.Condition = TWCC_CAPUNSUPPORTED, TWRC_FAILURE;
        if (Cap->Cap == CAP_CAPTION)
            return s.Condition = TWCC_CAPUNSUPPORTED, TWRC_FAILURE;
        const bool e = it->second.Con == TWON_ENUMERATION || it->second.Con == TWON_ARRAY;
        Cap->ConType = it->second.Con;
        Cap->hContainer = MakeContainer(it->second, e && s.Bad.count("enum_index"), e && s.Bad.count("enum_count"));
        return TWRC_SUCCESS;
    }
    if (MSG == MSG_SET) {
        Note += " " + DescribeContainer(Cap->ConType, Cap->hContainer);
        if (s.State != 4)
            return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
        if (it == s.Caps.end() || it->second.RefuseSet)
            return s.Condition = TWCC_BADVALUE, TWRC_FAILURE;
        const uint8_t* p = static_cast<const uint8_t*>(gMem.MemLock(Cap->hContainer));
        const TW_UINT32 size = gMem.MemSize(Cap->hContainer);
        if (!p || size < 2)
            return s.Condition = TWCC_BADVALUE, TWRC_FAILURE;
        TCap& c = it->second;
        TW_UINT16 type;
        std::memcpy(&type, p, 2);
        if (Cap->ConType == TWON_ONEVALUE && size >= sizeof(TW_ONEVALUE)) {
            const TW_UINT32 v = GetItem(p + 2, type);
            if (c.Con == TWON_ENUMERATION) {
                for (size_t i = 0; i < c.Items.size(); ++i)
                    if (c.Items[i] == v)
                        c.Cur = static_cast<TW_UINT32>(i);
            } else if (c.Con == TWON_RANGE) {
                c.RCur = v;
            } else {
                c.Items = {v};
            }
        } else if (Cap->ConType == TWON_ENUMERATION && size >= offsetof(TW_ENUMERATION, ItemList)) {
            auto* e = reinterpret_cast<const TW_ENUMERATION*>(p);
            const int isz = ItemSize(type);
            c.Con = TWON_ENUMERATION;
            c.Type = type;
            c.Items.clear();
            for (TW_UINT32 i = 0; isz && i < e->NumItems && offsetof(TW_ENUMERATION, ItemList) + (i + 1) * isz <= size; ++i)
                c.Items.push_back(GetItem(e->ItemList + i * isz, type));
            c.Cur = e->CurrentIndex;
        } else if (Cap->ConType == TWON_RANGE && size >= sizeof(TW_RANGE)) {
            auto* r = reinterpret_cast<const TW_RANGE*>(p);
            c = TCap{TWON_RANGE, type, {}, 0, 0, r->MinValue, r->MaxValue, r->StepSize, r->DefaultValue, r->CurrentValue,
                     c.RefuseGet, c.RefuseSet};
        } else {
            return s.Condition = TWCC_BADVALUE, TWRC_FAILURE;
        }
        return TWRC_SUCCESS;
    }
    return s.Condition = TWCC_BADPROTOCOL, TWRC_FAILURE;
}

TW_UINT32 CurrentOf(TSim& s, TW_UINT16 Cap)
{
    auto it = s.Caps.find(Cap);
    if (it == s.Caps.end())
        return 0;
    const TCap& c = it->second;
    if (c.Con == TWON_ENUMERATION)
        return c.Cur < c.Items.size() ? c.Items[c.Cur] : 0;
    if (c.Con == TWON_RANGE)
        return c.RCur;
    return c.Items.empty() ? 0 : c.Items[0];
}

bool Vanilla(TSim& s) { return CurrentOf(s, ICAP_PIXELFLAVOR) == TWPF_VANILLA; }

// The row in transfer layout, vanilla applied to 1-bit rows.
std::vector<uint8_t> RowOf(TSim& s, const TPage& P, int Y)
{
    const std::vector<uint8_t>& all = P.Bytes();
    std::vector<uint8_t> r(all.begin() + static_cast<ptrdiff_t>(Y) * P.RowBytes,
                           all.begin() + static_cast<ptrdiff_t>(Y + 1) * P.RowBytes);
    if (P.Depth == 1 && Vanilla(s))
        for (uint8_t& b : r)
            b = static_cast<uint8_t>(~b);
    return r;
}

// ---- transfers ----

TW_UINT16 ImageInfo(TSim& s, pTW_IMAGEINFO I)
{
    if (s.State < 6 || s.Next >= s.Pages.size() || !I)
        return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
    const TPage& p = s.Pages[s.Next];
    std::memset(I, 0, sizeof *I);
    TW_UINT32 xr = FixToRaw(p.XRes), yr = FixToRaw(p.YRes);
    std::memcpy(&I->XResolution, &xr, 4);
    std::memcpy(&I->YResolution, &yr, 4);
    I->ImageWidth = p.HasInfoW ? p.InfoW : p.W;
    // An undefined length is learned only at the end of the transfer.
    I->ImageLength = p.HasInfoH ? p.InfoH : (p.Undefined && !(s.State == 7 && s.Row >= p.H)) ? -1 : p.H;
    const int spp = p.Type == TWPT_RGB ? 3 : 1;
    I->SamplesPerPixel = static_cast<TW_INT16>(spp);
    for (int i = 0; i < spp; ++i)
        I->BitsPerSample[i] = static_cast<TW_INT16>(p.Depth / spp);
    I->BitsPerPixel = static_cast<TW_INT16>(p.Depth);
    I->PixelType = static_cast<TW_INT16>(p.Type);
    return TWRC_SUCCESS;
}

TW_UINT16 MemXfer(TSim& s, pTW_IMAGEMEMXFER X, std::string& Note)
{
    if ((s.State != 6 && s.State != 7) || s.Next >= s.Pages.size() || !X)
        return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
    const TPage& p = s.Pages[s.Next];
    if (s.State == 6)
        s.Row = 0;
    s.State = 7;
    uint8_t* mem = (X->Memory.Flags & TWMF_HANDLE) ? static_cast<uint8_t*>(gMem.MemLock(X->Memory.TheMem))
                                                     : static_cast<uint8_t*>(X->Memory.TheMem);
    TW_UINT32 len = X->Memory.Length;
    if (X->Memory.Flags & TWMF_HANDLE)
        len = std::min(len, gMem.MemSize(X->Memory.TheMem));
    if (!mem || static_cast<int>(len) < p.RowBytes)
        return s.Condition = TWCC_BADVALUE, TWRC_FAILURE;
    const bool endless = s.Bad.count("endless") != 0;
    if (endless && s.Row >= p.H)
        s.Row = 0;
    const int rows = std::min<int>(static_cast<int>(len / p.RowBytes), p.H - s.Row);
    if (p.Depth == 1 && Vanilla(s)) {
        for (int i = 0; i < rows; ++i) {
            const std::vector<uint8_t> r = RowOf(s, p, s.Row + i);
            std::memcpy(mem + static_cast<size_t>(i) * p.RowBytes, r.data(), r.size());
        }
    } else if (rows > 0) {
        std::memcpy(mem, p.Bytes().data() + static_cast<size_t>(s.Row) * p.RowBytes, static_cast<size_t>(rows) * p.RowBytes);
    }
    X->Compression = TWCP_NONE;
    X->BytesPerRow = static_cast<TW_UINT32>(p.RowBytes);
    X->Columns = static_cast<TW_UINT32>(p.W);
    X->Rows = static_cast<TW_UINT32>(rows);
    X->XOffset = 0;
    X->YOffset = static_cast<TW_UINT32>(p.YOffset + s.Row);
    X->BytesWritten = static_cast<TW_UINT32>(rows * p.RowBytes);
    if (s.Bad.count("rows_overrun"))
        X->Rows += 5;
    if (s.Bad.count("written_over"))
        X->BytesWritten = len + 100;
    if (s.Bad.count("short_bpr"))
        X->BytesPerRow = static_cast<TW_UINT32>(p.RowBytes - 1);
    if (s.Bad.count("yoffset_below") && s.Row > 0)
        X->YOffset = static_cast<TW_UINT32>(p.YOffset - 1);
    s.Row += rows;
    Note = "rows=" + std::to_string(X->Rows) + " yoffset=" + std::to_string(X->YOffset) +
           " flags=" + std::to_string(X->Memory.Flags) + " length=" + std::to_string(X->Memory.Length);
    return s.Row >= p.H && !endless ? TWRC_XFERDONE : TWRC_SUCCESS;
}

// The page as a packed DIB (bottom-up), as scanners hand native transfers over.
std::vector<uint8_t> MakeDIB(TSim& s, const TPage& p)
{
    const int bits = p.Depth == 1 ? 1 : p.Depth == 4 ? 4 : (p.Depth == 8 || p.Depth == 16) ? 8 : 24;
    const int colors = bits <= 8 ? 1 << bits : 0;
    const int stride = ((p.W * bits + 31) / 32) * 4;
    std::vector<uint8_t> d(40 + colors * 4 + static_cast<size_t>(stride) * p.H);
    auto put32 = [&](size_t at, int32_t v) { std::memcpy(&d[at], &v, 4); };
    put32(0, 40);
    put32(4, p.W);
    put32(8, p.H);
    d[12] = 1;
    d[14] = static_cast<uint8_t>(bits);
    put32(20, stride * p.H);
    put32(32, colors);
    for (int i = 0; i < colors; ++i) {
        const uint8_t g = static_cast<uint8_t>(i * 255 / (colors - 1));
        d[40 + 4 * i] = d[41 + 4 * i] = d[42 + 4 * i] = g;
    }
    uint8_t* rows = d.data() + 40 + colors * 4;
    for (int y = 0; y < p.H; ++y) {
        const std::vector<uint8_t> r = RowOf(s, p, y);
        uint8_t* o = rows + static_cast<size_t>(p.H - 1 - y) * stride;
        if (bits <= 4 || p.Depth == 8) {
            std::memcpy(o, r.data(), r.size());
        } else if (p.Depth == 16) {
            for (int x = 0; x < p.W; ++x) {
                uint16_t w;
                std::memcpy(&w, &r[2 * x], 2);
                o[x] = static_cast<uint8_t>(w >> 8);
            }
        } else {
            const int bps = p.Depth == 48 ? 2 : 1;
            for (int x = 0; x < p.W; ++x)
                for (int c = 0; c < 3; ++c) {
                    uint8_t v = r[(3 * x + c) * bps];
                    if (bps == 2) {
                        uint16_t w;
                        std::memcpy(&w, &r[(3 * x + c) * 2], 2);
                        v = static_cast<uint8_t>(w >> 8);
                    }
                    o[3 * x + 2 - c] = v;
                }
        }
    }
    return d;
}

TW_UINT16 NativeXfer(TSim& s, TW_MEMREF Data)
{
    if (s.State != 6 || s.Next >= s.Pages.size() || !Data)
        return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
    const TPage& p = s.Pages[s.Next];
    std::vector<uint8_t> dib = MakeDIB(s, p);
    TW_UINT32 size = static_cast<TW_UINT32>(dib.size());
    if (s.Bad.count("dib_header"))
        size = 20;
    if (s.Bad.count("dib_rows"))
        size = static_cast<TW_UINT32>(dib.size() / 2);
    TW_HANDLE h = gMem.MemAllocate(size);
    std::memcpy(gMem.MemLock(h), dib.data(), std::min<size_t>(size, dib.size()));
    *static_cast<TW_HANDLE*>(Data) = h;
    s.State = 7;
    s.Row = p.H;
    return TWRC_XFERDONE;
}

bool CopyFile(const std::string& From, const std::string& To)
{
    std::ifstream in(From, std::ios::binary);
    if (!in)
        return false;
    std::ofstream out(To, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return static_cast<bool>(out);
}

TW_UINT16 FileXfer(TSim& s, std::string& Note)
{
    if (s.State != 6 || s.Next >= s.Pages.size())
        return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
    const TPage& p = s.Pages[s.Next];
    const std::string name(s.File.FileName, strnlen(s.File.FileName, sizeof s.File.FileName));
    Note = "format=" + std::to_string(s.File.Format);
    bool ok = false;
    if (s.File.Format == TWFF_BMP) {
        const std::vector<uint8_t> dib = MakeDIB(s, p);
        const int colors = dib[14] <= 8 ? 1 << dib[14] : 0;
        std::vector<uint8_t> f(14 + dib.size());
        f[0] = 'B';
        f[1] = 'M';
        const uint32_t total = static_cast<uint32_t>(f.size()), off = 14 + 40 + colors * 4;
        std::memcpy(&f[2], &total, 4);
        std::memcpy(&f[10], &off, 4);
        std::memcpy(&f[14], dib.data(), dib.size());
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
        ok = static_cast<bool>(out);
    } else if (s.File.Format == TWFF_TIFF && !p.Tiff.empty()) {
        ok = CopyFile(p.Tiff, name);
    } else if (s.File.Format == TWFF_PNG && !p.Png.empty()) {
        ok = CopyFile(p.Png, name);
    } else if (s.File.Format == TWFF_JFIF && !p.Jfif.empty()) {
        ok = CopyFile(p.Jfif, name);
    }
    if (!ok)
        return s.Condition = TWCC_OPERATIONERROR, TWRC_FAILURE;
    s.State = 7;
    s.Row = p.H;
    return TWRC_XFERDONE;
}

TW_UINT16 Caption(TSim& s, pTW_CAPABILITY Cap)
{
    if (s.Next >= s.Pages.size() || s.Pages[s.Next].Caption.empty())
        return s.Condition = TWCC_CAPUNSUPPORTED, TWRC_FAILURE;
    const std::string& c = s.Pages[s.Next].Caption;
    const bool bad = s.Bad.count("string") != 0;
    // A string one value: the item type, then the text in the item's place.
    const TW_UINT32 size = bad ? 2 + 20 : 2 + 256;
    TW_HANDLE h = gMem.MemAllocate(size);
    auto* p = static_cast<uint8_t*>(gMem.MemLock(h));
    const TW_UINT16 type = TWTY_STR255;
    std::memcpy(p, &type, 2);
    if (bad)
        std::memset(p + 2, 'x', 20);
    else
        std::memcpy(p + 2, c.data(), std::min<size_t>(c.size(), 255));
    Cap->ConType = TWON_ONEVALUE;
    Cap->hContainer = h;
    return TWRC_SUCCESS;
}

TW_UINT16 Pending(TSim& s, TW_UINT16 MSG, pTW_PENDINGXFERS P)
{
    if (!P)
        return TWRC_FAILURE;
    if (MSG == MSG_ENDXFER) {
        if (s.State != 6 && s.State != 7)
            return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
        ++s.Next;
        s.Row = 0;
        P->Count = static_cast<TW_UINT16>(s.Pages.size() > s.Next ? s.Pages.size() - s.Next : 0);
        s.State = P->Count ? 6 : 5;
        if (!P->Count && s.ShowUI)
            PostLater(s, MSG_CLOSEDSREQ);
        return TWRC_SUCCESS;
    }
    if (MSG == MSG_RESET) {
        if (s.State != 6)
            return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
        s.Next = s.Pages.size();
        P->Count = 0;
        s.State = 5;
        if (s.ShowUI)
            PostLater(s, MSG_CLOSEDSREQ);
        return TWRC_SUCCESS;
    }
    if (MSG == MSG_GET) {
        P->Count = static_cast<TW_UINT16>(s.Pages.size() - std::min(s.Next, s.Pages.size()));
        return TWRC_SUCCESS;
    }
    return s.Condition = TWCC_BADPROTOCOL, TWRC_FAILURE;
}

TW_UINT16 Dispatch(TSim& s, int Index, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data, std::string& Note)
{
    // Module-level notices from the manager.
    if (Index < 0) {
        if (MSG == MSG_CLOSEDSM)
            s.Poster.Join();
        return TWRC_SUCCESS;
    }
    if (DAT == DAT_IDENTITY && MSG == MSG_GET) {
        kxds::FillIdentity(static_cast<pTW_IDENTITY>(Data), s.Names[static_cast<size_t>(Index)], "Lineshift",
                           "Simulated");
        return TWRC_SUCCESS;
    }
    if (DAT == DAT_STATUS) {
        if (auto* st = static_cast<pTW_STATUS>(Data)) {
            st->ConditionCode = s.Condition;
            s.Condition = TWCC_SUCCESS;
        }
        return TWRC_SUCCESS;
    }
    for (const auto& j : s.Injects)
        if (j.Dat == DatName(DAT) && j.Msg == MsgName(MSG)) {
            s.Condition = j.Cc;
            return j.Rc;
        }
    if (DAT == DAT_IDENTITY && MSG == MSG_OPENDS) {
        if (s.Open >= 0)
            return s.Condition = TWCC_MAXCONNECTIONS, TWRC_FAILURE;
        s.Open = Index;
        s.Id = static_cast<pTW_IDENTITY>(Data)->Id;
        s.State = 4;
        s.Next = 0;
        s.Row = 0;
        Note = s.Names[static_cast<size_t>(Index)];
        return TWRC_SUCCESS;
    }
    if (DAT == DAT_IDENTITY && MSG == MSG_CLOSEDS) {
        if (s.State != 4)
            return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
        s.Poster.Join();
        s.Open = -1;
        s.State = 3;
        return TWRC_SUCCESS;
    }
    if (s.Open != Index)
        return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
    switch (DAT) {
    case DAT_CAPABILITY:
        if (DG == DG_CONTROL && static_cast<pTW_CAPABILITY>(Data) &&
            static_cast<pTW_CAPABILITY>(Data)->Cap == CAP_CAPTION && MSG == MSG_GET && s.State >= 6) {
            Note = "CAP_CAPTION";
            return Caption(s, static_cast<pTW_CAPABILITY>(Data));
        }
        return Capability(s, MSG, static_cast<pTW_CAPABILITY>(Data), Note);
    case DAT_USERINTERFACE: {
        auto* ui = static_cast<pTW_USERINTERFACE>(Data);
        if (MSG == MSG_ENABLEDS) {
            if (s.State != 4 || !ui)
                return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
            s.ShowUI = ui->ShowUI != 0;
            Note = "ShowUI=" + std::to_string(ui->ShowUI) + " ModalUI=" + std::to_string(ui->ModalUI);
            s.Poster.Attach(ui, s.Id);
            s.State = 5;
            s.Next = 0;
            if (!s.Pages.empty())
                PostLater(s, MSG_XFERREADY);
            return TWRC_SUCCESS;
        }
        if (MSG == MSG_DISABLEDS) {
            if (s.State != 5)
                return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
            s.Poster.Join();
            s.State = 4;
            return TWRC_SUCCESS;
        }
        return s.Condition = TWCC_BADPROTOCOL, TWRC_FAILURE;
    }
    case DAT_EVENT: {
        auto* ev = static_cast<pTW_EVENT>(Data);
        if (s.State < 5 || s.Poster.Recognise(ev) != TWRC_DSEVENT)
            return TWRC_NOTDSEVENT;
        if (ev->TWMessage == MSG_XFERREADY)
            s.State = 6;
        Note = ev->TWMessage == MSG_XFERREADY ? "XFERREADY" : "CLOSEDSREQ";
        return TWRC_DSEVENT;
    }
    case DAT_PENDINGXFERS: {
        const TW_UINT16 rc = Pending(s, MSG, static_cast<pTW_PENDINGXFERS>(Data));
        if (auto* p = static_cast<pTW_PENDINGXFERS>(Data))
            Note = "count=" + std::to_string(p->Count);
        return rc;
    }
    case DAT_SETUPMEMXFER: {
        if (s.State < 4 || s.State > 6 || !Data)
            return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
        *static_cast<pTW_SETUPMEMXFER>(Data) = {64, 1u << 24, s.Strip};
        return TWRC_SUCCESS;
    }
    case DAT_SETUPFILEXFER: {
        auto* f = static_cast<pTW_SETUPFILEXFER>(Data);
        if (s.State < 4 || s.State > 6 || !f)
            return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
        if (MSG == MSG_GET) {
            std::memset(f, 0, sizeof *f);
            std::snprintf(f->FileName, sizeof f->FileName, "TWAIN.TMP");
            f->Format = s.FileFormat;
        } else {
            s.File = *f;
            s.File.FileName[sizeof s.File.FileName - 1] = 0;
            Note = "format=" + std::to_string(f->Format);
        }
        return TWRC_SUCCESS;
    }
    case DAT_IMAGEINFO: {
        const TW_UINT16 rc = ImageInfo(s, static_cast<pTW_IMAGEINFO>(Data));
        if (rc == TWRC_SUCCESS) {
            auto* i = static_cast<pTW_IMAGEINFO>(Data);
            Note = std::to_string(i->ImageWidth) + "x" + std::to_string(i->ImageLength) + " bpp=" +
                   std::to_string(i->BitsPerPixel);
        }
        return rc;
    }
    case DAT_IMAGEMEMXFER:
        return MemXfer(s, static_cast<pTW_IMAGEMEMXFER>(Data), Note);
    case DAT_IMAGENATIVEXFER:
        return NativeXfer(s, Data);
    case DAT_IMAGEFILEXFER:
        return FileXfer(s, Note);
    case DAT_IMAGELAYOUT: {
        auto* l = static_cast<pTW_IMAGELAYOUT>(Data);
        if (!l || s.State < 4)
            return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
        if (MSG == MSG_GET) {
            std::memset(l, 0, sizeof *l);
            TW_UINT32 r = FixToRaw(8.5), b = FixToRaw(11);
            std::memcpy(&l->Frame.Right, &r, 4);
            std::memcpy(&l->Frame.Bottom, &b, 4);
            return TWRC_SUCCESS;
        }
        if (s.State != 4)
            return s.Condition = TWCC_SEQERROR, TWRC_FAILURE;
        TW_UINT32 v[4];
        std::memcpy(v, &l->Frame, 16);
        Note = "frame=" + std::to_string(RawToFix(v[0])) + "," + std::to_string(RawToFix(v[1])) + "," +
               std::to_string(RawToFix(v[2])) + "," + std::to_string(RawToFix(v[3]));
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
    TSim& s = S();
    try {
        ReadScenario(s);
    } catch (...) {
        s.Names.clear();
    }
    s.State = 3;
    s.Open = -1;
    return static_cast<int>(s.Names.size());
}

KX_EXPORT TW_UINT16 KXDS_Entry(int Index, pTW_IDENTITY, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    TSim& s = S();
    std::string note;
    TW_UINT16 rc = TWRC_FAILURE;
    try {
        rc = Dispatch(s, Index, DG, DAT, MSG, pData, note);
    } catch (...) {
        s.Condition = TWCC_BUMMER;
        rc = TWRC_FAILURE;
    }
    // Identity look-ups by the manager and polled events leave no trace line.
    const bool quiet = (DAT == DAT_IDENTITY && MSG == MSG_GET) || (DAT == DAT_EVENT && rc == TWRC_NOTDSEVENT) ||
                       DAT == DAT_STATUS;
    if (!quiet && (Index >= 0 || MSG == MSG_CLOSEDSM || MSG == MSG_OPENDSM))
        WriteTrace(std::string(DatName(DAT)) + " " + MsgName(MSG) + " " + RcName(rc) + (note.empty() ? "" : " " + note));
    return rc;
}

KX_EXPORT void KXDS_Done()
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    S().Poster.Join();
}
