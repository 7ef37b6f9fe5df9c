// External format plug-ins: loading, registration, the callbacks and the row adapters.
#include "io/plugins.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "codecs/exif.h"
#include "codecs/formats.h"
#include "codecs/ioparams.h"
#include "codecs/raw/camraw.h"
#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/kxfuncs.h"
#include "core/streams.h"
#include "io/kxx_plugin.h"
#include "platform/stream.h"

namespace Kestrixio {

namespace {

struct TKXIOPlugin {
    void* Library = nullptr;
    KXX_ExecuteRead_t ExecuteRead = nullptr;
    KXX_ExecuteWrite_t ExecuteWrite = nullptr;
    KXX_ExecuteTry_t ExecuteTry = nullptr;
    KXX_AddParameter_t AddParameter = nullptr;
    KXX_SetCallBacks_t SetCallBacks = nullptr;
    KXX_Initialize_t Initialize = nullptr;
    KXX_Finalize_t Finalize = nullptr;
    KXX_GetInfo_t GetInfo = nullptr;
    KXX_SetInfo_t SetInfo = nullptr;
    int32_t FileType = 0;
    std::unique_ptr<std::mutex> Lock;  // none for a thread-safe plug-in
    int32_t Flags = 0;
    int32_t FormatNumber = 0;
    std::string LibraryFileName;
};

std::mutex gListLock;  // guards the list against lookups from jobs
std::vector<std::unique_ptr<TKXIOPlugin>> gPlugins;

TKXIOPlugin* FindPlugin(int FileType)
{
    std::lock_guard<std::mutex> g(gListLock);
    for (auto& p : gPlugins)
        if (p->FileType == FileType)
            return p.get();
    return nullptr;
}

std::string NamePart(const std::string& FileName)
{
    const size_t slash = FileName.find_last_of('/');
    return slash == std::string::npos ? FileName : FileName.substr(slash + 1);
}

// Info values: a null pointer reads as 0 or empty; texts are read to 80 bytes at most.
int32_t InfoInt(const TKXIOPlugin& P, void* H, int32_t Code)
{
    const void* v = P.GetInfo(H, Code);
    int32_t r = 0;
    if (v)
        std::memcpy(&r, v, sizeof r);
    return r;
}

std::string InfoText(const TKXIOPlugin& P, void* H, int32_t Code)
{
    const auto* v = static_cast<const char*>(P.GetInfo(H, Code));
    return v ? std::string(v, strnlen(v, 80)) : std::string();
}

// What the callbacks reach: the caller's progress, the stream and the record.
struct TCallContext {
    TKXProgressEvent OnProgress;
    TObject* Sender = nullptr;
    std::atomic<bool>* Aborting = nullptr;
    TStream* Stream = nullptr;
    TIOParamsVals* Params = nullptr;  // none while recognising
    bool Writable = false;            // only the writer writes to the stream
    void Fail() const
    {
        if (Aborting)
            *Aborting = true;
    }
};

TCallContext* Ctx(void* C) { return static_cast<TCallContext*>(C); }

// Every callback keeps its failures on this side: the abort flag is set and the plug-in
// gets a neutral answer, since an exception must not unwind through its frames.
void CbProgress(int32_t Percent, void* C)
{
    try {
        if (Ctx(C)->OnProgress)
            Ctx(C)->OnProgress(Ctx(C)->Sender, Percent);
    } catch (...) {
        Ctx(C)->Fail();
    }
}

int64_t CbRead(void* Buffer, int64_t Count, void* C)
{
    try {
        if (!Buffer || Count <= 0)
            return 0;
        return std::max<int64_t>(Ctx(C)->Stream->Read(Buffer, Count), 0);
    } catch (...) {
        Ctx(C)->Fail();
        return 0;
    }
}

int64_t CbWrite(const void* Buffer, int64_t Count, void* C)
{
    try {
        if (!Ctx(C)->Writable) {
            Ctx(C)->Fail();
            return 0;
        }
        if (!Buffer || Count <= 0)
            return 0;
        return std::max<int64_t>(Ctx(C)->Stream->Write(Buffer, Count), 0);
    } catch (...) {
        Ctx(C)->Fail();
        return 0;
    }
}

void CbSeek(int64_t Position, void* C)
{
    try {
        Ctx(C)->Stream->SetPosition(Position);
    } catch (...) {
        Ctx(C)->Fail();
    }
}

int64_t CbPosition(void* C)
{
    try {
        return Ctx(C)->Stream->GetPosition();
    } catch (...) {
        Ctx(C)->Fail();
        return -1;
    }
}

int64_t CbSize(void* C)
{
    try {
        return Ctx(C)->Stream->GetSize();
    } catch (...) {
        Ctx(C)->Fail();
        return -1;
    }
}

int64_t CbGetParameter(const char* Key, char* Dest, int64_t DestSize, void* C)
{
    try {
        if (!Ctx(C)->Params || !Key)
            return -1;
        const std::string v = Ctx(C)->Params->GetProperty(Key);
        if (Dest && DestSize > 0) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(DestSize - 1, static_cast<int64_t>(v.size())));
            std::memcpy(Dest, v.data(), n);
            Dest[n] = 0;
        }
        return static_cast<int64_t>(v.size());
    } catch (...) {
        Ctx(C)->Fail();
        return -1;
    }
}

void CbSetParameter(const char* Key, const char* Value, void* C)
{
    try {
        if (Ctx(C)->Params && Key)
            Ctx(C)->Params->SetProperty(Key, Value ? Value : "");
    } catch (...) {
        Ctx(C)->Fail();
    }
}

// One call into a plug-in format: its lock (unless thread-safe), Initialize and the
// callbacks at the start, Finalize and the unlock at the end, whatever happens between.
class TSession {
public:
    TSession(TKXIOPlugin& P, TCallContext& C) : FPlugin(P)
    {
        if (P.Lock)
            FLock = std::unique_lock<std::mutex>(*P.Lock);
        FHandle = P.Initialize(P.FormatNumber);
        P.SetCallBacks(FHandle, CbProgress, CbRead, CbWrite, CbSeek, CbPosition, CbSize, CbGetParameter,
                       CbSetParameter, &C);
    }
    ~TSession() { FPlugin.Finalize(FHandle); }
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;
    void* Handle() const { return FHandle; }

private:
    TKXIOPlugin& FPlugin;
    std::unique_lock<std::mutex> FLock;
    void* FHandle = nullptr;
};

int BitsOf(int32_t Format)
{
    static const int kBits[9] = {0, 1, 8, 8, 16, 24, 32, 32, 48};
    return kBits[Format];
}

void ReadEXIF(TStream* Stream, TIOParamsVals& Params)
{
    const int64_t start = Stream->GetPosition();
    const int64_t at = Kxcoreutils::KXSearchEXIFInfo(Stream);
    // Not found: the camera heap is the other place EXIF data live.
    if (at < 0) {
        Stream->SetPosition(start);
        Kxraw::KXCRWGetCIFFAsExif(Stream, Params);
    } else {
        Stream->SetPosition(start + at);
        if (Kxcoreutils::KXLoadEXIFFromTIFF(Stream, Params)) {
            const double f = Params.EXIF_RESOLUTIONUNIT == 3 ? 2.54 : 1.0;
            Params.SetDpiX(static_cast<int32_t>(Params.EXIF_XRESOLUTION * f));
            Params.SetDpiY(static_cast<int32_t>(Params.EXIF_YRESOLUTION * f));
        }
    }
    Stream->SetPosition(0);
}

void PluginRead(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress)
{
    TKXIOPlugin* p = FindPlugin(Params.FILETYPE);
    if (!p || !Stream)
        return;
    if (Params.GETTHUMBNAIL) {
        Params.EXIF_THUMBNAIL.reset();
        Params.SetGetThumbnail(false);
        PluginRead(Stream, Bitmap, Params, true, Progress);
        Params.SetGetThumbnail(true);
        if (Params.EXIF_THUMBNAIL && !Params.EXIF_THUMBNAIL->IsEmpty()) {
            Bitmap->Assign(Params.EXIF_THUMBNAIL.get());
            return;
        }
        Stream->SetPosition(0);
    }
    // A memory stream is read where it lies; any other stream through a read buffer.
    std::unique_ptr<TKXBufferedReadStream> buffered;
    TStream* in = Stream;
    if (!dynamic_cast<TCustomMemoryStream*>(Stream)) {
        buffered = std::make_unique<TKXBufferedReadStream>(Stream, 8192);
        in = buffered.get();
    }
    TCallContext c;
    c.OnProgress = Progress.OnProgress;
    c.Sender = Progress.Sender;
    c.Aborting = Progress.Aborting;
    c.Stream = in;
    c.Params = &Params;
    if (Progress.Aborting)
        *Progress.Aborting = false;
    TSession s(*p, c);
    if (InfoInt(*p, s.Handle(), KXX_INFO_LOOKFOREXIF) != 0)
        ReadEXIF(in, Params);
    p->ExecuteRead(s.Handle(), Preview ? -1 : 0);

    const int32_t w = InfoInt(*p, s.Handle(), KXX_INFO_WIDTH);
    const int32_t h = InfoInt(*p, s.Handle(), KXX_INFO_HEIGHT);
    const int32_t format = InfoInt(*p, s.Handle(), KXX_INFO_PIXELFORMAT);
    const auto* data = static_cast<const uint8_t*>(p->GetInfo(s.Handle(), KXX_INFO_DATA));
    Params.WIDTH = w;
    Params.HEIGHT = h;
    static const int kBps[9][2] = {{0, 0}, {1, 1}, {8, 1}, {8, 1}, {16, 1}, {8, 3}, {32, 1}, {8, 4}, {16, 3}};
    if (format >= 1 && format <= 8) {
        Params.BITSPERSAMPLE = kBps[format][0];
        Params.SAMPLESPERPIXEL = kBps[format][1];
    }
    Params.FreeColorMap();
    // A read that failed through a callback leaves the picture as it was.
    if (Preview || (Progress.Aborting && *Progress.Aborting))
        return;
    // A full read must leave a picture the library can hold; anything else failed.
    const bool sized = w > 0 && h > 0 && static_cast<int64_t>(w) * h <= kxgMaxImagePixels;
    const int64_t rowLen = sized && format >= 1 && format <= 8 ? Kxcoreutils::KXBitmapRowLen(w, BitsOf(format), 8) : 0;
    if (!sized || rowLen <= 0 || !data || rowLen * h > kxgMaxImageBytes) {
        if (Progress.Aborting)
            *Progress.Aborting = true;
        return;
    }
    const auto pf = static_cast<TKXPixelFormat>(format);
    const bool direct = Params.ISNATIVEPIXELFORMAT || pf == kx1g || pf == kx24RGB;
    TKXBitmap work;
    TKXBitmap* target = direct ? Bitmap : &work;
    target->Allocate(w, h, pf);
    for (int y = 0; y < h; ++y) {
        auto* row = target->GetRow(y);
        const uint8_t* src = data + y * rowLen;
        if (pf == kx24RGB) {
            // Red and blue change places on the way in.
            for (int x = 0; x < w; ++x) {
                row[x * 3] = src[x * 3 + 2];
                row[x * 3 + 1] = src[x * 3 + 1];
                row[x * 3 + 2] = src[x * 3];
            }
            continue;
        }
        std::memcpy(row, src, static_cast<size_t>(rowLen));
        if (pf == kx48RGB) {
            for (int64_t i = 0; i + 1 < rowLen; i += 2)
                std::swap(row[i], row[i + 1]);
        }
    }
    if (!direct) {
        Bitmap->Allocate(w, h, kx24RGB);
        Bitmap->CopyAndConvertFormat(&work);
    }
}

bool PluginTry(TStream* Stream, int FileType)
{
    TKXIOPlugin* p = FindPlugin(FileType);
    if (!p || !Stream)
        return false;
    TCallContext c;
    c.Stream = Stream;
    TSession s(*p, c);
    return p->ExecuteTry(s.Handle()) != 0;
}

void PluginWrite(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    TKXIOPlugin* p = FindPlugin(Params.FILETYPE);
    if (!p || !Stream || !Bitmap || Bitmap->IsEmpty())
        return;
    TCallContext c;
    c.OnProgress = Progress.OnProgress;
    c.Sender = Progress.Sender;
    c.Aborting = Progress.Aborting;
    c.Stream = Stream;
    c.Params = &Params;
    c.Writable = true;
    if (Progress.Aborting)
        *Progress.Aborting = false;
    const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    const int32_t format = Bitmap->GetPixelFormat();
    const int bits = format >= 1 && format <= 8 ? BitsOf(format) : 0;
    if (bits == 0) {
        c.Fail();  // a format the interface has no number for
        return;
    }
    const int64_t rowLen = Kxcoreutils::KXBitmapRowLen(w, bits, 8);
    std::vector<uint8_t> rows(static_cast<size_t>(rowLen * h));
    for (int y = 0; y < h; ++y) {
        uint8_t* row = rows.data() + y * rowLen;
        std::memcpy(row, Bitmap->GetRow(y), static_cast<size_t>(rowLen));
        // The rows go out as they come back in: red first, 48-bit samples high byte
        // first (the reader swaps them back).
        if (format == kx24RGB) {
            for (int x = 0; x < w; ++x)
                std::swap(row[x * 3], row[x * 3 + 2]);
        } else if (format == kx48RGB) {
            for (int64_t i = 0; i + 1 < rowLen; i += 2)
                std::swap(row[i], row[i + 1]);
        }
    }
    TSession s(*p, c);
    p->SetInfo(s.Handle(), KXX_INFO_WIDTH, &w);
    p->SetInfo(s.Handle(), KXX_INFO_HEIGHT, &h);
    p->SetInfo(s.Handle(), KXX_INFO_PIXELFORMAT, &format);
    p->SetInfo(s.Handle(), KXX_INFO_DATA, rows.data());
    p->ExecuteWrite(s.Handle());
}

template <class T> bool Lookup(void* Library, const char* Name, T& Entry)
{
    Entry = reinterpret_cast<T>(dlsym(Library, Name));
    return Entry != nullptr;
}

}  // namespace

bool KXIsExtIOPluginLoaded(const std::string& FileName)
{
    const std::string name = NamePart(FileName);
    std::lock_guard<std::mutex> g(gListLock);
    return std::any_of(gPlugins.begin(), gPlugins.end(), [&](auto& p) { return NamePart(p->LibraryFileName) == name; });
}

int32_t KXAddExtIOPlugin(const std::string& FileName)
{
    if (KXIsExtIOPluginLoaded(FileName))
        return 0;
    int32_t result = 0;
    int32_t count = 0;
    for (int32_t n = 0;; ++n) {
        auto rec = std::make_unique<TKXIOPlugin>();
        rec->Library = dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!rec->Library)
            break;
        TKXIOPlugin& r = *rec;
        if (!(Lookup(r.Library, "KXX_ExecuteRead", r.ExecuteRead) && Lookup(r.Library, "KXX_ExecuteWrite", r.ExecuteWrite) &&
              Lookup(r.Library, "KXX_ExecuteTry", r.ExecuteTry) && Lookup(r.Library, "KXX_AddParameter", r.AddParameter) &&
              Lookup(r.Library, "KXX_SetCallBacks", r.SetCallBacks) && Lookup(r.Library, "KXX_Initialize", r.Initialize) &&
              Lookup(r.Library, "KXX_Finalize", r.Finalize) && Lookup(r.Library, "KXX_GetInfo", r.GetInfo) &&
              Lookup(r.Library, "KXX_SetInfo", r.SetInfo))) {
            dlclose(r.Library);
            break;
        }
        void* h = r.Initialize(n);
        if (n == 0)
            count = InfoInt(r, h, KXX_INFO_FORMATCOUNT);
        // A count outside 1..256 would have the loop run on (for ever, for 0).
        if (count < 1 || count > 256) {
            r.Finalize(h);
            dlclose(r.Library);
            break;
        }
        TKXFileFormatInfo row;
        {
            std::lock_guard<std::mutex> g(gListLock);
            r.FileType = 4096 + static_cast<int32_t>(gPlugins.size());
        }
        r.FormatNumber = n;
        r.LibraryFileName = FileName;
        row.FormatId = r.FileType;
        row.DisplayName = InfoText(r, h, KXX_INFO_NAME);
        row.Extensions = InfoText(r, h, KXX_INFO_EXTENSIONS);
        r.Flags = InfoInt(r, h, KXX_INFO_FLAGS);
        if (r.Flags & KXX_CAN_READ) {
            row.ReadProc = PluginRead;
            row.TryProc = PluginTry;
        }
        if (r.Flags & KXX_CAN_WRITE)
            row.WriteProc = PluginWrite;
        if (!(r.Flags & KXX_THREAD_SAFE))
            r.Lock = std::make_unique<std::mutex>();
        result = r.FileType;
        {
            std::lock_guard<std::mutex> g(gListLock);
            gPlugins.push_back(std::move(rec));
        }
        KXFileFormatAdd(row);
        r.Finalize(h);
        if (n + 1 == count)
            break;
    }
    return result;
}

void KXExtIOPluginsStop()
{
    std::vector<std::unique_ptr<TKXIOPlugin>> plugins;
    {
        std::lock_guard<std::mutex> g(gListLock);
        plugins.swap(gPlugins);
    }
    for (auto& p : plugins) {
        KXFileFormatRemove(p->FileType);
        dlclose(p->Library);
    }
}

}  // namespace Kestrixio
