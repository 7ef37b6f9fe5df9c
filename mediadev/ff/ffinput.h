// A media file as libavformat reads it, from a descriptor opened once: a file renamed over
// the name later, or the name made a link, changes nothing of what is read. Nothing else is
// ever opened for it: a format whose pictures lie in other files or on the network (a list of
// files, a manifest) is refused, and so is any other file a demultiplexer asks for (a
// playlist's segments, a reference movie's media). The demultiplexer is set up as ffmpeg and
// ffprobe set it up, so that its packets are theirs.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Kxff {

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
    AVFormatContext* FContext = nullptr;
    int FKept = -1;
    std::string FAsked;  // the first other file the demultiplexer asked for
};

}  // namespace Kxff
