// The GStreamer tests' surroundings: the GStreamer module with GStreamer's test sources as
// its devices, reference frames made by gst-launch, media files made by ffmpeg, and the
// warnings the media layer gives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <QtGlobal>

#include "acquire/media/mediagraph.h"
#include "core/bitmap.h"
#include "test_support.h"

namespace kxtest {

// The devices the module lists while the object lives: lines of
// "video|Name|launch description[|caps]" or "audio|...".
class GstEnv {
public:
    explicit GstEnv(const std::string& Devices)
    {
        Kxds::DefMEDIADEVICES = KX_MEDIA_GST;
        setenv("KX_MEDIA_GST_TEST_DEVICES", Devices.c_str(), 1);
    }
    ~GstEnv()
    {
        Kxds::DefMEDIADEVICES.clear();
        unsetenv("KX_MEDIA_GST_TEST_DEVICES");
    }
    GstEnv(const GstEnv&) = delete;
    GstEnv& operator=(const GstEnv&) = delete;
    TempDir Dir;
};

// A frame gst-launch writes for Pipeline (ending in BGR frames of W x H), as packed rows,
// top row first: what avitest::Bgr gives of our image. "" when gst-launch fails.
inline std::string GstLaunchFrame(const std::string& Pipeline, int W, int H, const std::string& File)
{
    if (RunCommand("gst-launch-1.0 -q " + Pipeline + " ! filesink location='" + File + "' >/dev/null 2>&1") != 0)
        return "";
    const std::string raw = ReadFileBytes(File);
    const size_t stride = (size_t(W) * 3 + 3) / 4 * 4, row = size_t(W) * 3;
    if (raw.size() < stride * size_t(H))
        return "";
    std::string out;
    for (int y = 0; y < H; ++y)
        out.append(raw, stride * size_t(y), row);
    return out;
}

// The mean absolute difference of two frames' bytes (huge for frames of other sizes).
inline double MeanDiff(const std::string& A, const std::string& B)
{
    if (A.size() != B.size() || A.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < A.size(); ++i)
        sum += std::abs(int(uint8_t(A[i])) - int(uint8_t(B[i])));
    return sum / double(A.size());
}

// ffprobe's count of the frames of the first video stream, decoding them all; -1 when it
// reads none.
inline int FfCount(const std::string& Path)
{
    std::string s;
    RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
               "-of default=noprint_wrappers=1 '" + Path + "'",
               &s);
    const size_t eq = s.find('=');
    return eq == std::string::npos ? -1 : std::atoi(s.c_str() + eq + 1);
}

// Smooth waves that move a good way every frame (ffmpeg's test pictures change too little
// at small sizes to tell neighbouring frames apart): Frames frames of 64 x 48 at 25 a
// second, written by ffmpeg with Codec (its output options) into Path. False when ffmpeg
// fails.
inline bool MakeWavesClip(const std::string& Path, int Frames, const std::string& Codec)
{
    return RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"nullsrc=s=64x48:r=25,"
                      "geq=r='128+100*sin(X/9+N/2)':g='128+100*cos(Y/7+N/3)':b='128+90*sin((X+Y)/11-N/4)'\" "
                      "-frames:v " + std::to_string(Frames) + " " + Codec + " '" + Path + "'") == 0;
}

// Matroska file Path with the start of frame Frame's data overwritten, into Out. False when
// ffprobe does not find the frame.
inline bool DamageFrame(const std::string& Path, int Frame, const std::string& Out)
{
    std::string where;
    if (RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 '" + Path +
                       "' | sed -n " + std::to_string(Frame + 1) + "p",
                   &where) != 0 || where.empty())
        return false;
    std::string bytes = ReadFileBytes(Path);
    const size_t pos = std::stoul(where) + 4;  // after the block's track, time and flags
    if (pos + 64 > bytes.size())
        return false;
    for (size_t i = pos; i < pos + 64; ++i)
        bytes[i] = char(bytes[i] ^ 0x5A);
    WriteFileBytes(Out, bytes);
    return true;
}

// The media layer's warnings while the object lives.
class WarningLog {
public:
    WarningLog()
    {
        Current() = this;
        FOld = qInstallMessageHandler([](QtMsgType Type, const QMessageLogContext&, const QString& Text) {
            if (Type == QtWarningMsg && Current()) {
                std::lock_guard<std::mutex> g(Current()->FLock);
                Current()->FLines.push_back(Text.toStdString());
            }
        });
    }
    ~WarningLog()
    {
        qInstallMessageHandler(FOld);
        Current() = nullptr;
    }
    WarningLog(const WarningLog&) = delete;
    WarningLog& operator=(const WarningLog&) = delete;
    // Every warning so far, one a line.
    std::string Text()
    {
        std::lock_guard<std::mutex> g(FLock);
        std::string s;
        for (const std::string& l : FLines)
            s += l + "\n";
        return s;
    }

private:
    static WarningLog*& Current()
    {
        static WarningLog* current = nullptr;
        return current;
    }
    QtMessageHandler FOld = nullptr;
    std::mutex FLock;
    std::vector<std::string> FLines;
};

}  // namespace kxtest
