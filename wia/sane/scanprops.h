// The published ids and values of the scanner properties the SANE provider answers, beside
// those the library itself uses (acquire/wia/wiaprovider.h).
#pragma once

#include "acquire/wia/wiaprovider.h"

namespace Kxwia {

constexpr PROPID WIA_DIP_DEV_DESC = 4;
constexpr PROPID WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES = 3086;
constexpr PROPID WIA_DPS_DOCUMENT_HANDLING_STATUS = 3087;
constexpr PROPID WIA_IPA_FULL_ITEM_NAME = 4099;
constexpr PROPID WIA_IPA_ITEM_FLAGS = 4101;
constexpr PROPID WIA_IPA_DATATYPE = 4103;
constexpr PROPID WIA_IPA_DEPTH = 4104;
constexpr PROPID WIA_IPA_PREFERRED_FORMAT = 4105;
constexpr PROPID WIA_IPS_XRES = 6147;
constexpr PROPID WIA_IPS_YRES = 6148;
constexpr PROPID WIA_IPS_XPOS = 6149;
constexpr PROPID WIA_IPS_YPOS = 6150;
constexpr PROPID WIA_IPS_XEXTENT = 6151;
constexpr PROPID WIA_IPS_YEXTENT = 6152;
constexpr PROPID WIA_IPS_BRIGHTNESS = 6154;
constexpr PROPID WIA_IPS_CONTRAST = 6155;

// WIA_IPA_DATATYPE
constexpr int32_t WIA_DATA_THRESHOLD = 0;
constexpr int32_t WIA_DATA_DITHER = 1;
constexpr int32_t WIA_DATA_GRAYSCALE = 2;
constexpr int32_t WIA_DATA_COLOR = 3;

// WIA_DPS_DOCUMENT_HANDLING_SELECT
constexpr int32_t FEEDER = 0x001;
constexpr int32_t FLATBED = 0x002;
constexpr int32_t DUPLEX = 0x004;
// WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES
constexpr int32_t FEED = 0x01;
constexpr int32_t FLAT = 0x02;
constexpr int32_t DUP = 0x04;
// WIA_DPS_DOCUMENT_HANDLING_STATUS
constexpr int32_t FEED_READY = 0x01;
constexpr int32_t FLAT_READY = 0x02;
constexpr int32_t DUP_READY = 0x04;
constexpr int32_t FLAT_COVER_UP = 0x08;
constexpr int32_t PATH_COVER_UP = 0x10;

}  // namespace Kxwia
