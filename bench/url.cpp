// Web-address loads beside plain libcurl, from a server in this process: the download
// stage (a 64 MiB body into memory) against an easy download into a std::vector, and the
// whole LoadFromURL of a 4000 x 3000 JPEG against that download plus the JPEG reader.
// Both sides receive into new memory each run (a new memory stream, a new vector).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "codecs/ioparams.h"
#include "codecs/jpeg/jpeg.h"
#include "io/http.h"
#include "io/kestrixio.h"
#include "lib/start.h"
#include "platform/stream.h"

namespace {

// Serves Body to every request, one connection at a time, until the process ends.
class TServer {
public:
    explicit TServer(std::string Body) : FBody(std::move(Body))
    {
        FListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(FListen, 4);
        socklen_t len = sizeof a;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
        std::thread([this] { Run(); }).detach();
    }
    std::string URL(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(FPort) + Path; }
    int Port() const { return FPort; }

private:
    void Run()
    {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(FBody.size()) + "\r\n\r\n";
        for (;;) {
            const int fd = ::accept(FListen, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::string req;
            char buf[4096];
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                req.append(buf, static_cast<size_t>(n));
            }
            const std::string all[2] = {head, FBody};
            for (const std::string& part : all)
                for (size_t done = 0; done < part.size();) {
                    const ssize_t n = ::send(fd, part.data() + done, part.size() - done, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    done += static_cast<size_t>(n);
                }
            ::close(fd);
        }
    }
    std::string FBody;
    int FListen = -1;
    int FPort = 0;
};

TServer& BodyServer()
{
    static TServer s(std::string(static_cast<size_t>(KXBenchSize(64, 1)) << 20, 'x'));
    return s;
}

struct TJpegServer {
    std::unique_ptr<TServer> Server;
    int W = 0, H = 0;
};

TServer& JpegServer(int w, int h)
{
    static TJpegServer s;
    if (!s.Server || s.W != w || s.H != h) {
        auto image = KXBenchNoise(w, h, 5);
        TMemoryStream m;
        TIOParamsVals p;
        p.JPEG_QUALITY = 85;
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        Jpegfilt::WriteJPegStream(&m, image.get(), p, pr);
        s.Server = std::make_unique<TServer>(std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize())));
        s.W = w;
        s.H = h;
    }
    return *s.Server;
}

size_t Append(char* Data, size_t Size, size_t Count, void* User)
{
    auto* v = static_cast<std::vector<uint8_t>*>(User);
    v->insert(v->end(), Data, Data + Size * Count);
    return Size * Count;
}

std::vector<uint8_t> PlainDownload(const std::string& URL)
{
    std::vector<uint8_t> v;
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, URL.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &v);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
    return v;
}

void DownloadPlain(benchmark::State& State, int, int)
{
    const std::string url = BodyServer().URL("/body");
    for (auto _ : State) {
        auto v = PlainDownload(url);
        benchmark::DoNotOptimize(v.data());
    }
}

void DownloadOurs(benchmark::State& State, int, int)
{
    Kestrixio::TKXHttpRequest r;
    r.Target = {"127.0.0.1", BodyServer().Port(), "/body"};
    for (auto _ : State) {
        TMemoryStream body;
        Kestrixio::TKXHttpReply reply;
        if (Kestrixio::KXHttpGet(r, body, reply) != Kestrixio::kxhOk)
            State.SkipWithError("download failed");
        benchmark::DoNotOptimize(body.Memory());
    }
}

void LoadPlain(benchmark::State& State, int w, int h)
{
    const std::string url = JpegServer(w, h).URL("/a.jpg");
    TKXBitmap b;
    for (auto _ : State) {
        auto v = PlainDownload(url);
        TMemoryStream s;
        s.Write(v.data(), static_cast<int64_t>(v.size()));
        s.SetPosition(0);
        TIOParamsVals p;
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        Jpegfilt::ReadJPegStream(&s, nullptr, &b, p, pr, false, false, true, false, true);
        benchmark::DoNotOptimize(b.GetScanLine(0));
    }
}

void LoadOurs(benchmark::State& State, int w, int h)
{
    const std::string url = JpegServer(w, h).URL("/a.jpg");
    TKXBitmap b;
    TKestrixIO io;
    io.SetKXBitmap(&b);
    for (auto _ : State) {
        io.LoadFromURL(url);
        if (io.Aborting)
            State.SkipWithError("load failed");
        benchmark::DoNotOptimize(b.GetScanLine(0));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    KXStartLibrary();
    const int64_t old = Kxcoreutils::KXDefMinFileSize;
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;  // images in memory, as the plain path
    const auto sizes = KXBenchSizes(argc, argv, {{4000, 3000}});
    const int r = KXRunPairs(argc, argv, sizes,
                             {{"Download", "plain libcurl", DownloadPlain, DownloadOurs},
                              {"LoadFromURL", "libcurl + ReadJPegStream", LoadPlain, LoadOurs}});
    Kxcoreutils::KXDefMinFileSize = old;
    return r;
}
