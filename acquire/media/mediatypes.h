// The media layer's published names: GUIDs and their text, the video subtype table, the
// analog video standards, time formats and graph event codes.
#pragma once

#include <cstdint>
#include <string>

#include "acquire/media/mediadevice.h"

namespace Kxds {

struct TKXGUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0, Data3 = 0;
    uint8_t Data4[8] = {};
    bool operator==(const TKXGUID& Other) const;
    bool operator!=(const TKXGUID& Other) const { return !(*this == Other); }
};

TKXGUID KXGuidFromDevice(const KXMD_GUID& Guid);
KXMD_GUID KXGuidToDevice(const TKXGUID& Guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string KXGuidToString(const TKXGUID& Guid);
// The FOURCC media subtype of four characters: {code-0000-0010-8000-00AA00389B71}.
TKXGUID KXFourCCSubtype(const char* Code);

extern const TKXGUID MEDIASUBTYPE_RGB24;
extern const TKXGUID MEDIASUBTYPE_MJPG;

// The 36 rows of the video subtype table.
constexpr int KXSubtypeCount = 36;
const char* KXSubtypeRowName(int Row);
// The row's name of a subtype; "" when it has none.
std::string KXSubtypeName(const TKXGUID& Subtype);
// The subtype of a row's name; the first row ("CLPL") for a name not in the table.
TKXGUID KXSubtypeGUID(const std::string& Name);

// The names of the analog standards a VideoStandard mask holds, joined by single blanks.
std::string KXVideoStandardNames(uint32_t Mask);

// IMediaSeeking time formats (the TIME_FORMAT_* GUIDs stand behind these numbers).
enum TKXMediaTime : int { mtNone, mtFrame, mtSample, mtField, mtByte, mtMediaTime };

// Graph events.
constexpr int EC_COMPLETE = 0x01;
constexpr int EC_USERABORT = 0x02;
constexpr int EC_ERRORABORT = 0x03;

}  // namespace Kxds
