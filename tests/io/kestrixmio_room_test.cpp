// The many-image loads against the room of the temporary folder the view keeps its frames in:
// a folder short of room for every frame keeps the first frames that fit, flagged with a reason
// that names the folder, and every frame kept reads back while the disk is full and after.
// The folder is a small tmpfs of its own where one can be mounted, and everywhere a disk that
// stands in for one (Kxcoreutils::KXStandInDisk).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "acquire/media/mediagraph.h"
#include "avi_support.h"
#include "core/bitmap.h"
#include "core/filebuffer.h"
#include "core/imagelist.h"
#include "io/kestrixmio.h"
#include "test_support.h"
#include "view/kestrixmview.h"

namespace {

using kxtest::TempDir;

// A temporary folder with Bytes free on a disk of Bytes: a tmpfs of its own (Real), or a
// folder of the real disk with the stand-in disk in front of it, which takes Takes bytes
// (where given) though it shows Bytes free, and may be larger (Disk).
class ShortFolder {
public:
    ShortFolder(bool Real, int64_t Bytes, int64_t Takes = -1, int64_t Disk = -1) : FBytes(Bytes)
    {
        if (Real)
            FDisk = std::make_unique<kxtest::SmallDisk>(Bytes);
        else
            Kxcoreutils::KXStandInDisk(Bytes, Disk < 0 ? Bytes : Disk, Takes < 0 ? Bytes : Takes);
        FTemp = std::make_unique<kxtest::ThresholdScope>(-1, Dir());
    }
    ~ShortFolder()
    {
        FTemp.reset();
        if (!FDisk)
            Kxcoreutils::KXStandInDisk(-1, 0, 0);
    }
    ShortFolder(const ShortFolder&) = delete;
    ShortFolder& operator=(const ShortFolder&) = delete;

    const char* Name() const { return FDisk ? "a small tmpfs" : "the stand-in disk"; }
    // False, the reason said, where no small disk can be mounted.
    bool Ready() const
    {
        if (FDisk && !FDisk->Mounted())
            std::printf("  (%s)\n", kxtest::kNoSmallDisk);
        return !FDisk || FDisk->Mounted();
    }
    std::string Dir() const { return FDisk ? FDisk->path() : FOther.path(); }
    int64_t Bytes() const { return FBytes; }
    // Another program takes all the room there is, or gives it back.
    void Fill()
    {
        if (FDisk)
            FDisk->Fill();
        else
            Kxcoreutils::KXStandInDisk(0, FBytes, 0);
    }
    void Empty()
    {
        if (FDisk)
            FDisk->Empty();
        else
            Kxcoreutils::KXStandInDisk(FBytes, FBytes, FBytes);
    }

private:
    int64_t FBytes;
    std::unique_ptr<kxtest::SmallDisk> FDisk;
    TempDir FOther;
    std::unique_ptr<kxtest::ThresholdScope> FTemp;
};

// Body with a folder of Bytes on each disk: a small tmpfs where one can be mounted, and the
// stand-in disk.
void OnEachDisk(int64_t Bytes, const std::function<void(ShortFolder&)>& Body)
{
    for (const bool real : {true, false}) {
        ShortFolder folder(real, Bytes);
        SCOPED_TRACE(folder.Name());
        if (folder.Ready())
            Body(folder);
    }
}

// A picture told by its size, format and a digest of its bytes: its rows, top row first, then
// its alpha's (none without alpha).
std::string PictureBytes(TKXBitmap& B)
{
    std::string s;
    for (int y = 0; y < B.GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(B.GetScanLine(y)), size_t(B.GetRowLen()));
    if (B.GetHasAlphaChannel()) {
        TKXBitmap* a = B.GetAlphaChannel();
        for (int y = 0; y < a->GetHeight(); ++y)
            s.append(reinterpret_cast<const char*>(a->GetScanLine(y)), size_t(a->GetWidth()));
    }
    return std::to_string(B.GetWidth()) + " x " + std::to_string(B.GetHeight()) + ", format " +
           std::to_string(B.GetPixelFormat()) + ", bytes " + std::to_string(std::hash<std::string>()(s));
}

// Every picture of the view; a picture that cannot be read gives its error instead.
std::vector<std::string> Pictures(TKestrixMView& V)
{
    std::vector<std::string> all;
    for (int i = 0; i < V.GetImageCount(); ++i) {
        TKXBitmap b;
        try {
            V.CopyToKXBitmap(i, &b);
            all.push_back(PictureBytes(b));
        } catch (const std::exception& e) {
            all.push_back(e.what());
        }
    }
    return all;
}

using TLoad = std::function<void(TKestrixMIO*, const std::string&)>;

// What a load into a new view gave with plenty of room.
std::vector<std::string> LoadedWhole(const TLoad& Load, const std::string& File)
{
    TKestrixMView v;
    Load(v.GetKestrixMIO(), File);
    EXPECT_FALSE(v.GetKestrixMIO()->Aborting) << v.GetKestrixMIO()->GetLoadFailure();
    return Pictures(v);
}

// The load into a view whose folder is short of room keeps the first frames that fit there:
// all but a margin of the disk, flagged with Why (the folder named, the frames kept counted).
// They read back as the whole load's first frames while another program has filled the disk,
// and again once it has given the room back.
void ExpectFramesThatFit(ShortFolder& Folder, const TLoad& Load, const std::string& File,
                         const std::vector<std::string>& Whole, int64_t FrameBytes,
                         const std::function<std::string(int Kept)>& Why)
{
    auto v = std::make_unique<TKestrixMView>();
    TKestrixMIO* mio = v->GetKestrixMIO();
    ASSERT_NO_THROW(Load(mio, File));
    const int kept = v->GetImageCount();
    EXPECT_TRUE(mio->Aborting);
    EXPECT_EQ(mio->GetLoadFailure(), "Cannot read \"" + File + "\": " + Why(kept));
    // Other programs are left a few percent of the disk, and no more than the frames need.
    EXPECT_LE(int64_t(kept) * FrameBytes, Folder.Bytes() * 97 / 100) << kept;
    EXPECT_GT(int64_t(kept + 1) * FrameBytes, Folder.Bytes() * 85 / 100) << kept;
    ASSERT_LT(size_t(kept), Whole.size());
    Folder.Fill();
    std::vector<std::string> got = Pictures(*v);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], Whole[i]) << "frame " << i << " while the disk is full";
    Folder.Empty();
    got = Pictures(*v);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], Whole[i]) << "frame " << i << " with room again";
}

}  // namespace

// 100 frames of 320 x 240 (ffmpeg's H.264 clip, and the same as a Motion-JPEG AVI) into a
// folder of 8 MB: each entry point keeps the first frames that fit, flagged, and raises
// nothing.
TEST(FramesRoomInterop, AVideoKeepsTheFramesItsTemporaryFolderHasRoomFor)
{
    TempDir dir;
    const std::string mp4 = dir.file("clip.mp4"), avi = dir.file("clip.avi");
    const std::string source = "-f lavfi -i testsrc2=s=320x240:r=25 -t 4 ";
    ASSERT_EQ(avitest::Ff(source + "-c:v libx264 '" + mp4 + "'"), 0);
    ASSERT_EQ(avitest::Ff(source + "-c:v mjpeg '" + avi + "'"), 0);
    struct TCase {
        const char* Name;
        std::string File;
        TLoad Load;
    };
    std::vector<TCase> cases = {
        {"LoadFromFileAVI", avi, [](TKestrixMIO* M, const std::string& F) { M->LoadFromFileAVI(F); }},
        {"LoadFromFileAuto of an AVI", avi, [](TKestrixMIO* M, const std::string& F) { M->LoadFromFileAuto(F); }},
    };
#ifdef KX_MEDIA_GST
    // The media module reads H.264.
    struct MediaModule {
        MediaModule() { Kxds::DefMEDIADEVICES = KX_MEDIA_GST; }
        ~MediaModule() { Kxds::DefMEDIADEVICES.clear(); }
    } media;
    cases.push_back({"LoadFromMediaFile", mp4, [](TKestrixMIO* M, const std::string& F) { M->LoadFromMediaFile(F); }});
    cases.push_back({"LoadFromFile of a media file", mp4, [](TKestrixMIO* M, const std::string& F) { M->LoadFromFile(F); }});
#else
    std::printf("  (no media module is built: the H.264 clip is not loaded)\n");
#endif
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<std::string> whole = LoadedWhole(c.Load, c.File);
        ASSERT_EQ(whole.size(), 100u);
        OnEachDisk(8 << 20, [&](ShortFolder& Folder) {
            ExpectFramesThatFit(Folder, c.Load, c.File, whole, 320 * 240 * 3, [&](int Kept) {
                return "its 100 frames of 320 x 240 need 23 MB in the temporary folder \"" + Folder.Dir() +
                       "\", which has 8 MB free: the first " + std::to_string(Kept) + " are kept";
            });
        });
    }
}

// gifsicle's 10 KB animation of 681 frames of 1 x 1 on a 1024 x 1024 screen, each kept as a
// whole screen with its alpha (4 MB), into a folder of 64 MB: the first frames that fit, as the
// load of those frames alone gives them.
TEST(FramesRoomInterop, AnAnimationKeepsTheScreensItsTemporaryFolderHasRoomFor)
{
    TempDir dir;
    const std::string one = dir.file("one.gif"), gif = dir.file("anim.gif");
    ASSERT_EQ(kxtest::RunCommand("convert -size 1x1 xc:red '" + one + "'"), 0);
    std::string frames;
    for (int i = 0; i < 681; ++i)
        frames += " --position 7,9 '" + one + "'";
    ASSERT_EQ(kxtest::RunCommand("gifsicle --no-warnings -l --logical-screen 1024x1024" + frames + " > '" + gif + "'"), 0);
    // The first 20 frames alone, loaded with room: more than the folder holds.
    const std::string first = dir.file("first.gif");
    ASSERT_EQ(kxtest::RunCommand("gifsicle --no-warnings '" + gif + "' '#0-19' > '" + first + "'"), 0);
    const TLoad load = [](TKestrixMIO* M, const std::string& F) { M->LoadFromFile(F); };
    const std::vector<std::string> whole = LoadedWhole(load, first);
    ASSERT_EQ(whole.size(), 20u);
    OnEachDisk(64 << 20, [&](ShortFolder& Folder) {
        ExpectFramesThatFit(Folder, load, gif, whole, 1024 * 1024 * 4, [&](int Kept) {
            return "its 681 frames of 1024 x 1024 need 2.86 GB in the temporary folder \"" + Folder.Dir() +
                   "\", which has 67 MB free: the first " + std::to_string(Kept) + " are kept";
        });
    });
}

// Another program fills the disk while an AVI loads. The room the frames need was taken when
// the load began: it goes on whole, and every frame reads back while the disk stays full (a
// frame written back to the view's file needs no new room) and again once room returns. Where
// that room could not be had after all (the stand-in disk gives less than it shows, as a
// disk filled right after its room was looked at), each frame takes its own: the first that
// finds none is not kept, the load saying why, and the frames before read back.
TEST(FramesRoomInterop, ADiskThatFillsDuringTheLoadLeavesTheFramesKeptReadable)
{
    TempDir dir;
    const std::string avi = dir.file("clip.avi");
    ASSERT_EQ(avitest::Ff("-f lavfi -i testsrc2=s=320x240:r=25 -frames:v 40 -c:v mjpeg '" + avi + "'"), 0);
    const TLoad load = [](TKestrixMIO* M, const std::string& F) { M->LoadFromFileAVI(F); };
    const std::vector<std::string> whole = LoadedWhole(load, avi);
    ASSERT_EQ(whole.size(), 40u);
    OnEachDisk(16 << 20, [&](ShortFolder& Folder) {
        TKestrixMView v;
        TKestrixMIO* mio = v.GetKestrixMIO();
        mio->OnProgress = [&](TObject*, int Percent) {
            if (Percent >= 25 && Percent < 100)
                Folder.Fill();
        };
        ASSERT_NO_THROW(mio->LoadFromFileAVI(avi));
        EXPECT_FALSE(mio->Aborting) << mio->GetLoadFailure();
        EXPECT_EQ(Pictures(v), whole) << "while the disk is full";
        Folder.Empty();
        EXPECT_EQ(Pictures(v), whole) << "with room again";
    });
    {
        // The folder shows room for every frame, but the disk takes 12 frames' bytes only.
        const ShortFolder folder(false, 16 << 20, 12 * 320 * 240 * 3 + 1000);
        TKestrixMView v;
        TKestrixMIO* mio = v.GetKestrixMIO();
        ASSERT_NO_THROW(mio->LoadFromFileAVI(avi));
        EXPECT_TRUE(mio->Aborting);
        EXPECT_EQ(mio->GetLoadFailure(), "Cannot read \"" + avi + "\": Cannot write \"" +
                                             v.GetImageList()->GetFileName() +
                                             "\": cannot grow the image list: No space left on device");
        const std::vector<std::string> kept = Pictures(v);
        EXPECT_EQ(kept, std::vector<std::string>(whole.begin(), whole.begin() + 12));
    }
}

// Where the folder holds every frame as the view keeps it, the load takes them all: a large
// disk nearly full leaves other programs a gigabyte, not a few percent of itself (1 TB with
// 1.1 GB free takes a video of 23 MB), and a view that keeps thumbnails needs the room of its
// thumbnails (100 frames of 320 x 240 as 100 x 75 take 2.25 MB of a folder of 8 MB).
TEST(FramesRoomInterop, AFolderThatHoldsEveryFrameAsTheViewKeepsItTakesThemAll)
{
    TempDir dir;
    const std::string avi = dir.file("clip.avi");
    ASSERT_EQ(avitest::Ff("-f lavfi -i testsrc2=s=320x240:r=25 -frames:v 100 -c:v mjpeg '" + avi + "'"), 0);
    struct TCase {
        const char* Name;
        int64_t Free, Disk;
        TKXStoreType Store;
        int Width, Height;
    };
    const TCase cases[] = {
        {"a large disk nearly full", int64_t(1100) << 20, int64_t(1) << 40, kxtNormal, 320, 240},
        {"a view of thumbnails", 8 << 20, 8 << 20, kxtThumb, 100, 75},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const ShortFolder folder(false, c.Free, -1, c.Disk);
        TKestrixMView v;
        v.SetStoreType(c.Store);
        TKestrixMIO* mio = v.GetKestrixMIO();
        mio->LoadFromFileAVI(avi);
        EXPECT_FALSE(mio->Aborting) << mio->GetLoadFailure();
        ASSERT_EQ(v.GetImageCount(), 100);
        EXPECT_EQ(v.GetImageWidth(99), c.Width);
        EXPECT_EQ(v.GetImageHeight(99), c.Height);
    }
}
