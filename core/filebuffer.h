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

    // Creates a new temporary file of Size bytes (zeroed, space reserved where the file
    // system allows); false on any failure, never raises.
    bool AllocateFile(int64_t Size, const std::string& Prefix);
    void ReAllocateFile(int64_t Size);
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
    bool FNamed = false;  // the file still has its name: unlinking it failed
    std::vector<TMapRec> FMaps;
};
