// Every page of a multipage TIFF into the thumbnail view, one parameter record each, and
// every image of the view out as one multipage TIFF.
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "codecs/codecimage.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tifftags.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "io/mviewhost.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

// The IFD chain of the TIFF at a stream's position (offsets from the stream's start), walked
// once as the reader walks it for every page it reads (Tiffilt::TIFFReadIFD): a page counts
// when its whole directory and its link lie in the stream, and the chain ends at an empty
// directory, a zero link, a link outside the stream or one to an IFD seen before.
struct TTIFFChain {
    int64_t HeaderAt = 0;
    uint8_t Header[8] = {};
    bool Intel = true;
    std::vector<uint32_t> Ifds;   // page by page
    std::vector<int64_t> LinkAt;  // where each page's link to the next lies
    // The chain ended at a directory that does not lie wholly in the stream: the file is cut
    // short after its last page counted.
    bool Cut = false;
};

// The stream's position back where it was, on every path.
struct TKeepPosition {
    TStream* S;
    int64_t P;
    ~TKeepPosition() { S->SetPosition(P); }
};

TTIFFChain WalkChain(TStream* Stream)
{
    TTIFFChain c;
    c.HeaderAt = Stream->GetPosition();
    const TKeepPosition keep{Stream, c.HeaderAt};
    Tiffilt::TTIFFEnv env;
    Tiffilt::TIFFBindStream(env, Stream, 0);
    if (!Tiffilt::TIFFReadAt(env, c.HeaderAt, c.Header, 8) ||
        !((c.Header[0] == 'I' && c.Header[1] == 'I') || (c.Header[0] == 'M' && c.Header[1] == 'M')))
        return c;
    env.Intel = c.Intel = c.Header[0] == 'I';
    std::unordered_set<uint32_t> visited;
    for (uint32_t offset = Tiffilt::TIFFGet32(env, c.Header + 4); offset != 0 && visited.insert(offset).second;) {
        uint8_t b[4];
        if (!Tiffilt::TIFFReadAt(env, offset, b, 2)) {
            c.Cut = true;
            break;
        }
        const uint16_t n = Tiffilt::TIFFGet16(env, b);
        const int64_t linkAt = int64_t(offset) + 2 + int64_t(n) * 12;
        if (n == 0)
            break;
        if (linkAt + 4 > env.StreamSize || !Tiffilt::TIFFReadAt(env, linkAt, b, 4)) {
            c.Cut = true;
            break;
        }
        c.Ifds.push_back(offset);
        c.LinkAt.push_back(linkAt);
        const uint32_t next = Tiffilt::TIFFGet32(env, b);
        c.Cut = next >= 8 && int64_t(next) >= env.StreamSize;
        offset = next < 8 || int64_t(next) >= env.StreamSize ? 0 : next;
    }
    return c;
}

// Page Page of the chain as the first and only page of its file: the stream as it is, but
// for the reader's walk, whose first read of the header finds the page's IFD named first,
// and whose first read of that IFD's link finds 0. Every other read (and the same bytes read
// again, as strip data) is the stream's own.
class TOnePageView : public TStream {
public:
    TOnePageView(TStream* Stream, const TTIFFChain& Chain, size_t Page) : FStream(Stream)
    {
        FPatches[0].At = Chain.HeaderAt;
        FPatches[0].Size = 8;
        std::memcpy(FPatches[0].Bytes, Chain.Header, 8);
        const uint32_t ifd = Chain.Ifds[Page];
        for (int i = 0; i < 4; ++i)
            FPatches[0].Bytes[4 + i] = uint8_t(ifd >> (Chain.Intel ? 8 * i : 8 * (3 - i)));
        FPatches[1].At = Chain.LinkAt[Page];
        FPatches[1].Size = 4;
    }
    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t at = FStream->GetPosition();
        const int64_t n = FStream->Read(Buffer, Count);
        for (TPatch& p : FPatches)
            if (!p.Used && at == p.At && Count == p.Size && n == Count) {
                std::memcpy(Buffer, p.Bytes, size_t(p.Size));
                p.Used = true;
            }
        return n;
    }
    int64_t Write(const void* Buffer, int64_t Count) override { return FStream->Write(Buffer, Count); }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FStream->Seek(Offset, Origin); }
    void SetSize(int64_t NewSize) override { FStream->SetSize(NewSize); }
    int64_t GetSize() override { return FStream->GetSize(); }

private:
    struct TPatch {
        int64_t At = 0, Size = 0;
        uint8_t Bytes[8] = {};
        bool Used = false;
    };
    TStream* FStream;
    TPatch FPatches[2];
};

}  // namespace

void TKestrixMIO::LoadFromFileTIFF(const std::string& FileName) { LoadFileWith(FileName, ioTIFF, &TKestrixMIO::LoadTIFF); }

void TKestrixMIO::LoadFromStreamTIFF(TStream* Stream) { LoadStreamWith(Stream, ioTIFF, &TKestrixMIO::LoadTIFF); }

void TKestrixMIO::LoadTIFF(TStream* Stream)
{
    // The reader finds page n by walking the chain from the first page, and counts them all
    // on every read: page by page, the walks grew with the square of the pages. The chain is
    // walked here once; each page is read from a view in which it is the only page, its
    // record then given its own index and the file's page count.
    if (Tiffilt::IsEmptyTIFFStream(Stream))
        LoadingFound("it holds no page");
    TTIFFChain chain;
    try {
        chain = WalkChain(Stream);
    } catch (const std::bad_alloc&) {
        chain = TTIFFChain();  // a chain too long to hold: the reader says so of the first page
    }
    LoadPages(Stream, ioTIFF, [&](TStream* S, int I, TKXBitmap* Frame, TIOParamsVals* Rec, TProgressRec& Progress) {
        std::unique_ptr<TKXMask> mask;
        int pages = 0;
        if (size_t(I) < chain.Ifds.size()) {
            TOnePageView page(S, chain, size_t(I));
            Rec->TIFF_IMAGEINDEX = 0;
            Tiffilt::TIFFReadStream(Frame, &page, pages, Rec, Progress, false, mask, false, false, false);
            pages = int(chain.Ifds.size());
            Rec->TIFF_IMAGEINDEX = I;
            Rec->SetImageCount(pages);
            // The pages before a cut are kept, and the load says the file is cut short.
            if (chain.Cut && size_t(I) + 1 == chain.Ifds.size())
                Progress.Refuse(Kestrixio::kxCutShort);
        } else {
            // No chain: the reader says what there is (nothing, or a header it refuses).
            Tiffilt::TIFFReadStream(Frame, S, pages, Rec, Progress, false, mask, false, false, false);
        }
        // A page cut short keeps the alpha of the rows it holds.
        if (mask && !mask->Full)
            Frame->GetAlphaChannel()->CopyFromTKXMask(mask.get());
        return pages;
    });
}

bool TKestrixMIO::WriteTIFFPages(TStream* Stream)
{
    const int64_t P = Stream->GetPosition();
    Tiffilt::TTIFFChainEnd chainEnd;  // each page goes last: no walk from the start
    // Image 0 starts the file, each further one is linked in as the last page; each page
    // keeps its own size and its own record's choices.
    return WriteFrames([&](int I, TKXBitmap* Work, TIOParamsVals* Rec, TProgressRec& Progress) {
        Stream->SetPosition(P);
        Tiffilt::TIFFWriteStream(Stream, I > 0, Work, *Rec, Progress, &chainEnd);
        if (I == 0 && !Aborting)
            Stream->SetSize(Stream->GetPosition());  // what followed the old data goes
    });
}

void TKestrixMIO::SaveToStreamTIFF(TStream* Stream) { SaveStreamWith(Stream, &TKestrixMIO::WriteTIFFPages); }

// The new file is open for reading as well: the appends walk its page chain.
void TKestrixMIO::SaveToFileTIFF(const std::string& FileName) { SaveFileWith(FileName, &TKestrixMIO::WriteTIFFPages); }
