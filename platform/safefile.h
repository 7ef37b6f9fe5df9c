// Safe file saves: the new content goes to a file of its own, which takes the target's
// place only when the whole content was written and flushed to the disk, so a failed or
// killed save never loses or half-writes an existing file. Every save to a named file goes
// through it. The saved file is a new one: it keeps the old one's owner, group and mode, but
// a hard link to the old one (another name of it) keeps the old content.
//
// The target's folder is opened once, at the start, and every later step works relative to
// that descriptor: a folder that its owner swaps for a link meanwhile changes nothing. The
// target's name is looked up once there too (after following the links the caller named):
// the owner, group and mode the new file takes are those of the file found then, whatever
// the name leads to later.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"

// A descriptor, closed with its holder.
struct TKXFd {
    int Fd = -1;
    TKXFd() = default;
    explicit TKXFd(int F) : Fd(F) {}
    TKXFd(TKXFd&& O) noexcept : Fd(O.Fd) { O.Fd = -1; }
    TKXFd& operator=(TKXFd&& O) noexcept
    {
        if (this != &O) {
            Reset(O.Fd);
            O.Fd = -1;
        }
        return *this;
    }
    ~TKXFd() { Reset(-1); }
    void Reset(int F);
};

class TKXSafeFileWriter {
public:
    // Starts the new file beside Target (beside the file a link names, so the link stays a
    // link; a dangling link makes the file it names): an unnamed file where the file system
    // has them, which a killed process leaves nowhere (but for a kill in the instant of the
    // commit between its naming and the rename), else one with a short name from the start
    // (".kxsave-XXXXXXXX.tmp"), which a process killed before its commit or discard leaves
    // there. Raises the file-creation error naming Target when it cannot start: a target the
    // user may not write, one that is not a regular file (a pipe, a device, a folder), or a
    // folder the user may not add files to (named in the message, even when the target itself
    // is writable).
    explicit TKXSafeFileWriter(const std::string& Target);
    virtual ~TKXSafeFileWriter();
    TKXSafeFileWriter(const TKXSafeFileWriter&) = delete;
    TKXSafeFileWriter& operator=(const TKXSafeFileWriter&) = delete;

    // The new file; its write failures name Target and the system's reason. It is only ever
    // worked on through this stream: its name (when it has one) is in a folder whose owner
    // could swap it for a link, so nothing reopens, rewrites or reads it by name. An edit of
    // many passes makes its result in memory, or through this stream, and writes it here.
    TStream* Stream() { return FStream.get(); }
    // Flushes the new file to the disk and puts it in the target's place, then flushes the
    // folder. An unnamed new file gets its short name only now, for the rename. A target that
    // existed at the start keeps its mode, and its owner and group as far as this user may
    // give them to the new file (root both, another user the group when it is one of theirs;
    // what it may not give is the saver's, as in a new file). Raises the write error naming
    // the target when the flush fails, the file-creation error when the new file cannot take
    // the target's place (in a sticky folder, another's file: the message names the folder; a
    // new file whose name another file took meanwhile, which is left where it is; for an edit,
    // a name that no longer leads to the file read); the target then stays as it was.
    void Commit();
    // Removes the new file; the target stays as it was.
    void Discard();

    // Count bytes at Bytes become the whole content of Target.
    static void WriteFile(const std::string& Target, const void* Bytes, int64_t Count);
    // Write fills the new file for Target, which then takes its place. What Write raises
    // after a write to the new file fell short is raised as that write's failure (the file
    // and the system's reason), whatever words the writer had for it.
    static void Save(const std::string& Target, const std::function<void(TStream*)>& Write);

protected:
    // Edit: the target must exist, and is opened for reading once, at the start (Source).
    // Sources (not for an edit): the files a copy reads (see TKXSafeFileCopy).
    TKXSafeFileWriter(const std::string& Target, bool Edit, const std::vector<std::string>& Sources = {});
    void CopySourceToNew();
    std::unique_ptr<TFileStream> FSource;  // an edit's target, as read
    // A copy's sources, in the caller's order: FSource where one is the target, one stream
    // for sources that are one file.
    std::vector<TFileStream*> FSources;

private:
    void Start(bool Edit, const std::vector<std::string>& Sources);
    void OpenSource();
    void OpenNew();
    void GiveName();
    void CheckStillRead();

    std::string FName;     // as the caller gave it, for messages
    std::string FDirName;  // the target's folder as a user knows it, for messages
    std::string FDirPath;  // the path the folder was opened by ("" for the working folder)
    std::string FLeaf;     // the target's name in its folder
    // The target's folder, opened at the start; closed with the writer, also when its
    // start fails.
    TKXFd FDir;
    bool FExisted = false; // a target was there at the start: FOld is its record
    struct stat FOld{};
    std::string FTemp;     // the new file's name in the folder; empty while it has none
    std::unique_ptr<TFileStream> FStream;
    std::vector<std::unique_ptr<TFileStream>> FOthers;  // a copy's sources that are not the target
};

// An edit of a file that exists: the target is opened once at the start (after following
// the links the caller named) and read only through that descriptor; the commit puts the
// result in its place only while its name in its folder still leads to that file, else it
// refuses with the file-creation error saying so and the file the name then leads to stays
// as it is. Besides the writer's refusals, raises the file-open error naming Target when it
// cannot be opened for reading (missing, unreadable).
class TKXSafeFileEdit : public TKXSafeFileWriter {
public:
    explicit TKXSafeFileEdit(const std::string& Target) : TKXSafeFileWriter(Target, true) {}
    // The target as it was opened (read only), from its start at the edit's start.
    TStream* Source() { return FSource.get(); }
    // Copies the whole target into the new file, whose position is then at its end: for an
    // edit that adds to the file. The file system copies it (sharing its blocks where it
    // can); a failed write raises the write error naming the target and the system's reason.
    void CopySource() { CopySourceToNew(); }
};

// A result made from the files Sources that goes over the file Dest. Dest's writer starts
// first and looks Dest up once: a target it refuses (a pipe, a folder) is refused before a
// source is opened, which for that pipe would wait for a writer. Each source is then opened
// once, by its name (a source named in Dest's folder, spelled either way, from the folder the
// writer holds), and never by name again. Whether a source is the file Dest names is told
// once, by the file that source was opened as against the one Dest's name led to in the held
// folder: where they are one, Dest is edited as every edit is (read through that descriptor,
// the commit only while Dest's name still leads to that file, the result taking its owner and
// mode); else the result is saved over Dest. Names that pass through one name in a folder
// (the target's own, or a link's) but reach two files were swapped meanwhile: refused with the
// file-open error saying so, before anything is written. Sources that are one file are read
// through one descriptor. A source that cannot be opened raises the file-open error naming it.
class TKXSafeFileCopy : public TKXSafeFileWriter {
public:
    TKXSafeFileCopy(const std::vector<std::string>& Sources, const std::string& Dest)
        : TKXSafeFileWriter(Dest, false, Sources) {}
    TKXSafeFileCopy(const std::string& Source, const std::string& Dest)
        : TKXSafeFileCopy(std::vector<std::string>{Source}, Dest) {}
    // Source Index as opened, from its start; one stream for sources that are one file.
    TStream* Source(size_t Index = 0) { return FSources.at(Index); }
    TKXSafeFileWriter& Dest() { return *this; }
};

// Tests only: false makes every new file a named one, as on a file system without unnamed
// files.
void KXSafeFileAllowUnnamed(bool Allow);
// Tests only: Hook (when set) runs with the name each time a new file gets one, before the
// writer goes on; a test swaps the name for a link there, as the folder's owner could.
void KXSafeFileOnNamed(std::function<void(const std::string&)> Hook);
// Tests only: Hook (when set) runs at each step of a save or an edit, with the name the
// writer was given, before it goes on: a test swaps the target or its folder there, as the
// folder's owner could.
enum class TKXSafeFileStep {
    Look,    // the target has been looked up (its folder open, its links followed), nothing opened
    Read,    // an edit has opened its target for reading, a copy its sources
    Start,   // the writer has started: its folder open, the target looked at, the new file made
    Commit,  // a commit begins
};
void KXSafeFileOnStep(std::function<void(TKXSafeFileStep, const std::string&)> Hook);
