#include "codecs/encoders.h"

#include <algorithm>

#include "platform/exceptions.h"

namespace Kxcoreutils {

namespace {

constexpr int kASCII85Line = 75;

}  // namespace

int64_t KXASCII85EncodeBlock(const uint8_t*& Src, int64_t Count, std::string& Dst, int64_t& DigitCount)
{
    if (Count < 0)
        Count = 0;
    const size_t start = Dst.size();
    // Worst case: 5 digits a group, a line break per 15 groups, the end marker.
    const int64_t groups = (Count + 3) / 4;
    Dst.resize(start + static_cast<size_t>(groups * 5 + (groups / 15 + 1) * 2 + 4));
    char* out = Dst.data() + start;
    int line = 0;
    int64_t digits = 0;
    const uint8_t* p = Src;
    for (int64_t left = Count; left > 0;) {
        const int n = left >= 4 ? 4 : static_cast<int>(left);
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | (i < n ? p[i] : 0u);
        p += n;
        left -= n;
        int written;
        if (n == 4 && v == 0) {
            *out++ = 'z';
            written = 1;
            ++digits;
        } else {
            char d[5];
            for (int i = 4; i >= 0; --i) {
                d[i] = static_cast<char>('!' + v % 85);
                v /= 85;
            }
            written = n + 1;
            std::copy(d, d + written, out);
            out += written;
            digits += written;
        }
        line += written;
        if (line >= kASCII85Line) {
            *out++ = '\r';
            *out++ = '\n';
            line = 0;
        }
    }
    *out++ = '~';
    *out++ = '>';
    *out++ = '\r';
    *out++ = '\n';
    const size_t produced = static_cast<size_t>(out - (Dst.data() + start));
    Dst.resize(start + produced);
    Src = p;
    DigitCount += digits;
    return static_cast<int64_t>(produced);
}

int64_t KXASCII85DecodeBlock(const char* Src, int64_t Count, std::vector<uint8_t>& Dst)
{
    const size_t start = Dst.size();
    uint32_t digit[5];
    int n = 0;
    auto flush = [&](int bytes) {
        // Digits beyond n are "u" (84); a value above 2^32 - 1 is an error.
        uint64_t v = 0;
        for (int i = 0; i < 5; ++i)
            v = v * 85 + (i < n ? digit[i] : 84u);
        if (v > 0xFFFFFFFFull)
            return false;
        for (int i = 0; i < bytes; ++i)
            Dst.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
        return true;
    };
    bool ended = false;
    for (int64_t i = 0; i < Count && !ended; ++i) {
        const char c = Src[i];
        if (c >= '!' && c <= 'u') {
            digit[n++] = static_cast<uint32_t>(c - '!');
            if (n == 5) {
                if (!flush(4))
                    return static_cast<int64_t>(Dst.size() - start);
                n = 0;
            }
        } else if (c == 'z') {
            if (n != 0)
                return static_cast<int64_t>(Dst.size() - start);
            Dst.insert(Dst.end(), 4, 0);
        } else if (c == '~') {
            // The end marker: ">" after any skipped characters.
            int64_t j = i + 1;
            while (j < Count && !(Src[j] >= '!' && Src[j] <= 'u') && Src[j] != 'z' && Src[j] != '~' &&
                   Src[j] != '>')
                ++j;
            if (j >= Count || Src[j] != '>')
                return static_cast<int64_t>(Dst.size() - start);
            ended = true;
        }
    }
    // A final partial group of 2..4 digits gives 1..3 bytes; a lone digit is an error.
    if (n >= 2)
        flush(n - 1);
    return static_cast<int64_t>(Dst.size() - start);
}

int64_t KXPSRunLengthEncode(const uint8_t* Src, int64_t Len, std::vector<uint8_t>& Dst)
{
    if (Len < 0)
        Len = 0;
    const size_t start = Dst.size();
    // Worst case: a literal ends where a byte repeats its predecessor, and that pair is
    // split, so "a b b c c d ..." gives literals of two bytes, 3 bytes out for 2 in.
    Dst.resize(start + static_cast<size_t>(Len + (Len + 1) / 2 + 2));
    uint8_t* out = Dst.data() + start;
    int64_t j = 0;
    while (j < Len) {
        const uint8_t b = Src[j];
        int64_t k = j + 1;
        const int64_t runEnd = std::min(Len, j + 128);
        while (k < runEnd && Src[k] == b)
            ++k;
        if (k - j >= 2) {
            *out++ = static_cast<uint8_t>(257 - (k - j));
            *out++ = b;
            j = k;
            continue;
        }
        k = j + 1;
        while (k < runEnd && Src[k] != Src[k - 1])
            ++k;
        *out++ = static_cast<uint8_t>(k - j - 1);
        out = std::copy(Src + j, Src + k, out);
        j = k;
    }
    *out++ = 128;
    const size_t produced = static_cast<size_t>(out - (Dst.data() + start));
    Dst.resize(start + produced);
    return static_cast<int64_t>(produced);
}

void KXWriteStrLn(TStream* Stream, std::string_view Text)
{
    std::string line;
    line.reserve(Text.size() + 2);
    line.append(Text);
    line.append("\r\n");
    Stream->WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
}

TKXTextWriter::~TKXTextWriter()
{
    try {
        Flush();
    } catch (...) {
    }
}

void TKXTextWriter::Write(std::string_view Text)
{
    FBuffer.append(Text);
    if (FBuffer.size() >= kBlock)
        Flush();
}

void TKXTextWriter::WriteLn(std::string_view Text)
{
    FBuffer.append(Text);
    FBuffer.append("\r\n");
    if (FBuffer.size() >= kBlock)
        Flush();
}

void TKXTextWriter::Flush()
{
    if (FBuffer.empty())
        return;
    // Emptied first, so a failed block is not written again by the destructor.
    std::string block;
    block.swap(FBuffer);
    FStream->WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
}

void KXencode64(TStream* Stream, TKXTextWriter& TextFile, int LineLen)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Groups a line holds; a line length of 0 or less puts everything on one line.
    const int64_t perLine = LineLen > 0 ? (static_cast<int64_t>(LineLen) + 3) / 4 : INT64_MAX;
    int64_t onLine = 0;
    // Blocks of whole groups; a short read (a stream that delivers less than its size)
    // ends the text instead of spinning.
    uint8_t block[3 * 4096];
    int64_t have = 0;
    bool done = false;
    while (!done) {
        while (have < 3 && !done) {
            const int64_t got = Stream->Read(block + have, static_cast<int64_t>(sizeof(block)) - have);
            if (got <= 0)
                done = true;
            else
                have += got;
        }
        int64_t pos = 0;
        while (have - pos >= 3 || (done && have - pos > 0)) {
            const int64_t n = std::min<int64_t>(3, have - pos);
            const uint32_t v = (uint32_t(block[pos]) << 16) | (n > 1 ? uint32_t(block[pos + 1]) << 8 : 0u) |
                               (n > 2 ? uint32_t(block[pos + 2]) : 0u);
            pos += n;
            char g[4] = {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
                         kAlphabet[v & 63]};
            if (n < 3)
                g[3] = '=';
            if (n < 2)
                g[2] = '=';
            TextFile.Write(std::string_view(g, 4));
            if (++onLine == perLine) {
                TextFile.WriteLn();
                onLine = 0;
            }
        }
        std::copy(block + pos, block + have, block);
        have -= pos;
    }
    if (onLine > 0)
        TextFile.WriteLn();
}

}  // namespace Kxcoreutils
