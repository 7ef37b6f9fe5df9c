// AVI files through the I/O components: ffmpeg's files read frame for frame (raw 24-bit,
// paletted, 15- and 32-bit, Motion JPEG against djpeg, audio first), our files checked by
// ffprobe and ffmpeg (uncompressed, Motion JPEG, 8-bit with palette changes), a morph
// strip saved at its frame rate, the codec choice, and the safety of the target file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "avi_support.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "io/avi.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/dib.h"
#include "platform/exceptions.h"
#include "proc/resample.h"
#include "test_support.h"
#include "view/kestrixmview.h"
#include "view/kestrixvect.h"
#include "view/kestrixview.h"

using avitest::Bgr;
using avitest::FfFrames;
using avitest::MakeFrame;
using avitest::MakeTestsrc;
using avitest::SameBytes;
using avitest::Probe;
using kxtest::TempDir;

namespace {

// The codec choice answered by the test for as long as the scope lives.
class THookScope {
public:
    explicit THookScope(const std::string& Answer, int Quality = -1)
    {
        Kxvfw::AVISetSaveOptionsHook([this, Answer, Quality](Kxvfw::TAVICompressOptions& O) {
            ++Calls;
            if (Answer.empty())
                return false;
            O.fccHandler = Kxvfw::mmioFOURCC(Answer);
            O.dwQuality = Quality;
            return true;
        });
    }
    ~THookScope() { Kxvfw::AVISetSaveOptionsHook({}); }
    int Calls = 0;
};

// Frame i through the component; its pixels as bgr24.
std::string LoadFrame(TKestrixIO& IO, int Index)
{
    IO.LoadFromAVI(Index);
    EXPECT_FALSE(IO.Aborting) << "frame " << Index;
    return Bgr(*IO.GetKXBitmap());
}

// Writes Frames frames of MakeFrame through CreateAVIFile / SaveToAVI / CloseAVIFile.
void WriteAvi(const std::string& Path, const std::string& Codec, int Frames, bool EightBit,
              std::vector<std::unique_ptr<TKXBitmap>>* Written = nullptr)
{
    TKestrixIO io;
    io.GetParams()->WIDTH = 64;
    io.GetParams()->HEIGHT = 48;
    io.GetParams()->BITSPERSAMPLE = 8;
    io.GetParams()->SAMPLESPERPIXEL = EightBit ? 1 : 3;
    io.CreateAVIFile(Path, 25, Codec);
    ASSERT_FALSE(io.Aborting);
    for (int i = 0; i < Frames; ++i) {
        auto b = std::make_unique<TKXBitmap>();
        MakeFrame(*b, i);
        io.SetKXBitmap(b.get());
        io.SaveToAVI();
        ASSERT_FALSE(io.Aborting) << "frame " << i;
        if (Written)
            Written->push_back(std::move(b));
    }
    io.SetKXBitmap(nullptr);
    io.CloseAVIFile();
    ASSERT_FALSE(io.Aborting);
}

double Psnr(const std::string& A, const std::string& B)
{
    if (A.size() != B.size() || A.empty())
        return 0;
    double se = 0;
    for (size_t i = 0; i < A.size(); ++i) {
        const double d = double(uint8_t(A[i])) - double(uint8_t(B[i]));
        se += d * d;
    }
    const double mse = se / double(A.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading ffmpeg's files

TEST(AVIReadInterop, RawFramesByIndexAndTheEndsOfTheRange)
{
    TempDir d;
    const std::string avi = d.file("a.AVI");
    ASSERT_TRUE(MakeTestsrc(avi, 300, "-c:v rawvideo -pix_fmt bgr24"));
    TKestrixIO io;
    int finished = 0;
    io.OnFinishWork = [&](TObject*) { ++finished; };
    ASSERT_EQ(io.OpenAVIFile(avi), 300);
    EXPECT_TRUE(io.IsOpenAVI());
    EXPECT_EQ(io.GetParams()->AVI_FRAMECOUNT, 300);
    EXPECT_EQ(io.GetParams()->AVI_FRAMEDELAYTIME, 0);

    const std::string last = LoadFrame(io, 299);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(io.GetParams()->AVI_FRAMEDELAYTIME, 40);
    EXPECT_EQ(io.GetParams()->BITSPERSAMPLE, 8);
    EXPECT_EQ(io.GetParams()->SAMPLESPERPIXEL, 3);
    EXPECT_EQ(io.GetParams()->WIDTH, 64);
    EXPECT_EQ(io.GetParams()->HEIGHT, 48);
    EXPECT_EQ(io.GetParams()->DPIX, gDefaultDPIX);
    EXPECT_TRUE(SameBytes(last, FfFrames(avi, "bgr24", "-vf 'select=eq(n\\,299)' -frames:v 1")));

    // A frame the file does not have reads nothing, and says so.
    for (int outside : {300, -1}) {
        io.LoadFromAVI(outside);
        EXPECT_TRUE(io.Aborting);
        EXPECT_EQ(io.GetLoadFailure(), "Cannot read \"" + avi + "\": it has no frame " + std::to_string(outside) +
                                           " (it has 300)");
        EXPECT_TRUE(SameBytes(Bgr(*io.GetKXBitmap()), last)) << outside;
    }
    EXPECT_EQ(finished, 3);
    io.CloseAVIFile();
    EXPECT_FALSE(io.IsOpenAVI());

    // A view's load by name takes frame IMAGEINDEX.
    TKestrixView view;
    TKestrixIO* vio = view.GetKestrixIO();
    vio->GetParams()->IMAGEINDEX = 5;
    vio->LoadFromFile(avi);
    EXPECT_FALSE(vio->Aborting);
    EXPECT_EQ(vio->GetParams()->FILETYPE, ioAVI);
    EXPECT_EQ(vio->GetParams()->FILENAME, avi);
    EXPECT_EQ(vio->GetParams()->AVI_FRAMECOUNT, 300);
    EXPECT_FALSE(vio->IsOpenAVI());
    EXPECT_TRUE(SameBytes(Bgr(*view.GetKXBitmap()), FfFrames(avi, "bgr24", "-vf 'select=eq(n\\,5)' -frames:v 1")));

    // By content AVI has no reader: nothing happens.
    vio->LoadFromFileFormat(avi, ioAVI);
    EXPECT_TRUE(vio->Aborting);
    EXPECT_EQ(vio->GetLoadFailure(), "Cannot read \"" + avi + "\": no reader for format 15");
    EXPECT_TRUE(SameBytes(Bgr(*view.GetKXBitmap()), FfFrames(avi, "bgr24", "-vf 'select=eq(n\\,5)' -frames:v 1")));

    // Found by its content, whatever its name, it is read as a file named ".avi" is.
    const std::string named = d.file("clip.bin");
    kxtest::WriteFileBytes(named, kxtest::ReadFileBytes(avi));
    for (int index : {7, 0}) {
        SCOPED_TRACE(index);
        vio->GetParams()->IMAGEINDEX = index;
        vio->LoadFromFileAuto(named);
        EXPECT_FALSE(vio->Aborting);
        EXPECT_EQ(vio->GetLoadFailure(), "");
        EXPECT_EQ(vio->GetParams()->FILETYPE, ioAVI);
        EXPECT_EQ(vio->GetParams()->FILENAME, named);
        EXPECT_FALSE(vio->IsOpenAVI());
        const std::string want =
            FfFrames(avi, "bgr24", "-vf 'select=eq(n\\," + std::to_string(index) + ")' -frames:v 1");
        EXPECT_TRUE(SameBytes(Bgr(*view.GetKXBitmap()), want));
    }
}

TEST(AVIReadInterop, PalettedFifteenAndThirtyTwoBitFrames)
{
    struct TCase {
        const char* PixFmt;
        int Bits, Samples;
    };
    for (const TCase& c : {TCase{"pal8", 8, 1}, TCase{"rgb555le", 8, 3}, TCase{"bgra", 8, 3}}) {
        SCOPED_TRACE(c.PixFmt);
        TempDir d;
        const std::string avi = d.file("a.avi");
        ASSERT_TRUE(MakeTestsrc(avi, 6, std::string("-c:v rawvideo -pix_fmt ") + c.PixFmt));
        std::string expected;
        if (std::string(c.PixFmt) == "rgb555le") {
            // Each 5-bit value shifted left by 3: 31 is 248.
            const std::string raw = FfFrames(avi, "rgb555le");
            for (size_t i = 0; i + 1 < raw.size(); i += 2) {
                const unsigned v = uint8_t(raw[i]) | uint8_t(raw[i + 1]) << 8;
                expected.push_back(char((v & 0x1F) << 3));
                expected.push_back(char(((v >> 5) & 0x1F) << 3));
                expected.push_back(char(((v >> 10) & 0x1F) << 3));
            }
        } else {
            expected = FfFrames(avi, "bgr24");
        }
        ASSERT_EQ(expected.size(), size_t(64 * 48 * 3 * 6));
        TKestrixIO io;
        ASSERT_EQ(io.OpenAVIFile(avi), 6);
        for (int i = 0; i < 6; ++i) {
            EXPECT_TRUE(SameBytes(LoadFrame(io, i), expected.substr(size_t(i) * 64 * 48 * 3, 64 * 48 * 3))) << "frame " << i;
            EXPECT_EQ(io.GetParams()->BITSPERSAMPLE, c.Bits);
            EXPECT_EQ(io.GetParams()->SAMPLESPERPIXEL, c.Samples);
        }
    }
}

TEST(AVIReadInterop, MotionJpegFramesEqualDjpegOfTheCopiedFrames)
{
    TempDir d;
    const std::string avi = d.file("mj.avi");
    ASSERT_TRUE(MakeTestsrc(avi, 12, "-c:v mjpeg -q:v 4"));
    ASSERT_EQ(avitest::Ff("-i '" + avi + "' -c:v copy -f image2 '" + d.file("f%02d.jpg") + "'"), 0);
    TKestrixIO io;
    ASSERT_EQ(io.OpenAVIFile(avi), 12);
    for (int i = 0; i < 12; ++i) {
        char name[24];  // room for any int
        std::snprintf(name, sizeof name, "f%02d.jpg", i + 1);
        std::string ppm;
        ASSERT_EQ(kxtest::RunCommand("djpeg -dct int -ppm '" + d.file(name) + "'", &ppm), 0);
        ASSERT_GT(ppm.size(), size_t(64 * 48 * 3));
        const std::string rgb = ppm.substr(ppm.size() - 64 * 48 * 3);
        std::string bgr = LoadFrame(io, i);
        ASSERT_EQ(bgr.size(), rgb.size());
        for (size_t p = 0; p < bgr.size(); p += 3)
            std::swap(bgr[p], bgr[p + 2]);
        EXPECT_TRUE(SameBytes(bgr, rgb)) << "frame " << i;
        EXPECT_EQ(io.GetParams()->BITSPERSAMPLE, 8);
        EXPECT_EQ(io.GetParams()->SAMPLESPERPIXEL, 3);
    }
}

TEST(AVIReadInterop, VideoBehindAnAudioStream)
{
    TempDir d;
    const std::string avi = d.file("av.avi");
    ASSERT_EQ(avitest::Ff("-f lavfi -i anullsrc=r=8000:cl=mono -f lavfi -i testsrc=size=64x48:rate=10 -map 0:a "
                          "-map 1:v -t 1 -c:a pcm_s16le -c:v rawvideo -pix_fmt bgr24 '" +
                          avi + "'"),
              0);
    ASSERT_NE(Probe(avi, "codec_type").find("video"), std::string::npos);
    TKestrixIO io;
    ASSERT_EQ(io.OpenAVIFile(avi), 10);
    EXPECT_TRUE(SameBytes(LoadFrame(io, 3), FfFrames(avi, "bgr24", "-map 0:v -vf 'select=eq(n\\,3)' -frames:v 1")));
    EXPECT_EQ(io.GetParams()->AVI_FRAMEDELAYTIME, 100);

    TKestrixMView view;
    view.GetKestrixMIO()->LoadFromFileAVI(avi);
    EXPECT_FALSE(view.GetKestrixMIO()->Aborting);
    ASSERT_EQ(view.GetImageCount(), 10);
    EXPECT_EQ(view.GetImageDelayTime(9), 100);
}

// ---------------------------------------------------------------------------
// Writing

TEST(AVIWriteInterop, UncompressedMotionJpegAndPalettedFilesAsFfmpegReadsThem)
{
    struct TCase {
        const char* Codec;
        bool EightBit;
        const char* Name;
        const char* PixFmt;
    };
    for (const TCase& c : {TCase{"DIB ", false, "rawvideo", "bgr24"}, TCase{"MJPG", false, "mjpeg", "yuvj420p"},
                           TCase{"DIB", true, "rawvideo", "pal8"}}) {
        SCOPED_TRACE(c.Codec + std::string(c.EightBit ? " 8-bit" : ""));
        TempDir d;
        const std::string avi = d.file("w.avi");
        std::vector<std::unique_ptr<TKXBitmap>> frames;
        WriteAvi(avi, c.Codec, 17, c.EightBit, &frames);
        ASSERT_EQ(kxtest::DirEntries(d.path()), std::vector<std::string>{"w.avi"});
        if (c.EightBit) {
            // The frames' tables differ: later ones come as palette changes.
            EXPECT_NE(kxtest::ReadFileBytes(avi).find("00pc"), std::string::npos);
        }
        const std::string probe = Probe(avi, "codec_name,width,height,pix_fmt,nb_read_frames,r_frame_rate");
        EXPECT_NE(probe.find(std::string("codec_name=") + c.Name), std::string::npos) << probe;
        EXPECT_NE(probe.find("width=64\nheight=48"), std::string::npos) << probe;
        EXPECT_NE(probe.find(std::string("pix_fmt=") + c.PixFmt), std::string::npos) << probe;
        EXPECT_NE(probe.find("nb_read_frames=17"), std::string::npos) << probe;
        EXPECT_NE(probe.find("r_frame_rate=25/1"), std::string::npos) << probe;

        const std::string decoded = FfFrames(avi, "bgr24");
        ASSERT_EQ(decoded.size(), size_t(17) * 64 * 48 * 3);
        TKestrixIO back;
        ASSERT_EQ(back.OpenAVIFile(avi), 17);
        for (int i = 0; i < 17; ++i) {
            const std::string ff = decoded.substr(size_t(i) * 64 * 48 * 3, 64 * 48 * 3);
            std::string want = Bgr(*frames[size_t(i)]);
            if (c.EightBit) {
                // The frame through its own palette, as the writer converts it.
                TKXBitmap p;
                p.Assign(frames[size_t(i)].get());
                p.ConvertToPixelFormat(kx8p);
                p.ConvertToPixelFormat(kx24RGB);
                want = Bgr(p);
            }
            // ffmpeg's decode, and ours beside it.
            const std::string ours = LoadFrame(back, i);
            if (std::string(c.Codec) == "MJPG") {
                EXPECT_GE(Psnr(ff, want), 30.0) << "frame " << i;
                EXPECT_GE(Psnr(ours, want), 30.0) << "frame " << i;
            } else {
                EXPECT_TRUE(SameBytes(ff, want)) << "frame " << i;
                EXPECT_TRUE(SameBytes(ours, ff)) << "frame " << i;
            }
        }
        if (c.EightBit) {
            EXPECT_EQ(back.GetParams()->SAMPLESPERPIXEL, 1);
        }
    }
}

TEST(AVIWriteInterop, SoundBesideFramesThatComeCompressed)
{
    TempDir d;
    const std::string avi = d.file("av.avi");
    // Frames compressed before they reach the writer (by our Motion JPEG codec here).
    Kxvfw::TAVICodec mjpg;
    for (const Kxvfw::TAVICodec& c : Kxvfw::AVICodecList())
        if (c.Handler == Kxvfw::KXFOURCC_MJPG)
            mjpg = c;
    ASSERT_TRUE(mjpg.Compress);
    std::vector<std::unique_ptr<TKXBitmap>> frames;
    std::string pcm;
    for (int i = 0; i < 1600; ++i) {  // 0.2 s at 8000 Hz, one channel
        const int16_t v = static_cast<int16_t>(i * 37 - 20000);
        pcm += char(v & 0xFF);
        pcm += char(uint16_t(v) >> 8);
    }
    {
        const Kestrixio::TKXAVIAudio sound{8000, 1, 16};
        Kestrixio::TKXAVIWriter w(avi, 25, Kxvfw::KXFOURCC_MJPG, Kxvfw::ICQUALITY_DEFAULT, 64, 48, false, &sound, true);
        for (int i = 0; i < 5; ++i) {
            frames.push_back(std::make_unique<TKXBitmap>());
            MakeFrame(*frames.back(), i);
            std::vector<uint8_t> rows(size_t(64 * 3) * 48), chunk;
            for (int y = 0; y < 48; ++y)
                std::memcpy(rows.data() + size_t(64 * 3) * (47 - y), frames.back()->GetScanLine(y), 64 * 3);
            TKXDibInfoHeader h;
            h.biWidth = 64;
            h.biHeight = 48;
            h.biBitCount = 24;
            ASSERT_TRUE(mjpg.Compress(h, nullptr, 0, rows.data(), Kxvfw::ICQUALITY_DEFAULT, chunk));
            ASSERT_TRUE(w.WriteChunk(chunk.data(), chunk.size(), true));
            // The sound in pieces between the frames.
            ASSERT_TRUE(w.WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()) + 640 * i, 640));
        }
        EXPECT_TRUE(w.Close(true));
    }
    EXPECT_EQ(Probe(avi, "codec_name,width,height,nb_read_frames"),
              "codec_name=mjpeg\nwidth=64\nheight=48\nnb_read_frames=5\n");
    std::string audio, samples;
    kxtest::RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
                       "-of default=noprint_wrappers=1 '" + avi + "'",
                       &audio);
    EXPECT_EQ(audio, "codec_name=pcm_s16le\nsample_rate=8000\nchannels=1\n");
    avitest::Ff("-i '" + avi + "' -map 0:a -f s16le pipe:1", &samples);
    EXPECT_TRUE(SameBytes(samples, pcm));
    // Our reader takes the video stream and leaves the sound.
    TKestrixIO back;
    ASSERT_EQ(back.OpenAVIFile(avi), 5);
    EXPECT_GE(Psnr(LoadFrame(back, 3), Bgr(*frames[3])), 30.0);

    // Sound in a piece that is not whole samples fails the file, which goes.
    {
        const Kestrixio::TKXAVIAudio sound{8000, 1, 16};
        Kestrixio::TKXAVIWriter w(d.file("bad.avi"), 25, Kxvfw::KXFOURCC_DIB, Kxvfw::ICQUALITY_DEFAULT, 64, 48, false,
                                  &sound);
        EXPECT_TRUE(w.Write(frames[0].get()));
        EXPECT_FALSE(w.WriteAudio(reinterpret_cast<const uint8_t*>(pcm.data()), 3));
        EXPECT_FALSE(w.Close(true));
    }
    EXPECT_EQ(kxtest::DirEntries(d.path()), std::vector<std::string>{"av.avi"});
}

TEST(AVIWriteInterop, MorphStripOfTwoSizesSavedAsMotionJpegAtTenFrames)
{
    TKXBitmap a, b;
    MakeFrame(a, 0, 64, 48);
    MakeFrame(b, 9, 80, 60);
    TKestrixVect src, dst;
    src.GetKXBitmap()->Assign(&a);
    src.Update();
    dst.GetKXBitmap()->Assign(&b);
    dst.Update();
    for (TKestrixVect* v : {&src, &dst}) {
        const int h = v->AddNewObject();
        v->SetObjKind(h, kxkLINE);
        v->SetObjRect(h, v == &src ? TRect{10, 10, 50, 30} : TRect{12, 14, 60, 40});
    }
    TKestrixMView strip;
    strip.CreateMorphingSequence(&src, &dst, 16);
    ASSERT_EQ(strip.GetImageCount(), 17);
    // The morph ends on the target stretched to the source's size; the target itself takes
    // its place, so that the writer meets a strip of two sizes.
    ASSERT_EQ(strip.GetImageWidth(16), 64);
    strip.SetKXBitmapEx(16, &b);
    ASSERT_EQ(strip.GetImageWidth(16), 80);
    for (int i = 0; i < 17; ++i)
        ASSERT_EQ(strip.GetImageDelayTime(i), 0);

    TempDir d;
    const std::string avi = d.file("a.AVI");
    THookScope hook("MJPG");
    TKestrixMIO* mio = strip.GetKestrixMIO();
    mio->SaveToFile(avi);
    EXPECT_FALSE(mio->Aborting);
    EXPECT_EQ(hook.Calls, 1);
    const std::string probe = Probe(avi, "codec_name,width,height,nb_read_frames,r_frame_rate");
    EXPECT_NE(probe.find("codec_name=mjpeg"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=64\nheight=48"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=17"), std::string::npos) << probe;
    EXPECT_NE(probe.find("r_frame_rate=10/1"), std::string::npos) << probe;

    TKestrixMView back;
    back.GetKestrixMIO()->LoadFromFile(avi);
    EXPECT_FALSE(back.GetKestrixMIO()->Aborting);
    ASSERT_EQ(back.GetImageCount(), 17);
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(back.GetImageDelayTime(i), 100);
        EXPECT_EQ(back.GetImageWidth(i), 64);
        TIOParamsVals* rec = back.GetKestrixMIO()->GetParams(i);
        EXPECT_EQ(rec->GIF_DELAYTIME, 100);
        EXPECT_EQ(rec->FILENAME, avi);
        EXPECT_EQ(rec->IMAGEINDEX, i);
    }
    // The last frame, stretched from 80 x 60, still looks like the target.
    TKXBitmap last, fitted;
    back.CopyToKXBitmap(16, &last);
    fitted.Allocate(64, 48, kx24RGB);
    Kestrixproc::_KXBmpStretchEx(&b, &fitted);
    EXPECT_GE(Psnr(Bgr(last), Bgr(fitted)), 30.0);
}

// ---------------------------------------------------------------------------
// The target file is never lost

TEST(AVISave, AnExistingFileStaysUnlessTheWholeFileWasWritten)
{
    TempDir d;
    const std::string avi = d.file("a.avi");
    kxtest::WriteFileBytes(avi, "an older file");
    const auto unchanged = [&] {
        EXPECT_EQ(kxtest::ReadFileBytes(avi), "an older file");
        EXPECT_EQ(kxtest::DirEntries(d.path()), std::vector<std::string>{"a.avi"});
    };
    TKestrixIO io;
    io.GetParams()->WIDTH = 64;
    io.GetParams()->HEIGHT = 48;

    {  // the codec choice cancelled
        THookScope hook("");
        io.CreateAVIFile(avi, 25, "");
        EXPECT_TRUE(io.Aborting);
        EXPECT_TRUE(io.GetAVICodecCancelled());
        EXPECT_EQ(hook.Calls, 1);
        unchanged();
        io.SaveToAVI();  // nothing open for writing
        EXPECT_TRUE(io.Aborting);
        unchanged();
    }
    {  // codecs outside the list, sizes and rates the file cannot have
        THookScope hook("MJPG");
        io.CreateAVIFile(avi, 25, "XVID");
        EXPECT_TRUE(io.Aborting);
        EXPECT_FALSE(io.GetAVICodecCancelled());
        for (const auto& [w, h, rate] : {std::tuple{0, 48, 25}, std::tuple{64, -1, 25}, std::tuple{20000, 20000, 25},
                                          std::tuple{64, 48, 0}}) {
            io.GetParams()->WIDTH = w;
            io.GetParams()->HEIGHT = h;
            io.CreateAVIFile(avi, rate, "DIB ");
            EXPECT_TRUE(io.Aborting) << w << " x " << h << " at " << rate;
        }
        EXPECT_EQ(hook.Calls, 0);  // a named codec never asks
        unchanged();
    }
    io.GetParams()->WIDTH = 64;
    io.GetParams()->HEIGHT = 48;
    {  // the caller aborts: the new file goes
        TKXBitmap f;
        MakeFrame(f, 0);
        io.SetKXBitmap(&f);
        io.CreateAVIFile(avi, 25, "DIB");
        ASSERT_FALSE(io.Aborting);
        io.SaveToAVI();
        ASSERT_FALSE(io.Aborting);
        io.Aborting = true;
        io.CloseAVIFile();
        EXPECT_TRUE(io.Aborting);
        unchanged();
        io.SetKXBitmap(nullptr);
    }
    {  // the folder is missing
        try {
            io.CreateAVIFile(d.file("no/such/folder/a.avi"), 25, "DIB ");
            ADD_FAILURE() << "no exception";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(std::string(e.what()), "unable to create AVI file \"" + d.file("no/such/folder/a.avi") +
                                                 "\": " + std::strerror(ENOENT));
        }
        unchanged();
    }
    {  // a write fails: in a child process whose files may not grow past 20000 bytes
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{20000, 20000};
            setrlimit(RLIMIT_FSIZE, &limit);
            TKestrixIO w;
            w.GetParams()->WIDTH = 64;
            w.GetParams()->HEIGHT = 48;
            w.CreateAVIFile(avi, 25, "DIB ");
            bool failed = w.Aborting;
            TKXBitmap f;
            w.SetKXBitmap(&f);
            for (int i = 0; i < 5; ++i) {
                MakeFrame(f, i);
                w.SaveToAVI();
            }
            failed = failed || w.Aborting;
            w.CloseAVIFile();
            _exit(failed && w.Aborting ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        unchanged();
    }
    {  // the multi-image save stopped between frames by its caller
        TKestrixMView strip;
        for (int i = 0; i < 4; ++i) {
            TKXBitmap f;
            MakeFrame(f, i);
            strip.SetKXBitmapEx(strip.AppendImage(), &f);
        }
        TKestrixMIO* mio = strip.GetKestrixMIO();
        mio->OnProgress = [mio](TObject*, int Percent) {
            if (Percent >= 50)
                mio->Aborting = true;
        };
        mio->SaveToFileAVI(avi, "MJPG");
        EXPECT_TRUE(mio->Aborting);
        unchanged();
        // A cancelled choice writes nothing and is no failure.
        THookScope hook("");
        mio->OnProgress = {};
        mio->SaveToFile(avi);
        EXPECT_FALSE(mio->Aborting);
        EXPECT_EQ(hook.Calls, 1);
        unchanged();
    }
    // A whole file replaces the old one.
    WriteAvi(avi, "DIB ", 2, false);
    EXPECT_EQ(kxtest::DirEntries(d.path()), std::vector<std::string>{"a.avi"});
    TKestrixIO back;
    EXPECT_EQ(back.OpenAVIFile(avi), 2);
}

// A component freed while it writes an AVI file finishes the file as CloseAVIFile would:
// kept when every frame went in, gone when the caller had aborted.
TEST(AVISave, FreeingTheComponentClosesTheFileItWrites)
{
    TempDir d;
    for (const bool abort : {false, true}) {
        const std::string avi = d.file(abort ? "b.avi" : "a.avi");
        {
            TKestrixIO io;
            io.GetParams()->WIDTH = 64;
            io.GetParams()->HEIGHT = 48;
            io.CreateAVIFile(avi, 25, "DIB ");
            ASSERT_FALSE(io.Aborting);
            TKXBitmap f;
            io.SetKXBitmap(&f);
            for (int i = 0; i < 3; ++i) {
                MakeFrame(f, i);
                io.SaveToAVI();
            }
            ASSERT_FALSE(io.Aborting);
            io.SetKXBitmap(nullptr);
            io.Aborting = abort;
        }
        TKestrixIO back;
        EXPECT_EQ(back.OpenAVIFile(avi), abort ? 0 : 3) << abort;
    }
    EXPECT_EQ(kxtest::DirEntries(d.path()), std::vector<std::string>{"a.avi"});
}

TEST(AVISave, FramesPastTheSizeLimitFailTheSave)
{
    TempDir d;
    const std::string avi = d.file("big.avi");
    const int64_t saved = Kxvfw::gAVIMaxRiffBytes;
    Kxvfw::gAVIMaxRiffBytes = 40000;  // four frames of 9216 bytes fit, the fifth not
    TKestrixIO io;
    io.GetParams()->WIDTH = 64;
    io.GetParams()->HEIGHT = 48;
    TKXBitmap f;
    io.SetKXBitmap(&f);
    io.CreateAVIFile(avi, 25, "DIB ");
    int written = 0;
    for (int i = 0; i < 6; ++i) {
        MakeFrame(f, i);
        io.SaveToAVI();
        if (!io.Aborting)
            ++written;
    }
    io.CloseAVIFile();
    Kxvfw::gAVIMaxRiffBytes = saved;
    EXPECT_EQ(written, 4);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.GetAVIFailure(), "Cannot write \"" + avi + "\": it would pass the AVI limit of 39.06 KiB");
    EXPECT_EQ(io.GetSaveFailure(), io.GetAVIFailure());
    EXPECT_TRUE(kxtest::DirEntries(d.path()).empty());
}

// Uncompressed frames have a known size: when the caller says how many come, a file past
// the limit is refused before anything is written, and the reason says so in words.
TEST(AVISave, UncompressedFramesPastTheLimitAreRefusedBeforeWriting)
{
    TempDir d;
    struct Case {
        const char* Codec;
        int32_t Frames;  // 0: not said
        const char* Refusal;
    };
    // 2000 x 2000 frames of 24 bits take 12,000,024 bytes each with their chunk headers:
    // 89 fit in 1 GiB, 90 not.
    const Case cases[] = {
        {"DIB ", 100, "Uncompressed frames of 2000 x 2000 pass the AVI limit of 1 GiB: the 100 frames need 1.12 GiB. "
                      "Motion JPEG compresses them to fit"},
        {"DIB ", 90, "Uncompressed frames of 2000 x 2000 pass the AVI limit of 1 GiB: the 90 frames need 1.01 GiB. "
                     "Motion JPEG compresses them to fit"},
        {"DIB ", 89, ""},
        {"DIB ", 0, ""},
        {"MJPG", 100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Codec) + " " + std::to_string(c.Frames));
        TKestrixIO io;
        io.GetParams()->WIDTH = 2000;
        io.GetParams()->HEIGHT = 2000;
        io.CreateAVIFile(d.file("a.avi"), 10, c.Codec, c.Frames);
        EXPECT_EQ(io.GetAVIFailure(), c.Refusal);
        EXPECT_EQ(io.GetSaveFailure(), c.Refusal);
        EXPECT_EQ(bool(io.Aborting), *c.Refusal != 0);
        EXPECT_FALSE(io.GetAVICodecCancelled());
        io.Aborting = true;  // what was started is dropped
        io.CloseAVIFile();
        EXPECT_TRUE(kxtest::DirEntries(d.path()).empty());
    }
}

// ---------------------------------------------------------------------------
// The codec choice

TEST(AVICodecChoice, CodesNamesAndTheRealDialog)
{
    EXPECT_EQ(Kxvfw::mmioFOURCC("vids"), 0x73646976u);
    EXPECT_EQ(Kxvfw::mmioFOURCC("DIB"), Kxvfw::mmioFOURCC("DIB "));
    EXPECT_EQ(Kxvfw::FOURCCToString(Kxvfw::mmioFOURCC("MJPG")), "MJPG");

    TempDir tmp;
    kxtest::ThresholdScope scope(Kxcoreutils::KXDefMinFileSize, tmp.path());
    // OK with Motion JPEG at quality 40, then Cancel.
    int quality = 0;
    kxtest::WhenModal([&](QWidget* Shown) {
        auto* dialog = qobject_cast<QDialog*>(Shown);
        ASSERT_NE(dialog, nullptr);
        auto* codec = dialog->findChild<QComboBox*>("codec");
        auto* spin = dialog->findChild<QSpinBox*>("quality");
        ASSERT_NE(codec, nullptr);
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(codec->itemText(0), "Full Frames (Uncompressed)");
        EXPECT_FALSE(spin->isEnabled());
        codec->setCurrentIndex(codec->findText("Motion JPEG"));
        EXPECT_TRUE(spin->isEnabled());
        EXPECT_EQ(spin->value(), 75);
        spin->setValue(40);
        quality = spin->value();
        auto* buttons = dialog->findChild<QDialogButtonBox*>("buttons");
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    EXPECT_EQ(Kestrixio::KXAVISelectCodec(), "MJPG");
    EXPECT_EQ(quality, 40);
    kxtest::WhenModal([&](QWidget* Shown) {
        auto* dialog = qobject_cast<QDialog*>(Shown);
        ASSERT_NE(dialog, nullptr);
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(Kestrixio::KXAVISelectCodec(), "");
    EXPECT_TRUE(kxtest::DirEntries(tmp.path()).empty());

    // The quality chosen reaches the codec: a lower one makes smaller frames.
    TempDir d;
    std::vector<int64_t> sizes;
    for (int q : {90, 20}) {
        THookScope hook("MJPG", q * 100);
        TKestrixIO io;
        io.GetParams()->WIDTH = 64;
        io.GetParams()->HEIGHT = 48;
        TKXBitmap f;
        MakeFrame(f, 3);
        io.SetKXBitmap(&f);
        io.CreateAVIFile(d.file("q.avi"), 25, "");
        io.SaveToAVI();
        io.CloseAVIFile();
        ASSERT_FALSE(io.Aborting);
        sizes.push_back(static_cast<int64_t>(std::filesystem::file_size(d.file("q.avi"))));
    }
    EXPECT_GT(sizes[0], sizes[1]);
}
