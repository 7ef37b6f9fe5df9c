// A scripted HTTP server for the web-address tests: POSIX sockets on a thread of its own,
// 127.0.0.1 on a free port, one connection at a time, each request logged; and Debian's
// python3 http.server run as a child process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/bitmap.h"
#include "io/kestrixio.h"

namespace kxhttp {

// An I/O component on an image of its own, with its end reports counted.
struct CountedIO {
    TKXBitmap Image;
    TKestrixIO IO;
    int Finished = 0;
    CountedIO()
    {
        IO.SetKXBitmap(&Image);
        IO.OnFinishWork = [this](TObject*) { ++Finished; };
    }
};

struct Reply {
    std::string Head;       // status line and headers, without the blank line
    std::string Body;
    bool Endless = false;   // after Body, the same bytes again until the client goes
    bool Silent = false;    // after Body, nothing more, the connection held open
    int TrickleMs = 0;      // when above 0, Body goes 4 bytes at a time, this many ms apart
};

// "HTTP/1.1 <Status>" with Content-Type, Content-Length (unless Length is -2: none; -1:
// the body's size) and Connection: close.
inline Reply Answer(const std::string& Body, const std::string& Type = "application/octet-stream",
                    const std::string& Status = "200 OK", int64_t Length = -1)
{
    Reply r;
    r.Head = "HTTP/1.1 " + Status + "\r\nContent-Type: " + Type + "\r\nConnection: close";
    if (Length != -2)
        r.Head += "\r\nContent-Length: " + std::to_string(Length == -1 ? static_cast<int64_t>(Body.size()) : Length);
    r.Body = Body;
    return r;
}

class Server {
public:
    using Handler = std::function<Reply(const std::string& Request)>;
    explicit Server(Handler H) : FHandler(std::move(H))
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(FListen, 16);
        socklen_t len = sizeof a;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~Server()
    {
        FStop = true;
        FThread.join();
        ::close(FListen);
    }
    int Port() const { return FPort; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> g(FLock);
        return FLog;
    }

private:
    bool Wait(int Fd, short Events)
    {
        while (!FStop) {
            pollfd p{Fd, Events, 0};
            if (::poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }
    bool Send(int Fd, const std::string& Bytes)
    {
        size_t done = 0;
        while (done < Bytes.size()) {
            if (!Wait(Fd, POLLOUT))
                return false;
            const ssize_t n = ::send(Fd, Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    void Serve(int Fd)
    {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            if (!Wait(Fd, POLLIN))
                return;
            const ssize_t n = ::recv(Fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            request.append(buf, static_cast<size_t>(n));
        }
        {
            std::lock_guard<std::mutex> g(FLock);
            FLog.push_back(request);
        }
        const Reply r = FHandler(request);
        if (r.TrickleMs > 0) {
            if (!Send(Fd, r.Head + "\r\n\r\n"))
                return;
            for (size_t at = 0; at < r.Body.size() && Send(Fd, r.Body.substr(at, 4)); at += 4)
                for (int waited = 0; waited < r.TrickleMs && !FStop; waited += 10)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        if (!Send(Fd, r.Head + "\r\n\r\n" + r.Body))
            return;
        if (r.Endless) {
            const std::string chunk(65536, 'x');
            while (Send(Fd, chunk)) {
            }
        } else if (r.Silent) {
            // The client gives up (or the server stops): either way the peer closes.
            while (Wait(Fd, POLLIN) && ::recv(Fd, buf, sizeof buf, 0) > 0) {
            }
        }
    }
    void Run()
    {
        while (Wait(FListen, POLLIN)) {
            const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            Serve(fd);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    }

    Handler FHandler;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::mutex FLock;
    std::vector<std::string> FLog;
    std::thread FThread;
};

// Debian's python3 -m http.server on 127.0.0.1, serving Dir, until the object goes.
class PythonServer {
public:
    explicit PythonServer(const std::string& Dir)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        FPid = ::fork();
        if (FPid == 0) {
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(out[0]);
            ::execl("/usr/bin/python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                    "--directory", Dir.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ..."
        std::string line;
        char c;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < give_up) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            if (::read(out[0], &c, 1) != 1 || c == '\n')
                break;
            line += c;
        }
        FOut = out[0];
        const size_t at = line.find(" port ");
        if (at != std::string::npos)
            FPort = std::atoi(line.c_str() + at + 6);
    }
    ~PythonServer()
    {
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            ::waitpid(FPid, nullptr, 0);
        }
        if (FOut >= 0)
            ::close(FOut);
    }
    int Port() const { return FPort; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }

private:
    pid_t FPid = -1;
    int FOut = -1;
    int FPort = 0;
};

}  // namespace kxhttp
