// The application as the user starts it, in a process of its own: the start script on a
// machine without a display, and the program killed outright in the middle of its work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The largest file under Dir whose name starts with Prefix that process Pid holds open,
// named or unlinked; -1 when it holds none.
int64_t LargestOpenFile(pid_t Pid, const std::string& Dir, const std::string& Prefix)
{
    int64_t largest = -1;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (ec || target.rfind(Dir + Prefix, 0) != 0)
            continue;
        struct stat st;
        if (::stat(e.path().c_str(), &st) == 0)
            largest = std::max<int64_t>(largest, st.st_size);
    }
    return largest;
}

// Whether process Pid has a handler for signal Sig (its mask of caught signals in
// /proc/PID/status).
bool CatchesSignal(pid_t Pid, int Sig)
{
    std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (Sig - 1)) & 1;
    return false;
}

// The program started in Work, its temporary files in Tmp, without a display; -1 when
// no process could be made.
pid_t StartProgram(const std::string& Work, const std::string& Tmp, const std::string& Config)
{
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(Work.c_str()) != 0)
            _exit(126);
        setenv("TMPDIR", Tmp.c_str(), 1);
        setenv("XDG_CONFIG_HOME", Config.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(KX_LINESHIFT, KX_LINESHIFT, static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

}  // namespace

TEST(Process, RunScriptWithoutADisplaySaysSoAndStartsNothing)
{
    const std::string script = kxtest::BesideSource(__FILE__, "../../scripts/run");
    std::string out;
    const int status =
        kxtest::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 " + script + " 2>&1", &out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("there is no display"), std::string::npos) << out;
    EXPECT_NE(out.find("nothing was started"), std::string::npos) << out;
    EXPECT_NE(out.find("ssh -X"), std::string::npos) << out;
    EXPECT_EQ(out.find("setup:"), std::string::npos) << "nothing installed or built first: " << out;
}

// Killed with SIGKILL while its strip holds the frames of the start build, the program
// runs no clean-up at all: its temporary image files must go with it all the same.
TEST(Process, KilledApplicationLeavesNoTemporaryFiles)
{
    kxtest::TempDir dir;
    const std::string work = dir.file("work/"), tmp = dir.file("tmp/");
    fs::create_directories(work);
    fs::create_directories(tmp);
    for (const char* f : {"1.jpg", "1.jpg.kxv", "2.jpg", "2.jpg.kxv"})
        fs::copy_file(kxtest::BesideSource(__FILE__, std::string("../../samples/") + f), work + f);
    const pid_t child = StartProgram(work, tmp, dir.file("config"));
    ASSERT_GE(child, 0);
    // The strip's image list grows past its first size as the frames come in.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int64_t size = -1;
    while ((size = LargestOpenFile(child, tmp, "ILIST-")) <= 262144 && std::chrono::steady_clock::now() < until &&
           waitpid(child, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(size, 262144) << "the strip's frames never reached their file";
    EXPECT_TRUE(fs::is_empty(tmp)) << "the folder lists the files";
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(fs::is_empty(tmp)) << "left behind by the killed program";
}

// A termination signal ends the program even while a message box waits for the user: here
// the one that says the start pictures are missing.
TEST(Process, TerminationSignalEndsTheProgramUnderAMessageBox)
{
    kxtest::TempDir dir;
    const std::string work = dir.file("work/"), tmp = dir.file("tmp/");
    fs::create_directories(work);
    fs::create_directories(tmp);
    const pid_t child = StartProgram(work, tmp, dir.file("config"));
    ASSERT_GE(child, 0);
    // The program catches the signal once its application object is made (the kernel
    // lists it among the caught ones); the box comes up soon after.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!CatchesSignal(child, SIGTERM) && std::chrono::steady_clock::now() < until &&
           waitpid(child, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the program ended by itself";
    ASSERT_TRUE(CatchesSignal(child, SIGTERM)) << "the program never caught SIGTERM";
    kill(child, SIGTERM);
    int status = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "still running 30 s after SIGTERM";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
