// Loading images from http:// addresses, for the I/O and the multi-image I/O components.
#include <memory>
#include <string>
#include <utility>

#include "codecs/formats.h"
#include "core/fileformats.h"
#include "core/filebuffer.h"
#include "io/http.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/system.h"

namespace {

using Kestrixio::TKXHttpOutcome;

// Splits URL and downloads it into Body. Answers kxhOk with a body to load; every other
// answer has been dealt with: Aborting set and what went wrong given to Note, then Finish
// ran where the address was refused or the download failed; after the caller's abort only
// what went wrong is noted.
template <class TComponent, class TFinish, class TProgress, class TNote>
TKXHttpOutcome Download(TComponent* Owner, const std::string& URL, TMemoryStream& Body, Kestrixio::TKXHttpReply& Reply,
                        TFinish Finish, TProgress Progress, TNote Note)
{
    Kestrixio::TKXHttpRequest request;
    switch (Kestrixio::KXSplitURL(URL, request.Target)) {
    case Kestrixio::kxuNotHttp:
        Owner->Aborting = true;
        Note("it is not an http:// address");
        Finish();
        return Kestrixio::kxhFailed;
    case Kestrixio::kxuNoPath:
        // Nothing to download: a load that reads nothing.
        Owner->Aborting = true;
        Note("the address names no file on its server");
        Finish();
        return Kestrixio::kxhFailed;
    case Kestrixio::kxuOk: break;
    }
    request.ProxyAddress = Owner->ProxyAddress;
    request.ProxyUser = Owner->ProxyUser;
    request.ProxyPassword = Owner->ProxyPassword;
    request.Aborting = &Owner->Aborting;
    request.OnProgress = Progress;
    const TKXHttpOutcome outcome = Kestrixio::KXHttpGet(request, Body, Reply);
    if (outcome == Kestrixio::kxhAborted) {
        Note("the download was stopped");
        return outcome;
    }
    if (outcome != Kestrixio::kxhOk) {
        Owner->Aborting = true;
        Note(Reply.Error.empty() ? std::string("the download failed") : Reply.Error);
        Finish();
    }
    return outcome;
}

// The temporary file's extension: the content type's subtype up to ";", lower case, kept
// only as 1 to 8 letters and digits (a server's text never shapes a path otherwise).
std::string KeptExtension(const std::string& Text)
{
    std::string ext;
    for (char c : Text) {
        if (c == ';')
            break;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        ext += c;
    }
    while (!ext.empty() && ext.back() == ' ')
        ext.pop_back();
    if (ext.empty() || ext.size() > 8)
        return "";
    for (const char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return "";
    return ext;
}

}  // namespace

std::string Kestrixio::KXURLTempExtension(const std::string& ContentType, int FormatId)
{
    const size_t slash = ContentType.find('/');
    std::string ext = slash == std::string::npos ? "" : KeptExtension(ContentType.substr(slash + 1));
    if (ext.empty() && FormatId != 0)
        ext = KeptExtension(Kestrixio::KXFileFormatGetExt(FormatId, 0));
    return ext;
}

namespace {

// Body in a new file of the temporary folder that loses its name as soon as it is made:
// only the descriptor reaches it, so nothing stays behind however the process ends;
// nullptr when none could be written.
std::unique_ptr<TFileStream> UnlinkedCopy(TMemoryStream& Body)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = Kxcoreutils::KXGetTempFileName2();
        std::unique_ptr<TFileStream> file;
        try {
            file = std::make_unique<TFileStream>(name, fmCreateExclusive);
        } catch (const EFCreateError& e) {
            if (e.error_code == EEXIST)
                continue;
            return nullptr;
        }
        if (!platform::DeleteFile(name))
            return nullptr;
        try {
            Body.SaveToStream(file.get());
        } catch (const Exception&) {
            return nullptr;
        }
        return file;
    }
    return nullptr;
}

}  // namespace

void TKestrixIO::LoadFromURL(const std::string& URL)
{
    if (StartJob(kxLoadFromURL, [this, URL] { LoadFromURL(URL); }))
        return;
    Aborting = false;
    SetLoadFailure("");
    TMemoryStream body;
    Kestrixio::TKXHttpReply reply;
    if (Download(this, URL, body, reply, [this] { DoFinishWork(); }, [this](int p) { DoIntProgress(this, p); },
                 [this, &URL](const std::string& Why) { NoteLoadFailure(CannotRead(URL) + Why); }) != Kestrixio::kxhOk)
        return;
    // A body no reader takes (metafiles are not read from streams) is a failed load, with
    // its end reported like any other.
    const int id = Kestrixio::FindStreamFormatOrMark(&body);  // its reader says what it finds
    if (id == ioAVI) {
        // The AVI reader opens files by name: it reads a copy of the body through the
        // copy's descriptor, and the record names no file.
        const std::unique_ptr<TFileStream> copy = UnlinkedCopy(body);
        body.Clear();
        if (!copy) {
            ReadNothing(CannotRead(URL) + "its copy cannot be written to the temporary folder");
            return;
        }
        const std::string name = "/proc/self/fd/" + std::to_string(copy->Handle());
        LoadAVIFileFrame(name, "");
        RetitleLoadFailure(name, URL);
        return;
    }
    if (id == 0 || id == ioWMF || id == ioEMF) {
        ReadNothing(CannotRead(URL) + (id == 0 ? "its format cannot be told from its content" : "a metafile is read from a file only"));
        return;
    }
    LoadFromStream(&body);
    RetitleLoadFailure("", URL);
}

void TKestrixMIO::LoadFromURL(const std::string& URL)
{
    Aborting = false;
    SetLoadFailure("");
    TMemoryStream body;
    Kestrixio::TKXHttpReply reply;
    if (Download(
            this, URL, body, reply, [this] { DoFinishWork(); },
            [this](int p) {
                if (OnProgress)
                    OnProgress(this, p);
            },
            [this, &URL](const std::string& Why) { NoteLoadFailure(CannotRead(URL) + Why); }) != Kestrixio::kxhOk)
        return;
    // The items made name the address: the copy below has no name of its own, and the
    // name of its descriptor reaches whatever file is opened next once the load returns.
    struct TNameScope {
        std::string& Name;
        std::string Outer;
        ~TNameScope() { Name = std::move(Outer); }
    } scope{FWebAddress, std::exchange(FWebAddress, URL)};
    const int id = Kestrixio::FindStreamFormatOrMark(&body);  // its reader says what it finds
    void (TKestrixMIO::*pages)(TStream*) = nullptr;
    switch (id) {
    case ioTIFF: pages = &TKestrixMIO::LoadFromStreamTIFF; break;
    case ioGIF: pages = &TKestrixMIO::LoadFromStreamGIF; break;
    case ioICO: pages = &TKestrixMIO::LoadFromStreamICO; break;
    case ioDCX: pages = &TKestrixMIO::LoadFromStreamDCX; break;
    default: break;
    }
    if (pages) {
        (this->*pages)(&body);
        RetitleLoadFailure("", URL);
        return;
    }
    // Other formats load from a temporary copy as a file with the kept extension would:
    // the copy has no name, so the loaders reach it through its descriptor, and content
    // no detector names is read as the extension's format.
    const std::string ext = Kestrixio::KXURLTempExtension(reply.ContentType, id);
    std::unique_ptr<TFileStream> copy = ext.empty() ? nullptr : UnlinkedCopy(body);
    if (!copy) {
        Aborting = true;
        NoteLoadFailure(CannotRead(URL) + (ext.empty() ? "its format cannot be told from its content"
                                                       : "its copy cannot be written to the temporary folder"));
        DoFinishWork();
        return;
    }
    body.Clear();
    int format = id;
    if (format == 0)
        if (const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo2(ext))
            format = row->FormatId;
    const std::string name = "/proc/self/fd/" + std::to_string(copy->Handle());
    LoadByExtension(name, "." + ext, format);
    RetitleLoadFailure(name, URL);
}
