// Helpers shared by the test suites.
#pragma once

#include <cstdint>
#include <string>

#include "core/coredefs.h"
#include "core/sysutils.h"

namespace kxtest {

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

// Debian's own python3, which has Pillow and numpy.
constexpr const char* kPython = "/usr/bin/python3";

// Runs a shell command; returns its exit status and fills Output with its standard output.
int RunCommand(const std::string& Command, std::string* Output = nullptr);

std::string ReadFileBytes(const std::string& Path);

// A file beside the source file File (pass __FILE__). The compiler may have been given a
// path relative to the build folder (ccache does that), and tests run in another folder.
std::string BesideSource(const char* File, const std::string& Name);
void WriteFileBytes(const std::string& Path, const std::string& Bytes);

// Files in folder Dir whose names start with Prefix that this process holds open, named or
// not: temporary files are unlinked as soon as they are made, so only their descriptors
// still show them.
int OpenFilesIn(const std::string& Dir, const std::string& Prefix = "");

}  // namespace kxtest
