// Loading images from http:// addresses, for the I/O and the multi-image I/O components.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "codecs/formats.h"
#include "core/fileformats.h"
#include "core/filebuffer.h"
#include "io/http.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"

namespace {

using Kestrixio::TKXHttpOutcome;

// Splits URL and downloads it into Body. Answers kxhOk with a body to load; every other
// answer has been dealt with: Finish ran where the address was refused or the download
// failed (Aborting set), and nothing ran after the caller's abort.
template <class TComponent, class TFinish, class TProgress>
TKXHttpOutcome Download(TComponent* Owner, const std::string& URL, TMemoryStream& Body, Kestrixio::TKXHttpReply& Reply,
                        TFinish Finish, TProgress Progress)
{
    Kestrixio::TKXHttpRequest request;
    switch (Kestrixio::KXSplitURL(URL, request.Target)) {
    case Kestrixio::kxuNotHttp:
        Owner->Aborting = true;
        Finish();
        return Kestrixio::kxhFailed;
    case Kestrixio::kxuNoPath:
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
    if (outcome == Kestrixio::kxhAborted)
        return outcome;
    if (outcome != Kestrixio::kxhOk) {
        Owner->Aborting = true;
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

// Body into a new file of the temporary folder, created exclusively and readable by us
// alone; "" when none could be written.
std::string WriteTempFile(TMemoryStream& Body, const std::string& Ext)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = Kxcoreutils::KXGetTempFileName2() + "." + Ext;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return "";
        }
        const auto* p = static_cast<const char*>(Body.Memory());
        int64_t left = Body.GetSize();
        bool ok = true;
        while (left > 0 && ok) {
            const ssize_t n = ::write(fd, p, static_cast<size_t>(std::min<int64_t>(left, 1 << 20)));
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            if (ok) {
                p += n;
                left -= n;
            }
        }
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            ::unlink(name.c_str());
            return "";
        }
        return name;
    }
    return "";
}

}  // namespace

void TKestrixIO::LoadFromURL(const std::string& URL)
{
    if (StartJob(kxLoadFromURL, [this, URL] { LoadFromURL(URL); }))
        return;
    Aborting = false;
    TMemoryStream body;
    Kestrixio::TKXHttpReply reply;
    if (Download(this, URL, body, reply, [this] { DoFinishWork(); }, [this](int p) { DoIntProgress(this, p); }) !=
        Kestrixio::kxhOk)
        return;
    // A body no reader takes (metafiles are not read from streams) is a failed load, with
    // its end reported like any other.
    const int id = Kestrixio::FindStreamFormat(&body);
    if (id == 0 || id == ioWMF || id == ioEMF) {
        Aborting = true;
        DoFinishWork();
        return;
    }
    LoadFromStream(&body);
}

void TKestrixMIO::LoadFromURL(const std::string& URL)
{
    Aborting = false;
    TMemoryStream body;
    Kestrixio::TKXHttpReply reply;
    if (Download(this, URL, body, reply, [this] { DoFinishWork(); },
                 [this](int p) {
                     if (OnProgress)
                         OnProgress(this, p);
                 }) != Kestrixio::kxhOk)
        return;
    const int id = Kestrixio::FindStreamFormat(&body);
    switch (id) {
    case ioTIFF: LoadFromStreamTIFF(&body); return;
    case ioGIF: LoadFromStreamGIF(&body); return;
    case ioICO: LoadFromStreamICO(&body); return;
    case ioDCX: LoadFromStreamDCX(&body); return;
    default: break;
    }
    // Other formats load by name from a temporary file, removed afterwards.
    const std::string ext = Kestrixio::KXURLTempExtension(reply.ContentType, id);
    const std::string name = ext.empty() ? "" : WriteTempFile(body, ext);
    if (name.empty()) {
        Aborting = true;
        DoFinishWork();
        return;
    }
    body.Clear();
    struct TRemover {
        const std::string& Name;
        ~TRemover() { ::unlink(Name.c_str()); }
    } remover{name};
    LoadFromFile(name);
}
