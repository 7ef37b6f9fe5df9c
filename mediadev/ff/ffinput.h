// A media file as libavformat reads it, from a descriptor opened once: a file renamed over
// the name later, or the name made a link, changes nothing of what is read. Nothing else is
// ever opened for it: a format whose pictures lie in other files or on the network (a list of
// files, a manifest) is refused, and so is any other file a demultiplexer asks for (a
// playlist's segments, a reference movie's media). The demultiplexer is set up as ffmpeg and
// ffprobe set it up, so that its packets are theirs.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Kxff {

// The reasons a file's own layout gives. A file whose data ends before what its own header
// or index says it holds is cut short, in the words of the library's readers.
inline constexpr const char* kKXFfCutShort = "it is cut short";
inline constexpr const char* kKXFfNoIndex = "its index (its moov atom) is missing or cut away";
inline constexpr const char* kKXFfHeif = "it is a HEIF picture, which is not read";

// What a file's own layout tells of it (TKXFfInput::Layout).
enum class TKXFfLayout {
    Unknown,       // nothing: not a layout that is walked, or one broken or too long to walk
    Whole,         // every part is whole (and an MP4's index is there)
    CutShort,      // it ends within a part (for an MP4, after its whole index; for a HEIF
                   // picture FFmpeg reads, within an atom or before its meta atom)
    IndexMissing,  // an MP4 or QuickTime file that ends before its index is whole
    Heif,          // a HEIF picture FFmpeg does not read: no index, by design
};

// The text of FFmpeg's error code Code.
std::string KXFfError(int Code);

// libavformat's and libavcodec's own messages go nowhere: a library's reader says what went
// wrong through its refusals. Called before anything of FFmpeg's is used; once is enough.
void KXFfQuiet();

class TKXFfInput {
public:
    TKXFfInput();
    ~TKXFfInput();
    TKXFfInput(const TKXFfInput&) = delete;
    TKXFfInput& operator=(const TKXFfInput&) = delete;

    // Opens FileName (a regular file; a link the name is followed once) and reads its
    // headers and the start of its streams; false with the reason in Error.
    bool Open(const std::string& FileName, std::string& Error);
    // A new demultiplexer over the same descriptor, from the file's start: what a seek that
    // cannot get near leaves to fall back on. When it fails there is none (Context is null)
    // until one succeeds; Read reads nothing meanwhile.
    bool Reopen(std::string& Error);
    AVFormatContext* Context() const { return FContext; }
    // What the file's own layout tells of it now, walked through the descriptor: an MP4 or
    // QuickTime file's top-level atoms, an AVI's RIFF forms. Unknown for other formats, and
    // before an open found the format.
    TKXFfLayout Layout() const;
    // The reason Layout gives a file that does not read (cut short, its index missing or cut
    // away, a HEIF picture); IndexOnly: only that its index is missing or cut away. Otherwise
    // where the layout tells none.
    std::string LayoutReason(const std::string& Otherwise, bool IndexOnly = false) const;
    // The file's size now; -1 when it cannot be told.
    int64_t Size() const;
    // Whether the file's own index or headers say the stream kept goes on past the file's
    // end, its packets read once in order reaching Reach (the end of the last one, in the
    // stream's time base; AV_NOPTS_VALUE where none has a time): an entry of an MP4, QuickTime
    // or AVI index of it lies past the end, or an AVI that ends within its RIFF form says in
    // its stream header that the stream lasts past Reach (its length in frames, the gaps of
    // frames not stored counted, as the packets' times count them). False for other formats,
    // which say nothing of it.
    // Jpeg: the stream's frames are JPEG pictures, whose end marker (FF D9) holds no pixel: an
    // entry whose bytes past the end are that marker's, or a part of it, is whole.
    bool StreamPastEnd(int64_t Reach, bool Jpeg) const;
    // Whether the Stated bytes of a JPEG picture at Pos reach past the file's end by no more
    // than its end marker (FF D9): every byte of its picture is there.
    bool JpegEndMarkerAlonePastEnd(int64_t Pos, int64_t Stated) const;
    // The bytes the stream kept's index gives its packet at Pos; -1 where it names none there.
    int64_t IndexedSize(int64_t Pos) const;
    // Only stream Stream's packets are read from here on.
    void Keep(int Stream);
    // The next packet of the stream kept into Packet (unreferenced first): 1 with it, 0 at the
    // end or on an error (ffmpeg reads no further either).
    int Read(AVPacket* Packet);

private:
    bool Start(std::string& Error);
    void Close();
    // Why, or that the file names another one where the demultiplexer asked for one.
    std::string Refusal(const std::string& Why) const;

    int FFd = -1;  // the file, held from the open
    std::string FName;
    const AVInputFormat* FFormat = nullptr;  // the format the probe found
    AVFormatContext* FContext = nullptr;
    int FKept = -1;
    std::string FAsked;  // the first other file the demultiplexer asked for
};

}  // namespace Kxff
