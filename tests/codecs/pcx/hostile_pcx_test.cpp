#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "codecs/ioparams.h"
#include "codecs/pcx/pcx.h"
#include "core/bitmap.h"
#include "platform/stream.h"
#include "tests/codecs/codec_support.h"
#include "tests/codecs/pcx/pcx_support.h"
#include "test_support.h"

using namespace kxpcxtest;

namespace {

std::string Written(int Bits, int Samples, int W, int H)
{
    TKXBitmap src;
    FillPicture(src, W, H);
    TIOParamsVals p;
    p.BITSPERSAMPLE = Bits;
    p.SAMPLESPERPIXEL = Samples;
    p.PCX_COMPRESSION = ioPCX_RLE;
    TMemoryStream m;
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    Pcxfilter::WritePcxStream(&m, &src, p, pr);
    return kxcodectest::StreamBytes(m);
}

std::string Planar16(int W, int H)
{
    TPcxLayout l;
    l.Bits = 1;
    l.Planes = 4;
    l.Xmax = W - 1;
    l.Ymax = H - 1;
    l.BytesPerLine = ((W + 7) / 8 + 1) & ~1;
    for (int i = 0; i < H * 4; ++i)
        l.Data += RunsOfOne(std::string(size_t(l.BytesPerLine), char(0x5A + i)));
    return MakePcx(l);
}

}  // namespace

// Every prefix of a file reads without touching memory outside its buffers, and a file
// cut inside its pixels is flagged.
TEST(HostilePcx, EveryPrefix)
{
    // The files and the bytes after their rows (the 256-colour trailer): a prefix that
    // cuts the rows is flagged; one that cuts only the trailer reads its palette from
    // the end of what is there.
    const std::pair<std::string, size_t> files[] = {
        {Written(8, 1, 19, 7), 769}, {Written(8, 3, 19, 7), 0}, {Planar16(19, 7), 0}};
    for (const auto& [file, trailer] : files) {
        for (size_t n = 0; n < file.size(); ++n) {
            auto r = ReadPcxBytes(file.substr(0, n));
            if (n < file.size() - trailer) {
                EXPECT_TRUE(r->Aborting) << n;
            }
        }
        EXPECT_FALSE(ReadPcxBytes(file)->Aborting);
    }
    // A length beyond the stream counts to its end.
    const std::string f = Written(8, 3, 19, 7);
    auto r = ReadPcxBytes(f, false, int64_t(f.size()) * 100);
    EXPECT_FALSE(r->Aborting);
    // A stream that cannot tell its size, given a huge length: only the bytes that arrive
    // are held, and the rows they do not reach are flagged.
    TPcxLayout l;
    l.Encoding = 0;
    l.Planes = 3;
    l.Xmax = 999;
    l.Ymax = 999;
    l.BytesPerLine = 1000;
    l.Data = std::string(5000, '\x21');
    kxtest::TPipeStream pipe(MakePcx(l));
    TKXBitmap b;
    TIOParamsVals p;
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    Pcxfilter::ReadPcxStream(&pipe, &b, p, int64_t(1) << 40, pr, false);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(b.GetWidth(), 1000);
}

TEST(HostilePcx, HeaderValuesRefusedBeforeAllocating)
{
    struct Case {
        const char* name;
        int xmin, xmax, ymax, bpl, bits, planes;
        size_t pad;
    } cases[] = {
        {"bytes per line 0", 0, 9, 9, 0, 8, 3, 400},
        {"bytes per line 1", 0, 9, 9, 1, 8, 3, 400},
        {"Xmax < Xmin", 10, 9, 9, 10, 8, 3, 400},
        {"65535 x 65535 in 300 bytes", 0, 65534, 65534, 65534, 8, 3, 172},
        {"65535 x 65535 at 1 bit", 0, 65534, 65534, 8192, 1, 1, 172},
        {"256 colours without room for the palette", 0, 1, 0, 2, 8, 1, 20},
    };
    for (const Case& c : cases) {
        TPcxLayout l;
        l.Xmin = c.xmin;
        l.Xmax = c.xmax;
        l.Ymax = c.ymax;
        l.BytesPerLine = c.bpl;
        l.Bits = c.bits;
        l.Planes = c.planes;
        l.Data = std::string(c.pad, '\xC1');
        auto r = ReadPcxBytes(MakePcx(l));
        EXPECT_TRUE(r->Aborting) << c.name;
        EXPECT_TRUE(r->Bitmap.IsEmpty()) << c.name;
    }
}

TEST(HostileDcx, TablesAndPrefixes)
{
    TKXBitmap a;
    FillPicture(a, 7, 3);
    TIOParamsVals p;
    p.BITSPERSAMPLE = 8;
    p.SAMPLESPERPIXEL = 3;
    p.PCX_COMPRESSION = ioPCX_RLE;
    std::vector<std::string> pages(3, Written(8, 3, 7, 3));
    const std::string dcx = MakeDcx(pages);
    for (size_t n = 0; n < dcx.size(); ++n) {
        const std::string cut = dcx.substr(0, n);
        kxtest::TBytesStream s(cut);
        Pcxfilter::KXDCXTryStream(&s);
        Pcxfilter::KXDCXCountStream(&s);
        for (int i = 0; i < 3; ++i)
            ReadDcxBytes(cut, i);
        if (n < 8) {
            EXPECT_FALSE(Pcxfilter::KXDCXTryStream(&s)) << n;
        }
        EXPECT_TRUE(ReadDcxBytes(cut, 2)->Aborting) << n;
        kxtest::TBytesStream d(cut);
        Pcxfilter::KXDCXDeleteStream(&d, 1);
        std::atomic<bool> aborting{false};
        TProgressRec pr;
        pr.Aborting = &aborting;
        kxtest::TBytesStream ins(cut);
        Pcxfilter::KXDCXInsertStream(&ins, &a, p, pr);
    }
    // Tables: empty, 1,025 entries, past the end, inside the table.
    std::string empty = MakeDcx({});
    EXPECT_TRUE(ReadDcxBytes(empty, 0)->Aborting);
    std::string big;
    Put32(big, 987654321u);
    for (int i = 0; i < 1025; ++i)
        Put32(big, 4 + 4 * 1026);
    Put32(big, 0);
    big += pages[0];
    kxtest::TBytesStream bs(big);
    EXPECT_FALSE(Pcxfilter::KXDCXTryStream(&bs));
    EXPECT_EQ(Pcxfilter::KXDCXCountStream(&bs), 1024);
    EXPECT_TRUE(ReadDcxBytes(big, 0)->Aborting);
    std::string past = dcx;
    past[8] = char(0xFF);
    past[9] = char(0xFF);
    kxtest::TBytesStream ps(past);
    EXPECT_FALSE(Pcxfilter::KXDCXTryStream(&ps));
    EXPECT_TRUE(ReadDcxBytes(past, 1)->Aborting);
    std::string inside = dcx;
    inside[4] = char(6);
    inside[5] = inside[6] = inside[7] = 0;
    EXPECT_TRUE(ReadDcxBytes(inside, 0)->Aborting);
    EXPECT_FALSE(ReadDcxBytes(inside, 1)->Aborting);
}
