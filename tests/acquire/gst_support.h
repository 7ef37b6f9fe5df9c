// The GStreamer tests' surroundings: the GStreamer module with GStreamer's test sources as
// its devices, reference frames made by gst-launch, media files made by ffmpeg, and the
// warnings the media layer gives.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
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

// ffmpeg's input of smooth waves that move a good way every frame (ffmpeg's test pictures
// change too little at small sizes to tell neighbouring frames apart): 64 x 48 at Rate a
// second (Source: further options of the source, ":d=2" for two seconds).
inline std::string WavesInput(const std::string& Rate, const std::string& Source = "")
{
    return "-f lavfi -i \"nullsrc=s=64x48:r=" + Rate + Source +
           ",geq=r='128+100*sin(X/9+N/2)':g='128+100*cos(Y/7+N/3)':b='128+90*sin((X+Y)/11-N/4)'\"";
}

// The length of Frames frames at Rate a second ("25", "30000/1001"), a little short of the
// end of the last one so that a source of that length makes exactly Frames frames, in
// seconds as ffmpeg takes a duration.
inline std::string ClipSeconds(int Frames, const std::string& Rate)
{
    const size_t slash = Rate.find('/');
    const double rate = slash == std::string::npos ? std::stod(Rate)
                                                   : std::stod(Rate.substr(0, slash)) / std::stod(Rate.substr(slash + 1));
    char b[32];
    std::snprintf(b, sizeof b, "%.6f", (Frames - 0.5) / rate);
    return b;
}

// Frames frames of the waves at Rate a second, beside ffmpeg's further inputs Inputs (a
// sound: "-f lavfi -i sine=d=2"), written by ffmpeg with Codec (its output options) into
// Path. False when ffmpeg fails. The waves' source ends after Frames frames and the other
// inputs as their own lengths say (a frame count for the output would end every stream
// with the video's last frame, when this ffmpeg has read a fraction of a second of sound).
inline bool MakeWavesClipWith(const std::string& Path, int Frames, const std::string& Rate, const std::string& Inputs,
                              const std::string& Codec)
{
    return RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " +
                      WavesInput(Rate, ":d=" + ClipSeconds(Frames, Rate)) + " " + Inputs + " " + Codec + " '" + Path +
                      "'") == 0;
}

// The waves at 25 frames a second, without sound.
inline bool MakeWavesClip(const std::string& Path, int Frames, const std::string& Codec)
{
    return MakeWavesClipWith(Path, Frames, "25", "", Codec);
}

// Whether this ffmpeg has every encoder of Names (separated by blanks).
inline bool FfHasEncoders(const std::string& Names)
{
    static const std::string listing = [] {
        std::string s;
        RunCommand("ffmpeg -hide_banner -encoders 2>/dev/null", &s);
        return s;
    }();
    size_t at = 0;
    while (at < Names.size()) {
        const size_t end = std::min(Names.find(' ', at), Names.size());
        if (end > at && listing.find(" " + Names.substr(at, end - at) + " ") == std::string::npos)
            return false;
        at = end + 1;
    }
    return true;
}

// Clips as users have them, each with the sound its container usually carries: Name (its
// extension the container), Codec (ffmpeg's output options), the waves' Rate, Then
// (options of an ffmpeg copy of the clip that replaces it, "" for none), Encoders (the
// ffmpeg encoders it needs), the size ffmpeg shows its frames at, and the frames made.
struct TUsersClip {
    std::string Name, Codec, Rate, Then, Encoders;
    int Width = 64, Height = 48;
    int Frames = 18;
    // The share of its bytes kept (percent; 100: whole), as an unfinished download has it.
    int Kept = 100;
    // How far (a mean a byte) its frames may lie from ffmpeg's: not at all, the frames being
    // decoded and converted as ffmpeg decodes and converts them.
    double Tolerance = 0;
    // ffmpeg's input options of Then's copy ("-ss 1.3": a cut that starts past a key frame).
    std::string ThenInput = "";
    // Makes the file at the path given in ffmpeg's place (a capture of the program's own);
    // false when it cannot.
    std::function<bool(const std::string&)> Make = nullptr;
    // Done to the file last, in place (its times taken out, its bytes damaged); false when
    // it cannot.
    std::function<bool(const std::string&)> Post = nullptr;
    // What the file must show ffprobe for the clip to be the case it stands for (I-frames
    // that are not key frames, packets without times).
    std::function<::testing::AssertionResult(const std::string&)> Holds = nullptr;
};

inline std::vector<TUsersClip> UsersClips()
{
    return {
        {"h264.mp4", "-c:v libx264 -pix_fmt yuv420p -g 8 -bf 2 -c:a aac", "25", "", "libx264 aac"},
        {"vp8.webm", "-c:v libvpx -b:v 1M -c:a libvorbis", "25", "", "libvpx libvorbis"},
        {"vp9.webm", "-c:v libvpx-vp9 -b:v 1M -c:a libopus", "25", "", "libvpx-vp9 libopus"},
        {"theora.ogv", "-c:v libtheora -q:v 9 -c:a libvorbis", "25", "", "libtheora libvorbis"},
        {"mpeg2.ts", "-c:v mpeg2video -q:v 2 -c:a mp2", "25", "", "mpeg2video mp2"},
        {"mpeg2.mpg", "-c:v mpeg2video -q:v 2 -c:a mp2 -f vob", "25", "", "mpeg2video mp2"},
        // With B-frames, as DVDs and camcorders have them: some frames carry no time.
        {"bframes.mpg", "-c:v mpeg2video -q:v 2 -bf 2 -c:a mp2 -f vob", "25", "", "mpeg2video mp2"},
        {"ffv1.mkv", "-c:v ffv1 -c:a libvorbis", "25", "", "ffv1 libvorbis"},
        {"mpeg4.avi", "-c:v mpeg4 -q:v 2 -c:a libmp3lame", "25", "", "mpeg4 libmp3lame"},
        // MPEG-4 Part 2 with B-frames in AVI, which keeps no times of the frames shown.
        {"bframes.avi", "-c:v mpeg4 -q:v 2 -bf 2 -c:a libmp3lame", "25", "", "mpeg4 libmp3lame"},
        // Xvid's packed B-frames: a pair of frames in one chunk, a placeholder after it.
        {"xvid.avi", "-c:v libxvid -q:v 2 -bf 2 -an", "25", "", "libxvid"},
        // 29.97 frames a second timed by QuickTime's time scale of 600, as phones have them.
        {"phone.mov", "-c:v libx264 -pix_fmt yuv420p -video_track_timescale 600 -c:a aac", "30000/1001", "",
         "libx264 aac"},
        {"phone.mp4", "-c:v libx264 -pix_fmt yuv420p -video_track_timescale 600 -c:a aac", "30000/1001", "",
         "libx264 aac"},
        // Held upright: stored on its side, the track header saying to turn it.
        {"portrait.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", "25", "-c copy -metadata:s:v:0 rotate=90",
         "libx264 aac", 48, 64},
        // An action camera's full range, naming no matrix; and naming BT.709, in MP4's colour
        // box too.
        {"fullrange.mp4", "-c:v libx264 -pix_fmt yuvj420p -c:a aac", "25", "", "libx264 aac"},
        {"fullrange709.mp4",
         "-c:v libx264 -pix_fmt yuvj420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:a aac", "25",
         "", "libx264 aac"},
        // Full range said by the VP9 stream and by WebM's colour element, or by MP4's box.
        {"fullrange.webm", "-c:v libvpx-vp9 -pix_fmt yuv420p -color_range pc -b:v 1M -c:a libopus", "25", "",
         "libvpx-vp9 libopus"},
        {"fullrangevp9.mp4", "-c:v libvpx-vp9 -pix_fmt yuv420p -color_range pc -b:v 1M -c:a aac", "25", "",
         "libvpx-vp9 aac"},
        // MPEG-4 Part 2 in AVI under the other tags users' files carry, four groups of 12 frames
        // and more: ffmpeg's B-frames, and Xvid's packed ones, the file ending before the
        // placeholder that closes the last pair (xvid.avi's 18 frames end after it).
        {"divx.avi", "-c:v mpeg4 -vtag DIVX -q:v 2 -bf 2 -c:a libmp3lame", "25", "", "mpeg4 libmp3lame", 64, 48, 49},
        {"mp4v.avi", "-c:v mpeg4 -vtag MP4V -q:v 2 -bf 2 -c:a libmp3lame", "25", "", "mpeg4 libmp3lame", 64, 48, 49},
        {"dx50.avi", "-c:v libxvid -vtag DX50 -q:v 2 -bf 2 -an", "25", "", "libxvid", 64, 48, 49},
        {"xvidtag.avi", "-c:v libxvid -vtag XVID -q:v 2 -bf 2 -an", "25", "", "libxvid", 64, 48, 49},
    };
}

// MPEG program streams with sound (and one without) as ffmpeg writes them on a two-core
// machine (its MPEG video encoders' output, and so where the muxer's packets cut the
// frames, depends on its thread count), the waves scaled up so that frames span packets:
// in each, a seek that lands just before a key frame meets it without a time (its packet
// gives none, or the one before the landing gave it with the frame's sequence header).
inline std::vector<TUsersClip> ProgramStreamClips()
{
    return {
        {"mpeg1.mpg", "-s 240x180 -c:v mpeg1video -threads 2 -q:v 3 -bf 2 -c:a mp2 -f mpeg", "25", "",
         "mpeg1video mp2", 240, 180, 50},
        // The same without its sound.
        {"mpeg1-silent.mpg", "-s 240x180 -c:v mpeg1video -threads 2 -q:v 3 -bf 2 -an -f mpeg", "25", "",
         "mpeg1video", 240, 180, 50},
        {"mpeg1-400.mpg", "-s 400x300 -c:v mpeg1video -threads 2 -q:v 3 -bf 2 -c:a mp2 -f mpeg", "25", "",
         "mpeg1video mp2", 400, 300, 50},
        {"mpeg2-3b.vob", "-s 320x240 -c:v mpeg2video -threads 2 -q:v 3 -bf 3 -c:a mp2 -f vob", "25", "",
         "mpeg2video mp2", 320, 240, 50},
        {"mpeg2-cif.vob", "-s 352x288 -c:v mpeg2video -threads 1 -q:v 3 -bf 2 -c:a mp2 -f vob", "25", "",
         "mpeg2video mp2", 352, 288, 50},
        // Its first second shown twice: key frames alike, known by their pictures at two times.
        {"mpeg2-again.mpg", "-c:v mpeg2video -q:v 1 -c:a mp2 -f mpeg", "25",
         "-vf loop=loop=1:size=24,setpts=N/25/TB -s 352x288 -c:v mpeg2video -threads 1 -q:v 3 -bf 3 -g 12 "
         "-c:a mp2 -f mpeg",
         "mpeg2video mp2", 352, 288, 50},
    };
}

// Clips as seeks meet them in every container: transport streams with H.264 (B-frames,
// encoder threads, sound; as a TV recording's .ts and a camcorder's .m2ts) and MPEG-2; AVI
// files cut short at half and nine tenths of their bytes, ffmpeg's MPEG-4 and Xvid's packed
// B-frames, and FMP4's tag; an MPEG-1 VOB whose first half is black (key frames alike, most
// without times, the video's packets sparse beside its sound), an interlaced MPEG-2 program
// stream; full-range AV1 in Matroska and
// MP4. Each as ffmpeg shows it (the cut files' last frame decoded from what is left of it).
inline std::vector<TUsersClip> SeekClips()
{
    TUsersClip interlaced{"interlaced.vob", "-s 352x288 -c:v mpeg2video -flags +ilme+ildct -g 18 -bf 1 -q:v 3 -c:a mp2 -f vob",
                          "25", "", "mpeg2video mp2", 352, 288, 40};
    std::vector<TUsersClip> clips = {
        {"h264.ts", "-s 160x120 -c:v libx264 -threads 4 -g 12 -bf 3 -pix_fmt yuv420p -c:a aac -f mpegts", "25", "",
         "libx264 aac", 160, 120, 60},
        {"h264.m2ts",
         "-s 160x120 -c:v libx264 -threads 2 -g 10 -bf 2 -pix_fmt yuv420p -c:a aac -mpegts_m2ts_mode 1 -f mpegts", "25",
         "", "libx264 aac", 160, 120, 60},
        {"mpeg2-bframes.ts", "-s 160x120 -c:v mpeg2video -g 12 -bf 2 -q:v 3 -c:a mp2 -f mpegts", "25", "",
         "mpeg2video mp2", 160, 120, 50},
        {"fmp4.avi", "-c:v mpeg4 -vtag FMP4 -q:v 2 -bf 1 -c:a libmp3lame", "25", "", "mpeg4 libmp3lame", 64, 48, 37},
        // Its first half black: drawn over the waves.
        {"black.vob", "-c:v mpeg1video -q:v 1 -c:a mp2 -f vob", "25",
         "-vf \"drawbox=enable='lt(n,37)':c=black:t=fill\" -s 160x120 -c:v mpeg1video -threads 3 -g 12 -bf 2 "
         "-b:v 1500k -maxrate 3000k -bufsize 1835k -c:a ac3 -f vob",
         "mpeg1video mp2 ac3", 160, 120, 75},
        interlaced,
        {"av1.mkv", "-c:v libaom-av1 -cpu-used 8 -pix_fmt yuv420p -color_range pc -b:v 300k -c:a libopus", "25", "",
         "libaom-av1 libopus"},
        {"av1.mp4", "-c:v libaom-av1 -cpu-used 8 -pix_fmt yuv420p -color_range pc -b:v 300k -c:a aac", "25", "",
         "libaom-av1 aac"},
    };
    for (const int kept : {50, 90}) {
        const std::string k = std::to_string(kept);
        TUsersClip mpeg4{"cut" + k + ".avi", "-c:v mpeg4 -g 12 -bf 2 -q:v 3 -c:a libmp3lame", "25", "",
                         "mpeg4 libmp3lame", 64, 48, 61};
        TUsersClip xvid{"xvidcut" + k + ".avi", "-c:v libxvid -bf 2 -q:v 3 -c:a libmp3lame", "25", "",
                        "libxvid libmp3lame", 64, 48, 61};
        mpeg4.Kept = xvid.Kept = kept;
        clips.push_back(mpeg4);
        clips.push_back(xvid);
    }
    return clips;
}

// Whether this ffmpeg can make clip C; a clip it cannot make is said to be left out, so that
// a run that tested less shows it.
inline bool FfCanMake(const TUsersClip& C)
{
    if (FfHasEncoders(C.Encoders))
        return true;
    std::printf("%s left out: ffmpeg lacks an encoder of \"%s\"\n", C.Name.c_str(), C.Encoders.c_str());
    return false;
}

// Clip C, with a sound as long as its video where its codec takes it, made in Dir; "" when
// ffmpeg (or the clip's own making or post-processing) fails.
inline std::string MakeUsersClip(const TempDir& Dir, const TUsersClip& C)
{
    const std::string path = Dir.file(C.Name);
    const std::string made = C.Then.empty() ? path : Dir.file("made-" + C.Name);
    if (C.Make ? !C.Make(made)
               : !MakeWavesClipWith(made, C.Frames, C.Rate,
                                    "-f lavfi -i sine=frequency=440:duration=" + ClipSeconds(C.Frames, C.Rate), C.Codec))
        return "";
    if (!C.Then.empty() && RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + C.ThenInput + " -i '" +
                                      made + "' " + C.Then + " '" + path + "'") != 0)
        return "";
    if (C.Kept < 100) {
        const std::string bytes = ReadFileBytes(path);
        WriteFileBytes(path, bytes.substr(0, bytes.size() * size_t(C.Kept) / 100));
    }
    if (C.Post && !C.Post(path))
        return "";
    return path;
}

// ffprobe's answer (csv without section names) for the first video stream: Show is what to
// show ("-show_frames -show_entries frame=key_frame,pict_type").
inline std::string FfProbeVideo(const std::string& Path, const std::string& Show)
{
    std::string s;
    RunCommand("ffprobe -v error -select_streams v:0 " + Show + " -of csv=p=0 '" + Path + "'", &s);
    return s;
}

// Transport stream Path's bytes into Ts, and its video's PID; 0 where ffprobe names no video
// stream, or the file is not whole TS packets each with its sync byte.
inline unsigned ReadVideoTs(const std::string& Path, std::string& Ts)
{
    const unsigned long pid = std::strtoul(FfProbeVideo(Path, "-show_entries stream=id").c_str(), nullptr, 0);
    Ts = ReadFileBytes(Path);
    if (pid == 0 || pid > 0x1FFE || Ts.empty() || Ts.size() % 188 != 0)
        return 0;
    for (size_t at = 0; at < Ts.size(); at += 188)
        if (uint8_t(Ts[at]) != 0x47)
            return 0;
    return unsigned(pid);
}

// The PID of the TS packet at P.
inline unsigned TsPid(const uint8_t* P) { return unsigned(P[1] & 0x1F) << 8 | P[2]; }

// The PES headers of the first video stream of transport stream Path without their times
// (PTS and DTS), as broadcast captures have them, every frame then known by its duration
// only: each header keeps its length, the times' bytes becoming stuffing, so that the
// stream's packets stay as they were. False when ffprobe names no video stream, a packet
// is not one, or a header holds more than times.
inline bool StripVideoPesTimes(const std::string& Path)
{
    std::string ts;
    const unsigned pid = ReadVideoTs(Path, ts);
    if (pid == 0)
        return false;
    int stripped = 0;
    for (size_t at = 0; at < ts.size(); at += 188) {
        auto* p = reinterpret_cast<uint8_t*>(&ts[at]);
        if (TsPid(p) != pid || !(p[1] & 0x40) || !(p[3] & 0x10))
            continue;  // another stream's, or no PES header starts in it
        const size_t pes = (p[3] & 0x20) ? 5 + size_t(p[4]) : 4;
        if (pes + 9 > 188 || p[pes] != 0 || p[pes + 1] != 0 || p[pes + 2] != 1 || (p[pes + 7] & 0x3F) ||
            pes + 9 + p[pes + 8] > 188)
            return false;
        p[pes + 7] = 0;
        std::fill(p + pes + 9, p + pes + 9 + p[pes + 8], uint8_t(0xFF));
        ++stripped;
    }
    if (stripped == 0)
        return false;
    WriteFileBytes(Path, ts);
    return true;
}

// Flips Flips bits of frame Frame's data in Matroska file Path, each in its bytes From to
// To (To 0: to its end) at a place Seed picks. False when ffprobe does not find the frame.
inline bool FlipFrameBits(const std::string& Path, int Frame, size_t From, size_t To, int Flips, uint32_t Seed)
{
    std::string where;
    if (RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=size,pos -of csv=p=0 '" + Path +
                       "' | sed -n " + std::to_string(Frame + 1) + "p",
                   &where) != 0)
        return false;
    size_t size = 0, pos = 0;
    if (std::sscanf(where.c_str(), "%zu,%zu", &size, &pos) != 2)
        return false;
    std::string bytes = ReadFileBytes(Path);
    pos += 4;  // after the block's track, time and flags
    To = To == 0 ? size : std::min(To, size);
    if (From >= To || pos + To > bytes.size())
        return false;
    std::mt19937 pick(Seed);
    for (int i = 0; i < Flips; ++i) {
        const size_t at = pos + From + pick() % (To - From);
        bytes[at] = char(uint8_t(bytes[at]) ^ (1u << (pick() % 8)));
    }
    WriteFileBytes(Path, bytes);
    return true;
}

// Files that are the cases they stand for only where ffprobe shows them so.
inline ::testing::AssertionResult HasNonKeyIFrames(const std::string& Path)
{
    const std::string f = FfProbeVideo(Path, "-show_frames -show_entries frame=key_frame,pict_type");
    if (f.find("0,I\n") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no I-frame that is not a key frame";
}

inline ::testing::AssertionResult HasNoVideoTimes(const std::string& Path)
{
    // A line a packet, its side data after its times.
    const std::string f = FfProbeVideo(Path, "-show_packets -show_entries packet=pts,dts");
    int packets = 0;
    for (size_t at = 0; at < f.size();) {
        const size_t end = std::min(f.find('\n', at), f.size());
        if (end > at && f.compare(at, 8, "N/A,N/A,") != 0 && f.compare(at, end - at, "N/A,N/A") != 0)
            return ::testing::AssertionFailure() << "a video packet with a time: " << f.substr(at, end - at);
        packets += end > at;
        at = end + 1;
    }
    if (packets == 0)
        return ::testing::AssertionFailure() << "no video packet";
    return ::testing::AssertionSuccess();
}

// Its edit list hides frames it stores (those before the cut, decoded for the ones after).
inline ::testing::AssertionResult HidesStoredFrames(const std::string& Path)
{
    int stored = 0, shown = 0;
    const std::string f = FfProbeVideo(Path, "-count_frames -show_entries stream=nb_frames,nb_read_frames");
    if (std::sscanf(f.c_str(), "%d,%d", &stored, &shown) == 2 && stored > shown)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no frame hidden: " << f;
}

// Clips whose frames are where ffmpeg shows them only to a reader that reads and decodes
// them as ffmpeg does: MP4 and MOV cut by a stream copy past a key frame (the edit list hides
// the frames decoded before the cut); H.264 whose I-frames are not all key frames (a scene
// cut within x264's least key frame interval, frames after a two-frame flash referring to
// frames before it), in MP4 and with B-frames in a transport stream; H.264 with B-frames in
// AVI; transport streams whose video PES headers carry no times, as broadcast captures
// have them; VP9 in WebM whose first frame is damaged, in its data (the decoder shows it
// broken) or in its header (the decoder gives nothing until the next key frame); Windows
// Media Video 8 and MS-MPEG4 v3 in ASF with their sound; limited-range DNxHR in MOV and
// MXF; an MP4 whose index comes first cut short.
inline std::vector<TUsersClip> HardClips()
{
    std::vector<TUsersClip> clips;
    const std::string h264 = "-s 160x120 -c:v libx264 -pix_fmt yuv420p ";
    for (const std::string ext : {"mp4", "mov"}) {
        TUsersClip c{"trimmed." + ext, h264 + "-g 25 -bf 2 -c:a aac", "25", "-c copy", "libx264 aac", 160, 120, 75};
        c.ThenInput = "-ss 1.3";
        c.Holds = HidesStoredFrames;
        clips.push_back(c);
    }
    const std::string flash = "-vf \"negate=enable='between(n,40,41)'\" " + h264;
    const std::string keys = "-x264-params keyint=250:min-keyint=250:scenecut=40";
    for (TUsersClip c : std::vector<TUsersClip>{
             {"openi.mp4", flash + keys + ":ref=8:bframes=0 -c:a aac", "25", "", "libx264 aac", 160, 120, 75},
             {"openi.ts", flash + keys + ":ref=8:bframes=3 -c:a aac -f mpegts", "25", "", "libx264 aac", 160, 120, 75},
             // x264's own choice of five references and B-frames.
             {"openi-slow.mp4", flash + "-preset slow " + keys + " -c:a aac", "25", "", "libx264 aac", 160, 120, 75},
         }) {
        c.Holds = HasNonKeyIFrames;
        clips.push_back(c);
    }
    clips.push_back({"h264.avi", h264 + "-g 50 -bf 2 -c:a libmp3lame", "25", "", "libx264 libmp3lame", 160, 120, 75});
    clips.push_back({"h264-3b.avi", h264 + "-g 50 -bf 3 -c:a libmp3lame", "25", "", "libx264 libmp3lame", 160, 120, 75});
    for (TUsersClip c : std::vector<TUsersClip>{
             {"notimes.ts", h264 + "-g 25 -bf 2 -c:a mp2 -f mpegts", "25", "", "libx264 mp2", 160, 120, 75},
             {"notimes-mpeg2.ts", "-s 160x120 -c:v mpeg2video -g 12 -bf 2 -q:v 3 -c:a mp2 -f mpegts", "25", "",
              "mpeg2video mp2", 160, 120, 50},
         }) {
        c.Post = StripVideoPesTimes;
        c.Holds = HasNoVideoTimes;
        clips.push_back(c);
    }
    const std::string vp9 = "-c:v libvpx-vp9 -b:v 1M -g 12 -c:a libopus";
    TUsersClip broken{"damaged-first.webm", vp9, "25", "", "libvpx-vp9 libopus", 64, 48, 50};
    // Past its headers: it decodes, wrongly.
    broken.Post = [](const std::string& Path) { return FlipFrameBits(Path, 0, 24, 0, 8, 1); };
    clips.push_back(broken);
    TUsersClip refused{"refused-first.webm", vp9, "25", "", "libvpx-vp9 libopus", 64, 48, 50};
    // In the sync code after its first byte.
    refused.Post = [](const std::string& Path) { return FlipFrameBits(Path, 0, 1, 4, 3, 2); };
    refused.Holds = [](const std::string& Path) {
        const int n = FfCount(Path);
        return n > 0 && n < 50 ? ::testing::AssertionSuccess()
                               : ::testing::AssertionFailure() << "ffmpeg's decoder gives " << n << " of its 50 frames";
    };
    clips.push_back(refused);
    clips.push_back({"wmv2.wmv", "-c:v wmv2 -q:v 3 -c:a wmav2", "25", "", "wmv2 wmav2", 64, 48, 50});
    clips.push_back({"msmpeg4.wmv", "-c:v msmpeg4 -q:v 3 -c:a wmav2", "25", "", "msmpeg4 wmav2", 64, 48, 50});
    // DNxHR takes no less than 256 x 120.
    const std::string dnxhr = "-s 256x144 -c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -color_range tv -c:a pcm_s16le";
    clips.push_back({"dnxhr.mov", dnxhr, "25", "", "dnxhd pcm_s16le", 256, 144, 18});
    clips.push_back({"dnxhr.mxf", dnxhr + " -ar 48000", "25", "", "dnxhd pcm_s16le", 256, 144, 18});
    TUsersClip cut{"cutshort.mp4", h264 + "-g 25 -bf 2 -c:a aac -movflags +faststart", "25", "", "libx264 aac", 160, 120, 75};
    cut.Kept = 60;
    clips.push_back(cut);
    return clips;
}

// Its only I-frame is its first: the pictures after it are made whole by refreshes spread
// over frames.
inline ::testing::AssertionResult HasOneIFrame(const std::string& Path)
{
    // A line a frame, its kind first (side data after it).
    const std::string f = FfProbeVideo(Path, "-show_frames -show_entries frame=pict_type");
    size_t is = 0;
    for (size_t at = 0; at < f.size(); at = f.find('\n', at) + 1) {
        is += f.compare(at, 2, "I\n") == 0 || f.compare(at, 2, "I,") == 0;
        if (f.find('\n', at) == std::string::npos)
            break;
    }
    if (is == 1 && (f.rfind("I\n", 0) == 0 || f.rfind("I,", 0) == 0))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << is << " I-frames";
}

// Clips whose frames are where ffmpeg shows them only to a reader that reads their frames'
// own headers: H.264 with periodic intra refresh (one IDR picture, then recovery points whose
// counts step frame_num, which B-frames do not) in MP4, a transport stream and Matroska, as
// screen captures, video calls and cameras write it; and AVIs, whose packets carry no times,
// of H.264 without B-frames and of Xvid's packed B-frames unpacked by ffmpeg's bitstream
// filter (the other AVIs of the table: UsersClips, HardClips).
inline std::vector<TUsersClip> HeaderOrderClips()
{
    std::vector<TUsersClip> clips;
    const std::string x264 = "-s 160x120 -c:v libx264 -pix_fmt yuv420p -x264-params intra-refresh=1:keyint=20:";
    for (TUsersClip c : std::vector<TUsersClip>{
             {"refresh.mp4", x264 + "bframes=3 -c:a aac", "25", "", "libx264 aac", 160, 120, 100},
             {"refresh.ts", x264 + "bframes=2 -c:a mp2 -f mpegts", "25", "", "libx264 mp2", 160, 120, 100},
             {"refresh.mkv", x264 + "bframes=2 -c:a libvorbis", "25", "", "libx264 libvorbis", 160, 120, 100},
         }) {
        c.Holds = HasOneIFrame;
        clips.push_back(c);
    }
    clips.push_back({"h264-nob.avi", "-s 160x120 -c:v libx264 -pix_fmt yuv420p -g 50 -bf 0 -c:a libmp3lame", "25", "",
                     "libx264 libmp3lame", 160, 120, 75});
    clips.push_back({"unpacked.avi", "-c:v libxvid -q:v 2 -bf 2 -an", "25", "-c copy -bsf:v mpeg4_unpack_bframes",
                     "libxvid", 64, 48, 49});
    return clips;
}

// Transport stream Path with Count of the TS packets of its video PES number Pes (from 0)
// lost from its Skip-th on, as a broadcast capture loses them: the packets after them carry
// on with counters that skip, which the demultiplexer flags as damage. False when ffprobe
// names no video stream, a packet is not one, or that PES has fewer packets.
inline bool CutVideoTsPackets(const std::string& Path, int Pes, int Skip, int Count)
{
    std::string ts;
    const unsigned pid = ReadVideoTs(Path, ts);
    if (pid == 0)
        return false;
    std::string kept;
    int pes = -1, at = 0, cut = 0;
    for (size_t off = 0; off < ts.size(); off += 188) {
        const auto* p = reinterpret_cast<const uint8_t*>(&ts[off]);
        if (TsPid(p) == pid) {
            if (p[1] & 0x40) {
                ++pes;
                at = 0;
            }
            const bool lost = pes == Pes && at >= Skip && at < Skip + Count;
            ++at;
            if (lost) {
                ++cut;
                continue;
            }
        }
        kept.append(ts, off, 188);
    }
    if (cut != Count)
        return false;
    WriteFileBytes(Path, kept);
    return true;
}

// A packet of the video for which ffmpeg's decoder gives no frame.
inline ::testing::AssertionResult LosesAFrame(const std::string& Path)
{
    int frames = 0, packets = 0;
    const std::string f =
        FfProbeVideo(Path, "-count_frames -count_packets -show_entries stream=nb_read_frames,nb_read_packets");
    if (std::sscanf(f.c_str(), "%d,%d", &frames, &packets) == 2 && frames < packets)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "every packet gives a frame: " << f;
}

// A transport stream with a gap in its video, as broadcast captures have them: the packet
// the demultiplexer flags as damaged gives no frame, and the frames before it were shown
// from the group before (MPEG-2's open groups, ffmpeg's encoder on one thread).
inline std::vector<TUsersClip> GapClips()
{
    TUsersClip gap{"gap-mpeg2.ts", "-s 160x120 -c:v mpeg2video -threads 1 -g 12 -bf 2 -q:v 3 -c:a mp2 -f mpegts", "25",
                   "", "mpeg2video mp2", 160, 120, 75};
    gap.Post = [](const std::string& Path) { return CutVideoTsPackets(Path, 59, 2, 4); };
    gap.Holds = LosesAFrame;
    return {gap};
}

// MP4 file Path's video track mirrored: its track header's matrix made [-1 0 0; 0 1 0; w 0 1]
// (left and right swapped, moved back by its width), as a phone's front camera may store
// it. False when no track header has a size.
inline bool MirrorTrack(const std::string& Path)
{
    std::string bytes = ReadFileBytes(Path);
    const auto word = [&](size_t At) {
        return uint32_t(uint8_t(bytes[At])) << 24 | uint32_t(uint8_t(bytes[At + 1])) << 16 |
               uint32_t(uint8_t(bytes[At + 2])) << 8 | uint32_t(uint8_t(bytes[At + 3]));
    };
    for (size_t at = bytes.find("tkhd"); at != std::string::npos; at = bytes.find("tkhd", at + 4)) {
        // After the version and flags, the times, track, duration and reserved words, the
        // layer, group, volume: nine words of matrix, then the width and height (16.16).
        const size_t matrix = at + 8 + (bytes[at + 4] == 1 ? 32 : 20) + 16;
        if (matrix + 44 > bytes.size() || word(matrix + 36) == 0)
            continue;
        const uint32_t m[9] = {0xFFFF0000u, 0, 0, 0, 0x00010000u, 0, word(matrix + 36), 0, 0x40000000u};
        for (int i = 0; i < 9; ++i)
            for (int b = 0; b < 4; ++b)
                bytes[matrix + size_t(i) * 4 + size_t(b)] = char(m[i] >> (24 - 8 * b));
        WriteFileBytes(Path, bytes);
        return true;
    }
    return false;
}

// Clips whose pictures ffmpeg converts or turns in ways of its own: 10-bit H.264 and VP9
// (profile 2), converted to 8 bits as ffmpeg's scale filter converts them; a track shown
// mirrored; an HDR phone clip held upright (10-bit HEVC stored on its side, turned before it
// is converted, its chroma rows then interpolated across); a screen recording as wide as no
// vector block of the converter divides (the rows' ends converted as ffmpeg's rows, padded
// as its filters pad them, have them).
inline std::vector<TUsersClip> PictureClips()
{
    TUsersClip mirrored{"mirrored.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", "25", "", "libx264 aac"};
    mirrored.Post = MirrorTrack;
    return {
        {"h264-10bit.mp4", "-c:v libx264 -pix_fmt yuv420p10le -c:a aac", "25", "", "libx264 aac"},
        {"vp9-10bit.webm", "-c:v libvpx-vp9 -profile:v 2 -pix_fmt yuv420p10le -b:v 1M -c:a libopus", "25", "",
         "libvpx-vp9 libopus"},
        mirrored,
        {"portrait-hdr.mov", "-c:v libx265 -pix_fmt yuv420p10le -tag:v hvc1 -x265-params log-level=none -c:a aac",
         "25", "-c copy -metadata:s:v:0 rotate=90", "libx265 aac", 48, 64},
        {"narrow.mp4", "-s 100x60 -c:v libx264 -pix_fmt yuv420p -c:a aac", "25", "", "libx264 aac", 100, 60},
    };
}

// Frame N of ffmpeg's frames All (FrameBytes each) against Got, as a lossy decoder's: close
// to it (a mean difference of at most Tolerance a byte), and closer to it than to the
// frames beside it that differ from it (a still's frames are alike).
inline ::testing::AssertionResult NearFrame(const std::string& Got, const std::string& All, int N, double Tolerance,
                                            size_t FrameBytes = 64 * 48 * 3)
{
    auto frame = [&](int I) { return All.substr(size_t(I) * FrameBytes, FrameBytes); };
    const double d = MeanDiff(Got, frame(N));
    if (d > Tolerance)
        return ::testing::AssertionFailure() << "frame " << N << " differs by " << d << " a byte";
    for (int o : {N - 1, N + 1})
        if (o >= 0 && size_t(o + 1) * FrameBytes <= All.size() && frame(o) != frame(N) && MeanDiff(Got, frame(o)) <= d)
            return ::testing::AssertionFailure() << "frame " << N << " is as near frame " << o;
    return ::testing::AssertionSuccess();
}

// Matroska file Path with every byte of frame Frame's data cleared (a JPEG decoder finds no
// picture in it: it gives no frame), into Out. False when ffprobe does not find the frame.
inline bool DamageFrame(const std::string& Path, int Frame, const std::string& Out)
{
    std::string where;
    if (RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of compact=p=0 '" + Path +
                       "' | sed -n " + std::to_string(Frame + 1) + "p",
                   &where) != 0)
        return false;
    const size_t p = where.find("pos="), z = where.find("size=");
    if (p == std::string::npos || z == std::string::npos)
        return false;
    std::string bytes = ReadFileBytes(Path);
    const size_t pos = std::stoul(where.substr(p + 4)) + 4;  // after the block's track, time and flags
    const size_t size = std::stoul(where.substr(z + 5));
    if (pos + size > bytes.size())
        return false;
    std::fill(bytes.begin() + std::ptrdiff_t(pos), bytes.begin() + std::ptrdiff_t(pos + size), '\0');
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
