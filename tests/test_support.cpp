// Helpers shared by the test suites.
#include "test_support.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kxtest {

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
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(Dir).lexically_normal() / "";
    int n = 0;
    std::error_code ec;
    const std::string fds = Process > 0 ? "/proc/" + std::to_string(Process) + "/fd" : "/proc/self/fd";
    for (const auto& e : fs::directory_iterator(fds, ec)) {
        std::string target = fs::read_symlink(e.path(), ec).string();
        if (ec)
            continue;
        const std::string deleted = " (deleted)";
        if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            target.resize(target.size() - deleted.size());
        const fs::path file(target);
        if (file.parent_path() / "" == dir && file.filename().string().rfind(Prefix, 0) == 0)
            ++n;
    }
    return n;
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

}  // namespace kxtest
