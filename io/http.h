// A small HTTP client over libcurl: plain http:// GET requests into memory, as the I/O
// components load web addresses.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class TMemoryStream;

namespace Kestrixio {

// An address split the way the loaders read it: "http://" (any case), the host part up
// to the first "/", the path (query included) from there. A port text after ":" that is
// not a number in 1..65535 gives port 80.
struct TKXURLParts {
    std::string Host;
    int Port = 80;
    std::string Path;
};
enum TKXURLSplit { kxuNotHttp, kxuNoPath, kxuOk };
TKXURLSplit KXSplitURL(const std::string& URL, TKXURLParts& Parts);

// Path bytes outside 0x21..0x7E as %XX, so no space, CR or LF reaches the request line.
std::string KXEncodeURLPath(const std::string& Path);

struct TKXHttpRequest {
    TKXURLParts Target;
    // A proxy ("host:port"); empty: direct, whatever the environment names. The user and
    // password go to that proxy only, as Basic credentials.
    std::string ProxyAddress, ProxyUser, ProxyPassword;
    // Polled at least every second; set by the caller to stop the download.
    std::atomic<bool>* Aborting = nullptr;
    // Percent of a known length received.
    std::function<void(int)> OnProgress;
};

enum TKXHttpOutcome {
    kxhOk,            // the whole body arrived
    kxhFailed,        // no connection, unknown host, short or too slow a body, refused redirect, ...
    kxhTooLarge,      // the body is, or grew, beyond kxgMaxDownloadBytes
    kxhAborted        // the caller set Aborting
};

struct TKXHttpReply {
    std::string ContentType;     // as the server sent it; empty when none
    int64_t ContentLength = -1;  // -1 when the server gave none
    std::string Error;           // why a download failed, in words; empty otherwise
};

// The extension of the file a downloaded body is saved as: the content type's subtype up
// to ";", lower case, kept only as 1 to 8 letters and digits; else the first extension
// of FormatId (the detected format); "" when neither gives one.
std::string KXURLTempExtension(const std::string& ContentType, int FormatId);

// GET of Request.Target ("GET path HTTP/1.1", agent "Mozilla/4.*", no caching), following
// at most 5 redirects to http:// addresses. The body goes to Body (a known length L keeps
// at most L bytes); status codes are not looked at. Body is left at position 0.
TKXHttpOutcome KXHttpGet(const TKXHttpRequest& Request, TMemoryStream& Body, TKXHttpReply& Reply);

}  // namespace Kestrixio
