// Helpers shared by the test suites.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "bench/peak_memory.h"
#include "core/coredefs.h"
#include "core/sysutils.h"
#include "platform/stream.h"

#include <QCoreApplication>

class QWidget;

namespace kxtest {

// Runs the GUI thread's events until Done answers true; false after Seconds.
inline bool PumpUntil(const std::function<bool()>& Done, int Seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs Act on the modal widget (a dialog, a message box) that the GUI thread shows next, from
// its event loop. It looks at the first turn of the events and, while none is up, at every
// turn after for at most Seconds: a dialog shown after its caller ran the events itself (a
// device being opened, a wait for a worker) is waited for, not missed. Act gets null where none
// came up.
void WhenModal(std::function<void(QWidget*)> Act, int Seconds = 60);

// A fresh folder for one test, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return FPath; }  // ends with "/"
    std::string file(const std::string& name) const { return FPath + name; }

private:
    std::string FPath;
};

// Sets the memory/file threshold of new images and the temporary folder for one test.
class ThresholdScope {
public:
    explicit ThresholdScope(int64_t MinFileSize, const std::string& TempDir = "")
        : FOldSize(Kxcoreutils::KXDefMinFileSize), FOldDir(DefTEMPPATH)
    {
        Kxcoreutils::KXDefMinFileSize = MinFileSize;
        DefTEMPPATH = TempDir;
    }
    ~ThresholdScope()
    {
        Kxcoreutils::KXDefMinFileSize = FOldSize;
        DefTEMPPATH = FOldDir;
    }
    ThresholdScope(const ThresholdScope&) = delete;
    ThresholdScope& operator=(const ThresholdScope&) = delete;

private:
    int64_t FOldSize;
    std::string FOldDir;
};

// Bytes of a stream form, as a memory stream of exactly that size at position 0.
class TBytesStream : public TMemoryStream {
public:
    explicit TBytesStream(const std::string& b)
    {
        if (!b.empty())
            WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
        SetPosition(0);
    }
};

// A stream that cannot tell its size nor seek, like a pipe: every length read from it
// can be trusted only as far as bytes really arrive.
class TPipeStream : public TStream {
public:
    explicit TPipeStream(std::string Bytes) : FBytes(std::move(Bytes)) {}
    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(FBytes.size()) - FPos);
        if (n <= 0)
            return 0;
        std::memcpy(Buffer, FBytes.data() + FPos, static_cast<size_t>(n));
        FPos += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t, TSeekOrigin) override { return -1; }
    int64_t GetSize() override { return -1; }

private:
    std::string FBytes;
    int64_t FPos = 0;
};

// Lowers the soft limit on the size of files this process writes for one scope; a write
// beyond it then fails with EFBIG instead of ending the process. Lift restores the limit
// before the scope ends.
class FileSizeLimit {
public:
    FileSizeLimit();
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    void Set(int64_t Bytes);
    void Lift();

private:
    uint64_t FOldSoft = 0, FOldHard = 0;
    void (*FOldSignal)(int) = nullptr;
};

// A small disk of its own, where a full disk is a real one ("No space left on device"): a
// tmpfs of Bytes mounted on a fresh folder. The mount lives in a mount namespace the calling
// thread takes once for itself, so it neither shows elsewhere nor outlives the process.
// Mounting needs the right to (root); Mounted() says whether it could.
class SmallDisk {
public:
    explicit SmallDisk(int64_t Bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return FMounted; }
    // A folder on the disk for the test's files (the filler lives beside it).
    std::string path() const { return FRoot.path() + "disk/files/"; }
    std::string file(const std::string& name) const { return path() + name; }
    // Takes all the room but about Room bytes; Empty gives it back.
    void Fill(int64_t Room = 0);
    void Empty();

private:
    TempDir FRoot;
    bool FMounted = false;
};
// The reason a test skips without a small disk.
constexpr const char* kNoSmallDisk = "cannot mount a small tmpfs here (needs root): the full-disk case is not shown";

// Writes that the disk stops, twice: on Disk filled but for Room bytes (where it could be
// mounted; said on the standard output where not), then in the folder Other under a
// file-size limit of Room bytes. Prepare(Dir) first writes what the writes start from, with
// room; Stopped(Dir) runs with the writes stopped; Check(Dir, Reason) looks afterwards, with
// room again, Reason being the system's ("No space left on device", "File too large").
void WithStoppedWrites(SmallDisk& Disk, const std::string& Other, int64_t Room,
                       const std::function<void(const std::string&)>& Prepare,
                       const std::function<void(const std::string&)>& Stopped,
                       const std::function<void(const std::string&, const std::string&)>& Check);

// Runs Body in a child process as a user without root's rights (the unprivileged user of
// UnprivilegedUid when this process is root, which sees every file as writable) and returns
// what Body returned: empty when all went well, else what failed. When this process is root
// the user is also a member of the groups AlsoIn.
std::string RunUnprivileged(const std::function<std::string()>& Body, const std::vector<gid_t>& AlsoIn = {});
// The user RunUnprivileged runs as.
uid_t UnprivilegedUid();
gid_t UnprivilegedGid();
// In a child process of a test: gives up root's rights for those of UnprivilegedUid, member
// of the groups AlsoIn too (nothing to do for another user); false when they cannot be
// given up.
bool DropRootRights(const std::vector<gid_t>& AlsoIn = {});

// The files a save meets that are not regular ones, each refused with the file-creation
// error "It is <Kind>, which a save does not replace": a named pipe (also through a link
// "link" beside it), a character device (the null device's numbers; only root makes one), a
// socket and a folder.
struct TSpecialFile {
    const char* Name;
    std::function<bool(const std::string&)> Make;  // false, errno set: it cannot be made here
    const char* Kind;
    bool ThroughLink;
};
const std::vector<TSpecialFile>& SpecialFiles();
// Makes F as the file "special" in the folder Dir (a path ending with "/"), with the link
// "link" to it where F goes through one: the name a save is given. "" when F cannot be made
// here, which is said on the standard output.
std::string MakeSpecialFile(const TSpecialFile& F, const std::string& Dir);

// Runs Body on a thread of its own: true when it ends within Seconds. Past them, false, and
// where Fifo names a named pipe, both its ends are opened and the writing one closed again
// (an open waiting there for the other end goes on, a read then finds the pipe's end), so
// that a Body that waits on the pipe ends. One that still does not end within as long again
// ends the program with the reason: a hang fails in seconds, not at the suite's time limit.
bool EndsWithin(double Seconds, const std::function<void()>& Body, const std::string& Fifo = "");

// Debian's own python3, which has Pillow and numpy; in the test programs through
// kxpython, which runs the scripts of one program in forks of one such Python.
#ifdef KX_PYTHON
constexpr const char* kPython = KX_PYTHON;
#else
constexpr const char* kPython = "/usr/bin/python3";
#endif

// How far the resident peak of this process rises above what it holds while Body runs,
// in bytes: a buffer of a gibibyte that is allocated and filled shows there.
inline int64_t PeakRise(const std::function<void()>& Body)
{
    const int64_t before = KXStatusBytes("VmRSS");
    KXResetPeak();
    Body();
    return KXStatusBytes("VmHWM") - before;
}

// Runs a shell command; returns its exit status and fills Output with its standard output.
int RunCommand(const std::string& Command, std::string* Output = nullptr);

std::string ReadFileBytes(const std::string& Path);
// The names in a folder, sorted, without "." and ".."; none when it cannot be read.
std::vector<std::string> DirEntries(const std::string& Dir);

// Runs Work (its result the exit code) in a child process Attempts times and kills it at
// random moments drawn from Random: after the first run, which runs whole and gives the span
// of the kills, even attempts are killed within that span from the child's start, odd ones
// within 2 ms of the moment the file Watched first changes (or when the child ends first).
// After each run, After(attempt, the child's wait status) looks at what it left; it returns
// false to stop the attempts. The child writes to the parent only through its exit code.
void KillAtRandomMoments(int Attempts, std::mt19937& Random, const std::string& Watched,
                         const std::function<int()>& Work, const std::function<bool(int, int)>& After);

// A file beside the source file File (pass __FILE__). The compiler may have been given a
// path relative to the build folder (ccache does that), and tests run in another folder.
std::string BesideSource(const char* File, const std::string& Name);
void WriteFileBytes(const std::string& Path, const std::string& Bytes);

// Files in folder Dir whose names start with Prefix that this process (or process id
// Process) holds open, named or not: temporary files are unlinked as soon as they are
// made, so only their descriptors still show them.
int OpenFilesIn(const std::string& Dir, const std::string& Prefix = "", int Process = 0);
// The same files as paths in /proc that open them, to read one while it is written (a
// child process of this one too).
std::vector<std::string> OpenFilePathsIn(const std::string& Dir, const std::string& Prefix = "", int Process = 0);

}  // namespace kxtest
