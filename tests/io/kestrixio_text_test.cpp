// Text export (Pascal, hexadecimal, base64, ASCII art), the lossless JPEG transforms on
// files and the JPEG quality estimate, checked against fpc, base64, jpegtran and cjpeg.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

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

namespace {

// A baseline JPEG of Side x Side noise, which no coder makes small, written by our own writer.
std::string NoiseJpeg(const std::string& Path, int Side)
{
    TKestrixIO io;
    TKXBitmap* b = io.GetKXBitmap();
    b->Allocate(Side, Side, kx24RGB);
    uint32_t noise = 2026;
    for (int y = 0; y < Side; ++y)
        for (uint8_t *p = b->GetScanLine(y), *end = p + 3 * Side; p < end; ++p)
            *p = uint8_t((noise = noise * 1103515245u + 12345u) >> 24);
    io.SaveToFileJpeg(Path);
    EXPECT_FALSE(io.Aborting);
    return kxtest::ReadFileBytes(Path);
}

// Bytes turned as the in-place transform turns them, through streams alone.
std::string Turned(const std::string& Bytes, Jpegfilt::TKXJpegTransform Transform)
{
    kxtest::TBytesStream source(Bytes);
    TMemoryStream dest;
    EXPECT_TRUE(Kestrixio::JpegLosslessTransformStream(&source, &dest, Transform, false, Jpegfilt::jcCopyAll, TRect{}));
    return std::string(static_cast<const char*>(dest.Memory()), size_t(dest.GetSize()));
}

}  // namespace

// The in-place transform rewrites the file a name stands for: through a link the file the
// link names is transformed and the link stays; the file keeps its mode, and its owner and
// group when root transforms another's file; a file beside it of a name made from its own
// ("a.jpg0") stays as it was, and nothing else is left in the folders.
TEST(JpegTransformInPlace, TheFileANameStandsForIsTransformedAndKeepsItsOwnerAndMode)
{
    struct Case {
        const char* Name;
        const char* Link;    // the name given, a link; "" for the file sub/a.jpg itself
        const char* LinkTo;  // what the link holds
        bool Anothers;       // sub/a.jpg belongs to the unprivileged user, and root transforms it
    };
    const Case cases[] = {
        {"the file itself", "", "", false},
        {"a link beside it", "sub/b.jpg", "a.jpg", false},
        {"a link in another folder", "b.jpg", "sub/a.jpg", false},
        {"another's file, transformed by root", "", "", true},
    };
    kxtest::TempDir top;
    const std::string old = NoiseJpeg(top.file("old.jpg"), 64);
    const std::string turned = Turned(old, Jpegfilt::jtRotate90);
    ASSERT_NE(turned, old);
    ::unlink(top.file("old.jpg").c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Anothers && ::geteuid() != 0) {
            std::printf("  (%s needs root, who alone makes another's file)\n", c.Name);
            continue;
        }
        const std::string dir = top.file(std::to_string(&c - cases) + "/");
        const std::string sub = dir + "sub/";
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
        const std::string file = sub + "a.jpg";
        kxtest::WriteFileBytes(file, old);
        kxtest::WriteFileBytes(sub + "a.jpg0", "someone else's");
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        if (c.Anothers)
            ASSERT_EQ(::chown(file.c_str(), kxtest::UnprivilegedUid(), kxtest::UnprivilegedGid()), 0);
        struct stat before{};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        const std::string name = *c.Link ? dir + c.Link : file;
        if (*c.Link)
            ASSERT_EQ(::symlink(c.LinkTo, name.c_str()), 0);
        EXPECT_TRUE(Kestrixio::JpegLosslessTransform2(name, Jpegfilt::jtRotate90, false, Jpegfilt::jcCopyAll, TRect{}));
        EXPECT_TRUE(kxtest::ReadFileBytes(file) == turned) << "the file is transformed";
        struct stat st{};
        if (*c.Link) {
            ASSERT_EQ(::lstat(name.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
        }
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_uid, before.st_uid);
        EXPECT_EQ(st.st_gid, before.st_gid);
        EXPECT_EQ(kxtest::ReadFileBytes(sub + "a.jpg0"), "someone else's");
        std::vector<std::string> inDir{"sub"}, inSub{"a.jpg", "a.jpg0"};
        if (std::string(c.Link) == "b.jpg")
            inDir = {"b.jpg", "sub"};
        if (std::string(c.Link) == "sub/b.jpg")
            inSub = {"a.jpg", "a.jpg0", "b.jpg"};
        EXPECT_EQ(kxtest::DirEntries(dir), inDir);
        EXPECT_EQ(kxtest::DirEntries(sub), inSub);
    }
}

// A transform that fails leaves the file as it was and says why as a failed save does: the
// file and the system's reason when the file cannot be read, the save is refused or a write
// fails; nothing when the JPEG itself cannot be transformed (one that is no JPEG, or a cut
// one, which a transform into another file refuses too, making nothing) or all went well.
TEST(JpegTransformInPlace, AFailedTransformSaysWhy)
{
    kxtest::TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const std::string jpeg = NoiseJpeg(top.file("noise.jpg"), 256);
    struct Case {
        const char* Name;
        const char* Content;  // of a.jpg: "jpeg" for the JPEG, "cut" for its first third, "" for no file
        unsigned FolderMode;
        int64_t SizeLimit;  // of the files the transform writes; 0 for none
        bool Done;
        const char* Why;  // "%" stands for the file, "@" for its folder
    };
    const Case cases[] = {
        {"a JPEG", "jpeg", 0755, 0, true, ""},
        {"no file", "", 0755, 0, false, "Cannot open file \"%\". No such file or directory"},
        {"a file that is no JPEG", "not a JPEG", 0755, 0, false, ""},
        {"a cut JPEG", "cut", 0755, 0, false, ""},
        {"a folder the user may not add files to", "jpeg", 0555, 0, false,
         "Cannot create file \"%\". Permission denied: this user may not add files to the folder \"@\", and a save "
         "writes the new content to a file there that then takes the old one's place"},
        {"a file-size limit", "jpeg", 0755, 16 << 10, false, "Cannot write \"%\": File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string dir = top.file(std::to_string(&c - cases) + "/");
        const std::string file = dir + "a.jpg";
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        const std::string content = c.Content;
        const std::string before = content == "jpeg"  ? jpeg
                                   : content == "cut" ? jpeg.substr(0, jpeg.size() / 3)
                                                      : content;
        if (*c.Content) {
            kxtest::WriteFileBytes(file, before);
            ASSERT_EQ(::chown(file.c_str(), kxtest::UnprivilegedUid(), kxtest::UnprivilegedGid()), 0);
        }
        ASSERT_EQ(::chown(dir.c_str(), kxtest::UnprivilegedUid(), kxtest::UnprivilegedGid()), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.FolderMode), 0);
        std::string expected = c.Why;
        if (const size_t at = expected.find('%'); at != std::string::npos)
            expected.replace(at, 1, file);
        if (const size_t at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, dir);
        // As a user without root's rights, whom a folder's mode holds.
        const std::string report = kxtest::RunUnprivileged([&]() -> std::string {
            kxtest::FileSizeLimit limit;
            if (c.SizeLimit > 0)
                limit.Set(c.SizeLimit);
            std::string why = "not set";
            const bool done =
                Kestrixio::JpegLosslessTransform2(file, Jpegfilt::jtRotate90, false, Jpegfilt::jcCopyAll, TRect{}, &why);
            if (content == "cut" && Kestrixio::JpegLosslessTransform(file, dir + "b.jpg", Jpegfilt::jtRotate90, false,
                                                                     Jpegfilt::jcCopyAll, TRect{}))
                return "transformed into another file";
            if (done != c.Done)
                return done ? "transformed" : "failed: " + why;
            return why == expected ? "" : "said \"" + why + "\"";
        });
        EXPECT_EQ(report, "");
        ::chmod(dir.c_str(), 0755);
        if (!c.Done)
            EXPECT_TRUE(kxtest::ReadFileBytes(file) == before) << "the file stays as it was";
        EXPECT_EQ(kxtest::DirEntries(dir), *c.Content ? std::vector<std::string>{"a.jpg"} : std::vector<std::string>{});
    }
}
