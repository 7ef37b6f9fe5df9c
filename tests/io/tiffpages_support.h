// The multi-image component's TIFF loads beside the reader's own page reads: what a load
// put into a thumbnail view, and what the reader gives reading each page on its own, as
// the component once asked it, page by page from the first.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/codecimage.h"
#include "codecs/ioparams.h"
#include "codecs/tiff/tiff.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"
#include "view/kestrixmview.h"

namespace kxtiffpages {

// A memory stream that counts what is read from it.
class TCountingStream : public TMemoryStream {
public:
    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t n = TMemoryStream::Read(Buffer, Count);
        ++Reads;
        BytesRead += n > 0 ? n : 0;
        return n;
    }
    int64_t Reads = 0;
    int64_t BytesRead = 0;
};

struct TPage {
    TKXBitmap Bitmap;  // with its alpha channel
    TIOParamsVals Params;
};

struct TPages {
    std::vector<std::unique_ptr<TPage>> Pages;
    bool Aborted = false;
};

// Loads the TIFF that starts At bytes into Bytes (its offsets from the start) into the
// thumbnail view V, emptied first: the images and records it got. Counts what was read
// into Counted.
inline TPages LoadedPages(TKestrixMView& V, const std::string& Bytes, int64_t At = 0,
                          TCountingStream* Counted = nullptr)
{
    TCountingStream own;
    TCountingStream& s = Counted ? *Counted : own;
    s.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    s.SetPosition(At);
    s.Reads = s.BytesRead = 0;
    V.Clear();
    TKestrixMIO* mio = V.GetKestrixMIO();
    mio->LoadFromStreamTIFF(&s);
    TPages r;
    r.Aborted = mio->Aborting;
    EXPECT_EQ(mio->GetParamsCount(), V.GetImageCount());
    for (int k = 0; k < V.GetImageCount(); ++k) {
        auto p = std::make_unique<TPage>();
        V.CopyToKXBitmap(k, &p->Bitmap);
        p->Params.Assign(mio->GetParams(k));
        r.Pages.push_back(std::move(p));
    }
    return r;
}

// The same pages as the reader gives them each on its own, page n found by walking the
// chain from the first, up to the first page it flags (kept when it holds a row it says it
// wrote) or that holds no picture. After the last page the reader is asked for the next: the load is
// flagged when it says that page lies past the file's end (a file cut short).
inline TPages PagesOneByOne(const std::string& Bytes, int64_t At = 0)
{
    TPages r;
    for (int i = 0;; ++i) {
        auto p = std::make_unique<TPage>();
        TMemoryStream s;
        s.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
        s.SetPosition(At);
        std::atomic<bool> aborting{false};
        std::atomic<int64_t> rows{-1};
        TProgressRec progress;
        progress.Aborting = &aborting;
        progress.RowsWritten = &rows;
        std::string why;
        progress.OnRefuse = [&](const std::string& Why) { why = Why; };
        std::unique_ptr<TKXMask> mask;
        int pages = 0;
        p->Params.SetImageIndex(i);
        Tiffilt::TIFFReadStream(&p->Bitmap, &s, pages, &p->Params, progress, false, mask, false, false, false);
        r.Aborted = aborting;
        const bool past = i > 0 && i == int(r.Pages.size()) && pages == i;  // asked for the page after the last
        if (past)
            r.Aborted = why == Kestrixio::kxCutShort;
        if (past || pages < 1 || p->Bitmap.GetWidth() < 1 || p->Bitmap.GetHeight() < 1 || (aborting && rows == 0))
            return r;
        if (mask && !mask->Full)
            p->Bitmap.GetAlphaChannel()->CopyFromTKXMask(mask.get());
        r.Pages.push_back(std::move(p));
        if (aborting)
            return r;
    }
}

inline std::string Rows(TKXBitmap& B)
{
    std::string s;
    const size_t row = (size_t(B.GetWidth()) * size_t(B.GetBitCount()) + 7) / 8;
    for (int y = 0; y < B.GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(B.GetScanLine(y)), row);
    return s;
}

// Each page of the load as the reader gives it: pixels, alpha and the record's fields.
inline void ExpectSamePages(TPages& Loaded, TPages& Expected)
{
    EXPECT_EQ(Loaded.Aborted, Expected.Aborted);
    ASSERT_EQ(Loaded.Pages.size(), Expected.Pages.size());
    for (size_t i = 0; i < Loaded.Pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        TPage& a = *Loaded.Pages[i];
        TPage& b = *Expected.Pages[i];
        ASSERT_EQ(a.Bitmap.GetPixelFormat(), b.Bitmap.GetPixelFormat());
        ASSERT_EQ(a.Bitmap.GetWidth(), b.Bitmap.GetWidth());
        ASSERT_EQ(a.Bitmap.GetHeight(), b.Bitmap.GetHeight());
        EXPECT_EQ(Rows(a.Bitmap), Rows(b.Bitmap));
        ASSERT_EQ(a.Bitmap.GetHasAlphaChannel(), b.Bitmap.GetHasAlphaChannel());
        if (a.Bitmap.GetHasAlphaChannel()) {
            EXPECT_EQ(Rows(*a.Bitmap.GetAlphaChannel()), Rows(*b.Bitmap.GetAlphaChannel()));
        }
        EXPECT_EQ(a.Params.IMAGECOUNT, b.Params.IMAGECOUNT);
        EXPECT_EQ(a.Params.TIFF_IMAGECOUNT, b.Params.TIFF_IMAGECOUNT);
        EXPECT_EQ(a.Params.TIFF_IMAGEINDEX, int(i));
        EXPECT_EQ(a.Params.WIDTH, b.Params.WIDTH);
        EXPECT_EQ(a.Params.HEIGHT, b.Params.HEIGHT);
        EXPECT_EQ(a.Params.BITSPERSAMPLE, b.Params.BITSPERSAMPLE);
        EXPECT_EQ(a.Params.SAMPLESPERPIXEL, b.Params.SAMPLESPERPIXEL);
        EXPECT_EQ(a.Params.TIFF_COMPRESSION, b.Params.TIFF_COMPRESSION);
        EXPECT_EQ(a.Params.TIFF_PAGENAME, b.Params.TIFF_PAGENAME);
        EXPECT_EQ(a.Params.TIFF_PAGENUMBER, b.Params.TIFF_PAGENUMBER);
        EXPECT_EQ(a.Params.TIFF_DOCUMENTNAME, b.Params.TIFF_DOCUMENTNAME);
        EXPECT_EQ(a.Params.EXIF_HASEXIF, b.Params.EXIF_HASEXIF);
    }
}

}  // namespace kxtiffpages
