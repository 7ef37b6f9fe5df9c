// Temporary files of images: unique names, exclusive creation, maps of byte ranges.
#include "core/filebuffer.h"

#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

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
            try {
                f->Allocate(Size);
            } catch (...) {
                f.reset();
                if (!unlinked)
                    platform::DeleteFile(name);
                return false;
            }
            FStream = std::move(f);
            FFileName = name;
            FNamed = !unlinked;
            return true;
        }
    } catch (...) {
    }
    return false;
}

void TKXFileBuffer::ReAllocateFile(int64_t Size)
{
    if (FStream)
        FStream->SetSize(Size);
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
        Dest->FStream->SetSize(Size);
    if (!platform::CopyFileRange(FStream->Handle(), Dest->FStream->Handle(), Position, Size))
        throw EWriteError("Cannot copy \"" + FFileName + "\" to \"" + Dest->FFileName + "\"");
}
