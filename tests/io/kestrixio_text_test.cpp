// Text export (Pascal, hexadecimal, base64, ASCII art), the lossless JPEG transforms on
// files and the JPEG quality estimate, checked against fpc, base64, jpegtran and cjpeg.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/textexport.h"
#include "platform/canvas.h"
#include "platform/stream.h"
#include "test_support.h"

namespace {

void FillPattern(TKXBitmap& B, int W, int H)
{
    B.Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            B.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 4), uint8_t(y * 5), uint8_t((x ^ y) * 3)});
}

std::string SavedBytes(TKestrixIO& IO, int Format)
{
    TMemoryStream s;
    IO.SaveToStream(&s, Format);
    return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
}

std::vector<std::string> Files(const std::string& Dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(SaveToText, PascalFormatterLineBreaks)
{
    std::vector<uint8_t> b(19);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(0xA0 + i);
    const std::string head = "const\r\n  x_Size = %;\r\n  x : array [0..x_Size-1] of byte = (\r\n";
    auto expect = [&](int n, const std::string& body) {
        std::string h = head;
        h.replace(h.find('%'), 1, std::to_string(n));
        EXPECT_EQ(Kestrixio::KXBytesAsPascal("x", b.data(), n), h + body) << n;
    };
    expect(1, "    $A0);\r\n");
    expect(3, "    $A0,$A1,$A2);\r\n");
    std::string l17;
    for (int i = 0; i < 17; ++i)
        l17 += "$" + std::string{"0123456789ABCDEF"[(0xA0 + i) >> 4], "0123456789ABCDEF"[(0xA0 + i) & 15]} + ",";
    expect(18, "    " + l17 + "$B1);\r\n");
    expect(19, "    " + l17 + "$B1,\r\n    $B2);\r\n");
    EXPECT_EQ(Kestrixio::KXBytesAsHex(b.data(), 3), "\\\\ Size=3\r\n0xA0,0xA1,0xA2\r\n");
    EXPECT_EQ(Kestrixio::KXAsciiArtChar(0), 'W');
    EXPECT_EQ(Kestrixio::KXAsciiArtChar(255), ' ');
    EXPECT_EQ(Kestrixio::KXAsciiArtChar(100000), ' ');
    EXPECT_EQ(Kestrixio::KXAsciiArtChar(-7), 'W');
}

// The Pascal text of a PNG, compiled by fpc into a program that writes the array, gives
// back the bytes SaveToStream writes; base64 -d gives them too.
TEST(SaveToTextInterop, PascalAndBase64GiveTheStreamBack)
{
    kxtest::TempDir dir;
    TKestrixIO io;
    FillPattern(*io.GetKXBitmap(), 30, 20);
    const std::string png = SavedBytes(io, ioPNG);
    std::filesystem::create_directory(dir.file("out.d"));
    io.SaveToText(dir.file("out.d/logo.png"), ioPNG, kxtfPascal);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(io.GetParams()->FILENAME, dir.file("out.d/logo.png"));
    const std::string text = kxtest::ReadFileBytes(dir.file("out.d/logo.png"));
    EXPECT_NE(text.find("  logo_png_Size = " + std::to_string(png.size()) + ";\r\n"), std::string::npos);
    kxtest::WriteFileBytes(dir.file("dump.pas"),
                           "program dump;\n{$I out.d/logo.png}\nvar f: file;\nbegin\n  Assign(f, 'dump.bin');\n"
                           "  Rewrite(f, 1);\n  BlockWrite(f, logo_png, logo_png_Size);\n  Close(f);\nend.\n");
    ASSERT_EQ(kxtest::RunCommand("cd " + dir.path() + " && fpc -v0 dump.pas >/dev/null 2>&1 && ./dump"), 0);
    EXPECT_EQ(kxtest::ReadFileBytes(dir.file("dump.bin")), png);

    io.SaveToText(dir.file("logo.b64"), ioPNG, kxtfBase64);
    const std::string b64 = kxtest::ReadFileBytes(dir.file("logo.b64"));
    EXPECT_EQ(b64.find("\r\n"), 76u);
    ASSERT_EQ(kxtest::RunCommand("base64 -d -i " + dir.file("logo.b64") + " > " + dir.file("logo.bin")), 0);
    EXPECT_EQ(kxtest::ReadFileBytes(dir.file("logo.bin")), png);

    // Identifiers are Pascal identifiers whatever the name.
    io.SaveToText(dir.file("9 a-b.c.d"), ioPNG, kxtfPascal);
    EXPECT_NE(kxtest::ReadFileBytes(dir.file("9 a-b.c.d")).find("  _9_a_b_c_d : array"), std::string::npos);
}

TEST(SaveToTextInterop, AsciiArtMatchesAGreyTranscription)
{
    kxtest::TempDir dir;
    TKestrixIO io;
    TKXBitmap* b = io.GetKXBitmap();
    b->Allocate(64, 3, kx24RGB);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 64; ++x)
            b->SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 4 + y * 20), uint8_t(x * 4), uint8_t(255 - x * 4)});
    io.SaveToText(dir.file("art.txt"), 0, kxtfASCIIArt);
    const std::string py =
        "rows=[]\n"
        "for y in range(3):\n"
        "  s=''\n"
        "  for x in range(64):\n"
        "    r,g,b=255-x*4,x*4,(x*4+y*20)%256\n"
        "    gr=(r*21+g*71+b*8)//100\n"
        "    s+='W@#*+:., '[min(int(gr/255*9),8)]\n"
        "  rows.append(s+'\\r\\n')\n"
        "open('" + dir.file("ref.txt") + "','w',newline='').write(''.join(rows))\n";
    kxtest::WriteFileBytes(dir.file("art.py"), py);
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("art.py")), 0);
    EXPECT_EQ(kxtest::ReadFileBytes(dir.file("art.txt")), kxtest::ReadFileBytes(dir.file("ref.txt")));
}

// A failed export writes nothing: an existing file keeps its content.
TEST(SaveToText, FailedExportKeepsTheFile)
{
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("keep.txt"), "old");
    TKestrixIO io;
    io.GetKXBitmap()->Allocate(4, 4, kx1g);
    io.SaveToText(dir.file("keep.txt"), 0, kxtfASCIIArt);
    EXPECT_TRUE(io.Aborting);
    io.GetKXBitmap()->Allocate(0, 0, kx24RGB);
    io.SaveToText(dir.file("keep.txt"), ioJPEG, kxtfHEX);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(kxtest::ReadFileBytes(dir.file("keep.txt")), "old");
    EXPECT_EQ(Files(dir.path()), std::vector<std::string>{"keep.txt"});
}

TEST(JpegServicesInterop, TransformsAndQuality)
{
    kxtest::TempDir dir;
    TKestrixIO io;
    FillPattern(*io.GetKXBitmap(), 64, 48);
    io.SaveToFilePXM(dir.file("p.ppm"));
    for (int q : {25, 75, 100}) {
        const std::string f = dir.file("q" + std::to_string(q) + ".jpg");
        ASSERT_EQ(kxtest::RunCommand("cjpeg -quality " + std::to_string(q) + " -outfile " + f + " " + dir.file("p.ppm")),
                  0);
        EXPECT_EQ(Kestrixio::KXCalcJpegFileQuality(f), q);
    }
    TMemoryStream none;
    none.WriteBuffer("\xFF\xD8\xFF\xD9", 4);
    none.SetPosition(0);
    EXPECT_EQ(Kestrixio::KXCalcJpegStreamQuality(&none), 0);

    const std::string src = dir.file("q75.jpg");
    ASSERT_TRUE(Kestrixio::JpegLosslessTransform(src, dir.file("ours.jpg"), Jpegfilt::jtRotate90, false,
                                                 Jpegfilt::jcCopyAll, TRect{}));
    ASSERT_EQ(kxtest::RunCommand("jpegtran -rotate 90 -outfile " + dir.file("theirs.jpg") + " " + src), 0);
    ASSERT_EQ(kxtest::RunCommand("djpeg -outfile " + dir.file("ours.ppm") + " " + dir.file("ours.jpg") +
                                 " && djpeg -outfile " + dir.file("theirs.ppm") + " " + dir.file("theirs.jpg")),
              0);
    EXPECT_EQ(kxtest::ReadFileBytes(dir.file("ours.ppm")), kxtest::ReadFileBytes(dir.file("theirs.ppm")));
}

TEST(JpegServicesInterop, InPlaceTransformGoesThroughTheSafeWriterAndKeepsTheMode)
{
    kxtest::TempDir dir;
    TKestrixIO io;
    FillPattern(*io.GetKXBitmap(), 64, 48);
    io.SaveToFilePXM(dir.file("p.ppm"));
    const std::string a = dir.file("a.jpg");
    ASSERT_EQ(kxtest::RunCommand("cjpeg -outfile " + a + " " + dir.file("p.ppm")), 0);
    ASSERT_EQ(::chmod(a.c_str(), 0640), 0);
    kxtest::WriteFileBytes(dir.file("a.jpg0"), "someone else's");
    const std::string before = kxtest::ReadFileBytes(a);
    ASSERT_TRUE(Kestrixio::JpegLosslessTransform2(a, Jpegfilt::jtRotate180, false, Jpegfilt::jcCopyAll, TRect{}));
    EXPECT_NE(kxtest::ReadFileBytes(a), before);
    EXPECT_EQ(kxtest::ReadFileBytes(dir.file("a.jpg0")), "someone else's");
    EXPECT_EQ(Files(dir.path()), (std::vector<std::string>{"a.jpg", "a.jpg0", "p.ppm"}));
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A truncated file: false, the file byte-identical, nothing left beside it.
    const std::string now = kxtest::ReadFileBytes(a);
    kxtest::WriteFileBytes(a, now.substr(0, now.size() / 3));
    const std::string cut = kxtest::ReadFileBytes(a);
    EXPECT_FALSE(Kestrixio::JpegLosslessTransform2(a, Jpegfilt::jtRotate90, false, Jpegfilt::jcCopyAll, TRect{}));
    EXPECT_EQ(kxtest::ReadFileBytes(a), cut);
    EXPECT_FALSE(Kestrixio::JpegLosslessTransform(a, dir.file("b.jpg"), Jpegfilt::jtRotate90, false,
                                                  Jpegfilt::jcCopyAll, TRect{}));
    EXPECT_EQ(Files(dir.path()), (std::vector<std::string>{"a.jpg", "a.jpg0", "p.ppm"}));

    // A folder the user may not write to (meaningless for root, who writes anyway).
    if (::geteuid() != 0) {
        kxtest::WriteFileBytes(a, before);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
        EXPECT_FALSE(Kestrixio::JpegLosslessTransform2(a, Jpegfilt::jtRotate90, false, Jpegfilt::jcCopyAll, TRect{}));
        ::chmod(dir.path().c_str(), 0700);
        EXPECT_EQ(kxtest::ReadFileBytes(a), before);
        EXPECT_EQ(Files(dir.path()), (std::vector<std::string>{"a.jpg", "a.jpg0", "p.ppm"}));
    }
}
