// The temporary file store of large images and image lists: a uniquely named file that
// lends out memory copies of its byte ranges and deletes itself when freed.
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
    const std::string& GetFileName() const { return FFileName; }

    // Creates a new temporary file of Size bytes (zeroed, space reserved where the file
    // system allows); false on any failure, never raises.
    bool AllocateFile(int64_t Size, const std::string& Prefix);
    void ReAllocateFile(int64_t Size);
    // Writes back and drops every map, closes and deletes the file.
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
    struct TMapRec {
        int64_t Position;
        int64_t Size;
        std::unique_ptr<uint8_t[]> Buffer;
        TKXDataAccess Access;
    };
    std::unique_ptr<TFileStream> FStream;
    std::string FFileName;
    std::vector<TMapRec> FMaps;
};
