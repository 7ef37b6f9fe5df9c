// Safe file saves: the new content goes to a file beside the target, which replaces the
// target only when the whole content was written, so an existing file is never lost.
#pragma once

#include <memory>
#include <string>

#include "platform/stream.h"

class TKXSafeFileWriter {
public:
    // Creates the new file; raises the file-creation error naming Target when it cannot.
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

private:
    std::string FTarget;
    std::string FTemp;
    std::unique_ptr<TFileStream> FStream;
};
