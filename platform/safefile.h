// Safe file saves: the new content goes to a file beside the target, which takes the
// target's place only when the whole content was written, so a failed save never loses
// or half-writes an existing file. Every save to a named file goes through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/stream.h"

class TKXSafeFileWriter {
public:
    // Creates the new file beside Target (beside the file a link names, so the link
    // stays a link); raises the file-creation error naming Target when it cannot.
    explicit TKXSafeFileWriter(const std::string& Target);
    ~TKXSafeFileWriter() { Discard(); }
    TKXSafeFileWriter(const TKXSafeFileWriter&) = delete;
    TKXSafeFileWriter& operator=(const TKXSafeFileWriter&) = delete;

    TStream* Stream() { return FStream.get(); }
    // The new file's name, for steps that rework it by name before the commit.
    const std::string& TempName() const { return FTemp; }
    // Closes the new file without committing it.
    void Close() { FStream.reset(); }
    // Closes the new file and puts it in the target's place (an existing target keeps its
    // permissions); raises the file-creation error when the rename fails.
    void Commit();
    // Removes the new file; the target stays as it was.
    void Discard();

    // Count bytes at Bytes become the whole content of Target.
    static void WriteFile(const std::string& Target, const void* Bytes, int64_t Count);

private:
    std::string FName;    // as the caller gave it, for messages
    std::string FTarget;  // the file that is replaced
    std::string FTemp;
    std::unique_ptr<TFileStream> FStream;
};
