// Safe file saves: the new content goes to a file of its own, which takes the target's
// place only when the whole content was written and flushed to the disk, so a failed or
// killed save never loses or half-writes an existing file. Every save to a named file goes
// through it. The saved file is a new one: it keeps the old one's owner, group and mode, but
// a hard link to the old one (another name of it) keeps the old content.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/stream.h"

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
    ~TKXSafeFileWriter() { Discard(); }
    TKXSafeFileWriter(const TKXSafeFileWriter&) = delete;
    TKXSafeFileWriter& operator=(const TKXSafeFileWriter&) = delete;

    // The new file; its write failures name Target and the system's reason. It is only ever
    // worked on through this stream: its name (when it has one) is in a folder whose owner
    // could swap it for a link, so nothing reopens, rewrites or reads it by name. An edit of
    // many passes makes its result in memory, or through this stream, and writes it here.
    TStream* Stream() { return FStream.get(); }
    // Flushes the new file to the disk and puts it in the target's place, then flushes the
    // folder. An unnamed new file gets its short name only now, for the rename. An existing
    // target keeps its mode, and its owner and group as far as this user may give them to the
    // new file (root both, another user the group when it is one of theirs; what it may not
    // give is the saver's, as in a new file). Raises the write error naming the target when
    // the flush fails, the file-creation error when the new file cannot take the target's
    // place (in a sticky folder, another's file: the message names the folder; a new file
    // whose name another file took meanwhile, which is left where it is); the target then
    // stays as it was.
    void Commit();
    // Removes the new file; the target stays as it was.
    void Discard();

    // Count bytes at Bytes become the whole content of Target.
    static void WriteFile(const std::string& Target, const void* Bytes, int64_t Count);
    // Raises the error the constructor raises for a Target that is not a regular file (a
    // pipe, a device, a socket, a folder, also through a link), without opening anything:
    // for edits that read a file, or change it in place, before they save it (reading a
    // pipe would wait for a writer). A target that does not exist passes.
    static void CheckTarget(const std::string& Target);

private:
    void OpenNew(const std::string& Dir);
    void GiveName();

    std::string FName;    // as the caller gave it, for messages
    std::string FTarget;  // the file that is replaced
    std::string FDir;     // the folder of the new file, with its final "/"
    std::string FTemp;    // the new file's name; empty while it has none
    std::unique_ptr<TFileStream> FStream;
};

// Tests only: false makes every new file a named one, as on a file system without unnamed
// files.
void KXSafeFileAllowUnnamed(bool Allow);
// Tests only: Hook (when set) runs with the name each time a new file gets one, before the
// writer goes on; a test swaps the name for a link there, as the folder's owner could.
void KXSafeFileOnNamed(std::function<void(const std::string&)> Hook);
