// Text and byte encoders the page formats share: ASCII85 (the PostScript ASCII85Decode
// filter's format) with its decoder, the PostScript and PDF run-length encoding
// (RunLengthDecode), the CR LF line writer of PostScript files, and base64 text written
// through a small CR LF text writer.
//
// The encoders append to a growable buffer, so callers never size one beforehand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream.h"

namespace Kxcoreutils {

// Appends the ASCII85 text of Count bytes of Src to Dst: groups of 4 bytes as 5 digits
// ("z" for a full zero group, n + 1 digits for a last group of n bytes), a CR LF after
// the group that brings the line to 75 characters or more, then "~>" CR LF. Src advances
// past the bytes read. Returns the characters appended (digits, line breaks and end
// marker); DigitCount grows by the digit characters alone. 0 bytes give "~>" CR LF.
int64_t KXASCII85EncodeBlock(const uint8_t*& Src, int64_t Count, std::string& Dst, int64_t& DigitCount);

// Appends the bytes of the ASCII85 text in Src[0, Count) to Dst; returns the bytes
// appended. White space and other characters outside "!".."u" and "z" are skipped; "~>"
// ends the data. Decoding stops at anything the ASCII85Decode filter takes for an error:
// a lone final digit, a group above 2^32 - 1, "z" inside a group, "~" not followed by ">".
int64_t KXASCII85DecodeBlock(const char* Src, int64_t Count, std::vector<uint8_t>& Dst);

// Appends the run-length coding of Src[0, Len) to Dst: runs of 2..128 equal bytes as
// (257 - run, byte), literals of 1..128 bytes as (count - 1, bytes...), and the
// end-of-data byte 128. Returns the bytes appended (an empty input gives 1).
int64_t KXPSRunLengthEncode(const uint8_t* Src, int64_t Len, std::vector<uint8_t>& Dst);

// Writes the bytes of Text, then CR LF. A short write raises EWriteError.
void KXWriteStrLn(TStream* Stream, std::string_view Text);

// A text file over a stream: characters are buffered and written in blocks, lines end in
// CR LF. Write errors raise EWriteError (at the write that fails, or at Flush). The
// destructor flushes what is left, swallowing errors; call Flush to see them.
class TKXTextWriter {
public:
    explicit TKXTextWriter(TStream* Stream) : FStream(Stream) {}
    ~TKXTextWriter();
    TKXTextWriter(const TKXTextWriter&) = delete;
    TKXTextWriter& operator=(const TKXTextWriter&) = delete;

    void Write(char C)
    {
        FBuffer.push_back(C);
        if (FBuffer.size() >= kBlock)
            Flush();
    }
    void Write(std::string_view Text);
    // Text followed by CR LF.
    void WriteLn(std::string_view Text = {});
    void Flush();

private:
    static constexpr size_t kBlock = 16384;
    TStream* FStream;
    std::string FBuffer;
};

// Writes the bytes from Stream's position to its end as base64 into TextFile: lines of
// ceil(LineLen / 4) groups of 4 characters, each line ended by a line break, the last
// (partial) line too; "=" pads a last group of 1 or 2 bytes. An empty rest writes nothing.
void KXencode64(TStream* Stream, TKXTextWriter& TextFile, int LineLen);

}  // namespace Kxcoreutils
