// PCX and DCX through the I/O component and the multi-image component: loads and saves by
// name and by stream, the stream headers, detection, parameter reads, the DCX page edits
// and the frame count; DCX animations checked by Pillow and ImageMagick.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/formats.h"
#include "codecs/pcx/pcx.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "test_support.h"
#include "tests/codecs/codec_support.h"
#include "tests/codecs/pcx/pcx_support.h"
#include "view/kestrixmview.h"

using kxtest::TempDir;

namespace {

std::unique_ptr<TKXBitmap> Frame(int i, int W, int H)
{
    auto b = std::make_unique<TKXBitmap>(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            b->SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 3 + i), uint8_t(y * 5 + i * 7), uint8_t((x ^ y) + i * 11)});
    return b;
}

void Fill(TKestrixMView& V, int Count, int W, int H)
{
    for (int i = 0; i < Count; ++i) {
        const int k = V.AppendImage();
        V.SetKXBitmapEx(k, Frame(i, W, H).get());
    }
}

bool SamePixels(TKXBitmap& A, TKXBitmap& B)
{
    return kxpcxtest::RgbBytes(A) == kxpcxtest::RgbBytes(B);
}

// A stream that counts the bytes moved through it.
class TCountingStream : public TMemoryStream {
public:
    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t n = TMemoryStream::Read(Buffer, Count);
        Moved += n;
        return n;
    }
    int64_t Write(const void* Buffer, int64_t Count) override
    {
        const int64_t n = TMemoryStream::Write(Buffer, Count);
        Moved += n;
        return n;
    }
    int64_t Moved = 0;
};

std::string PcxTool()
{
    return std::string(kxtest::kPython) + " " + kxtest::BesideSource(__FILE__, "../codecs/pcx/pcx_tool.py");
}

}  // namespace

TEST(KestrixIOPCX, FileAndStreamWithHeaders)
{
    TempDir d;
    auto src = Frame(3, 37, 23);
    TKXBitmap image;
    image.Assign(src.get());
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.SaveToFile(d.file("x.pcx"));
    ASSERT_FALSE(io.Aborting);
    TKXBitmap back;
    TKestrixIO in;
    in.SetAttachedKXBitmap(&back);
    in.LoadFromFile(d.file("x.pcx"));
    ASSERT_FALSE(in.Aborting);
    EXPECT_TRUE(SamePixels(back, *src));
    EXPECT_EQ(in.GetParams()->FILETYPE, ioPCX);
    EXPECT_EQ(Kestrixio::FindFileFormat(d.file("x.pcx"), true), ioPCX);
    EXPECT_EQ(Kestrixio::KXGetFileFramesCount(d.file("x.pcx")), 1);

    // The parameters alone: the image keeps its pixels.
    TKXBitmap keep(3, 2, kx24RGB);
    TKestrixIO params;
    params.SetAttachedKXBitmap(&keep);
    params.ParamsFromFile(d.file("x.pcx"));
    EXPECT_EQ(params.GetParams()->FILETYPE, ioPCX);
    EXPECT_EQ(params.GetParams()->WIDTH, 37);
    EXPECT_EQ(params.GetParams()->HEIGHT, 23);
    EXPECT_EQ(params.GetParams()->PCX_VERSION, 5);
    EXPECT_EQ(keep.GetWidth(), 3);

    // Two images behind "PCX2" headers in one stream, then one behind the older 4-byte
    // header that runs to the end.
    TMemoryStream s;
    io.SetStreamHeaders(true);
    io.SaveToStreamPCX(&s);
    const int64_t first = s.GetPosition();
    TKXBitmap other;
    other.Assign(Frame(9, 5, 4).get());
    io.SetAttachedKXBitmap(&other);
    io.SaveToStreamPCX(&s);
    ASSERT_FALSE(io.Aborting);
    const std::string bytes = kxcodectest::StreamBytes(s);
    EXPECT_EQ(bytes.substr(0, 8), std::string("PCX2\0\0\0\0", 8));
    s.SetPosition(0);
    EXPECT_EQ(Kestrixio::FindStreamFormat(&s), ioPCX);
    in.SetStreamHeaders(true);
    in.LoadFromStreamPCX(&s);
    EXPECT_FALSE(in.Aborting);
    EXPECT_EQ(s.GetPosition(), first);
    EXPECT_TRUE(SamePixels(back, *src));
    in.LoadFromStreamPCX(&s);
    EXPECT_FALSE(in.Aborting);
    EXPECT_EQ(back.GetWidth(), 5);
    std::string old = std::string("PCX\0", 4) + bytes.substr(12, size_t(first - 12));
    kxtest::TBytesStream o(old);
    in.LoadFromStreamPCX(&o);
    EXPECT_FALSE(in.Aborting);
    EXPECT_TRUE(SamePixels(back, *src));
    // A missing tag is refused.
    kxtest::TBytesStream none(bytes.substr(12));
    in.LoadFromStreamPCX(&none);
    EXPECT_TRUE(in.Aborting);
    EXPECT_EQ(none.GetPosition(), 12);
}

TEST(KestrixIOPCX, AbortedHeaderedSaveKeepsThePlaceholder)
{
    TKXBitmap big(70000, 1, kx24RGB);  // wider than the header holds
    TKestrixIO io;
    io.SetAttachedKXBitmap(&big);
    io.SetStreamHeaders(true);
    TMemoryStream s;
    io.SaveToStreamPCX(&s);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(kxcodectest::StreamBytes(s), std::string(12, '\0'));
}

TEST(KestrixIODCX, SaveInsertDeleteAndCount)
{
    TempDir d;
    const std::string f = d.file("p.dcx");
    TKXBitmap image;
    image.Assign(Frame(1, 10, 6).get());
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.SaveToFile(f);
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(Kestrixio::EnumDCXIm(f), 1);
    EXPECT_EQ(Kestrixio::FindFileFormat(f, true), ioDCX);
    image.Assign(Frame(2, 11, 7).get());
    io.GetParams()->SetImageIndex(1);
    io.InsertToFileDCX(f);
    ASSERT_FALSE(io.Aborting);
    // Insert at 0 into 2 pages: 3 pages, the new one first.
    image.Assign(Frame(0, 12, 8).get());
    io.GetParams()->SetImageIndex(0);
    io.InsertToFileDCX(f);
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(Kestrixio::KXGetFileFramesCount(f), 3);
    const std::string three = kxtest::ReadFileBytes(f);
    EXPECT_EQ(three.substr(16, 4), std::string(4, '\0'));
    for (int i = 0; i < 3; ++i) {
        TKXBitmap page;
        TKestrixIO in;
        in.SetAttachedKXBitmap(&page);
        in.GetParams()->SetImageIndex(i);
        in.LoadFromFile(f);
        ASSERT_FALSE(in.Aborting) << i;
        const int w[] = {12, 10, 11}, h[] = {8, 6, 7};
        EXPECT_TRUE(SamePixels(page, *Frame(i, w[i], h[i]))) << i;
        EXPECT_EQ(in.GetParams()->FILETYPE, ioDCX);
    }
    // Deleting page 5 or -1 leaves the file as it was; page 1 leaves 0 and 2.
    for (int index : {5, -1}) {
        Kestrixio::DeleteDCXIm(f, index);
        EXPECT_EQ(kxtest::ReadFileBytes(f), three) << index;
    }
    Kestrixio::DeleteDCXIm(f, 1);
    EXPECT_EQ(Kestrixio::EnumDCXIm(f), 2);
    TKXBitmap page;
    TKestrixIO in;
    in.SetAttachedKXBitmap(&page);
    in.GetParams()->SetImageIndex(1);
    in.LoadFromFile(f);
    EXPECT_EQ(page.GetWidth(), 11);

    // A failing save, or an insert into another format, keeps the file as it was.
    const std::string two = kxtest::ReadFileBytes(f);
    TKXBitmap empty;
    TKestrixIO none;
    none.SetAttachedKXBitmap(&empty);
    none.SaveToFile(f);
    EXPECT_TRUE(none.Aborting);
    EXPECT_EQ(kxtest::ReadFileBytes(f), two);
    kxtest::WriteFileBytes(d.file("n.dcx"), std::string(100, 'n'));
    io.InsertToFileDCX(d.file("n.dcx"));
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(kxtest::ReadFileBytes(d.file("n.dcx")), std::string(100, 'n'));
    EXPECT_THROW(io.InsertToFileDCX(d.file("missing.dcx")), EStreamError);

    // A stream save is a one-page container of its own.
    TMemoryStream s;
    s.WriteBuffer("old bytes", 9);
    io.SaveToStreamDCX(&s);
    ASSERT_FALSE(io.Aborting);
    s.SetPosition(0);
    EXPECT_EQ(Pcxfilter::KXDCXCountStream(&s), 1);
    EXPECT_EQ(Kestrixio::FindStreamFormat(&s), ioDCX);
}

TEST(KestrixMIODCX, PagesInAndOut)
{
    // Saved again into a stream that holds a DCX: each image is inserted at its index, in
    // front of the pages already there.
    TKestrixMView V;
    Fill(V, 3, 8, 5);
    TMemoryStream s;
    V.GetKestrixMIO()->SaveToStreamDCX(&s);
    ASSERT_FALSE(V.GetKestrixMIO()->Aborting);
    s.SetPosition(0);
    V.GetKestrixMIO()->SaveToStreamDCX(&s);
    ASSERT_FALSE(V.GetKestrixMIO()->Aborting);
    s.SetPosition(0);
    EXPECT_EQ(Pcxfilter::KXDCXCountStream(&s), 6);
    TKestrixMView back;
    back.GetKestrixMIO()->LoadFromStreamDCX(&s);
    ASSERT_FALSE(back.GetKestrixMIO()->Aborting);
    ASSERT_EQ(back.GetImageCount(), 6);
    for (int i = 0; i < 6; ++i) {
        TKXBitmap a, b;
        back.CopyToKXBitmap(i, &a);
        V.CopyToKXBitmap(i % 3, &b);
        EXPECT_TRUE(SamePixels(a, b)) << i;
        EXPECT_EQ(back.GetKestrixMIO()->GetParams(i)->FILETYPE, ioDCX);
    }
    // An empty view writes nothing over an existing file.
    TempDir d;
    kxtest::WriteFileBytes(d.file("keep.dcx"), "kept");
    TKestrixMView nothing;
    nothing.GetKestrixMIO()->SaveToFile(d.file("keep.dcx"));
    EXPECT_TRUE(nothing.GetKestrixMIO()->Aborting);
    EXPECT_EQ(kxtest::ReadFileBytes(d.file("keep.dcx")), "kept");
    // An empty table loads nothing and says so; a page cut short ends the load with the
    // pages before it and the rows it holds, and says so.
    TKestrixMView none;
    kxtest::TBytesStream empty(kxpcxtest::MakeDcx({}));
    none.GetKestrixMIO()->LoadFromStreamDCX(&empty);
    EXPECT_TRUE(none.GetKestrixMIO()->Aborting);
    EXPECT_EQ(none.GetKestrixMIO()->GetLoadFailure(), "Cannot read the stream: it holds no page");
    EXPECT_EQ(none.GetImageCount(), 0);
    std::string bytes = kxcodectest::StreamBytes(s);
    bytes.resize(bytes.size() - 40);
    kxtest::TBytesStream cut(bytes);
    TKestrixMView part;
    part.GetKestrixMIO()->LoadFromStreamDCX(&cut);
    EXPECT_TRUE(part.GetKestrixMIO()->Aborting);
    EXPECT_EQ(part.GetKestrixMIO()->GetLoadFailure(), "Cannot read the stream: it is cut short");
    ASSERT_EQ(part.GetImageCount(), 6);
    TKXBitmap first, whole;
    part.CopyToKXBitmap(5, &first);
    back.CopyToKXBitmap(5, &whole);
    EXPECT_EQ(first.GetPixels_kx24RGB(0, 0), whole.GetPixels_kx24RGB(0, 0));
}

// A DCX whose last page is cut before its first row loads the pages before it, flagged as cut
// short; the page cut, which holds no row, is left out. Cut a byte later, in its first row,
// the page is kept with what it holds.
TEST(KestrixMIODCX, APageCutBeforeItsFirstRowIsLeftOut)
{
    TKestrixMView V;
    Fill(V, 2, 8, 5);
    TKXBitmap flat(8, 5, kx24RGB);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x)
            flat.SetPixels_kx24RGB(x, y, TRGB{90, 60, 30});
    V.SetKXBitmapEx(V.AppendImage(), &flat);
    TMemoryStream s;
    V.GetKestrixMIO()->SaveToStreamDCX(&s);
    ASSERT_FALSE(V.GetKestrixMIO()->Aborting);
    const std::string bytes = kxcodectest::StreamBytes(s);
    const size_t last = uint8_t(bytes[12]) | uint8_t(bytes[13]) << 8 | uint8_t(bytes[14]) << 16;
    ASSERT_GE(uint8_t(bytes[last + 128]), 0xC1);  // the page's lines start with a run
    for (const size_t data : {size_t(1), size_t(2)}) {
        SCOPED_TRACE(data);
        kxtest::TBytesStream cut(bytes.substr(0, last + 128 + data));
        TKestrixMView part;
        part.GetKestrixMIO()->LoadFromStreamDCX(&cut);
        EXPECT_TRUE(part.GetKestrixMIO()->Aborting);
        EXPECT_EQ(part.GetKestrixMIO()->GetLoadFailure(), "Cannot read the stream: it is cut short");
        ASSERT_EQ(part.GetImageCount(), data == 1 ? 2 : 3);
        for (int i = 0; i < 2; ++i) {
            TKXBitmap a, b;
            part.CopyToKXBitmap(i, &a);
            V.CopyToKXBitmap(i, &b);
            EXPECT_TRUE(SamePixels(a, b)) << i;
        }
    }
}

TEST(KestrixMIODCX, LinearSaveOfManyFrames)
{
    // 100 frames move at most 1.2 times the file's size through the stream.
    TKestrixMView V;
    Fill(V, 100, 32, 24);
    TCountingStream s;
    V.GetKestrixMIO()->SaveToStreamDCX(&s);
    ASSERT_FALSE(V.GetKestrixMIO()->Aborting);
    EXPECT_LE(double(s.Moved), 1.2 * double(s.GetSize()));
    s.SetPosition(0);
    EXPECT_EQ(Pcxfilter::KXDCXCountStream(&s), 100);
}

// 17 frames of 64 x 48 as "t.dcx": Pillow sees 17 equal frames, ImageMagick 17 pages of
// 64x48, and our loader reads them back.
TEST(KestrixMIODCXInterop, AnimationAsDCX)
{
    TempDir d;
    TKestrixMView V;
    Fill(V, 17, 64, 48);
    const std::string f = d.file("t.dcx");
    V.GetKestrixMIO()->SaveToFile(f);
    ASSERT_FALSE(V.GetKestrixMIO()->Aborting);
    std::string frames;
    ASSERT_EQ(kxtest::RunCommand(PcxTool() + " frames " + f, &frames), 0);
    EXPECT_NE(frames.find("\"n_frames\": 17"), std::string::npos) << frames;
    ASSERT_EQ(kxtest::RunCommand(PcxTool() + " decode " + f + " " + d.file("all.rgb")), 0);
    std::string want;
    for (int i = 0; i < 17; ++i)
        want += kxpcxtest::RgbBytes(*Frame(i, 64, 48));
    EXPECT_TRUE(kxtest::ReadFileBytes(d.file("all.rgb")) == want);
    std::string identify;
    ASSERT_EQ(kxtest::RunCommand("identify -format '%wx%h\\n' " + f, &identify), 0);
    std::string lines;
    for (int i = 0; i < 17; ++i)
        lines += "64x48\n";
    EXPECT_EQ(identify, lines);

    TKestrixMView back;
    back.GetKestrixMIO()->LoadFromFile(f);
    ASSERT_FALSE(back.GetKestrixMIO()->Aborting);
    ASSERT_EQ(back.GetImageCount(), 17);
    for (int i = 0; i < 17; ++i) {
        TKXBitmap a;
        back.CopyToKXBitmap(i, &a);
        EXPECT_TRUE(SamePixels(a, *Frame(i, 64, 48))) << i;
    }
}
