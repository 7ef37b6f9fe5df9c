// The text forms of an encoded image that TKestrixIO::SaveToText writes (lines end in
// CR LF), apart from the component so they can be checked on any bytes.
#pragma once

#include <cstdint>
#include <string>

namespace Kestrixio {

// A Pascal constant: Name_Size and Name as an array of Count (at least 1) bytes.
std::string KXBytesAsPascal(const std::string& Name, const uint8_t* Bytes, int64_t Count);
// "\\ Size=" and the count, then the bytes as 0x.. values.
std::string KXBytesAsHex(const uint8_t* Bytes, int64_t Count);
// The ASCII-art character of a grey level, dark to light ("W" to " "); any level maps
// to one of the nine.
char KXAsciiArtChar(int Grey);

}  // namespace Kestrixio
