// Media files through FFmpeg's libraries: the first video stream of any file libavformat
// can demultiplex and libavcodec decode, read frame by frame as 24-bit bottom-up rows. Frame
// n is the n-th frame ffmpeg's decoder gives reading the file in order (edit lists honoured
// as libavformat honours them), its colours as ffmpeg's conversion to RGB gives them, turned
// as the track says. The other streams (the sound) are left unread.
//
// Frames are counted, not estimated: opening the file reads its packets once in order
// (decoding only the first few, to know which of them the decoder shows and that it shows
// them in the order the file's times or the frames' own headers tell, or all of them where
// neither tells it) and keeps an index of every packet (TKXFfIndex). Reading frame n, the demultiplexer is sought near the start
// its decoding needs, where it landed is found by the packets' marks, and the packets from
// the start on go to the decoder, each stamped with its place in the index, until frame n
// comes out: the frames before it are decoded, never shown.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "mediadev/ff/ffcoded.h"
#include "mediadev/ff/ffindex.h"
#include "mediadev/ff/ffinput.h"
#include "mediadev/ff/ffrows.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Kxff {

// What a file's video may say of itself: more frames, a higher average rate or a longer
// time than these are not believed.
constexpr int64_t kMaxFileFrames = 10000000;
constexpr double kMaxFileFrameRate = 10000;
constexpr int64_t kMaxFileTime = int64_t(1000) * 3600 * 1000000000;  // a thousand hours, in ns

class TKXFfMediaFile {
public:
    // Opens FileName; Ok says whether it could, Error why not.
    explicit TKXFfMediaFile(const std::string& FileName);
    ~TKXFfMediaFile();
    TKXFfMediaFile(const TKXFfMediaFile&) = delete;
    TKXFfMediaFile& operator=(const TKXFfMediaFile&) = delete;
    bool Ok() const { return FOk; }

    // The size frames are shown at (turned as the track says).
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int64_t FrameCount() const { return FIndex.Frames(); }
    // From the first frame's time to the last frame's end, in ns.
    int64_t Duration() const { return FDuration; }

    // Whether the open found the file ending before what it says of its video: within a
    // frame, or before frames its index or headers name. Frames it holds are read as ever.
    bool CutShort() const { return FCutShort; }
    // The frame whose bytes the file's end cuts, read as its decoder makes it of what is
    // left; -1 for none (or where that packet gives no frame of its own).
    int64_t CutFrame() const { return FCutFrame; }

    // Frame Number as KXFfRowsBytes rows into Buffer (Size bytes); false, with the reason in
    // Error, when it cannot be read.
    bool ReadFrame(int64_t Number, uint8_t* Buffer, uint64_t Size);
    const std::string& Error() const { return FError; }

    // Packets given to a decoder since the open (the counting pass's included): how far
    // reading a frame went, for the tests.
    int64_t PacketsDecoded() const { return FPacketsDecoded; }

    // The threads reading frames takes, for the decoder and for the conversion each: 0 for as
    // many as ffmpeg's take (every core), 1 for one. For the frames read after it.
    void SetThreads(int Threads);

private:
    // What the counting pass holds as it reads (ffmediafile.cpp).
    struct TCountPass;

    // The open, in its steps: the video stream found, its packets counted, the size its
    // frames are shown at, the order they are shown in, and their time.
    bool Open(const std::string& FileName);
    // The first video stream: its codec and the size it says (0 x 0 where it says none).
    bool FindVideo(AVCodecID& Id, int& Width, int& Height);
    // The counting pass: every packet read in order, the first few decoded, and those from
    // a damaged one on; Shown: the order the first ones came out in. A stream that does not
    // say its size has its first frame's in FWidth and FHeight; a packet read short, the
    // furthest, in Cut.
    struct TCut {
        int64_t Entry = -1;  // its entry; -1 none
        int64_t End = -1;    // where its bytes end
    };
    bool Count(std::vector<TKXFfCounted>& Counted, std::vector<uint32_t>& Shown, TCut& Cut);
    // FCutShort and FCutFrame, once the index is built.
    void FindCut(const std::vector<TKXFfCounted>& Counted, const TCut& Cut);
    // The packet read last as the index counts it (its headers, and whether it is shown).
    TKXFfCounted Record(TCountPass& Pass);
    // Entry Entry decoded where the open decodes: the first packets (TOpenWindow), and
    // those from a damaged one on; false when no decoder can be made.
    bool DecodeAtOpen(TCountPass& Pass, size_t Entry);
    bool OpenWindow(TCountPass& Pass, size_t From, bool Prefix, bool Check);
    // A frame the window's decoder gave; the window ended before entry End.
    void TakeAtOpen(TCountPass& Pass, const AVFrame* Frame);
    void CloseWindow(TCountPass& Pass, size_t End);
    // The index built: the frames' order told by the codec, their times, their headers or a
    // decoder given them all (frames of Width x Height as the stream has them).
    bool Order(const std::vector<TKXFfCounted>& Counted, const std::vector<uint32_t>& Shown, AVCodecID Id,
               int Width, int Height);
    bool OrderByHeaders(const std::vector<TKXFfCounted>& Counted, const std::vector<uint32_t>& Shown,
                        std::string& Why);
    // FDuration, from the frames' times; false where they are not believed.
    bool Measure(const std::vector<TKXFfCounted>& Counted);
    // The order frames are shown in, as a decoder given every packet from the file's start
    // shows them (into Shown).
    bool DecodeAll(const std::vector<TKXFfCounted>& Counted, std::vector<uint32_t>& Shown);
    // A decoder of the stream; Threads 0 for as many as ffmpeg takes; Skim: only the order
    // of its frames is wanted, not their pictures.
    AVCodecContext* MakeDecoder(int Threads, bool Skim);
    // Gives Decoder the packet stamped Entry (null: the stream ended); the frames that come
    // out go to Take.
    template <class F>
    void Give(AVCodecContext* Decoder, AVPacket* Packet, int64_t Entry, F&& Take);

    // Brings frame Number out of the decoder into FLast.
    bool Show(int64_t Number);
    // Has the decoder start at entry Start: the demultiplexer brought to it, the packet
    // there left in FPacket (FPending); FromStart: by a demultiplexer read from the file's start.
    bool Position(size_t Start, bool FromStart);
    // The demultiplexer brought to entry Start by reading on, where it is a few packets
    // before it; by seeks near it (by time, then by byte).
    bool ReadOn(size_t Start);
    bool SeekNear(size_t Start);
    // A new demultiplexer from the file's start; false, with the reason in FError, when the
    // file cannot be read again (cut, emptied or written anew): until one is made, every
    // read tries again, and none reads the demultiplexer.
    bool ReadAgain();
    // Reads on to entry Entry, passing over what comes before; false when the packets are
    // not those the index has.
    bool ReadTo(size_t Entry);
    // Gives the decoder packets from FNext on until frame Number comes out: 1 when it did,
    // 0 when it does not (Error says why), -1 when the demultiplexer lost its place. Alone:
    // only that frame is wanted (a jump to a start); once its packet was given, the decoder
    // is emptied rather than given more.
    int Decode(int64_t Number, bool Alone);
    // Takes the frames the decoder has ready; true once frame Number came.
    bool Collect(int64_t Number);

    TKXFfInput FInput;
    int FStream = -1;
    const AVCodec* FCodec = nullptr;
    TKXFfCodec FKind = TKXFfCodec::Other;
    TKXFfIndex FIndex;
    TKXFfTracker FTracker{FIndex};
    TKXFfRows FRows;
    TKXFfTurn FTurn = TKXFfTurn::None;
    int FWidth = 0, FHeight = 0;
    int64_t FDuration = 0;
    bool FOk = false;
    bool FCutShort = false;
    int64_t FCutFrame = -1;

    AVCodecContext* FDecoder = nullptr;
    int FThreads = 0;
    AVPacket* FPacket = nullptr;  // the packet read last
    bool FPending = false;        // FPacket is entry FDemuxAt - 1's, read and not yet given
    int64_t FDemuxAt = -1;        // the entry the demultiplexer hands on next; -1 unknown
    int64_t FSession = -1;        // the entry decoding started at; -1: none since the flush
    int64_t FNext = -1;           // the entry the decoder is given next
    bool FDrained = false;        // it was told the stream ended
    int64_t FLastOut = -1;        // the last frame it gave
    std::deque<std::pair<int64_t, AVFrame*>> FOut;  // frames it gave, not yet asked for
    std::map<uint32_t, int> FSeen;  // the times a packet came out since the start (where one repeats)
    AVFrame* FLast = nullptr;     // the frame shown last
    int64_t FAt = -1;             // its number; -1 for none
    int64_t FPacketsDecoded = 0;
    std::string FError;
};

}  // namespace Kxff
