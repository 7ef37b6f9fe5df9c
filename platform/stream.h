// The stream classes every reader and writer works on: an abstract TStream with 64-bit
// positions, a file stream over a POSIX descriptor, and memory streams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/object.h"

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream : public TObject {
public:
    // Reads up to Count bytes; returns how many were read (0 at the end).
    virtual int64_t Read(void* Buffer, int64_t Count) = 0;
    // Writes up to Count bytes; returns how many were written.
    virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
    // Moves the position; from the end the new position is Size + Offset.
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
    virtual void SetSize(int64_t NewSize);
    virtual int64_t GetSize();
    // Why the first write that stopped short did, naming the file and the system's reason;
    // empty when none did or the stream cannot tell.
    virtual std::string WriteFailure() const { return std::string(); }

    int64_t GetPosition() { return Seek(0, soCurrent); }
    void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }

    // Whole transfers: raise EReadError / EWriteError (with the WriteFailure text) when fewer
    // bytes move.
    void ReadBuffer(void* Buffer, int64_t Count);
    void WriteBuffer(const void* Buffer, int64_t Count);
    // A whole read without raising: false when fewer bytes move (a Count of 0 or less reads nothing).
    bool TryReadBuffer(void* Buffer, int64_t Count) { return Count <= 0 || Read(Buffer, Count) == Count; }
    // Copies Count bytes from Source's position (Count 0: all of Source from its start).
    int64_t CopyFrom(TStream* Source, int64_t Count);
};

enum : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    // Creates the file or truncates an existing one, read-write.
    fmCreate = 0xFF00,
    // Creates a new file only: fails when the name exists (also as a link); mode 0600.
    fmCreateExclusive = 0xFE00,
};

// What a file of Mode that is not a regular one is, in words ("a named pipe").
const char* KXFileKind(unsigned Mode);

class TFileStream : public TStream {
public:
    // Raises EFOpenError or EFCreateError (with errno) when the file cannot be opened. A
    // named pipe, a socket or a folder is refused at once (opening a pipe would wait for its
    // other end, and nothing would ever end a read of it).
    TFileStream(const std::string& FileName, unsigned Mode);
    // Takes over an open descriptor; FileName names it in messages.
    TFileStream(int Handle, const std::string& FileName) : FHandle(Handle), FFileName(FileName) {}
    ~TFileStream() override;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    int64_t GetSize() override;
    std::string WriteFailure() const override;

    // The descriptor, for position-free calls (pread, pwrite): a stream opened for reading
    // only reads at offsets, so the descriptor's own offset is not the stream's position.
    int Handle() const { return FHandle; }
    const std::string& FileName() const { return FFileName; }

protected:
    // Up to Count bytes of the file at Offset, with as many system calls as it takes (fewer
    // only at the end or on an error): every byte a stream opened for reading only takes from
    // its file comes through here.
    virtual int64_t ReadAt(void* Buffer, int64_t Count, int64_t Offset);

private:
    // Readers ask for a few bytes at a time (a GIF sub-block, a PNG chunk header), so a stream
    // opened for reading only reads ahead: up to kReadAhead bytes while it reads on, but only
    // kReadAheadAfterJump where the position jumped away from the bytes read before (a walk
    // over a TIFF's directories wants a directory's bytes at each, not a block). A seek
    // moves the position only: the bytes held stay, so a reader that looks at the file's end
    // and comes back reads nothing again, as long as the file is as it was when they were read.
    static constexpr int64_t kReadAhead = 64 << 10;
    static constexpr int64_t kReadAheadAfterJump = 512;
    int64_t ReadAhead(void* Buffer, int64_t Count);
    // Whether the file still has Size bytes and the modification time Time (ns); both then
    // take what it has now.
    bool FileAsHeld(int64_t& Size, int64_t& Time) const;

    int FHandle = -1;
    std::string FFileName;
    bool FReadOnly = false;
    std::unique_ptr<uint8_t[]> FAhead;  // allocated at the first small read
    int64_t FPosition = 0;              // the stream's position (reading only)
    int64_t FAheadPos = 0;              // file offset of FAhead[0]
    int64_t FAheadLen = 0;              // bytes held
    int64_t FReadEnd = -1;              // where the last read from the file ended (-1: none yet)
    int64_t FWindow = kReadAheadAfterJump;  // the size of the next block read ahead
    bool FLeftHeld = false;             // the position left the bytes held since they were read
    int64_t FHeldSize = -1;             // the file's size and modification time when they were
    int64_t FHeldTime = 0;
    int FWriteError = 0;
};

// A stream over a block of memory; this base neither owns nor grows the block and
// refuses writing.
class TCustomMemoryStream : public TStream {
public:
    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t GetSize() override { return FSize; }

    void* Memory() const { return FMemory; }
    void SaveToStream(TStream* Stream);
    // Replaces FileName only once the whole block is written.
    void SaveToFile(const std::string& FileName);

protected:
    void SetPointer(void* Ptr, int64_t Size);
    uint8_t* FMemory = nullptr;
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

// A growable memory stream that owns its block.
class TMemoryStream : public TCustomMemoryStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;

    int64_t Write(const void* Buffer, int64_t Count) override;
    void SetSize(int64_t NewSize) override;
    void Clear();
    // For a writer that fills the block itself (no copy through a buffer of its own): room
    // for Count bytes at the position, their contents undefined, valid until the stream
    // next changes; Commit(n) then takes the first n of them as written. Null when Count is
    // not positive or the position is negative.
    uint8_t* Reserve(int64_t Count);
    void Commit(int64_t Count);
    void LoadFromStream(TStream* Stream);
    void LoadFromFile(const std::string& FileName);

private:
    void SetCapacity(int64_t NewCapacity);
    int64_t FCapacity = 0;
};
