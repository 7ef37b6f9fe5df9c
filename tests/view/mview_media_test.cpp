// Frames of media files other than AVI in the thumbnail view, read through the media
// module: a Matroska file made by ffmpeg loaded as "name::n" items, each frame ffmpeg's.
#include <gtest/gtest.h>

#include <cstdio>

#include <QApplication>

#include "../acquire/gst_support.h"
#include "../io/avi_support.h"
#include "view/kestrixmview.h"

TEST(MViewMediaFilesInterop, MatroskaFramesShowAsFfmpegDecodesThem)
{
    kxtest::GstEnv env("");
    const std::string clip = env.Dir.file("clip.mkv");
    ASSERT_TRUE(kxtest::MakeWavesClip(clip, 12, "-c:v ffv1 -pix_fmt bgr0"));
    const std::string all = avitest::FfFrames(clip, "bgr24");
    const size_t frame = 64 * 48 * 3;
    ASSERT_EQ(all.size(), 12 * frame);
    QWidget parent;
    parent.resize(420, 90);
    auto* v = new TKestrixMView(nullptr, &parent);
    v->SetBounds(0, 0, 400, 70);
    v->SetThumbWidth(40);
    v->SetThumbHeight(40);
    v->SetThreadPoolSize(0);
    parent.show();
    QApplication::processEvents();
    v->LoadFromFileOnDemand(clip);
    ASSERT_EQ(v->GetImageCount(), 12);
    EXPECT_EQ(v->GetImageFileName(11), clip + "::11");
    v->Paint();  // the frames shown are loaded as they are painted
    EXPECT_GT(v->GetImageWidth(0), 0);
    for (int k : {0, 11, 5, 6, 2}) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(v->ObtainImageNow(k));
        TKXBitmap b;
        v->CopyToKXBitmap(k, &b);
        EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(b), all.substr(size_t(k) * frame, frame)));
        EXPECT_EQ(v->GetImageDelayTime(k), 40);
    }
    // A frame past the end shows the placeholder.
    const int i = v->AppendImage();
    v->SetImageFileName(i, clip + "::12");
    EXPECT_FALSE(v->ObtainImageNow(i));
}

TEST(MViewMediaFilesInterop, AFrameThatCannotBeReadShowsThePlaceholderNotItsNeighbour)
{
    kxtest::GstEnv env("");
    const std::string clip = env.Dir.file("clip.mkv"), damaged = env.Dir.file("damaged.mkv");
    ASSERT_TRUE(kxtest::MakeWavesClip(clip, 12, "-c:v mjpeg -pix_fmt yuvj420p"));
    // Frame 5's picture header overwritten: the decoder gives no frame 5.
    ASSERT_TRUE(kxtest::DamageFrame(clip, 5, damaged));
    QWidget parent;
    auto* v = new TKestrixMView(nullptr, &parent);
    v->SetThreadPoolSize(0);
    v->LoadFromFileOnDemand(damaged);
    ASSERT_EQ(v->GetImageCount(), 12);
    TKXBitmap placeholder;
    v->DoWrongImage(&placeholder, 0);
    for (int k = 3; k <= 7; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(v->ObtainImageNow(k), k != 5);
        TKXBitmap got, want;
        v->CopyToKXBitmap(k, &got);
        // The other frames are those of the file undamaged.
        const int i = v->AppendImage();
        v->SetImageFileName(i, clip + "::" + std::to_string(k));
        v->CopyToKXBitmap(i, &want);
        EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(got), avitest::Bgr(k == 5 ? placeholder : want)));
    }
}

// Clips as users have them (a sound track, B-frames in AVI, phones' and action cameras')
// list ffprobe's count of items, each frame ffmpeg's as ffmpeg shows it.
TEST(MViewMediaFilesInterop, UsersClipsShowAsFfmpegShowsThem)
{
    kxtest::GstEnv env("");
    QWidget parent;
    auto* v = new TKestrixMView(nullptr, &parent);
    v->SetThreadPoolSize(0);
    for (const kxtest::TUsersClip& c : kxtest::UsersClips()) {
        SCOPED_TRACE(c.Name);
        if (!kxtest::FfCanMake(c))
            continue;
        const std::string clip = kxtest::MakeUsersClip(env.Dir, c);
        ASSERT_FALSE(clip.empty());
        const int count = kxtest::FfCount(clip);
        const std::string all = avitest::FfFrames(clip, "bgr24", "-fps_mode passthrough");
        ASSERT_GT(count, 12);
        v->Clear();
        v->LoadFromFileOnDemand(clip);
        if (v->GetImageCount() != count) {
            ADD_FAILURE() << v->GetImageCount() << " items where ffprobe counts " << count << " frames";
            continue;
        }
        for (int k : {count - 1, 1, count / 2, 0}) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(v->ObtainImageNow(k));
            TKXBitmap b;
            v->CopyToKXBitmap(k, &b);
            EXPECT_EQ(b.GetWidth(), c.Width);
            EXPECT_TRUE(kxtest::NearFrame(avitest::Bgr(b), all, k, 0));
        }
    }
}
