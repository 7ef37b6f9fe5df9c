// Temporary files of images: unique names, exclusive creation, maps of byte ranges.
#include "core/filebuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/exceptions.h"
#include "platform/system.h"

namespace Kxcoreutils {

namespace {

// One generator for the process, seeded once, shared by all threads.
uint32_t NextTempNumber()
{
    static std::mutex lock;
    static std::mt19937 gen{std::random_device{}()};
    static std::uniform_int_distribution<uint32_t> dist(0, 0x7FFFFFFE);
    std::lock_guard<std::mutex> g(lock);
    return dist(gen);
}

bool NameTaken(const std::string& Name)
{
    struct stat st;
    return ::lstat(Name.c_str(), &st) == 0 || errno != ENOENT;
}

// The bytes the stores hold on the disk, and the disk standing in for the real one while a
// test has one (KXStandInDisk).
struct TStoresDisk {
    std::mutex Lock;
    int64_t Held = 0;
    bool StandIn = false;
    int64_t Free = 0, Disk = 0, Takes = 0, HeldAtStart = 0;
};

TStoresDisk& StoresDisk()
{
    static TStoresDisk disk;
    return disk;
}

void HoldMore(int64_t Bytes)
{
    TStoresDisk& d = StoresDisk();
    const std::lock_guard<std::mutex> g(d.Lock);
    d.Held += Bytes;
}

// A byte written in every block of [From, To), which the file does not reach yet: the way
// to take the blocks of a file system that has no call for it. 0 or the system's error.
int WriteEveryBlock(int Fd, int64_t From, int64_t To)
{
    struct stat st;
    const int64_t block = ::fstat(Fd, &st) == 0 && st.st_blksize > 0 ? st.st_blksize : 4096;
    if (::ftruncate(Fd, To) != 0)
        return errno;
    for (int64_t at = From; at < To; at = (at / block + 1) * block) {
        ssize_t n;
        do
            n = ::pwrite(Fd, "", 1, at);  // the new bytes are zeros already
        while (n < 0 && errno == EINTR);
        if (n != 1)
            return n < 0 ? errno : ENOSPC;
    }
    return 0;
}

// Makes the file behind Fd, From bytes long, To bytes long with the disk blocks of the bytes
// added taken at once. 0 or the system's error.
int ReserveBlocks(int Fd, int64_t From, int64_t To)
{
    if (To <= From)
        return 0;
    {
        TStoresDisk& d = StoresDisk();
        const std::lock_guard<std::mutex> g(d.Lock);
        if (d.StandIn && d.Held - d.HeldAtStart + (To - From) > d.Takes)
            return ENOSPC;
    }
    // Past the free room the call is refused at once: the system's own call would take all
    // the room there is before it gives up, and other programs would find the disk full.
    struct statvfs vfs;
    if (::fstatvfs(Fd, &vfs) == 0 && vfs.f_frsize > 0 && uint64_t(To - From) / vfs.f_frsize > uint64_t(vfs.f_bavail))
        return ENOSPC;
    const int r = ::posix_fallocate(Fd, From, To - From);
    return r == EOPNOTSUPP || r == EINVAL ? WriteEveryBlock(Fd, From, To) : r;
}

}  // namespace

bool KXFolderRoom(const std::string& Folder, int64_t& Free, int64_t& Disk)
{
    {
        TStoresDisk& d = StoresDisk();
        const std::lock_guard<std::mutex> g(d.Lock);
        if (d.StandIn) {
            Free = std::max<int64_t>(d.Free - (d.Held - d.HeldAtStart), 0);
            Disk = d.Disk;
            return true;
        }
    }
    struct statvfs vfs;
    if (Folder.empty() || ::statvfs(Folder.c_str(), &vfs) != 0 || vfs.f_frsize == 0)
        return false;
    // A ceiling no disk reaches keeps the sums of the callers inside 63 bits.
    constexpr uint64_t kHuge = uint64_t(1) << 62;
    const auto bytes = [&](uint64_t Blocks) {
        return Blocks > kHuge / vfs.f_frsize ? int64_t(kHuge) : static_cast<int64_t>(Blocks * vfs.f_frsize);
    };
    Free = bytes(vfs.f_bavail);
    Disk = bytes(vfs.f_blocks);
    return true;
}

std::string KXRoomText(int64_t Bytes)
{
    char text[48];
    if (Bytes >= int64_t(1000000000000))
        std::snprintf(text, sizeof text, "%.2f TB", double(Bytes) / 1e12);
    else if (Bytes >= 1000000000)
        std::snprintf(text, sizeof text, "%.2f GB", double(Bytes) / 1e9);
    else
        std::snprintf(text, sizeof text, "%.0f MB", std::max(double(Bytes) / 1e6, 1.0));
    return text;
}

void KXStandInDisk(int64_t Free, int64_t Disk, int64_t Takes)
{
    TStoresDisk& d = StoresDisk();
    const std::lock_guard<std::mutex> g(d.Lock);
    d.StandIn = Free >= 0;
    d.Free = Free;
    d.Disk = Disk;
    d.Takes = Takes;
    d.HeldAtStart = d.Held;
}

std::string KXGetTempFileName(const std::string& Prefix, const std::string& Dir)
{
    const std::string dir = Dir.empty() ? platform::SystemTempDir() : Dir;
    for (;;) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", NextTempNumber());
        std::string name = dir + Prefix + "-" + hex + ".tmp";
        if (!NameTaken(name))
            return name;
    }
}

std::string KXTempDir()
{
    if (DefTEMPPATH.empty())
        return platform::SystemTempDir();
    return DefTEMPPATH.back() == '/' ? DefTEMPPATH : DefTEMPPATH + "/";
}

std::string KXGetTempFileName2()
{
    return KXGetTempFileName("kxtemp", KXTempDir());
}

}  // namespace Kxcoreutils

TKXFileBuffer::~TKXFileBuffer()
{
    try {
        DeAllocate();
    } catch (...) {
        // A failing write-back of a dying store has nobody left to tell.
    }
}

bool TKXFileBuffer::AllocateFile(int64_t Size, const std::string& Prefix)
{
    if (Size < 0)
        return false;
    try {
        DeAllocate();
        const std::string dir = Kxcoreutils::KXTempDir();
        // Names are only drawn free; creating exclusively settles a race with another
        // process, and the loser draws again.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const std::string name = Kxcoreutils::KXGetTempFileName(Prefix, dir);
            std::unique_ptr<TFileStream> f;
            try {
                f = std::make_unique<TFileStream>(name, fmCreateExclusive);
            } catch (const EFCreateError& e) {
                if (e.error_code == EEXIST)
                    continue;
                return false;
            }
            // Only the descriptor reaches the file from here on: nothing is left behind
            // when the process dies without cleaning up (kill -9, a crash).
            const bool unlinked = platform::DeleteFile(name);
            if (Kxcoreutils::ReserveBlocks(f->Handle(), 0, Size) != 0) {
                f.reset();
                if (!unlinked)
                    platform::DeleteFile(name);
                return false;
            }
            FStream = std::move(f);
            FFileName = name;
            FNamed = !unlinked;
            FReserved = Size;
            Kxcoreutils::HoldMore(Size);
            return true;
        }
    } catch (...) {
    }
    return false;
}

void TKXFileBuffer::ReAllocateFile(int64_t Size, const std::string& Growth)
{
    if (!FStream)
        return;
    const int64_t old = FStream->GetSize();
    if (old >= 0 && Size > old) {
        if (const int error = Kxcoreutils::ReserveBlocks(FStream->Handle(), old, Size); error != 0) {
            // What a growth that failed took goes back.
            try {
                FStream->SetSize(old);
            } catch (...) {
            }
            throw EWriteError(FFileName, Growth + ": " + std::strerror(error));
        }
    }
    FStream->SetSize(Size);
    Kxcoreutils::HoldMore(Size - FReserved);
    FReserved = Size;
}

void TKXFileBuffer::DeAllocate()
{
    if (!FStream)
        return;
    try {
        UnMapAll();
    } catch (...) {
        FMaps.clear();
        Close();
        throw;
    }
    Close();
}

void TKXFileBuffer::Close()
{
    FStream.reset();
    Kxcoreutils::HoldMore(-FReserved);
    FReserved = 0;
    // A name that could not be removed at creation goes now; an unlinked file went with
    // its descriptor, and its old name may belong to another file by now.
    if (FNamed)
        platform::DeleteFile(FFileName);
    FNamed = false;
}

std::string TKXFileBuffer::GetOpenPath() const
{
    if (!FStream)
        return "";
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(FStream->Handle());
}

uint8_t* TKXFileBuffer::Map(int64_t Position, int64_t Size, TKXDataAccess Access)
{
    if (!FStream || Position < 0 || Size < 0)
        throw EReadError("Invalid map of a temporary file");
    TMapRec rec{Position, Size, std::unique_ptr<uint8_t[]>(new uint8_t[Size > 0 ? Size : 1]()), Access};
    if (Access & kxdRead) {
        int64_t done = 0;
        while (done < Size) {
            const ssize_t n = ::pread(FStream->Handle(), rec.Buffer.get() + done,
                                      static_cast<size_t>(Size - done), Position + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw EReadError("Cannot read \"" + FFileName + "\": " + std::strerror(errno));
            if (n == 0)
                break;  // past the end: the rest stays zero
            done += n;
        }
    }
    uint8_t* p = rec.Buffer.get();
    FMaps.push_back(std::move(rec));
    return p;
}

int TKXFileBuffer::IndexOf(const uint8_t* Buffer) const
{
    for (size_t i = 0; i < FMaps.size(); ++i)
        if (FMaps[i].Buffer.get() == Buffer)
            return static_cast<int>(i);
    return -1;
}

void TKXFileBuffer::UnMap(uint8_t* Buffer)
{
    const int i = IndexOf(Buffer);
    if (i < 0)
        throw EListError("List index out of bounds (-1)");
    TMapRec rec = std::move(FMaps[i]);
    FMaps.erase(FMaps.begin() + i);
    if ((rec.Access & kxdWrite) && FStream) {
        int64_t done = 0;
        while (done < rec.Size) {
            const ssize_t n = ::pwrite(FStream->Handle(), rec.Buffer.get() + done,
                                       static_cast<size_t>(rec.Size - done), rec.Position + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw EWriteError("Cannot write \"" + FFileName + "\": " + std::strerror(errno));
            done += n;
        }
    }
#ifdef KX_CHECKS
    // A row pointer used after its release reads this pattern, not plausible pixels.
    std::memset(rec.Buffer.get(), 0xDD, static_cast<size_t>(rec.Size));
#endif
}

void TKXFileBuffer::UnMapAll()
{
    if (!FStream)
        return;
    while (!FMaps.empty())
        UnMap(FMaps.back().Buffer.get());
}

void TKXFileBuffer::CopyTo(TKXFileBuffer* Dest, int64_t Position, int64_t Size)
{
    if (!Dest || !IsAllocated() || !Dest->IsAllocated() || Dest == this)
        return;
    UnMapAll();
    Dest->UnMapAll();
    if (Position < 0 || Size <= 0)
        return;
    if (Position == 0 && Size == FStream->GetSize())
        Dest->ReAllocateFile(Size);
    if (!platform::CopyFileRange(FStream->Handle(), Dest->FStream->Handle(), Position, Size))
        throw EWriteError("Cannot copy \"" + FFileName + "\" to \"" + Dest->FFileName + "\"");
}
