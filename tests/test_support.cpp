// Helpers shared by the test suites.
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace kxtest {

namespace {

void LookForModal(std::function<void(QWidget*)> Act, std::chrono::steady_clock::time_point Until, int Delay)
{
    QTimer::singleShot(Delay, [Act = std::move(Act), Until]() mutable {
        QWidget* shown = QApplication::activeModalWidget();
        if (!shown && std::chrono::steady_clock::now() < Until) {
            LookForModal(std::move(Act), Until, 10);
            return;
        }
        Act(shown);
    });
}

}  // namespace

void WhenModal(std::function<void(QWidget*)> Act, int Seconds)
{
    LookForModal(std::move(Act), std::chrono::steady_clock::now() + std::chrono::seconds(Seconds), 0);
}

TempDir::TempDir()
{
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/kxtest-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    FPath = tmpl + "/";
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

FileSizeLimit::FileSizeLimit()
{
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    FOldSoft = r.rlim_cur;
    FOldHard = r.rlim_max;
    FOldSignal = std::signal(SIGXFSZ, SIG_IGN);
}

FileSizeLimit::~FileSizeLimit()
{
    Lift();
    std::signal(SIGXFSZ, FOldSignal);
}

void FileSizeLimit::Set(int64_t Bytes)
{
    const rlimit r{std::min<rlim_t>(rlim_t(std::max<int64_t>(Bytes, 0)), FOldHard), FOldHard};
    setrlimit(RLIMIT_FSIZE, &r);
}

void FileSizeLimit::Lift()
{
    const rlimit r{FOldSoft, FOldHard};
    setrlimit(RLIMIT_FSIZE, &r);
}

namespace {

// A mount namespace of this thread's own whose mounts propagate nowhere; false when the
// process may not take one.
bool PrivateMounts()
{
    static thread_local int state = -1;
    if (state < 0) {
        state = 0;
        if (unshare(CLONE_NEWNS) == 0)
            state = mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 1 : 2;
    }
    return state == 1;
}

}  // namespace

SmallDisk::SmallDisk(int64_t Bytes)
{
    const std::string root = FRoot.path() + "disk";
    std::filesystem::create_directories(root);
    if (!PrivateMounts())
        return;
    const std::string options = "size=" + std::to_string(Bytes) + ",mode=0755";
    FMounted = mount("tmpfs", root.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (FMounted)
        std::filesystem::create_directories(path());
}

SmallDisk::~SmallDisk()
{
    if (FMounted)
        umount2((FRoot.path() + "disk").c_str(), MNT_DETACH);
}

void SmallDisk::Fill(int64_t Room)
{
    const std::string filler = FRoot.path() + "disk/filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    static const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    if (Room > 0 && ftruncate(fd, size > Room ? size - Room : 0) != 0)
        std::perror("filler");
    close(fd);
}

void SmallDisk::Empty() { unlink((FRoot.path() + "disk/filler").c_str()); }

void WithStoppedWrites(SmallDisk& Disk, const std::string& Other, int64_t Room,
                       const std::function<void(const std::string&)>& Prepare,
                       const std::function<void(const std::string&)>& Stopped,
                       const std::function<void(const std::string&, const std::string&)>& Check)
{
    for (const bool full : {true, false}) {
        if (full && !Disk.Mounted()) {
            std::printf("  (%s)\n", kNoSmallDisk);
            continue;
        }
        const std::string dir = full ? Disk.path() : Other;
        Prepare(dir);
        {
            FileSizeLimit limit;
            if (full)
                Disk.Fill(Room);
            else
                limit.Set(Room);
            Stopped(dir);
            limit.Lift();
            Disk.Empty();
        }
        Check(dir, std::strerror(full ? ENOSPC : EFBIG));
    }
}

uid_t UnprivilegedUid() { return geteuid() == 0 ? 65534 : geteuid(); }
gid_t UnprivilegedGid() { return geteuid() == 0 ? 65534 : getegid(); }

bool DropRootRights(const std::vector<gid_t>& AlsoIn)
{
    return geteuid() != 0 ||
           (setgroups(AlsoIn.size(), AlsoIn.data()) == 0 &&
            setresgid(UnprivilegedGid(), UnprivilegedGid(), UnprivilegedGid()) == 0 &&
            setresuid(UnprivilegedUid(), UnprivilegedUid(), UnprivilegedUid()) == 0);
}

std::string RunUnprivileged(const std::function<std::string()>& Body, const std::vector<gid_t>& AlsoIn)
{
    int out[2];
    if (pipe(out) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child < 0)
        return "no child";
    if (child == 0) {
        close(out[0]);
        std::string report;
        if (!DropRootRights(AlsoIn))
            report = "cannot drop root's rights";
        else
            try {
                report = Body();
            } catch (const std::exception& e) {
                report = std::string("raised: ") + e.what();
            }
        if (!report.empty() && write(out[1], report.data(), report.size()) < 0)
            _exit(2);
        _exit(0);
    }
    close(out[1]);
    std::string report;
    char buf[1024];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            report.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += " (the child ended with status " + std::to_string(status) + ")";
    return report;
}

int RunCommand(const std::string& Command, std::string* Output)
{
    FILE* p = popen(Command.c_str(), "r");
    if (!p)
        return -1;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = pclose(p);
    if (Output)
        *Output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string BesideSource(const char* File, const std::string& Name)
{
    std::filesystem::path p = std::filesystem::path(File).parent_path() / Name;
    if (p.is_relative())
        p = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / p;
    return p.lexically_normal().string();
}

std::string ReadFileBytes(const std::string& Path)
{
    std::ifstream f(Path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& Path, const std::string& Bytes)
{
    std::ofstream f(Path, std::ios::binary);
    f.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

int OpenFilesIn(const std::string& Dir, const std::string& Prefix, int Process)
{
    return static_cast<int>(OpenFilePathsIn(Dir, Prefix, Process).size());
}

std::vector<std::string> OpenFilePathsIn(const std::string& Dir, const std::string& Prefix, int Process)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(Dir).lexically_normal() / "";
    std::vector<std::string> paths;
    std::error_code ec;
    // By the process's number, not "self": a child (a checking tool) may read them too.
    const std::string fds = "/proc/" + std::to_string(Process > 0 ? Process : getpid()) + "/fd";
    for (const auto& e : fs::directory_iterator(fds, ec)) {
        std::string target = fs::read_symlink(e.path(), ec).string();
        if (ec)
            continue;
        const std::string deleted = " (deleted)";
        if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            target.resize(target.size() - deleted.size());
        const fs::path file(target);
        if (file.parent_path() / "" == dir && file.filename().string().rfind(Prefix, 0) == 0)
            paths.push_back(e.path().string());
    }
    return paths;
}

const std::vector<TSpecialFile>& SpecialFiles()
{
    const auto fifo = [](const std::string& P) { return mkfifo(P.c_str(), 0666) == 0; };
    const auto socketAt = [](const std::string& P) {
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", P.c_str());
        const bool made = s >= 0 && bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        if (s >= 0)
            close(s);
        return made;
    };
    static const std::vector<TSpecialFile> files = {
        {"a named pipe", fifo, "a named pipe", false},
        {"a named pipe through a link", fifo, "a named pipe", true},
        {"a character device (the null device's numbers)",
         [](const std::string& P) { return mknod(P.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         "a character device", false},
        {"a socket", socketAt, "a socket", false},
        {"a folder", [](const std::string& P) { return mkdir(P.c_str(), 0755) == 0; }, "a folder", false},
    };
    return files;
}

std::string MakeSpecialFile(const TSpecialFile& F, const std::string& Dir)
{
    if (!F.Make(Dir + "special")) {
        const int err = errno;
        std::printf("  (%s cannot be made here: %s%s)\n", F.Name, std::strerror(err), err == EPERM ? "; it needs root" : "");
        return "";
    }
    if (!F.ThroughLink)
        return Dir + "special";
    if (symlink("special", (Dir + "link").c_str()) != 0)
        throw std::runtime_error("cannot make the link to " + Dir + "special");
    return Dir + "link";
}

bool EndsWithin(double Seconds, const std::function<void()>& Body, const std::string& Fifo)
{
    struct TState {
        std::mutex Lock;
        std::condition_variable Ended;
        bool Done = false;
    };
    auto state = std::make_shared<TState>();
    std::thread worker([state, &Body] {
        Body();
        std::lock_guard<std::mutex> g(state->Lock);
        state->Done = true;
        state->Ended.notify_all();
    });
    const auto wait = [&](double For) {
        std::unique_lock<std::mutex> g(state->Lock);
        return state->Ended.wait_for(g, std::chrono::duration<double>(For), [&] { return state->Done; });
    };
    if (wait(Seconds)) {
        worker.join();
        return true;
    }
    // The reading end held until Body ends: a writer let go of does not meet a pipe without
    // readers. Opened again each time round, for an open that began after the last round.
    std::vector<int> readers;
    bool ended = false;
    for (int round = 0; round < 20 && !ended; ++round) {
        struct stat st {};
        if (!Fifo.empty() && ::stat(Fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            const int r = ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (r >= 0)
                readers.push_back(r);
            const int w = ::open(Fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (w >= 0)
                ::close(w);
        }
        ended = wait(Seconds / 20);
    }
    if (!ended) {
        std::fprintf(stderr, "A test's work did not end within %g seconds, nor after its pipe was opened: stopped\n",
                     2 * Seconds);
        std::fflush(stderr);
        std::_Exit(1);
    }
    worker.join();
    for (int r : readers)
        ::close(r);
    return false;
}

std::vector<std::string> DirEntries(const std::string& Dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(Dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// What tells one content of a file from another: its inode, size and change time; "" when
// it does not exist.
std::string FileState(const std::string& Path)
{
    struct stat st{};
    if (::stat(Path.c_str(), &st) != 0)
        return {};
    return std::to_string(st.st_ino) + "/" + std::to_string(st.st_size) + "/" + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

void KillAtRandomMoments(int Attempts, std::mt19937& Random, const std::string& Watched,
                         const std::function<int()>& Work, const std::function<bool(int, int)>& After)
{
    std::chrono::microseconds span{0};
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        int ready[2];
        if (::pipe(ready) != 0)
            throw std::runtime_error("no pipe for the child");
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child < 0)
            throw std::runtime_error("no child");
        if (child == 0) {
            ::close(ready[0]);
            if (::write(ready[1], "g", 1) != 1)
                _exit(2);
            _exit(Work());
        }
        ::close(ready[1]);
        char g = 0;
        const bool began = ::read(ready[0], &g, 1) == 1;
        ::close(ready[0]);
        int status = 0;
        bool reaped = false;
        if (attempt > 0 && began) {
            if (attempt % 2 == 1) {
                const std::string before = FileState(Watched);
                while (!reaped && FileState(Watched) == before)
                    reaped = ::waitpid(child, &status, WNOHANG) == child;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(
                std::uniform_int_distribution<int64_t>(0, attempt % 2 == 1 ? 2000 : span.count())(Random)));
            if (!reaped)  // a child not yet waited for keeps its process id
                ::kill(child, SIGKILL);
        }
        if (!reaped && ::waitpid(child, &status, 0) != child)
            throw std::runtime_error("the child was lost");
        if (attempt == 0)
            span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        if (!After(attempt, status))
            return;
    }
}

}  // namespace kxtest
