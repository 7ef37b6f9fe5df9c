// Multipage files through the I/O component: the image inserted as a GIF frame or a TIFF
// page, pages replaced, deleted, counted, extracted and inserted by file name; failures
// leave every file as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/counting_stream.h"
#include "codecs/gif/gif.h"
#include "codecs/pcx/pcx.h"
#include "codecs/tiff/tiff.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"
#include "platform/stream.h"
#include "edit_support.h"
#include "test_support.h"
#include "view/kestrixvect.h"
#include "view/optimisegif.h"

using kxtest::FillNoise;
using kxtest::TempDir;

namespace {

std::unique_ptr<TKXBitmap> Image(int W, int H, int Seed) { return kxtest::EditPicture(W, H, Seed); }

// The widths of a TIFF file's pages and whether page Check holds Expected's pixels.
std::vector<int> Widths(const std::string& File)
{
    std::vector<int> w;
    const int pages = Kestrixio::EnumTIFFIm(File);
    for (int i = 0; i < pages; ++i) {
        TKXBitmap b;
        TKestrixIO io;
        io.SetAttachedKXBitmap(&b);
        io.GetParams()->TIFF_IMAGEINDEX = i;
        io.LoadFromFileTIFF(File);
        w.push_back(io.Aborting ? -1 : b.GetWidth());
    }
    return w;
}

bool PageEquals(const std::string& File, int Index, TKXBitmap& Expected)
{
    TKXBitmap b;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&b);
    io.GetParams()->TIFF_IMAGEINDEX = Index;
    io.LoadFromFileTIFF(File);
    if (io.Aborting || b.GetWidth() != Expected.GetWidth() || b.GetHeight() != Expected.GetHeight())
        return false;
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x)
            if (b.GetPixels(x, y) != Expected.GetPixels(x, y))
                return false;
    return true;
}

std::string Listing(const TempDir& D)
{
    std::string s;
    kxtest::RunCommand("ls -A '" + D.path() + "'", &s);
    return s;
}

}  // namespace

// One page of a TIFF of many pages, or a late frame of a long GIF animation, takes from the
// file what it needs: the page's directory and its strips, and a directory's bytes of each
// directory on the way (not a block of 64 KiB); the frames up to the one asked for (the
// file's bytes once, not a block again after every frame). Files by tiffcp and gifsicle of
// Pillow's pictures, each page and frame as Pillow reads it.
TEST(KestrixIOPagesInterop, APageOrAFrameTakesWhatItNeedsFromTheFile)
{
    TempDir d;
    constexpr int kPages = 300, kFrames = 400;
    const std::string script =
        "import subprocess\nimport numpy as np\nfrom PIL import Image\nd = '" + d.path() +
        "'\npages, frames = [], []\nfor i in range(" + std::to_string(kPages) +
        "):\n    a = np.random.default_rng(i).integers(0, 256, (48, 64, 3), dtype=np.uint8)\n"
        "    pages.append(d + 'p%d.tif' % i)\n    Image.fromarray(a).save(pages[-1])\n"
        "for i in range(" + std::to_string(kFrames) +
        "):\n    a = np.random.default_rng(1000 + i).integers(0, 256, (30, 40), dtype=np.uint8)\n"
        "    frames.append(d + 'f%d.gif' % i)\n    Image.fromarray(a).convert('P').save(frames[-1])\n"
        "subprocess.run(['tiffcp', '-c', 'lzw'] + pages + [d + 'pages.tif'], check=True)\n"
        "subprocess.run(['gifsicle', '--no-warnings', '-o', d + 'frames.gif'] + frames, check=True)\n"
        "for k in (0, 150, 299):\n    im = Image.open(d + 'pages.tif')\n    im.seek(k)\n"
        "    open(d + 'page%d.rgb' % k, 'wb').write(im.convert('RGB').tobytes())\n"
        "im = Image.open(d + 'frames.gif')\nim.seek(399)\n"
        "open(d + 'frame399.rgb', 'wb').write(im.convert('RGB').tobytes())\n";
    kxtest::WriteFileBytes(d.file("make.py"), script);
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + d.file("make.py")), 0);
    const auto rgb = [](TKXBitmap& B) {
        std::string v;
        for (int y = 0; y < B.GetHeight(); ++y)
            for (int x = 0; x < B.GetWidth(); ++x) {
                const TRGB p = B.GetPixels_kx24RGB(x, y);
                v += {char(p.r), char(p.g), char(p.b)};
            }
        return v;
    };
    // The bytes taken from the file and the reads of it.
    const auto load = [](const std::string& File, int Index, TKXBitmap& Out) {
        TKXCountingFileStream f(File);
        TKestrixIO io;
        io.SetAttachedKXBitmap(&Out);
        io.GetParams()->SetImageIndex(Index);
        io.LoadFromStream(&f);
        EXPECT_FALSE(io.Aborting) << io.GetLoadFailure();
        return std::make_pair(f.Total, f.Reads);
    };
    const int64_t tiffSize = int64_t(std::filesystem::file_size(d.file("pages.tif")));
    for (int k : {0, 150, 299}) {
        SCOPED_TRACE(k);
        TKXBitmap page;
        const auto [bytes, reads] = load(d.file("pages.tif"), k, page);
        EXPECT_EQ(rgb(page), kxtest::ReadFileBytes(d.file("page" + std::to_string(k) + ".rgb")));
        // The page's own bytes (about a page's share of the file) and a directory's at each,
        // each directory read once.
        EXPECT_LE(bytes, 2 * tiffSize / kPages + kPages * 1024) << "of " << tiffSize;
        EXPECT_LE(reads, kPages + 32);
    }
    const int64_t gifSize = int64_t(std::filesystem::file_size(d.file("frames.gif")));
    TKXBitmap frame;
    const int64_t bytes = load(d.file("frames.gif"), kFrames - 1, frame).first;
    EXPECT_EQ(rgb(frame), kxtest::ReadFileBytes(d.file("frame399.rgb")));
    // The file is read through once: the block scan and the frames up to the last take the
    // same bytes.
    EXPECT_LE(bytes, gifSize) << "of " << gifSize;
}

TEST(KestrixIOPagesInterop, GIFInsertsMakeALoopingAnimation)
{
    TempDir d;
    const std::string f = d.file("a.gif");
    auto first = Image(20, 10, 0);
    TKestrixIO io;
    io.SetAttachedKXBitmap(first.get());
    io.SaveToFileGIF(f);
    ASSERT_FALSE(io.Aborting);
    EXPECT_FALSE(Kestrixio::CheckAniGIF(f));

    // Frames of 30 x 12, 16 x 40 at (4, 3) and 25 x 25, each after the last.
    const struct {
        int W, H, X, Y;
    } frames[] = {{30, 12, 0, 0}, {16, 40, 4, 3}, {25, 25, 0, 0}};
    int n = 1;
    for (const auto& c : frames) {
        auto b = Image(c.W, c.H, n);
        TKestrixIO ins;
        ins.SetAttachedKXBitmap(b.get());
        ins.GetParams()->GIF_IMAGEINDEX = n;
        ins.GetParams()->GIF_XPOS = c.X;
        ins.GetParams()->GIF_YPOS = c.Y;
        EXPECT_EQ(ins.InsertToFileGIF(f), ++n);
        EXPECT_FALSE(ins.Aborting);
    }
    std::string info;
    ASSERT_EQ(kxtest::RunCommand("gifsicle --info '" + f + "' 2>&1", &info), 0);
    EXPECT_NE(info.find("4 images"), std::string::npos) << info;
    EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
    EXPECT_NE(info.find("logical screen 30x43"), std::string::npos) << info;
    EXPECT_NE(info.find("16x40 at 4,3"), std::string::npos) << info;
    EXPECT_TRUE(Kestrixio::CheckAniGIF(f));
    EXPECT_EQ(Kestrixio::EnumGIFIm(f), 4);

    // Frame 1 replaced by a 12 x 8 frame, then frame 0 deleted.
    auto r = Image(12, 8, 7);
    TKestrixIO rep;
    rep.SetAttachedKXBitmap(r.get());
    rep.GetParams()->GIF_IMAGEINDEX = 1;
    EXPECT_EQ(rep.ReplaceFileGIF(f), 4);
    EXPECT_FALSE(rep.Aborting);
    kxtest::RunCommand("gifsicle --info '" + f + "' 2>&1", &info);
    EXPECT_NE(info.find("+ image #1 12x8"), std::string::npos) << info;
    EXPECT_EQ(Kestrixio::DeleteGIFIm(f, 0), 3);
    EXPECT_EQ(Kestrixio::EnumGIFIm(f), 3);

    // Into a file of another format: refused, the file as it was, nothing left beside it.
    kxtest::WriteFileBytes(d.file("t.gif"), "not a gif at all");
    for (int replace = 0; replace < 2; ++replace) {
        TKestrixIO bad;
        bad.SetAttachedKXBitmap(r.get());
        EXPECT_EQ(replace ? bad.ReplaceFileGIF(d.file("t.gif")) : bad.InsertToFileGIF(d.file("t.gif")), 0);
        EXPECT_TRUE(bad.Aborting);
        EXPECT_EQ(kxtest::ReadFileBytes(d.file("t.gif")), "not a gif at all");
    }
    EXPECT_EQ(Kestrixio::EnumGIFIm(d.file("t.gif")), 0);
    EXPECT_EQ(Kestrixio::EnumGIFIm(d.file("missing.gif")), 0);
    EXPECT_FALSE(Kestrixio::CheckAniGIF(d.file("missing.gif")));
    EXPECT_EQ(Listing(d), "a.gif\nt.gif\n");
}

TEST(KestrixIOPages, TIFFPagesInsertedReplacedDeletedAndCopied)
{
    TempDir d;
    const std::string f = d.file("m.tif");
    std::vector<std::unique_ptr<TKXBitmap>> im;
    for (int i = 0; i < 5; ++i)
        im.push_back(Image(20 + 3 * i, 10, i));
    {
        TKestrixIO io;
        io.SetAttachedKXBitmap(im[0].get());
        io.SaveToFileTIFF(f);
        ASSERT_FALSE(io.Aborting);
    }
    // Pages 1 and 2 added at their index; the stream form on a copy adds page 3.
    for (int i = 1; i < 3; ++i) {
        TKestrixIO io;
        io.SetAttachedKXBitmap(im[size_t(i)].get());
        io.GetParams()->TIFF_IMAGEINDEX = i;
        EXPECT_EQ(io.InsertToFileTIFF(f), i + 1);
        EXPECT_FALSE(io.Aborting);
    }
    EXPECT_EQ(Widths(f), (std::vector<int>{20, 23, 26}));
    {
        TMemoryStream m;
        m.LoadFromFile(f);
        m.SetPosition(m.GetSize());
        TKestrixIO io;
        io.SetAttachedKXBitmap(im[3].get());
        io.GetParams()->TIFF_IMAGEINDEX = 9;
        EXPECT_EQ(io.InsertToStreamTIFF(&m), 4);
        m.SetPosition(0);
        EXPECT_EQ(Kestrixio::EnumTIFFStream(&m), 4);
    }

    // Page 1 replaced: three pages, the new one at 1.
    {
        TKestrixIO io;
        io.SetAttachedKXBitmap(im[4].get());
        io.GetParams()->TIFF_IMAGEINDEX = 1;
        EXPECT_EQ(io.ReplaceFileTIFF(f), 3);
        EXPECT_FALSE(io.Aborting);
    }
    EXPECT_EQ(Widths(f), (std::vector<int>{20, 32, 26}));
    EXPECT_TRUE(PageEquals(f, 1, *im[4]));

    // Inserted by file name with the destination naming the source: pages 20 26 32 26 32.
    ASSERT_TRUE(Kestrixio::ExtractTIFFImageFile(f, d.file("one.tif"), 2));
    ASSERT_TRUE(Kestrixio::InsertTIFFImageFile(d.file("one.tif"), f, d.file("one.tif"), 1));
    ASSERT_TRUE(Kestrixio::InsertTIFFImageFile(f, d.file("one.tif"), f, 3));
    EXPECT_EQ(Widths(f), (std::vector<int>{20, 32, 26, 26, 20, 32, 26}));
    EXPECT_EQ(Kestrixio::DeleteTIFFImGroup(f, {0, 2, 3, 4}), 3);
    EXPECT_EQ(Widths(f), (std::vector<int>{32, 32, 26}));
    EXPECT_EQ(Kestrixio::DeleteTIFFIm(f, 0), 2);
    EXPECT_TRUE(PageEquals(f, 0, *im[4]));

    // Failures leave the files byte-identical: extracting a missing page onto the source,
    // a replace whose insert is refused (a Motorola file), inserts into another format.
    const std::string before = kxtest::ReadFileBytes(f);
    EXPECT_FALSE(Kestrixio::ExtractTIFFImageFile(f, f, 5));
    EXPECT_TRUE(kxtest::ReadFileBytes(f) == before);
    ASSERT_EQ(kxtest::RunCommand("tiffcp -B '" + f + "' '" + d.file("mm.tif") + "'"), 0);
    const std::string motorola = kxtest::ReadFileBytes(d.file("mm.tif"));
    kxtest::WriteFileBytes(d.file("x.gif"), "GIF89a, not a TIFF");
    for (const std::string& name : {std::string("mm.tif"), std::string("x.gif")}) {
        SCOPED_TRACE(name);
        const std::string was = kxtest::ReadFileBytes(d.file(name));
        for (int replace = 0; replace < 2; ++replace) {
            TKestrixIO io;
            io.SetAttachedKXBitmap(im[1].get());
            EXPECT_EQ(replace ? io.ReplaceFileTIFF(d.file(name)) : io.InsertToFileTIFF(d.file(name)), 0);
            EXPECT_TRUE(io.Aborting);
            EXPECT_TRUE(kxtest::ReadFileBytes(d.file(name)) == was);
        }
    }
    EXPECT_EQ(Kestrixio::DeleteTIFFIm(d.file("x.gif"), 0), 0);
    EXPECT_FALSE(Kestrixio::InsertTIFFImageFile(f, d.file("mm.tif"), d.file("out.tif"), 0));
    EXPECT_TRUE(kxtest::ReadFileBytes(d.file("mm.tif")) == motorola);
    EXPECT_EQ(Listing(d), "m.tif\nmm.tif\none.tif\nx.gif\n");

    // A missing file raises for TIFF counts, edits and copies.
    EXPECT_THROW(Kestrixio::EnumTIFFIm(d.file("none.tif")), EFOpenError);
    EXPECT_THROW(Kestrixio::DeleteTIFFIm(d.file("none.tif"), 0), EFOpenError);
    EXPECT_THROW(Kestrixio::ExtractTIFFImageFile(d.file("none.tif"), d.file("o.tif"), 0), EFOpenError);
}

namespace {

// Whether the folder watched by Watch saw "special" in it opened since the last call.
bool OpenedSpecial(int Watch)
{
    bool opened = false;
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = ::read(Watch, buf, sizeof buf)) > 0)
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            opened = opened || (ev->len > 0 && std::string(ev->name) == "special");
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    return opened;
}

// Runs Edit in a child process and returns what it raised ("raised nothing" when it did not).
// An edit that opens the file "special" in Dir, which a refused edit never does, is "opened
// it", whatever it then did with it (a failure it keeps to itself, as a read of nothing); a
// child that opened it is stopped there, since reading a pipe or a device may never end. A
// named pipe is held open meanwhile, so that opening it never waits and shows.
std::string EditInAChild(const std::function<void()>& Edit, const std::string& Dir)
{
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    struct stat st{};
    const int held = ::stat((Dir + "special").c_str(), &st) == 0 && S_ISFIFO(st.st_mode)
                         ? ::open((Dir + "special").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)
                         : -1;
    // Watched after the pipe is held: only the child's opens show.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, Dir.c_str(), IN_OPEN) < 0)
        return "no watch";
    const pid_t child = ::fork();
    if (child < 0)
        return "no child";
    if (child == 0) {
        ::close(out[0]);
        std::string report = "raised nothing";
        try {
            Edit();
        } catch (const std::exception& e) {
            report = e.what();
        }
        _exit(::write(out[1], report.data(), report.size()) < 0 ? 2 : 0);
    }
    ::close(out[1]);
    int status = 0;
    bool opened = false;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (OpenedSpecial(watch)) {
            opened = true;
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        pollfd wait{watch, POLLIN, 0};
        ::poll(&wait, 1, 1);
    }
    opened = OpenedSpecial(watch) || opened;
    ::close(watch);
    if (held >= 0)
        ::close(held);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        report.append(buf, size_t(n));
    ::close(out[0]);
    return opened ? "opened it" : report;
}

// Runs Edit, an edit by IO, passing on what it raises; a reason that IO's GetSaveFailure does
// not say too is raised as that difference.
void Noted(TKestrixIO& IO, const std::function<void()>& Edit)
{
    try {
        Edit();
    } catch (const std::exception& e) {
        if (IO.GetSaveFailure() != e.what())
            throw std::runtime_error(std::string(e.what()) + ", but GetSaveFailure says \"" + IO.GetSaveFailure() +
                                     "\"");
        throw;
    }
}

}  // namespace

// Every page edit of a named file, the in-place JPEG transform, the IPTC and EXIF injections
// and the vector objects kept in a TIFF page refuse a target that is not a regular file (a
// pipe, a device, a socket, a folder, also through a link) before they open it, with the
// refusal a save gives (which an I/O component's GetSaveFailure says too, and the objects'
// save in its failure), and leave it as it was: an edit that read a pipe first would wait for
// ever.
TEST(KestrixIOPages, OnlyRegularFilesAreEdited)
{
    TempDir sources, d;
    auto image = Image(12, 8, 1);
    {
        TKestrixIO io;
        io.SetAttachedKXBitmap(image.get());
        io.SaveToFileTIFF(sources.file("s.tif"));
        ASSERT_FALSE(io.Aborting);
    }
    const std::string tif = sources.file("s.tif");
    TKestrixIO io;
    io.SetAttachedKXBitmap(image.get());
    TKestrixVect objects;
    objects.SetObjKind(objects.AddNewObject(), kxkLINE);
    struct Edit {
        const char* Name;
        std::function<void(const std::string&)> Run;  // raises the refusal, or its words
    };
    const Edit edits[] = {
        {"a TIFF page inserted", [&](const std::string& F) { Noted(io, [&] { io.InsertToFileTIFF(F); }); }},
        {"a TIFF page replaced", [&](const std::string& F) { Noted(io, [&] { io.ReplaceFileTIFF(F); }); }},
        {"a TIFF page deleted", [&](const std::string& F) { Kestrixio::DeleteTIFFIm(F, 0); }},
        {"TIFF pages deleted", [&](const std::string& F) { Kestrixio::DeleteTIFFImGroup(F, {0, 1}); }},
        {"a TIFF page copied to it", [&](const std::string& F) { Kestrixio::ExtractTIFFImageFile(tif, F, 0); }},
        {"TIFF pages inserted into a copy", [&](const std::string& F) { Kestrixio::InsertTIFFImageFile(tif, tif, F, 0); }},
        {"a GIF frame inserted", [&](const std::string& F) { Noted(io, [&] { io.InsertToFileGIF(F); }); }},
        {"a GIF frame replaced", [&](const std::string& F) { Noted(io, [&] { io.ReplaceFileGIF(F); }); }},
        {"a GIF frame deleted", [&](const std::string& F) { Kestrixio::DeleteGIFIm(F, 0); }},
        {"a DCX page inserted", [&](const std::string& F) { Noted(io, [&] { io.InsertToFileDCX(F); }); }},
        {"a DCX page deleted", [&](const std::string& F) { Kestrixio::DeleteDCXIm(F, 0); }},
        {"a JPEG transformed in place", [&](const std::string& F) {
             std::string why;
             if (!Kestrixio::JpegLosslessTransform2(F, Jpegfilt::jtRotate90, false, Jpegfilt::jcCopyAll, TRect{}, &why))
                 throw std::runtime_error(why.empty() ? "failed without a reason" : why);
         }},
        {"IPTC put into a JPEG", [&](const std::string& F) { Noted(io, [&] { io.InjectJpegIPTC(F); }); }},
        {"EXIF put into a JPEG", [&](const std::string& F) { Noted(io, [&] { io.InjectJpegEXIF(F); }); }},
        {"vector objects kept in a TIFF page",
         [&](const std::string& F) {
             std::string why;
             if (!objects.SaveObjectsToTIFF(F, 0, &why))
                 throw std::runtime_error(why.empty() ? "failed without a reason" : why);
         }},
    };
    for (const kxtest::TSpecialFile& kind : kxtest::SpecialFiles()) {
        SCOPED_TRACE(kind.Name);
        const std::string file = d.file("special");
        const std::string target = kxtest::MakeSpecialFile(kind, d.path());
        if (target.empty())
            continue;
        struct stat before{};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        for (const Edit& e : edits) {
            SCOPED_TRACE(e.Name);
            EXPECT_EQ(EditInAChild([&] { e.Run(target); }, d.path()),
                      "Cannot create file \"" + target + "\". It is " + kind.Kind + ", which a save does not replace");
            struct stat after{};
            ASSERT_EQ(::lstat(file.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(kxtest::DirEntries(d.path()),
                      (kind.ThroughLink ? std::vector<std::string>{"link", "special"}
                                        : std::vector<std::string>{"special"}));
        }
        ::unlink(target.c_str());
        std::filesystem::remove(file);
    }
}

namespace {

// A file of each kind the edits work on, a DCX of one page, others of each kind with other
// pixels, and a picture to put in them.
struct TEditFixtures : kxtest::TEditFiles {
    TEditFixtures() : kxtest::TEditFiles(1) {}
    kxtest::TEditFiles Others{1, 3};
    std::unique_ptr<TKXBitmap> Picture = Image(12, 8, 1);
};

}  // namespace

// The folder an edited file lies in may be another user's, who can swap the name the safe
// writer gives its new file for a link to a file of the editor's, at the moment the name
// appears. Each edit through the writer then leaves the linked file as it was (never read
// through the link, written, or given another owner or mode) and the edited file too: the
// new file is only ever worked on through its descriptor, and one whose name was taken does
// not take the file's place. Both with unnamed new files and with named ones, as on a file
// system without unnamed files.
TEST(KestrixIOPages, ANewFilesNameSwappedForALinkLeavesTheLinkedFileAlone)
{
    TEditFixtures fixtures;
    TKestrixIO io;
    io.SetAttachedKXBitmap(fixtures.Picture.get());
    struct Edit {
        const char* Name;
        const char* Ext;  // of the file edited
        std::function<bool(const std::string&)> Run;
    };
    const Edit edits[] = {
        {"a GIF frame replaced", "gif", [&](const std::string& F) { return io.ReplaceFileGIF(F) > 0; }},
        {"a GIF frame inserted", "gif", [&](const std::string& F) { return io.InsertToFileGIF(F) > 0; }},
        {"a GIF frame deleted", "gif", [&](const std::string& F) { return Kestrixio::DeleteGIFIm(F, 0) > 0; }},
        {"a GIF optimised over it", "gif",
         [&](const std::string& F) {
             Kestrixio::KXOptimizeGIF(fixtures.Dir.file("a.gif"), F);
             return true;
         }},
        {"a TIFF page replaced", "tif", [&](const std::string& F) { return io.ReplaceFileTIFF(F) > 0; }},
        {"a TIFF page deleted", "tif", [&](const std::string& F) { return Kestrixio::DeleteTIFFIm(F, 0) > 0; }},
        {"a DCX page inserted", "dcx",
         [&](const std::string& F) {
             io.InsertToFileDCX(F);
             return !io.Aborting;
         }},
        {"IPTC put into a JPEG", "jpg", [&](const std::string& F) { return io.InjectJpegIPTC(F); }},
        {"a JPEG transformed in place", "jpg",
         [&](const std::string& F) {
             std::string why;
             if (!Kestrixio::JpegLosslessTransform2(F, Jpegfilt::jtRotate90, false, Jpegfilt::jcCopyAll, TRect{}, &why))
                 throw std::runtime_error(why);
             return true;
         }},
    };
    for (bool named : {false, true}) {
        KXSafeFileAllowUnnamed(!named);
        for (const Edit& e : edits) {
            SCOPED_TRACE(std::string(e.Name) + (named ? ", named new files" : ", unnamed new files"));
            kxtest::TempDir top;
            const std::string mine = top.file("mine/"), shared = top.file("shared/");
            ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
            ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
            // The private file holds another file of the same kind, which an edit would take for
            // its own.
            const std::string before = fixtures.Bytes(e.Ext), secret = mine + "secret." + e.Ext;
            const std::string other = fixtures.Others.Bytes(e.Ext);
            const std::string file = shared + "a." + e.Ext;
            kxtest::WriteFileBytes(secret, other);
            kxtest::WriteFileBytes(file, before);
            ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
            struct stat was{};
            ASSERT_EQ(::stat(secret.c_str(), &was), 0);
            std::string swapped;
            KXSafeFileOnNamed([&](const std::string& Name) {
                if (!swapped.empty() || Name.rfind(shared, 0) != 0)
                    return;
                swapped = Name;
                EXPECT_EQ(::symlink(secret.c_str(), (shared + "swap").c_str()), 0);
                EXPECT_EQ(::rename((shared + "swap").c_str(), Name.c_str()), 0);
            });
            const std::string said = kxtest::Said([&] { return e.Run(file) ? "" : "failed"; });
            KXSafeFileOnNamed(nullptr);
            EXPECT_FALSE(swapped.empty()) << "the new file never had a name";
            EXPECT_EQ(said, "Cannot create file \"" + file +
                                "\". Another file took the name of its new file in the folder \"" + shared +
                                "\" before the new file could take its place");
            struct stat now{};
            ASSERT_EQ(::lstat(secret.c_str(), &now), 0);
            EXPECT_TRUE(kxtest::ReadFileBytes(secret) == other) << "the linked file was written";
            EXPECT_EQ(now.st_ino, was.st_ino);
            EXPECT_EQ(now.st_mode, was.st_mode);
            EXPECT_EQ(now.st_uid, was.st_uid);
            EXPECT_EQ(now.st_gid, was.st_gid);
            ASSERT_EQ(::lstat(file.c_str(), &now), 0);
            EXPECT_TRUE(S_ISREG(now.st_mode)) << "the edited file became the link";
            EXPECT_TRUE(kxtest::ReadFileBytes(file) == before) << "the edited file changed";
            // The link is the folder owner's and stays theirs; nothing else is left.
            if (!swapped.empty())
                ::unlink(swapped.c_str());
            EXPECT_EQ(kxtest::DirEntries(shared), std::vector<std::string>{"a." + std::string(e.Ext)});
        }
    }
    KXSafeFileAllowUnnamed(true);
}

// A page edit the disk stops says why, as a stopped save does: GetSaveFailure names the file
// (or the stream's file) and the system's reason, also when the edit raised it, and a named
// file stays as it was. A full disk where one can be mounted, and always a file-size limit.
TEST(KestrixIOPages, AStoppedWriteSaysWhyInEveryPageEdit)
{
    TKestrixIO io;
    FillNoise(*io.GetKXBitmap(), 128, 54321);
    io.GetParams()->IPTC_INFO.AddStringItem(2, 120, "A caption");
    TempDir made;
    for (const char* ext : {"gif", "tif", "dcx", "jpg"}) {
        io.SaveToFile(made.file(std::string("a.") + ext));
        ASSERT_FALSE(io.Aborting) << ext;
    }
    struct Edit {
        const char* Name;
        const char* File;  // edited, or written through a stream
        bool Stream;
        std::function<void(const std::string&)> Run;
    };
    std::unique_ptr<TFileStream> stream;
    const auto streamOf = [&](const std::string& F) {
        stream = std::make_unique<TFileStream>(F, fmOpenReadWrite);
        return stream.get();
    };
    const Edit edits[] = {
        {"a GIF frame inserted", "i.gif", false, [&](const std::string& F) { io.InsertToFileGIF(F); }},
        {"a GIF frame replaced", "r.gif", false, [&](const std::string& F) { io.ReplaceFileGIF(F); }},
        {"a GIF frame inserted into a stream", "s.gif", true,
         [&](const std::string& F) { io.InsertToStreamGIF(streamOf(F)); }},
        {"a TIFF page inserted", "i.tif", false, [&](const std::string& F) { io.InsertToFileTIFF(F); }},
        {"a TIFF page replaced", "r.tif", false, [&](const std::string& F) { io.ReplaceFileTIFF(F); }},
        {"a TIFF page inserted into a stream", "s.tif", true,
         [&](const std::string& F) { io.InsertToStreamTIFF(streamOf(F)); }},
        {"a DCX page inserted", "i.dcx", false, [&](const std::string& F) { io.InsertToFileDCX(F); }},
        {"IPTC put into a JPEG", "p.jpg", false, [&](const std::string& F) { io.InjectJpegIPTC(F); }},
        {"EXIF put into a JPEG", "e.jpg", false, [&](const std::string& F) { io.InjectJpegEXIF(F); }},
    };
    struct TResult {
        std::string Failure, Raised;
        bool Aborted;
    };
    std::vector<TResult> results;
    kxtest::SmallDisk disk(1 << 20);
    TempDir d;
    kxtest::WithStoppedWrites(
        disk, d.path(), 4 << 10,  // room for a little of each file
        [&](const std::string& Dir) {
            for (const Edit& e : edits) {
                const std::string was = kxtest::ReadFileBytes(made.file("a." + std::string(e.File).substr(2)));
                kxtest::WriteFileBytes(Dir + e.File, was);
                ASSERT_TRUE(kxtest::ReadFileBytes(Dir + e.File) == was) << "no room for " << e.File;
            }
        },
        [&](const std::string& Dir) {
            results.clear();
            for (const Edit& e : edits) {
                TResult r{"", "", false};
                try {
                    e.Run(Dir + e.File);
                } catch (const std::exception& x) {
                    r.Raised = x.what();
                }
                stream.reset();
                r.Failure = io.GetSaveFailure();
                r.Aborted = io.Aborting;
                results.push_back(r);
            }
        },
        [&](const std::string& Dir, const std::string& Reason) {
            SCOPED_TRACE(Reason);
            std::vector<std::string> left;
            for (size_t i = 0; i < results.size(); ++i) {
                const Edit& e = edits[i];
                const TResult& r = results[i];
                SCOPED_TRACE(e.Name);
                EXPECT_TRUE(r.Aborted);
                EXPECT_EQ(r.Failure, "Cannot write \"" + Dir + e.File + "\": " + Reason);
                if (!r.Raised.empty())
                    EXPECT_EQ(r.Raised, r.Failure);
                if (!e.Stream)
                    EXPECT_TRUE(kxtest::ReadFileBytes(Dir + e.File) ==
                                kxtest::ReadFileBytes(made.file("a." + std::string(e.File).substr(2))))
                        << "the file changed";
                left.push_back(e.File);
            }
            std::sort(left.begin(), left.end());
            EXPECT_EQ(kxtest::DirEntries(Dir), left);
        });
    // With room again an edit succeeds and has nothing to say.
    kxtest::WriteFileBytes(d.file("again.tif"), kxtest::ReadFileBytes(made.file("a.tif")));
    EXPECT_EQ(io.InsertToFileTIFF(d.file("again.tif")), 2);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(io.GetSaveFailure(), "");
}

// Edits killed at random moments, some from the start and some from the moment the file
// first changes: the file holds its old content or the edited one, and nothing is left
// beside it (the safe writer's new file has no name), but for the new file under its short
// name, whole, when the kill fell between its naming and the rename that ends the commit. A
// file system without unnamed files leaves the new file at any moment, and shows nothing.
TEST(KestrixIOPages, KillsAtRandomMomentsLeaveTheOldOrTheNewContentAndNothingElse)
{
    kxtest::TempDir sources, dir;
    const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0)
        GTEST_SKIP() << "the file system of " << dir.path() << " has no unnamed files";
    ::close(probe);
    for (int frame = 0; frame < 3; ++frame) {
        TKestrixIO maker;
        FillNoise(*maker.GetKXBitmap(), 256, 2026 + frame);
        maker.GetParams()->GIF_IMAGEINDEX = frame;
        if (frame == 0)
            maker.SaveToFileGIF(sources.file("a.gif"));
        else
            maker.InsertToFileGIF(sources.file("a.gif"));
        ASSERT_FALSE(maker.Aborting);
    }
    TKestrixIO io;
    // A still GIF, without a looping block: an insert that saved the frame and then the
    // block would show between the two.
    FillNoise(*io.GetKXBitmap(), 256, 2031);
    io.SaveToFileGIF(sources.file("still.gif"));
    io.SaveToFileTIFF(sources.file("a.tif"));
    ASSERT_FALSE(io.Aborting);
    ASSERT_FALSE(Kestrixio::CheckAniGIF(sources.file("still.gif")));
    FillNoise(*io.GetKXBitmap(), 1024, 2029);
    io.SaveToFileJpeg(sources.file("a.jpg"));
    ASSERT_FALSE(io.Aborting);
    FillNoise(*io.GetKXBitmap(), 256, 2030);
    io.GetParams()->GIF_IMAGEINDEX = 1;
    struct Edit {
        const char* Name;
        const char* File;  // the file edited, a copy of sources' file of that name
        std::function<bool(const std::string&)> Run;
    };
    const Edit edits[] = {
        {"a JPEG transformed in place", "a.jpg",
         [](const std::string& F) {
             return Kestrixio::JpegLosslessTransform2(F, Jpegfilt::jtRotate90, false, Jpegfilt::jcCopyAll, TRect{});
         }},
        {"a GIF frame replaced", "a.gif", [&](const std::string& F) { return io.ReplaceFileGIF(F) == 3; }},
        {"a GIF frame inserted into a still GIF", "still.gif",
         [&](const std::string& F) { return io.InsertToFileGIF(F) == 2 && Kestrixio::CheckAniGIF(F); }},
        {"a TIFF page inserted", "a.tif", [&](const std::string& F) { return io.InsertToFileTIFF(F) == 2; }},
        {"a GIF optimised over it", "a.gif",
         [&](const std::string& F) {
             Kestrixio::KXOptimizeGIF(sources.file("a.gif"), F);
             return true;
         }},
    };
    std::mt19937 random(20261215);
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.Name);
        const std::string folder = dir.file(std::to_string(&e - edits) + "/");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string name = e.File, file = folder + name;
        const std::string old = kxtest::ReadFileBytes(sources.file(name));
        kxtest::WriteFileBytes(file, old);
        std::string edited;
        int mixed = 0, strays = 0, caught = 0, done = 0;
        kxtest::KillAtRandomMoments(
            25, random, file,
            [&] {
                try {
                    return e.Run(file) ? 0 : 3;
                } catch (const std::exception&) {
                    return 4;
                }
            },
            [&](int Attempt, int Status) {
                const std::string now = kxtest::ReadFileBytes(file);
                if (Attempt == 0) {
                    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "a whole edit succeeds";
                    edited = now;
                    EXPECT_TRUE(edited != old) << "the edit changes the file";
                }
                if (now == edited)
                    ++done;
                else if (now != old)
                    ++mixed;
                if (now != old)
                    kxtest::WriteFileBytes(file, old);
                for (const std::string& left : kxtest::DirEntries(folder))
                    if (left != name) {
                        if (left.rfind(".kxsave-", 0) == 0 && kxtest::ReadFileBytes(folder + left) == edited)
                            ++caught;
                        else
                            ++strays;
                        ::unlink((folder + left).c_str());
                    }
                return true;
            });
        EXPECT_EQ(mixed, 0) << "edits torn by a kill";
        EXPECT_EQ(strays, 0) << "files left beside the edited one";
        EXPECT_GE(done, 1);
        std::printf("  %s: %d of 25 done, %d new files left whole at the rename\n", e.Name, done, caught);
    }
}
