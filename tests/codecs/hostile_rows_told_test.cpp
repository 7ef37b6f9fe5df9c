// The rows readers tell they wrote (TProgressRec::Wrote), over every cut of a file, for the
// readers in one table: a later cut never tells fewer, none tells more than the picture's
// height, and the whole file tells them all.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codecs/bmp/bmp.h"
#include "codecs/bmp/bmp_support.h"
#include "codecs/codec_support.h"
#include "codecs/ico/ico.h"
#include "codecs/ico/ico_support.h"
#include "codecs/ioparams.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_support.h"
#include "codecs/png/png.h"
#include "codecs/png/png_support.h"
#include "codecs/pxm/pxm.h"
#include "codecs/pxm/pxm_support.h"
#include "codecs/wbmp/wbmp.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/stream.h"

using namespace kxcodectest;

namespace {

// A reader's read of Stream into Picture, telling Progress.
using TRowsReader = std::function<void(TStream& Stream, TKXBitmap& Picture, TProgressRec& Progress)>;

struct TRowsTold {
    int64_t Rows = -1;  // the rows the reader told it wrote; -1: it told none
    bool Aborted = false;
    bool Empty = true;  // no picture was made
};

TRowsTold ReadTelling(const TRowsReader& Read, const std::string& Bytes)
{
    TMemoryStream m;
    SetBytes(m, Bytes);
    std::atomic<bool> aborting{false};
    std::atomic<int64_t> rows{-1};
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.RowsWritten = &rows;
    TKXBitmap picture;
    Read(m, picture, progress);
    return {rows, aborting, picture.IsEmpty()};
}

TRowsReader PngReader()
{
    return [](TStream& S, TKXBitmap& B, TProgressRec& P) {
        Pngfilt::TPNGParams params;
        Pngfilt::ReadPNGStream(&S, &B, params, P, false);
    };
}

TRowsReader BmpReader(bool Native)
{
    return [Native](TStream& S, TKXBitmap& B, TProgressRec& P) {
        Bmpfilt::TBMPParams params;
        params.IsNativePixelFormat = Native;
        std::unique_ptr<TKXMask> mask;
        Bmpfilt::BMPReadStream(&S, &B, 0, params, P, false, false, mask, false);
    };
}

TRowsReader IcoReader(int Index)
{
    return [Index](TStream& S, TKXBitmap& B, TProgressRec& P) {
        TIOParamsVals params;
        params.ICO_IMAGEINDEX = Index;
        std::unique_ptr<TKXMask> mask;
        Bmpfilt::ICOReadStream(&S, &B, params, false, P, mask, false);
    };
}

TRowsReader PxmReader(bool Wbmp)
{
    return [Wbmp](TStream& S, TKXBitmap& B, TProgressRec& P) {
        TIOParamsVals params;
        params.ISNATIVEPIXELFORMAT = true;
        if (Wbmp)
            Bmpfilt::WBMPReadStream(&S, &B, params, P, false);
        else
            Bmpfilt::PXMReadStream(&S, &B, params, P, false);
    };
}

TRowsReader JpegReader()
{
    return [](TStream& S, TKXBitmap& B, TProgressRec& P) {
        TIOParamsVals params;
        Jpegfilt::ReadJPegStream(&S, nullptr, &B, params, P, false, false, true, false, true);
    };
}

}  // namespace

// Every cut of each file, from none of its bytes to all but its last: the rows told never
// fall as the cut moves later (a bottom-up file counts from the first row it stores, an
// interlaced one the rows its passes reached) and never pass the height; they are told
// exactly where a picture was made, and a read that is not flagged (a JPEG whose scan the
// library completes, an icon cut after the image read, a text PXM cut inside its last
// number) told them all.
TEST(HostileRowsTold, NeverFallAsTheCutMovesLaterNorPassTheHeight)
{
    struct TCase {
        std::string Reader;
        std::string File;
        int64_t Height;
        TRowsReader Read;
        // A progressive JPEG cut inside the tables between two scans keeps nothing: libjpeg
        // gives up on a marker segment cut short, where a cut before the segment kept the
        // picture of the scans before it. Its rows are only held to the height.
        bool MayFall = false;
    };
    std::vector<TCase> cases = {
        {"PNG, rows in order", ValidPng(false, true), 17, PngReader()},
        {"PNG, interlaced", ValidPng(true, true), 17, PngReader()},
        {"PBM", WrittenPxm(1, 1, false), 4, PxmReader(false)},
        {"PGM", WrittenPxm(8, 1, false), 4, PxmReader(false)},
        {"PPM, 16 bits", WrittenPxm(16, 3, false), 4, PxmReader(false)},
        {"PPM", WrittenPxm(8, 3, false), 4, PxmReader(false)},
        {"PPM as text", "P3 2 2 1000\n1 2 3 4 5 6 7 8 9 10 11 999\n", 2, PxmReader(false)},
        {"PBM as text", "P1 3 2\n0 1 0\n1 1 0\n", 2, PxmReader(false)},
        {"WBMP", WrittenPxm(1, 1, true), 4, PxmReader(true)},
        {"JPEG, baseline", jpegtest::CjpegFile("-quality 80"), 40, JpegReader()},
        {"JPEG, progressive", jpegtest::CjpegFile("-progressive -sample 1x1"), 40, JpegReader(), true},
    };
    // An icon file of a 32 x 32 image of 16 colours and an 8 x 8 one of 32 bits, each read.
    TIconEntry small;
    small.Bits = 32;
    small.ColorCount = 0;
    small.Width = small.Height = 8;
    const std::string icon = MakeIcon({TIconEntry(), small});
    cases.push_back({"ICO, its first image", icon, 32, IcoReader(0)});
    cases.push_back({"ICO, its second image", icon, 8, IcoReader(1)});
    // Bitmaps of every depth and compression, bottom-up, as stored and as 24-bit pictures.
    const std::vector<std::string> bitmaps = ValidBmpFiles();
    for (size_t k = 0; k < bitmaps.size(); ++k)
        for (const bool native : {false, true})
            cases.push_back({"BMP " + std::to_string(k) + (native ? ", as stored" : ", as 24 bits"), bitmaps[k], 5,
                             BmpReader(native)});

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Reader);
        const TRowsTold whole = ReadTelling(c.Read, c.File);
        EXPECT_FALSE(whole.Aborted);
        EXPECT_EQ(whole.Rows, c.Height);
        int64_t before = -1;
        for (size_t n = 0; n < c.File.size(); ++n) {
            const TRowsTold o = ReadTelling(c.Read, c.File.substr(0, n));
            EXPECT_EQ(o.Rows == -1, o.Empty) << "cut at " << n;
            if (!c.MayFall) {
                EXPECT_GE(o.Rows, before) << "cut at " << n;
            }
            EXPECT_LE(o.Rows, c.Height) << "cut at " << n;
            if (!o.Aborted) {
                EXPECT_EQ(o.Rows, c.Height) << "cut at " << n;
            }
            before = o.Rows;
        }
    }
}
