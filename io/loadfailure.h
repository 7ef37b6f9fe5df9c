// Why a load of an I/O component read nothing, kept for the caller: the one-image and the
// many-image components share it. Each load names what it reads while it reads it, so that a
// load that stops without a reason of its own is given a plain one when its work ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class TStream;
class TKXBitmap;
namespace Kestrixio {
class TKXAVIReader;
}

class TKXLoadFailure {
public:
    // Why the last load set Aborting: the file (or the stream) and what stopped it, such as
    // "Cannot read "a.tif": it holds no page"; empty after a load that read.
    std::string GetLoadFailure() const;
    // Whether Picture, the picture a load (or a page of one) that stopped gave, holds rows its
    // reader read: a picture of at least a pixel whose reader, where it counts its rows
    // (TProgressRec::Wrote), wrote one. Such a load keeps it, flagged, and drops any other; a
    // load that did not stop keeps its picture.
    bool HoldsRows(TKXBitmap* Picture) const;

protected:
    TKXLoadFailure() = default;
    ~TKXLoadFailure() = default;
    TKXLoadFailure(const TKXLoadFailure&) = delete;
    TKXLoadFailure& operator=(const TKXLoadFailure&) = delete;

    // What a load reads while the scope lives: the file named (empty for a caller's stream)
    // and the stream once it is open (nullptr until then); the load starts at Start, or at
    // the stream's position for -1. Scopes nest: the innermost one is the load that is reading.
    class TLoadScope {
    public:
        TLoadScope(TKXLoadFailure& Owner, const std::string& FileName, TStream* Stream, int Format = 0,
                   int64_t Start = -1);
        ~TLoadScope();
        TLoadScope(const TLoadScope&) = delete;
        TLoadScope& operator=(const TLoadScope&) = delete;

    private:
        TKXLoadFailure& FOwner;
    };

    // "" at the start of a load; a reason of the load's own otherwise.
    void SetLoadFailure(const std::string& Why);
    // Why, unless a reason was given since the load began.
    void NoteLoadFailure(const std::string& Why);
    // A file that did not open: its name and the system's reason.
    void NoteOpenFailure(const std::string& FileName, const std::exception& Error);
    // Inside a catch block: the error being handled as the reason of the load of FileName
    // ("" for a stream).
    void NoteRaised(const std::string& FileName);
    // The format the innermost load reads (its registry id), when the scope did not know it.
    void LoadingFormat(int Format);
    // What the innermost load found wrong with a file it knows by its format's mark, such as
    // "it holds no page": said unless the file is empty or another format's.
    void LoadingFound(const std::string& What);
    // What the reader of the innermost load said when it stopped (its first reason), such as
    // "it is cut short": the reason of a load that set Aborting, unless the file is empty.
    void ReaderRefused(const std::string& Why);
    // The progress record's OnRefuse of a load of this owner: it calls ReaderRefused.
    std::function<void(const std::string&)> RefuseSink();
    // The progress record's RowsWritten of a load of this owner; a load, or each page of one,
    // starts uncounted (StartPicture; SetLoadFailure("") does it too).
    std::atomic<int64_t>* RowsSink() { return &FRowsWritten; }
    void StartPicture() { FRowsWritten = -1; }
    // The plain reason of a read of FileName's Stream, as a format Format, that failed, said
    // at once (the stream may not outlive the call); Found as for LoadingFound.
    void NoteFailedRead(const std::string& FileName, TStream* Stream, int Format, const std::string& Found = "");
    // Why Reader could not open its file (Result what Open answered).
    void NoteAVIOpenFailure(const Kestrixio::TKXAVIReader& Reader, int Result);
    // At the end of a load's work: a load that set Aborting and gave no reason is given the
    // plain one: the file is empty, what its reader said, is not of the format read, or what
    // the load found, else that it is damaged or a kind of file that is not read (nothing more
    // being known, neither is said as fact).
    void ExplainLoad(bool Aborting);

    // A reason given as of Was (a file's name, "" for a stream) said of Name instead: a load
    // of a downloaded copy names the address.
    void RetitleLoadFailure(const std::string& Was, const std::string& Name);
    // "Cannot read "<FileName>": ", or "Cannot read the stream: " for an empty name.
    static std::string CannotRead(const std::string& FileName);

private:
    struct TTarget {
        std::string File;
        TStream* Stream = nullptr;
        int64_t Start = 0;
        int Format = 0;
        std::string Found;
        std::string Refused;
    };
    std::string PlainReason(const TTarget& T) const;

    mutable std::mutex FLock;
    std::atomic<int64_t> FRowsWritten{-1};
    std::string FWhy;
    std::vector<TTarget> FTargets;
};
