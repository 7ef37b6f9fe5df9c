// The embedded JPEG reader the JPEG codec installs, and what other formats ask of the JPEG
// data they hold before they decode it.
#include "codecs/embeddedjpeg.h"

#include <cstdint>

#include "platform/stream.h"

namespace Kestrixio {

TKXEmbeddedJpeg KXEmbeddedJpeg;

bool KXJpegArithmeticCoded(TStream* Stream, int64_t Length)
{
    if (!Stream || Length < 4)
        return false;
    const int64_t start = Stream->GetPosition();
    bool arithmetic = false;
    try {
        uint8_t b[4];
        int64_t at = 2;
        if (Stream->Read(b, 2) == 2 && b[0] == 0xFF && b[1] == 0xD8) {
            for (int segments = 0; segments < 64 && at + 4 <= Length; ++segments) {
                Stream->SetPosition(start + at);
                if (Stream->Read(b, 4) != 4 || b[0] != 0xFF)
                    break;
                const uint8_t m = b[1];
                if (m == 0xFF) {  // a fill byte before the marker
                    ++at;
                    continue;
                }
                // Frames: 0xC0-0xC3, 0xC5-0xC7 Huffman, 0xC9-0xCB, 0xCD-0xCF arithmetic
                // (0xC4 tables, 0xC8 reserved, 0xCC conditioning).
                if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
                    arithmetic = m >= 0xC9;
                    break;
                }
                if (m == 0xDA || m == 0xD9)  // a scan or the end before any frame
                    break;
                if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // markers without a length
                    at += 2;
                    continue;
                }
                at += 2 + (int64_t(b[2]) << 8 | b[3]);
            }
        }
    } catch (...) {
        arithmetic = false;
    }
    Stream->SetPosition(start);
    return arithmetic;
}

}  // namespace Kestrixio
