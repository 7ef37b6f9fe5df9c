// The frame an AVI file's end cuts short: its RIFF chunks walked from the start (a cut file
// has no index to say where its frames are), the first video stream's number taken from
// its stream headers, and the chunk of that stream the file's end falls in read.
#include "mediadev/gst/gstavitail.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace Kxgst {

namespace {

// A cut frame larger than this is left out, as a demultiplexer leaves it.
constexpr uint64_t kMaxCutFrame = uint64_t(64) << 20;
// Lists within lists: RIFF, movi, rec; RIFF, hdrl, strl.
constexpr int kMaxDepth = 4;

struct TFileClose {
    void operator()(FILE* F) const { std::fclose(F); }
};

uint32_t Le32(const uint8_t* P) { return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24; }

bool Is(const uint8_t* P, const char* Id) { return std::memcmp(P, Id, 4) == 0; }

class TWalk {
public:
    TWalk(FILE* F, uint64_t Size) : FFile(F), FSize(Size) {}

    // The chunks from At to End: true once the cut frame is found.
    bool Chunks(uint64_t At, uint64_t End, int Depth, bool Movi)
    {
        while (At + 8 <= End) {
            uint8_t h[12];
            if (!Read(At, h, 8))
                return false;
            const uint64_t data = At + 8, size = Le32(h + 4), end = data + size;
            if ((Is(h, "LIST") || Is(h, "RIFF")) && size >= 4 && Depth < kMaxDepth && Read(data, h + 8, 4)) {
                const uint8_t* form = h + 8;
                const bool movi = Is(form, "movi") || (Movi && Is(form, "rec "));
                if (Is(form, "strl"))
                    ++FStreams;
                if ((movi || Is(form, "hdrl") || Is(form, "strl") || Is(form, "AVI ") || Is(form, "AVIX")) &&
                    Chunks(data + 4, std::min(end, FSize), Depth + 1, movi))
                    return true;
            } else if (Is(h, "strh") && FVideo < 0 && FStreams > 0 && Read(data, h + 8, 4) && Is(h + 8, "vids")) {
                FVideo = FStreams - 1;
            } else if (Movi && FVideo >= 0 && FVideo < 100 && h[0] == '0' + FVideo / 10 && h[1] == '0' + FVideo % 10 &&
                       h[2] == 'd' && (h[3] == 'c' || h[3] == 'b') && end > FSize) {
                return Cut(data);
            }
            if (end >= FSize)
                return false;
            At = end + (size & 1);
        }
        return false;
    }

    std::vector<uint8_t> Bytes;

private:
    bool Read(uint64_t At, uint8_t* To, size_t Size)
    {
        return At + Size <= FSize && std::fseek(FFile, long(At), SEEK_SET) == 0 &&
               std::fread(To, 1, Size, FFile) == Size;
    }

    bool Cut(uint64_t Data)
    {
        const uint64_t size = FSize - std::min(Data, FSize);
        if (size == 0 || size > kMaxCutFrame)
            return false;
        Bytes.resize(size_t(size));
        return Read(Data, Bytes.data(), Bytes.size());
    }

    FILE* FFile;
    uint64_t FSize;
    int FStreams = 0, FVideo = -1;
};

}  // namespace

bool KXAviCutFrame(const std::string& FileName, std::vector<uint8_t>& Bytes)
{
    std::unique_ptr<FILE, TFileClose> f(std::fopen(FileName.c_str(), "rb"));
    struct stat st {};
    if (!f || ::fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const uint64_t size = uint64_t(st.st_size);
    uint8_t h[12];
    // Only a file whose first RIFF chunk says it is AVI, and that holds less than its chunks
    // say (a file that holds them all has no frame cut short).
    if (std::fread(h, 1, 12, f.get()) != 12 || !Is(h, "RIFF") || !Is(h + 8, "AVI "))
        return false;
    for (uint64_t at = 0;;) {  // the RIFF chunks, AVI's and its extensions'
        if (at + 8 > size || std::fseek(f.get(), long(at), SEEK_SET) != 0 || std::fread(h, 1, 8, f.get()) != 8)
            return false;
        const uint64_t end = at + 8 + Le32(h + 4);
        if (end > size)
            break;
        at = end + (end & 1);
    }
    TWalk walk(f.get(), size);
    if (!walk.Chunks(0, size, 0, false))
        return false;
    Bytes.swap(walk.Bytes);
    return true;
}

}  // namespace Kxgst
