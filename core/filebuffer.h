// The temporary file store of large images and image lists: a file created under a unique
// name and unlinked at once, reached only through its descriptor, that lends out memory
// copies of its byte ranges and is gone when freed or when the process dies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/basebitmap.h"
#include "platform/stream.h"

namespace Kxcoreutils {

// Dir + Prefix + "-" + 8 upper-case hex digits + ".tmp", a name no file has yet. An empty
// Dir means the system temporary folder; any other Dir is used as given.
std::string KXGetTempFileName(const std::string& Prefix, const std::string& Dir);
// KXGetTempFileName("kxtemp", the temporary folder).
std::string KXGetTempFileName2();
// The folder for temporary files: DefTEMPPATH (with a final "/") or the system's.
std::string KXTempDir();

// The room of the disk Folder is on: Free the bytes this user may still write there, Disk
// the disk's size; false where the system cannot tell.
bool KXFolderRoom(const std::string& Folder, int64_t& Free, int64_t& Disk);
// Bytes as a user reads a disk's room: "23 MB", "1.85 GB".
std::string KXRoomText(int64_t Bytes);

// A disk that stands in for the real one of every temporary file store, for tests that need
// one short of room where no small disk can be mounted. From the call on, KXFolderRoom gives
// every folder Free bytes free on a disk of Disk bytes, less what the stores reserve from
// then on, and a reservation of a store fails as on a full disk (ENOSPC) once the stores
// would hold more than Takes bytes beyond what they held at the call: a Takes below Free
// is a disk that another program fills after its room was looked at. Free < 0 gives the
// real disks back.
void KXStandInDisk(int64_t Free, int64_t Disk, int64_t Takes);

}  // namespace Kxcoreutils

class TKXFileBuffer : public TObject {
public:
    TKXFileBuffer() = default;
    ~TKXFileBuffer() override;

    bool IsAllocated() const { return FStream != nullptr; }
    // The name the file was created under; no folder lists it any more.
    const std::string& GetFileName() const { return FFileName; }
    // The open file's descriptor; -1 when nothing is allocated.
    int Handle() const { return FStream ? FStream->Handle() : -1; }
    // A path that reaches the open file, also from another program of the same user
    // (checks, tests); "" when nothing is allocated.
    std::string GetOpenPath() const;

    // Creates a new temporary file of Size bytes (zeroed, its disk blocks reserved); false
    // on any failure, never raises.
    bool AllocateFile(int64_t Size, const std::string& Prefix);
    // Gives the file Size bytes. A growth takes the disk blocks of the bytes it adds at once,
    // so that writing them later never needs room the disk may no longer have; where the disk
    // cannot give them, EWriteError ("<file>": Growth, then the system's reason) leaves the
    // file as it was.
    void ReAllocateFile(int64_t Size, const std::string& Growth = "cannot grow the file");
    // Writes back and drops every map and closes the file, which goes with it.
    void DeAllocate();

    // A memory copy of Size bytes at Position: read from the file when Access holds
    // kxdRead, else zeroed; written back at UnMap when Access holds kxdWrite.
    uint8_t* Map(int64_t Position, int64_t Size, TKXDataAccess Access);
    void UnMap(uint8_t* Buffer);
    int IndexOf(const uint8_t* Buffer) const;
    // Last mapped, first written: of two overlapping writable maps the first one wins.
    void UnMapAll();
    int MapCount() const { return static_cast<int>(FMaps.size()); }

    // Copies Size bytes at Position of this file to the same place of Dest's file; a
    // copy of the whole file also gives Dest this file's size. Raises EWriteError.
    void CopyTo(TKXFileBuffer* Dest, int64_t Position, int64_t Size);

private:
    void Close();

    struct TMapRec {
        int64_t Position;
        int64_t Size;
        std::unique_ptr<uint8_t[]> Buffer;
        TKXDataAccess Access;
    };
    std::unique_ptr<TFileStream> FStream;
    std::string FFileName;
    int64_t FReserved = 0;  // bytes of the file counted as the disk's (see KXStandInDisk)
    bool FNamed = false;  // the file still has its name: unlinking it failed
    std::vector<TMapRec> FMaps;
};
