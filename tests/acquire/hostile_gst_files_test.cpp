// Media files read through the media module that are no video, say what no video
// has, are damaged, or are cut or written anew while they are open: each refused with its
// reason, or read as far as it can be, none taking anything down or hanging, nor keeping
// memory once closed; a sound track broken, going on long after the video or starting long
// after it leaves the video as it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <random>

#include "../io/avi_support.h"
#include "../io/entry_loads_support.h"
#include "codecs/formats.h"
#include "core/asan.h"
#include "gst_support.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "mediadev/ff/ffmediafile.h"
#include "view/kestrixmview.h"

extern "C" {
#include <libavutil/mem.h>
}

#ifdef KX_ASAN
#include <sanitizer/lsan_interface.h>
#endif

using kxtest::GstEnv;
using kxtest::WarningLog;

namespace {

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// ffmpeg's output of Args into Name; "" when it fails.
std::string Make(GstEnv& Env, const std::string& Name, const std::string& Args)
{
    const std::string path = Env.Dir.file(Name);
    return avitest::Ff(Args + " '" + path + "'") == 0 ? path : "";
}

// The waves of MakeWavesClip, Frames frames, written with Codec into Name.
std::string Waves(GstEnv& Env, const std::string& Name, int Frames, const std::string& Codec)
{
    const std::string path = Env.Dir.file(Name);
    return kxtest::MakeWavesClip(path, Frames, Codec) ? path : "";
}

// Opens Path as a media file and reads every frame, forward, then backward: the frames
// it says it has, -1 when it does not open.
int ReadAll(const std::string& Path)
{
    TKestrixIO io;
    const int n = io.OpenMediaFile(Path);
    if (n <= 0)
        return -1;
    for (int i = 0; i < n; ++i)
        io.LoadFromMediaFile(i);
    for (int i = n - 1; i >= 0; i -= 3)
        io.LoadFromMediaFile(i);
    return n;
}

// Transport stream Bytes whose programme tables say its H.264 video is AVS2 (a codec
// FFmpeg knows and this one has no decoder of), each table's check sum made anew.
std::string SaidToBeAvs2(std::string Bytes)
{
    const auto crc = [](const uint8_t* D, size_t N) {
        uint32_t c = 0xFFFFFFFF;
        for (size_t i = 0; i < N; ++i) {
            c ^= uint32_t(D[i]) << 24;
            for (int k = 0; k < 8; ++k)
                c = c & 0x80000000u ? (c << 1) ^ 0x04C11DB7u : c << 1;
        }
        return c;
    };
    auto* b = reinterpret_cast<uint8_t*>(Bytes.data());
    for (size_t off = 0; off + 188 <= Bytes.size(); off += 188) {
        uint8_t* p = b + off;
        if (p[0] != 0x47 || !(p[1] & 0x40) || (p[3] & 0x30) != 0x10)
            continue;
        uint8_t* t = p + 5 + p[4];  // past the pointer field
        const size_t length = size_t(t[1] & 0x0F) << 8 | t[2];
        if (t[0] != 0x02 || t + 3 + length > p + 188 || length < 13)
            continue;
        const size_t info = size_t(t[10] & 0x0F) << 8 | t[11];
        for (uint8_t* e = t + 12 + info; e + 5 <= t + 3 + length - 4; e += 5 + (size_t(e[3] & 0x0F) << 8 | e[4]))
            if (e[0] == 0x1B)
                e[0] = 0xD2;
        const uint32_t sum = crc(t, 3 + length - 4);
        for (int k = 0; k < 4; ++k)
            t[3 + length - 4 + size_t(k)] = uint8_t(sum >> (24 - 8 * k));
    }
    return Bytes;
}

// An HEVC AVI (the order of its frames told only by a decoder given them all) whose header
// says its frames are 16384 x 16000 pixels (FFmpeg takes 16384 x 16384 for no size at all),
// 200 frames of 64 x 48 read from its 150th packet on: its first packet, which held the
// stream's headers, made a filler, so that FFmpeg's look at the stream's first seconds finds
// no picture to tell the size. "" when it cannot be made.
std::string ClaimingHugeFrames(GstEnv& Env)
{
    const std::string made = Waves(Env, "made-huge.avi", 350,
                                   "-c:v libx265 -pix_fmt yuv420p -bf 2 -vtag HEVC -x265-params "
                                   "log-level=none:keyint=150:min-keyint=150:scenecut=0:repeat-headers=1");
    std::string b = made.empty() ? "" : kxtest::ReadFileBytes(made);
    const size_t avih = b.find("avih"), strf = b.find("strf"), first = b.find("00dc", b.find("movi"));
    if (avih == std::string::npos || strf == std::string::npos || first == std::string::npos ||
        first + 8 > b.size())
        return "";
    const auto get32 = [&](size_t At) {
        return uint32_t(uint8_t(b[At])) | uint32_t(uint8_t(b[At + 1])) << 8 | uint32_t(uint8_t(b[At + 2])) << 16 |
               uint32_t(uint8_t(b[At + 3])) << 24;
    };
    const auto put32 = [&](size_t At, uint32_t V) {
        for (size_t k = 0; k < 4; ++k)
            b[At + k] = char(V >> (8 * k));
    };
    // The main header's width and height, and the stream format's.
    put32(avih + 40, 16384);
    put32(avih + 44, 16000);
    put32(strf + 12, 16384);
    put32(strf + 16, 16000);
    const size_t size = get32(first + 4);
    if (size < 6 || first + 8 + size > b.size())
        return "";
    b.replace(first + 8, size, std::string("\0\0\1\x4C\x01", 5) + std::string(size - 6, '\xFF') + "\x80");
    kxtest::WriteFileBytes(Env.Dir.file("huge.avi"), b);
    return Env.Dir.file("huge.avi");
}

// The offset of MP4 or QuickTime file Bytes' top-level atom Type; npos where it has none.
size_t TopAtom(const std::string& Bytes, const std::string& Type)
{
    for (size_t at = 0; at + 8 <= Bytes.size();) {
        size_t size = 0;
        for (int k = 0; k < 4; ++k)
            size = size << 8 | uint8_t(Bytes[at + size_t(k)]);
        if (Bytes.compare(at + 4, 4, Type) == 0)
            return at;
        if (size < 8)
            break;
        at += size;
    }
    return std::string::npos;
}

// An MP4 or MOV file (Name's extension) of the waves and a sound, its index at its end as
// ffmpeg writes it, with Cut done to its bytes, into Name. "" when it cannot be made.
std::string WithoutIndex(GstEnv& Env, const std::string& Name,
                         const std::function<void(std::string&, size_t Media, size_t Index)>& Cut)
{
    const std::string made = Env.Dir.file("made-" + Name);
    if (!kxtest::MakeWavesClipWith(made, 25, "25", "-f lavfi -i sine=d=1", "-c:v libx264 -pix_fmt yuv420p -c:a aac"))
        return "";
    std::string bytes = kxtest::ReadFileBytes(made);
    const size_t media = TopAtom(bytes, "mdat"), index = TopAtom(bytes, "moov");
    if (media == std::string::npos || index == std::string::npos || index <= media)
        return "";
    Cut(bytes, media, index);
    kxtest::WriteFileBytes(Env.Dir.file(Name), bytes);
    return Env.Dir.file(Name);
}

// A big-endian ISO box (an MP4's atom) of Type holding Payload; Full: a full box of
// version 0 and no flags.
std::string Box(const std::string& Type, const std::string& Payload, bool Full = false)
{
    const std::string body = (Full ? std::string(4, '\0') : std::string()) + Payload;
    const size_t size = 8 + body.size();
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k)
        s[size_t(k)] = char(size >> (24 - 8 * k));
    return s + Type + body;
}

// A HEIF picture as a phone stores one, by hand (no tool here writes HEIF): its brands
// (HEIC), a meta atom naming one coded picture as its primary item and where its bytes
// lie, and those bytes. No moov atom: a still picture has none.
std::string HeifPicture()
{
    const std::string coded = std::string("\0\0\0\x0C\x26\x01\xAF", 7) + std::string(9, '\x5A');
    const auto be = [](uint32_t V, int Bytes) {
        std::string s;
        for (int k = Bytes - 1; k >= 0; --k)
            s.push_back(char(V >> (8 * k)));
        return s;
    };
    const auto meta = [&](uint32_t Offset) {
        const std::string hdlr = Box("hdlr", be(0, 4) + "pict" + std::string(12, '\0') + std::string(1, '\0'), true);
        const std::string pitm = Box("pitm", be(1, 2), true);
        // Offsets and lengths of 4 bytes, one item of one extent.
        const std::string iloc =
            Box("iloc", std::string("\x44\0", 2) + be(1, 2) + be(1, 2) + be(0, 2) + be(1, 2) + be(Offset, 4) +
                            be(uint32_t(coded.size()), 4),
                true);
        std::string infe = Box("infe", be(1, 2) + be(0, 2) + "hvc1" + std::string(1, '\0'), true);
        infe[8] = 2;  // version 2
        const std::string iinf = Box("iinf", be(1, 2) + infe, true);
        return Box("meta", hdlr + pitm + iloc + iinf, true);
    };
    const std::string ftyp = Box("ftyp", "heic" + be(0, 4) + "mif1heic");
    const std::string head = ftyp + meta(0);
    return ftyp + meta(uint32_t(head.size() + 8)) + Box("mdat", coded);
}

// Opens Path as a media file and counts its frames, each refused at once: the warning
// names Path, then the reason, Why among it. Fifo: a named pipe an open would wait on, whose
// ends are opened should it wait, so that a wait fails within seconds.
void ExpectRefused(const std::string& Path, const std::string& Why, const std::string& Fifo = "")
{
    WarningLog log;
    int frames = -1, counted = -1;
    bool aborting = false;
    std::string failure;
    const auto open = [&] {
        TKestrixIO io;
        frames = io.OpenMediaFile(Path);
        aborting = io.Aborting;
        failure = io.GetLoadFailure();
        counted = Kestrixio::KXGetFileFramesCount(Path);
    };
    EXPECT_TRUE(kxtest::EndsWithin(5, open, Fifo)) << "the open waited";
    EXPECT_EQ(frames, 0);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(counted, 0);
    EXPECT_TRUE(Has(log.Text(), "The media file " + Path + " cannot be read: ")) << log.Text();
    EXPECT_TRUE(Has(log.Text(), Why)) << log.Text();
    // The component says the same, naming the file.
    const std::string said = "cannot be read: ";
    EXPECT_EQ(failure.rfind("Cannot read \"" + Path + "\": ", 0), 0u) << failure;
    EXPECT_TRUE(Has(failure, Why.rfind(said, 0) == 0 ? Why.substr(said.size()) : Why)) << failure;
}

// Where ffprobe finds the entries of Section ("packet", "frame") of Path's first stream of
// Kind ("v", "a"): each one's position and size, in the order ffprobe lists them (a frame's
// are its packet's, the frames in the order they are shown).
std::vector<std::pair<size_t, size_t>> PlacesOf(const std::string& Path, const std::string& Section,
                                                const std::string& Kind)
{
    const std::string prefix = Section == "frame" ? "pkt_" : "";
    std::string s;
    kxtest::RunCommand("ffprobe -v error -select_streams " + Kind + ":0 -show_entries " + Section + "=" + prefix +
                           "pos," + prefix + "size -of compact '" + Path + "'",
                       &s);
    std::vector<std::pair<size_t, size_t>> places;
    for (size_t at = 0; at < s.size();) {
        const size_t end = std::min(s.find('\n', at), s.size());
        const std::string line = s.substr(at, end - at);
        const size_t pos = line.find("|" + prefix + "pos="), size = line.find("|" + prefix + "size=");
        if (line.rfind(Section + "|", 0) == 0 && pos != std::string::npos && size != std::string::npos)
            places.emplace_back(std::strtoull(line.c_str() + line.find('=', pos) + 1, nullptr, 10),
                                std::strtoull(line.c_str() + line.find('=', size) + 1, nullptr, 10));
        at = end + 1;
    }
    return places;
}

}  // namespace

// Media files that end before what they say of their video (an MP4 or QuickTime file whose
// index names frames past its end or that ends within a frame, an AVI that ends within its
// RIFF form before frames its headers name) load the frames they hold, each as ffmpeg
// decodes the file (the one the end cuts as its decoder makes it of what is left), flagged:
// they are cut short. A file whose frames are all there loads clear, whatever its end took
// (the sound after its last frame, an AVI's index), as does every whole file: edit lists,
// B-frames, fragments and sound beside its video. One whose index, or every frame, is gone
// loads nothing, and says so. The one-image component reads the frame the end cuts flagged,
// the others clear.
TEST(HostileGstFiles, FilesEndingBeforeTheirVideoLoadItsFramesFlagged)
{
    GstEnv env("");
    const struct {
        const char* Name;
        std::string Codec;
        bool Auto;  // LoadFromFileAuto tells it by its content too
        int Cuts;   // the places below it is cut at, in their order
    } cases[] = {
        {"mjpeg-index-first.mov", "-c:v mjpeg -movflags +faststart", true, 4},
        {"mjpeg-data-first.mov", "-c:v mjpeg", false, 1},
        {"h264-sound.mp4", "-c:v libx264 -pix_fmt yuv420p -bf 2 -c:a aac -movflags +faststart", true, 4},
        {"fragments.mp4", "-c:v libx264 -pix_fmt yuv420p -g 5 -c:a aac -movflags frag_keyframe+empty_moov", true, 4},
        {"h264-sound.avi", "-c:v libx264 -pix_fmt yuv420p -bf 2 -c:a pcm_s16le", true, 4},
        {"vp9.webm", "-c:v libvpx-vp9 -b:v 300k -c:a libopus", true, 0},
        {"mpeg2.ts", "-c:v mpeg2video -bf 2 -c:a mp2", true, 0},
    };
    const size_t frame = 64 * 48 * 3;
    const std::string edited = env.Dir.file("edited.mp4");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string clip = env.Dir.file(c.Name);
        ASSERT_TRUE(kxtest::MakeWavesClipWith(clip, 24, "25", "-f lavfi -i sine=d=1", c.Codec));
        const std::string bytes = kxtest::ReadFileBytes(clip);
        const auto video = PlacesOf(clip, "packet", "v");
        ASSERT_FALSE(video.empty());
        size_t last = 0;  // where the last frame's bytes end
        for (const auto& [pos, size] : video)
            last = std::max(last, pos + size);
        // An MP4's top-level atoms: where its index (its moov atom) ends, and where each
        // fragment's header (moof) starts and ends.
        size_t index = std::string::npos;
        std::vector<std::pair<size_t, size_t>> fragments;
        for (size_t at = 0; bytes.compare(4, 4, "ftyp") == 0 && at + 8 <= bytes.size();) {
            size_t size = 0;
            for (size_t k = 0; k < 4; ++k)
                size = size << 8 | uint8_t(bytes[at + k]);
            if (size < 8)
                break;
            if (bytes.compare(at + 4, 4, "moov") == 0)
                index = at + size;
            if (bytes.compare(at + 4, 4, "moof") == 0)
                fragments.emplace_back(at, at + size);
            at += size;
        }
        // Whole; cut at a tenth of its bytes, within its last frame, right after it (the sound
        // or the index that follows going), and within a sound packet between frames.
        std::vector<size_t> keeps = {bytes.size(), bytes.size() / 10, video.back().first + video.back().second / 2,
                                     last};
        for (const auto& [pos, size] : PlacesOf(clip, "packet", "a"))
            if (pos > bytes.size() * 2 / 3 && pos + size < last) {
                keeps.push_back(pos + size / 2);
                break;
            }
        keeps.resize(std::min(keeps.size(), size_t(1 + c.Cuts)));
        // With an edit list: ffmpeg's copy from past a key frame on.
        if (std::string(c.Name) == "h264-sound.mp4") {
            ASSERT_EQ(avitest::Ff("-ss 0.3 -i '" + clip + "' -c copy -movflags +faststart '" + edited + "'"), 0);
            keeps.push_back(std::string::npos);
        }
        for (const size_t keep : keeps) {
            SCOPED_TRACE(keep);
            const bool edit = keep == std::string::npos;
            const std::string path = edit ? edited : env.Dir.file("kept-" + std::string(c.Name));
            if (!edit)
                kxtest::WriteFileBytes(path, bytes.substr(0, keep));
            // The frames the file names: in a fragmented file those of the fragments whose
            // header is there. Cut short where the bytes of one lie past the cut.
            const bool indexGone = !edit && index != std::string::npos && keep < index;
            bool whole = !indexGone;
            for (const auto& p : video) {
                const auto header = std::find_if(fragments.rbegin(), fragments.rend(),
                                                 [&](const auto& F) { return F.first < p.first; });
                const bool named = header == fragments.rend() || header->second <= keep;
                whole = whole && (edit || !named || p.first + p.second <= keep);
            }
            const std::string all = indexGone ? "" : avitest::FfFrames(path, "bgr24", "-fps_mode passthrough");
            const int frames = int(all.size() / frame);
            if (keep == bytes.size())
                EXPECT_EQ(frames, 24);
            // The frame the end cuts (its packet's bytes run on past it): what its decoder left
            // of the part not there is its own.
            int cut = -1;
            const auto cutPacket = std::find_if(video.begin(), video.end(), [&](const auto& P) {
                return !edit && P.first < keep && P.first + P.second > keep;
            });
            if (cutPacket != video.end() && frames > 0) {
                const auto shown = PlacesOf(path, "frame", "v");
                for (size_t k = 0; k < shown.size() && cut < 0; ++k)
                    if (shown[k].first == cutPacket->first)
                        cut = int(k);
            }
            const auto same = [&](TKXBitmap& B, int K) {
                return K == cut ? ::testing::AssertionResult(B.GetWidth() == 64 && B.GetHeight() == 48)
                                : avitest::SameBytes(avitest::Bgr(B), all.substr(size_t(K) * frame, frame));
            };
            const std::string said = "Cannot read \"" + path + "\": ";
            for (const auto entry : {kxiotest::TLoadEntry::MFile, kxiotest::TLoadEntry::MAuto}) {
                if (entry == kxiotest::TLoadEntry::MAuto && !c.Auto)
                    continue;
                SCOPED_TRACE(entry == kxiotest::TLoadEntry::MAuto ? "LoadFromFileAuto" : "LoadFromFile");
                const kxiotest::TEntryLoad load = kxiotest::LoadThrough(entry, path);
                EXPECT_EQ(load.Aborting, !whole);
                EXPECT_EQ(load.Why, whole ? "" : said + (indexGone ? Kxff::kKXFfNoIndex : Kxff::kKXFfCutShort));
                ASSERT_EQ(load.Pictures.size(), size_t(frames));
                for (int k = 0; k < frames; ++k)
                    ASSERT_TRUE(same(*load.Pictures[size_t(k)], k)) << k;
            }
            if (frames == 0)
                continue;
            // The frame the end cuts, read alone, is flagged; the others are not.
            TKestrixIO io;
            ASSERT_EQ(io.OpenMediaFile(path), frames);
            for (const int k : {0, cut, frames - 1}) {
                if (k < 0)
                    continue;
                SCOPED_TRACE(k);
                io.LoadFromMediaFile(k);
                EXPECT_EQ(io.Aborting, k == cut);
                EXPECT_EQ(io.GetLoadFailure(), k == cut ? said + Kxff::kKXFfCutShort : "");
                EXPECT_TRUE(same(*io.GetKXBitmap(), k));
            }
        }
    }
}

// A Motion-JPEG movie whose end takes no more than its last frame's end marker (FF D9, or
// its D9 alone) holds every pixel of its frames: it loads clear, each frame as the whole
// file's. One byte of the picture's own data more gone, it is cut short.
TEST(HostileGstFiles, AMotionJpegMovieLackingOnlyItsLastEndMarkerIsWhole)
{
    GstEnv env("");
    const std::string clip = env.Dir.file("mjpeg.mov");
    ASSERT_TRUE(kxtest::MakeWavesClip(clip, 12, "-c:v mjpeg -movflags +faststart"));
    const std::string bytes = kxtest::ReadFileBytes(clip);
    const auto video = PlacesOf(clip, "packet", "v");
    ASSERT_FALSE(video.empty());
    // The last frame ends the file, with its end marker.
    ASSERT_EQ(video.back().first + video.back().second, bytes.size());
    ASSERT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9");
    const size_t frame = 64 * 48 * 3;
    const std::string all = avitest::FfFrames(clip, "bgr24", "-fps_mode passthrough");
    ASSERT_EQ(all.size(), 12 * frame);
    for (const size_t gone : {1, 2, 3}) {
        SCOPED_TRACE(gone);
        const std::string path = env.Dir.file("kept.mov");
        kxtest::WriteFileBytes(path, bytes.substr(0, bytes.size() - gone));
        const bool whole = gone <= 2;
        for (const auto entry : {kxiotest::TLoadEntry::MFile, kxiotest::TLoadEntry::MAuto}) {
            const kxiotest::TEntryLoad load = kxiotest::LoadThrough(entry, path);
            EXPECT_EQ(load.Aborting, !whole);
            EXPECT_EQ(load.Why, whole ? "" : "Cannot read \"" + path + "\": " + Kxff::kKXFfCutShort);
            ASSERT_EQ(load.Pictures.size(), 12u);
            for (size_t k = 0; k + (whole ? 0 : 1) < 12; ++k)
                ASSERT_TRUE(avitest::SameBytes(avitest::Bgr(*load.Pictures[k]), all.substr(k * frame, frame))) << k;
        }
        TKestrixIO io;
        ASSERT_EQ(io.OpenMediaFile(path), 12);
        io.LoadFromMediaFile(11);
        EXPECT_EQ(io.Aborting, !whole);
        if (whole)
            EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(*io.GetKXBitmap()), all.substr(11 * frame, frame)));
    }
}

TEST(HostileGstFiles, FilesOfNoBelievableVideoAreRefusedWithTheReason)
{
    GstEnv env("");
    std::string noise(4096, '\0');
    std::mt19937 rng(7);
    for (char& c : noise)
        c = char(rng());
    kxtest::WriteFileBytes(env.Dir.file("empty.mkv"), "");
    kxtest::WriteFileBytes(env.Dir.file("noise.mp4"), noise);
    // A Matroska file whose frames say they are 28672 pixels wide (the container's width
    // rewritten): refused before a decoder makes room for such frames.
    const std::string wide = Make(env, "wide.mkv", "-f lavfi -i nullsrc=s=4096x16:r=25 -frames:v 1 -c:v ffv1");
    ASSERT_FALSE(wide.empty());
    std::string bytes = kxtest::ReadFileBytes(wide);
    const size_t at = bytes.find(std::string("\xB0\x82\x10\x00", 4));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 2] = 0x70;
    kxtest::WriteFileBytes(env.Dir.file("wider.mkv"), bytes);
    // An AVI whose video's tag no codec has; a transport stream of a codec this FFmpeg has no
    // decoder of; a named pipe, which is not read (nothing would ever write it).
    const std::string ffv1 = Make(env, "ffv1.avi", "-f lavfi -i nullsrc=s=64x48:r=25 -frames:v 4 -c:v ffv1");
    const std::string h264 = Waves(env, "h264.ts", 8, "-c:v libx264 -pix_fmt yuv420p -f mpegts");
    ASSERT_FALSE(ffv1.empty());
    ASSERT_FALSE(h264.empty());
    std::string tagged = kxtest::ReadFileBytes(ffv1);
    for (size_t at = tagged.find("FFV1"); at != std::string::npos; at = tagged.find("FFV1", at))
        tagged.replace(at, 4, "QQV9");
    kxtest::WriteFileBytes(env.Dir.file("unknown.avi"), tagged);
    kxtest::WriteFileBytes(env.Dir.file("avs2.ts"), SaidToBeAvs2(kxtest::ReadFileBytes(h264)));
    // A Theora video whose setup header is damaged: its decoder refuses the stream, ffmpeg
    // decodes none of its frames.
    const std::string theora = Waves(env, "theora.ogv", 12, "-c:v libtheora");
    ASSERT_FALSE(theora.empty());
    std::string setup = kxtest::ReadFileBytes(theora);
    const size_t header = setup.find("\x82theora");
    ASSERT_NE(header, std::string::npos);
    ASSERT_GT(setup.size(), header + 108);
    for (size_t i = header + 100; i < header + 108; ++i)
        setup[i] = char(setup[i] ^ 0x5A);
    kxtest::WriteFileBytes(env.Dir.file("setup.ogv"), setup);
    ASSERT_TRUE(avitest::FfFrames(env.Dir.file("setup.ogv"), "bgr24").empty());
    ASSERT_EQ(::mkfifo(env.Dir.file("pipe.mkv").c_str(), 0600), 0);
    // MP4 and MOV files whose index is not there, or not whole: cut in their media data, as
    // a recorder leaves one before writing its index (the media data's size not yet written:
    // to the file's end), and cut within the index, in the video's table of sample sizes.
    const std::string noIndex = "cannot be read: its index (its moov atom) is missing or cut away";
    const std::string cutMedia =
        WithoutIndex(env, "cut.mp4", [](std::string& B, size_t Media, size_t Index) {
            B.resize((Media + Index) / 2);
        });
    const std::string recording =
        WithoutIndex(env, "recording.mov", [](std::string& B, size_t Media, size_t Index) {
            B.resize(Index - 100);
            B.replace(Media, 4, std::string(4, '\0'));
        });
    const std::string cutIndex =
        WithoutIndex(env, "cutindex.mp4", [](std::string& B, size_t, size_t Index) {
            const size_t sizes = B.find("stsz", Index);
            B.resize(sizes == std::string::npos ? 0 : sizes + 24);
        });
    // A HEIF picture: sent to the media reader by the many-image component, and no video.
    kxtest::WriteFileBytes(env.Dir.file("photo.heic"), HeifPicture());
    // Whole files the probe takes for MP4 and AVI whose demultiplexer refuses their headers
    // (the table of sample descriptions says it has -1 entries; a stream header of 3 bytes):
    // its own words. Files cut in their headers: cut short, an MP4 index cut right after it
    // starts as well as one cut in its tables.
    const std::string refuses = "its demultiplexer (mov,mp4,m4a,3gp,3g2,mj2) refuses it: " +
                                Kxff::KXFfError(AVERROR_INVALIDDATA);
    const std::string faststart = Waves(env, "faststart.mp4", 10, "-c:v libx264 -pix_fmt yuv420p -movflags +faststart");
    const std::string avi = Waves(env, "sound.avi", 10, "-f lavfi -i sine=d=0.4 -c:v mpeg4 -c:a pcm_s16le -shortest");
    ASSERT_FALSE(faststart.empty());
    ASSERT_FALSE(avi.empty());
    const std::string moovFirst = kxtest::ReadFileBytes(faststart), aviBytes = kxtest::ReadFileBytes(avi);
    std::string badTable = moovFirst;
    const size_t stsd = badTable.find("stsd");
    ASSERT_NE(stsd, std::string::npos);
    badTable.replace(stsd + 8, 4, std::string(4, '\xFF'));
    kxtest::WriteFileBytes(env.Dir.file("table.mp4"), badTable);
    std::string badHeader = aviBytes;
    const size_t strh = badHeader.find("strh");
    ASSERT_NE(strh, std::string::npos);
    badHeader.replace(strh + 4, 4, std::string("\3\0\0\0", 4));
    kxtest::WriteFileBytes(env.Dir.file("header.avi"), badHeader);
    const size_t movi = aviBytes.find("movi");
    ASSERT_NE(movi, std::string::npos);
    kxtest::WriteFileBytes(env.Dir.file("cutheader.avi"), aviBytes.substr(0, movi / 2));
    kxtest::WriteFileBytes(env.Dir.file("cutmoov.mp4"), moovFirst.substr(0, TopAtom(moovFirst, "moov") + 15));
    const struct {
        std::string Path, Why;
    } cases[] = {
        {env.Dir.file("photo.heic"), Kxff::kKXFfHeif},
        {env.Dir.file("table.mp4"), refuses},
        {env.Dir.file("header.avi"), "its demultiplexer (avi) refuses it: " + Kxff::KXFfError(AVERROR_INVALIDDATA)},
        {env.Dir.file("cutheader.avi"), Kxff::kKXFfCutShort},
        {env.Dir.file("cutmoov.mp4"), noIndex},
        {env.Dir.file("empty.mkv"), "cannot be read: it is empty"},
        {env.Dir.file("noise.mp4"), "cannot be read: "},
        {cutMedia, noIndex},
        {recording, noIndex},
        {cutIndex, noIndex},
        {Make(env, "tone.mkv", "-f lavfi -i sine=d=0.5 -c:a flac"), "the file has no video stream"},
        {env.Dir.file("wider.mkv"), "not believed: its frames are 28672 x 16 pixels"},
        // Twenty frames ten microseconds apart.
        {Waves(env, "packed.mov", 20, "-c:v mjpeg -vf settb=1/1000000,setpts=N*10 -enc_time_base 1/1000000 "
                                      "-video_track_timescale 1000000 -fps_mode passthrough"),
         "not believed: 20 frames in 190 microseconds"},
        {env.Dir.file("unknown.avi"), "its video's codec is not known"},
        {env.Dir.file("avs2.ts"), "this FFmpeg has no decoder of its video (avs2)"},
        {env.Dir.file("setup.ogv"), "its video cannot be decoded: its decoder refuses the stream's headers"},
        {env.Dir.file("pipe.mkv"), "cannot be read: it is not a regular file"},
        // More pixels than an open decodes.
        {ClaimingHugeFrames(env), "the order of its 200 frames of 16384 x 16000 pixels is told only by decoding "
                                  "them all, more than an open decodes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        ASSERT_FALSE(c.Path.empty());
        ExpectRefused(c.Path, c.Why, c.Path);
    }
    // The many-image component's load of the picture says the same.
    TKestrixMView view;
    view.GetKestrixMIO()->LoadFromFile(env.Dir.file("photo.heic"));
    EXPECT_TRUE(view.GetKestrixMIO()->Aborting);
    EXPECT_EQ(view.GetImageCount(), 0);
    EXPECT_EQ(view.GetKestrixMIO()->GetLoadFailure(),
              "Cannot read \"" + env.Dir.file("photo.heic") + "\": " + Kxff::kKXFfHeif);
}

// A fragmented MP4 (an empty index, then fragments of a few frames each, as ffmpeg writes
// for streaming and DASH or CMAF segments) cut within its first fragment's header atom
// (moof) or the segment index before it (sidx): cut short, whichever way the demultiplexer
// stops at each byte (it refuses the file, says it ended, or finds no frame). Cut after
// its first fragment, the frames before the cut read.
TEST(HostileGstFiles, AFragmentedFileCutInAFragmentIsCutShort)
{
    GstEnv env("");
    for (const char* flags : {"frag_keyframe+empty_moov", "frag_keyframe+empty_moov+dash",
                              "frag_keyframe+empty_moov+cmaf"}) {
        SCOPED_TRACE(flags);
        const std::string clip =
            Waves(env, "frag.mp4", 9, "-c:v libx264 -pix_fmt yuv420p -g 3 -movflags " + std::string(flags));
        ASSERT_FALSE(clip.empty());
        const std::string bytes = kxtest::ReadFileBytes(clip);
        const size_t moof = TopAtom(bytes, "moof"), sidx = TopAtom(bytes, "sidx");
        ASSERT_NE(moof, std::string::npos);
        // The atoms cut within: the index of the segments (DASH) and the first fragment's.
        std::vector<std::pair<size_t, size_t>> atoms;
        for (size_t at : {sidx, moof}) {
            if (at == std::string::npos || at > moof)
                continue;
            size_t size = 0;
            for (size_t k = 0; k < 4; ++k)
                size = size << 8 | uint8_t(bytes[at + k]);
            atoms.emplace_back(at, size);
        }
        const std::string cut = env.Dir.file("cut.mp4");
        int cuts = 0;
        for (const auto& [at, size] : atoms) {
            // Every byte of the atom's header, then every fifth: each way the demultiplexer
            // stops is met.
            for (size_t keep = at + 1; keep < at + size; keep += keep < at + 24 ? 1 : 5) {
                SCOPED_TRACE(keep);
                kxtest::WriteFileBytes(cut, bytes.substr(0, keep));
                TKestrixIO io;
                EXPECT_EQ(io.OpenMediaFile(cut), 0);
                EXPECT_TRUE(io.Aborting);
                EXPECT_EQ(io.GetLoadFailure(), "Cannot read \"" + cut + "\": " + Kxff::kKXFfCutShort);
                ++cuts;
            }
        }
        EXPECT_GT(cuts, 40);
        // Cut within the first fragment's media data: its first frame is there in part only,
        // and the decoder gives none.
        const size_t media = bytes.find("mdat", moof);
        ASSERT_NE(media, std::string::npos);
        kxtest::WriteFileBytes(cut, bytes.substr(0, media + 200));
        TKestrixIO part;
        EXPECT_EQ(part.OpenMediaFile(cut), 0);
        EXPECT_EQ(part.GetLoadFailure(), "Cannot read \"" + cut + "\": " + Kxff::kKXFfCutShort);
        // Cut in the second fragment, the first one's frames (three) read.
        const size_t next = bytes.find("moof", moof + 8);
        ASSERT_NE(next, std::string::npos);
        kxtest::WriteFileBytes(cut, bytes.substr(0, next + 20));
        TKestrixIO io;
        EXPECT_EQ(io.OpenMediaFile(cut), 3);
        EXPECT_FALSE(io.Aborting);
    }
}

// Only the file opened is read: a list of files, a playlist, a manifest, a subtitle index or
// a session description naming others (a private file through a linked folder, a named
// pipe, a network stream) is refused at once with the reason, the others never opened.
TEST(HostileGstFiles, ListsAndPlaylistsOpenNoOtherFile)
{
    GstEnv env("");
    const std::string dir = env.Dir.file("private");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string secret = Waves(env, "private/secret.ts", 8, "-c:v libx264 -pix_fmt yuv420p -f mpegts");
    ASSERT_FALSE(secret.empty());
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("private", env.Dir.file("sub").c_str()), 0);
    ASSERT_EQ(::mkfifo(env.Dir.file("pipe.ts").c_str(), 0600), 0);
    // A subtitle index opens the file of its name ending in .sub.
    ASSERT_EQ(::symlink("private/secret.ts", env.Dir.file("subs.sub").c_str()), 0);
    const auto write = [&](const std::string& Name, const std::string& Text) {
        kxtest::WriteFileBytes(env.Dir.file(Name), Text);
        return env.Dir.file(Name);
    };
    const std::string elsewhere = ") reads other files or streams, and only the file opened is read";
    const struct {
        std::string Path, Why;
    } cases[] = {
        {write("list.ffconcat", "ffconcat version 1.0\nfile sub/secret.ts\n"), "its format (concat" + elsewhere},
        {write("pipe.ffconcat", "ffconcat version 1.0\nfile pipe.ts\n"), "its format (concat" + elsewhere},
        {write("play.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nsub/secret.ts\n#EXT-X-ENDLIST\n"),
         "it names another file (" + env.Dir.file("sub/secret.ts") + "), and only the file opened is read"},
        {write("manifest.mpd",
               "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
               "mediaPresentationDuration=\"PT1S\" minBufferTime=\"PT1S\" "
               "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n<Period><AdaptationSet "
               "mimeType=\"video/mp2t\"><Representation id=\"1\" bandwidth=\"1000\"><BaseURL>sub/secret.ts</BaseURL>"
               "</Representation></AdaptationSet></Period>\n</MPD>\n"),
         "its format (dash" + elsewhere},
        {write("subs.idx", "# VobSub index file, v7 (do not modify this line!)\nsize: 720x480\nid: en, index: 0\n"
                           "timestamp: 00:00:00:000, filepos: 000000000\n"),
         "its format (vobsub" + elsewhere},
        // RTP on this machine's loopback: no sender, a reader would wait on it for ever.
        {write("stream.sdp", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=clip\nc=IN IP4 127.0.0.1\nt=0 0\n"
                             "m=video 47004 RTP/AVP 96\na=rtpmap:96 H264/90000\n"),
         "its format (sdp" + elsewhere},
    };
    // Every open of the private file or the pipe from here on, by anyone.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, secret.c_str(), IN_OPEN), 0);
    ASSERT_GE(::inotify_add_watch(watch, env.Dir.file("pipe.ts").c_str(), IN_OPEN), 0);
    alignas(inotify_event) char events[4096];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        ExpectRefused(c.Path, c.Why, env.Dir.file("pipe.ts"));
        EXPECT_LT(::read(watch, events, sizeof events), 0) << "another file was opened";
    }
    // The watch sees an open.
    ::close(::open(secret.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_GT(::read(watch, events, sizeof events), 0);
    ::close(watch);
}

TEST(HostileGstFiles, DamagedAndCutFilesReadAsFarAsTheyCan)
{
    GstEnv env("");
    const std::string clip = Waves(env, "clip.mkv", 12, "-c:v ffv1 -pix_fmt bgr0");
    ASSERT_FALSE(clip.empty());
    const std::string bytes = kxtest::ReadFileBytes(clip);
    const std::string all = avitest::FfFrames(clip, "bgr24");
    // Frames overwritten in the middle: the others still read, the first as ffmpeg has it.
    std::string damaged = bytes;
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 300; ++i)
        damaged[i] = char(0xA5 ^ i);
    kxtest::WriteFileBytes(env.Dir.file("damaged.mkv"), damaged);
    EXPECT_GT(ReadAll(env.Dir.file("damaged.mkv")), 0);
    TKestrixIO io;
    ASSERT_GT(io.OpenMediaFile(env.Dir.file("damaged.mkv")), 0);
    io.LoadFromMediaFile(0);
    EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(*io.GetKXBitmap()), all.substr(0, 64 * 48 * 3)));
    // Cut short: only the frames that are there are counted.
    for (size_t keep : {bytes.size() * 3 / 4, bytes.size() / 3, size_t(400), size_t(40)}) {
        SCOPED_TRACE(keep);
        kxtest::WriteFileBytes(env.Dir.file("cut.mkv"), bytes.substr(0, keep));
        EXPECT_LT(ReadAll(env.Dir.file("cut.mkv")), 12);
    }
}

// A media file cut while it is open (to a tenth of its bytes, or emptied, as a recorder
// starting again or a copy rewriting it in place leaves it), between two reads: every read
// of a frame that is gone is refused with its reason, through the FFmpeg layer and the I/O
// component (its abort flag set, the image left as it was), the reads after a refusal too,
// and nothing crashes. Written back whole, the file reads as ffmpeg shows it again. The MP4
// keeps its index at its end, where a cut takes it away.
TEST(HostileGstFiles, AFileCutWhileOpenIsRefusedOnEveryLaterRead)
{
    GstEnv env("");
    // Files of about a hundred kilobytes: more than the demultiplexer keeps read ahead.
    constexpr int kFrames = 150;
    const std::string gone = "the file's frames are not where they were when it was opened",
                      noIndex = "the file cannot be read again: its index (its moov atom) is missing or cut away",
                      empty = "the file cannot be read again: it is empty";
    const struct {
        const char* Name;
        const char* Codec;
        std::string Tenth;  // the reason once cut to a tenth (emptied: empty)
    } kinds[] = {
        {"clip.mp4", "-c:v libx264 -pix_fmt yuv420p -g 10 -bf 2 -qp 8", noIndex},
        {"clip.ts", "-c:v libx264 -pix_fmt yuv420p -g 10 -bf 2 -qp 8 -f mpegts", gone},
        {"clip.avi", "-c:v mpeg4 -g 10 -bf 2 -q:v 1", gone},
        {"clip.mkv", "-c:v libx264 -pix_fmt yuv420p -g 10 -bf 2 -qp 8", gone},
    };
    // Frames read after the cut: each far from the one before, all in the second half.
    const int kGone[] = {120, 80, 149, 100, 110};
    for (const auto& k : kinds) {
        const std::string clip = Waves(env, k.Name, kFrames, k.Codec);
        ASSERT_FALSE(clip.empty());
        const std::string bytes = kxtest::ReadFileBytes(clip);
        const std::string all = avitest::FfFrames(clip, "bgr24");
        ASSERT_EQ(all.size(), size_t(kFrames) * 64 * 48 * 3);
        for (const size_t keep : {bytes.size() / 10, size_t(0)}) {
            SCOPED_TRACE(std::string(k.Name) + " cut to " + std::to_string(keep) + " bytes");
            const std::string why = keep > 0 ? k.Tenth : empty;
            const std::string copy = env.Dir.file("cut-" + std::string(k.Name));
            kxtest::WriteFileBytes(copy, bytes);
            {
                Kxff::TKXFfMediaFile file(copy);
                ASSERT_TRUE(file.Ok()) << file.Error();
                std::vector<uint8_t> rows(64 * 48 * 3);
                ASSERT_TRUE(file.ReadFrame(20, rows.data(), rows.size())) << file.Error();
                ASSERT_EQ(::truncate(copy.c_str(), off_t(keep)), 0);
                for (int n : kGone) {
                    SCOPED_TRACE(n);
                    EXPECT_FALSE(file.ReadFrame(n, rows.data(), rows.size()));
                    EXPECT_EQ(file.Error(), why);
                    // A decoder of other threads is made for the next read, of what a
                    // demultiplexer says.
                    file.SetThreads(n % 3);
                }
            }
            kxtest::WriteFileBytes(copy, bytes);
            TKestrixIO io;
            ASSERT_EQ(io.OpenMediaFile(copy), kFrames);
            io.LoadFromMediaFile(20);
            ASSERT_FALSE(io.Aborting);
            const std::string twenty = avitest::Bgr(*io.GetKXBitmap());
            ASSERT_TRUE(kxtest::NearFrame(twenty, all, 20, 0));
            ASSERT_EQ(::truncate(copy.c_str(), off_t(keep)), 0);
            for (int n : kGone) {
                SCOPED_TRACE(n);
                WarningLog log;
                io.Aborting = false;
                io.LoadFromMediaFile(n);
                EXPECT_TRUE(io.Aborting);
                EXPECT_TRUE(avitest::SameBytes(avitest::Bgr(*io.GetKXBitmap()), twenty));
                EXPECT_TRUE(Has(log.Text(), "Frame " + std::to_string(n) + " of " + copy + " cannot be read: " + why))
                    << log.Text();
                EXPECT_EQ(io.GetLoadFailure(),
                          "Cannot read \"" + copy + "\": its frame " + std::to_string(n) + " cannot be read: " + why);
            }
            // Whole again, in place (the descriptor held from the open sees it).
            kxtest::WriteFileBytes(copy, bytes);
            for (int n : {110, 5, 149, 0}) {
                SCOPED_TRACE(n);
                io.Aborting = false;
                io.LoadFromMediaFile(n);
                EXPECT_FALSE(io.Aborting);
                EXPECT_TRUE(kxtest::NearFrame(avitest::Bgr(*io.GetKXBitmap()), all, n, 0));
            }
        }
    }
}

// A media file written anew in place while it is open (ffmpeg -y over it) without the sound
// that came first in it: its video is no longer the stream it was, and every later read is
// refused with that reason, none reading a stream the file no longer has.
TEST(HostileGstFiles, AFileWrittenAnewWithOtherStreamsIsRefused)
{
    GstEnv env("");
    const std::string silent = Waves(env, "silent.mkv", 150, "-c:v libx264 -pix_fmt yuv420p -g 10 -qp 8");
    ASSERT_FALSE(silent.empty());
    const std::string clip = env.Dir.file("clip.mkv");
    ASSERT_EQ(avitest::Ff("-i '" + silent + "' -f lavfi -i sine=d=6 -map 1:a -map 0:v -c:v copy -c:a flac '" +
                          clip + "'"),
              0);
    for (const bool component : {false, true}) {
        SCOPED_TRACE(component ? "the I/O component" : "the FFmpeg layer");
        const std::string copy = env.Dir.file("copy.mkv");
        kxtest::WriteFileBytes(copy, kxtest::ReadFileBytes(clip));
        const std::string why = "the file cannot be read again: its streams are not those it had when it was opened";
        Kxff::TKXFfMediaFile file(copy);
        TKestrixIO io;
        std::vector<uint8_t> rows(64 * 48 * 3);
        ASSERT_TRUE(file.Ok()) << file.Error();
        ASSERT_EQ(io.OpenMediaFile(copy), 150);
        ASSERT_TRUE(file.ReadFrame(20, rows.data(), rows.size())) << file.Error();
        io.LoadFromMediaFile(20);
        ASSERT_FALSE(io.Aborting);
        kxtest::WriteFileBytes(copy, kxtest::ReadFileBytes(silent));
        for (int n : {120, 80, 0}) {
            SCOPED_TRACE(n);
            if (component) {
                WarningLog log;
                io.Aborting = false;
                io.LoadFromMediaFile(n);
                EXPECT_TRUE(io.Aborting);
                EXPECT_TRUE(Has(log.Text(), "Frame " + std::to_string(n) + " of " + copy + " cannot be read: " + why))
                    << log.Text();
                EXPECT_EQ(io.GetLoadFailure(),
                          "Cannot read \"" + copy + "\": its frame " + std::to_string(n) + " cannot be read: " + why);
            } else {
                EXPECT_FALSE(file.ReadFrame(n, rows.data(), rows.size()));
                EXPECT_EQ(file.Error(), why);
            }
        }
    }
}

// Frames converted on a thread held to one core (FFmpeg counts the CPUs it may run on), on
// as many threads as the decoder has or on those told: the converters keep nothing once the
// files are closed (libswscale's own choice of threads there loses two frame records of
// each), as the leak checker of the sanitizer build sees it.
TEST(HostileGstFiles, ConvertersOnOneCpuKeepNothing)
{
    GstEnv env("");
    const std::string clip = Waves(env, "clip.mkv", 6, "-c:v libx264 -pix_fmt yuv420p -g 3");
    ASSERT_FALSE(clip.empty());
    const std::string all = avitest::FfFrames(clip, "bgr24");
    ASSERT_EQ(all.size(), size_t(6) * 64 * 48 * 3);
    {
        // This thread held to the first core it may run on while the files are read.
        struct TOneCore {
            cpu_set_t Cpus{};
            TOneCore()
            {
                cpu_set_t one;
                CPU_ZERO(&one);
                ::sched_getaffinity(0, sizeof Cpus, &Cpus);
                for (int c = 0; c < CPU_SETSIZE; ++c)
                    if (CPU_ISSET(c, &Cpus)) {
                        CPU_SET(c, &one);
                        break;
                    }
                ::sched_setaffinity(0, sizeof one, &one);
            }
            ~TOneCore() { ::sched_setaffinity(0, sizeof Cpus, &Cpus); }
        } core;
        for (int threads : {0, 1, 3}) {
            SCOPED_TRACE(threads);
            Kxff::TKXFfMediaFile file(clip);
            ASSERT_TRUE(file.Ok()) << file.Error();
            file.SetThreads(threads);
            std::vector<uint8_t> rows(64 * 48 * 3);
            for (int n : {5, 0, 3}) {
                ASSERT_TRUE(file.ReadFrame(n, rows.data(), rows.size())) << file.Error();
                // The rows bottom up, as ffmpeg's come top down.
                std::string frame;
                for (size_t y = 48; y-- > 0;)
                    frame.append(reinterpret_cast<const char*>(rows.data()) + y * 64 * 3, 64 * 3);
                EXPECT_TRUE(kxtest::NearFrame(frame, all, n, 0));
            }
        }
    }
#ifdef KX_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// An MPEG-4 AVI whose later video object layers claim frames of 3248 x 6808 pixels (the
// file's own header and first layer saying 64 x 48): the frames before the claim are
// ffmpeg's, and each frame after it is refused with the decoder's word that it gives no such
// frame, said once the decoder gave a later one or was given what it may hold back past the
// frame's packet, not after the rest of the file was decoded. A read whose decoder cannot be
// made says that, each read its own reason.
TEST(HostileGstFiles, FramesADecoderCannotGiveAreSaidToBeUnreadable)
{
    GstEnv env("");
    constexpr int kFrames = 240;
    const std::string clip = Waves(env, "clip.avi", kFrames, "-c:v mpeg4 -g 12 -q:v 3");
    ASSERT_FALSE(clip.empty());
    std::string bytes = kxtest::ReadFileBytes(clip);
    // The 29 bits of a rectangular layer's size (marker, width, marker, height, marker).
    const auto sizeBits = [](uint32_t W, uint32_t H) {
        return (uint64_t(1) << 28) | (uint64_t(W) << 15) | (uint64_t(1) << 14) | (uint64_t(H) << 1) | 1;
    };
    const uint64_t small = sizeBits(64, 48), huge = sizeBits(3248, 6808);
    int layers = 0;
    for (size_t at = bytes.find(std::string("\0\0\1\x20", 4)); at != std::string::npos;
         at = bytes.find(std::string("\0\0\1\x20", 4), at + 4)) {
        if (++layers < 3 || at + 24 > bytes.size())  // the header's and the first frame's
            continue;
        for (int bit = 0; bit + 29 <= 128; ++bit) {
            uint64_t v = 0;
            for (int k = 0; k < 29; ++k)
                v = v << 1 | ((uint8_t(bytes[at + 4 + size_t((bit + k) / 8)]) >> (7 - (bit + k) % 8)) & 1);
            if (v != small)
                continue;
            for (int k = 0; k < 29; ++k) {
                char& c = bytes[at + 4 + size_t((bit + k) / 8)];
                const int mask = 1 << (7 - (bit + k) % 8);
                c = char((huge >> (28 - k)) & 1 ? c | mask : c & ~mask);
            }
            break;
        }
    }
    ASSERT_GE(layers, 20);
    const std::string damaged = env.Dir.file("damaged.avi");
    kxtest::WriteFileBytes(damaged, bytes);
    const std::string all = avitest::FfFrames(clip, "bgr24");
    TKestrixIO io;
    ASSERT_EQ(io.OpenMediaFile(damaged), kFrames);
    for (int n = 0; n < 24; ++n) {
        io.LoadFromMediaFile(n);
        EXPECT_FALSE(io.Aborting) << n;
        EXPECT_TRUE(kxtest::NearFrame(avitest::Bgr(*io.GetKXBitmap()), all, n, 0));
    }
    for (int n : {47, 30, 24, 40}) {
        SCOPED_TRACE(n);
        WarningLog log;
        io.Aborting = false;
        io.LoadFromMediaFile(n);
        EXPECT_TRUE(io.Aborting);
        EXPECT_TRUE(Has(log.Text(), "the decoder gives no frame " + std::to_string(n))) << log.Text();
    }
    // The decoder's own progress: the packets it was given to say so, from the start before
    // the frame, are a few groups' worth, not the two hundred that follow.
    Kxff::TKXFfMediaFile file(damaged);
    ASSERT_TRUE(file.Ok()) << file.Error();
    std::vector<uint8_t> rows(64 * 48 * 3);
    for (int n : {30, 100, 64}) {
        SCOPED_TRACE(n);
        const int64_t before = file.PacketsDecoded();
        EXPECT_FALSE(file.ReadFrame(n, rows.data(), rows.size()));
        EXPECT_EQ(file.Error(), "the decoder gives no frame " + std::to_string(n));
        EXPECT_LT(file.PacketsDecoded() - before, 64);
    }
    // The next read, whose decoder cannot be made (FFmpeg refusing every allocation while
    // it is made), says that, not the read before's reason nor none; once one can be made
    // again, the frame reads.
    file.SetThreads(1);
    av_max_alloc(1);
    const bool made = file.ReadFrame(10, rows.data(), rows.size());
    av_max_alloc(INT_MAX);
    EXPECT_FALSE(made);
    EXPECT_EQ(file.Error(), "its video cannot be decoded: no decoder can be made of it");
    ASSERT_TRUE(file.ReadFrame(10, rows.data(), rows.size())) << file.Error();
    std::string frame;
    for (size_t y = 48; y-- > 0;)
        frame.append(reinterpret_cast<const char*>(rows.data()) + y * 64 * 3, 64 * 3);
    EXPECT_TRUE(kxtest::NearFrame(frame, all, 10, 0));
}

TEST(HostileGstFiles, DamagedFilesOfEveryContainerNeitherCrashNorHang)
{
    GstEnv env("");
    const std::pair<const char*, const char*> kinds[] = {
        {"f.mkv", "-c:v ffv1"},
        {"f.mp4", "-c:v libx264 -pix_fmt yuv420p -g 4"},
        {"f.webm", "-c:v libvpx"},
        {"f.ogv", "-c:v libtheora"},
        {"f.mpg", "-c:v mpeg2video -f vob"},
        // Frame headers read beside the decoder's: Xvid's user data and frame kinds, VP9's range.
        {"f.avi", "-c:v libxvid -vtag DX50 -bf 2"},
        {"f9.webm", "-c:v libvpx-vp9 -pix_fmt yuv420p -color_range pc"},
        // The index reads H.264's slices and messages, H.265's units and AV1's headers.
        {"f.ts", "-c:v libx264 -pix_fmt yuv420p -g 4 -bf 2 -f mpegts"},
        {"f5.mkv", "-c:v libx265 -pix_fmt yuv420p -x265-params keyint=4:log-level=none"},
        {"f1.mkv", "-c:v libaom-av1 -cpu-used 8 -pix_fmt yuv420p -color_range pc"},
    };
    std::mt19937 rng(11);
    for (const auto& [name, codec] : kinds) {
        const std::string clip = Waves(env, name, 8, codec);
        ASSERT_FALSE(clip.empty());
        const std::string bytes = kxtest::ReadFileBytes(clip);
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(std::string(name) + " variant " + std::to_string(k));
            std::string v = bytes;
            // A few bytes anywhere, headers included.
            for (int j = 0; j < 12; ++j)
                v[rng() % v.size()] = char(rng());
            const std::string path = env.Dir.file(std::to_string(k) + name);
            kxtest::WriteFileBytes(path, v);
            ReadAll(path);
        }
    }
}

// The sound of these files is damaged, or runs or starts far from the video: the video
// opens as it would without it, its frames those of the same video without a sound.
TEST(HostileGstFiles, ASoundBrokenOrOutOfStepLeavesTheVideoAsItIs)
{
    GstEnv env("");
    const std::string plain = Waves(env, "plain.mkv", 12, "-c:v libx264 -pix_fmt yuv420p -g 4");
    ASSERT_FALSE(plain.empty());
    const std::string all = avitest::FfFrames(plain, "bgr24");
    ASSERT_EQ(all.size(), size_t(12) * 64 * 48 * 3);
    // That video beside a sound Sound (ffmpeg's input options) into Name.
    auto withSound = [&](const std::string& Name, const std::string& Sound) {
        const std::string path = env.Dir.file(Name);
        return avitest::Ff("-i '" + plain + "' " + Sound + " -map 0:v -map 1:a -c:v copy -c:a aac '" + path + "'") == 0
                   ? path
                   : "";
    };
    // The sound's samples overwritten where they lie (an MP4's in its media data, a
    // Matroska file's after each block's header).
    std::vector<std::string> files;
    for (const auto& [name, skip] : {std::pair<const char*, size_t>{"broken.mp4", 0}, {"broken.mkv", 4}}) {
        const std::string made = withSound(std::string("made-") + name, "-f lavfi -i sine=duration=1");
        ASSERT_FALSE(made.empty());
        std::string where;
        ASSERT_EQ(kxtest::RunCommand("ffprobe -v error -select_streams a:0 -show_entries packet=pos,size "
                                     "-of compact=p=0 '" + made + "'",
                                     &where),
                  0);
        std::string bytes = kxtest::ReadFileBytes(made);
        std::mt19937 rng(5);
        size_t damaged = 0;
        for (size_t at = where.find("size="); at != std::string::npos; at = where.find("size=", at + 1)) {
            const size_t size = std::stoul(where.substr(at + 5));
            const size_t pos = std::stoul(where.substr(where.find("pos=", at) + 4));
            for (size_t i = pos + skip; i < pos + size && i < bytes.size(); ++i, ++damaged)
                bytes[i] = char(rng());
        }
        ASSERT_GT(damaged, 1000u);
        files.push_back(env.Dir.file(name));
        kxtest::WriteFileBytes(files.back(), bytes);
    }
    // Thirty seconds of sound beside half a second of video; and a sound that starts twenty
    // seconds after it.
    files.push_back(withSound("long.mkv", "-f lavfi -i sine=duration=30"));
    files.push_back(withSound("late.mkv", "-itsoffset 20 -f lavfi -i sine=duration=1"));
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        ASSERT_FALSE(f.empty());
        TKestrixIO io;
        ASSERT_EQ(io.OpenMediaFile(f), 12);
        for (int n : {11, 0, 6, 7, 3}) {
            SCOPED_TRACE(n);
            io.LoadFromMediaFile(n);
            EXPECT_FALSE(io.Aborting);
            EXPECT_TRUE(kxtest::NearFrame(avitest::Bgr(*io.GetKXBitmap()), all, n, 0));
        }
    }
}

// Frames that carry no times (an AVI's; a transport stream's stripped of them) are put in
// order by their own headers: MPEG's kinds (MPEG-4 Part 2's packed B-frames and their
// placeholders too), H.264's picture order counts, or its decoding order where its sequence
// says no frame is held back. The open decodes only a few packets, to check the decoder's
// first frames, not the whole file; the count is ffprobe's and the frames ffmpeg's (every
// frame of such clips: the media table, GstMediaFilesInterop).
TEST(HostileGstFiles, FramesWithoutTimesAreOrderedByTheirHeadersNotByDecodingTheFile)
{
    GstEnv env("");
    constexpr int kFrames = 300;
    const struct {
        const char* Name;
        const char* Codec;
        bool Strip;  // its PES headers' times taken out
    } cases[] = {
        {"divx.avi", "-c:v mpeg4 -vtag DIVX -g 24 -bf 2 -q:v 3", false},
        {"xvid.avi", "-c:v libxvid -bf 2 -q:v 3", false},  // packed
        {"h264.avi", "-c:v libx264 -pix_fmt yuv420p -bf 3", false},
        {"h264-nob.avi", "-c:v libx264 -pix_fmt yuv420p -bf 0", false},
        {"mpeg2.ts", "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -f mpegts", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string clip = Waves(env, c.Name, kFrames, c.Codec);
        ASSERT_FALSE(clip.empty());
        if (c.Strip)
            ASSERT_TRUE(kxtest::StripVideoPesTimes(clip));
        Kxff::TKXFfMediaFile file(clip);
        ASSERT_TRUE(file.Ok()) << file.Error();
        EXPECT_EQ(file.FrameCount(), kxtest::FfCount(clip));
        EXPECT_LT(file.PacketsDecoded(), 64);
    }
}

// A Matroska file whose colour element names matrix coefficients no standard has (42, which
// FFmpeg hands on to the frames as it is): its frames read as ffmpeg shows them, the matrix
// taken as one not said.
TEST(HostileGstFiles, AColourMatrixNoStandardNamesIsTakenAsNoneSaid)
{
    GstEnv env("");
    const std::string made = Waves(env, "made.mkv", 6, "-c:v ffv1 -pix_fmt yuv420p -colorspace bt2020nc");
    ASSERT_FALSE(made.empty());
    std::string bytes = kxtest::ReadFileBytes(made);
    // MatrixCoefficients, one byte long: 9 (BT.2020) becomes 42.
    const size_t at = bytes.find(std::string("\x55\xB1\x81\x09", 4));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 3] = 42;
    const std::string clip = env.Dir.file("matrix42.mkv");
    kxtest::WriteFileBytes(clip, bytes);
    const std::string all = avitest::FfFrames(clip, "bgr24");
    ASSERT_EQ(all.size(), size_t(6) * 64 * 48 * 3);
    TKestrixIO io;
    ASSERT_EQ(io.OpenMediaFile(clip), 6);
    for (int n : {0, 5, 2}) {
        SCOPED_TRACE(n);
        io.LoadFromMediaFile(n);
        EXPECT_FALSE(io.Aborting);
        EXPECT_TRUE(kxtest::NearFrame(avitest::Bgr(*io.GetKXBitmap()), all, n, 0));
    }
}
