// The GIF LZW coder beside giflib on the same code streams: GIFLZWDecompress against
// DGifGetLine and GIFLZWCompress against EGifPutLine, in pixels per second. Both decoders
// read the code stream giflib wrote; the GIF header and image descriptor are parsed
// outside the timed part. Cases: a photo-like 8-bit 1024 x 768 picture, 8-bit noise of
// the same size and a 4096 x 4096 two-colour picture (small sizes with KX_BENCH_SMALL=1).
// Both decoders write into one buffer kept between runs, both encoders into a stream or
// vector kept between runs (its memory already touched). After the table: the speed of
// ours relative to giflib's, and both encoders' sizes.
#include <benchmark/benchmark.h>

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>


#include "bench_common.h"
#include "codecs/lzw/giflzw.h"
#include "platform/stream.h"

namespace {

struct TCase {
    std::string Name;
    int W = 0, H = 0;
    int Bits = 8;
    std::vector<uint8_t> Pixels;
    std::vector<uint8_t> GiflibFile;    // the whole GIF giflib wrote
    std::vector<uint8_t> GiflibStream;  // its code stream: code size, sub-blocks, terminator
    size_t OursSize = 0;                // our encoder's code stream, in bytes
};

// ---------------------------------------------------------------------------
// giflib on memory

struct TWriteBuf {
    std::vector<uint8_t> Data;
};

int WriteToBuf(GifFileType* Gif, const GifByteType* Bytes, int Len)
{
    auto* b = static_cast<TWriteBuf*>(Gif->UserData);
    b->Data.insert(b->Data.end(), Bytes, Bytes + Len);
    return Len;
}

struct TReadBuf {
    const uint8_t* Data = nullptr;
    size_t Size = 0, Pos = 0;
};

int ReadFromBuf(GifFileType* Gif, GifByteType* Bytes, int Len)
{
    auto* b = static_cast<TReadBuf*>(Gif->UserData);
    const size_t n = std::min(static_cast<size_t>(std::max(Len, 0)), b->Size - b->Pos);
    std::memcpy(Bytes, b->Data + b->Pos, n);
    b->Pos += n;
    return static_cast<int>(n);
}

// Opens a one-image GIF and stops before its first line of pixels (header, screen and
// image descriptor parsed).
GifFileType* GiflibOpenImage(TReadBuf& In)
{
    int err = 0;
    GifFileType* g = DGifOpen(&In, ReadFromBuf, &err);
    if (!g)
        return nullptr;
    GifRecordType type;
    if (DGifGetRecordType(g, &type) != GIF_OK || type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(g) != GIF_OK) {
        DGifCloseFile(g, &err);
        return nullptr;
    }
    return g;
}

// Starts a GIF of the case's size: screen and image descriptors written, no pixels yet.
GifFileType* GiflibStartImage(const TCase& C, TWriteBuf& Out)
{
    int err = 0;
    GifFileType* g = EGifOpen(&Out, WriteToBuf, &err);
    if (!g)
        return nullptr;
    std::vector<GifColorType> colours(static_cast<size_t>(1) << C.Bits);
    for (size_t i = 0; i < colours.size(); ++i) {
        const auto v = static_cast<GifByteType>(i * 255 / (colours.size() - 1));
        colours[i] = GifColorType{v, v, v};
    }
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
    const bool ok = map && EGifPutScreenDesc(g, C.W, C.H, C.Bits, 0, map) == GIF_OK &&
                    EGifPutImageDesc(g, 0, 0, C.W, C.H, false, nullptr) == GIF_OK;
    GifFreeMapObject(map);
    if (!ok) {
        EGifCloseFile(g, &err);
        return nullptr;
    }
    return g;
}

bool GiflibPutLines(GifFileType* g, const TCase& C, std::vector<uint8_t>& Work)
{
    // EGifPutLine masks the pixels it is given in place: hand it a working copy.
    for (int y = 0; y < C.H; ++y)
        if (EGifPutLine(g, Work.data() + static_cast<size_t>(y) * C.W, C.W) != GIF_OK)
            return false;
    return true;
}

bool GiflibGetLines(GifFileType* g, const TCase& C, uint8_t* Out)
{
    for (int y = 0; y < C.H; ++y)
        if (DGifGetLine(g, Out + static_cast<size_t>(y) * C.W, C.W) != GIF_OK)
            return false;
    return true;
}

// Where the first image's code stream begins in a GIF giflib wrote (no extensions).
size_t CodeStreamOffset(const std::vector<uint8_t>& Gif)
{
    size_t p = 13;
    if (Gif.size() > 10 && (Gif[10] & 0x80))
        p += 3u * (2u << (Gif[10] & 7));
    return p + 10;
}

// ---------------------------------------------------------------------------
// The cases, made once and checked both ways before anything is timed.

std::string PrepareCase(TCase& C)
{
    TWriteBuf out;
    GifFileType* g = GiflibStartImage(C, out);
    if (!g)
        return "giflib could not start a GIF";
    std::vector<uint8_t> work = C.Pixels;
    const bool ok = GiflibPutLines(g, C, work);
    int err = 0;
    EGifCloseFile(g, &err);
    if (!ok)
        return "EGifPutLine failed";
    C.GiflibFile = out.Data;
    const size_t at = CodeStreamOffset(C.GiflibFile);
    if (at >= C.GiflibFile.size() || C.GiflibFile.back() != ';')
        return "unexpected giflib output";
    C.GiflibStream.assign(C.GiflibFile.begin() + static_cast<std::ptrdiff_t>(at), C.GiflibFile.end() - 1);

    // Our decoder on giflib's stream.
    std::vector<uint8_t> px(C.Pixels.size());
    {
        TMemoryStream s;
        s.WriteBuffer(C.GiflibStream.data(), static_cast<int64_t>(C.GiflibStream.size()));
        s.SetPosition(0);
        Giflzw::GIFLZWDecompress(&s, C.H, C.W, false, px.data());
        if (px != C.Pixels || s.GetPosition() != static_cast<int64_t>(C.GiflibStream.size()))
            return "GIFLZWDecompress disagrees with giflib's stream";
    }
    // giflib's decoder on our stream, put in place of its own.
    TMemoryStream ours;
    Giflzw::GIFLZWCompress(&ours, C.H, C.W, false, C.Pixels.data(), C.Bits);
    C.OursSize = static_cast<size_t>(ours.GetSize());
    std::vector<uint8_t> mixed(C.GiflibFile.begin(), C.GiflibFile.begin() + static_cast<std::ptrdiff_t>(at));
    const auto* o = static_cast<const uint8_t*>(ours.Memory());
    mixed.insert(mixed.end(), o, o + C.OursSize);
    mixed.push_back(';');
    TReadBuf in{mixed.data(), mixed.size(), 0};
    GifFileType* d = GiflibOpenImage(in);
    if (!d)
        return "giflib could not open our GIF";
    std::fill(px.begin(), px.end(), 0);
    const bool got = GiflibGetLines(d, C, px.data());
    DGifCloseFile(d, &err);
    if (!got || px != C.Pixels)
        return "giflib disagrees with our stream";
    return "";
}

std::vector<TCase>& Cases()
{
    static std::vector<TCase> all;
    return all;
}

void MakeCases()
{
    const bool small = KXBenchSmall();
    const int pw = small ? 96 : 1024, ph = small ? 64 : 768, tw = small ? 160 : 4096;
    auto add = [&](const char* Name, int w, int h, int Bits, std::vector<uint8_t> Px) {
        TCase c;
        c.Name = std::string(Name) + "/" + std::to_string(w) + "x" + std::to_string(h);
        c.W = w;
        c.H = h;
        c.Bits = Bits;
        c.Pixels = std::move(Px);
        Cases().push_back(std::move(c));
    };
    add("Photo8", pw, ph, 8, KXBenchPhotoLike(pw, ph));
    add("Noise8", pw, ph, 8, KXBenchNoiseBytes(size_t(pw) * size_t(ph)));
    add("TwoColour", tw, tw, 1, KXBenchTwoColour(tw, tw));
}

void SetRate(benchmark::State& State, const TCase& C)
{
    State.counters["px/s"] =
        benchmark::Counter(static_cast<double>(C.Pixels.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// ---------------------------------------------------------------------------
// The timed parts

void DecodeOurs(benchmark::State& State, TCase* C)
{
    TMemoryStream s;
    s.WriteBuffer(C->GiflibStream.data(), static_cast<int64_t>(C->GiflibStream.size()));
    std::vector<uint8_t> px(C->Pixels.size());
    for (auto _ : State) {
        s.SetPosition(0);
        Giflzw::GIFLZWDecompress(&s, C->H, C->W, false, px.data());
        benchmark::DoNotOptimize(px.data());
        benchmark::ClobberMemory();
    }
    SetRate(State, *C);
}

void DecodeGiflib(benchmark::State& State, TCase* C)
{
    std::vector<uint8_t> px(C->Pixels.size());
    int err = 0;
    for (auto _ : State) {
        State.PauseTiming();
        TReadBuf in{C->GiflibFile.data(), C->GiflibFile.size(), 0};
        GifFileType* g = GiflibOpenImage(in);
        State.ResumeTiming();
        if (!g || !GiflibGetLines(g, *C, px.data())) {
            State.SkipWithError("DGifGetLine failed");
            if (g)
                DGifCloseFile(g, &err);
            break;
        }
        benchmark::DoNotOptimize(px.data());
        benchmark::ClobberMemory();
        State.PauseTiming();
        DGifCloseFile(g, &err);
        State.ResumeTiming();
    }
    SetRate(State, *C);
}

void EncodeOurs(benchmark::State& State, TCase* C)
{
    TMemoryStream s;
    for (auto _ : State) {
        s.SetPosition(0);
        Giflzw::GIFLZWCompress(&s, C->H, C->W, false, C->Pixels.data(), C->Bits);
        benchmark::DoNotOptimize(s.Memory());
        benchmark::ClobberMemory();
    }
    SetRate(State, *C);
    State.counters["bytes"] = static_cast<double>(C->OursSize);
}

void EncodeGiflib(benchmark::State& State, TCase* C)
{
    std::vector<uint8_t> work = C->Pixels;
    int err = 0;
    TWriteBuf out;
    out.Data.reserve(C->GiflibFile.size() + 1024);
    for (auto _ : State) {
        State.PauseTiming();
        out.Data.clear();
        GifFileType* g = GiflibStartImage(*C, out);
        State.ResumeTiming();
        if (!g || !GiflibPutLines(g, *C, work)) {
            State.SkipWithError("EGifPutLine failed");
            if (g)
                EGifCloseFile(g, &err);
            break;
        }
        benchmark::ClobberMemory();
        State.PauseTiming();
        EGifCloseFile(g, &err);
        State.ResumeTiming();
    }
    SetRate(State, *C);
    State.counters["bytes"] = static_cast<double>(C->GiflibStream.size());
}

// Prints how ours compares, from the fastest repetition of each.
class TRatioReporter : public TKXFastestReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nFastest repetition; speed of ours relative to giflib (>= 0.8 wanted):\n");
        for (const TCase& c : Cases())
            for (const char* kind : {"Decode", "Encode"}) {
                const auto ours = FBest.find(std::string(kind) + "Ours/" + c.Name);
                const auto lib = FBest.find(std::string(kind) + "Giflib/" + c.Name);
                if (ours == FBest.end() || lib == FBest.end() || ours->second <= 0)
                    continue;
                // Times are in the benchmarks' unit (milliseconds).
                const double px = static_cast<double>(c.Pixels.size());
                std::printf("%s %-20s ours %8.1f Mpx/s  giflib %8.1f Mpx/s  ratio %.2fx", kind, c.Name.c_str(),
                            px / ours->second / 1e3, px / lib->second / 1e3, lib->second / ours->second);
                if (std::string(kind) == "Encode")
                    std::printf("  bytes ours %zu giflib %zu", c.OursSize, c.GiflibStream.size());
                std::printf("\n");
            }
    }

};

}  // namespace

int main(int argc, char** argv)
{
    MakeCases();
    TRatioReporter reporter;
    return KXRunCases<TCase>(argc, argv, Cases(), PrepareCase,
                             {{"DecodeGiflib", DecodeGiflib}, {"DecodeOurs", DecodeOurs},
                              {"EncodeGiflib", EncodeGiflib}, {"EncodeOurs", EncodeOurs}},
                             reporter);
}
