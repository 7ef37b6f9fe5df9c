// Stream base operations, the POSIX file stream and the memory streams.
#include "platform/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/exceptions.h"
#include "platform/safefile.h"

void TStream::SetSize(int64_t) {}

int64_t TStream::GetSize()
{
    const int64_t pos = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count)
{
    if (Count > 0 && Read(Buffer, Count) != Count)
        throw EReadError();
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count)
{
    if (Count > 0 && Write(Buffer, Count) != Count) {
        const std::string why = WriteFailure();
        throw why.empty() ? EWriteError() : EWriteError(why);
    }
}

int64_t TStream::CopyFrom(TStream* Source, int64_t Count)
{
    if (Count == 0) {
        Source->SetPosition(0);
        Count = Source->GetSize();
    }
    const int64_t total = Count;
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(Count, 1 << 20)));
    while (Count > 0) {
        const int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(buf.size()));
        Source->ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        Count -= n;
    }
    return total;
}

// ---------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& FileName, unsigned Mode) : FFileName(FileName)
{
    if (Mode == fmCreate || Mode == fmCreateExclusive) {
        int flags = O_RDWR | O_CREAT | O_CLOEXEC;
        mode_t perm = 0666;
        if (Mode == fmCreate) {
            flags |= O_TRUNC;
        } else {
            flags |= O_EXCL | O_NOFOLLOW;
            perm = 0600;
        }
        FHandle = ::open(FileName.c_str(), flags, perm);
        if (FHandle < 0) {
            const int e = errno;
            throw EFCreateError(FileName, std::strerror(e), e);
        }
        return;
    }
    int flags = O_CLOEXEC;
    switch (Mode & 3) {
    case fmOpenWrite: flags |= O_WRONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default:
        flags |= O_RDONLY;
        FReadOnly = true;
        break;
    }
    // Without waiting: opening a named pipe would wait for its other end.
    FHandle = ::open(FileName.c_str(), flags | O_NONBLOCK);
    if (FHandle < 0) {
        const int e = errno;
        throw EFOpenError(FileName, std::strerror(e), e);
    }
    struct stat st;
    if (::fstat(FHandle, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        ::close(FHandle);
        FHandle = -1;
        if (S_ISDIR(st.st_mode))
            throw EFOpenError(FileName, std::strerror(EISDIR), EISDIR);
        throw EFOpenError(FileName, std::string("It is ") + KXFileKind(st.st_mode) + ", which is not opened", EINVAL);
    }
    ::fcntl(FHandle, F_SETFL, ::fcntl(FHandle, F_GETFL) & ~O_NONBLOCK);
}

const char* KXFileKind(unsigned Mode)
{
    if (S_ISDIR(Mode))
        return "a folder";
    if (S_ISFIFO(Mode))
        return "a named pipe";
    if (S_ISCHR(Mode))
        return "a character device";
    if (S_ISBLK(Mode))
        return "a block device";
    if (S_ISSOCK(Mode))
        return "a socket";
    return "not a regular file";
}

TFileStream::~TFileStream()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

namespace {

// Moves Count bytes with as many system calls as it takes; stops at the end or an error.
template <typename Ptr, typename Call> int64_t TransferAll(Ptr Buffer, int64_t Count, Call Syscall)
{
    int64_t done = 0;
    while (done < Count) {
        const size_t chunk = static_cast<size_t>(std::min<int64_t>(Count - done, 1 << 30));
        const ssize_t n = Syscall(Buffer + done, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

}  // namespace

int64_t TFileStream::ReadAt(void* Buffer, int64_t Count, int64_t Offset)
{
    auto* start = static_cast<uint8_t*>(Buffer);
    return TransferAll(start, Count, [this, start, Offset](uint8_t* p, size_t n) {
        const ssize_t r = ::pread(FHandle, p, n, off_t(Offset + (p - start)));
        // A device without offsets reads on from where it is.
        return r < 0 && errno == ESPIPE ? ::read(FHandle, p, n) : r;
    });
}

bool TFileStream::FileAsHeld(int64_t& Size, int64_t& Time) const
{
    struct stat st;
    if (::fstat(FHandle, &st) != 0)
        return false;
    const int64_t time = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const bool same = Size == st.st_size && Time == time;
    Size = st.st_size;
    Time = time;
    return same;
}

int64_t TFileStream::ReadAhead(void* Buffer, int64_t Count)
{
    auto* out = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        // Come back to the bytes held: they serve only while the file is as it was when they
        // were read (a file cut or written over while open is read again).
        if (FLeftHeld && FPosition >= FAheadPos && FPosition < FAheadPos + FAheadLen) {
            int64_t size = FHeldSize, time = FHeldTime;
            if (!FileAsHeld(size, time))
                FAheadLen = 0;
            FLeftHeld = false;
        }
        if (FPosition >= FAheadPos && FPosition < FAheadPos + FAheadLen) {
            const int64_t n = std::min(FAheadPos + FAheadLen - FPosition, Count - done);
            std::memcpy(out + done, FAhead.get() + (FPosition - FAheadPos), size_t(n));
            FPosition += n;
            done += n;
            continue;
        }
        // Reading on from the last read, or a few bytes past it, doubles the block read
        // ahead; a jump starts again from the smallest.
        const bool readingOn = FReadEnd >= 0 && FPosition >= FReadEnd && FPosition - FReadEnd <= FWindow;
        FWindow = readingOn ? std::min(FWindow * 2, kReadAhead) : kReadAheadAfterJump;
        if (Count - done >= FWindow) {
            // A large rest goes straight to the caller.
            const int64_t n = ReadAt(out + done, Count - done, FPosition);
            if (n > 0) {
                FPosition += n;
                done += n;
                FReadEnd = FPosition;
                FLeftHeld = FAheadLen > 0;
            }
            break;
        }
        if (!FAhead)
            FAhead = std::make_unique<uint8_t[]>(size_t(kReadAhead));
        // The file's state first: a change while the block is read shows at the next look.
        FileAsHeld(FHeldSize, FHeldTime);
        const int64_t n = ReadAt(FAhead.get(), FWindow, FPosition);
        if (n <= 0) {
            // Nothing there: what was held is no longer known to be the file's.
            FAheadLen = 0;
            break;
        }
        FAheadPos = FPosition;
        FAheadLen = n;
        FLeftHeld = false;
        FReadEnd = FPosition + n;
    }
    return done;
}

int64_t TFileStream::Read(void* Buffer, int64_t Count)
{
    if (Count <= 0)
        return 0;
    if (FReadOnly) {
        // Most reads are a few bytes of the block held.
        const int64_t at = FPosition - FAheadPos;
        if (at >= 0 && Count <= FAheadLen - at && !FLeftHeld) {
            std::memcpy(Buffer, FAhead.get() + at, size_t(Count));
            FPosition += Count;
            return Count;
        }
        return ReadAhead(Buffer, Count);
    }
    return TransferAll(static_cast<uint8_t*>(Buffer), Count,
                       [this](uint8_t* p, size_t n) { return ::read(FHandle, p, n); });
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count)
{
    errno = 0;
    const int64_t n = TransferAll(static_cast<const uint8_t*>(Buffer), Count,
                                  [this](const uint8_t* p, size_t n) { return ::write(FHandle, p, n); });
    if (n < Count && FWriteError == 0)
        FWriteError = errno != 0 ? errno : EIO;
    return n;
}

std::string TFileStream::WriteFailure() const
{
    return FWriteError == 0 ? std::string() : "Cannot write \"" + FFileName + "\": " + std::strerror(FWriteError);
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    if (!FReadOnly) {
        const int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
        return ::lseek(FHandle, Offset, whence);
    }
    // Reading only: the position moves, nothing is read or dropped.
    int64_t from = 0;
    if (Origin == soCurrent) {
        from = FPosition;
    } else if (Origin == soEnd) {
        from = GetSize();
        if (from < 0)
            return -1;
    }
    int64_t target = 0;
    if (__builtin_add_overflow(from, Offset, &target) || target < 0)
        return -1;
    if (target < FAheadPos || target >= FAheadPos + FAheadLen)
        FLeftHeld = FLeftHeld || FAheadLen > 0;
    FPosition = target;
    return target;
}

void TFileStream::SetSize(int64_t NewSize)
{
    if (::ftruncate(FHandle, NewSize) != 0)
        throw EWriteError("Cannot set the size of \"" + FFileName + "\": " + std::strerror(errno));
    if (GetPosition() > NewSize)
        Seek(NewSize, soBeginning);
}

int64_t TFileStream::GetSize()
{
    struct stat st;
    if (::fstat(FHandle, &st) != 0)
        return -1;
    return st.st_size;
}

// ---------------------------------------------------------------------------

void TCustomMemoryStream::SetPointer(void* Ptr, int64_t Size)
{
    FMemory = static_cast<uint8_t*>(Ptr);
    FSize = Size;
}

int64_t TCustomMemoryStream::Read(void* Buffer, int64_t Count)
{
    if (FPosition < 0 || Count <= 0 || FPosition >= FSize)
        return 0;
    const int64_t n = std::min(Count, FSize - FPosition);
    std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TCustomMemoryStream::Write(const void*, int64_t)
{
    return 0;
}

int64_t TCustomMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    switch (Origin) {
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd: FPosition = FSize + Offset; break;
    }
    return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream* Stream)
{
    Stream->WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const std::string& FileName)
{
    TKXSafeFileWriter::WriteFile(FileName, FMemory, FSize);
}

TMemoryStream::~TMemoryStream()
{
    std::free(FMemory);
}

void TMemoryStream::SetCapacity(int64_t NewCapacity)
{
    if (NewCapacity == FCapacity)
        return;
    if (NewCapacity == 0) {
        std::free(FMemory);
        FMemory = nullptr;
        FCapacity = 0;
        return;
    }
    void* p = std::realloc(FMemory, static_cast<size_t>(NewCapacity));
    if (!p)
        throw EOutOfMemory();
    FMemory = static_cast<uint8_t*>(p);
    FCapacity = NewCapacity;
}

void TMemoryStream::SetSize(int64_t NewSize)
{
    if (NewSize < 0)
        NewSize = 0;
    if (NewSize > FCapacity)
        SetCapacity((NewSize + 0x1FFF) & ~int64_t(0x1FFF));
    if (NewSize > FSize)
        std::memset(FMemory + FSize, 0, static_cast<size_t>(NewSize - FSize));
    FSize = NewSize;
    if (FPosition > NewSize)
        FPosition = NewSize;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count)
{
    if (FPosition < 0 || Count <= 0)
        return 0;
    const int64_t end = FPosition + Count;
    if (end > FCapacity) {
        // Grow by a quarter at least, so long runs of small writes stay linear.
        SetCapacity(std::max(end, FCapacity + FCapacity / 4 + 0x2000));
    }
    if (FPosition > FSize)
        std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
    if (end > FSize)
        FSize = end;
    std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = end;
    return Count;
}

uint8_t* TMemoryStream::Reserve(int64_t Count)
{
    if (FPosition < 0 || Count <= 0)
        return nullptr;
    const int64_t end = FPosition + Count;
    if (end > FCapacity)
        SetCapacity(std::max(end, FCapacity + FCapacity / 4 + 0x2000));
    if (FPosition > FSize) {
        std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
        FSize = FPosition;
    }
    return FMemory + FPosition;
}

void TMemoryStream::Commit(int64_t Count)
{
    if (Count <= 0 || FPosition < 0)
        return;
    FPosition = std::min(FPosition + Count, FCapacity);
    FSize = std::max(FSize, FPosition);
}

void TMemoryStream::Clear()
{
    SetCapacity(0);
    FSize = 0;
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* Stream)
{
    Stream->SetPosition(0);
    const int64_t n = Stream->GetSize();
    SetSize(n);
    if (n > 0)
        Stream->ReadBuffer(FMemory, n);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName)
{
    TFileStream f(FileName, fmOpenRead);
    LoadFromStream(&f);
}
