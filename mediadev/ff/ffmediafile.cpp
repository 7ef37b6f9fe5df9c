// Media files through FFmpeg's libraries: the counting pass that makes the index of the
// video's packets, and the reading of a frame: the demultiplexer brought near its start,
// where it landed found in the index, the packets from the start given to the decoder, each
// stamped with its entry, until the frame comes out.
#include "mediadev/ff/ffmediafile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/display.h>
}

namespace Kxff {

namespace {

// Packets the open decodes at most to learn which of the first ones the decoder shows
// (those before the first start may be shown, or not, or be damaged), or which of those
// from a damaged one on.
constexpr size_t kWindowPackets = 1024;
// Packets decoded at the open of a file whose order is told by its frames' headers, to check
// that its decoder shows its first frames in that order: no more than this many pixels'
// worth, within these bounds.
constexpr size_t kCheckPackets = 24, kLeastCheckPackets = 16;
constexpr uint64_t kCheckPixels = uint64_t(1) << 28;
// The most pixels decoded at the open where the order of the frames is told only by a
// decoder given them all (about an hour of 640 x 480 frames).
constexpr uint64_t kMaxDecodedAtOpen = uint64_t(1) << 35;
// MPEG-4 Part 2: a packet this short is taken by its decoder for the placeholder of a
// packed B-frame; one longer than the least keeps a start code for the next packet.
constexpr int kMaxPlaceholder = 19, kLeastKept = 7;
// The packets the open keeps from the start before the last, to decode them again from
// there should a damaged one come (TReplayPackets).
constexpr size_t kReplayPackets = 1024;
constexpr uint64_t kReplayBytes = uint64_t(256) << 20;
// A start this many packets ahead or fewer is read on to rather than sought.
constexpr int64_t kReadOn = 64;
// Seeks before the file is read from its start, and the first step back after one that
// landed past the start wanted (in seconds).
constexpr int kMaxSeeks = 8;
constexpr int64_t kFirstStepBack = 1;
// Frames the decoder gave beyond the one asked for, kept for the next: these, or as many as
// it may hold back, which come out at once when it is emptied.
constexpr size_t kMaxOut = 16;
// Errors of a decoder's frames in a row before it is taken to give no more.
constexpr int kMaxFailed = 64;
// Packets given past a frame's own, beyond those its decoder says it holds back, before
// the frame is taken not to come.
constexpr int64_t kMaxLatency = 16;

// The reader of the frames of codec Id.
TKXFfCodec KindOf(AVCodecID Id)
{
    switch (Id) {
    case AV_CODEC_ID_H264:
        return TKXFfCodec::H264;
    case AV_CODEC_ID_HEVC:
        return TKXFfCodec::H265;
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
        return TKXFfCodec::Mpeg12;
    case AV_CODEC_ID_MPEG4:
        return TKXFfCodec::Mpeg4;
    case AV_CODEC_ID_VP8:
        return TKXFfCodec::Vp8;
    case AV_CODEC_ID_VP9:
        return TKXFfCodec::Vp9;
    case AV_CODEC_ID_AV1:
        return TKXFfCodec::Av1;
    case AV_CODEC_ID_THEORA:
        return TKXFfCodec::Theora;
    default: {
        const AVCodecDescriptor* d = avcodec_descriptor_get(Id);
        return d && (d->props & AV_CODEC_PROP_INTRA_ONLY) ? TKXFfCodec::Intra : TKXFfCodec::Other;
    }
    }
}

// How the track says its pictures are turned to be seen upright, as ffmpeg reads it.
TKXFfTurn TurnOf(const AVStream* St)
{
    size_t size = 0;
    const uint8_t* m = av_stream_get_side_data(St, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!m || size < 9 * sizeof(int32_t))
        return TKXFfTurn::None;
    int32_t matrix[9];
    std::memcpy(matrix, m, sizeof matrix);
    return KXFfTurnOf(matrix);
}

// Frames a decoder has ready, each to Take. A frame it could not decode is said where it
// would have come out (a frame thread's error), and the frames after it still come: as
// ffmpeg, it is passed over.
template <class F>
void Receive(AVCodecContext* Decoder, AVFrame* Frame, F&& Take)
{
    for (int failed = 0; failed < kMaxFailed;) {
        const int r = avcodec_receive_frame(Decoder, Frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return;
        if (r < 0) {
            ++failed;
            continue;
        }
        failed = 0;
        Take(Frame);
        av_frame_unref(Frame);
    }
}

std::string Microseconds(int64_t Ns) { return std::to_string(Ns / 1000); }

// Whether codec Id's decoder gives the same frames with frame threads as on one thread,
// after jumps too.
bool SameFramesThreaded(AVCodecID Id)
{
    return Id != AV_CODEC_ID_THEORA && Id != AV_CODEC_ID_VP3 && Id != AV_CODEC_ID_VP4;
}

}  // namespace

TKXFfMediaFile::TKXFfMediaFile(const std::string& FileName)
{
    try {
        FOk = Open(FileName);
    } catch (const std::bad_alloc&) {
        FError = "there is not memory enough to read it";
        FOk = false;
    }
}

TKXFfMediaFile::~TKXFfMediaFile()
{
    for (auto& o : FOut)
        av_frame_free(&o.second);
    av_frame_free(&FLast);
    av_packet_free(&FPacket);
    avcodec_free_context(&FDecoder);
}

void TKXFfMediaFile::SetThreads(int Threads)
{
    FThreads = std::max(Threads, 0);
    FRows.SetThreads(FThreads);
    // A decoder of the new threads for the next frame read.
    avcodec_free_context(&FDecoder);
    FSession = -1;
}

AVCodecContext* TKXFfMediaFile::MakeDecoder(int Threads, bool Skim)
{
    if (!FInput.Context())
        return nullptr;
    const AVStream* st = FInput.Context()->streams[FStream];
    // The codec as the demultiplexer says now: its parser may have told it better since the
    // open (MPEG-2 for MPEG-1).
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (codec)
        FCodec = codec;
    AVCodecContext* c = avcodec_alloc_context3(FCodec);
    if (!c)
        return nullptr;
    if (avcodec_parameters_to_context(c, st->codecpar) < 0) {
        avcodec_free_context(&c);
        return nullptr;
    }
    c->pkt_timebase = st->time_base;
    if (Skim) {
        c->skip_loop_filter = AVDISCARD_ALL;
        c->skip_idct = AVDISCARD_ALL;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "threads", Threads > 0 ? std::to_string(Threads).c_str() : "auto", 0);
    // Threads as ffmpeg's decoders take them, each on a frame of its own as well as within
    // one, where a frame comes out the same each time it is read; Theora's decoder does not
    // (on four cores frame 10 of a test clip came out otherwise in about one read in ten
    // after jumps), and keeps to threads within a frame.
    c->thread_type = SameFramesThreaded(FCodec->id) ? FF_THREAD_FRAME | FF_THREAD_SLICE : FF_THREAD_SLICE;
    const int r = avcodec_open2(c, FCodec, &options);
    av_dict_free(&options);
    if (r < 0) {
        FError = "its video cannot be decoded: " + KXFfError(r);
        avcodec_free_context(&c);
    }
    return c;
}

template <class F>
void TKXFfMediaFile::Give(AVCodecContext* Decoder, AVPacket* Packet, int64_t Entry, F&& Take)
{
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        throw std::bad_alloc();
    ++FPacketsDecoded;
    if (Packet) {
        // Known by its entry when it comes out, whatever its times were.
        Packet->pts = Packet->dts = Entry;
        while (avcodec_send_packet(Decoder, Packet) == AVERROR(EAGAIN))
            Receive(Decoder, frame, Take);
    } else {
        avcodec_send_packet(Decoder, nullptr);
    }
    // A packet the decoder refuses gives no frame; it goes on with the next, as ffmpeg's.
    Receive(Decoder, frame, Take);
    av_frame_free(&frame);
}

bool TKXFfMediaFile::Open(const std::string& FileName)
{
    if (!FInput.Open(FileName, FError))
        return false;
    // The codec and size as the stream says them at the open.
    AVCodecID id = AV_CODEC_ID_NONE;
    int w = 0, h = 0;
    if (!FindVideo(id, w, h))
        return false;
    std::vector<TKXFfCounted> counted;
    std::vector<uint32_t> shown;
    TCut cut;
    if (!Count(counted, shown, cut))
        return false;
    // A video whose frames are gone with a cut says so.
    if (counted.empty()) {
        FError = FInput.LayoutReason("the file's video has no frames");
        return false;
    }
    // A stream that does not say its size has its first decoded frame's (Count's).
    if (w == 0 || h == 0) {
        w = FWidth;
        h = FHeight;
    }
    if (KXFfRowsBytes(w, h) == 0) {
        // A picture whose size is cut away says so.
        FError = w == 0 || h == 0 ? FInput.LayoutReason("the file's frames have no size")
                                  : "the file's video is not believed: its frames are " + std::to_string(w) + " x " +
                                        std::to_string(h) + " pixels";
        return false;
    }
    const bool across = KXFfTurnsAcross(FTurn);
    FWidth = across ? h : w;
    FHeight = across ? w : h;
    if (!Order(counted, shown, id, w, h) || !Measure(counted))
        return false;
    FindCut(counted, cut);
    FPacket = av_packet_alloc();
    if (!FPacket) {
        FError = "there is not memory enough to read it";
        return false;
    }
    FDemuxAt = int64_t(FIndex.Entries());  // the counting pass read it to the end
    return true;
}

void TKXFfMediaFile::FindCut(const std::vector<TKXFfCounted>& Counted, const TCut& Cut)
{
    // A packet read short that reaches the file's end, as it is when the counting pass is
    // done, is a frame the end cuts (the demultiplexer read what there was of it). Where the
    // file ends past every packet read, its index or headers may still name frames beyond.
    const int64_t end = FInput.Size();
    // A Motion-JPEG frame that lacks no more than its end marker has every pixel.
    const bool jpeg = FCodec && FCodec->id == AV_CODEC_ID_MJPEG;
    const int64_t pos = Cut.Entry >= 0 ? Counted[size_t(Cut.Entry)].Pos : -1;
    const bool cut = Cut.Entry >= 0 && end >= 0 && Cut.End >= end &&
                     !(jpeg && FInput.JpegEndMarkerAlonePastEnd(pos, FInput.IndexedSize(pos)));
    FCutFrame = cut ? FIndex.Entry(size_t(Cut.Entry)).Frame : -1;
    int64_t reach = kKXFfNoTime;
    for (const TKXFfCounted& c : Counted)
        if (c.Dts != kKXFfNoTime && c.Dts < INT64_MAX - std::max<int64_t>(c.Duration, 1))
            reach = std::max(reach, c.Dts + std::max<int64_t>(c.Duration, 1));
    FCutShort = cut || FInput.StreamPastEnd(reach, jpeg);
}

bool TKXFfMediaFile::FindVideo(AVCodecID& Id, int& Width, int& Height)
{
    AVFormatContext* fc = FInput.Context();
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
        const AVStream* st = fc->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            FStream = int(i);
            break;
        }
    }
    // A video stream whose description is cut away with the index says so.
    if (FStream < 0) {
        FError = FInput.LayoutReason("the file has no video stream", true);
        return false;
    }
    const AVStream* st = fc->streams[FStream];
    Id = st->codecpar->codec_id;
    FCodec = avcodec_find_decoder(Id);
    if (!FCodec) {
        FError = Id == AV_CODEC_ID_NONE ? std::string("its video's codec is not known")
                                        : std::string("this FFmpeg has no decoder of its video (") +
                                              avcodec_get_name(Id) + ")";
        return false;
    }
    FKind = KindOf(Id);
    FInput.Keep(FStream);
    FTurn = TurnOf(st);
    Width = st->codecpar->width;
    Height = st->codecpar->height;
    // A size no frame has is refused before a decoder makes room for it.
    if ((Width != 0 || Height != 0) && KXFfRowsBytes(Width, Height) == 0) {
        FError = "the file's video is not believed: its frames are " + std::to_string(Width) + " x " +
                 std::to_string(Height) + " pixels";
        return false;
    }
    // A decoder that refuses the stream's own headers (a damaged Theora setup) would refuse
    // every frame: the file is refused now, with its reason.
    AVCodecContext* trial = MakeDecoder(1, true);
    if (!trial) {
        FError = "its video cannot be decoded: its decoder refuses the stream's headers";
        return false;
    }
    avcodec_free_context(&trial);
    return true;
}

namespace {

// Whether the decoder's first frames (Shown: the entries they came of) begin with frame 0 of
// Index and come in order. ByTimes: where the open decoded nothing, frame 0 is the first
// packet's (frames shown before it would be ones the decoder cannot give, or times damaged).
bool FirstFramesInOrder(const TKXFfIndex& Index, const std::vector<uint32_t>& Shown, bool ByTimes)
{
    if (Shown.empty() ? ByTimes && Index.Entry(0).Frame > 0 : Index.Entry(Shown.front()).Frame != 0)
        return false;
    int64_t last = -1;
    for (uint32_t e : Shown) {
        const int64_t f = Index.Entry(e).Frame;
        if (f >= 0 && f < last)
            return false;
        last = std::max(last, f);
    }
    return true;
}

}  // namespace

bool TKXFfMediaFile::Order(const std::vector<TKXFfCounted>& Counted, const std::vector<uint32_t>& Shown, AVCodecID Id,
                           int Width, int Height)
{
    // As decoded for a codec that never holds a frame back; by their times from each start
    // on, where every frame has one and the first frames came out of the decoder in that
    // order; by the frames' headers; else as a decoder given the whole file shows them.
    const AVCodecDescriptor* desc = avcodec_descriptor_get(Id);
    const bool reorders = desc && (desc->props & AV_CODEC_PROP_REORDER);
    // MPEG video without B-frames (a still, a program stream whose packets leave most frames
    // without times) shows its frames as it decodes them.
    const bool mpeg = FKind == TKXFfCodec::Mpeg12 || FKind == TKXFfCodec::Mpeg4;
    const bool forward =
        mpeg && std::none_of(Counted.begin(), Counted.end(), [](const TKXFfCounted& C) { return C.Bidirectional; });
    std::string why;
    bool built = false;
    if (!reorders || forward)
        built = FIndex.Build(Counted, TKXFfIndex::TOrder::Decoding, {}, why);
    else
        built = (FIndex.Build(Counted, TKXFfIndex::TOrder::Times, {}, why) &&
                 FirstFramesInOrder(FIndex, Shown, true)) ||
                OrderByHeaders(Counted, Shown, why);
    if (!built) {
        // Only a decoder given every frame tells their order: as long as they are not too
        // many to decode at the open.
        const uint64_t frames =
            uint64_t(std::count_if(Counted.begin(), Counted.end(), [](const TKXFfCounted& C) { return C.Shown; }));
        if (double(frames) * double(Width) * double(Height) > double(kMaxDecodedAtOpen)) {
            FError = "the order of its " + std::to_string(frames) + " frames of " + std::to_string(Width) + " x " +
                     std::to_string(Height) + " pixels is told only by decoding them all, more than an open decodes";
            return false;
        }
        std::vector<uint32_t> all;
        if (!DecodeAll(Counted, all))
            return false;
        if (!FIndex.Build(Counted, TKXFfIndex::TOrder::Given, all, why)) {
            FError = "the file's video is not believed: " + why;
            return false;
        }
    }
    if (FIndex.Frames() == 0) {
        FError = FInput.LayoutReason("the decoder gives none of its frames");
        return false;
    }
    return true;
}

bool TKXFfMediaFile::OrderByHeaders(const std::vector<TKXFfCounted>& Counted, const std::vector<uint32_t>& Shown,
                                    std::string& Why)
{
    // Where frames carry no times (AVI's), their headers tell the order: MPEG's kinds, or
    // H.264's picture order counts (its decoding order where its sequences say no frame is
    // held back).
    if (std::any_of(Counted.begin(), Counted.end(), [](const TKXFfCounted& C) { return C.Odd; }))
        return false;
    const bool heldBack = std::any_of(Counted.begin(), Counted.end(), [](const TKXFfCounted& C) {
        return C.Shown && C.H264.Reorder != 0;
    });
    // Checked against the frames the decoder gave at the open (MPEG-1/2's kinds are its
    // decoder's order as they stand).
    switch (FKind) {
    case TKXFfCodec::Mpeg12:
        return FIndex.Build(Counted, TKXFfIndex::TOrder::Mpeg, {}, Why) && FirstFramesInOrder(FIndex, Shown, false);
    case TKXFfCodec::Mpeg4:
        return !Shown.empty() && FIndex.Build(Counted, TKXFfIndex::TOrder::Mpeg, {}, Why) &&
               FirstFramesInOrder(FIndex, Shown, false);
    case TKXFfCodec::H264:
        return !Shown.empty() &&
               FIndex.Build(Counted, heldBack ? TKXFfIndex::TOrder::Counts : TKXFfIndex::TOrder::Decoding, {}, Why) &&
               FirstFramesInOrder(FIndex, Shown, false);
    default:
        return false;
    }
}

bool TKXFfMediaFile::Measure(const std::vector<TKXFfCounted>& Counted)
{
    // From the frames' own times where they have them (the stream as the demultiplexer read
    // last: deciding the order may have made another).
    const AVStream* st = FInput.Context()->streams[FStream];
    const AVRational ns{1, 1000000000};
    int64_t first = INT64_MAX, last = INT64_MIN, lastLength = 0;
    for (int64_t n = 0; n < FIndex.Frames(); ++n) {
        const TKXFfCounted& c = Counted[FIndex.EntryOf(n)];
        const int64_t t = c.Pts != kKXFfNoTime ? c.Pts : c.Dts;
        if (t == kKXFfNoTime)
            continue;
        first = std::min(first, t);
        if (t >= last) {
            last = t;
            lastLength = c.Duration;
        }
    }
    const int64_t frames = FIndex.Frames();
    if (first <= last) {
        const int64_t span = av_rescale_q(last - first, st->time_base, ns);
        if (span < 0 || span > kMaxFileTime) {
            FError = "the file's video is not believed: it lasts more than a thousand hours";
            return false;
        }
        if (frames > 1 && (span == 0 || double(frames - 1) * 1e9 / double(span) > kMaxFileFrameRate)) {
            FError = "the file's video is not believed: " + std::to_string(frames) + " frames in " +
                     Microseconds(span) + " microseconds";
            return false;
        }
        int64_t length = lastLength > 0 ? av_rescale_q(lastLength, st->time_base, ns) : 0;
        if (length <= 0 || length > kMaxFileTime)
            length = frames > 1 ? span / (frames - 1) : 0;
        FDuration = span + length;
    } else if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) {
        FDuration = av_rescale_q(frames, av_inv_q(st->avg_frame_rate), ns);
    }
    if (FDuration < 0 || FDuration > kMaxFileTime)
        FDuration = 0;
    return true;
}

namespace {

// The packets since the start before the last one, while they are few enough to keep: a
// packet the demultiplexer says is damaged is decoded from there, so that the frames after
// the last start that are shown from frames before it (an open group's B-frames) come out
// as they do from a decoder given the whole stream.
class TReplayPackets {
public:
    TReplayPackets() = default;
    ~TReplayPackets()
    {
        Release();
        for (AVPacket*& p : FSpare)
            av_packet_free(&p);
    }
    TReplayPackets(const TReplayPackets&) = delete;
    TReplayPackets& operator=(const TReplayPackets&) = delete;

    // Whether every packet since the start before the last is kept.
    bool Whole() const { return FWhole; }
    const std::vector<std::pair<size_t, AVPacket*>>& Packets() const { return FPackets; }
    // Entry Entry is a start: those before the start before it go.
    void Start(size_t Entry)
    {
        Release(FWhole ? FLast : SIZE_MAX);
        FWhole = true;
        FLast = Entry;
    }
    // Packet, entry Entry's, kept (its data taken from it). Short of room, the group before
    // the last start goes first; still short, none is kept until the next start.
    void Add(size_t Entry, AVPacket* Packet)
    {
        const auto room = [&] {
            return FPackets.size() < kReplayPackets && FBytes + uint64_t(Packet->size) <= kReplayBytes;
        };
        if (FWhole && !room())
            Release(FLast);
        if (!FWhole || !room()) {
            FWhole = false;
            Release();
            return;
        }
        AVPacket* kept = nullptr;
        if (!FSpare.empty()) {
            kept = FSpare.back();
            FSpare.pop_back();
        } else if (!(kept = av_packet_alloc())) {
            throw std::bad_alloc();
        }
        av_packet_move_ref(kept, Packet);
        FBytes += uint64_t(kept->size);
        FPackets.emplace_back(Entry, kept);
    }

private:
    // Lets go of the packets before entry Before.
    void Release(size_t Before = SIZE_MAX)
    {
        size_t k = 0;
        for (; k < FPackets.size() && FPackets[k].first < Before; ++k) {
            FBytes -= uint64_t(FPackets[k].second->size);
            av_packet_unref(FPackets[k].second);
            FSpare.push_back(FPackets[k].second);
        }
        FPackets.erase(FPackets.begin(), FPackets.begin() + std::ptrdiff_t(k));
    }

    std::vector<std::pair<size_t, AVPacket*>> FPackets;
    std::vector<AVPacket*> FSpare;  // packets let go of, whose records serve again
    uint64_t FBytes = 0;
    bool FWhole = true;
    size_t FLast = 0;  // the last start
};

// A stretch of packets decoded at the open: from the file's start (the prefix), or from a
// damaged packet, until the decoder shows a frame of the next start; which of its packets
// give frames is what the decoder says.
struct TOpenWindow {
    AVCodecContext* Decoder = nullptr;
    size_t From = 0;
    int64_t Resync = -1;  // the start whose frame ends it
    bool Prefix = false, Past = false;
    bool Check = false;  // only the order of the first frames is checked
    size_t Limit = kWindowPackets;
    std::vector<char> Came;
};

// MPEG-4 Part 2: the frame a decoder of packed B-frames keeps from one packet for the next.
struct TPackedFrame {
    char Kind = 0;  // 0: none kept
    bool Coded = false;

    // Counted (read as C, Size bytes) as its decoder takes the frames, Before and After
    // saying whether the stream was packed before the packet and after it: the frame kept
    // from the packet before is decoded in this one's place where the stream is packed or
    // this one is a placeholder, and this one kept in turn unless it is a placeholder's few
    // bytes; else the packet's first frame, the one after it kept where the stream is
    // packed. A frame not coded (a placeholder) gives none.
    void Take(TKXFfCounted& Counted, const TKXFfCoded& C, bool Before, bool After, int Size)
    {
        const bool given = Counted.Shown;
        const auto decoded = [&](char K, bool IsCoded) {
            Counted.Bidirectional = K == 'B';
            Counted.Shown = given && K != 0 && IsCoded;
        };
        if (Kind != 0 && (Before || Size <= kMaxPlaceholder)) {
            decoded(Kind, Coded);
            Kind = 0;
            if (Size > kLeastKept && C.Kind != 0) {
                Kind = C.Kind;
                Coded = C.Coded;
                Counted.Odd = C.Second != 0 || C.Odd;
            }
        } else {
            decoded(C.Kind, C.Coded);
            Kind = 0;
            if (After) {
                Kind = C.Second;
                Coded = C.SecondCoded;
                Counted.Odd = C.Odd;
            }
        }
    }
};

}  // namespace

// What the counting pass holds as it reads the file.
struct TKXFfMediaFile::TCountPass {
    TCountPass(std::vector<TKXFfCounted>& C, std::vector<uint32_t>& S) : Counted(C), Shown(S) {}
    ~TCountPass()
    {
        av_packet_free(&Packet);
        avcodec_free_context(&Window.Decoder);
    }
    TCountPass(const TCountPass&) = delete;
    TCountPass& operator=(const TCountPass&) = delete;

    std::vector<TKXFfCounted>& Counted;
    std::vector<uint32_t>& Shown;  // the entries the prefix's frames came of, in order
    AVPacket* Packet = nullptr;    // the packet read last
    TKXFfCodedReader Reader;
    TReplayPackets Replay;
    TOpenWindow Window;
    TPackedFrame Packed;
};

bool TKXFfMediaFile::Count(std::vector<TKXFfCounted>& Counted, std::vector<uint32_t>& Shown, TCut& Cut)
{
    const AVStream* st = FInput.Context()->streams[FStream];
    TCountPass pass(Counted, Shown);
    pass.Reader.SetStream(FKind, st->codecpar->extradata, size_t(std::max(st->codecpar->extradata_size, 0)));
    if (!(pass.Packet = av_packet_alloc())) {
        FError = "there is not memory enough to read it";
        return false;
    }
    while (FInput.Read(pass.Packet) > 0) {
        if (int64_t(Counted.size()) >= kMaxFileFrames) {
            FError = "the file's video is not believed: it has more than " + std::to_string(kMaxFileFrames) + " frames";
            return false;
        }
        Counted.push_back(Record(pass));
        const size_t i = Counted.size() - 1;
        // Read short: the file ends within it, or it is damaged (a transport stream's).
        const AVPacket* p = pass.Packet;
        if ((p->flags & AV_PKT_FLAG_CORRUPT) && p->pos >= 0 && p->pos <= INT64_MAX - p->size &&
            p->pos + p->size >= Cut.End) {
            Cut.Entry = int64_t(i);
            Cut.End = p->pos + p->size;
        }
        if (Counted[i].Start)
            pass.Replay.Start(i);
        if (!DecodeAtOpen(pass, i))
            return false;
        pass.Replay.Add(i, pass.Packet);
    }
    if (pass.Window.Decoder)
        CloseWindow(pass, Counted.size());
    return true;
}

TKXFfCounted TKXFfMediaFile::Record(TCountPass& Pass)
{
    const AVPacket* pkt = Pass.Packet;
    const bool packed = Pass.Reader.Mpeg4Packed();
    const TKXFfCoded c = Pass.Reader.Read(pkt->data, size_t(pkt->size), (pkt->flags & AV_PKT_FLAG_KEY) != 0);
    TKXFfCounted k;
    k.Pts = pkt->pts;
    k.Dts = pkt->dts;
    k.Duration = pkt->duration;
    k.Pos = pkt->pos;
    k.Mark = c.Mark;
    k.Start = c.Start;
    k.H264 = c.H264;
    k.Bidirectional = c.Bidirectional;
    k.Closed = c.Closed;
    // A packet flagged to be dropped (before an edit list's start) gives no frame, nor MPEG
    // video's without a picture; an empty one is not decoded at all, as ffmpeg passes it over.
    k.Shown = pkt->size > 0 && !(pkt->flags & AV_PKT_FLAG_DISCARD) && (FKind != TKXFfCodec::Mpeg12 || c.Picture);
    if (FKind == TKXFfCodec::Mpeg4 && pkt->size > 0)
        Pass.Packed.Take(k, c, packed, Pass.Reader.Mpeg4Packed(), pkt->size);
    return k;
}

bool TKXFfMediaFile::DecodeAtOpen(TCountPass& Pass, size_t Entry)
{
    TOpenWindow& w = Pass.Window;
    AVPacket* pkt = Pass.Packet;
    const bool start = Pass.Counted[Entry].Start;
    const auto take = [&](AVFrame* F) { TakeAtOpen(Pass, F); };
    if (Entry == 0) {
        // A first packet that is a start by its own headers is taken to be shown, as are the
        // packets after it; else (a capture that starts part way through a group, a first
        // frame damaged, a stream that does not say its size) the first packets are decoded
        // until a start's frame comes.
        const AVCodecParameters* par = FInput.Context()->streams[FStream]->codecpar;
        const bool sized = par->width > 0 && par->height > 0;
        const bool needed = !start || !Pass.Counted[Entry].Shown || (pkt->flags & AV_PKT_FLAG_CORRUPT) || !sized;
        // Frames without times (an AVI's) of a codec that shows them in another order than
        // it decodes them: their order is told by their headers, checked against the
        // decoder's first frames.
        const bool check = pkt->pts == AV_NOPTS_VALUE && (FKind == TKXFfCodec::H264 || FKind == TKXFfCodec::Mpeg4);
        if ((needed || check) && !OpenWindow(Pass, 0, true, !needed))
            return false;
    } else if (!w.Decoder && (pkt->flags & AV_PKT_FLAG_CORRUPT) && Pass.Replay.Whole()) {
        if (!OpenWindow(Pass, Entry, false, false))
            return false;
        for (const auto& r : Pass.Replay.Packets())
            Give(w.Decoder, r.second, int64_t(r.first), take);
    }
    if (!w.Decoder)
        return true;
    if (w.Resync < 0 && start && (w.Prefix || Entry > w.From) && !w.Check)
        w.Resync = int64_t(Entry);
    if (pkt->size > 0)
        Give(w.Decoder, pkt, int64_t(Entry), take);
    // Once the decoder shows a frame of that start or later, the frames from there on are
    // taken to be shown one a packet.
    if (w.Past || Entry + 1 - w.From >= w.Limit)
        CloseWindow(Pass, Entry + 1);
    return true;
}

bool TKXFfMediaFile::OpenWindow(TCountPass& Pass, size_t From, bool Prefix, bool Check)
{
    TOpenWindow& w = Pass.Window;
    w.Decoder = MakeDecoder(1, Check);
    w.From = From;
    w.Prefix = Prefix;
    w.Check = Check;
    w.Limit = kWindowPackets;
    if (Check) {
        const AVCodecParameters* par = FInput.Context()->streams[FStream]->codecpar;
        const uint64_t area = uint64_t(std::max(par->width, 1)) * uint64_t(std::max(par->height, 1));
        w.Limit = size_t(std::clamp<uint64_t>(kCheckPixels / area, kLeastCheckPackets, kCheckPackets));
    }
    return w.Decoder != nullptr;
}

void TKXFfMediaFile::TakeAtOpen(TCountPass& Pass, const AVFrame* F)
{
    TOpenWindow& w = Pass.Window;
    if (F->pts < int64_t(w.From) || uint64_t(F->pts) >= Pass.Counted.size())
        return;
    const size_t e = size_t(F->pts);
    if (w.Came.size() <= e - w.From)
        w.Came.resize(e - w.From + 1, 0);
    w.Came[e - w.From] = 1;
    if (w.Prefix) {
        Pass.Shown.push_back(uint32_t(e));
        if (FWidth == 0 && F->width > 0 && F->height > 0) {
            FWidth = F->width;
            FHeight = F->height;
        }
    }
    if (w.Resync >= 0 && F->pts >= w.Resync)
        w.Past = true;
}

void TKXFfMediaFile::CloseWindow(TCountPass& Pass, size_t End)
{
    TOpenWindow& w = Pass.Window;
    Give(w.Decoder, nullptr, -1, [&](AVFrame* F) { TakeAtOpen(Pass, F); });
    for (size_t e = w.From; e < End; ++e)
        Pass.Counted[e].Shown = e - w.From < w.Came.size() && w.Came[e - w.From];
    avcodec_free_context(&w.Decoder);
    w = TOpenWindow();
}

bool TKXFfMediaFile::DecodeAll(const std::vector<TKXFfCounted>& Counted, std::vector<uint32_t>& Shown)
{
    if (!FInput.Reopen(FError))
        return false;
    AVCodecContext* decoder = MakeDecoder(0, true);
    if (!decoder) {
        FError.clear();
        decoder = MakeDecoder(0, false);
    }
    AVPacket* pkt = av_packet_alloc();
    bool ok = decoder && pkt;
    const auto take = [&](AVFrame* F) {
        if (F->pts >= 0 && uint64_t(F->pts) < Counted.size())
            Shown.push_back(uint32_t(F->pts));
    };
    size_t i = 0;
    for (; ok && FInput.Read(pkt) > 0; ++i) {
        if (i >= Counted.size() || KXFfMark(pkt->data, size_t(pkt->size)) != Counted[i].Mark) {
            FError = "the file changed while it was opened";
            ok = false;
        } else if (pkt->size > 0) {
            Give(decoder, pkt, int64_t(i), take);
        }
    }
    if (ok)
        Give(decoder, nullptr, -1, take);
    av_packet_free(&pkt);
    avcodec_free_context(&decoder);
    if (ok && i != Counted.size()) {
        FError = "the file changed while it was opened";
        ok = false;
    }
    if (!ok && FError.empty())
        FError = "there is not memory enough to read it";
    FDemuxAt = -1;
    return ok;
}

bool TKXFfMediaFile::ReadFrame(int64_t Number, uint8_t* Buffer, uint64_t Size)
{
    if (!FOk) {
        FError = "the file is not open";
        return false;
    }
    if (Number < 0 || Number >= FIndex.Frames()) {
        FError = "the file has no frame " + std::to_string(Number);
        return false;
    }
    try {
        if (!(FLast && FAt == Number) && !Show(Number))
            return false;
        return FRows.Write(FLast, FTurn, FWidth, FHeight, Buffer, Size, FError);
    } catch (const std::bad_alloc&) {
        FError = "there is not memory enough to read it";
        FSession = -1;
        return false;
    }
}

bool TKXFfMediaFile::Show(int64_t Number)
{
    if (Collect(Number))
        return true;
    FError.clear();
    const size_t start = FIndex.StartFor(Number);
    // The decoder goes on where it started early enough, has been given the frame's start
    // and has not shown the frame yet. A start ahead of it is read on to (Position), the
    // packets before it passed over, not decoded.
    const bool on = FSession >= 0 && !FDrained && size_t(FSession) <= start && FNext >= int64_t(start) &&
                    FLastOut < Number;
    if (!on && !Position(start, false))
        return false;
    // A jump to a frame decoding starts at: once its packet is given the decoder is emptied,
    // not given more packets to fill its frame threads (the frame after it, read next, is
    // decoded anew, and from there the decoder goes on).
    const bool alone = !on && start == FIndex.EntryOf(Number) && Number != FAt + 1;
    for (int tries = 0;; ++tries) {
        const int r = Decode(Number, alone);
        if (r >= 0)
            return r == 1;
        // The demultiplexer lost its place: once more, read from the file's start.
        if (tries > 0 || !Position(start, true)) {
            if (FError.empty() || tries > 0)
                FError = "the file's frames are not where they were when it was opened";
            FSession = -1;
            return false;
        }
    }
}

bool TKXFfMediaFile::ReadTo(size_t Entry)
{
    for (;;) {
        if (FInput.Read(FPacket) <= 0) {
            FTracker.End();
            FDemuxAt = -1;
            return false;
        }
        if (FTracker.Add(KXFfMark(FPacket->data, size_t(FPacket->size)), FPacket->pos) == TKXFfTracker::TState::Lost) {
            FDemuxAt = -1;
            return false;
        }
        if (FTracker.State() != TKXFfTracker::TState::Found)
            continue;
        const size_t at = FTracker.At();
        if (at > Entry) {
            FDemuxAt = -1;
            return false;
        }
        if (at == Entry) {
            FPending = true;
            FDemuxAt = int64_t(Entry) + 1;
            FTracker.Hold();
            return true;
        }
    }
}

bool TKXFfMediaFile::Position(size_t Start, bool FromStart)
{
    // Without a demultiplexer (the file could not be read again after a cut), one from the
    // file's start first: the decoder is made of what it says.
    const bool anew = !FInput.Context();
    if (anew && !ReadAgain())
        return false;
    // The decoder is made for the first frame asked, not at the open; from the file's
    // start, a new one, as ffmpeg's starts (one emptied keeps what it read of the stream's
    // parameters, which a damaged start would not have given it).
    if (Start == 0)
        avcodec_free_context(&FDecoder);
    if (!FDecoder && !(FDecoder = MakeDecoder(FThreads, false))) {
        if (FError.empty())
            FError = "its video cannot be decoded: no decoder can be made of it";
        FSession = -1;
        return false;
    }
    avcodec_flush_buffers(FDecoder);
    FDrained = false;
    for (auto& o : FOut)
        av_frame_free(&o.second);
    FOut.clear();
    FLastOut = -1;
    FSeen.clear();
    FSession = int64_t(Start);
    FNext = int64_t(Start);
    if (!anew && !FromStart && (ReadOn(Start) || SeekNear(Start)))
        return true;
    // From the file's start, a demultiplexer of its own.
    if (!anew && !ReadAgain())
        return false;
    if (ReadTo(Start))
        return true;
    FError = "the file's frames are not where they were when it was opened";
    FSession = -1;
    return false;
}

bool TKXFfMediaFile::ReadOn(size_t Start)
{
    if (FTracker.State() != TKXFfTracker::TState::Found)
        return false;
    if (FPending && FDemuxAt == int64_t(Start) + 1)
        return true;
    if (FDemuxAt >= 0 && FDemuxAt <= int64_t(Start) && int64_t(Start) - FDemuxAt <= kReadOn) {
        FPending = false;
        return ReadTo(Start);
    }
    return false;
}

bool TKXFfMediaFile::SeekNear(size_t Start)
{
    FPending = false;
    AVFormatContext* fc = FInput.Context();
    const AVStream* st = fc->streams[FStream];
    int64_t aim = FIndex.Entry(Start).Aim;
    const int64_t first = FIndex.Entry(0).Aim;
    int64_t step = av_rescale_q(kFirstStepBack, AVRational{1, 1}, st->time_base);
    if (step <= 0)
        step = 1;
    for (int k = 0; k < kMaxSeeks && aim != kKXFfNoTime; ++k) {
        if (av_seek_frame(fc, FStream, aim, AVSEEK_FLAG_BACKWARD) < 0)
            break;
        FTracker.Seeked(Start);
        if (ReadTo(Start))
            return true;
        // Landed past it, or nowhere: further back.
        if (first != kKXFfNoTime && aim <= first)
            break;
        aim = aim - step;
        if (first != kKXFfNoTime && aim < first)
            aim = first;
        step = step > INT64_MAX / 2 ? step : step * 2;
    }
    // A file whose times do not take a seek (a capture without them) may take one to a byte:
    // the start's own, then further back, packets at a time.
    if (fc->iformat->flags & AVFMT_NO_BYTE_SEEK)
        return false;
    for (size_t back = 0, k = 0; k < size_t(kMaxSeeks) && back <= Start; back = back * 2 + 4, ++k) {
        const int64_t pos = FIndex.Entry(Start - back).Pos;
        if (pos < 0 || av_seek_frame(fc, -1, pos, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD) < 0)
            break;
        FTracker.Seeked(Start);
        if (ReadTo(Start))
            return true;
    }
    return false;
}

bool TKXFfMediaFile::ReadAgain()
{
    FPending = false;
    FDemuxAt = -1;
    std::string why;
    if (!FInput.Reopen(why)) {
        FError = "the file cannot be read again: " + why;
        FSession = -1;
        return false;
    }
    FTracker.FromStart();
    FDemuxAt = 0;
    return true;
}

bool TKXFfMediaFile::Collect(int64_t Number)
{
    for (auto it = FOut.begin(); it != FOut.end(); ++it) {
        if (it->first == Number) {
            av_frame_free(&FLast);
            FLast = it->second;
            FAt = Number;
            FOut.erase(it);
            return true;
        }
    }
    return false;
}

int TKXFfMediaFile::Decode(int64_t Number, bool Alone)
{
    // The packets the decoder may hold back now: for reordering, and one a frame thread but
    // the first.
    const auto heldBack = [&] {
        const bool frames = (FDecoder->active_thread_type & FF_THREAD_FRAME) && FDecoder->thread_count > 1;
        return int64_t(std::max(FDecoder->has_b_frames, 0)) + (frames ? FDecoder->thread_count - 1 : 0);
    };
    const auto take = [&](AVFrame* F) {
        if (F->pts < 0 || uint64_t(F->pts) >= FIndex.Entries())
            return;
        const int64_t n =
            FIndex.Repeats() ? FIndex.FrameOf(size_t(F->pts), FSeen[uint32_t(F->pts)]++) : FIndex.Entry(size_t(F->pts)).Frame;
        if (n < 0)
            return;
        FLastOut = n;
        if (n < Number)
            return;
        AVFrame* kept = av_frame_alloc();
        if (!kept)
            throw std::bad_alloc();
        av_frame_move_ref(kept, F);
        FOut.emplace_back(n, kept);
        if (FOut.size() > std::max(kMaxOut, size_t(heldBack()) + 1)) {
            // The furthest goes: it is decoded again if it is asked for.
            av_frame_free(&FOut.back().second);
            FOut.pop_back();
        }
    };
    const auto missing = [&] {
        FError = "the decoder gives no frame " + std::to_string(Number);
        return 0;
    };
    for (;;) {
        if (Collect(Number))
            return 1;
        // Frames come out in the order they are shown: one after it means it was not given.
        if (FLastOut > Number || FDrained)
            return missing();
        // Past the packets a decoder may hold back beyond the frame's own, having given
        // nothing later, it is told the stream ended: a frame it cannot give is said to be so
        // without decoding the rest of the file. Alone, the frame is the first the packets
        // from its own on give: the decoder is emptied once its packet was given.
        const int64_t latency = Alone ? 0 : heldBack() + kMaxLatency;
        if (FNext >= int64_t(FIndex.Entries()) || FNext > int64_t(FIndex.EntryOf(Number)) + latency) {
            Give(FDecoder, nullptr, -1, take);
            FDrained = true;
            continue;
        }
        if (!(FPending && FDemuxAt == FNext + 1)) {
            FPending = false;
            if (FDemuxAt != FNext || FInput.Read(FPacket) <= 0) {
                FDemuxAt = -1;
                return -1;
            }
            if (FTracker.Add(KXFfMark(FPacket->data, size_t(FPacket->size)), FPacket->pos) !=
                    TKXFfTracker::TState::Found ||
                FTracker.At() != size_t(FNext)) {
                FDemuxAt = -1;
                return -1;
            }
            FDemuxAt = FNext + 1;
        }
        FPending = false;
        if (FPacket->size > 0)
            Give(FDecoder, FPacket, FNext, take);
        ++FNext;
    }
}

}  // namespace Kxff
