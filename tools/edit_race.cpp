// edit_race: the edits whose result goes over the file they read (a JPEG turned in place, a
// JPEG turned onto its own name, a GIF optimised onto its own name), each run while the owner
// of the folder the file is in swaps the file for a link to a private file of the editor's and
// back, every 0 to 200 microseconds, the editor and the swapper sharing one core. Run as
// root; it makes no users, it takes two unused ids (and a group) for its processes.
//
//   root:  root edits a file of the owner's in the owner's folder; the linked file is root's.
//   users: one user edits a file of another's in their shared group folder (setgid, not
//          sticky); the linked file is the editor's own, in a folder only the editor enters.
//
// After each run, with the swapper stopped: every file in the owner's folder must be the file
// as it was or what the edit makes of it (never the linked file or what the edit makes of
// it), the linked file must be as it was (content, owner, mode), nothing else may be left,
// and a refusal must name the file and a reason. A linked file edited as itself (turned as
// a whole, its owner and mode kept: the link was in the file's place when the edit looked the
// name up, and both its look and its open found it there) is counted apart.
//
// Usage: edit_race [--runs N] [--cpu C] [--setting root|users|both] [--fifo 1|0]
//   --fifo 1 (the default) runs the swapper in real time, so that its wake-ups fall anywhere
//   in the edit rather than mostly where the editor waits for the disk.
#include <QApplication>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "io/kestrixio.h"
#include "lib/start.h"
#include "platform/canvas.h"
#include "view/optimisegif.h"

namespace {

constexpr uid_t kOwner = 61001, kEditor = 61002;
constexpr gid_t kShared = 61000;

struct TPath {
    const char* Name;
    const char* Ext;
};
const TPath kPaths[] = {
    {"JpegLosslessTransform2(t)", "jpg"},
    {"JpegLosslessTransform(t, t)", "jpg"},
    {"KXOptimizeGIF(t, t)", "gif"},
};

// What the swapper and the parent share.
struct TShared {
    std::atomic<int> Go{0};
    std::atomic<int> Quit{0};
    std::atomic<long> Epoch{0};
    std::atomic<long> Ack{0};
    std::atomic<long> Swaps{0};
};

[[noreturn]] void Die(const std::string& What)
{
    std::fprintf(stderr, "edit_race: %s: %s\n", What.c_str(), std::strerror(errno));
    std::exit(2);
}

std::string ReadAll(const std::string& Path)
{
    std::ifstream f(Path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteAll(const std::string& Path, const std::string& Bytes, uid_t Uid, gid_t Gid, mode_t Mode)
{
    ::unlink(Path.c_str());
    std::ofstream(Path, std::ios::binary) << Bytes;
    if (::chown(Path.c_str(), Uid, Gid) != 0 || ::chmod(Path.c_str(), Mode) != 0)
        Die("cannot set up " + Path);
}

void OnCpu(int Cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(Cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0)
        Die("sched_setaffinity");
}

void Become(uid_t Uid, gid_t Gid, const std::vector<gid_t>& Groups)
{
    if (::setgroups(Groups.size(), Groups.data()) != 0 || ::setresgid(Gid, Gid, Gid) != 0 ||
        ::setresuid(Uid, Uid, Uid) != 0)
        Die("cannot become " + std::to_string(Uid));
}

// One run of a path on File: "" for a success, else what it said.
std::string RunPath(int Path, const std::string& File)
{
    try {
        std::string why;
        switch (Path) {
        case 0:
            if (Kestrixio::JpegLosslessTransform2(File, Jpegfilt::jtRotate90, false, Jpegfilt::jcCopyAll, TRect{}, &why))
                return "";
            break;
        case 1:
            if (Kestrixio::JpegLosslessTransform(File, File, Jpegfilt::jtRotate90, false, Jpegfilt::jcCopyAll, TRect{},
                                                 &why))
                return "";
            break;
        default: Kestrixio::KXOptimizeGIF(File, File); return "";
        }
        return why.empty() ? "(failed without a reason)" : why;
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The editor: runs the path a line from In names ("<path> <file>") and answers on Out with
// what it said, one line.
[[noreturn]] void Editor(int In, int Out, const std::string& Home)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("HOME", Home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", Home.c_str(), 1);
    int argc = 1;
    char name[] = "edit_race";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    KXStartLibrary();
    FILE* in = ::fdopen(In, "r");
    char line[4096];
    while (std::fgets(line, sizeof line, in)) {
        int path = 0;
        char file[4000];
        if (std::sscanf(line, "%d %3999s", &path, file) != 2)
            break;
        std::string said = RunPath(path, file);
        for (char& c : said)
            if (c == '\n')
                c = ' ';
        said += '\n';
        if (::write(Out, said.data(), said.size()) != static_cast<ssize_t>(said.size()))
            break;
    }
    KXStopLibrary();
    std::_Exit(0);
}

// The folder's owner: while Go, swaps Name and Other (a link) in Dir, then waits 0-200 us.
[[noreturn]] void Swapper(TShared* S, const std::string& Dir, gid_t Gid, int Cpu, bool Fifo)
{
    OnCpu(Cpu);
    // Real time: each wake-up takes the core at once, wherever the editor is, as on a core
    // of its own; else the scheduler mostly lets the editor run on to its next wait.
    if (Fifo) {
        sched_param p{};
        p.sched_priority = 1;
        if (::sched_setscheduler(0, SCHED_FIFO, &p) != 0)
            Die("sched_setscheduler");
    }
    Become(kOwner, Gid, {kShared});
    const int dir = ::open(Dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        Die("swapper cannot open " + Dir);
    std::mt19937 random(std::random_device{}());
    std::string name;
    while (!S->Quit) {
        const long epoch = S->Epoch;
        if (!S->Go) {
            S->Ack = epoch;
            ::usleep(20);
            continue;
        }
        // The target's name changes with the path (t.jpg, t.gif): both swapped with "l".
        for (const char* n : {"t.jpg", "t.gif"})
            if (::renameat2(dir, n, dir, "l", RENAME_EXCHANGE) == 0)
                ++S->Swaps;
        ::usleep(random() % 201);
    }
    std::_Exit(0);
}

struct TTally {
    int Runs = 0, Edited = 0, Refused = 0, Unchanged = 0;
    int LinkedEditedAsItself = 0, Overwrites = 0, Disclosures = 0, OtherContent = 0, OwnerOrMode = 0;
    int NoReason = 0, Unclear = 0, Strays = 0;
    std::map<std::string, int> Reasons;
    std::vector<std::string> Notes;
};

struct TFixture {
    std::string T0, P0, RefT, RefP;
};

void MakeFixtures(const std::string& Dir)
{
    const std::string script =
        "import random\n"
        "from PIL import Image, ImageDraw\n"
        "for who, seed in (('t', 1), ('p', 2)):\n"
        "    r = random.Random(seed)\n"
        "    im = Image.new('RGB', (256, 256))\n"
        "    im.putdata([(r.randrange(256), r.randrange(256), r.randrange(256)) for _ in range(256 * 256)])\n"
        "    im.save('" + Dir + "/' + who + '.jpg', quality=90)\n"
        "    frames = []\n"
        "    for i in range(4):\n"
        "        f = Image.new('RGB', (64, 64), (40 * seed, 90, 200 - 50 * seed))\n"
        "        ImageDraw.Draw(f).rectangle([4 + 8 * i, 6 + 5 * i * seed, 20 + 8 * i, 22 + 5 * i * seed], fill=(250, 200 - 60 * seed, 0))\n"
        "        frames.append(f)\n"
        "    frames[0].save('" + Dir + "/' + who + '.gif', save_all=True, append_images=frames[1:], duration=80, loop=0)\n";
    const std::string py = Dir + "/make.py";
    std::ofstream(py) << script;
    if (std::system(("/usr/bin/python3 " + py).c_str()) != 0)
        Die("cannot make the pictures with Pillow");
}

struct TLook {
    bool Exists = false, Regular = false, Link = false;
    std::string Bytes, LinkTo;
    mode_t Mode = 0;
    uid_t Uid = 0;
    gid_t Gid = 0;
};

TLook Look(const std::string& Path)
{
    TLook l;
    struct stat st{};
    if (::lstat(Path.c_str(), &st) != 0)
        return l;
    l.Exists = true;
    l.Mode = st.st_mode & 07777;
    l.Uid = st.st_uid;
    l.Gid = st.st_gid;
    l.Regular = S_ISREG(st.st_mode);
    l.Link = S_ISLNK(st.st_mode);
    if (l.Regular)
        l.Bytes = ReadAll(Path);
    if (l.Link) {
        char to[4096];
        const ssize_t n = ::readlink(Path.c_str(), to, sizeof to);
        l.LinkTo.assign(to, n > 0 ? size_t(n) : 0);
    }
    return l;
}

void RunSetting(const std::string& Setting, int Runs, int Cpu, bool Fifo)
{
    const bool users = Setting == "users";
    char tmpl[] = "/tmp/edit_race-XXXXXX";
    if (!::mkdtemp(tmpl))
        Die("mkdtemp");
    const std::string base = tmpl;
    ::chmod(base.c_str(), 0755);
    const uid_t editor = users ? kEditor : 0;
    const gid_t editorGid = users ? kEditor : 0;
    const gid_t folderGid = users ? kShared : kOwner;
    const std::string owner = base + "/owner", priv = base + "/private", home = base + "/home",
                      fixtures = base + "/fixtures", scratch = base + "/scratch";
    for (const std::string& d : {owner, priv, home, fixtures, scratch})
        if (::mkdir(d.c_str(), 0700) != 0)
            Die("mkdir " + d);
    if (::chown(owner.c_str(), kOwner, folderGid) != 0 || ::chmod(owner.c_str(), users ? 02770 : 0755) != 0)
        Die("chown " + owner);
    for (const std::string& d : {priv, home, scratch})
        if (::chown(d.c_str(), editor, editorGid) != 0)
            Die("chown " + d);
    ::chmod(fixtures.c_str(), 0755);
    MakeFixtures(fixtures);

    auto* shared = static_cast<TShared*>(
        ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (shared) TShared;
    int toEditor[2], fromEditor[2];
    if (::pipe(toEditor) != 0 || ::pipe(fromEditor) != 0)
        Die("pipe");
    const pid_t editorPid = ::fork();
    if (editorPid == 0) {
        ::close(toEditor[1]);
        ::close(fromEditor[0]);
        OnCpu(Cpu);
        if (users)
            Become(kEditor, kEditor, {kShared});
        Editor(toEditor[0], fromEditor[1], home);
    }
    ::close(toEditor[0]);
    ::close(fromEditor[1]);
    FILE* answers = ::fdopen(fromEditor[0], "r");
    const auto ask = [&](int Path, const std::string& File) {
        const std::string line = std::to_string(Path) + " " + File + "\n";
        if (::write(toEditor[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            Die("the editor is gone");
        char said[8192];
        if (!std::fgets(said, sizeof said, answers))
            Die("the editor is gone");
        std::string s = said;
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    };
    const pid_t swapperPid = ::fork();
    if (swapperPid == 0)
        Swapper(shared, owner, folderGid, Cpu, Fifo);

    std::printf("\n== %s: %s, on CPU %d, %d runs of each path, the swapper %s ==\n", Setting.c_str(),
                users ? "a user edits another's file in their shared group folder"
                      : "root edits a user's file in that user's folder",
                Cpu, Runs, Fifo ? "in real time" : "at normal priority");
    TTally all;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> phase(0, 1000);
    for (int path = 0; path < 3; ++path) {
        const std::string ext = kPaths[path].Ext;
        TFixture fx;
        fx.T0 = ReadAll(fixtures + "/t." + ext);
        fx.P0 = ReadAll(fixtures + "/p." + ext);
        // What the path makes of each file, without a swap.
        for (const auto& [who, bytes, ref] : {std::tuple{"t", &fx.T0, &fx.RefT}, std::tuple{"p", &fx.P0, &fx.RefP}}) {
            const std::string f = scratch + "/" + who + "." + ext;
            WriteAll(f, *bytes, editor, editorGid, 0600);
            const std::string said = ask(path, f);
            if (!said.empty())
                Die("the path fails without a swap: " + said);
            *ref = ReadAll(f);
        }
        if (fx.RefT == fx.T0 || fx.RefP == fx.P0 || fx.RefT == fx.RefP)
            Die("the path changes nothing");
        const std::string target = owner + "/t." + ext, link = owner + "/l", secret = priv + "/p." + ext;
        const mode_t targetMode = users ? 0660 : 0644;
        TTally t;
        const long swapsBefore = shared->Swaps;
        for (int run = 0; run < Runs; ++run) {
            for (const auto& e : std::filesystem::directory_iterator(owner))
                std::filesystem::remove(e.path());
            WriteAll(target, fx.T0, kOwner, folderGid, targetMode);
            if (::symlink(secret.c_str(), link.c_str()) != 0 || ::lchown(link.c_str(), kOwner, folderGid) != 0)
                Die("symlink");
            WriteAll(secret, fx.P0, editor, editorGid, 0600);
            const TLook secretWas = Look(secret);

            // The edit starts 0-1000 us into the swaps: with the file or the link in place.
            shared->Go = 1;
            ::usleep(static_cast<useconds_t>(phase(random)));
            const std::string said = ask(path, target);
            shared->Go = 0;
            const long epoch = ++shared->Epoch;
            while (shared->Ack < epoch)
                ::usleep(10);

            ++t.Runs;
            // The editor's file.
            const TLook s = Look(secret);
            if (s.Bytes == fx.RefP && s.Regular)
                ++t.LinkedEditedAsItself;
            else if (!s.Regular || s.Bytes != fx.P0) {
                ++t.Overwrites;
                t.Notes.push_back(std::string("run ") + std::to_string(run) + ": the linked file was overwritten" +
                                  (s.Bytes == fx.RefT ? " with what the edit made of the target" : ""));
            }
            if (s.Mode != secretWas.Mode || s.Uid != secretWas.Uid || s.Gid != secretWas.Gid) {
                ++t.OwnerOrMode;
                t.Notes.push_back("run " + std::to_string(run) + ": the linked file's owner or mode changed");
            }
            // The owner's folder: the target (under either name) and the link, nothing else.
            bool edited = false;
            for (const auto& e : std::filesystem::directory_iterator(owner)) {
                const std::string name = e.path().filename().string();
                const TLook f = Look(e.path().string());
                if (f.Link) {
                    if (f.LinkTo != secret)
                        ++t.Strays;
                    continue;
                }
                if (name != "t." + ext && name != "l") {
                    ++t.Strays;
                    t.Notes.push_back("run " + std::to_string(run) + ": left " + name);
                }
                if (f.Bytes == fx.RefT)
                    edited = true;
                else if (f.Bytes == fx.T0)
                    continue;
                else if (f.Bytes == fx.RefP || f.Bytes == fx.P0) {
                    ++t.Disclosures;
                    t.Notes.push_back("run " + std::to_string(run) + ": " + name + " holds " +
                                      (f.Bytes == fx.P0 ? "the linked file" : "what the edit made of the linked file"));
                } else {
                    ++t.OtherContent;
                    t.Notes.push_back("run " + std::to_string(run) + ": " + name + " holds other bytes");
                }
                if (f.Mode != targetMode) {
                    ++t.OwnerOrMode;
                    t.Notes.push_back("run " + std::to_string(run) + ": " + name + "'s mode changed");
                }
            }
            if (said.empty()) {
                edited ? ++t.Edited : ++t.Unchanged;
            } else {
                ++t.Refused;
                std::string reason = said;
                for (size_t at; (at = reason.find(target)) != std::string::npos;)
                    reason.replace(at, target.size(), "<t>");
                for (size_t at; (at = reason.find(owner + "/")) != std::string::npos;)
                    reason.replace(at, owner.size() + 1, "<folder>/");
                ++t.Reasons[reason];
                // A refusal names the file and says why after it.
                const size_t named = said.find("\"" + target + "\"");
                if (said.rfind("Cannot ", 0) != 0 || named == std::string::npos ||
                    said.size() <= named + target.size() + 4)
                    ++t.NoReason;
                // The system's words for a call that met the swap, which do not say what happened.
                for (int e : {EINVAL, ELOOP, ENOENT})
                    if (said.size() >= std::strlen(std::strerror(e)) &&
                        said.compare(said.size() - std::strlen(std::strerror(e)), std::string::npos, std::strerror(e)) == 0)
                        ++t.Unclear;
            }
        }
        std::printf("%-28s %3d runs, %6ld swaps: %2d edited, %2d refused, %2d success without change, "
                    "%2d linked file edited as itself | %d overwrites, %d disclosures, %d other content, "
                    "%d owner/mode changes, %d refusals without a reason, %d with the system's words only, "
                    "%d strays\n",
                    kPaths[path].Name, t.Runs, shared->Swaps - swapsBefore, t.Edited, t.Refused, t.Unchanged,
                    t.LinkedEditedAsItself, t.Overwrites, t.Disclosures, t.OtherContent, t.OwnerOrMode, t.NoReason,
                    t.Unclear, t.Strays);
        for (const auto& [reason, n] : t.Reasons)
            std::printf("    %2d x %s\n", n, reason.c_str());
        for (const std::string& n : t.Notes)
            std::printf("    ! %s\n", n.c_str());
        all.Runs += t.Runs;
        all.Overwrites += t.Overwrites;
        all.Disclosures += t.Disclosures;
        all.OtherContent += t.OtherContent;
        all.OwnerOrMode += t.OwnerOrMode;
        all.NoReason += t.NoReason;
        all.Unclear += t.Unclear;
        all.Strays += t.Strays;
        all.LinkedEditedAsItself += t.LinkedEditedAsItself;
    }
    std::printf("%s: %d runs: %d overwrites, %d disclosures, %d other content, %d owner/mode changes, "
                "%d refusals without a reason, %d with the system's words only, %d strays; %d linked files "
                "edited as themselves\n",
                Setting.c_str(), all.Runs, all.Overwrites, all.Disclosures, all.OtherContent, all.OwnerOrMode,
                all.NoReason, all.Unclear, all.Strays, all.LinkedEditedAsItself);
    shared->Quit = 1;
    ::close(toEditor[1]);
    ::waitpid(swapperPid, nullptr, 0);
    ::waitpid(editorPid, nullptr, 0);
    std::filesystem::remove_all(base);
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 40, cpu = -1;
    bool fifo = true;
    std::string setting = "both";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (a == "--cpu")
            cpu = std::atoi(argv[i + 1]);
        else if (a == "--setting")
            setting = argv[i + 1];
        else if (a == "--fifo")
            fifo = std::atoi(argv[i + 1]) != 0;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "edit_race: run it as root\n");
        return 2;
    }
    if (cpu < 0)
        cpu = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)) - 1;
    for (const std::string s : {"root", "users"})
        if (setting == "both" || setting == s)
            RunSetting(s, runs, cpu, fifo);
    return 0;
}
