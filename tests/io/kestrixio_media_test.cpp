// Media files through the I/O components and the thumbnail view: ffmpeg's clip opened
// and read frame by frame (compared with ffmpeg's frames read by Pillow), loaded whole
// into a view, counted, and shown as "clip.avi::n" items; ffmpeg's movies of each layout
// through every entry point of both components.
#include <gtest/gtest.h>

#include "../acquire/gst_support.h"
#include "acquire/directshow.h"
#include "avi_support.h"
#include "entry_loads_support.h"
#include "codecs/formats.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "view/kestrixmview.h"
#include "view/kestrixview.h"

namespace {

// ffmpeg's 10-second test clip at 25 frames a second, made once for the suite.
class MediaFileInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Dir = new kxtest::TempDir();
        Made = avitest::Ff("-f lavfi -i testsrc=duration=10:size=64x48:rate=25 -c:v rawvideo -pix_fmt bgr24 '" +
                           Clip() + "'") == 0;
    }
    static void TearDownTestSuite()
    {
        delete Dir;
        Dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(Made); }
    static std::string Clip() { return Dir->file("clip.avi"); }
    // Frame Index through ffmpeg (as PNG) and Pillow: blue, green, red, top row first.
    static std::string PillowFrame(int Index)
    {
        const std::string png = Dir->file("f" + std::to_string(Index) + ".png");
        if (avitest::Ff("-i '" + Clip() + "' -vf 'select=eq(n\\," + std::to_string(Index) + ")' -frames:v 1 '" + png +
                        "'") != 0)
            return "";
        std::string out;
        kxtest::RunCommand(std::string(kxtest::kPython) +
                               " -c \"import sys; from PIL import Image; r, g, b = Image.open(sys.argv[1])"
                               ".convert('RGB').split(); sys.stdout.buffer.write(Image.merge('RGB', (b, g, r))"
                               ".tobytes())\" '" + png + "'",
                           &out);
        return out;
    }
    static kxtest::TempDir* Dir;
    static bool Made;
};
kxtest::TempDir* MediaFileInterop::Dir = nullptr;
bool MediaFileInterop::Made = false;

}  // namespace

TEST_F(MediaFileInterop, OpenedAndReadFrameByFrame)
{
    TKXBitmap image;
    TKestrixIO io;
    io.SetKXBitmap(&image);
    EXPECT_FALSE(io.IsOpenMediaFile());
    io.LoadFromMediaFile(3);  // nothing open: nothing happens
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(io.OpenMediaFile(Clip()), 250);
    EXPECT_FALSE(io.Aborting);
    EXPECT_TRUE(io.IsOpenMediaFile());
    TIOParamsVals* p = io.GetParams();
    EXPECT_EQ(p->MEDIAFILE_FRAMECOUNT, 250);
    EXPECT_EQ(p->WIDTH, 64);
    EXPECT_EQ(p->HEIGHT, 48);
    EXPECT_EQ(p->FILENAME, Clip());
    io.LoadFromMediaFile(100);
    EXPECT_EQ(p->MEDIAFILE_FRAMEDELAYTIME, 4);
    EXPECT_EQ(image.GetPixelFormat(), kx24RGB);
    EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(image), PillowFrame(100)));
    // The step is 1: frame 249 is the last one, not a position in time.
    io.LoadFromMediaFile(249);
    EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(image), PillowFrame(249)));
    io.CloseMediaFile();
    EXPECT_FALSE(io.IsOpenMediaFile());
}

TEST_F(MediaFileInterop, OtherFilesDoNotOpenButStayOpenUntilClosed)
{
    const std::string mp4 = Dir->file("clip.mp4");
    ASSERT_TRUE(avitest::MakeTestsrc(mp4, 10, "-c:v mpeg4"));
    TKXBitmap image(5, 4, kx8g);
    TKestrixIO io;
    io.SetKXBitmap(&image);
    EXPECT_EQ(io.OpenMediaFile(mp4), 0);
    EXPECT_TRUE(io.Aborting);
    EXPECT_TRUE(io.IsOpenMediaFile());
    io.LoadFromMediaFile(0);
    EXPECT_EQ(image.GetWidth(), 5);  // no frame: the image stays
    io.CloseMediaFile();
    EXPECT_FALSE(io.IsOpenMediaFile());
    EXPECT_EQ(io.OpenMediaFile(Dir->file("none.avi")), 0);
}

TEST_F(MediaFileInterop, FramesAreCounted)
{
    EXPECT_EQ(Kestrixio::KXGetFileFramesCount(Clip()), 250);
    kxtest::WriteFileBytes(Dir->file("x.xyz"), std::string(100, 'x'));
    EXPECT_EQ(Kestrixio::KXGetFileFramesCount(Dir->file("x.xyz")), 0);
}

TEST_F(MediaFileInterop, LoadedWholeIntoTheViewAtTheSelection)
{
    TKestrixMView v;
    for (int i = 0; i < 2; ++i)
        v.SetKXBitmapEx(v.AppendImage(), std::make_unique<TKXBitmap>(8, 8, kx24RGB).get());
    v.SetSelectedItem(1);
    TKestrixMIO* mio = v.GetKestrixMIO();
    int finished = 0;
    mio->OnFinishWork = [&](TObject*) { ++finished; };
    mio->LoadFromMediaFile(Clip());
    EXPECT_FALSE(mio->Aborting);
    EXPECT_EQ(finished, 1);
    ASSERT_EQ(v.GetImageCount(), 252);
    EXPECT_EQ(v.GetImageWidth(0), 8);
    EXPECT_EQ(v.GetImageWidth(251), 8);
    for (int k : {1, 101, 250}) {
        SCOPED_TRACE(k);
        TKXBitmap b;
        v.CopyToKXBitmap(k, &b);
        EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(b), PillowFrame(k - 1)));
        EXPECT_EQ(v.GetImageDelayTime(k), 40);
        EXPECT_EQ(mio->GetParams(k)->FILENAME, Clip());
        EXPECT_EQ(mio->GetParams(k)->FILETYPE, 0);
    }
    // Through the extension dispatch too; a file that does not play loads nothing.
    TKestrixMView w;
    w.GetKestrixMIO()->LoadFromFile(Dir->file("x.xyz"));
    EXPECT_TRUE(w.GetKestrixMIO()->Aborting);
    EXPECT_EQ(w.GetImageCount(), 0);
}

TEST_F(MediaFileInterop, OnDemandItemsShowTheirFrame)
{
    TKestrixMView v;
    v.LoadFromFileOnDemand(Clip());
    ASSERT_EQ(v.GetImageCount(), 250);
    const int i = v.AppendImage();
    v.SetImageFileName(i, Clip() + "::100");
    EXPECT_TRUE(v.ObtainImageNow(i));
    TKXBitmap b;
    v.CopyToKXBitmap(i, &b);
    EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(b), PillowFrame(100)));
    EXPECT_EQ(v.GetImageDelayTime(i), 40);
    // Frames of the same file share the open file; one it lacks is refused.
    EXPECT_TRUE(v.ObtainImageNow(7));
    const int bad = v.AppendImage();
    v.SetImageFileName(bad, Clip() + "::250");
    EXPECT_FALSE(v.ObtainImageNow(bad));
}

// Movies as ffmpeg writes them are movies by their content whatever the order of their
// boxes: an MJPEG movie written with its media data first holds a whole JPEG a few bytes in,
// and is read as the same movie with its index first is. The many-image component keeps
// every frame as ffmpeg decodes it, by name and by content, also under a name of no ending;
// the one-image component reads no such movie by name or content and says so.
TEST(MoviesByContentInterop, EveryLayoutLoadsAsAMovie)
{
    kxtest::GstEnv env("");
    const std::string sound = "-f lavfi -i sine=frequency=440:duration=" + kxtest::ClipSeconds(50, "25");
    struct {
        const char* Name;
        std::string Inputs, Codec, Encoders;
    } const movies[] = {
        {"mjpeg.mov", "", "-c:v mjpeg", "mjpeg"},
        {"faststart.mov", "", "-c:v mjpeg -movflags +faststart", "mjpeg"},
        {"mjpeg.mp4", "", "-c:v mjpeg", "mjpeg"},
        {"h264.mp4", "", "-c:v libx264 -pix_fmt yuv420p", "libx264"},
        {"sound.mov", sound, "-c:v mjpeg -c:a pcm_s16le", "mjpeg pcm_s16le"},
        {"aac.mov", sound, "-c:v mjpeg -c:a aac", "mjpeg aac"},
    };
    for (const auto& m : movies) {
        SCOPED_TRACE(m.Name);
        if (!kxtest::FfHasEncoders(m.Encoders)) {
            std::printf("%s left out: ffmpeg lacks an encoder of \"%s\"\n", m.Name, m.Encoders.c_str());
            continue;
        }
        std::string bareName = std::string("bare-") + m.Name;
        bareName[bareName.rfind('.')] = '-';
        const std::string movie = env.Dir.file(m.Name), bare = env.Dir.file(bareName);
        ASSERT_TRUE(kxtest::MakeWavesClipWith(movie, 50, "25", m.Inputs, m.Codec));
        kxtest::WriteFileBytes(bare, kxtest::ReadFileBytes(movie));
        const std::string all = avitest::FfFrames(movie, "bgr24", "-fps_mode passthrough");
        ASSERT_EQ(all.size(), 50u * 64 * 48 * 3);
        for (const std::string& path : {movie, bare}) {
            SCOPED_TRACE(path);
            const std::string ext = Kestrixio::KXExtractFileExt(path);
            for (const kxiotest::TLoadEntryInfo& e : kxiotest::kLoadEntries) {
                SCOPED_TRACE(e.Name);
                const kxiotest::TEntryLoad r = kxiotest::LoadThrough(e.Entry, path);
                if (e.Many) {
                    EXPECT_FALSE(r.Aborting) << r.Why;
                    if (r.Pictures.size() != 50) {
                        ADD_FAILURE() << r.Pictures.size() << " pictures kept";
                        continue;
                    }
                    for (int k = 0; k < 50; ++k)
                        EXPECT_TRUE(kxtest::NearFrame(avitest::Bgr(*r.Pictures[size_t(k)]), all, k, 0));
                    continue;
                }
                std::string why = "Cannot read the stream: its format cannot be told from its content";
                if (e.Entry == kxiotest::TLoadEntry::File || e.Entry == kxiotest::TLoadEntry::Auto)
                    why = "Cannot read \"" + path + "\": " +
                          (ext.empty() ? std::string("its name has no ending that a reader takes")
                                       : "no reader takes the ending \"." + ext + "\"");
                EXPECT_TRUE(r.Aborting);
                EXPECT_EQ(r.Why, why);
                EXPECT_EQ(r.Pictures[0]->GetWidth(), 0);
            }
        }
    }
}

TEST(KestrixIOCapture, CaptureObjectNotifiesTheAttachedView)
{
    TKestrixView view;
    TKestrixIO io;
    io.SetAttachedKestrix(&view);
    TKXDirectShow* ds = io.GetDShowParams();
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(io.GetDShowParams(), ds);  // made once
    EXPECT_EQ(ds->GetNotifyWindow(), &view);
    ds->SetNotifyWindow(nullptr, 0, 0);
    io.RecreatedTKestrixViewHandle();
    EXPECT_EQ(ds->GetNotifyWindow(), &view);
    // Without a view nothing is notified.
    TKestrixIO alone;
    EXPECT_EQ(alone.GetDShowParams()->GetNotifyWindow(), nullptr);
}
