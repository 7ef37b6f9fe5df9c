// The page-format writers beside a plain counterpart, 640 x 480 frames in memory:
// - 100 frames of a thumbnail view saved as one DCX, as "Save animation" writes it,
//   against the same frames copied out of the view and each written as a one-page DCX;
// - a one-page PDF of a bilevel Group 4 page and of a colour LZW page against libtiff
//   coding the same rows into a one-strip TIFF in memory;
// - a PostScript colour run-length page against a plain transcription of its encoding
//   (run-length coding and ASCII85 a byte at a time, lines written one by one).
// Every side writes into new memory each run (a new memory stream, or a new vector for
// libtiff). Small sizes with KX_BENCH_SMALL=1; after the table each Ours time over its
// Plain one.
#include <QApplication>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "codecs/ioparams.h"
#include "codecs/lzw/tifflzw.h"
#include "codecs/pcx/pcx.h"
#include "codecs/pdf/pdf.h"
#include "codecs/ps/ps.h"
#include "libtiff_mem.h"
#include "core/bitmap.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"
#include "view/kestrixmview.h"

namespace {

constexpr int kFrames = 100;

// A view of kFrames frames of W x H, made once per size.
TKestrixMView* Strip(int W, int H)
{
    static std::unique_ptr<TKestrixMView> view;
    static int vw = 0, vh = 0;
    if (!view || vw != W || vh != H) {
        view = std::make_unique<TKestrixMView>();
        const std::vector<uint8_t> photo = KXBenchPhotoLike(W, H, 3);
        for (int i = 0; i < kFrames; ++i) {
            TKXBitmap frame(W, H, kx24RGB);
            for (int y = 0; y < H; ++y) {
                uint8_t* row = frame.GetScanLine(y);
                const uint8_t* src = photo.data() + size_t(y) * W * 3;
                for (int x = 0; x < 3 * W; ++x)
                    row[x] = uint8_t(src[x] + i);
            }
            view->SetKXBitmapEx(view->AppendImage(), &frame);
        }
        vw = W;
        vh = H;
    }
    return view.get();
}

void DcxPlain(benchmark::State& St, int W, int H)
{
    TKestrixMView* view = Strip(W, H);
    TIOParamsVals params;
    for (auto _ : St)
        for (int i = 0; i < kFrames; ++i) {
            TKXBitmap frame;
            view->CopyToKXBitmap(i, &frame);
            TMemoryStream m;
            std::atomic<bool> aborting{false};
            TProgressRec progress;
            progress.Aborting = &aborting;
            Pcxfilter::KXDCXInsertStream(&m, &frame, params, progress);
            if (aborting)
                St.SkipWithError("page write failed");
            benchmark::DoNotOptimize(m.Memory());
        }
}

void DcxOurs(benchmark::State& St, int W, int H)
{
    TKestrixMView* view = Strip(W, H);
    for (auto _ : St) {
        TMemoryStream m;
        view->GetKestrixMIO()->SaveToStreamDCX(&m);
        if (view->GetKestrixMIO()->Aborting)
            St.SkipWithError("multi-image save failed");
        benchmark::DoNotOptimize(m.Memory());
    }
}

// ---- one page: the image, made once per size ----

TKXBitmap* PageImage(int W, int H, bool Bilevel)
{
    static std::unique_ptr<TKXBitmap> image[2];
    static int iw[2] = {0, 0}, ih[2] = {0, 0};
    const int k = Bilevel ? 1 : 0;
    if (!image[k] || iw[k] != W || ih[k] != H) {
        image[k] = std::make_unique<TKXBitmap>(W, H, Bilevel ? kx1g : kx24RGB);
        const std::vector<uint8_t> photo = KXBenchPhotoLike(W, H, 3);
        for (int y = 0; y < H; ++y) {
            uint8_t* row = image[k]->GetScanLine(y);
            const uint8_t* src = photo.data() + size_t(y) * W * 3;
            if (Bilevel)
                for (int x = 0; x < W; ++x)
                    image[k]->SetPixels_kx1g(x, y, src[3 * x + 1] > 128);
            else
                std::memcpy(row, src, size_t(W) * 3);
        }
        iw[k] = W;
        ih[k] = H;
    }
    return image[k].get();
}

void PdfPage(benchmark::State& St, TKXBitmap* B, TIOPDFCompression Mode)
{
    TIOParamsVals params;
    params.PDF_COMPRESSION = Mode;
    params.TIFF_LZWCOMPFUNC = Tiflzw::TIFFLZWCompress;
    for (auto _ : St) {
        TMemoryStream m;
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        Bmpfilt::KXPDFSaveOneStep(&m, B, params, progress);
        if (aborting)
            St.SkipWithError("page write failed");
        benchmark::DoNotOptimize(m.Memory());
    }
}

// libtiff coding the rows of B as one strip.
void LibtiffPage(benchmark::State& St, TKXBitmap* B, bool Bilevel)
{
    const int W = B->GetWidth(), H = B->GetHeight();
    // The rows as libtiff takes them: 0 black for the fax, red-green-blue for LZW.
    const size_t rowLen = Bilevel ? size_t(W + 7) / 8 : size_t(W) * 3;
    std::vector<uint8_t> rows(rowLen * size_t(H));
    for (int y = 0; y < H; ++y) {
        const uint8_t* src = B->GetScanLine(y);
        uint8_t* dst = rows.data() + rowLen * size_t(y);
        for (size_t i = 0; i < rowLen; ++i)
            dst[i] = Bilevel ? src[i] : src[i - i % 3 + 2 - i % 3];
    }
    for (auto _ : St) {
        kxbenchtiff::TMem m;
        TIFF* t = kxbenchtiff::Open(m, "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, Bilevel ? 1 : 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, Bilevel ? 1 : 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, Bilevel ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, Bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, H);
        if (TIFFWriteEncodedStrip(t, 0, rows.data(), tmsize_t(rows.size())) < 0)
            St.SkipWithError("libtiff write failed");
        TIFFClose(t);
        benchmark::DoNotOptimize(m.Bytes.data());
    }
}

void PdfG4Plain(benchmark::State& St, int W, int H) { LibtiffPage(St, PageImage(W, H, true), true); }
void PdfG4Ours(benchmark::State& St, int W, int H) { PdfPage(St, PageImage(W, H, true), ioPDF_G4FAX); }
void PdfLzwPlain(benchmark::State& St, int W, int H) { LibtiffPage(St, PageImage(W, H, false), false); }
void PdfLzwOurs(benchmark::State& St, int W, int H) { PdfPage(St, PageImage(W, H, false), ioPDF_LZW); }

// ---- a PostScript colour run-length page, transcribed plainly ----

// Writes Text and CR LF.
void PlainLine(TStream* S, const std::string& Text)
{
    S->WriteBuffer(Text.data(), int64_t(Text.size()));
    S->WriteBuffer("\r\n", 2);
}

void PlainRunLength(const uint8_t* Src, int Len, std::vector<uint8_t>& Dst)
{
    int j = 0;
    while (j < Len) {
        int k = j + 1;
        while (k < Len && Src[k] == Src[j] && k - j < 128)
            ++k;
        if (k - j >= 2) {
            Dst.push_back(uint8_t(257 - (k - j)));
            Dst.push_back(Src[j]);
            j = k;
            continue;
        }
        k = j + 1;
        while (k < Len && Src[k] != Src[k - 1] && k - j < 128)
            ++k;
        Dst.push_back(uint8_t(k - j - 1));
        for (int i = j; i < k; ++i)
            Dst.push_back(Src[i]);
        j = k;
    }
    Dst.push_back(128);
}

// ASCII85 of Bytes appended to Text a character at a time; the digits counted.
void PlainAscii85(const std::vector<uint8_t>& Bytes, std::string& Text, int64_t& Digits)
{
    int line = 0;
    for (size_t i = 0; i < Bytes.size(); i += 4) {
        const size_t n = std::min<size_t>(4, Bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k)
            v = v << 8 | (k < n ? Bytes[i + k] : 0);
        if (n == 4 && v == 0) {
            Text += 'z';
            ++Digits;
            ++line;
        } else {
            char d[5];
            for (int k = 4; k >= 0; --k) {
                d[k] = char(v % 85 + 33);
                v /= 85;
            }
            for (size_t k = 0; k < n + 1; ++k) {
                Text += d[k];
                ++Digits;
                ++line;
            }
        }
        if (line >= 75) {
            Text += "\r\n";
            line = 0;
        }
    }
    Text += "~>\r\n";
}

void PsPlain(benchmark::State& St, int W, int H)
{
    TKXBitmap* B = PageImage(W, H, false);
    for (auto _ : St) {
        TMemoryStream m;
        std::string data;
        int64_t digits = 0;
        std::vector<uint8_t> channel(static_cast<size_t>(W));
        std::vector<uint8_t> rle;
        for (int y = 0; y < H; ++y) {
            const uint8_t* row = B->GetScanLine(y);
            for (int c = 2; c >= 0; --c) {
                for (int x = 0; x < W; ++x)
                    channel[size_t(x)] = row[3 * x + c];
                rle.clear();
                PlainRunLength(channel.data(), W, rle);
                PlainAscii85(rle, data, digits);
            }
        }
        const std::string w = std::to_string(W);
        for (const std::string& l :
             {std::string("%%Page: 1 1"), "0 " + std::to_string(H) + " translate", w + " -" + std::to_string(H) + " scale",
              w + " " + std::to_string(H) + " 8", "[ " + w + " 0 0 " + std::to_string(H) + " 0 0 ]",
              "%%BeginData:      " + std::to_string(digits) + " ASCII Bytes", std::string("colorimage")})
            PlainLine(&m, l);
        m.WriteBuffer(data.data(), int64_t(data.size()));
        PlainLine(&m, "%%EndData");
        PlainLine(&m, "showpage");
        benchmark::DoNotOptimize(m.Memory());
    }
}

void PsOurs(benchmark::State& St, int W, int H)
{
    TKXBitmap* B = PageImage(W, H, false);
    TIOParamsVals params;
    params.PS_COMPRESSION = ioPS_RLE;
    params.PS_PAPERWIDTH = W;
    params.PS_PAPERHEIGHT = H;
    for (auto _ : St) {
        TMemoryStream m;
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        Bmpfilt::KXPostScriptSaveOneStep(&m, B, params, progress);
        if (aborting)
            St.SkipWithError("page write failed");
        benchmark::DoNotOptimize(m.Memory());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;  // frames in memory
    const std::vector<std::pair<int, int>> sizes = KXBenchSizes(argc, argv, {{KXBenchSize(640, 64), KXBenchSize(480, 48)}});
    return KXRunPairs(argc, argv, sizes,
                      {{"Dcx100Frames", "100 one-page DCX saves", &DcxPlain, &DcxOurs},
                       {"PdfG4Page", "libtiff Group 4", &PdfG4Plain, &PdfG4Ours},
                       {"PdfLzwPage", "libtiff LZW", &PdfLzwPlain, &PdfLzwOurs},
                       {"PsRlePage", "plain transcription", &PsPlain, &PsOurs}});
}
