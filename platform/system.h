// File, memory and temporary-folder services of the operating system.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

bool FileExists(const std::string& Path);
bool DirectoryExists(const std::string& Path);
bool DeleteFile(const std::string& Path);
bool CreateDir(const std::string& Path);
// Size of a file in bytes, -1 when it cannot be read.
int64_t FileSize64(const std::string& Path);
// The system temporary folder ($TMPDIR, else /tmp), always ending in "/".
std::string SystemTempDir();
// Bytes of memory the system can give without swapping (MemAvailable), 0 when unknown.
int64_t MemAvailable();

// Page-granular blocks straight from the kernel, zeroed; nullptr when refused. A block of
// a large page (2 MiB) or more starts on a large-page boundary, and its whole large pages
// are asked for as such: a new window surface or image is then mapped in a few faults
// instead of hundreds.
void* SystemAlloc(int64_t Size);
void SystemFree(void* P, int64_t Size);
// Asks for large pages behind the whole pages of a large block not yet touched: a fresh
// image of tens of megabytes is then mapped in a few faults instead of thousands. Best
// effort; contents are not touched.
void AdviseLargePages(void* P, int64_t Size);

// Copies Size bytes at offset Position of one open file to the same offset of another;
// false on an I/O error.
bool CopyFileRange(int SrcFd, int DstFd, int64_t Position, int64_t Size);

}  // namespace platform
