// A small HTTP client over libcurl for the web-address loaders.
#include "io/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/coredefs.h"
#include "platform/stream.h"

namespace Kestrixio {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A port text: decimal digits only, 1..65535; anything else is 80.
int PortOf(const std::string& Text)
{
    if (Text.empty() || Text.size() > 5 || !std::all_of(Text.begin(), Text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 80;
    const int p = std::stoi(Text);
    return p >= 1 && p <= 65535 ? p : 80;
}

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TTransfer {
    CURL* Handle = nullptr;
    const TKXHttpRequest* Request = nullptr;
    TMemoryStream* Body = nullptr;
    bool LengthSeen = false;
    int64_t Length = -1;
    int64_t Received = 0;
    int LastPercent = -1;
    bool TooLarge = false;
};

size_t OnBody(char* Data, size_t Size, size_t Count, void* User)
{
    auto* t = static_cast<TTransfer*>(User);
    const size_t n = Size * Count;
    if (!t->LengthSeen) {
        t->LengthSeen = true;
        curl_off_t cl = -1;
        if (curl_easy_getinfo(t->Handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK && cl >= 0)
            t->Length = cl;
    }
    if (t->Request->Aborting && t->Request->Aborting->load())
        return 0;
    int64_t keep = static_cast<int64_t>(n);
    if (t->Length >= 0)
        keep = std::min<int64_t>(keep, t->Length - t->Received);
    if (t->Received + keep > kxgMaxDownloadBytes) {
        t->TooLarge = true;
        return 0;
    }
    if (keep > 0) {
        if (t->Body->Write(Data, keep) != keep)
            return 0;
        t->Received += keep;
    }
    if (t->Length > 0 && t->Request->OnProgress) {
        const int percent = static_cast<int>(t->Received * 100 / t->Length);
        if (percent != t->LastPercent) {
            t->LastPercent = percent;
            t->Request->OnProgress(percent);
        }
    }
    return n;
}

// Called at least once a second, data or not: the caller's abort is seen here.
int OnTick(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* t = static_cast<TTransfer*>(User);
    return t->Request->Aborting && t->Request->Aborting->load() ? 1 : 0;
}

struct TCurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

TKXURLSplit KXSplitURL(const std::string& URL, TKXURLParts& Parts)
{
    Parts = TKXURLParts{};
    static const char kScheme[] = "http://";
    if (URL.size() < 7)
        return kxuNotHttp;
    for (size_t i = 0; i < 7; ++i)
        if (Lower(URL[i]) != kScheme[i])
            return kxuNotHttp;
    const std::string rest = URL.substr(7);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return kxuNoPath;
    std::string host = rest.substr(0, slash);
    Parts.Path = rest.substr(slash);
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
        Parts.Port = PortOf(host.substr(colon + 1));
        host.resize(colon);
    }
    Parts.Host = host;
    return kxuOk;
}

std::string KXEncodeURLPath(const std::string& Path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(Path.size());
    for (const char ch : Path) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x21 && c <= 0x7E) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

TKXHttpOutcome KXHttpGet(const TKXHttpRequest& Request, TMemoryStream& Body, TKXHttpReply& Reply)
{
    Reply = TKXHttpReply{};
    Body.Clear();
    GlobalInit();
    std::unique_ptr<CURL, TCurlDeleter> handle(curl_easy_init());
    std::unique_ptr<CURLU, TCurlDeleter> url(curl_url());
    if (!handle || !url) {
        Reply.Error = "the download cannot be started";
        return kxhFailed;
    }

    // Host, port and path are handed over apart, so nothing in one can reshape another.
    const std::string path = KXEncodeURLPath(Request.Target.Path);
    const size_t q = path.find('?');
    if (curl_url_set(url.get(), CURLUPART_SCHEME, "http", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, Request.Target.Host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, std::to_string(Request.Target.Port).c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, path.substr(0, q).c_str(), 0) != CURLUE_OK ||
        (q != std::string::npos && curl_url_set(url.get(), CURLUPART_QUERY, path.substr(q + 1).c_str(), 0) != CURLUE_OK)) {
        Reply.Error = "the address cannot be used";
        return kxhFailed;
    }

    std::unique_ptr<curl_slist, TCurlDeleter> headers;
    for (const char* h : {"Cache-Control: no-cache", "Pragma: no-cache"}) {
        curl_slist* more = curl_slist_append(headers.get(), h);
        if (!more) {
            Reply.Error = "the download cannot be started";
            return kxhFailed;
        }
        headers.release();
        headers.reset(more);
    }

    TTransfer t;
    t.Handle = handle.get();
    t.Request = &Request;
    t.Body = &Body;
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_CURLU, url.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Mozilla/4.*");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kxgHttpConnectTimeout));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max(kxgHttpLowSpeedLimit, 1)));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(kxgHttpLowSpeedTime, 1)));
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kxgMaxDownloadBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnTick);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // An empty proxy means direct access even when the environment names one; a named
    // proxy serves every host, and only it receives the credentials.
    curl_easy_setopt(h, CURLOPT_PROXY, Request.ProxyAddress.c_str());
    if (!Request.ProxyAddress.empty()) {
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
        if (!Request.ProxyUser.empty() || !Request.ProxyPassword.empty()) {
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, Request.ProxyUser.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, Request.ProxyPassword.c_str());
        }
    }

    const CURLcode rc = curl_easy_perform(h);
    Body.SetPosition(0);
    curl_off_t cl = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK && cl >= 0)
        Reply.ContentLength = cl;
    const char* type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        Reply.ContentType = type;
    if (Request.Aborting && Request.Aborting->load())
        return kxhAborted;
    if (t.TooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        Reply.Error = "it is larger than " + std::to_string(kxgMaxDownloadBytes) + " bytes, the most a download takes";
        return kxhTooLarge;
    }
    if (rc != CURLE_OK) {
        Reply.Error = std::string("the download failed: ") + curl_easy_strerror(rc);
        return kxhFailed;
    }
    // A known length that did not fully arrive is a failure, however the transfer ended.
    if (Reply.ContentLength >= 0 && t.Received < Reply.ContentLength) {
        Reply.Error = "the download ended after " + std::to_string(t.Received) + " of its " +
                      std::to_string(Reply.ContentLength) + " bytes";
        return kxhFailed;
    }
    return kxhOk;
}

}  // namespace Kestrixio
