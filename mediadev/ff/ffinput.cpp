// The media file's demultiplexer over a descriptor held from the open: libavformat reads
// through callbacks of ours (pread at a position of its own), never by the file's name.
#include "mediadev/ff/ffinput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/log.h>
}

namespace Kxff {

namespace {

// As libavformat's own file reader reads.
constexpr int kBufferBytes = 32768;
// Tries of a demultiplexer that says it has nothing yet.
constexpr int kMaxAgain = 1000;
// Top-level atoms of an MP4 or QuickTime file walked at most to find its index.
constexpr int kMaxTopAtoms = 65536;

}  // namespace

std::string KXFfError(int Code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(Code, text, sizeof text) < 0)
        return "error " + std::to_string(Code);
    return text;
}

void KXFfQuiet()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

namespace {

// Where one demultiplexer reads the file.
struct TCursor {
    int Fd;
    int64_t Pos = 0;
};

int ReadPacket(void* Opaque, uint8_t* Buffer, int Size)
{
    auto* c = static_cast<TCursor*>(Opaque);
    for (;;) {
        const ssize_t n = ::pread(c->Fd, Buffer, size_t(Size), c->Pos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR_EOF;
        c->Pos += n;
        return int(n);
    }
}

int64_t SeekTo(void* Opaque, int64_t Offset, int Whence)
{
    auto* c = static_cast<TCursor*>(Opaque);
    struct stat st {};
    Whence &= ~AVSEEK_FORCE;
    if (Whence == AVSEEK_SIZE || Whence == SEEK_END) {
        if (::fstat(c->Fd, &st) != 0)
            return AVERROR(errno);
        if (Whence == AVSEEK_SIZE)
            return st.st_size;
    }
    int64_t to = 0;
    switch (Whence) {
    case SEEK_SET:
        to = Offset;
        break;
    case SEEK_CUR:
        to = c->Pos + Offset;
        break;
    case SEEK_END:
        to = int64_t(st.st_size) + Offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (to < 0)
        return AVERROR(EINVAL);
    c->Pos = to;
    return to;
}

// Another file a demultiplexer would open beside this one (a playlist's segments, an image
// sequence's next picture, a reference movie's media): never, whatever the file names. The
// first name asked for is kept in the outer context's Opaque, to say why an open failed.
int RefuseOthers(AVFormatContext* S, AVIOContext**, const char* Url, int, AVDictionary**)
{
    auto* asked = S ? static_cast<std::string*>(S->opaque) : nullptr;
    if (asked && asked->empty() && Url)
        *asked = Url;
    return AVERROR(EPERM);
}

// Demultiplexers whose pictures are read from elsewhere through FFmpeg's own protocols,
// not through io_open: a list of files (concat), a DASH manifest's segments, a VobSub
// index's subtitle file beside it, an SDP description's network streams. Refused before
// their headers are read; the empty protocol whitelist stops any other such way.
bool ReadsElsewhere(const AVInputFormat* Format)
{
    static constexpr const char* kNames[] = {"concat", "dash", "vobsub", "sdp"};
    for (const char* name : kNames)
        if (std::strcmp(Format->name, name) == 0)
            return true;
    return false;
}

// Bytes Size at Offset of the file, all of them; false when fewer are there.
bool ReadAt(int Fd, uint8_t* Buffer, size_t Size, uint64_t Offset)
{
    for (size_t got = 0; got < Size;) {
        const ssize_t n = ::pread(Fd, Buffer + got, Size - got, off_t(Offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

uint64_t Big32(const uint8_t* P) { return uint64_t(P[0]) << 24 | uint64_t(P[1]) << 16 | uint64_t(P[2]) << 8 | P[3]; }
uint64_t Little32(const uint8_t* P)
{
    return uint64_t(P[3]) << 24 | uint64_t(P[2]) << 16 | uint64_t(P[1]) << 8 | P[0];
}

// The brands of a still picture in the HEIF family (HEIC, AVIF and the like), which keeps
// its picture as items of a meta atom and has no moov atom.
constexpr const char* kHeifStillBrands[] = {"mif1", "mif2", "heic", "heix", "heim", "heis", "avif"};
// The brands of an image sequence of the HEIF family (an animated AVIF, a HEIC burst),
// which keeps its frames as a track of a moov atom, as a movie does, beside any still item.
constexpr const char* kHeifSequenceBrands[] = {"msf1", "avis", "hevs"};

// Whether the first N bytes of an ftyp atom's contents, Ftyp (its major brand, minor version
// and compatible brands), name one of Brands as the major brand or a compatible one.
template <size_t K>
bool FtypNames(const uint8_t* Ftyp, uint64_t N, const char* const (&Brands)[K])
{
    auto named = [&](uint64_t At) {
        return std::any_of(std::begin(Brands), std::end(Brands),
                           [&](const char* Brand) { return std::memcmp(Ftyp + At, Brand, 4) == 0; });
    };
    if (N >= 4 && named(0))
        return true;
    for (uint64_t at = 8; at + 4 <= N; at += 4)
        if (named(at))
            return true;
    return false;
}

// A still picture of the HEIF family, as its file type (ftyp) names it: none (an image
// sequence among them, whose index is a moov atom), an AVIF picture this FFmpeg's mov
// demultiplexer reads (FFmpeg 5.1 on: its major brand "avif"), or one it does not read
// (HEIC and the other brands).
enum class THeifStill { None, Read, NotRead };

// FFmpeg 5.1, whose mov demultiplexer reads the primary item of a still AVIF.
constexpr unsigned kStillAvifSince = AV_VERSION_INT(59, 27, 100);

// What the ftyp atom at At of Size bytes names: a HEIF brand as its major brand or a
// compatible one (the first few are looked at).
THeifStill HeifFileType(int Fd, uint64_t At, uint64_t Size)
{
    uint8_t b[8 + 8 + 4 * 16];
    const uint64_t n = std::min<uint64_t>(Size, sizeof b);
    if (n < 16 || !ReadAt(Fd, b, size_t(n), At))
        return THeifStill::None;
    if (FtypNames(b + 8, n - 8, kHeifSequenceBrands))
        return THeifStill::None;
    if (std::memcmp(b + 8, "avif", 4) == 0 && avformat_version() >= kStillAvifSince)
        return THeifStill::Read;
    return FtypNames(b + 8, n - 8, kHeifStillBrands) ? THeifStill::NotRead : THeifStill::None;
}

// What the top-level atoms of an MP4 or QuickTime file tell, walked as its demultiplexer
// walks them looking for the index (its moov atom): the file ends within an atom, or
// before its index (as a recording not yet finished or a file cut short leaves it), or it
// is a HEIF picture (a meta atom and no index at all, by design): one this FFmpeg does not
// read, or one it reads that ends within an atom or before its meta atom or its media data
// (mdat) is there. An image sequence of the family (an animated AVIF) has its index as a
// movie has. Unknown where an atom's size is broken or the atoms are too many to walk.
TKXFfLayout MovLayout(int Fd)
{
    struct stat st {};
    if (::fstat(Fd, &st) != 0 || st.st_size <= 0)
        return TKXFfLayout::Unknown;
    const uint64_t end = uint64_t(st.st_size);
    bool index = false, moov = false, meta = false, media = false;
    THeifStill still = THeifStill::None;
    // The walk's end where no index is whole; Cut where the file ends within an atom.
    const auto missing = [&](bool Cut) {
        if (moov || still == THeifStill::None)
            return TKXFfLayout::IndexMissing;
        if (still == THeifStill::NotRead)
            return TKXFfLayout::Heif;
        return Cut || !meta || !media ? TKXFfLayout::CutShort : TKXFfLayout::Whole;
    };
    uint64_t at = 0;
    for (int k = 0; k < kMaxTopAtoms; ++k) {
        if (at == end)
            return index ? TKXFfLayout::Whole : missing(false);
        // Less than an atom's header: the file ends within one.
        if (end - at < 8)
            return index ? TKXFfLayout::CutShort : missing(true);
        uint8_t h[16];
        const size_t head = end - at < 16 ? 8 : 16;
        if (!ReadAt(Fd, h, head, at))
            return TKXFfLayout::Unknown;
        uint64_t size = Big32(h);
        if (size == 1) {
            // A 64-bit size after the type.
            if (head < 16)
                return index ? TKXFfLayout::CutShort : missing(true);
            size = Big32(h + 8) << 32 | Big32(h + 12);
            if (size < 16)
                return TKXFfLayout::Unknown;
        } else if (size == 0) {
            size = end - at;  // to the file's end, as a recorder leaves its media data
        } else if (size < 8) {
            return TKXFfLayout::Unknown;
        }
        if (k == 0 && std::memcmp(h + 4, "ftyp", 4) == 0)
            still = HeifFileType(Fd, at, std::min(size, end - at));
        meta = meta || std::memcmp(h + 4, "meta", 4) == 0;
        media = media || std::memcmp(h + 4, "mdat", 4) == 0;
        const bool isMoov = std::memcmp(h + 4, "moov", 4) == 0;
        moov = moov || isMoov;
        if (size > end - at)
            return index ? TKXFfLayout::CutShort : missing(true);  // the file ends within it
        index = index || isMoov;
        at += size;
    }
    return TKXFfLayout::Unknown;
}

// What the RIFF forms of an AVI file tell: one runs past the file's end (the first holds
// the headers, the index and every frame of a file below a gigabyte, each further one the
// frames that follow). Unknown where a form is not one.
TKXFfLayout RiffLayout(int Fd)
{
    struct stat st {};
    if (::fstat(Fd, &st) != 0 || st.st_size <= 0)
        return TKXFfLayout::Unknown;
    const uint64_t end = uint64_t(st.st_size);
    uint64_t at = 0;
    for (int k = 0; k < kMaxTopAtoms; ++k) {
        uint8_t h[8];
        // What follows the forms (a byte of padding, another program's data) is not read.
        if (end - at < 8 || !ReadAt(Fd, h, 8, at) || std::memcmp(h, "RIFF", 4) != 0)
            return k == 0 ? TKXFfLayout::Unknown : TKXFfLayout::Whole;
        const uint64_t size = Little32(h + 4);
        if (size > end - at - 8)
            return TKXFfLayout::CutShort;
        at += 8 + size + (size & 1);
        if (at >= end)
            return TKXFfLayout::Whole;
    }
    return TKXFfLayout::Unknown;
}

// Our reader Pb (its cursor, buffer and context) let go of.
void FreeReader(AVIOContext*& Pb)
{
    if (!Pb)
        return;
    delete static_cast<TCursor*>(Pb->opaque);
    av_freep(&Pb->buffer);
    avio_context_free(&Pb);
}

}  // namespace

TKXFfInput::TKXFfInput() = default;

TKXFfInput::~TKXFfInput()
{
    Close();
    if (FFd >= 0)
        ::close(FFd);
}

void TKXFfInput::Close()
{
    if (!FContext)
        return;
    AVIOContext* pb = FContext->pb;
    avformat_close_input(&FContext);
    FreeReader(pb);
}

bool TKXFfInput::Open(const std::string& FileName, std::string& Error)
{
    KXFfQuiet();
    Close();
    FName = FileName;
    // Without blocking, so that a named pipe is refused rather than waited on.
    if (FFd >= 0)
        ::close(FFd);
    FFd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (FFd < 0) {
        Error = std::string("it cannot be opened: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Error = "it is not a regular file";
        return false;
    }
    return Start(Error);
}

bool TKXFfInput::Reopen(std::string& Error)
{
    Close();
    if (FFd < 0) {
        Error = "the file is not open";
        return false;
    }
    if (!Start(Error))
        return false;
    // The file written anew in place may hold other streams: the one read must still be there.
    if (FKept >= 0 && (unsigned(FKept) >= FContext->nb_streams ||
                       FContext->streams[FKept]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)) {
        Close();
        Error = "its streams are not those it had when it was opened";
        return false;
    }
    if (FKept >= 0)
        Keep(FKept);
    return true;
}

bool TKXFfInput::Start(std::string& Error)
{
    // An emptied file (a recorder starting again) said so, rather than that no format is
    // known of nothing.
    struct stat st {};
    if (::fstat(FFd, &st) == 0 && st.st_size == 0) {
        Error = "it is empty";
        return false;
    }
    FContext = avformat_alloc_context();
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferBytes));
    auto* cursor = new TCursor{FFd};
    AVIOContext* pb =
        FContext && buffer ? avio_alloc_context(buffer, kBufferBytes, 0, cursor, ReadPacket, nullptr, SeekTo) : nullptr;
    if (!pb) {
        delete cursor;
        av_free(buffer);
        avformat_free_context(FContext);
        FContext = nullptr;
        Error = "there is not memory enough to read it";
        return false;
    }
    FContext->pb = pb;
    FContext->io_open = RefuseOthers;
    FAsked.clear();
    FContext->opaque = &FAsked;
    FFormat = nullptr;
    // The format as avformat_open_input finds it (the same probe of the same reader), so that
    // one read from elsewhere is refused before its header is.
    const AVInputFormat* format = nullptr;
    const int score = av_probe_input_buffer2(pb, &format, FName.c_str(), FContext, 0, FContext->format_probesize);
    std::string refused;
    if (score < 0 || !format)
        refused = score < 0 && score != AVERROR_INVALIDDATA ? "its format cannot be read: " + KXFfError(score)
                                                            : "no demultiplexer of this FFmpeg knows its format";
    else if (ReadsElsewhere(format))
        refused = std::string("its format (") + format->name +
                  ") reads other files or streams, and only the file opened is read";
    if (!refused.empty()) {
        avformat_free_context(FContext);
        FContext = nullptr;
        FreeReader(pb);
        Error = refused;
        return false;
    }
    FFormat = format;
    // As ffmpeg and ffprobe read transport streams: every programme's table looked for. No
    // protocol at all: it is copied into the contexts a demultiplexer makes of its own, which
    // open files by name through FFmpeg's file protocol, not through io_open.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "scan_all_pmts", "1", 0);
    av_dict_set(&options, "protocol_whitelist", "", 0);
    // The name only tells the format by its ending where the contents leave it open, as
    // ffmpeg's are told; nothing is opened by it.
    const int r = avformat_open_input(&FContext, FName.c_str(), format, &options);
    av_dict_free(&options);
    if (r < 0) {
        // avformat_open_input frees the context, not our reader.
        FreeReader(pb);
        FContext = nullptr;
        // What the file's layout tells (an MP4 without its index fails as a damaged one
        // does: ffprobe says "moov atom not found", or that the file ended within it), else
        // the demultiplexer's own words: the probe found it.
        Error =
            Refusal(LayoutReason("its demultiplexer (" + std::string(format->name) + ") refuses it: " + KXFfError(r)));
        return false;
    }
    FContext->probe_score = score;
    const int s = avformat_find_stream_info(FContext, nullptr);
    if (s < 0) {
        // A file that ends within a part (a still AVIF cut in its media data, whose item the
        // demultiplexer reads here) says so.
        Error = Refusal(LayoutReason("its streams cannot be read: " + KXFfError(s)));
        Close();
        return false;
    }
    return true;
}

TKXFfLayout TKXFfInput::Layout() const
{
    if (FFd < 0 || !FFormat)
        return TKXFfLayout::Unknown;
    if (av_match_name("mov", FFormat->name))
        return MovLayout(FFd);
    if (av_match_name("avi", FFormat->name))
        return RiffLayout(FFd);
    return TKXFfLayout::Unknown;
}

std::string TKXFfInput::LayoutReason(const std::string& Otherwise, bool IndexOnly) const
{
    switch (Layout()) {
    case TKXFfLayout::IndexMissing: return kKXFfNoIndex;
    case TKXFfLayout::Heif: return IndexOnly ? Otherwise : kKXFfHeif;
    case TKXFfLayout::CutShort: return IndexOnly ? Otherwise : kKXFfCutShort;
    default: return Otherwise;
    }
}

std::string TKXFfInput::Refusal(const std::string& Why) const
{
    // The demultiplexer's own failure is what another file's refusal left it with.
    return FAsked.empty() ? Why : "it names another file (" + FAsked + "), and only the file opened is read";
}

int64_t TKXFfInput::Size() const
{
    struct stat st {};
    return FFd >= 0 && ::fstat(FFd, &st) == 0 ? int64_t(st.st_size) : -1;
}

bool TKXFfInput::JpegEndMarkerAlonePastEnd(int64_t Pos, int64_t Stated) const
{
    const int64_t end = Size();
    if (end < 1 || Pos < 0 || Stated <= 0 || Pos > end || Stated > INT64_MAX - Pos)
        return false;
    const int64_t past = Pos + Stated - end;
    if (past < 1 || past > 2)
        return false;
    // One byte of the marker gone: the file ends in its first, FF.
    uint8_t last = 0;
    return past == 2 || (::pread(FFd, &last, 1, off_t(end - 1)) == 1 && last == 0xFF);
}

int64_t TKXFfInput::IndexedSize(int64_t Pos) const
{
    if (!FContext || FKept < 0 || unsigned(FKept) >= FContext->nb_streams || Pos < 0)
        return -1;
    AVStream* st = FContext->streams[FKept];
    const int entries = avformat_index_get_entries_count(st);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (e && e->pos == Pos)
            return e->size;
    }
    return -1;
}

bool TKXFfInput::StreamPastEnd(int64_t Reach, bool Jpeg) const
{
    if (!FContext || !FFormat || FKept < 0 || unsigned(FKept) >= FContext->nb_streams)
        return false;
    const bool avi = av_match_name("avi", FFormat->name);
    if (!avi && !av_match_name("mov", FFormat->name))
        return false;
    const int64_t end = Size();
    if (end < 0)
        return false;
    // The index as the demultiplexer holds it: an MP4's sample table whole, an AVI's index
    // (or its chunks as read, where its index is cut away).
    AVStream* st = FContext->streams[FKept];
    const int entries = avformat_index_get_entries_count(st);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (e && e->pos >= 0 && e->size > 0 && e->pos > end - e->size &&
            !(Jpeg && JpegEndMarkerAlonePastEnd(e->pos, e->size)))
            return true;
    }
    return avi && st->nb_frames > 0 && (Reach == AV_NOPTS_VALUE || st->nb_frames > Reach) &&
           Layout() == TKXFfLayout::CutShort;
}

int TKXFfInput::Read(AVPacket* Packet)
{
    if (!FContext)
        return 0;
    for (int again = 0;;) {
        av_packet_unref(Packet);
        const int r = av_read_frame(FContext, Packet);
        if (r == AVERROR(EAGAIN) && ++again < kMaxAgain)
            continue;
        if (r < 0)
            return 0;
        if (Packet->stream_index == FKept)
            return 1;
    }
}

void TKXFfInput::Keep(int Stream)
{
    FKept = Stream;
    if (!FContext)
        return;
    for (unsigned i = 0; i < FContext->nb_streams; ++i)
        FContext->streams[i]->discard = int(i) == Stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

}  // namespace Kxff
