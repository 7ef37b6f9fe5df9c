// The media layer's published names: GUID text, the video subtype and analog standard
// tables.
#include "acquire/media/mediatypes.h"

#include <cstdio>
#include <cstring>

namespace Kxds {

bool TKXGUID::operator==(const TKXGUID& Other) const
{
    return Data1 == Other.Data1 && Data2 == Other.Data2 && Data3 == Other.Data3 &&
           std::memcmp(Data4, Other.Data4, sizeof(Data4)) == 0;
}

TKXGUID KXGuidFromDevice(const KXMD_GUID& Guid)
{
    TKXGUID g;
    g.Data1 = Guid.Data1;
    g.Data2 = Guid.Data2;
    g.Data3 = Guid.Data3;
    std::memcpy(g.Data4, Guid.Data4, sizeof(g.Data4));
    return g;
}

KXMD_GUID KXGuidToDevice(const TKXGUID& Guid)
{
    KXMD_GUID g{};
    g.Data1 = Guid.Data1;
    g.Data2 = Guid.Data2;
    g.Data3 = Guid.Data3;
    std::memcpy(g.Data4, Guid.Data4, sizeof(g.Data4));
    return g;
}

std::string KXGuidToString(const TKXGUID& Guid)
{
    char s[40];
    std::snprintf(s, sizeof(s), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Guid.Data1, Guid.Data2,
                  Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
                  Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
    return s;
}

TKXGUID KXFourCCSubtype(const char* Code)
{
    TKXGUID g{0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    for (int i = 0; i < 4 && Code[i]; ++i)
        g.Data1 |= uint32_t(uint8_t(Code[i])) << (8 * i);
    return g;
}

namespace {

struct TSubtypeRow {
    const char* Name;
    TKXGUID Guid;
};

constexpr uint8_t kRGBTail[8] = {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70};

TKXGUID RGBSubtype(uint32_t Data1)
{
    TKXGUID g{Data1, 0x524F, 0x11CE, {}};
    std::memcpy(g.Data4, kRGBTail, sizeof(kRGBTail));
    return g;
}

const TSubtypeRow* Rows()
{
    static const TSubtypeRow rows[KXSubtypeCount] = {
        {"CLPL", KXFourCCSubtype("CLPL")},
        {"YUYV", KXFourCCSubtype("YUYV")},
        {"IYUV", KXFourCCSubtype("IYUV")},
        {"YVU9", KXFourCCSubtype("YVU9")},
        {"Y411", KXFourCCSubtype("Y411")},
        {"Y41P", KXFourCCSubtype("Y41P")},
        {"YUY2", KXFourCCSubtype("YUY2")},
        {"YVYU", KXFourCCSubtype("YVYU")},
        {"UYVY", KXFourCCSubtype("UYVY")},
        {"Y211", KXFourCCSubtype("Y211")},
        {"YV12", KXFourCCSubtype("YV12")},
        {"CLJR", KXFourCCSubtype("CLJR")},
        {"IF09", KXFourCCSubtype("IF09")},
        {"CPLA", KXFourCCSubtype("CPLA")},
        {"MJPG", KXFourCCSubtype("MJPG")},
        {"TVMJ", KXFourCCSubtype("TVMJ")},
        {"WAKE", KXFourCCSubtype("WAKE")},
        {"CFCC", KXFourCCSubtype("CFCC")},
        {"IJPG", KXFourCCSubtype("IJPG")},
        {"Plum", KXFourCCSubtype("Plum")},
        {"DVCS", KXFourCCSubtype("DVCS")},
        {"DVSD", KXFourCCSubtype("DVSD")},
        {"MDVF", KXFourCCSubtype("MDVF")},
        {"RGB1", RGBSubtype(0xE436EB78)},
        {"RGB4", RGBSubtype(0xE436EB79)},
        {"RGB8", RGBSubtype(0xE436EB7A)},
        {"RGB565", RGBSubtype(0xE436EB7B)},
        {"RGB555", RGBSubtype(0xE436EB7C)},
        {"RGB24", RGBSubtype(0xE436EB7D)},
        {"RGB32", RGBSubtype(0xE436EB7E)},
        {"ARGB1555", {0x297C55AF, 0xE209, 0x4CB3, {0xB7, 0x57, 0xC7, 0x6D, 0x6B, 0x9C, 0x88, 0xA8}}},
        {"ARGB4444", {0x6E6415E6, 0x5C24, 0x425F, {0x93, 0xCD, 0x80, 0x10, 0x2B, 0x3D, 0x1C, 0xCA}}},
        {"ARGB32", {0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}}},
        {"AYUV", KXFourCCSubtype("AYUV")},
        {"AI44", KXFourCCSubtype("AI44")},
        {"IA44", KXFourCCSubtype("IA44")},
    };
    return rows;
}

struct TStandardRow {
    uint32_t Mask;
    const char* Name;
};

constexpr TStandardRow kStandards[] = {
    {0x0, ""},           {0x1, "NTSC_M"},      {0x2, "NTSC_M_J"},   {0x4, "NTSC_433"},
    {0x10, "PAL_B"},     {0x20, "PAL_D"},      {0x80, "PAL_H"},     {0x100, "PAL_I"},
    {0x200, "PAL_M"},    {0x400, "PAL_N"},     {0x800, "PAL_60"},   {0x1000, "SECAM_B"},
    {0x2000, "SECAM_D"}, {0x4000, "SECAM_G"},  {0x8000, "SECAM_H"}, {0x10000, "SECAM_K"},
    {0x20000, "SECAM_K1"}, {0x40000, "SECAM_L"}, {0x80000, "SECAM_L1"}, {0x100000, "PAL_N_COMBO"},
};

}  // namespace

const TKXGUID MEDIASUBTYPE_RGB24 = RGBSubtype(0xE436EB7D);
const TKXGUID MEDIASUBTYPE_MJPG = KXFourCCSubtype("MJPG");

const char* KXSubtypeRowName(int Row) { return Row >= 0 && Row < KXSubtypeCount ? Rows()[Row].Name : ""; }

std::string KXSubtypeName(const TKXGUID& Subtype)
{
    for (int i = 0; i < KXSubtypeCount; ++i)
        if (Rows()[i].Guid == Subtype)
            return Rows()[i].Name;
    return {};
}

TKXGUID KXSubtypeGUID(const std::string& Name)
{
    for (int i = 0; i < KXSubtypeCount; ++i)
        if (Name == Rows()[i].Name)
            return Rows()[i].Guid;
    return Rows()[0].Guid;
}

std::string KXVideoStandardNames(uint32_t Mask)
{
    std::string s;
    for (const TStandardRow& r : kStandards)
        if (r.Mask & Mask) {
            s += r.Name;
            s += ' ';
        }
    if (!s.empty())
        s.pop_back();
    return s;
}

}  // namespace Kxds
