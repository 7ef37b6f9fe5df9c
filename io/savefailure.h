// Why a save of an I/O component failed, kept for the caller, and the save of a named file
// that notes it: the one-image and the many-image components share both.
#pragma once

#include <functional>
#include <string>

class TStream;

class TKXSaveFailure {
public:
    // Why the last save set Aborting: the file and the system's reason ("Cannot write
    // "a.gif": No space left on device"), or what else stopped it; empty after a save that
    // succeeded or when no reason is known.
    const std::string& GetSaveFailure() const { return FSaveFailure; }

protected:
    // Notes why a save failed, unless an earlier reason was noted.
    void NoteSaveFailure(const std::string& Why);
    // A write to Stream fell short: the system's reason, when the stream knows it, goes
    // before any other.
    void NoteWriteFailure(TStream* Stream);
    // Write fills a new file for FileName through the safe file writer; the file takes the
    // target's place when Write answers true, else the target stays as it was and the
    // reason of a short write is noted. An error raised on the way (the name refused, the
    // commit failed) is noted and raised again.
    void SaveThroughSafeFile(const std::string& FileName, const std::function<bool(TStream*)>& Write);

    std::string FSaveFailure;
};
