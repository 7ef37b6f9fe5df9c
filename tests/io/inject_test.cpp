// IPTC injection of the I/O component: a file rewritten in place with the pixels left
// alone (checked with djpeg and Pillow as well as our reader), the size limit of one
// segment, and the stream form.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "io/kestrixio.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "test_support.h"

using kxtest::TempDir;

namespace {

std::string Run(const std::string& Command)
{
    std::string out;
    EXPECT_EQ(kxtest::RunCommand(Command, &out), 0) << Command;
    return out;
}

std::string Py(const std::string& Code) { return Run(std::string(kxtest::kPython) + " -c '" + Code + "'"); }

// A photo-like JPEG made by Pillow, with an EXIF block and a comment.
std::string MakeJpeg(const TempDir& D, const std::string& Name)
{
    const std::string f = D.file(Name);
    Py("from PIL import Image; im = Image.radial_gradient(\"L\").convert(\"RGB\").resize((96, 64)); "
       "ex = Image.Exif(); ex[0x010F] = \"Maker\"; im.save(\"" + f + "\", quality=85, exif=ex, comment=b\"hi\")");
    return f;
}

std::string DjpegDigest(const std::string& F) { return Run("djpeg -ppm " + F + " | md5sum"); }
std::string PillowDigest(const std::string& F)
{
    return Py("import hashlib; from PIL import Image; print(hashlib.md5(Image.open(\"" + F +
              "\").tobytes()).hexdigest())");
}
std::string PillowIptc(const std::string& F)
{
    return Py("from PIL import Image, IptcImagePlugin; i = IptcImagePlugin.getiptcinfo(Image.open(\"" + F +
              "\")); print(sorted(i.items()) if i else None)");
}

// The IPTC list our reader finds in a file.
std::unique_ptr<TKXIPTCInfoList> ReadIptc(const std::string& F)
{
    TKestrixIO io;
    io.LoadFromFile(F);
    EXPECT_FALSE(io.Aborting);
    auto l = std::make_unique<TKXIPTCInfoList>();
    l->Assign(&io.GetParams()->IPTC_INFO);
    return l;
}

}  // namespace

TEST(InjectJpegIPTCInterop, FileRoundTripKeepsThePixelsAndOtherMarkers)
{
    TempDir d;
    const std::string f = MakeJpeg(d, "photo.jpg");
    ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
    const std::string djpeg = DjpegDigest(f), pillow = PillowDigest(f);
    EXPECT_EQ(PillowIptc(f), "None\n");

    TKestrixIO io;
    int finished = 0;
    io.OnFinishWork = [&](TObject*) { ++finished; };
    io.GetParams()->IPTC_INFO.AddStringItem(2, 120, "A caption");
    io.GetParams()->IPTC_INFO.AddStringItem(2, 25, "keyword");
    io.Aborting = true;
    ASSERT_TRUE(io.InjectJpegIPTC(f));
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(finished, 1);

    EXPECT_EQ(DjpegDigest(f), djpeg);
    EXPECT_EQ(PillowDigest(f), pillow);
    EXPECT_EQ(PillowIptc(f), "[((2, 25), b'keyword'), ((2, 120), b'A caption')]\n");
    EXPECT_EQ(Py("from PIL import Image; im = Image.open(\"" + f +
                 "\"); print(im.getexif()[0x010F], im.info.get(\"comment\"), [m for m, _ in im.applist])"),
              "Maker b'hi' ['APP0', 'APP13', 'APP1', 'COM']\n");
    const auto read = ReadIptc(f);
    ASSERT_EQ(read->GetCount(), 2);
    EXPECT_EQ(read->GetStrings(read->IndexOf(2, 120)), "A caption");

    // The file was replaced whole: same mode, no temporary left beside it.
    struct stat st{};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(kxtest::DirEntries(d.path()), std::vector<std::string>{"photo.jpg"});

    // A second injection replaces the segment; an empty list removes it.
    io.GetParams()->IPTC_INFO.Clear();
    io.GetParams()->IPTC_INFO.AddStringItem(2, 120, "Second");
    ASSERT_TRUE(io.InjectJpegIPTC(f));
    EXPECT_EQ(PillowIptc(f), "[((2, 120), b'Second')]\n");
    io.GetParams()->IPTC_INFO.Clear();
    ASSERT_TRUE(io.InjectJpegIPTC(f));
    EXPECT_EQ(PillowIptc(f), "None\n");
    EXPECT_EQ(DjpegDigest(f), djpeg);
}

TEST(InjectJpegIPTCInterop, APayloadOverOneSegmentGivesFalseAndLeavesTheFile)
{
    TempDir d;
    const std::string f = MakeJpeg(d, "a.jpg");
    const std::string before = kxtest::ReadFileBytes(f), pixels = DjpegDigest(f);
    // Find data lengths giving a payload of exactly 65533 bytes and just over it.
    auto payload = [](int Length) {
        TKXIPTCInfoList l;
        l.AddStringItem(2, 120, std::string(static_cast<size_t>(Length), 'x'));
        return l.SaveToStandardBuffer(true).size();
    };
    int fits = 0, over = 0;
    for (int n = 65400; n < 65600 && (!fits || !over); ++n) {
        const size_t s = payload(n);
        if (s <= 65533)
            fits = n;
        else if (!over)
            over = n;
    }
    ASSERT_GT(fits, 0);
    ASSERT_GT(over, 0);
    EXPECT_GT(payload(fits), 65530u);
    EXPECT_GT(payload(over), 65533u);

    TKestrixIO io;
    io.GetParams()->IPTC_INFO.AddStringItem(2, 120, std::string(static_cast<size_t>(over), 'x'));
    EXPECT_FALSE(io.InjectJpegIPTC(f));
    EXPECT_EQ(kxtest::ReadFileBytes(f), before);
    EXPECT_EQ(kxtest::DirEntries(d.path()), std::vector<std::string>{"a.jpg"});

    io.GetParams()->IPTC_INFO.Clear();
    io.GetParams()->IPTC_INFO.AddStringItem(2, 120, std::string(static_cast<size_t>(fits), 'y'));
    ASSERT_TRUE(io.InjectJpegIPTC(f));
    EXPECT_EQ(ReadIptc(f)->GetStrings(0), std::string(static_cast<size_t>(fits), 'y'));
    EXPECT_EQ(DjpegDigest(f), pixels);
}

TEST(InjectJpegIPTCInterop, StreamFormWritesAtTheOutputPositionWithoutEvents)
{
    TempDir d;
    const std::string f = MakeJpeg(d, "s.jpg");
    const std::string bytes = kxtest::ReadFileBytes(f);
    TKestrixIO io;
    int finished = 0;
    io.OnFinishWork = [&](TObject*) { ++finished; };
    io.GetParams()->IPTC_INFO.AddStringItem(2, 5, "Title");
    io.Aborting = true;

    TMemoryStream in, out;
    const std::string lead = "LEAD";
    in.Write(lead.data(), 4);
    in.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    in.SetPosition(4);
    out.Write("HEAD", 4);
    ASSERT_TRUE(io.InjectJpegIPTCStream(&in, &out));
    EXPECT_TRUE(io.Aborting);  // untouched
    EXPECT_EQ(finished, 0);
    const std::string written(static_cast<const char*>(out.Memory()), static_cast<size_t>(out.GetSize()));
    EXPECT_EQ(written.substr(0, 4), "HEAD");
    kxtest::WriteFileBytes(d.file("out.jpg"), written.substr(4));
    EXPECT_EQ(DjpegDigest(d.file("out.jpg")), DjpegDigest(f));
    EXPECT_EQ(PillowIptc(d.file("out.jpg")), "[((2, 5), b'Title')]\n");

    // Not a JPEG: false, the output as it was, the input back where it started.
    TMemoryStream png, out2;
    const std::string notJpeg = "\x89PNG\r\n\x1a\n and more bytes";
    png.Write(notJpeg.data(), static_cast<int64_t>(notJpeg.size()));
    png.SetPosition(2);
    EXPECT_FALSE(io.InjectJpegIPTCStream(&png, &out2));
    EXPECT_EQ(out2.GetSize(), 0);
    EXPECT_EQ(png.GetPosition(), 2);
    EXPECT_FALSE(io.InjectJpegIPTCStream(nullptr, &out2));
    EXPECT_FALSE(io.InjectJpegIPTCStream(&png, nullptr));
}

TEST(InjectJpegIPTC, UnreadableFilesRaiseAndOthersAreLeftAlone)
{
    TempDir d;
    TKestrixIO io;
    io.GetParams()->IPTC_INFO.AddStringItem(2, 120, "x");
    EXPECT_THROW(io.InjectJpegIPTC(d.file("missing.jpg")), EStreamError);
    EXPECT_TRUE(kxtest::DirEntries(d.path()).empty());

    const std::string png = d.file("p.jpg");
    Py("from PIL import Image; Image.new(\"RGB\", (4, 4)).save(\"" + png + "\", format=\"PNG\")");
    const std::string before = kxtest::ReadFileBytes(png);
    EXPECT_FALSE(io.InjectJpegIPTC(png));
    EXPECT_EQ(kxtest::ReadFileBytes(png), before);
    EXPECT_EQ(kxtest::DirEntries(d.path()), std::vector<std::string>{"p.jpg"});
}
